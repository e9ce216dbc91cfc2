// The trimming bar's preview: its size and time label, and the worker that
// extracts frames for it (one request waiting, results on the user-interface
// thread, never a source freed under a decode).
#include "app/converter/VCTrimControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/text/tqUnicode.h"
#include "imaging/SysBitmap.h"
#include "tests/support/FreshApplication.h"

namespace {

TEST(TrimPreview, TheSizeFitsTheDisplaySizeInto250By200) {
  const struct {
    int32_t w, h, rotation;
    double scale;
    int32_t ew, eh;
  } cases[] = {
      {1920, 1080, 0, 1.0, 250, 141},
      {1920, 1080, 90, 1.0, 112, 200},  // 112.5 goes to the even side
      {1920, 1080, -90, 1.0, 112, 200},
      {1920, 1080, 180, 1.0, 250, 141},
      {1920, 1080, 0, 1.5, 375, 211},
      {640, 480, 0, 1.0, 250, 188},  // 187.5 to the even side
      {480, 640, 0, 1.0, 150, 200},  // 1.25 x 640 >= 480: the height fills
      {1000, 800, 0, 1.0, 250, 200},
      {0, 0, 0, 1.0, 250, 200},
  };
  for (const auto& c : cases) {
    const TSize s = TrimPreviewSize(c.w, c.h, c.rotation, c.scale);
    EXPECT_EQ(c.ew, s.Width) << c.w << "x" << c.h << " at " << c.rotation;
    EXPECT_EQ(c.eh, s.Height) << c.w << "x" << c.h << " at " << c.rotation;
  }
}

TEST(TrimPreview, TheTimeLabelHasNoLeadingZerosOnTheMilliseconds) {
  const struct {
    int64_t ms;
    const char16_t* text;
  } cases[] = {
      {65007, u"1:05:7"}, {7, u"0:7"},          {59999, u"59:999"},
      {60000, u"1:00:0"}, {3600000, u"1:00:00:0"}, {3723004, u"1:02:03:4"},
      {-5, u"0:0"},
  };
  for (const auto& c : cases) EXPECT_EQ(String(c.text), TrimTimeText(c.ms)) << c.ms;
}

// A source of 25 frames a second whose pictures are one colour per frame
// index; a decode can be held until the test lets it go.
class TFakeSource : public TFrameSource {
 public:
  TFakeSource(int32_t w, int32_t h, std::shared_ptr<std::atomic<int>> alive) : Alive(std::move(alive)) {
    Params.Width = w;
    Params.Height = h;
    Params.FrameRate = 25;
    Params.FrameCount = 250;
    ++*Alive;
  }
  bool DecodeFrame(int32_t index) override {
    Decoding = true;
    {
      std::unique_lock<std::mutex> lk(Gate);
      Entered = true;
      Changed.notify_all();
      Changed.wait(lk, [&] { return Open; });
    }
    Decoded.push_back(index);
    Decoding = false;
    return true;
  }
  bool GetYUVImage(TYUVImage*) override { return false; }
  bool GetBitmap(TSysBitmap* bitmap) override {
    const int32_t i = Decoded.empty() ? 0 : Decoded.back();
    for (int32_t y = 0; y < bitmap->Height; ++y)
      for (int32_t x = 0; x < bitmap->Width; ++x)
        bitmap->Row32(y)[x] = 0xFF000000u | static_cast<uint32_t>(i) | (x == 0 && y == 0 ? 0xFF0000u : 0u);
    return true;
  }
  void Release() {
    std::lock_guard<std::mutex> lk(Gate);
    Open = true;
    Changed.notify_all();
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lk(Gate);
    return Changed.wait_for(lk, std::chrono::seconds(10), [&] { return Entered; });
  }
  // Shared: the worker may drop the last reference after the test ended.
  std::shared_ptr<std::atomic<int>> Alive;
  std::atomic<bool> Decoding{false};
  std::mutex Gate;
  std::condition_variable Changed;
  bool Open = false, Entered = false;
  std::vector<int32_t> Decoded;

 protected:
  void Cleanup() override {
    // Freed while its decode runs would be the fault the loader avoids.
    if (Decoding) ADD_FAILURE() << "the source was freed during a decode";
    --*Alive;
    TFrameSource::Cleanup();
  }
};

class FrameLoader : public ::testing::Test {
 protected:
  void SetUp() override { App = testsupport::FreshApplication(); }
  // The worker drops its references when it ends, maybe after the test's
  // own went: everything is gone before the fixture goes.
  void TearDown() override { EXPECT_TRUE(WaitGone()); }
  bool WaitGone() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Alive->load() > 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Alive->load() == 0;
  }
  TRefPtr<TVideoFrameLoader> Make(int32_t w, int32_t h, int32_t rotation, bool held) {
    return MakeRef<TVideoFrameLoader>(
        0,
        [this](TVideoFrameLoader* loader) {
          // One result waits at most: a later post may find it taken.
          if (TRefPtr<TVideoFrameData> r = loader->TakeResult()) Results.push_back(r);
        },
        [=, this](const String&, TVideoParams& params) {
          auto s = MakeRef<TFakeSource>(w, h, Alive);
          if (!held) s->Open = true;
          params = s->Params;
          params.Rotation = rotation;
          Last = s.get();
          return TRefPtr<TFrameSource>(s);
        });
  }
  TWinApplication* App = nullptr;
  std::vector<TRefPtr<TVideoFrameData>> Results;
  std::shared_ptr<std::atomic<int>> Alive = std::make_shared<std::atomic<int>>(0);
  TFakeSource* Last = nullptr;
};

TEST_F(FrameLoader, WithoutAFileNothingIsAskedAndNothingArrives) {
  TRefPtr<TVideoFrameLoader> loader = Make(32, 16, 0, false);
  EXPECT_EQ(u"", loader->Request(1000));
  testsupport::PumpUntil(App, [] { return false; }, 0.2);
  EXPECT_TRUE(Results.empty());
  EXPECT_EQ(0, loader->Extracted());
  loader->Terminate();
  loader->WaitFor();
}

TEST_F(FrameLoader, TheNewestRequestWinsAndTheFrameArrivesUpright) {
  TRefPtr<TVideoFrameLoader> loader = Make(32, 16, -270, true);  // a quarter turn
  loader->SetFile(u"clip.mp4");
  const String first = loader->Request(40);
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(testsupport::PumpUntil(App, [&] { return Last != nullptr; }));
  ASSERT_TRUE(Last->WaitEntered());
  // While frame 1 decodes, two more requests: only the second is made.
  const String second = loader->Request(400);
  const String third = loader->Request(2000);
  EXPECT_NE(second, third);
  Last->Release();
  ASSERT_TRUE(testsupport::PumpUntil(
      App, [&] { return loader->Extracted() == 2 && !Results.empty() && Results.back()->RequestId == third; }));
  testsupport::PumpUntil(App, [] { return false; }, 0.1);
  EXPECT_EQ(2, loader->Extracted());
  EXPECT_EQ((std::vector<int32_t>{1, 50}), Last->Decoded);
  ASSERT_LE(Results.size(), 2u);
  EXPECT_EQ(third, Results.back()->RequestId);
  EXPECT_EQ(50, Results.back()->FrameIndex);
  EXPECT_EQ(2000, Results.back()->TimeMs);
  // 32 x 16 turned a quarter: 16 x 32, the marked corner at the top right.
  ASSERT_TRUE(Results.back()->Image);
  EXPECT_EQ(16, Results.back()->Image->Width());
  EXPECT_EQ(32, Results.back()->Image->Height());
  TSysBitmap* b = Results.back()->Image->GetSysBitmap(true, false, false);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(0xFFFF0000u | 50u, b->Row32(0)[15]);
  loader->Terminate();
  loader->WaitFor();
}

// The owner lets go after waiting briefly while a decode still runs: the
// worker finishes it with its own references, posts nothing and frees the
// source itself.
TEST_F(FrameLoader, ReleasedDuringADecodeNothingIsFreedUnderItAndNothingArrives) {
  TRefPtr<TVideoFrameLoader> loader = Make(32, 16, 0, true);
  loader->SetFile(u"clip.mp4");
  loader->Request(1000);
  ASSERT_TRUE(testsupport::PumpUntil(App, [&] { return Last != nullptr; }));
  ASSERT_TRUE(Last->WaitEntered());
  TFakeSource* source = Last;
  loader->Terminate();
  EXPECT_FALSE(loader->WaitForTimeout(100));
  loader.reset();  // the owner's reference goes; the decode still runs
  EXPECT_EQ(1, Alive->load());
  source->Release();
  EXPECT_TRUE(WaitGone());
  testsupport::PumpUntil(App, [] { return false; }, 0.2);
  EXPECT_TRUE(Results.empty());
}

TEST_F(FrameLoader, AFileChangedDuringADecodeFreesTheOldSourceOnlyAfterIt) {
  TRefPtr<TVideoFrameLoader> loader = Make(8, 8, 0, true);
  loader->SetFile(u"a.mp4");
  loader->Request(0);
  ASSERT_TRUE(testsupport::PumpUntil(App, [&] { return Last != nullptr; }));
  ASSERT_TRUE(Last->WaitEntered());
  TFakeSource* first = Last;
  loader->SetFile(u"b.mp4");
  EXPECT_EQ(1, Alive->load());
  first->Release();
  EXPECT_TRUE(WaitGone());
  loader->Terminate();
  loader->WaitFor();
}

TEST_F(FrameLoader, AnotherFileIsOpenedForTheNextRequest) {
  TRefPtr<TVideoFrameLoader> loader = Make(8, 8, 0, false);
  loader->SetFile(u"a.mp4");
  loader->Request(0);
  ASSERT_TRUE(testsupport::PumpUntil(App, [&] { return Results.size() == 1; }));
  TFakeSource* first = Last;
  loader->SetFile(u"b.mp4");
  loader->Request(0);
  ASSERT_TRUE(testsupport::PumpUntil(App, [&] { return Results.size() == 2; }));
  EXPECT_NE(first, Last);
  EXPECT_EQ(1, Alive->load());  // the first source went with the change
  loader->Terminate();
  loader->WaitFor();
}

}  // namespace
