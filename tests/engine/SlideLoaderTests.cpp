/*
 * Tests the loader that builds slide sets in the background, and the set type it hands over.
 * Finished sets wait in the loader, announced by a message in the application's queue, until the
 * test pumps that queue and the callback records their sizes. A loader has to be terminated and
 * waited for before it is released. The set type is then tested alone, for covering a time and for
 * passing on its entries.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine/tqKivSlideLoader2.h"
#include "tests/engine/EngineFixture.h"

namespace {

TRefPtr<TDrawContainer> Entry(double start, double end, double in, double out) {
  auto c = MakeRef<TDrawContainer>();
  c->Times = TDoubleRect{start, end, in, out};
  return c;
}

// Gives up silently after `ms`, so a test that depends on the condition has to check it again
// afterwards.
void WaitFor(const std::function<bool()>& done, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

class SlideLoader : public ::testing::Test {
 protected:
  enginefix::TEnvironment Env;
  TRefPtr<TKivDrawController> Controller = MakeRef<TKivDrawController>(Env.Screen.get());
  std::vector<int32_t> Handed;  // entry counts of the sets, in the order handed over

  TRefPtr<TKivSlideLoader> Make(double start) {
    auto project = enginefix::Project();
    auto* source = new TKivSourceImpl(nullptr, project.get(), false);  // the loader takes it
    Project_ = project;
    // The callback writes into the fixture, so a loader must be finished before the test ends.
    return MakeRef<TKivSlideLoader>(source, true, Controller.get(), nullptr, nullptr,
                                    [this](TSlidesCache* set) { Handed.push_back(set->GetCount()); }, start, 3);
  }
  // The reference is dropped after the thread has ended. Taking the pointer by reference clears
  // the caller's own, so no owner is left behind in the test.
  static void Finish(TRefPtr<TKivSlideLoader>& loader) {
    loader->Terminate();
    loader->WaitFor();
    loader.reset();
  }
  TRefPtr<TIniFile> Project_;
};

}  // namespace

// Each side is raised to 10 on its own: 5 x 80 becomes 10 x 80, and an empty view still gives 10 x
// 10.
TEST_F(SlideLoader, ASmallViewBuildsSlidesForTenPixels) {
  const struct {
    TRect View;
    int32_t W, H;
  } cases[] = {{{0, 0, 5, 5}, 10, 10}, {{0, 0, 5, 80}, 10, 80}, {{10, 10, 330, 250}, 320, 240}, {{0, 0, 0, 0}, 10, 10}};
  for (const auto& c : cases) {
    Controller->SetRect(c.View);
    auto loader = Make(0);
    EXPECT_EQ(c.W, loader->Producer()->OutputSize.Width);
    EXPECT_EQ(c.H, loader->Producer()->OutputSize.Height);
    Finish(loader);
  }
}

TEST_F(SlideLoader, SetsMadeBeforeTheInterfaceRunsComeOldestFirstOnOneMessage) {
  Controller->SetRect(TRect{0, 0, 64, 48});
  auto loader = Make(2500);
  // Nothing is pumped while waiting, so the sets pile up behind the single message checked below.
  WaitFor([&] { return loader->PendingCount() >= 3; });
  ASSERT_GE(loader->PendingCount(), 3);
  EXPECT_EQ(1, loader->PostedCount());
  EXPECT_EQ(1, Env.App->QueuedCount());
  Env.Pump();
  ASSERT_GE(Handed.size(), 3u);
  // The cache grows one slide at a time: the oldest set holds one.
  EXPECT_EQ(1, Handed.front());
  // Equal neighbours are allowed; a later set just may not hold fewer slides.
  for (size_t i = 1; i < Handed.size(); ++i) EXPECT_LE(Handed[i - 1], Handed[i]) << i;
  EXPECT_EQ(0, loader->PendingCount());
  Finish(loader);
}

TEST_F(SlideLoader, AMessageLeftForALoaderThatWentIsDropped) {
  auto loader = Make(0);
  WaitFor([&] { return loader->PendingCount() >= 1; });
  // Finishing before pumping leaves the message queued with its loader gone, which is the case
  // under test.
  Finish(loader);
  Env.Pump();
  EXPECT_TRUE(Handed.empty());
}

// During the transition from 2000 to 3000 one slide is not enough: at 2500 neither A nor B covers
// the time alone, but together they do, in either order. The ends count as covered, so B alone
// holds at 3000 and 4000.
TEST(SlidesCache, Covers) {
  // Slide A 0..2000 going out over 1000 ms; slide B 2000..4000 coming in
  // over 1000 ms.
  const auto a = Entry(0, 2000, 0, 1000);
  const auto b = Entry(2000, 4000, 1000, 0);
  const struct {
    std::vector<TRefPtr<TDrawContainer>> Entries;
    double T;
    bool Want;
  } cases[] = {
      {{a}, 0, true},         {{a}, 2000, true},        {{a}, 2500, false},  {{b}, 2500, false},
      {{b}, 3000, true},      {{b}, 4000, true},        {{a, b}, 2500, true}, {{a, b}, 2000, true},
      {{a, b}, 4001, false},  {{}, 1000, false},        {{a}, -1, false},    {{b, a}, 2999, true},
  };
  for (const auto& c : cases) {
    auto set = MakeRef<TSlidesCache>();
    for (const auto& e : c.Entries) set->Add(e);
    EXPECT_EQ(c.Want, set->Covers(c.T)) << c.Entries.size() << " entries at " << c.T;
  }
  EXPECT_FALSE(TSlidesCache::Covers(nullptr, 0));
}

TEST(SlidesCache, TakeFromMovesOrCopies) {
  auto from = MakeRef<TSlidesCache>();
  from->Add(Entry(0, 2000, 0, 0));
  from->Add(Entry(2000, 4000, 0, 0));
  auto copy = MakeRef<TSlidesCache>();
  copy->TakeFrom(from.get(), true);
  EXPECT_EQ(2, copy->GetCount());
  EXPECT_EQ(2, from->GetCount());
  // One reference from each set: copying shares the entry and does not clone it.
  EXPECT_EQ(2, copy->GetEntry(0)->RefCount());
  auto moved = MakeRef<TSlidesCache>();
  moved->TakeFrom(from.get(), false);
  EXPECT_EQ(2, moved->GetCount());
  EXPECT_EQ(0, from->GetCount());
  // Index 2 equals the count, so both calls are out of range and give null.
  EXPECT_EQ(nullptr, moved->GetEntry(2));
  EXPECT_EQ(nullptr, moved->GetEntry(-1));
}
