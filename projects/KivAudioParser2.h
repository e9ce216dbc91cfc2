// The sound of a project as a flat list of timed tracks for the encoder: the
// music from the start of the show (laid again while the show goes on when
// it repeats), then one track per slide whose clips have sound. Every track
// is a composite sound description; nothing is decoded here.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "export/seams/ExportSeams.h"

class TIniFile;

struct TKivAudioTrackItem {
  String FileName;  // a composite sound description
  int32_t Start = 0;
  int32_t Length = 0;
  int32_t Kind = 0;  // 0 the project's music, 1 the sound of one slide
};

class TKivAudioParserImpl : public TKivAudioParser {
 public:
  std::vector<TKivAudioTrackItem> Tracks;
  int32_t Duration = 0;
  TIniFile* Project = nullptr;                 // not owned
  TKIVEffectManager* EffectManager = nullptr;  // not owned; may be nil
  int32_t SlidesCount = 0;
  bool MissingFound = false;
  bool NeedsParse = false;
  // The music files found missing or unusable, each once, in the order met.
  std::vector<String> Missing;

  // Nothing for a nil project.
  void Init(TIniFile* project, TKIVEffectManager* effectManager);
  // A nil project keeps the one given to Init; a second parse without a new
  // Init keeps the list. Never raises.
  void Parse(TIniFile* project);
  int32_t GetCount() const { return static_cast<int32_t>(Tracks.size()); }
  // Nil for an index out of range.
  const TKivAudioTrackItem* GetTrack(int32_t index) const;
  void ClearTracks() { Tracks.clear(); }
  TKivAudioTrackItem& AddTrack(const String& fileName, int32_t start, int32_t length, int32_t kind);
  // A music file is usable when named, present and no MIDI file; otherwise
  // it is remembered as missing.
  bool CheckFile(const String& fileName);

  // The pipeline's seam.
  bool Load(TIniFile* project, TKIVEffectManager* effects) override;
  int32_t TrackCount() const override { return GetCount(); }
  TKivAudioTrack Track(int32_t index) const override;
  int32_t ProjectLengthMs() const override { return Duration; }
  bool HasMissingFiles() const override { return MissingFound; }
  std::vector<String> MissingFiles() const override { return Missing; }

 private:
  void ParseTracks();
};

// ".mid", ".rmi" or ".kar", in any case.
bool IsMidiFileName(const String& fileName);

// Installs the project layer's track list into the export pipeline.
void InstallAudioParser();
