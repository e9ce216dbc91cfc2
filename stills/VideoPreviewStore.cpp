/*
 * Makes a one-picture preview of a video. The loader creates a frame source, and the store reads
 * one frame from it into planar or packed memory and then drops the source. On a request for level
 * 0 the frame is converted to 32-bit pixels, stretched to its display size, mirrored, turned and
 * decorated. Rotation, mirroring and display size are copied into the frame, and the BT.2020 flag
 * into the store, because they are needed after the source is gone.
 */
#include "stills/VideoPreviewStore.h"

#include <algorithm>
#include <cmath>

#include "core/threads/tqMonitors.h"
#include "imaging/SysBilinearUtils.h"
#include "stills/VideoPreviewOverlay.h"
#include "imaging/tqColorProfile.h"
#include "media/tqFloatColorUtils.h"

// Maps any angle to 0..359.
int32_t NormalizeRotation(int32_t Angle) {
  if (Angle >= 0) return Angle % 360;
  // -90 gives 360 - 90 = 270, and -360 gives 360, which becomes 0 below. The negation is done in
  // 64 bits because the smallest int32_t has no positive counterpart.
  const int32_t r = 360 - static_cast<int32_t>((-static_cast<int64_t>(Angle)) % 360);
  return r == 360 ? 0 : r;
}

// Derives the shown size from the height when an aspect is set: 720 x 576 with AspectKind 2
// becomes 1024 x 576, and 576 x 1024 after a quarter turn.
TSize VideoDisplaySize(const TVideoParams& Params, bool ApplyRotation) {
  int32_t w = Params.Width, h = Params.Height;
  if (Params.AspectKind == 1) w = static_cast<int32_t>(int64_t(Params.Height) * 4 / 3);
  else if (Params.AspectKind == 2) w = static_cast<int32_t>(int64_t(Params.Height) * 16 / 9);
  const int32_t r = NormalizeRotation(Params.Rotation);
  if (ApplyRotation && (r == 90 || r == 270)) std::swap(w, h);
  return TSize{w, h};
}

// ---- TDirectYUVImage ----

TDirectYUVImage::TDirectYUVImage(const TVideoParams& Params)
    : TYUVImage(std::max(Params.Width, 0), std::max(Params.Height, 0)) {
  IsRGBA = Params.IsRGB;
  Rotation = NormalizeRotation(Params.Rotation);
  Mirrored = Params.Mirrored;
  // Taken without the turn, since ToBitmap scales the unturned picture and LoadLevel turns it
  // afterwards.
  const TSize d = VideoDisplaySize(Params, false);
  DisplayWidth = d.Width;
  DisplayHeight = d.Height;
  if (IsRGBA) {
    PlaneViews[0] = MakeRef<TSysDirectWrapper>(new TDirectBitmap(Width, Height, pfA8R8G8B8()), true);
  } else {
    // Rounded up so that odd sizes keep their last chroma sample: 5 rows need 3 chroma rows, as
    // row 4 reads chroma row 2.
    const int32_t cw = (Width + 1) / 2, ch = (Height + 1) / 2;
    PlaneViews[0] = MakeRef<TSysDirectWrapper>(new TDirectBitmap(Width, Height, pfA8()), true);
    PlaneViews[1] = MakeRef<TSysDirectWrapper>(new TDirectBitmap(cw, ch, pfA8()), true);
    PlaneViews[2] = MakeRef<TSysDirectWrapper>(new TDirectBitmap(cw, ch, pfA8()), true);
  }
}

TSysBitmap* TDirectYUVImage::GetPlane(int32_t Index) {
  // The media converters ask for the packed plane by its own index.
  if (IsRGBA && Index == YUVPlaneRGBA) Index = 0;
  if (Index < 0 || Index > 2) return nullptr;
  return PlaneViews[Index].get();
}

// Frees nothing, as the planes belong to the image; it only confirms that Bitmap is the plane with
// this index.
bool TDirectYUVImage::ReleasePlane(int32_t Index, TSysBitmap* Bitmap) { return Bitmap && GetPlane(Index) == Bitmap; }

// Returns a new bitmap owned by the caller: pixels first, then the stretch to display size, then
// BT.2020 to sRGB. If the stretch or the transform is not available, the picture goes on without
// that step.
TDirectBitmap* TDirectYUVImage::ToBitmap(bool IsBT2020) {
  TRefPtr<TDirectBitmap> b = MakeRef<TDirectBitmap>(Width, Height, pfA8R8G8B8());
  if (IsRGBA) {
    if (PlaneViews[0]) b->CopyFrom(PlaneViews[0].get());
  } else if (Width > 0 && Height > 0) {
    const TYUVPixelConverter* conv = GetYUVConverter(IsBT2020 ? YUVStandardBT2020 : YUVStandardBT709);
    for (int32_t y = 0; y < Height; ++y)
      conv->DecodePlanarRow(PlaneViews[0]->Row8(y), PlaneViews[1]->Row8(y / 2), PlaneViews[2]->Row8(y / 2),
                            reinterpret_cast<uint8_t*>(b->Rows32[static_cast<size_t>(y)].data()), Width, 4, false);
  }
  if ((DisplayWidth != Width || DisplayHeight != Height) && DisplayWidth > 0 && DisplayHeight > 0) {
    TRefPtr<TDirectBitmap> scaled = MakeRef<TDirectBitmap>(DisplayWidth, DisplayHeight, pfA8R8G8B8());
    if (ResizeBitmapBilinear(scaled.get(), b.get())) b = scaled;
  }
  if (IsBT2020) {
    TRefPtr<TColorTransform> t = TRefPtr<TColorTransform>::Adopt(
        CreateColorTransform(GetBuiltInColorProfile(u"BT2020_G24"), GetBuiltInColorProfile(u"sRGB")));
    if (t) {
      // The view does not own b, so b can still be returned after the view is gone.
      TRefPtr<TSysDirectWrapper> view = MakeRef<TSysDirectWrapper>(b.get(), false);
      t->TransformBitmap(view.get());
    }
  }
  return b.release();
}

// ---- turns ----

void FlipVertical32(TDirectBitmap* B) {
  // Swaps whole row buffers instead of pixels; with an odd height the middle row stays in place.
  for (int32_t i = 0, j = B->Height - 1; i < j; ++i, --j) std::swap(B->Rows32[static_cast<size_t>(i)], B->Rows32[static_cast<size_t>(j)]);
}

void Turn180x32(TDirectBitmap* B) {
  FlipVertical32(B);
  for (auto& row : B->Rows32) std::reverse(row.begin(), row.end());
}

// Swaps x and y into a new bitmap. Flipping before it gives a quarter turn clockwise, flipping
// after it a quarter turn counter-clockwise.
TRefPtr<TDirectBitmap> Transpose32(TDirectBitmap* B) {
  TRefPtr<TDirectBitmap> t = MakeRef<TDirectBitmap>(B->Height, B->Width, B->PixelFormat);
  for (int32_t y = 0; y < B->Height; ++y) {
    const uint32_t* src = B->Rows32[static_cast<size_t>(y)].data();
    for (int32_t x = 0; x < B->Width; ++x) t->Rows32[static_cast<size_t>(x)][static_cast<size_t>(y)] = src[x];
  }
  return t;
}

// ---- TVideoPreviewImage ----

TVideoPreviewImage::TVideoPreviewImage(const String& FileName, TFrameSource* ASource, bool AOwnsSource,
                                       const TImageLoadCallback& Callback)
    : TSysBitmapStore(FileName, VideoDisplaySize(ASource->Params, true), pfA8R8G8B8(), Callback),
      Source(ASource),
      IsBT2020(ASource->Params.IsBT2020 ? 1 : 0),
      OwnsSource(AOwnsSource) {}

// Clearing the pointer makes a second call harmless, as happens when Cleanup follows EnsureFrame.
void TVideoPreviewImage::DropSource() {
  if (OwnsSource) TRefObject::Free(Source);
  Source = nullptr;
}

// Makes a single attempt. Frame is set before reading, so a failed read is not repeated and leaves
// the frame without decoded content.
void TVideoPreviewImage::EnsureFrame() {
  if (Frame || !Source) return;
  Frame = MakeRef<TDirectYUVImage>(Source->Params);
  // Takes the middle of the video, but at most 10 seconds in: at 25 frames per second, 60 seconds
  // give frame 250 and 8 seconds give frame 100.
  const double t = std::min(Source->Params.DurationMs() * 0.5, 10000.0);
  const int32_t index = static_cast<int32_t>(std::trunc(t * Source->Params.FrameRate * 0.001));
  TFrameInfo info;
  if (Source->ReadFrame(index, info)) {
    // The frame stays locked while the source writes its planes.
    TMonitorLock lock(*Frame);
    if (Source->GetYUVImage(Frame.get())) DecodedIndex = index;
  }
  DropSource();
}

void TVideoPreviewImage::LoadLevel(TLevelBitmap& Item, int32_t Level) {
  Item.Bitmap = nullptr;
  if (Level != 0) return;
  EnsureFrame();
  if (!Frame) return;
  TRefPtr<TDirectBitmap> b = TRefPtr<TDirectBitmap>::Adopt(Frame->ToBitmap(IsBT2020 != 0));
  bool pending = OverlayPreviewHook != nullptr;
  // The decoration goes on before a quarter turn, so the strips end up on
  // the picture's turned edges as the design shows them.
  auto decorate = [&] {
    // The hook takes b over, so b is empty until the decorated picture is copied into a new bitmap
    // that can be turned.
    TRefPtr<TSysBitmap> decorated = TRefPtr<TSysBitmap>::Adopt(OverlayPreviewHook(b.release(), true));
    b = MakeRef<TDirectBitmap>(decorated->Width, decorated->Height, pfA8R8G8B8());
    b->CopyFrom(decorated.get());
    pending = false;
  };
  // A mirrored picture is flipped left to right before it is turned.
  if (Frame->Mirrored) {
    // The half turn flips rows and columns; flipping the rows again leaves only the left-to-right
    // mirroring.
    Turn180x32(b.get());
    FlipVertical32(b.get());
  }
  switch (Frame->Rotation) {
    case 90:
      if (pending) decorate();
      // Flip, then transpose: the top left pixel ends up at the top right, a clockwise quarter
      // turn.
      FlipVertical32(b.get());
      b = Transpose32(b.get());
      break;
    case 180: Turn180x32(b.get()); break;
    case 270:
      if (pending) decorate();
      // The opposite order moves the top left pixel to the bottom left, which is 270 degrees
      // clockwise.
      b = Transpose32(b.get());
      FlipVertical32(b.get());
      break;
    default: break;
  }
  // Pictures that are upright or turned by 180 degrees are decorated last, so the strips lie on
  // the left and right edges.
  if (pending) {
    Item.Bitmap = OverlayPreviewHook(b.release(), true);
  } else {
    Item.Bitmap = b.release();
  }
  Item.Owned = true;
  Item.Level = 0;
}

void TVideoPreviewImage::Cleanup() {
  Frame.reset();
  DropSource();
  TSysBitmapStore::Cleanup();
}

std::vector<String> VideoPreviewExtensions() {
  static const char16_t* const kList =
      u"avi mpg mpeg mpe mp2 mov mp4 m4v mkv divx xvid 3gp wmv flv rm ram rmvb mts m2ts m2v m2t f4v webm ts mxf";
  std::vector<String> words;
  String word;
  for (const char16_t* p = kList;; ++p) {
    if (*p > 32) {
      word += *p;
      continue;
    }
    // The terminating zero also ends a word, so the last extension is stored before the loop
    // stops.
    if (!word.empty()) words.push_back(u"." + word);
    word.clear();
    if (!*p) break;
  }
  return words;
}

TBitmapStore* LoadVideoPreview(TStream* Stream, const String& FileName, bool OwnsStream, TImageLoadCallback& Callback) {
  if (!Stream) return nullptr;
  const int64_t start = Stream->GetPosition();
  TVideoExtParams ext = DefaultVideoExtParams;
  ext.MultiThreaded = true;
  TFrameSource* source = CreateVideoSourceEx(Stream, false, FileName, ext);
  if (!source) {
    Stream->SetPosition(start);
    return nullptr;
  }
  TRefPtr<TVideoPreviewImage> store = MakeRef<TVideoPreviewImage>(FileName, source, true, Callback);
  if (OwnsStream) {
    // The stream lives exactly as long as the source that reads it.
    source->GetOwnedObjects()->Add(Stream);
  } else {
    // The caller may close its stream after the call.
    store->EnsureFrame();
  }
  return store.release();
}
