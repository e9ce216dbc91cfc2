/*
 * Reads and edits the item tree of a slide show project, in which object blocks carry a class name
 * and can nest. Most walkers loop over the direct objects of a list, handle them by class and
 * recurse. Slides are the sections Slide1, Slide2 and so on. Videos and audios may name a clip of
 * the Tracks section by ClipGUID; for the clip masters, clips are collected first, then their
 * users on the slides, and UpdateClipMasters writes the result back. Object pointers returned or
 * stored here point into the tree and are valid only while it holds those objects.
 */
#include "slides/project/tqKivUtils.h"

#include <algorithm>
#include <limits>

#include "core/base/zqTypes.h"
#include "core/io/tqFileCopyUtils.h"
#include "core/io/tqStream.h"
#include "core/io/zqFileUtils.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"
#include "imaging/tqImage.h"
#include "imaging/tqImageTags.h"

namespace {

// The readers below hand List on without touching it. Callers such as FindFirstVideoFileName pass
// a null list when nothing was found, so a reader must not dereference it itself.
TIniItem* Value(const TIniList* List, const char16_t* Key) { return TIniList::FindValue(List, Key); }
String ReadText(const TIniList* List, const char16_t* Key) { return TIniItem::GetString(Value(List, Key)); }
bool ReadBool(const TIniList* List, const char16_t* Key, bool Def) { return TIniItem::GetBool(Value(List, Key), Def); }
int32_t ReadInt(const TIniList* List, const char16_t* Key, int32_t Def) {
  return TIniItem::GetInteger(Value(List, Key), Def);
}
double ReadFloat(const TIniList* List, const char16_t* Key, double Def) {
  return TIniItem::GetFloat(Value(List, Key), Def);
}
void WriteInt(TIniList* List, const char16_t* Key, int32_t V) {
  TIniItem::SetInteger(TIniList::GetOrAddValue(List, Key), V);
}

bool IsVideoOrAudio(const TIniItem* Item) {
  return IsObjectOfClass(Item, u"Video") || IsObjectOfClass(Item, u"Audio");
}

// The first direct object block of that class.
TIniObject* FindDirectOfClass(const TIniList* List, const char16_t* ClassName) {
  for (TIniObject* o = TIniList::FirstObject(List); o; o = TIniList::NextObject(List, o))
    if (IsObjectOfClass(o, ClassName)) return o;
  return nullptr;
}

// The first direct "VideoClip" whose key equals the text ignoring case.
TIniObject* FindClipBy(const TIniList* List, const char16_t* Key, const String& Text) {
  // Of several matches the first wins, and nested objects are not searched. An empty text could
  // match a clip that lacks the key, which is why the walkers below test for an empty GUID before
  // asking.
  for (TIniObject* o = TIniList::FirstObject(List); o; o = TIniList::NextObject(List, o))
    if (IsObjectOfClass(o, u"VideoClip") && SameTextIgnoreCase(ReadText(o, Key), Text)) return o;
  return nullptr;
}

bool StartsWithIgnoreCase(const String& Text, const char16_t* Prefix) {
  const std::u16string_view p(Prefix);
  return Text.size() >= p.size() && SameTextIgnoreCase(Text.substr(0, p.size()), String(p));
}

String SlideName(int32_t Number) { return u"Slide" + IntToStr(Number); }

// The object blocks of a document's slides, "Slide1", "Slide2", ... while
// they exist.
template <class F>
void ForEachSlide(TIniFile* Project, F&& f) {
  // The first missing number ends the walk: with Slide1, Slide2 and Slide4 only two slides are
  // visited. The function f returns true to stop early.
  for (int32_t k = 1; k < std::numeric_limits<int32_t>::max(); ++k) {
    TIniList* slide = TIniFile::FindSection(Project, SlideName(k));
    if (!slide || f(slide, k)) return;
  }
}

void DeleteKey(TIniList* List, const char16_t* Key) {
  // Loops so that duplicates of the key go too. An item that cannot be detached would be found
  // again forever, hence the break.
  while (TIniItem* item = TIniList::FindValue(List, Key)) {
    if (!TIniItem::Detach(item)) break;
    TRefObject::Free(item);
  }
}

bool HasImageFormatOfInterest(const TIniList* Obj) {
  static const char16_t* const exts[] = {u".tif", u".tiff", u".webp", u".avif", u".heic", u".heif", u".psd"};
  const String ext = LowerCase(ExtractStoredFileExt(ReadText(Obj, u"ImageName")));
  return std::any_of(std::begin(exts), std::end(exts), [&](const char16_t* e) { return ext == e; });
}

}  // namespace

// The cast gives null for a null item as well as for a plain value, so both simply answer false.
bool IsObjectOfClass(const TIniItem* Item, const char16_t* ClassName) {
  const auto* o = dynamic_cast<const TIniObject*>(Item);
  return o && SameTextIgnoreCase(o->IniClassName(), ClassName);
}

// ---------------------------------------------------------------------------
// File scanning

void TKivFileScanner::Scan(TIniList* List, TIniList* Clips, bool ReadLoadFromDisk) {
  ScanObjects(List, Clips, ReadLoadFromDisk);
}

// Offers the file of each object to OnFile, parents before their children. ImageName takes
// precedence: an object that has it is not asked for FileName. A text object's picture counts only
// when it is rasterized. A clip used by several objects is offered once for each of them.
void TKivFileScanner::ScanObjects(TIniList* List, TIniList* Clips, bool ReadLoadFromDisk) {
  for (TIniObject* o = TIniList::FirstObject(List); o; o = TIniList::NextObject(List, o)) {
    if (TIniItem* image = Value(o, u"ImageName")) {
      if (IsObjectOfClass(o, u"Text")) {
        if (ReadBool(o, u"Rasterize", false)) ProcessFile(o, image, false, false);
      } else {
        const String name = TIniItem::GetString(image);
        // These prefixes mark picture keys, not stored files, so there is no file name to offer.
        if (!StartsWithIgnoreCase(name, u"PresetedMask:") && !StartsWithIgnoreCase(name, u"TextWithSize:") &&
            ReadInt(o, u"ReplaceWithEffectBuffer", 0) == 0)
          ProcessFile(o, image, false, false);
      }
    } else if (TIniItem* file = Value(o, u"FileName")) {
      if (IsObjectOfClass(o, u"TMusicItem")) {
        ProcessFile(o, file, false, false);
      } else if (IsVideoOrAudio(o)) {
        const String guid = ReadText(o, u"ClipGUID");
        if (!guid.empty()) {
          // The clip holds the file; the key and its owner are the clip's.
          if (TIniObject* clip = FindVideoClip(Clips, guid))
            if (TIniItem* clipFile = Value(clip, u"FileName"))
              ProcessFile(clip, clipFile, ReadLoadFromDisk && ReadBool(clip, u"LoadFromDisk", false),
                          !ReadText(o, u"ImageIndex").empty());
        } else {
          ProcessFile(o, file, ReadLoadFromDisk && ReadBool(o, u"LoadFromDisk", false), false);
        }
      }
    }
    ScanObjects(o, Clips, ReadLoadFromDisk);
  }
}

// The callback edits name in place, but the edit counts only when it also sets changed. It runs in
// the middle of the walk, which goes on from the current object, so it must not remove that object
// from the tree.
void TKivFileScanner::ProcessFile(TIniObject* Obj, TIniItem* Key, bool LoadFromDisk, bool HasImageIndex) {
  if (!OnFile || !Key) return;
  const String old = TIniItem::GetString(Key);
  String name = old;
  bool changed = false;
  OnFile(this, Obj, name, changed, LoadFromDisk, HasImageIndex);
  if (!changed) return;
  // The object's name follows the file only while it still equals the old file's title; a name
  // chosen otherwise is kept.
  if (Obj && TIniItem::GetName(Obj) == FileTitle(old)) TIniItem::SetName(Obj, FileTitle(name));
  TIniItem::SetString(Key, name);
}

// ---------------------------------------------------------------------------
// Finding objects

TIniObject* FindVideoClip(TIniList* List, const String& ClipGUID) { return FindClipBy(List, u"ClipGUID", ClipGUID); }

TIniObject* FindVideoClipByCaption(TIniList* List, const String& Caption) {
  return FindClipBy(List, u"ClipCaption", Caption);
}

TIniList* TKivClipObjectList::FindVideoClip(const String& GUIDText) {
  // The member hides the free function of the same name, so the leading :: is needed to reach it.
  return ::FindVideoClip(Tracks_.get(), GUIDText);
}

TIniList* TKivClipObjectList::FindVideoClipByCaption(const String& Caption) {
  return ::FindVideoClipByCaption(Tracks_.get(), Caption);
}

// A lookup that may change the document: without a Root block one is added, named Container and of
// class Root, so the next call finds it.
TIniObject* GetRootObject(TIniList* List) {
  if (!List) return nullptr;
  if (TIniObject* root = FindDirectOfClass(List, u"Root")) return root;
  return new TIniObject(List, u"Container", u"Root");  // the list holds it
}

TIniObject* FindMusicObject(TIniList* List) { return FindDirectOfClass(List, u"Music"); }

// Callers that only ask a question pass Create as false, so that asking does not add a default
// effect to the document.
TIniObject* GetEffectObject(TIniList* List, bool Create) {
  if (TIniObject* effect = FindDirectOfClass(List, u"AnEffect")) return effect;
  if (!Create || !List) return nullptr;
  auto* effect = new TIniObject(List, u"TheEffect", u"AnEffect");
  TIniList::WriteString(effect, u"ref", u"default");
  WriteInt(effect, u"stdidx", 0);
  return effect;
}

// Searches depth first: a video nested in an earlier object is found before one that is a later
// sibling of that object.
TIniObject* FindVideoObject(TIniList* Obj) {
  for (TIniObject* o = TIniList::FirstObject(Obj); o; o = TIniList::NextObject(Obj, o)) {
    if (IsObjectOfClass(o, u"Video")) return o;
    if (TIniObject* inner = FindVideoObject(o)) return inner;
  }
  return nullptr;
}

String FindFirstVideoFileName(TIniFile* Project) {
  String name;
  ForEachSlide(Project, [&](TIniList* slide, int32_t) {
    // Only the first video of a slide is looked at. If its own FileName is empty, the search goes
    // on with the next slide.
    name = ReadText(FindVideoObject(slide), u"FileName");
    return !name.empty();
  });
  return name;
}

TIniList* FindEffectSection(TIniFile* Project, const String& Name) {
  return TIniFile::FindSection(Project, u"effect_" + Name);
}

// An empty ClipGUID matches any video or audio. Key points are skipped with all they contain.
bool HasClipObject(TIniList* List, const String& ClipGUID, bool CheckImageFormats) {
  for (TIniObject* o = TIniList::FirstObject(List); o; o = TIniList::NextObject(List, o)) {
    if (IsObjectOfClass(o, u"KeyPoint")) continue;
    if (IsVideoOrAudio(o) && (ClipGUID.empty() || SameTextIgnoreCase(ReadText(o, u"ClipGUID"), ClipGUID)))
      return true;
    if (CheckImageFormats && IsObjectOfClass(o, u"Image") && HasImageFormatOfInterest(o)) return true;
    if (HasClipObject(o, ClipGUID, CheckImageFormats)) return true;
  }
  return false;
}

// Gives the start of the first slide that uses the clip, or -1 when no slide does or a needed
// section is missing.
double GetClipStartTime(TIniFile* Project, const String& ClipGUID) {
  TIniList* times = TIniFile::FindSection(Project, u"Times");
  if (!TIniFile::FindSection(Project, u"Main") || !times) return -1;
  // A project has no more slides than sections: a stored count far too large
  // must not keep the loop going.
  const int32_t count = std::min(ReadInt(times, u"opt_slidescount", 0), TObjectList::GetCount(Project->Sections()));
  for (int32_t k = 1; k <= count; ++k) {
    if (!HasClipObject(TIniFile::FindSection(Project, SlideName(k)), ClipGUID, false)) continue;
    if (k == 1) return 0;
    // The stored positions count from 0, so slide 3 reads entry 2; the first slide starts at 0 and
    // needs no entry.
    return TIniItem::GetFloat(TIniList::FindIndexedValue(times, u"opt_synchpos", k - 1), 0);
  }
  return -1;
}

// Appends to Out and only ever lowers MinIndex, so the caller starts with an empty list and the
// largest int32_t. An object without a readable ImageIndex is left out, but its children are still
// visited.
void CollectImageObjects(TIniList* List, TIniList* Clips, std::vector<TIniObjectWrapper>& Out, int32_t& MinIndex) {
  for (TIniObject* o = TIniList::FirstObject(List); o; o = TIniList::NextObject(List, o)) {
    if (IsObjectOfClass(o, u"KeyPoint")) continue;
    int32_t index = 0;
    const bool hasIndex = TryStrToInt(ReadText(o, u"ImageIndex"), index);
    const bool isVideo = IsObjectOfClass(o, u"Video");
    if (hasIndex && (isVideo || IsObjectOfClass(o, u"Image"))) {
      TIniObjectWrapper w;
      w.Obj = o;
      w.ImageIndex = index;
      if (isVideo) {
        const String guid = ReadText(o, u"ClipGUID");
        if (Clips && !guid.empty()) w.Clip = FindVideoClip(Clips, guid);
        // A video bound to a clip takes the clip's file; without Clips, or when the clip is not
        // found, its own FileName is used.
        w.FileName = ReadText(w.Clip ? static_cast<TIniList*>(w.Clip) : o, u"FileName");
      } else {
        w.FileName = ReadText(o, u"ImageName");
      }
      Out.push_back(std::move(w));
      MinIndex = std::min(MinIndex, index);
    }
    CollectImageObjects(o, Clips, Out, MinIndex);
  }
}

// Works in two ways: with OnObject it calls it for each match and returns null, without it the
// last match in document order is returned. A negative Index stands for the lowest index found.
// Matches are gathered before the first call, so the callback does not run inside the tree walk.
TIniObject* FindMainImageObject(TIniList* List, const std::function<void(TIniObject*)>& OnObject, int32_t Index) {
  std::vector<TIniObjectWrapper> found;
  int32_t minIndex = std::numeric_limits<int32_t>::max();
  CollectImageObjects(List, nullptr, found, minIndex);
  if (Index < 0) Index = minIndex;
  TIniObject* last = nullptr;
  for (const TIniObjectWrapper& w : found) {
    if (w.ImageIndex != Index) continue;
    if (OnObject)
      OnObject(w.Obj);
    else
      last = w.Obj;
  }
  return last;
}

String GetMainImageFileName(TIniList* List, TIniList* Clips) {
  std::vector<TIniObjectWrapper> found;
  int32_t minIndex = std::numeric_limits<int32_t>::max();
  CollectImageObjects(List, Clips, found, minIndex);
  String name;
  // Later matches overwrite earlier ones: of the indices 2, 1, 1 the third object gives the name.
  for (const TIniObjectWrapper& w : found)
    if (w.ImageIndex == minIndex) name = w.FileName;
  return name;
}

// ---------------------------------------------------------------------------
// Edits

void TKivSlideConverter::ConvertShowPic(TIniList* Slide, bool NoFit) {
  // A missing ShowPic counts as true. Neither it nor Picture is changed here, so a second call
  // would add a second image.
  if (!Slide || !ReadBool(Slide, u"ShowPic", true)) return;
  const String picture = ReadText(Slide, u"Picture");
  if (picture.empty()) return;
  auto* image = new TIniObject(Slide, u"Image1", u"Image");
  TIniList::WriteString(image, u"GUID", NewGuidText());
  TIniList::WriteString(image, u"ImageName", picture);
  TIniList::WriteString(image, u"FitMode", NoFit ? u"None" : u"PlaceInto");
  // Not a leak: the image given as parent holds the new key point.
  new TIniObject(image, u"KeyPoint1", u"KeyPoint");
}

// The animation keys are written only when the decoded image carries a tiles tag; on any earlier
// return the object stays as it was.
void SetGifAnimationKeys(TIniList* Obj, const String& FileName) {
  if (!Obj || LowerCase(ExtractFileExt(FileName)) != u".gif") return;
  TStream* stream = OpenStreamHook ? OpenStreamHook(FileName) : nullptr;
  if (!stream) return;
  // The tiles tag comes with the frames atlas of an animated GIF.
  TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(CreateImageFromStream(stream, FileName + u"|framesatlas", true));
  const TTilesTag* tag = TTilesTag::GetFrom(image.get());
  if (!tag) return;
  WriteInt(Obj, u"AnimColumns", tag->Columns);
  WriteInt(Obj, u"AnimRows", tag->Rows);
  TIniList::WriteString(Obj, u"AnimInterval", Utf8ToUnicode(tag->Intervals));
  WriteInt(Obj, u"AnimRepCount", tag->RepeatCount);
  WriteInt(Obj, u"AnimCount", tag->FrameCount);
}

// Converts the object in place, so its child objects and the keys not named here stay. It gets a
// new GUID, so references to the old one no longer find it.
void ConvertToVideoObject(TIniList* Obj, const String& FileName, int32_t Duration) {
  if (!Obj) return;
  TIniItem::SetString(Obj, u"Video");
  TIniList::WriteString(Obj, u"FileName", FileName);
  WriteInt(Obj, u"Duration", Duration);
  WriteInt(Obj, u"AutoRotate", 1);
  TIniList::WriteString(Obj, u"GUID", NewGuidText());
  static const char16_t* const imageKeys[] = {u"ImageName",    u"MipLodBias", u"Filtering",  u"Processing",
                                              u"AnimColumns",  u"AnimRows",   u"AnimInterval",
                                              u"AnimRepCount", u"AnimOffset", u"AnimCount",  u"IsMask"};
  // ImageName above all has to go: ScanObjects tests it before FileName and would otherwise take
  // the video for a picture.
  for (const char16_t* key : imageKeys) DeleteKey(Obj, key);
}

void AssignMissingGUIDs(TIniList* List) {
  for (TIniObject* o = TIniList::FirstObject(List); o; o = TIniList::NextObject(List, o)) {
    TIniItem* guid = TIniList::GetOrAddValue(o, u"GUID");
    // Existing GUIDs are kept, because other items may refer to them; a repeated call therefore
    // changes nothing.
    if (guid && guid->RawValue().IsEmpty()) TIniItem::SetString(guid, NewGuidText());
    AssignMissingGUIDs(o);
  }
}

void AssignMusicGUIDs(TIniFile* Project) {
  AssignMissingGUIDs(FindMusicObject(TIniFile::FindSection(Project, u"Main")));
}

// ---------------------------------------------------------------------------
// Small text routines

String FileTitle(const String& Path) { return ExtractStoredFileTitle(Path); }

String MakeIndexedName(const String& Name, int32_t Index) { return IntToStr(Index) + u":" + Name; }

// Cuts at the first colon, so 3:a:b gives back a:b. A name that was never indexed but holds a
// colon would lose its front part.
String StripIndexedName(const String& Text) {
  const size_t colon = Text.find(u':');
  return colon == String::npos ? Text : Text.substr(colon + 1);
}

// The index counts from 0 and the first of equal names wins; an empty or unknown name gives an
// empty text.
String NameToIndexText(const String& Name, const std::vector<String>& Names) {
  if (Name.empty()) return String();
  for (size_t i = 0; i < Names.size(); ++i)
    if (Names[i] == Name) return IntToStr(static_cast<int32_t>(i));
  return String();
}

// With the names A and B, 1 gives B, while 7, -1 or a text that is no number falls back to A.
// Without any names the text itself is returned.
String IndexTextToName(const String& Text, const std::vector<String>& Names) {
  if (Names.empty()) return Text;
  int32_t index = 0;
  if (!TryStrToInt(Text, index) || index < 0 || static_cast<size_t>(index) >= Names.size()) return Names[0];
  return Names[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------------------
// Clip masters

namespace {

// Serves both stores, which share their field names. Count must stay equal to the size of Items,
// since the index in Hash is taken from it. Indices stay valid until Clear, but a reference into
// Items may dangle after the next add.
template <class Store, class Item>
int32_t AddToStore(Store& S, const Item& I, const std::string& Key) {
  if (S.Count == S.Capacity) {
    S.Capacity = S.Capacity == 0 ? 128 : S.Capacity * 2;
    S.Items.reserve(static_cast<size_t>(S.Capacity));
  }
  S.Items.push_back(I);
  const int32_t index = S.Count++;
  // An empty key names nothing; of equal keys the first one is found.
  if (!Key.empty()) S.Hash.emplace(Key, index);
  return index;
}

template <class Store>
int32_t IndexInStore(const Store& S, const std::string& Key) {
  if (Key.empty()) return -1;
  const auto it = S.Hash.find(Key);
  return it == S.Hash.end() ? -1 : it->second;
}

// Store keys are compared byte by byte, so case matters here, unlike in FindVideoClip.
std::string Utf8Value(const TIniList* List, const char16_t* Key) {
  return TIniItem::GetRawValue(Value(List, Key)).ToUtf8();
}

}  // namespace

void TClipStore::Clear() {
  Items.clear();
  Count = Capacity = 0;
  Hash.clear();
}
int32_t TClipStore::Add(const TClipItem& Item, const std::string& Key) { return AddToStore(*this, Item, Key); }
int32_t TClipStore::IndexOf(const std::string& Key) const { return IndexInStore(*this, Key); }

void TObjectStore::Clear() {
  Items.clear();
  Count = Capacity = 0;
  Hash.clear();
}
int32_t TObjectStore::Add(const TObjItem& Item, const std::string& Key) { return AddToStore(*this, Item, Key); }
int32_t TObjectStore::IndexOf(const std::string& Key) const { return IndexInStore(*this, Key); }

// Has to run before the users are collected, because they look up their clip in this store.
void CollectVideoClips(TIniList* Tracks, TClipStore& Clips) {
  Clips.Clear();
  for (TIniObject* o = TIniList::FirstObject(Tracks); o; o = TIniList::NextObject(Tracks, o))
    if (IsObjectOfClass(o, u"VideoClip")) Clips.Add(TClipItem{o, String(), String()}, Utf8Value(o, u"ClipGUID"));
}

// Enters videos and audios as users and notes in their clip the first one flagged Master and the
// first one at all, in document order. A user without a GUID leaves both texts empty, so a later
// one can still fill them.
void CollectClipUsers(TIniList* List, int32_t SlideNumber, TObjectStore& Users, TClipStore& Clips) {
  for (TIniObject* o = TIniList::FirstObject(List); o; o = TIniList::NextObject(List, o)) {
    if (IsObjectOfClass(o, u"KeyPoint")) continue;
    if (IsVideoOrAudio(o)) {
      const String guid = ReadText(o, u"GUID");
      // Slides are numbered from 1 but SlideIndex counts from 0, so Slide3 is stored as 2.
      Users.Add(TObjItem{o, SlideNumber - 1}, UnicodeToUtf8(guid));
      const int32_t clip = Clips.IndexOf(Utf8Value(o, u"ClipGUID"));
      if (clip >= 0) {
        TClipItem& c = Clips.Items[static_cast<size_t>(clip)];
        if (c.Master.empty() && ReadBool(o, u"Master", false)) c.Master = guid;
        if (c.FirstUser.empty()) c.FirstUser = guid;
      }
    }
    CollectClipUsers(o, SlideNumber, Users, Clips);
  }
}

void CollectSlideClipUsers(const TFindSectionFunc& FindSection, TObjectStore& Users, TClipStore& Clips) {
  Users.Clear();
  // Without clips there is nobody to assign a master to, so the walk over the slides is saved.
  if (Clips.Count == 0 || !FindSection) return;
  for (int32_t k = 1; k < std::numeric_limits<int32_t>::max(); ++k) {
    TIniList* slide = FindSection(SlideName(k));
    if (!slide) break;
    CollectClipUsers(slide, k, Users, Clips);
  }
}

// Chooses each clip's master: the user flagged Master, else the stored MasterID while that user
// still uses this clip, else the first user. For example, MasterID is X but X now uses another
// clip, and the first user Y is on Slide3: MasterID becomes Y, StartSlideIdx becomes 2 and the
// result is true. With no user left, the clip's keys stay as they are.
bool UpdateClipMasters(const TFindSectionFunc& FindSection) {
  if (!FindSection) return false;
  TClipStore clips;
  TObjectStore users;
  CollectVideoClips(FindSection(u"Tracks"), clips);
  CollectSlideClipUsers(FindSection, users, clips);
  bool changed = false;
  for (const TClipItem& clip : clips.Items) {
    int32_t user = -1;
    const String masterID = ReadText(clip.Obj, u"MasterID");
    if (!clip.Master.empty()) {
      // Reported only when the text really changes, so that a caller that
      // refreshes on change does not do so on every call.
      if (masterID != clip.Master) {
        TIniList::WriteString(clip.Obj, u"MasterID", clip.Master);
        changed = true;
      }
      user = users.IndexOf(UnicodeToUtf8(clip.Master));
    } else {
      user = users.IndexOf(UnicodeToUtf8(masterID));
      // The stored master may still exist but have been bound to another clip since; then it no
      // longer counts.
      if (user >= 0 && Utf8Value(users.Items[static_cast<size_t>(user)].Obj, u"ClipGUID") !=
                           Utf8Value(clip.Obj, u"ClipGUID"))
        user = -1;
      if (user < 0 && !clip.FirstUser.empty()) {
        if (masterID != clip.FirstUser) {
          TIniList::WriteString(clip.Obj, u"MasterID", clip.FirstUser);
          changed = true;
        }
        user = users.IndexOf(UnicodeToUtf8(clip.FirstUser));
      }
    }
    if (user >= 0) {
      const int32_t slide = users.Items[static_cast<size_t>(user)].SlideIndex;
      // A missing key reads as 0, so a clip that starts on the first slide gets its key written
      // without being reported as changed.
      if (ReadInt(clip.Obj, u"StartSlideIdx", 0) != slide) changed = true;
      WriteInt(clip.Obj, u"StartSlideIdx", slide);
    }
  }
  return changed;
}

// ---------------------------------------------------------------------------
// Audio presence

bool HasAudibleMusic(TIniFile* Project) {
  TIniObject* music = FindMusicObject(TIniFile::FindSection(Project, u"Main"));
  for (TIniObject* track = TIniList::FirstObject(music); track; track = TIniList::NextObject(music, track)) {
    if (!IsObjectOfClass(track, u"TMusicTrack") || ReadBool(track, u"IsMute", false)) continue;
    for (TIniObject* item = TIniList::FirstObject(track); item; item = TIniList::NextObject(track, item)) {
      if (!IsObjectOfClass(item, u"TMusicItem")) continue;
      const String file = ReadText(item, u"FileName");
      // A missing Volume counts as 100 and so as audible, but a missing Duration counts as 0 and
      // rules the item out.
      if (!file.empty() && FileExists(file) && ReadInt(item, u"Duration", 0) > 0 && ReadInt(item, u"Volume", 100) > 0)
        return true;
    }
  }
  return false;
}

// The sound settings are read from the clip when one is found, otherwise from the object itself.
// Any speed other than 1, or the use of UseSpeeds, counts as silent.
bool HasAudibleClip(TIniList* List, TIniList* Tracks) {
  for (TIniObject* o = TIniList::FirstObject(List); o; o = TIniList::NextObject(List, o)) {
    if (IsVideoOrAudio(o) && LowerCase(ExtractStoredFileExt(ReadText(o, u"FileName"))) != u".gif") {
      TIniList* source = o;
      const String guid = ReadText(o, u"ClipGUID");
      if (!guid.empty())
        if (TIniObject* clip = FindVideoClip(Tracks, guid)) source = clip;
      if (!ReadBool(source, u"Mute", false) && ReadFloat(source, u"FPSMultiplier", 1) == 1 &&
          !ReadBool(source, u"UseSpeeds", false))
        return true;
    }
    if (HasAudibleClip(o, Tracks)) return true;
  }
  return false;
}

bool HasAudibleVideo(TIniFile* Project) {
  TIniList* tracks = TIniFile::FindSection(Project, u"Tracks");
  bool audible = false;
  // The lambda returns the value it assigns, so the walk stops at the first audible slide.
  ForEachSlide(Project, [&](TIniList* slide, int32_t) { return audible = HasAudibleClip(slide, tracks); });
  if (audible) return true;
  TIniObject* effect = GetEffectObject(TIniFile::FindSection(Project, u"Main"), false);
  for (TIniObject* o = TIniList::FirstObject(effect); o; o = TIniList::NextObject(effect, o)) {
    if (!IsObjectOfClass(o, u"custom")) continue;
    for (int32_t i = 0; i < o->Count(); ++i) {
      TIniItem* item = o->Item(i);
      // Items named slide_ and more hold an effect name; the section of that effect, effect_ plus
      // the name, is searched like a slide.
      if (!item || !item->RawName().ToStr().starts_with(u"slide_")) continue;
      if (HasAudibleClip(FindEffectSection(Project, TIniItem::GetString(item)), tracks)) return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Stabilisation jobs

void CollectStabilizeJobs(TIniList* Obj, std::vector<String>& List, std::vector<double>& Starts,
                          std::vector<double>& Ends, std::vector<int32_t>& Strengths) {
  // The four lists run in parallel: one job adds one entry to each, so index i means the same
  // video in all of them. The end is start plus duration, so 2 and 5 give 7. Entries are appended
  // and nothing is cleared.
  for (TIniObject* o = TIniList::FirstObject(Obj); o; o = TIniList::NextObject(Obj, o)) {
    if (IsObjectOfClass(o, u"Video") && ReadBool(o, u"DoStabilize", false)) {
      List.push_back(ReadText(o, u"FileName"));
      const double start = ReadFloat(o, u"StartVideoTime", 0);
      Starts.push_back(start);
      Strengths.push_back(ReadInt(o, u"StabilizeStrength", 0));
      Ends.push_back(start + ReadFloat(o, u"Duration", 0));
    }
    CollectStabilizeJobs(o, List, Starts, Ends, Strengths);
  }
}

std::vector<String> CollectProjectStabilizeJobs(TIniFile* Project, std::vector<double>& Starts,
                                                std::vector<double>& Ends, std::vector<int32_t>& Strengths) {
  // Emptied first, because the returned file list starts empty and the indices of all four have to
  // match.
  Starts.clear();
  Ends.clear();
  Strengths.clear();
  std::vector<String> files;
  ForEachSlide(Project, [&](TIniList* slide, int32_t) {
    CollectStabilizeJobs(slide, files, Starts, Ends, Strengths);
    // False keeps the walk going, so the jobs of later slides are gathered too.
    return false;
  });
  return files;
}
