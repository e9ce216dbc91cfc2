#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "core/time/zqClock.h"
#include "engine/tqKivMusicPlayer2.h"
#include "tests/engine/MusicFakes.h"
#include "tests/support/TestSupport.h"

using musicfake::Comment;
using musicfake::MainMusic;
using musicfake::Show;
using musicfake::TFakeChannel;
using musicfake::TFakeOutput;

namespace {

// A player and its loader driven step by step on the test's thread, on an
// output whose clock the test moves.
struct TRig {
  TRefPtr<TFakeOutput> Out;
  TRefPtr<TKivMusicPlayer> P;

  explicit TRig(TRefPtr<TKivSourceImpl> show, bool withOutput = true, int32_t soundMs = 600000) {
    if (withOutput) {
      Out = MakeRef<TFakeOutput>();
      Out->DefaultDuration = soundMs;
      TRefObject::AddRef(Out.get());  // the player takes one reference
    }
    P = TRefPtr<TKivMusicPlayer>::Adopt(new TKivMusicPlayer(show.release(), true, Out.get()));
    P->StepSleepMs = 0;
    P->Loader()->StepSleepMs = 0;
  }
  // One step of the loader, then of the player.
  void Step() {
    P->Loader()->Step();
    P->Step();
  }
  // Steps while held until the player is ready, then runs the clock at the
  // output's current time; the output's times are then show times.
  void StartWhenReady() {
    for (int i = 0; i < 10 && !P->Ready.load(); ++i) Step();
    EXPECT_TRUE(P->Ready.load());
    P->SetPlaying(true);
    Step();
  }
  // Moves the output's clock in steps of stepMs, a loader and a player step
  // after each, until the clock moved by ms.
  void Run(double ms, double stepMs = 5) {
    for (double done = 0; done < ms; done += stepMs) {
      Out->Advance(std::min(stepMs, ms - done));
      Step();
    }
  }
  std::vector<TPlaySequence*> Sequences() const {
    std::vector<TPlaySequence*> out;
    for (auto& i : P->Items())
      if (auto* s = dynamic_cast<TPlaySequence*>(i.get()); s && !s->Disposed) out.push_back(s);
    return out;
  }
  std::vector<TPlayComment*> Comments() const {
    std::vector<TPlayComment*> out;
    for (auto& i : P->Items())
      if (auto* c = dynamic_cast<TPlayComment*>(i.get()); c && !c->Disposed) out.push_back(c);
    return out;
  }
  // The lines of the output's log that begin with the word.
  std::vector<std::string> Log(const std::string& word) {
    std::vector<std::string> out;
    for (const auto& l : Out->TakeLog())
      if (l.find(" " + word + " ") != std::string::npos) out.push_back(l.substr(0, l.find(' ')));
    return out;
  }
};

std::string SyncMusic(int ms, bool repeat = false) { return MainMusic("m.wav", ms, repeat) + "opt_syncmode=1\n"; }

}  // namespace

TEST(MusicPlayer, HeldClockKeepsTheShowTimeAtThePosition) {
  TRig r(Show({10000, 20000}, MainMusic("m.wav", 60000, false)));
  r.Run(3000, 50);
  EXPECT_EQ(r.P->CurrentTime(), 0);
  r.P->Seek(4000, -1);
  r.Run(3000, 50);
  EXPECT_EQ(r.P->CurrentTime(), 4000);
  EXPECT_FALSE(r.P->ClockRunning());
  // Event 10 runs the clock from the position.
  r.P->SetPlaying(true);
  r.Step();
  r.Run(1000);
  EXPECT_EQ(r.P->CurrentTime(), 5000);
  // Event 11 holds it where it is.
  r.P->SetPlaying(false);
  r.Step();
  r.Run(1000);
  EXPECT_EQ(r.P->CurrentTime(), 5000);
}

TEST(MusicPlayer, SyncMusicAtCreationIsOneSequence) {
  TRig r(Show({30000}, SyncMusic(60000)));
  ASSERT_EQ(r.Sequences().size(), 1u);
  EXPECT_EQ(r.Sequences()[0]->StartTime, 0);
  EXPECT_FALSE(r.Sequences()[0]->FreeRunning);
  r.Step();
  r.Step();
  EXPECT_EQ(r.Log("open").size(), 1u);  // the music is opened once
}

TEST(MusicPlayer, SeekIntoSyncMusicEntersItAtThePosition) {
  TRig r(Show({30000, 60000}, SyncMusic(60000)));
  r.Step();
  r.Out->TakeLog();
  r.P->Seek(12000, -1);
  const auto seqs = r.Sequences();
  ASSERT_EQ(seqs.size(), 1u);
  EXPECT_EQ(seqs[0]->StartTime, 12000);
  EXPECT_EQ(seqs[0]->Offset, 12000);
  EXPECT_FALSE(r.P->Ready.load());
  r.Step();  // preloads the channel
  r.Step();  // the loader opens it, the player takes it
  const auto log = r.Out->TakeLog();
  ASSERT_EQ(log.size(), 1u) << log[0] << " / " << log[1];
  EXPECT_NE(log[0].find("@12000"), std::string::npos) << log[0];
  ASSERT_EQ(seqs[0]->Channels.size(), 1u);
  EXPECT_EQ(seqs[0]->Channels[0]->Offset, 12000);
  EXPECT_EQ(seqs[0]->Channels[0]->StartTime, 12000);
  EXPECT_EQ(seqs[0]->Channels[0]->EndTime.load(), 60000);
  r.Step();
  EXPECT_TRUE(r.P->Ready.load());  // every item's channels are ready
  EXPECT_TRUE(r.Log("play").empty());  // held: nothing plays
  r.P->SetPlaying(true);
  r.Step();
  EXPECT_EQ(r.Log("play").size(), 1u);
  EXPECT_EQ(r.P->CurrentSequence(), seqs[0]);
}

TEST(MusicPlayer, ARepeatingShowStartsTheMusicAgainEveryRound) {
  TRig r(Show({15000, 30000}, SyncMusic(60000)));
  r.StartWhenReady();
  std::set<double> starts;
  std::vector<std::string> plays;
  for (int i = 0; i < 65000 / 50; ++i) {
    r.Run(50, 50);
    for (TPlaySequence* s : r.Sequences()) starts.insert(s->StartTime);
  }
  EXPECT_EQ(starts, (std::set<double>{0, 30000, 60000}));
  // Each round's music began at its round, the previous one stopped then.
  const auto log = r.Out->TakeLog();
  std::vector<std::string> played, stopped;
  for (const auto& l : log) {
    if (l.find(" play ") != std::string::npos) played.push_back(l.substr(0, l.find(' ')));
    if (l.find(" stop ") != std::string::npos) stopped.push_back(l.substr(0, l.find(' ')));
  }
  EXPECT_EQ(played, (std::vector<std::string>{"0", "30000", "60000"}));
  EXPECT_EQ(stopped, (std::vector<std::string>{"30000", "60000"}));
}

TEST(MusicPlayer, AShowThatEndsPlaysItsMusicOnce) {
  TRig r(Show({15000, 30000}, SyncMusic(60000) + "opt_repeat=stop\n"));
  r.StartWhenReady();
  r.Run(40000, 50);
  EXPECT_EQ(r.Log("play"), (std::vector<std::string>{"0"}));
}

TEST(MusicPlayer, SlideSoundAfterASeekIntoIt) {
  // Slide 2 starts at 10,000 with an 8 s sound.
  TRig r(Show({10000, 30000}, "", {"", Comment("v.wav", 8000)}), true, 8000);
  r.P->Seek(14000, -1);
  const auto comments = r.Comments();
  ASSERT_EQ(comments.size(), 1u);
  TKivChannel* c = comments[0]->Channel.get();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Offset, 4000);
  EXPECT_EQ(c->StartTime, 14000);
  EXPECT_EQ(c->EndTime.load(), 18000);
  r.Step();
  r.Step();
  EXPECT_EQ(c->EndTime.load(), 18000);  // 8 s sound from 4 s in: the same end
  EXPECT_TRUE(comments[0]->Ready);
  r.Out->TakeLog();
  r.P->SetPlaying(true);
  r.Step();
  EXPECT_EQ(r.Log("play"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(r.P->CurrentComment(), comments[0]);
  r.Run(3985, 5);  // show time 17,985
  EXPECT_TRUE(r.Log("stop").empty());
  r.Run(5, 5);  // 17,990: 10 ms before the end
  EXPECT_EQ(r.Log("stop").size(), 1u);
  EXPECT_TRUE(r.Comments().empty());
  EXPECT_EQ(r.P->CurrentComment(), nullptr);
}

TEST(MusicPlayer, SlideSoundsAreScheduledAheadWhileTheShowRuns) {
  TRig r(Show({10000, 20000, 30000}, "", {"", Comment("v.wav", 3000), Comment("w.wav", 3000)}), true, 3000);
  r.StartWhenReady();
  std::vector<double> starts;
  for (int i = 0; i < 25000 / 50; ++i) {
    r.Run(50, 50);
    for (TPlayComment* c : r.Comments())
      if (c->Channel && std::find(starts.begin(), starts.end(), c->Channel->StartTime) == starts.end())
        starts.push_back(c->Channel->StartTime);
  }
  EXPECT_EQ(starts, (std::vector<double>{10000, 20000}));
  const auto plays = r.Log("play");
  EXPECT_EQ(plays, (std::vector<std::string>{"10000", "20000"}));
}

TEST(MusicPlayer, HoldingStopsSyncedMusicAndCommentsButNotFreeRunningMusic) {
  struct TCase {
    const char* name;
    std::string main;
    bool musicStops;
  } cases[] = {{"synced", SyncMusic(60000), true}, {"free running", MainMusic("m.wav", 60000, false), false}};
  for (const TCase& t : cases) {
    TRig r(Show({10000, 20000}, t.main, {Comment("v.wav", 8000)}));
    r.P->SetPlaying(true);
    r.Run(1000);
    const auto plays = r.Log("play");
    EXPECT_EQ(plays.size(), 2u) << t.name;  // the music and the comment
    r.P->SetPlaying(false);
    r.Run(1000);
    const size_t stops = r.Log("stop").size();
    EXPECT_EQ(stops, t.musicStops ? 2u : 1u) << t.name;
    // Free running music plays on through a seek too.
    r.P->Seek(5000, -1);
    r.Run(100);
    const size_t stopsAfterSeek = r.Log("stop").size();
    EXPECT_EQ(stopsAfterSeek, 0u) << t.name;
    EXPECT_EQ(r.Sequences().size(), 1u) << t.name;
  }
}

TEST(MusicPlayer, ShowTimeStaysBelowTheDuration) {
  TRig r(Show({30000}, ""));
  r.P->SetDuration(10000);
  EXPECT_EQ(r.P->RequestedDuration.load(), 10000);
  EXPECT_EQ(r.P->Duration(), 10000);
  r.P->SetPlaying(true);
  r.Run(15000, 100);
  EXPECT_EQ(r.P->CurrentTime(), 10000);
  EXPECT_EQ(r.P->ScheduledUntil(), 9999 + 5000);  // the step's time was 9,999
  r.P->Seek(12000, -1);  // a position past the duration is cut in reading
  EXPECT_EQ(r.P->CurrentTime(), 10000);
}

TEST(MusicPlayer, WithoutAnOutputTheProgramClockDrives) {
  std::atomic<uint32_t> tick{1000};
  SetClockTickSource([&tick] { return tick.load(); });
  {
    TRig r(Show({10000, 20000}, SyncMusic(60000), {Comment("v.wav", 5000)}), false);
    EXPECT_EQ(r.P->Output(), nullptr);
    EXPECT_EQ(r.P->GetVolume(), 0.0f);
    r.P->SetVolume(0.5f);
    r.P->SetPlaying(true);
    r.Step();
    tick += 750;
    r.Step();
    EXPECT_EQ(r.P->CurrentTime(), 750);
    r.Step();
    // Channels come back without streams: nothing plays, the show goes on.
    for (TPlaySequence* s : r.Sequences())
      for (auto& c : s->Channels) EXPECT_FALSE(c->Stream);
    tick += 250;
    r.Step();
    EXPECT_EQ(r.P->CurrentTime(), 1000);
  }
  SetClockTickSource(nullptr);
}

TEST(MusicPlayer, AShowOfNoLengthSchedulesNothing) {
  for (const std::vector<int>& ends : {std::vector<int>{}, std::vector<int>{0, 0, 0}}) {
    TRig r(Show(ends, SyncMusic(60000), {Comment("v.wav", 5000), Comment("v.wav", 5000), Comment("v.wav", 5000)}));
    r.P->Seek(12000, -1);
    r.P->SetPlaying(true);
    r.Run(500);
    EXPECT_TRUE(r.P->Items().empty()) << ends.size();
    EXPECT_EQ(r.P->SlideAt(1000), -1);
    EXPECT_TRUE(r.Log("open").empty());
  }
}

TEST(MusicPlayer, SlideAtWalksRoundsWithinBounds) {
  TRig r(Show({10000, 20000, 30000}, ""));
  struct TCase {
    double t;
    int32_t slide;
  } cases[] = {{-5, -1}, {0, 0}, {9999, 0}, {10000, 1}, {29999, 2}, {30000, 3}, {95000, 9}, {1e9, 100000}, {5000, 0}};
  for (const TCase& c : cases) EXPECT_EQ(r.P->SlideAt(c.t), c.slide) << c.t;
  double t0 = 0;
  TSlideMusicInfo* info = r.P->SlideInfoAt(7, t0);
  ASSERT_TRUE(info);
  EXPECT_EQ(t0, 2 * 30000 + 10000);
  EXPECT_FALSE(r.P->SlideInfoAt(-1, t0));
}

TEST(MusicPlayer, ReleasedWhileChannelsAreOutFreesEveryStream) {
  TRefPtr<TFakeOutput> out;
  {
    TRig r(Show({10000, 20000}, SyncMusic(60000), {Comment("v.wav", 5000)}));
    out = r.Out;
    r.P->SetPlaying(true);
    r.Run(200);
    EXPECT_GT(out->Created, 0);
    r.P->Seek(3000, -1);  // cancels what was open, requests anew
    r.P->Step();          // the loader has not seen the new requests
  }
  EXPECT_EQ(out->Created, out->Destroyed);
}

TEST(MusicPlayer, ARepeatingPlayListOfNoLengthPreloadsNothing) {
  // The entries would all repeat at 0: walking them would take billions of
  // steps before the entry counter runs out.
  testsupport::ExpectEndsWithin(10, "preloading a repeating list of no length", [] {
    TRig r(Show({10000}, ""));
    auto list = MakeRef<TPlayList>(true);
    list->AddFile(u"a", 0);
    list->AddFile(u"b", 0);
    auto seq = MakeRef<TPlaySequence>(r.P.get(), list.get(), false);
    seq->Started = true;
    seq->Preload(0);
    seq->Preload(123456);
    EXPECT_EQ(seq->NextEntry, 0);
    EXPECT_TRUE(seq->Channels.empty());
    EXPECT_FALSE(seq->Disposed);
  });
  TRig r(Show({10000}, ""));
  // A list that does not repeat ends the sequence once it is over.
  auto once = MakeRef<TPlayList>(false);
  once->AddFile(u"a", 1000);
  auto ended = MakeRef<TPlaySequence>(r.P.get(), once.get(), false);
  ended->Preload(500);
  EXPECT_EQ(ended->Channels.size(), 1u);
  EXPECT_EQ(ended->Channels[0]->Offset, 500);
  ended->Preload(1000);
  EXPECT_TRUE(ended->Disposed);
  EXPECT_TRUE(ended->Channels.empty());
}
