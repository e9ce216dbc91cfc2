/*
 * Checks the clip property functions against settings documents and media files held in memory. A
 * TProject holds the document and the object list that searches it, and TTestAccessor stands in
 * for the show's files and the disk, logging what it is asked. The tests build clip objects, call
 * the functions for syncing, resolving, naming, source creation or timing, and look at the results
 * and at those logs. Creating a source also depends on the global VideoSourceFactory, so tests
 * that create one call RegisterSources first, and the update test puts the factory back when it is
 * done.
 */
#include "media/tqClipProps.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "media/ffmpeg/FFMpegVideoSource2.h"
#include "media/tqGifVideoSource.h"
#include "media/tqReverseSource.h"
#include "tests/support/GifBuilder.h"
#include "tests/support/MediaFixtures.h"

namespace {

// The project's "VideoClip" objects inside a settings document.
class TTestObjectList : public IClipObjectList {
 public:
  explicit TTestObjectList(TIniList* objects) : Objects(objects) {}
  // Counts GUID searches, so a test can show that a call made without a list did no search here.
  // Caption searches are not counted.
  TIniList* FindVideoClip(const String& text) override {
    ++GuidLookups;
    return Find(u"ClipGUID", text);
  }
  TIniList* FindVideoClipByCaption(const String& text) override { return Find(u"ClipCaption", text); }
  TIniList* Objects;
  int GuidLookups = 0;

 private:
  TIniList* Find(const String& key, const String& text) {
    // The first match in document order wins. A clip that refers to another carries the same GUID,
    // so the clip meant to be found has to be added to the document before the referring one.
    // Objects of other classes are passed over even when their text matches.
    for (TIniObject* o = TIniList::FirstObject(Objects); o; o = TIniList::NextObject(Objects, o))
      if (o->IniClassName() == u"VideoClip" && TIniList::ReadString(o, key, String()) == text) return o;
    return nullptr;
  }
};

// Files of the show and files on disk, in memory; remembers what was asked.
class TTestAccessor : public IClipFileAccessor {
 public:
  TStream* OpenStream(const String& name) override {
    // The request is logged before the lookup, so a failed open leaves its entry too. The prefix
    // tells this route from OpenFileFromDisk, which matters when the same name exists in both
    // maps.
    Opened.push_back(u"show:" + name);
    auto it = Show.find(name);
    return it == Show.end() ? nullptr : new TStringStream(it->second);
  }
  // The name is both input and output. A name found in Show or Disk stays as it is, one found in
  // Moved is replaced by its new place, and an unknown one is left alone with false returned. The
  // new place itself is not looked up here; a later open does that.
  bool LocateFile(String& name) override {
    Located.push_back(name);
    if (Show.count(name) || Disk.count(name)) return true;
    auto it = Moved.find(name);
    if (it == Moved.end()) return false;
    name = it->second;
    return true;
  }
  TStream* OpenFileFromDisk(const String& name) override {
    Opened.push_back(u"disk:" + name);
    auto it = Disk.find(name);
    return it == Disk.end() ? nullptr : new TStringStream(it->second);
  }
  std::map<String, std::string> Show, Disk;
  // Maps an old file name to its new one.
  std::map<String, String> Moved;
  std::vector<String> Opened, Located;
};

// A looping three-frame animation.
std::string Animation() {
  giftest::TGifBuilder g;
  g.Header(2, 2, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF}).Loop(1);
  // Frame i is filled with palette index i, so the three frames are plain red, green and blue and
  // can be told apart. Four indices cover the 2 by 2 pixels.
  for (uint8_t i = 1; i <= 3; ++i) g.Control(1, 10).Image(0, 0, 2, 2, std::vector<uint8_t>(4, i));
  g.Trailer();
  return g.Bytes;
}

struct TProject {
  // List is built from Doc.get(), and members are initialised in the order of their declaration,
  // so Doc must stay declared before List. List keeps a plain pointer to the document, and the
  // reverse order of destruction lets it go first.
  TProject() : Doc(MakeRef<TIniFile>()), List(MakeRef<TTestObjectList>(Doc.get())) {}
  TIniObject* Clip(const String& name, std::vector<std::pair<String, String>> values,
                   const String& className = u"VideoClip") {
    // The object is created inside Doc and not deleted here; tests use the plain pointer while the
    // TProject lives.
    auto* o = new TIniObject(Doc.get(), name, className);
    for (const auto& [k, v] : values) TIniList::WriteString(o, k, v);
    return o;
  }
  TRefPtr<TIniFile> Doc;
  TRefPtr<TTestObjectList> List;
};

// The program's order: the FFmpeg source first, the GIF source in front of
// it, so that ".gif" files are asked of the GIF source.
void RegisterSources() {
  RegisterFFmpegVideoSource();
  RegisterGifVideoSource();
}

// A missing key and an empty value both come out as an empty string, so this helper cannot tell
// one from the other.
String Raw(TIniList* o, const String& key) { return TIniItem::GetRawValue(TIniList::FindValue(o, key)).ToStr(); }

}  // namespace

TEST(ClipProps, PropertyNames) {
  const std::vector<String> want = {u"FileName",     u"LoadFromDisk", u"Duration",  u"StartVideoTime",
                                    u"StartKIVTime", u"Mute",         u"Reverse",   u"FPSMultiplier",
                                    u"UseSpeeds",    u"Speeds",       u"DoDenoise", u"DenoiseStrength"};
  // The vectors are compared whole, so adding, dropping or reordering a property fails here.
  // ClipGUID and ClipCaption are not in the list, which is why a sync leaves a clip's identity and
  // caption alone.
  EXPECT_EQ(ClipPropertyNames(), want);
}

TEST(ClipProps, SyncCopiesRawValues) {
  TProject p;
  TIniObject* a = p.Clip(u"a", {{u"FileName", u"x.mp4"}, {u"Duration", u"1000"}, {u"Mute", u"1"}});
  TIniObject* b = p.Clip(u"b", {{u"FileName", u"x.mp4"}, {u"Duration", u"1000"}, {u"Mute", u"1"}});
  // The destination comes first and the source second; the result says whether anything in the
  // destination changed.
  EXPECT_FALSE(SyncClipProperties(b, a));  // equal objects

  struct TCase {
    // Names the case in failure messages, since all cases share the same checks.
    const char* what;
    std::vector<std::pair<String, String>> source, dest;
    bool changed;
    String key, after;
  } cases[] = {
      {"missing Mute empties the destination's",
       {{u"FileName", u"x"}},
       {{u"FileName", u"x"}, {u"Mute", u"1"}},
       true,
       u"Mute",
       u""},
      {"missing in both", {}, {}, false, u"Mute", u""},
      {"empty in the destination already", {}, {{u"Mute", u""}}, false, u"Mute", u""},
      {"raw bytes, not numbers", {{u"Duration", u"1000.0"}}, {{u"Duration", u"1000"}}, true, u"Duration", u"1000.0"},
      {"created when absent", {{u"Speeds", u"0,1,500,2"}}, {}, true, u"Speeds", u"0,1,500,2"},
      {"other keys are not copied", {{u"ClipCaption", u"c"}}, {}, false, u"ClipCaption", u""},
  };
  for (const TCase& c : cases) {
    TIniObject* src = p.Clip(u"s", c.source);
    // Each case adds a new pair of objects to the same document. The checks go through the
    // returned pointers, so pairs left by earlier cases do not disturb them.
    TIniObject* dst = p.Clip(u"d", c.dest);
    EXPECT_EQ(SyncClipProperties(dst, src), c.changed) << c.what;
    EXPECT_EQ(Raw(dst, c.key), c.after) << c.what;
    EXPECT_FALSE(SyncClipProperties(dst, src)) << c.what;  // a second sync changes nothing
  }
}

TEST(ClipProps, ResolveThroughTheProject) {
  TProject p;
  TIniObject* target = p.Clip(u"v1", {{u"ClipGUID", u"{G1}"}, {u"FileName", u"ab.mp4"}});
  p.Clip(u"other", {{u"ClipGUID", u"{G2}"}}, u"AudioClip");
  TIniObject* ref = p.Clip(u"r", {{u"ClipGUID", u"{G1}"}, {u"FileName", u"ignored.mp4"}});
  TIniObject* stray = p.Clip(u"s", {{u"ClipGUID", u"{G2}"}, {u"FileName", u"own.mp4"}});
  // ref and target carry the same GUID and both are VideoClips; target is the answer because it
  // was added first.
  EXPECT_EQ(ResolveClip(ref, p.List.get()), target);
  // The AudioClip with this GUID comes earlier in the document but fails the class check, and the
  // next object that matches is stray itself.
  EXPECT_EQ(ResolveClip(stray, p.List.get()), stray);  // G2 is no VideoClip
  int before = p.List->GuidLookups;
  // Without a list a clip stands for itself, and the unchanged counter shows that no search was
  // made.
  EXPECT_EQ(ResolveClip(ref, nullptr), ref);
  EXPECT_EQ(p.List->GuidLookups, before);
  EXPECT_EQ(FindVideoClip(nullptr, u"{G1}"), nullptr);

  String name;
  GetReversedClipFileName(name, ref, p.List.get());
  // The name comes from the clip that ref resolves to, so it is "ab.mp4" read backwards and not
  // ref's own "ignored.mp4".
  EXPECT_EQ(name, u"4pm.ba");
  // A name that is already filled in is kept; the clip's FileName does not overwrite it.
  name = u"given.mp4";
  GetClipFileName(name, ref);
  EXPECT_EQ(name, u"given.mp4");
}

TEST(ClipProps, UniqueNames) {
  TProject p;
  p.Clip(u"c1", {{u"ClipCaption", u"holiday"}});
  p.Clip(u"c2", {{u"ClipCaption", u"holiday (2)"}});
  p.Clip(u"c3", {{u"ClipCaption", u"beach"}}, u"ImageClip");
  // This clip has no caption of its own. Its name is taken from the file name without folder and
  // extension, "holiday". That caption and "holiday (2)" are in use, so the next free number is 3.
  TIniObject* clip = p.Clip(u"new", {{u"FileName", u"/videos/summer/holiday.mp4"}});
  TIniObject* beach = p.Clip(u"b", {{u"FileName", u"/videos/beach.mov"}});
  struct TCase {
    TIniObject* clip;
    // A null list means there is nothing to compare with, so the plain name comes back without a
    // number.
    IClipObjectList* list;
    // Asks for the whole path, which is returned without a number.
    bool full;
    String want;
  } cases[] = {
      {clip, p.List.get(), false, u"holiday (3)"},
      {clip, nullptr, false, u"holiday"},
      {clip, p.List.get(), true, u"/videos/summer/holiday.mp4"},
      {beach, p.List.get(), false, u"beach"},  // the caption of an image clip does not count
  };
  for (const TCase& c : cases) {
    String name;
    GetUniqueClipName(name, c.clip, c.list, c.full);
    EXPECT_EQ(name, c.want);
  }
}

TEST(ClipProps, FactoryWrapsAsThePropertiesAsk) {
  struct TCase {
    const char* what;
    std::vector<std::pair<String, String>> values;
    const char* className;  // nil: no source
    const char* opened;
  } cases[] = {
      {"plain", {}, "TGifVideoSource", "show:anim.gif"},
      {"speed ramp", {{u"UseSpeeds", u"1"}, {u"Speeds", u"0,1,100,2"}}, "TSpeedVideoSource", "show:anim.gif"},
      {"reversed",
       {{u"Reverse", u"1"}, {u"StartVideoTime", u"50"}, {u"Duration", u"200"}},
       "TReverseSource",
       "show:anim.gif"},
      {"speeds win over reverse", {{u"UseSpeeds", u"1"}, {u"Reverse", u"1"}}, "TSpeedVideoSource", "show:anim.gif"},
      {"from disk", {{u"LoadFromDisk", u"1"}}, "TGifVideoSource", "disk:anim.gif"},
      {"false values", {{u"UseSpeeds", u"0"}, {u"Reverse", u"0"}}, "TGifVideoSource", "show:anim.gif"},
  };
  // The factory is global and tests can be run singly or in another order, so registration is
  // repeated in each test that creates a source.
  RegisterSources();
  for (const TCase& c : cases) {
    TProject p;
    std::vector<std::pair<String, String>> values = c.values;
    values.push_back({u"FileName", u"anim.gif"});
    TIniObject* clip = p.Clip(u"v", values);
    TRefPtr<TTestAccessor> files = MakeRef<TTestAccessor>();
    files->Show[u"anim.gif"] = Animation();
    // Both places hold the same file, so creation succeeds by either route and the logged prefix
    // alone shows which one LoadFromDisk chose.
    files->Disk[u"anim.gif"] = Animation();
    TRefPtr<TFrameSource> s =
        TRefPtr<TFrameSource>::Adopt(CreateClipFrameSource(files.get(), clip, DefaultVideoExtParams));
    ASSERT_NE(s, nullptr) << c.what;
    EXPECT_EQ(s->ClassName(), c.className) << c.what;
    // One open in all: a wrapper works on the source that was already made and does not open the
    // file again.
    ASSERT_EQ(files->Opened.size(), 1u) << c.what;
    EXPECT_EQ(files->Opened[0], Utf8ToUnicode(c.opened)) << c.what;
    if (auto* r = dynamic_cast<TReverseSource*>(s.get())) {
      EXPECT_DOUBLE_EQ(r->StartTime, 50);
      // The end is the start plus the duration, 50 + 200 = 250.
      EXPECT_DOUBLE_EQ(r->EndTime, 250);
    }
    if (auto* sp = dynamic_cast<TSpeedVideoSource*>(s.get())) {
      // This also runs for the case that sets UseSpeeds without any Speeds text, so a ramp must
      // exist even then.
      EXPECT_NE(sp->Ramp, nullptr) << c.what;
    }
  }
}

// The same with a video file: the FFmpeg source behind the GIF source.
TEST(ClipProps, FactoryWrapsAVideoFile) {
  ASSERT_TRUE(mediafixtures::EnsureFFmpeg());
  const std::string& path = mediafixtures::H264Clip();
  ASSERT_FALSE(path.empty());
  RegisterSources();
  struct TCase {
    std::vector<std::pair<String, String>> values;
    const char* className;
    // Null for the case without a wrapper, where there is no inner source to check.
    const char* innerName;
  } cases[] = {
      {{}, "TVideoSource2", nullptr},
      {{{u"UseSpeeds", u"1"}, {u"Speeds", u"0,1,1000,0.5"}}, "TSpeedVideoSource", "TVideoSource2"},
      {{{u"Reverse", u"1"}, {u"Duration", u"1000"}}, "TReverseSource", "TVideoSource2"},
  };
  for (const TCase& c : cases) {
    TProject p;
    std::vector<std::pair<String, String>> values = c.values;
    values.push_back({u"FileName", u"clip.mp4"});
    TIniObject* clip = p.Clip(u"v", values);
    TRefPtr<TTestAccessor> files = MakeRef<TTestAccessor>();
    files->Show[u"clip.mp4"] = mediafixtures::ReadWholeFile(path);
    TRefPtr<TFrameSource> s =
        TRefPtr<TFrameSource>::Adopt(CreateClipFrameSource(files.get(), clip, DefaultVideoExtParams));
    ASSERT_NE(s, nullptr) << c.className;
    EXPECT_EQ(s->ClassName(), c.className);
    TFrameSource* inner = nullptr;
    // At most one of the two casts succeeds, as the outer source is either a speed source or a
    // reversing one; for a plain source inner stays null.
    if (auto* sp = dynamic_cast<TSpeedVideoSource*>(s.get())) inner = sp->Source.get();
    if (auto* r = dynamic_cast<TReverseSource*>(s.get())) inner = r->Source.get();
    if (c.innerName) {
      ASSERT_NE(inner, nullptr);
      EXPECT_EQ(inner->ClassName(), c.innerName);
    }
  }
}

TEST(ClipProps, FactoryOpensTheLocatedFileOrNothing) {
  RegisterSources();
  TProject p;
  TRefPtr<TTestAccessor> files = MakeRef<TTestAccessor>();
  files->Show[u"/new/place/anim.gif"] = Animation();
  files->Moved[u"/old/place/anim.gif"] = u"/new/place/anim.gif";
  TIniObject* moved = p.Clip(u"m", {{u"FileName", u"/old/place/anim.gif"}});
  TRefPtr<TFrameSource> s =
      TRefPtr<TFrameSource>::Adopt(CreateClipFrameSource(files.get(), moved, DefaultVideoExtParams));
  EXPECT_NE(s, nullptr);
  // LocateFile rewrote the old path, and the stream has to be opened under the rewritten name.
  EXPECT_EQ(files->Opened.back(), u"show:/new/place/anim.gif");

  // With UseSpeeds set, this also shows that no speed source is put around a source that could not
  // be made.
  TIniObject* missing = p.Clip(u"x", {{u"FileName", u"gone.gif"}, {u"UseSpeeds", u"1"}});
  EXPECT_EQ(CreateClipFrameSource(files.get(), missing, DefaultVideoExtParams), nullptr);
  TIniObject* broken = p.Clip(u"b", {{u"FileName", u"broken.gif"}, {u"Reverse", u"1"}});
  // This file is found and opened, but holds little more than a signature, so the failure comes
  // from reading it as a GIF. Reverse is set, and still no wrapper comes back.
  files->Show[u"broken.gif"] = "GIF89a but nothing else";
  EXPECT_EQ(CreateClipFrameSource(files.get(), broken, DefaultVideoExtParams), nullptr);
  EXPECT_EQ(CreateClipFrameSource(nullptr, broken, DefaultVideoExtParams), nullptr);
}

namespace {

// The options of the latest factory call, overwritten by the next one.
TVideoExtParams LastOptions;
TVideoSourceFactoryFunc InnerFactory = nullptr;

// Stands in front of the real factory, notes the options and passes the call on unchanged, so
// sources are made as usual.
TFrameSource* RecordingFactory(TStream* stream, bool owns, const String& name, const TVideoExtParams& ext) {
  LastOptions = ext;
  return InnerFactory(stream, owns, name, ext);
}

}  // namespace

TEST(ClipProps, UpdateRemakesOrReloads) {
  RegisterSources();
  // The real factory must be saved before it is replaced. If InnerFactory held RecordingFactory,
  // that function would call itself without end.
  InnerFactory = VideoSourceFactory;
  VideoSourceFactory = RecordingFactory;
  TProject p;
  TIniObject* clip = p.Clip(u"v", {{u"FileName", u"anim.gif"},
                                   {u"ClipGUID", u"{MINE}"},
                                   {u"DoStabilize", u"1"},
                                   {u"DoDenoise", u"1"},
                                   {u"DenoiseStrength", u"1"},
                                   {u"FFZoom", u"7"}});
  TRefPtr<TTestAccessor> files = MakeRef<TTestAccessor>();
  files->Show[u"anim.gif"] = Animation();
  TRefPtr<TFrameSource> source;

  // The two flags at the end are hardware use and multithreading, as the recorded options below
  // show. True is returned because a source was made.
  EXPECT_TRUE(UpdateClipFrameSource(source, files.get(), clip, p.List.get(), true, false));
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->ClassName(), "TGifVideoSource");
  EXPECT_TRUE(LastOptions.UseHardware);
  EXPECT_FALSE(LastOptions.MultiThreaded);
  EXPECT_FALSE(LastOptions.ForEncoder);
  EXPECT_TRUE(LastOptions.DoStabilize);
  EXPECT_EQ(LastOptions.StabilizeStrength, 10);  // the default
  EXPECT_TRUE(LastOptions.DoDenoise);
  EXPECT_EQ(LastOptions.DenoiseStrength, 1);
  EXPECT_EQ(LastOptions.Zoom, 7);
  // Nothing changed since the last call, so the source is kept and the result is false.
  EXPECT_FALSE(UpdateClipFrameSource(source, files.get(), clip, p.List.get(), true, false));

  // Speeds on: a new source; a changed speed list: the same one, reloaded.
  TIniList::WriteString(clip, u"UseSpeeds", u"1");
  TIniList::WriteString(clip, u"Speeds", u"0,1,100,2");
  // A second reference keeps the previous source alive. Otherwise its memory could be reused for
  // the new one, and comparing addresses would prove nothing.
  TRefPtr<TFrameSource> old = source;
  EXPECT_TRUE(UpdateClipFrameSource(source, files.get(), clip, p.List.get(), true, false));
  EXPECT_NE(source, old);
  old.reset();
  ASSERT_EQ(source->ClassName(), "TSpeedVideoSource");
  TFrameSource* speed = source.get();
  EXPECT_FALSE(UpdateClipFrameSource(source, files.get(), clip, p.List.get(), true, false));
  TIniList::WriteString(clip, u"Speeds", u"0,1,100,3");
  EXPECT_TRUE(UpdateClipFrameSource(source, files.get(), clip, p.List.get(), true, false));
  EXPECT_EQ(source.get(), speed);
  // Switching speeds off changes the kind of source needed, so the speed source gives way to a
  // plain GIF source.
  TIniList::WriteString(clip, u"UseSpeeds", u"0");
  EXPECT_TRUE(UpdateClipFrameSource(source, files.get(), clip, p.List.get(), true, false));
  EXPECT_EQ(source->ClassName(), "TGifVideoSource");

  // A file that went away gives no source; the next call tries again.
  source.reset();
  files->Show.clear();
  // The result is true although no source came out of it, so callers have to test the pointer as
  // well.
  EXPECT_TRUE(UpdateClipFrameSource(source, files.get(), clip, p.List.get(), false, true));
  EXPECT_EQ(source, nullptr);
  files->Show[u"anim.gif"] = Animation();
  EXPECT_TRUE(UpdateClipFrameSource(source, files.get(), clip, p.List.get(), false, true));
  EXPECT_NE(source, nullptr);
  EXPECT_TRUE(LastOptions.MultiThreaded);
  EXPECT_FALSE(LastOptions.ForEncoder);
  // An encoder's source is made for it.
  source.reset();
  // The optional last argument asks for an encoder's source. The source was reset first, so the
  // factory runs and records the options anew.
  EXPECT_TRUE(UpdateClipFrameSource(source, files.get(), clip, p.List.get(), false, true, true));
  EXPECT_NE(source, nullptr);
  EXPECT_TRUE(LastOptions.ForEncoder);
  source.reset();
  // Takes the recording function out again, so that later tests use the real factory.
  VideoSourceFactory = InnerFactory;
}

TEST(ClipProps, TimeAccessorsUseTheResolvedClip) {
  TProject p;
  TIniObject* target = p.Clip(u"t", {{u"ClipGUID", u"{T}"},
                                     {u"UseSpeeds", u"1"},
                                     {u"Speeds", u"0,2,1000,2"},
                                     {u"StartVideoTime", u"0"},
                                     {u"Duration", u"1000"}});
  // UseSpeeds differs from the target's on purpose: if the functions read ref instead of the clip
  // it resolves to, the values would not be those of the target.
  TIniObject* ref = p.Clip(u"r", {{u"ClipGUID", u"{T}"}, {u"UseSpeeds", u"0"}});
  TRefPtr<TSpeedHelper> helper;
  double duration = GetClipOutputDuration(helper, ref, p.List.get());
  ASSERT_NE(helper, nullptr);
  // The helper started out null; the first call made one for the resolved clip.
  EXPECT_EQ(helper->Clip, target);
  // A helper made directly on the target gives the expected values, so the test does not repeat
  // the arithmetic.
  TRefPtr<TSpeedHelper> direct = MakeRef<TSpeedHelper>(target);
  EXPECT_DOUBLE_EQ(duration, direct->GetOutputDuration());
  EXPECT_DOUBLE_EQ(GetClipOutputStart(helper, ref, p.List.get()), direct->GetOutputStart());
  EXPECT_DOUBLE_EQ(GetClipRate(helper, ref, p.List.get()), direct->GetRate());
  EXPECT_DOUBLE_EQ(GetClipKivStart(helper, ref, p.List.get()), direct->GetKivStart());
  TSpeedHelper* same = helper.get();
  GetClipRate(helper, ref, nullptr);  // without the list: the object itself
  // The helper object is kept and pointed at another clip, not replaced. A caller can hold one
  // helper for calls on different clips.
  EXPECT_EQ(helper.get(), same);
  EXPECT_EQ(helper->Clip, ref);
}
