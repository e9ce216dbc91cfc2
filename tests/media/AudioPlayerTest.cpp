#include "media/tqAudioPlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/threads/zqThreads2.h"
#include "core/time/zqClock.h"
#include "host/sound/HostSound.h"
#include "media/tqCompositeAudio.h"
#include "media/tqDSWaveOut.h"
#include "tests/media/AudioTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// 16-bit stereo at 44,100 Hz whose samples count 10 ms steps from 1: the
// value heard tells where in the file the sound is.
std::string StepsWav(int ms) {
  const int frames = 441 * ms / 10;
  std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
  for (int f = 0; f < frames; ++f) s[2 * f] = s[2 * f + 1] = static_cast<int16_t>(1 + f / 441);
  return audiotest::MakeWav(44100, 2, 16, audiotest::SamplesBytes(s));
}

// The program-wide output on the silent device for one test, with what the
// device consumed.
class AudioPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Saved_ = GetWaveOut();
    TRefObject::AddRef(Saved_);
    SetSoundDeviceName(kSilentSoundDevice);
    SetWaveOut(CreateSystemWaveOut());
    SetSoundDeviceName("default");
    // A buffer's thread may still be handing over a block while the test
    // ends: what it writes to outlives the fixture.
    SetSilentSoundTap([heard = Heard_](const int16_t* s, uint32_t frames, uint16_t channels) {
      std::lock_guard<std::mutex> lk(heard->Lock);
      heard->Samples.insert(heard->Samples.end(), s, s + frames * channels);
    });
  }
  void TearDown() override {
    SetSilentSoundTap(nullptr);
    SetWaveOut(Saved_);
  }
  size_t HeardCount() {
    std::lock_guard<std::mutex> lk(Heard_->Lock);
    return Heard_->Samples.size();
  }
  // The first sample other than 0 heard after position from.
  int FirstSoundAfter(size_t from) {
    std::lock_guard<std::mutex> lk(Heard_->Lock);
    for (size_t i = from; i < Heard_->Samples.size(); ++i)
      if (Heard_->Samples[i] != 0) return Heard_->Samples[i];
    return 0;
  }
  // A player whose files are the given ones, kept in memory.
  TRefPtr<TAudioPlayer> MakePlayer(std::vector<std::pair<String, std::string>> files) {
    TRefPtr<TAudioPlayer> p = MakeRef<TAudioPlayer>(0);
    p->FileOpener = [this, files](const String& name) -> TStream* {
      Asked.push_back(name);
      for (const auto& [n, bytes] : files)
        if (n == name) return audiotest::StreamOf(bytes);
      return nullptr;
    };
    return p;
  }

  std::vector<String> Asked;

 private:
  TWaveOut* Saved_ = nullptr;
  struct THeard {
    std::mutex Lock;
    std::vector<int16_t> Samples;
  };
  std::shared_ptr<THeard> Heard_ = std::make_shared<THeard>();
};

TRefPtr<TAudioChannel> NewChannel(TAudioPlayer* p, const String& name, int32_t startMs) {
  return TRefPtr<TAudioChannel>::Adopt(static_cast<TAudioChannel*>(p->CreateChannel(name, startMs)));
}

}  // namespace

TEST_F(AudioPlayerTest, ClockFollowsTheDeviceAtRealTimePace) {
  TRefPtr<TAudioPlayer> p = MakePlayer({});
  ASSERT_TRUE(p->IsAvailable());
  const uint64_t underruns = SilentSoundUnderruns();
  const auto t0 = Clock::now();
  double first = p->GetTime();
  EXPECT_LT(first, 5.0);
  EXPECT_EQ(p->ClockState, 1);
  ASSERT_NE(p->ClockChannel, nullptr);
  double last = first;
  bool synced = false;
  while (Clock::now() - t0 < std::chrono::milliseconds(2600)) {
    SysSleep(3);
    // The clock is read on both sides, so that a busy machine pausing this
    // thread between the two readings cannot fail the comparison.
    const auto before = GetClockMs();
    double t = p->GetTime();
    const auto after = GetClockMs();
    ASSERT_GE(t, last);
    if (p->ClockState == 1) {
      // The first two seconds: the plain elapsed time.
      EXPECT_GE(t, static_cast<double>(before - p->ClockStart) - 1.0);
      EXPECT_LE(t, static_cast<double>(after - p->ClockStart) + 1.0);
    } else {
      synced = true;
    }
    last = t;
  }
  EXPECT_TRUE(synced);
  double real = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  // A device whose writer was starved by a busy machine fell behind the wall
  // clock as a real card does after an underrun: its pace says nothing then.
  if (SilentSoundUnderruns() != underruns) GTEST_SKIP() << "the sound device ran dry: the machine is too busy";
  EXPECT_NEAR(last - first, real, real * 0.03);
  // The device's own clock went at the same pace.
  EXPECT_NEAR(p->ClockChannel->GetPlayTimeMs(), real, real * 0.05);
}

TEST_F(AudioPlayerTest, ChannelPlaysPausesAndSeeks) {
  TRefPtr<TAudioPlayer> p = MakePlayer({{u"music.wav", StepsWav(5000)}});
  TRefPtr<TAudioChannel> c = NewChannel(p.get(), u"music.wav", 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(p->ChannelListCount(), 1);
  EXPECT_EQ(c->GetDuration(), 5000);
  EXPECT_FALSE(c->IsPlaying());  // a new channel is paused
  EXPECT_EQ(c->GetTime(), 0);
  EXPECT_EQ(c->GetFileName(), u"music.wav");
  EXPECT_EQ(c->GetPlayer(), p.get());

  // Times are compared with what really passed around each wait, so that a
  // busy machine oversleeping cannot fail them.
  uint32_t start = GetMsSinceStart();
  ASSERT_TRUE(c->Play());
  EXPECT_FALSE(c->Play());  // already playing
  SysSleep(300);
  int32_t t = c->GetTime();
  int32_t elapsed = static_cast<int32_t>(GetMsSinceStart() - start);
  EXPECT_GT(t, 150);  // at least half the wait: the start may lag on a busy machine
  EXPECT_LT(t, elapsed + 60);

  ASSERT_TRUE(c->Pause(30));
  EXPECT_FALSE(c->IsPlaying());
  EXPECT_FALSE(c->Pause(30));
  int32_t paused = c->GetTime();
  EXPECT_GE(paused, t);
  EXPECT_LT(paused, t + 40);
  ASSERT_NE(c->WaveChannel, nullptr);  // made again at the pause time
  SysSleep(200);
  EXPECT_EQ(c->GetTime(), paused);

  // Seeking while paused stays paused; playing goes on from there.
  c->Seek(1000);
  EXPECT_EQ(c->GetTime(), 1000);
  EXPECT_FALSE(c->IsPlaying());
  size_t mark = HeardCount();
  start = GetMsSinceStart();
  ASSERT_TRUE(c->Play());
  SysSleep(200);
  t = c->GetTime();
  elapsed = static_cast<int32_t>(GetMsSinceStart() - start);
  EXPECT_GT(t, 1000 + 100);
  EXPECT_LT(t, 1000 + elapsed + 60);
  EXPECT_NEAR(FirstSoundAfter(mark), 101, 1);  // 1,000 ms into the file

  // Seeking while playing goes on playing.
  start = GetMsSinceStart();
  c->Seek(3000);
  EXPECT_TRUE(c->IsPlaying());
  SysSleep(100);
  t = c->GetTime();
  elapsed = static_cast<int32_t>(GetMsSinceStart() - start);
  EXPECT_GT(t, 3000 + 50);
  EXPECT_LT(t, 3000 + elapsed + 60);
  c.reset();
  EXPECT_EQ(p->ChannelListCount(), 0);
}

TEST_F(AudioPlayerTest, PausedBeyondTheEndKeepsItsTime) {
  TRefPtr<TAudioPlayer> p = MakePlayer({{u"short.wav", StepsWav(4000)}});
  // Played on past the end of the file (the rest is silence), then paused:
  // the time stays where it was and no wave channel is made again.
  TRefPtr<TAudioChannel> c = NewChannel(p.get(), u"short.wav", 3950);
  ASSERT_NE(c->WaveChannel, nullptr);
  EXPECT_EQ(c->GetDuration(), 4000);
  uint32_t start = GetMsSinceStart();
  ASSERT_TRUE(c->Play());
  SysSleep(150);
  ASSERT_TRUE(c->Pause(0));
  const int32_t elapsed = static_cast<int32_t>(GetMsSinceStart() - start);
  EXPECT_GT(c->StartMs, 3950 + 100);
  EXPECT_LT(c->StartMs, 3950 + elapsed + 50);
  EXPECT_EQ(c->WaveChannel, nullptr);
  EXPECT_EQ(c->GetTime(), c->StartMs);
  EXPECT_FALSE(c->Play());

  TRefPtr<TAudioChannel> late = NewChannel(p.get(), u"short.wav", 5000);
  start = GetMsSinceStart();
  if (late->Play()) {
    SysSleep(20);
    ASSERT_TRUE(late->Pause(0));
  }
  EXPECT_GE(late->StartMs, 5000);
  EXPECT_LT(late->StartMs, 5000 + static_cast<int32_t>(GetMsSinceStart() - start) + 80);
  EXPECT_EQ(late->WaveChannel, nullptr);
}

TEST_F(AudioPlayerTest, VolumesMultiply) {
  TRefPtr<TAudioPlayer> p = MakePlayer({{u"a.wav", StepsWav(1000)}});
  TRefPtr<TAudioChannel> a = NewChannel(p.get(), u"a.wav", 0);
  TRefPtr<TAudioChannel> b = NewChannel(p.get(), u"a.wav", 0);
  ASSERT_NE(a->WaveChannel, nullptr);
  a->SetVolume(0.5f);
  p->SetVolume(0.5f);
  EXPECT_FLOAT_EQ(a->WaveChannel->ChannelVolume, 0.25f);
  EXPECT_FLOAT_EQ(b->WaveChannel->ChannelVolume, 0.5f);
  EXPECT_FLOAT_EQ(a->GetVolume(), 0.5f);
  // A new wave channel (after a seek) gets the same.
  a->Seek(100);
  EXPECT_FLOAT_EQ(a->WaveChannel->ChannelVolume, 0.25f);
}

// The master volume is set from another thread while a channel replaces its
// wave channel (seek, pause): no wave channel is used after it went, and the
// last volumes hold. (Under ThreadSanitizer this shows the races.)
TEST_F(AudioPlayerTest, MasterVolumeFromAnotherThreadWhileChannelsReopen) {
  TRefPtr<TAudioPlayer> p = MakePlayer({{u"a.wav", StepsWav(3000)}});
  TRefPtr<TAudioChannel> c = NewChannel(p.get(), u"a.wav", 0);
  ASSERT_NE(c->WaveChannel, nullptr);
  std::atomic<bool> stop{false};
  std::thread volume([&] {
    for (int i = 0; !stop; ++i) p->SetVolume(i % 2 ? 0.5f : 0.25f);
    p->SetVolume(0.5f);
  });
  for (int i = 0; i < 20; ++i) {
    c->Seek(100 * i);
    c->SetVolume(i % 2 ? 0.5f : 1.0f);
    c->Play();
    c->Pause(1);
  }
  stop = true;
  volume.join();
  c->SetVolume(0.5f);
  ASSERT_NE(c->WaveChannel, nullptr);
  EXPECT_FLOAT_EQ(c->WaveChannel->ChannelVolume, 0.25f);
}

TEST_F(AudioPlayerTest, NestedDescriptionPlaysThroughThePlayersOpener) {
  TRefPtr<TCompositeParams> inner = MakeRef<TCompositeParams>();
  TCompositeItem* tone = inner->AddItem(u"tone.wav", 0);
  tone->Duration = 2000;
  inner->Duration = 2000;
  const String text = inner->SaveToText();
  ASSERT_TRUE(IsCompositeText(text));

  TRefPtr<TAudioPlayer> p = MakePlayer({{u"tone.wav", StepsWav(2000)}});
  TRefPtr<TAudioSource> s = TRefPtr<TAudioSource>::Adopt(p->OpenSource(text, 0));
  auto* mixer = dynamic_cast<TCompositeAudioSource*>(s.get());
  ASSERT_NE(mixer, nullptr);
  ASSERT_TRUE(mixer->OpenHook);
  // The mixer's items open through the player: files through its opener,
  // descriptions as mixers again.
  TRefPtr<TAudioSource> file = TRefPtr<TAudioSource>::Adopt(mixer->OpenHook(u"tone.wav", 500));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Position, file->MsToBytes(500));
  EXPECT_NE(std::find(Asked.begin(), Asked.end(), u"tone.wav"), Asked.end());
  TRefPtr<TAudioSource> nested = TRefPtr<TAudioSource>::Adopt(mixer->OpenHook(text, 0));
  EXPECT_NE(dynamic_cast<TCompositeAudioSource*>(nested.get()), nullptr);

  // Played as a channel, the description sounds.
  TRefPtr<TAudioChannel> c = NewChannel(p.get(), text, 0);
  ASSERT_NE(c->WaveChannel, nullptr);
  EXPECT_EQ(c->GetDuration(), 2000);
  size_t mark = HeardCount();
  ASSERT_TRUE(c->Play());
  SysSleep(150);
  EXPECT_NE(FirstSoundAfter(mark), 0);
}

TEST_F(AudioPlayerTest, CompositeItemsThatEndedBeforeTheStartAreSkipped) {
  TRefPtr<TCompositeParams> d = MakeRef<TCompositeParams>();
  struct TItem {
    const char16_t* name;
    int32_t timeLine, duration;
    bool reverse;
  } items[] = {{u"a.wav", 0, 1000, false},
               {u"b.wav", 0, 1000, true},
               {u"c.wav", 1000, 1000, false},
               {u"d.wav", 500, 2000, true}};
  for (const TItem& i : items) {
    TCompositeItem* it = d->AddItem(i.name, i.timeLine);
    it->Duration = i.duration;
    it->Reverse = i.reverse;
    it->NewVolumeParams()->AddPoint(0, 500);
  }
  d->Duration = 3000;
  const String text = d->SaveToText();
  struct TCase {
    double position;
    int32_t items;
  } cases[] = {{0, 4}, {1000, 2}, {1500, 2}, {2499, 1}};
  for (const TCase& c : cases) {
    TRefPtr<TCompositeAudioSource> m =
        TRefPtr<TCompositeAudioSource>::Adopt(CreateCompositeSource(text, c.position, 44100, nullptr));
    ASSERT_NE(m, nullptr) << c.position;
    EXPECT_EQ(m->ItemCount, c.items) << c.position;
    // Each added item carries its envelope, and its reverse filter.
    for (const TRefPtr<TSourceItem>& item : m->ItemArray) {
      EXPECT_EQ(item->VolumeListCount, 1);
      const bool reversed = item->FileName == u"b.wav" || item->FileName == u"d.wav";
      EXPECT_EQ(item->Filter != nullptr, reversed) << UnicodeToUtf8(item->FileName);
    }
  }
  EXPECT_EQ(CreateCompositeSource(text, 3000, 44100, nullptr), nullptr);  // at its end
  EXPECT_EQ(CreateCompositeSource(u"plain.wav", 0, 44100, nullptr), nullptr);
}

TEST_F(AudioPlayerTest, FileThatDoesNotOpen) {
  TRefPtr<TAudioPlayer> p = MakePlayer({});
  TRefPtr<TAudioChannel> c = NewChannel(p.get(), u"missing.wav", 1234);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->WaveChannel, nullptr);
  EXPECT_FALSE(c->Play());
  EXPECT_FALSE(c->Pause(10));
  EXPECT_EQ(c->GetTime(), 1234);
}

TEST_F(AudioPlayerTest, WithoutOutputTheClockRunsOnTheSystemClock) {
  SetWaveOut(nullptr);
  TRefPtr<TAudioPlayer> p = MakePlayer({});
  EXPECT_FALSE(p->IsAvailable());
  EXPECT_EQ(p->CreateChannel(u"a.wav", 0), nullptr);
  const uint32_t start = GetMsSinceStart();
  double a = p->GetTime();
  EXPECT_EQ(p->ClockState, -1);
  EXPECT_EQ(p->ClockChannel, nullptr);
  SysSleep(50);
  double b = p->GetTime();
  const double elapsed = GetMsSinceStart() - start;
  EXPECT_GE(b - a, 45);
  EXPECT_LT(b - a, elapsed + 5);
}

TEST_F(AudioPlayerTest, FactoryMakesAnAudioPlayerAtTheOutputRate) {
  ASSERT_EQ(MusicPlayerFactory, &CreateAudioPlayer);
  TRefPtr<TMusicPlayer> m = TRefPtr<TMusicPlayer>::Adopt(MusicPlayerFactory());
  auto* p = dynamic_cast<TAudioPlayer*>(m.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->PlayerFormat, MakeMixFormat(44100));
  EXPECT_FLOAT_EQ(p->MasterVolume, 1.0f);
  TRefPtr<TAudioPlayer> at48 = MakeRef<TAudioPlayer>(48000);
  EXPECT_EQ(at48->PlayerFormat.SampleRate, 48000);
}
