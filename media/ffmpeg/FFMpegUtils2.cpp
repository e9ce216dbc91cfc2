/*
 * Turns decoded video frames into 24- and 32-bit bitmaps, YUV or grey image planes and 32-bit
 * image planes. Five 4:2:0 layouts have loops of their own, and three packed RGBA orders are
 * copied straight into 32-bit images; what these do not take goes through the swscale wrapper that
 * the caller keeps in a cache between frames. Bitmaps are decoded with the frame's own matrix and
 * range, while colour planes end in video range, full-range samples being compressed after the
 * copy. The wrapper needs its destination format first, then a size with a destination, then
 * Convert.
 */
#include "media/ffmpeg/FFMpegUtils2.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/threads/tqThreadPool.h"
#include "imaging/tqPixelFormat.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "media/tqFloatColorUtils.h"

namespace {

// A null bitmap or one without a format counts as 0 bits, so a test for 8, 16, 24 or 32 refuses it
// without a null check of its own.
int32_t BitsOf(const TSysBitmap* b) { return b && b->PixelFormat ? b->PixelFormat->BitsPerPixel : 0; }

// Line sizes are in bytes, so the offset is added before the cast to 16-bit samples. y is widened
// first to keep the product from overflowing an int.
inline const uint16_t* Row16Of(const uint8_t* const* data, const int* linesize, int plane, int y) {
  return reinterpret_cast<const uint16_t*>(data[plane] + static_cast<ptrdiff_t>(y) * linesize[plane]);
}
inline const uint8_t* Row8Of(const uint8_t* const* data, const int* linesize, int plane, int y) {
  return data[plane] + static_cast<ptrdiff_t>(y) * linesize[plane];
}

// The source of a plane copy: plane pointers, line sizes and the size of the
// picture they hold.
struct TSourcePlanes {
  const uint8_t* const* Data;
  const int* Linesize;
  int32_t Width, Height;
};

// Borrows the frame's pointer arrays, so the result must not outlive the frame.
TSourcePlanes SourceOf(const AVFrame* frame) { return {frame->data, frame->linesize, frame->width, frame->height}; }

// The region a copy covers: the planes record's size, cut to the frame and to
// each destination bitmap. Chroma covers the rounded-up half, so that odd
// sizes get their last chroma row and column too.
struct TCopyArea {
  int32_t W, H, CW, CH;
};

// A 5x3 frame into large enough bitmaps gives W 5, H 3, CW 3, CH 2; a U or V bitmap only 2 samples
// wide cuts CW to 2 for both chroma planes.
TCopyArea AreaOf(const TYUVPlanes& planes, const TSourcePlanes& src) {
  TCopyArea a;
  a.W = std::min(planes.Width, src.Width);
  a.H = std::min(planes.Height, src.Height);
  if (planes.Planes[0]) {
    a.W = std::min(a.W, planes.Planes[0]->Width);
    a.H = std::min(a.H, planes.Planes[0]->Height);
  }
  // Halved after the Y bitmap has cut the luma size, so chroma does not reach past the luma that
  // is copied.
  a.CW = (a.W + 1) / 2;
  a.CH = (a.H + 1) / 2;
  for (int i = 1; i < 3 && i < planes.PlaneCount; ++i) {
    if (!planes.Planes[i]) continue;
    a.CW = std::min(a.CW, planes.Planes[i]->Width);
    a.CH = std::min(a.CH, planes.Planes[i]->Height);
  }
  if (a.W < 0) a.W = 0;
  if (a.H < 0) a.H = 0;
  // An image that keeps Width div 2 chroma samples has none at all when it
  // is one pixel wide or high.
  if (a.CW <= 0 || a.CH <= 0) a.CW = a.CH = 0;
  return a;
}

// Grey mode: luma bytes through the grey lookup into 16-bit rows.
template <class LumaByte>
bool CopyGrey(const TYUVPlanes& planes, const TSourcePlanes& src, LumaByte luma) {
  // The grey bitmap holds 16-bit samples although its source is a byte. luma(x, y) must stay
  // within 0..255, which is why the 10-bit callers shift their samples down before the lookup.
  TSysBitmap* g = planes.Planes[0];
  if (!g || BitsOf(g) != 16) return false;
  const TCopyArea a = AreaOf(planes, src);
  const uint16_t* lut = GreyLookup();
  for (int32_t y = 0; y < a.H; ++y) {
    uint16_t* out = g->Row16(y);
    for (int32_t x = 0; x < a.W; ++x) out[x] = lut[luma(x, y)];
  }
  return true;
}

// One 8-bit plane of the source as it stands. final: no pass changes the
// samples after the copy, so the image's edge repeat may be written with it.
void CopyPlane8(const TYUVPlanes& planes, int p, const TSourcePlanes& src, int32_t w, int32_t h, bool final) {
  // With final false the plain copy below is used, because FullToVideoRange still has to change
  // the samples and an edge repeat written now would keep the old values.
  if (final) {
    CopyPlaneRows(planes, p, src.Data[p], src.Linesize[p], w, h);
    return;
  }
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(planes.Planes[p]->Row8(y), Row8Of(src.Data, src.Linesize, p, y), static_cast<size_t>(w));
}

// The 8-bit luma of the 8-bit layouts: into the Y plane, or through the grey
// lookup in grey mode. False when the planes cannot take it; done tells that
// a grey image needs nothing more.
bool CopyLuma8(const TYUVPlanes& planes, const TSourcePlanes& src, TCopyArea& a, bool& done, bool final) {
  // Set before anything can fail, so callers test the return value first and done second. In grey
  // mode the area a is left unset; a caller that went on to chroma would read garbage.
  done = planes.IsGrey;
  if (planes.IsGrey)
    return CopyGrey(planes, src, [&](int x, int y) { return Row8Of(src.Data, src.Linesize, 0, y)[x]; });
  if (planes.PlaneCount < 3) return false;
  a = AreaOf(planes, src);
  CopyPlane8(planes, 0, src, a.W, a.H, final);
  return true;
}

// Serves frames in this layout and also the 8-bit output of the converter, which CopyFrameToPlanes
// wraps as a source.
bool CopyYUV420P(const TYUVPlanes& planes, const TSourcePlanes& src, bool final) {
  TCopyArea a;
  bool done;
  if (!CopyLuma8(planes, src, a, done, final)) return false;
  if (done) return true;
  for (int p = 1; p < 3; ++p) CopyPlane8(planes, p, src, a.CW, a.CH, final);
  return true;
}

bool CopyNV12(const TYUVPlanes& planes, const TSourcePlanes& src, bool final) {
  TCopyArea a;
  bool done;
  if (!CopyLuma8(planes, src, a, done, final)) return false;
  if (done) return true;
  // Plane 1 holds U and V bytes in turn: chroma sample 3 is bytes 6 (U) and 7 (V). The luma is
  // already in place here.
  for (int32_t y = 0; y < a.CH; ++y) {
    const uint8_t* uv = Row8Of(src.Data, src.Linesize, 1, y);
    uint8_t* u = planes.Planes[1]->Row8(y);
    uint8_t* v = planes.Planes[2]->Row8(y);
    for (int32_t x = 0; x < a.CW; ++x) {
      u[x] = uv[2 * x];
      v[x] = uv[2 * x + 1];
    }
  }
  return true;
}

// 16-bit samples into a plane: shr into 8-bit planes, rounded (cutting
// the low bits off would take three eighths of a level from every sample,
// a tint once chroma is decoded), shl into 16-bit ones.
void Store16(TSysBitmap* plane, int32_t y, const uint16_t* in, int32_t count, int32_t step, int shr, int shl) {
  // The plane's own depth picks which of the two shifts is used. step is the distance between the
  // samples taken: 1 for a plane, 2 for one half of interleaved chroma.
  if (BitsOf(plane) == 16) {
    uint16_t* out = plane->Row16(y);
    for (int32_t x = 0; x < count; ++x) out[x] = static_cast<uint16_t>(in[x * step] << shl);
  } else {
    uint8_t* out = plane->Row8(y);
    // With shr 2, sample 515 gives (515 + 2) >> 2 = 129, where cutting would give 128. The sum is
    // made in int, so it does not wrap at 65535.
    const int half = shr > 0 ? 1 << (shr - 1) : 0;
    // Rounding can pass the top of a byte: 1023 gives 1025 >> 2 = 256, which without the limit
    // would be stored as 0.
    for (int32_t x = 0; x < count; ++x)
      out[x] = static_cast<uint8_t>(std::min(255, (in[x * step] + half) >> shr));
  }
}

// 10-bit samples in the low bits (YUV420P10LE).
bool Copy10Bit(const TYUVPlanes& planes, const TSourcePlanes& src) {
  // The grey lookup wants a byte, so the top eight of the ten bits are used. The mask keeps the
  // index below 256 even if a sample has bits set above the tenth.
  if (planes.IsGrey)
    return CopyGrey(planes, src, [&](int x, int y) { return Row16Of(src.Data, src.Linesize, 0, y)[x] >> 2 & 0xFF; });
  if (planes.PlaneCount < 3) return false;
  const TCopyArea a = AreaOf(planes, src);
  // Shift 2 down for 8-bit planes, 6 up for 16-bit ones: 512 becomes 128 or 32768, mid-scale in
  // both.
  for (int32_t y = 0; y < a.H; ++y) Store16(planes.Planes[0], y, Row16Of(src.Data, src.Linesize, 0, y), a.W, 1, 2, 6);
  for (int p = 1; p < 3; ++p)
    for (int32_t y = 0; y < a.CH; ++y)
      Store16(planes.Planes[p], y, Row16Of(src.Data, src.Linesize, p, y), a.CW, 1, 2, 6);
  return true;
}

// 10-bit samples in the high bits, chroma interleaved (P010).
bool CopyP010(const TYUVPlanes& planes, const TSourcePlanes& src) {
  if (planes.IsGrey)
    return CopyGrey(planes, src, [&](int x, int y) { return Row16Of(src.Data, src.Linesize, 0, y)[x] >> 8; });
  if (planes.PlaneCount < 3) return false;
  const TCopyArea a = AreaOf(planes, src);
  // These samples already fill the top of the 16 bits, so 16-bit planes take them unshifted and
  // 8-bit planes take the upper byte, rounded.
  for (int32_t y = 0; y < a.H; ++y) Store16(planes.Planes[0], y, Row16Of(src.Data, src.Linesize, 0, y), a.W, 1, 8, 0);
  for (int32_t y = 0; y < a.CH; ++y) {
    const uint16_t* uv = Row16Of(src.Data, src.Linesize, 1, y);
    // Both calls walk the same row in steps of two; starting one sample later picks V instead of
    // U.
    Store16(planes.Planes[1], y, uv, a.CW, 2, 8, 0);
    Store16(planes.Planes[2], y, uv + 1, a.CW, 2, 8, 0);
  }
  return true;
}

// Keep this list in step with the switch in DecodeYUVRowPairs: its default case reads any other
// format as planar 8-bit 4:2:0, so a format added here alone would be decoded wrongly.
bool IsOwnYUVFormat(int32_t format) {
  return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_NV12 ||
         format == AV_PIX_FMT_YUV420P10LE || format == AV_PIX_FMT_P010LE;
}

// The own YUV path into a 24- or 32-bit bitmap: each row's samples (made
// 8-bit and planar where needed) are decoded with the frame's matrix and
// range straight into the bitmap row.
// Row pairs a band gets at the least, and the pixels from which a frame is
// worth splitting into bands.
constexpr int32_t MinBandRowPairs = 16;
// 524288 pixels: a 1280x720 picture (921600) is split, a 640x480 one (307200) stays on the calling
// thread.
constexpr int64_t MinBandedPixels = 512 * 1024;

// Decodes the pairs from firstPair up to but not including lastPair; pair 3 is rows 6 and 7 with
// chroma row 3.
void DecodeYUVRowPairs(TSysBitmap* bitmap, const AVFrame* frame, int32_t format, int32_t bytesPerPixel,
                       const TYUVPixelConverter* conv, bool full, int32_t firstPair, int32_t lastPair);

bool DecodeYUVToBitmap(TSysBitmap* bitmap, const AVFrame* frame, int32_t format, int32_t bytesPerPixel,
                       int32_t maxThreads) {
  const int32_t w = bitmap->Width, h = bitmap->Height;
  // The bitmap may be smaller than the frame and then shows its top left part, as nothing is
  // scaled here. A larger one is refused because its rows would be read past the frame's planes.
  if (w <= 0 || h <= 0 || frame->width < w || frame->height < h) return false;
  const TYUVPixelConverter* conv = GetYUVConverter(FrameColorStandard(frame));
  const bool full = FrameIsFullRange(frame, format);
  // Every row pair is decoded on its own, so bands of them give the bytes of
  // one thread.
  const int32_t pairs = (h + 1) / 2;
  // An odd height adds a pair with one row: 1081 rows make 541 pairs. The band function borrows
  // these locals by reference, so this relies on Run returning after the last band is done.
  if (maxThreads > 1 && static_cast<int64_t>(w) * h >= MinBandedPixels) {
    TThreadPool::Shared().Run(pairs, maxThreads, MinBandRowPairs, [&](int32_t first, int32_t last) {
      DecodeYUVRowPairs(bitmap, frame, format, bytesPerPixel, conv, full, first, last);
    });
  } else {
    DecodeYUVRowPairs(bitmap, frame, format, bytesPerPixel, conv, full, 0, pairs);
  }
  return true;
}

void DecodeYUVRowPairs(TSysBitmap* bitmap, const AVFrame* frame, int32_t format, int32_t bytesPerPixel,
                       const TYUVPixelConverter* conv, bool full, int32_t firstPair, int32_t lastPair) {
  const int32_t w = bitmap->Width, h = bitmap->Height;
  const int32_t cw = (w + 1) / 2;
  // Each call has its own scratch, so bands share no written memory. It holds two luma and two
  // chroma rows, each followed by 16 spare bytes: for w = 100 they start at 0, 116, 232 and 298 of
  // 364 bytes.
  std::vector<uint8_t> scratch(static_cast<size_t>(2 * w + 2 * cw + 64));
  uint8_t* ys[2] = {scratch.data(), scratch.data() + w + 16};
  uint8_t* us = ys[1] + w + 16;
  uint8_t* vs = us + cw + 16;
  const uint8_t* const* d = frame->data;
  const int* ls = frame->linesize;
  // Rows go in pairs: both rows of a pair show the same chroma row.
  for (int32_t y = 2 * firstPair; y < h && y < 2 * lastPair; y += 2) {
    // The last row of an odd height stands alone: with h = 5 and y = 4, n is 1, yr[1] stays null
    // and the converter gets a null second output row.
    const int32_t n = y + 1 < h ? 2 : 1;
    const int32_t cy = y / 2;
    const uint8_t* yr[2] = {nullptr, nullptr};
    const uint8_t *ur, *vr;
    switch (format) {
      case AV_PIX_FMT_NV12: {
        const uint8_t* uv = Row8Of(d, ls, 1, cy);
        for (int32_t x = 0; x < cw; ++x) {
          us[x] = uv[2 * x];
          vs[x] = uv[2 * x + 1];
        }
        // Luma is read from the frame in place; only the interleaved chroma needs the scratch
        // rows.
        for (int32_t i = 0; i < n; ++i) yr[i] = Row8Of(d, ls, 0, y + i);
        ur = us;
        vr = vs;
        break;
      }
      case AV_PIX_FMT_YUV420P10LE:
      case AV_PIX_FMT_P010LE: {
        // 10-bit samples to bytes as the 8-bit planes get them.
        const bool p010 = format == AV_PIX_FMT_P010LE;
        // The ten bits lie at the top of the 16 in P010 and at the bottom in the planar layout, so
        // mid-scale is 32768 >> 8 or 512 >> 2, 128 either way.
        const int shift = p010 ? 8 : 2;
        for (int32_t i = 0; i < n; ++i) {
          const uint16_t* y16 = Row16Of(d, ls, 0, y + i);
          for (int32_t x = 0; x < w; ++x) ys[i][x] = static_cast<uint8_t>(y16[x] >> shift);
          yr[i] = ys[i];
        }
        if (p010) {
          const uint16_t* uv = Row16Of(d, ls, 1, cy);
          for (int32_t x = 0; x < cw; ++x) {
            us[x] = static_cast<uint8_t>(uv[2 * x] >> 8);
            vs[x] = static_cast<uint8_t>(uv[2 * x + 1] >> 8);
          }
        } else {
          const uint16_t* u16 = Row16Of(d, ls, 1, cy);
          const uint16_t* v16 = Row16Of(d, ls, 2, cy);
          for (int32_t x = 0; x < cw; ++x) {
            us[x] = static_cast<uint8_t>(u16[x] >> 2);
            vs[x] = static_cast<uint8_t>(v16[x] >> 2);
          }
        }
        ur = us;
        vr = vs;
        break;
      }
      // Both 8-bit planar formats land here and are read without a copy. They differ only in
      // range, which the caller has already put into full.
      default:
        for (int32_t i = 0; i < n; ++i) yr[i] = Row8Of(d, ls, 0, y + i);
        ur = Row8Of(d, ls, 1, cy);
        vr = Row8Of(d, ls, 2, cy);
        break;
    }
    conv->DecodePlanarRowPair(yr[0], yr[1], ur, vr, bitmap->Row8(y), n > 1 ? bitmap->Row8(y + 1) : nullptr, w,
                              bytesPerPixel, full);
  }
}

// AV_PIX_FMT_NONE asks for the cached converter with whatever format it has; one newly made that
// way refuses to work until SetDestFormat is called. Scale flags set earlier are kept. The
// returned pointer belongs to the cache.
TFFVideoFormatConvertor* EnsureConvertor(TFFConvertorCache& convertor, int32_t format) {
  if (!convertor)
    convertor = MakeRef<TFFVideoFormatConvertor>(format, SWS_BICUBIC);
  else if (format != AV_PIX_FMT_NONE)
    convertor->SetDestFormat(format, convertor->ScaleFlags);
  return convertor.get();
}

bool FrameToBitmapRGB(TSysBitmap* bitmap, const AVFrame* frame, int32_t format, TFFConvertorCache& convertor,
                      int32_t bits, int32_t maxThreads) {
  if (!bitmap || !frame || BitsOf(bitmap) != bits || format == AV_PIX_FMT_NONE) return false;
  const int32_t bytes = bits / 8;
  // The own path leaves the cache untouched, so it may still be empty after many frames.
  if (IsOwnYUVFormat(format)) return DecodeYUVToBitmap(bitmap, frame, format, bytes, maxThreads);
  TFFVideoFormatConvertor* c = EnsureConvertor(convertor, bits == 24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGRA);
  if (bitmap->Width <= 0 || bitmap->Height <= 0) return false;
  // With a row step swscale can write straight into the bitmap. Without one the picture goes
  // through the converter's buffer and is copied row by row below.
  if (bitmap->RowStep != 0) {
    c->SetTargetSize(bitmap->Width, bitmap->Height);
    // The converter goes on pointing into this bitmap after the return, so the destination is set
    // again on every call.
    c->SetDestPlane(0, bitmap->Row8(0), bitmap->RowStep);
    return c->Convert(frame, format);
  }
  if (!c->PrepareBuffer(bitmap->Width, bitmap->Height) || !c->Convert(frame, format)) return false;
  for (int32_t y = 0; y < bitmap->Height; ++y)
    std::memcpy(bitmap->Row8(y), c->DestData[0] + static_cast<ptrdiff_t>(y) * c->DestLinesize[0],
                static_cast<size_t>(bitmap->Width) * bytes);
  return true;
}

}  // namespace

// ---- TFFVideoFormatConvertor ----

TFFVideoFormatConvertor::TFFVideoFormatConvertor(int32_t destFormat, int32_t scaleFlags)
    : ScaleFlags(scaleFlags), DestFormat(destFormat) {}

// Clearing the source format makes Convert ask for another context, and clearing the size makes
// PrepareBuffer lay out its planes anew. After a change a size must therefore be set before
// Convert, which refuses a zero one. The same format and flags keep everything.
void TFFVideoFormatConvertor::SetDestFormat(int32_t format, int32_t flags) {
  if (format == DestFormat && flags == ScaleFlags) return;
  DestFormat = format;
  ScaleFlags = flags;
  SourceFormat = AV_PIX_FMT_NONE;
  Width = Height = 0;
}

namespace {
// The widest alignment FFmpeg's vector code writes in: 64 bytes, one AVX-512
// register.
constexpr int kLineAlign = 64;
}  // namespace

bool TFFVideoFormatConvertor::PrepareBuffer(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || DestFormat == AV_PIX_FMT_NONE) return false;
  // Same size and a buffer at hand: the planes already laid out are used again, and the old
  // picture is overwritten.
  if (width != Width || height != Height || !Buffer) {
    // swscale's vector code writes whole aligned blocks: each line must be
    // padded to the widest alignment, or small pictures are written past.
    const int n = ff::av_image_get_buffer_size(static_cast<AVPixelFormat>(DestFormat), width, height, kLineAlign);
    if (n <= 0) return false;
    // The memory only grows here; a smaller picture is laid out in the larger block. After a
    // failed allocation BufferSize is 0 and Buffer null, so the next call tries again.
    if (!Buffer || BufferSize < n) {
      Buffer.reset(static_cast<uint8_t*>(ff::av_malloc(static_cast<size_t>(n))));
      BufferSize = Buffer ? n : 0;
      if (!Buffer) return false;
    }
    // Rows are padded to 64 bytes: a BGRA line of 10 pixels has 40 bytes of samples but a line
    // size of 64. Readers must step by DestLinesize, not by the width.
    ff::av_image_fill_arrays(DestData, DestLinesize, Buffer.get(), static_cast<AVPixelFormat>(DestFormat), width,
                             height, kLineAlign);
    Width = width;
    Height = height;
    SourceFormat = AV_PIX_FMT_NONE;
  }
  return true;
}

void TFFVideoFormatConvertor::SetTargetSize(int32_t width, int32_t height) {
  // Dropping the buffer matters when a caller switches back to PrepareBuffer: with the buffer
  // still held and the size unchanged, it would skip the layout and leave DestData pointing at a
  // caller's bitmap.
  if (Buffer) {
    Buffer.reset();
    BufferSize = 0;
  } else if (width == Width && height == Height) {
    return;
  }
  Width = width;
  Height = height;
  SourceFormat = AV_PIX_FMT_NONE;
}

// The memory stays the caller's and must hold Height lines of lineSize bytes until Convert is
// done. An index outside 0..7 is ignored.
void TFFVideoFormatConvertor::SetDestPlane(int32_t index, uint8_t* pointer, int32_t lineSize) {
  if (index < 0 || index >= 8) return;
  DestData[index] = pointer;
  DestLinesize[index] = lineSize;
}

// Converts the top left Width x Height of the frame without scaling, since source and destination
// get the same size. DestData must be filled beforehand, by PrepareBuffer or SetDestPlane.
bool TFFVideoFormatConvertor::Convert(const AVFrame* frame, int32_t sourceFormat) {
  if (!frame || sourceFormat == AV_PIX_FMT_NONE || Width <= 0 || Height <= 0) return false;
  // Reading more than the frame holds would run off its planes.
  if (frame->width < Width || frame->height < Height) return false;
  // The setters reset SourceFormat to force this branch; otherwise frames of one format and size
  // share a context.
  if (sourceFormat != SourceFormat || Width != ContextWidth || Height != ContextHeight) {
    // The cached-context call frees the context it is given when it makes
    // another: the holder hands it over and takes the answer.
    Context.reset(ff::sws_getCachedContext(Context.release(), Width, Height, static_cast<AVPixelFormat>(sourceFormat),
                                           Width, Height, static_cast<AVPixelFormat>(DestFormat), ScaleFlags, nullptr,
                                           nullptr, nullptr));
    // On failure the format stays unset, so the next frame tries again instead of trusting a
    // missing context.
    SourceFormat = Context ? sourceFormat : AV_PIX_FMT_NONE;
    ContextWidth = Width;
    ContextHeight = Height;
  }
  if (!Context) return false;
  const AVPixFmtDescriptor* src = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(sourceFormat));
  const AVPixFmtDescriptor* dst = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(DestFormat));
  // Set for every frame, not just for a new context: two frames of the same format and size may
  // differ in matrix or range.
  if (src && dst && (src->flags & AV_PIX_FMT_FLAG_RGB) == 0 && (dst->flags & AV_PIX_FMT_FLAG_RGB) != 0) {
    // Into RGB with the frame's own matrix and range.
    static const int spaces[3] = {SWS_CS_ITU601, SWS_CS_ITU709, SWS_CS_BT2020};
    // The colour standard is used as an index, so this table must follow the order of the
    // YUVStandard values: 601, 709, 2020.
    const int* table = ff::sws_getCoefficients(spaces[FrameColorStandard(frame)]);
    ff::sws_setColorspaceDetails(Context.get(), table, FrameIsFullRange(frame, sourceFormat) ? 1 : 0, table, 1, 0,
                                 1 << 16, 1 << 16);
  } else if (src && dst && (src->flags & AV_PIX_FMT_FLAG_RGB) == 0 && (dst->flags & AV_PIX_FMT_FLAG_RGB) == 0) {
    // YUV into YUV keeps the range: swscale's own compression of the J
    // formats moves grey chroma by two levels, so a full-range source is
    // compressed afterwards, exactly, as the own layouts are.
    const int* table = ff::sws_getCoefficients(SWS_CS_DEFAULT);
    // The same table and range on both sides leave the samples' scale alone; CopyFrameToPlanes
    // then does the compression once.
    const int full = FrameIsFullRange(frame, sourceFormat) ? 1 : 0;
    ff::sws_setColorspaceDetails(Context.get(), table, full, table, full, 0, 1 << 16, 1 << 16);
  }
  ff::sws_scale(Context.get(), frame->data, frame->linesize, 0, Height, DestData, DestLinesize);
  return true;
}

// Copies pointers, not samples. The view belongs to the converter and goes stale when its buffer
// is replaced or another destination is set, so ask again after each conversion.
const TFFFrameView& TFFVideoFormatConvertor::DestAsFrame() {
  for (int i = 0; i < 8; ++i) {
    FrameView.data[i] = DestData[i];
    FrameView.linesize[i] = DestLinesize[i];
  }
  return FrameView;
}

// ---- tables and classifiers ----

namespace {

// The enum field's bits as an integer, without loading it as the enum.
template <class E>
int32_t RawEnumValue(const E& field) {
  // A decoder may store a number the enum does not name, and a compiler may assume such a value
  // cannot occur. Copying the bytes avoids that; the size check makes sure they fill v exactly.
  static_assert(sizeof(E) == sizeof(int32_t));
  int32_t v;
  std::memcpy(&v, &field, sizeof v);
  return v;
}

}  // namespace

// Takes the field by reference, since passing it by value would already load the enum. A value
// outside the headers' range, as a newer library may give, becomes unspecified.
int32_t KnownColorSpace(const AVColorSpace& field) {
  const int32_t v = RawEnumValue(field);
  return v >= 0 && v < AVCOL_SPC_NB ? v : AVCOL_SPC_UNSPECIFIED;
}

// Works like KnownColorSpace; the reserved value 0 lies inside the range and comes back unchanged.
int32_t KnownColorPrimaries(const AVColorPrimaries& field) {
  const int32_t v = RawEnumValue(field);
  return v >= 0 && v < AVCOL_PRI_NB ? v : AVCOL_PRI_UNSPECIFIED;
}

int32_t KnownColorTransfer(const AVColorTransferCharacteristic& field) {
  const int32_t v = RawEnumValue(field);
  return v >= 0 && v < AVCOL_TRC_NB ? v : AVCOL_TRC_UNSPECIFIED;
}

int32_t ColorStandardOf(int32_t colorSpace, int32_t width, int32_t height) {
  switch (colorSpace) {
    case AVCOL_SPC_BT709:
      return YUVStandardBT709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return YUVStandardBT2020;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return YUVStandardBT601;
    default:
      // Unspecified and unlisted spaces are judged by size, and either side is enough: 1280x536
      // and 960x720 count as BT.709, 720x576 as BT.601.
      return width >= 1280 || height >= 720 ? YUVStandardBT709 : YUVStandardBT601;
  }
}

int32_t FrameColorStandard(const AVFrame* frame) {
  if (!frame) return YUVStandardBT601;
  return ColorStandardOf(KnownColorSpace(frame->colorspace), frame->width, frame->height);
}

bool FrameIsFullRange(const AVFrame* frame, int32_t format) {
  // The J formats mean full range by themselves, whatever the frame says. For others an
  // unspecified range counts as video range.
  if (format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P) return true;
  return frame && frame->color_range == AVCOL_RANGE_JPEG;
}

// The list also holds 12-bit YUVA layouts, so true does not prove that the samples are RGB.
bool IsRGBAPixelFormat(int32_t format) {
  switch (format) {
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_ABGR:
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_RGBA64BE:
    case AV_PIX_FMT_RGBA64LE:
    case AV_PIX_FMT_BGRA64BE:
    case AV_PIX_FMT_BGRA64LE:
    case AV_PIX_FMT_GBRAP:
    case AV_PIX_FMT_GBRAP16BE:
    case AV_PIX_FMT_GBRAP16LE:
    case AV_PIX_FMT_YUVA422P12BE:
    case AV_PIX_FMT_YUVA422P12LE:
    case AV_PIX_FMT_YUVA444P12BE:
    case AV_PIX_FMT_YUVA444P12LE:
      return true;
    default:
      return false;
  }
}

// Big- and little-endian variants are separate values and each needs its own case; a layout not
// listed counts as having no alpha.
bool IsAlphaPixelFormat(int32_t format) {
  switch (format) {
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_ABGR:
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_YUVA420P:
    case AV_PIX_FMT_YUVA422P:
    case AV_PIX_FMT_YUVA444P:
    case AV_PIX_FMT_YUVA420P9BE:
    case AV_PIX_FMT_YUVA420P9LE:
    case AV_PIX_FMT_YUVA422P9BE:
    case AV_PIX_FMT_YUVA422P9LE:
    case AV_PIX_FMT_YUVA444P9BE:
    case AV_PIX_FMT_YUVA444P9LE:
    case AV_PIX_FMT_YUVA420P10BE:
    case AV_PIX_FMT_YUVA420P10LE:
    case AV_PIX_FMT_YUVA422P10BE:
    case AV_PIX_FMT_YUVA422P10LE:
    case AV_PIX_FMT_YUVA444P10BE:
    case AV_PIX_FMT_YUVA444P10LE:
    case AV_PIX_FMT_YUVA420P16BE:
    case AV_PIX_FMT_YUVA420P16LE:
    case AV_PIX_FMT_YUVA422P16BE:
    case AV_PIX_FMT_YUVA422P16LE:
    case AV_PIX_FMT_YUVA444P16BE:
    case AV_PIX_FMT_YUVA444P16LE:
    case AV_PIX_FMT_RGBA64BE:
    case AV_PIX_FMT_RGBA64LE:
    case AV_PIX_FMT_BGRA64BE:
    case AV_PIX_FMT_BGRA64LE:
    case AV_PIX_FMT_GBRAP:
    case AV_PIX_FMT_GBRAP16BE:
    case AV_PIX_FMT_GBRAP16LE:
      return true;
    default:
      return false;
  }
}

// 1920/1080 gives 1 and 640/480 gives 2. The tolerance is narrow: 1.78 is about 0.0022 away from
// 16:9 and gives 0, the same answer as an unknown aspect.
int32_t AspectClass(float aspect) {
  if (aspect == 0.0f) return 0;
  if (std::fabs(aspect - 16.0f / 9.0f) < 0.001f) return 1;
  if (std::fabs(aspect - 4.0f / 3.0f) < 0.001f) return 2;
  return 0;
}

// A small printf for integers held in an array. It knows %d, %i, %u and %%, without widths: "%02d"
// comes out as written. Missing arguments print as 0, so "%d/%d" with only 7 gives "7/0"; a null
// format gives an empty string.
void FormatIntArgs(char* buffer, int32_t bufferSize, const char* format, const int32_t* args, int32_t argCount) {
  if (!buffer || bufferSize <= 0) return;
  int32_t n = 0, next = 0;
  auto put = [&](char c) {
    // Text that does not fit is dropped, and one byte is always left for the closing zero.
    if (n < bufferSize - 1) buffer[n++] = c;
  };
  for (const char* p = format; p && *p; ++p) {
    if (*p != '%') {
      put(*p);
      continue;
    }
    // After a % at the very end this is the closing zero; the last branch then prints the % and
    // the loop stops.
    const char k = p[1];
    if (k == '%') {
      put('%');
      ++p;
    } else if (k == 'd' || k == 'i' || k == 'u') {
      // Widened to 64 bits so that the smallest 32-bit value, -2147483648, can be negated below.
      const int64_t v = next < argCount ? args[next] : 0;
      ++next;
      char digits[24];
      int len = 0;
      uint64_t m = v < 0 ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
      // Digits come out lowest first and are put back in reverse. The body runs once even for 0,
      // which would otherwise print nothing.
      do {
        digits[len++] = static_cast<char>('0' + m % 10);
        m /= 10;
      } while (m);
      if (v < 0) put('-');
      while (len) put(digits[--len]);
      ++p;
    } else {
      put('%');
    }
  }
  buffer[n] = 0;
}

// ---- frames into bitmaps and images ----

bool FrameToBitmap24(TSysBitmap* bitmap, const AVFrame* frame, int32_t format, TFFConvertorCache& convertor,
                     int32_t maxThreads) {
  // maxThreads matters only to the own YUV layouts; the swscale path ignores it.
  return FrameToBitmapRGB(bitmap, frame, format, convertor, 24, maxThreads);
}

bool FrameToBitmap32(TSysBitmap* bitmap, const AVFrame* frame, int32_t format, TFFConvertorCache& convertor,
                     int32_t maxThreads) {
  return FrameToBitmapRGB(bitmap, frame, format, convertor, 32, maxThreads);
}

namespace {

// Full-range samples into video range, in place: the planes of a YUV image
// are always video range, which the video kernels decode. Luma 0..255
// becomes 16..235 and chroma 0..255 becomes 16..240 around 128; 16-bit
// planes hold the same scale times 256.
void FullToVideoRange(const TYUVPlanes& planes) {
  // Run it exactly once per copy: it works in place, and a second pass would squeeze the samples
  // again. Grey images are left alone.
  if (planes.IsGrey || planes.PlaneCount < 3) return;
  static const auto tables = [] {
    std::array<std::array<uint8_t, 256>, 2> t{};
    for (int v = 0; v < 256; ++v) {
      // Luma 255 becomes 16 + 219 = 235. Chroma 255 becomes 128 + 127 * 224 / 255 = 239.56,
      // rounded to 240, and 128 stays 128.
      t[0][static_cast<size_t>(v)] = static_cast<uint8_t>(std::lround(16 + v * 219.0 / 255));
      t[1][static_cast<size_t>(v)] = static_cast<uint8_t>(std::lround(128 + (v - 128) * 224.0 / 255));
    }
    return t;
  }();
  for (int p = 0; p < 3; ++p) {
    TSysBitmap* plane = planes.Planes[p];
    if (!plane) continue;
    const int32_t w = std::min(plane->Width, p == 0 ? planes.Width : (planes.Width + 1) / 2);
    const int32_t h = std::min(plane->Height, p == 0 ? planes.Height : (planes.Height + 1) / 2);
    const bool luma = p == 0;
    // The 8-bit offsets 16 and 128 become 4096 and 32768 here. A table would need 65536 entries,
    // so each sample is computed; the largest luma result is about 60379 and fits.
    if (BitsOf(plane) == 16) {
      for (int32_t y = 0; y < h; ++y) {
        uint16_t* row = plane->Row16(y);
        for (int32_t x = 0; x < w; ++x)
          row[x] = static_cast<uint16_t>(luma ? std::lround(16 * 256 + row[x] * 219.0 / 255)
                                              : std::lround(128 * 256 + (row[x] - 128 * 256) * 224.0 / 255));
      }
    } else if (BitsOf(plane) == 8) {
      const auto& t = tables[luma ? 0 : 1];
      for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = plane->Row8(y);
        for (int32_t x = 0; x < w; ++x) row[x] = t[row[x]];
      }
    }
  }
}

}  // namespace

bool CopyFrameToPlanes(TYUVPlanes& planes, const AVFrame* frame, int32_t format, TFFConvertorCache& convertor) {
  if (!frame || format == AV_PIX_FMT_NONE || planes.PlaneCount < 1 || !planes.Planes[0]) return false;
  // A grey image has a 16-bit bitmap but takes 8-bit luma, so it counts as depth 8 and passes the
  // tests of the 8-bit layouts.
  const int32_t depth = planes.IsGrey ? 8 : BitsOf(planes.Planes[0]);
  const TSourcePlanes src = SourceOf(frame);
  const bool full = FrameIsFullRange(frame, format);
  bool copied = false;
  switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
      // A depth mismatch is not an error: YUV420P into 16-bit planes leaves copied false and goes
      // on to the converter, which makes 10-bit samples for Copy10Bit.
      copied = depth == 8 && CopyYUV420P(planes, src, !full);
      break;
    case AV_PIX_FMT_NV12:
      copied = depth == 8 && CopyNV12(planes, src, !full);
      break;
    case AV_PIX_FMT_YUV420P10LE:
      copied = (depth == 8 || depth == 16) && Copy10Bit(planes, src);
      break;
    case AV_PIX_FMT_P010LE:
      copied = (depth == 8 || depth == 16) && CopyP010(planes, src);
      break;
    default:
      break;
  }
  if (copied) {
    if (full) FullToVideoRange(planes);
    return true;
  }
  if (depth != 8 && depth != 16) return false;
  // A grey image takes the luma of the 8-bit conversion.
  const int32_t dest = depth == 8 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV420P10LE;
  // The format is given in the next call, so an existing converter goes straight to it and keeps
  // its scale flags.
  TFFVideoFormatConvertor* c = EnsureConvertor(convertor, AV_PIX_FMT_NONE);
  c->SetDestFormat(dest, c->ScaleFlags);
  // The whole image size is asked for, so a frame smaller than the image fails here, whereas the
  // direct copies above take the part both have.
  if (!c->PrepareBuffer(planes.Width, planes.Height) || !c->Convert(frame, format)) return false;
  const TFFFrameView& view = c->DestAsFrame();
  const TSourcePlanes converted = {view.data, view.linesize, planes.Width, planes.Height};
  if (!(depth == 8 ? CopyYUV420P(planes, converted, !full) : Copy10Bit(planes, converted))) return false;
  // The converter kept the source's range, so its output needs the same compression as a direct
  // copy.
  if (full) FullToVideoRange(planes);
  return true;
}

bool FrameToYUVImage(TYUVImage* image, const AVFrame* frame, int32_t format, TFFConvertorCache& convertor) {
  if (!frame || format == AV_PIX_FMT_NONE) return false;
  TImagePlanesHold hold(image);
  if (!hold.Locked()) return false;
  bool ok = CopyFrameToPlanes(hold.Planes, frame, format, convertor);
  // Unlock stands first so that it runs after a failed copy too; the other way round, && would
  // skip it.
  return hold.Unlock() && ok;
}

bool FrameToRGBAImage(TYUVImage* image, const AVFrame* frame, int32_t format, TFFConvertorCache& convertor) {
  if (!frame) return false;
  TImagePlanesHold hold(image);
  if (!hold.Locked()) return false;
  const TYUVPlanes& planes = hold.Planes;
  bool ok = false;
  TSysBitmap* plane = planes.Planes[0];
  if (planes.PlaneCount == 1 && !planes.IsGrey && BitsOf(plane) == 32 && format != AV_PIX_FMT_NONE) {
    // The direct copy covers only what image, bitmap and frame share; with a smaller frame the
    // rest of the image keeps its old pixels.
    const int32_t w = std::min({planes.Width, plane->Width, frame->width});
    const int32_t h = std::min({planes.Height, plane->Height, frame->height});
    if (format == AV_PIX_FMT_BGRA || format == AV_PIX_FMT_RGBA || format == AV_PIX_FMT_ARGB) {
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = Row8Of(frame->data, frame->linesize, 0, y);
        uint8_t* out = plane->Row8(y);
        // The image stores blue, green, red, alpha in that order, so these rows need no change.
        if (format == AV_PIX_FMT_BGRA) {
          std::memcpy(out, in, static_cast<size_t>(w) * 4);
          continue;
        }
        for (int32_t x = 0; x < w; ++x, in += 4, out += 4) {
          if (format == AV_PIX_FMT_RGBA) {
            // Red and blue trade places: bytes R G B A become B G R A.
            out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = in[3];
          } else {
            // Alpha comes first in the source, so the four bytes are simply reversed: A R G B
            // becomes B G R A.
            out[0] = in[3], out[1] = in[2], out[2] = in[1], out[3] = in[0];
          }
        }
      }
      ok = true;
    } else {
      TFFVideoFormatConvertor* c = EnsureConvertor(convertor, AV_PIX_FMT_BGRA);
      // Other formats are converted at the image's full size and so need a frame at least that
      // large, unlike the direct copies. The padded rows are then copied singly.
      if (c->PrepareBuffer(planes.Width, planes.Height) && c->Convert(frame, format)) {
        for (int32_t y = 0; y < h; ++y)
          std::memcpy(plane->Row8(y), c->DestData[0] + static_cast<ptrdiff_t>(y) * c->DestLinesize[0],
                      static_cast<size_t>(w) * 4);
        ok = true;
      }
    }
  }
  return hold.Unlock() && ok;
}
