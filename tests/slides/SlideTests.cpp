/*
 * Loads single slides from short project documents and checks their times, backgrounds, mouse
 * handling and opacity. Most tests go through TLoadedSlide, which parses the text, creates a slide
 * on the test host and loads it from the sections "Main", "S" and "Times". Table tests build a new
 * slide for each row, so no state passes between rows. Tests of drawing state call Update first
 * and then CommitState, since a later Update or mouse event works on what those two left behind.
 */
#include <gtest/gtest.h>

#include "ObjectTestUtil.h"
#include "SlideTestUtil.h"
#include "documents/ini/tqIni.h"
#include "slides/objects/tqKivSlide.h"

using namespace objtest;

namespace {

// A slide of the test show loaded from a project document with the
// sections "Main", "Times" and "S".
struct TLoadedSlide {
  TShow Show{400, 200, u"/buttons/"};
  TRefPtr<TIniFile> Doc;
  TRefPtr<TKivSlide> Slide;

  // The document must contain the three sections under these names. It is stored in a member so
  // that the parsed sections outlive this call. The index counts from 0, and transOut is in
  // milliseconds.
  void Load(const std::string& doc, int32_t index = 0, double transOut = 0) {
    Doc = slidetest::ParseIni(doc);
    Slide = MakeRef<TKivSlide>(Show.Host.get(), 0, nullptr);
    Slide->SetSize(400, 200);
    Slide->LoadSlide(TIniFile::FindSection(Doc.get(), u"Main"), TIniFile::FindSection(Doc.get(), u"S"),
                     TIniFile::FindSection(Doc.get(), u"Times"), false, index, 0, transOut, false);
  }
};

// Three slides lasting 5000, 4000 and 3000 ms; each position is the end of one slide and the start
// of the next.
const char* Times = "[Times]\nopt_slidescount=3\nopt_synchpos1=5000\nopt_synchpos2=9000\nopt_synchpos3=12000\n";

}  // namespace

TEST(Slides, TimesFromTheTimesSection) {
  struct Case {
    int32_t Index;
    double Start, End;
  } cases[] = {{0, 0, 5000}, {1, 5000, 9000}, {2, 9000, 12000}, {3, 12000, 12000}, {-1, 0, 0}};
  for (const Case& c : cases) {
    TLoadedSlide s;
    s.Load(std::string("[Main]\n") + Times + "[S]\nobject Slide:Frame\nend\n", c.Index);
    EXPECT_EQ(c.Start, s.Slide->Start) << c.Index;
    EXPECT_EQ(c.End, s.Slide->End) << c.Index;
  }
}

TEST(Slides, TimeScalingFactors) {
  struct Case {
    int32_t Mode;
    const char16_t* Times;
    double Factor;
    int32_t DesignDuration;
  } cases[] = {
      {2, u"4000,500,1000", 1.5, 5000},  // (7000 - 1000) / 4000
      {1, u"4000,500,1000", 1.4, 5000},  // 7000 / (4000 + 1000)
      {2, u"0,500,1000", 0, 7000},       // zero divisor: no scaling
      {1, u"", 0, 7000},
      {0, u"4000,500,1000", 0, 7000},
  };
  for (const Case& c : cases) {
    // Starts out equal to the actual timing, so the rows without scaling can show that ScaleFactor
    // leaves the duration at 7000. The scaled rows replace it with 4000 + 1000 = 5000.
    TKivObjectTiming design{7000, 500, 1000};
    const double f = TKivSlide::ScaleFactor(c.Mode, c.Times, TKivObjectTiming{7000, 500, 1000}, design);
    EXPECT_DOUBLE_EQ(c.Factor, f) << c.Mode;
    EXPECT_EQ(c.DesignDuration, design.Duration) << c.Mode;
  }
}

TEST(Slides, BackgroundKeysAndKinds) {
  struct Case {
    const char* Main;
    const char* Slide;
    uint8_t Kind;
    // The components run blue, green, red: the document's 255 is red and becomes {0, 0, 255},
    // while 16711680 (0xFF0000) is blue and becomes {255, 0, 0}.
    TFColor Color1;
  } cases[] = {
      // "bstyle" 0 or missing: the project default with the "opt_" keys.
      {"opt_bstyle=1\nopt_bcolor=255\n", "", bkSolid, TFColor{0, 0, 255}},
      {"opt_bstyle=1\nopt_bcolor=255\n", "bstyle=0\nbcolor=65280\n", bkSolid, TFColor{0, 0, 255}},
      {"opt_bstyle=1\nopt_bcolor=255\n", "bstyle=1\nbcolor=65280\n", bkSolid, TFColor{0, 255, 0}},
      {"", "bstyle=3\nbcolorstyle=1\nbcolor1=16711680\nbcolor2=255\n", bkVertGradient, TFColor{255, 0, 0}},
      {"", "bstyle=3\nbcolorstyle=2\nbcolor1=16711680\nbcolor2=255\n", bkHorzGradient, TFColor{255, 0, 0}},
      {"", "bstyle=3\nbcolorstyle=0\nbcolor1=16711680\n", bkSolid, TFColor{0, 0, 0}},
      {"", "bstyle=2\nbfn=\n", bkSolid, TFColor{0, 0, 0}},  // no file: black
      {"", "bstyle=2\nbfn=bg.png\nbsize=50\n", bkImage, TFColor{0, 0, 0}},
      {"", "bstyle=9\n", bkSolid, TFColor{0, 0, 0}},
  };
  for (const Case& c : cases) {
    TLoadedSlide s;
    s.Load(std::string("[Main]\n") + c.Main + Times + "[S]\n" + c.Slide + "object Slide:Frame\nend\n");
    EXPECT_EQ(c.Kind, s.Slide->Background.Kind) << c.Slide;
    EXPECT_EQ(c.Color1, s.Slide->Background.Color1) << c.Slide;
  }
}

TEST(Slides, BackgroundPictureReduction) {
  // Size is a percentage. At 100 the picture covers the 500 x 375 area, so the larger of the two
  // ratios decides: 1999 x 1499 is shown 375 x 1999 / 1499 = 500.0834 wide. Halving stops before
  // the picture gets smaller than it is shown. That picture is therefore halved once to 1000 x
  // 750, as a second step to 500 would fall just short, while 2000 x 1500 may go down to exactly
  // 500.
  struct Case {
    int32_t W, H;
    double Size;
    int32_t Halvings, OutW, OutH;
    double DisplayW;
  } cases[] = {
      {4000, 3000, 100, 3, 500, 375, 500},
      {2000, 1500, 100, 2, 500, 375, 500},
      {1999, 1499, 100, 1, 1000, 750, 500.0834},
      {900, 700, 100, 0, 900, 700, 500},
      // No positive display size: nothing to reduce towards, nothing shown.
      {4000, 3000, 0, 0, 4000, 3000, 0},
      {4000, 3000, -20, 0, 4000, 3000, 0},
  };
  for (const Case& c : cases) {
    const TBackgroundFit fit = FitBackgroundImage(c.W, c.H, 500, 375, c.Size);
    EXPECT_EQ(c.Halvings, fit.Halvings) << c.W << " at " << c.Size;
    EXPECT_EQ(c.OutW, fit.Width) << c.W << " at " << c.Size;
    EXPECT_EQ(c.OutH, fit.Height) << c.W << " at " << c.Size;
    EXPECT_NEAR(c.DisplayW, fit.DisplayWidth, 1e-4) << c.W << " at " << c.Size;
  }
}

TEST(Slides, OriginTimes) {
  TLoadedSlide s;
  s.Load(std::string("[Main]\n") + Times + "[S]\nobject Slide:Frame\nend\n", 1, 700);
  s.Slide->TransIn = 300;
  // In order: start, start plus TransIn, end, end plus TransOut (9000 + 700). The last two origins
  // give 0.
  const double expected[] = {5000, 5300, 9000, 9700, 0, 0};
  for (uint8_t o = 0; o < 6; ++o) EXPECT_EQ(expected[o], s.Slide->GetOriginTime(o)) << int(o);
}

TEST(Slides, UpdateSkipsAnUnchangedTime) {
  TLoadedSlide s;
  s.Load(std::string("[Main]\n") + Times + "[S]\nobject Slide:Frame\nend\n", 1);
  s.Slide->Update(6000, false, true);
  EXPECT_EQ(1000, s.Slide->LocalTime);
  s.Slide->CommitState(true);
  // An impossible value as a marker: if the next Update did any work, it would write 1000 over it.
  s.Slide->LocalTime = -1;
  s.Slide->Update(6000, false, true);
  EXPECT_EQ(-1, s.Slide->LocalTime);  // nothing ran
  s.Slide->Update(6500, false, true);
  EXPECT_EQ(1500, s.Slide->LocalTime);
}

TEST(Slides, ButtonPressAndReleaseGiveItsAction) {
  RegisterSlideObjectKinds();
  TLoadedSlide s;
  auto crystal = MakeRef<TTestServices::TProducer>();
  crystal->Theme.Width = 120;
  crystal->Theme.Height = 40;
  s.Show.Services->Producers->ByName[u"Crystal"] = crystal;
  s.Show.Accessor->Files[u"/buttons/Crystal/btn.ini"] = "[Button]\n";
  // One picture for each of the button states 0 to 2, stored under the key the button will ask
  // for. Theme, settings file and pictures are in place before the slide loads.
  for (int state = 0; state < 3; ++state) {
    const String key = u"Button: " + IntToStr(state) + u":120:0:0:0:Crystal";
    s.Show.Accessor->Pictures[key] = SolidPicture(120, 40, 0xFF808080u, key);
  }
  s.Load(std::string("[Main]\n") + Times + Slide(Object("B:Button", "Theme=Crystal\nAction=nextslide\n")));
  s.Slide->Update(100, false, true);
  s.Slide->CommitState(true);
  auto* button = dynamic_cast<TKivButton*>(s.Slide->GetChild(0));
  ASSERT_NE(nullptr, button);
  // The centre of the 400 x 200 slide, where the button lies.
  const float x = 200, y = 100;

  TKivActionInfo action;
  // A release without a press before it: nothing.
  EXPECT_EQ(button, s.Slide->MouseEvent(0, x, y, 1, 2, action, true));
  EXPECT_EQ(akNone, action.Kind);
  // The press only changes the look of the button; the action is reported by the release that
  // follows.
  EXPECT_EQ(button, s.Slide->MouseEvent(16, x, y, 1, 1, action, true));
  EXPECT_EQ(akNone, action.Kind);
  EXPECT_EQ(bsClick, button->State);
  EXPECT_EQ(button, s.Slide->MouseEvent(0, x, y, 1, 2, action, true));
  EXPECT_EQ(akNextSlide, action.Kind);
  EXPECT_EQ(bsHover, button->State);
  // Disabled, or another state byte: nothing is hit.
  EXPECT_EQ(nullptr, s.Slide->MouseEvent(0, x, y, 1, 1, action, false));
  EXPECT_EQ(nullptr, s.Slide->MouseEvent(4, x, y, 1, 1, action, true));
  EXPECT_EQ(nullptr, s.Slide->MouseEvent(0, -1000, -1000, 1, 1, action, true));
}

TEST(Slides, DialogsDrawAtTheirOwnOpacity) {
  TShow show{400, 200};
  auto d = MakeRef<TKivDialog>(show.Host.get(), 0, nullptr);
  // A dialog starts fully transparent until DialogOpacity is set, whereas a plain slide reports
  // 100.
  EXPECT_EQ(0, d->GetSlideOpacity());
  d->DialogOpacity = 60;
  EXPECT_EQ(60, d->GetSlideOpacity());
  auto plain = MakeRef<TKivSlide>(show.Host.get(), 0, nullptr);
  EXPECT_EQ(100, plain->GetSlideOpacity());
  float u = 0, v = 0;
  EXPECT_FALSE(plain->HitTest(TFloatPoint{1, 1}, u, v));
}

TEST(Slides, DamagedTimesAndScalesStayInRange) {
  // Positions and design times beyond 32 bits: held at the limits.
  TLoadedSlide s;
  s.Load(std::string("[Main]\n[Times]\nopt_slidescount=2\nopt_synchpos1=4e32\nopt_synchpos2=nan\n") +
             "[S]\nScaleMode=1\nScaleTimes=2147483647,5,2147483647\nobject Slide:Frame\nend\n",
         0, 1e40);
  // The end is kept as a double and not cut down; the update after it must cope with a time far
  // beyond 32 bits.
  EXPECT_EQ(4e32, s.Slide->End);
  s.Slide->Update(100, false, true);
  TKivObjectTiming design{0, 0, 0};
  EXPECT_NE(0, TKivSlide::ScaleFactor(1, u"2147483647,5,2147483647", TKivObjectTiming{1000, 0, 0}, design));
  // The first and third numbers add up to 4294967294, which does not fit, so the sum is held at
  // the largest 32-bit value instead of wrapping to a negative one.
  EXPECT_EQ(2147483647, design.Duration);
}
