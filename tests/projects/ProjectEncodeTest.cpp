// A project encoded through the real opener and show source, with the
// drawing side of the show still the export's doubles.
#include <gtest/gtest.h>

#include <string>

#include "core/text/tqUnicode.h"
#include "core/threads/zqThreads2.h"
#include "export/encoder/KivVideoEncoder.h"
#include "projects/converters/KivProjectConverter1.h"
#include "projects/tqKivSource2.h"
#include "tests/export/ExportDoubles.h"

using namespace exporttest;

namespace {

// Records the show sources the real services make.
class TSourceProbe : public TShowServices {
 public:
  // Must be set before the probe is installed, since every method forwards to it. The probe does
  // not own it.
  TShowServices* Inner = nullptr;
  int32_t Sources = 0;
  // Set anew for each TKivSourceImpl, so it tells about the last one made; it stays false when no
  // such source was made.
  bool SawRealSource = false;
  T3DWrapper* CreateDeviceWrapper() override { return Inner->CreateDeviceWrapper(); }
  TVideoFrameFactorySeam* CreateFrameFactory(T3DWrapper* w, int32_t n) override {
    return Inner->CreateFrameFactory(w, n);
  }
  TKivSource* CreateShowSource(TFileAccessor* a, TIniFile* p, bool r) override {
    TKivSource* s = Inner->CreateShowSource(a, p, r);
    ++Sources;
    // The cast gives null for a source of another class, which is then counted but not inspected.
    // One slide and a length of 2000 are what the test's project must yield after it has gone
    // through the real opener.
    if (auto* real = dynamic_cast<TKivSourceImpl*>(s))
      SawRealSource = real->SlideCount() == 1 && real->ShowLength() == 2000 && real->RepeatableRandom;
    return s;
  }
  TSlideProducer* CreateSlideProducer(TKivSource* s, TTiming* t, TVideoFrameFactorySeam* f) override {
    return Inner->CreateSlideProducer(s, t, f);
  }
  TSlideCache* CreateSlideCache(TSlideProducer* p, bool o, int32_t d) override {
    return Inner->CreateSlideCache(p, o, d);
  }
  TThirdSlide* CreateProjectOverlay(TFileAccessor* a, TIniFile* p, TRootItem* r, TRefObject* o) override {
    return Inner->CreateProjectOverlay(a, p, r, o);
  }
};

}  // namespace

TEST(ProjectEncode, FiftyFramesThroughTheRealOpenerAndSource) {
  // Installs the doubles that the real show source is then laid over; they stay in use for the
  // drawing side, so they must outlive the encoder.
  TShowDoubles doubles;
  RegisterKivProjectConverters();  // the real opener in place of the double's
  TShowServices* previous = InstallKivShowSource();
  ASSERT_EQ(previous, &doubles.Services);
  EXPECT_EQ(InstallKivShowSource(), previous);  // a second call changes nothing
  TSourceProbe probe;
  // Taken after InstallKivShowSource, so that calls run from the encoder through the probe to the
  // real services.
  probe.Inner = GetShowServices();
  SetShowServices(&probe);

  const std::string dir = testsupport::MakeTempDir("project-encode");
  const std::string project = WriteProject(dir, 2000, 640, 360, std::string(), 0, "MinorVersion=34\n");
  const std::string output = dir + "/out.mp4";
  auto enc = MakeRef<TKivEncoder>();
  // 2000 ms at 25 frames a second give the 50 frames checked below.
  bool ok = enc->Encode2(Utf8ToUnicode(project), Utf8ToUnicode(output), u"libx264", u"aac", u"-preset ultrafast",
                         u"-crf", TSize{320, 180}, 2000, 25, 1, 128, 44100, 0, false, false, false, false, false,
                         false, true, false);
  ASSERT_TRUE(ok);
  EXPECT_EQ(enc->TotalFrames(), 50);
  // Encoding goes on after Encode2 returns, so the test polls; 6000 waits of 10 ms keep a stuck
  // encoder from blocking it for much more than a minute.
  for (int i = 0; i < 6000 && !enc->IsFinished(); ++i) SysSleep(10);
  ASSERT_TRUE(enc->IsFinished());
  EXPECT_TRUE(enc->IsCompleted());
  // The encoder goes first, then the old services come back, because probe is a local object that
  // must not be reached after the test.
  enc.reset();
  SetShowServices(previous);

  EXPECT_GE(probe.Sources, 1);
  EXPECT_TRUE(probe.SawRealSource);
  const auto lumas = FrameCornerLumas(output);
  ASSERT_EQ(lumas.size(), 50u);
  // Each frame carries its own number as the brightness of a corner, so a dropped, doubled or
  // swapped frame shows up as a wrong index.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(mediafixtures::IndexOfLuma(lumas[static_cast<size_t>(i)]), i);

  // A file of a newer generation is refused by the real opener: no task.
  const std::string newer = dir + "/newer.kiv";
  // Version 34 was accepted above, so 35 is the first one that must be refused.
  testsupport::WriteFile(newer, "[Main]\nMinorVersion=35\n[Times]\nopt_slidescount=1\nopt_synchpos1=1000\n");
  auto refused = MakeRef<TKivEncoder>();
  EXPECT_FALSE(refused->Encode2(Utf8ToUnicode(newer), Utf8ToUnicode(dir + "/newer.mp4"), u"libx264", u"aac",
                                u"-preset ultrafast", u"-crf", TSize{320, 180}, 2000, 25, 1, 128, 44100, 0, false,
                                false, false, false, false, false, true, false));
}
