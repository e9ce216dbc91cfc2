// The decode-ahead extractor against a scripted source: frames by index at
// 25 fps, decodes that can be held back one by one, seeks that land on an
// earlier key frame, decodes that raise.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <array>
#include <atomic>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "render3d/video/tqVideoFrameExtractor.h"
#include "tests/render3d/ExtractorWait.h"

namespace {

using namespace std::chrono_literals;

// Frames of 40 ms; frame n's picture is n. Decodes wait for permits while
// gated; a seek lands on the key frame at or before its target.
class TScriptSource : public TFrameSource {
 public:
  explicit TScriptSource(int32_t frames, int32_t keyInterval = 1) : KeyInterval(keyInterval) {
    Params.FrameRate = 25;
    Params.FrameCount = frames;
    Params.Width = 16;
    Params.Height = 16;
  }

  int32_t KeyInterval;
  int32_t ThrowAt = -1;   // the decode of this index raises
  int32_t Picture = 999;  // what a frame reads without a decode
  int32_t LastSeekIndex = -1;

  bool ReadFrameAt(double timeMs, TFrameInfo& info) override {
    {
      std::lock_guard<std::mutex> l(M);
      Calls.push_back(-1);
    }
    const int32_t target = static_cast<int32_t>(TimeToFrame(timeMs));
    CurrentIndex = target - target % KeyInterval;
    LastSeekIndex = CurrentIndex;
    return ReadNextFrame(info);
  }
  bool DecodeFrame(int32_t index) override {
    std::unique_lock<std::mutex> l(M);
    ++Entered;
    Cv.notify_all();
    Cv.wait(l, [&] { return !Gated || Permits > 0; });
    if (Gated) --Permits;
    Calls.push_back(index);
    ++Decodes;
    Cv.notify_all();
    if (index == ThrowAt) throw std::runtime_error("broken packet");
    if (index < 0 || index >= Params.FrameCount) return false;
    Picture = index;
    return true;
  }
  bool ReadNextFrame(TFrameInfo& info) override {
    if (!TFrameSource::ReadNextFrame(info)) return false;
    // As a source reading by time does: each frame is given a length of its
    // own guess, here longer than the frame's.
    if (GuessedLengthMs > 0) info.NextTime = info.Time + GuessedLengthMs;
    return true;
  }
  bool GetYUVImage(TYUVImage*) override { return false; }
  bool GetBitmap(TSysBitmap*) override { return false; }

  double GuessedLengthMs = 0;  // 0: frames end where the next starts

  void Gate() {
    std::lock_guard<std::mutex> l(M);
    Gated = true;
  }
  void Allow(int n) {
    std::lock_guard<std::mutex> l(M);
    Permits += n;
    Cv.notify_all();
  }
  void Open() {
    std::lock_guard<std::mutex> l(M);
    Gated = false;
    Cv.notify_all();
  }
  bool WaitDecodes(int n) {
    std::unique_lock<std::mutex> l(M);
    return Cv.wait_for(l, 5s, [&] { return Decodes >= n; });
  }
  // Waits until the worker has started n decodes (held at the gate or done).
  bool WaitEntered(int n) {
    std::unique_lock<std::mutex> l(M);
    return Cv.wait_for(l, 5s, [&] { return Entered >= n; });
  }
  int DecodeCount() {
    std::lock_guard<std::mutex> l(M);
    return Decodes;
  }
  std::vector<int32_t> CallLog() {
    std::lock_guard<std::mutex> l(M);
    return Calls;
  }

 private:
  std::mutex M;
  std::condition_variable Cv;
  bool Gated = false;
  int Permits = 0;
  int Decodes = 0;
  int Entered = 0;
  std::vector<int32_t> Calls;  // -1 for a seek, else the decoded index
};

// A frame that keeps the picture number the source held when it read it.
class TPictureFrame : public TVideoFrame {
 public:
  using TVideoFrame::TVideoFrame;
  int32_t Picture = -1;
  bool ReadImage(TVideoSource* source) override {
    Picture = static_cast<TScriptSource*>(source)->Picture;
    return true;
  }
};

class TPictureFactory : public TVideoFrameFactory {
 public:
  TRefPtr<TVideoFrame> CreateFrame(TVideoSource* source) override { return MakeRef<TPictureFrame>(source); }
};

int32_t PictureOf(TVideoFrame* f) { return f ? static_cast<TPictureFrame*>(f)->Picture : -2; }

class VideoExtractor : public ::testing::Test {
 protected:
  void TearDown() override {
    if (Source) Source->Open();
    Factory.reset();  // stops and frees every extractor
    Source.reset();
  }
  TVideoFrameExtractor* Make(int32_t frames, double start, int32_t keyInterval = 1, bool gated = false) {
    Source = MakeRef<TScriptSource>(frames, keyInterval);
    if (gated) Source->Gate();
    return Factory->CreateExtractor(Source.get(), start);
  }
  // Waits (bounded) until the extractor is ready.
  static bool WaitReadyBounded(TVideoFrameExtractor* e) { return extractortest::WaitReadyWithin(e, 5s); }
  static std::vector<double> CurrentStarts(TVideoFrameExtractor* e) {
    std::vector<double> r;
    for (int32_t i = 0; i < e->CurrentFrameCount(); ++i) r.push_back(e->GetCurrentFrame(i)->Info.Time);
    return r;
  }

  TRefPtr<TPictureFactory> Factory = MakeRef<TPictureFactory>();
  TRefPtr<TScriptSource> Source;
};

TEST_F(VideoExtractor, StartAtZeroShowsTheHeldPictureFirstAndThenDecodesOn) {
  TVideoFrameExtractor* e = Make(50, 0, 1, true);
  // Nothing is decoded yet: the first frame carries the held picture.
  for (int i = 0; i < 200 && e->CurrentFrameCount() == 0; ++i) {
    e->Update(0);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(1, e->CurrentFrameCount());
  EXPECT_EQ(999, PictureOf(e->GetCurrentFrame(0)));
  EXPECT_EQ(0, Source->DecodeCount());
  Source->Open();
  EXPECT_TRUE(WaitReadyBounded(e));
  EXPECT_EQ(0, PictureOf(e->GetCurrentFrame(0)));
  const std::vector<int32_t> calls = Source->CallLog();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(0, calls[0]);  // decoding on, no seek
}

TEST_F(VideoExtractor, StartAboveZeroSeeksFirst) {
  TVideoFrameExtractor* e = Make(50, 1010);
  ASSERT_TRUE(WaitReadyBounded(e));
  EXPECT_EQ(-1, Source->CallLog().at(0));
  TVideoFrame* f = e->GetCurrentFrame(0);
  ASSERT_TRUE(f);
  EXPECT_EQ(25, PictureOf(f));
  EXPECT_DOUBLE_EQ(1000, f->Info.Time);
  EXPECT_TRUE(f->SeekFrame);
}

TEST_F(VideoExtractor, SetTimeSeeksOnlyOutsideTheDecodedWindow) {
  TVideoFrameExtractor* e = Make(50, 0);
  ASSERT_TRUE(WaitReadyBounded(e));
  const int32_t generation = e->GetGeneration();
  const std::vector<double> starts = CurrentStarts(e);
  ASSERT_GE(starts.size(), 2u);
  const double inside = e->GetCurrentFrame(e->CurrentFrameCount() - 1)->Info.Time + 10;
  e->SetTime(inside);
  EXPECT_FALSE(e->GetSeekRequested());
  EXPECT_EQ(generation, e->GetGeneration());

  // Far ahead: a new generation, and only the first frame stays on screen.
  e->SetTime(1500);
  EXPECT_EQ(generation + 1, e->GetGeneration());
  EXPECT_EQ(1, e->CurrentFrameCount());
  ASSERT_TRUE(WaitReadyBounded(e));
  EXPECT_DOUBLE_EQ(1480, e->GetCurrentFrame(0)->Info.Time);
  EXPECT_EQ(e->GetGeneration(), e->GetCurrentFrame(0)->Generation);
}

TEST_F(VideoExtractor, ASeekWhileBlendingKeepsBothFrames) {
  TVideoFrameExtractor* e = Make(50, 0);
  e->SetInterpolate(true);
  ASSERT_TRUE(WaitReadyBounded(e));
  EXPECT_FLOAT_EQ(0.25f, e->Update(50));  // 10 ms into the 40 ms frame from 40
  Source->Gate();
  e->SetTime(1500);
  // The blended pair stays on screen while the worker seeks.
  EXPECT_EQ(2, e->CurrentFrameCount());
  EXPECT_FLOAT_EQ(0.25f, e->Update(1500));
  Source->Open();
  ASSERT_TRUE(WaitReadyBounded(e));
  EXPECT_DOUBLE_EQ(1480, e->GetCurrentFrame(0)->Info.Time);
}

TEST_F(VideoExtractor, AfterASeekNotReadyUntilTheDecodeAheadIsFull) {
  TVideoFrameExtractor* e = Make(100, 0);
  ASSERT_TRUE(WaitReadyBounded(e));
  Source->Gate();
  const int before = Source->DecodeCount();
  e->SetTime(2000);
  // The seek frame is held back until the next decode shows it is the last
  // one before the target; then frames until the worker has taken every
  // free one (the kept frame comes back free when the seek frame arrives).
  for (int k = 1; k <= 3; ++k) {
    Source->Allow(1);
    ASSERT_TRUE(Source->WaitDecodes(before + k));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(e->IsReady()) << k;
  }
  Source->Open();
  ASSERT_TRUE(WaitReadyBounded(e));
  // Full: at most the frame the worker decodes is not current.
  ASSERT_GE(e->CurrentFrameCount(), TVideoFrameExtractor::FrameCount - 1);
  for (int32_t i = 0; i < e->CurrentFrameCount(); ++i) {
    EXPECT_EQ(e->GetGeneration(), e->GetCurrentFrame(i)->Generation);
    EXPECT_DOUBLE_EQ(2000 + 40.0 * i, e->GetCurrentFrame(i)->Info.Time);
  }
}

// A single drawing waits for its own frame and the one after it, not for
// the decode-ahead to fill.
TEST_F(VideoExtractor, WaitFrameSettledAtTheStartNeedsOnlyTheFrameAndItsSuccessor) {
  TVideoFrameExtractor* e = Make(50, 0, 1, true);
  // The held picture (a frame of no length), frame 0 and frame 1.
  Source->Allow(2);
  extractortest::TSettledWait settled(e);
  ASSERT_TRUE(settled.ReturnedWithin(5s)) << "waited for more than two decodes";
  EXPECT_TRUE(settled.Result());
  EXPECT_EQ(2, Source->DecodeCount());
  ASSERT_EQ(2, e->CurrentFrameCount());
  EXPECT_EQ(0, PictureOf(e->GetCurrentFrame(0)));
  EXPECT_DOUBLE_EQ(40, e->GetCurrentFrame(0)->Info.NextTime);
}

// A frame's own length is a guess until the next frame is there: a time
// past the frame's real end but inside the guess waits for the next frame.
TEST_F(VideoExtractor, WaitFrameSettledDoesNotTrustTheLengthASourceGuesses) {
  TVideoFrameExtractor* e = Make(50, 0, 1, true);
  Source->GuessedLengthMs = 100;
  Source->Allow(3);  // frames 0 to 2; the worker then waits at frame 3
  ASSERT_TRUE(Source->WaitDecodes(3));
  ASSERT_TRUE(Source->WaitEntered(4));
  e->Update(130);  // frame 3 (120 to 160) shows; frame 2 is guessed to last to 180
  extractortest::TSettledWait settled(e);
  EXPECT_FALSE(settled.ReturnedWithin(50ms)) << "frame 2 was taken for 130 ms";
  // Frame 3, and frame 4 that ends it.
  Source->Allow(2);
  ASSERT_TRUE(settled.ReturnedWithin(5s));
  EXPECT_TRUE(settled.Result());
  EXPECT_EQ(3, PictureOf(e->GetCurrentFrame(0)));
}

TEST_F(VideoExtractor, WaitFrameSettledPastTheEndGivesTheLastFrame) {
  TVideoFrameExtractor* e = Make(3, 0);
  ASSERT_TRUE(WaitReadyBounded(e));
  e->Update(500);
  extractortest::TSettledWait settled(e);
  ASSERT_TRUE(settled.ReturnedWithin(5s));
  EXPECT_TRUE(settled.Result());
  ASSERT_EQ(1, e->CurrentFrameCount());
  EXPECT_EQ(2, PictureOf(e->GetCurrentFrame(0)));
}

TEST_F(VideoExtractor, PlayingPastTheEndKeepsTheLastFrame) {
  TVideoFrameExtractor* e = Make(10, 0);
  for (double t = 0; t <= 1000; t += 40) {
    e->Update(t);
    ASSERT_TRUE(WaitReadyBounded(e)) << t;
  }
  EXPECT_TRUE(e->GetEndOfStream());
  ASSERT_EQ(1, e->CurrentFrameCount());
  EXPECT_EQ(9, PictureOf(e->GetCurrentFrame(0)));
  EXPECT_TRUE(e->GetCurrentFrame(0)->Info.IsLast);
}

TEST_F(VideoExtractor, ASeekThatLandsEarlyKeepsOnlyTheLastFrameBeforeTheTarget) {
  // Key frames every 10: a seek to frame 25 decodes 20 to 25 first.
  TVideoFrameExtractor* e = Make(100, 1000, 10);
  ASSERT_TRUE(WaitReadyBounded(e));
  EXPECT_EQ(20, Source->LastSeekIndex);
  const std::vector<double> starts = CurrentStarts(e);
  ASSERT_FALSE(starts.empty());
  EXPECT_DOUBLE_EQ(1000, starts[0]);
  for (size_t i = 1; i < starts.size(); ++i) EXPECT_DOUBLE_EQ(1000 + 40.0 * i, starts[i]);
  EXPECT_TRUE(e->GetCurrentFrame(0)->SeekFrame);
}

TEST_F(VideoExtractor, TheSequenceCounterWrapsToOne) {
  TVideoFrameExtractor* e = Make(100, 0, 1, true);
  // The worker holds frame 2 at the gate when the counter changes.
  ASSERT_TRUE(Source->WaitEntered(1));
  e->Lock();
  e->SequenceCounter = std::numeric_limits<int32_t>::max();
  e->Leave();
  Source->Open();
  ASSERT_TRUE(WaitReadyBounded(e));
  // The held picture took 1 and the first decode 2 before the change.
  std::vector<int32_t> numbers;
  for (int32_t i = 0; i < e->CurrentFrameCount(); ++i) numbers.push_back(e->GetCurrentFrame(i)->Info.Index);
  ASSERT_GE(numbers.size(), 4u);
  EXPECT_EQ(2, numbers[0]);
  EXPECT_EQ(std::numeric_limits<int32_t>::max(), numbers[1]);
  EXPECT_EQ(1, numbers[2]);
  EXPECT_EQ(2, numbers[3]);
}

TEST_F(VideoExtractor, ARaisingDecodeEndsTheStreamAndWaitReadyReturns) {
  Source = MakeRef<TScriptSource>(50);
  Source->ThrowAt = 3;
  TVideoFrameExtractor* e = Factory->CreateExtractor(Source.get(), 200);
  // The seek lands on 5; 3 is never decoded.
  ASSERT_TRUE(WaitReadyBounded(e));
  e->SetTime(120);
  WaitReadyBounded(e);
  EXPECT_TRUE(e->GetEndOfStream());
  // A later seek clears the end and decodes again.
  e->SetTime(1000);
  EXPECT_TRUE(WaitReadyBounded(e));
  EXPECT_DOUBLE_EQ(1000, e->GetCurrentFrame(0)->Info.Time);
}

// A decode for a position given up ends badly (past the end) while the
// consumer already asked for another: that end belongs to the old position
// and must not keep the worker from the new seek.
TEST_F(VideoExtractor, TheEndOfAnAbandonedPositionDoesNotBlockTheNextSeek) {
  TVideoFrameExtractor* e = Make(10, 0, 1, true);
  ASSERT_TRUE(Source->WaitEntered(1));  // decoding frame 1 after the held picture
  e->SetTime(5000);                     // the end: frame 10 does not exist
  Source->Allow(1);
  ASSERT_TRUE(Source->WaitEntered(2));  // that seek's decode is held now
  e->SetTime(120);
  Source->Open();
  ASSERT_TRUE(WaitReadyBounded(e));
  EXPECT_FALSE(e->GetEndOfStream());
  EXPECT_DOUBLE_EQ(120, e->GetCurrentFrame(0)->Info.Time);
  EXPECT_EQ(3, PictureOf(e->GetCurrentFrame(0)));
}

TEST_F(VideoExtractor, ASourceWithoutDurationShowsItsHeldPicture) {
  TVideoFrameExtractor* e = Make(0, 0);
  ASSERT_TRUE(WaitReadyBounded(e));
  EXPECT_TRUE(e->GetEndOfStream());
  ASSERT_EQ(1, e->CurrentFrameCount());
  EXPECT_EQ(999, PictureOf(e->GetCurrentFrame(0)));
  e->Update(5000);  // clamped to 0
  EXPECT_TRUE(e->IsReady());
}

TEST_F(VideoExtractor, ChangeCountTellsWhenAnotherPictureShows) {
  TVideoFrameExtractor* e = Make(50, 0);
  ASSERT_TRUE(WaitReadyBounded(e));
  const int32_t c0 = e->GetChangeCount();
  e->Update(10);  // the same frame
  EXPECT_EQ(c0, e->GetChangeCount());
  e->Update(45);  // the next one
  EXPECT_EQ(c0 + 1, e->GetChangeCount());
  e->SetInterpolate(true);  // now blending 5 ms into it
  EXPECT_EQ(c0 + 2, e->GetChangeCount());
  EXPECT_FLOAT_EQ(0.125f, e->GetBlend());
}

TEST_F(VideoExtractor, AFailedDecodeEndsTheStream) {
  TVideoFrameExtractor* e = Make(50, 0);
  e->SetTime(5000);  // clamped to the duration: frame 50 does not exist
  WaitReadyBounded(e);
  EXPECT_TRUE(e->GetEndOfStream());
}

TEST_F(VideoExtractor, ResetLetsTheFactoryFreeTheExtractorOnceItsWorkerEnded) {
  TVideoFrameExtractor* e = Make(50, 0);
  ASSERT_TRUE(WaitReadyBounded(e));
  // A source serves one extractor: its decodes are not thread-safe.
  TRefPtr<TScriptSource> second = MakeRef<TScriptSource>(50);
  TVideoFrameExtractor* other = Factory->CreateExtractor(second.get(), 0);
  ASSERT_EQ(2u, Factory->Extractors.size());
  e->Reset();
  for (int i = 0; i < 500 && Factory->Extractors.size() > 1; ++i) {
    std::this_thread::sleep_for(2ms);
    Factory->CollectExtractors(false);
  }
  ASSERT_EQ(1u, Factory->Extractors.size());
  EXPECT_EQ(other, Factory->Extractors[0]);
  EXPECT_EQ(nullptr, Factory->CreateExtractor(nullptr, 0));
}

TEST_F(VideoExtractor, FreeingTheFactoryStopsRunningWorkers) {
  Make(50, 0);
  TRefPtr<TScriptSource> second = MakeRef<TScriptSource>(50);
  Factory->CreateExtractor(second.get(), 800);
  Factory.reset();
  SUCCEED();
}

// A frame of three planes, written one after the other as a decoder's
// picture copy does; every plane carries the index of the frame decoded.
class TPlanesFrame : public TVideoFrame {
 public:
  using TVideoFrame::TVideoFrame;
  std::array<std::atomic<int32_t>, 3> Planes{};
  bool ReadImage(TVideoSource* source) override {
    const int32_t picture = static_cast<TScriptSource*>(source)->Picture;
    for (auto& plane : Planes) {
      plane.store(picture);
      std::this_thread::sleep_for(20us);
    }
    return true;
  }
};

class TPlanesFactory : public TVideoFrameFactory {
 public:
  TRefPtr<TVideoFrame> CreateFrame(TVideoSource* source) override { return MakeRef<TPlanesFrame>(source); }
};

// Seeks from a second thread give the frames on screen up again and again;
// a frame held for drawing must stay one frame, plane for plane, until the
// draw lets it go.
TEST(VideoExtractorDraw, SeekStormNeverWritesIntoAFrameBeingDrawn) {
  auto source = MakeRef<TScriptSource>(1000000);
  auto factory = MakeRef<TPlanesFactory>();
  TVideoFrameExtractor* e = factory->CreateExtractor(source.get(), 0);
  std::atomic<bool> stop{false};
  std::thread storm([&] {
    std::mt19937 rng(11);
    while (!stop.load()) {
      e->SetTime(static_cast<double>(rng() % 4000000));
      std::this_thread::sleep_for(30us);
    }
  });
  int drawn = 0, torn = 0;
  for (int i = 0; i < 4000 && torn == 0; ++i) {
    const TVideoFrameHold hold = e->HoldCurrentFrame(0);
    if (!hold) {
      std::this_thread::sleep_for(20us);
      continue;
    }
    auto* frame = static_cast<TPlanesFrame*>(hold.get());
    const int32_t first = frame->Planes[0].load();
    for (int pass = 0; pass < 3; ++pass) {
      std::this_thread::sleep_for(30us);
      for (auto& plane : frame->Planes)
        if (plane.load() != first) ++torn;
    }
    ++drawn;
  }
  stop = true;
  storm.join();
  factory.reset();
  EXPECT_GT(drawn, 100);
  EXPECT_EQ(torn, 0) << "a frame was decoded into while it was drawn";
}

}  // namespace
