// The demuxer over the program's streams and the video decoder, on clips made
// at test time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "media/ffmpeg/FFMpegUtils2.h"
#include "media/tqFloatColorUtils.h"
#include "tests/media/MediaTestHelpers.h"
#include "tests/support/MediaFixtures.h"

using mediafixtures::CornerLuma;
using mediafixtures::IndexOfLuma;
using mediatest::MemoryStreamOf;
using mediatest::TLogCapture;

namespace {

constexpr int64_t kFrameUs = 40000;  // 25 frames a second

int FrameIndexOf(const AVFrame* f) { return IndexOfLuma(CornerLuma(f->data[0], f->linesize[0])); }

// A decoder over a memory stream of the file, freed with the holder.
struct TOpenVideo {
  TRefPtr<TMemoryStream> Source;
  TRefPtr<TFFMpegVideo> Video = MakeRef<TFFMpegVideo>();
  bool Opened = false;
  explicit TOpenVideo(const std::string& path, const String& filter = String()) {
    Source = TRefPtr<TMemoryStream>::Adopt(MemoryStreamOf(path));
    Video->SetFilterString(filter);
    Opened = Video->Open(Source.get(), Utf8ToUnicode(path));
  }
  ~TOpenVideo() { Video->Close(); }
};

class FFMpegVideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mediafixtures::EnsureFFmpeg());
    ASSERT_FALSE(mediafixtures::H264Clip().empty());
  }
};

}  // namespace

// ---- demuxer ----

TEST_F(FFMpegVideoTest, DemuxerOpensTheProgramsStream) {
  TRefPtr<TMemoryStream> source = TRefPtr<TMemoryStream>::Adopt(MemoryStreamOf(mediafixtures::H264Clip()));
  TRefPtr<TFFAVStream> s = MakeRef<TFFAVStream>();
  ASSERT_TRUE(s->Open(source.get(), u"clip.mp4")) << UnicodeToUtf8(s->ErrorText);
  EXPECT_TRUE(s->IsOpen());
  EXPECT_EQ(0, s->IOContext()->eof_reached);
  EXPECT_EQ(0, s->IOContext()->error);
  TFileStreamInfo info;
  s->GetFileInfo(info);
  EXPECT_NEAR(2000000, info.Duration, 100000);
  EXPECT_EQ(u"Fixture clip", info.Title);
  EXPECT_EQ(u"made at test time", info.Comment);
  EXPECT_EQ(u"", info.Album);
  EXPECT_EQ(0, info.Year);
  EXPECT_EQ(u"H.264", CodecDisplayName(AVStreamAt(s->FormatContext()->streams, 0)->codecpar));
  // Stream -1 takes the time in microseconds as it is.
  EXPECT_TRUE(s->Seek(nullptr, -1, 1000000));
  s->Close();
  EXPECT_FALSE(s->IsOpen());
  EXPECT_FALSE(s->Seek(nullptr, -1, 0));
  s->GetFileInfo(info);
  EXPECT_EQ(AV_NOPTS_VALUE, info.StartTime);
  EXPECT_EQ(-1, info.Duration);
}

TEST_F(FFMpegVideoTest, DemuxerRefusesBadInputWithAText) {
  struct Case {
    std::string path;
    const char16_t* name;
  } cases[] = {
      {std::string(), u"empty.mp4"},
      {mediafixtures::GarbageFile(), u"garbage.mp4"},
      {mediafixtures::TruncatedFile(), u"truncated.mp4"},
  };
  for (const Case& c : cases) {
    TRefPtr<TMemoryStream> source = MakeRef<TMemoryStream>();
    if (!c.path.empty()) source = TRefPtr<TMemoryStream>::Adopt(MemoryStreamOf(c.path));
    TRefPtr<TFFAVStream> s = MakeRef<TFFAVStream>();
    EXPECT_FALSE(s->Open(source.get(), c.name));
    EXPECT_EQ(0u, s->ErrorText.find(String(c.name) + u": ")) << UnicodeToUtf8(s->ErrorText);
    EXPECT_GT(s->ErrorText.size(), String(c.name).size() + 2);
    EXPECT_FALSE(s->IsOpen());
    EXPECT_EQ(nullptr, s->IOContext());
  }
  TRefPtr<TFFAVStream> garbage = MakeRef<TFFAVStream>();
  TRefPtr<TMemoryStream> source = TRefPtr<TMemoryStream>::Adopt(MemoryStreamOf(mediafixtures::GarbageFile()));
  garbage->Open(source.get(), u"garbage.mp4");
  EXPECT_EQ(u"garbage.mp4: Invalid data found when processing input", garbage->ErrorText);
}

TEST_F(FFMpegVideoTest, Mpeg2DisplayName) {
  TOpenVideo v(mediafixtures::InterlacedMpeg2Clip());
  ASSERT_TRUE(v.Opened);
  EXPECT_EQ(u"MPEG2", v.Video->VideoInfo().CodecName);
}

// ---- decoder ----

TEST_F(FFMpegVideoTest, StreamFactsOfTheClip) {
  TOpenVideo v(mediafixtures::H264Clip());
  ASSERT_TRUE(v.Opened);
  const TFFMpegVideo& d = *v.Video;
  EXPECT_EQ(50, d.FrameCount());
  EXPECT_EQ(1, d.StreamCount());
  EXPECT_EQ(1, d.VideoStreamCount());
  EXPECT_EQ(0, d.FirstVideoStream());
  EXPECT_EQ(AV_CODEC_ID_H264, d.VideoInfo().CodecID);
  EXPECT_EQ(u"H.264", d.VideoInfo().CodecName);
  EXPECT_EQ(64, d.VideoInfo().Width);
  EXPECT_EQ(48, d.VideoInfo().Height);
  EXPECT_EQ(25, d.VideoInfo().FrameRate.num / d.VideoInfo().FrameRate.den);
  EXPECT_EQ(AV_PIX_FMT_YUV420P, d.VideoInfo().PixelFormat);
  EXPECT_EQ(8, d.VideoInfo().BitDepth);
  EXPECT_EQ(0, d.VideoInfo().Rotation);
  EXPECT_FALSE(d.VideoInfo().HasAlpha);
  // Sample aspect 0/1: PixelAspect 0, DisplayRatio 0/1, DisplayAspect W / H.
  if (d.VideoInfo().SampleAspect.num == 0) {
    EXPECT_EQ(0.0f, d.VideoInfo().PixelAspect);
    EXPECT_EQ(0, d.VideoInfo().DisplayRatio.num);
  }
  EXPECT_FLOAT_EQ(64.0f / 48.0f, d.VideoInfo().DisplayAspect);
  EXPECT_NEAR(2000000, d.FileDuration(), 100000);
}

// An MPEG-2 sequence display extension may carry colour numbers no FFmpeg
// enum names (found by the mutated-media campaign): they read as unspecified,
// and the frames convert as BT.601, without loading the numbers as enums
// (which the undefined-behaviour checks of the test build catch).
TEST_F(FFMpegVideoTest, UnknownColourTagsReadAsUnspecified) {
  mediafixtures::TClipParams params;
  params.Encoder = "mpeg2video";
  params.Muxer = "mpegts";
  params.Frames = 20;
  params.BFrames = 0;
  params.Options.clear();
  params.RawColorSpace = 128;
  params.RawColorPrimaries = 200;
  params.RawColorTransfer = 200;
  const std::string& path = mediafixtures::ClipOnce("colour-tags-128.ts", params);
  ASSERT_FALSE(path.empty());
  TOpenVideo v(path);
  ASSERT_TRUE(v.Opened);
  EXPECT_EQ(AVCOL_SPC_UNSPECIFIED, v.Video->VideoInfo().ColorSpace);
  EXPECT_EQ(AVCOL_PRI_UNSPECIFIED, v.Video->VideoInfo().ColorPrimaries);
  EXPECT_EQ(AVCOL_TRC_UNSPECIFIED, v.Video->VideoInfo().ColorTransfer);
  int frames = 0;
  while (v.Video->ReadNextFrame()) {
    EXPECT_EQ(YUVStandardBT601, FrameColorStandard(v.Video->OutFrame()));
    ++frames;
  }
  EXPECT_EQ(20, frames);
}

TEST_F(FFMpegVideoTest, ReadsEveryFrameInOrderThenEnds) {
  TOpenVideo v(mediafixtures::H264Clip());
  ASSERT_TRUE(v.Opened);
  int n = 0;
  while (v.Video->ReadNextFrame()) {
    ASSERT_NE(nullptr, v.Video->OutFrame());
    EXPECT_EQ(n, FrameIndexOf(v.Video->OutFrame())) << "frame " << n;
    EXPECT_EQ(n * kFrameUs, v.Video->FrameTime()) << "frame " << n;
    EXPECT_EQ(AV_PIX_FMT_YUV420P, v.Video->FrameFormat());
    EXPECT_EQ(64, v.Video->FrameWidth());
    EXPECT_TRUE(v.Video->HasFrameInfo());
    if (n == 0) {
      EXPECT_TRUE(v.Video->KeyFrame());
    }
    ++n;
  }
  // The decoder's delayed frames came out of the drain.
  EXPECT_EQ(50, n);
  EXPECT_TRUE(v.Video->EOFReached());
  EXPECT_TRUE(v.Video->IsEndOfStream());
  EXPECT_FALSE(v.Video->ReadNextFrame());
}

TEST_F(FFMpegVideoTest, SeeksToTheFrameAtATime) {
  TOpenVideo v(mediafixtures::H264Clip());
  ASSERT_TRUE(v.Opened);
  for (int target : {37, 0, 10, 9, 11, 49, 25, 1, 37}) {
    ASSERT_TRUE(v.Video->SeekToFrame(target * kFrameUs)) << target;
    EXPECT_EQ(target, FrameIndexOf(v.Video->OutFrame())) << target;
    EXPECT_EQ(target * kFrameUs, v.Video->FrameTime()) << target;
  }
  // A time inside a frame gives that frame.
  ASSERT_TRUE(v.Video->SeekToFrame(37 * kFrameUs + 15000));
  EXPECT_EQ(37, FrameIndexOf(v.Video->OutFrame()));
  // Reading on continues after the frame sought.
  ASSERT_TRUE(v.Video->ReadNextFrame());
  EXPECT_EQ(38, FrameIndexOf(v.Video->OutFrame()));
}

TEST_F(FFMpegVideoTest, SeekingPastTheEndDecodesToTheEnd) {
  TOpenVideo v(mediafixtures::H264Clip());
  ASSERT_TRUE(v.Opened);
  EXPECT_FALSE(v.Video->SeekToFrame(3000000));
  EXPECT_TRUE(v.Video->EOFReached());
  // And the clip is still usable.
  ASSERT_TRUE(v.Video->SeekToFrame(5 * kFrameUs));
  EXPECT_EQ(5, FrameIndexOf(v.Video->OutFrame()));
}

TEST_F(FFMpegVideoTest, ReopeningFreesTheDecoder) {
  // Run under AddressSanitizer: a codec context left behind by a reopen
  // shows as a leak.
  TRefPtr<TMemoryStream> source = TRefPtr<TMemoryStream>::Adopt(MemoryStreamOf(mediafixtures::H264Clip()));
  TRefPtr<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
  for (int i = 0; i < 3; ++i) {
    source->SetPosition(0);
    ASSERT_TRUE(video->Open(source.get(), u"clip.mp4"));
    ASSERT_TRUE(video->SeekToFrame(i * 3 * kFrameUs));
    EXPECT_EQ(i * 3, FrameIndexOf(video->OutFrame()));
    EXPECT_TRUE(video->HasDecoder());
  }
  video->Close();
  EXPECT_FALSE(video->HasDecoder());
  EXPECT_EQ(-1, video->StreamCount());
  EXPECT_EQ(0, video->FileDuration());
}

// A mirror after a turn is a mirror before the opposite turn; a vertical
// mirror is a half turn of the horizontally mirrored picture.
TEST_F(FFMpegVideoTest, DisplayMatrixGivesTheRotationAndTheMirror) {
  struct Case {
    int degrees;  // counter-clockwise, as ffprobe reports it
    bool flipH, flipV;  // of the shown picture, after the turn
    int rotation;  // clockwise
    bool mirrored;
  } cases[] = {{90, false, false, 270, false}, {-90, false, false, 90, false}, {180, false, false, 180, false},
               {0, true, false, 0, true},      {0, false, true, 180, true},    {90, true, false, 90, true},
               {-90, true, false, 270, true},  {90, false, true, 270, true},   {180, true, true, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.degrees) + (c.flipH ? " h" : "") + (c.flipV ? " v" : ""));
    const std::string& path = mediafixtures::RotatedClip(c.degrees, c.flipH, c.flipV);
    ASSERT_FALSE(path.empty());
    TOpenVideo v(path);
    ASSERT_TRUE(v.Opened);
    EXPECT_EQ(c.rotation, v.Video->VideoInfo().Rotation);
    EXPECT_EQ(c.mirrored, v.Video->VideoInfo().Mirrored);
  }
}

// Matrices as files carry them, also ones no camera writes: a scale keeps
// the turn, a degenerate matrix is no turn, a turn off the quarters rounds.
TEST(DisplayOrientation, MatricesReadAsTurnAndMirror) {
  constexpr int32_t One = 1 << 16, W = 1 << 30;
  struct Case {
    int32_t m[9];
    int rotation;
    bool mirrored;
  } cases[] = {
      {{One, 0, 0, 0, One, 0, 0, 0, W}, 0, false},
      {{0, One, 0, -One, 0, 0, 0, 0, W}, 90, false},        // a phone held upright
      {{0, 2 * One, 0, -3 * One, 0, 0, 0, 0, W}, 90, false},  // scaled axes
      {{0, One, 0, One, 0, 0, 0, 0, W}, 270, true},         // transposed
      {{-One, 0, 0, 0, One, 0, 0, 0, W}, 0, true},
      {{One, 0, 0, 0, -One, 0, 0, 0, W}, 180, true},
      {{46341, 46341, 0, -46341, 46341, 0, 0, 0, W}, 45, false},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false},
      {{0, One, 0, 0, 0, 0, 0, 0, W}, 0, false},  // one axis gone
  };
  for (const Case& c : cases) {
    int32_t rotation = -1;
    bool mirrored = true;
    DisplayOrientationOf(c.m, rotation, mirrored);
    EXPECT_EQ(rotation, c.rotation) << c.m[0] << " " << c.m[1] << " " << c.m[3] << " " << c.m[4];
    EXPECT_EQ(mirrored, c.mirrored) << c.m[0] << " " << c.m[1] << " " << c.m[3] << " " << c.m[4];
  }
}

TEST_F(FFMpegVideoTest, CoverArtIsNoVideoStream) {
  const std::string& path = mediafixtures::CoverArtOnlyFile();
  ASSERT_FALSE(path.empty());
  TLogCapture log;
  TOpenVideo v(path);
  ASSERT_TRUE(v.Opened);
  EXPECT_EQ(0, v.Video->VideoStreamCount());
  EXPECT_EQ(0, v.Video->FrameCount());
  EXPECT_EQ(-1, v.Video->FirstVideoStream());
  EXPECT_EQ(1, log.Count("ffmpeg: no video stream."));
  EXPECT_FALSE(v.Video->ReadNextFrame());
  EXPECT_EQ(2, log.Count("ffmpeg: no video stream."));
  EXPECT_FALSE(v.Video->ReadNextFrame());
  EXPECT_FALSE(v.Video->SeekToFrame(0));
}

TEST_F(FFMpegVideoTest, GarbageAndTruncatedInputFailWithoutHarm) {
  for (const std::string& path : {mediafixtures::GarbageFile(), mediafixtures::TruncatedFile()}) {
    TOpenVideo v(path);
    EXPECT_FALSE(v.Opened);
    EXPECT_FALSE(v.Video->ErrorText().empty());
    EXPECT_FALSE(v.Video->ReadNextFrame());
    EXPECT_FALSE(v.Video->SeekToFrame(0));
    EXPECT_EQ(0, v.Video->FrameCount());
  }
  // A transport stream cut in half decodes what it holds and ends.
  TOpenVideo ts(mediafixtures::TruncatedTransportStream());
  ASSERT_TRUE(ts.Opened);
  int n = 0;
  while (ts.Video->ReadNextFrame() && n < 1000) ++n;
  EXPECT_GT(n, 0);
  EXPECT_LT(n, 20);
  EXPECT_TRUE(ts.Video->EOFReached());
}

TEST_F(FFMpegVideoTest, InterlacedFieldRateIsHalvedAtTheFirstFrame) {
  TOpenVideo interlaced(mediafixtures::InterlacedMpeg2Clip());
  ASSERT_TRUE(interlaced.Opened);
  const AVRational before = interlaced.Video->VideoInfo().FrameRate;
  const int64_t countBefore = interlaced.Video->FrameCount();
  ASSERT_EQ(50, before.num / before.den);
  ASSERT_TRUE(interlaced.Video->ReadNextFrame());
  EXPECT_TRUE(interlaced.Video->Interlaced());
  EXPECT_TRUE(interlaced.Video->TopFieldFirst());
  EXPECT_EQ(before.num / 2, interlaced.Video->VideoInfo().FrameRate.num);
  EXPECT_EQ(countBefore / 2, interlaced.Video->FrameCount());
  ASSERT_TRUE(interlaced.Video->ReadNextFrame());
  EXPECT_EQ(before.num / 2, interlaced.Video->VideoInfo().FrameRate.num) << "halved once";

  TOpenVideo progressive(mediafixtures::ProgressiveMpeg2Clip50());
  ASSERT_TRUE(progressive.Opened);
  ASSERT_TRUE(progressive.Video->ReadNextFrame());
  EXPECT_FALSE(progressive.Video->Interlaced());
  EXPECT_EQ(50, progressive.Video->VideoInfo().FrameRate.num / progressive.Video->VideoInfo().FrameRate.den);
}

TEST_F(FFMpegVideoTest, FilterGraphFiltersTheFrames) {
  TOpenVideo v(mediafixtures::H264Clip(), u"negate");
  ASSERT_TRUE(v.Opened);
  ASSERT_TRUE(v.Video->SeekToFrame(20 * kFrameUs));
  EXPECT_FALSE(v.Video->FilterFailed());
  EXPECT_TRUE(v.Video->OutputIsFiltered());
  const double luma = CornerLuma(v.Video->OutFrame()->data[0], v.Video->OutFrame()->linesize[0]);
  EXPECT_NEAR(255 - mediafixtures::LumaOfIndex(20), luma, 3);
  // The frames before the target were skipped without filtering; the next
  // one goes through the graph again.
  ASSERT_TRUE(v.Video->ReadNextFrame());
  EXPECT_NEAR(255 - mediafixtures::LumaOfIndex(21),
              CornerLuma(v.Video->OutFrame()->data[0], v.Video->OutFrame()->linesize[0]), 3);
}

TEST_F(FFMpegVideoTest, AFilterThatFailsIsReportedAndSkipped) {
  for (const char16_t* filter : {u"nosuchfilter=1", u"scale=w=-7:h=oops"}) {
    TLogCapture log;
    TOpenVideo v(mediafixtures::H264Clip(), filter);
    ASSERT_TRUE(v.Opened);
    ASSERT_TRUE(v.Video->SeekToFrame(12 * kFrameUs));
    EXPECT_TRUE(v.Video->FilterFailed()) << UnicodeToUtf8(filter);
    EXPECT_FALSE(v.Video->FilterError().empty());
    EXPECT_EQ(1, log.Count("decoding without filter"));
    EXPECT_EQ(0, log.Count("contrast"));
    // The frame is the decoded one, untouched.
    EXPECT_FALSE(v.Video->OutputIsFiltered());
    EXPECT_NE(nullptr, v.Video->OutFrame());
    EXPECT_EQ(12, FrameIndexOf(v.Video->OutFrame()));
    EXPECT_NEAR(mediafixtures::LumaOfIndex(12),
                CornerLuma(v.Video->OutFrame()->data[0], v.Video->OutFrame()->linesize[0]), 2);
  }
}

TEST_F(FFMpegVideoTest, WantsHardwareForLargeStreams) {
  TRefPtr<TFFMpegVideo> v = MakeRef<TFFMpegVideo>();
  struct Case {
    AVCodecID codec;
    int w, h, num, den;
    bool wants;
  } cases[] = {
      {AV_CODEC_ID_H264, 1920, 1080, 25, 1, true},  // 51,840,000 pixels a second
      {AV_CODEC_ID_H264, 1280, 720, 25, 1, false},  // 23,040,000
      {AV_CODEC_ID_HEVC, 1920, 1080, 25, 1, true},
      {AV_CODEC_ID_VP9, 1920, 1080, 25, 1, true},
      {AV_CODEC_ID_H264, 1920, 1080, 0, 0, true},  // unknown rate counts as 30
      {AV_CODEC_ID_H264, 1280, 720, 0, 1, false},  // 27,648,000 at 30
      {AV_CODEC_ID_MPEG4, 3840, 2160, 60, 1, false},
      {AV_CODEC_ID_AV1, 3840, 2160, 60, 1, false},  // no hardware device here
  };
  const bool ready = HWDeviceReady();
  LockHWDevice()->Ready = false;
  for (const Case& c : cases) {
    TVideoStreamInfo info;
    info.CodecID = c.codec;
    info.Width = c.w;
    info.Height = c.h;
    info.FrameRate = {c.num, c.den};
    const bool av1Hardware = c.codec == AV_CODEC_ID_AV1 && v->CheckAV1Hardware();
    EXPECT_EQ(c.wants, StreamWantsHardware(info, av1Hardware)) << "case " << (&c - cases);
  }
  TLogCapture log;
  EXPECT_FALSE(v->CheckAV1Hardware());
  EXPECT_EQ(1, log.Count("ffmpeg: AV1 HW check: hardware decoder not available"));
  LockHWDevice()->Ready = ready;
  for (AVCodecID id : {AV_CODEC_ID_H264, AV_CODEC_ID_VP9, AV_CODEC_ID_HEVC, AV_CODEC_ID_AV1})
    EXPECT_TRUE(IsHardwareCodecId(id));
  EXPECT_FALSE(IsHardwareCodecId(AV_CODEC_ID_MPEG2VIDEO));
}

TEST_F(FFMpegVideoTest, RequestedHardwareWithoutADeviceDecodesInSoftware) {
  TRefPtr<TMemoryStream> source = TRefPtr<TMemoryStream>::Adopt(MemoryStreamOf(mediafixtures::H264Clip()));
  // The count the owner asked for, not that of a threaded test run.
  struct TNoOverride {
    int32_t Saved = SetDecoderThreadOverride(0);
    ~TNoOverride() { SetDecoderThreadOverride(Saved); }
  } noOverride;
  TRefPtr<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
  video->SetRequestHW(true);
  video->SetRequestedThreads(12);
  ASSERT_TRUE(video->Open(source.get(), u"clip.mp4"));
  ASSERT_TRUE(video->SeekToFrame(7 * kFrameUs));
  EXPECT_TRUE(video->UsesHardware());
  EXPECT_EQ(12, video->ThreadCount()) << "the count asked for, up to 16";
  EXPECT_EQ(7, FrameIndexOf(video->OutFrame()));
  if (!HWDeviceReady()) {
    EXPECT_FALSE(video->IsHWFrame());
  }
}

TEST_F(FFMpegVideoTest, TenBitStreamFacts) {
  TOpenVideo v(mediafixtures::TenBitClip());
  ASSERT_TRUE(v.Opened);
  EXPECT_EQ(AV_PIX_FMT_YUV420P10LE, v.Video->VideoInfo().PixelFormat);
  EXPECT_EQ(10, v.Video->VideoInfo().BitDepth);
  EXPECT_EQ(10, v.Video->FrameCount());
  ASSERT_TRUE(v.Video->SeekToFrame(4 * kFrameUs));
  const uint16_t* y = reinterpret_cast<const uint16_t*>(v.Video->OutFrame()->data[0]);
  EXPECT_EQ(mediafixtures::LumaOfIndex(4) << 2, y[0]) << "lossless";
}

// ---- seeking in containers that do not land where asked ----

namespace {

mediafixtures::TClipParams SeekClipSpec(const char* encoder, const char* muxer, int bFrames) {
  mediafixtures::TClipParams spec;
  spec.Encoder = encoder;
  spec.Muxer = muxer;
  spec.BFrames = bFrames;
  if (std::string(encoder) != "libx264") spec.Options.clear();
  return spec;
}

// Clips whose seeks land after the time asked for: MPEG-4 with B-frames in
// MP4 (open GOPs: the key frame found by decoding time shows after the B-frames
// that follow it), H.264 in MPEG-TS (no index: the seek finds the position of
// the time, not its key frame), and AVI, whose frame-numbered time stamps a
// time inside a frame rounds up to the next key frame.
struct TSeekClip {
  const char* Name;
  mediafixtures::TClipParams Spec;
};
const TSeekClip kSeekClips[] = {
    {"opengop.mp4", SeekClipSpec("mpeg4", "mp4", 2)},
    {"h264.ts", SeekClipSpec("libx264", "mpegts", 2)},
    {"mpeg4.avi", SeekClipSpec("mpeg4", "avi", 0)},
};

// Backwards, then in a scattered order.
std::vector<int> SeekOrder() {
  std::vector<int> order;
  for (int i = 49; i >= 0; --i) order.push_back(i);
  for (int i = 0; i < 50; ++i) order.push_back(i * 17 % 50);
  return order;
}

}  // namespace

TEST_F(FFMpegVideoTest, SeeksThatLandAfterTheTimeStartFurtherBack) {
  for (const TSeekClip& c : kSeekClips) {
    const std::string& path = mediafixtures::ClipOnce(c.Name, c.Spec);
    ASSERT_FALSE(path.empty()) << c.Name;
    TOpenVideo v(path);
    ASSERT_TRUE(v.Opened) << c.Name;
    for (int i : SeekOrder()) {
      // At the frame's start and inside it.
      for (int64_t offset : {int64_t{0}, kFrameUs / 2 - 1}) {
        ASSERT_TRUE(v.Video->SeekToFrame(i * kFrameUs + offset)) << c.Name << " frame " << i;
        EXPECT_EQ(i, FrameIndexOf(v.Video->OutFrame())) << c.Name << " frame " << i << " + " << offset;
      }
    }
  }
}

TEST_F(FFMpegVideoTest, SeeksCountFromTheStreamsStart) {
  // A transport stream whose time stamps start at 100 s, as recordings do.
  mediafixtures::TClipParams spec = SeekClipSpec("mpeg2video", "mpegts", 0);
  spec.StartOffsetUs = 100000000;
  const std::string& path = mediafixtures::ClipOnce("offset100s.ts", spec);
  ASSERT_FALSE(path.empty());
  TOpenVideo v(path);
  ASSERT_TRUE(v.Opened);
  ASSERT_TRUE(v.Video->ReadNextFrame());
  EXPECT_EQ(0, v.Video->FrameTime());
  // A seek lands near the time, not at the start of the file.
  ASSERT_TRUE(v.Video->Seek(40 * kFrameUs));
  ASSERT_TRUE(v.Video->ReadNextFrame());
  EXPECT_GE(v.Video->FrameTime(), 30 * kFrameUs);
  ASSERT_TRUE(v.Video->SeekToFrame(40 * kFrameUs));
  EXPECT_EQ(40, FrameIndexOf(v.Video->OutFrame()));
}

TEST_F(FFMpegVideoTest, FramesWithoutATimeArePassedOverBySeeks) {
  // The first tenth of a transport stream: its one picture has no time.
  const std::string bytes = mediafixtures::ReadWholeFile(mediafixtures::InterlacedMpeg2Clip());
  TRefPtr<TMemoryStream> source = MakeRef<TMemoryStream>();
  source->Write(bytes.data(), static_cast<int32_t>(bytes.size() / 11), static_cast<int32_t>(bytes.size() / 11));
  source->SetPosition(0);
  TRefPtr<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
  ASSERT_TRUE(video->Open(source.get(), u"cut.ts"));
  ASSERT_TRUE(video->ReadNextFrame());
  ASSERT_EQ(AV_NOPTS_VALUE, video->FrameTime());
  // A frame that cannot be placed is not the one at the time.
  EXPECT_FALSE(video->SeekToFrame(1000000));
  EXPECT_TRUE(video->EOFReached());
}

TEST_F(FFMpegVideoTest, FilterGraphFollowsAChangeOfPictureSize) {
  // Filters take only frames of the size they were set up for: bigger ones
  // make them read and write past their buffers.
  int unfiltered = 0;
  {
    TOpenVideo plain(mediafixtures::SizeChangeTransportStream());
    ASSERT_TRUE(plain.Opened);
    while (plain.Video->ReadNextFrame() && unfiltered < 100) ++unfiltered;
    ASSERT_GE(unfiltered, 15);
  }
  for (const char16_t* filter : {u"hflip", u"hqdn3d"}) {
    TOpenVideo v(mediafixtures::SizeChangeTransportStream(), filter);
    ASSERT_TRUE(v.Opened);
    std::vector<int> widths;
    while (v.Video->ReadNextFrame() && widths.size() < 100) {
      ASSERT_NE(nullptr, v.Video->OutFrame());
      EXPECT_TRUE(v.Video->OutputIsFiltered());
      EXPECT_EQ(v.Video->FrameWidth(), v.Video->OutFrame()->width);
      EXPECT_EQ(v.Video->FrameHeight(), v.Video->OutFrame()->height);
      widths.push_back(v.Video->OutFrame()->width);
    }
    EXPECT_FALSE(v.Video->FilterFailed());
    ASSERT_EQ(static_cast<size_t>(unfiltered), widths.size()) << UnicodeToUtf8(filter);
    EXPECT_EQ(64, widths.front());
    EXPECT_EQ(96, widths.back());
  }
}
