// Control anchors: distances captured from the layout, applied when the
// reference moves or grows, taken again when the control is moved by code,
// references that are not the parent, and anchors whose controls are gone.
#include "controls/tqFrameControlHelpers.h"

#include <gtest/gtest.h>

#include "tests/controls/FrameFixtures.h"

namespace {

class Anchors : public testing::Test {
 protected:
  void SetUp() override {
    Device = MakeRef<framefix::TRecordingDevice>();
    Root = TDrawFrame::CreateRoot(Device.get());
    Top = new TFrameControl(Root->InsertFrame(0));
    Top->SetSize(400, 300);
  }
  void TearDown() override {
    TRefObject::Free(Top);
    TRefObject::Free(Root);
  }
  TFrameControl* NewChild(TFrameControl* Parent, const TRect& R) {
    auto* c = new TFrameControl(Parent->CreateChildFrame());
    c->SetBoundsRect(R);
    return c;
  }
  // An anchor owned by the control's tag list.
  TFrameAnchor* Anchor(TFrameControl* Reference, TFrameControl* Control, uint8_t Sides) {
    TFrameAnchor* a = AnchorControl(Reference, Control, Sides);
    Control->AddTag(a);
    return a;
  }
  TRefPtr<framefix::TRecordingDevice> Device;
  TDrawFrame* Root = nullptr;
  TFrameControl* Top = nullptr;
};

}  // namespace

TEST_F(Anchors, CapturesTheDistancesWithoutMovingAnything) {
  TFrameControl* c = NewChild(Top, TRect{10, 20, 110, 50});
  TFrameAnchor* a = Anchor(Top, c, asAll);
  EXPECT_EQ(10, a->DistLeft);
  EXPECT_EQ(20, a->DistTop);
  EXPECT_EQ(290, a->DistRight);
  EXPECT_EQ(250, a->DistBottom);
  EXPECT_EQ((TRect{10, 20, 110, 50}), c->GetBoundsRect());
}

TEST_F(Anchors, TheAnchoredSidesFollowAGrowingReference) {
  const struct {
    uint8_t Sides;
    TRect Expected;
  } cases[] = {
      {asAll, {10, 20, 210, 150}},              // stretched both ways
      {asRight | asBottom, {110, 120, 210, 150}},  // moved, 100 x 30 kept
      {asRight, {110, 20, 210, 50}},
      {asLeft | asRight, {10, 20, 210, 50}},
      {asTop | asBottom, {10, 20, 110, 150}},
      {asLeft | asTop, {10, 20, 110, 50}},  // the reference's corner did not move
      {0, {10, 20, 110, 50}},
  };
  for (const auto& k : cases) {
    Top->SetSize(400, 300);
    TFrameControl* c = NewChild(Top, TRect{10, 20, 110, 50});
    Anchor(Top, c, k.Sides);
    Top->SetSize(500, 400);
    EXPECT_EQ(k.Expected, c->GetBoundsRect()) << "sides " << int(k.Sides);
    TRefObject::Free(c);
  }
}

TEST_F(Anchors, FitCoversTheReference) {
  TFrameControl* c = NewChild(Top, TRect{10, 20, 110, 50});
  TFrameAnchor* a = Anchor(Top, c, asAll);
  EXPECT_EQ(a, a->Fit());
  EXPECT_EQ((TRect{0, 0, 400, 300}), c->GetBoundsRect());
  // The distances given are applied at once and kept.
  a->SetDistances(5, 6, 7, 8);
  EXPECT_EQ((TRect{5, 6, 393, 292}), c->GetBoundsRect());
  Top->SetSize(200, 100);
  EXPECT_EQ((TRect{5, 6, 193, 92}), c->GetBoundsRect());
}

TEST_F(Anchors, AMoveByCodeChangesTheDistancesKept) {
  TFrameControl* c = NewChild(Top, TRect{10, 20, 110, 50});
  TFrameAnchor* a = Anchor(Top, c, asAll);
  c->SetPosition(30, 40);
  EXPECT_EQ(30, a->DistLeft);
  EXPECT_EQ(270, a->DistRight);
  c->SetSize(50, 10);
  EXPECT_EQ(320, a->DistRight);
  EXPECT_EQ(250, a->DistBottom);
  Top->SetSize(500, 400);
  EXPECT_EQ((TRect{30, 40, 180, 150}), c->GetBoundsRect());
  // The anchor's own move did not capture anything.
  EXPECT_EQ(320, a->DistRight);
  EXPECT_EQ(c, a->Control);
}

TEST_F(Anchors, AReferenceElsewhereInTheTreeIsComparedAtTheTop) {
  // The reference is a panel beside the control's parent; the rectangles
  // meet in the top control's coordinates.
  TFrameControl* panel = NewChild(Top, TRect{50, 60, 250, 160});
  TFrameControl* box = NewChild(Top, TRect{5, 5, 395, 295});
  TFrameControl* c = NewChild(box, TRect{55, 65, 95, 85});  // at (60, 70) at the top
  TFrameAnchor* a = Anchor(panel, c, asRight | asBottom);
  EXPECT_EQ(10, a->DistLeft);
  EXPECT_EQ(150, a->DistRight);  // 250 - 100
  panel->SetBoundsRect(TRect{70, 80, 300, 200});
  // Right edge at 300 - 150 = 150 and bottom at 200 - 70 = 130 at the top,
  // 5 less in the box.
  EXPECT_EQ((TRect{105, 105, 145, 125}), c->GetBoundsRect());
  // A side without its opposite moves the control and keeps its size.
  TFrameControl* d = NewChild(box, TRect{55, 65, 95, 85});
  Anchor(panel, d, asLeft | asTop);
  panel->SetPosition(90, 100);
  EXPECT_EQ((TRect{75, 85, 115, 105}), d->GetBoundsRect());
}

TEST_F(Anchors, NothingHappensOnceEitherControlIsGone) {
  TFrameControl* c = NewChild(Top, TRect{10, 20, 110, 50});
  TFrameControl* ref = NewChild(Top, TRect{0, 0, 200, 100});
  TFrameAnchor* a = Anchor(ref, c, asAll);
  TRefObject::AddRef(a);  // watch the anchor beyond its owner
  TRefObject::Free(ref);
  EXPECT_EQ(nullptr, a->Reference);
  c->SetPosition(1, 2);  // no reference: nothing captured
  EXPECT_EQ(10, a->DistLeft);
  a->Fit();  // and nothing applied
  EXPECT_EQ((TRect{1, 2, 101, 32}), c->GetBoundsRect());
  TRefObject::Free(c);  // the tag list lets the anchor go
  EXPECT_EQ(nullptr, a->Control);
  TRefObject::Release(a);

  // The control goes first: a later change of the reference moves nothing.
  TFrameControl* e = NewChild(Top, TRect{10, 20, 110, 50});
  Anchor(Top, e, asAll);
  TRefObject::Free(e);
  Top->SetSize(600, 500);
  EXPECT_TRUE(Top->Children.empty());
}
