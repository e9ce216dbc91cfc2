/*
 * Turns requests for thumbnails and icons into pictures on a worker thread. A pool queues requests
 * by key and passes the first one to its loader when that is idle; the worker draws or loads the
 * picture, posts the request back, and the pool caches icons, calls the result callback and feeds
 * the next. InstallThumbnailPictures has to run before folder pictures can be made, because the
 * worker reads those shared pictures without a lock. They must also outlive the worker's use of
 * them.
 */
#include "widgets/tqThreadImageLoader2.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/io/zqFileUtils.h"
#include "core/io/zqPathMacros.h"
#include "core/text/tqUnicode.h"
#include "documents/stores/tqFileMasks.h"
#include "documents/stores/tqIconUtils.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/tqColorProfile.h"
#include "media/tqFileExtUtils.h"
#include "projects/tqFileTypeGroups.h"
#include "widgets/tqAffineImageDraw.h"

bool ThumbnailColorManagement = true;

TSize FitSize(int32_t W, int32_t H, int32_t BoxW, int32_t BoxH) {
  if (W <= 0 || H <= 0) return TSize{BoxW, BoxH};
  const double kx = double(BoxW) / W, ky = double(BoxH) / H;
  if (ky > kx) return TSize{BoxW, std::min(static_cast<int32_t>(std::nearbyint(H * kx)), BoxH)};
  return TSize{std::min(static_cast<int32_t>(std::nearbyint(W * ky)), BoxW), BoxH};
}

// Raises a side that rounded to nothing: 1000 x 1 in 100 x 100 fits as 100 x 0 and becomes 100 x
// 1, so a bitmap can be made of it.
TSize FitSize1(const TSize& Size, const TSize& Box) {
  const TSize f = FitSize(Size.Width, Size.Height, Box.Width, Box.Height);
  return TSize{std::max(f.Width, 1), std::max(f.Height, 1)};
}

void TThreadImageData::Cleanup() {
  FreeAndNilIfAssigned(Picture);
  TRefObject::Cleanup();
}

// ---- pictures drawn in code ------------------------------------------------

namespace {

struct TRgb {
  uint8_t R, G, B;
};

// Straight-alpha "over" of a colour with coverage Alpha (0..1).
void BlendOver(uint32_t& d, const TRgb& c, float Alpha) {
  const float a = std::clamp(Alpha, 0.0f, 1.0f);
  // Past this line a is above 0, so oa is too and the division in mix is defined.
  if (a <= 0) return;
  const float da = float(d >> 24) / 255.0f;
  // Half coverage over an opaque pixel: oa = 0.5 + 1 * 0.5 = 1, and a channel of 200 over 100
  // becomes (100 + 50) / 1 = 150.
  const float oa = a + da * (1 - a);
  const auto mix = [&](uint8_t s, int shift) {
    const float dc = float((d >> shift) & 0xFF);
    return static_cast<uint32_t>(std::lround((s * a + dc * da * (1 - a)) / oa));
  };
  d = mix(c.B, 0) | (mix(c.G, 8) << 8) | (mix(c.R, 16) << 16) | (static_cast<uint32_t>(std::lround(oa * 255)) << 24);
}

// Signed distance from (px, py) to a rounded rectangle.
float RoundRectDistance(float px, float py, float l, float t, float r, float b, float radius) {
  const float cx = (l + r) / 2, cy = (t + b) / 2, hw = (r - l) / 2, hh = (b - t) / 2;
  // A radius above half a side would make the inner half sizes below negative; bounded, the shape
  // ends in a half circle instead.
  radius = std::min({radius, hw, hh});
  // Distances beyond the rectangle shrunk by the radius. For 0..10 both ways with radius 2, the
  // point (12, 5) gives qx = 7 - 3 = 4 and qy = -3, so the result is 4 - 2 = 2, its distance from
  // the edge at 10.
  const float qx = std::fabs(px - cx) - (hw - radius), qy = std::fabs(py - cy) - (hh - radius);
  const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
  return outside + std::min(std::max(qx, qy), 0.0f) - radius;
}

// Signed distance to a triangle given clockwise on screen (negative inside).
float TriangleDistance(float px, float py, const TFloatPoint p[3]) {
  float d = -1e9f;
  for (int i = 0; i < 3; ++i) {
    const TFloatPoint a = p[i], b = p[(i + 1) % 3];
    const float ex = b.X - a.X, ey = b.Y - a.Y, len = std::hypot(ex, ey);
    if (len <= 0) continue;
    // The cross product over the edge length is the signed distance to that edge's line. Taking
    // the largest leaves it negative only where the point is inside all three edges; corners in
    // the reverse order would flip every sign.
    d = std::max(d, ((px - a.X) * ey - (py - a.Y) * ex) / len);
  }
  return d;
}

// A canvas in units of Unit x Unit drawn at Side x Side pixels.
class TSketch {
 public:
  // Scale_ is pixels per unit: 32 pixels for 64 units give 0.5. There is no destructor, so the
  // bitmap leaves the sketch only through Finish, which each sketch has to reach.
  TSketch(int32_t Side, float Unit) : Bitmap_(new TDirectBitmap(Side, Side, pfA8R8G8B8())), Scale_(Side / Unit) {}
  void RoundRect(float l, float t, float r, float b, float radius, const TRgb& c) {
    Shape(c, [&](float x, float y) { return RoundRectDistance(x, y, l, t, r, b, radius); });
  }
  void Triangle(TFloatPoint a, TFloatPoint b, TFloatPoint cc, const TRgb& c) {
    const TFloatPoint p[3] = {a, b, cc};
    Shape(c, [&](float x, float y) { return TriangleDistance(x, y, p); });
  }
  void Circle(float cx, float cy, float radius, const TRgb& c) {
    Shape(c, [&](float x, float y) { return std::hypot(x - cx, y - cy) - radius; });
  }
  TImage* Finish() { return ImageFromBitmap(Bitmap_, true, TProgressCallback()); }

 private:
  // Each shape blends over those drawn before it, so the order of the calls is the order of the
  // layers.
  template <class F>
  void Shape(const TRgb& c, F distance) {
    for (int32_t y = 0; y < Bitmap_->Height; ++y)
      for (int32_t x = 0; x < Bitmap_->Width; ++x) {
        // Distance in pixels, so the edge is one pixel soft at any size.
        const float d = distance((x + 0.5f) / Scale_, (y + 0.5f) / Scale_) * Scale_;
        // Coverage runs from 1 at half a pixel inside the edge, through 0.5 on it, to 0 at half a
        // pixel outside.
        if (d < 0.5f) BlendOver(Bitmap_->Rows32[size_t(y)][size_t(x)], c, 0.5f - d);
      }
  }
  TDirectBitmap* Bitmap_;
  float Scale_;
};

constexpr TRgb kFolderBack{200, 150, 60}, kFolderFront{232, 180, 84};

TImage* DrawGenericPicture() {
  TSketch s(200, 200);
  s.RoundRect(20, 30, 180, 170, 12, TRgb{216, 220, 224});
  s.RoundRect(32, 42, 168, 158, 6, TRgb{143, 184, 222});
  s.Circle(134, 76, 14, TRgb{250, 214, 90});
  s.Triangle({40, 158}, {86, 84}, {132, 158}, TRgb{90, 143, 78});
  s.Triangle({96, 158}, {130, 108}, {164, 158}, TRgb{70, 120, 62});
  return s.Finish();
}

// Has the same canvas size as the front, so both line up when MakeFolderPicture fits them into one
// box.
TImage* DrawFolderBack() {
  TSketch s(200, 200);
  s.RoundRect(12, 28, 84, 56, 8, kFolderBack);
  s.RoundRect(12, 40, 188, 176, 10, kFolderBack);
  return s.Finish();
}

// Starts at 84, well below the top of the back at 28, which leaves room for the folder's pictures
// to show above it.
TImage* DrawFolderFront() {
  TSketch s(200, 200);
  s.RoundRect(12, 84, 188, 176, 10, kFolderFront);
  return s.Finish();
}

TImage* GenericPicture_ = nullptr;
TImage* FolderBack_ = nullptr;
TImage* FolderFront_ = nullptr;

enum class TFileKind { Folder, Picture, Video, Other };

// Answers nil for a side below 1; LoadThreadImage then falls back to the grey box.
TImage* DrawKindIcon(TFileKind Kind, int32_t Side) {
  if (Side < 1) return nullptr;
  TSketch s(Side, 64);
  const TRgb white{255, 255, 255};
  switch (Kind) {
    case TFileKind::Folder:
      s.RoundRect(6, 12, 30, 24, 3, kFolderBack);
      s.RoundRect(6, 16, 58, 54, 4, kFolderBack);
      s.RoundRect(6, 26, 58, 54, 4, kFolderFront);
      break;
    case TFileKind::Picture:
      s.RoundRect(6, 10, 58, 54, 6, TRgb{76, 140, 90});
      s.Triangle({14, 46}, {30, 24}, {46, 46}, white);
      s.Circle(44, 22, 5, white);
      break;
    case TFileKind::Video:
      s.RoundRect(6, 10, 58, 54, 6, TRgb{52, 72, 140});
      s.Triangle({25, 21}, {43, 32}, {25, 43}, white);
      break;
    case TFileKind::Other:
      s.RoundRect(14, 6, 50, 58, 4, TRgb{150, 150, 150});
      s.RoundRect(18, 10, 46, 54, 2, white);
      break;
  }
  return s.Finish();
}

TFileKind KindOfPath(const String& Path) {
  // Folders are tested first, so one named like a picture file still counts as a folder.
  if (IsRootPath(Path) || DirectoryExists(Path)) return TFileKind::Folder;
  if (IndexOfFileExt(Path, ImageFileExts()) >= 0) return TFileKind::Picture;
  if (IndexOfFileExt(Path, VideoFileExts()) >= 0) return TFileKind::Video;
  return TFileKind::Other;
}

bool TooLarge(TImage* Image) {
  // Widened before multiplying: two sides of 65536 already make a product beyond 32 bits.
  const int64_t w = Image->Width(), h = Image->Height();
  return w < 1 || h < 1 || w > MaxThumbnailSourceSide || h > MaxThumbnailSourceSide ||
         w * h > MaxThumbnailSourcePixels;
}

TSize ImageSize(TImage* Image) { return TSize{Image->Width(), Image->Height()}; }

// Changes the bitmap in place, with the transform built from the image's own data. Without a
// transform the bitmap stays as it is.
void ColorManage(TImage* Image, TSysBitmap* Bitmap) {
  if (!ThumbnailColorManagement) return;
  if (TColorTransform* t = CreateColorTransform(Image->Store->Data, GetDisplayColorProfile())) {
    t->TransformBitmap(Bitmap);
    TRefObject::Release(t);
  }
}

// The bitmap comes from the image's store and callers release nothing. The level need not have the
// target size, so they scale the rest themselves. Nil when the store gives no TSysBitmap.
TSysBitmap* PremultipliedLevel(TImage* Image, const TSize& Target) {
  const int32_t level = GetMipLevel(ImageSize(Image), Target.Width, Target.Height);
  return dynamic_cast<TSysBitmap*>(Image->Store->GetBitmap(level, pfA8r8g8b8(), TSysBitmap::ClassInfo()));
}

// The picture in premultiplied form with a transparent margin (one pixel
// left and top, three right and bottom), so slanted edges blend out.
TImage* FramedPicture(TImage* Image, const TSize& Box) {
  TSysBitmap* b = PremultipliedLevel(Image, FitSize1(ImageSize(Image), Box));
  if (!b) return nullptr;
  TSysBitmap* framed = NewSysDirectWrapper(b->Width + 4, b->Height + 4, pfA8r8g8b8());
  framed->FillRect(TRect{0, 0, framed->Width, framed->Height}, TFColorA{0});
  framed->CopyRect(TRect{1, 1, b->Width + 1, b->Height + 1}, b, TPoint{0, 0}, pmNoPremultiply);
  // Converted here with the source image's data, since DrawImageAxes, which draws the framed
  // picture later, does no conversion.
  ColorManage(Image, framed);
  return ImageFromBitmap(framed, true, TProgressCallback());
}

// Draws the image fitted into the rectangle, its axes scaled to the fit.
void DrawImageAxes(TSysBitmap* Canvas, TImage* Image, const TRect& R, TFloatPoint AxisX, TFloatPoint AxisY) {
  const TSize rs{R.Right - R.Left, R.Bottom - R.Top};
  const TSize f = FitSize1(ImageSize(Image), rs);
  TSysBitmap* m = PremultipliedLevel(Image, f);
  if (!m || m->Width < 1 || m->Height < 1) return;
  // Scale from the mip level to the fitted size: a 200 x 150 level for a 100 x 75 fit gives 0.5.
  // The smaller ratio keeps both sides within the fit.
  const float k = std::min(float(f.Width) / float(m->Width), float(f.Height) / float(m->Height));
  AxisX = TFloatPoint{AxisX.X * k, AxisX.Y * k};
  AxisY = TFloatPoint{AxisY.X * k, AxisY.Y * k};
  // The top left corner of the centred fit: 80 x 60 in an 80 x 80 rectangle starts 10 pixels down.
  const TFloatPoint origin{R.Left + (rs.Width - f.Width) / 2.0f, R.Top + (rs.Height - f.Height) / 2.0f};
  TAffineParams params;
  if (SetupAffine(params, m->Width, m->Height, origin, AxisX, AxisY))
    DrawAffine(params, Canvas, m, TRect{0, 0, Canvas->Width, Canvas->Height}, 255);
}

TImage* GreyBox(const TSize& Size) {
  TSysBitmap* b = NewSysDirectWrapper(std::max(Size.Width, 1), std::max(Size.Height, 1), pfR8G8B8());
  b->FillRect(TRect{0, 0, b->Width, b->Height}, TFColorA{0xFF808080u});
  return ImageFromBitmap(b, true, TProgressCallback());
}

}  // namespace

// May be called again: only pictures that are still nil are drawn.
void InstallThumbnailPictures() {
  if (!GenericPicture_) GenericPicture_ = DrawGenericPicture();
  if (!FolderBack_) FolderBack_ = DrawFolderBack();
  if (!FolderFront_) FolderFront_ = DrawFolderFront();
}

// Call it when no worker can still be making a folder picture, since MakeFolderPicture uses these
// objects without a reference of its own.
void DoneThumbnailPictures() {
  FreeAndNilIfAssigned(GenericPicture_);
  FreeAndNilIfAssigned(FolderBack_);
  FreeAndNilIfAssigned(FolderFront_);
}

// This and the next two lend the shared picture without adding a reference, and answer nil until
// InstallThumbnailPictures has run.
TImage* GenericThumbnailPicture() { return GenericPicture_; }
TImage* FolderBackPicture() { return FolderBack_; }
TImage* FolderFrontPicture() { return FolderFront_; }

TImage* FileKindIcon(const String& Path, int32_t Side) { return DrawKindIcon(KindOfPath(Path), Side); }

TImage* NamedIcon(const String& Name, int32_t Side) {
  if (Side < 1) return nullptr;
  if (Name == u"folder") return DrawKindIcon(TFileKind::Folder, Side);
  if (Name == u"picture") return DrawKindIcon(TFileKind::Picture, Side);
  if (Name == u"video") return DrawKindIcon(TFileKind::Video, Side);
  if (Name == u"file") return DrawKindIcon(TFileKind::Other, Side);
  return GetIconBitmap(Name, true, Side, Side);
}

// The result is a new image that the caller releases. Nil when there is no image or store, when
// the picture is too large, or when no bitmap can be had or resized.
TImage* ResampleImage(TImage* Image, const TSize& Box) {
  if (!Image || !Image->Store || TooLarge(Image)) return nullptr;
  const TSize size = ImageSize(Image);
  const TSize t = FitSize1(size, Box);
  const int32_t level = GetMipLevel(size, t.Width, t.Height);
  const bool alpha = Image->Params.PixelFormat && Image->Params.PixelFormat->HasAlpha;
  TPixelFormat* format = alpha ? pfA8r8g8b8() : pfR8G8B8();
  TBitmap* b = Image->Store->GetBitmap(level, format, TSysBitmap::ClassInfo());
  if (!b || b->Width < 1 || b->Height < 1) return nullptr;
  TSysBitmap* out = nullptr;
  // A level that meets one side exactly and does not exceed the other is copied without a second
  // resampling. For a 100 x 75 target a 100 x 74 level stays 100 x 74, so the result may be
  // slightly smaller than the fit.
  if ((b->Width == t.Width && b->Height <= t.Height) || (b->Height == t.Height && b->Width <= t.Width)) {
    out = NewSysDirectWrapper(b->Width, b->Height, format);
    out->CopyFrom(b);
  } else {
    out = NewSysDirectWrapper(t.Width, t.Height, format);
    if (!ResizeBitmapBilinear(out, b)) {
      TRefObject::Release(out);
      return nullptr;
    }
  }
  // Applied to the new bitmap, so the one in the image's store keeps its own colours for later
  // use.
  ColorManage(Image, out);
  return ImageFromBitmap(out, true, TProgressCallback());
}

// Draws back, pictures and front over one another; the caller releases the result. Stop is asked
// before each file, so ending early costs at most the load under way, and the folder is still
// drawn with what was loaded.
TImage* MakeFolderPicture(const String& Folder, const TSize& Box, const std::function<bool()>& Stop) {
  if (!FolderBack_ || !FolderFront_) return nullptr;
  // The first three pictures of the folder, by name so that the picture does
  // not depend on the file system's listing order.
  std::vector<String> names;
  {
    std::error_code ec;
    TRefPtr<TCompoundFileMask> mask = MakeRef<TCompoundFileMask>(u"*.jpg,*.jpeg;*.png,*.bmp,*.gif");
    // The error code form does not throw: a folder that cannot be read gives no names and is drawn
    // without pictures.
    std::filesystem::directory_iterator it(std::filesystem::path(UnicodeToUtf8(Folder)), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (it->is_directory(e2)) continue;
      const String name = Utf8ToUnicode(it->path().filename().string());
      if (mask->Matches(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
  }
  std::vector<TImage*> images;
  for (const String& name : names) {
    // Counts pictures that loaded, so a damaged or too large file gives its place to the next
    // name.
    if (images.size() >= 3 || (Stop && Stop())) break;
    TImage* image = LoadImageFromFile(CombinePath(Folder, name));
    if (image && TooLarge(image)) FreeAndNilIfAssigned(image);
    if (image) images.push_back(image);
  }
  // Compares shapes, not pixel counts: a square fills 100 x 100 = 10000, while 400 x 100 fits as
  // 100 x 25 = 2500. Up to three are loaded, and the two that fill the box best are drawn.
  const auto area = [](TImage* i) {
    const TSize f = FitSize(i->Width(), i->Height(), 100, 100);
    return int64_t(f.Width) * f.Height;
  };
  // Stable, so pictures of equal area stay in name order.
  std::stable_sort(images.begin(), images.end(), [&](TImage* a, TImage* b) { return area(a) > area(b); });

  // Takes the proportions of the square folder back: a 128 x 96 box gives a 96 x 96 canvas.
  const TSize s = FitSize1(ImageSize(FolderBack_), Box);
  TSysBitmap* canvas = NewSysDirectWrapper(s.Width, s.Height, pfA8r8g8b8());
  canvas->FillRect(TRect{0, 0, s.Width, s.Height}, TFColorA{0});
  if (TImage* back = ResampleImage(FolderBack_, Box)) {
    canvas->CopyRect(TRect{0, 0, back->Width(), back->Height()}, back->GetBitmap(), TPoint{0, 0}, pmNoPremultiply);
    TRefObject::Release(back);
  }
  const TSize inner{static_cast<int32_t>(s.Width * 0.8), static_cast<int32_t>(s.Height * 0.8)};
  if (inner.Width >= 1 && inner.Height >= 1) {
    // Minus 10 and minus 20 degrees in radians.
    const double angles[2] = {-0.17453292519943295, -0.3490658503988659};
    for (size_t i = 0; i < images.size() && i < 2; ++i) {
      TImage* framed = FramedPicture(images[i], inner);
      if (!framed) continue;
      // With y running down, the negated sine makes the top edge fall to the right. The y axis
      // passed below stays vertical, so the picture is slanted, not rotated; the second is also
      // narrowed to three quarters.
      TFloatPoint axisX{float(std::cos(angles[i])), float(-std::sin(angles[i]))};
      if (i == 1) axisX.X *= 0.75f;
      DrawImageAxes(canvas, framed, TRect{0, 0, inner.Width, inner.Height}, axisX, TFloatPoint{0, 1});
      TRefObject::Release(framed);
    }
  }
  // Drawn last so that it covers the lower part of the pictures, as if they stood in the folder.
  if (TImage* front = ResampleImage(FolderFront_, Box)) {
    DrawImageAxes(canvas, front, TRect{0, 0, front->Width(), front->Height()}, TFloatPoint{1, 0},
                  TFloatPoint{0, 1});
    TRefObject::Release(front);
  }
  for (TImage* image : images) TRefObject::Release(image);
  return ImageFromBitmap(canvas, true, TProgressCallback());
}

// Fills the request in place, without a lock, so the caller must be its only user meanwhile.
// FileName is an icon name when FromFile is false.
void LoadThreadImage(TThreadImageData* Request, const std::function<bool()>& Stop) {
  // Icons are square, so the smaller side decides: a 128 x 96 request gets a 96 pixel icon.
  const int32_t m = std::min(Request->Size.Width, Request->Size.Height);
  TImage* picture = nullptr;
  const String& path = Request->FileName;
  if (!Request->FromFile) {
    picture = NamedIcon(path, m);
  } else if (IsRootPath(path) || DirectoryExists(path)) {
    picture = MakeFolderPicture(path, Request->Size, Stop);
  } else if (IndexOfFileExt(path, ImageFileExts()) >= 0 || IndexOfFileExt(path, VideoFileExts()) >= 0 ||
             IndexOfFileExt(path, AudioFileExts()) >= 0) {
    TImage* image = LoadImageFromFile(path);
    // A header may claim any size: such a picture is refused before its
    // pixels are asked for.
    if (image && TooLarge(image)) FreeAndNilIfAssigned(image);
    if (!image) {
      picture = FileKindIcon(path, m);
    } else {
      // The size before scaling; set only when a file was loaded, not for icons or folders.
      Request->SourceSize = ImageSize(image);
      picture = ResampleImage(image, Request->Size);
      TRefObject::Release(image);
    }
  } else {
    picture = FileKindIcon(path, m);
  }
  if (!picture) picture = GreyBox(Request->Size);
  FreeAndNilIfAssigned(Request->Picture);
  Request->Picture = picture;
}

// ---- the worker ------------------------------------------------------------

TThreadImageLoader::TThreadImageLoader(THandler Handler, uint32_t MessageId)
    : MessageId(MessageId), Handler_(std::move(Handler)) {}

// There is one slot: a task set before the worker has taken the last one overwrites it.
// TImageTaskPool::Feed therefore asks IsIdle first.
void TThreadImageLoader::SetTask(const String& Key, const String& FileName, const TSize& Size, bool FromFile) {
  Lock();
  if (!Pending_) Pending_ = new TThreadImageData;
  Pending_->Key = Key;
  Pending_->FileName = FileName;
  Pending_->FromFile = FromFile;
  Pending_->Size = Size;
  Leave();
}

bool TThreadImageLoader::IsIdle() {
  Lock();
  const bool idle = !Pending_ && !Busy_;
  Leave();
  return idle;
}

void TThreadImageLoader::Terminate() {
  TAppPostMonitor::Terminate();
  // Wake a worker that waits for work or for its next post.
  Lock();
  Leave();
}

void TThreadImageLoader::HandleMessage(uint32_t Message, TRefObject* Param) {
  // The cast holds because Execute posts nothing but TThreadImageData.
  if (Handler_) Handler_(Message, static_cast<TThreadImageData*>(Param));
}

void TThreadImageLoader::Execute() {
  const auto stop = [this] { return Terminated(); };
  for (;;) {
    Lock();
    while (!Pending_ && !Terminated()) Wait();
    TThreadImageData* request = Pending_;
    Pending_ = nullptr;
    // Set under the same lock that empties the slot, so IsIdle cannot see the loader as idle
    // between taking a request and working on it.
    Busy_ = request != nullptr;
    Leave();
    if (Terminated()) {
      if (request) TRefObject::Release(request);
      break;
    }
    // Runs outside the lock, so SetTask and IsIdle do not wait for a slow file.
    LoadThreadImage(request, stop);
    // Keeps posts at least PostInterval apart; the first one goes out at once.
    if (Posted_) WaitUntilOrTerminated(LastPost_ + PostInterval);
    if (Terminated()) {
      TRefObject::Release(request);
      break;
    }
    // Busy_ is cleared before the post because the handler feeds the next request. Cleared
    // afterwards, the handler could still find the loader busy and feed nothing, and the queue
    // would stand until another Add.
    Lock();
    Busy_ = false;
    Leave();
    PostBox()->Post(MessageId, request);
    LastPost_ = std::chrono::steady_clock::now();
    Posted_ = true;
  }
  Lock();
  Busy_ = false;
  Leave();
}

void TThreadImageLoader::Cleanup() {
  if (Pending_) TRefObject::Release(Pending_);
  Pending_ = nullptr;
  TAppPostMonitor::Cleanup();
}

// ---- the pools -------------------------------------------------------------

void TImageTaskPool::SetPaused(bool Value) { Paused = Value; }

// A key waits at most once. Adding it again updates the waiting request, which keeps its place
// unless Urgent moves it to the front.
bool TImageTaskPool::Add(const String& Key, const String& FileName, const TSize& Size, bool FromFile, bool Urgent) {
  auto found = Table_.find(Key);
  if (found != Table_.end()) {
    TThreadImageData* r = found->second;
    r->FileName = FileName;
    r->Size = Size;
    r->FromFile = FromFile;
    if (Urgent) {
      auto at = std::find(Pending_.begin(), Pending_.end(), r);
      // Moves one entry and keeps the order of the rest: a, b, c, d with c urgent becomes c, a, b,
      // d.
      if (at != Pending_.end()) std::rotate(Pending_.begin(), at, at + 1);
    }
    return true;
  }
  auto* r = new TThreadImageData;
  r->Key = Key;
  r->FileName = FileName;
  r->Size = Size;
  r->FromFile = FromFile;
  if (Urgent)
    Pending_.insert(Pending_.begin(), r);
  else
    Pending_.push_back(r);
  // Table_ and Pending_ share the single reference from new, so whatever removes a request must
  // clear both and release it once.
  Table_[Key] = r;
  return true;
}

// Reaches only waiting requests. One already given to the loader answers false here, and its
// result still arrives.
bool TImageTaskPool::Remove(const String& Key) {
  auto found = Table_.find(Key);
  if (found == Table_.end()) return false;
  TThreadImageData* r = found->second;
  Table_.erase(found);
  Pending_.erase(std::remove(Pending_.begin(), Pending_.end(), r), Pending_.end());
  TRefObject::Release(r);
  return true;
}

TThreadImageData* TImageTaskPool::PendingAt(int32_t Index) const {
  return Index >= 0 && Index < PendingCount() ? Pending_[size_t(Index)] : nullptr;
}

// The caller takes over the reference. With the key gone from the table, a later Add of it queues
// a new request.
TThreadImageData* TImageTaskPool::TakeFirst() {
  if (Pending_.empty()) return nullptr;
  TThreadImageData* r = Pending_.front();
  Pending_.erase(Pending_.begin());
  Table_.erase(r->Key);
  return r;
}

bool TImageTaskPool::Feed(TThreadImageLoader* Loader) {
  if (!Loader || Pending_.empty() || !Loader->IsIdle()) return false;
  TThreadImageData* r = TakeFirst();
  Loader->SetTask(r->Key, r->FileName, r->Size, r->FromFile);
  // SetTask has put the fields into the loader's own request object, so this one is finished.
  TRefObject::Release(r);
  return true;
}

TImage* TImageTaskPool::FindCached(const String&, const TSize&) { return nullptr; }

void TImageTaskPool::FreePending() {
  Table_.clear();
  std::vector<TThreadImageData*> pending;
  pending.swap(Pending_);
  for (TThreadImageData* r : pending) TRefObject::Release(r);
}

void TImageTaskPool::Cleanup() {
  FreePending();
  TRefObject::Cleanup();
}

// The handler captures this pool, so Cleanup has to stop the loader before the pool goes.
TImageTaskPoolEx::TImageTaskPoolEx(TResultCallback Callback) : OnResult(std::move(Callback)) {
  Loader = new TThreadImageLoader([this](uint32_t id, TThreadImageData* r) { HandleResult(id, r); }, 0);
  Loader->Start();
}

TImageTaskPoolEx* CreateImageTaskPool(TImageTaskPoolEx::TResultCallback Callback) {
  auto* pool = new TImageTaskPoolEx(std::move(Callback));
  pool->SetPaused(false);
  return pool;
}

void TImageTaskPoolEx::FeedIdle() {
  if (Loader && !Paused) Feed(Loader);
}

// Pausing only stops the feeding: a picture already being made is still delivered.
void TImageTaskPoolEx::SetPaused(bool Value) {
  TImageTaskPool::SetPaused(Value);
  FeedIdle();
}

// An icon found in the cache is delivered from within this call, so OnResult may run before Add
// returns.
bool TImageTaskPoolEx::Add(const String& Key, const String& FileName, const TSize& Size, bool FromFile,
                           bool Urgent) {
  TImageTaskPool::Add(Key, FileName, Size, FromFile, Urgent);
  FeedIdle();
  return true;
}

// Serves cached icons from the front of the queue even while the worker is busy, and stops at the
// first file or unknown icon. The base method then hands that one to the loader.
bool TImageTaskPoolEx::Feed(TThreadImageLoader* Loader) {
  for (;;) {
    TThreadImageData* first = PendingAt(0);
    if (!first || first->FromFile) break;
    TImage* cached = FindCached(first->FileName, first->Size);
    if (!cached) break;
    // Taken off the queue before OnResult runs, so a callback that adds or removes requests finds
    // the queue in order.
    TThreadImageData* r = TakeFirst();
    // The cache keeps its own reference; this one belongs to the request and goes with it.
    TRefObject::AddRef(cached);
    FreeAndNilIfAssigned(r->Picture);
    r->Picture = cached;
    if (OnResult) OnResult(0, r);
    TRefObject::Release(r);
  }
  return TImageTaskPool::Feed(Loader);
}

// One equal side is enough because icons are square: a 128 x 96 request finds its 96 x 96 icon by
// the height. The image is lent, so a caller that keeps it adds a reference.
TImage* TImageTaskPoolEx::FindCached(const String& IconName, const TSize& Size) {
  auto found = Results_.find(IconName);
  if (found == Results_.end()) return nullptr;
  for (TImage* image : found->second)
    if (image->Width() == Size.Width || image->Height() == Size.Height) return image;
  return nullptr;
}

void TImageTaskPoolEx::HandleResult(uint32_t MessageId, TThreadImageData* Request) {
  // Cleanup sets Loader to nil first, so a result arriving after that is ignored.
  if (!Loader || !Request) return;
  // Only icons are kept, by name; pictures of files are made anew for each request. The lookup by
  // the picture's own size avoids storing a second match.
  if (!Request->FromFile && Request->Picture &&
      !FindCached(Request->FileName, TSize{Request->Picture->Width(), Request->Picture->Height()})) {
    TRefObject::AddRef(Request->Picture);
    Results_[Request->FileName].push_back(Request->Picture);
  }
  if (OnResult) OnResult(MessageId, Request);
  // Runs after the callback, so requests it added or removed already count when the next one is
  // chosen.
  FeedIdle();
}

void TImageTaskPoolEx::Cleanup() {
  if (Loader) {
    // Closing the post box first: nothing the worker still makes reaches
    // this pool, and the wait lasts at most the picture being made.
    TThreadImageLoader* loader = Loader;
    // From here on HandleResult and FeedIdle do nothing, so the loader gets no new work while it
    // is being stopped.
    Loader = nullptr;
    loader->Terminate();
    loader->WaitFor();
    TRefObject::Release(loader);
  }
  for (auto& [name, images] : Results_)
    for (TImage* image : images) TRefObject::Release(image);
  Results_.clear();
  TImageTaskPool::Cleanup();
}
