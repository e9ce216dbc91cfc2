/*
 * Checks the audio writing and encoding paths and the step that fills an encoder's video frame.
 * The WAV cases write to memory streams or a temporary file and read the header back by byte
 * offset. The encoding cases run a generated sine source through a codec and have the result
 * probed. Sources are reference counted, so two cases also count references after a call. Cases
 * that need the FFmpeg libraries skip themselves when these are missing, and cases with a sine
 * source initialise the audio units first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/io/zqFileStream.h"
#include "core/text/tqUnicode.h"
#include "export/form/AVEncodeHelper.h"
#include "imaging/tqPixelFormat.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"

using namespace exporttest;

namespace {

// Reads little-endian, the byte order of WAV headers, whatever the host uses. The top byte is cast
// before its shift because 0x80 or more shifted by 24 does not fit a signed int.
uint32_t U32At(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t U16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

TEST(WavWriter, HeaderAtStartPositionAndSizes) {
  auto stream = MakeRef<TMemoryStream>();
  std::string lead(100, 'x');
  stream->Write(lead.data(), 100, 100);
  auto writer = MakeRef<TWavWriter>(stream.get(), false);
  writer->WriteHeader(44100, 16, 2);
  std::string data(1000, '\x05');
  writer->Write(data.data(), 1000);
  writer->Finish();
  const int64_t end = 100 + 44 + 1000;
  EXPECT_EQ(stream->GetSize(), end);
  // Finish patches the header and leaves the stream at the first data byte, 100 + 44, not at the
  // end.
  EXPECT_EQ(stream->GetPosition(), 144);
  EXPECT_EQ(writer->DataLength(), 1000);
  const uint8_t* h = stream->Memory() + 100;
  EXPECT_EQ(std::memcmp(h, "RIFF", 4), 0);
  // The RIFF size leaves out the lead and its own 8-byte chunk head: 1144 - 108 = 1036, which is
  // 36 header bytes plus 1000 of data.
  EXPECT_EQ(U32At(h + 4), end - 108);
  EXPECT_EQ(std::memcmp(h + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(U32At(h + 16), 16u);
  EXPECT_EQ(U16At(h + 20), 1);
  EXPECT_EQ(U16At(h + 22), 2);
  EXPECT_EQ(U32At(h + 24), 44100u);
  // Bytes per second: 44100 frames of 2 channels x 2 bytes. Those 4 bytes per frame are the block
  // size at offset 32.
  EXPECT_EQ(U32At(h + 28), 176400u);
  EXPECT_EQ(U16At(h + 32), 4);
  EXPECT_EQ(U16At(h + 34), 16);
  EXPECT_EQ(std::memcmp(h + 36, "data", 4), 0);
  EXPECT_EQ(U32At(h + 40), end - 144);
  // A second Finish changes nothing, and nothing is written after it.
  writer->Finish();
  // The stream stands inside the old data, so ten stray bytes would overwrite and not lengthen it.
  // The position check below catches what the size check would miss.
  writer->Write(data.data(), 10);
  EXPECT_EQ(stream->GetSize(), end);
  EXPECT_EQ(stream->GetPosition(), 144);
}

// With no header the data starts where the writer began, so Finish returns to 0. The stream is cut
// after the 6 bytes written, and the remaining 494 old ones go.
TEST(WavWriter, FinishWithoutHeaderKeepsDataAndCutsTail) {
  auto stream = MakeRef<TMemoryStream>();
  std::string old(500, 'o');
  stream->Write(old.data(), 500, 500);
  stream->SetPosition(0);
  {
    auto writer = MakeRef<TWavWriter>(stream.get(), false);
    writer->Write("abcdef", 6);
    writer->Finish();
    EXPECT_EQ(writer->DataLength(), 6);
  }
  EXPECT_EQ(stream->GetSize(), 6);
  EXPECT_EQ(stream->GetPosition(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream->Memory()), 6), "abcdef");
}

TEST(WavWriter, ReleaseFinishesAndShortWriteRaises) {
  auto stream = MakeRef<TMemoryStream>();
  {
    auto writer = MakeRef<TWavWriter>(stream.get(), false);
    writer->WriteHeader(8000, 8, 1);
    writer->Write("\x80\x80", 2);
  }  // released without Finish: the header is patched anyway
  EXPECT_EQ(U32At(stream->Memory() + 40), 2u);
  EXPECT_EQ(U16At(stream->Memory() + 32), 1);

  // Accepts no bytes, as a full disk would. The writer has to compare the count it gets back with
  // the count it asked for and raise.
  class TFull : public TMemoryStream {
   public:
    int32_t WriteData(const void*, int32_t, int32_t, int32_t) override { return 0; }
  };
  auto full = MakeRef<TFull>();
  auto writer = MakeRef<TWavWriter>(full.get(), false);
  EXPECT_THROW(writer->Write("abc", 3), EStreamWriteError);
}

TEST(WriteWavFromSource, TwoSecondsGiveExactSizes) {
  InitAudioSourceUnits();
  const std::string path = testsupport::MakeTempDir("wav") + "/two.wav";
  auto stream = TRefPtr<TFileStream>::Adopt(TFileStream::CreateReadWrite(Utf8ToUnicode(path)));
  auto sine = MakeRef<TSineSource>(44100, 2000);
  ASSERT_TRUE(WriteWavFromSource(stream.get(), sine.get(), 0, true));
  // The stream is let go before the file is read back by its path, so the bytes on disk are the
  // final ones.
  stream.reset();
  const std::string bytes = mediafixtures::ReadWholeFile(path);
  // 2 s x 44100 frames x 4 bytes = 352800, after a 44-byte header.
  ASSERT_EQ(bytes.size(), 44u + 352800u);
  const auto* h = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(U32At(h + 40), 352800u);
  EXPECT_EQ(U32At(h + 4), bytes.size() - 8);
  auto p = Probe(path);
  EXPECT_EQ(ProbeText(p, "streams.stream.0.codec_name"), "pcm_s16le");
  EXPECT_NEAR(ProbeDouble(p, "format.duration"), 2.0, 1e-3);
}

TEST(WriteWavFromSource, FailuresAnswerFalse) {
  InitAudioSourceUnits();
  auto stream = MakeRef<TMemoryStream>();
  auto empty = MakeRef<TSineSource>(44100, 0);
  EXPECT_FALSE(WriteWavFromSource(stream.get(), empty.get(), 0, true));
  EXPECT_FALSE(WriteWavFromSource(nullptr, empty.get(), 0, true));
  EXPECT_FALSE(WriteWavFromSource(stream.get(), nullptr, 0, true));
  // A source that stops before its size: a short read is a failure.
  auto stops = MakeRef<TSineSource>(44100, 1000);
  // StopAfter counts bytes: 4000 of the 176400 that one second of 16-bit stereo promises.
  stops->StopAfter = 4000;
  auto s2 = MakeRef<TMemoryStream>();
  EXPECT_FALSE(WriteWavFromSource(s2.get(), stops.get(), 0, true));
  // The source keeps its own reference: the caller still holds it.
  EXPECT_EQ(stops->RefCount(), 1);
}

TEST(EncodeAudioToStream, Mp3AndAacThatFFprobeReads) {
  if (!mediafixtures::EnsureFFmpeg()) GTEST_SKIP() << "FFmpeg libraries missing";
  InitAudioSourceUnits();
  struct Case {
    const char* Codec;
    const char* Ext;
    const char* Probed;
  } cases[] = {{"libmp3lame", ".mp3", "mp3"}, {"aac", ".m4a", "aac"}, {"pcm_s16le", ".wav", "pcm_s16le"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Codec);
    TLogCatcher log;
    const std::string path = testsupport::MakeTempDir("mp3") + "/out" + c.Ext;
    auto sine = MakeRef<TSineSource>(44100, 2000);
    ASSERT_TRUE(EncodeAudioFile(Utf8ToUnicode(path), sine.get(), 128000, Utf8ToUnicode(c.Codec))) << log.All();
    auto p = Probe(path);
    EXPECT_EQ(ProbeText(p, "streams.stream.0.codec_name"), c.Probed);
    EXPECT_EQ(ProbeText(p, "streams.stream.0.sample_rate"), "44100");
    EXPECT_EQ(ProbeText(p, "streams.stream.0.channels"), "2");
    // Wider than the WAV tolerance, since MP3 and AAC code whole frames of samples and pad the
    // ends: one MP3 frame of 1152 samples is already 26 ms.
    EXPECT_NEAR(ProbeDouble(p, "format.duration"), 2.0, 0.1);
  }
}

TEST(EncodeAudioToStream, StallingSourceEndsAndUnknownCodecFails) {
  if (!mediafixtures::EnsureFFmpeg()) GTEST_SKIP() << "FFmpeg libraries missing";
  InitAudioSourceUnits();
  // Claims 2 s, delivers 0.5 s, then nothing: the loop must end.
  auto stalls = MakeRef<TSineSource>(44100, 2000);
  // 88200 bytes at 176400 bytes a second make the half second.
  stalls->StopAfter = 44100 * 2;
  auto stream = MakeRef<TMemoryStream>();
  // Here a source that dries up early still counts as success, unlike in WriteWavFromSource, where
  // it is a failure.
  EXPECT_TRUE(EncodeAudioToStream(stalls.get(), stream.get(), 128000, u"libmp3lame"));
  EXPECT_GT(stream->GetSize(), 1000);

  TLogCatcher log;
  auto sine = MakeRef<TSineSource>(44100, 100);
  auto s2 = MakeRef<TMemoryStream>();
  EXPECT_FALSE(EncodeAudioToStream(sine.get(), s2.get(), 128000, u"nosuchcodec"));
  EXPECT_TRUE(log.Has("No container is known for audio codec nosuchcodec")) << log.All();
  EXPECT_FALSE(EncodeAudioToStream(nullptr, s2.get(), 128000, u"libmp3lame"));
  EXPECT_FALSE(EncodeAudioFile(u"x.mp3", nullptr, 128000, u"libmp3lame"));
}

TEST(AudioContainerForCodec, KnownCodecs) {
  EXPECT_EQ(AudioContainerForCodec(u"libmp3lame"), u".mp3");
  EXPECT_EQ(AudioContainerForCodec(u"aac"), u".m4a");
  EXPECT_EQ(AudioContainerForCodec(u"pcm_f32le"), u".wav");
  EXPECT_EQ(AudioContainerForCodec(u"zzz"), u"");
}

namespace {

// A frame source of n frames whose planes are flat: Y = 16 + 4 x index,
// U = 100, V = 200.
class TFlatSource : public TFrameSource {
 public:
  TFlatSource(int w, int h, int n) : Frames(n) {
    Params.Width = w;
    Params.Height = h;
    Params.FrameRate = 25;
    Params.FrameCount = n;
  }
  int Frames;
  // Index of the last frame decoded, -1 before the first. GetYUVImage paints from it, so
  // DecodeFrame has to succeed first.
  int Decoded = -1;
  bool DecodeFrame(int32_t index) override {
    if (index >= Frames) return false;
    Decoded = index;
    return true;
  }
  bool GetYUVImage(TYUVImage* image) override {
    const uint8_t values[3] = {mediafixtures::LumaOfIndex(Decoded), 100, 200};
    for (int p = 0; p < 3; ++p) {
      TSysBitmap* plane = image->GetPlane(p);
      if (!plane) return false;
      // Filled row by row over the visible width, because rows can be padded in memory.
      for (int y = 0; y < plane->Height; ++y) std::memset(plane->Row8(y), values[p], static_cast<size_t>(plane->Width));
      image->ReleasePlane(p, plane);
    }
    image->Commit();
    return true;
  }
  bool GetBitmap(TSysBitmap*) override { return false; }
};

}  // namespace

TEST(AVEncodeHelper, VideoSourceFillsTheEncoderFrame) {
  if (!mediafixtures::EnsureFFmpeg()) GTEST_SKIP() << "FFmpeg libraries missing";
  auto helper = MakeRef<TAVEncodeHelper>();
  EXPECT_FALSE(helper->ProvideVideoFrame(nullptr));
  auto source = MakeRef<TFlatSource>(32, 16, 2);
  helper->SetVideoSource(source.get());
  // The helper holds its own reference until another source, or null, is set.
  EXPECT_EQ(source->RefCount(), 2);
  AVFrame* frame = ff::av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = 32;
  frame->height = 16;
  ASSERT_GE(ff::av_frame_get_buffer(frame, 0), 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(helper->ProvideVideoFrame(frame));
    // The last pixel of each plane is read, which shows that the fill reached the far corner.
    // Chroma is halved both ways in this format, so 32 x 16 luma ends at (31, 15) and chroma at
    // (15, 7).
    EXPECT_EQ(frame->data[0][15 * frame->linesize[0] + 31], mediafixtures::LumaOfIndex(i));
    EXPECT_EQ(frame->data[1][7 * frame->linesize[1] + 15], 100);
    EXPECT_EQ(frame->data[2][7 * frame->linesize[2] + 15], 200);
  }
  EXPECT_FALSE(helper->ProvideVideoFrame(frame));  // no third frame
  ff::av_frame_free(&frame);
  helper->SetVideoSource(nullptr);
  EXPECT_EQ(source->RefCount(), 1);
  EXPECT_EQ(helper->ProvideAudio(nullptr, 10), 0);  // no audio source
}
