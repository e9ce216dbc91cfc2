#include "media/tqWaveOut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/threads/zqThreads2.h"
#include "host/sound/HostSound.h"
#include "media/tqDSWaveOut.h"

namespace {

// 16-bit stereo frames of one value, for a given length (or without end).
class TConstSource : public TAudioSource {
 public:
  TConstSource(int16_t value, double durationMs) : TAudioSource(MakeMixFormat(44100), durationMs, 0), Value(value) {}
  int16_t Value;
  std::atomic<int64_t> Delivered{0};
  int32_t ReadData(void* buffer, int32_t, int32_t count) override {
    int64_t left = Size - Position;
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, left)) / 4 * 4;
    int16_t* s = static_cast<int16_t*>(buffer);
    for (int32_t i = 0; i < n / 2; ++i) s[i] = Value;
    Delivered += n;
    return n;
  }
};

// A wave output on the silent device, and what that device consumed.
struct TSilentOutput {
  TSilentOutput() {
    SetSoundDeviceName(kSilentSoundDevice);
    Out = MakeRef<TDSWaveOut>();
    SetSoundDeviceName("default");
    // A buffer's thread may still be handing over a block when the output
    // goes: what it writes to outlives this object.
    SetSilentSoundTap([heard = Heard](const int16_t* s, uint32_t frames, uint16_t channels) {
      std::lock_guard<std::mutex> lk(heard->Lock);
      heard->Samples.insert(heard->Samples.end(), s, s + frames * channels);
    });
  }
  ~TSilentOutput() { SetSilentSoundTap(nullptr); }
  std::vector<int16_t> Taken() {
    std::lock_guard<std::mutex> lk(Heard->Lock);
    return Heard->Samples;
  }
  TRefPtr<TDSWaveOut> Out;
  struct THeard {
    std::mutex Lock;
    std::vector<int16_t> Samples;
  };
  std::shared_ptr<THeard> Heard = std::make_shared<THeard>();
};

const TAudioFormat kMix = MakeMixFormat(44100);

}  // namespace

TEST(WaveOut, VolumeLevels) {
  struct TCase {
    float volume;
    int32_t level;
  } cases[] = {{1.0f, 0},      {0.5f, -600}, {0.25f, -1200},  {0.00001f, -9966},
               {0.0f, -10000}, {2.0f, 0},    {-1.0f, -10000}, {NAN, -10000}};
  for (const TCase& c : cases) EXPECT_EQ(VolumeToDSLevel(c.volume), c.level) << c.volume;
  EXPECT_FLOAT_EQ(DSLevelToVolume(0), 1.0f);
  EXPECT_FLOAT_EQ(DSLevelToVolume(5), 1.0f);
  EXPECT_FLOAT_EQ(DSLevelToVolume(-600), 0.5f);
  EXPECT_FLOAT_EQ(DSLevelToVolume(-10000), 0.0f);
}

TEST(WaveOut, LockErrorTexts) {
  struct TCase {
    HRESULT code;
    const char16_t* text;
  } cases[] = {{DSERR_INVALIDPARAM, u"DSERR_INVALIDPARAM"},
               {DSERR_INVALIDCALL, u"DSERR_INVALIDCALL"},
               {DSERR_PRIOLEVELNEEDED, u"DSERR_PRIOLEVELNEEDED"},
               {DSERR_BUFFERLOST, u"DSERR_BUFFERLOST"},
               {static_cast<HRESULT>(0x8878000Au), u"Unknown DSERR_ERROR = $8878000A"}};
  for (const TCase& c : cases) EXPECT_EQ(TDSWaveOutBuf::DSErrorText(c.code), c.text);
}

TEST(WaveOut, DefaultFormatAndBuffers) {
  TSilentOutput out;
  ASSERT_TRUE(out.Out->HasDevice());
  TAudioFormat f;
  out.Out->GetDefaultFormat(f);
  EXPECT_EQ(f, kMix);
  TRefPtr<TWaveOutBuf> b = TRefPtr<TWaveOutBuf>::Adopt(out.Out->CreateBuffer(f, 176400));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->BytesPerFrame, 4);
  EXPECT_EQ(b->WaveOut.get(), out.Out.get());
  // Formats the device does not play give no buffer.
  TAudioFormat f8 = f;
  f8.BitsPerSample = 8;
  EXPECT_EQ(out.Out->CreateBuffer(f8, 88200), nullptr);
  // Volumes are cached; a new buffer reads the device's level.
  EXPECT_FLOAT_EQ(b->GetVolume(), 1.0f);
  b->SetVolume(0.5f);
  EXPECT_FLOAT_EQ(b->GetVolume(), 0.5f);
  int32_t level = 0;
  static_cast<TDSWaveOutBuf*>(b.get())->DSBuffer->GetVolume(&level);
  EXPECT_EQ(level, -600);
}

// The first fill leaves one frame free; a refill fills what was played.
TEST(WaveOut, RefillKeepsOneFrameBeforeThePlayCursor) {
  TSilentOutput out;
  const int32_t bytes = 4410 * 4;  // 100 ms: the cursor wraps quickly
  TRefPtr<TDSWaveOutBuf> b =
      TRefPtr<TDSWaveOutBuf>::Adopt(static_cast<TDSWaveOutBuf*>(out.Out->CreateBuffer(kMix, bytes)));
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->Refill());  // no fill procedure
  int64_t asked = 0;
  b->FillProc = [&](uint8_t* buf, int32_t high, int32_t count) {
    EXPECT_EQ(high, count - 1);
    asked += count;
    std::fill(buf, buf + count, uint8_t{1});
    return count;
  };
  ASSERT_TRUE(b->Refill());
  EXPECT_EQ(asked, bytes - 4);
  EXPECT_EQ(b->WritePos, bytes - 4);
  ASSERT_TRUE(b->Refill());
  EXPECT_EQ(asked, bytes - 4);  // nothing played: nothing free

  b->Play();
  EXPECT_TRUE(b->IsPlaying);
  int64_t last = 0;
  for (int i = 0; i < 40; ++i) {
    SysSleep(10);
    ASSERT_TRUE(b->Refill());
    int64_t p = b->GetPlayPosition();
    EXPECT_GE(p, last);
    last = p;
  }
  b->Stop();
  // Some 400 ms played through a 100 ms buffer: the position grew across
  // the wraps, and the refills kept up with it.
  EXPECT_GT(last, 3 * bytes);
  EXPECT_GT(b->WrapBytes, 2 * bytes);
  EXPECT_GE(asked, last - 4);
}

TEST(WaveOut, StopPositionFadesWhatIsStillToPlay) {
  TSilentOutput out;
  TRefPtr<TDSWaveOutBuf> b =
      TRefPtr<TDSWaveOutBuf>::Adopt(static_cast<TDSWaveOutBuf*>(out.Out->CreateBuffer(kMix, 176400 * 2)));
  ASSERT_NE(b, nullptr);
  b->FillProc = [](uint8_t* buf, int32_t, int32_t count) {
    int16_t* s = reinterpret_cast<int16_t*>(buf);
    for (int32_t i = 0; i < count / 2; ++i) s[i] = 16000;
    return count;
  };
  b->Refill();
  b->Play();
  SysSleep(50);
  b->Stop();  // the cursors stand still now
  int64_t play = b->GetPlayPosition();
  // No fade: the play position itself.
  EXPECT_EQ(b->GetStopPosition(0), play);
  // 1 ms at 44,100 Hz: 44 frames of 4 bytes.
  EXPECT_EQ(b->GetStopPosition(1), play + 176);
  uint32_t cursor = 0, write = 0;
  ASSERT_EQ(b->DSBuffer->GetCurrentPosition(&cursor, &write), DS_OK);
  void* p1;
  void* p2;
  uint32_t n1, n2;
  ASSERT_EQ(b->DSBuffer->Lock(write, 1000, &p1, &n1, &p2, &n2, 0), DS_OK);
  std::vector<int16_t> s(500);
  std::memcpy(s.data(), p1, n1);
  if (p2) std::memcpy(reinterpret_cast<uint8_t*>(s.data()) + n1, p2, n2);
  b->DSBuffer->Unlock(p1, n1, p2, n2);
  EXPECT_EQ(s[0], 16000);
  for (size_t i = 1; i < 88; ++i) EXPECT_LE(s[i], s[i - 1]) << i;
  EXPECT_LT(s[80], 2000);
  for (size_t i = 90; i < s.size(); ++i) ASSERT_EQ(s[i], 0) << i;
}

TEST(WaveOut, PlayTimeFromTheSampledPosition) {
  // 176,400 bytes at 44,100 Hz stereo 16-bit are one second.
  TRefPtr<TWaveOutChannel> c = MakeRef<TWaveOutChannel>(nullptr, kMix, nullptr);
  EXPECT_FALSE(c->Started);
  c->WaitUntilReady();  // returns at once: there is no thread
  c->ChannelFormat = kMix;
  c->PlayedBytes = 176400;
  c->SampleTime = GetMsSinceStart() - 25;
  c->SampleValid = false;
  EXPECT_EQ(c->GetPlayTimeMs(), 1000u);
  c->SampleValid = true;
  uint32_t t = c->GetPlayTimeMs();
  EXPECT_GE(t, 1025u);
  EXPECT_LT(t, 1100u);
}

// The clock is compared with the time that really passed around each wait,
// so that a busy machine oversleeping cannot fail the comparison.
TEST(WaveOut, ChannelPlaysPausesAndFinishes) {
  TSilentOutput out;
  auto* src = new TConstSource(10000, 100000);
  TRefPtr<TWaveOutChannel> c = MakeRef<TWaveOutChannel>(out.Out.get(), kMix, src);
  ASSERT_TRUE(c->Started);
  EXPECT_EQ(c->ChannelBufferBytes, 352800);
  c->WaitUntilReady();
  EXPECT_TRUE(c->Ready);
  EXPECT_EQ(c->GetPlayTimeMs(), 0u);
  EXPECT_GE(src->Delivered.load(), 352800 - 4);  // prefilled
  c->SetVolume(0.5f);
  const uint64_t underruns = SilentSoundUnderruns();
  uint32_t start = GetMsSinceStart();
  c->SetPlaying(true);
  SysSleep(300);
  uint32_t t1 = c->GetPlayTimeMs();
  uint32_t elapsed = GetMsSinceStart() - start;
  EXPECT_GT(t1, 150u);  // at least half the wait: the start may lag on a busy machine
  EXPECT_LT(t1, elapsed + 60);

  c->SetPlaying(false);
  // The channel's thread stops the buffer and then reports where the sound
  // stopped; on a busy machine that can take a while, so the clock is read
  // once it has stood still for a tenth of a second (or after ten seconds).
  SysSleep(150);
  uint32_t paused = c->GetPlayTimeMs();
  for (int i = 0; i < 100; ++i) {
    SysSleep(100);
    const uint32_t now = c->GetPlayTimeMs();
    if (now == paused) break;
    paused = now;
  }
  SysSleep(100);
  EXPECT_EQ(c->GetPlayTimeMs(), paused);
  // The clock runs on from the last sample, so after an underrun (a writer
  // starved by a busy machine) the pause may show less than was guessed.
  if (SilentSoundUnderruns() == underruns) {
    EXPECT_GE(paused, t1);
  }

  start = GetMsSinceStart();
  c->SetPlaying(true);
  SysSleep(200);
  uint32_t t2 = c->GetPlayTimeMs();
  elapsed = GetMsSinceStart() - start;
  EXPECT_GT(t2, paused + 100);
  EXPECT_LT(t2, paused + elapsed + 130);  // the pause shows the last sample, up to 100 ms old

  c->Finish(1);
  // Generous: the thread ends within a tenth of a second on a quiet machine.
  EXPECT_TRUE(c->WaitForTimeout(60000));
  EXPECT_EQ(c->ChannelSource, nullptr);
  EXPECT_EQ(c->OutBuf, nullptr);
  // The device heard the source at half volume (-6 dB).
  std::vector<int16_t> heard = out.Taken();
  ASSERT_GT(heard.size(), 10000u);
  EXPECT_NEAR(heard[heard.size() / 2], 5006, 20);
}

TEST(WaveOut, SourceThatEndsIsPaddedWithSilence) {
  TSilentOutput out;
  auto* src = new TConstSource(3000, 50);
  TRefPtr<TWaveOutChannel> c = MakeRef<TWaveOutChannel>(out.Out.get(), kMix, src);
  c->WaitUntilReady();
  c->SetPlaying(true);
  // Wait until the device has taken a fifth of a second, however slowly
  // its thread runs on a busy machine.
  const size_t fifth = 44100u / 5 * 2;
  for (int i = 0; i < 1000 && (out.Taken().size() <= fifth || c->GetPlayTimeMs() <= 180u); ++i) SysSleep(10);
  EXPECT_GT(c->GetPlayTimeMs(), 180u);  // the clock goes on past the source's end
  c->Finish(0);
  EXPECT_TRUE(c->WaitForTimeout(60000));
  std::vector<int16_t> heard = out.Taken();
  ASSERT_GT(heard.size(), fifth);
  EXPECT_EQ(heard[0], 3000);
  EXPECT_EQ(heard[44100 / 10 * 2], 0);  // 100 ms in: silence
}

TEST(WaveOut, FinishWhilePausedEndsTheThread) {
  TSilentOutput out;
  TRefPtr<TWaveOutChannel> c = MakeRef<TWaveOutChannel>(out.Out.get(), kMix, new TConstSource(1, 1000));
  c->WaitUntilReady();
  c->Finish(30);
  EXPECT_TRUE(c->WaitForTimeout(60000));
  EXPECT_FALSE(c->IsPlaying());
}

TEST(WaveOut, ProgramWideOutput) {
  TWaveOut* saved = GetWaveOut();
  TRefObject::AddRef(saved);
  SetWaveOut(nullptr);
  EXPECT_EQ(GetWaveOut(), nullptr);
  // Without an output a channel frees its source and plays nothing.
  TRefPtr<TWaveOutChannel> c = MakeRef<TWaveOutChannel>(GetWaveOut(), kMix, new TConstSource(1, 1000));
  EXPECT_FALSE(c->Started);
  EXPECT_EQ(c->ChannelSource, nullptr);
  SetSoundDeviceName(kSilentSoundDevice);
  TWaveOut* w = CreateSystemWaveOut();
  SetSoundDeviceName("default");
  ASSERT_NE(w, nullptr);
  SetWaveOut(w);
  EXPECT_EQ(GetWaveOut(), w);
  SetWaveOut(saved);
}
