#include <gtest/gtest.h>

#include <string>

#include "documents/stores/tqIconUtils.h"
#include "engine/KivNavigationPanel3.h"
#include "engine/KivThirdSlide3.h"
#include "tests/engine/ShowOverlayClock.h"
#include "tests/engine/ShowOverlayFixture.h"

namespace {

using showtest::TPanelFactoryScope;
using showtest::TScriptedClock;
using showtest::TTableAccessor;
using showtest::TTestPanel;

class NavPanel : public ::testing::Test {
 protected:
  TPanelFactoryScope Panels;
  TRefPtr<TTableAccessor> Accessor = MakeRef<TTableAccessor>();
  void SetUp() override {
    showtest::InitImaging();
    Accessor->Files[u"nav/bar.ini"] = "[Common]\nVideoStyle=0\n";
    Accessor->Files[u"nav/video.ini"] = "[Common]\nVideoStyle=1\n";
  }
  TRefPtr<showengine::TThirdSlide> Make(const std::string& main, bool withoutNavigation = false,
                                        bool logoOnly = false) {
    auto project = showtest::ParseIni("[Main]\nopt_nav_inifile=nav/bar.ini\n" + main);
    return CreateShowOverlay(Accessor.get(), project.get(), 60000, 70, TSize{1920, 1080}, TNavShowCallbacks{},
                             withoutNavigation, logoOnly, nullptr, nullptr);
  }
  TTestPanel* Panel() const { return Panels.Last(); }
};

TEST_F(NavPanel, TheBarIsMadeOnlyWhenTheProjectAsksForIt) {
  struct TCase {
    const char* Main;
    bool Without, LogoOnly;
    bool Made;
  };
  const TCase cases[] = {
      {"opt_fcp=1\n", false, false, true},
      {"opt_fcp=1\nopt_hidecursor=1\n", false, false, false},  // hidden cursor: no bar
      {"opt_fcp=1\nopt_hidecursor=0\n", false, false, true},
      {"opt_fcp=0\n", false, false, false},
      {"", false, false, false},  // "opt_fcp" is off by default
      {"opt_fcp=1\n", true, false, false},
      {"opt_fcp=1\n", false, true, false},
  };
  for (const TCase& c : cases) {
    const size_t before = Panels.Made.size();
    auto o = Make(c.Main, c.Without, c.LogoOnly);
    EXPECT_EQ(c.Made, static_cast<bool>(o->Nav)) << c.Main;
    EXPECT_EQ(c.Made, Panels.Made.size() > before) << c.Main;
    EXPECT_EQ(c.Made ? 0 : NoNavImage, o->NavImage1) << c.Main;
  }
}

TEST_F(NavPanel, LoadPassesTheLookTheSizeTheButtonsAndTheShowState) {
  auto o = Make(
      "opt_fcp=1\nopt_newnavbuttons_count=3\nopt_newnavbutton1=Home\nopt_newnavbutton2=PAUSE\n"
      "opt_newnavbutton3=Juggle\nopt_nav_hue=30\nopt_nav_showbg=1\n");
  TTestPanel* p = Panel();
  ASSERT_NE(nullptr, p);
  EXPECT_TRUE(p->Loaded);
  EXPECT_EQ(u"", p->Style);
  EXPECT_EQ(u"nav/", p->Folder);
  // Known names pass their indexes in list order; the unknown one is left out.
  EXPECT_EQ((std::vector<int32_t>{6, 4}), p->Buttons);
  EXPECT_EQ(30, p->Hue);
  EXPECT_TRUE(p->ShowBackground);
  EXPECT_EQ(1920, p->Width);
  EXPECT_DOUBLE_EQ(1.0, p->Scale);  // 96 pixels per inch without the platform's answer
  EXPECT_EQ(0, p->Position);
  EXPECT_EQ(70, p->Volume);
  o->Update(1234);
  EXPECT_EQ(1234, p->Position);
  EXPECT_DOUBLE_EQ(60000, p->OnGetDuration());
  // Pictures the object asks for come as its own "A8R8G8B8" copies.
  Accessor->Pictures[u"nav/button.png"] = showtest::SolidImage(4, 2, 0xFF112233u);
  TRefPtr<TSysBitmap> copy = p->OnLoadImage(u"nav/button.png");
  ASSERT_TRUE(copy);
  EXPECT_EQ(pfA8R8G8B8(), copy->PixelFormat);
  EXPECT_EQ(4, copy->Width);
  EXPECT_EQ(0xFF112233u, copy->Row32(1)[3]);
  EXPECT_FALSE(p->OnLoadImage(u"nav/none.png"));
}

TEST_F(NavPanel, ScaleComesFromThePixelsPerInchOrTheVideoScale) {
  const auto saved = ScreenPixelsPerInchHook;
  ScreenPixelsPerInchHook = [] { return 144; };
  Make("opt_fcp=1\n");
  EXPECT_DOUBLE_EQ(1.5, Panel()->Scale);
  ScreenPixelsPerInchHook = saved;
  Make("opt_fcp=1\nopt_nav_usevideoscale=1\nopt_nav_viewscale=20\n");
  EXPECT_EQ(216, Panel()->Height);  // 20 % of the 1080-pixel window
  EXPECT_EQ(0, Panel()->Scale);
}

TEST_F(NavPanel, BarIsPlacedByTheAnchorName) {
  struct TCase {
    const char* Cp;
    TRect Rect;
  };
  // 10 % of 1080 = 108 high; the 200 x 40 bitmap makes it 540 wide.
  const TCase cases[] = {
      {"bottom", {690, 972, 1230, 1080}},  // names compare ignoring case
      {"BOTTOM", {690, 972, 1230, 1080}},        {"Left-Top", {0, 0, 540, 108}},
      {"right-bottom", {1380, 972, 1920, 1080}}, {"Center", {690, 486, 1230, 594}},
      {"sideways", {690, 486, 1230, 594}},  // anything else: the centre
      {nullptr, {690, 486, 1230, 594}},
  };
  for (const TCase& c : cases) {
    auto o = Make(std::string("opt_fcp=1\n") + (c.Cp ? std::string("opt_cp=") + c.Cp + "\n" : ""));
    ASSERT_TRUE(o->Nav);
    EXPECT_EQ(c.Rect, o->Nav->BarRect) << (c.Cp ? c.Cp : "(none)");
    ASSERT_EQ(0, o->NavImage1);
    const auto& rec = o->Images[0];
    EXPECT_EQ(c.Rect.Left, rec.Position.X);
    EXPECT_FLOAT_EQ(540.0f / 200, rec.ScaleX);
  }
}

TEST_F(NavPanel, MovesOverTheBarGiveCommandTwenty) {
  auto o = Make("opt_fcp=1\nopt_cp=Bottom\n");
  TTestPanel* p = Panel();
  struct TCase {
    int32_t X, Y;
    int32_t Command;
    bool Taken;
  };
  const TCase cases[] = {{960, 1000, ncOverBar, true},  // over the bar
                         {960, 900, ncNone, false},     // outside, no button held
                         {689, 1000, ncNone, false},    // just left of it
                         {690, 972, ncOverBar, true}};
  for (const TCase& c : cases) {
    const auto r = o->MouseEvent(0, c.X, c.Y, 0, nmMove);
    EXPECT_EQ(c.Command, r.Command.Code) << c.X << ", " << c.Y;
    EXPECT_EQ(c.Taken, r.Taken) << c.X << ", " << c.Y;
  }
  EXPECT_EQ(2, o->GetNavigationState());  // over the bar
  // Positions reach the object in bitmap pixels.
  ASSERT_FALSE(p->Events.empty());
  EXPECT_EQ(100, p->Events.front().X);  // 270 of 540 columns: 100 of 200
  EXPECT_EQ(10, p->Events.front().Y);   // 28 of 108 rows down: 10.4 of 40
  // A move away from the bar after being over it still reaches the object
  // once (it leaves the hover state), then nothing does.
  const size_t events = p->Events.size();
  o->MouseEvent(0, 960, 500, 0, nmMove);
  o->MouseEvent(0, 960, 400, 0, nmMove);
  EXPECT_EQ(events + 1, p->Events.size());
  EXPECT_FALSE(o->Nav->MouseOver);
}

TEST_F(NavPanel, ButtonsGiveTheirCommands) {
  auto o = Make("opt_fcp=1\nopt_cp=Bottom\n");
  TTestPanel* p = Panel();
  const int32_t codes[] = {ncExit, ncBackward, ncForward, ncHelp, ncPause, ncPrint, ncHome};
  for (int32_t i = 0; i < 7; ++i) {
    p->ClickIndex = i;
    o->MouseEvent(1, 960, 1000, 16, nmDown);
    const auto r = o->MouseEvent(1, 960, 1000, 0, nmUp);
    EXPECT_EQ(codes[i], r.Command.Code) << i;
    EXPECT_TRUE(r.Taken);
  }
  // Another button than the left one is ignored.
  p->ClickIndex = 0;
  const size_t events = p->Events.size();
  EXPECT_EQ(ncNone, o->MouseEvent(2, 960, 1000, 0, nmUp).Command.Code);
  EXPECT_EQ(events, p->Events.size());
  // Outside video style the two special indexes mean nothing.
  o->Nav->ButtonClicked(-2);
  o->Nav->ButtonClicked(99);
  EXPECT_EQ(ncNone, o->Nav->Command.Code);
  EXPECT_EQ(ncHome, TNavPanel::CommandOfButton(u"HOME"));
  EXPECT_EQ(ncNone, TNavPanel::CommandOfButton(u"juggle"));
}

TEST_F(NavPanel, VideoStyleExitAreaGivesCommandOne) {
  auto o = Make("opt_fcp=1\nopt_nav_inifile=nav/video.ini\n");
  TTestPanel* p = Panel();
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(u"video", p->Style);
  ASSERT_TRUE(o->Nav->VideoStyle);
  // The bar keeps its bitmap size at the bottom centre; the exit button
  // sits in the top-right corner.
  EXPECT_EQ((TRect{860, 1040, 1060, 1080}), o->Nav->BarRect);
  EXPECT_EQ((TRect{1870, 0, 1920, 30}), o->Nav->ExitRect);
  EXPECT_EQ(1, o->NavImage2);
  o->MouseEvent(1, 1900, 10, 16, nmDown);
  const auto r = o->MouseEvent(1, 1900, 10, 0, nmUp);
  EXPECT_EQ(ncExit, r.Command.Code);
  ASSERT_FALSE(p->Events.empty());
  EXPECT_EQ(30, p->Events.back().X);  // in exit-bitmap pixels
  EXPECT_EQ(10, p->Events.back().Y);
  // Video style's own areas: -1 play and pause, -2 exit.
  o->Nav->ButtonClicked(-1);
  EXPECT_EQ(ncPause, o->Nav->Command.Code);

  // Without the exit wish (a windowed show with a border) there is no exit
  // button and no exit command.
  auto windowed = Make("opt_fcp=1\nopt_nav_inifile=nav/video.ini\nopt_scr_full=0\n");
  EXPECT_FALSE(Panel()->ExitBitmap);
  EXPECT_EQ(NoNavImage, windowed->NavImage2);
  windowed->MouseEvent(1, 1900, 10, 16, nmDown);
  EXPECT_EQ(ncNone, windowed->MouseEvent(1, 1900, 10, 0, nmUp).Command.Code);
}

TEST_F(NavPanel, MissingFileOrFactoryLeavesNoBar) {
  {
    auto o = Make("opt_fcp=1\nopt_nav_inifile=nav/none.ini\n");
    ASSERT_TRUE(o->Nav);
    EXPECT_FALSE(o->Nav->Panel);
    EXPECT_EQ(NoNavImage, o->NavImage1);
    const auto r = o->MouseEvent(1, 960, 1000, 16, nmDown);
    EXPECT_FALSE(r.Taken);
    EXPECT_NE(2, o->GetNavigationState());  // never over a bar that is not there
  }
  ControlPanelFactory = nullptr;
  auto o = Make("opt_fcp=1\n");
  EXPECT_FALSE(o->Nav->Panel);
  EXPECT_TRUE(o->Images.empty());
}

TEST_F(NavPanel, FolderOfTheBarFile) {
  const struct {
    const char16_t* Name;
    const char16_t* Folder;
  } cases[] = {{u"nav/bar.ini", u"nav/"},
               {u"/abs/look/bar.ini", u"/abs/look/"},
               {u"skins\\dark\\bar.ini", u"skins\\dark\\"},
               {u"bar.ini", u""},
               {u"", u""}};
  for (const auto& c : cases) EXPECT_EQ(String(c.Folder), TNavPanel::FolderOf(c.Name));
}

TEST_F(NavPanel, AutoHideFadesTheBarWithTheMouse) {
  TScriptedClock clock;
  auto o = Make(
      "opt_fcp=1\nopt_cp=Bottom\nopt_hidenavbar=1\nopt_nav_hideinterval=1\nopt_nav_hidefadeout=1000\n"
      "opt_nav_fadein=500\n");
  ASSERT_EQ(0, o->NavImage1);
  EXPECT_TRUE(o->BarHidden);
  EXPECT_EQ(0, o->Images[0].Params.Opacity);
  EXPECT_EQ(0, o->GetNavigationState());  // rests from the start
  o->Update(0);
  EXPECT_EQ(0, o->BarOpacity);
  // A move (away from the bar) shows it over 500 ms.
  o->MouseEvent(0, 100, 100, 0, nmMove);
  o->MouseEvent(0, 200, 100, 0, nmMove);
  EXPECT_EQ(1, o->GetNavigationState());
  o->Update(0);  // the fade starts
  EXPECT_FALSE(o->BarHidden);
  clock.Advance(250);
  o->Update(0);
  EXPECT_DOUBLE_EQ(50, o->BarOpacity);
  EXPECT_FLOAT_EQ(50, o->Images[0].Params.Opacity);
  EXPECT_TRUE(o->AppearanceChanged);
  clock.Advance(250);
  o->Update(0);
  EXPECT_DOUBLE_EQ(100, o->BarOpacity);
  // After a second of rest it fades out over 1000 ms.
  clock.Advance(1001);
  o->Update(0);
  EXPECT_TRUE(o->BarHidden);
  clock.Advance(400);
  o->Update(0);
  EXPECT_DOUBLE_EQ(60, o->BarOpacity);
  // A move now turns it round from where it is: 60 % shown, 300 ms to go.
  o->MouseEvent(0, 400, 100, 0, nmMove);
  o->Update(0);
  EXPECT_FALSE(o->BarHidden);
  o->Update(0);
  EXPECT_DOUBLE_EQ(60, o->BarOpacity);
  clock.Advance(100);
  o->Update(0);
  EXPECT_DOUBLE_EQ(80, o->BarOpacity);
  // While the mouse is over the bar it stays.
  o->MouseEvent(0, 960, 1000, 0, nmMove);
  clock.Advance(5000);
  o->Update(0);
  EXPECT_FALSE(o->BarHidden);
  EXPECT_DOUBLE_EQ(100, o->BarOpacity);
  // With the hide flag set, the bar is not drawn.
  o->HideNavigation = true;
  showtest::TOverlayDrawer drawer;
  auto f = drawer.Frame(o.get(), 0xFF000000u);
  EXPECT_EQ(0u, showtest::Pixel(f.get(), 960, 1000) & 0xFFFFFF);
  o->HideNavigation = false;
  f = drawer.Frame(o.get(), 0xFF000000u);
  EXPECT_EQ(0x3080F0u, showtest::Pixel(f.get(), 960, 1000) & 0xFFFFFF);
}

}  // namespace
