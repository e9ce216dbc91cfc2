/*
 * Loads a music block into tracks of files, edits them and writes them back. The block stores a
 * file's timing relative to the end of the file before it, while Start in memory is absolute;
 * PlaceFiles derives the one from the other and SaveToObject reverses it. A file whose GUID
 * SyncTime knows counts from its slide's time instead. TTrackListAuto answers SyncTime from Store
 * and SyncTimes, so both must be filled before LoadFromObject if files are to be tied to slides.
 */
#include "projects/tqKivMusicUtils.h"

#include <algorithm>
#include <limits>

#include "core/base/zqTypes.h"
#include "core/text/tqCaseFolding.h"
#include "documents/ini/tqIni.h"
#include "slides/project/tqKivUtils.h"

namespace {

// Times are summed in 64 bits and cut to 32 here, so an extreme sum stops at the limit instead of
// wrapping round.
int32_t Clamp32(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

TIniItem* Value(const TIniList* list, const char16_t* key) { return TIniList::FindValue(list, key); }
String ReadText(const TIniList* list, const char16_t* key) { return TIniItem::GetString(Value(list, key)); }
int32_t ReadInt(const TIniList* list, const char16_t* key, int32_t def) {
  return TIniItem::GetInteger(Value(list, key), def);
}
void WriteInt(TIniList* list, const char16_t* key, int32_t value) {
  TIniItem::SetInteger(TIniList::GetOrAddValue(list, key), value);
}

bool IsOwnedBlock(const TIniItem* item) {
  return IsObjectOfClass(item, u"TMusicTrack") || IsObjectOfClass(item, u"TMusicOptions");
}

}  // namespace

// ---- one track ----

int32_t TTrackFileList::AddFile() {
  // Growth moves the files in memory, so references into Files do not survive it; use the returned
  // index.
  if (Files.capacity() == 0) Files.reserve(8);
  if (Files.size() == Files.capacity()) Files.reserve(Files.capacity() * 2);
  Files.emplace_back();
  return Count() - 1;
}

void TTrackFileList::Delete(int32_t index) {
  if (index < 0 || index >= Count()) return;
  Files.erase(Files.begin() + index);
}

// True only when a sort ran, which tells the caller that earlier indexes no longer hold. Files
// with equal Start may then change places: starts 5, 5, 3 end with the two fives swapped.
bool TTrackFileList::SortByStart() {
  bool unsorted = false;
  for (size_t i = 1; i < Files.size() && !unsorted; ++i) unsorted = Files[i].Start < Files[i - 1].Start;
  if (!unsorted) return false;
  for (size_t i = 0; i < Files.size(); ++i)
    for (size_t j = i + 1; j < Files.size(); ++j)
      if (Files[j].Start < Files[i].Start) std::swap(Files[i], Files[j]);
  return true;
}

// ---- the list ----

TTrackList::TTrackList(TSyncTimeFunc syncTime) : SyncTime(std::move(syncTime)) {}

void TTrackList::Cleanup() {
  Tracks.clear();
  TRefObject::Cleanup();
}

TTrackFileList* TTrackList::GetTrack(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return Tracks[static_cast<size_t>(index)].get();
}

TTrackFileList* TTrackList::InsertTrack(int32_t index) {
  index = std::clamp(index, 0, Count());
  Tracks.insert(Tracks.begin() + index, MakeRef<TTrackFileList>());
  return Tracks[static_cast<size_t>(index)].get();
}

// The result says whether a comments track was already there: for a newly created one track is
// set, but the return value is false.
bool TTrackList::GetComments(TTrackFileList*& track, bool create) {
  for (const auto& t : Tracks)
    if (t->IsComments) {
      track = t.get();
      return true;
    }
  track = nullptr;
  if (create) {
    track = InsertTrack(0);
    track->IsComments = true;
  }
  return false;
}

void TTrackList::PlaceFiles(TTrackFileList* track, int32_t from) {
  // Starting at the present Length lets files added by a merge follow those already on the track.
  int64_t end = track->Length;
  for (int32_t i = std::max(from, 0); i < track->Count(); ++i) {
    TTrackFile& f = track->Files[static_cast<size_t>(i)];
    int32_t slide = -1, time = 0;
    // For a known GUID the slide's time replaces the running end, so Cross or Pause counts from
    // the slide. LinkedCount only goes up here, so from must skip files that were placed before.
    if (!f.GUID.empty() && SyncTime && SyncTime(f.GUID, slide, time)) {
      f.SlideIndex = slide;
      end = time;
      ++track->LinkedCount;
    } else {
      f.SlideIndex = -1;
    }
    // With end at 10000, Cross 2000 gives start 8000, and in mode 1 Pause 500 gives 10500. An
    // overlap cannot reach back before 0.
    const int64_t start = f.CrossMode == 1 ? end + f.Pause : std::max<int64_t>(end - f.Cross, 0);
    f.Start = Clamp32(start);
    end = start + f.Duration;
  }
  track->Length = Clamp32(end);
}

// False means that something was skipped or has no file name, not that loading stopped; an item
// with an empty FileName is kept.
bool TTrackList::LoadTrack(TTrackFileList* track, TIniList* block) {
  bool ok = true;
  track->IsComments = TIniItem::GetName(block) == u"Comments";
  track->FileName = ReadText(block, u"FileName");
  track->IsMute = TIniItem::GetBool(Value(block, u"IsMute"), false);
  track->Locked = TIniItem::GetBool(Value(block, u"Locked"), false);
  track->IsRandom = TIniItem::GetBool(Value(block, u"IsRandom"), false);
  const int32_t from = track->Count();
  for (TIniObject* o = TIniList::FirstObject(block); o; o = TIniList::NextObject(block, o)) {
    if (!IsObjectOfClass(o, u"TMusicItem")) {
      ok = false;
      continue;
    }
    TTrackFile& f = track->Files[static_cast<size_t>(track->AddFile())];
    f.GUID = ReadText(o, u"GUID");
    f.FileName = ReadText(o, u"FileName");
    f.CrossMode = ReadInt(o, u"CrossMode", 0);
    f.Cross = ReadInt(o, u"Cross", 0);
    f.Pause = ReadInt(o, u"Pause", 0);
    f.Duration = ReadInt(o, u"Duration", 0);
    f.StartTime = ReadInt(o, u"StartTime", 0);
    f.FadeIn = ReadInt(o, u"FadeIn", 0);
    f.FadeOut = ReadInt(o, u"FadeOut", 0);
    f.Volume = ReadInt(o, u"Volume", 100);
    f.VolumeParams = ReadText(o, u"VolumeParams");
    if (f.FileName.empty()) ok = false;
  }
  // Placing comes before sorting, because an item's timing refers to the item before it in the
  // block, and the sort mixes new files with old ones.
  PlaceFiles(track, from);
  track->SortByStart();
  return ok;
}

// In a merge the k-th track block goes into the k-th existing track, and surplus blocks become new
// tracks at the end. Files are added to the track, but its FileName and flags are replaced by the
// block's. Repeat and MuteVolume stay, and an options block then makes the result false.
bool TTrackList::LoadFromObject(TIniList* music, bool merge) {
  if (!merge) {
    Tracks.clear();
    LongestLength = 0;
    MuteVolume = 100;
    Repeat = false;
    HasLinked = false;
  }
  bool ok = true;
  int32_t k = 0;
  for (TIniObject* o = TIniList::FirstObject(music); o; o = TIniList::NextObject(music, o)) {
    if (IsObjectOfClass(o, u"TMusicTrack")) {
      TTrackFileList* track = k < Count() ? GetTrack(k) : InsertTrack(Count());
      ++k;
      if (!LoadTrack(track, o)) ok = false;
    } else if (!merge && IsObjectOfClass(o, u"TMusicOptions")) {
      Repeat = ReadInt(o, u"IsRepeat", 0) > 0;
      // 100 stands for no muting, so MuteVolume is read only when IsMute is set; SaveToObject
      // writes the two together by the same rule.
      MuteVolume = ReadInt(o, u"IsMute", 0) != 0 ? ReadInt(o, u"MuteVolume", 100) : 100;
    } else {
      ok = false;
    }
  }
  bool seenComments = false;
  for (const auto& t : Tracks) {
    if (t->IsComments) {
      // Only the first comments track keeps its mark, in line with GetComments, which stops at the
      // first one.
      if (seenComments) t->IsComments = false;
      seenComments = true;
    }
    if (t->LinkedCount > 0) HasLinked = true;
    LongestLength = std::max(LongestLength, t->Length);
  }
  return ok;
}

void TTrackList::SaveToObject(TIniList* music, const TFileFilter& filter) {
  if (!music) return;
  // Only the tracks and options belong to the list; the rest of the block
  // (its switches, a slide's sound comment, blocks of newer versions) stays
  // where it is, and the new blocks take the place of the old ones.
  int32_t at = -1, firstComment = -1;
  for (int32_t i = 0; i < music->Count();) {
    TIniItem* item = music->Item(i);
    if (IsOwnedBlock(item)) {
      // Later removals all lie behind at, so it stays right. After a removal the next item has
      // moved to i, so i is not advanced.
      if (at < 0) at = i;
      TRefObject::Free(TIniList::Extract(music, i));
      continue;
    }
    if (firstComment < 0 && IsObjectOfClass(item, u"TSoundComment")) firstComment = i;
    ++i;
  }
  // firstComment is used only when no block was removed, so its index has not shifted.
  if (at < 0) at = firstComment >= 0 ? firstComment : music->Count();
  auto place = [&](TIniObject* block) { TIniList::Insert(music, at++, block); };

  if (Repeat || MuteVolume != 100) {
    auto* options = new TIniObject(nullptr, u"Options", u"TMusicOptions");
    if (Repeat) WriteInt(options, u"IsRepeat", 1);
    if (MuteVolume != 100) {
      WriteInt(options, u"IsMute", 1);
      WriteInt(options, u"MuteVolume", MuteVolume);
    }
    place(options);
  }
  for (int32_t i = 0; i < Count(); ++i) {
    TTrackFileList* track = GetTrack(i);
    // The number is the place in the whole list, comments track included: with comments at 0 the
    // next block is Track1.
    auto* block =
        new TIniObject(nullptr, track->IsComments ? String(u"Comments") : u"Track" + IntToStr(i), u"TMusicTrack");
    if (!track->FileName.empty()) TIniList::WriteString(block, u"FileName", track->FileName);
    if (track->IsMute) WriteInt(block, u"IsMute", 1);
    if (track->Locked) WriteInt(block, u"Locked", 1);
    if (track->IsRandom) WriteInt(block, u"IsRandom", 1);
    int64_t end = 0;
    int32_t n = 0;
    for (int32_t r = 0; r < track->Count(); ++r) {
      // A filtered file does not move end, so the next one is measured from the last file written,
      // and n numbers the items without gaps.
      if (filter && !filter(track, r)) continue;
      const TTrackFile& f = track->Files[static_cast<size_t>(r)];
      auto* item = new TIniObject(nullptr, u"Item" + IntToStr(n++), u"TMusicItem");
      TIniList::WriteString(item, u"GUID", f.GUID);
      TIniList::WriteString(item, u"FileName", f.FileName);
      int32_t slide = -1, time = 0;
      if (f.SlideIndex >= 0 && !f.GUID.empty() && SyncTime && SyncTime(f.GUID, slide, time)) end = time;
      // The inverse of PlaceFiles. With end at 10000, Start 12000 becomes CrossMode 1 with Pause
      // 2000, and Start 8000 becomes Cross 2000. When both are equal nothing is written, as
      // LoadTrack's defaults already give that start.
      if (f.Start > end) {
        WriteInt(item, u"CrossMode", 1);
        WriteInt(item, u"Pause", Clamp32(f.Start - end));
      } else if (f.Start < end) {
        WriteInt(item, u"Cross", Clamp32(end - f.Start));
      }
      // Values equal to the defaults in LoadTrack are left out, so a default must be changed in
      // both places.
      if (f.Duration != 0) WriteInt(item, u"Duration", f.Duration);
      if (f.StartTime != 0) WriteInt(item, u"StartTime", f.StartTime);
      if (f.FadeIn != 0) WriteInt(item, u"FadeIn", f.FadeIn);
      if (f.FadeOut != 0) WriteInt(item, u"FadeOut", f.FadeOut);
      if (f.Volume != 100) WriteInt(item, u"Volume", f.Volume);
      if (!f.VolumeParams.empty()) TIniList::WriteString(item, u"VolumeParams", f.VolumeParams);
      end = int64_t{f.Start} + f.Duration;
      TIniList::Add(block, item);
    }
    place(block);
  }
}

// Returns how many files were tied. Without del they keep their Start and lose only the tie.
int32_t TTrackList::Unlink(bool del) {
  int32_t tied = 0;
  for (size_t t = 0; t < Tracks.size();) {
    TTrackFileList* track = Tracks[t].get();
    if (track->LinkedCount > 0) {
      // Runs backwards so that a Delete does not shift files still to be visited.
      for (int32_t r = track->Count() - 1; r >= 0; --r) {
        if (track->Files[static_cast<size_t>(r)].SlideIndex < 0) continue;
        ++tied;
        if (del)
          track->Delete(r);
        else
          track->Files[static_cast<size_t>(r)].SlideIndex = -1;
      }
      track->LinkedCount = 0;
      // Only a track that had linked files is dropped when empty. The next track then moves to t,
      // so t stays.
      if (track->Count() == 0) {
        Tracks.erase(Tracks.begin() + static_cast<std::ptrdiff_t>(t));
        continue;
      }
    }
    ++t;
  }
  HasLinked = false;
  return tied;
}

// ---- the project model's list ----

TTrackListAuto::TTrackListAuto()
    : TTrackList([this](const String& guid, int32_t& slide, int32_t& time) { return GetSyncTime(guid, slide, time); }) {
}

// New slides get time 0 and no links, and a smaller count cuts both lists. Store is left alone;
// GetSyncTime refuses its entries beyond the count.
void TTrackListAuto::SetSlideCount(int32_t count) {
  count = std::max(count, 0);
  if (count == SlideCount) return;
  SlideCount = count;
  SyncTimes.resize(static_cast<size_t>(count), 0);
  SlideLinks.resize(static_cast<size_t>(count));
}

void TTrackListAuto::SetSyncTimes(const std::vector<int32_t>& times) {
  SlideCount = static_cast<int32_t>(times.size());
  SyncTimes = times;
  SlideLinks.resize(times.size());
}

// The result says only that text was not empty; for a slide out of range nothing is stored. The
// text replaces the slide's links, whereas LinkFile appends to them.
bool TTrackListAuto::SetSlideLink(int32_t slide, const String& text) {
  if (text.empty()) return false;
  if (slide >= 0 && slide < SlideCount) {
    Store.AddList(slide, text);
    SlideLinks[static_cast<size_t>(slide)] = text;
  }
  return true;
}

bool TTrackListAuto::GetSyncTime(const String& guid, int32_t& slide, int32_t& time) {
  if (guid.empty()) return false;
  const int32_t index = Store.IndexOf(guid, -1);
  // On failure slide and time are left untouched.
  if (index < 0 || index >= SlideCount || static_cast<size_t>(index) >= SyncTimes.size()) return false;
  slide = index;
  time = SyncTimes[static_cast<size_t>(index)];
  return true;
}

// A file without a slide gets a new GUID too, but the result is then -1 and Modified is not set.
int32_t TTrackListAuto::RenewGUID(TTrackFileList* track, int32_t index) {
  if (!track || index < 0 || index >= track->Count()) return -1;
  TTrackFile& f = track->Files[static_cast<size_t>(index)];
  const String old = f.GUID;
  f.GUID = NewGuidText();
  const int32_t slide = f.SlideIndex;
  if (slide < 0 || slide >= SlideCount) return -1;
  String& links = SlideLinks[static_cast<size_t>(slide)];
  // SlideLinks runs a slide's GUIDs together in one text, so the old one is cut out where it is
  // found and the new one appended.
  if (!old.empty())
    if (const size_t at = links.find(old); at != String::npos) links.erase(at, old.size());
  if (!old.empty()) Store.Remove(old);
  links += f.GUID;
  Store.SetIndex(slide, f.GUID);
  Modified = true;
  return slide;
}

// Adds a copy of the record to the same track and ties the copy to the slide; the original stays
// as it is. Returns the index of the linked file, or -1 for an invalid argument.
int32_t TTrackListAuto::LinkFile(TTrackFileList* track, int32_t record, int32_t slide, bool newGuid, bool resort) {
  if (!track || record < 0 || record >= track->Count() || slide < 0 || slide >= SlideCount) return -1;
  TTrackFile copy = track->Files[static_cast<size_t>(record)];
  if (newGuid || copy.GUID.empty()) copy.GUID = NewGuidText();
  copy.SlideIndex = slide;
  Store.SetIndex(slide, copy.GUID);
  SlideLinks[static_cast<size_t>(slide)] += copy.GUID;
  Modified = true;
  const int64_t sync = SyncTimes[static_cast<size_t>(slide)];
  const int64_t offset = copy.CrossMode == 1 ? int64_t{copy.Pause} : -int64_t{copy.Cross};
  // The offset to the slide is kept unless it would put the start before 0. Sync 1000 with Cross
  // 3000 gives start 0 and kept -1000, so Cross becomes 1000; Pause 500 gives start 1500 and stays
  // 500. From these values PlaceFiles reaches the same start again.
  const int64_t start = std::max<int64_t>(sync + offset, 0);
  const int64_t kept = start - sync;
  if (kept < 0) {
    copy.CrossMode = 0;
    copy.Cross = Clamp32(-kept);
    copy.Pause = 0;
  } else {
    copy.CrossMode = 1;
    copy.Pause = Clamp32(kept);
    copy.Cross = 0;
  }
  copy.Start = Clamp32(start);
  const String guid = copy.GUID;
  const int32_t index = track->AddFile();
  track->Files[static_cast<size_t>(index)] = copy;
  ++track->LinkedCount;
  HasLinked = true;
  // The sort makes the index from AddFile stale, so the place is searched by GUID.
  if (resort && track->SortByStart()) {
    for (int32_t i = 0; i < track->Count(); ++i)
      if (track->Files[static_cast<size_t>(i)].GUID == guid) return i;
    return -1;
  }
  return index;
}
