/*
 * Decodes a GIF into a store holding either its first frame or, for an animated file in atlas
 * mode, one wide bitmap with a cell per frame. LoadGifStore reads the frames in order and keeps
 * each with its descriptor and control data; ComposeAtlas then draws them and fills their
 * transparent pixels from earlier cells. Only an atlas gets a tag with cell size and timing. When
 * reading fails, the stream is rewound and remains the caller's.
 */
#include "imaging/codecs/SysGifLoader.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/io/zqFileUtils.h"
#include "core/io/zqPathMacros.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "imaging/tqImageTags.h"

namespace {

// GIF delays are in hundredths of a second and the result is in milliseconds: 7 gives 70, and a
// delay of 0 is played as 50.
int32_t FrameDuration(const TGIFGraphicsControlExtension& Control) {
  return Control.DelayTime == 0 ? 50 : Control.DelayTime * 10;
}

// Builds the atlas from the kept frames (their bitmaps are freed on the way).
TRefPtr<TDirectBitmap> ComposeAtlas(std::vector<TRefPtr<TImgStore>>& Frames, int32_t W, int32_t H) {
  const int32_t count = static_cast<int32_t>(Frames.size());
  TRefPtr<TDirectBitmap> atlas = MakeRef<TDirectBitmap>(W * count, H, pfA8R8G8B8());
  const int32_t atlasW = atlas->Width;
  // No disposal matches -1, so the first cell, which has nothing before it, keeps its holes.
  int32_t prevDisposal = -1;
  int32_t prevL = 0, prevT = 0, prevR = 0, prevB = 0;
  bool prevEmpty = true;
  int32_t lastKept = -1, restore = -1;
  // The order matters: a cell fills its holes from an earlier cell, which must already be
  // complete. The disposal applied to a cell is that of the frame before it, carried over in the
  // prev variables.
  for (int32_t i = 0; i < count; ++i) {
    TImgStore* f = Frames[static_cast<size_t>(i)].get();
    const int32_t left = f->Descriptor.Left, top = f->Descriptor.Top;
    if (TDirectBitmap* b = f->Bitmap.get()) {
      // Clipped to the atlas only: a frame wider than the screen runs on
      // into the next cell, as the original layout does.
      for (int32_t y = 0; y < b->Height; ++y) {
        const int32_t ty = top + y;
        if (ty < 0 || ty >= H) continue;
        const uint32_t* src = b->Rows32[static_cast<size_t>(y)].data();
        uint32_t* dst = atlas->Rows32[static_cast<size_t>(ty)].data();
        for (int32_t x = 0; x < b->Width; ++x) {
          // With W 100, column 5 of frame 2 placed at Left 10 lands in atlas column 215.
          // Transparent pixels are copied too, and the fill below treats them as holes.
          const int32_t tx = i * W + left + x;
          if (tx >= 0 && tx < atlasW) dst[tx] = src[x];
        }
      }
    }
    const int32_t cell = i * W;
    for (int32_t y = 0; y < H; ++y) {
      uint32_t* row = atlas->Rows32[static_cast<size_t>(y)].data();
      auto fillFrom = [&](int32_t sourceCell, int32_t from, int32_t to) {
        // The top byte is alpha, so only fully transparent pixels are replaced and the frame's own
        // drawing stays on top. The bounds keep the fill inside the cell.
        for (int32_t x = std::max(from, 0); x < std::min(to, W); ++x)
          if ((row[cell + x] >> 24) == 0) row[cell + x] = row[sourceCell * W + x];
      };
      // Disposal 0 or 1 leaves the previous picture standing, so it shows through the whole cell.
      if ((prevDisposal == 0 || prevDisposal == 1) && i > 0) {
        fillFrom(i - 1, 0, W);
      } else if (prevDisposal == 2 && i > 0) {
        // Disposal 2 clears the previous frame's rectangle, so only what lies outside it is
        // carried over. With W 100 and a rectangle from 20 to 60, its rows fill columns 0 to 19
        // and 60 to 99 and leave 20 to 59 transparent; the other rows fill completely.
        if (prevEmpty || y < prevT || y >= prevB) {
          fillFrom(i - 1, 0, W);
        } else {
          fillFrom(i - 1, 0, std::min(prevL, W));
          fillFrom(i - 1, std::max(prevR, 0), W);
        }
      } else if (prevDisposal == 3 && restore >= 0) {
        fillFrom(restore, 0, W);
      }
    }
    prevL = left;
    prevT = top;
    prevR = left + f->Descriptor.Width;
    prevB = top + f->Descriptor.Height;
    prevEmpty = f->Descriptor.Width == 0 || f->Descriptor.Height == 0;
    // The shift drops the two lowest bits, the transparency and user-input flags: a packed value
    // of 9 gives disposal 2.
    prevDisposal = f->Control.Packedbit >> 2;
    if (prevDisposal == 1) lastKept = i;
    // Consecutive frames with disposal 3 share one source. If frame 0 has disposal 1 and frames 1
    // and 2 have 3, cells 2 and 3 are both filled from cell 0.
    if (prevDisposal == 3) restore = lastKept;
    f->Bitmap.reset();
  }
  return atlas;
}

// This adapter and the next fix the Atlas argument, since loaders are registered as functions
// without it.
TBitmapStore* LoadGif(TStream* Stream, const String& FileName, bool OwnsStream, TImageLoadCallback& Callback) {
  return LoadGifStore(Stream, FileName, OwnsStream, Callback, false);
}

TBitmapStore* LoadGifAtlas(TStream* Stream, const String& FileName, bool OwnsStream, TImageLoadCallback& Callback) {
  return LoadGifStore(Stream, FileName, OwnsStream, Callback, true);
}

}  // namespace

TBitmapStore* LoadGifStore(TStream* Stream, const String& FileName, bool OwnsStream, TImageLoadCallback& Callback,
                           bool Atlas) {
  if (!Stream) return nullptr;
  const int64_t start = Stream->GetPosition();
  if (!TFPReaderGif::CheckSignature(Stream)) return nullptr;
  TRefPtr<TFPReaderGif> reader = MakeRef<TFPReaderGif>();
  TRefPtr<TDirectBitmap> result;
  bool tagged = false;
  int32_t W = 0, H = 0, count = 0, total = 0;
  std::string durations;
  try {
    TDirectBitmap* first = nullptr;
    reader->ReadFirstFrame(Stream, first);
    // Adopted straight away, so that an exception from a later read still frees the frame.
    TRefPtr<TDirectBitmap> frame = TRefPtr<TDirectBitmap>::Adopt(first);
    W = reader->Header.ScreenWidth;
    H = reader->Header.ScreenHeight;
    // A screen whose single cell would already pass the atlas bound gets no
    // atlas: its first frame is shown as it is.
    const bool fits = W > 0 && H > 0 && int64_t(W) * H <= GifAtlasMaxPixels;
    // A still image, or a screen that does not fit, falls back to the first frame even in atlas
    // mode. A nil frame also goes this way and ends as a failed load.
    if (!Atlas || !reader->Animated || !fits || !frame) {
      result = frame;
    } else {
      std::vector<TRefPtr<TImgStore>> frames;
      // The frames wait for the composition in their own sizes, which the
      // screen does not bound: their pixels together stay within the atlas
      // bound too, or a file of tiny screen and large frames would hold
      // gigabytes.
      int64_t held = 0;
      auto pixelsOf = [](TDirectBitmap* b) { return b ? int64_t(b->Width) * b->Height : 0; };
      // The first test counts the cell this frame would add: a 1000 x 1000 screen keeps 52 frames,
      // as a 53rd would need 53000000 pixels. The first frame passes the second test whatever its
      // own size, so at least one frame reaches ComposeAtlas.
      while (frame && int64_t(W) * H * (static_cast<int64_t>(frames.size()) + 1) < GifAtlasMaxPixels + 1 &&
             (frames.empty() || held + pixelsOf(frame.get()) <= GifAtlasMaxPixels)) {
        held += pixelsOf(frame.get());
        const int32_t d = FrameDuration(reader->Control);
        total += d;
        if (!durations.empty()) durations += ',';
        durations += std::to_string(d);
        TRefPtr<TImgStore> kept = MakeRef<TImgStore>();
        // Copied before the next read, because the reader's Descriptor and Control describe the
        // frame it read last.
        kept->Descriptor = reader->Descriptor;
        kept->Control = reader->Control;
        kept->Bitmap = frame;
        frames.push_back(kept);
        TDirectBitmap* next = nullptr;
        reader->ReadNextFrame(Stream, next);
        frame = TRefPtr<TDirectBitmap>::Adopt(next);
      }
      frame.reset();  // read beyond the bound: dropped
      count = static_cast<int32_t>(frames.size());
      result = ComposeAtlas(frames, W, H);
      tagged = true;
    }
  } catch (const std::exception& e) {
    GetDebugLog()->Add(u"gif: cannot read \"" + FileName + u"\": " + Utf8ToUnicode(e.what()));
    // An error in a late frame also discards the frames read before it; no partial atlas is
    // returned.
    result.reset();
  }
  if (!result) {
    Stream->SetPosition(start);
    return nullptr;
  }
  TSysBitmap* wrapped = new TSysDirectWrapper(result.release(), true);
  TRefPtr<TWrapperBitmapStore> store = MakeRef<TWrapperBitmapStore>(FileName, wrapped, true, Callback);
  if (OwnsStream) TRefObject::Free(Stream);
  if (tagged) {
    auto* tag = new TTilesTag(store.get());
    tag->TileWidth = W;
    tag->TileHeight = H;
    tag->FrameCount = count;
    tag->Columns = count;
    tag->Rows = 1;
    tag->Duration = total;
    // A rounded-down average beside the exact list: delays of 0 and 7 give Intervals "50,70",
    // Duration 120 and Interval 60.
    tag->Interval = count > 0 ? total / count : 0;
    tag->Intervals = durations;
    tag->RepeatCount = reader->LoopCount;
  }
  return store.release();
}

bool IsFramesAtlasImageName(const String& Name, bool AllowBmp) {
  const size_t bar = Name.find(u'|');
  if (bar == String::npos) {
    if (!FileExists(ExpandPath(Name))) return false;
    const String ext = LowerCase(ExtractFileExt(Name));
    return ext == u".png" || (AllowBmp && ext == u".bmp");
  }
  if (!FileExists(ExpandPath(Name.substr(0, bar)))) return false;
  // The last dot is sought in the whole name, so the compared text includes the part after the
  // bar: "a.b.gif|framesatlas" yields ".gif|framesatlas".
  const size_t dot = Name.rfind(u'.');
  return dot != String::npos && LowerCase(Name.substr(dot)) == u".gif|framesatlas";
}

void RegisterGifLoaders() {
  static std::once_flag once;
  // A thread arriving during the first call waits here, so the loaders are registered by the time
  // it returns.
  std::call_once(once, [] {
    RegisterImageLoader(LoadGif, {u".gif", u".gif_first_frame"});
    RegisterImageLoader(LoadGifAtlas, {u".gif|framesatlas"});
  });
}
