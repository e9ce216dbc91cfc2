#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "content/tqKivFileAccessor2.h"
#include "engine/tqKivMusicLoader2.h"
#include "tests/engine/EngineTraceLog.h"
#include "tests/engine/MusicFakes.h"
#include "tests/support/TestSupport.h"

using musicfake::TFakeChannel;
using musicfake::TFakeOutput;

namespace {

// A loader driven step by step on the test's thread, its events to the
// player collected in a list.
class MusicLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    Output = MakeRef<TFakeOutput>();
    Accessor = NewDefaultFileAccessor();
    PlayerQueue = MakeRef<TThreadEventList>();
    PlayerQueue->Handler = [this](TRefObject*, uint32_t id, TEventParam param, bool& handled) {
      auto* c = dynamic_cast<TChannelContainer*>(param);
      ASSERT_EQ(id, static_cast<uint32_t>(mlChannelOpened));
      ASSERT_TRUE(c);
      Returned.push_back(c->Channel);
      handled = true;
    };
    Loader = MakeRef<TMusicLoader>(Accessor.get(), Output.get(), PlayerQueue.get());
    Loader->StepSleepMs = 0;
  }
  void TearDown() override {
    Returned.clear();
    Loader.reset();
    PlayerQueue.reset();
  }
  TRefPtr<TKivChannel> Channel(const std::string& file, int32_t offset, double start, double end, int32_t id = 1) {
    auto c = MakeRef<TKivChannel>(&Operator);
    c->Id = id;
    c->FileName = Utf8ToUnicode(file);
    c->Offset = offset;
    c->StartTime = start;
    c->EndTime = end;
    return c;
  }
  // Hands the channel to the loader, runs one loader step and collects what
  // came back.
  void Open(TKivChannel* c) {
    Loader->Queue()->PostEvent(mlOpenChannel, new TChannelContainer(c));
    Loader->Step();
    PlayerQueue->ProcessMessages();
  }

  TRefPtr<TFakeOutput> Output;
  TRefPtr<TKivFileAccessor> Accessor;
  TRefPtr<TThreadEventList> PlayerQueue;
  TRefPtr<TMusicLoader> Loader;
  TChannelOperator Operator;
  std::vector<TRefPtr<TKivChannel>> Returned;
};

}  // namespace

TEST_F(MusicLoader, OpensAndTrimsTheEndToTheSoundsLength) {
  Output->Durations[u"music.wav"] = 90000;
  Output->Durations[u"short.wav"] = 2000;
  struct TCase {
    const char* file;
    int32_t offset;
    double start, end, wantEnd;
  } cases[] = {
      {"music.wav", 60000, 0, 100000, 30000},        // 30 s left after the offset
      {"music.wav", 0, 5000, 50000, 50000},          // ends before the sound does
      {"music.wav", 10000, 20000, 200000, 100000},   // start + the rest of the sound
      {"short.wav", 0, 1000, 1000, 1000},            // nothing to trim
  };
  for (const TCase& t : cases) {
    auto c = Channel(t.file, t.offset, t.start, t.end);
    Returned.clear();
    Open(c.get());
    ASSERT_EQ(Returned.size(), 1u) << t.file;
    EXPECT_EQ(Returned[0].get(), c.get());
    ASSERT_TRUE(c->Stream) << t.file;
    EXPECT_EQ(c->EndTime.load(), t.wantEnd) << t.file << " " << t.offset;
    EXPECT_EQ(static_cast<TFakeChannel*>(c->Stream.get())->StartMs, t.offset);
    EXPECT_FALSE(c->Ready);  // only the player marks it ready
  }
}

TEST_F(MusicLoader, ACancelledChannelComesBackWithoutAStream) {
  Output->DefaultDuration = 10000;
  auto c = Channel("music.wav", 0, 0, 5000, 7);
  c->Id = -1;  // cancelled before the loader reached it
  Open(c.get());
  ASSERT_EQ(Returned.size(), 1u);
  EXPECT_FALSE(c->Stream);
  EXPECT_EQ(Output->Created, 0);
  EXPECT_EQ(c->EndTime.load(), 5000);
}

TEST_F(MusicLoader, AFailedOpenComesBackWithoutAStream) {
  enginetest::TTraceLines lines;
  auto c = Channel("missing.wav", 0, 0, 5000);
  Open(c.get());
  ASSERT_EQ(Returned.size(), 1u);
  EXPECT_FALSE(c->Stream);
  EXPECT_TRUE(lines.Has("+++++++++++++++++++ Channel Create ERROR"));
}

TEST_F(MusicLoader, ReleaseFreesTheStreamOnTheLoadersThread) {
  Output->DefaultDuration = 10000;
  auto c = Channel("music.wav", 0, 0, 5000);
  Open(c.get());
  Returned.clear();
  ASSERT_TRUE(c->Stream);
  Loader->Queue()->PostEvent(mlReleaseChannel, new TChannelContainer(c.get()));
  c.reset();
  EXPECT_EQ(Output->Destroyed, 0);  // the loader's container still holds it
  Loader->Step();
  EXPECT_EQ(Output->Destroyed, 1);
}

TEST_F(MusicLoader, LoadFromDiskPrefixInExactCaseOpensFromDisk) {
  const std::string dir = testsupport::MakeTempDir("loader");
  const std::string path = dir + "/voice.wav";
  testsupport::WriteFile(path, "RIFF0000");
  std::vector<String> missing, opened;
  Accessor->OnMissingFile = [&](const String& name) -> TStream* {
    missing.push_back(name);
    return nullptr;
  };
  Accessor->OnStreamOpened = [&](const String& name, TStream*&) { opened.push_back(name); };
  const String file = Utf8ToUnicode(path);

  TRefPtr<TStream> s = TRefPtr<TStream>::Adopt(Loader->OpenStream(u"LoadFromDisk:" + file));
  ASSERT_TRUE(s);  // from disk, by the path alone: the show's files are not asked
  EXPECT_TRUE(missing.empty());
  EXPECT_TRUE(opened.empty());

  s = TRefPtr<TStream>::Adopt(Loader->OpenStream(u"loadfromdisk:" + file));
  EXPECT_FALSE(s);  // through the show's files, name as it is
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0], u"loadfromdisk:" + file);

  s = TRefPtr<TStream>::Adopt(Loader->OpenStream(file));
  EXPECT_TRUE(s);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], file);

  EXPECT_FALSE(Loader->OpenStream(u"LoadFromDisk:" + Utf8ToUnicode(dir + "/none.wav")));
  // The output opens its files the same way.
  ASSERT_TRUE(Output->FileOpener);
  TRefPtr<TStream> viaOutput = TRefPtr<TStream>::Adopt(Output->FileOpener(u"LoadFromDisk:" + file));
  EXPECT_TRUE(viaOutput);
  Accessor->OnMissingFile = nullptr;
  Accessor->OnStreamOpened = nullptr;
}

TEST_F(MusicLoader, ChannelsDueTogetherStartTogetherAndAStopInTheSameStepWins) {
  Output->DefaultDuration = 10000;
  auto a = Channel("a.wav", 0, 0, 5000), b = Channel("b.wav", 0, 0, 5000), n = Channel("n.wav", 0, 0, 5000);
  Open(a.get());
  Open(b.get());
  Open(n.get());
  n->Start();  // not ready: nothing happens
  EXPECT_FALSE(n->Playing);
  a->Ready = b->Ready = n->Ready = true;
  a->Start();
  b->Start();
  a->Start();  // once only
  EXPECT_EQ(Operator.Count(), 2);
  b->Stop();  // told to play in this step: only taken off the operator
  EXPECT_FALSE(b->Playing);
  EXPECT_FALSE(b->Stopped);
  Output->TakeLog();
  Operator.StartPending();
  EXPECT_EQ(Operator.Count(), 0);
  EXPECT_EQ(Output->TakeLog(), (std::vector<std::string>{"0 play a.wav"}));
  EXPECT_EQ(static_cast<TFakeChannel*>(b->Stream.get())->Plays, 0);
  // A stop after the start stops the stream.
  a->Stop();
  EXPECT_TRUE(a->Stopped);
  EXPECT_EQ(Output->TakeLog(), (std::vector<std::string>{"0 stop a.wav"}));
  a->Stop();  // not playing: nothing
  EXPECT_TRUE(Output->TakeLog().empty());
  // Started again: plays on.
  a->Start();
  Operator.StartPending();
  EXPECT_FALSE(a->Stopped);
  EXPECT_EQ(Output->TakeLog(), (std::vector<std::string>{"0 play a.wav"}));
}

TEST_F(MusicLoader, APlayingChannelIsStoppedWhenItGoes) {
  Output->DefaultDuration = 10000;
  auto a = Channel("a.wav", 0, 0, 5000);
  Open(a.get());
  Returned.clear();
  a->Ready = true;
  a->Start();
  Operator.StartPending();
  Output->TakeLog();
  a.reset();
  EXPECT_EQ(Output->TakeLog(), (std::vector<std::string>{"0 stop a.wav"}));
  EXPECT_EQ(Output->Destroyed, 1);
}

TEST_F(MusicLoader, RunsOnItsOwnThread) {
  Output->DefaultDuration = 10000;
  Loader->StepSleepMs = 10;
  ASSERT_TRUE(Loader->Start());
  auto c = Channel("a.wav", 0, 0, 5000);
  Loader->Queue()->PostEvent(mlOpenChannel, new TChannelContainer(c.get()));
  for (int i = 0; i < 500 && Returned.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    PlayerQueue->ProcessMessages();
  }
  Loader->Stop();
  ASSERT_EQ(Returned.size(), 1u);
  EXPECT_TRUE(c->Stream);
  // Stopped: posts free their channel at once.
  Loader->Queue()->PostEvent(mlOpenChannel, new TChannelContainer(c.get()));
  EXPECT_EQ(c->RefCount(), 2);  // the test's and the one that came back
}
