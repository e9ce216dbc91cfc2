// The show engine's hand-over: a loader thread prepares the cache in the
// background while a drawing thread draws the containers handed to it.
// Meant to run under ThreadSanitizer and AddressSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "ObjectTestUtil.h"
#include "SlideShowDouble.h"
#include "slides/show/KivRootItem.h"

TEST(SlideCacheRace, LoaderAndDrawerShareHandedContainers) {
  objtest::TOffscreen screen(64, 36);
  // Short slides so that containers leave the span (and are dropped by the
  // cache) while the drawing side may still hold them.
  auto source = MakeRef<showtest::TDocShow>(
      showtest::Project(6, 200, {0x0000FF, 0x00FF00, 0xFF0000}, {{1, 100}, {3, 150}}, 64, 36));
  auto producer = MakeRef<TKivSlideProducer>(source.get(), false, nullptr, nullptr, nullptr);
  producer->Timing = MakeRef<TTiming>();
  producer->SetScreenSize(TSize{64, 36}, 100.0f, 100.0f, false);
  auto cache = MakeRef<TKivSlideCache>(producer.get(), 2);

  std::mutex lock;
  TContainerArray handed;  // the drawing side's copy, replaced under the lock
  std::atomic<int32_t> changes{0};
  cache->OnChange = [&](TKivSlideCache*, const TContainerArray& containers) {
    std::lock_guard<std::mutex> g(lock);
    handed = containers;
    ++changes;
  };

  std::atomic<bool> stop{false};
  std::atomic<double> showTime{0};
  std::thread loader([&] {
    const auto begin = std::chrono::steady_clock::now();
    while (!stop) {
      const double t = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
      showTime = t;
      cache->PrepareAsync(t);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  auto root = MakeRef<TKivRootItem>(true);
  int32_t frames = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    TContainerArray mine;
    {
      std::lock_guard<std::mutex> g(lock);
      mine = handed;  // releases the previous array's references
    }
    std::vector<TRefObject*> raw;
    for (const auto& c : mine) {
      c->Timing = nullptr;  // the drawing side's own time
      raw.push_back(c.get());
    }
    // Containers are only handed out by the change handler; their slides
    // are drawn on this thread alone.
    root->TimeShift = showTime.load();
    if (root->SelectSlidesAtTime(raw.data(), static_cast<int32_t>(raw.size()), nullptr, false)) {
      screen.Screen->GetView(root->View);
      screen.Render(root.get());
      ++frames;
    }
  }
  stop = true;
  loader.join();
  EXPECT_GT(changes.load(), 6);  // the show went round more than once
  EXPECT_GT(frames, 0);
}
