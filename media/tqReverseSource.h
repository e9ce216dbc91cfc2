// Reverse play. Decoders only run forward, so TReverseSource decodes the
// block of frames that ends at a requested index in one forward run, keeps
// them as planar YUV 4:2:0 images (TSimpleYUV) in a memory stream, and serves
// the frames before it from there. The output time line covers the played
// range mirrored: output time t shows source time EndTime + StartTime - t.
//
// Every write to the block store is checked: a frame that could not be
// stored whole is not recorded, and one that cannot be read back whole is
// decoded again, so a broken frame is never served. Blocks of very large
// frames are made shorter so that they fit the store.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "imaging/SysBitmap.h"
#include "media/tqVideoSource.h"

// Three 8-bit planes ("A8"): Y of Width x Height, U and V of
// (Width div 2) x (Height div 2). A new image is black.
class TSimpleYUV : public TYUVImage {
 public:
  TSimpleYUV(int32_t width, int32_t height);

  TRefPtr<TSysBitmap> YPlane;
  TRefPtr<TSysBitmap> UPlane;
  TRefPtr<TSysBitmap> VPlane;

  TSysBitmap* GetPlane(int32_t plane) override;
  bool ReleasePlane(int32_t plane, TSysBitmap* bitmap) override;
  void Commit() override {}

 protected:
  void Cleanup() override;
};

// Bytes of the stream form: 6 * (width div 2) * (height div 2).
int64_t SimpleYUVStreamSize(int32_t width, int32_t height);
// Writes the image at the stream's position, row pair by row pair (Y row 2i,
// Y row 2i + 1, U row i, V row i; for odd sizes the last Y column and row
// are not stored). False when the stream took fewer bytes than given.
bool WriteSimpleYUV(TStream* stream, TSimpleYUV* image);
// The image of that size stored at position; nil when the stream holds
// fewer bytes there. The unstored last column and row of odd sizes repeat
// their neighbours.
TSimpleYUV* ReadSimpleYUV(TStream* stream, int32_t width, int32_t height, int64_t position);

// Frames in one block of that frame size: 20, fewer when 20 frames would not
// fit the block store (at least 1).
int32_t ReverseBlockFrames(int32_t width, int32_t height);

struct TIndexPos {
  int32_t Index = -1;  // -1: empty slot
  int32_t Position = 0;
};

class TReverseSource : public TFrameSource {
 public:
  // Frames decoded in one forward run.
  static constexpr int32_t BlockFrames = 20;

  // Takes the inner source over; its parameters are copied, and the block
  // that ends at the last frame is decoded at once.
  explicit TReverseSource(TFrameSource* source);

  double FrameStep = 0;  // ms per frame, computed on first use
  TRefPtr<TSimpleYUV> Current;
  int32_t Cursor = 0;      // the index ReadNextFrame reads next; counts down
  TRefPtr<TStream> Cache;  // the decoded block (a TMemoryStream)
  std::vector<TIndexPos> Slots;
  TRefPtr<TFrameSource> Source;
  double StartTime = 0;
  double EndTime = 0;

  void SetRange(double startMs, double endMs);
  // Frames in one block: BlockFrames, fewer when that many frames would not
  // fit the store.
  int32_t BlockLength() const;

  // Makes the frame that shows at an output time current (with output
  // times); the next ReadNextFrame gives the frame after it on the output
  // time line.
  bool ReadFrameAt(double timeMs, TFrameInfo& info) override;
  bool ReadNextFrame(TFrameInfo& info) override;
  bool GetYUVImage(TYUVImage* image) override;
  bool GetBitmap(TSysBitmap* bitmap) override;
  double GetFrameTime(int32_t index, bool& isLast) override;
  bool DecodeFrame(int32_t index) override;
  int64_t TimeToFrame(double timeMs) override;

  // The image of an inner frame index, from the block store or from a new
  // block; the caller owns it. Nil without an inner source.
  TSimpleYUV* GetFrame(int32_t index);

 protected:
  void Cleanup() override;

 private:
  TSimpleYUV* ReadSourceFrame(int32_t index);
  bool EnsureFrameStep();
};
