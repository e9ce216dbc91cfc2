// Video and audio clip objects: clip timing, the exact-frames shift, field
// handling, aspect and rotation, key colours, wrappers shared per clip and
// loop, the placeholder of a clip that does not open, and frames drawn from
// a synthetic source.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>

#include "ObjectTestUtil.h"
#include "SlideTestUtil.h"
#include "core/io/tqStream.h"
#include "imaging/SysBitmap.h"
#include "media/ffmpeg/FFMpegVideoSource2.h"
#include "media/tqYUVPlanes.h"
#include "render3d/transitions/ColorGradeGenerator.h"
#include "slides/objects/KivVideoObject2.h"
#include "tests/support/MediaFixtures.h"

using namespace objtest;

namespace {

// Frame n: Y = 16 + 8 n, U = V = 128 (25 frames a second unless told).
class TSynthSource : public TFrameSource {
 public:
  explicit TSynthSource(const TVideoParams& p) { Params = p; }
  int32_t Current = 0;
  // Refuses indexes outside the clip and then leaves Current alone, so the frame decoded last
  // stays the one GetYUVImage paints.
  bool DecodeFrame(int32_t index) override {
    if (index < 0 || index >= Params.FrameCount) return false;
    Current = index;
    return true;
  }
  // Paints the frame chosen by DecodeFrame into the locked planes. Commit follows only after a
  // successful unlock, so an image that was not completely written is never announced as finished.
  bool GetYUVImage(TYUVImage* image) override {
    TYUVPlanes planes;
    if (!LockImagePlanes(image, planes)) return false;
    for (int32_t p = 0; p < planes.PlaneCount && p < 3; ++p) {
      TSysBitmap* b = planes.Planes[p];
      // Luma stops at 235, the top of the video range. Frame 27 still gets 232, but 28 and later
      // all get 235, so tests can tell frames apart only up to there.
      const uint8_t v = p ? 128 : static_cast<uint8_t>(std::min(235, 16 + 8 * Current));
      // Each plane brings its own height and width, so smaller chroma planes are filled correctly
      // too.
      for (int32_t y = 0; y < b->Height; ++y)
        for (int32_t x = 0; x < b->Width; ++x) b->Row8(y)[x] = v;
    }
    const bool ok = UnlockImagePlanes(image, planes);
    if (ok) image->Commit();
    return ok;
  }
  // There is no ready-made RGB picture, so frames have to take the YUV path.
  bool GetBitmap(TSysBitmap*) override { return false; }
};

// Clip files by name: the parameters of each synthetic file.
std::map<String, TVideoParams>& SynthFiles() {
  // Shared by the accessor and the source factory. A test adds its files before loading objects,
  // and TClipEnv empties the map at the end.
  static std::map<String, TVideoParams> files;
  return files;
}

// The default of 50 frames at 25 a second lasts 2000 ms, the Duration most tests give; 250 frames
// last 10 seconds.
TVideoParams Synth(int32_t w, int32_t h, int32_t frames = 50) {
  TVideoParams p;
  p.Width = w, p.Height = h, p.FrameRate = 25, p.FrameCount = frames;
  return p;
}

class TSynthAccessor : public IClipFileAccessor {
 public:
  // The stream is empty because the factory finds the parameters by name; it only has to be
  // non-null for a file that exists.
  TStream* OpenStream(const String& name) override { return SynthFiles().count(name) ? new TMemoryStream() : nullptr; }
  bool LocateFile(String& name) override { return SynthFiles().count(name) != 0; }
  TStream* OpenFileFromDisk(const String& name) override { return OpenStream(name); }
};

// The options the last synthetic source was made with.
TVideoExtParams LastSynthOptions;

// Notes the options before anything can fail. An owned stream is freed even when the name is
// unknown and null is returned, because the caller has given it up.
TFrameSource* SynthFactory(TStream* stream, bool owns, const String& name, const TVideoExtParams& ext) {
  LastSynthOptions = ext;
  if (owns) TRefObject::Free(stream);
  auto it = SynthFiles().find(name);
  return it == SynthFiles().end() ? nullptr : new TSynthSource(it->second);
}

// Installs the synthetic sources and the clip kinds for a test.
class TClipEnv {
 public:
  // Replaces global hooks, after saving the two source functions for the destructor. The resolver
  // ignores the accessor it is given, so all clip files come from the synthetic map. The
  // placeholder carries its message in the picture's file name, where a test can read it.
  TClipEnv() {
    RegisterSlideObjectKinds();
    RegisterClipObjectKinds();
    SavedFactory_ = VideoSourceFactory;
    SavedSupported_ = VideoSourceSupported;
    VideoSourceFactory = &SynthFactory;
    VideoSourceSupported = nullptr;
    SetClipAccessorResolver([](TFileAccessor*) { return TRefPtr<IClipFileAccessor>(MakeRef<TSynthAccessor>()); });
    SetVideoPlaceholderMaker(
        [](const String& name, bool) { return SolidPicture(320, 180, 0xFF808080u, u"Video not found " + name); });
  }
  // Puts the saved source functions back but only clears the resolver and the placeholder maker,
  // so a test that sets either of these need not undo it.
  ~TClipEnv() {
    VideoSourceFactory = SavedFactory_;
    VideoSourceSupported = SavedSupported_;
    SetClipAccessorResolver(nullptr);
    SetVideoPlaceholderMaker(nullptr);
    SynthFiles().clear();
  }

 private:
  TVideoSourceFactoryFunc SavedFactory_ = nullptr;
  TVideoSourceSupportedFunc SavedSupported_ = nullptr;
};

// A show whose host answers a frame factory and the project's sections.
struct TClipShow {
  // Declared first so that it is destroyed last: the hooks and kinds stay installed until the
  // show, the project and the factory are gone.
  TClipEnv Env;
  // May be null; the host then answers 0 to the query, and clips cannot get an extractor.
  TRefPtr<TVideoFrameFactory> Factory;
  TRefPtr<TIniFile> Project;
  std::unique_ptr<TShow> Show;

  explicit TClipShow(TRefPtr<TVideoFrameFactory> factory, const std::string& project = "", int32_t w = 1920,
                     int32_t h = 1080)
      : Factory(std::move(factory)) {
    Project = slidetest::ParseIni(project.empty() ? "[Main]\n" : project);
    Show = std::make_unique<TShow>(w, h);
    // Both callbacks capture this, so a TClipShow must stay where it was built. The factory is
    // handed out as a plain pointer, kept alive by the Factory member.
    Show->Host->SecondCallback = [this](int32_t what, void* data) -> int32_t {
      if (what != hcVideoFrameFactory || !Factory) return 0;
      *static_cast<TVideoFrameFactorySeam**>(data) = Factory.get();
      return 1;
    };
    // Gives objects access to project sections such as [Tracks] and [Times]; a section that is not
    // in the project is answered with 0.
    Show->Host->ThirdCallback = [this](int32_t what, void* data) -> int32_t {
      if (what != hcFindSection) return 0;
      auto* q = static_cast<TKivSectionQuery*>(data);
      q->Section = TIniFile::FindSection(Project.get(), q->Name);
      return q->Section ? 1 : 0;
    };
  }
  // The show goes first, because its objects still use the extractors; the factory can collect
  // them once the objects have let go.
  ~TClipShow() {
    Show.reset();
    if (Factory) Factory->CollectExtractors(true);
  }
  void Load(const std::string& children) { Show->Load(Slide(children)); }
  // Null when the child is of another kind, which is why tests check the result before using it.
  TKivVideo* Video(int32_t i = 0) const { return dynamic_cast<TKivVideo*>(Show->Child(i)); }
};

// For tests that do not look at pixels; those that do use TVideoFrameFactory3D on an offscreen's
// screen.
TRefPtr<TVideoFrameFactory> PlainFactory() { return MakeRef<TVideoFrameFactory>(); }

}  // namespace

TEST(ClipObjects, FactoryMakesClipKindsAndPassesOthersOn) {
  // No synthetic files are added, so the video cannot open its clip. The kind of object must
  // depend on the type name alone.
  TClipEnv env;
  TShow s(400, 200);
  s.Load(Slide(Object("V:Video", "FileName=a.mp4\n") + Object("A:Audio", "FileName=a.mp3\n") +
               Object("P:Image", "ImageName=p.png\n")));
  ASSERT_EQ(3, s.Root->GetChildCount());
  EXPECT_NE(nullptr, dynamic_cast<TKivVideo*>(s.Child(0)));
  EXPECT_NE(nullptr, dynamic_cast<TKivAudio*>(s.Child(1)));
  EXPECT_NE(nullptr, dynamic_cast<TKivImage*>(s.Child(2)));
}

TEST(ClipObjects, ClipTimeFollowsStartLengthAndSpeed) {
  // Duration and start are source milliseconds; FPSMultiplier plays them
  // faster. Past the end the last frame's time stays.
  const struct {
    // Source time is the start plus the elapsed time multiplied by the speed, limited to the
    // duration: 2500 ms at double speed would be 5000 and stays at 4000, and a start of 1000 ends
    // at 1000 + 4000 = 5000. StartKIVTime delays the object instead: at 800 only 300 ms have
    // passed, and before 500 the time is held at 0.
    const char* Items;
    double T, Source;
  } cases[] = {
      {"Duration=4000\nFPSMultiplier=2\n", 1000, 2000},     {"Duration=4000\nFPSMultiplier=2\n", 2000, 4000},
      {"Duration=4000\nFPSMultiplier=2\n", 2500, 4000},     {"Duration=4000\nFPSMultiplier=2\n", 9000, 4000},
      {"Duration=4000\nStartVideoTime=1000\n", 0, 1000},    {"Duration=4000\nStartVideoTime=1000\n", 500, 1500},
      {"Duration=4000\nStartVideoTime=1000\n", 7000, 5000}, {"Duration=4000\nStartKIVTime=500\n", 100, 0},
      {"Duration=4000\nStartKIVTime=500\n", 800, 300},
  };
  for (const auto& c : cases) {
    TClipShow s(PlainFactory());
    // Ten seconds of frames, longer than each Duration, so the limit seen is the one of the record
    // and not the end of the source.
    SynthFiles()[u"c.synth"] = Synth(64, 48, 250);
    s.Load(Object("V:Video", std::string("FileName=c.synth\n") + c.Items));
    ASSERT_NE(nullptr, s.Video()) << c.Items;
    EXPECT_NEAR(c.Source, s.Video()->ClipTime(c.T), 1e-6) << c.Items << " t=" << c.T;
  }
}

TEST(ClipObjects, SynchronisationThroughTracksAndTimes) {
  // The clip's StartSlideIdx of 2 selects the entry opt_synchpos2, which gives the show time at
  // which the clip began.
  const std::string project =
      "[Main]\n[Tracks]\nobject C:VideoClip\n  ClipGUID={1}\n  FileName=c.synth\n  Duration=8000\n"
      "  StartSlideIdx=2\nend\n[Times]\nopt_synchpos2=3000\n";
  TClipShow s(PlainFactory(), project);
  SynthFiles()[u"c.synth"] = Synth(64, 48, 250);
  // The slide's own start in show time; the clip time at the slide's time 0 is therefore 5000 -
  // 3000 = 2000.
  s.Show->Root->Start = 5000;
  s.Load(Object("V:Video", "ClipGUID={1}\n") + Object("W:Video", "ClipGUID={2}\nFileName=c.synth\nDuration=8000\n"));
  ASSERT_NE(nullptr, s.Video(0));
  EXPECT_EQ(u"{1}", s.Video(0)->ClipGUID);
  // The clip started at show time 3000: 2000 ms of it have passed when the
  // slide starts.
  EXPECT_NEAR(2000, s.Video(0)->ClipTime(0), 1e-6);
  EXPECT_NEAR(2500, s.Video(0)->ClipTime(500), 1e-6);
  // An unknown clip GUID falls back to the object's own record.
  ASSERT_NE(nullptr, s.Video(1));
  EXPECT_TRUE(s.Video(1)->ClipGUID.empty());
  EXPECT_NEAR(500, s.Video(1)->ClipTime(500), 1e-6);
}

TEST(ClipObjects, FieldHandling) {
  const struct {
    // Auto follows the source: a progressive one keeps mode 0, an interlaced one shows its first
    // field in the first half of the frame interval and the other in the second half. The Bob
    // types split the frame even for a progressive source, and names are matched without regard to
    // case.
    const char* Type;
    bool Interlaced, TopFirst;
    uint8_t Early, Late;  // field mode below and from half the interval
  } cases[] = {
      {"Auto", false, false, 0, 0},   {"Auto", true, true, 1, 2},      {"Auto", true, false, 2, 1},
      {"wave", true, true, 0, 0},     {"BobEven", false, false, 1, 2}, {"BOBODD", true, true, 2, 1},
      {"Sideways", true, true, 1, 2},
  };
  for (const auto& c : cases) {
    TClipShow s(PlainFactory());
    TVideoParams p = Synth(64, 48);
    p.Interlaced = c.Interlaced, p.TopFieldFirst = c.TopFirst;
    SynthFiles()[u"c.synth"] = p;
    s.Load(Object("V:Video", std::string("FileName=c.synth\nDuration=2000\nDeinterlaceType=") + c.Type + "\n"));
    ASSERT_NE(nullptr, s.Video()) << c.Type;
    // 0.49 and 0.5 lie on the two sides of the switch, and exactly half already belongs to the
    // second field.
    EXPECT_EQ(c.Early, s.Video()->FieldModeAt(0.49)) << c.Type;
    EXPECT_EQ(c.Late, s.Video()->FieldModeAt(0.5)) << c.Type;
  }
}

TEST(ClipObjects, AspectModesAndRotation) {
  {
    TClipShow s(PlainFactory());
    TVideoParams p = Synth(720, 576);
    p.AspectKind = 2;
    SynthFiles()[u"c.synth"] = p;
    s.Load(Object("V:Video", "FileName=c.synth\nDuration=2000\nFitMode=None\n"));
    TKivVideo* v = s.Video();
    ASSERT_NE(nullptr, v);
    // The pixels are not square: 720 texels times 1.4222224 give a shown width of about 1024,
    // while the height stays at 576.
    EXPECT_NEAR(1.4222224, v->AspectFactor, 1e-6);
    EXPECT_NEAR(1024.0001, v->Size.X, 1e-3);
    EXPECT_NEAR(576, v->Size.Y, 1e-4);
    s.Show->Frame(0);
    // FramedSize stays in source texels; only Size includes the aspect factor.
    EXPECT_NEAR(720, v->FramedSize.X, 1e-3);
    EXPECT_NEAR(576, v->FramedSize.Y, 1e-3);
  }
  {
    TClipShow s(PlainFactory());
    TVideoParams p = Synth(1920, 1080);
    p.Rotation = 90;
    SynthFiles()[u"c.synth"] = p;
    s.Load(Object("V:Video", "FileName=c.synth\nDuration=2000\nAutoRotate=1\nFitMode=None\n"));
    TKivVideo* v = s.Video();
    ASSERT_NE(nullptr, v);
    // Turned by 90 degrees the picture is 1080 wide and 1920 high. Scaled by 1080 / 1920 = 0.5625
    // to the height of the slide, it becomes 607.5 x 1080.
    EXPECT_NEAR(607.5, v->Size.X, 1e-3);
    EXPECT_NEAR(1080, v->Size.Y, 1e-3);
    s.Show->Frame(0);
    T3DPoint ax, ay;
    TFloatPoint anchor;
    v->GetPictureGeometry(ax, ay, anchor);
    const T3DPoint U = v->Frame.AxisU, V = v->Frame.AxisV;
    // The quarter turn shows in the axes: the picture's x runs along the frame's V and its y
    // against the frame's U, both with the scale 0.5625.
    EXPECT_NEAR(V.X * 0.5625f, ax.X, 1e-5);
    EXPECT_NEAR(V.Y * 0.5625f, ax.Y, 1e-5);
    EXPECT_NEAR(-U.X * 0.5625f, ay.X, 1e-5);
    EXPECT_NEAR(-U.Y * 0.5625f, ay.Y, 1e-5);
    // The picture's centre texel lands on the pivot.
    const float dx = 960 - anchor.X, dy = 540 - anchor.Y;
    // 960 and 540 are half of the unturned 1920 x 1080 source, because the anchor is given in
    // source texels.
    EXPECT_NEAR(0, dx * ax.X + dy * ay.X, 1e-2);
    EXPECT_NEAR(0, dx * ax.Y + dy * ay.Y, 1e-2);
  }
}

// The crop's margins are the shown picture's: they follow the turn, and a
// mirrored source (shown flipped, then turned) trades left and right too.
TEST(ClipObjects, CropFollowsRotation) {
  // Margins are given as left, top, right, bottom. At 90 degrees the source's left edge is shown
  // at the top, so it takes the margin 2, its top takes 3, and so on round to 2, 3, 4, 1.
  // Mirroring then swaps left and right, giving 4, 3, 2, 1. An angle that is no quarter turn
  // leaves the margins alone, and so does AutoRotate=0 for a mirrored source.
  const struct {
    int32_t Rotation;
    bool Mirrored, AutoRotate;
    TFloatRect Crop;
  } cases[] = {{0, false, true, {1, 2, 3, 4}},  {90, false, true, {2, 3, 4, 1}}, {180, false, true, {3, 4, 1, 2}},
               {270, false, true, {4, 1, 2, 3}}, {45, false, true, {1, 2, 3, 4}}, {0, true, true, {3, 2, 1, 4}},
               {90, true, true, {4, 3, 2, 1}},   {0, true, false, {1, 2, 3, 4}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Rotation) + (c.Mirrored ? " mirrored" : "") + (c.AutoRotate ? "" : " as stored"));
    TClipShow s(PlainFactory());
    TVideoParams p = Synth(64, 48);
    p.Mirrored = c.Mirrored;
    SynthFiles()[u"c.synth"] = p;
    s.Load(Object("V:Video", std::string("FileName=c.synth\nDuration=2000\nAutoRotate=") + (c.AutoRotate ? "1" : "0") +
                                 "\nEnableCrop=1\nCropRect=1,2,3,4\nVideoRotateAngle=" + std::to_string(c.Rotation) +
                                 "\n"));
    ASSERT_NE(nullptr, s.Video());
    // Read straight after loading; no frame has to be drawn for the margins to be turned.
    const TFloatRect r = s.Video()->BorderRequested.CropRect;
    EXPECT_EQ(c.Crop.Left, r.Left);
    EXPECT_EQ(c.Crop.Top, r.Top);
    EXPECT_EQ(c.Crop.Right, r.Right);
    EXPECT_EQ(c.Crop.Bottom, r.Bottom);
  }
}

TEST(ClipObjects, RotationAtTheIntegerLimits) {
  // Source rotation plus a stored angle at the limit: no overflow, and
  // 90 + 2147483647 is 2147483737, neither a quarter nor a half turn.
  TClipShow s(PlainFactory());
  TVideoParams p = Synth(64, 48);
  p.Rotation = 90;
  SynthFiles()[u"c.synth"] = p;
  s.Load(Object("V:Video",
                "FileName=c.synth\nDuration=2000\nAutoRotate=1\nFitMode=None\n"
                "VideoRotateAngle=2147483647\n"));
  ASSERT_NE(nullptr, s.Video());
  // The sum needs 64 bits, as it lies above the largest 32-bit integer.
  EXPECT_EQ(int64_t{2147483737}, s.Video()->TotalRotation());
  // Width and height are exchanged only for quarter turns, so the width stays 64.
  EXPECT_NEAR(64, s.Video()->Size.X, 1e-4);
  s.Show->Frame(0);
}

TEST(ClipObjects, KeyColours) {
  // Chromakey is stored as YUV and converted, while Chromakey2 is already RGB and taken as it is.
  // With both present Chromakey wins, and with neither the key is black.
  const T3DPoint fromYUV = VideoYUVToRGB(T3DPoint{0.5f, 0.25f, 0.75f});
  const struct {
    const char* Items;
    float R, G, B;
  } cases[] = {
      {"Chromakey=0.5,0.25,0.75\nChromakey2=0.1,0.2,0.3\n", fromYUV.X, fromYUV.Y, fromYUV.Z},
      {"Chromakey2=0.1,0.2,0.3\n", 0.1f, 0.2f, 0.3f},
      {"", 0, 0, 0},
  };
  for (const auto& c : cases) {
    TClipShow s(PlainFactory());
    SynthFiles()[u"c.synth"] = Synth(64, 48);
    s.Load(Object("V:Video", std::string("FileName=c.synth\nDuration=2000\n") + c.Items));
    ASSERT_NE(nullptr, s.Video()) << c.Items;
    EXPECT_NEAR(c.R, s.Video()->KeyColor[0], 1e-3) << c.Items;
    EXPECT_NEAR(c.G, s.Video()->KeyColor[1], 1e-3) << c.Items;
    EXPECT_NEAR(c.B, s.Video()->KeyColor[2], 1e-3) << c.Items;
  }
}

namespace {

// A slide root that also reports a loop number, so that a test can put two loops of one show on
// the same host.
class TLoopRoot : public TTestRoot, public IKivLoopedSlide {
 public:
  TLoopRoot(TKivSlideHost* host, TKivObjectProps* props, int32_t loop) : TTestRoot(host, props), Loop(loop) {}
  int32_t Loop;
  int32_t GetLoopNumber() const override { return Loop; }
};

}  // namespace

TEST(ClipObjects, WrappersSharedPerClipAndLoop) {
  const std::string project =
      "[Main]\n[Tracks]\nobject C:VideoClip\n  ClipGUID={1}\n  FileName=c.synth\n  Duration=2000\nend\n";
  TClipShow s(PlainFactory(), project);
  SynthFiles()[u"c.synth"] = Synth(64, 48);
  // Two objects name the clip and two only name its file: V and W share one wrapper, X and Y get
  // one each, which makes the three entries counted below.
  s.Load(Object("V:Video", "ClipGUID={1}\n") + Object("W:Video", "ClipGUID={1}\n") +
         Object("X:Video", "FileName=c.synth\nDuration=2000\n") +
         Object("Y:Video", "FileName=c.synth\nDuration=2000\n"));
  ASSERT_NE(nullptr, s.Video(3));
  EXPECT_EQ(s.Video(0)->Wrapper.get(), s.Video(1)->Wrapper.get());
  // The name is made of the loop number and the clip GUID, so the same clip in loop 1 becomes
  // "1:{1}".
  EXPECT_EQ(u"0:{1}", s.Video(0)->Wrapper->ExtractorName);
  EXPECT_NE(nullptr, s.Video(0)->GetExtractor());
  // Without a clip GUID each object is its own clip.
  EXPECT_NE(s.Video(2)->Wrapper.get(), s.Video(3)->Wrapper.get());
  EXPECT_EQ(3u, s.Show->Host->Extractors.size());

  // The same clip in the next loop of the show gets a wrapper of its own.
  auto props = MakeRef<TKivObjectProps>();
  // Uses the host of the first show, since the list of wrappers belongs to the host; a host of its
  // own could not show that the two loops are kept apart.
  auto next = MakeRef<TLoopRoot>(s.Show->Host.get(), props.get(), 1);
  next->Init();
  next->Size = TFloatPoint{1920, 1080};
  auto doc = slidetest::ParseIni(Slide(Object("V:Video", "ClipGUID={1}\n")));
  props->Load(TIniList::FirstObject(TIniFile::FindSection(doc.get(), u"S")), TKivObjectTiming{3000, 0, 0});
  next->Load(props.get(), false);
  auto* v = dynamic_cast<TKivVideo*>(next->GetChild(0));
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(u"1:{1}", v->Wrapper->ExtractorName);
  EXPECT_NE(s.Video(0)->Wrapper.get(), v->Wrapper.get());
  EXPECT_EQ(4u, s.Show->Host->Extractors.size());
  // The root goes before the properties its objects were loaded from. With it goes the only video
  // using the loop 1 wrapper, so the count falls from 4 to 3.
  next.reset();
  props.reset();
  // The last user of a wrapper lets it go from the host's list.
  EXPECT_EQ(3u, s.Show->Host->Extractors.size());
}

TEST(ClipObjects, ReloadKeepsSourceAndSwitchesInterpolation) {
  TClipShow s(PlainFactory());
  SynthFiles()[u"c.synth"] = Synth(64, 48);
  SynthFiles()[u"d.synth"] = Synth(32, 32);
  s.Load(Object("V:Video", "GUID={11111111-1111-1111-1111-111111111111}\nFileName=c.synth\nDuration=2000\n"));
  TKivVideo* v = s.Video();
  ASSERT_NE(nullptr, v);
  // Plain pointers, kept only to compare identity after the reload; they hold nothing alive.
  TFrameSource* source = v->Wrapper->Source.get();
  TVideoFrameExtractor* ex = v->GetExtractor();
  ASSERT_NE(nullptr, ex);
  EXPECT_FALSE(ex->GetInterpolate());

  TIniList* rec = v->Props->Source.get();
  // Writes into the record the object was loaded from and loads it again in place. Interpolation
  // is a setting of the running extractor, so neither the source nor the extractor may be made
  // anew for it.
  TIniList::WriteString(rec, u"InterpFrames", u"1");
  v->LoadProps(v->Props.get(), true);
  EXPECT_EQ(source, v->Wrapper->Source.get());
  EXPECT_EQ(ex, v->GetExtractor());
  EXPECT_TRUE(ex->GetInterpolate());

  // Another file remakes source and extractor.
  TIniList::WriteString(rec, u"FileName", u"d.synth");
  v->LoadProps(v->Props.get(), true);
  ASSERT_NE(nullptr, v->GetSource());
  // Told apart by width and not by pointer, because a new source could be allocated at the address
  // of the old one.
  EXPECT_EQ(32, v->GetSource()->Params.Width);
  EXPECT_NE(nullptr, v->GetExtractor());
}

TEST(ClipObjects, ClipThatDoesNotOpenShowsPlaceholder) {
  const struct {
    // Two ways to fail: a clip that exists but has no frame factory to serve it, and a factory
    // whose clip is missing. The second path has a backslash, to check that both kinds of
    // separator are cut off.
    bool WithFactory;
    const char* File;
  } cases[] = {{false, "dir/c.synth"}, {true, "dir\\missing.mp4"}};
  for (const auto& c : cases) {
    TClipShow s(c.WithFactory ? PlainFactory() : nullptr);
    SynthFiles()[u"dir/c.synth"] = Synth(64, 48);
    s.Load(Object("V:Video", std::string("FileName=") + c.File + "\nDuration=2000\n"));
    TKivVideo* v = s.Video();
    ASSERT_NE(nullptr, v) << c.File;
    // Both causes have to end in the same state, with no extractor and a placeholder in its place.
    EXPECT_EQ(2, v->Wrapper->State) << c.File;
    EXPECT_EQ(nullptr, v->GetExtractor()) << c.File;
    ASSERT_NE(nullptr, v->Placeholder) << c.File;
    const String name = v->Placeholder->Params.FileName;
    EXPECT_NE(String::npos, name.find(u"Video not found")) << c.File;
    // The message shows the bare file name; the directory must not appear in it.
    EXPECT_EQ(String::npos, name.find(u"dir")) << c.File;
    EXPECT_EQ(320, v->Size.X) << c.File;
    EXPECT_EQ(180, v->Size.Y) << c.File;
    // A clip that failed has to count as ready, or a show waiting for its objects would wait for a
    // frame that never comes.
    EXPECT_TRUE(v->IsReadyAt(0)) << c.File;
    s.Show->Frame(100);  // positions nothing, blocks nothing
  }
}

TEST(ClipObjects, AudioTakesFileFromClipAndPreviewSize) {
  // The clip record's FileName takes precedence over the object's own, so A must end up with
  // song.mp3 and not other.mp3.
  const std::string project = "[Main]\n[Tracks]\nobject C:VideoClip\n  ClipGUID={7}\n  FileName=song.mp3\nend\n";
  TClipShow s(nullptr, project);
  // The preview is requested under the audio file's name plus ".audiopreview", and its 200 x 40
  // picture gives the object its size.
  s.Show->Accessor->Pictures[u"song.mp3.audiopreview"] = SolidPicture(200, 40, 0xFFFFFFFFu, u"preview");
  s.Load(Object("A:Audio", "ClipGUID={7}\nFileName=other.mp3\n") + Object("B:Audio", "FileName=none.mp3\n"));
  auto* a = dynamic_cast<TKivAudio*>(s.Show->Child(0));
  auto* b = dynamic_cast<TKivAudio*>(s.Show->Child(1));
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(u"song.mp3", a->FileName);
  ASSERT_NE(nullptr, a->PreviewImage);
  EXPECT_EQ(200, a->Size.X);
  EXPECT_EQ(40, a->Size.Y);
  EXPECT_EQ(u"none.mp3", b->FileName);
}

namespace {

// The blue byte at the centre of a frame drawn of a 64 x 48 video that fills
// a 64 x 48 slide.
struct TDrawnClip {
  // Declared before Show, because the show's frame factory is built on this screen and must be
  // destroyed before it.
  TOffscreen Off{64, 48};
  TClipShow Show;
  // With a clip record the object's "Reverse" only turns the half-frame
  // shift; on the object's own record it also plays the source backwards.
  explicit TDrawnClip(bool exact, const std::string& items, bool clipRecord = false)
      : Show(MakeRef<TVideoFrameFactory3D>(Off.Screen.get(), true),
             clipRecord ? "[Main]\n[Tracks]\nobject C:VideoClip\n  ClipGUID={5}\n  FileName=c.synth\n"
                          "  Duration=2000\nend\n"
                        : "",
             64, 48) {
    SynthFiles()[u"c.synth"] = Synth(64, 48);
    // Set before loading, because the clip's source is opened with options that depend on it.
    Show.Show->Host->ExactFrames = exact;
    Show.Load(Object("V:Video", (clipRecord ? "ClipGUID={5}\n" : "FileName=c.synth\nDuration=2000\n") + items));
  }
  // Runs the slide at t, renders it and takes the lowest byte of the middle pixel. The frames are
  // grey, so one channel is enough.
  int32_t GreyAt(double t) {
    Show.Show->Frame(t);
    TRefPtr<TSysBitmap> b = Off.Render(Show.Show->Root.get());
    return static_cast<int32_t>(b->Row32(24)[32] & 0xFF);
  }
};

// Colour management off for the life of the guard: the greys then come
// straight from the video kernels.
struct TNoColorManagement {
  // The destructor sets the flag to false instead of restoring an earlier value, so guards must
  // not be nested.
  TNoColorManagement() { ColorManagementOff = true; }
  ~TNoColorManagement() { ColorManagementOff = false; }
};

// Expands video-range luma to 0..255: frame k has luma 16 + 8k, so frame 3 gives 24 * 255 / 219,
// about 28. The formula holds up to frame 27, before the synthetic luma reaches its limit.
int32_t GreyOfFrame(int32_t k) { return static_cast<int32_t>(std::lround(8.0 * k * 255 / 219)); }

}  // namespace

TEST(ClipObjects, ExactFramesShowTheFrameOfEachMoment) {
  TNoColorManagement plain;
  TDrawnClip c(true, "");
  ASSERT_NE(nullptr, c.Show.Video());
  ASSERT_NE(nullptr, c.Show.Video()->GetExtractor());
  // A frame lasts 40 ms. Neighbouring frames differ by about 9 grey levels, so the tolerance of 2
  // cannot hide a wrong frame.
  for (int32_t k : {0, 1, 2, 5, 10, 20}) EXPECT_NEAR(GreyOfFrame(k), c.GreyAt(k * 40.0), 2) << "frame " << k;
}

TEST(ClipObjects, ExactFramesShiftByHalfAFrame) {
  // At 25 frames a second the source time moves 20 ms forward, or backward
  // with "Reverse", before the frame is chosen.
  const struct {
    // Traced with 40 ms per frame: 30 + 20 = 50 falls in frame 1 and 10 + 20 = 30 in frame 0;
    // reversed, 70 - 20 = 50 falls in frame 1 and 50 - 20 = 30 in frame 0.
    bool Reverse;
    double T;
    int32_t Frame;
  } cases[] = {{false, 30, 1}, {false, 10, 0}, {true, 30, 0}, {true, 70, 1}, {true, 50, 0}};
  TNoColorManagement plain;
  for (const auto& k : cases) {
    // Uses a clip record, so that Reverse changes only the direction of the shift and not the
    // direction of playback.
    TDrawnClip c(true, k.Reverse ? "Reverse=1\n" : "", true);
    EXPECT_NEAR(GreyOfFrame(k.Frame), c.GreyAt(k.T), 2) << k.Reverse << " t=" << k.T;
  }
  // "Reverse" on the object's own record plays the clip backwards: the
  // first moment shows the clip's last frame (its luma clamps at 235).
  TDrawnClip own(true, "Reverse=1\n");
  // Luma 235 expands to (235 - 16) * 255 / 219 = 255.
  EXPECT_NEAR(255, own.GreyAt(30), 2);
}

TEST(ClipObjects, OnlyAnExactFramesShowOpensItsClipsForAnEncoder) {
  // Exact frames are the encoder's show: its sources may decode with fewer
  // threads. The player's must not.
  for (bool exact : {false, true}) {
    // Preset to the opposite of the expected value, so the test fails if no source is opened or
    // the option is not passed on. It has to happen before TDrawnClip, whose constructor already
    // loads the clip.
    LastSynthOptions = TVideoExtParams{};
    LastSynthOptions.ForEncoder = !exact;
    TDrawnClip c(exact, "");
    c.GreyAt(0);
    ASSERT_NE(nullptr, c.Show.Video()) << exact;
    EXPECT_EQ(exact, LastSynthOptions.ForEncoder) << exact;
  }
}

TEST(ClipObjects, OffscreenPreviewWaitsForTheFrame) {
  TNoColorManagement plain;
  TDrawnClip c(false, "");
  // Without exact frames there is still no second try here: the first render must already show the
  // frame for 130 ms, which is 130 / 40 = 3.25 and so frame 3.
  EXPECT_NEAR(GreyOfFrame(3), c.GreyAt(130), 2);
  TKivVideo* v = c.Show.Video();
  // The object remembers the extractor's change count it last drew. With both equal nothing newer
  // is waiting, so no further redraw is asked for.
  EXPECT_EQ(v->GetExtractor()->GetChangeCount(), v->DrawnChangeCount);
  EXPECT_FALSE(v->IsChanged());
}

TEST(ClipObjects, BackgroundShadowReachesTheRenderThread) {
  TNoColorManagement plain;
  // Keeps the shadow tasks until FinishAll, so the test decides when and on which thread they are
  // completed.
  auto queue = MakeRef<TManualQueue>();
  TOffscreen off(64, 48);
  TClipShow s(MakeRef<TVideoFrameFactory3D>(off.Screen.get(), true), "", 64, 48);
  SynthFiles()[u"c.synth"] = Synth(64, 48);
  s.Show->Host->ExactFrames = true;
  s.Show->Host->ImageTasks = queue;
  // Atomic because the handler is called from the worker thread.
  std::atomic<int32_t> redraws{0};
  s.Show->Root->FrameNeededHandler = [&redraws] { ++redraws; };
  s.Load(Object("V:Video", "FileName=c.synth\nDuration=2000\nShadowEnable=1\nBorderColor=255,255,255,128\n"));
  TKivVideo* v = s.Video();
  ASSERT_NE(nullptr, v);
  auto draw = [&](double t) {
    s.Show->Frame(t);
    off.Render(s.Show->Root.get());
  };
  draw(0);
  draw(40);
  // The second draw has the same shadow parameters and must find the pending task instead of
  // queueing another.
  ASSERT_EQ(1u, queue->Tasks.size());  // one task per parameter set
  // The shape is the 64 x 48 picture, and its alpha of 128 is the last component of BorderColor.
  // The reference points into the queue, so it is read before the tasks are finished.
  const TShadowParams& p = queue->Tasks[0].Params;
  EXPECT_EQ(8, p.FillMode);
  EXPECT_EQ(255, p.Alpha1);
  EXPECT_EQ(255, p.Alpha2);
  EXPECT_EQ(64, p.ShapeRect.Right);
  EXPECT_EQ(48, p.ShapeRect.Bottom);
  EXPECT_EQ(128, p.ShapeAlpha);

  std::thread worker([&] { queue->FinishAll(); });
  // Joining here makes the order certain: the result has been delivered from another thread before
  // the next lines look at it.
  worker.join();
  EXPECT_EQ(1, redraws.load());
  // Delivered, but only the render thread puts it in place.
  EXPECT_EQ(nullptr, v->ShadowPicture);
  // This draw takes over the delivered picture and uses it at once, hence exactly one draw
  // counted.
  draw(80);
  auto* shadow = dynamic_cast<TCountingShadow*>(v->ShadowPicture.get());
  ASSERT_NE(nullptr, shadow);
  EXPECT_EQ(1, shadow->Draws.load());
}

TEST(ClipObjects, DecodedClipInExactFramesMode) {
  // The generated H.264 clip (64 x 48, 25 fps, frame k painted with
  // LumaOfIndex(k), a small square moving at the bottom), opened from disk
  // by its name: output frame k shows source frame k.
  const std::string& clip = mediafixtures::H264Clip();
  // The clip has to be generated with FFmpeg first; where that is not possible the test is
  // skipped, not failed.
  if (clip.empty()) GTEST_SKIP() << "FFmpeg could not make the clip";
  TNoColorManagement plain;
  TOffscreen off(64, 48);
  TClipShow s(MakeRef<TVideoFrameFactory3D>(off.Screen.get(), true), "", 64, 48);
  // Undoes the synthetic hooks that TClipShow has just installed, so it must come after s is built
  // and before the clip is loaded. The TClipEnv inside s restores the saved factory at the end.
  SetClipAccessorResolver(nullptr);
  VideoSourceFactory = [](TStream* stream, bool owns, const String& name, const TVideoExtParams& ext) {
    return CreateFFmpegVideoSource(stream, owns, name, ext);
  };
  s.Show->Host->ExactFrames = true;
  s.Load(Object("V:Video", "FileName=" + clip + "\nDuration=2000\n"));
  ASSERT_NE(nullptr, s.Video());
  ASSERT_NE(nullptr, s.Video()->GetExtractor());
  for (int32_t k : {0, 1, 2, 7, 20, 49}) {
    s.Show->Frame(k * 40.0);
    // The pixel at column 20, row 10 lies away from the moving square at the bottom, so it shows
    // only the frame's own luma.
    TRefPtr<TSysBitmap> b = off.Render(s.Show->Root.get());
    const double grey = (mediafixtures::LumaOfIndex(k) - 16) * 255.0 / 219.0;
    // The tolerance is wider than for synthetic frames, because H.264 does not keep luma exactly.
    // Frame 49 is the last of the 2000 ms.
    EXPECT_NEAR(grey, static_cast<double>(b->Row32(10)[20] & 0xFF), 3) << "frame " << k;
  }
}

TEST(ClipObjects, MainVideoLookups) {
  TClipShow s(PlainFactory());
  SynthFiles()[u"a.synth"] = Synth(64, 48);
  SynthFiles()[u"b.synth"] = Synth(32, 16);
  // Only W has an ImageIndex. V is on the slide to show that a video without a number is not taken
  // for a main image.
  s.Load(Object("V:Video", "FileName=a.synth\nDuration=2000\n") +
         Object("W:Video", "FileName=b.synth\nDuration=2000\nImageIndex=3\n"));
  TMacroMainImage m;
  EXPECT_FALSE(FindMainVideo(s.Video(0), m));  // no main-image number
  ASSERT_TRUE(FindMainVideo(s.Video(1), m));
  EXPECT_EQ(u"b.synth", m.FileName);
  EXPECT_EQ(32, m.Width);
  EXPECT_EQ(16, m.Height);
  // Only W's own number may find it. The other numbers must find nothing, not even V, which has
  // none.
  const struct {
    int32_t Number;
    bool Found;
  } cases[] = {{3, true}, {2, false}, {-2147483647, false}};
  for (const auto& c : cases) {
    TMacroMainImage x;
    EXPECT_EQ(c.Found, FindMainVideoByIndex(s.Show->Root.get(), c.Number, x)) << c.Number;
    if (c.Found) {
      EXPECT_EQ(u"b.synth", x.FileName);
    }
  }
}

TEST(ClipObjects, AudioPictureOnlyAtTargetScale) {
  const struct {
    bool TargetScale;
    // The mask leaves out alpha: black means the preview was not drawn, white means it was. The
    // preview has the size of the slide, so the middle pixel is covered.
    uint32_t Centre;
  } cases[] = {{false, 0x000000u}, {true, 0xFFFFFFu}};
  for (const auto& c : cases) {
    TOffscreen off(64, 48);
    TClipShow s(nullptr, "", 64, 48);
    s.Show->Accessor->Pictures[u"a.mp3.audiopreview"] = SolidPicture(64, 48, 0xFFFFFFFFu, u"preview");
    s.Load(Object("A:Audio", "FileName=a.mp3\n"));
    // Set after loading and before the frame, as a property of the slide root and not of the audio
    // object.
    s.Show->Root->TargetScaleFlag = c.TargetScale;
    s.Show->Frame(0);
    TRefPtr<TSysBitmap> b = off.Render(s.Show->Root.get());
    EXPECT_EQ(c.Centre, b->Row32(24)[32] & 0xFFFFFFu) << c.TargetScale;
  }
}

TEST(ClipObjects, PrepareWithoutWaitPositionsOnce) {
  TClipShow s(PlainFactory());
  SynthFiles()[u"c.synth"] = Synth(64, 48, 250);
  s.Load(Object("V:Video", "FileName=c.synth\nDuration=10000\n"));
  ASSERT_NE(nullptr, s.Video());
  TExtractorWrapper* w = s.Video()->Wrapper.get();
  TVideoFrameExtractor* ex = w->Extractor;
  ASSERT_NE(nullptr, ex);
  ASSERT_FALSE(w->Started);
  // The generation changes each time the extractor is positioned, so comparing it shows whether a
  // Prepare really moved anything.
  const int32_t before = ex->GetGeneration();
  w->Prepare(4000, false);  // far outside the decoded window: a seek
  EXPECT_TRUE(w->Started);
  const int32_t first = ex->GetGeneration();
  EXPECT_NE(before, first);
  w->Prepare(8000, false);  // positions nothing more
  EXPECT_EQ(first, ex->GetGeneration());
  w->Prepare(8000, true);  // waiting always positions
  EXPECT_NE(first, ex->GetGeneration());
  // The wait was for the frame of the time, not for the whole decode-ahead
  // (which IsReady asks and which may still be filling): that frame is there.
  TVideoFrame* frame = ex->GetCurrentFrame(0);
  ASSERT_NE(nullptr, frame);
  // The frame must belong to the last positioning; one left from the move to 4000 would carry an
  // older generation.
  EXPECT_EQ(ex->GetGeneration(), frame->Generation);
}
