// The drawn speed button: its sizes from the "spdbtn" keys, its looks flat
// and not, and the drop-down part that clicks on the press.
#include "controls/tqStyledSpeedButton.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/tqDrawFrameUtils.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqStyledControls.h"
#include "tests/controls/StyledFixtures.h"
#include "tests/controls/TextFixtures.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

using framefix::TStyledTop;

// The margins run left, top, right, bottom, as the caption rectangle checked further down shows.
// The list ends in a newline because Make appends kLooks straight after it.
const char kShippedKeys[] = "def_w=29\ndef_h=27\ndrop_w=16\ncontent_marg=10,6,10,6\n";

// Each state has its own colour. The [icons] line closes the "spdbtn" section, so the two glyphs
// belong to a section of their own.
const char kLooks[] =
    "object def\n  fone=#100000\nend\n"
    "object hot\n  fone=#200000\nend\n"
    "object down\n  fone=#300000\nend\n"
    "object disabled\n  fone=#500000\nend\n"
    "object hittest\n  fone=#FFFFFF\nend\n"
    "[icons]\n"
    "object DropDown:vi\n  size=16,21\n  object layer:vl\n    path=m4,9 l7,0 l-3.5,4 l-3.5,-4\n  end\nend\n"
    "object DropDownSep:vi\n  size=16,21\n  object layer:vl\n    path=m0,0 l1,0 l0,21 l-1,0 l0,-21\n  end\nend\n";

// The ClickPart seen by each click's handler.
class TPartRecorder : public TEventHandler {
 public:
  std::vector<int> Parts;
  void HandleEvent(TRefObject* Sender, uint32_t Id, int64_t) override {
    // ClickPart has to be read inside the handler, since it is back to 0 once the click has been
    // delivered.
    if (Id == fc::fcClick) Parts.push_back(static_cast<TFrameSpeedButton*>(Sender)->ClickPart);
  }
};

class StyledSpeedButton : public testing::Test {
 protected:
  void Make(const std::string& keys, int32_t dpi = 96) {
    // A test may call Make repeatedly, so the previous button and top control go first, while the
    // store and styles they were built on still exist.
    TearDown();
    Store = MakeRef<TStylesStore>(TByteString::FromUtf8("[spdbtn]\n" + keys + kLooks), u"lightcolors");
    // The same dpi serves both axes; 144 gives a scale of 1.5.
    Styles = MakeRef<TControlStyles>(Store.get(), dpi, dpi);
    Top = new TStyledTop(Tree.Top->CreateChildFrame());
    Top->Styles = Styles.get();
    Top->SetSize(400, 300);
    Button = static_cast<TStyledSpeedButton*>(CreateStyledSpeedButton(Top->CreateChildFrame(), u"s"));
    Recorder = MakeRef<TPartRecorder>();
    Button->GetEvents()->AddHandlers({fc::fcClick}, Recorder.get());
  }
  void TearDown() override {
    // The child goes before its parent. Both pointers are then cleared because this runs from Make
    // and again after the test, and a stale pointer would be freed twice.
    TRefObject::Free(Button);
    TRefObject::Free(Top);
    Button = nullptr;
    Top = nullptr;
  }
  // As the device delivers it: the hit code from the button's own test.
  void Mouse(uint8_t kind, int32_t x, int32_t y) {
    fu::TMouseData m;
    m.Kind = kind;
    m.Button = kind == fu::fmMove ? 0 : 1;
    m.Pos = TPoint{x, y};
    // Only a release is marked as captured, so one outside the button still arrives as the end of
    // its press.
    m.Captured = kind == fu::fmUp;
    // The hit test reads the same record, so the fields above must be filled in first.
    m.HitCode = Button->HitTest(m);
    Button->MouseEvent(m);
  }
  std::string Look() {
    const char16_t* n = Button->StateName();
    // The name and the state pointer must agree: State is the store's entry of that name, or null
    // when the button has no name to give.
    EXPECT_EQ(Button->State, n ? Store->GetItem(u"spdbtn")->GetState(n, 1) : nullptr);
    return n ? std::string(n, n + std::char_traits<char16_t>::length(n)) : "none";
  }

  // Declared first and so destroyed last: the tree must outlive the controls hung below its top
  // control.
  framefix::TTextTree Tree;
  TRefPtr<TStylesStore> Store;
  TRefPtr<TControlStyles> Styles;
  TStyledTop* Top = nullptr;
  TStyledSpeedButton* Button = nullptr;
  TRefPtr<TPartRecorder> Recorder;
};

}  // namespace

TEST_F(StyledSpeedButton, SizesFromTheKeysTheDropPartAndTheCaption) {
  // The fixture's text: 10 pixels a character, 12 high.
  const struct {
    const char* keys;
    int32_t dpi;
    bool drop, autoWidth, autoHeight;
    std::u16string caption;
    // With auto width, "Abcdef" takes 60 + 10 + 10 = 80, and the drop part adds 16 for 96. With
    // auto height, 12 + 10 + 10 = 32 exceeds def_h, while the malformed margin list leaves def_h's
    // 20 standing.
    int32_t w, h;
  } cases[] = {
      {"", 96, false, false, false, u"", 32, 32},
      {kShippedKeys, 96, false, false, false, u"", 29, 27},
      {kShippedKeys, 96, true, false, false, u"", 45, 27},
      // 29 and 27 at 1.5 are 43.5 and 40.5: to even, 44 and 40.
      {kShippedKeys, 144, false, false, false, u"", 44, 40},
      // An empty caption still gets the default width.
      {kShippedKeys, 96, false, true, false, u"", 29, 27},
      {kShippedKeys, 96, false, true, false, u"Abcdef", 80, 27},
      {kShippedKeys, 96, true, true, false, u"Abcdef", 96, 27},
      {"def_h=20\ncontent_marg=10,10,10,10\n", 96, false, false, true, u"Ab", 32, 32},
      {"def_h=20\ncontent_marg=1,1,1,bad\n", 96, false, false, true, u"Ab", 32, 20},
  };
  for (const auto& c : cases) {
    Make(c.keys, c.dpi);
    Button->DropDown = c.drop;
    Button->GetCaptionControl()->SetText(c.caption);
    Button->SetAutoWidth(c.autoWidth);
    Button->SetAutoHeight(c.autoHeight);
    // Asking for no size at all makes the button fall back on the smallest size it allows, which
    // is what the table lists.
    Button->SetSize(0, 0);
    EXPECT_EQ(Button->Width, c.w) << c.keys << " @" << c.dpi << " drop " << c.drop;
    EXPECT_EQ(Button->Height, c.h) << c.keys << " @" << c.dpi << " drop " << c.drop;
  }
}

TEST_F(StyledSpeedButton, FixedSizeKeepsAnySize) {
  Make(kShippedKeys);
  Button->SetFixedSize(1);
  Button->SetSize(10, 8);
  EXPECT_EQ(Button->Width, 10);
  EXPECT_EQ(Button->Height, 8);
  // Ending the fixed size brings the minimum back at once, without another SetSize.
  Button->SetFixedSize(0);
  EXPECT_EQ(Button->Width, 29);
  EXPECT_EQ(Button->Height, 27);
}

TEST_F(StyledSpeedButton, LooksFlatAndNot) {
  Make(kShippedKeys);
  EXPECT_TRUE(Button->Flat);
  EXPECT_EQ(Look(), "none");
  Mouse(fu::fmMove, 5, 5);
  EXPECT_EQ(Look(), "hot");
  Mouse(fu::fmDown, 5, 5);
  EXPECT_EQ(Look(), "down");
  // x = 200 lies far outside the 29-pixel button, so the press is still held but the pointer is
  // off it.
  Mouse(fu::fmMove, 200, 5);
  EXPECT_EQ(Look(), "hot");  // pressed, not hot
  Mouse(fu::fmUp, 200, 5);
  EXPECT_EQ(Look(), "none");
  EXPECT_TRUE(Recorder->Parts.empty());
  // Down shows even on a flat button with no pointer over it.
  Button->SetDown(1);
  EXPECT_EQ(Look(), "down");
  Button->SetDown(0);
  Button->SetFlat(0);
  EXPECT_EQ(Look(), "def");
  Button->SetEnabled(false);
  EXPECT_EQ(Look(), "disabled");
  Button->SetFlat(1);
  EXPECT_EQ(Look(), "none");
  // Disabled: the mouse changes nothing.
  Mouse(fu::fmMove, 5, 5);
  Mouse(fu::fmDown, 5, 5);
  Mouse(fu::fmUp, 5, 5);
  EXPECT_EQ(Look(), "none");
  EXPECT_TRUE(Recorder->Parts.empty());
}

TEST_F(StyledSpeedButton, TheDropPartClicksOnThePressAndNeverToggles) {
  Make(kShippedKeys);
  Button->AutoToggle = 1;
  // The main part toggles Down on the release and clicks as part 1.
  Mouse(fu::fmMove, 5, 5);
  Mouse(fu::fmDown, 5, 5);
  EXPECT_TRUE(Recorder->Parts.empty());
  Mouse(fu::fmUp, 5, 5);
  EXPECT_EQ(Recorder->Parts, (std::vector<int>{1}));
  EXPECT_EQ(Button->Down, 1);
  // Cleared so that the later checks of Down start from 0.
  Button->SetDown(0);

  Button->DropDown = 1;
  // DropDown is a plain field, so the layout must be refreshed by hand before the width becomes 29
  // + 16 = 45.
  Button->UpdateLayout();
  ASSERT_EQ(Button->Width, 45);
  // The drop part covers the last 16 pixels: 45 - 16 = 29 is its first column and 28 the last of
  // the main part.
  EXPECT_EQ(Button->HitPart(28, 5), 1);
  EXPECT_EQ(Button->HitPart(29, 5), 2);
  Mouse(fu::fmMove, 35, 5);
  Mouse(fu::fmDown, 35, 5);
  EXPECT_EQ(Recorder->Parts, (std::vector<int>{1, 2}));
  EXPECT_EQ(Button->ClickPart, 0);
  Mouse(fu::fmUp, 35, 5);
  // The release must not add a second click to the one made on the press.
  EXPECT_EQ(Recorder->Parts, (std::vector<int>{1, 2}));
  EXPECT_EQ(Button->Down, 0);
  // With a drop-down part the main part clicks without toggling.
  Mouse(fu::fmDown, 5, 5);
  Mouse(fu::fmUp, 5, 5);
  EXPECT_EQ(Recorder->Parts, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(Button->Down, 0);
  // The caption keeps clear of the drop part.
  EXPECT_EQ(Button->GetCaptionControl()->GetBoundsRect(), (TRect{10, 6, 19, 21}));
}

TEST_F(StyledSpeedButton, TheDropArrowAlwaysAndItsSeparatorOnlyWhileHot) {
  Make(kShippedKeys);
  Button->DropDown = 1;
  Button->SetFlat(0);
  Button->UpdateLayout();
  TImage* arrow = Button->Style->GetDropGlyph(0);
  TImage* separator = Button->Style->GetDropGlyph(1);
  ASSERT_NE(arrow, nullptr);
  ASSERT_NE(separator, nullptr);
  // Each call paints onto a fresh surface, so the list holds one paint's glyphs in drawing order.
  auto images = [&] {
    framefix::TImageRecordingSurface surface;
    Button->Paint(&surface);
    std::vector<TImage*> drawn;
    for (const auto& d : surface.Images) {
      // The background state comes first through the same call.
      if (d.Image != arrow && d.Image != separator) continue;
      drawn.push_back(d.Image);
      // Glyphs are centred in the drop part, which starts at 29: one of 16 by 21 lands at x = 29,
      // y = 3.
      EXPECT_EQ(d.X, 29 + (16 - d.Image->Width()) / 2);
      EXPECT_EQ(d.Y, (27 - d.Image->Height()) / 2);
      EXPECT_EQ(d.Clip, (TRect{0, 0, 45, 27}));
    }
    return drawn;
  };
  EXPECT_EQ(images(), (std::vector<TImage*>{arrow}));
  // The pointer is over the main part here; hovering anywhere on the button is enough for the
  // separator.
  Mouse(fu::fmMove, 5, 5);
  EXPECT_EQ(images(), (std::vector<TImage*>{arrow, separator}));
  Button->MouseLeave(nullptr);
  EXPECT_EQ(images(), (std::vector<TImage*>{arrow}));
}

TEST(StyledControlsInstall, TheSpeedButtonHookMakesStyledSpeedButtons) {
  // The hook is a global, so its old value is kept and put back for the tests that follow. EXPECT
  // does not stop the test, so the restore runs even on a mismatch.
  auto* saved = CreateSpeedButtonProc;
  InstallStyledControls();
  EXPECT_EQ(CreateSpeedButtonProc, &CreateStyledSpeedButton);
  CreateSpeedButtonProc = saved;
}
