// Shadows made on a background thread arrive while the render thread
// updates and draws the same objects. Run under ThreadSanitizer this shows
// that a delivery never touches the shadow the object draws with.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ObjectTestUtil.h"

using namespace objtest;

TEST(ShadowDelivery, WorkerDeliversWhileTheObjectIsUpdatedAndDrawn) {
  RegisterSlideObjectKinds();
  TShow s(200, 100);
  s.Host->ImageTasks = MakeRef<TManualQueue>();
  s.Accessor->Pictures[u"p.png"] = SolidPicture(64, 32, 0xFF0000FFu, u"p.png");
  s.Load(Slide(Object("P:Image", "ImageName=p.png\nShadowEnable=1\n") +
               Object("X:Box", "Size=50,50\nColor1=#FFFFFF\nShadowEnable=1\n")));
  auto* image = dynamic_cast<TKivImage*>(s.Child(0));
  auto* box = dynamic_cast<TKivBox*>(s.Child(1));
  ASSERT_NE(nullptr, image);
  ASSERT_NE(nullptr, box);
  TOffscreen off(200, 100);
  // Shadows alive before the worker starts. The last check compares against this number, so it
  // must be taken before the first delivery.
  const int32_t aliveBefore = TCountingShadow::Alive.load();

  std::atomic<bool> stop{false};
  std::atomic<int32_t> delivered{0};
  // The worker uses the plain image and box pointers, so it has to be joined before the slide that
  // owns them is replaced.
  std::thread worker([&] {
    while (!stop.load()) {
      image->SetShadow(MakeRef<TCountingShadow>());
      box->SetShadow(MakeRef<TCountingShadow>());
      delivered.fetch_add(1);
      std::this_thread::yield();
    }
  });
  int32_t drawnWithShadow = 0;
  for (int i = 0; i < 1000; ++i) {
    s.Root->Update(i, false, true);
    off.Render(s.Root.get());
    if (image->ShadowPicture) ++drawnWithShadow;
    // Keep the worker in step so that deliveries overlap every phase.
    if (i == 500)
      while (delivered.load() < 10) std::this_thread::yield();
  }
  stop.store(true);
  worker.join();
  EXPECT_GT(delivered.load(), 0);
  // Every one of the 1,000 draws must find a shadow on the image: a delivery may replace the
  // shadow but never leave a gap.
  EXPECT_EQ(1000, drawnWithShadow);
  s.Root->Update(1000, false, true);  // takes the last deliveries
  // Loading an empty slide lets go of the image and the box. Any shadow still alive beyond the
  // starting count would be a leaked reference.
  s.Load(Slide(""));
  EXPECT_EQ(aliveBefore, TCountingShadow::Alive.load());
}

TEST(ShadowDelivery, WorkerDeliversTextPicturesWhileTheTextIsDrawn) {
  RegisterSlideObjectKinds();
  TShow s(200, 100);
  auto queue = MakeRef<TManualQueue>();
  queue->MakesPictures = true;
  s.Host->ImageTasks = queue;
  s.Load(Slide(Object("T:Text", "Text=Hi\nShadowEnable=0\n")));
  auto* text = dynamic_cast<TKivText*>(s.Child(0));
  ASSERT_NE(nullptr, text);
  TOffscreen off(200, 100);
  s.Root->Update(0, false, true);  // the first picture at once
  // The first picture must be there without the worker, which has not started yet.
  ASSERT_NE(nullptr, text->Image);

  std::atomic<bool> stop{false};
  std::atomic<int32_t> delivered{0};
  std::thread worker([&] {
    while (!stop.load()) {
      std::vector<TManualQueue::PictureTask> tasks;
      {
        // The lock covers only the swap. The pictures are made and delivered outside it, so the
        // render thread can queue new tasks meanwhile.
        std::lock_guard<std::mutex> g(queue->Lock);
        tasks.swap(queue->PictureTasks);
      }
      for (auto& t : tasks) {
        t.Done(TextPicture(t.PictureKey), t.PictureKey);
        delivered.fetch_add(1);
      }
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 300; ++i) {
    // Switching the font on each pass changes the wanted picture, which keeps requests coming
    // while older ones are being delivered.
    text->SetFontName(i % 2 ? u"Liberation Sans" : u"Liberation Serif");
    s.Root->Update(i, false, true);
    off.Render(s.Root.get());
    // The text must have a picture on every pass, even when the one for the new font has not
    // arrived.
    ASSERT_NE(nullptr, text->Image);
  }
  stop.store(true);
  worker.join();
  EXPECT_GT(delivered.load(), 0);
}
