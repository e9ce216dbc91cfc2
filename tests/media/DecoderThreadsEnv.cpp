// REELTUNE_DECODER_THREADS=N runs every media test with N decoder threads
// (frame and slice threading), so the frame-accuracy tests check the threaded
// decoder as well as the one-thread one. ctest runs the program both ways.
#include <gtest/gtest.h>

#include <cstdlib>

#include "media/ffmpeg/FFMpegDll2.h"

namespace {

class TDecoderThreadsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* text = std::getenv("REELTUNE_DECODER_THREADS");
    const int threads = text ? std::atoi(text) : 0;
    if (threads > 0) SetDecoderThreadOverride(threads);
  }
};

const ::testing::Environment* const DecoderThreads =
    ::testing::AddGlobalTestEnvironment(new TDecoderThreadsEnvironment);

}  // namespace

TEST(DecoderThreadOverride, ReplacesTheOwnersCountAndGivesBackTheOldValue) {
  const int32_t before = SetDecoderThreadOverride(5);
  EXPECT_EQ(5, SetDecoderThreadOverride(-3)) << "a negative count is stored as 0";
  EXPECT_EQ(0, SetDecoderThreadOverride(before));
}
