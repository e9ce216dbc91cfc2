#include "media/tqGifVideoSource.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

#include "core/base/zqTypes.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "imaging/tqPixelFormat.h"
#include "media/tqYUVPlanes.h"

namespace {

// Every tenth frame keeps its composed picture, so that a seek composes at
// most nine frames from the key before it.
constexpr int32_t kKeyEvery = 10;
constexpr int32_t MaxFrameDelayMs = 1000;
// The frame count of an animation that loops for ever: a million frames, far
// beyond any show, and still a safe int for frame arithmetic.
constexpr int32_t EndlessFrameCount = 1000000;

TVideoSourceFactoryFunc PreviousFactory = nullptr;
TVideoSourceSupportedFunc PreviousSupported = nullptr;

// Draws the frame's image at (Left, Top) over the canvas: pixels of alpha 0
// leave the canvas as it is.
void DrawOver(TSysBitmap* Canvas, TSysBitmap* Image, int32_t Left, int32_t Top) {
  const int32_t x0 = std::max(Left, 0), x1 = std::min(Left + Image->Width, Canvas->Width);
  const int32_t y0 = std::max(Top, 0), y1 = std::min(Top + Image->Height, Canvas->Height);
  for (int32_t y = y0; y < y1; ++y) {
    const uint32_t* src = Image->Row32(y - Top);
    uint32_t* dst = Canvas->Row32(y);
    for (int32_t x = x0; x < x1; ++x)
      if (AlphaOf(src[x - Left]) != 0) dst[x] = src[x - Left];
  }
}

bool HasGifExtension(const String& FileName) { return LowerCase(ExtractFileExt(FileName)) == u".gif"; }

}  // namespace

// The picture of a frame, and, when its disposal is 3, the canvas it was
// drawn on (what the next frame is drawn over).
struct TGifVideoSource::TCanvasState {
  TRefPtr<TSysBitmap> Picture;
  TRefPtr<TSysBitmap> Base;
};

// ---- TGifFrameData ----

void TGifFrameData::Cleanup() {
  KeyImage.reset();
  KeyBase.reset();
  TRefObject::Cleanup();
}

// ---- TGifVideoSource ----

TGifVideoSource::TGifVideoSource(TStream* AStream, bool AOwnsStream, const String& AFileName)
    : Stream(AStream), OwnsStream(AOwnsStream), FileName(AFileName) {
  if (OwnsStream) OwnedStream = TRefPtr<TStream>::Adopt(AStream);
  Reader = MakeRef<TFPReaderGif>();
  HeaderOK = TFPReaderGif::CheckHeader(Stream);
}

void TGifVideoSource::Cleanup() {
  OwnedStream.reset();
  Stream = nullptr;
  Reader.reset();
  LastCanvas.reset();
  LastBase_.reset();
  SpareBase_.reset();
  Frames.clear();
  TFrameSource::Cleanup();
}

TSysBitmap* TGifVideoSource::NewCanvas(TSysBitmap* Like) {
  TSysBitmap* b = NewSysBitmap(ScreenWidth, ScreenHeight, pfA8R8G8B8());
  if (Like) b->CopyFrom(Like);
  else b->FillRect(RectOfSize(b->GetSize()), 0);
  return b;
}

bool TGifVideoSource::LoadFrames() {
  TRefPtr<TSysBitmap> first;
  try {
    first = TRefPtr<TSysBitmap>::Adopt(Reader->ReadFirstImage(Stream));
  } catch (const EStreamError&) {
    return false;
  }
  if (!first || !Reader->HasLoopExtension) return false;
  ScreenWidth = Reader->Header.ScreenWidth;
  ScreenHeight = Reader->Header.ScreenHeight;
  // Every picture is a logical screen: the screen is held to the same sane
  // maximum as an image.
  if (ScreenWidth <= 0 || ScreenHeight <= 0 || !GifImageSizeAllowed(ScreenWidth, ScreenHeight)) return false;
  LoopCount = Reader->LoopCount;

  int64_t total = 0;
  // The shortest delay sets the frame rate; a second at the most (1 fps).
  int32_t smallest = MaxFrameDelayMs;
  int32_t prevDisposal = -1;
  TRect prevRect;
  for (bool found = true; found;) {
    TGifFrameData* f = Frames.emplace_back(MakeRef<TGifFrameData>()).get();
    const int32_t i = static_cast<int32_t>(Frames.size()) - 1;
    f->Left = Reader->Descriptor.Left;
    f->Top = Reader->Descriptor.Top;
    f->FrameWidth = Reader->Descriptor.Width;
    f->FrameHeight = Reader->Descriptor.Height;
    f->DescriptorFlags = Reader->Descriptor.Packedbit;
    f->ControlBlockSize = Reader->Control.BlockSize;
    f->ControlFlags = Reader->Control.Packedbit;
    f->Delay = Reader->Control.DelayTime;
    f->TransparentIndex = Reader->Control.ColorIndex;
    f->ControlTerminator = Reader->Control.BlockTerminator;
    f->PrevDisposal = prevDisposal;
    f->PrevRect = prevRect;
    f->StreamPos = Reader->ImageEndPos;
    f->IsKey = i % kKeyEvery == 0;
    total += f->DelayMs();
    DelaySums_.push_back(total);
    smallest = std::min(smallest, f->DelayMs());
    prevRect = f->Rect();
    prevDisposal = f->Disposal();
    try {
      found = Reader->SkipNextImage(Stream);
    } catch (const EStreamError&) {
      found = false;  // a damaged extension ends the animation there
    }
  }

  // Frame 0 on the transparent screen is the first key picture.
  TRefPtr<TSysBitmap> base = TRefPtr<TSysBitmap>::Adopt(NewCanvas());
  TRefPtr<TSysBitmap> picture = TRefPtr<TSysBitmap>::Adopt(NewCanvas());
  DrawOver(picture.get(), first.get(), Frames[0]->Left, Frames[0]->Top);
  TCanvasState state{picture, Frames[0]->Disposal() == 3 ? base : nullptr};
  KeepKeyFrame(0, state);
  LastCanvas = state.Picture;
  LastBase_ = state.Base;
  LastRendered = 0;

  Params = DefaultVideoParams;
  Params.Width = ScreenWidth;
  Params.Height = ScreenHeight;
  Params.RateNumerator = 0;
  Params.RateDenominator = 0;
  Params.IsRGB = true;
  Params.FrameRate = 1000.0 / smallest;
  Params.LoopDurationMs = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  Params.FrameCount =
      LoopCount != 0 ? static_cast<int32_t>(std::nearbyint(static_cast<double>(total) / smallest)) : EndlessFrameCount;
  Params.CodecClass = u"GIF";
  return true;
}

bool TGifVideoSource::DecodeFrame(int32_t Index) {
  DecodedIndex = Index;
  return true;
}

int32_t TGifVideoSource::FrameAtTime(double T) const {
  auto it = std::upper_bound(DelaySums_.begin(), DelaySums_.end(), T,
                             [](double t, int64_t sum) { return static_cast<double>(sum) > t; });
  if (it == DelaySums_.end()) return static_cast<int32_t>(DelaySums_.size()) - 1;
  return static_cast<int32_t>(it - DelaySums_.begin());
}

int32_t TGifVideoSource::FrameOfDecodedIndex() const {
  if (DelaySums_.empty() || !(Params.FrameRate > 0)) return 0;
  const double loop = static_cast<double>(DelaySums_.back());
  double t = DecodedIndex / Params.FrameRate * 1000.0;
  // A file that loops a given number of times stays on its last frame.
  if (LoopCount > 0 && t / loop >= LoopCount) return FrameAtTime(loop);
  if (t > loop) {
    t = std::fmod(t, loop);
    if (t == 0) t = loop;
  }
  return FrameAtTime(t);
}

TSysBitmap* TGifVideoSource::ReadFrameImage(int32_t Index) {
  if (Index < 1 || Index >= static_cast<int32_t>(Frames.size())) return nullptr;
  Stream->SetPosition(Frames[static_cast<size_t>(Index - 1)]->StreamPos);
  try {
    return Reader->ReadNextImage(Stream);
  } catch (const EStreamError&) {
    return nullptr;
  }
}

// A canvas this source alone holds: a picture also kept as a key frame (or
// handed out elsewhere) is copied once, any other is drawn on in place.
void TGifVideoSource::MakeWritable(TRefPtr<TSysBitmap>& Canvas) {
  if (Canvas && Canvas->RefCount() == 1) return;
  TRefPtr<TSysBitmap> copy = TRefPtr<TSysBitmap>::Adopt(NewCanvas(Canvas.get()));
  Canvas = copy;
}

// Frame Index drawn over the state of frame Index - 1. Only the pixels the
// previous frame's disposal and this frame's image cover change, so a frame
// costs what its image covers: the canvases are reused from frame to frame.
// Base, for a frame of disposal 3, holds what lay under the frame's
// rectangle before it was drawn (elsewhere it is not looked at).
bool TGifVideoSource::ComposeNext(int32_t Index, TCanvasState& State) {
  TGifFrameData* f = Frames[static_cast<size_t>(Index)].get();
  TRefPtr<TSysBitmap> image = TRefPtr<TSysBitmap>::Adopt(ReadFrameImage(Index));
  if (!image) return false;
  MakeWritable(State.Picture);
  TSysBitmap* picture = State.Picture.get();
  // What the previous frame leaves behind.
  if (f->PrevDisposal == 3 && State.Base) {
    picture->CopyRect(f->PrevRect, State.Base.get(), TPoint{f->PrevRect.Left, f->PrevRect.Top}, pmNoPremultiply);
  } else if (f->PrevDisposal == 2) {
    picture->FillRect(f->PrevRect, 0);
  }
  if (f->Disposal() == 3) {
    if (!State.Base) State.Base = std::move(SpareBase_);
    MakeWritable(State.Base);
    State.Base->CopyRect(f->Rect(), picture, TPoint{f->Left, f->Top}, pmNoPremultiply);
  } else if (State.Base) {
    if (State.Base->RefCount() == 1) SpareBase_ = std::move(State.Base);
    State.Base.reset();
  }
  DrawOver(picture, image.get(), f->Left, f->Top);
  return true;
}

void TGifVideoSource::KeepKeyFrame(int32_t Index, const TCanvasState& State) {
  TGifFrameData* f = Frames[static_cast<size_t>(Index)].get();
  if (f->KeyImage) {
    GetDebugLog()->Add(u"Twice Extracting KeyFrame#" + IntToStr(Index) + u" at " + FileName);
    f->KeyImage.reset();
    f->KeyBase.reset();
  }
  f->KeyImage = State.Picture;
  f->KeyBase = State.Base;
}

bool TGifVideoSource::RenderFrame(TSysBitmap* Bitmap, int32_t Index) {
  if (!Bitmap || Index < 0 || Index >= static_cast<int32_t>(Frames.size())) return false;
  TGifFrameData* f = Frames[static_cast<size_t>(Index)].get();
  TCanvasState state;
  if (Index == LastRendered && LastCanvas) {
    state = {LastCanvas, LastBase_};
  } else if (f->IsKey && f->KeyImage) {
    state = {f->KeyImage, f->KeyBase};
  } else {
    // The nearest kept key picture at or below the frame (frame 0 always
    // has one); the last picture when it lies between that and the frame.
    int32_t key = Index / kKeyEvery * kKeyEvery;
    while (key > 0 && !Frames[static_cast<size_t>(key)]->KeyImage) key -= kKeyEvery;
    int32_t from = key;
    if (LastRendered > key && LastRendered < Index && LastCanvas) {
      from = LastRendered;
      // Taken over, so that the frames after it are drawn on it in place.
      state = {std::move(LastCanvas), std::move(LastBase_)};
    } else {
      TGifFrameData* k = Frames[static_cast<size_t>(key)].get();
      state = {k->KeyImage, k->KeyBase};
    }
    for (int32_t j = from + 1; j <= Index; ++j) {
      if (!ComposeNext(j, state)) {
        // The last picture may have been drawn on: nothing is kept of it.
        LastCanvas.reset();
        LastBase_.reset();
        LastRendered = -1;
        return false;
      }
      if (Frames[static_cast<size_t>(j)]->IsKey) KeepKeyFrame(j, state);
    }
  }
  Bitmap->CopyFrom(state.Picture.get());
  LastCanvas = state.Picture;
  LastBase_ = state.Base;
  LastRendered = Index;
  return true;
}

bool TGifVideoSource::GetBitmap(TSysBitmap* Bitmap) { return RenderFrame(Bitmap, FrameOfDecodedIndex()); }

bool TGifVideoSource::GetYUVImage(TYUVImage* Image) {
  if (!Image) return false;
  TImagePlaneHold plane(Image, YUVPlaneRGBA);
  if (!plane.get()) return false;
  bool ok = RenderFrame(plane.get(), FrameOfDecodedIndex());
  plane.Release();
  return ok;
}

// ---- the factory chain ----

bool IsGifVideoFile(const String& FileName) {
  if (HasGifExtension(FileName)) return true;
  return PreviousSupported ? PreviousSupported(FileName) : true;
}

TFrameSource* CreateGifVideoSource(TStream* Stream, bool OwnsStream, const String& FileName,
                                   const TVideoExtParams& Ext) {
  if (!Stream) return nullptr;
  if (!HasGifExtension(FileName)) {
    if (PreviousFactory) return PreviousFactory(Stream, OwnsStream, FileName, Ext);
    // The end of the chain: a stream handed over goes with the refusal.
    if (OwnsStream) TRefObject::Free(Stream);
    return nullptr;
  }
  // A ".gif" that is no looping animation is no video: FFmpeg is not asked.
  TRefPtr<TGifVideoSource> source = MakeRef<TGifVideoSource>(Stream, OwnsStream, FileName);
  if (!source->HeaderOK || !source->LoadFrames()) return nullptr;
  return source.release();
}

void RegisterGifVideoSource() {
  static std::once_flag once;
  std::call_once(once, [] {
    PreviousFactory = VideoSourceFactory;
    PreviousSupported = VideoSourceSupported;
    VideoSourceFactory = CreateGifVideoSource;
    VideoSourceSupported = IsGifVideoFile;
  });
}
