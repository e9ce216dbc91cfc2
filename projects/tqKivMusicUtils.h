// The music block of a project in memory: tracks of music items, each item
// placed after the one before it (overlapping it by a cross-fade or after a
// pause) or tied to the start of a slide; loaded from and saved to the
// "Music" object block. Starts are never stored: they are derived again from
// the previous item's end, the item's cross-fade or pause and its slide tie.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "projects/tqGUIDStore.h"

class TIniList;

// One music item.
struct TTrackFile {
  String GUID;
  String FileName;
  int32_t Start = 0;  // place on the track's time line, ms
  int32_t Duration = 0;
  int32_t StartTime = 0;
  int32_t FadeIn = 0;
  int32_t FadeOut = 0;
  int32_t Volume = 100;  // percent
  String VolumeParams;
  int32_t SlideIndex = -1;  // the slide the item is tied to, -1 when none
  int32_t CrossMode = 0;    // 0 cross-fade by Cross, 1 after Pause
  int32_t Cross = 0;
  int32_t Pause = 0;
};
using TTrackFileArray = std::vector<TTrackFile>;

// One track.
class TTrackFileList : public TRefObject {
 public:
  TTrackFileArray Files;
  bool IsComments = false;
  String FileName;
  bool IsMute = false;
  bool Locked = false;
  bool IsRandom = false;  // its items are shuffled when played
  int32_t Length = 0;     // the end of its last placed item
  int32_t LinkedCount = 0;

  int32_t Count() const { return static_cast<int32_t>(Files.size()); }
  // A blank record (slide index -1) appended; its index.
  int32_t AddFile();
  // Nothing for an index out of range.
  void Delete(int32_t index);
  // True when the records were out of order and have been sorted by start.
  bool SortByStart();
};

class TTrackList : public TRefObject {
 public:
  // (GUID, slide out, sync time out): whether the GUID is tied to a slide.
  using TSyncTimeFunc = std::function<bool(const String& guid, int32_t& slide, int32_t& time)>;
  // Which records of a track are saved.
  using TFileFilter = std::function<bool(TTrackFileList* track, int32_t index)>;

  explicit TTrackList(TSyncTimeFunc syncTime = nullptr);

  std::vector<TRefPtr<TTrackFileList>> Tracks;
  TSyncTimeFunc SyncTime;
  int32_t LongestLength = 0;
  int32_t MuteVolume = 100;  // 100 = not muted
  bool Repeat = false;
  bool HasLinked = false;

  int32_t Count() const { return static_cast<int32_t>(Tracks.size()); }
  // Nil for an index out of range.
  TTrackFileList* GetTrack(int32_t index) const;
  // A new empty track at the index (clamped to 0 .. Count).
  TTrackFileList* InsertTrack(int32_t index);
  // The first comments track and true; when there is none, with create a
  // new one at index 0 (false), without create nil (false).
  bool GetComments(TTrackFileList*& track, bool create);
  // Reads the block's tracks (and, without merge, its options, replacing
  // what the list held). False when the block holds anything else or an
  // item without a file; what could be read is kept either way.
  bool LoadFromObject(TIniList* music, bool merge);
  // Writes the tracks and options into the block, replacing the tracks and
  // options it held; every other key and block of it stays.
  void SaveToObject(TIniList* music, const TFileFilter& filter = nullptr);
  // Every tied record of the tracks with ties is deleted (del) or untied; a
  // track left empty goes. The number of tied records.
  int32_t Unlink(bool del);

 protected:
  void Cleanup() override;
  bool LoadTrack(TTrackFileList* track, TIniList* block);
  void PlaceFiles(TTrackFileList* track, int32_t from);
};

// The track list of a project model: GUIDs of items tied to slides, the
// slides' sync times and their "LinkedAudio" texts.
class TTrackListAuto : public TTrackList {
 public:
  TTrackListAuto();

  TGUIDStore Store;
  std::vector<int32_t> SyncTimes;
  std::vector<String> SlideLinks;
  int32_t SlideCount = 0;
  bool Modified = false;

  void SetSlideCount(int32_t count);
  void SetSyncTimes(const std::vector<int32_t>& times);
  // Ties every braced GUID of a non-empty text to the slide and keeps the
  // text as its link; whether the text was non-empty.
  bool SetSlideLink(int32_t slide, const String& text);
  bool GetSyncTime(const String& guid, int32_t& slide, int32_t& time);
  // A new GUID for the record, carried into its slide's link; the slide
  // index (-1 when untied or out of range).
  int32_t RenewGUID(TTrackFileList* track, int32_t index);
  // A copy of the record appended to the track, tied to the slide, keeping
  // as much of its cross-fade or pause as the slide's start allows; the
  // record's index (after re-sorting when asked; -1 when not found or the
  // slide or record is out of range).
  int32_t LinkFile(TTrackFileList* track, int32_t record, int32_t slide, bool newGuid, bool resort);
};
