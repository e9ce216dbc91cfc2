/*
 * Encodes painted frames and a sine tone through the encoder, then judges the results with
 * ffprobe, by decoding the video again and by looking at raw bytes. RunJob turns a job description
 * into a configured encoder whose callbacks supply picture and sound; since a painted frame
 * carries its index, ReadBackIndexes can tell lost, repeated or reordered frames. Fields and
 * callbacks are set before Open, Encode then runs in steps, and CloseFile comes before packet
 * counts or files are read. Other tests drive the encoder directly to reach failing opens, failing
 * streams and codec settings, and the last ones call the AVIO callbacks without an encoder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/io/zqFileStream.h"
#include "core/text/tqUnicode.h"
#include "export/encoder/FFMpegEncoder.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"

using namespace exporttest;

namespace {

struct TJob {
  std::string Video = "libx264";
  std::string Audio = "aac";
  std::string Ext = ".mp4";
  std::string VideoOptions = "-preset ultrafast";
  std::string AudioOptions;
  int Width = 320;
  int Height = 240;
  // Belongs with AudioMs: 50 frames at the 25 fps set in RunJob last 2000 ms. A test that changes
  // one has to change the other to keep sound and picture equally long.
  int Frames = 50;
  double AudioMs = 2000;
  double Rotation = 0;
  uint8_t Mode = emVideoAudio;
  int PixelFormat = AV_PIX_FMT_YUV420P;
};

struct TJobResult {
  bool Opened = false;
  bool Closed = false;
  std::string Path;
  int VideoPackets = 0;
  int AudioPackets = 0;
};

// Encodes the index pattern and the 440 Hz tone the way the encoder thread
// does: steps until the frame callback has been asked past the last frame,
// then closes with the trailer.
TJobResult RunJob(const TJob& job, const std::string& name) {
  TJobResult res;
  res.Path = testsupport::MakeTempDir("enc") + "/" + name + job.Ext;
  auto stream = TRefPtr<TFileStream>::Adopt(TFileStream::CreateReadWrite(Utf8ToUnicode(res.Path)));
  auto enc = MakeRef<TFFEncoder>();
  enc->VideoCodecName = Utf8ToUnicode(job.Video);
  enc->AudioCodecName = Utf8ToUnicode(job.Audio);
  enc->Width = job.Width;
  enc->Height = job.Height;
  enc->FrameRateNum = 25;
  enc->FrameRateDen = 1;
  enc->Rotation = job.Rotation;
  enc->PixelFormat = job.PixelFormat;
  enc->AudioSampleRate = 44100;
  enc->AudioBitRate = 128000;
  enc->InputSampleRate = 44100;
  enc->InputSampleFormat = AV_SAMPLE_FMT_S16;
  enc->SetInputChannelMask(AV_CH_LAYOUT_STEREO);
  auto sine = MakeRef<TSineSource>(44100, job.AudioMs);
  bool done = false;
  enc->FrameCallback = [&](TFFEncoder*, AVFrame* f, int32_t index) {
    // Index job.Frames is the first one past the end: with 50 frames, 0 to 49 are painted and the
    // request for 50 sets done, which ends the stepping loop below.
    if (index >= job.Frames) {
      done = true;
      return false;
    }
    PaintIndexFrame(f, index);
    return true;
  };
  enc->AudioCallback = [&](TFFEncoder*, void* buffer, int32_t count) {
    return sine->Read(buffer, count - 1, count);
  };
  // The last argument asks for the container header; with false nothing is written to the stream,
  // as the ultra HD test shows.
  res.Opened = enc->Open(stream.get(), Utf8ToUnicode(res.Path), Utf8ToUnicode(job.VideoOptions),
                         Utf8ToUnicode(job.AudioOptions), job.Mode, true);
  if (res.Opened) {
    // Bounds both loops, so an encoder that never reaches its end makes the test fail instead of
    // hang.
    int guard = 0;
    // Without video nobody asks for frames and done would stay false, so here the false answer of
    // Encode ends the loop.
    if (job.Mode == emAudioOnly) {
      while (enc->Encode() && ++guard < 100000) {
      }
    } else {
      while (!done && ++guard < 100000) enc->Encode();
    }
  }
  res.Closed = enc->CloseFile(true);
  // Read only after CloseFile: an encoder with look-ahead still holds packets when the last frame
  // has been sent, and the tests expect those in the count.
  res.VideoPackets = enc->VideoPacketsWritten();
  res.AudioPackets = enc->AudioPacketsWritten();
  return res;
}

// The frame indexes of the video read back through the demuxer, decoded.
std::vector<int> ReadBackIndexes(const std::string& path) {
  std::vector<int> out;
  auto file = TRefPtr<TFileStream>::Adopt(TFileStream::CreateReadWrite(Utf8ToUnicode(path)));
  auto demux = MakeRef<TFFAVStream>();
  // Failures in this function give an empty list, which then differs from the expected indexes, so
  // the caller needs no separate error check.
  if (!demux->Open(file.get(), Utf8ToUnicode(path))) return out;
  AVFormatContext* fc = demux->FormatContext();
  int vs = -1;
  for (unsigned i = 0; i < fc->nb_streams; ++i)
    if (fc->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) vs = static_cast<int>(i);
  if (vs < 0) return out;
  const AVCodec* dec = ff::avcodec_find_decoder(fc->streams[vs]->codecpar->codec_id);
  AVCodecContext* ctx = ff::avcodec_alloc_context3(dec);
  // Carries over the codec's extradata. For H.264 in MP4 the parameter sets are stored there and
  // not in the packets, so decoding would fail without this step.
  ff::avcodec_parameters_to_context(ctx, fc->streams[vs]->codecpar);
  if (ff::avcodec_open2(ctx, dec, nullptr) < 0) {
    ff::avcodec_free_context(&ctx);
    return out;
  }
  AVPacket* pkt = ff::av_packet_alloc();
  AVFrame* frame = ff::av_frame_alloc();
  // One packet may yield no frame or several, so frames are taken until the decoder answers with a
  // negative code: it wants more input, or it has ended.
  auto drain = [&] {
    while (ff::avcodec_receive_frame(ctx, frame) >= 0) {
      // Turns the brightness of the picture's corner back into the frame index that was painted.
      out.push_back(mediafixtures::IndexOfLuma(mediafixtures::CornerLuma(frame->data[0], frame->linesize[0])));
      ff::av_frame_unref(frame);
    }
  };
  while (ff::av_read_frame(fc, pkt) >= 0) {
    if (pkt->stream_index == vs) {
      ff::avcodec_send_packet(ctx, pkt);
      drain();
    }
    // Done for packets of other streams too, since av_read_frame hands over a reference each time.
    ff::av_packet_unref(pkt);
  }
  // A null packet switches the decoder to draining. Frames held back for reordering come out only
  // now; without it the end of the list would be missing.
  ff::avcodec_send_packet(ctx, nullptr);
  drain();
  ff::av_frame_free(&frame);
  ff::av_packet_free(&pkt);
  ff::avcodec_free_context(&ctx);
  return out;
}

// The expected read-back result: Iota(3) gives 0, 1, 2. A negative n would become a huge size in
// the cast.
std::vector<int> Iota(int n) {
  std::vector<int> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i;
  return v;
}

class FFEncoderTest : public testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running. The AVIOCallbacks tests don't use this
  // fixture and run either way.
  void SetUp() override {
    if (!mediafixtures::EnsureFFmpeg()) GTEST_SKIP() << "FFmpeg libraries missing";
  }
};

}  // namespace

// The main road: H.264 + AAC in MP4 that ffprobe reads, sound and picture
// together, every frame back in order.
TEST_F(FFEncoderTest, H264AacMp4) {
  TLogCatcher log;
  TJobResult r = RunJob(TJob{}, "main");
  ASSERT_TRUE(r.Opened) << log.All();
  ASSERT_TRUE(r.Closed) << log.All();
  EXPECT_EQ(r.VideoPackets, 50);
  auto p = Probe(r.Path);
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(ProbeText(p, "streams.stream.0.codec_name"), "h264");
  EXPECT_EQ(ProbeText(p, "streams.stream.0.pix_fmt"), "yuv420p");
  EXPECT_EQ(ProbeText(p, "streams.stream.0.width"), "320");
  EXPECT_EQ(ProbeText(p, "streams.stream.0.height"), "240");
  EXPECT_EQ(ProbeText(p, "streams.stream.0.r_frame_rate"), "25/1");
  EXPECT_EQ(ProbeText(p, "streams.stream.0.color_space"), "bt709");
  EXPECT_EQ(ProbeText(p, "streams.stream.0.color_range"), "tv");
  EXPECT_EQ(ProbeText(p, "streams.stream.1.codec_name"), "aac");
  EXPECT_EQ(ProbeText(p, "streams.stream.1.sample_rate"), "44100");
  EXPECT_EQ(ProbeText(p, "streams.stream.1.channels"), "2");
  const double vDur = ProbeDouble(p, "streams.stream.0.duration");
  const double aDur = ProbeDouble(p, "streams.stream.1.duration");
  const double vStart = ProbeDouble(p, "streams.stream.0.start_time");
  const double aStart = ProbeDouble(p, "streams.stream.1.start_time");
  // One AAC frame holds 1024 samples, about 23.2 ms at 44100 Hz. Sound can only start and end on
  // such frame borders, so this much difference to the picture is allowed, plus 1 ms for rounding.
  const double audioFrame = 1024.0 / 44100.0;
  EXPECT_NEAR(vDur, 2.0, 0.05);
  EXPECT_NEAR(aDur, 2.0, 0.05);
  EXPECT_LE(std::fabs(aStart - vStart), audioFrame + 1e-3) << "audio starts at " << aStart;
  EXPECT_LE(std::fabs((aStart + aDur) - (vStart + vDur)), audioFrame + 1e-3)
      << "video " << vStart << " + " << vDur << ", audio " << aStart << " + " << aDur;
  // Comparing the whole list catches dropped, doubled and swapped frames, which a correct packet
  // count alone would not show.
  EXPECT_EQ(ReadBackIndexes(r.Path), Iota(50));
}

// The other encoders of the road into Matroska; a rotation becomes a display
// matrix.
TEST_F(FFEncoderTest, OtherEncodersAndRotation) {
  struct Case {
    const char* Video;
    const char* Ext;
    const char* Codec;
    double Rotation;
  } cases[] = {
      {"libx265", ".mkv", "hevc", 0},
      {"libsvtav1", ".mkv", "av1", 0},
      {"libx264", ".mp4", "h264", 90},
      {"libx264", ".mkv", "h264", 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Video) + c.Ext);
    TLogCatcher log;
    TJob job;
    job.Video = c.Video;
    job.Ext = c.Ext;
    job.Rotation = c.Rotation;
    // SVT-AV1 takes numbered presets, while "ultrafast" is a preset name of x264 and x265.
    job.VideoOptions = std::string(c.Video) == "libsvtav1" ? "-preset 12 -crf 10" : "-preset ultrafast";
    TJobResult r = RunJob(job, std::string(c.Video) + "-" + std::to_string(static_cast<int>(c.Rotation)));
    // A failed ASSERT leaves the whole test, so the cases after it don't run.
    ASSERT_TRUE(r.Opened) << log.All();
    ASSERT_TRUE(r.Closed) << log.All();
    auto p = Probe(r.Path);
    EXPECT_EQ(ProbeText(p, "streams.stream.0.codec_name"), c.Codec);
    EXPECT_EQ(ProbeText(p, "streams.stream.0.width"), "320");
    EXPECT_EQ(ProbeText(p, "streams.stream.1.codec_name"), "aac");
    EXPECT_NEAR(ProbeDouble(p, "format.duration"), 2.0, 0.1);
    EXPECT_EQ(ReadBackIndexes(r.Path), Iota(50));
    // Matroska keeps a display matrix only from libavformat 61 on; 5.1's
    // muxer drops it (also when the ffmpeg command line remuxes).
    const bool muxerKeepsMatrix = std::string(c.Ext) == ".mp4" || LIBAVFORMAT_VERSION_MAJOR >= 61;
    if (c.Rotation != 0 && muxerKeepsMatrix) {
      EXPECT_EQ(ProbeText(p, "streams.stream.0.side_data_list.side_data.0.side_data_type"), "Display Matrix");
      // The absolute value accepts a quarter turn in either direction, as the sign depends on how
      // the angle is counted.
      EXPECT_NEAR(std::fabs(ProbeDouble(p, "streams.stream.0.side_data_list.side_data.0.rotation")), 90.0, 1e-6);
    }
  }
}

// Every way an open can fail ends with false, its log line, no crash and
// no trailer without a header.
TEST_F(FFEncoderTest, OpenFailures) {
  struct Case {
    const char* What;
    TJob Job;
    const char* FileName;  // empty: the job's own
    const char* LogPart;
  };
  // Each job below spoils a single setting and keeps the other defaults, so the expected log line
  // can be tied to that one cause.
  TJob unknown;
  unknown.Video = "no_such_encoder";
  TJob macBad;
  macBad.VideoOptions = "-macquality abc";
  TJob huff;
  // The encoder exists but refuses the pixel format. The loop below doesn't copy PixelFormat from
  // the job, so the yuv420p in the log is the encoder object's own default.
  huff.Video = "huffyuv";
  huff.Ext = ".mkv";
  TJob audioAsVideo;
  // The name belongs to a real encoder, but one for sound; it must be reported just like an
  // unknown name.
  audioAsVideo.Video = "aac";
  TJob noAudio;
  noAudio.Audio = "";
  TJob oddSize;
  // With yuv420p the chroma planes have half the width, so x264 refuses 321. The name and format
  // checks pass and the failure comes as late as avcodec_open2.
  oddSize.Width = 321;
  Case cases[] = {
      {"unknown encoder", unknown, "", "avcodec_find_encoder_by_name(no_such_encoder) failed"},
      {"no extension", TJob{}, "noext", "av_guess_format() failed."},
      {"bad macquality", macBad, "", "macquality: \"abc\" is not a number."},
      {"unlisted pixel format", huff, "", "does not take pixel format yuv420p"},
      {"audio encoder as video", audioAsVideo, "", "avcodec_find_encoder_by_name(aac) failed"},
      {"no audio codec", noAudio, "", "Audio codec is not set."},
      {"odd size for x264", oddSize, "", "avcodec_open2(video) failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TLogCatcher log;
    const std::string dir = testsupport::MakeTempDir("fail");
    // "noext" has no extension from which a container could be guessed; an empty FileName gives
    // "out" plus the job's extension.
    const std::string path = dir + "/" + (*c.FileName ? std::string(c.FileName) : "out" + c.Job.Ext);
    auto stream = TRefPtr<TFileStream>::Adopt(TFileStream::CreateReadWrite(Utf8ToUnicode(path)));
    auto enc = MakeRef<TFFEncoder>();
    enc->VideoCodecName = Utf8ToUnicode(c.Job.Video);
    enc->AudioCodecName = Utf8ToUnicode(c.Job.Audio);
    enc->Width = c.Job.Width;
    enc->Height = c.Job.Height;
    enc->AudioSampleRate = 44100;
    enc->InputSampleRate = 44100;
    EXPECT_FALSE(enc->Open(stream.get(), Utf8ToUnicode(path), Utf8ToUnicode(c.Job.VideoOptions), String(),
                           emVideoAudio, true));
    EXPECT_TRUE(log.Has(c.LogPart)) << log.All();
    EXPECT_FALSE(enc->HeaderWritten());
    // After a failed Open both Encode and CloseFile are still called: the first has to answer
    // false, and the second must not try to write a trailer.
    EXPECT_FALSE(enc->Encode());
    enc->CloseFile(true);
    EXPECT_FALSE(log.Has("av_write_trailer")) << log.All();
    EXPECT_EQ(stream->GetSize(), 0) << "nothing may be written without a header";
    EXPECT_FALSE(enc->IsOpen());
  }
}

namespace {

// A stream whose writes fail: by answering short, or by raising.
class TFailingStream : public TMemoryStream {
 public:
  bool Raise = false;
  // Nothing is stored in either mode. A short answer reports half of the request, so 4096 bytes
  // give 2048 and a single byte gives 0.
  int32_t WriteData(const void*, int32_t, int32_t, int32_t count) override {
    if (Raise) throw EStreamWriteError("disk full");
    return count > 0 ? count / 2 : 0;
  }
};

}  // namespace

TEST_F(FFEncoderTest, FailingStreamReportsFalse) {
  for (bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "raising" : "short writes");
    TLogCatcher log;
    auto stream = MakeRef<TFailingStream>();
    stream->Raise = raise;
    auto enc = MakeRef<TFFEncoder>();
    enc->VideoCodecName = u"libx264";
    enc->Width = 64;
    enc->Height = 48;
    int frames = 0;
    // Numbers the pictures by its own count instead of the index passed in, and answers true for
    // the first 30 calls, as many as the loop below makes steps.
    enc->FrameCallback = [&](TFFEncoder*, AVFrame* f, int32_t) {
      PaintIndexFrame(f, frames);
      return ++frames <= 30;
    };
    const bool opened = enc->Open(stream.get(), u"x.mp4", u"-preset ultrafast", String(), emVideoOnly, true);
    bool steps = true;
    if (opened)
      for (int i = 0; i < 30; ++i) steps = enc->Encode() && steps;
    const bool closed = enc->CloseFile(true);
    // FFmpeg buffers its output, so a write error may show in Open or only when CloseFile flushes.
    // The test therefore demands only that the two don't both succeed.
    EXPECT_FALSE(opened && closed) << log.All();
    EXPECT_TRUE(log.Has("failed")) << log.All();
    // A C++ exception must not travel through FFmpeg's C code, so it is expected to end in the
    // write callback as a log line that keeps the exception's text.
    if (raise) {
      EXPECT_TRUE(log.Has("AVIOWrite failed: disk full")) << log.All();
    }
  }
}

// Time stamps, option effects and the state the road relies on.
TEST_F(FFEncoderTest, TimeStampsAndPacketCounts) {
  TJob job;
  job.VideoOptions = "-preset medium";  // look-ahead: the first sends answer EAGAIN
  // 40 frames at 25 fps last 1.6 seconds, the same as the 1600 ms of sound.
  job.Frames = 40;
  job.AudioMs = 1600;
  TJobResult r = RunJob(job, "ts");
  ASSERT_TRUE(r.Closed);
  // Every frame sent came out as one packet despite the encoder's delay.
  EXPECT_EQ(r.VideoPackets, 40);
  std::string out;
  // Prints one line for each audio packet, holding just its time stamp.
  FILE* p = popen(("ffprobe -v error -select_streams a -show_entries packet=pts -of csv=p=0 '" + r.Path + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256];
  std::vector<long> pts;
  while (std::fgets(line, sizeof line, p)) pts.push_back(std::atol(line));
  pclose(p);
  // 1.6 seconds are 70560 samples, or about 69 frames of 1024, so 60 is a loose lower bound that
  // also keeps the accesses to pts[0] and pts[1] valid.
  ASSERT_GE(pts.size(), 60u);
  // The encoder's priming aside, the audio frames follow each other by one
  // frame from 0 (not from 2 x 1024).
  EXPECT_LE(pts.front(), 0);
  EXPECT_EQ(pts[1] - pts[0], 1024);
}

TEST_F(FFEncoderTest, MacQualityKeepsGlobalHeader) {
  auto stream = MakeRef<TMemoryStream>();
  auto enc = MakeRef<TFFEncoder>();
  enc->VideoCodecName = u"mpeg4";
  enc->Width = 64;
  enc->Height = 48;
  ASSERT_TRUE(enc->Open(stream.get(), u"q.mp4", u"-macquality 4.6", String(), emVideoOnly, true));
  AVCodecContext* ctx = enc->VideoContext();
  // Both flags live in the same field: turning on the quality scale must add its bit and not
  // overwrite the global header bit.
  EXPECT_TRUE(ctx->flags & AV_CODEC_FLAG_QSCALE);
  EXPECT_TRUE(ctx->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
  // 4.6 is rounded to 5, not cut to 4, and then scaled to FFmpeg's lambda units.
  EXPECT_EQ(ctx->global_quality, 5 * FF_QP2LAMBDA);
  EXPECT_EQ(ctx->gop_size, 25);
  // With the global header flag the encoder puts its headers into extradata, from where the MP4
  // muxer takes them; a size of 0 would mean the flag came too late or was lost.
  EXPECT_GT(enc->VideoStream()->codecpar->extradata_size, 0);
  enc->CloseFile(true);
}

TEST_F(FFEncoderTest, UltraHdQualityModeGetsRateCaps) {
  // A bit rate of 0 selects quality mode, where the caps of 60000000 are expected. With 8000000
  // given, both caps stay 0, while the key frame distances are the same in both rounds.
  for (int bitRate : {0, 8000000}) {
    auto stream = MakeRef<TMemoryStream>();
    auto enc = MakeRef<TFFEncoder>();
    enc->VideoCodecName = u"libx264";
    enc->Width = 3840;
    enc->Height = 2160;
    enc->VideoBitRate = bitRate;
    ASSERT_TRUE(enc->Open(stream.get(), u"uhd.mp4", u"-preset ultrafast", String(), emVideoOnly, false));
    EXPECT_EQ(enc->VideoContext()->rc_max_rate, bitRate == 0 ? 60000000 : 0);
    EXPECT_EQ(enc->VideoContext()->rc_buffer_size, bitRate == 0 ? 60000000 : 0);
    EXPECT_EQ(enc->VideoContext()->gop_size, 250);
    EXPECT_EQ(enc->VideoContext()->keyint_min, 25);
    EXPECT_EQ(enc->VideoContext()->max_b_frames, 0);
    enc->CloseFile(true);
    EXPECT_EQ(stream->GetSize(), 0);  // no header asked, so no trailer either
  }
}

TEST_F(FFEncoderTest, PcmGetsFramesOf1024AndWav) {
  TJob job;
  job.Mode = emAudioOnly;
  job.Audio = "pcm_s16le";
  job.Ext = ".wav";
  // One second is 44100 samples. 43 frames of 1024 hold 44032 of them, and the last 68 need a 44th
  // frame, which is filled up with zeros.
  job.AudioMs = 1000;
  TJobResult r = RunJob(job, "pcm");
  ASSERT_TRUE(r.Opened);
  ASSERT_TRUE(r.Closed);
  auto p = Probe(r.Path);
  EXPECT_EQ(ProbeText(p, "streams.stream.0.codec_name"), "pcm_s16le");
  // 44100 samples zero-padded to whole frames of 1024.
  EXPECT_EQ(ProbeText(p, "streams.stream.0.duration_ts"), std::to_string(44 * 1024));
}

TEST_F(FFEncoderTest, AudioIsZeroFilledAfterShortReads) {
  // The source delivers 1000 frames, then nothing: beside video the rest is
  // silence, not the previous frame again.
  const std::string path = testsupport::MakeTempDir("zero") + "/z.wav";
  auto stream = TRefPtr<TFileStream>::Adopt(TFileStream::CreateReadWrite(Utf8ToUnicode(path)));
  auto enc = MakeRef<TFFEncoder>();
  enc->AudioCodecName = u"pcm_s16le";
  enc->AudioSampleRate = 44100;
  enc->InputSampleRate = 44100;
  auto sine = MakeRef<TSineSource>(44100, 1000);
  // Counted in bytes: 1000 frames of two 16-bit channels, 4 bytes each. The tone itself would last
  // 44100 frames, so this limit is what ends it.
  sine->StopAfter = 4 * 1000;
  // n is the free space in bytes. The limit of 1200 bytes is 300 frames of 4 bytes, while n - 1
  // still describes the end of the whole buffer.
  enc->AudioCallback = [&](TFFEncoder*, void* b, int32_t n) {
    // Short reads: at most 300 frames a call.
    return sine->Read(b, n - 1, std::min(n, 1200));
  };
  ASSERT_TRUE(enc->Open(stream.get(), u"z.wav", String(), String(), emAudioOnly, true));
  int steps = 0;
  while (enc->Encode() && ++steps < 100) {
  }
  // Reads of 300, 300, 300 and 100 frames, then a read of 0 ends audio alone.
  EXPECT_EQ(steps, 4);
  ASSERT_TRUE(enc->CloseFile(true));
  const std::string bytes = mediafixtures::ReadWholeFile(path);
  // 44 bytes is the size of a plain WAV header; each of the four blocks has 1024 frames of 4
  // bytes, or 4096 bytes.
  ASSERT_GE(bytes.size(), 44u + 4 * 4096u);
  // Counting back from the end keeps the offset right even if the muxer writes a header longer
  // than 44 bytes.
  const size_t data = bytes.size() - 4 * 4096;  // the data chunk ends the file
  for (int k = 0; k < 4; ++k) {
    const auto* s = reinterpret_cast<const int16_t*>(bytes.data() + data + k * 4096);
    const int valid = k < 3 ? 300 : 100;
    bool silentTail = true, sound = false;
    // The index counts single samples of both channels: in block 0 with 300 valid frames the tail
    // runs from s[600] to s[2047].
    for (int i = 2 * valid; i < 2 * 1024; ++i) silentTail = silentTail && s[i] == 0;
    // One sample other than zero is enough, since a sine also passes through zero.
    for (int i = 0; i < 2 * valid; ++i) sound = sound || s[i] != 0;
    EXPECT_TRUE(silentTail) << "frame " << k;
    EXPECT_TRUE(sound) << "frame " << k;
  }
}

TEST(AVIOCallbacks, SeekAndSize) {
  auto stream = MakeRef<TMemoryStream>();
  // The byte at position p has the value p + 1, so a read shows where it started.
  const char data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  stream->Write(data, 10, 10);
  // AVSEEK_SIZE asks for the stream's length instead of moving. The real seeks below answer 0 on
  // success, not the new position.
  EXPECT_EQ(AVIOSeek(stream.get(), 0, AVSEEK_SIZE), 10);
  EXPECT_EQ(AVIOSeek(stream.get(), 3, SEEK_SET), 0);
  EXPECT_EQ(stream->GetPosition(), 3);
  EXPECT_EQ(AVIOSeek(stream.get(), 2, SEEK_CUR), 0);
  EXPECT_EQ(stream->GetPosition(), 5);
  EXPECT_EQ(AVIOSeek(stream.get(), -1, SEEK_END), 0);
  EXPECT_EQ(stream->GetPosition(), 9);
  EXPECT_EQ(AVIOSeek(stream.get(), 0, -1), 0);
  // AVSEEK_FORCE is a flag added to the origin; it has to be masked off before the origin is
  // compared, or this seek would not be recognised.
  EXPECT_EQ(AVIOSeek(stream.get(), 4, SEEK_SET | AVSEEK_FORCE), 0);
  EXPECT_EQ(stream->GetPosition(), 4);
  uint8_t buf[4];
  EXPECT_EQ(AVIORead(stream.get(), buf, 4), 4);
  EXPECT_EQ(buf[0], 5);
  AVIOSeek(stream.get(), 10, SEEK_SET);
  // At the end the callback must answer AVERROR_EOF and not 0, because FFmpeg expects that code
  // from a read callback.
  EXPECT_EQ(AVIORead(stream.get(), buf, 4), AVERROR_EOF);
}

namespace {

// Raises on positioning and on reading, the two stream operations behind AVIOSeek and AVIORead.
class TRefusingStream : public TMemoryStream {
 public:
  void SetPosition(int64_t) override { throw EStreamSeekError("no seeking"); }
  int32_t ReadData(void*, int32_t, int32_t, int32_t) override { throw EStreamReadError("no reading"); }
};

}  // namespace

TEST(AVIOCallbacks, StreamErrorsBecomeIOErrors) {
  TLogCatcher log;
  auto stream = MakeRef<TRefusingStream>();
  uint8_t buf[4];
  // The exception has to be turned into a negative error code inside the callback, as the C code
  // that normally calls it can't catch one.
  EXPECT_EQ(AVIOSeek(stream.get(), 5, SEEK_SET), AVERROR(EIO));
  EXPECT_EQ(AVIORead(stream.get(), buf, 4), AVERROR(EIO));
  EXPECT_TRUE(log.Has("AVIOSeek")) << log.All();
}
