// The composite audio description: which audio file plays where on a sound
// track, from which point of the file, for how long, whether backwards and
// under which volume envelopes, plus envelopes on the whole track. Stored as a
// settings document in its one-line value form behind a fixed GUID; several
// descriptions written one after another are joined end to end when read.
// Times are milliseconds, volumes per mille (1000 = the file's own level).
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/zqTypes.h"
#include "core/containers/tqLists.h"

class TIniFile;

// The text that begins every description.
extern const String CompositeTextGUID;

// One point of an envelope.
class TVolumeItem : public TRefObject {
 public:
  TVolumeItem(int32_t time, int32_t volume) : Time(time), Volume(volume) {}
  int32_t Time = 0;
  int32_t Volume = 0;
};

// One envelope: its points in the order added (owned).
class TVolumeParams : public TRefObject {
 public:
  TVolumeParams();

  TRefPtr<TList> Points;

  TVolumeItem* AddPoint(int32_t time, int32_t volume);
  int32_t GetCount() const { return Points->Count(); }
  TVolumeItem* GetPoint(int32_t index) const { return Points->ItemAs<TVolumeItem>(index); }
  // One pair per point: X = Time, Y = Volume / divisor (below 2 counts as 1).
  void GetPoints(std::vector<TFloatPoint>& points, int32_t divisor) const;

 protected:
  void Cleanup() override;
};

// Envelopes that apply together (their factors multiply); owned.
class TVolumeParamsList : public TRefObject {
 public:
  TVolumeParamsList();

  TRefPtr<TList> Envelopes;

  // A new empty envelope, appended.
  TVolumeParams* Add();
  TVolumeParams* GetItem(int32_t index) const { return Envelopes->ItemAs<TVolumeParams>(index); }
  int32_t GetCount() const { return Envelopes->Count(); }

 protected:
  void Cleanup() override;
};

class TCompositeItem : public TRefObject {
 public:
  TCompositeItem();

  int32_t BeginTime = 0;
  TRefPtr<TVolumeParamsList> Volumes;
  String FileName;
  int32_t TimeLine = 0;
  int32_t Duration = 0;
  bool Reverse = false;

  TVolumeParams* NewVolumeParams() { return Volumes->Add(); }
  // An older project's volume text ("samples:volume" pairs separated by
  // commas; samples at 44,100 Hz, volumes in 16.16 fixed point) as one new
  // envelope, with times relative to startMs and cut at Duration.
  void ParseVolumePoints(const String& text, int32_t startMs);

 protected:
  void Cleanup() override;
};

class TCompositeParams : public TRefObject {
 public:
  TCompositeParams();

  TRefPtr<TList> Items;
  int32_t Duration = 0;
  // Envelopes on the whole track, or nil.
  TRefPtr<TVolumeParamsList> MainVolume;

  // The item factory.
  virtual TCompositeItem* CreateItem();

  TCompositeItem* AddItem(const String& fileName, int32_t timeLine);
  TCompositeItem* GetItem(int32_t index) const { return Items->ItemAs<TCompositeItem>(index); }
  int32_t GetCount() const { return Items->Count(); }
  // Takes the item out of the list and frees it; nothing when absent.
  void RemoveItem(TCompositeItem* item);
  // Empties the list (freeing the items when asked) and frees MainVolume.
  void Clear(bool freeItems);
  // Creates MainVolume when needed; a new envelope in it.
  TVolumeParams* NewMainVolumeParams();

  // The GUID followed by the document's value line; empty when the document
  // cannot be written.
  String SaveToText();
  // Replaces the contents with those of the text (joined when it holds
  // several descriptions); true when Duration > 0 and an item was read.
  bool LoadFromText(const String& text);

 protected:
  void Cleanup() override;
};

bool IsCompositeText(const String& text);
// GetAudioFileDuration, rounded; 0 when the file cannot be opened.
int32_t GetAudioFileDurationMs(const String& fileName);
