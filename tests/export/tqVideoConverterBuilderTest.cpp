// The conversion builder over generated clips: slides, times, keys, sync
// rules, frame sizes, ranges, the sync registry, the worker and its posts,
// and a built project encoded end to end. Also the template path helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/containers/tqStrings.h"
#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "core/threads/zqThreads2.h"
#include "core/time/zqClock.h"
#include "documents/ini/tqIni.h"
#include "export/encoder/KivVideoEncoder.h"
#include "export/form/EncoderParams.h"
#include "export/presets/PresetSeams.h"
#include "export/presets/tqTemplatePaths.h"
#include "export/presets/tqVideoConverterBuilder.h"
#include "export/presets/tqVideoPreset.h"
#include "media/MediaUnits.h"
#include "tests/export/ExportDoubles.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/export/PresetFixtures.h"
#include "tests/support/MediaFixtures.h"

using namespace presetfixtures;

namespace {

// Gives UTF-8 text, which the test framework can compare and print.
std::string A(const String& s) { return UnicodeToUtf8(s); }

// A clip of frames at a rate, made once per process.
std::string Clip(const std::string& name, int frames, int rate, int width = 64, int height = 48, int rotation = 0) {
  // Runs once, on the first call, and its result sticks: if FFmpeg cannot be loaded, later calls
  // return an empty path too. Callers assert that the path is not empty before they build.
  static bool loaded = [] {
    InitMediaUnits();
    return mediafixtures::EnsureFFmpeg();
  }();
  if (!loaded) return std::string();
  mediafixtures::TClipParams p;
  p.Frames = frames;
  p.Rate = {rate, 1};
  p.Width = width;
  p.Height = height;
  p.Rotation = rotation;
  p.BFrames = 0;
  p.Options = {{"preset", "ultrafast"}};
  // The file name carries none of the parameters, so a name has to stand for one set of them.
  // Tests that share "b4000" all ask for 40 frames at 10 a second.
  return mediafixtures::ClipOnce(name + ".mp4", p);
}

// An effect that is nothing but its name, so the log can tell which effect reached a slide.
class TNamedEffect : public TRefObject {
 public:
  explicit TNamedEffect(String name) : EffectName(std::move(name)) {}
  String EffectName;
};

// Records the transitions set, by slide index.
struct TEffectLog {
  // Taken for each append to Set.
  std::mutex Lock;
  std::vector<std::pair<int32_t, std::string>> Set;
};

// Knows the single effect "quick" and writes what is set on slides to a log it does not own. The
// log has to outlive it.
class TFakeEffects : public TVCEffectManager {
 public:
  explicit TFakeEffects(TEffectLog* log) : Log(log), Quick(MakeRef<TNamedEffect>(u"quick")) {}
  // The pointer is lent: Quick keeps the reference, and other names give null.
  TRefObject* FindEffect(const String& name) override { return name == u"quick" ? Quick.get() : nullptr; }
  void SetSlideEffect(int32_t kind, int32_t index, TRefObject* effect, bool) override {
    auto* e = dynamic_cast<TNamedEffect*>(effect);
    // A null effect fails the cast as well, so clearing a slide's effect leaves no entry.
    if (kind != 0 || !e) return;
    std::lock_guard<std::mutex> g(Log->Lock);
    Log->Set.emplace_back(index, A(e->EffectName));
  }
  TEffectLog* Log;
  TRefPtr<TNamedEffect> Quick;
};

// Installs the effect-manager double for a scope.
struct TEffectsInstalled {
  TEffectLog Log;
  TEffectsInstalled() {
    // The lambda holds this object's address, so the object has to stay in place while the hook is
    // set. Managers may come and go, but they share one Log, and entries of successive builds pile
    // up in it.
    CreateProjectEffectManagerHook = [this](TIniFile*) -> TVCEffectManager* { return new TFakeEffects(&Log); };
  }
  ~TEffectsInstalled() { CreateProjectEffectManagerHook = nullptr; }
};

// Takes every posted project with the time it arrived.
class TRecordingBox : public TPostBox {
 public:
  // Guards the three vectors below, which grow together: entry i of each belongs to the same post.
  // Posts come from the worker's thread while the test polls Count.
  std::mutex M;
  std::vector<TRefPtr<TIniFile>> Projects;
  std::vector<uint32_t> Messages;
  std::vector<int64_t> Times;
  size_t Count() {
    std::lock_guard<std::mutex> g(M);
    return Projects.size();
  }

 protected:
  // Takes over the reference that comes with the post, without adding one. An object that is not a
  // project is refused and not recorded.
  bool DoPost(uint32_t message, TRefObject* object) override {
    auto* project = dynamic_cast<TIniFile*>(object);
    if (!project) return false;
    std::lock_guard<std::mutex> g(M);
    Projects.push_back(TRefPtr<TIniFile>::Adopt(project));
    Messages.push_back(message);
    Times.push_back(GetClockMs());
    return true;
  }
  bool DoSend(uint32_t, TRefObject*) override { return false; }
};

TRefPtr<TStringList> Files(const std::vector<std::string>& paths) {
  auto list = MakeRef<TStringList>();
  for (const auto& p : paths) list->Add(U(p));
  return list;
}

std::string Read(TIniFile* doc, const char* section, const char* key) {
  return A(TIniFile::ReadString(doc, U(section), U(key), u"<none>"));
}

// Slides are counted from 1 in section names, while the effect log counts them from 0.
TIniList* Container(TIniFile* project, int slide) {
  return TIniList::FindObject(TIniFile::FindSection(project, u"Slide" + IntToStr(slide)), u"container");
}

// Looks without creating, so a check cannot add the key it is asking for.
std::string Key(TIniList* block, const char* path) {
  TIniItem* item = ResolveTemplatePath(block, U(path), false);
  return item ? A(TIniItem::GetString(item)) : "<none>";
}

}  // namespace

// ---- Template paths ----

TEST(TemplatePaths, ResolveAndConvert) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TIniList* section = TIniFile::GetOrAddSection(doc.get(), u"S");
  auto* outer = new TIniObject(section, u"Outer", u"Group");
  auto* inner = new TIniObject(outer, u"Inner", u"Video");
  TIniList::WriteString(inner, u"k", u"v");
  // A key with a colon in its own name. The path "Outer:a:b" has to reach it, although no object
  // "a" exists to step into.
  TIniList::WriteString(outer, u"a:b", u"odd");
  struct Case {
    const char* path;
    bool create;
    const char* expected;  // value or class text; nullptr: nil
  };
  // Names match without regard to case, and an object answers with its class name. A path with an
  // empty last part finds nothing, even when creation is allowed. Otherwise creation adds an empty
  // value. For "Outer:x:y" there is no object "x", so the rest of the path becomes one key named
  // "x:y" inside Outer, which is checked after the loop.
  const Case cases[] = {{"outer:INNER:k", false, "v"}, {"Outer:Inner", false, "Video"}, {"Outer", false, "Group"},
                        {"Outer:a:b", false, "odd"},  {"Outer:missing", false, nullptr}, {"", true, nullptr},
                        {"Outer:", true, nullptr},     {"Outer:new", true, ""},           {"Outer:x:y", true, ""}};
  for (const Case& c : cases) {
    TIniItem* item = ResolveTemplatePath(section, U(c.path), c.create);
    if (c.expected)
      EXPECT_EQ(item ? A(TIniItem::GetString(item)) : "<nil>", c.expected) << c.path;
    else
      EXPECT_EQ(item, nullptr) << c.path;
  }
  EXPECT_TRUE(TIniList::FindValue(outer, u"x:y"));
  // A path that ends at a plain value is not an object and gives null.
  EXPECT_EQ(ResolveTemplateObject(section, u"Outer:Inner:k"), nullptr);
  EXPECT_EQ(ResolveTemplateObject(section, u"Outer:Inner"), inner);

  auto* image = new TIniObject(section, u"img", u"Image");
  for (const char* k : {"ImageName", "MipLodBias", "AnimCount", "IsMask", "Keep"}) TIniList::WriteString(image, U(k), u"1");
  // Changes the object in place: it gets a new class, the video keys and a GUID, loses the four
  // keys listed last, and keeps others such as "Keep".
  ConvertImageObjectToVideo(image, u"/v.mp4", u"1500");
  EXPECT_EQ(A(image->IniClassName()), "Video");
  EXPECT_EQ(A(TIniList::ReadString(image, u"FileName", u"")), "/v.mp4");
  EXPECT_EQ(A(TIniList::ReadString(image, u"Duration", u"")), "1500");
  EXPECT_TRUE(TIniList::ReadBool(image, u"AutoRotate", false));
  // 38 characters is a GUID in braces: 32 digits, 4 hyphens and 2 braces.
  EXPECT_EQ(A(TIniList::ReadString(image, u"GUID", u"")).size(), 38u);
  for (const char* k : {"ImageName", "MipLodBias", "AnimCount", "IsMask"}) EXPECT_EQ(TIniList::FindValue(image, U(k)), nullptr) << k;
  EXPECT_TRUE(TIniList::FindValue(image, u"Keep"));
}

// ---- Building ----

TEST(ConvertBuilder, ThreeClipsGiveThreeSlides) {
  // Frames over rate give the lengths: 40 / 10 = 4000 ms, 25 / 10 = 2500 ms and 60 / 10 = 6000 ms.
  const std::string a = Clip("b4000", 40, 10), b = Clip("b2500", 25, 10), c = Clip("b6000", 60, 10);
  ASSERT_FALSE(a.empty() || b.empty() || c.empty());
  auto preset = LoadFixturePreset(testsupport::MakeTempDir("three"));
  ASSERT_TRUE(preset);
  TEffectsInstalled effects;
  struct TVersion : TProgramData {
    String VersionText() override { return u"9.1 beta"; }
  } version;
  TProgramData* old = SetProgData(&version);
  auto files = Files({a, b, c});
  auto builder = MakeRef<TVideoConvertBuilder>(files.get());
  // A first index of -1 with the largest count takes the whole list. The caller owns the project
  // returned.
  TRefPtr<TIniFile> project = TRefPtr<TIniFile>::Adopt(builder->Build(preset.get(), -1, INT32_MAX));
  // Put back before the assertion below, which leaves the test on failure and would otherwise keep
  // a pointer to the local version object.
  SetProgData(old);
  ASSERT_TRUE(project);
  EXPECT_EQ(Read(project.get(), "Times", "opt_slidescount"), "3");
  // Each position is the end of its slide on the common timeline, a running sum: 4000, then + 2500
  // = 6500, then + 6000 = 12500.
  EXPECT_EQ(Read(project.get(), "Times", "opt_synchpos1"), "4000");
  EXPECT_EQ(Read(project.get(), "Times", "opt_synchpos2"), "6500");
  EXPECT_EQ(Read(project.get(), "Times", "opt_synchpos3"), "12500");
  const std::vector<std::pair<int32_t, std::string>> quick = {{0, "quick"}, {1, "quick"}, {2, "quick"}};
  EXPECT_EQ(effects.Log.Set, quick);
  EXPECT_EQ(Read(project.get(), "Main", "opt_repeat"), "loop");
  EXPECT_EQ(Read(project.get(), "Main", "CreationTool"), "9.1 beta");
  EXPECT_EQ(Read(project.get(), "Main", "ProgramID"), "VideoConverter");
  EXPECT_EQ(Read(project.get(), "Main", "opt_scr_width"), "64");  // "Auto": the first clip's size
  EXPECT_EQ(Read(project.get(), "Main", "opt_scr_height"), "48");
  // Cuts the four characters of ".mp4". The output is named after the first clip.
  const std::string stem = a.substr(0, a.size() - 4);
  EXPECT_EQ(Read(project.get(), "Main", "opt_vidmp4fn"), stem + ".converted.mp4");

  std::set<std::string> guids;
  size_t blocks = 0;
  const std::string paths[] = {a, b, c};
  const char* durations[] = {"4000", "2500", "6000"};
  for (int s = 1; s <= 3; ++s) {
    const std::string slideId = Read(project.get(), ("Slide" + std::to_string(s)).c_str(), "SlideID");
    EXPECT_EQ(slideId.size(), 38u);
    guids.insert(slideId);
    EXPECT_EQ(Read(project.get(), ("Slide" + std::to_string(s)).c_str(), "opt_slide"), "1");
    TIniList* container = Container(project.get(), s);
    ASSERT_TRUE(container);
    // Every block a fresh GUID.
    std::vector<TIniList*> stack = {container};
    // Visits the container and the objects nested in it at any depth. An explicit stack takes the
    // place of recursion, and the order of the visit does not matter for a set.
    while (!stack.empty()) {
      TIniList* block = stack.back();
      stack.pop_back();
      const std::string g = A(TIniList::ReadString(block, u"GUID", u""));
      EXPECT_EQ(g.size(), 38u);
      guids.insert(g);
      ++blocks;
      for (TIniObject* o = TIniList::FirstObject(block); o; o = TIniList::NextObject(block, o)) stack.push_back(o);
    }
    TIniList* clip = ResolveTemplateObject(container, u"clip");
    ASSERT_TRUE(clip);
    EXPECT_EQ(A(dynamic_cast<TIniObject*>(clip)->IniClassName()), "Video");
    EXPECT_EQ(Key(container, "clip:FileName"), paths[s - 1]);  // put back after the key changed it
    EXPECT_EQ(Key(container, "clip:Duration"), durations[s - 1]);
    EXPECT_EQ(Key(container, "clip:ImageName"), "<none>");
    EXPECT_EQ(Key(container, "clip:StartVideoTime"), "0");
    // Keys.
    EXPECT_EQ(Key(container, "Text:Caption"), "Hello");
    EXPECT_EQ(Key(container, "Text:Fixed"), "fixed");
    EXPECT_EQ(Key(container, "Text:FromSource"), "fromsource");
    EXPECT_EQ(Key(container, "Text:SourceKey"), "fromsource");
    EXPECT_EQ(Key(container, "Text:Effect:Amount"), "5");
    // New ids cannot be predicted, so the test can only see that the old texts are gone.
    EXPECT_NE(Key(container, "Text:Effect:id"), "1");
    EXPECT_NE(Key(container, "Text:Effect:GUID"), "2");
    EXPECT_EQ(Key(container, "Text:Never"), "<none>");
    // These two hang on the Mode and Flag properties, which this test leaves alone.
    EXPECT_EQ(Key(container, "Text:Speed"), "<none>");
    EXPECT_EQ(Key(container, "Text:Flagged"), "<none>");
    // Sync: "VideoParams|Mute", then "Volume" with a fixed value.
    EXPECT_EQ(Key(container, "copy:FileName"), paths[s - 1]);
    EXPECT_EQ(Key(container, "copy:Duration"), durations[s - 1]);
    EXPECT_EQ(Key(container, "copy:Mute"), "1");
    EXPECT_EQ(Key(container, "copy:Volume"), "50");
  }
  // A set drops duplicates, so the sum is reached only if the ids of all blocks and of the three
  // slides differ from each other.
  EXPECT_EQ(guids.size(), blocks + 3);
}

TEST(ConvertBuilder, EnumKeysAndTheirSubtrees) {
  const std::string a = Clip("b4000", 40, 10);
  ASSERT_FALSE(a.empty());
  auto preset = LoadFixturePreset(testsupport::MakeTempDir("enum"));
  ASSERT_TRUE(preset);
  struct Case {
    const char* mode;
    const char* flag;
    const char* speed;
    const char* slow;
    const char* flagged;
  };
  // Mode is compared without regard to case, but its text is written as given, so "SLOW" stays in
  // capitals. The key below it, Slow, appears only when the mode matches. Flag works on its own:
  // "1" writes Flagged, while "0" and empty do not.
  const Case cases[] = {{"", "", "<none>", "<none>", "<none>"},
                        {"slow", "1", "slow", "1", "1"},
                        {"SLOW", "0", "SLOW", "1", "<none>"},
                        {"fast", "1", "<none>", "<none>", "1"}};
  for (const Case& c : cases) {
    // Both properties are set in each round, since the same preset serves them all and would carry
    // the last values over.
    preset->FindPropByPath(u"Mode")->SetValue(U(c.mode));
    preset->FindPropByPath(u"Flag")->SetValue(U(c.flag));
    // The temporary list loses the test's reference at the end of this statement, so the builder
    // has to keep its own hold on the files for Build.
    auto builder = MakeRef<TVideoConvertBuilder>(Files({a}).get());
    TRefPtr<TIniFile> project = TRefPtr<TIniFile>::Adopt(builder->Build(preset.get(), -1, INT32_MAX));
    ASSERT_TRUE(project);
    TIniList* container = Container(project.get(), 1);
    EXPECT_EQ(Key(container, "Text:Speed"), c.speed) << c.mode;
    EXPECT_EQ(Key(container, "Text:Slow"), c.slow) << c.mode;
    EXPECT_EQ(Key(container, "Text:Never"), "<none>") << c.mode;
    EXPECT_EQ(Key(container, "Text:Flagged"), c.flagged) << c.flag;
  }
}

TEST(ConvertBuilder, SlideDurations) {
  const std::string five = Clip("b5000", 50, 10);
  ASSERT_FALSE(five.empty());
  TVideoParams params;
  GetVideoFileParams(params, U(five));
  // The table below counts from exactly 5000 ms. If the clip came out at another length, its
  // numbers would mean nothing.
  ASSERT_EQ(params.DurationMsRounded(), 5000);
  struct Case {
    const char* keys;  // lines of the main clip
    int64_t expected;
  };
  // The start is taken off the file's length, a positive Duration can only shorten what is left,
  // and the result is divided by the speed. With start 1000 and speed 3, 4000 / 3 gives 1333. A
  // Duration of 4500 is cut to the 4000 left, and 100 at half speed lasts 200. Text that is no
  // number counts as unset, and a start past the end gives 1 and not a negative length.
  const Case cases[] = {
      {"", 5000},
      {"StartVideoTime=1000\r\n", 4000},
      {"StartVideoTime=1000\r\nFPSMultiplier=2\r\n", 2000},
      {"StartVideoTime=1000\r\nFPSMultiplier=0\r\n", 4000},   // no division by zero: counts as 1
      {"StartVideoTime=1000\r\nFPSMultiplier=abc\r\n", 4000},
      {"StartVideoTime=1000\r\nFPSMultiplier=3\r\n", 1333},
      {"StartVideoTime=1000\r\nDuration=3000\r\n", 3000},
      {"StartVideoTime=1000\r\nDuration=4500\r\n", 4000},
      {"Duration=-5\r\n", 5000},
      {"StartVideoTime=9000\r\n", 1},
      {"StartVideoTime=x\r\n", 5000},
      {"FPSMultiplier=0.5\r\nDuration=100\r\n", 200},
  };
  for (const Case& c : cases) {
    TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
    TRefPtr<TStringStream> text = MakeRef<TStringStream>(std::string("[S]\r\nobject container:Container\r\n  object clip:Video\r\n    ImageIndex=1\r\n") + [&] {
      std::string indented, keys = c.keys;
      size_t p = 0;
      while (p < keys.size()) {
        size_t e = keys.find("\r\n", p);
        indented += "    " + keys.substr(p, e - p) + "\r\n";
        // Steps over the line end just found. Key lines in the table have to end in "\r\n", since
        // the loop moves on by that.
        p = e + 2;
      }
      return indented;
    }() + "  end\r\nend\r\n");
    ASSERT_TRUE(doc->LoadFromStream(text.get()));
    EXPECT_EQ(TVideoConvertBuilder::GetSlideDuration(params, TIniFile::FindSection(doc.get(), u"S")), c.expected) << c.keys;
  }
  // A file of no length still gives 1 ms; no main clip: the file's length.
  TVideoParams none;
  EXPECT_EQ(TVideoConvertBuilder::GetSlideDuration(none, nullptr), 1);
  TRefPtr<TIniFile> empty = MakeRef<TIniFile>();
  EXPECT_EQ(TVideoConvertBuilder::GetSlideDuration(params, TIniFile::GetOrAddSection(empty.get(), u"S")), 5000);

  // Through a build: the preset's start property moves the clip's start.
  auto preset = LoadFixturePreset(testsupport::MakeTempDir("start"));
  preset->FindPropByPath(u"Clip:Start")->SetValue(u"1000");
  auto builder = MakeRef<TVideoConvertBuilder>(Files({five}).get());
  TRefPtr<TIniFile> project = TRefPtr<TIniFile>::Adopt(builder->Build(preset.get(), -1, INT32_MAX));
  ASSERT_TRUE(project);
  EXPECT_EQ(Read(project.get(), "Times", "opt_synchpos1"), "4000");
}

TEST(ConvertBuilder, FrameSizes) {
  // Stored frames are 1920 x 1080 in all four clips, and only the rotation differs. A rotation of
  // -90 is the same turn as 270.
  const std::string r0 = Clip("hd0", 3, 25, 1920, 1080, 0), r90 = Clip("hd90", 3, 25, 1920, 1080, 90),
                    r180 = Clip("hd180", 3, 25, 1920, 1080, 180), r270 = Clip("hd270", 3, 25, 1920, 1080, -90);
  ASSERT_FALSE(r0.empty() || r90.empty() || r180.empty() || r270.empty());
  auto preset = LoadFixturePreset(testsupport::MakeTempDir("sizes"));
  ASSERT_TRUE(preset);
  struct Case {
    const std::string* file;
    const char* resolution;
    const char* rotate;
    const char* width;
    const char* height;
  };
  // An empty or "Auto" resolution takes the file's size as shown, so a quarter turn swaps the
  // sides. The preset's own turn adds to the file's: 90 + 90 = 180 swaps nothing. An explicit size
  // is used as it stands, even for a turned file. Text without a usable size falls back to the
  // file, and so does a single bad side: "640xabc" keeps 640 and takes 1080.
  const Case cases[] = {{&r90, "", "", "1080", "1920"},        {&r270, "Auto", "", "1080", "1920"},
                        {&r180, "auto", "", "1920", "1080"},   {&r0, "", "", "1920", "1080"},
                        {&r0, "", "r270", "1080", "1920"},     {&r90, "", "r90", "1920", "1080"},
                        {&r90, "1280x720", "", "1280", "720"}, {&r0, "Bad", "", "1920", "1080"},
                        {&r0, "640xabc", "", "640", "1080"}};
  for (const Case& c : cases) {
    preset->FindPropByPath(u"Resolution")->SetValue(U(c.resolution));
    preset->FindPropByPath(u"Rotate")->SetValue(U(c.rotate));
    auto builder = MakeRef<TVideoConvertBuilder>(Files({*c.file}).get());
    TRefPtr<TIniFile> project = TRefPtr<TIniFile>::Adopt(builder->Build(preset.get(), -1, INT32_MAX));
    ASSERT_TRUE(project);
    EXPECT_EQ(Read(project.get(), "Main", "opt_scr_width"), c.width) << *c.file << " " << c.resolution << " " << c.rotate;
    EXPECT_EQ(Read(project.get(), "Main", "opt_scr_height"), c.height) << *c.file << " " << c.resolution << " " << c.rotate;
  }
  // A file's own preset wins over the common one.
  preset->FindPropByPath(u"Resolution")->SetValue(u"");
  // Cleared before the clone is made, so that the last row's values do not reach either preset.
  preset->FindPropByPath(u"Rotate")->SetValue(u"");
  auto own = TRefPtr<TKIVVideoPreset>::Adopt(preset->Clone());
  own->FindPropByPath(u"Resolution")->SetValue(u"720x576");
  auto files = MakeRef<TStringList>();
  // A file's own preset travels as the object of its list entry. The preset passed to Build has no
  // resolution here, so 720 x 576 can only come from this one.
  files->AddObject(U(r0), own.get());
  auto builder = MakeRef<TVideoConvertBuilder>(files.get());
  TRefPtr<TIniFile> project = TRefPtr<TIniFile>::Adopt(builder->Build(preset.get(), -1, INT32_MAX));
  ASSERT_TRUE(project);
  EXPECT_EQ(Read(project.get(), "Main", "opt_scr_width"), "720");
  EXPECT_EQ(Read(project.get(), "Main", "opt_scr_height"), "576");
}

TEST(ConvertBuilder, RangesAndMissingParts) {
  const std::string a = Clip("b4000", 40, 10), b = Clip("b2500", 25, 10), c = Clip("b6000", 60, 10);
  ASSERT_FALSE(a.empty() || b.empty() || c.empty());
  auto preset = LoadFixturePreset(testsupport::MakeTempDir("range"));
  TEffectsInstalled effects;
  auto files = Files({a, b, c});
  auto builder = MakeRef<TVideoConvertBuilder>(files.get());
  // Index 2 counts from 0 and means the third file. The new project starts afresh: its slide is
  // Slide1, its time ends at 6000 and not at 12500, and its effect goes to index 0.
  TRefPtr<TIniFile> third = TRefPtr<TIniFile>::Adopt(builder->Build(preset.get(), 2, 1));
  ASSERT_TRUE(third);
  EXPECT_EQ(Read(third.get(), "Times", "opt_slidescount"), "1");
  EXPECT_EQ(Read(third.get(), "Times", "opt_synchpos1"), "6000");
  EXPECT_EQ(Read(third.get(), "Times", "opt_synchpos2"), "<none>");
  EXPECT_EQ(Key(Container(third.get(), 1), "clip:FileName"), c);
  EXPECT_EQ(TIniFile::FindSection(third.get(), u"Slide2"), nullptr);
  // The output name still follows the first file of the whole list, not the first of the range.
  EXPECT_EQ(Read(third.get(), "Main", "opt_vidmp4fn"), a.substr(0, a.size() - 4) + ".converted.mp4");
  const std::vector<std::pair<int32_t, std::string>> one = {{0, "quick"}};
  // Compared before the builds below, which append to the same log.
  EXPECT_EQ(effects.Log.Set, one);

  struct Range {
    int32_t first, count;
    const char* slides;  // nullptr: no project
  };
  // A negative first index counts as 0, so -5 with 2 gives the first two files. A count past the
  // end is cut: 1 with 100 gives files two and three. A start at or after the end, or a count of
  // 0, gives no project.
  const Range ranges[] = {{-5, 2, "2"}, {1, 100, "2"}, {3, 1, nullptr}, {7, 1, nullptr}, {0, 0, nullptr}, {-1, INT32_MAX, "3"}};
  for (const Range& r : ranges) {
    // One builder serves all ranges, so a build must not leave anything behind that changes the
    // next.
    TRefPtr<TIniFile> p = TRefPtr<TIniFile>::Adopt(builder->Build(preset.get(), r.first, r.count));
    if (r.slides)
      EXPECT_EQ(p ? Read(p.get(), "Times", "opt_slidescount") : "<nil>", r.slides) << r.first << "," << r.count;
    else
      EXPECT_FALSE(p) << r.first << "," << r.count;
  }
  auto none = MakeRef<TVideoConvertBuilder>(MakeRef<TStringList>().get());
  EXPECT_EQ(none->Build(preset.get(), -1, INT32_MAX), nullptr);

  // No preset, or one whose template is gone: a project all the same.
  TRefPtr<TIniFile> bare = TRefPtr<TIniFile>::Adopt(builder->Build(nullptr, 0, 1));
  ASSERT_TRUE(bare);
  EXPECT_EQ(Read(bare.get(), "Times", "opt_synchpos1"), "4000");
  // Times and slide ids come without a preset, but the frame size is then not written at all.
  EXPECT_EQ(Read(bare.get(), "Main", "opt_scr_width"), "<none>");
  EXPECT_EQ(Read(bare.get(), "Slide1", "SlideID").size(), 38u);
  auto lost = LoadFixturePreset(testsupport::MakeTempDir("lost"),
                                "<template filename=\"gone.kiv\"><body><slide><sectionlink section=\"S\"/></slide></body></template>");
  TRefPtr<TIniFile> gone = TRefPtr<TIniFile>::Adopt(builder->Build(lost.get(), 0, 1));
  ASSERT_TRUE(gone);
  EXPECT_EQ(Read(gone.get(), "Times", "opt_slidescount"), "1");
}

TEST(ConvertBuilder, SyncRegistryAndColorCorrection) {
  EXPECT_TRUE(FindSyncFunction(u"VideoParams"));
  EXPECT_TRUE(FindSyncFunction(u"ColorCorrection"));
  EXPECT_FALSE(FindSyncFunction(u"videoparams"));  // names are exact
  EXPECT_FALSE(FindSyncFunction(u"None"));
  int calls = 0;
  RegisterSyncFunction(u"TestSync", [&](TIniList* d, TIniList*) { ++calls; return TIniList::WriteString(d, u"t", u"1"); });
  // A second registration under a name replaces the first. One call therefore adds 10; had the
  // first function stayed, it would add 1, and both together 11.
  RegisterSyncFunction(u"TestSync", [&](TIniList* d, TIniList*) { calls += 10; return TIniList::WriteString(d, u"t", u"2"); });

  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TIniList* container = TIniFile::GetOrAddSection(doc.get(), u"S");
  auto* src = new TIniObject(container, u"src", u"Video");
  auto* dst = new TIniObject(container, u"dst", u"Video");
  TIniList::WriteString(dst, u"keep", u"k");
  new TIniObject(dst, u"existing", u"Other");
  // The class decides what is copied, without regard to case: "Filter" and "filter" go over, while
  // "Mask" stays behind.
  TIniList::WriteString(new TIniObject(src, u"f1", u"Filter"), u"id", u"a");
  new TIniObject(src, u"other", u"Mask");
  TIniList::WriteString(new TIniObject(src, u"f2", u"filter"), u"Amount", u"3");
  EXPECT_TRUE(FindSyncFunction(u"TestSync")(dst, src));
  EXPECT_EQ(calls, 10);
  EXPECT_TRUE(SyncColorCorrection(dst, src));
  std::vector<std::string> order;
  for (TIniObject* o = TIniList::FirstObject(dst); o; o = TIniList::NextObject(dst, o)) order.push_back(A(TIniItem::GetName(o)));
  // Copies go in front of the objects that were already there and keep their order from the
  // source.
  EXPECT_EQ(order, (std::vector<std::string>{"f1", "f2", "existing"}));
  // A copied filter gets a new id, so it does not share one with its original.
  EXPECT_NE(A(TIniList::ReadString(TIniList::FindObject(dst, u"f1"), u"id", u"")), "a");
  EXPECT_EQ(A(TIniList::ReadString(TIniList::FindObject(dst, u"f2"), u"Amount", u"")), "3");
  // A source without filters copies nothing and answers false.
  EXPECT_FALSE(SyncColorCorrection(dst, TIniFile::GetOrAddSection(doc.get(), u"Empty")));
  // The same block as source and destination: each filter copied once.
  EXPECT_TRUE(SyncColorCorrection(src, src));
  // Three objects plus copies of the two filters. A loop that also met its own copies would go
  // past 5.
  EXPECT_EQ(TObjectList::GetCount(src->Objects()), 5);

  // Sync items over the fields, with a missing block at the top level.
  auto preset = LoadFixturePreset(
      testsupport::MakeTempDir("sync"),
      "<template><body><slide><synchronize>"
      "<sync source=\"src\" dest=\"dst\" fields=\"TestSync||Mute|Deep:Key\"/>"
      "<sync source=\"nowhere\" dest=\"dst\" fields=\"Mute\"><sync source=\"src\" fields=\"Mute\" value=\"7\"/></sync>"
      "<sync source=\"src\" dest=\"dst\" fields=\"\"/>"
      "</synchronize></slide></body></template>");
  ASSERT_TRUE(preset);
  TIniList::WriteString(src, u"Mute", u"1");
  // The fields are split at "|" and the empty one is skipped, which leaves three. A registered
  // name runs its function, and other names are copied as keys.
  EXPECT_EQ(ApplySyncItem(container, preset->GetSync(0)), 3);
  EXPECT_EQ(A(TIniList::ReadString(dst, u"Mute", u"")), "1");
  EXPECT_TRUE(TIniList::FindValue(src, u"Deep:Key"));  // made empty on both sides
  // The outer item finds no source and counts nothing, but its nested item still runs. That one
  // names no destination and takes "dst" from its parent. Its fixed value 7 wins over the source's
  // 1.
  EXPECT_EQ(ApplySyncItem(container, preset->GetSync(1)), 1);
  EXPECT_EQ(A(TIniList::ReadString(dst, u"Mute", u"")), "7");
  EXPECT_EQ(ApplySyncItem(container, preset->GetSync(2)), 0);
}

// ---- The worker ----

TEST(ThreadVCBuilder, OnlyTheLatestRequestIsBuilt) {
  const std::string a = Clip("b4000", 40, 10), b = Clip("b2500", 25, 10);
  ASSERT_FALSE(a.empty() || b.empty());
  auto preset = LoadFixturePreset(testsupport::MakeTempDir("worker"));
  TRefPtr<TRecordingBox> box = MakeRef<TRecordingBox>();
  // The box goes out with one more reference, which the worker takes over, so the test can still
  // read the box after the worker has gone.
  CreateAppPostBoxHook = [&](const TPostHandler&) -> TPostBox* {
    TRefObject::AddRef(box.get());
    return box.get();
  };
  auto worker = TRefPtr<TThreadVCBuilder>::Adopt(new TThreadVCBuilder(VCBuilderMessageId, nullptr));
  // The hook is needed only while the worker is constructed, and its lambda refers to a local of
  // this test.
  CreateAppPostBoxHook = nullptr;

  // Both requests while the worker cannot take the first.
  auto own = TRefPtr<TKIVVideoPreset>::Adopt(preset->Clone());
  auto first = MakeRef<TStringList>();
  first->AddObject(U(a), own.get());
  auto second = Files({a, b});
  String firstId, secondId;
  // While the test holds the lock the worker cannot pick up the first request, so the second
  // surely overtakes it.
  worker->Lock();
  firstId = worker->Request(preset.get(), first.get());
  secondId = worker->Request(preset.get(), second.get());
  worker->Leave();
  EXPECT_NE(firstId, secondId);
  // Polls for up to 10 s and ends as soon as the post is there.
  for (int i = 0; i < 1000 && box->Count() < 1; ++i) SysSleep(10);
  ASSERT_EQ(box->Count(), 1u);
  const String thirdId = worker->Request(preset.get(), Files({b}).get());
  for (int i = 0; i < 1000 && box->Count() < 2; ++i) SysSleep(10);
  // Gives a wrong extra post time to show up before the count is checked.
  SysSleep(150);
  ASSERT_EQ(box->Count(), 2u);
  {
    std::lock_guard<std::mutex> g(box->M);
    // A project carries the id that Request returned, so the receiver can tell which request it
    // answers.
    EXPECT_EQ(box->Projects[0]->Name(), secondId);
    EXPECT_EQ(Read(box->Projects[0].get(), "Times", "opt_slidescount"), "2");
    EXPECT_EQ(box->Projects[1]->Name(), thirdId);
    EXPECT_EQ(Read(box->Projects[1].get(), "Times", "opt_synchpos1"), "2500");
    EXPECT_EQ(box->Messages[0], 4097u);
    // The third request was made right after the first post was seen, yet its project may not come
    // sooner than this. The spacing keeps quick changes from flooding the receiver.
    EXPECT_GE(box->Times[1] - box->Times[0], 99);
  }
  // After Terminate nothing arrives; the pending request is freed.
  worker->Terminate();
  EXPECT_TRUE(box->Closed());
  worker->Request(preset.get(), second.get());
  // Once the thread has ended no post can follow, so the count below is final.
  worker->WaitFor();
  EXPECT_EQ(box->Count(), 2u);
  worker.reset();
  // A request without files builds nothing.
  CreateAppPostBoxHook = [&](const TPostHandler&) -> TPostBox* { return new TRecordingBox(); };
  auto idle = TRefPtr<TThreadVCBuilder>::Adopt(new TThreadVCBuilder(VCBuilderMessageId, nullptr));
  CreateAppPostBoxHook = nullptr;
  idle->Request(preset.get(), MakeRef<TStringList>().get());
  SysSleep(50);
  EXPECT_EQ(idle->PostCount(), 0);
  // The thread is told to end and waited for before the last reference goes.
  idle->Terminate();
  idle->WaitFor();
}

// ---- End to end ----

TEST(ConvertBuilder, PackageToMp4) {
  // 50 frames at 25 a second make 2000 ms. The checks at the end expect the same length and frame
  // count from the encoded file.
  const std::string clip = Clip("e2e2000", 50, 25, 64, 48);
  ASSERT_FALSE(clip.empty());
  // Declared before the builder and the encoder, so it is destroyed after both of them.
  exporttest::TShowDoubles doubles;
  const std::string root = testsupport::MakeTempDir("e2e");
  const std::string presetDir = root + "/PresetList";
  ForceDirectories(U(presetDir));
  // The package has one extra entry whose path climbs out of its folder. Listing and loading still
  // have to give the preset.
  WritePackage(presetDir + "/simple.kivvc", {{"../evil.txt", "evil", false}});
  TPresetList list = ListVideoPresets(U(presetDir));
  ASSERT_EQ(list.Entries.size(), 1u);
  auto preset = TRefPtr<TKIVVideoPreset>::Adopt(LoadPresetPackage(list.Entries[0].Name, U(presetDir)));
  ASSERT_TRUE(preset);
  preset->FindPropByPath(u"Resolution")->SetValue(u"1280x720");
  auto builder = MakeRef<TVideoConvertBuilder>(Files({clip}).get());
  TRefPtr<TIniFile> project = TRefPtr<TIniFile>::Adopt(builder->Build(preset.get(), -1, INT32_MAX));
  ASSERT_TRUE(project);
  const std::string task = root + "/task";
  ForceDirectories(U(task));
  // The encoder is given the path of a project, not the object, so the project has to be on disk
  // first.
  ASSERT_TRUE(project->SaveToFile(U(task + "/src.kiv")));
  const std::string output = task + "/out.mp4";
  // Project | kind | output | page w | page h | 4 reserved | frame w | frame h | audio | video | rate |
  // num | den | audio rate | sample rate | limit | flags | quality template | options | caption
  const std::string line = task + "/src.kiv|0|" + output + "|0|0|||||" +
                           Read(project.get(), "Main", "opt_scr_width") + "|" +
                           Read(project.get(), "Main", "opt_scr_height") + "|aac|libx264|2000|25|1|128|44100|0|1||-preset ultrafast|";
  TEncoderParams params;
  ParseEncoderParams(U(line), params);
  // Checks that the hand-built line and the parser agree on the field positions. A field too many
  // or too few would move the width away from 1280.
  ASSERT_EQ(params.FrameWidth, 1280);
  auto encoder = MakeRef<TKivEncoder>();
  ASSERT_TRUE(encoder->Encode2(params.ProjectFiles, params.OutputFiles, params.VideoCodec, params.AudioCodec,
                               params.VideoOptions, params.QualityTemplate, TSize{params.FrameWidth, params.FrameHeight},
                               params.VideoRate, params.RateNumerator, params.RateDenominator, params.AudioBitRate,
                               params.AudioSampleRate, params.LengthLimit, params.Flags & epQualityMode,
                               params.Flags & epLossless, params.Flags & epInterlaced, params.Flags & epFieldOrder,
                               params.Flags & epLineAveraging, params.Flags & epFill, params.Flags & epColorCorrection,
                               false));
  // Encoding runs in the background. The wait ends with the job, or after 60 s, when the assertion
  // below stops the test before it probes an incomplete file.
  for (int i = 0; i < 6000 && !encoder->IsFinished(); ++i) SysSleep(10);
  ASSERT_TRUE(encoder->IsFinished());
  // A job that was stopped or failed may be finished too, so completion is asked for separately.
  EXPECT_TRUE(encoder->IsCompleted());
  const auto probe = exporttest::Probe(output);
  EXPECT_EQ(exporttest::ProbeText(probe, "streams.stream.0.codec_name"), "h264");
  EXPECT_EQ(exporttest::ProbeText(probe, "streams.stream.0.width"), "1280");
  EXPECT_NEAR(exporttest::ProbeDouble(probe, "format.duration"), 2.0, 0.1);
  EXPECT_EQ(exporttest::ProbeText(probe, "streams.stream.0.nb_frames"), "50");
}
