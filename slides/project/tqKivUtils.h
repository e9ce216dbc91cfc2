// Questions about a project while it is still a settings document, before any
// slide object exists: which files it uses, which object is a slide's main
// image or video, where its music, root container and transition effect are,
// when a video clip is first used; and a few edits on that tree (re-pointing
// file references, a slide's picture as an image object, an image object as
// a video object, GIF animation keys, GUIDs). Also the clip analysis over a
// whole project: clip masters, whether the project makes any sound, and the
// videos to stabilise before rendering.
//
// In a project an object block reads "object Name:Class"; the class is the
// word after the colon. Classes and key names compare ignoring case unless
// said otherwise. Sections "Main", "Tracks", "Times", "Slide1", "Slide2", ...
// (numbered from 1 without gaps); the video clips are "VideoClip" objects of
// "Tracks". Every query is nil-safe: a nil list gives nil, empty or false.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/SysObj.h"
#include "documents/ini/tqIni.h"
#include "media/tqClipProps.h"

// Whether an item is an object block of that class (ignoring case).
bool IsObjectOfClass(const TIniItem* Item, const char16_t* ClassName);

// ---------------------------------------------------------------------------
// File scanning

// Reports every file reference of a list's objects, and lets the handler
// re-point it.
class TKivFileScanner : public TRefObject {
 public:
  // (scanner, the object that holds the key, in/out file name, out changed,
  // load-from-disk flag, has-image-index flag). Setting Changed writes the
  // new name back.
  using TOnFile = std::function<void(TKivFileScanner* Scanner, TIniObject* Obj, String& FileName, bool& Changed,
                                     bool LoadFromDisk, bool HasImageIndex)>;
  TOnFile OnFile;

  // ScanObjects over List, with clip references resolved in Clips (the
  // "Tracks" section).
  void Scan(TIniList* List, TIniList* Clips, bool ReadLoadFromDisk);
  // For each direct object of List in order: its "ImageName" (a "Text"
  // object only with "Rasterize", no preset-mask or sized-text name, none
  // that the effect buffer replaces), else its "FileName" (music items;
  // videos and audio through their clip when "ClipGUID" is set), then its
  // own objects. A file is reported once per reference.
  void ScanObjects(TIniList* List, TIniList* Clips, bool ReadLoadFromDisk);
  // Calls OnFile with the key's text; when the handler changes it, an
  // object named like the old file's title (case-sensitive) takes the new
  // file's title as its name, and the key takes the new name.
  virtual void ProcessFile(TIniObject* Obj, TIniItem* Key, bool LoadFromDisk, bool HasImageIndex);
};

// ---------------------------------------------------------------------------
// Finding objects. "Direct" means the list's own object blocks in document
// order.

// The first direct "VideoClip" whose "ClipGUID" equals the GUID ignoring
// case.
TIniObject* FindVideoClip(TIniList* List, const String& ClipGUID);
// The first direct "VideoClip" whose "ClipCaption" equals the caption
// ignoring case.
TIniObject* FindVideoClipByCaption(TIniList* List, const String& Caption);

// The project's clips as the media layer's clip routines ask for them: the
// "VideoClip" objects of a "Tracks" list, which the object keeps alive.
class TKivClipObjectList : public IClipObjectList {
 public:
  explicit TKivClipObjectList(TIniList* Tracks) : Tracks_(TRefPtr<TIniList>::Share(Tracks)) {}
  TIniList* FindVideoClip(const String& GUIDText) override;
  TIniList* FindVideoClipByCaption(const String& Caption) override;

 private:
  TRefPtr<TIniList> Tracks_;
};

// The first direct "Root"; when there is none a new empty block
// "Container" of class "Root" appended to List.
TIniObject* GetRootObject(TIniList* List);
// The first direct "Music".
TIniObject* FindMusicObject(TIniList* List);
// The first direct "AnEffect"; with Create and none, a new block
// "TheEffect" with "ref" = "default" and "stdidx" = 0.
TIniObject* GetEffectObject(TIniList* List, bool Create);
// The first "Video" object below Obj, depth first (an object before its
// children).
TIniObject* FindVideoObject(TIniList* Obj);
// The first non-empty "FileName" of FindVideoObject of "Slide1", "Slide2",
// ... while the sections exist; else empty.
String FindFirstVideoFileName(TIniFile* Project);
// The section "effect_" + Name.
TIniList* FindEffectSection(TIniFile* Project, const String& Name);
// Whether List's subtree ("KeyPoint" objects and their contents skipped)
// holds a "Video" or "Audio" object of that "ClipGUID" (any when ClipGUID is
// empty), or with CheckImageFormats an "Image" whose "ImageName" is a TIFF,
// WebP, AVIF, HEIC/HEIF or PSD file.
bool HasClipObject(TIniList* List, const String& ClipGUID, bool CheckImageFormats);
// When the clip is first seen in the show, in the units of "Times": -1 when
// section "Main" or "Times" is missing or no slide (up to "opt_slidescount")
// holds the clip; 0 when slide 1 does; else "opt_synchpos" + (k - 1) of the
// first slide k that holds it.
double GetClipStartTime(TIniFile* Project, const String& ClipGUID);

// One image or video object with an "ImageIndex", as CollectImageObjects
// finds them.
struct TIniObjectWrapper {
  TIniObject* Obj = nullptr;
  TIniObject* Clip = nullptr;  // the "VideoClip" a video names through "ClipGUID"
  String FileName;             // what the object shows
  int32_t ImageIndex = 0;
};

// Depth first over objects that are not "KeyPoint": every "Image" and
// "Video" with a readable "ImageIndex" is appended to Out (a video's clip
// looked up in Clips when given); MinIndex becomes the lowest index seen.
void CollectImageObjects(TIniList* List, TIniList* Clips, std::vector<TIniObjectWrapper>& Out, int32_t& MinIndex);
// The objects with the wanted image index (Index below 0: the lowest found):
// with OnObject each is passed to it in order and the result is nil; without
// it the result is the last one (the main image: among equal indices the
// last in depth-first order wins).
TIniObject* FindMainImageObject(TIniList* List, const std::function<void(TIniObject*)>& OnObject, int32_t Index);
// The file of the main image object (lowest index, last of equals); empty
// when there is none.
String GetMainImageFileName(TIniList* List, TIniList* Clips);

// ---------------------------------------------------------------------------
// Edits

// Conversion of slides from older project versions.
class TKivSlideConverter : public TRefObject {
 public:
  // A slide with "ShowPic" (default true) and a "Picture" gets an image
  // object Image1 showing it ("FitMode" "None" with NoFit, else
  // "PlaceInto"), with a new GUID and an empty key frame KeyPoint1.
  static void ConvertShowPic(TIniList* Slide, bool NoFit);
};

// For a ".gif" file (any case) whose frames atlas loads with a tiles tag:
// "AnimColumns", "AnimRows", "AnimInterval" (the frame delays, joined by
// ","), "AnimRepCount" and "AnimCount" written into Obj. Nothing when the
// file is no GIF, does not load or is not animated.
void SetGifAnimationKeys(TIniList* Obj, const String& FileName);
// Makes an image object a video object: class "Video", "FileName",
// "Duration", "AutoRotate" 1, a new "GUID", the image-only keys removed.
void ConvertToVideoObject(TIniList* Obj, const String& FileName, int32_t Duration);
// Every object below List gets a new "GUID" when it has none or an empty
// one.
void AssignMissingGUIDs(TIniList* List);
// AssignMissingGUIDs below the "Music" object of section "Main".
void AssignMusicGUIDs(TIniFile* Project);

// ---------------------------------------------------------------------------
// Small text routines

// The file name without folder and extension.
String FileTitle(const String& Path);
// "<Index>:<Name>".
String MakeIndexedName(const String& Name, int32_t Index);
// The part after the first ":"; a text without one as it is.
String StripIndexedName(const String& Text);
// The decimal index of the first entry equal to Name (case-sensitive);
// empty when Name is empty or not among Names.
String NameToIndexText(const String& Name, const std::vector<String>& Names);
// The entry at the index Text holds as a decimal number; the first entry
// when Text is no number or out of range; Text itself when Names is empty.
String IndexTextToName(const String& Text, const std::vector<String>& Names);

// ---------------------------------------------------------------------------
// Clip masters

struct TClipItem {
  TIniObject* Obj = nullptr;  // the "VideoClip"
  String FirstUser;           // "GUID" of the first video or audio object using it
  String Master;              // "GUID" of the first user marked "Master"
};

// Grows to 128 entries at the first addition and doubles when full.
struct TClipStore {
  std::vector<TClipItem> Items;
  int32_t Count = 0;
  int32_t Capacity = 0;
  std::unordered_map<std::string, int32_t> Hash;  // UTF-8 "ClipGUID" -> index (the first of equals)

  void Clear();
  int32_t Add(const TClipItem& Item, const std::string& Key);
  // The index of the key; -1 when absent.
  int32_t IndexOf(const std::string& Key) const;
};

struct TObjItem {
  TIniObject* Obj = nullptr;  // a "Video" or "Audio" object
  int32_t SlideIndex = 0;     // 0-based
};

struct TObjectStore {
  std::vector<TObjItem> Items;
  int32_t Count = 0;
  int32_t Capacity = 0;
  std::unordered_map<std::string, int32_t> Hash;  // UTF-8 "GUID" -> index (the first of equals)

  void Clear();
  int32_t Add(const TObjItem& Item, const std::string& Key);
  int32_t IndexOf(const std::string& Key) const;
};

// The section of a name, or nil.
using TFindSectionFunc = std::function<TIniList*(const String& Name)>;

// Gives every clip of "Tracks" its master ("MasterID": the first user
// marked "Master", else a still valid earlier master, else the first user)
// and the 0-based slide of that master ("StartSlideIdx"). True when a master
// was set or a slide index changed.
bool UpdateClipMasters(const TFindSectionFunc& FindSection);
// Empties Clips and adds every direct "VideoClip" of Tracks.
void CollectVideoClips(TIniList* Tracks, TClipStore& Clips);
// Empties Users; when there are clips, CollectClipUsers over "Slide1",
// "Slide2", ... while they exist.
void CollectSlideClipUsers(const TFindSectionFunc& FindSection, TObjectStore& Users, TClipStore& Clips);
// Depth first over non-"KeyPoint" objects: every "Video" and "Audio" object
// is a user (SlideIndex = SlideNumber - 1); a clip it names records it as
// its first user and, when marked "Master", as its master.
void CollectClipUsers(TIniList* List, int32_t SlideNumber, TObjectStore& Users, TClipStore& Clips);

// ---------------------------------------------------------------------------
// Audio presence

// Whether a music item of an unmuted track of "Main"'s music names an
// existing file with a positive "Duration" and "Volume" (default 100).
bool HasAudibleMusic(TIniFile* Project);
// Whether a video or audio object of List (its clip in Tracks when it names
// one) plays sound: not a GIF, not muted, "FPSMultiplier" 1, no speed ramp.
bool HasAudibleClip(TIniList* List, TIniList* Tracks);
// HasAudibleClip over the slides, then over the effect sections that the
// "custom" objects of the show's transition effect name through their
// "slide_" items.
bool HasAudibleVideo(TIniFile* Project);

// ---------------------------------------------------------------------------
// Stabilisation jobs

// Every "Video" with "DoStabilize" below Obj (document order, nested ones
// too) appends its "FileName" to List and its start ("StartVideoTime"), end
// (start + "Duration") and "StabilizeStrength" to the arrays.
void CollectStabilizeJobs(TIniList* Obj, std::vector<String>& List, std::vector<double>& Starts,
                          std::vector<double>& Ends, std::vector<int32_t>& Strengths);
// The jobs of "Slide1", "Slide2", ... while they exist, in order; the
// arrays are emptied first.
std::vector<String> CollectProjectStabilizeJobs(TIniFile* Project, std::vector<double>& Starts,
                                                std::vector<double>& Ends, std::vector<int32_t>& Strengths);
