// The player with its loader on their own threads, on the host's silent
// sound device, while another thread seeks and toggles playing: run under
// ThreadSanitizer and AddressSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "host/sound/HostSound.h"
#include "media/tqDSWaveOut.h"
#include "media/tqWaveOut.h"
#include "engine/tqKivMusicPlayer2.h"
#include "tests/projects/MusicTestUtil.h"
#include "tests/engine/MusicFakes.h"
#include "tests/support/TestSupport.h"

using musicfake::Comment;
using musicfake::MainMusic;
using musicfake::Show;

namespace {

// A 44,100 Hz stereo 16-bit WAV of ms milliseconds of a quiet saw tone.
std::string WriteWav(const std::string& path, int ms) {
  return musictest::WriteStereoWav(path, ms, [](uint32_t i) { return static_cast<int>(i % 100) * 20 - 1000; });
}

}  // namespace

TEST(MusicPlayerThreads, SeeksAndTogglesWhileBothThreadsRunOnTheSilentDevice) {
  TWaveOut* saved = GetWaveOut();
  TRefObject::AddRef(saved);
  SetSoundDeviceName(kSilentSoundDevice);
  SetWaveOut(CreateSystemWaveOut());
  SetSoundDeviceName("default");
  // What the device consumed; the tap may still be called while the test
  // ends, so its counter outlives the test.
  static std::atomic<int64_t> heard{0};
  heard = 0;
  SetSilentSoundTap([](const int16_t* s, uint32_t frames, uint16_t channels) {
    for (uint32_t i = 0; i < frames * channels; ++i)
      if (s[i] != 0) {
        ++heard;
        break;
      }
  });

  const std::string dir = testsupport::MakeTempDir("player");
  const std::string music = WriteWav(dir + "/music.wav", 4000);
  const std::string voice = WriteWav(dir + "/voice.wav", 1500);
  {
    auto show = Show({1500, 3000, 4500},
                     MainMusic(music, 4000, true) + "opt_syncmode=1\n",
                     {Comment(voice, 1500), "", Comment(voice, 1500)});
    auto player = TRefPtr<TKivMusicPlayer>::Adopt(new TKivMusicPlayer(show.release(), true));
    ASSERT_TRUE(player->Output());
    ASSERT_TRUE(player->Start());
    // First plain playing from the start: the music and the first sound.
    for (int i = 0; i < 400 && !player->Ready.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(player->Ready.load());
    player->SetPlaying(true);
    for (int i = 0; i < 600 && (heard.load() == 0 || player->CurrentTime() <= 100); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(player->CurrentTime(), 100);
    EXPECT_GT(heard.load(), 0);
    std::atomic<bool> stop{false};
    std::thread caller([&] {
      std::mt19937 random(7);
      bool playing = false;
      while (!stop.load()) {
        switch (random() % 4) {
          case 0:
            player->Seek(static_cast<double>(random() % 9000), -1);
            break;
          case 1:
            playing = !playing;
            player->SetPlaying(playing);
            break;
          case 2:
            player->SetVolume(static_cast<float>(random() % 100) / 100.0f);
            break;
          default:
            player->SetDuration(8000 + random() % 4000);
        }
        const double t = player->CurrentTime();
        EXPECT_GE(t, 0);
        EXPECT_LE(t, 12000);
        (void)player->Ready.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 40));
      }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      (void)player->CurrentTime();
      (void)player->GetVolume();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    stop = true;
    caller.join();
    player->Stop();
    EXPECT_EQ(player->Output(), nullptr);
    // After the stop a seek and a toggle still return.
    player->SetPlaying(true);
    player->Seek(1000, -1);
  }
  SetSilentSoundTap(nullptr);
  SetWaveOut(saved);
}
