/*
 * Gathers once, in the constructor, what the player schedules: a play list for the main music and
 * one sound for each slide, cut to the time its slides allow. The options are read before the
 * slide sounds, whose limits depend on them. A failed build is logged and leaves just that music
 * or that slide silent. Afterwards the player reads the results, with GetEntry unrolling the list
 * into as many rounds as asked for.
 */
#include "engine/tqKivMusicSource2.h"

#include <algorithm>
#include <cmath>

#include "core/log/tqLog.h"
#include "core/text/tqCaseFolding.h"
#include "documents/ini/tqIni.h"
#include "projects/KivEffManager.h"
#include "projects/MusicConverterUnit.h"
#include "projects/MusicConverterUtils.h"
#include "projects/tqKivSlideRandom.h"
#include "slides/project/tqKivUtils.h"

// ---- TPlayList ----

int32_t TPlayList::Add(const TMusicItemInfo& entry) {
  // Entries is grown ahead of need to 1, 8, 16 and so on, so Count, not its size, tells how many
  // are real.
  if (static_cast<size_t>(Count) >= Entries.size()) {
    size_t capacity = Entries.empty() ? 1 : Entries.size() < 8 ? 8 : Entries.size() * 2;
    Entries.resize(std::max(capacity, static_cast<size_t>(Count) + 1));
  }
  Entries[static_cast<size_t>(Count)] = entry;
  // The latest end, not the sum: entries at 0 to 5000 and 3000 to 4000 give 5000.
  TotalLength = std::max(TotalLength, entry.Start + entry.Duration);
  return Count++;
}

int32_t TPlayList::AddFile(const String& fileName, double duration) {
  TMusicItemInfo entry;
  entry.FileName = fileName;
  entry.Start = TotalLength;
  entry.Duration = duration;
  return Add(entry);
}

TMusicItemInfo TPlayList::GetEntry(int32_t index) const {
  if (Count <= 0 || index < 0) return TMusicItemInfo();
  TMusicItemInfo entry = Entries[static_cast<size_t>(index % Count)];
  // Later rounds are shifted by the total length: with entries at 0 and 3000 and a total of 7000,
  // index 3 is the second entry, starting at 10000.
  if (index >= Count) entry.Start += static_cast<double>(index / Count) * TotalLength;
  return entry;
}

// ---- TKivMusicSource ----

TKivMusicSource::TKivMusicSource(TKivSourceImpl* source)
    : Source_(source), Project_(source ? source->Project() : nullptr), PlayList_(MakeRef<TPlayList>(false)) {
  if (!Project_) return;
  TIniObject* music = FindMusicObject(TIniFile::FindSection(Project_, u"Main"));
  // Leaves Enabled false, which also silences the slide sounds, as Schedule then lays nothing.
  if (music && TIniList::ReadBool(music, u"music_disable", false)) return;
  Enabled = true;
  try {
    TRefPtr<TMusicOptionsReader> reader = MakeRef<TMusicOptionsReader>(Project_);
    reader->Build(music, TExtraMusicItemArray(), true);
    if (reader->MusicDuration > 0) PlayList_->AddFile(reader->MusicText, reader->MusicDuration);
    Repeat = reader->MusicRepeat;
  } catch (...) {
    LogSwallowedException(u"Building the music of the show", u"the show plays without music");
    // Removes whatever was added before the failure; the slide sounds are still read.
    PlayList_->Clear();
  }
  PlayList_->Repeat = Repeat;
  SyncMode = TIniFile::ReadBool(Project_, u"Main", u"opt_syncmode", false);
  WholeSlideLimit = !TIniFile::ReadBool(Project_, u"Main", u"opt_fullyplaysound", false);
  ReadSlideSounds();
}

TSlideMusicInfo* TKivMusicSource::SlideInfo(int32_t index) const {
  if (index < 0 || index >= SlideCount()) return nullptr;
  return SlideInfos_[static_cast<size_t>(index)].get();
}

double TKivMusicSource::ShowLength() const { return Source_ ? Source_->ShowLength() : 0; }

bool TKivMusicSource::HasNamedComment(int32_t index) const {
  TIniObject* music = FindMusicObject(GetSlideSection(Project_, index));
  // A comment without a file name does not count, so it does not cut off an earlier slide's sound.
  for (TIniObject* o = TIniList::FirstObject(music); o; o = TIniList::NextObject(music, o))
    if (SameTextIgnoreCase(o->IniClassName(), u"TSoundComment") &&
        !TIniList::ReadString(o, u"FileName", u"").empty())
      return true;
  return false;
}

double TKivMusicSource::SoundExtent(int32_t index) const {
  const int32_t count = SlideCount();
  if (index < 0 || index >= count) return 0;
  if (WholeSlideLimit) return SlideInfos_[static_cast<size_t>(index)]->Time.End;
  // The sound may run on until the next slide with a named comment: if slide 3 has one, the sound
  // of slide 0 can last to the end of slide 2.
  for (int32_t j = index + 1; j < count; ++j)
    if (HasNamedComment(j)) return SlideInfos_[static_cast<size_t>(j - 1)]->Time.End;
  return SlideInfos_[static_cast<size_t>(count - 1)]->Time.End;
}

void TKivMusicSource::ReadSlideSounds() {
  const int32_t count = Source_->SlideCount();
  for (int32_t i = 0; i < count; ++i) {
    auto info = MakeRef<TSlideMusicInfo>();
    // All times are read before any sound is built, since SoundExtent looks at later slides.
    Source_->GetSlideTime(i, info->Time);
    SlideInfos_.push_back(info);
  }
  // One reader without a project serves every slide.
  TRefPtr<TMusicOptionsReader> reader = MakeRef<TMusicOptionsReader>(nullptr);
  for (int32_t i = 0; i < count; ++i) {
    TSlideMusicInfo* info = SlideInfos_[static_cast<size_t>(i)].get();
    try {
      TIniList* section = GetSlideSection(Project_, i);
      TIniObject* music = FindMusicObject(section);
      const TExtraMusicItemArray clips = GatherSlideClips(Project_, Source_->Effects(), section, 0, i + 1);
      if (!music && clips.empty()) continue;
      // 0 would mean no limit at all: a slide of no length still limits.
      const double limit = std::round(SoundExtent(i) - info->Time.Start);
      reader->MaxSoundLength = static_cast<int32_t>(std::clamp(limit, 1.0, 2147483647.0));
      // Cleared because the reader is shared; a slide that builds nothing would otherwise inherit
      // the previous slide's sound.
      reader->SoundText.clear();
      reader->SoundDuration = 0;
      reader->Build(music, clips, false);
      if (reader->SoundDuration > 0) {
        info->SoundText = reader->SoundText;
        info->SoundDuration = reader->SoundDuration;
      }
    } catch (...) {
      LogSwallowedException(u"Building the sound of a slide", u"the slide has no sound");
    }
  }
}
