/*
 * Serves an inner forward-only source backwards. A read by time turns the output time into an
 * inner frame index and stores it in Cursor; each further read takes the frame at Cursor and
 * counts down. GetFrame answers from the block store when Slots lists the index, and otherwise
 * decodes a whole block that ends there and refills Slots and Cache together. The picture lands in
 * Current, which GetYUVImage and GetBitmap copy out, so a read has to succeed before either of
 * them.
 */
#include "media/tqReverseSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/zqTypes.h"
#include "core/log/tqLog.h"
#include "imaging/tqPixelFormat.h"
#include "media/ffmpeg/FFMpegUtils2.h"
#include "media/tqFloatColorUtils.h"
#include "core/log/tqLog.h"

namespace {

constexpr uint8_t BlackLuma = 16;
constexpr uint8_t NeutralChroma = 128;

TSysBitmap* NewPlane(int32_t width, int32_t height, uint8_t value) {
  // Half of a width or height of 1 is 0, so both are raised to 1 and each plane has at least one
  // pixel.
  TSysBitmap* plane = NewSysBitmap(std::max(width, 1), std::max(height, 1), GetPixelFormat(u"A8"));
  for (int32_t y = 0; y < plane->Height; ++y) std::memset(plane->Row8(y), value, static_cast<size_t>(plane->Width));
  return plane;
}

void Warn(const String& text) { GetDebugLog()->Add(u"reverse: " + text); }

// Copies the overlapping area of two 8-bit planes; columns and rows that the
// destination has beyond the source repeat the source's last ones.
bool CopyPlane8(TSysBitmap* dest, TSysBitmap* source) {
  if (!dest || !source || dest->GetBytesPerPixel() != 1 || source->GetBytesPerPixel() != 1) return false;
  if (source->Width < 1 || source->Height < 1) return false;
  const int32_t w = std::min(dest->Width, source->Width);
  for (int32_t y = 0; y < dest->Height; ++y) {
    const uint8_t* in = source->Row8(std::min(y, source->Height - 1));
    uint8_t* out = dest->Row8(y);
    std::memcpy(out, in, static_cast<size_t>(w));
    // A destination of width 6 fed from width 4 gets columns 4 and 5 from source column 3; a
    // narrower destination is simply cropped.
    for (int32_t x = w; x < dest->Width; ++x) out[x] = in[source->Width - 1];
  }
  return true;
}

// The last column and row of Y that odd sizes do not store.
void RepeatUnstoredEdges(TSimpleYUV* image) {
  TSysBitmap* y = image->YPlane.get();
  // For 5 x 5 both are 4: column 4 is filled from column 3 in rows 0 to 3, then row 4 copies row
  // 3. The column has to come first, because the row copy takes the corner pixel from it.
  const int32_t w2 = 2 * (image->Width / 2), h2 = 2 * (image->Height / 2);
  if (w2 < 1 || h2 < 1) return;
  if (image->Width > w2)
    for (int32_t row = 0; row < h2; ++row) y->Row8(row)[w2] = y->Row8(row)[w2 - 1];
  if (image->Height > h2) std::memcpy(y->Row8(h2), y->Row8(h2 - 1), static_cast<size_t>(image->Width));
}

}  // namespace

// ---- TSimpleYUV ----

TSimpleYUV::TSimpleYUV(int32_t width, int32_t height) : TYUVImage(width, height) {
  YPlane = TRefPtr<TSysBitmap>::Adopt(NewPlane(width, height, BlackLuma));
  UPlane = TRefPtr<TSysBitmap>::Adopt(NewPlane(width / 2, height / 2, NeutralChroma));
  VPlane = TRefPtr<TSysBitmap>::Adopt(NewPlane(width / 2, height / 2, NeutralChroma));
}

void TSimpleYUV::Cleanup() {
  YPlane.reset();
  UPlane.reset();
  VPlane.reset();
  TYUVImage::Cleanup();
}

TSysBitmap* TSimpleYUV::GetPlane(int32_t plane) {
  switch (plane) {
    case YUVPlaneY:
      return YPlane.get();
    case YUVPlaneU:
      return UPlane.get();
    case YUVPlaneV:
      return VPlane.get();
    default:
      return nullptr;
  }
}

// GetPlane lends pointers to planes the image itself owns, so there is nothing to give back.
bool TSimpleYUV::ReleasePlane(int32_t, TSysBitmap*) { return true; }

// ---- stream form ----

int64_t SimpleYUVStreamSize(int32_t width, int32_t height) {
  if (width < 2 || height < 2) return 0;
  // Each 2 x 2 block of pixels takes four Y bytes, one U and one V. A 1920 x 1080 frame is 6 * 960
  // * 540 = 3110400 bytes.
  return 6 * static_cast<int64_t>(width / 2) * (height / 2);
}

bool WriteSimpleYUV(TStream* stream, TSimpleYUV* image) {
  if (!stream || !image) return false;
  const int32_t cw = image->Width / 2, ch = image->Height / 2;
  try {
    for (int32_t i = 0; i < ch; ++i) {
      if (stream->Write(image->YPlane->Row8(2 * i), 2 * cw, 2 * cw) != 2 * cw) return false;
      // The order of these four writes is the stored format; ReadSimpleYUV has to read in the same
      // order. A failure part way leaves the stream position behind the bytes already taken, and
      // the caller has to move it back.
      if (stream->Write(image->YPlane->Row8(2 * i + 1), 2 * cw, 2 * cw) != 2 * cw) return false;
      if (stream->Write(image->UPlane->Row8(i), cw, cw) != cw) return false;
      if (stream->Write(image->VPlane->Row8(i), cw, cw) != cw) return false;
    }
  } catch (...) {
    LogSwallowedException(u"reverse: writing a frame to the block store", u"the frame is not stored");
    return false;
  }
  return true;
}

TSimpleYUV* ReadSimpleYUV(TStream* stream, int32_t width, int32_t height, int64_t position) {
  if (!stream) return nullptr;
  TRefPtr<TSimpleYUV> image = MakeRef<TSimpleYUV>(width, height);
  const int32_t cw = width / 2, ch = height / 2;
  bool ok = true;
  try {
    stream->SetPosition(position);
    for (int32_t i = 0; i < ch && ok; ++i) {
      ok = stream->Read(image->YPlane->Row8(2 * i), 2 * cw, 2 * cw) == 2 * cw &&
           stream->Read(image->YPlane->Row8(2 * i + 1), 2 * cw, 2 * cw) == 2 * cw &&
           stream->Read(image->UPlane->Row8(i), cw, cw) == cw && stream->Read(image->VPlane->Row8(i), cw, cw) == cw;
    }
  } catch (...) {
    LogSwallowedException(u"reverse: reading a frame from the block store", u"the frame is decoded again");
    ok = false;
  }
  // A short read or an exception drops the partly filled image here, so the caller gets a whole
  // frame or nil.
  if (!ok) return nullptr;
  RepeatUnstoredEdges(image.get());
  return image.release();
}

// ---- TReverseSource ----

TReverseSource::TReverseSource(TFrameSource* source) : Source(TRefPtr<TFrameSource>::Adopt(source)) {
  if (Source) Params = Source->Params;
  Cursor = Params.FrameCount - 1;
  // The slot count fixes the block length for GetFrame, and it depends on the frame size, so
  // Params has to be copied before this.
  Slots.assign(static_cast<size_t>(BlockLength()), TIndexPos());
  Cache = MakeRef<TMemoryStream>();
  StartTime = 0;
  EndTime = GetDurationMs();
  TFrameInfo scratch;
  // Output time 0 is the last frame, so this fills the store with the final block. Cache, Slots
  // and the time range have to be set by now, since the read uses them all.
  ReadFrameAt(0, scratch);
  // Construction only warms the block at the end up: reading still starts
  // at the last frame.
  Cursor = Params.FrameCount - 1;
}

void TReverseSource::Cleanup() {
  Current.reset();
  Cache.reset();
  Source.reset();
  TFrameSource::Cleanup();
}

// Cursor stays where it was, so a ReadFrameAt is needed to move into the new range. Stored frames
// stay valid because Slots goes by inner index, not by time.
void TReverseSource::SetRange(double startMs, double endMs) {
  StartTime = startMs;
  EndTime = endMs;
}

int32_t ReverseBlockFrames(int32_t width, int32_t height) {
  const int64_t frameBytes = SimpleYUVStreamSize(width, height);
  // A frame without stored bytes would make the division below divide by zero.
  if (frameBytes <= 0) return TReverseSource::BlockFrames;
  return static_cast<int32_t>(
      std::clamp<int64_t>((MemoryStreamLimit - 1) / frameBytes, 1, TReverseSource::BlockFrames));
}

int32_t TReverseSource::BlockLength() const { return ReverseBlockFrames(Params.Width, Params.Height); }

bool TReverseSource::EnsureFrameStep() {
  if (!(Params.FrameRate > 0)) return false;
  // Zero stands for not computed yet; once set, the step is kept.
  if (FrameStep == 0) FrameStep = 1000.0 / Params.FrameRate;
  return true;
}

int64_t TReverseSource::TimeToFrame(double timeMs) {
  const double f = std::trunc((EndTime - (timeMs - StartTime)) * Params.FrameRate * 0.001);
  // NaN, infinity and values beyond the 64-bit range cannot be cast, so they answer frame 0.
  if (!std::isfinite(f) || std::fabs(f) > 9.2e18) return 0;
  return static_cast<int64_t>(f);
}

double TReverseSource::GetFrameTime(int32_t index, bool& isLast) {
  if (!EnsureFrameStep()) return 0;
  const double t = EndTime - (index * FrameStep - StartTime);
  // Played backwards the frame shows until output time t: the last one is
  // the frame that shows until the range's end (within half a frame, for
  // rounding), the first frame of the range.
  isLast = t + 0.5 * FrameStep >= EndTime;
  return t;
}

bool TReverseSource::ReadFrameAt(double timeMs, TFrameInfo& info) {
  if (!Source) return false;
  if (!std::isnan(Params.FrameRate) && !(Params.FrameRate > 0)) return false;
  if (!EnsureFrameStep()) return false;
  // Frame i covers the output interval [T(i + 1), T(i)): the frame at a time
  // is the one whose mirrored interval holds it.
  const double x = (EndTime - (timeMs - StartTime)) * Params.FrameRate * 0.001;
  // At 25 frames a second and a range of 0 to 1000 ms, time 0 gives x = 25 and index 24, and time
  // 40 gives x = 24 and index 23. The small subtraction keeps an x that rounding left just above a
  // whole number from landing one frame too high.
  const double index = std::ceil(x - 1e-6) - 1;
  if (!std::isfinite(index) || std::fabs(index) > 2e9) return false;
  Cursor = static_cast<int32_t>(index);
  return ReadNextFrame(info);
}

bool TReverseSource::ReadNextFrame(TFrameInfo& info) {
  // Reading ends at inner frame 0, not at the range's start; the latter is only reported through
  // info.IsLast.
  if (Cursor < 0) return false;
  const bool ok = ReadFrame(Cursor, info);
  // Counts down after a failed read too, so one bad frame does not hold up the rest.
  --Cursor;
  // ReadFrame takes Time from this index and NextTime from index + 1, but mirrored times fall as
  // the index grows. With a range of 0 to 1000 ms at 25 frames a second, frame 24 comes back as 40
  // and 0 and leaves as 0 and 40.
  std::swap(info.Time, info.NextTime);
  return ok;
}

bool TReverseSource::DecodeFrame(int32_t index) {
  if (!Source) return false;
  Current.reset();
  Current = TRefPtr<TSimpleYUV>::Adopt(GetFrame(index));
  return Current != nullptr;
}

TSimpleYUV* TReverseSource::ReadSourceFrame(int32_t index) {
  // The inner source's times run forward and are dropped; output times come from GetFrameTime
  // here.
  TFrameInfo scratch;
  if (!Source->ReadFrame(index, scratch)) return nullptr;
  TRefPtr<TSimpleYUV> image = MakeRef<TSimpleYUV>(Params.Width, Params.Height);
  if (!Source->GetYUVImage(image.get())) return nullptr;
  return image.release();
}

TSimpleYUV* TReverseSource::GetFrame(int32_t index) {
  if (!Source || !Cache) return nullptr;
  for (const TIndexPos& slot : Slots) {
    if (slot.Index != index) continue;
    if (TSimpleYUV* image = ReadSimpleYUV(Cache.get(), Params.Width, Params.Height, slot.Position)) return image;
    Warn(u"frame " + IntToStr(index) + u" could not be read back from the block store; decoding it again");
    break;
  }
  // A new block that ends at the index, decoded in one forward run.
  const int32_t length = static_cast<int32_t>(Slots.size());
  try {
    Cache->SetPosition(0);
    const int64_t blockBytes = SimpleYUVStreamSize(Params.Width, Params.Height) * length;
    if (Cache->GetSize() < blockBytes) Cache->SetSize(blockBytes);
  } catch (...) {
    LogSwallowedException(u"reverse: making room in the block store", u"the writes find out what it can take");
  }
  TRefPtr<TSimpleYUV> answer;
  for (int32_t k = 0; k < length; ++k) {
    // With 20 slots, index 99 decodes 80 to 99; 98 down to 80 then come from the store, and 79
    // starts the next block.
    const int32_t i = index - (length - 1) + k;
    TRefPtr<TSimpleYUV> image = TRefPtr<TSimpleYUV>::Adopt(ReadSourceFrame(i));
    TIndexPos& slot = Slots[static_cast<size_t>(k)];
    // The slot is emptied before the write, since its old position points at bytes this block
    // overwrites.
    slot = TIndexPos();
    if (image) {
      const int64_t position = Cache->GetPosition();
      if (position <= INT32_MAX && WriteSimpleYUV(Cache.get(), image.get())) {
        slot.Index = i;
        slot.Position = static_cast<int32_t>(position);
      } else {
        // Not stored whole: not recorded, so it is decoded again when asked.
        Warn(u"frame " + IntToStr(i) + u" does not fit the block store");
        try {
          // Goes back over a partly written frame so that the next one starts at the same place.
          Cache->SetPosition(position);
        } catch (...) {
          LogSwallowedException(u"reverse: going back in the block store", u"the next frame is written after it");
        }
      }
    } else {
      // A frame the inner source cannot give is answered as a black image and not recorded, so a
      // later request tries it again.
      image = MakeRef<TSimpleYUV>(Params.Width, Params.Height);
    }
    if (k == length - 1) answer = std::move(image);
  }
  return answer.release();
}

bool TReverseSource::GetYUVImage(TYUVImage* image) {
  if (!Current) return false;
  TImagePlanesHold hold(image);
  if (!hold.Locked()) return false;
  const TYUVPlanes& planes = hold.Planes;
  bool ok = planes.PlaneCount == 3;
  if (ok) {
    TSysBitmap* own[3] = {Current->YPlane.get(), Current->UPlane.get(), Current->VPlane.get()};
    for (int i = 0; i < 3 && ok; ++i) {
      if (!CopyPlane8(planes.Planes[i], own[i])) {
        // A plane that is not 8-bit is refused by CopyPlane8 and takes this way instead.
        planes.Planes[i]->CopyFrom(own[i]);
      }
    }
  }
  // Unlock stands first so that it also runs when copying failed.
  return hold.Unlock() && ok;
}

bool TReverseSource::GetBitmap(TSysBitmap* bitmap) {
  if (!Current) return false;
  TImagePlanesHold hold(Current.get());
  if (!hold.Locked()) return false;
  bool ok = PlanesToRGB24(hold.Planes, bitmap);
  if (ok) {
    const TYUVPixelConverter* converter = GetYUVConverter(YUVStandardBT601);
    // Converts in place the rows PlanesToRGB24 has just filled, so it has to run after that call
    // and only once per row.
    for (int32_t y = 0; y < bitmap->Height; ++y) converter->DecodeRow24(bitmap->Row8(y), 0, bitmap->Width);
  }
  return hold.Unlock() && ok;
}
