/*
 * Turns the music objects of a project into composite audio descriptions, as text with a duration,
 * and converts older flat music keys into such objects. The constructor collects slide starts and
 * audio links once. Build then flattens the object tree into Entries_, shuffles tracks, works out
 * ItemSync and ItemLimit and lets PlaceItem lay out a track's items in turn, with Position_ and
 * TrackLength_ as running state; tracks overlay each other from time 0. BuildSound makes a second
 * description from the sound comment and the extra clips. ConvertOldMusicKeys writes the object
 * classes and keys that the reader looks for.
 */
#include "projects/MusicConverterUnit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/zqTypes.h"
#include "core/io/tqFileCopyUtils.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "media/tqCompositeAudio.h"
#include "slides/project/tqKivUtils.h"

namespace {

// Held in 64 bits so that sums of times can be compared with it without overflow.
constexpr int64_t NoLimit = std::numeric_limits<int32_t>::max();

TIniItem* Value(const TIniList* list, const char16_t* key) { return TIniList::FindValue(list, key); }
String ReadText(const TIniList* list, const char16_t* key) { return TIniItem::GetString(Value(list, key)); }
bool ReadBool(const TIniList* list, const char16_t* key, bool def) { return TIniItem::GetBool(Value(list, key), def); }
int64_t ReadInt(const TIniList* list, const char16_t* key, int32_t def) {
  return TIniItem::GetInteger(Value(list, key), def);
}

// Times are added up in 64 bits and cut to range only when stored: 3000000000 becomes 2147483647.
int32_t Clamp32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), NoLimit));
}

// The envelope of fades and volume (volume in per mille) over duration.
void AddFadeEnvelope(TCompositeItem* item, int64_t fadeIn, int64_t fadeOut, int64_t volume, int64_t duration) {
  if (fadeIn < 1 && fadeOut < 1 && volume == 1000) return;
  TVolumeParams* env = item->NewVolumeParams();
  if (fadeIn >= 1) {
    env->AddPoint(0, 0);
    env->AddPoint(Clamp32(fadeIn), Clamp32(volume));
  }
  // Volume 800 with fades of 2000 and 3000 over 10000 gives the points (0, 0), (2000, 800), (7000,
  // 800) and (10000, 0).
  if (fadeOut >= 1) {
    env->AddPoint(Clamp32(duration - fadeOut), Clamp32(volume));
    env->AddPoint(Clamp32(duration), 0);
  }
  // A flat level needs points of its own only where no fade has set them.
  if (volume != 1000 && env->GetCount() == 0) {
    env->AddPoint(0, Clamp32(volume));
    env->AddPoint(Clamp32(duration), Clamp32(volume));
  }
}

// The highest N of the sections "SlideN".
int32_t HighestSlideSection(TIniFile* project) {
  int32_t highest = 0;
  const TSectionList* sections = project->Sections();
  for (int32_t i = 0; i < TObjectList::GetCount(sections); ++i) {
    const String name = TIniItem::GetName(TSectionList::GetSection(sections, i));
    int32_t n = 0;
    // Slide12 gives 12, while a bare Slide or SlideShow is passed by; 0 is left when no section
    // matches.
    if (name.size() > 5 && SameTextIgnoreCase(name.substr(0, 5), u"Slide") && TryStrToInt(name.substr(5), n))
      highest = std::max(highest, n);
  }
  return highest;
}

}  // namespace

TMusicOptionsReader::TMusicOptionsReader(TIniFile* project) : Random_(std::random_device{}()) {
  if (!project) {
    // One start at 0 keeps SlideStarts from being empty without a project.
    SlideStarts.assign(1, 0);
    return;
  }
  TIniList* times = TIniFile::GetOrAddSection(project, u"Times");
  SlideCount = std::max<int32_t>(TIniItem::GetInteger(Value(times, u"opt_slidescount"), 0), 0);
  // Only a slide section can tie an item to a slide: a stored count far
  // beyond the last one must not size the arrays.
  const int32_t slides = std::min(SlideCount, HighestSlideSection(project));
  SlideStarts.assign(static_cast<size_t>(std::max(slides, 1)), 0);
  // Starts never run backwards: stored positions 5000, 3000 and 9000 become 5000, 5000 and 9000,
  // and a missing one takes its predecessor's. Slide 0 starts at 0.
  for (int32_t i = 1; i < slides; ++i) {
    const int32_t t = TIniItem::GetInteger(TIniList::FindIndexedValue(times, u"opt_synchpos", i), 0);
    SlideStarts[static_cast<size_t>(i)] = std::max(t, SlideStarts[static_cast<size_t>(i - 1)]);
  }
  for (int32_t i = 0; i < slides; ++i) {
    TIniList* slide = TIniFile::FindSection(project, u"Slide" + IntToStr(i + 1));
    if (!slide) continue;
    const String links = ReadText(slide, u"LinkedAudio");
    if (!links.empty()) Links.AddList(i, links);
  }
}

int32_t TMusicOptionsReader::NextRandom() {
  // Keys are drawn once and kept; 0 marks a free place, which is why drawing starts at 1. Build
  // sets Counter back to 0, so rebuilding the same items gives the same shuffled order. Past the
  // end of the table the keys repeat.
  int32_t& key = RandomTable[static_cast<size_t>(Counter) % RandomTable.size()];
  if (key == 0) key = std::uniform_int_distribution<int32_t>(1, 16776960)(Random_);
  ++Counter;
  return key;
}

// Start time of an item tied to a slide through its GUID, or -1 if it has none, is not linked or
// its slide lies outside SlideStarts. From a slide start of 10000, mode 0 with Cross 2000 gives
// 8000, and mode 1 with Pause 500 gives 10500.
int64_t TMusicOptionsReader::ItemSyncStart(TIniObject* item) {
  const String guid = ReadText(item, u"GUID");
  const int32_t slide = guid.empty() ? -1 : Links.IndexOf(guid, -1);
  if (slide < 0 || static_cast<size_t>(slide) >= SlideStarts.size()) return -1;
  int64_t t = SlideStarts[static_cast<size_t>(slide)];
  const int64_t mode = ReadInt(item, u"CrossMode", 0);
  if (mode == 0)
    t = std::max<int64_t>(t - std::max<int64_t>(ReadInt(item, u"Cross", 0), 0), 0);
  else if (mode == 1)
    t += std::max<int64_t>(ReadInt(item, u"Pause", 0), 0);
  return t;
}

void TMusicOptionsReader::ScanMusicObject(TIniList* level, const TExtraMusicItemArray& clips) {
  bool hasComment = false;
  for (TIniObject* o = TIniList::FirstObject(level); o; o = TIniList::NextObject(level, o)) {
    if (IsObjectOfClass(o, u"TMusicTrack")) {
      if (ReadBool(o, u"IsMute", false)) continue;
      // The marker must precede the items, because Build takes the entries that follow it as the
      // track.
      Entries_.push_back({o, ekTrack});
      ScanMusicObject(o, clips);
    } else if (IsObjectOfClass(o, u"TMusicItem")) {
      Entries_.push_back({o, ekItem});
    } else if (IsObjectOfClass(o, u"TMusicOptions")) {
      Repeat_ = ReadBool(o, u"IsRepeat", false);
    } else if (IsObjectOfClass(o, u"TSoundComment")) {
      hasComment = true;
      BuildSound(o, clips);
    }
  }
  if (!hasComment) BuildSound(nullptr, clips);
}

void TMusicOptionsReader::PlaceItem(TCompositeParams* composite, size_t index, const TEntry* next, bool first) {
  TIniObject* o = Entries_[index].Object;
  if (!IsObjectOfClass(o, u"TMusicItem")) return;
  const String fileName = ReadText(o, u"FileName");
  const int64_t startTime = ReadInt(o, u"StartTime", 0);
  int64_t duration = ReadInt(o, u"Duration", 0);
  int64_t mode = ReadInt(o, u"CrossMode", 0);
  int64_t cross = ReadInt(o, u"Cross", 0);
  int64_t pause = ReadInt(o, u"Pause", 0);
  const int64_t fadeIn = ReadInt(o, u"FadeIn", 0);
  const int64_t fadeOut = ReadInt(o, u"FadeOut", 0);
  const int64_t volume = ReadInt(o, u"Volume", 100) * 10;
  // A synced item jumps to its time; cross and pause are zeroed, since ItemSyncStart has already
  // counted them in.
  if (ItemSync[index] >= 0) {
    Position_ = TrackLength_ = ItemSync[index];
    mode = cross = pause = 0;
  }
  const int64_t place = mode == 0   ? Position_ - std::max<int64_t>(cross, 0)
                        : mode == 1 ? Position_ + std::max<int64_t>(pause, 0)
                                    : Position_;
  // The item is cut where a later synced item starts: place 4000, duration 9000 and limit 10000
  // leave 6000; a place past the limit leaves 0.
  if (place + duration > ItemLimit[index]) duration = std::max<int64_t>(ItemLimit[index] - place, 0);
  if (mode == 1 && pause >= 1) {
    Position_ += pause;
    TrackLength_ += pause;
  }
  TCompositeItem* item = composite->AddItem(fileName, Clamp32(Position_));
  item->BeginTime = Clamp32(startTime);
  item->Duration = Clamp32(duration);
  AddFadeEnvelope(item, fadeIn, fadeOut, volume, duration);
  TVolumeParams* crossEnvelope = nullptr;
  // The crossfade raises the item from 0 to 1000 and, unless it opens the track, pulls it back
  // over its predecessor: at Position_ 10000 with cross 2000 it starts at 8000.
  if (mode == 0 && cross >= 1) {
    crossEnvelope = item->NewVolumeParams();
    crossEnvelope->AddPoint(0, 0);
    crossEnvelope->AddPoint(Clamp32(cross), 1000);
    if (!first) {
      Position_ -= cross;
      TrackLength_ -= cross;
      item->TimeLine = Clamp32(std::max<int64_t>(int64_t{item->TimeLine} - cross, 0));
    }
  }
  // The other half of the crossfade: the item fades out over the next one's Cross, 7000 to 9000
  // for a duration of 9000 and a cross of 2000. A synced next item starts at its own time, so no
  // fade is made for it.
  if (next && next->Kind == ekItem) {
    const size_t n = static_cast<size_t>(next - Entries_.data());
    const int64_t nextCross = ReadInt(next->Object, u"Cross", 0);
    if (ItemSync[n] < 0 && ReadInt(next->Object, u"CrossMode", 0) == 0 && nextCross >= 1) {
      if (!crossEnvelope) crossEnvelope = item->NewVolumeParams();
      crossEnvelope->AddPoint(Clamp32(duration - nextCross), 1000);
      crossEnvelope->AddPoint(Clamp32(duration), 0);
    }
  }
  const String volumeParams = ReadText(o, u"VolumeParams");
  if (!volumeParams.empty()) item->ParseVolumePoints(volumeParams, Clamp32(startTime));
  Position_ += duration;
  TrackLength_ += duration;
  // Silent items keep their time: a missing or unusable file sounds as an
  // item of volume 0 does, so the rest of the music stays in place.
  // A nameless item goes too: it would end the item list when the text is
  // read back.
  if (volume == 0 || fileName.empty() || (FileUsable && !FileUsable(fileName))) composite->RemoveItem(item);
}

void TMusicOptionsReader::Build(TIniList* music, const TExtraMusicItemArray& clips, bool noShuffle) {
  Counter = 0;
  SoundText.clear();
  SoundDuration = 0;
  Entries_.clear();
  Repeat_ = false;
  Position_ = TrackLength_ = 0;
  int64_t longest = 0;
  TRefPtr<TCompositeParams> composite = MakeRef<TCompositeParams>();
  if (!music) {
    BuildSound(nullptr, clips);
  } else {
    ScanMusicObject(music, clips);
  }
  // Track markers become separators; a shuffled track's items are reordered
  // by their keys.
  for (size_t i = 0; i < Entries_.size(); ++i) {
    if (Entries_[i].Kind != ekTrack) continue;
    // IsRandom is read before the marker, and with it the object, is overwritten.
    const bool shuffle = !noShuffle && ReadBool(Entries_[i].Object, u"IsRandom", false);
    Entries_[i] = {nullptr, ekSeparator};
    if (!shuffle) continue;
    size_t end = i + 1;
    while (end < Entries_.size() && Entries_[end].Kind == ekItem) ++end;
    // Keys 900, 40 and 500 for items A, B and C give the order B, C, A; equal keys keep the stored
    // order.
    std::vector<std::pair<int32_t, TEntry>> keyed;
    for (size_t j = i + 1; j < end; ++j) keyed.emplace_back(NextRandom(), Entries_[j]);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t j = i + 1; j < end; ++j) Entries_[j] = keyed[j - i - 1].second;
  }
  // Empty tracks leave runs of separators. Folding these and dropping the last one ensures that an
  // item follows each separator, which the placing loop relies on when it steps over one.
  std::vector<TEntry> compact;
  for (const TEntry& e : Entries_) {
    if (e.Kind == ekSeparator && !compact.empty() && compact.back().Kind == ekSeparator) continue;
    compact.push_back(e);
  }
  if (!compact.empty() && compact.back().Kind == ekSeparator) compact.pop_back();
  Entries_.swap(compact);

  ItemSync.assign(Entries_.size(), -1);
  ItemLimit.assign(Entries_.size(), NoLimit);
  bool trackStarts = true;
  for (size_t i = 0; i < Entries_.size();) {
    // Items may stand outside of a track, so the first entry opens one even without a separator.
    // Each track starts at 0 again, and longest keeps the greatest length so far.
    if (trackStarts || Entries_[i].Kind == ekSeparator) {
      trackStarts = false;
      Position_ = 0;
      longest = std::max(longest, TrackLength_);
      TrackLength_ = 0;
      if (Entries_[i].Kind == ekSeparator) ++i;
      const size_t start = i;
      for (size_t j = start; j < Entries_.size() && Entries_[j].Kind != ekSeparator; ++j) {
        ItemLimit[j] = NoLimit;
        ItemSync[j] = ItemSyncStart(Entries_[j].Object);
        // Each earlier item of the track is limited by the earliest synced start behind it: starts
        // of 20000 and then 15000 limit the items before both to 15000.
        if (ItemSync[j] >= 0)
          for (size_t k = start; k < j; ++k) ItemLimit[k] = std::min(ItemLimit[k], ItemSync[j]);
      }
      continue;
    }
    const TEntry* next = i + 1 < Entries_.size() ? &Entries_[i + 1] : nullptr;
    // A TrackLength_ of 0 counts as the opening of the track, where there is no predecessor to
    // cross with.
    PlaceItem(composite.get(), i, next, TrackLength_ == 0);
    ++i;
  }
  // The last track has no separator after it, so its length is compared here.
  composite->Duration = Clamp32(std::max<int64_t>(std::max(longest, TrackLength_), 0));
  MusicText = composite->SaveToText();
  MusicDuration = composite->Duration;
  MusicRepeat = Repeat_;
}

void TMusicOptionsReader::BuildSound(TIniList* soundComment, const TExtraMusicItemArray& clips) {
  TRefPtr<TCompositeParams> composite = MakeRef<TCompositeParams>();
  int64_t end = 0;
  if (soundComment) {
    String fileName = ReadText(soundComment, u"FileName");
    if (LowerCase(fileName) == u"error") fileName.clear();
    const int64_t startTime = ReadInt(soundComment, u"StartTime", 0);
    const int64_t duration = ReadInt(soundComment, u"Duration", 0);
    const int64_t pause = std::max<int64_t>(ReadInt(soundComment, u"Pause", 0), 0);
    const int64_t fadeIn = ReadInt(soundComment, u"FadeIn", 0);
    const int64_t fadeOut = ReadInt(soundComment, u"FadeOut", 0);
    const int64_t volume = ReadInt(soundComment, u"Volume", 100) * 10;
    end = duration + pause;
    // A limit below 1 means none. Duration 8000 with pause 1000 ends at 9000, or at 6000 under a
    // MaxSoundLength of 6000.
    if (MaxSoundLength >= 1 && MaxSoundLength < end) end = MaxSoundLength;
    // Without a file the comment keeps its timing only: a nameless item
    // would end the description's item list when it is read back.
    if (!fileName.empty()) {
      TCompositeItem* item = composite->AddItem(fileName, Clamp32(pause));
      item->BeginTime = Clamp32(startTime);
      item->Duration = Clamp32(end);
      AddFadeEnvelope(item, fadeIn, fadeOut, volume, end);
      const String volumeParams = ReadText(soundComment, u"VolumeParams");
      if (!volumeParams.empty()) item->ParseVolumePoints(volumeParams, Clamp32(startTime));
    }
  }
  // Clips are not held to MaxSoundLength; one at 4000 that lasts 7000 stretches a shorter whole to
  // 11000.
  for (const TExtraMusicItem& clip : clips) {
    TCompositeItem* item = composite->AddItem(clip.FileName, clip.TimeLine);
    item->BeginTime = clip.BeginTime;
    item->Duration = clip.Duration;
    item->Reverse = clip.Reverse;
    if (clip.Volume != 1.0f) {
      // Rounded, not truncated: 0.35 as a float lies slightly below its decimal value and would
      // otherwise give 349 instead of 350.
      const int32_t v = static_cast<int32_t>(std::lround(static_cast<double>(clip.Volume) * 1000.0));
      TVolumeParams* env = item->NewVolumeParams();
      env->AddPoint(0, v);
      env->AddPoint(clip.Duration, v);
    }
    end = std::max(end, int64_t{clip.TimeLine} + clip.Duration);
  }
  composite->Duration = Clamp32(std::max<int64_t>(end, 0));
  SoundText = composite->SaveToText();
  SoundDuration = composite->Duration;
}

// ---- older music keys ----

#include "core/io/zqFileUtils.h"
#include "projects/converters/KivConvertTools.h"
#include "projects/converters/KivProjectConverter1.h"

bool IsUsableMusicFileName(const String& fileName) {
  if (fileName.empty() || fileName == u"@") return false;
  // These extensions are MIDI formats, which hold notes instead of sampled sound.
  String ext = LowerCase(ExtractStoredFileExt(fileName));
  return ext != u".mid" && ext != u".kar" && ext != u".rmi";
}

namespace {

// A stored length, or the file's own when that is below 1 (0 when it cannot
// be opened as audio).
int32_t MusicLength(const String& fileName, int32_t stored) {
  // Only a file that is there is opened: a name may also be a device or an
  // address that the media layer would go and fetch.
  if (stored >= 1) return stored;
  const String found = NormalizePathSeparators(fileName);
  return ConverterFileExists(found) ? GetAudioFileDurationMs(HostFileName(found)) : 0;
}

// Keys not written here fall back to the defaults in PlaceItem: no cross, pause or fades, and
// volume 100, which is 1000 per mille.
TIniObject* AddMusicItem(TIniList* track, const String& name, const String& fileName, int32_t duration) {
  TIniObject* item = kivconv::AddBlock(track, name, u"TMusicItem");
  kivconv::SetStr(item, u"FileName", fileName);
  kivconv::SetInt(item, u"StartTime", 0);
  kivconv::SetInt(item, u"Duration", duration);
  return item;
}

}  // namespace

// Adds Music objects built from the old keys and leaves those keys in place. A section that
// already has a Music object is skipped, so a second run adds nothing twice.
void ConvertOldMusicKeys(TIniFile* document, const String& projectFileName, const String& oldProjectFolder) {
  using namespace kivconv;
  if (!document) return;
  auto relocate = [&](const String& name) {
    return name.empty() ? name : RelocateStoredFileName(name, projectFileName, oldProjectFolder);
  };
  TIniList* main = TIniFile::GetOrAddSection(document, u"Main");
  if (!main) return;
  const bool rnd = ReadBool(main, u"opt_rndmusic", false);
  const bool rep = ReadBool(main, u"opt_repeatmusic", false);
  if (!TIniList::FindObjectOfClass(main, u"Music", u"Music")) {
    TIniObject* music = AddBlock(main, u"Music", u"Music");
    const int32_t count = ReadInt(main, u"opt_music_count", 0);
    if (count > 0) {
      TIniObject* track = AddBlock(music, u"Track1", u"TMusicTrack");
      SetInt(track, u"IsRandom", rnd ? 1 : 0);
      // Numbers past the highest key present name no file: a huge count
      // costs nothing.
      const int32_t last = std::min(count, HighestIndex(main, u"opt_music"));
      for (int32_t i = 1; i <= last; ++i) {
        TIniItem* key = TIniList::FindIndexedValue(main, u"opt_music", i);
        if (!key) continue;
        String file = relocate(TIniItem::GetString(key));
        if (!IsUsableMusicFileName(file)) continue;
        int32_t stored = TIniItem::GetInteger(TIniList::FindIndexedValue(main, u"opt_lengthlist", i), 0);
        // Items keep the number of their key, so skipped files leave gaps in the names.
        AddMusicItem(track, u"Item" + IntToStr(i), file, MusicLength(file, stored));
      }
    }
    SetInt(AddBlock(music, u"MusicOptions", u"TMusicOptions"), u"IsRepeat", rep ? 1 : 0);
  }
  // Files older than the [Times] section keep the slide count in [Main].
  TIniList* times = TIniFile::FindSection(document, u"Times");
  if (times == document || !HasKey(times, u"opt_slidescount")) times = main;
  const int32_t slides = ReadInt(times, u"opt_slidescount", 0);
  // Missing slide sections up to the count are made; a count far past the
  // slides of the file (a damaged value) makes at most a thousand.
  const int32_t limit = std::min(slides, std::max(HighestIndex(document, u"Slide", true), 1000));
  for (int32_t n = 1; n <= limit; ++n) {
    TIniList* slide = TIniFile::GetOrAddSection(document, u"Slide" + IntToStr(n));
    if (!slide || TIniList::FindObjectOfClass(slide, u"Music", u"Music")) continue;
    String sound = ReadStr(slide, u"Sound");
    // These placeholders are cleared before relocation, which passes an empty name through
    // unchanged, so they cannot turn into paths.
    if (LowerCase(sound) == u"error" || sound == u"@") sound.clear();
    sound = relocate(sound);
    const int32_t musicCount = ReadInt(slide, u"MusicCount", 0);
    const bool soundUsable = IsUsableMusicFileName(sound);
    if (musicCount < 1 && !soundUsable) continue;
    TIniObject* music = AddBlock(slide, u"Music", u"Music");
    if (musicCount > 0) {
      TIniObject* track = AddBlock(music, u"Track1", u"TMusicTrack");
      SetInt(track, u"IsRandom", 0);
      const int32_t last = std::min(musicCount, HighestIndex(slide, u"SubMusic"));
      for (int32_t k = 1; k <= last; ++k) {
        TIniItem* key = TIniList::FindIndexedValue(slide, u"SubMusic", k);
        if (!key) continue;
        String file = relocate(TIniItem::GetString(key));
        if (!IsUsableMusicFileName(file)) continue;
        int32_t stored = TIniItem::GetInteger(TIniList::FindIndexedValue(slide, u"SubMusicLength", k), 0);
        AddMusicItem(track, u"Item" + IntToStr(k), file, MusicLength(file, stored));
      }
    }
    if (soundUsable) {
      // The key is indexed by the slide number n, whereas SubMusicLength goes by the track item k.
      int32_t stored = TIniItem::GetInteger(TIniList::FindIndexedValue(slide, u"SoundLength", n), 0);
      TIniObject* comment = AddBlock(music, u"SoundComment", u"TSoundComment");
      SetStr(comment, u"FileName", sound);
      SetInt(comment, u"StartTime", 0);
      SetInt(comment, u"Duration", MusicLength(sound, stored));
    }
    SetInt(AddBlock(music, u"MusicOptions", u"TMusicOptions"), u"IsRepeat", 0);
  }
}
