// The colour dialog driven through its window by posted pointer and key
// input: OK hands back the edited colour and puts it first among the recent
// colours, every way of cancelling changes nothing, an edit in one part
// shows in all the others, a recent colour brings its alpha while the
// pipette keeps the current one, translucent recent colours only with
// alpha, the colour-management check box only on a display that is not
// sRGB, and the dialog's picture in the light and the dark theme.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/FastDIB.h"
#include "documents/locale/tqLocal.h"
#include "imaging/tqColorProfile.h"
#include "render3d/transitions/ColorGradeGenerator.h"
#include "tests/support/GoldenImage.h"
#include "tests/widgets/ColorDialogFixture.h"
#include "widgets/tqFrameColorPalette.h"

using namespace colordlgfix;

namespace {

// The value reads alpha, red, green, blue from the high byte down, so opaque red is 0xFFFF0000.
// Read as an unsigned decimal that is 4294901760, the text the recent colours test expects in the
// store.
constexpr TFColorA kGreen = 0xFF00FF00u, kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kWhite = 0xFFFFFFFFu;
constexpr TFColorA kOpening = 0xFF285078u;  // the colour the dialogs open with

// Gives eight digits with the alpha first, so ExpectEverywhere can cut the first two and compare
// the rest with the six digits of the hex field.
std::string Hex(TFColorA C) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", C);
  return text;
}
// Comparing text makes a failure print both colours in hex. As a macro it reports the line of the
// caller, which a helper function would not.
#define EXPECT_COLOR(Want, Got) EXPECT_EQ(Hex(Want), Hex(Got))

// Narrows each UTF-16 unit to one char without encoding it, so the result is right for ASCII only.
// The hex digits and captions compared here stay within that.
std::string Utf8(const String& S) { return std::string(S.begin(), S.end()); }
String Num(size_t N) {
  const std::string s = std::to_string(N);
  return String(s.begin(), s.end());
}

// The cast to unsigned char is needed because toupper is undefined for a negative char other than
// EOF.
std::string Upper(std::string S) {
  for (char& c : S) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return S;
}

// Compares blue, green and red and ignores the alpha. A channel may differ by up to 6: 0x78
// against 0x7E passes, 0x78 against 0x7F fails.
bool Near(TFColorA A, TFColorA B) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((A >> shift) & 0xFF) - int((B >> shift) & 0xFF)) > 6) return false;
  return true;
}

// Every part that shows the current colour agrees on it.
void ExpectEverywhere(TFrameColorDlgPanel* P, TFColorA Want) {
  EXPECT_COLOR(Want, P->Color);
  EXPECT_COLOR(Want, P->Sample->GetNewColor());
  // For 0xFF285078, Hex gives FF285078 and substr(2) leaves 285078. The field's text is raised to
  // upper case first, so the case it was typed in does not matter.
  EXPECT_EQ(Hex(Want).substr(2), Upper(Utf8(P->Edits->HexEdit->GetText())));
  // A caret sits on a whole pixel of its field: the colour under it is
  // near, not equal.
  EXPECT_TRUE(Near(Want, P->HuePage->ColorAtCaretRGB())) << "hue page " << Hex(P->HuePage->ColorAtCaretRGB());
  EXPECT_TRUE(Near(Want, P->BrightnessPage->ColorAtCaretRGB()))
      << "brightness page " << Hex(P->BrightnessPage->ColorAtCaretRGB());
}

// gtest builds a new fixture for each test, so every test starts with its own toolkit, main window
// and settings section. The cases looped over inside one test share them, and must set again what
// an earlier case changed.
class ColorDialog : public testing::Test {
 protected:
  TDialogScope D;
};

}  // namespace

TEST_F(ColorDialog, OkHandsBackTheColourAndPutsItFirstAmongTheRecentOnes) {
  std::vector<TFColorA> sixteen;
  for (TFColorA i = 1; i <= 16; ++i) sixteen.push_back(0xFF000000u | i);
  // The full list is 0xFF000001 to 0xFF000010, most recent first. Adding red keeps the count at
  // sixteen: red, then the first fifteen, with 0xFF000010 dropped from the end.
  std::vector<TFColorA> afterSixteen{kRed};
  afterSixteen.insert(afterSixteen.end(), sixteen.begin(), sixteen.end() - 1);
  struct TCase {
    const char* Name;
    std::vector<TFColorA> Before, After;
  } cases[] = {
      {"into an empty list", {}, {kRed}},
      {"third moves to the front, the others keep their order", {kGreen, kBlue, kRed}, {kRed, kGreen, kBlue}},
      {"a full list drops the oldest", sixteen, afterSixteen},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The previous case left its own result in the shared cache, so the list is replaced before
    // each dialog.
    D.SetRecent(c.Before);
    TFColorA color = kOpening;
    const bool ok = D.Show(color, false, [](TFrameColorDlgPanel* P) {
      PickPreset(P, 0, 1);  // red
      PressOk(P);
    });
    EXPECT_TRUE(D.Shown);
    EXPECT_TRUE(ok);
    EXPECT_COLOR(kRed, color);
    EXPECT_EQ(c.After, TDialogScope::Recent());
    EXPECT_EQ(Num(c.After.size()), TIniList::ReadString(D.Store, u"Count", u""));
    EXPECT_EQ(u"4294901760", TIniList::ReadString(D.Store, u"Color0", u""));
    const String last = u"Color" + Num(c.After.size() - 1);
    EXPECT_NE(u"", TIniList::ReadString(D.Store, last, u""));
    EXPECT_EQ(u"<none>",
              TIniList::ReadString(D.Store, u"Color" + Num(c.After.size()), u"<none>"));
  }
}

TEST_F(ColorDialog, EveryWayOfCancellingChangesNothing) {
  struct TCase {
    const char* Name;
    std::function<void(TFrameColorDlgPanel*)> End;
  } cases[] = {
      {"Cancel", PressCancel},
      {"Escape", [](TFrameColorDlgPanel* P) { Key(P, kVkEscape, u"\x1b"); }},
      {"the window's close box", [](TFrameColorDlgPanel* P) { HostPostMessage(WindowOf(P), HWM_CLOSE, 0, 0); }},
  };
  D.SetRecent({kGreen, kBlue});
  // Taken once, before any dialog, and compared after each case, so a write to the section by any
  // way of cancelling shows up.
  const std::string stored = D.StoreText();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFColorA color = kOpening;
    int32_t changes = 0;
    const bool ok = D.Show(
        color, false,
        [&](TFrameColorDlgPanel* P) {
          // Red is picked first so that there is an edit to discard. Without it the checks after
          // the dialog would pass even if cancelling handed the colour back.
          PickPreset(P, 0, 1);
          EXPECT_COLOR(kRed, P->Color);
          // Cancel and Escape are pumped inside their helpers. The close message is only posted,
          // so it is handled by whatever pumps the window next.
          c.End(P);
        },
        [&](TFrameColorDlgPanel*) { ++changes; });
    EXPECT_TRUE(D.Shown);
    EXPECT_FALSE(ok);
    EXPECT_COLOR(kOpening, color);
    EXPECT_GT(changes, 0) << "the live callback heard the pick";
    EXPECT_EQ((std::vector<TFColorA>{kGreen, kBlue}), TDialogScope::Recent());
    EXPECT_EQ(stored, D.StoreText());
  }
}

TEST_F(ColorDialog, AnEditInOnePartShowsInAllTheOthers) {
  TFColorA color = kOpening;
  // The steps run in one dialog and build on each other. Each expects a colour other than the one
  // before it (opening, blue, white, green, opening), so a part that missed an update still shows
  // the previous colour and fails.
  D.Show(color, false, [](TFrameColorDlgPanel* P) {
    {
      SCOPED_TRACE("opened");
      ExpectEverywhere(P, kOpening);
      EXPECT_COLOR(kOpening, P->Sample->GetOldColor());
    }
    {
      SCOPED_TRACE("a preset cell");
      PickPreset(P, 4, 3);
      ExpectEverywhere(P, kBlue);
    }
    {
      // The top-left corner of the hue page's field: no saturation, full
      // brightness. The brightness page takes it when the tab is left.
      SCOPED_TRACE("the hue page's field");
      ShowTab(P, 0);
      Click(P->HuePage->Field, 0, 0);
      EXPECT_COLOR(kWhite, P->Color);
      EXPECT_COLOR(kWhite, P->Sample->GetNewColor());
      EXPECT_EQ("FFFFFF", Utf8(P->Edits->HexEdit->GetText()));
      ShowTab(P, 1);
      ExpectEverywhere(P, kWhite);
    }
    {
      SCOPED_TRACE("typed into the hex field");
      // The click puts the focus in the field and End puts the caret behind the last digit, so
      // that six backspaces clear all six digits before the new ones are typed.
      Click(P->Edits->HexEdit);
      Key(P, kVkEnd);
      for (int i = 0; i < 6; ++i) Key(P, kVkBack, u"\b");
      TypeText(P, u"00ff00");
      ExpectEverywhere(P, kGreen);
    }
    {
      SCOPED_TRACE("the old colour");
      Click(P->Sample->OldSwatch);
      ExpectEverywhere(P, kOpening);
    }
    // The script has to end the dialog itself, as ShowColorDialog does not return while it is
    // open.
    Key(P, kVkEscape, u"\x1b");
  });
  EXPECT_TRUE(D.Shown);
}

namespace {

// ScreenOfOneColour is handed only a rectangle, so the test passes it the colour through this
// variable.
TFColor gScreenPixel{};
// Stands in for the screen capture. Only the first pixel of row 0 is written, which is the whole
// picture for a rectangle of one pixel.
TSysBitmap* ScreenOfOneColour(const TRect& R) {
  TDibBitmap* b = NewDibBitmap(R.Width(), R.Height(), 24);
  b->Row24(0)[0] = gScreenPixel;
  return b;
}

}  // namespace

TEST_F(ColorDialog, ARecentColourBringsItsAlphaThePipetteKeepsTheCurrentOne) {
  const TFColorA translucent = 0x80112233u;
  D.SetRecent({translucent});
  // The capture function is process-wide, so it is put back after the dialog; otherwise later
  // tests would read this fake screen.
  const TPipetteCaptureFunc saved = PipetteCaptureProc;
  PipetteCaptureProc = ScreenOfOneColour;
  gScreenPixel = MakeFColor(10, 20, 30);
  TFColorA color = 0xC8AABBCCu;
  const bool ok = D.Show(color, true, [&](TFrameColorDlgPanel* P) {
    ASSERT_EQ(1u, P->RecentStrip->Items.size());
    TFramePipette* pipette = P->Pipette;
    const HWND w = WindowOf(P);
    // Press inside the pipette, drag to a point above it and release there. The button is held
    // between the events, so the whole drag is posted before it is pumped.
    PostMouse(w, HostInputKind::Motion, InWindow(pipette, 5, 5));
    PostMouse(w, HostInputKind::ButtonDown, InWindow(pipette, 5, 5));
    PostMouse(w, HostInputKind::Motion, InWindow(pipette, 50, -40));
    PostMouse(w, HostInputKind::ButtonUp, InWindow(pipette, 50, -40));
    Pump();
    // The pixel 10, 20, 30 is 0A, 14, 1E in hex. The screen has no alpha to offer, so C8 (200)
    // stays from the colour the dialog opened with.
    EXPECT_COLOR(0xC80A141Eu, P->Color) << "picked, the alpha kept";
    EXPECT_EQ(200, P->Edits->GetAlpha());
    Click(P->RecentStrip->Items[0]);
    EXPECT_COLOR(translucent, P->Color);
    EXPECT_COLOR(translucent, P->Sample->GetNewColor());
    EXPECT_EQ(128, P->Edits->GetAlpha());
    PressOk(P);
  });
  PipetteCaptureProc = saved;
  EXPECT_TRUE(ok);
  EXPECT_COLOR(translucent, color);
  // The colour accepted was already in the list, so it is moved rather than added and the list
  // still holds one entry.
  EXPECT_EQ((std::vector<TFColorA>{translucent}), TDialogScope::Recent());
}

TEST_F(ColorDialog, TranslucentRecentColoursShowOnlyWithAlpha) {
  // The alphas are FF, 80, 00 and FF. Without alpha only the two entries with FF may show, in
  // their old order; the fully transparent one is hidden like the half transparent one.
  const std::vector<TFColorA> recent{0xFF010203u, 0x80040506u, 0x00070809u, 0xFF0A0B0Cu};
  struct TCase {
    bool Alpha;
    std::vector<TFColorA> Shown;
  } cases[] = {{false, {0xFF010203u, 0xFF0A0B0Cu}}, {true, recent}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Alpha ? "with alpha" : "without alpha");
    D.SetRecent(recent);
    TFColorA color = kOpening;
    D.Show(color, c.Alpha, [&](TFrameColorDlgPanel* P) {
      std::vector<TFColorA> shown;
      for (TFrameColorPanel* item : P->RecentStrip->Items) shown.push_back(item->GetColor());
      EXPECT_EQ(c.Shown, shown);
      EXPECT_EQ(c.Alpha, P->Edits->IsAlphaVisible());
      PressCancel(P);
    });
    EXPECT_TRUE(D.Shown);
  }
}

TEST_F(ColorDialog, TheColourManagementBoxOnlyOnADisplayThatIsNotSRGB) {
  TColorProfile* foreign = GetBuiltInColorProfile(u"FunkyRGB");
  if (!foreign) GTEST_SKIP() << "no built-in foreign profile";
  struct TCase {
    const char* Name;
    TColorProfile* Display;
    bool Off;
    bool Box;
  } cases[] = {{"sRGB display", nullptr, false, false},
               {"foreign display", foreign, false, true},
               {"foreign display, colour management off", foreign, true, false}};
  // Filled by the first case, which has no box, and used by the later ones. A case without a box
  // must therefore stay first in the table.
  int32_t plainHeight = 0, plainFixed = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetDisplayColorProfile(c.Display, false);
    ColorManagementOff = c.Off;
    TFColorA color = kOpening;
    D.Show(color, false, [&](TFrameColorDlgPanel* P) {
      ASSERT_EQ(c.Box, P->ColorManagementBox != nullptr);
      const int32_t height = P->Layout().Y, fixed = P->GetHeight(0);
      if (!c.Box) {
        if (plainHeight == 0) plainHeight = height, plainFixed = fixed;
        EXPECT_EQ(plainHeight, height) << "no row for the box";
        EXPECT_EQ(plainFixed, fixed);
      } else {
        // The box adds its own height and a gap of 10 to both measures: a box 20 high would make
        // the panel 30 higher.
        const int32_t row = P->ColorManagementBox->Height + 10;
        EXPECT_EQ(plainHeight + row, height);
        EXPECT_EQ(plainFixed + row, fixed);
        EXPECT_EQ(RememberedDialogColorManagement(), P->ColorManagementBox->GetChecked());
        EXPECT_TRUE(P->SampleRegistry->ColorManaged);
        // The click has to switch the box off, so the remembered state must be on when this case
        // starts. The registry, the preset grid and the pipette must all follow the box.
        Click(P->ColorManagementBox);
        EXPECT_FALSE(P->ColorManagementBox->GetChecked());
        EXPECT_FALSE(P->SampleRegistry->ColorManaged);
        EXPECT_FALSE(P->PresetGrid->ColorManaged);
        EXPECT_FALSE(P->Pipette->ColorManaged);
      }
      PressCancel(P);
    });
    EXPECT_TRUE(D.Shown);
  }
  EXPECT_FALSE(RememberedDialogColorManagement()) << "the box's state is kept for the next dialog";
  // This state, the switch and the display profile outlive the dialog and the fixture, so they are
  // set back for the tests that follow.
  RememberedDialogColorManagement() = true;
  ColorManagementOff = false;
  SetDisplayColorProfile(nullptr, false);
}

TEST_F(ColorDialog, ThePanelHoldsItsBottomRowWhenTheNumbersColumnIsTall) {
  TFColorA color = kOpening;
  D.Show(color, false, [](TFrameColorDlgPanel* P) {
    // Both gaps are worked out before the loop starts, so the second is four times the original
    // gap, whatever the first pass set: 8 gives 8 and 32.
    for (int32_t gap : {P->Edits->RowGap, P->Edits->RowGap * 4}) {
      SCOPED_TRACE(testing::Message() << "row gap " << gap);
      P->Edits->SetRowGap(gap);
      // Layout returns the size the panel needs but the panel must still be given it, and the
      // checks below read the size that was set.
      const TPoint size = P->Layout();
      P->SetSize(size.X, size.Y);
      EXPECT_GE(P->Width, P->GetWidth());
      EXPECT_GE(P->Height, P->GetHeight(P->Width));
      EXPECT_GE(P->Height, P->ButtonPanel->GetBoundsRect().Bottom) << "OK and Cancel inside the panel";
      EXPECT_GE(P->Height, P->Edits->GetBoundsRect().Bottom);
    }
    Key(P, kVkEscape, u"\x1b");  // the buttons may lie beyond the window now
  });
  EXPECT_TRUE(D.Shown);
}

TEST_F(ColorDialog, TextsComeFromTheTranslatorWithTheEnglishDefaults) {
  const std::map<std::pair<String, String>, String> texts{{{u"ColorForm", u"colorid_hsl"}, u"TSL"},
                                                          {{u"ColorForm", u"caption"}, u"Farbe"},
                                                          {{u"ColorForm", u"oldcolor"}, u"Alt:"}};
  std::vector<std::pair<String, String>> asked;
  // The translator below refers to texts and asked. This object is declared after them and so
  // destroyed before them, which puts the old translator back while both still exist, even if the
  // test leaves early.
  struct TRestore {
    TTranslator Saved = Translator();
    ~TRestore() { Translator() = Saved; }
  } restore;
  Translator() = [&](String& Result, const String& Section, const String& Key, const String& Def) {
    asked.emplace_back(Section, Key);
    auto it = texts.find({Section, Key});
    // A key that is not in the table gets the default the dialog passed, so the expected tabs mix
    // both: RGB and Presets are defaults, TSL is translated.
    Result = it == texts.end() ? Def : it->second;
  };
  TFColorA color = kOpening;
  D.Show(color, false, [](TFrameColorDlgPanel* P) {
    std::vector<std::string> tabs;
    for (int32_t i = 0; i < 3; ++i) tabs.push_back(Utf8(P->TabControl->GetPage(i)->GetCaptionControl()->Text));
    EXPECT_EQ((std::vector<std::string>{"RGB", "TSL", "Presets"}), tabs);
    String caption;
    GetControlFormServices(P)->GetCaption(caption);
    EXPECT_EQ("Farbe", Utf8(caption));
    EXPECT_EQ("New color:", Utf8(P->Sample->NewLabel->Text));
    EXPECT_EQ("Alt:", Utf8(P->Sample->OldLabel->Text));
    PressCancel(P);
  });
  EXPECT_TRUE(D.Shown);
  // These keys have no translation, so the captions alone could not tell a looked-up default from
  // a fixed text. The record of requests shows that they were asked for.
  for (const char16_t* key : {u"colorid_rgb", u"colorid_preset", u"curcolor"})
    EXPECT_NE(asked.end(), std::find(asked.begin(), asked.end(), std::pair<String, String>{u"ColorForm", key}))
        << Utf8(key);
}

TEST_F(ColorDialog, WithoutOwnerServicesNothingIsShown) {
  TFColorA color = kOpening;
  bool hooked = false;
  // The hook must stay uncalled, so nothing in this test clears it; the scope's destructor does.
  ColorDialogShowHook() = [&](TFrameColorDlgPanel*) { hooked = true; };
  EXPECT_FALSE(ShowColorDialog(nullptr, color, false, nullptr));
  EXPECT_FALSE(hooked);
  EXPECT_COLOR(kOpening, color);
}

// ---------------------------------------------------------------------------

namespace {

// Has no scope as a member, unlike ColorDialog, because the theme is known only from the parameter
// and the scope needs it when it is built.
class GoldenColorDialog : public testing::TestWithParam<bool> {};

}  // namespace

TEST_P(GoldenColorDialog, Dialog) {
  const bool dark = GetParam();
  TDialogScope scope(dark);
  scope.SetRecent({0xFFE03C28u, 0x8028A050u, 0xFF3250C8u});
  testsupport::TPicture picture;
  TFColorA color = MakeFColorA(40, 160, 220, 200);
  scope.Show(color, true, [&](TFrameColorDlgPanel* P) {
    auto* s = dynamic_cast<TDrawFormServices*>(GetControlFormServices(P));
    // Read while the dialog is still up, before Cancel closes its window.
    picture = goldenwin::ReadForm(s->Form, false);
    PressCancel(P);
  });
  // If the script did not run, the picture is still empty, so this is checked before the
  // comparison.
  ASSERT_TRUE(scope.Shown);
  ASSERT_GT(picture.Width, 0);
  EXPECT_MATCHES_GOLDEN(std::string("ColorDialog") + (dark ? "Dark" : "Light"), picture, 2);
}

// Bool() yields false and then true, and the function names them Light and Dark, matching the
// endings of the golden pictures.
INSTANTIATE_TEST_SUITE_P(Themes, GoldenColorDialog, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& I) { return I.param ? "Dark" : "Light"; });
