// The FFmpeg frame source on clips made at test time: the parameter cache,
// frames by index and by time, reverse reading over the decoder, the filter
// chains of "videofilters.ini" and the two stabilisation passes.
#include "media/ffmpeg/FFMpegVideoSource2.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <utime.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/io/zqFileStream.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqFileUtilsEx.h"
#include "core/io/zqTempFolders.h"
#include "core/text/tqUnicode.h"
#include "imaging/tqPixelFormat.h"
#include "media/tqFileExtUtils.h"
#include "media/tqReverseSource.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"

using mediafixtures::IndexOfLuma;

// libvidstab (behind the vidstabdetect and vidstabtransform filters) does not
// free the motion vectors it makes per frame, nor its transform list; what it
// allocates while one of these lives is not reported as a leak.
#if defined(__SANITIZE_ADDRESS__)
struct TVidStabLeaks {
  __lsan::ScopedDisabler Disabler;
};
#else
struct TVidStabLeaks {};
#endif

namespace {

String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string S(const String& s) { return UnicodeToUtf8(s); }

const std::string& Clip(const char* name, const mediafixtures::TClipParams& spec) {
  static std::vector<std::pair<std::string, std::string>> made;
  for (auto& [n, p] : made)
    if (n == name) return p;
  std::string path = mediafixtures::FixtureFolder() + "/" + name, error;
  if (!mediafixtures::WriteClip(path, spec, error)) {
    ADD_FAILURE() << name << ": " << error;
    path.clear();
  }
  made.emplace_back(name, path);
  return made.back().second;
}

// 121 frames of the numbered pattern (the luma tells the index modulo 50).
const std::string& LongClip() {
  mediafixtures::TClipParams spec;
  spec.Frames = 121;
  return Clip("long121.mp4", spec);
}

// A busy, moving picture for the stabilisation passes.
const std::string& BusyClip() {
  mediafixtures::TClipParams spec;
  spec.Width = 160;
  spec.Height = 120;
  spec.Frames = 30;
  spec.BusyPattern = true;
  return Clip("busy30.mp4", spec);
}

std::string CopyOf(const std::string& path, const std::string& folder, const std::string& name) {
  const std::string to = folder + "/" + name;
  testsupport::WriteFile(to, testsupport::ReadFile(path));
  return to;
}

TVideoSource2* Open(const std::string& path, const TVideoExtParams& ext = DefaultVideoExtParams) {
  TStream* stream = new TFileStream(U(path), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  return static_cast<TVideoSource2*>(CreateFFmpegVideoSource(stream, true, U(path), ext));
}

double MeanCornerLuma(TSimpleYUV* image) {
  double sum = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) sum += image->YPlane->Row8(y)[x];
  return sum / 64;
}

// The pattern index (modulo 50) of the source's current frame; -1 when it
// gives no picture.
int ShownIndex(TFrameSource* source) {
  TRefPtr<TSimpleYUV> image = MakeRef<TSimpleYUV>(source->Params.Width, source->Params.Height);
  if (!source->GetYUVImage(image.get())) return -1;
  return IndexOfLuma(MeanCornerLuma(image.get()));
}

int IndexOfDecoded(TFrameSource* source, int32_t index) {
  if (!source->DecodeFrame(index)) return -1;
  return ShownIndex(source);
}

class VideoSource2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mediafixtures::EnsureFFmpeg());
    RegisterFFmpegVideoSource();
    // The settings beside the test program (its build copies them there).
    VideoFiltersFolder.clear();
    ASSERT_FALSE(mediafixtures::H264Clip().empty());
  }
};

TEST(VideoFileExtensions, IndexAndSupport) {
  struct Case {
    const char16_t* name;
    const char16_t* list;
    int32_t index;
  };
  const Case cases[] = {
      {u"clip.MP4", FFmpegVideoExtensions, 6},
      {u"/videos/a.b/holiday.mkv", FFmpegVideoExtensions, 8},
      {u"/videos/a.b/noext", FFmpegVideoExtensions, -1},
      {u"name.", FFmpegVideoExtensions, -1},
      {u"clip.xyz", FFmpegVideoExtensions, -1},
      {u"a.jpeg", u"bmp gif  jpg jpeg png", 3},
      {u"a.png", u"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.index, IndexOfFileExt(c.name, c.list)) << S(c.name);
  // Listed or not, FFmpeg is asked: no hook was registered before it.
  EXPECT_TRUE(IsFFmpegVideoFile(u"clip.mp4"));
  EXPECT_TRUE(IsFFmpegVideoFile(u"clip.xyz"));
}

TEST(FilterPaths, Escaping) {
  EXPECT_EQ(u"C\\\\:\\\\\\\\a\\\\\\\\b.trf", EscapeFilterPath(u"C:\\a\\b.trf"));
  EXPECT_EQ(u"a\\\\\\\\", EscapeFilterPath(u"a\\"));
  EXPECT_EQ(u"/tmp/x\\,y\\;z\\[1\\]\\\\\\'q.trf", EscapeFilterPath(u"/tmp/x,y;z[1]'q.trf"));
  EXPECT_EQ(u"result=/t/a.trf", AppendEscapedFilterPath(u"result=", u"/t/a.trf"));
}

TEST(DecoderThreads, CountsAndHardwareSlots) {
  EXPECT_EQ(6, VideoDecodeThreadCount(true, true, 8));
  EXPECT_EQ(16, VideoDecodeThreadCount(true, true, 16));
  EXPECT_EQ(1, VideoDecodeThreadCount(false, true, 16));
  EXPECT_EQ(1, VideoDecodeThreadCount(true, false, 16));
  // A source for an encoder takes what the preview would, up to eight.
  const struct {
    bool Hardware, Threaded;
    int32_t Processors, Expected;
  } encoder[] = {{true, true, 16, 8}, {true, true, 9, 8},  {true, true, 8, 6},   {true, true, 4, 4},
                 {true, true, 1, 1},  {false, true, 16, 1}, {true, false, 16, 1}};
  for (const auto& k : encoder)
    EXPECT_EQ(k.Expected, VideoDecodeThreadCount(k.Hardware, k.Threaded, k.Processors, true))
        << k.Hardware << k.Threaded << " " << k.Processors;
  const int32_t before = HardwareSlotsInUse();
  int32_t taken = 0;
  while (taken < 20 && AcquireHardwareSlot()) ++taken;
  EXPECT_EQ(10 - before, taken);
  EXPECT_FALSE(AcquireHardwareSlot());
  for (int32_t i = 0; i < taken; ++i) ReleaseHardwareSlot();
  EXPECT_EQ(before, HardwareSlotsInUse());
}

int FactoryCalls = 0;
TVideoSourceFactoryFunc CountedFactory = nullptr;
TFrameSource* CountingFactory(TStream* stream, bool owns, const String& name, const TVideoExtParams& ext) {
  ++FactoryCalls;
  return CountedFactory(stream, owns, name, ext);
}

TEST_F(VideoSource2Test, FileParametersAreDecodedOnceThenCached) {
  const std::string clip = CopyOf(mediafixtures::H264Clip(), testsupport::MakeTempDir("params"), "clip.mp4");
  CountedFactory = VideoSourceFactory;
  VideoSourceFactory = CountingFactory;
  FactoryCalls = 0;
  TVideoParams first, second;
  GetVideoFileParams(first, U(clip));
  GetVideoFileParams(second, U(clip));
  EXPECT_EQ(1, FactoryCalls);
  // A new write time is a new file version.
  struct utimbuf later = {time(nullptr) + 100, time(nullptr) + 100};
  utime(clip.c_str(), &later);
  TVideoParams third;
  GetVideoFileParams(third, U(clip));
  EXPECT_EQ(2, FactoryCalls);
  VideoSourceFactory = CountedFactory;

  EXPECT_EQ(64, first.Width);
  EXPECT_EQ(48, first.Height);
  EXPECT_EQ(50, first.FrameCount);
  EXPECT_DOUBLE_EQ(25, first.FrameRate);
  EXPECT_EQ(u"H264", first.CodecClass);
  EXPECT_EQ(first.FrameCount, second.FrameCount);
  EXPECT_EQ(first.CodecClass, second.CodecClass);
  EXPECT_EQ(first.Width, third.Width);
}

// The parameters are read from the first frame decoded, not from the first
// one shown after a reorder: they must still be those of a source opened to
// be read, and an interlaced stream (whose rate may count fields) is opened
// a second time as such a source.
TEST_F(VideoSource2Test, ParametersProbeGivesWhatASourceOpenedToBeReadGives) {
  struct TCase {
    const char* Name;
    mediafixtures::TClipParams Spec;
    int FactoryCalls;
  };
  std::vector<TCase> cases;
  {
    mediafixtures::TClipParams spec;
    spec.BFrames = 3;
    spec.Gop = 12;
    cases.push_back({"bframes3.mp4", spec, 1});
  }
  {
    mediafixtures::TClipParams spec;
    spec.Rotation = 90;
    spec.Rate = {30000, 1001};
    cases.push_back({"turned.mp4", spec, 1});
  }
  {
    mediafixtures::TClipParams spec;
    spec.Encoder = "mpeg4";
    spec.Muxer = "avi";
    cases.push_back({"mpeg4.avi", spec, 1});
  }
  {
    mediafixtures::TClipParams spec;
    spec.Interlaced = true;
    spec.Rate = {50, 1};
    cases.push_back({"interlaced.mp4", spec, 2});
  }
  const std::string folder = testsupport::MakeTempDir("probe");
  CountedFactory = VideoSourceFactory;
  VideoSourceFactory = CountingFactory;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string& made = Clip(c.Name, c.Spec);
    ASSERT_FALSE(made.empty());
    // A copy of its own, so that no earlier test has cached it.
    const std::string clip = CopyOf(made, folder, c.Name);
    FactoryCalls = 0;
    TVideoParams probed;
    GetVideoFileParams(probed, U(clip));
    EXPECT_EQ(c.FactoryCalls, FactoryCalls);
    TRefPtr<TVideoSource2> read = TRefPtr<TVideoSource2>::Adopt(Open(clip));
    ASSERT_TRUE(read);
    const TVideoParams& p = read->Params;
    EXPECT_GT(probed.Width, 0);
    EXPECT_EQ(p.Width, probed.Width);
    EXPECT_EQ(p.Height, probed.Height);
    EXPECT_EQ(p.AspectKind, probed.AspectKind);
    EXPECT_EQ(p.Interlaced, probed.Interlaced);
    EXPECT_EQ(p.TopFieldFirst, probed.TopFieldFirst);
    EXPECT_DOUBLE_EQ(p.FrameRate, probed.FrameRate);
    EXPECT_EQ(p.RateNumerator, probed.RateNumerator);
    EXPECT_EQ(p.RateDenominator, probed.RateDenominator);
    EXPECT_EQ(p.IsRGB, probed.IsRGB);
    EXPECT_EQ(p.IsBT2020, probed.IsBT2020);
    EXPECT_EQ(p.YUVMatrix, probed.YUVMatrix);
    EXPECT_EQ(p.Is10Bit, probed.Is10Bit);
    EXPECT_EQ(p.FrameCount, probed.FrameCount);
    EXPECT_EQ(p.CodecClass, probed.CodecClass);
    EXPECT_EQ(p.Rotation, probed.Rotation);
    EXPECT_EQ(p.Mirrored, probed.Mirrored);
  }
  VideoSourceFactory = CountedFactory;
}

// A source opened for its parameters only takes the frame of the first
// packet: with B-frames the decoder would otherwise read on until its
// reorder gives the first frame shown.
TEST_F(VideoSource2Test, AParametersOnlySourceTakesTheFrameOfTheFirstPacket) {
  mediafixtures::TClipParams spec;
  spec.BFrames = 3;
  spec.Gop = 12;
  const std::string& clip = Clip("bframes3.mp4", spec);
  ASSERT_FALSE(clip.empty());
  TVideoExtParams probe = DefaultVideoExtParams;
  probe.ParamsOnly = true;
  TRefPtr<TVideoSource2> quick = TRefPtr<TVideoSource2>::Adopt(Open(clip, probe));
  TRefPtr<TVideoSource2> read = TRefPtr<TVideoSource2>::Adopt(Open(clip));
  ASSERT_TRUE(quick && read);
  // The decoder's last packet: the reorder read past the first one; the
  // drained decoder holds none.
  EXPECT_NE(AV_NOPTS_VALUE, read->Decoder->PacketDTS());
  EXPECT_GT(read->Decoder->PacketPos(), 0);
  EXPECT_EQ(AV_NOPTS_VALUE, quick->Decoder->PacketDTS());
  EXPECT_EQ(read->Decoder->FrameTime(), quick->Decoder->FrameTime());
  EXPECT_EQ(0, quick->Decoder->FrameTime());
}

TEST_F(VideoSource2Test, FramesInAnyOrderAreTheRightOnes) {
  TRefPtr<TVideoSource2> source = TRefPtr<TVideoSource2>::Adopt(Open(mediafixtures::H264Clip()));
  ASSERT_TRUE(source);
  EXPECT_EQ(u"YUV420P", source->GetPixelFormatName());
  EXPECT_FALSE(source->IsHardwareDecoded());
  for (int32_t index : {0, 37, 5, 6, 7, 49, 12, 11, 30, 2, 48, 25, 26, 0})
    EXPECT_EQ(index, IndexOfDecoded(source.get(), index)) << index;

  // A read by time moves the decoder; reads by index after it stay right.
  TFrameInfo info;
  ASSERT_TRUE(source->DecodeFrame(3));
  ASSERT_TRUE(source->ReadFrameAt(1019, info));
  EXPECT_EQ(25, ShownIndex(source.get()));
  EXPECT_EQ(4, IndexOfDecoded(source.get(), 4));
  EXPECT_EQ(5, IndexOfDecoded(source.get(), 5));
}

TEST_F(VideoSource2Test, ReadingByTimeFindsTheFrameShowingThen) {
  TRefPtr<TVideoSource2> source = TRefPtr<TVideoSource2>::Adopt(Open(mediafixtures::H264Clip()));
  ASSERT_TRUE(source);
  struct Case {
    double time;
    int index;
  };
  // At 25 frames a second frame k shows from k * 40 ms to (k + 1) * 40 ms.
  const Case cases[] = {{0, 0}, {40, 1}, {1000, 25}, {1019, 25}, {1039, 25}, {1040, 26}, {20, 0}, {1960, 49}};
  for (const Case& c : cases) {
    TFrameInfo info;
    ASSERT_TRUE(source->ReadFrameAt(c.time, info)) << c.time;
    EXPECT_EQ(c.index, ShownIndex(source.get())) << c.time;
    EXPECT_NEAR(c.index * 40.0, info.Time, 1) << c.time;
    EXPECT_EQ(-1, info.Index);
  }
  TFrameInfo info;
  ASSERT_TRUE(source->ReadFrameAt(400, info));
  ASSERT_TRUE(source->ReadNextFrame(info));
  EXPECT_EQ(11, ShownIndex(source.get()));
}

TEST_F(VideoSource2Test, FirstReadByTimeAfterOpeningIsTheFrameShowingThen) {
  // The first read serves the frame decoded on opening when it is the one
  // asked for; every other time, and every read after the decoder moved,
  // finds its own frame.
  struct Case {
    const char* moveFirst;
    double time;
    int index;
  };
  // Index moves: 2 steps forward from the opening frame, 30 seeks.
  const Case cases[] = {{"", 0, 0},          {"", 20, 0},         {"", 39.9, 0},      {"", 40, 1},
                        {"", 1019, 25},      {"next", 0, 0},      {"next", 20, 0},    {"index 2", 0, 0},
                        {"index 30", 20, 0}, {"index 0", 40, 1},  {"index 0", 0, 0},  {"time 400", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.moveFirst) + " then " + std::to_string(c.time));
    TRefPtr<TVideoSource2> source = TRefPtr<TVideoSource2>::Adopt(Open(mediafixtures::H264Clip()));
    ASSERT_TRUE(source);
    TFrameInfo info;
    const std::string move = c.moveFirst;
    if (move == "next") {
      ASSERT_TRUE(source->ReadNextFrame(info));
    } else if (move.starts_with("index ")) {
      ASSERT_TRUE(source->DecodeFrame(std::stoi(move.substr(6))));
    } else if (move == "time 400") {
      ASSERT_TRUE(source->ReadFrameAt(400, info));
    }
    ASSERT_TRUE(source->ReadFrameAt(c.time, info));
    EXPECT_EQ(c.index, ShownIndex(source.get()));
    EXPECT_NEAR(c.index * 40.0, info.Time, 1);
    // The decoder goes on from the frame served.
    ASSERT_TRUE(source->ReadNextFrame(info));
    EXPECT_EQ(c.index + 1, ShownIndex(source.get()));
    EXPECT_EQ(c.index + 2, IndexOfDecoded(source.get(), c.index + 2));
  }
}

TEST_F(VideoSource2Test, RequestsPastTheEndGiveTheLastFrame) {
  TRefPtr<TVideoSource2> source = TRefPtr<TVideoSource2>::Adopt(Open(mediafixtures::H264Clip()));
  ASSERT_TRUE(source);
  EXPECT_EQ(49, IndexOfDecoded(source.get(), 80));
  EXPECT_EQ(49, source->LastIndexLimit);
  EXPECT_EQ(49, IndexOfDecoded(source.get(), 2000));
  EXPECT_EQ(49, source->DecodedIndex);

  // Stepping forward over the end, without a seek first.
  TRefPtr<TVideoSource2> fresh = TRefPtr<TVideoSource2>::Adopt(Open(mediafixtures::H264Clip()));
  EXPECT_EQ(48, IndexOfDecoded(fresh.get(), 48));
  EXPECT_EQ(49, IndexOfDecoded(fresh.get(), 50));
}

// Passes frame requests on and remembers them.
class TCountingFrames : public TFrameSource {
 public:
  explicit TCountingFrames(TFrameSource* inner) : Inner(inner) { Params = inner->Params; }
  TFrameSource* Inner;
  std::vector<int32_t> Decoded;
  bool DecodeFrame(int32_t index) override {
    Decoded.push_back(index);
    return Inner->DecodeFrame(index);
  }
  bool GetYUVImage(TYUVImage* image) override { return Inner->GetYUVImage(image); }
  bool GetBitmap(TSysBitmap* bitmap) override { return Inner->GetBitmap(bitmap); }

 protected:
  void Cleanup() override {
    TRefObject::Free(Inner);
    TFrameSource::Cleanup();
  }
};

TEST_F(VideoSource2Test, ReverseReadingDecodesTheRangeOnce) {
  ASSERT_FALSE(LongClip().empty());
  TVideoSource2* decoded = Open(LongClip());
  ASSERT_NE(nullptr, decoded);
  ASSERT_EQ(121, decoded->Params.FrameCount);
  TCountingFrames* counting = new TCountingFrames(decoded);
  TRefPtr<TReverseSource> reverse = MakeRef<TReverseSource>(counting);
  // Made around the source, it has decoded the block at the end (101..120).
  ASSERT_EQ(101, counting->Decoded.front());
  counting->Decoded.clear();
  TFrameInfo info;
  for (int32_t i = 100; i >= 81; --i) {
    ASSERT_TRUE(reverse->ReadFrame(i, info)) << i;
    TRefPtr<TSimpleYUV> image = MakeRef<TSimpleYUV>(64, 48);
    ASSERT_TRUE(reverse->GetYUVImage(image.get()));
    EXPECT_EQ(i % 50, IndexOfLuma(MeanCornerLuma(image.get()))) << i;
  }
  std::vector<int32_t> expected;
  for (int32_t i = 81; i <= 100; ++i) expected.push_back(i);
  EXPECT_EQ(expected, counting->Decoded);
  TSysBitmap* rgb = NewSysBitmap(64, 48, GetPixelFormat(u"R8G8B8"));
  EXPECT_TRUE(reverse->GetBitmap(rgb));
  TRefObject::Free(rgb);
}

TEST_F(VideoSource2Test, FilterChainsComeFromTheSettings) {
  const std::string folder = testsupport::MakeTempDir("filters");
  const std::string clip = CopyOf(mediafixtures::H264Clip(), folder, "plain.mp4");
  struct Case {
    bool denoise, stabilize;
    int32_t strength;
    const char16_t* filter;
    const char16_t* expected;
  };
  const Case cases[] = {
      {true, false, 0, u"", u"hqdn3d=4:3:6:4.5"},
      {true, false, 1, u"", u"hqdn3d=8:6:12:9"},
      {false, false, 0, u"negate", u"negate"},
      {true, true, 0, u"negate", u"negate"},
      // No transform file for this video yet: no stabilisation.
      {false, true, 0, u"", u""},
      {true, true, 0, u"", u"hqdn3d=4:3:6:4.5"},
  };
  const int32_t slots = HardwareSlotsInUse();
  for (const Case& c : cases) {
    TVideoExtParams ext;
    ext.UseHardware = true;
    ext.DoDenoise = c.denoise;
    ext.DoStabilize = c.stabilize;
    ext.DenoiseStrength = c.strength;
    ext.FilterString = c.filter;
    TRefPtr<TVideoSource2> source = TRefPtr<TVideoSource2>::Adopt(Open(clip, ext));
    ASSERT_TRUE(source);
    EXPECT_EQ(c.expected, source->BuildFilterString());
    EXPECT_EQ(S(c.expected), S(source->Decoder->FilterString()));
    EXPECT_FALSE(source->Decoder->FilterFailed()) << S(source->Decoder->FilterError());
    EXPECT_FALSE(source->IsHardwareDecoded());
    EXPECT_EQ(slots, HardwareSlotsInUse());
    EXPECT_GE(IndexOfDecoded(source.get(), 3), 0);
  }
}

TEST_F(VideoSource2Test, TransformFilesAreKeyedByPathSizeAndTime) {
  const std::string a = CopyOf(mediafixtures::H264Clip(), testsupport::MakeTempDir("one"), "clip.mp4");
  const std::string b = CopyOf(mediafixtures::H264Clip(), testsupport::MakeTempDir("two"), "clip.mp4");
  const String ta = GetTransformFileName(U(a));
  EXPECT_EQ(ta, GetTransformFileName(U(a)));
  EXPECT_NE(ta, GetTransformFileName(U(b)));
  EXPECT_EQ(GetTransformFolder(), ExtractFilePath(ta, true));
  EXPECT_TRUE(IsTempWorkFolderHeld(GetTransformFolder()));
  EXPECT_EQ(GetTempRoot(), ExtractFilePath(ExcludeTrailingPathDelimiter(GetTransformFolder()), true));
  EXPECT_EQ(u".trf", ExtractFileExt(ta));
  // A relative name is the same file as its full path.
  const std::string cwd = S(GetCurrentFolder(false));
  CopyOf(mediafixtures::H264Clip(), cwd, "here.mp4");
  EXPECT_EQ(GetTransformFileName(u"here.mp4"), GetTransformFileName(U(cwd + "/here.mp4")));
  // A changed file is analysed anew.
  testsupport::WriteFile(a, testsupport::ReadFile(a) + "tail");
  EXPECT_NE(ta, GetTransformFileName(U(a)));
}

TEST_F(VideoSource2Test, TwoPassStabilisation) {
  ASSERT_FALSE(BusyClip().empty());
  [[maybe_unused]] TVidStabLeaks vidstab;
  const std::string clip = CopyOf(BusyClip(), testsupport::MakeTempDir("shaky"), "shaky.mp4");
  TIniFile* filters = new TIniFile();
  ASSERT_TRUE(filters->LoadFromFile(VideoFiltersFileName()));
  const String prefix = TIniFile::ReadString(filters, u"Main", u"StabilizationFirstPassMedium", u"") + u":result=";
  TRefObject::Free(filters);
  ASSERT_EQ(u"vidstabdetect=shakiness=5:accuracy=15:result=", prefix);

  // First pass: the transform file appears in the work folder.
  const String transform = GetTransformFileName(U(clip));
  EXPECT_FALSE(FileExists(transform));
  int calls = 0;
  double lastFraction = 0;
  bool sawPreview = false;
  auto progress = [&](double fraction, TSysBitmap* preview) {
    ++calls;
    lastFraction = fraction;
    sawPreview = sawPreview || (preview && preview->Width == 40 && preview->Height == 30);
    return true;
  };
  ASSERT_TRUE(RunStabilizationAnalysis(U(clip), transform, prefix, 40, 30, 0, 29, 0, progress));
  EXPECT_GE(calls, 30);
  EXPECT_GE(lastFraction, 1.0);
  EXPECT_TRUE(sawPreview);
  TFileParams file;
  ASSERT_TRUE(QueryFileParams(transform, file));
  EXPECT_GT(file.Size, 0);

  // Second pass: a copy of the file, in a work folder of its own, feeds the
  // transform filter.
  TVideoExtParams ext;
  ext.DoStabilize = true;
  ext.Zoom = 10;
  TRefPtr<TVideoSource2> stable = TRefPtr<TVideoSource2>::Adopt(Open(clip, ext));
  ASSERT_TRUE(stable);
  const std::string graph = S(stable->Decoder->FilterString());
  EXPECT_EQ(0u, graph.find("vidstabtransform=smoothing=10:crop=black:zoom=10:input=")) << graph;
  const std::string input = graph.substr(graph.find(":input=") + 7);
  EXPECT_NE(S(transform), input);
  EXPECT_EQ(S(ExtractFileName(transform)), S(ExtractFileName(U(input))));
  EXPECT_TRUE(FileExists(U(input)));
  EXPECT_TRUE(IsTempWorkFolderHeld(ExtractFilePath(U(input), true)));
  EXPECT_FALSE(stable->Decoder->FilterFailed()) << S(stable->Decoder->FilterError());

  // The stabilised (and zoomed) picture differs from the plain one.
  TRefPtr<TVideoSource2> plain = TRefPtr<TVideoSource2>::Adopt(Open(clip));
  ASSERT_TRUE(stable->DecodeFrame(15));
  ASSERT_TRUE(plain->DecodeFrame(15));
  TRefPtr<TSimpleYUV> a = MakeRef<TSimpleYUV>(160, 120), b = MakeRef<TSimpleYUV>(160, 120);
  ASSERT_TRUE(stable->GetYUVImage(a.get()));
  ASSERT_TRUE(plain->GetYUVImage(b.get()));
  double difference = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) difference += std::abs(a->YPlane->Row8(y)[x] - b->YPlane->Row8(y)[x]);
  EXPECT_GT(difference / (160 * 120), 2.0);

  // A pass that is stopped answers false.
  EXPECT_FALSE(RunStabilizationAnalysis(U(clip), transform, prefix, 40, 30, 0, 29, 0,
                                        [](double, TSysBitmap*) { return false; }));
  EXPECT_THROW(RunStabilizationAnalysis(U(clip + ".missing"), transform, prefix, 40, 30, 0, 29, 0, nullptr),
               EFileOpenError);
}

TEST_F(VideoSource2Test, BadInputGivesNoSource) {
  EXPECT_EQ(nullptr, CreateFFmpegVideoSource(nullptr, true, u"x.mp4", DefaultVideoExtParams));
  for (const std::string& path : {mediafixtures::GarbageFile(), mediafixtures::CoverArtOnlyFile()}) {
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(nullptr, Open(path)) << path;
  }
  // A stream the caller keeps is left to it.
  TStream* kept = new TFileStream(U(mediafixtures::GarbageFile()), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_EQ(nullptr, CreateFFmpegVideoSource(kept, false, u"garbage.mp4", DefaultVideoExtParams));
  EXPECT_GT(kept->GetSize(), 0);
  TRefObject::Free(kept);
  TVideoParams params;
  GetVideoFileParams(params, U(mediafixtures::GarbageFile()));
  EXPECT_EQ(0, params.FrameCount);
  EXPECT_EQ(1, params.RateNumerator);
}

}  // namespace

TEST_F(VideoSource2Test, FramesByTimeAtAFractionalRate) {
  // 30000/1001 frames a second: frame k starts at k * 1001 / 30 ms, a time
  // no microsecond count holds exactly.
  mediafixtures::TClipParams spec;
  spec.Rate = {30000, 1001};
  spec.Gop = 25;
  const std::string& path = mediafixtures::ClipOnce("ntsc.mp4", spec);
  ASSERT_FALSE(path.empty());
  TRefPtr<TVideoSource2> source = TRefPtr<TVideoSource2>::Adopt(Open(path));
  ASSERT_TRUE(source);
  for (int k = 0; k < 50; ++k) {
    for (double within : {0.0, 0.5, 0.99}) {
      TFrameInfo info;
      const double t = (k + within) * 1001.0 / 30.0;
      ASSERT_TRUE(source->ReadFrameAt(t, info)) << t;
      EXPECT_EQ(k, ShownIndex(source.get())) << "time " << t;
    }
  }
}

TEST_F(VideoSource2Test, FramesInAnyOrderWhereSeeksLandLate) {
  // Open GOPs (MPEG-4 with B-frames in MP4), transport streams and AVI: their
  // seeks can land after the time asked for (see the decoder's tests).
  struct Case {
    const char* name;
    const char* encoder;
    const char* muxer;
    int bFrames;
  };
  for (const Case& c : {Case{"opengop.mp4", "mpeg4", "mp4", 2}, Case{"h264.ts", "libx264", "mpegts", 2},
                        Case{"mpeg4.avi", "mpeg4", "avi", 0}}) {
    mediafixtures::TClipParams spec;
    spec.Encoder = c.encoder;
    spec.Muxer = c.muxer;
    spec.BFrames = c.bFrames;
    if (std::string(c.encoder) != "libx264") spec.Options.clear();
    const std::string& path = mediafixtures::ClipOnce(c.name, spec);
    ASSERT_FALSE(path.empty()) << c.name;
    TRefPtr<TVideoSource2> source = TRefPtr<TVideoSource2>::Adopt(Open(path));
    ASSERT_TRUE(source) << c.name;
    for (int32_t index = 49; index >= 0; --index)
      EXPECT_EQ(index, IndexOfDecoded(source.get(), index)) << c.name << " index " << index;
    for (int32_t k = 0; k < 50; ++k) {
      const int32_t index = k * 17 % 50;
      TFrameInfo info;
      ASSERT_TRUE(source->ReadFrameAt(index * 40 + 20, info)) << c.name << " frame " << index;
      EXPECT_EQ(index, ShownIndex(source.get())) << c.name << " time of frame " << index;
    }
  }
}

TEST_F(VideoSource2Test, WithoutADeviceHardwareIsNeitherHeldNorReported) {
  if (HWDeviceReady()) GTEST_SKIP() << "this machine has a hardware decoding device";
  // Large enough to want hardware: 1280 x 720 at 50 frames a second.
  mediafixtures::TClipParams spec;
  spec.Width = 1280;
  spec.Height = 720;
  spec.Rate = {50, 1};
  spec.Frames = 3;
  spec.Options = {{"preset", "ultrafast"}};
  const std::string& path = mediafixtures::ClipOnce("hd50.mp4", spec);
  ASSERT_FALSE(path.empty());
  const int32_t slots = HardwareSlotsInUse();
  TVideoExtParams ext = DefaultVideoExtParams;
  ext.UseHardware = true;
  TRefPtr<TVideoSource2> source = TRefPtr<TVideoSource2>::Adopt(Open(path, ext));
  ASSERT_TRUE(source);
  ASSERT_TRUE(source->Decoder->WantsHardware());
  EXPECT_FALSE(source->IsHardwareDecoded());
  EXPECT_EQ(slots, HardwareSlotsInUse());
  EXPECT_EQ(2, IndexOfDecoded(source.get(), 2));
}
