// The colour helper of a drawn control: its place inside the control, its
// swatch (opaque, over a checkerboard, or empty while undefined), one helper
// per control, and what a click on the control does with the dialog: the
// chosen colour and the events on OK, the live previews while it is open
// and the exact restore on cancel.
#include "widgets/tqFrameColorHelper.h"

#include <gtest/gtest.h>

#include <vector>

#include "imaging/FastDIB.h"
#include "tests/widgets/ColorDialogFixture.h"
#include "tests/widgets/WidgetFixtures.h"

namespace fc = tqFrameControls;
using namespace colordlgfix;

namespace {

// Rows come first in the bitmap, so Y picks the row and X the pixel in it. The value keeps its
// alpha byte, and neither index is checked against the size.
TFColorA PixelOf(TImage* Image, int32_t X, int32_t Y) {
  return Image->GetDirectBitmap()->Rows32[static_cast<size_t>(Y)][static_cast<size_t>(X)];
}

class ColorDlgHelperSwatch : public testing::Test {
 protected:
  // Call this once per test: Button keeps just the latest panel, and that is the one TearDown
  // frees.
  TColorDlgHelper* OnButton(int32_t W, int32_t H) {
    Button = new TFramePanel(T.Top->CreateChildFrame());
    Button->SetBoundsRect(TRect{10, 10, 10 + W, 10 + H});
    return GetColorDlgHelper(Button);
  }
  void TearDown() override { TRefObject::Free(Button); }
  widgetfix::TStyledTree T;
  TFramePanel* Button = nullptr;
};

}  // namespace

TEST_F(ColorDlgHelperSwatch, SitsInsideTheControlAndFollowsItsSize) {
  TColorDlgHelper* h = OnButton(30, 20);
  // A margin of 5 on every side: 30 x 20 leaves 5..25 across and 5..15 down.
  EXPECT_EQ((TRect{5, 5, 25, 15}), h->GetBoundsRect());
  EXPECT_EQ(h, GetColorDlgHelper(Button)) << "one helper per control";
  EXPECT_EQ(1, Button->Count());
  struct TCase {
    int32_t W, H;
    // A width of 8 has no room for two margins of 5, so both edges meet in the middle at 8 / 2 =
    // 4. This case must stay last, because the checks after the loop rely on the zero width it
    // leaves.
    TRect Want;
  } cases[] = {{100, 40, {5, 5, 95, 35}}, {31, 21, {5, 5, 26, 16}}, {8, 30, {4, 5, 4, 25}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << " x " << c.H);
    Button->SetSize(c.W, c.H);
    EXPECT_EQ(c.Want, h->GetBoundsRect());
  }
  EXPECT_EQ(nullptr, h->Swatch) << "nothing to draw at width 0";
  EXPECT_FALSE(h->PtInControl(2, 2)) << "clicks reach the control";
}

TEST_F(ColorDlgHelperSwatch, ColourAlphaAndChecker) {
  struct TCase {
    const char* Name;
    bool UseAlpha;
    TFColorA Set, Stored;
    bool Checker;
  } cases[] = {
      {"without alpha a translucent colour is opaque", false, 0x64102030u, 0xFF102030u, false},
      {"with alpha 128 the checkerboard shows through", true, 0x80102030u, 0x80102030u, true},
      {"with alpha 255 no checkerboard", true, 0xFF102030u, 0xFF102030u, false},
  };
  TColorDlgHelper* h = OnButton(40, 30);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // UseAlpha is set before the colour because SetColor stores by it: without alpha 0x64102030
    // becomes 0xFF102030.
    h->UseAlpha = c.UseAlpha;
    h->SetColor(c.Set);
    EXPECT_EQ(c.Stored, h->Color);
    EXPECT_EQ(c.Stored, h->GetColor());
    ASSERT_NE(nullptr, h->Swatch);
    EXPECT_EQ(30, h->Swatch->Width());
    EXPECT_EQ(20, h->Swatch->Height());
    // Cells of 6: (1, 1) is in a white cell, (7, 1) in a grey one.
    TFColorA white = 0xFFFFFFFFu, grey = 0xFFCCCCCCu;
    // The expected pixels are the stored colour laid over each kind of cell. At alpha 128 a red of
    // 0x10 gives about 135 over white and about 110 over grey, so the cells stay distinguishable.
    if (c.Checker) {
      BlendPixelOver(white, c.Stored);
      BlendPixelOver(grey, c.Stored);
    } else {
      white = grey = c.Stored | 0xFF000000u;
    }
    EXPECT_EQ(white, PixelOf(h->Swatch, 1, 1));
    EXPECT_EQ(grey, PixelOf(h->Swatch, 7, 1));
    // (7, 7) is one cell along and one down, so it is white again; stripes would fail here.
    EXPECT_EQ(white, PixelOf(h->Swatch, 7, 7));
    // The outline is expected to be the same in all three cases, so it replaces the colour at the
    // edge instead of blending with it. (29, 19) is the last pixel of the 30 x 20 swatch.
    EXPECT_EQ(0x40000000u, PixelOf(h->Swatch, 0, 5)) << "the soft outline";
    EXPECT_EQ(0x40000000u, PixelOf(h->Swatch, 29, 19));
  }
}

TEST_F(ColorDlgHelperSwatch, UndefinedEmptiesTheSwatchAndReportsTheDefault) {
  TColorDlgHelper* h = OnButton(30, 20);
  h->SetColor(0xFF102030u);
  h->SetUndefined(true);
  // The default colour starts as opaque white, and GetColor reports it in place of the colour set
  // before.
  EXPECT_EQ(0xFFFFFFFFu, h->GetColor());
  ASSERT_NE(nullptr, h->Swatch);
  EXPECT_EQ(0u, PixelOf(h->Swatch, 5, 5) >> 24) << "nothing shows";
  h->DefaultColor = 0xFF000000u;
  EXPECT_EQ(0xFF000000u, h->GetColor());
  // Setting a colour also ends the undefined state, with no call to SetUndefined(false).
  h->SetColor(0xFF405060u);
  EXPECT_FALSE(h->Undefined);
  EXPECT_EQ(0xFF405060u, h->GetColor());
  EXPECT_EQ(0xFF405060u, PixelOf(h->Swatch, 5, 5));
}

// ---------------------------------------------------------------------------

namespace {

// The Changed events of the button and of its helper, with the helper's
// state as the listeners see it.
struct TChange {
  bool FromHelper;
  // The button's event carries the helper's address here, the helper's own event 0.
  int64_t Param;
  uint8_t State;
  bool operator==(const TChange&) const = default;
};

// One log listens to both senders, so Seen also records which of them fired first. Helper must be
// set before an event arrives, since HandleEvent reads its State.
struct TChangeLog : TEventHandler {
  TColorDlgHelper* Helper = nullptr;
  std::vector<TChange> Seen;
  void HandleEvent(TRefObject* Sender, uint32_t Id, int64_t Param) override {
    if (Id == fc::fcChanged) Seen.push_back({Sender == Helper, Param, Helper->State});
  }
};

class ColorDlgHelperDialog : public testing::Test {
 protected:
  void SetUp() override {
    TFrameControl* root = D.Main->Control;
    Button = CreateFrameButton(root->CreateChildFrame(), u"colour");
    Button->SetBoundsRect(TRect{20, 20, 50, 40});
    Helper = GetColorDlgHelper(Button);
    Log = MakeRef<TChangeLog>();
    Log->Helper = Helper;
    Button->GetEvents()->AddHandler(fc::fcChanged, Log.get());
    Helper->GetEvents()->AddHandler(fc::fcChanged, Log.get());
  }
  // The button goes while D and Log still exist, as members are destroyed after TearDown.
  void TearDown() override { TRefObject::Free(Button); }
  // A click on the button, as the user would.
  void ClickButton() { Click(Button); }

  TDialogScope D;
  TFrameButton* Button = nullptr;
  TColorDlgHelper* Helper = nullptr;
  TRefPtr<TChangeLog> Log;
};

}  // namespace

TEST_F(ColorDlgHelperDialog, OkAndCancelWithAndWithoutLiveUpdate) {
  const int64_t helperParam = static_cast<int64_t>(reinterpret_cast<intptr_t>(Helper));
  // On closing, the button's event comes before the helper's, and both listeners already see the
  // final state, not cdsOpen.
  const TChange ownerAccepted{false, helperParam, cdsAccepted}, helperAccepted{true, 0, cdsAccepted};
  const TChange ownerRestored{false, helperParam, cdsCancelled}, helperRestored{true, 0, cdsCancelled};
  const TChange live{true, 0, cdsOpen};
  struct TCase {
    const char* Name;
    bool Live, Undefined, Ok;
    TFColorA After;
    bool UndefinedAfter;
    std::vector<TChange> Events;  // after the dialog
  } cases[] = {
      {"OK", false, false, true, 0xFFFF0000u, false, {ownerAccepted, helperAccepted}},
      {"OK on an undefined colour", false, true, true, 0xFFFF0000u, false, {ownerAccepted, helperAccepted}},
      {"Cancel", false, false, false, 0xFF102030u, false, {}},
      {"Cancel, undefined", false, true, false, 0xFFFFFFFFu, true, {}},
      {"OK, live", true, false, true, 0xFFFF0000u, false, {ownerAccepted, helperAccepted}},
      {"Cancel, live", true, false, false, 0xFF102030u, false, {ownerRestored, helperRestored}},
      {"Cancel, live, undefined", true, true, false, 0xFFFFFFFFu, true, {ownerRestored, helperRestored}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Helper->LiveUpdate = c.Live;
    Helper->SetColor(0xFF102030u);
    // This has to follow SetColor, which would clear Undefined again. The log is emptied last, so
    // that events from this preparation are not counted.
    Helper->SetUndefined(c.Undefined);
    Log->Seen.clear();
    TFColorA opened = 0, shownWhileOpen = 0;
    size_t liveEvents = 0;
    // The callback runs inside ClickButton while the dialog is open, so what it sees is copied to
    // locals for checking afterwards.
    D.Arm([&](TFrameColorDlgPanel* P) {
      opened = P->Color;
      PickPreset(P, 0, 1);  // red
      shownWhileOpen = Helper->GetColor();
      // Taken before OK or Cancel, this count splits the log into live events and closing events.
      liveEvents = Log->Seen.size();
      if (c.Ok)
        PressOk(P);
      else
        PressCancel(P);
    });
    ClickButton();
    EXPECT_TRUE(D.Shown);
    EXPECT_EQ(c.Undefined ? 0xFFFFFFFFu : 0xFF102030u, opened) << "the dialog opens with the helper's colour";
    if (c.Live) {
      EXPECT_EQ(0xFFFF0000u, shownWhileOpen) << "the swatch follows the dialog";
      // At least one event is required, not an exact number, so a pick may report more than once.
      ASSERT_GE(liveEvents, 1u);
      for (size_t i = 0; i < liveEvents; ++i) EXPECT_EQ(live, Log->Seen[i]) << "only the helper's event";
    } else {
      EXPECT_EQ(0u, liveEvents);
    }
    const std::vector<TChange> after(Log->Seen.begin() + static_cast<std::ptrdiff_t>(liveEvents), Log->Seen.end());
    EXPECT_EQ(c.Events, after);
    EXPECT_EQ(c.After, Helper->GetColor());
    EXPECT_EQ(c.UndefinedAfter, Helper->Undefined);
    // The helper must be idle and hold no services again, as the next case reuses it.
    EXPECT_EQ(cdsIdle, Helper->State);
    EXPECT_EQ(nullptr, Helper->FormServices);
  }
}

TEST_F(ColorDlgHelperDialog, AGetterWithoutServicesOpensNothing) {
  int32_t asked = 0;
  Helper->GetServices = [&](TColorDlgHelper*) -> TFormServices* {
    ++asked;
    return nullptr;
  };
  // Should a dialog open after all, this cancels it, so the test fails on Shown instead of waiting
  // in a modal run.
  D.Arm([](TFrameColorDlgPanel* P) { PressCancel(P); });
  ClickButton();
  EXPECT_EQ(1, asked);
  EXPECT_FALSE(D.Shown);
  EXPECT_TRUE(Log->Seen.empty());
  // The getter's services are the owner the dialog is shown over.
  Helper->GetServices = [this](TColorDlgHelper*) { return D.Main.get(); };
  D.Arm([](TFrameColorDlgPanel* P) {
    PickPreset(P, 4, 3);
    PressOk(P);
  });
  ClickButton();
  EXPECT_TRUE(D.Shown);
  // Preset (4, 3) is blue, which shows that the second callback ran and not the cancelling one
  // armed before.
  EXPECT_EQ(0xFF0000FFu, Helper->GetColor());
}
