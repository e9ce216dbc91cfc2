#include "imaging/drawing/SysAffineDrawer.h"

#include <gtest/gtest.h>

#include <vector>

#include "imaging/tqPixelFormat.h"

namespace {

// Records the cells the machinery hands out instead of drawing them.
class TRecordingDrawer : public TImageDrawer {
 public:
  using TImageDrawer::TImageDrawer;
  std::vector<TMarker> Seen;
  bool Setup() override {
    if (!Source) return false;
    SourceRect = TRect{0, 0, Source->Width, Source->Height};
    InnerRect = TRect{0, 0, Source->Width - 1, Source->Height - 1};
    ThirdRect = TRect{};
    SpanProc1 = SpanProc2 = SpanProc3 = [this](const TMarker& m, TSysBitmap*) { Seen.push_back(m); };
    return !SourceRect.IsEmpty();
  }
  int Count(int kind) const {
    int n = 0;
    for (auto& m : Seen) n += m.Kind == kind;
    return n;
  }
};

struct Fixture {
  TRefPtr<TSysBitmap> Source;
  TRefPtr<TSysBitmap> Dest;
  TRefPtr<TRecordingDrawer> Drawer = MakeRef<TRecordingDrawer>(8, 8);
  Fixture(int sw, int sh, int dw, int dh)
      : Source(TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(sw, sh, pfR8G8B8()))),
        Dest(TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(dw, dh, pfR8G8B8()))) {
    Drawer->SetSource(Source.get(), false);
  }
  void Place(TRect clip, TFloatPoint o, TFloatPoint u, TFloatPoint v) {
    Drawer->Seen.clear();
    Drawer->Prepare(clip, o, u, v);
    Drawer->Draw(Dest.get());
  }
};

TEST(AffineDrawer, IdentityPlacementSamplesPixelCentresExactly) {
  Fixture f(32, 32, 64, 64);
  f.Place(TRect{0, 0, 64, 64}, {10, 20}, {1, 0}, {0, 1});
  ASSERT_TRUE(f.Drawer->Prepared);
  EXPECT_EQ(f.Drawer->Bounds, (TRect{10, 20, 42, 52}));
  bool found = false;
  int64_t area = 0;
  for (const TMarker& m : f.Drawer->Seen) {
    area += int64_t(m.X1 - m.X0) * (m.Y1 - m.Y0);
    if (m.X0 == 10 && m.Y0 == 20) {
      found = true;
      EXPECT_EQ(m.SrcFixed.X, 0);
      EXPECT_EQ(m.SrcFixed.Y, 0);
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(area, 32 * 32);  // every covered pixel in exactly one cell
  EXPECT_EQ(f.Drawer->StepX.X, 65536);
  EXPECT_EQ(f.Drawer->StepX.Y, 0);
  EXPECT_EQ(f.Drawer->StepY.Y, 65536);
  EXPECT_GT(f.Drawer->Count(2), 0);  // cells well inside skip the bounds tests
  EXPECT_GT(f.Drawer->Count(1), 0);
}

TEST(AffineDrawer, NothingToDraw) {
  Fixture f(16, 16, 64, 64);
  f.Place(TRect{0, 0, 64, 64}, {0, 0}, {1, 1}, {2, 2});  // parallel axes
  EXPECT_EQ(f.Drawer->BandCount, 0);
  EXPECT_TRUE(f.Drawer->Seen.empty());
  f.Place(TRect{0, 0, 64, 64}, {100, 0}, {1, 0}, {0, 1});  // misses the clip sideways
  EXPECT_EQ(f.Drawer->BandCount, 0);
  f.Place(TRect{0, 0, 64, 64}, {0, 100}, {1, 0}, {0, 1});  // and below
  EXPECT_EQ(f.Drawer->BandCount, 0);
  EXPECT_TRUE(f.Drawer->Seen.empty());
  // A source without pixels is refused by Setup.
  TRefPtr<TSysBitmap> empty = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(0, 0, pfR8G8B8()));
  f.Drawer->SetSource(empty.get(), false);
  f.Place(TRect{0, 0, 64, 64}, {0, 0}, {1, 0}, {0, 1});
  EXPECT_FALSE(f.Drawer->Prepared);
}

TEST(AffineDrawer, MirroredPlacementUsesOnlyBorderCells) {
  Fixture f(32, 32, 64, 64);
  f.Place(TRect{0, 0, 64, 64}, {40, 0}, {-1, 0}, {0, 1});
  ASSERT_TRUE(f.Drawer->Prepared);
  EXPECT_FALSE(f.Drawer->Seen.empty());
  EXPECT_EQ(f.Drawer->Count(2), 0);
  EXPECT_EQ(f.Drawer->Count(3), 0);
  EXPECT_EQ(f.Drawer->Bounds, (TRect{8, 0, 40, 32}));
}

TEST(AffineDrawer, ClipBeyondTheDestinationIsCut) {
  Fixture f(16, 16, 8, 8);
  f.Place(TRect{-50, -50, 500, 500}, {-4, -4}, {1, 0}, {0, 1});
  for (const TMarker& m : f.Drawer->Seen) {
    EXPECT_GE(m.X0, 0);
    EXPECT_GE(m.Y0, 0);
    EXPECT_LE(m.X1, 8);
    EXPECT_LE(m.Y1, 8);
    // The start position moved with the cut: pixel (X0, Y0) samples X0 + 4.
    EXPECT_EQ(m.SrcFixed.X, (m.X0 + 4) * 65536);
  }
  EXPECT_FALSE(f.Drawer->Seen.empty());
}

TEST(AffineDrawer, RotatedPlacementCoversTheTurnedImage) {
  // A quarter turn: source x runs down, source y runs left.
  Fixture f(16, 8, 64, 64);
  f.Place(TRect{0, 0, 64, 64}, {30, 10}, {0, 1}, {-1, 0});
  ASSERT_TRUE(f.Drawer->Prepared);
  EXPECT_EQ(f.Drawer->Bounds, (TRect{22, 10, 30, 26}));
  EXPECT_EQ(f.Drawer->StepY.X, 65536);  // one pixel down is one source step in x
  EXPECT_EQ(f.Drawer->StepX.Y, -65536);
}

}  // namespace
