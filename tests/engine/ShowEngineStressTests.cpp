// The loader thread building slides while the user-interface thread swaps
// sets in, moves the position and resizes the view, with the music threads
// running: for ThreadSanitizer and AddressSanitizer builds.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/tqKivEngine2.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/MusicFakes.h"

TEST(ShowEngineStress, LoaderUiAndMusicThreadsForTwoSeconds) {
  // The factory pointer is global, so the old one is kept and put back at the end. The inner block
  // ends the engine and its environment before that.
  TMusicPlayerFactoryFunc saved = MusicPlayerFactory;
  MusicPlayerFactory = &musicfake::MakeRecordedOutput;
  {
    enginefix::TEnvironment env;
    auto engine = MakeRef<TKivEngine>(env.Screen.get(), true, true);
    engine->DrawController()->SetRect(TRect{0, 0, 320, 240});
    int positions = 0;
    engine->OnPosition = [&](TCustomKivEngine*, int32_t, int32_t, bool) { ++positions; };
    auto project = enginefix::Project("");  // repeats
    engine->OpenShow(nullptr, project.get(), false, false, 0);
    engine->SetPauseEvent(false);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int step = 0;
    while (std::chrono::steady_clock::now() < end) {
      engine->Step();
      env.Pump();
      musicfake::AdvanceRecordedOutputs(40);
      ++step;
      if (step % 25 == 0) engine->SetPosition((step * 370) % 12000);
      // Sizes stay small and change in width and height by different cycles: step 40 gives 200 x
      // 160, step 120 gives 280 x 120, step 160 gives 160 x 160.
      if (step % 40 == 0) engine->DrawController()->SetRect(TRect{0, 0, 160 + step % 160, 120 + step % 120});
      if (step % 90 == 0) engine->OpenShow(nullptr, project.get(), false, false, step % 5000);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GT(step, 50);
    EXPECT_GT(positions, 0);
    // The position handler refers to the local counter, which is declared after the engine and
    // would be destroyed before it. Resetting here ends the engine while the counter still lives.
    engine.reset();
  }
  MusicPlayerFactory = saved;
  musicfake::ClearRecordedOutputs();
}
