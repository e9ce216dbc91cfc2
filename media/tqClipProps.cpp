/*
 * Connects clip records, which are lists of keyed values, to the media that plays them. A clip
 * that carries a ClipGUID can stand for another clip in the list, so most lookups go through
 * ResolveClip first. From the resolved record the code synchronises properties, derives file names
 * and unique captions, and builds a frame source, wrapped for variable speed or reverse play if
 * the clip asks for it. Timing queries go through a speed helper that the caller keeps between
 * calls.
 */
#include "media/tqClipProps.h"

#include <algorithm>

#include "core/base/zqTypes.h"
#include "core/io/tqFileCopyUtils.h"
#include "core/io/zqFileUtils.h"
#include "media/tqReverseSource.h"

namespace {

TIniItem* ClipValue(TIniList* Clip, const String& Key) { return TIniList::FindValue(Clip, Key); }

bool ClipBool(TIniList* Clip, const String& Key) { return TIniItem::GetBool(ClipValue(Clip, Key), false); }

int32_t ClipInteger(TIniList* Clip, const String& Key, int32_t Def) {
  return TIniItem::GetInteger(ClipValue(Clip, Key), Def);
}

double ClipFloat(TIniList* Clip, const String& Key) { return TIniItem::GetFloat(ClipValue(Clip, Key), 0); }

// The resolved clip's helper, made or reloaded.
TSpeedHelper* HelperFor(TRefPtr<TSpeedHelper>& Helper, TIniList* Clip, IClipObjectList* List) {
  TIniList* clip = ResolveClip(Clip, List);
  if (!Helper)
    Helper = MakeRef<TSpeedHelper>(clip);
  else
    Helper->Load(clip);
  return Helper.get();
}

}  // namespace

TIniList* FindVideoClip(IClipObjectList* List, const String& GUIDText) {
  return List ? List->FindVideoClip(GUIDText) : nullptr;
}

TIniList* FindVideoClipByCaption(IClipObjectList* List, const String& Caption) {
  return List->FindVideoClipByCaption(Caption);
}

const std::vector<String>& ClipPropertyNames() {
  // These are the keys that SyncClipProperties carries over; a key added here is copied between
  // clips from then on.
  static const std::vector<String> names = {
      u"FileName", u"LoadFromDisk",  u"Duration",  u"StartVideoTime", u"StartKIVTime", u"Mute",
      u"Reverse",  u"FPSMultiplier", u"UseSpeeds", u"Speeds",         u"DoDenoise",    u"DenoiseStrength",
  };
  return names;
}

bool SyncClipProperty(TIniList* Dest, TIniList* Source, const String& Key) {
  const TByteString value = TIniItem::GetRawValue(ClipValue(Source, Key));
  // An empty source value clears the one in Dest but never creates an item for it. The result is
  // true only if there was something to clear.
  if (value.GetLength() == 0) {
    TIniItem* item = ClipValue(Dest, Key);
    if (!item || item->RawValue().GetLength() == 0) return false;
    TIniItem::SetRawValue(item, TByteString());
    return true;
  }
  TIniItem* item = TIniList::ForcePath(Dest, Key);
  if (!item) return false;
  const TByteString& old = item->RawValue();
  // Equal bytes count as no change, so the caller is not told of an update that did nothing.
  if (old.GetLength() == value.GetLength() && old.Equals(value)) return false;
  return TIniItem::SetRawValue(item, value);
}

bool SyncClipProperties(TIniList* Dest, TIniList* Source) {
  bool changed = false;
  // The call stands left of the || on purpose: the other way round, the first change would
  // short-circuit the remaining keys.
  for (const String& key : ClipPropertyNames()) changed = SyncClipProperty(Dest, Source, key) || changed;
  return changed;
}

// Falls back to Clip itself when there is no list, no GUID or no match, so the result is null only
// if Clip is.
TIniList* ResolveClip(TIniList* Clip, IClipObjectList* List) {
  if (!List) return Clip;
  const String guid = TIniItem::GetString(ClipValue(Clip, u"ClipGUID"));
  if (guid.empty()) return Clip;
  TIniList* found = FindVideoClip(List, guid);
  return found ? found : Clip;
}

void GetClipFileName(String& Name, TIniList* Clip) {
  // A name that is already set wins; the clip is consulted only for an empty one.
  if (Name.empty()) Name = TIniItem::GetString(ClipValue(Clip, u"FileName"));
}

void GetReversedClipFileName(String& Name, TIniList* Clip, IClipObjectList* List) {
  GetClipFileName(Name, ResolveClip(Clip, List));
  std::reverse(Name.begin(), Name.end());
}

void GetUniqueClipName(String& Name, TIniList* Clip, IClipObjectList* List, bool KeepFullName) {
  GetClipFileName(Name, ResolveClip(Clip, List));
  // A full name is returned as it is, without being shortened to its title or checked against the
  // captions.
  if (KeepFullName) return;
  const String base = ExtractStoredFileTitle(Name);
  Name = base;
  if (!List || !FindVideoClipByCaption(List, base)) return;
  // Terminates: the list has finitely many captions.
  for (int32_t n = 2;; ++n) {
    String candidate = base + u" (" + IntToStr(n) + u")";
    if (!FindVideoClipByCaption(List, candidate)) {
      Name = candidate;
      return;
    }
  }
}

TFrameSource* CreateClipFrameSource(IClipFileAccessor* Accessor, TIniList* Clip, const TVideoExtParams& Options) {
  if (!Accessor) return nullptr;
  String name;
  GetClipFileName(name, Clip);
  Accessor->LocateFile(name);  // the answer does not matter: opening tells
  TStream* stream = ClipBool(Clip, u"LoadFromDisk") ? Accessor->OpenFileFromDisk(name) : Accessor->OpenStream(name);
  if (!stream) return nullptr;
  TFrameSource* source = CreateVideoSourceEx(stream, true, name, Options);
  if (!source) return nullptr;
  // Speeds take precedence: with UseSpeeds set, Reverse is not looked at and no reverse wrapper is
  // made.
  if (ClipBool(Clip, u"UseSpeeds")) {
    auto* speed = new TSpeedVideoSource(source);
    speed->LoadSpeeds(Clip);
    return speed;
  }
  if (ClipBool(Clip, u"Reverse")) {
    auto* reverse = new TReverseSource(source);
    const double start = ClipFloat(Clip, u"StartVideoTime");
    // The range is given as start and end, not length: StartVideoTime 5 and Duration 10 give 5 to
    // 15.
    reverse->SetRange(start, start + ClipFloat(Clip, u"Duration"));
    return reverse;
  }
  return source;
}

bool UpdateClipFrameSource(TRefPtr<TFrameSource>& Source, IClipFileAccessor* Accessor, TIniList* Clip,
                           IClipObjectList* List, bool UseHardware, bool MultiThreaded, bool ForEncoder) {
  TIniList* clip = ResolveClip(Clip, List);
  const bool wantsSpeeds = ClipBool(clip, u"UseSpeeds");
  auto* speed = dynamic_cast<TSpeedVideoSource*>(Source.get());
  // Rebuilds only when there is no source or when its kind no longer fits UseSpeeds. A change to
  // the other options alone keeps the current source; emptying Source forces a new one.
  if (!Source || wantsSpeeds != (speed != nullptr)) {
    // The old source is let go before the new one is opened, so Source does not hold both.
    Source.reset();
    TVideoExtParams options = DefaultVideoExtParams;
    options.UseHardware = UseHardware;
    options.MultiThreaded = MultiThreaded;
    options.ForEncoder = ForEncoder;
    options.DoStabilize = ClipBool(clip, u"DoStabilize");
    options.StabilizeStrength = ClipInteger(clip, u"StabilizeStrength", 10);
    options.DoDenoise = ClipBool(clip, u"DoDenoise");
    options.DenoiseStrength = ClipInteger(clip, u"DenoiseStrength", 0);
    options.Zoom = ClipInteger(clip, u"FFZoom", 0);
    Source = TRefPtr<TFrameSource>::Adopt(CreateClipFrameSource(Accessor, clip, options));
    // True means the source was replaced, even if creation failed and Source is now empty; the
    // next call then tries again.
    return true;
  }
  // speed cannot be null when wantsSpeeds is set, because the test above has already sent that
  // mismatch to the rebuild.
  return wantsSpeeds ? speed->LoadSpeeds(clip) : false;
}

// Helper may start out empty: the first query fills it, and the same reference can then serve the
// other queries and other clips.
double GetClipOutputStart(TRefPtr<TSpeedHelper>& Helper, TIniList* Clip, IClipObjectList* List) {
  return HelperFor(Helper, Clip, List)->GetOutputStart();
}

double GetClipOutputDuration(TRefPtr<TSpeedHelper>& Helper, TIniList* Clip, IClipObjectList* List) {
  return HelperFor(Helper, Clip, List)->GetOutputDuration();
}

double GetClipRate(TRefPtr<TSpeedHelper>& Helper, TIniList* Clip, IClipObjectList* List) {
  return HelperFor(Helper, Clip, List)->GetRate();
}

double GetClipKivStart(TRefPtr<TSpeedHelper>& Helper, TIniList* Clip, IClipObjectList* List) {
  return HelperFor(Helper, Clip, List)->GetKivStart();
}
