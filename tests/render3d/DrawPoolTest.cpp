/*
 * Exercises a pool of off-screen render targets on a small offscreen device: how a requested size
 * and three flags choose the texture, and how textures move between the free list and their
 * borrowers. Acquire hands out a counted reference, taking a free texture before making a new one.
 * Dropping the last reference puts the texture back on the free list, unless the pool has gone
 * first. The fixture supplies the ready screen that Acquire is given.
 */
#include <gtest/gtest.h>

#include "render3d/draw/Dev3DRTPool.h"
#include "render3d/engine/DX11Wrapper.h"

namespace {

class RTPool : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDX11Wrapper();
    Device = Get3DEngine()->CreateOffscreenDevice(64, 64);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDevice(Device.get());
    ASSERT_TRUE(Screen->IsReady());
  }
  void TearDown() override {
    // The screen was given a plain pointer to the device, so it is dropped first.
    Screen.reset();
    Device.reset();
  }
  TRefPtr<TRendererDevice> Device;
  TRefPtr<T3DScreen> Screen;
};

TEST(RTPoolSizes, PowersOfTwoAndKinds) {
  // Exact powers stay as they are, so 1024 gives 1024 while 1025 jumps to 2048. Zero and negative
  // sizes give 0.
  const struct {
    int32_t In, Out;
  } cases[] = {{0, 0}, {-3, 0}, {1, 1}, {2, 2}, {3, 4}, {600, 1024}, {1000, 1024}, {1024, 1024}, {1025, 2048}};
  for (const auto& c : cases) EXPECT_EQ(c.Out, RoundUpToPowerOfTwo(c.In)) << c.In;
  EXPECT_EQ(tkRenderTarget64, RenderTargetKind(true, true, true));
  EXPECT_EQ(tkRenderTarget, RenderTargetKind(false, false, true));
  EXPECT_EQ(tkRenderTargetPremul, RenderTargetKind(true, false, false));
  EXPECT_EQ(tkRenderTargetPremulAlt, RenderTargetKind(true, false, true));
}

TEST_F(RTPool, SizeRoundsUpAndSmallChangesKeepThePool) {
  auto pool = MakeRef<TRenderTargetManager>(true, false, false);
  pool->SetSize(1000, 600);
  EXPECT_EQ(1024, pool->Size.Width);
  EXPECT_EQ(1024, pool->Size.Height);
  TRenderTargetTexture* kept = nullptr;
  {
    auto t = pool->Acquire(Screen.get());
    kept = t.get();
    EXPECT_EQ(tkRenderTargetPremul, t->Format);
    EXPECT_TRUE(t->Premultiplied);
    EXPECT_NE(nullptr, t->DeviceTexture.get());  // made at once
  }
  ASSERT_EQ(1u, pool->FreeList.size());
  // 1024 x 1000 still rounds up to 1024 x 1024, so the free texture is kept. A width of 2000
  // rounds up to 2048 and empties the list.
  pool->SetSize(1024, 1000);
  ASSERT_EQ(1u, pool->FreeList.size());
  EXPECT_EQ(kept, pool->FreeList[0]);
  pool->SetSize(2000, 1000);
  EXPECT_TRUE(pool->FreeList.empty());
}

TEST_F(RTPool, ReuseIsLastInFirstOutWithTheDeviceTextureKept) {
  auto pool = MakeRef<TRenderTargetManager>(false, false, false);
  pool->SetSize(100, 100);
  auto a = pool->Acquire(Screen.get());
  auto b = pool->Acquire(Screen.get());
  ASSERT_NE(a.get(), b.get());
  EXPECT_EQ(pool.get(), a->Pool);
  // Plain pointers remember the identity without holding a reference, which would keep b from
  // going back.
  TRenderTargetTexture* second = b.get();
  T3DTexture* device = b->DeviceTexture.get();
  a.reset();  // the last reference going hands the texture back
  b.reset();
  ASSERT_EQ(2u, pool->FreeList.size());
  EXPECT_EQ(nullptr, pool->FreeList[1]->Pool);
  auto c = pool->Acquire(Screen.get());
  EXPECT_EQ(second, c.get());
  EXPECT_EQ(device, c->DeviceTexture.get());
  EXPECT_EQ(1u, pool->FreeList.size());
  pool->Release(nullptr);
  EXPECT_EQ(1u, pool->FreeList.size());
}

TEST_F(RTPool, ALentTextureKeepsItsOldSize) {
  auto pool = MakeRef<TRenderTargetManager>(false, true, false);
  pool->SetSize(64, 64);
  auto t = pool->Acquire(Screen.get());
  EXPECT_EQ(tkRenderTarget64, t->Format);
  // Neither the new size nor Clear touches a texture on loan. It comes back at 64 x 64 and is lent
  // again like that; the next Acquire finds the list empty and makes one of 256.
  pool->SetSize(256, 256);
  pool->Clear();
  EXPECT_EQ(64, t->Width);
  TRenderTargetTexture* old = t.get();
  t.reset();
  ASSERT_EQ(1u, pool->FreeList.size());
  auto again = pool->Acquire(Screen.get());
  EXPECT_EQ(old, again.get());
  EXPECT_EQ(64, again->Width);
  auto fresh = pool->Acquire(Screen.get());
  EXPECT_EQ(256, fresh->Width);
}

TEST_F(RTPool, ATextureOutlivingItsPoolIsFreedNormally) {
  auto pool = MakeRef<TRenderTargetManager>(false, false, false);
  pool->SetSize(32, 32);
  auto t = pool->Acquire(Screen.get());
  pool.reset();
  EXPECT_EQ(nullptr, t->Pool);
  t.reset();  // no pool to return to: destroyed (ASan catches a dangling pool)
}

}  // namespace
