// The form services' own rules on a services object that only records its
// bounds and states: placement texts saved and read back about a reference
// rectangle, keeping a window on the monitors, the modal bookkeeping, the
// root tag that lets a control find its window, the window content that
// follows its owner, and the helper that remembers the normal bounds.
#include "controls/tqFormServices.h"

#include <gtest/gtest.h>

#include "controls/tqFormsUtils.h"
#include "platform/tqForms.h"
#include "platform/zqScreen.h"
#include "tests/controls/FrameFixtures.h"

namespace {

// Bounds and states kept in fields; restoring keeps the normal bounds as a
// window system does.
class TFakeServices : public TFormServices {
 public:
  explicit TFakeServices(uint8_t K = 0) : TFormServices(K) {}
  // Bounds is where the window is now and Normal is where it returns to after being maximized. The
  // two differ once the bounds change in the maximized state.
  TRect Bounds{0, 0, 320, 240};
  TRect Normal{0, 0, 320, 240};
  bool States[5] = {};
  // Lets a test tell "left alone" from "set again to the same rectangle", which the bounds by
  // themselves can't show.
  int32_t SetBoundsCalls = 0;
  // Runs in place of a modal loop; what it returns becomes the modal result, and without it the
  // result is 0.
  std::function<int32_t()> OnModal;

  void GetCaption(String&) override {}
  void SetCaption(const String&) override {}
  bool GetState(int32_t K) override { return States[K]; }
  void SetState(int32_t K, bool V) override { States[K] = V; }
  void GetBoundsRect(TRect& R) override { R = Bounds; }
  void SetBoundsRect(const TRect& R) override {
    ++SetBoundsCalls;
    Bounds = R;
    // While maximized, new bounds leave Normal untouched. Code that places a window must therefore
    // set its bounds before it maximizes it.
    if (!States[fsMaximized]) Normal = R;
  }
  bool IsActive() override { return false; }
  int32_t ShowModalCore(TFormServices*) override { return OnModal ? OnModal() : 0; }
  void ProcessUpdates() override {}
  bool ShowOwned(TFormServices*) override { return false; }
  void Close(int32_t) override {}
  void GetRestoredBounds(TRect& R) override { R = Normal; }
  bool IsKeyDown(uint32_t) override { return false; }
};

// Two monitors side by side; the work areas leave a 40-pixel panel at the
// bottom.
class FormPlacement : public testing::Test {
 protected:
  // The second monitor joins the first at x = 1920 and is lower, with a work area 984 high. The
  // first is the main one and serves as the default reference.
  void SetUp() override {
    HostUseHeadless();
    HostScreenConfig config;
    config.Monitors.push_back(HostMonitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true});
    config.Monitors.push_back(HostMonitor{{1920, 0, 3200, 1024}, {1920, 0, 3200, 984}, false});
    HostSetHeadlessScreens(config);
    DoneScreenUnit();
    S = TRefPtr<TFakeServices>::Adopt(new TFakeServices);
  }
  // Puts the default screens back before the display closes, so the two monitors don't carry over
  // into other tests.
  void TearDown() override {
    S.reset();
    HostSetHeadlessScreens(HostScreenConfig{});
    DoneScreenUnit();
    HostCloseDisplay();
  }
  TRefPtr<TFakeServices> S;
  // The main monitor's work area. Its centre is (960, 520), and the offsets in the placement texts
  // count from there.
  const TRect Work{0, 0, 1920, 1040};
};

}  // namespace

TEST_F(FormPlacement, SavedTextsGiveTheCentreOffsetSizeAndMaximizedFlag) {
  // The text holds the offset of the window's centre from the reference's centre, then the size,
  // then a 1 if maximized. For {548, 220, 1348, 820} the centre is (948, 520), which gives -12 and
  // 0.
  struct Case {
    TRect normal;
    bool maximized;
    const char16_t* text;
  } cases[] = {
      {{448, 136, 1472, 904}, false, u"0,0,1024,768"},
      {{448, 136, 1472, 904}, true, u"0,0,1024,768,1"},  // the restored bounds, not the maximized ones
      {{548, 220, 1348, 820}, false, u"-12,0,800,600"},
      {{-100, -50, 300, 250}, false, u"-860,-420,400,300"},
  };
  for (const Case& c : cases) {
    S->Normal = c.normal;
    // A maximized window has the work area as its current bounds. Saving those by mistake would
    // give 1920 x 1040 and not the 1024 x 768 expected.
    S->Bounds = c.maximized ? Work : c.normal;
    S->States[fsMaximized] = c.maximized;
    String text;
    TFormServices::SaveFormPosition(text, S.get(), TRect{});  // empty: the work area
    EXPECT_EQ(String(c.text), text);
  }
}

TEST_F(FormPlacement, LoadedTextsPlaceTheWindowAboutTheReference) {
  // Left is 960 + DX - width / 2 and top is 520 + DY - height / 2. For "5,,640" the left is 965 -
  // 320 = 645, and the empty and absent fields give DY 0 and height 600. Sizes of zero or less and
  // numbers too large to hold also take the default, and a flag other than 1 does not maximize.
  struct Case {
    const char16_t* text;
    TRect bounds;
    bool maximized;
  } cases[] = {
      {u"", {560, 220, 1360, 820}, false},  // defaults 800 x 600, centred
      {u"0,0,1024,768", {448, 136, 1472, 904}, false},
      {u"-12,0,800,600", {548, 220, 1348, 820}, false},
      {u"0,0,1024,768,1", {448, 136, 1472, 904}, true},
      // Field by field: a bad field takes its default, the others stay.
      {u"x,10,1024,768", {448, 146, 1472, 914}, false},
      {u"5,,640", {645, 220, 1285, 820}, false},
      {u"0,0,-5,0", {560, 220, 1360, 820}, false},
      {u"0,0,99999999999999999999,768", {560, 136, 1360, 904}, false},
      {u"0,0,800,600,2", {560, 220, 1360, 820}, false},
      {u" 3 , 4 ,800,600", {563, 224, 1363, 824}, false},
  };
  for (const Case& c : cases) {
    // Cleared because the previous case may have left it set, and then the fake would not update
    // Normal for this one.
    S->States[fsMaximized] = false;
    TFormServices::LoadFormPosition(S.get(), c.text, TRect{}, 800, 600);
    // Normal is compared, not Bounds. In the maximized case it holds the expected rectangle only
    // if loading set the bounds first and maximized afterwards.
    EXPECT_EQ(c.bounds, S->Normal) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(c.maximized, S->States[fsMaximized]);
  }
}

TEST_F(FormPlacement, SaveThenLoadRoundTrips) {
  // All three placements fit the main work area, so loading doesn't shift them. A window pulled
  // back onto a monitor would save a different offset.
  for (const char16_t* text : {u"-12,0,800,600", u"300,-100,640,480,1", u"0,0,1024,768"}) {
    S->States[fsMaximized] = false;
    TFormServices::LoadFormPosition(S.get(), text, TRect{}, 800, 600);
    String back;
    TFormServices::SaveFormPosition(back, S.get(), TRect{});
    EXPECT_EQ(String(text), back);
  }
}

TEST_F(FormPlacement, AWindowIsKeptOnAMonitor) {
  // For the seam case, 420 of the 500 pixels lie on the first monitor, so the window goes there
  // and ends at 1920. The size is kept throughout: the 1200-pixel window is centred at 520, from
  // -80 to 1120, and not made smaller.
  struct Case {
    const char* what;
    TRect before, after;
    bool center;
  } cases[] = {
      {"wholly on the first monitor: stays", {100, 100, 900, 700}, {100, 100, 900, 700}, false},
      {"wholly on the second: stays", {2000, 10, 2600, 500}, {2000, 10, 2600, 500}, false},
      {"beyond the right edge of the second: pulled in", {3000, 100, 3400, 400}, {2800, 100, 3200, 400}, false},
      {"mostly on the first across the seam: into the first", {1500, 100, 2000, 400}, {1420, 100, 1920, 400}, false},
      {"above the top: moved down", {100, -300, 500, 100}, {100, 0, 500, 400}, false},
      {"taller than the work area: centred vertically", {100, 0, 500, 1200}, {100, -80, 500, 1120}, false},
      {"off every monitor: centred on the work area", {5000, 5000, 5400, 5300}, {760, 370, 1160, 670}, false},
      {"centred when asked", {1500, 100, 2000, 400}, {710, 370, 1210, 670}, true},
  };
  for (const Case& c : cases) {
    S->Bounds = c.before;
    S->SetBoundsCalls = 0;
    EXPECT_EQ(S.get(), S->KeepOnMonitor(c.center));
    EXPECT_EQ(c.after, S->Bounds) << c.what;
    // A window that is already well placed must not have its bounds set again; any other is moved
    // with a single call.
    EXPECT_EQ(c.before == c.after ? 0 : 1, S->SetBoundsCalls) << c.what;
  }
}

TEST_F(FormPlacement, APlacementBeyondTheRightEdgeLoadsInsideTheWorkArea) {
  // Centre 960 + 1900: the window reaches 60 pixels past the second
  // monitor's right edge and comes back inside it.
  TFormServices::LoadFormPosition(S.get(), u"1900,0,800,600", TRect{}, 800, 600);
  // 2860 is the centre, so the window would span 2460 to 3260. It moves left by 60 and keeps its
  // vertical place, since 820 is within the second work area's 984.
  EXPECT_EQ((TRect{2400, 220, 3200, 820}), S->Bounds);
  // Far off every monitor: centred on the main work area.
  TFormServices::LoadFormPosition(S.get(), u"900000,-900000,800,600", TRect{}, 800, 600);
  EXPECT_EQ((TRect{560, 220, 1360, 820}), S->Bounds);
}

// A small screen (1280 x 800, a 40-pixel panel at the bottom): the default
// size and a placement stored on a larger screen shrink to its work area,
// so that no bar of the window ends up off-screen.
TEST(FormPlacementSmallScreen, TheWindowFitsTheWorkArea) {
  HostUseHeadless();
  HostScreenConfig config;
  config.Monitors.push_back(HostMonitor{{0, 0, 1280, 800}, {0, 0, 1280, 760}, true});
  HostSetHeadlessScreens(config);
  DoneScreenUnit();
  auto S = TRefPtr<TFakeServices>::Adopt(new TFakeServices);
  // Here the centre is (640, 380). Each side is first limited to 1280 x 760, then the window is
  // pulled inside. In the last case the centre is 840 and the width 1000, so 340 to 1340 moves
  // left by 60 to 280 to 1280.
  struct Case {
    const char16_t* text;
    TRect bounds;
  } cases[] = {
      {u"", {0, 0, 1280, 760}},                      // default 1400 x 960: as large as the area
      {u"0,0,1000,700", {140, 30, 1140, 730}},       // fits: centred, untouched
      {u"0,0,1900,600", {0, 80, 1280, 680}},         // too wide only
      {u"300,-200,1400,960", {0, 0, 1280, 760}},     // too large and off-centre
      {u"200,0,1000,1000", {280, 0, 1280, 760}},     // too tall, offset kept, pulled in at the right
  };
  for (const Case& c : cases) {
    TFormServices::LoadFormPosition(S.get(), c.text, TRect{}, 1400, 960);
    EXPECT_EQ(c.bounds, S->Bounds) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
  // The converter passes the screen's work area as the reference.
  TFormServices::LoadFormPosition(S.get(), u"", TRect{0, 0, 1280, 760}, 1400, 960);
  EXPECT_EQ((TRect{0, 0, 1280, 760}), S->Bounds);
  S.reset();
  HostSetHeadlessScreens(HostScreenConfig{});
  DoneScreenUnit();
  HostCloseDisplay();
}

TEST_F(FormPlacement, DefaultPositionAndCentring) {
  S->DefaultPosition();
  // The margins apply on both sides, so the right edge is 1920 - 288 = 1632 and the bottom is 1040
  // - 104 = 936.
  EXPECT_EQ((TRect{288, 104, 1632, 936}), S->Bounds);  // 15 % of 1920 = 288, 10 % of 1040 = 104
  // Odd sizes show the rounding: (200 - 101) / 2 is 49.5 and becomes 49, and (100 - 51) / 2 is
  // 24.5 and becomes 24.
  S->SetSize(101, 51);
  S->CenterOn(TRect{0, 0, 200, 100});
  EXPECT_EQ((TRect{49, 24, 150, 75}), S->Bounds);
  // An empty rectangle stands for the main work area, so the left is (1920 - 101) / 2, cut to 909.
  S->CenterOn(TRect{});
  EXPECT_EQ((TRect{909, 494, 1010, 545}), S->Bounds);
}

TEST(FormPlacementText, ParsingNeverOverflowsAndKeepsTheLimits) {
  // The first number fits 32 bits but is past the limit, the second doesn't fit at all, the width
  // is one above 1048576 and the height is 0. Each takes its default, and the valid flag after
  // them is still read.
  const TFormPlacement p = ParseFormPlacement(u"-2147483648,2147483648,1048577,0,1,9,9", 800, 600);
  EXPECT_EQ(0, p.DX);
  EXPECT_EQ(0, p.DY);
  EXPECT_EQ(800, p.Width);
  EXPECT_EQ(600, p.Height);
  EXPECT_TRUE(p.Maximized) << "extra fields are ignored";
  // Values exactly on the limits are kept, and 1 is the smallest size that is. With no fifth field
  // the window is not maximized.
  const TFormPlacement q = ParseFormPlacement(u"-1048576,1048576,1048576,1", 800, 600);
  EXPECT_EQ(-1048576, q.DX);
  EXPECT_EQ(1048576, q.Width);
  EXPECT_EQ(1, q.Height);
}

TEST(FormServicesModal, ShowModalCountsTheOwnerForTheRunAlsoWhenItThrows) {
  auto owner = TRefPtr<TFakeServices>::Adopt(new TFakeServices);
  auto dialog = TRefPtr<TFakeServices>::Adopt(new TFakeServices);
  // Starts at a value the count can't have, so the check below also proves that the callback ran.
  int32_t countInside = -1;
  bool busyInside = false;
  dialog->OnModal = [&] {
    countInside = owner->ModalCount;
    busyInside = owner->IsBusy();
    EXPECT_EQ(owner.get(), dialog->ModalOwner);
    return 7;
  };
  EXPECT_EQ(7, dialog->ShowModal(owner.get()));
  EXPECT_EQ(1, countInside);
  EXPECT_TRUE(busyInside);
  EXPECT_EQ(0, owner->ModalCount);
  EXPECT_FALSE(owner->IsBusy());
  // The return type is spelled out because a lambda that just throws would return void and not fit
  // OnModal.
  dialog->OnModal = []() -> int32_t { throw std::runtime_error("boom"); };
  EXPECT_THROW(dialog->ShowModal(owner.get()), std::runtime_error);
  // The owner's count and the dialog's link to it must be undone on the way out of an exception
  // too; a count left at 1 would keep the owner busy for good.
  EXPECT_EQ(0, owner->ModalCount);
  EXPECT_EQ(nullptr, dialog->ModalOwner);
}

TEST(FormServicesLife, TheFirstServicesAreMainAndTheDestroyingEventFires) {
  const int32_t before = LiveFormServicesCount();
  // The first services made while none exist become the main ones. Any left over from another test
  // would take that role, so the test stops here if there are some.
  ASSERT_EQ(0, before) << "no services outlive their tests";
  auto first = TRefPtr<TFakeServices>::Adopt(new TFakeServices);
  auto second = TRefPtr<TFakeServices>::Adopt(new TFakeServices);
  EXPECT_TRUE(first->IsMain);
  EXPECT_FALSE(second->IsMain);
  EXPECT_EQ(2, LiveFormServicesCount());
  struct THandler : TEventHandler {
    int32_t Got = 0;
    // Adds 1 for the destroying event and 0 for any other, so the final count of 1 means it fired
    // exactly once.
    void HandleEvent(TRefObject*, uint32_t Id, int64_t) override { Got += Id == fsDestroying; }
  };
  auto h = MakeRef<THandler>();
  second->Events->AddHandler(fsDestroying, h.get());
  // Drops the one reference, so the services are destroyed here. The handler has its own reference
  // and can still be asked afterwards.
  second.reset();
  EXPECT_EQ(1, h->Got);
  EXPECT_EQ(1, LiveFormServicesCount());
}

TEST(FormServicesTag, ControlsFindTheirWindowThroughTheRootTag) {
  auto device = MakeRef<framefix::TRecordingDevice>();
  TDrawFrame* rootFrame = TDrawFrame::CreateRoot(device.get());
  {
    auto top = TRefPtr<TFrameControl>::Adopt(new TFrameControl(rootFrame->InsertFrame(0)));
    // The child sits in a frame of top and goes with it, which is why it is not freed here.
    TFrameControl* child = new TFrameControl(top->CreateChildFrame());
    auto s = TRefPtr<TFakeServices>::Adopt(new TFakeServices);
    EXPECT_EQ(nullptr, GetControlFormServices(child));
    s->SetControl(top.get());
    // The child has no tag of its own; the search climbs from it to top, where SetControl put one.
    EXPECT_EQ(s.get(), GetControlFormServices(child));
    EXPECT_EQ(s.get(), GetControlFormServices(top.get()));
    s->SetControl(child);  // the tag moves
    EXPECT_EQ(nullptr, top->FindTag<TRootTag>());
    EXPECT_EQ(s.get(), child->FindTag<TRootTag>()->Services);
    // Moves the tag back up, so that the last check again needs the climb from child to top.
    s->SetControl(top.get());
    // The services go while the controls live on. The tag stays on top, so its pointer must be
    // cleared or the next lookup would return a destroyed object.
    s.reset();
    EXPECT_EQ(nullptr, GetControlFormServices(child)) << "the tag forgets services that went";
  }
  TRefObject::Free(rootFrame);
}

TEST(FormComponentFit, AComponentKeepsItsMarginsFromItsOwnersEdges) {
  auto device = MakeRef<framefix::TRecordingDevice>();
  TDrawFrame* rootFrame = TDrawFrame::CreateRoot(device.get());
  auto* owner = new TFrameControl(rootFrame->InsertFrame(0));
  owner->SetSize(300, 200);
  // Counts calls to CreateControls, to show that making the component does not run it.
  struct TContent : TFormComponent {
    using TFormComponent::TFormComponent;
    int32_t Made = 0;
    void CreateControls() override { ++Made; }
  };
  auto* c = new TContent(owner, false, false, true);
  EXPECT_EQ(0, c->Made) << "the base's constructor cannot reach the override; callers run it";
  EXPECT_EQ(c, owner->ActiveChild);
  c->SetMargins(10, 10, 10, 10);
  c->SetFitToOwner(true);
  // The component fills its owner less the margins: 300 - 10 = 290 and 200 - 10 = 190. Resizing
  // the owner to 400 x 100 moves the edges to 390 and 90 without another call on the component.
  EXPECT_EQ((TRect{10, 10, 290, 190}), c->GetBoundsRect());
  owner->SetSize(400, 100);
  EXPECT_EQ((TRect{10, 10, 390, 90}), c->GetBoundsRect());
  c->SetFitToOwner(false);
  owner->SetSize(500, 500);
  EXPECT_EQ((TRect{10, 10, 390, 90}), c->GetBoundsRect()) << "no longer follows";
  // Frees the component along with its owner; the root frame comes last because it holds the
  // owner's frame.
  TRefObject::Free(owner);
  TRefObject::Free(rootFrame);
}

TEST(FormPosHelper, RestoringAMaximizedFormBringsBackItsNormalBounds) {
  auto form = TRefPtr<TTqForm>::Adopt(new TTqForm([](TTqForm* f) { return new TFormController(f); }));
  form->SetBounds(TRect{100, 100, 900, 700});
  // The helper takes the form's present bounds as the normal ones when it is made, so it is useful
  // before the form changes for the first time.
  auto helper = MakeRef<TFormPosHelper>(form.get());
  EXPECT_EQ((TRect{100, 100, 900, 700}), helper->NormalBounds);
  // The state changes before the bounds do. The helper can then tell that the 1920 x 1040
  // rectangle belongs to the maximized state and must not replace the stored one.
  form->SetWindowState(wsMaximized);
  form->SetBounds(TRect{0, 0, 1920, 1040});
  EXPECT_EQ((TRect{100, 100, 900, 700}), helper->NormalBounds) << "kept while maximized";
  // No bounds are set here by the test; going back to normal makes the helper apply the stored
  // rectangle to the form.
  form->SetWindowState(wsNormal);
  EXPECT_EQ((TRect{100, 100, 900, 700}), form->BoundsRect);
  form->SetBounds(TRect{50, 50, 450, 350});
  EXPECT_EQ((TRect{50, 50, 450, 350}), helper->NormalBounds);
  // The helper outlives the form here and must drop its pointer to it.
  form.reset();
  EXPECT_EQ(nullptr, helper->Form);
}
