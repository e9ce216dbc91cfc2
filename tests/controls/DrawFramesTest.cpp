// The frame tree: the update pass and what it asks the device to redraw,
// painting with clips, hit testing, capture and hover, ticks, and handlers
// released from inside their own events.
#include <gtest/gtest.h>

#include "controls/tqDrawFrames.h"
#include "tests/controls/FrameFixtures.h"

using framefix::AddBox;
using framefix::TBoxHandler;
using framefix::TRecordingDevice;
namespace fu = tqDrawFrameUtils;

namespace {

// Records the device rectangles filled (cut to the clip).
class TRecordingSurface : public TDrawSurfaceEx {
 public:
  std::vector<TRect> Fills;
  // Shifts the rectangle by Origin into device coordinates and tests it against the clip there.
  // FillRect uses the same steps, so both agree on what is visible.
  bool RectVisible(const TRect& R) override {
    TRect r;
    fu::OffsetRect(r, R, Origin);
    return fu::IntersectRect(r, ClipRect);
  }
  // Stores the part left after clipping. A fill wholly outside the clip leaves no entry, so a test
  // can compare the list exactly.
  void FillRect(const TRect& R, TFColorA) override {
    TRect r;
    fu::OffsetRect(r, R, Origin);
    if (fu::IntersectRect(r, ClipRect)) Fills.push_back(r);
  }
  void DrawText(TTextElement*, const TPoint&, const TRect&) override {}
  void DrawImage(TImage*, const TRect&, int32_t, int32_t) override {}
  void DrawImageEx(TImage*, const TRect&, tqDrawSurface::TImageDrawParams&) override {}
};

// The window area given to the passes and paints. What lies beyond 300 x 200 is outside the
// window.
const TRect kClient{0, 0, 300, 200};

// A root with A (10, 10, 100 x 80, clipping to itself) holding B (hidden),
// C (cut by A's clip) and D (wholly outside it).
class FrameTree : public testing::Test {
 protected:
  // Child rectangles are relative to A at (10, 10). So C's (90, 70, 120, 100) is (100, 80, 130,
  // 110) on the device, and A's clip, which ends at (110, 90), leaves (100, 80, 110, 90) of it. D
  // starts at x = 210 and shows nothing.
  void SetUp() override {
    Device = MakeRef<TRecordingDevice>();
    Root = TDrawFrame::CreateRoot(Device.get());
    A = AddBox(Root, "A", TRect{10, 10, 110, 90}, &Log);
    A->Frame->SetClipRect(TRect{0, 0, 100, 80});
    B = AddBox(A->Frame, "B", TRect{5, 5, 25, 25}, &Log);
    B->Frame->SetVisible(false);
    C = AddBox(A->Frame, "C", TRect{90, 70, 120, 100}, &Log);
    D = AddBox(A->Frame, "D", TRect{200, 0, 210, 10}, &Log);
  }
  // Releases the inner boxes before A, and the root last because it is a raw pointer that nobody
  // else frees. By then no destroyed frame may remain as the device's hover.
  void TearDown() override {
    D.reset();
    C.reset();
    B.reset();
    A.reset();
    TRefObject::Free(Root);
    EXPECT_EQ(nullptr, Device->Hover);
  }
  // Runs one update pass and returns what that pass alone invalidated; earlier rectangles are
  // dropped first. The count of pass requests is left as it is.
  std::vector<TRect> Pass() {
    Device->Invalid.clear();
    Device->UpdateFrames(Root, TPoint{}, kClient);
    return Device->Invalid;
  }

  std::vector<std::string> Log;
  TRefPtr<TRecordingDevice> Device;
  TDrawFrame* Root = nullptr;
  TRefPtr<TBoxHandler> A, B, C, D;
};

}  // namespace

TEST_F(FrameTree, ThePassHandsTheDeviceExactlyTheShownAreas) {
  EXPECT_GT(Device->PassRequests, 0) << "binding a handler asks for a pass";
  EXPECT_EQ((std::vector<TRect>{{10, 10, 110, 90}, {100, 80, 110, 90}}), Pass());
  EXPECT_EQ(std::vector<bool>{true}, A->Shown);
  EXPECT_EQ(std::vector<bool>{true}, C->Shown);
  EXPECT_TRUE(B->Shown.empty());
  EXPECT_TRUE(D->Shown.empty());
  // The two flags are independent: C is shown and cut, while D is cut and not shown at all. B,
  // being hidden, has no clip area either.
  EXPECT_EQ(ffShown | ffCut, C->Frame->Flags & (ffShown | ffCut));
  EXPECT_EQ(ffCut, D->Frame->Flags & (ffShown | ffCut));
  EXPECT_EQ(nullptr, B->Frame->Clip);
  // Frames under one clip area share it.
  ASSERT_NE(nullptr, A->Frame->Clip);
  EXPECT_EQ(A->Frame->Clip, C->Frame->Clip);
  EXPECT_EQ(TRect({10, 10, 110, 90}), A->Frame->Clip->Rect);
  EXPECT_TRUE(Pass().empty()) << "nothing pending, nothing redrawn";

  // A move redraws the old and the new area of the moved frame only.
  C->Frame->SetPosition(0, 0);
  // The old visible part comes first, then the new place: (0, 0) in A is (10, 10) on the device,
  // and C is 30 x 30. It now fits inside A's clip, so ffCut is gone.
  EXPECT_EQ((std::vector<TRect>{{100, 80, 110, 90}, {10, 10, 40, 40}}), Pass());
  EXPECT_EQ(ffShown, C->Frame->Flags & (ffShown | ffCut));

  // Showing B lays it out on the pass that reaches it.
  B->Frame->SetVisible(true);
  EXPECT_EQ((std::vector<TRect>{{15, 15, 35, 35}}), Pass());

  // Hiding A redraws everything it showed and hides its subtree.
  A->Frame->SetVisible(false);
  // Each shown frame gives back its own area, parent before children and B before C. D was not
  // shown and adds nothing.
  EXPECT_EQ((std::vector<TRect>{{10, 10, 110, 90}, {15, 15, 35, 35}, {10, 10, 40, 40}}), Pass());
  // A handler hears about a change of being shown, not about each pass, so several passes have
  // left one true and one false here.
  EXPECT_EQ((std::vector<bool>{true, false}), A->Shown);
  EXPECT_EQ((std::vector<bool>{true, false}), C->Shown);
  EXPECT_EQ(nullptr, C->Frame->Clip);
  A->Frame->SetVisible(true);
  EXPECT_EQ(3u, Pass().size()) << "A, B and C again";
  EXPECT_EQ((std::vector<bool>{true, false, true}), C->Shown);
}

TEST_F(FrameTree, RepeatingTheCurrentStateMarksNothingAndCallsNoHandler) {
  Pass();
  // The count is not reset by Pass, so it is remembered here and must stay the same after each
  // call below.
  const int32_t requests = Device->PassRequests;
  // Each call repeats what SetUp or a default already established, for instance C at (90, 70). A
  // setter that marked a frame anyway would cause needless passes and redraws.
  const std::vector<std::function<void()>> noChange = {
      [&] { C->Frame->SetPosition(90, 70); },
      [&] { C->Frame->SetVisible(true); },
      [&] { A->Frame->SetClipRect(TRect{0, 0, 100, 80}); },
      [&] { A->Frame->SetClipped(true); },
      [&] { C->Frame->SetClipped(false); },
  };
  for (size_t i = 0; i < noChange.size(); ++i) {
    noChange[i]();
    EXPECT_EQ(requests, Device->PassRequests) << i;
    EXPECT_EQ(0, Root->Flags & ffUpdatePending) << i;
  }
  EXPECT_TRUE(Pass().empty());
}

TEST_F(FrameTree, AClipThatMissesTheClipAreaHidesTheSubtree) {
  Pass();
  // The clip is relative to A, so it lies at (510, 510) on the device, outside the 300 x 200
  // window. A stays visible by its own setting, yet nothing of it or its children can show.
  A->Frame->SetClipRect(TRect{500, 500, 600, 600});
  Pass();
  EXPECT_EQ((std::vector<bool>{true, false}), A->Shown);
  EXPECT_EQ((std::vector<bool>{true, false}), C->Shown);
  TRecordingSurface s;
  Log.clear();
  Device->PaintFrames(&s, Root, TPoint{}, kClient);
  EXPECT_TRUE(Log.empty());
  // Hidden frames must be skipped by hit testing as well as by painting. The point lies in A's
  // bounds, but no frame takes it and the result is 0.
  EXPECT_EQ(0, Device->DispatchMouse(Root, TPoint{20, 20}, TPoint{}, 0, fu::fmMove, 0, true));
  EXPECT_TRUE(A->Mouse.empty());
}

TEST_F(FrameTree, PaintsInListOrderInsideEachClip) {
  B->Frame->SetVisible(true);
  Pass();
  TRecordingSurface s;
  Device->PaintFrames(&s, Root, TPoint{}, kClient);
  EXPECT_EQ((std::vector<std::string>{"A paint", "B paint", "C paint"}), Log) << "D lies outside A's clip";
  EXPECT_EQ((std::vector<TRect>{{10, 10, 110, 90}, {15, 15, 35, 35}, {100, 80, 110, 90}}), s.Fills);
  // A paint clipped to part of the window skips what lies outside it and
  // gives the surface back as it was.
  Log.clear();
  s.Fills.clear();
  // An origin and a clip unlike those the paint uses, so the last two checks can tell that both
  // were put back.
  s.Origin = TPoint{3, 4};
  s.ClipRect = TRect{1, 2, 3, 4};
  // The area starts at (95, 75). B ends at (35, 35) and is skipped, A is cut to (95, 75, 110, 90),
  // and C's visible part already lies inside.
  Device->PaintFrames(&s, Root, TPoint{}, TRect{95, 75, 200, 200});
  EXPECT_EQ((std::vector<std::string>{"A paint", "C paint"}), Log);
  EXPECT_EQ((std::vector<TRect>{{95, 75, 110, 90}, {100, 80, 110, 90}}), s.Fills);
  EXPECT_EQ(TPoint({3, 4}), s.Origin);
  EXPECT_EQ(TRect({1, 2, 3, 4}), s.ClipRect);
}

TEST_F(FrameTree, TheTopmostFrameTakesTheMouseAndAClipRefusesOutside) {
  Pass();
  struct Case {
    TPoint At;
    TBoxHandler* Want;
    TPoint Local;
  };
  // Local is the point minus the frame's device origin: (105, 85) less C's (100, 80) gives (5, 5).
  // The point (115, 95) lies in C's full rectangle but past A's clip, which ends at (110, 90).
  const Case cases[] = {
      {{20, 20}, A.get(), {10, 10}},
      {{105, 85}, C.get(), {5, 5}},     // C over A
      {{115, 95}, nullptr, {}},         // C is there, but outside A's clip
      {{215, 15}, nullptr, {}},         // D: outside A's clip as well
      {{17, 17}, A.get(), {7, 7}},      // B is hidden
  };
  for (const Case& c : cases) {
    // The boxes are shared by all cases, so their records are emptied before each one; otherwise
    // the count of 1 or 0 would include earlier moves.
    for (auto* h : {A.get(), C.get(), D.get()}) h->Mouse.clear(), h->MousePos.clear();
    Device->DispatchMouse(Root, c.At, TPoint{}, 0, fu::fmMove, 0, true);
    for (auto* h : {A.get(), C.get(), D.get()}) {
      EXPECT_EQ(h == c.Want ? 1u : 0u, h->Mouse.size()) << h->Label << " at " << c.At.X;
      if (h == c.Want && !h->MousePos.empty()) {
        EXPECT_EQ(c.Local, h->MousePos[0]);
      }
    }
    // Hover follows the hit in each case and becomes null when no frame takes the point.
    EXPECT_EQ(c.Want ? c.Want->Frame : nullptr, Device->Hover);
  }
}

TEST_F(FrameTree, ButtonsCaptureUntilReleasedAndALostReleaseIsDelivered) {
  Pass();
  // The state says which buttons are down after the event, and the button argument says which one
  // it is about. A release therefore has state 0 and a button number.
  const auto send = [&](TPoint p, uint8_t state, uint8_t kind, int32_t button) {
    return Device->DispatchMouse(Root, p, TPoint{}, state, kind, button, true);
  };
  // Left press on C, move and release far outside: all reach C.
  send({105, 85}, fu::fsLeft, fu::fmDown, 1);
  EXPECT_TRUE(Device->Mouse->Captured);
  send({250, 150}, fu::fsLeft, fu::fmMove, 0);
  send({250, 150}, 0, fu::fmUp, 1);
  EXPECT_FALSE(Device->Mouse->Captured);
  using M = std::vector<std::pair<uint8_t, int32_t>>;
  EXPECT_EQ((M{{fu::fmDown, 1}, {fu::fmMove, 0}, {fu::fmUp, 1}}), C->Mouse);
  // Captured events keep C's coordinates even far outside it: (250, 150) less C's origin (100, 80)
  // is (150, 70).
  EXPECT_EQ(TPoint({150, 70}), C->MousePos[2]) << "in C's coordinates";
  EXPECT_EQ(nullptr, Device->Hover) << "after the release nothing lies under the mouse";
  EXPECT_EQ(std::vector<std::string>{"C leave"}, std::vector<std::string>(Log.end() - 1, Log.end()));

  // A right press whose release is lost: the next event, a move with no
  // button held over A, gives C a button-up of the right button first.
  C->Mouse.clear();
  A->Mouse.clear();
  send({105, 85}, fu::fsRight, fu::fmDown, 4);
  // State 0 while a capture is active shows that the release was lost. The missing button-up has
  // to carry button 4, remembered from the press, as the move names no button.
  send({20, 20}, 0, fu::fmMove, 0);
  EXPECT_EQ((M{{fu::fmDown, 4}, {fu::fmUp, 4}}), C->Mouse);
  EXPECT_EQ((M{{fu::fmMove, 0}}), A->Mouse) << "the move itself goes on to the frame under the mouse";

  // Middle captures, a double click does not.
  A->Mouse.clear();
  send({20, 20}, fu::fsMiddle, fu::fmDown, 5);
  EXPECT_TRUE(Device->Mouse->Captured);
  send({20, 20}, 0, fu::fmUp, 5);
  EXPECT_EQ((M{{fu::fmDown, 5}, {fu::fmUp, 5}}), A->Mouse) << "the release is not delivered twice";
  // The left button is down here too, so the kind of event decides about the capture, not the
  // state.
  send({20, 20}, fu::fsLeft, fu::fmDoubleClick, 1);
  EXPECT_FALSE(Device->Mouse->Captured);
}

TEST_F(FrameTree, HoverMovesBetweenSiblingsAndLeavesOutsideTheWindow) {
  // The two boxes touch at x = 200, so going from 170 to 210 changes the hovered frame without
  // crossing a gap.
  auto left = AddBox(Root, "left", TRect{150, 100, 200, 150}, &Log);
  auto right = AddBox(Root, "right", TRect{200, 100, 250, 150}, &Log);
  Pass();
  Log.clear();
  Device->DispatchMouse(Root, {160, 110}, {}, 0, fu::fmMove, 0, true);
  Device->DispatchMouse(Root, {170, 110}, {}, 0, fu::fmMove, 0, true);
  Device->DispatchMouse(Root, {210, 110}, {}, 0, fu::fmMove, 0, true);
  // x = 400 is beyond the 300-pixel window and no button is held, so the hovered frame gets its
  // leave and no other frame a move.
  Device->MouseEvent(Root, {400, 110}, {});
  EXPECT_EQ((std::vector<std::string>{"left mouse 0", "left mouse 0", "left leave", "right mouse 0", "right leave"}),
            Log);
  EXPECT_EQ(nullptr, Device->Hover);
  // Destroying the hovered frame clears the device's hover.
  Device->DispatchMouse(Root, {210, 110}, {}, 0, fu::fmMove, 0, true);
  EXPECT_EQ(right->Frame, Device->Hover);
  right.reset();
  EXPECT_EQ(nullptr, Device->Hover);
}

TEST_F(FrameTree, WheelGoesToTheFrameUnderTheLastPosition) {
  Pass();
  // MouseWheel takes no position. The device uses the one from the latest mouse event, so this
  // move decides that C gets the wheel.
  Device->DispatchMouse(Root, {105, 85}, {}, 0, fu::fmMove, 0, true);
  C->OnMouse = [](TBoxHandler* h, fu::TMouseData& m) {
    // A handler takes the wheel by writing itself into Claimant. The call then returns true, and
    // the record tells who took it.
    if (m.Kind == fu::fmWheel) m.Wheel.Claimant = h;
  };
  TWheelRecord w = MakeWheelRecord(1, 0, nullptr);
  EXPECT_TRUE(Device->MouseWheel(Root, fu::fsCtrl, w));
  EXPECT_EQ(C.get(), w.Claimant);
  EXPECT_EQ(fu::fmWheel, C->Mouse.back().first);
  TWheelRecord taken = MakeWheelRecord(1, 0, A.get());
  EXPECT_FALSE(Device->MouseWheel(Root, 0, taken)) << "another object took it already";
}

TEST(FrameTicks, OneRequestOneTickAndTheTimerStopsWhenNobodyAsksAgain) {
  auto device = MakeRef<TRecordingDevice>();
  TDrawFrame* root = TDrawFrame::CreateRoot(device.get());
  auto a = AddBox(root, "a", TRect{0, 0, 5, 5});
  auto b = AddBox(root, "b", TRect{0, 0, 5, 5});
  a->ScheduleTick();
  a->ScheduleTick();  // once is enough
  b->ScheduleTick();
  // Three requests from two handlers switch the timer on once. Further requests find it already
  // running.
  EXPECT_EQ(std::vector<bool>{true}, device->TimerSwitches);
  // b asks again from inside its tick; a does not.
  b->OnTick = [](TBoxHandler* h) {
    // Ticks is already counted when this runs, so b asks again after its first and second tick and
    // stops after the third. The fourth round below ticks nobody.
    if (h->Ticks < 3) h->ScheduleTick();
  };
  device->RunTicks();
  EXPECT_EQ(1, a->Ticks);
  EXPECT_EQ(1, b->Ticks);
  device->RunTicks();
  device->RunTicks();
  device->RunTicks();
  EXPECT_EQ(1, a->Ticks);
  EXPECT_EQ(3, b->Ticks);
  EXPECT_EQ((std::vector<bool>{true, false}), device->TimerSwitches);
  EXPECT_FALSE(device->TicksActive);
  // A cancelled or destroyed handler is not ticked.
  a->ScheduleTick();
  b->ScheduleTick();
  // One request is withdrawn and the other goes with its handler. The round must tick neither, and
  // the timer has to switch off again.
  device->RemoveTickHandler(a.get());
  b.reset();
  device->RunTicks();
  EXPECT_EQ(1, a->Ticks);
  EXPECT_EQ((std::vector<bool>{true, false, true, false}), device->TimerSwitches);
  a.reset();
  TRefObject::Free(root);
}

TEST(FrameRelease, AHandlerReleasedInsideItsOwnEventsIsFreedAfterTheUpdate) {
  auto device = MakeRef<TRecordingDevice>();
  TDrawFrame* root = TDrawFrame::CreateRoot(device.get());
  device->UpdateFrames(root, {}, kClient);
  // The handlers are raw pointers because each is freed from inside an event; a counted reference
  // here would keep it alive and defeat the test.
  auto* self = new TBoxHandler("self", 50, 50);
  self->SetFrame(root->InsertFrame(0));
  auto* ticking = new TBoxHandler("ticking", 50, 50);
  ticking->SetFrame(root->InsertFrame(1));
  ticking->Frame->SetPosition(100, 0);
  auto* second = new TBoxHandler("second", 50, 50);
  second->SetFrame(root->InsertFrame(2));
  second->Frame->SetPosition(200, 0);
  device->UpdateFrames(root, {}, kClient);
  self->OnMouse = [](TBoxHandler* h, fu::TMouseData&) { TRefObject::Free(h); };
  // The first ticked handler frees the second before its turn.
  ticking->OnTick = [second](TBoxHandler* h) {
    TRefObject::Free(second);
    TRefObject::Free(h);
  };
  {
    // While this scope is open, released handlers are kept in memory and counted. That lets a
    // dispatch that is still running return through a handler that was freed during it.
    TFrameUpdateScope update;
    device->DispatchMouse(root, {10, 10}, {}, fu::fsLeft, fu::fmDown, 1, true);
    EXPECT_EQ(1, DeferredFrameReleaseCount());
    // The frame leaves the tree at once and only the handler object waits. Two of the three frames
    // remain.
    EXPECT_EQ(2, root->Count()) << "the frame went at once";
    // The capture's next event finds no frame and ends quietly.
    device->DispatchMouse(root, {10, 10}, {}, 0, fu::fmUp, 1, true);
    ticking->ScheduleTick();
    second->ScheduleTick();
    device->RunTicks();
    // Now self, second and ticking are all waiting. They are freed when the scope closes, which
    // brings the count back to 0.
    EXPECT_EQ(3, DeferredFrameReleaseCount());
  }
  EXPECT_EQ(0, DeferredFrameReleaseCount());
  EXPECT_EQ(0, root->Count());
  TRefObject::Free(root);
}

TEST(FrameList, InsertAndRemoveKeepIndicesAndRefuseBadPositions) {
  auto device = MakeRef<TRecordingDevice>();
  TDrawFrame* root = TDrawFrame::CreateRoot(device.get());
  TDrawFrame* b = root->InsertFrame(0);
  // The calls build the order out of sequence: b, then b d, then a b d, then a b c d. Each
  // insertion before the end has to renumber the frames after it.
  TDrawFrame* d = root->InsertFrameAfter(b);
  TDrawFrame* a = root->InsertFrameBefore(b);
  TDrawFrame* c = root->InsertFrameAfter(b);
  // Positions outside the list give null and leave it unchanged, which the next check of the
  // children confirms.
  EXPECT_EQ(nullptr, root->InsertFrame(9));
  EXPECT_EQ(nullptr, root->InsertFrame(-1));
  EXPECT_EQ((std::vector<TDrawFrame*>{a, b, c, d}), root->Children);
  for (int32_t i = 0; i < root->Count(); ++i) EXPECT_EQ(i, root->Children[i]->Index);
  EXPECT_EQ(d->Device, device.get());
  EXPECT_EQ(ffVisible, d->Flags);
  // With four children the valid positions are 0 to 3, so 4 is refused.
  EXPECT_EQ(nullptr, root->RemoveChild(4));
  // Removing takes the frame out of the list and hands it to the caller, who must free it. Those
  // behind it move up, so c goes from index 2 to 1.
  TDrawFrame* taken = root->RemoveChild(1);
  EXPECT_EQ(b, taken);
  EXPECT_EQ(1, c->Index);
  TRefObject::Free(taken);
  // Root and c are both at (0, 0), so this origin comes from the recording device. After the move
  // to (5, 6), the point (3, 4) gives 100 + 5 + 3 = 108 and 200 + 6 + 4 = 210.
  EXPECT_EQ(TPoint({100, 200}), c->GetScreenOrigin());
  c->SetPosition(5, 6);
  EXPECT_EQ(TPoint({108, 210}), c->ClientToScreen({3, 4}));
  TRefObject::Free(root);
}
