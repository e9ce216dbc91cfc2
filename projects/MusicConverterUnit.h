// The music of a project and the sound of a slide as composite sound
// descriptions: a Music object's tracks of items (shuffled, tied to slides,
// cross-faded or separated by pauses) and a slide's sound comment with the
// sounds of its clips.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "core/base/SysObj.h"
#include "projects/MusicConverterUtils.h"
#include "projects/tqGUIDStore.h"

class TIniFile;
class TIniList;
class TIniObject;
class TCompositeParams;

class TMusicOptionsReader : public TRefObject {
 public:
  // The project gives the slide starts and the items tied to slides ("Times"
  // is added when missing); nil gives a reader for clip sounds alone.
  explicit TMusicOptionsReader(TIniFile* project);

  int32_t Counter = 0;
  // Shuffle keys, drawn on first use; 0 = not yet drawn.
  std::array<int32_t, 256> RandomTable{};
  String MusicText;
  int32_t MusicDuration = 0;
  bool MusicRepeat = false;
  String SoundText;
  int32_t SoundDuration = 0;
  // One entry per collected entry of the last build (64-bit: a slide start
  // plus a pause may pass 32 bits).
  std::vector<int64_t> ItemSync;
  std::vector<int64_t> ItemLimit;
  std::vector<int32_t> SlideStarts;  // entry 0 = slide 1
  int32_t SlideCount = 0;
  TGUIDStore Links;
  // Limit of a sound comment in ms; 0 = none.
  int32_t MaxSoundLength = 0;
  // When set, an item whose file it refuses keeps its time but sounds
  // silent, as an item of volume 0 does.
  std::function<bool(const String& fileName)> FileUsable;

  // The music composite of the Music object (nil: none) into MusicText,
  // MusicDuration, MusicRepeat; the sound composite into SoundText and
  // SoundDuration.
  void Build(TIniList* music, const TExtraMusicItemArray& clips, bool noShuffle);
  void BuildSound(TIniList* soundComment, const TExtraMusicItemArray& clips);
  // The next shuffle key, 1 .. 16,776,960; the same sequence on every build
  // of this reader.
  int32_t NextRandom();

 private:
  enum TEntryKind { ekItem, ekTrack, ekSeparator };
  struct TEntry {
    TIniObject* Object = nullptr;
    TEntryKind Kind = ekItem;
  };
  void ScanMusicObject(TIniList* level, const TExtraMusicItemArray& clips);
  int64_t ItemSyncStart(TIniObject* item);
  void PlaceItem(TCompositeParams* composite, size_t index, const TEntry* next, bool first);

  // The reader's own generator: a preview and an encoder may build at once.
  std::mt19937 Random_;
  std::vector<TEntry> Entries_;
  bool Repeat_ = false;
  int64_t Position_ = 0;
  int64_t TrackLength_ = 0;
};

// Older projects' music keys ([Main] opt_music_count, opt_musicN and
// opt_lengthlistN; a slide's SubMusicK and Sound) as Music blocks of [Main]
// and of each slide; sections and blocks that have a Music block already
// are left alone, and the old keys stay. File names pass the converter's
// relocation with the project file and the old project folder.
void ConvertOldMusicKeys(TIniFile* document, const String& projectFileName, const String& oldProjectFolder);
// Not empty, not "@", and no ".mid", ".kar" or ".rmi" file.
bool IsUsableMusicFileName(const String& fileName);
