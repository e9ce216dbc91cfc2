// The about box: its title and version texts, the credits with their
// translated headings, and the box on the headless window system (the
// credits button gives way to the credits, the box keeps its size, Close
// answers 1).
#include "app/UnitAbout.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/VCProgramData.h"
#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameCaption.h"
#include "core/text/tqUnicode.h"
#include "documents/locale/tqLocal.h"
#include "surfaces/hostDrawForm.h"
#include "tests/controls/GoldenWindow.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/ToolkitScope.h"
#include "widgets/tqFrameMemo.h"

namespace {

// Checks the about box in two ways: its text functions are called directly, and the whole box is
// shown through ShowAboutBox. Since that call blocks in a modal loop, a test hands its steps to
// the fixture's Run, which parks them until the form reports itself visible and then runs them
// from inside the loop. Those steps copy what they need into locals and press Close, after which
// ShowAboutBox returns its answer and the expectations follow. The fixture supplies a temporary
// settings folder and tears down the shared hook, toolkit and program data after each test.
String U(const std::string& s) { return Utf8ToUnicode(s); }

TEST(AboutTexts, TitleAndVersionLine) {
  EXPECT_EQ(u"Reeltune", AboutTitleText(u"Reeltune", u"1.0", u"1"));
  EXPECT_EQ(u"Reeltune 12", AboutTitleText(u"Reeltune", u"12.0", u"12"));
  // The release joins the version only when it is a number other than zero: "3" turns "1.0" into
  // "1.0.3", while "0", "x" and an empty text leave "1.0". An empty build text leaves no trailing
  // space.
  const struct {
    const char16_t *version, *release, *suffix, *build, *text;
  } cases[] = {
      {u"1.0", u"3", u" (64-bit)", u"Build 1", u"1.0.3 (64-bit) Build 1"},
      {u"1.0", u"0", u" (64-bit)", u"Build 1", u"1.0 (64-bit) Build 1"},
      {u"1.0", u"x", u" (64-bit)", u"Build 1", u"1.0 (64-bit) Build 1"},
      {u"1.0", u"", u" (64-bit)", u"Build 1", u"1.0 (64-bit) Build 1"},
      {u"2.0 Beta", u"1", u" (64-bit)", u"", u"2.0 Beta.1 (64-bit)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(String(c.text), AboutVersionText(c.version, c.release, c.suffix, c.build)) << UnicodeToUtf8(c.text);
}

class AboutBox : public ::testing::Test {
 protected:
  void SetUp() override {
    Program = testsupport::MakeTempDir("about");
    // The link test expects exactly this WebAddress back as the box's link text.
    testsupport::WriteFile(Program + "/Settings.ini", "[Params]\nConfig=" + Program + "/data\nConfigCommon=" + Program +
                                                          "/common\nWebAddress=https://example.org/reeltune\n");
    Data = MakeRef<TVCProgramData>(U(Program));
    SetProgramDataForTest(Data.get());
    HostUseHeadless();
  }
  // The hook goes first because it captures a reference to Run's argument, which has ended by now.
  // Data is released only with the fixture itself, so the object is still alive while it is
  // unregistered here.
  void TearDown() override {
    AboutShowHook() = nullptr;
    Toolkit.reset();
    SetProgramDataForTest(nullptr);
    DoneProgramData();
  }
  // Runs the box; Work sees it built and must close it.
  int32_t Run(const std::function<void(TKivAboutFrame*)>& Work, bool dark = false) {
    Toolkit = std::make_unique<widgetfix::TToolkitScope>(dark);
    AboutShowHook() = [&](TKivAboutFrame* box) {
      auto* s = dynamic_cast<TDrawFormServices*>(GetControlFormServices(box));
      ASSERT_TRUE(s && s->Form);
      // Once the modal loop runs, the form is visible: work it then.
      Pending = [box, &Work] { Work(box); };
      s->Form->Events->AddHandler(fcVisibility + 1u, Watch.get());
    };
    // Must be set before ShowAboutBox: the hook reads Watch through the fixture when the box is
    // built, not when the hook is assigned.
    Watch = MakeRef<TWatch>();
    Watch->Owner = this;
    return ShowAboutBox(nullptr);
  }
  struct TWatch : TEventHandler {
    AboutBox* Owner = nullptr;
    void HandleEvent(TRefObject* S, uint32_t, int64_t) override {
      // Pending is emptied before it is called, so further visibility events, such as those while
      // the box closes, cannot run the work twice.
      if (static_cast<TTqForm*>(S)->Visible && Owner->Pending) std::exchange(Owner->Pending, nullptr)();
    }
  };
  std::string Program;
  TRefPtr<TVCProgramData> Data;
  std::unique_ptr<widgetfix::TToolkitScope> Toolkit;
  TRefPtr<TWatch> Watch;
  // Holds a reference to Run's Work, so it is valid only while Run is on the stack.
  std::function<void()> Pending;
};

TEST_F(AboutBox, TheCreditsTakeTheButtonsPlaceAndTheBoxKeepsItsSize) {
  LoadLanguageFrom(U(REELTUNE_SOURCE_DIR "/app/program"), u"English");
  TPoint before, after;
  bool shownBefore = true, creditsAfter = false;
  String version, title, link, firstHeading;
  const int32_t result = Run([&](TKivAboutFrame* box) {
    before = TPoint{box->Width, box->Height};
    shownBefore = box->Credits->GetVisible();
    version = box->Version->Text;
    title = box->Title->Text;
    // A missing third line gives "?", which fails the comparison below instead of dereferencing
    // null.
    link = box->Link->Text;
    // The shipped credits: name, blank, heading.
    firstHeading = box->Credits->GetLine(2) ? box->Credits->GetLine(2)->Text : u"?";
    box->CreditsButton->Click();
    creditsAfter = box->Credits->GetVisible() && !box->CreditsButton->GetVisible();
    after = TPoint{box->Width, box->Height};
    EXPECT_TRUE(box->Credits->ReadOnly);
    EXPECT_EQ(TMemoPos{}, box->Credits->Caret);
    box->CloseButton->Click();
  });
  EXPECT_EQ(1, result);
  EXPECT_FALSE(shownBefore);
  EXPECT_TRUE(creditsAfter);
  EXPECT_EQ(before.X, after.X);
  EXPECT_EQ(before.Y, after.Y);
  EXPECT_GE(before.X, 720);
  EXPECT_EQ(u"Version 1.0.3 (64-bit) Build 1", version);
  EXPECT_EQ(u"Reeltune", title);  // version text "1.0": the plain name
  EXPECT_EQ(u"https://example.org/reeltune", link);
  EXPECT_EQ(u"Developed by:", firstHeading);
}

TEST_F(AboutBox, WithoutTheAboutKeysTheHeadingsAreEmptyLines) {
  // With both documents gone, no heading can be looked up in either.
  LanguageDocuments().Current = nullptr;
  LanguageDocuments().English = nullptr;
  // Mixes all three line endings: CR LF, LF and CR each end one line, and the final CR LF adds no
  // seventh. The three headings become empty while the names stay.
  const std::vector<String> lines = AboutCreditLines(u"Name\r\nDeveloped by:\r\nus\nSpecial thanks:\rthem\r\nTranslators:\r\n");
  ASSERT_EQ(6u, lines.size());
  EXPECT_EQ((std::vector<String>{u"Name", u"", u"us", u"", u"them", u""}), lines);
  // And the box without any language text still opens and closes.
  const int32_t result = Run([](TKivAboutFrame* box) { box->CloseButton->Click(); });
  EXPECT_EQ(1, result);
}

TEST_F(AboutBox, LooksAsItsGoldenPictures) {
  LoadLanguageFrom(U(REELTUNE_SOURCE_DIR "/app/program"), u"English");
  std::string written;
  for (const bool dark : {false, true}) {
    for (const bool credits : {false, true}) {
      const std::string name = std::string("About") + (credits ? "Credits" : "") + (dark ? "Dark" : "Light");
      SCOPED_TRACE(name);
      testsupport::TPicture picture;
      Run(
          [&](TKivAboutFrame* box) {
            if (credits) box->CreditsButton->Click();
            // Carries out the updates left by the click before the picture is read.
            GetControlFormServices(box)->ProcessUpdates();
            picture = goldenwin::ReadForm(dynamic_cast<TDrawFormServices*>(GetControlFormServices(box))->Form, false);
            box->CloseButton->Click();
          },
          dark);
      // Run builds its new scope before the assignment drops the old one, so without this reset
      // two toolkits would overlap.
      Toolkit.reset();
      HostUseHeadless();
      const auto golden = testsupport::CompareWithGolden(name, picture, 2);
      if (golden.Outcome == testsupport::TGoldenOutcome::Written) {
        // A picture that was just written has nothing to be compared with; the loop goes on so
        // that one run covers all four.
        written += golden.Message + "\n";
        continue;
      }
      EXPECT_EQ(testsupport::TGoldenOutcome::Match, golden.Outcome) << golden.Message;
    }
  }
  // Reports a skip, not a pass, when at least one picture was written instead of compared.
  if (!written.empty()) GTEST_SKIP() << written;
}

}  // namespace
