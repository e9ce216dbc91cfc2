// What the preview's music player has to play for one opened show: the main
// music as a play list and, for every slide in playing order, the slide's own
// sound, both as composite sound descriptions, with the show options that
// decide how the music follows the show.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "projects/tqKivSource2.h"

class TIniFile;
class TIniList;

struct TMusicItemInfo {
  String FileName;  // a composite sound text or a file
  double Start = 0;     // ms on the play list's own time line
  double Offset = 0;    // ms into the sound
  double Duration = 0;  // ms
};
using TMusicItemList = std::vector<TMusicItemInfo>;

class TPlayList : public TRefObject {
 public:
  explicit TPlayList(bool repeat = false) : Repeat(repeat) {}

  TMusicItemList Entries;
  int32_t Count = 0;
  double TotalLength = 0;  // the latest end of any entry
  bool Repeat = false;

  void Clear() { Count = 0; }
  // A copy of the entry; its index.
  int32_t Add(const TMusicItemInfo& entry);
  // An entry starting at the current total length.
  int32_t AddFile(const String& fileName, double duration);
  // Entry index mod Count, moved by whole rounds of the total length; an
  // empty entry for an empty list.
  TMusicItemInfo GetEntry(int32_t index) const;
};

class TSlideMusicInfo : public TRefObject {
 public:
  TKivSlideTime Time;
  String SoundText;  // empty: the slide has no sound
  double SoundDuration = 0;
};

class TKivMusicSource : public TRefObject {
 public:
  // Reads the show once; the source is not owned and must outlive this.
  explicit TKivMusicSource(TKivSourceImpl* source);

  bool Enabled = false;
  bool SyncMode = false;
  bool Repeat = false;
  bool WholeSlideLimit = true;

  int32_t SlideCount() const { return static_cast<int32_t>(SlideInfos_.size()); }
  // Nil outside 0 .. SlideCount - 1.
  TSlideMusicInfo* SlideInfo(int32_t index) const;
  double ShowLength() const;
  TPlayList* PlayList() const { return PlayList_.get(); }
  TKivSourceImpl* Source() const { return Source_; }

  // Where the sound of slide index (from 0) may end at the latest: the end of
  // the slide with the whole-slide limit; otherwise the end of the last
  // slide before the next slide whose sound comment names a file, or of the
  // show's last slide.
  double SoundExtent(int32_t index) const;

 private:
  void ReadSlideSounds();
  bool HasNamedComment(int32_t index) const;

  TKivSourceImpl* Source_ = nullptr;
  TIniFile* Project_ = nullptr;
  std::vector<TRefPtr<TSlideMusicInfo>> SlideInfos_;
  TRefPtr<TPlayList> PlayList_;
};
