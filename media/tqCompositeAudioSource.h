// The mixer: an audio source in the standard mix format that plays audio files
// placed on a time line, each from a chosen point of its file for a chosen
// time, optionally backwards, under volume envelopes, clipped to 16 bits.
// Items open their files when the mix first reaches them. Also the reverse
// source and the filter descriptions attached to items.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/zqTypes.h"
#include "core/io/tqStream.h"
#include "media/tqAudioSource.h"

class TCompositeAudioSource;
class TSourceItem;

// Whether items with a reverse filter play backwards (set at start).
extern std::atomic<bool> ReverseAudioEnabled;

// One envelope point: a byte offset from the item's start (bytes of the
// mixer's format) and a volume factor (1.0 = unity).
struct TVolumePoint {
  int64_t Pos = 0;
  float Factor = 1.0f;
};
using TVolumeArray = std::vector<TVolumePoint>;

// One envelope of an item, applied in 16.16 fixed point.
class TVolumeList : public TRefObject {
 public:
  explicit TVolumeList(TSourceItem* owner) : Owner(owner) {}

  TSourceItem* Owner = nullptr;
  // Sorted by Pos; a point joins after those with a smaller or equal Pos.
  TVolumeArray VolPoints;
  int32_t PointCount = 0;
  // The segment found last (a search hint).
  int32_t LastIndex = -1;

  void AddPoint(int64_t pos, float factor);
  // The point at or before offset (-1 before the first), starting the search
  // at LastIndex; the result is kept there.
  int32_t FindIndex(int64_t offset);
  // The stretch that starts at offset: its length (at most bytesLeft), the
  // factor at its start and its change per byte (0 when constant).
  void GetSegment(int64_t offset, int64_t bytesLeft, int64_t& length, double& factor, double& slope);
  // Scales the 16-bit samples of bytes bytes that lie at item offset offset.
  void Apply(int16_t* samples, int32_t bytes, int64_t offset, int32_t frameBytes);
};

// A filter description of an item. Kind 0 (reverse) is the only kind in use;
// Apply transforms nothing.
class TAudioFilter : public TRefObject {
 public:
  // Takes over the caller's reference of prev.
  TAudioFilter(TAudioFilter* prev, uint8_t kind, const String& param)
      : PrevFilter(TRefPtr<TAudioFilter>::Adopt(prev)), Kind(kind), Param(param) {}

  TRefPtr<TAudioFilter> PrevFilter;
  uint8_t Kind = 0;
  String Param;

  virtual TAudioSource* Apply(TAudioSource* source) { return source; }

 protected:
  void Cleanup() override;
};

constexpr uint8_t ReverseFilterKind = 0;

class TSourceItem : public TRefObject {
 public:
  TSourceItem(TCompositeAudioSource* owner, const String& fileName, double timeLine, double beginTime, double duration);

  TCompositeAudioSource* Owner = nullptr;
  String FileName;
  double TimeLine = 0;
  double BeginTime = 0;
  double Duration = 0;
  TRefPtr<TAudioFilter> Filter;
  TRefPtr<TAudioSource> Source;
  int64_t StartBytes = 0;
  int64_t LengthBytes = 0;
  TSourceItem* Next = nullptr;
  bool Finished = false;
  std::vector<TRefPtr<TVolumeList>> VolumeLists;
  int32_t VolumeListCount = 0;

  // The new filter becomes Filter, with the old one as its PrevFilter.
  TAudioFilter* AddFilter(uint8_t kind, const String& param);
  // X = ms from the item's start, Y = factor; the first min(high + 1, count)
  // points are used.
  TVolumeList* AddVolumeList(const TFloatPoint* points, int32_t high, int32_t count);
  // Frees Source; the item is not opened again.
  void Close();
  // Opens the source at the first mix; false when there is nothing to play.
  bool Open();
  // Mixes the item's part of the block that starts at the mixer's Position
  // into buffer (count bytes, silence where the item does not sound); false
  // when the item cannot open or is over.
  bool Mix(int16_t* buffer, int32_t count);

 protected:
  void Cleanup() override;
};

class TCompositeAudioSource : public TBlockAudioSource {
 public:
  // Opens names that OpenAudioSourceFile cannot (nested descriptions).
  using TOpenHook = std::function<TAudioSource*(const String& fileName, double positionMs)>;

  TCompositeAudioSource(double durationMs, double positionMs, int32_t sampleRate);

  // All items sorted by StartBytes.
  std::vector<TRefPtr<TSourceItem>> ItemArray;
  int32_t ItemCount = 0;
  // The first item not yet activated.
  int32_t NextItem = 0;
  int32_t BlockBytes = 0;
  int32_t BlockSamples = 0;
  std::vector<int16_t> Mix16;
  std::vector<int32_t> Mix32;
  TSourceItem* ActiveItems = nullptr;
  TOpenHook OpenHook;

  static constexpr int32_t BlockFrames = 16384;

  // Nil when the item would end at or before Position.
  TSourceItem* AddItem(const String& fileName, double timeLine, double beginTime, double duration);
  void ClearItems();
  // OpenHook or OpenAudioSourceFile, converted to the mixer's format; nil
  // when nothing is left to play.
  TAudioSource* OpenItemSource(const String& fileName, double startMs);

 protected:
  void Cleanup() override;
  int32_t ReadBlock(const uint8_t*& block) override;
};

// The first Size bytes of a source, delivered from the end backwards frame by
// frame, with silence for any part the source did not supply. Only those
// bytes are read and kept.
class TReverseAudioSource : public TBlockAudioSource {
 public:
  // Takes over the caller's reference of the source.
  TReverseAudioSource(TAudioSource* source, double durationMs);

  TRefPtr<TAudioSource> Source;
  TRefPtr<TMemoryStream> ReverseBuffer;
  std::vector<uint8_t> ReverseBlock;
  // End of the part not yet delivered, in buffer bytes.
  int64_t ReadEnd = 0;

  // A new buffer (the caller owns it).
  virtual TMemoryStream* CreateBuffer();
  virtual void FreeBuffer();

 protected:
  void Cleanup() override;
  int32_t ReadBlock(const uint8_t*& block) override;

 private:
  void FillBuffer();
};

// Reverses the order of the whole frames in the first bytes of buffer;
// nothing for a frame size below 1 or above bytes.
void ReverseFrames(uint8_t* buffer, int32_t bytes, int32_t frameSize);
