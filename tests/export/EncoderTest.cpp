// The encoder with its render monitor, video transform and project audio,
// over the show doubles.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/text/tqUnicode.h"
#include "core/threads/zqThreads2.h"
#include "documents/ini/tqIni.h"
#include "export/encoder/KivAudioSource.h"
#include "export/encoder/KivFrameServer3.h"
#include "export/encoder/KivVideoEncoder.h"
#include "export/encoder/KivVideoTransform2.h"
#include "imaging/tqPixelFormat.h"
#include "media/MediaUnits.h"
#include "tests/export/ExportDoubles.h"
#include "tests/export/ExportTestSupport.h"

using namespace exporttest;

namespace {

String U(const std::string& s) { return Utf8ToUnicode(s); }

struct TRun {
  std::string Project;
  std::string Output;
  std::string VideoCodec = "libx264";
  std::string Options = "-preset ultrafast";
  TSize Size{1280, 720};
  int Num = 25, Den = 1;
  int Flags = 1;  // bits as in the parameter string; 1, colour correction, is the settings' default
  int LengthLimit = 0;
};

TRefPtr<TKivEncoder> Start(const TRun& r, bool& ok) {
  auto enc = MakeRef<TKivEncoder>();
  ok = enc->Encode2(U(r.Project), U(r.Output), U(r.VideoCodec), u"aac", U(r.Options), u"-crf", r.Size, 2000, r.Num,
                    r.Den, 128, 44100, r.LengthLimit, r.Flags & 64, r.Flags & 32, r.Flags & 16, r.Flags & 8,
                    r.Flags & 4, r.Flags & 2, r.Flags & 1, false);
  return enc;
}

void WaitFinished(TKivEncoder* enc, int timeoutMs = 60000) {
  for (int i = 0; i < timeoutMs / 10 && !enc->IsFinished(); ++i) SysSleep(10);
}

TRefPtr<TSysBitmap> Bitmap(int w, int h) { return TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(w, h, pfR8G8B8())); }

}  // namespace

// ---- Pixel helpers ----

// Rows are split thirty-two, then sixteen pixels at a time where the
// processor can, the rest pixel pair by pixel pair: every width gives the
// luma as it stands and each chroma sample as the rounded mean of its 2 x 2
// block.
TEST(EncoderPixels, The420SplitIsTheSameAtEveryWidth) {
  for (const int w : {2, 14, 16, 18, 30, 32, 34, 46, 48, 50, 62, 64, 66, 80, 94, 96, 98, 1000}) {
    SCOPED_TRACE(w);
    const int h = 4, yStride = w + 5, cStride = w / 2 + 3;
    auto b = Bitmap(w, h);
    uint32_t seed = 12345u + static_cast<uint32_t>(w);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 3 * w; ++x) b->Row8(y)[x] = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    std::vector<uint8_t> Y(static_cast<size_t>(yStride) * h, 0xEE), u(static_cast<size_t>(cStride) * h / 2, 0xEE),
        v(u.size(), 0xEE);
    SplitYUV420P(b.get(), Y.data(), u.data(), v.data(), yStride, cStride);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < yStride; ++x)
        ASSERT_EQ(x < w ? b->Row8(y)[3 * x + 2] : 0xEE, Y[static_cast<size_t>(y * yStride + x)]) << x << ", " << y;
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < cStride; ++x) {
        const uint8_t* r0 = b->Row8(2 * y) + 6 * x;
        const uint8_t* r1 = b->Row8(2 * y + 1) + 6 * x;
        const auto mean = [&](int c) { return (r0[c] + r0[c + 3] + r1[c] + r1[c + 3] + 2) >> 2; };
        const size_t at = static_cast<size_t>(y * cStride + x);
        ASSERT_EQ(x < w / 2 ? mean(1) : 0xEE, u[at]) << x << ", " << y;
        ASSERT_EQ(x < w / 2 ? mean(0) : 0xEE, v[at]) << x << ", " << y;
      }
  }
}

TEST(EncoderPixels, SplitsTakeTheMeanChromaOfEachBlock) {
  auto b = Bitmap(4, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      uint8_t* p = b->Row8(y) + 3 * x;
      p[0] = static_cast<uint8_t>(100 + 10 * y + x);  // V
      p[1] = static_cast<uint8_t>(50 + 10 * y + x);   // U
      p[2] = static_cast<uint8_t>(y * 4 + x);         // Y
    }
  uint8_t Y[2 * 8] = {}, u[8] = {}, v[8] = {}, uv[8] = {};
  SplitYUV420P(b.get(), Y, u, v, 8, 4);
  EXPECT_EQ(Y[0], 0);
  EXPECT_EQ(Y[3], 3);
  EXPECT_EQ(Y[8], 4);
  EXPECT_EQ(Y[11], 7);
  // 4:2:0: the rounded mean of the 2 x 2 block.
  EXPECT_EQ(u[0], 56);  // 50, 51, 60, 61
  EXPECT_EQ(u[1], 58);
  EXPECT_EQ(v[0], 106);
  EXPECT_EQ(v[1], 108);
  SplitNV12(b.get(), Y, uv, 8, 8);
  EXPECT_EQ(uv[0], 56);
  EXPECT_EQ(uv[1], 106);
  EXPECT_EQ(uv[2], 58);
  EXPECT_EQ(uv[3], 108);
  uint8_t u2[8] = {}, v2[8] = {};
  SplitYUV422P(b.get(), Y, u2, v2, 8, 4);
  // 4:2:2: the rounded mean of the pair; each row keeps its own chroma.
  EXPECT_EQ(u2[0], 51);  // 50, 51
  EXPECT_EQ(u2[4], 61);
  EXPECT_EQ(v2[5], 113);
}

TEST(EncoderPixels, PreviewConversion) {
  auto yuv = Bitmap(3, 1);
  const uint8_t px[3][3] = {{128, 128, 16}, {128, 128, 235}, {240, 16, 81}};  // black, white, red (V, U, Y)
  for (int x = 0; x < 3; ++x) std::memcpy(yuv->Row8(0) + 3 * x, px[x], 3);
  auto rgb = Bitmap(3, 1);
  YUV24ToRGB24(yuv.get(), rgb.get());
  const uint8_t* o = rgb->Row8(0);
  EXPECT_EQ(o[0], 0);
  EXPECT_EQ(o[2], 0);
  EXPECT_GE(o[3], 254);
  EXPECT_GE(o[8], 250);  // red
  EXPECT_LE(o[6], 2);
  EXPECT_EQ(ClampToByte(-3), 0);
  EXPECT_EQ(ClampToByte(300), 255);
  EXPECT_EQ(ClampToByte(12.9), 12);
}

// ---- Video transform ----

TEST(VideoTransform, SkipsStillFramesAndSetsTheRoot) {
  TShowDoubles d;
  d.Script.Animated = [](double) { return false; };
  TRefPtr<TIniFile> project = MakeRef<TIniFile>();
  TIniFile::WriteString(project.get(), u"Main", u"opt_repeat", u"loop");
  TIniFile::WriteInteger(project.get(), u"Main", u"opt_motion_blur_frames", 3);
  TIniFile::WriteInteger(project.get(), u"Main", u"opt_scr_hidercolor", 0x102030);
  auto target = Bitmap(64, 36);
  {
    auto t = MakeRef<TKivVideoTransform>(false, false, false, true, true);
    ASSERT_TRUE(t->Setup(nullptr, project.get(), false, TSize{64, 36}, FloatRect(0, 0, 64, 36)));
    EXPECT_EQ(TIniFile::ReadString(project.get(), u"Main", u"opt_repeat", u""), u"stop");
    TRootItem* root = t->DeviceWrapper()->RootItem();
    EXPECT_EQ(root->MotionBlurFrames, 3);
    EXPECT_EQ(root->MotionBlurFramesPow2, 4.0);
    EXPECT_EQ(root->HiderColor[0], 0x30);
    EXPECT_EQ(root->HiderColor[2], 0x10);
  }
  TIniFile::WriteInteger(project.get(), u"Main", u"opt_motion_blur_frames", 0);
  auto t = MakeRef<TKivVideoTransform>(false, false, false, true, true);
  ASSERT_TRUE(t->Setup(nullptr, project.get(), false, TSize{64, 36}, FloatRect(0, 0, 64, 36)));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(t->RenderFrame(i * 40.0, 0, target.get()));
  EXPECT_EQ(d.Script.DrawCount.load(), 1);
  EXPECT_EQ(target->Row8(0)[2], mediafixtures::LumaOfIndex(0));  // the first picture stays

  // Interlaced: motion blur off; a still picture is drawn (both fields) once.
  d.Script.DrawCount = 0;
  d.Script.Draws.clear();
  TIniFile::WriteInteger(project.get(), u"Main", u"opt_motion_blur_frames", 3);
  auto ti = MakeRef<TKivVideoTransform>(true, false, false, true, true);
  ASSERT_TRUE(ti->Setup(nullptr, project.get(), false, TSize{64, 36}, FloatRect(0, 0, 64, 36)));
  EXPECT_EQ(ti->DeviceWrapper()->RootItem()->MotionBlurFrames, 0);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(ti->RenderFrame(i * 40.0, i * 40.0 + 20, target.get()));
  EXPECT_EQ(d.Script.DrawCount.load(), 2);
  // The second field moves from frame 3 on: both fields are drawn again.
  d.Script.Animated = [](double t) { return t >= 140; };
  d.Script.Draws.clear();
  EXPECT_TRUE(ti->RenderFrame(120, 140, target.get()));
  ASSERT_EQ(d.Script.Draws.size(), 2u);
  EXPECT_EQ(d.Script.Draws[0], (std::pair<double, int32_t>{120, 1}));
  EXPECT_EQ(d.Script.Draws[1], (std::pair<double, int32_t>{140, 2}));
}

TEST(VideoTransform, FailedDrawResetsAndRetriesOnce) {
  TShowDoubles d;
  TRefPtr<TIniFile> project = MakeRef<TIniFile>();
  auto target = Bitmap(32, 18);
  auto t = MakeRef<TKivVideoTransform>(false, false, false, true, true);
  ASSERT_TRUE(t->Setup(nullptr, project.get(), false, TSize{32, 18}, FloatRect(0, 0, 32, 18)));
  const int setups = d.Script.OutputSetups.load();
  d.Script.FailingDraws = 1;
  EXPECT_TRUE(t->RenderFrame(0, 0, target.get()));
  EXPECT_EQ(d.Script.OutputSetups.load(), setups + 1);
  d.Script.FailingDraws = 100;
  EXPECT_FALSE(t->RenderFrame(40, 0, target.get()));
  // Without show services nothing can be set up.
  TShowServices* old = SetShowServices(nullptr);
  auto none = MakeRef<TKivVideoTransform>(false, false, false, true, true);
  EXPECT_FALSE(none->Setup(nullptr, project.get(), false, TSize{32, 18}, FloatRect(0, 0, 32, 18)));
  EXPECT_FALSE(none->RenderFrame(0, 0, target.get()));
  SetShowServices(old);
}

// ---- Render monitor ----

TEST(RenderMonitor, DurationPlacementAndFields) {
  TShowDoubles d;
  const std::string dir = testsupport::MakeTempDir("mon");
  struct Case {
    int endMs, limit, expected;
  } cases[] = {{60000, 10, 10000}, {60000, 0, 60000}, {2000, 5, 2000}};
  for (const auto& c : cases) {
    auto m = MakeRef<TRenderMonitor>();
    ASSERT_TRUE(m->Setup(U(WriteProject(dir, c.endMs, 640, 480)), TSize{192, 108}, TSize{}, c.limit, 25, false,
                         false, false, true, false, true));
    EXPECT_EQ(m->Duration(), c.expected);
    EXPECT_EQ(m->Placement().TargetRect.Left, 24);
    EXPECT_EQ(m->Placement().TargetRect.Right, 168);
    EXPECT_EQ(d.Script.LastRenderSize, (TSize{144, 108}));
    m->Terminate();
    m->WaitFor();
  }
  // A stored slide count or length beyond any real show is refused with
  // its reason before a show is made.
  {
    const struct {
      std::string times;
      const char16_t* says;
    } broken[] = {
        {"opt_slidescount=2000000000\nopt_synchpos2000000000=1000\n", u"2000000000 slides"},
        {"opt_slidescount=-3\n", u"-3 slides"},
        {"opt_slidescount=1\nopt_synchpos1=90000000\n", u"90000000 ms"},
    };
    for (const auto& b : broken) {
      testsupport::WriteFile(dir + "/broken.kiv", "[Main]\nopt_scr_width=640\nopt_scr_height=480\n[Times]\n" + b.times);
      auto m = MakeRef<TRenderMonitor>();
      EXPECT_FALSE(m->Setup(U(dir + "/broken.kiv"), TSize{64, 36}, TSize{}, 0, 25, false, false, false, true, true,
                            true));
      EXPECT_EQ(m->ErrorText.rfind(u"the project " + U(dir + "/broken.kiv") + u" is out of range", 0), 0u)
          << UnicodeToUtf8(m->ErrorText);
      EXPECT_NE(m->ErrorText.find(b.says), String::npos) << UnicodeToUtf8(m->ErrorText);
    }
  }
  // A missing end key: duration 0, frame 0 is rendered and stored.
  {
    testsupport::WriteFile(dir + "/nokey.kiv", "[Main]\nopt_scr_width=640\nopt_scr_height=480\n[Times]\nopt_slidescount=3\n");
    auto m = MakeRef<TRenderMonitor>();
    ASSERT_TRUE(m->Setup(U(dir + "/nokey.kiv"), TSize{64, 36}, TSize{}, 0, 25, false, false, false, true, true, true));
    EXPECT_EQ(m->Duration(), 0);
    for (int i = 0; i < 200 && m->FramesRendered() < 1; ++i) SysSleep(5);
    EXPECT_EQ(m->FramesRendered(), 1);
    m->WaitFor();  // the loop ends by itself after frame 0
    EXPECT_TRUE(d.Script.LastFill);
  }
  // Interlaced at 25 fps: frame 10 from 400 and 420 ms.
  {
    d.Script.Draws.clear();
    auto m = MakeRef<TRenderMonitor>();
    ASSERT_TRUE(m->Setup(U(WriteProject(dir, 2000, 640, 360)), TSize{64, 36}, TSize{}, 0, 25, true, false, false,
                         true, false, true));
    auto frame = Bitmap(64, 36);
    for (int i = 0; i <= 10; ++i) ASSERT_TRUE(m->ReadFrame(i, frame.get()));
    m->Terminate();
    m->WaitFor();
    std::lock_guard<std::mutex> g(d.Script.Lock);
    bool first = false, second = false;
    for (auto& [t, mode] : d.Script.Draws) {
      if (std::abs(t - 400) < 1e-3 && mode == 1) first = true;
      if (std::abs(t - 420) < 1e-3 && mode == 2) second = true;
    }
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
  }
  // No opener, or a project it refuses: no thread.
  OpenProjectFileHook = [](const String&, const String&, const String&, bool& refused) -> TIniFile* {
    refused = true;
    return new TIniFile();
  };
  auto refused = MakeRef<TRenderMonitor>();
  EXPECT_FALSE(refused->Setup(U(WriteProject(dir, 2000, 640, 360)), TSize{64, 36}, TSize{}, 0, 25, false, false,
                              false, true, false, true));
  EXPECT_EQ(refused->State(), TActiveMonitor::asNotStarted);
}

TEST(RenderMonitor, TerminateEndsAWaitingRenderThread) {
  TShowDoubles d;
  const std::string dir = testsupport::MakeTempDir("term");
  auto m = MakeRef<TRenderMonitor>();
  ASSERT_TRUE(m->Setup(U(WriteProject(dir, 60000, 640, 360)), TSize{64, 36}, TSize{}, 0, 25, false, false, false,
                       true, false, true));
  for (int i = 0; i < 200 && m->FramesRendered() < 3; ++i) SysSleep(5);
  SysSleep(50);
  EXPECT_EQ(m->FramesRendered(), 3);  // the pool is full, the thread waits
  const int draws = d.Script.DrawCount.load();
  m->Terminate();
  EXPECT_TRUE(m->WaitForTimeout(2000));
  EXPECT_LE(d.Script.DrawCount.load(), draws + 1);
  auto frame = Bitmap(64, 36);
  EXPECT_FALSE(m->ReadFrame(0, frame.get()));
}

// ---- Project audio ----

// Frames are drawn straight into the pool's slots. A frame the show does
// not draw again (nothing moves) must still carry the last picture drawn,
// whichever slot it lands in, and the letterbox beside the picture stays
// video black.
TEST(RenderMonitor, StillFramesCarryTheLastPictureDrawnInEverySlot) {
  TShowDoubles d;
  // Drawn: frames 0, 4 and 5; the others show what was drawn last.
  d.Script.Animated = [](double t) { return t < 1 || (t > 150 && t < 210); };
  const int lastDrawn[] = {0, 0, 0, 0, 4, 5, 5, 5, 5, 5};
  const std::string dir = testsupport::MakeTempDir("still");
  auto m = MakeRef<TRenderMonitor>();
  ASSERT_TRUE(m->Setup(U(WriteProject(dir, 2000, 640, 480)), TSize{192, 108}, TSize{}, 0, 25, false, false, false, true,
                       false, true));
  const TRect r = m->Placement().TargetRect;
  ASSERT_EQ(r.Left, 24);
  ASSERT_EQ(r.Width(), 144);
  auto frame = Bitmap(192, 108);
  auto picture = Bitmap(r.Width(), r.Height());
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(m->ReadFrame(i, frame.get()));
    TFakeWrapper::Paint(picture.get(), lastDrawn[i]);
    int wrongRows = 0, blackLost = 0;
    for (int32_t y = 0; y < 108; ++y) {
      const uint8_t* row = frame->Row8(y);
      if (std::memcmp(row + 3 * r.Left, picture->Row8(y), static_cast<size_t>(r.Width()) * 3) != 0) ++wrongRows;
      for (int32_t x : {0, r.Left - 1, r.Right, 191})
        if (row[3 * x] != 128 || row[3 * x + 1] != 128 || row[3 * x + 2] != 16) ++blackLost;
    }
    EXPECT_EQ(wrongRows, 0) << "frame " << i << " should show the picture of frame " << lastDrawn[i];
    EXPECT_EQ(blackLost, 0) << "frame " << i;
  }
  m->Terminate();
  m->WaitFor();
  EXPECT_EQ(d.Script.DrawCount.load(), 3);
}

TEST(ProjectAudio, SourcesAndConversion) {
  TShowDoubles d;
  const std::string dir = testsupport::MakeTempDir("paud");
  const std::string wav = dir + "/tone.wav";
  WriteToneWav(wav, 44100, 1.0);
  TRefPtr<TIniFile> silent = MakeRef<TIniFile>();
  EXPECT_EQ(CreateProjectAudioSource(silent.get(), 44100, nullptr), nullptr);
  EXPECT_EQ(ConvertProjectAudio(silent.get(), U(dir + "/none.wav"), true, 0, nullptr), 0);
  EXPECT_FALSE(testsupport::FileExists(dir + "/none.wav"));

  TRefPtr<TIniFile> project = MakeRef<TIniFile>();
  project->LoadFromFile(U(WriteProject(dir, 1500, 640, 360, wav, 1000)));
  const std::string out = dir + "/mix.wav";
  testsupport::WriteFile(out, std::string(500000, 'x'));  // replaced, not appended to
  EXPECT_EQ(ConvertProjectAudio(project.get(), U(out), true, 0, nullptr), 1500);
  EXPECT_EQ(testsupport::ReadFile(out).size(), 44u + 1500u * 44100u / 1000u * 4u);

  // A cancelling callback makes that read answer -1.
  TRefPtr<TKivAudioSource> src = TRefPtr<TKivAudioSource>::Adopt(CreateProjectAudioSource(project.get(), 44100, nullptr));
  ASSERT_TRUE(src);
  int64_t seen = 0;
  src->Progress = [&](TKivAudioSource*, int64_t done, int64_t total, bool& cancel) {
    seen = done;
    EXPECT_EQ(total, src->Size);
    cancel = done > 10000;
  };
  std::vector<uint8_t> buf(4096);
  EXPECT_EQ(src->Read(buf.data(), 4095, 4096), 4096);
  EXPECT_EQ(seen, 4096);
  EXPECT_EQ(src->Read(buf.data(), 4095, 4096), 4096);
  EXPECT_EQ(src->ReadData(buf.data(), 4095, 4096), -1);

  // A track that is itself a composite description plays inside the mix.
  const String nested = u"[Main]";  // not a description: opened as audio (fails quietly)
  TAudioSource* none = OpenKivAudioItem(nested, 0, 44100);
  EXPECT_EQ(none, nullptr);
  TAudioSource* file = OpenKivAudioItem(U(wav), 0, 44100);
  ASSERT_NE(file, nullptr);
  TRefObject::Free(file);
}

// ---- Encoder ----

TEST(Encoder, TwoSecondsWithMusic) {
  TShowDoubles d;
  const std::string dir = testsupport::MakeTempDir("e2e");
  const std::string wav = dir + "/music.wav";
  WriteToneWav(wav, 44100, 3.0);
  TRun r;
  r.Project = WriteProject(dir, 2000, 640, 360, wav, 3000);
  r.Output = dir + "/out.mp4";
  bool ok = false;
  auto enc = Start(r, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(enc->TotalFrames(), 50);
  WaitFinished(enc.get());
  ASSERT_TRUE(enc->IsFinished());
  EXPECT_TRUE(enc->IsAllFramesSent());
  EXPECT_TRUE(enc->IsCompleted());
  EXPECT_DOUBLE_EQ(enc->GetProgress(), 100);
  TRefPtr<TImage> preview = TRefPtr<TImage>::Adopt(enc->GetPreviewImage());
  EXPECT_TRUE(preview);
  EXPECT_EQ(enc->GetPreviewImage(), nullptr);  // no new frame since

  const auto probe = Probe(r.Output);
  EXPECT_EQ(ProbeText(probe, "streams.stream.0.codec_name"), "h264");
  EXPECT_EQ(ProbeText(probe, "streams.stream.0.width"), "1280");
  EXPECT_EQ(ProbeText(probe, "streams.stream.0.nb_frames"), "50");
  EXPECT_EQ(ProbeText(probe, "streams.stream.0.color_space"), "smpte170m");  // the matrix colour correction writes
  EXPECT_EQ(ProbeText(probe, "streams.stream.1.codec_name"), "aac");
  EXPECT_NEAR(ProbeDouble(probe, "streams.stream.1.start_time"), 0, 0.03);
  EXPECT_NEAR(ProbeDouble(probe, "streams.stream.1.duration"), 2.0, 0.1);
  const auto lumas = FrameCornerLumas(r.Output);
  ASSERT_EQ(lumas.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(mediafixtures::IndexOfLuma(lumas[static_cast<size_t>(i)]), i);
}

TEST(Encoder, ColourTagsPortraitAndHuffyuv) {
  TShowDoubles d;
  const std::string dir = testsupport::MakeTempDir("tags");
  TRun r;
  r.Project = WriteProject(dir, 400, 640, 360);
  // Colour correction: BT.601 matrix in the stream. The project is still:
  // its picture is drawn once for all ten frames.
  d.Script.Animated = [](double) { return false; };
  r.Output = dir + "/cc.mp4";
  r.Flags = 1;
  r.Size = {320, 180};
  bool ok = false;
  auto a = Start(r, ok);
  ASSERT_TRUE(ok);
  WaitFinished(a.get());
  EXPECT_TRUE(a->IsCompleted());
  EXPECT_EQ(d.Script.DrawCount.load(), 1);
  d.Script.Animated = nullptr;
  auto pa = Probe(r.Output);
  EXPECT_EQ(ProbeText(pa, "streams.stream.0.color_space"), "smpte170m");
  EXPECT_EQ(ProbeText(pa, "streams.stream.0.nb_frames"), "10");
  EXPECT_EQ(ProbeText(pa, "streams.stream.1.codec_name"), "");  // no audio
  // Portrait: encoded turned, with rotation recorded.
  r.Output = dir + "/portrait.mp4";
  r.Size = {180, 320};
  auto b = Start(r, ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(b->Transposed());
  EXPECT_EQ(b->FFEncoder()->Width, 320);
  WaitFinished(b.get());
  auto pb = Probe(r.Output);
  EXPECT_EQ(ProbeText(pb, "streams.stream.0.width"), "320");
  EXPECT_EQ(ProbeText(pb, "streams.stream.0.height"), "180");
  bool rotated = false;
  for (auto& [k, v] : pb)
    if (k.find("rotation") != std::string::npos && std::abs(std::atof(v.c_str())) == 90) rotated = true;
  EXPECT_TRUE(rotated);
  // huffyuv gets 4:2:2 frames and no bit rate.
  r.Output = dir + "/huff.avi";
  r.VideoCodec = "huffyuv";
  r.Options = "";
  r.Size = {64, 36};
  auto c = Start(r, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(c->FFEncoder()->VideoBitRate, 0);
  WaitFinished(c.get());
  EXPECT_TRUE(c->IsCompleted());
  auto pc = Probe(r.Output);
  EXPECT_EQ(ProbeText(pc, "streams.stream.0.pix_fmt"), "yuv422p");
  EXPECT_EQ(FrameCornerLumas(r.Output).size(), 10u);
}

TEST(Encoder, PauseFreezesElapsedAndAStopLeavesTheOldOutput) {
  TShowDoubles d;
  const std::string dir = testsupport::MakeTempDir("pause");
  TRun r;
  r.Project = WriteProject(dir, 20000, 640, 360);
  r.Output = dir + "/p.mp4";
  r.Size = {320, 180};
  testsupport::WriteFile(r.Output, "the last finished conversion");
  bool ok = false;
  auto enc = Start(r, ok);
  ASSERT_TRUE(ok);
  for (int i = 0; i < 500 && enc->GetProgress() < 5; ++i) SysSleep(10);
  enc->SetPaused(true);
  enc->SetPaused(true);
  EXPECT_TRUE(enc->IsPaused());
  // Let a frame in flight land: on a busy machine that can take a while, so
  // wait until the progress has stood still for a fifth of a second.
  double settled = enc->GetProgress();
  for (int i = 0; i < 50; ++i) {
    SysSleep(200);
    const double now = enc->GetProgress();
    if (now == settled) break;
    settled = now;
  }
  const uint32_t atPause = enc->GetElapsedMs();
  const double progress = enc->GetProgress();
  SysSleep(1000);
  EXPECT_EQ(enc->GetElapsedMs(), atPause);
  EXPECT_EQ(enc->GetProgress(), progress);
  enc->SetPaused(false);
  enc->SetPaused(false);
  for (int i = 0; i < 500 && enc->GetElapsedMs() == atPause; ++i) SysSleep(10);
  // It continues from where it stopped, not from the wall clock.
  EXPECT_LT(enc->GetElapsedMs(), atPause + 900);
  enc->Stop();
  WaitFinished(enc.get());
  EXPECT_TRUE(enc->IsFinished());
  EXPECT_FALSE(enc->IsCompleted());
  EXPECT_EQ(enc->GetErrorText(), u"the conversion was stopped");
  // A stopped file is not a finished one: it neither takes the output's
  // name nor stays behind.
  EXPECT_EQ(testsupport::ReadFile(r.Output), "the last finished conversion");
  EXPECT_FALSE(testsupport::FileExists(UnicodeToUtf8(PartialOutputFileName(U(r.Output)))));
}

TEST(Encoder, FailuresAndRelease) {
  TShowDoubles d;
  const std::string dir = testsupport::MakeTempDir("fail");
  TRun r;
  r.Project = WriteProject(dir, 2000, 640, 360);
  r.Size = {64, 36};
  bool ok = true;
  // An output that cannot be opened.
  r.Output = dir + "/missing/out.mp4";
  {
    auto failed = Start(r, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(failed->GetErrorText(), U("cannot write " + r.Output + ": no such file or directory"));
  }
  // A project nobody can open, a frame rate of 0.
  {
    TRun bad = r;
    bad.Output = dir + "/bad.mp4";
    bad.Project = dir + "/nothing.kiv";
    Start(bad, ok);
    EXPECT_FALSE(ok);
    bad.Project = r.Project;
    bad.Den = 0;
    Start(bad, ok);
    EXPECT_FALSE(ok);
  }
  // Without colour correction the render output would hand R, G and B on
  // as Y, U and V: refused, said, and no file made.
  {
    TLogCatcher log;
    TRun raw = r;
    raw.Output = dir + "/raw.mp4";
    raw.Flags = 0;
    Start(raw, ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.Has("without colour correction")) << log.All();
    EXPECT_FALSE(testsupport::FileExists(raw.Output));
  }
  // Music asked for but no audio can be made.
  {
    TRun music = r;
    music.Output = dir + "/music.mp4";
    music.Project = WriteProject(dir, 2000, 640, 360, dir + "/no.wav", 1000);
    CreateAudioParserHook = nullptr;
    TLogCatcher log;
    Start(music, ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.Has("Exit by audio format"));
    // Given up after the output was opened: nothing is left of it.
    EXPECT_FALSE(testsupport::FileExists(music.Output));
    EXPECT_FALSE(testsupport::FileExists(UnicodeToUtf8(PartialOutputFileName(U(music.Output)))));
    CreateAudioParserHook = [] { return static_cast<TKivAudioParser*>(new TFakeAudioParser()); };
  }
  // An existing longer output is cut to the new file.
  r.Output = dir + "/old.mp4";
  testsupport::WriteFile(r.Output, std::string(4 << 20, 'z'));
  auto enc = Start(r, ok);
  ASSERT_TRUE(ok);
  WaitFinished(enc.get());
  EXPECT_TRUE(enc->IsCompleted());
  const std::string bytes = testsupport::ReadFile(r.Output);
  EXPECT_LT(bytes.size(), 1u << 20);
  EXPECT_EQ(bytes.find("zzzzzzzz"), std::string::npos);
  // Released mid-run without a stop, and after a stop: the thread ends on
  // its own and frees everything (checked by the sanitizers).
  enc.reset();
  const int32_t before = ActiveThreadCount();
  r.Project = WriteProject(dir, 60000, 640, 360);
  r.Output = dir + "/released.mp4";
  {
    auto running = Start(r, ok);
    ASSERT_TRUE(ok);
    SysSleep(50);
    running->Stop();
  }
  {
    r.Output = dir + "/released2.mp4";
    r.Project = WriteProject(dir, 1000, 640, 360);
    auto running = Start(r, ok);
    ASSERT_TRUE(ok);
  }
  for (int i = 0; i < 2000 && ActiveThreadCount() > before; ++i) SysSleep(10);
  EXPECT_EQ(ActiveThreadCount(), before);
}

TEST(Encoder, ZeroLengthProjectAndProbe) {
  TShowDoubles d;
  const std::string dir = testsupport::MakeTempDir("zero");
  TRun r;
  r.Project = WriteProject(dir, 0, 640, 360);
  r.Output = dir + "/zero.mp4";
  r.Size = {64, 36};
  bool ok = false;
  auto enc = Start(r, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(enc->TotalFrames(), 0);
  WaitFinished(enc.get());
  EXPECT_TRUE(enc->IsAllFramesSent());
  EXPECT_EQ(enc->GetProgress(), 100);
  EXPECT_EQ(FrameCornerLumas(r.Output).size(), 0u);  // nothing made up
  // Probe only: set up, no encoder thread; release closes the file.
  auto probe = MakeRef<TKivEncoder>();
  EXPECT_TRUE(probe->Encode2(U(r.Project), U(dir + "/probe.mp4"), u"libx264", u"aac", u"-preset ultrafast", u"",
                             TSize{64, 36}, 1000, 25, 1, 128, 44100, 0, false, false, false, false, false, false, true,
                             true));
  EXPECT_EQ(probe->State(), TActiveMonitor::asNotStarted);
  // A hardware name in other letter case is a software encoder.
  auto other = MakeRef<TKivEncoder>();
  other->Encode2(U(r.Project), U(dir + "/case.mp4"), u"H264_NVENC", u"aac", u"", u"", TSize{64, 36}, 1000, 25, 1, 128,
                 44100, 0, false, false, false, false, false, false, true, true);
  ASSERT_TRUE(other->FFEncoder());
  EXPECT_EQ(other->FFEncoder()->PixelFormat, AV_PIX_FMT_YUV420P);
}

// The encoder thread asks for frame 0 while the first pass still runs: the
// asking must not end the first pass, only a frame that comes does. Driven
// from the test thread on a probe, so that no thread timing decides.
TEST(Encoder, OnlyAFrameThatComesEndsTheFirstPass) {
  TShowDoubles d;
  const std::string dir = testsupport::MakeTempDir("firstpass");
  const std::string project = WriteProject(dir, 2000, 640, 360);
  auto enc = MakeRef<TKivEncoder>();
  ASSERT_TRUE(enc->Encode2(U(project), U(dir + "/fp.mp4"), u"libx264", u"aac", u"-preset ultrafast", u"",
                           TSize{64, 36}, 1000, 25, 1, 128, 44100, 0, false, false, false, false, false, false, false,
                           true));
  ASSERT_GT(enc->TotalFrames(), 1);
  ASSERT_TRUE(enc->RenderMonitor());
  // Frame 0 comes (the probe's render thread renders it): the pass is over.
  enc->FirstPassProgress(0.5, 0.2, nullptr);
  ASSERT_TRUE(enc->IsFirstPass());
  EXPECT_FALSE(enc->ReadVideoFrame(enc->FFEncoder(), nullptr, 0));  // read, but no frame to fill
  EXPECT_FALSE(enc->IsFirstPass());
  // No frame comes (the rendering stopped): the pass goes on.
  enc->FirstPassProgress(0.5, 0.2, nullptr);
  enc->RenderMonitor()->Terminate();
  EXPECT_FALSE(enc->ReadVideoFrame(enc->FFEncoder(), nullptr, 1));
  EXPECT_TRUE(enc->IsFirstPass());
  // Past the last frame the encoding is over, and so is the pass.
  EXPECT_FALSE(enc->ReadVideoFrame(enc->FFEncoder(), nullptr, enc->TotalFrames()));
  EXPECT_FALSE(enc->IsFirstPass());
}

TEST(Encoder, StabilisationFirstPassComesFirst) {
  TShowDoubles d;
  ASSERT_TRUE(mediafixtures::EnsureFFmpeg());
  InitMediaUnits();
  const std::string clip = mediafixtures::H264Clip();  // 50 frames at 25 fps
  ASSERT_FALSE(clip.empty());
  const std::string dir = testsupport::MakeTempDir("stab");
  testsupport::WriteFile(dir + "/videofilters.ini", "[Main]\nStabilizationFirstPassTripod=vidstabdetect=tripod=1\n");
  struct TProg : TProgramData {
    String Folder;
    String ProgramFolder() override { return Folder; }
  } prog;
  prog.Folder = U(dir + "/");
  TProgramData* old = SetProgData(&prog);
  ProjectQuestions().ListStabilizedClips = [&](TIniFile*) {
    return std::vector<TStabilizedClip>{TStabilizedClip{U(clip), 400, 1000, 2}, TStabilizedClip{U(clip), 0, 9000, 0}};
  };
  // The analysis itself is the media layer's; here it reports two steps.
  TKivEncoder* encoder = nullptr;
  struct TCall {
    String Filter;
    int32_t First, Last, PreviewW, PreviewH;
    bool FirstPassSeen;
    double Progress;
  };
  std::vector<TCall> calls;
  const TFirstPassRunner oldRunner = RunFirstPassHook;
  RunFirstPassHook = [&](const String& file, const String& result, const String& filter, int32_t pw, int32_t ph,
                         int32_t first, int32_t last, double, const std::function<bool(double, TSysBitmap*)>& progress) {
    EXPECT_EQ(file, U(clip));
    EXPECT_FALSE(result.empty());
    auto preview = Bitmap(pw, ph);
    progress(0.5, preview.get());
    // Meanwhile the encoder thread has asked for frame 0 and waits for it:
    // that must not end the first pass nor undo its progress.
    SysSleep(300);
    const bool seen = encoder->IsFirstPass();
    progress(1.0, preview.get());
    calls.push_back(TCall{filter, first, last, pw, ph, seen, encoder->GetProgress()});
    return true;
  };
  TRun r;
  r.Project = WriteProject(dir, 400, 640, 360);
  r.Output = dir + "/stab.mp4";
  r.Size = {64, 36};
  auto enc = MakeRef<TKivEncoder>();
  encoder = enc.get();
  ASSERT_TRUE(enc->Encode2(U(r.Project), U(r.Output), u"libx264", u"aac", u"-preset ultrafast", u"", r.Size, 1000, 25,
                           1, 128, 44100, 0, false, false, false, false, false, false, true, false));
  WaitFinished(enc.get());
  EXPECT_TRUE(enc->IsCompleted());
  EXPECT_FALSE(enc->IsFirstPass());
  ASSERT_EQ(calls.size(), 2u);
  // Weights: 600 ms, then the clip's 2000 ms (not 9000); total with the
  // project's 400 ms is 3000 ms.
  EXPECT_EQ(calls[0].Filter, u"vidstabdetect=tripod=1:result=");
  EXPECT_EQ(calls[1].Filter, u":result=");  // no medium filter in this ini
  EXPECT_EQ(calls[0].First, 10);
  EXPECT_EQ(calls[0].Last, 25);
  EXPECT_EQ(calls[0].PreviewW, 320);
  EXPECT_EQ(calls[0].PreviewH, 240);
  EXPECT_TRUE(calls[0].FirstPassSeen);
  EXPECT_NEAR(calls[0].Progress, 600.0 / 3000 * 99.9, 1e-6);
  EXPECT_NEAR(calls[1].Progress, 2600.0 / 3000 * 99.9, 1e-6);
  EXPECT_EQ(FrameCornerLumas(r.Output).size(), 10u);
  // A clip the analysis cannot open is skipped, the rendering goes on.
  RunFirstPassHook = [](const String&, const String&, const String&, int32_t, int32_t, int32_t, int32_t, double,
                        const std::function<bool(double, TSysBitmap*)>&) -> bool {
    throw std::runtime_error("cannot open");
  };
  r.Output = dir + "/stab2.mp4";
  auto again = MakeRef<TKivEncoder>();
  ASSERT_TRUE(again->Encode2(U(r.Project), U(r.Output), u"libx264", u"aac", u"-preset ultrafast", u"", r.Size, 1000,
                             25, 1, 128, 44100, 0, false, false, false, false, false, false, true, false));
  WaitFinished(again.get());
  EXPECT_TRUE(again->IsCompleted());
  RunFirstPassHook = oldRunner;
  ProjectQuestions().ListStabilizedClips = nullptr;
  SetProgData(old);
}

namespace {

// The md5 of the decoded video of a file, as the ffmpeg command gives it.
std::string VideoMd5(const std::string& path) {
  const std::string cmd = "ffmpeg -v error -i '" + path + "' -map 0:v -f md5 - 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::string();
  char line[256] = {0};
  std::string out = std::fgets(line, sizeof line, p) ? std::string(line) : std::string();
  pclose(p);
  return out;
}

}  // namespace

// The read-ahead copies a rendered frame for the preview only when none is
// waiting to be shown: every look while the frames go on still finds a new
// picture, of the output's size.
TEST(Encoder, EveryLookWhileEncodingFindsANewPreview) {
  TShowDoubles d;
  const std::string dir = testsupport::MakeTempDir("preview");
  TRun r;
  r.Project = WriteProject(dir, 20000, 640, 360);
  r.Size = {320, 180};
  r.Output = dir + "/p.mp4";
  bool ok = false;
  auto enc = Start(r, ok);
  ASSERT_TRUE(ok);
  for (int look = 0; look < 3; ++look) {
    SCOPED_TRACE("look " + std::to_string(look));
    TRefPtr<TImage> preview;
    // A frame comes every few milliseconds; the deadline is generous.
    for (int i = 0; i < 2000 && !preview; ++i) {
      preview = TRefPtr<TImage>::Adopt(enc->GetPreviewImage());
      if (!preview) SysSleep(10);
    }
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->Width(), 320);
    EXPECT_EQ(preview->Height(), 180);
  }
  enc->Stop();
  WaitFinished(enc.get());
  EXPECT_TRUE(enc->IsFinished());
}

// The frames read ahead of the encoder thread are the frames the callback
// would read itself: the same video for every depth, also a depth of one
// (the reader waits for room after each frame); and a stop while the reader
// waits for room or for a frame ends the encoding.
TEST(Encoder, ReadAheadKeepsTheFramesAndStops) {
  TShowDoubles d;
  const std::string dir = testsupport::MakeTempDir("readahead");
  TRun r;
  r.Project = WriteProject(dir, 2000, 640, 360);
  r.Size = {320, 180};
  std::string reference;
  for (const int depth : {0, 1, 3, TKivEncoder::DefaultReadAheadFrames}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    r.Output = dir + "/d" + std::to_string(depth) + ".mp4";
    auto enc = MakeRef<TKivEncoder>();
    enc->ReadAheadDepth = depth;
    ASSERT_TRUE(enc->Encode2(U(r.Project), U(r.Output), u"libx264", u"aac", u"-preset ultrafast", u"", r.Size, 1000,
                             25, 1, 128, 44100, 0, false, false, false, false, false, false, true, false));
    WaitFinished(enc.get());
    ASSERT_TRUE(enc->IsCompleted());
    const auto lumas = FrameCornerLumas(r.Output);
    ASSERT_EQ(lumas.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(mediafixtures::IndexOfLuma(lumas[static_cast<size_t>(i)]), i);
    const std::string md5 = VideoMd5(r.Output);
    EXPECT_FALSE(md5.empty());
    if (reference.empty())
      reference = md5;
    else
      EXPECT_EQ(md5, reference);
  }

  // Read ahead, the render pool needs a slot being written and one being
  // read; the callback reading each frame itself keeps three.
  r.Project = WriteProject(dir, 20000, 640, 360);
  for (const int depth : {0, 1, TKivEncoder::DefaultReadAheadFrames}) {
    SCOPED_TRACE("stop at depth " + std::to_string(depth));
    r.Output = dir + "/s" + std::to_string(depth) + ".mp4";
    auto enc = MakeRef<TKivEncoder>();
    enc->ReadAheadDepth = depth;
    ASSERT_TRUE(enc->Encode2(U(r.Project), U(r.Output), u"libx264", u"aac", u"-preset ultrafast", u"", r.Size, 1000,
                             25, 1, 128, 44100, 0, false, false, false, false, false, false, true, false));
    for (int i = 0; i < 500 && enc->GetProgress() < 2; ++i) SysSleep(10);
    enc->SetPaused(true);  // the reader fills its queue and waits for room
    ASSERT_TRUE(enc->RenderMonitor() && enc->RenderMonitor()->ReaderPool());
    EXPECT_EQ(enc->RenderMonitor()->ReaderPool()->SlotCount(), depth > 0 ? 2 : 3);
    SysSleep(200);
    enc->Stop();
    WaitFinished(enc.get());
    EXPECT_TRUE(enc->IsFinished());
    EXPECT_FALSE(enc->IsCompleted());
  }
}

// The read-ahead keeps the frames asked for while they are small, and at
// large sizes as many as fit in its budget, never fewer than two.
TEST(EncoderBounds, ReadAheadFramesFitTheBudget) {
  const auto yuv420 = [](int64_t w, int64_t h) { return w * h * 3 / 2 + 64; };  // with av_frame_get_buffer's padding
  const struct {
    int32_t asked;
    int64_t bytes;
    int32_t frames;
  } cases[] = {
      {8, yuv420(1280, 720), 8},   {8, yuv420(1920, 1080), 4}, {8, yuv420(3840, 2160), 2},
      {8, yuv420(7680, 4320), 2},  {3, yuv420(1920, 1080), 3}, {1, yuv420(3840, 2160), 1},
      {0, yuv420(1280, 720), 0},   {8, yuv420(320, 180), 8},   {8, 0, 8},
      {100, yuv420(640, 360), 36},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadAheadFrames(c.asked, c.bytes), c.frames) << c.asked << " frames of " << c.bytes << " bytes";
}

TEST(EncoderBounds, PartialNamesAndFrameBounds) {
  // The partial file sits beside the output, hidden, with its extension.
  const struct {
    const char16_t* output;
    const char16_t* partial;
  } names[] = {
      {u"/v/a.mp4", u"/v/.a.partial.mp4"},
      {u"/v/holiday.2024.mkv", u"/v/.holiday.2024.partial.mkv"},
      {u"/v/noext", u"/v/.noext.partial"},
      {u"/v/.hidden", u"/v/..hidden.partial"},
      {u"a.mp4", u".a.partial.mp4"},
  };
  for (const auto& n : names) EXPECT_EQ(PartialOutputFileName(n.output), String(n.partial)) << UnicodeToUtf8(n.output);
  // Sizes and rates are refused before anything of their size is made.
  const struct {
    int32_t w, h, num, den;
    const char16_t* error;  // the start of the text; nullptr: accepted
  } frames[] = {
      {1920, 1080, 25, 1, nullptr},
      {16384, 2160, 30000, 1001, nullptr},
      {2, 2, 1, 1000, nullptr},
      {16386, 16, 25, 1, u"the frame size 16386 x 16 is too large"},
      {16384, 16384, 25, 1, u"the frame size 16384 x 16384 is too large"},
      {100000, 100000, 25, 1, u"the frame size 100000 x 100000 is too large"},
      {321, 180, 25, 1, u"the frame size 321 x 180 is not even"},
      {0, 180, 25, 1, u"no frame size"},
      {320, 180, 0, 1, u"no frame rate"},
      {320, 180, 1, 1001, u"the frame rate 1/1001 is out of range"},
      {320, 180, 1001, 1, u"the frame rate 1001/1 is out of range"},
      {320, 180, INT32_MAX, 1, u"the frame rate 2147483647/1 is out of range"},
  };
  for (const auto& f : frames) {
    const String error = CheckFrameBounds(f.w, f.h, f.num, f.den);
    if (!f.error)
      EXPECT_EQ(error, String()) << f.w << " x " << f.h;
    else
      EXPECT_EQ(error.rfind(f.error, 0), 0u) << UnicodeToUtf8(error);
  }
}
