// The project layer's show source driving the slide producer and cache
// through the pipeline's show services.
#include <gtest/gtest.h>

#include "core/io/tqStream.h"
#include "documents/ini/tqIni.h"
#include "imaging/SysPixelFormat.h"
#include "projects/KivSlideSource.h"
#include "projects/tqKivSource2.h"

namespace {

// Red, green and blue slides of 2,000 ms; a 1,000 ms fade into the second.
TIniFile* Project() {
  std::string text = "[Main]\nopt_scr_width=320\nopt_scr_height=240\nobject TheEffect:AnEffect\n time=2000\nend\n"
                     "[Times]\nopt_slidescount=3\nopt_synchpos1=2000\nopt_synchpos2=4000\nopt_synchpos3=6000\n";
  // The colour numbers hold red in the lowest byte: 255 is red, 65280 (0xFF00) green and 16711680
  // (0xFF0000) blue.
  const char* colours[] = {"255", "65280", "16711680"};
  const char* times[] = {"0", "1000", "0"};
  for (int i = 0; i < 3; ++i)
    text += "[Slide" + std::to_string(i + 1) + "]\nbstyle=1\nbcolor=" + colours[i] +
            "\nobject TheEffect:AnEffect\n ref=fade\n time=" + times[i] + "\nend\nobject Container:Root\nend\n";
  auto* doc = new TIniFile();
  TRefPtr<TStringStream> stream = MakeRef<TStringStream>(text);
  EXPECT_TRUE(doc->LoadFromStream(stream.get()));
  return doc;
}

}  // namespace

// Goes the whole way through the installed services: the source reads the project, the producer
// builds slides from the source, and the cache asks the producer for those it needs at a given
// time.
TEST(SlideSource, ProjectSlidesThroughTheShowServices) {
  InitSysPixelFormat();
  // The services are shared by the whole process, so the current ones are kept for restoring at
  // the end.
  TShowServices* before = GetShowServices();
  InstallKivShowSource();
  InstallSlideShowServices();
  TSlideSourceAdapter adapter = InstallKivSlideSource();
  TShowServices* services = GetShowServices();
  ASSERT_NE(nullptr, services);

  auto doc = TRefPtr<TIniFile>::Adopt(Project());
  auto source = TRefPtr<TKivSource>::Adopt(services->CreateShowSource(nullptr, doc.get(), true));
  ASSERT_TRUE(source);
  auto timing = MakeRef<TTiming>();
  auto producer = TRefPtr<TSlideProducer>::Adopt(services->CreateSlideProducer(source.get(), timing.get(), nullptr));
  // The cast shows that the services delivered the project layer's own producer type.
  ASSERT_TRUE(dynamic_cast<TKivSlideProducer*>(producer.get()));
  auto cache = TRefPtr<TSlideCache>::Adopt(services->CreateSlideCache(producer.get(), false, 2));
  ASSERT_TRUE(cache);
  // The producer gets its screen size before the cache first asks it for slides.
  producer->SetScreenSize(TSize{320, 240}, 100, 100, false);

  // 2500 lies inside the fade from 2000 to 3000, so both the outgoing and the incoming slide must
  // be ready.
  cache->Prepare(2500);
  ASSERT_EQ(2, cache->EntryCount());
  auto* first = dynamic_cast<TDrawContainer*>(cache->Entries()[0]);
  auto* second = dynamic_cast<TDrawContainer*>(cache->Entries()[1]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(0, first->Index);
  EXPECT_EQ(1, second->Index);
  // Times is used as a record here, not as a rectangle: Left holds the start, Width the incoming
  // transition and Height the outgoing one.
  EXPECT_EQ(2000, second->Times.Left);
  EXPECT_EQ(1000, second->Times.Width);
  EXPECT_EQ(1000, first->Times.Height);  // slide 0 goes out during the fade
  ASSERT_TRUE(second->Slide);
  EXPECT_EQ((TFColor{0, 255, 0}), second->Slide->Background.Color1);
  ASSERT_TRUE(second->Transition);
  EXPECT_TRUE(second->Transition->Effect);
  EXPECT_EQ(1000, second->Transition->Duration);
  EXPECT_EQ(timing.get(), second->Timing.get());

  // Puts back the adapter returned at installation and the earlier services, so later tests do not
  // run on this set-up.
  SlideSourceAdapter = adapter;
  SetShowServices(before);
}
