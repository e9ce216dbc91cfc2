#include <gtest/gtest.h>

#include <string>

#include "drawproxy/KivDrawProxy3.h"
#include "engine/KivThirdSlide3.h"
#include "slides/objects/tqKivSlideHost.h"
#include "slides/show/KivRootItem.h"
#include "tests/engine/ShowOverlayClock.h"
#include "tests/engine/ShowOverlayFixture.h"

namespace {

using showtest::Pixel;
using showtest::TScriptedClock;
using showtest::TTableAccessor;

struct THost {
  TRefPtr<TTableAccessor> Accessor = MakeRef<TTableAccessor>();
  TRefPtr<TKivSlideHost> Host;
  THost() {
    InitSysPixelFormat();
    Host = MakeRef<TKivSlideHost>(
        Accessor, true, u"",
        [] {
          return TSize{640, 360};
        },
        nullptr, nullptr, nullptr);
  }
  TRefPtr<TKivDialog> Dialog(const String& name, bool pause) const {
    auto d = MakeRef<TKivDialog>(Host.get(), 0, nullptr);
    d->DialogName = name;
    d->Pause = pause;
    d->Size = TFloatPoint{400, 300};
    return d;
  }
};

TRefPtr<showengine::TThirdSlide> PreviewOverlay(TFileAccessor* accessor, const std::string& main = "") {
  auto project = showtest::ParseIni("[Main]\n" + main);
  return CreateShowOverlay(accessor, project.get(), 10000, 80, TSize{1920, 1080}, TNavShowCallbacks{}, false, false,
                           nullptr, nullptr);
}

std::vector<String> Names(const showengine::TThirdSlide& o) {
  std::vector<String> names;
  for (const auto& d : o.Dialogs) names.push_back(d.Dialog->DialogName);
  return names;
}

class ShowOverlayDialogs : public ::testing::Test {
 protected:
  TScriptedClock Clock;
  THost Show;
  TRefPtr<showengine::TThirdSlide> O = PreviewOverlay(Show.Accessor.get());

  void MarkDrawn() {
    for (auto& d : O->Dialogs) d.Drawn = true;
  }
};

TEST_F(ShowOverlayDialogs, ShowingFadesInOverTwoHundredMilliseconds) {
  auto help = Show.Dialog(u"help", true);
  O->ContentChanged = false;
  O->ShowDialog(help);
  EXPECT_TRUE(O->ContentChanged);
  EXPECT_EQ(0, O->CurrentDialog);
  // Nothing fades before the dialog was drawn once.
  Clock.Advance(50);
  O->Update(0);
  EXPECT_EQ(0, help->DialogOpacity);
  MarkDrawn();
  O->Update(0);  // the fade starts now
  EXPECT_EQ(0, help->DialogOpacity);
  const struct {
    uint32_t Step;
    float Opacity;
  } steps[] = {{50, 25}, {50, 50}, {100, 100}, {500, 100}};
  for (const auto& s : steps) {
    Clock.Advance(s.Step);
    O->AppearanceChanged = false;
    O->Update(0);
    EXPECT_FLOAT_EQ(s.Opacity, help->DialogOpacity);
  }
  EXPECT_FALSE(O->AppearanceChanged);  // no change: no flag
}

TEST_F(ShowOverlayDialogs, ShowingTheSameDialogTwiceFadesItOut) {
  auto first = Show.Dialog(u"help", true);
  O->ShowDialog(first);
  MarkDrawn();
  O->Update(0);
  Clock.Advance(300);
  O->Update(0);
  ASSERT_FLOAT_EQ(100, first->DialogOpacity);

  auto second = Show.Dialog(u"help", true);
  O->ShowDialog(second);  // closes the first instead of showing a second
  EXPECT_EQ(1u, O->Dialogs.size());
  EXPECT_TRUE(O->Closing);
  EXPECT_EQ(1, second->RefCount());  // refused: only the test holds it
  O->Update(0);
  Clock.Advance(100);
  O->Update(0);
  EXPECT_FLOAT_EQ(50, first->DialogOpacity);
  // While it closes, no other dialog is shown.
  O->ShowDialog(Show.Dialog(u"other", false));
  EXPECT_EQ(std::vector<String>{u"help"}, Names(*O));
  Clock.Advance(97);
  O->Update(0);
  EXPECT_FLOAT_EQ(1.5f, first->DialogOpacity);
  EXPECT_FALSE(O->Dialogs.empty());
  Clock.Advance(2);  // below 1: removed
  O->Update(0);
  EXPECT_TRUE(O->Dialogs.empty());
  EXPECT_FALSE(O->Closing);
  EXPECT_FALSE(O->HasPausingDialog());
}

TEST_F(ShowOverlayDialogs, ClosePausingDialogsKeepsTheTopmostAndFadesItOut) {
  O->ShowDialog(Show.Dialog(u"a", true));
  O->ShowDialog(Show.Dialog(u"b", false));
  O->ShowDialog(Show.Dialog(u"c", true));
  O->ShowDialog(Show.Dialog(u"d", true));
  O->ShowDialog(Show.Dialog(u"e", false));
  EXPECT_TRUE(O->HasPausingDialog());
  int32_t index = -1;
  EXPECT_EQ(O->Dialogs[2].Dialog.get(), O->FindDialog(u"c", index));
  EXPECT_EQ(2, index);
  EXPECT_EQ(nullptr, O->FindDialog(u"C", index));  // names compare exactly
  EXPECT_EQ(-1, index);
  EXPECT_EQ(u"e", O->LastDialog()->DialogName);

  O->ClosePausingDialogs();
  EXPECT_EQ((std::vector<String>{u"b", u"d", u"e"}), Names(*O));
  EXPECT_TRUE(O->Closing);
  EXPECT_EQ(1, O->CurrentDialog);  // "d" fades out
  MarkDrawn();
  O->Update(0);
  Clock.Advance(200);
  O->Update(0);
  EXPECT_EQ((std::vector<String>{u"b", u"e"}), Names(*O));
  EXPECT_FALSE(O->HasPausingDialog());
  O->ClosePausingDialogs();  // none left: nothing happens
  EXPECT_EQ(2u, O->Dialogs.size());
  EXPECT_FALSE(O->Closing);
}

TEST_F(ShowOverlayDialogs, CloseAndStartClosingTakeTheLastForAnIndexOutOfRange) {
  O->ShowDialog(Show.Dialog(u"a", false));
  O->ShowDialog(Show.Dialog(u"b", false));
  O->StartClosingDialog(7);
  EXPECT_EQ(1, O->CurrentDialog);
  O->StartClosingDialog(0);  // ignored while closing
  EXPECT_EQ(1, O->CurrentDialog);
  O->CloseDialog(-1);
  EXPECT_EQ(std::vector<String>{u"a"}, Names(*O));
  EXPECT_FALSE(O->Closing);
  EXPECT_EQ(0, O->CurrentDialog);
  O->CloseDialog(0);
  O->CloseDialog(0);  // nothing left: nothing happens
  EXPECT_TRUE(O->Dialogs.empty());
  EXPECT_EQ(nullptr, O->LastDialog());
}

TEST_F(ShowOverlayDialogs, DialogsAreDrawnAtTheirOwnSizeCentred) {
  showtest::TOverlayDrawer drawer;
  auto d = Show.Dialog(u"help", false);
  O->ShowDialog(d);
  EXPECT_FALSE(O->Dialogs[0].Drawn);
  drawer.Frame(O.get(), 0xFF000000u);
  EXPECT_TRUE(O->Dialogs[0].Drawn);
  EXPECT_FALSE(O->ContentChanged);
  EXPECT_FALSE(O->IsChanged());
  // The design size became the screen size at the first drawing.
  EXPECT_EQ((TSize{1920, 1080}), O->DesignSize);
}

// A dialog object hit inside a square of dialog units, recording where it
// was asked.
class THitProbe : public TKivObject {
 public:
  using TKivObject::TKivObject;
  TFloatRect Area{0, 0, 0, 0};
  TFloatPoint Last{-1, -1};
  bool HitTest(const TFloatPoint& p, float& u, float& v) override {
    Last = p;
    u = v = 0;
    return p.X >= Area.Left && p.X < Area.Right && p.Y >= Area.Top && p.Y < Area.Bottom;
  }
};

TEST_F(ShowOverlayDialogs, MouseEventsReachTheDialogsFromTheTopDown) {
  auto lower = Show.Dialog(u"lower", false);
  auto upper = Show.Dialog(u"upper", false);
  upper->Size = TFloatPoint{800, 300};
  auto target = TKivObject::Create<THitProbe>(lower.get(), nullptr);
  target->Area = TFloatRect{180, 130, 220, 170};
  target->Action = u"nextslide";
  auto above = TKivObject::Create<THitProbe>(upper.get(), nullptr);
  O->ShowDialog(lower);
  O->ShowDialog(upper);
  // 400 x 300 fitted into 1920 x 1080 is 1440 x 1080 from x = 240: the
  // window's centre is the dialog's (200, 150). The 800 x 300 dialog above
  // is 1920 x 720 from y = 180.
  EXPECT_FALSE(O->MouseEvent(1, 960, 540, 16, nmDown).Taken);
  const auto r = O->MouseEvent(1, 960, 540, 0, nmUp);
  EXPECT_EQ(akNextSlide, r.Action.Kind);
  EXPECT_TRUE(r.Taken);
  EXPECT_FLOAT_EQ(200, target->Last.X);
  EXPECT_FLOAT_EQ(150, target->Last.Y);
  EXPECT_FLOAT_EQ(400, above->Last.X);  // asked first, at its own scale
  EXPECT_FLOAT_EQ(150, above->Last.Y);
  // Outside the object: no action, not taken.
  O->MouseEvent(1, 300, 100, 16, nmDown);
  EXPECT_FALSE(O->MouseEvent(1, 300, 100, 0, nmUp).Taken);
}

// The encoder's overlay: logo only, whatever the project asks for.
TEST(ShowOverlayEncoder, ShowsNeitherNavigationNorDialogs) {
  showtest::TPanelFactoryScope panels;
  InstallShowOverlay();
  InstallShowOverlay();  // once is enough; again changes nothing
  auto accessor = MakeRef<TTableAccessor>();
  accessor->Pictures[u"logo"] = showtest::SolidImage(400, 200, 0xFFFFFFFFu);
  accessor->Files[u"bar.ini"] = "[Common]\nVideoStyle=1\n";
  auto project = showtest::ParseIni(
      "[Main]\nopt_fcp=1\nopt_nav_inifile=bar.ini\nopt_logo=1\nopt_logo_fn=logo\nopt_logo_pos=5\n"
      "opt_newnavbuttons_count=1\nopt_newnavbutton1=help\n"
      "[help]\nDialogPause=1\nobject Root:Container\nend\n");
  TShowServices* services = GetShowServices();
  ASSERT_NE(nullptr, services);
  auto seam =
      TRefPtr<::TThirdSlide>::Adopt(services->CreateProjectOverlay(accessor.get(), project.get(), nullptr, nullptr));
  auto* holder = dynamic_cast<TProjectOverlay*>(seam.get());
  ASSERT_NE(nullptr, holder);
  // The root item finds the draw item through the seam object.
  auto* item = dynamic_cast<showengine::TThirdSlide*>(dynamic_cast<IOverlayDrawItem*>(seam.get())->OverlayDrawItem());
  ASSERT_NE(nullptr, item);
  EXPECT_EQ(nullptr, item->Nav.get());
  EXPECT_TRUE(panels.Made.empty());
  EXPECT_EQ(NoNavImage, item->NavImage1);
  EXPECT_EQ(NoNavImage, item->NavImage2);
  EXPECT_TRUE(item->Dialogs.empty());
  EXPECT_EQ(0, item->GetNavigationState());
  EXPECT_EQ(1u, item->Images.size());  // the logo
  showtest::TOverlayDrawer drawer;
  auto f = drawer.Frame(item, 0xFF000000u);
  EXPECT_EQ(0xFFFFFFu, Pixel(f.get(), 100, 50) & 0xFFFFFF);
  EXPECT_EQ(0u, Pixel(f.get(), 1900, 20) & 0xFFFFFF);   // no exit button
  EXPECT_EQ(0u, Pixel(f.get(), 960, 1060) & 0xFFFFFF);  // no bar
}

// The root item's hider: drawn once, above the slides, also when a panel
// made no picture.
TEST(ShowOverlayHider, IsDrawnWhetherOrNotThePanelMadeAPicture) {
  showtest::TPanelFactoryScope panels;
  showtest::TOverlayDrawer drawer;
  auto root = MakeRef<TKivRootItem>(true);
  root->HiderColor = TFColor{0x40, 0x80, 0xC0};  // blue, green, red
  auto accessor = MakeRef<TTableAccessor>();
  // A view showing a 1440 x 1080 frame in the middle of the 1920 x 1080
  // screen: the hider fills the bands left and right.
  T3DViewParams view = drawer.ScreenView();
  view.ViewRect = TFloatRect{240, 0, 1680, 1080};
  view.ViewSize = TFloatPoint{1440, 1080};
  const uint32_t hider = 0xC08040u;
  for (const bool withPanel : {false, true}) {
    auto project = showtest::ParseIni(std::string("[Main]\nopt_fcp=") + (withPanel ? "1" : "0") +
                                      "\nopt_nav_inifile=missing.ini\n");
    auto o = CreateShowOverlay(accessor.get(), project.get(), 0, 0, TSize{1920, 1080}, TNavShowCallbacks{}, false,
                               false, root.get(), nullptr);
    EXPECT_EQ(withPanel, static_cast<bool>(o->Nav));
    auto f = drawer.Frame(o.get(), 0xFF000000u, &view);
    EXPECT_EQ(hider, Pixel(f.get(), 10, 500) & 0xFFFFFF) << withPanel;
    EXPECT_EQ(hider, Pixel(f.get(), 1910, 500) & 0xFFFFFF) << withPanel;
    EXPECT_EQ(0u, Pixel(f.get(), 960, 500) & 0xFFFFFF) << withPanel;
  }
}

}  // namespace
