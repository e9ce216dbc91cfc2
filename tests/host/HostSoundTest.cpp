#include "host/sound/HostSound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;
// Bytes in one stereo frame: two channels of two bytes. Cursors, lock offsets and buffer sizes are
// in bytes, so frame counts are multiplied by this.
constexpr uint32_t kAlign = 4;

WAVEFORMATEX StereoFormat(uint32_t rate = kRate) {
  WAVEFORMATEX f;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = rate * 4;
  return f;
}

// A device on the name given, released at the end of the test.
struct TDevice {
  explicit TDevice(const char* name) {
    SetSoundDeviceName(name);
    // A failure here is recorded but does not end the test, so a test that needs the device checks
    // Ds for null itself.
    EXPECT_EQ(DirectSoundCreate8(nullptr, &Ds, nullptr), DS_OK);
    // The name is a setting outside this object, so it is put back at once and does not carry over
    // to a later creation.
    SetSoundDeviceName("default");
  }
  ~TDevice() {
    if (Ds) Ds->Release();
  }
  // The caller owns the returned buffer. The format is taken by value because the description
  // points at it, and that pointer holds only until this method returns.
  IDirectSoundBuffer* MakeBuffer(uint32_t bytes, WAVEFORMATEX format = StereoFormat()) {
    DSBUFFERDESC d;
    d.dwSize = sizeof(d);
    d.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_LOCSOFTWARE;
    d.dwBufferBytes = bytes;
    d.lpwfxFormat = &format;
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(Ds->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
    return b;
  }
  IDirectSound* Ds = nullptr;
};

// Takes over the caller's reference and releases it once. A copy would release it a second time,
// so keep it as a plain local.
struct TBufferRef {
  explicit TBufferRef(IDirectSoundBuffer* b) : B(b) {}
  ~TBufferRef() {
    if (B) B->Release();
  }
  IDirectSoundBuffer* operator->() const { return B; }
  IDirectSoundBuffer* B;
};

// Locking from offset 0 for the whole length cannot wrap, so all the data goes into the first
// region and the second is only handed back to Unlock. A failed assertion leaves this helper, not
// the calling test.
void FillAll(IDirectSoundBuffer* b, uint32_t bytes, int16_t value) {
  void* p1 = nullptr;
  void* p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  ASSERT_EQ(b->Lock(0, bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
  std::vector<int16_t> v(n1 / 2, value);
  std::memcpy(p1, v.data(), n1);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
}

uint32_t PlayCursor(IDirectSoundBuffer* b) {
  uint32_t play = 0, write = 0;
  EXPECT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  return play;
}

}  // namespace

TEST(HostSound, SilentDeviceIsChosenByName) {
  TDevice dev(kSilentSoundDevice);
  ASSERT_NE(dev.Ds, nullptr);
  EXPECT_TRUE(dev.Ds->IsSilent());
  EXPECT_EQ(dev.Ds->DeviceName(), kSilentSoundDevice);
  EXPECT_EQ(dev.Ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  TBufferRef b(dev.MakeBuffer(kRate * kAlign));
  ASSERT_NE(b.B, nullptr);
  EXPECT_TRUE(b->IsSilent());
}

TEST(HostSound, RefusesWrongBuffersAndArguments) {
  TDevice dev(kSilentSoundDevice);
  struct TCase {
    const char* what;
    uint16_t tag, channels, bits, align;
    uint32_t rate, bytes;
    HRESULT expected;
  };
  // The first three rows keep the block alignment consistent with channels and bits, so it cannot
  // be the reason for refusal. In the alignment row 8000 is not a multiple of 3 either, yet the
  // format error is expected, so it takes precedence over the size error.
  const TCase cases[] = {
      {"float format", 3, 2, 32, 8, kRate, 8000, DSERR_BADFORMAT},
      {"8-bit samples", 1, 2, 8, 2, kRate, 8000, DSERR_BADFORMAT},
      {"six channels", 1, 6, 16, 12, kRate, 12000, DSERR_BADFORMAT},
      {"wrong block alignment", 1, 2, 16, 3, kRate, 8000, DSERR_BADFORMAT},
      {"absurd rate", 1, 2, 16, 4, 10, 8000, DSERR_BADFORMAT},
      {"too small", 1, 2, 16, 4, kRate, 2, DSERR_INVALIDPARAM},
      {"not whole frames", 1, 2, 16, 4, kRate, 8002, DSERR_INVALIDPARAM},
      {"mono is fine", 1, 1, 16, 2, kRate, 8000, DS_OK},
  };
  for (const TCase& c : cases) {
    WAVEFORMATEX f;
    f.wFormatTag = c.tag;
    f.nChannels = c.channels;
    f.wBitsPerSample = c.bits;
    f.nBlockAlign = c.align;
    f.nSamplesPerSec = c.rate;
    DSBUFFERDESC d;
    d.dwSize = sizeof(d);
    d.dwBufferBytes = c.bytes;
    d.lpwfxFormat = &f;
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(dev.Ds->CreateSoundBuffer(&d, &b, nullptr), c.expected) << c.what;
    // The pointer starts null and must stay so on failure.
    EXPECT_EQ(b != nullptr, c.expected == DS_OK) << c.what;
    if (b) b->Release();
  }
  DSBUFFERDESC bad;
  IDirectSoundBuffer* b = nullptr;
  EXPECT_EQ(dev.Ds->CreateSoundBuffer(&bad, &b, nullptr), DSERR_INVALIDPARAM);  // dwSize 0
  EXPECT_EQ(dev.Ds->CreateSoundBuffer(nullptr, &b, nullptr), DSERR_INVALIDPARAM);
  int outer = 0;
  EXPECT_EQ(DirectSoundCreate8(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
  IDirectSound* ds = nullptr;
  EXPECT_EQ(DirectSoundCreate8(nullptr, &ds, &outer), DSERR_NOAGGREGATION);
  EXPECT_EQ(ds, nullptr);
}

TEST(HostSound, LockGivesTwoRegionsAcrossTheEnd) {
  TDevice dev(kSilentSoundDevice);
  TBufferRef b(dev.MakeBuffer(1000 * kAlign));
  void* p1 = nullptr;
  void* p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  // 900 + 300 runs 200 frames past the end of 1000, so the first region gets 100 frames (400
  // bytes) and the second 200 (800 bytes).
  ASSERT_EQ(b->Lock(900 * kAlign, 300 * kAlign, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 100 * kAlign);
  EXPECT_EQ(n2, 200 * kAlign);
  ASSERT_NE(p2, nullptr);
  // The second region begins at the start of the buffer, so the first lies 3600 bytes above it.
  EXPECT_EQ(static_cast<uint8_t*>(p1) - static_cast<uint8_t*>(p2), 900 * static_cast<int>(kAlign));
  // A second lock while the first is held is refused, not a deadlock.
  void* q1 = nullptr;
  uint32_t m1 = 0;
  EXPECT_EQ(b->Lock(0, 4, &q1, &m1, nullptr, nullptr, 0), DSERR_INVALIDCALL);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DSERR_INVALIDCALL);

  // One region when the range does not wrap; bad ranges are refused.
  ASSERT_EQ(b->Lock(0, 400, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 400u);
  EXPECT_EQ(p2, nullptr);
  EXPECT_EQ(n2, 0u);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  // Offset 4000 is one past the last byte of the 4000-byte buffer.
  EXPECT_EQ(b->Lock(4000, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(0, 4004, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  // This range wraps by 4 bytes, and without pointers for a second region there is nowhere to
  // report them.
  EXPECT_EQ(b->Lock(3996, 8, &p1, &n1, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
}

TEST(HostSound, VolumeInHundredthsOfDecibel) {
  TDevice dev(kSilentSoundDevice);
  TBufferRef b(dev.MakeBuffer(4000));
  // Starts at a value other than the expected 0, so the check proves that GetVolume wrote it.
  int32_t v = 1;
  ASSERT_EQ(b->GetVolume(&v), DS_OK);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(b->SetVolume(-600), DS_OK);
  ASSERT_EQ(b->GetVolume(&v), DS_OK);
  EXPECT_EQ(v, -600);
  EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetVolume(-10001), DSERR_INVALIDPARAM);
  // The gain is 10 to the power level / 2000: -600 gives 10^-0.3, about 0.501, and -2000 gives
  // 0.1.
  EXPECT_DOUBLE_EQ(SoundLevelToGain(0), 1.0);
  EXPECT_NEAR(SoundLevelToGain(-600), 0.501, 0.001);
  EXPECT_NEAR(SoundLevelToGain(-2000), 0.1, 1e-9);
  EXPECT_NEAR(SoundLevelToGain(-10000), 1e-5, 1e-12);
}

// The silent device consumes the buffer's data at real-time pace, with the
// volume applied, looping over the buffer; Stop parks the play cursor and
// Play goes on from there.
TEST(HostSound, SilentDevicePlaysAtRealTimePaceAndStops) {
  // The tap captures these locals by reference, so they are declared before the device and outlive
  // it.
  std::mutex m;
  uint64_t frames = 0;
  int16_t firstSample = 0;
  SetSilentSoundTap([&](const int16_t* s, uint32_t n, uint16_t channels) {
    std::lock_guard<std::mutex> lk(m);
    if (frames == 0) firstSample = s[0];
    frames += n;
    EXPECT_EQ(channels, 2);
  });
  TDevice dev(kSilentSoundDevice);
  const uint32_t bytes = kRate / 10 * kAlign;  // 100 ms: the cursor wraps
  TBufferRef b(dev.MakeBuffer(bytes));
  FillAll(b.B, bytes, 10000);
  ASSERT_EQ(b->SetVolume(-600), DS_OK);
  EXPECT_EQ(b->Play(0, 0, 0), DSERR_INVALIDCALL);  // only looping playback
  uint32_t status = 9;
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, 0u);

  // The count is taken before playback, so only underruns during this run excuse a wrong pace.
  const uint64_t underruns = SilentSoundUnderruns();
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  // Follow the cursor across its wraps, as the wave output does.
  int64_t total = 0;
  uint32_t last = 0;
  // A poll that came more than half a buffer late may have missed a wrap.
  bool pollLate = false;
  auto polled = t0;
  while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(400)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    uint32_t p = PlayCursor(b.B);
    const auto now = std::chrono::steady_clock::now();
    if (now - polled > std::chrono::milliseconds(50)) pollLate = true;
    polled = now;
    // A cursor below the last one has wrapped once: from 17000 to 600 in 17640 bytes is 600 +
    // 17640 - 17000 = 1240 bytes.
    total += p >= last ? p - last : p + bytes - last;
    last = p;
  }
  double elapsedMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(b->Stop(), DS_OK);
  double playedMs = static_cast<double>(total) / kAlign * 1000.0 / kRate;
  // The pace is judged only when neither the device's writer nor this
  // thread was starved by a busy machine.
  if (SilentSoundUnderruns() == underruns && !pollLate) {
    // The cursor may trail the clock by up to 60 ms but lead it by less than 10.
    EXPECT_GT(playedMs, elapsedMs - 60);
    EXPECT_LT(playedMs, elapsedMs + 10);
  }

  uint32_t stopped = PlayCursor(b.B);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(PlayCursor(b.B), stopped);
  {
    std::lock_guard<std::mutex> lk(m);
    EXPECT_NEAR(firstSample, 5012, 2);  // 10000 at -6 dB
    // The device may take data ahead of the cursor, but the cursor must not report more than the
    // tap has seen.
    EXPECT_GE(frames * 1000 / kRate, static_cast<uint64_t>(playedMs));
  }
  // Taken before Play, so the measured time covers all the playback and can serve as an upper
  // bound.
  const auto resumedAt = std::chrono::steady_clock::now();
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  uint32_t resumed = PlayCursor(b.B);
  // Bounded by the time that really passed: a busy machine may oversleep.
  const double resumedMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - resumedAt).count();
  uint32_t moved = resumed >= stopped ? resumed - stopped : resumed + bytes - stopped;
  // Past one buffer's length the cursor has wrapped and says nothing.
  if (resumedMs + 30 < static_cast<double>(bytes) / kAlign * 1000.0 / kRate) {
    // At least 20 ms must have played: 20 * 44100 / 1000 is 882 frames, or 3528 bytes. Multiplying
    // first keeps the integer division exact.
    EXPECT_GT(moved, 20 * kRate / 1000 * kAlign);
    EXPECT_LT(moved, (resumedMs + 30) * kRate / 1000 * kAlign);
  }
  ASSERT_EQ(b->Stop(), DS_OK);
  // The tap refers to this test's locals, so it is removed before they go.
  SetSilentSoundTap(nullptr);
}

// The real sound card, where there is one.
TEST(HostSound, AlsaDefaultDevicePlays) {
  TDevice dev("default");
  ASSERT_NE(dev.Ds, nullptr);
  if (dev.Ds->IsSilent()) GTEST_SKIP() << "no sound card: the ALSA device \"default\" does not open here";
  EXPECT_EQ(dev.Ds->DeviceName(), "default");
  // One second of buffer against a 300 ms wait, so the cursor should still be on its first pass
  // when it is read.
  const uint32_t bytes = kRate * kAlign;
  TBufferRef b(dev.MakeBuffer(bytes));
  FillAll(b.B, bytes, 0);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  uint32_t p = PlayCursor(b.B);
  ASSERT_EQ(b->Stop(), DS_OK);
  EXPECT_GT(p, 0u);
}
