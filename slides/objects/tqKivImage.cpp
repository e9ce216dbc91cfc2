/*
 * Draws a picture, an effect resource or one cell of a sprite sheet, with an optional border and a
 * drop shadow. The setters compare, store and raise Changed, and some also drop the picture so
 * that it is asked for again. UpdateTransform then runs a fixed order: delivered shadow, picture,
 * shadow, base class. RequestImage and UpdateFraming derive PictureSize, SourceRect, Inset,
 * FramedSize and Size, which the shadow, level and drawing steps read. Shadows are made at once or
 * by the host's queue, whose completion touches just the mailbox shared with the render thread.
 */
#include "slides/objects/tqKivImage.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "imaging/tqColorProfile.h"
#include "imaging/tqPixelFormat.h"
#include "render3d/transitions/ColorGradeGenerator.h"
#include "slides/objects/tqKivPropTexts.h"

// The mailbox ---------------------------------------------------------------------------------------------

void TShadowMailbox::Put(TRefPtr<TShadow> shadow) {
  TRefPtr<TShadow> dropped;  // an undelivered older one, released outside the lock
  {
    std::lock_guard<std::mutex> g(Lock_);
    dropped = std::move(Pending_);
    // The newest delivery wins: after two Puts without a Take between them, the reader gets the
    // second shadow.
    Pending_ = std::move(shadow);
    // A flag apart from the pointer lets a null shadow count as a delivery, so the reader also
    // learns of a task that made nothing.
    Has_ = true;
  }
}

// When nothing was delivered, the caller's pointer stays as it was. A true result may still come
// with a null shadow.
bool TShadowMailbox::Take(TRefPtr<TShadow>& shadow) {
  std::lock_guard<std::mutex> g(Lock_);
  if (!Has_) return false;
  shadow = std::move(Pending_);
  Has_ = false;
  return true;
}

// Defaults, setters, clean-up ----------------------------------------------------------------------------

void TKivImage::InitDefaults() {
  Antialiased = true;
  Filtering = flDefault;
  BorderRequested = DefaultBorderParams();
  BorderEffective = DefaultBorderParams();
  Anim = DefaultAnimationParams();
  MipLodBias = -0.5f;
  ImageIndex = -2147483647;
  // ChooseTextureLevel honours levels above 0, so -1 means that nothing was preloaded.
  PreloadedLevel = -1;
}

void TKivImage::Cleanup() {
  Image.reset();
  OldImage.reset();
  ShadowPicture.reset();
  ColorCorrection.reset();
  TKivObject::Cleanup();
}

void TKivImage::SetAntialiased(bool v) {
  if (Antialiased == v) return;
  Antialiased = v;
  Changed = true;
}

void TKivImage::SetFiltering(uint8_t v) {
  if (Filtering == v) return;
  Filtering = v;
  Changed = true;
}

void TKivImage::SetMipLodBias(float v) {
  if (MipLodBias == v) return;
  MipLodBias = v;
  Changed = true;
}

void TKivImage::SetBorderParams(const TBorderParams& v) {
  if (SameBorderParams(BorderRequested, v)) return;
  BorderRequested = v;
  Changed = true;
  // The border changes the crop and the outer size, so both are derived again at once. Without a
  // picture this does nothing, and RequestImage frames it later.
  UpdateFraming();
}

void TKivImage::SetAnimParams(const TImageAnimationParams& v) {
  if (SameAnimationParams(Anim, v)) return;
  const bool enableChanged = Anim.Enabled != v.Enabled;
  Anim = v;
  Changed = true;
  // Switching animation on or off can change the picture's key (see the atlas suffix in
  // RequestImage). Emptying Image is what makes RequestImage ask again, because it returns early
  // while a picture is held.
  if (enableChanged && Image) OldImage = std::move(Image);
  UpdateFraming();
}

void TKivImage::SetImageName(const String& v) {
  if (ImageName == v) return;
  ImageName = v;
  Changed = true;
  // The test matters when one LoadProps changes several values: the first setter moves the picture
  // out, and the later ones must not overwrite OldImage with an empty pointer.
  if (Image) OldImage = std::move(Image);
}

void TKivImage::SetRestoreAlpha(int32_t v) {
  if (RestoreAlpha == v) return;
  RestoreAlpha = v;
  Changed = true;
  // The value 1 puts "Mask: " before the key, so a picture fetched under the old value cannot be
  // kept.
  if (Image) OldImage = std::move(Image);
}

// Loading -----------------------------------------------------------------------------------------------

void TKivImage::LoadProps(TKivObjectProps* props, bool reused) {
  // Without a passed record the object's own one is read. The base class still receives the
  // argument as it came.
  TKivObjectProps* p = props ? props : Props.get();
  if (p) {
    auto find = [p](const char16_t* key) { return p->FindValue(key); };
    auto number = [&](const char16_t* key, double def) {
      TIniItem* item = find(key);
      return item ? static_cast<double>(ParseFloatValueText(TIniItem::GetString(item))) : def;
    };
    // The position in this list is the stored value, so the order must match flNearest, flBilinear
    // and flDefault: "Bilinear" gives 1.
    static const std::vector<String> filters{u"Nearest", u"Bilinear", u"Default"};
    SetAntialiased(TIniItem::GetBool(find(u"Antialiased"), true));
    SetFiltering(static_cast<uint8_t>(TIniItem::IndexOfValue(find(u"Filtering"), filters, true, flDefault)));
    SetImageName(TIniItem::GetString(find(u"ImageName")));
    SetMipLodBias(static_cast<float>(number(u"MipLodBias", 0)));
    ReplaceWithEffectBuffer = static_cast<uint8_t>(TIniItem::GetInteger(find(u"ReplaceWithEffectBuffer"), 0));
    TBorderParams b = DefaultBorderParams();
    b.EnableBorder = TIniItem::GetBool(find(u"EnableBorder"), false) ? 1 : 0;
    b.EnableCrop = TIniItem::GetBool(find(u"EnableCrop"), false) ? 1 : 0;
    b.EnableAspect = TIniItem::GetBool(find(u"EnableAspect"), false) ? 1 : 0;
    b.BorderWidth = static_cast<float>(number(u"BorderWidth", 1.5));
    b.BorderColor = ReadColorAlphaProp(find(u"BorderColor"), 0xFFFFFFFFu);
    const TFloat4 crop = ReadRectProp(find(u"CropRect"), TFloat4{0, 0, 0, 0});
    b.CropRect = TFloatRect{crop[0], crop[1], crop[2], crop[3]};
    b.Aspect = static_cast<float>(number(u"Aspect", 0));
    // UpdateFraming writes these same two values into BorderRequested for still pictures, so a
    // reloaded record agrees with the stored parameters here.
    b.VisiblePercent = 100;
    b.Offset = TFloatPoint{0, 0};
    TImageAnimationParams a = DefaultAnimationParams();
    a.Enabled = TIniItem::GetBool(find(u"AnimEnable"), false);
    a.Columns = TIniItem::GetInteger(find(u"AnimColumns"), 1);
    a.Rows = TIniItem::GetInteger(find(u"AnimRows"), 1);
    a.RepCount = TIniItem::GetInteger(find(u"AnimRepCount"), 0);
    a.Offset = number(u"AnimOffset", 0);
    a.Count = TIniItem::GetInteger(find(u"AnimCount"), 0);
    ParseAnimationIntervals(TIniItem::GetString(find(u"AnimInterval")), a);
    SetBorderParams(b);
    SetAnimParams(a);
    ImageIndex = TIniItem::GetInteger(find(u"ImageIndex"), -2147483647);
    SetRestoreAlpha(TIniItem::GetInteger(find(u"RestoreAlpha"), 0));

    BorderDisplayColor = BorderRequested.BorderColor;
    if (BorderRequested.EnableBorder && !ColorManagementOff.load()) {
      TKivSlideHost* host = GetHost();
      const TFColor src{BlueOf(BorderRequested.BorderColor), GreenOf(BorderRequested.BorderColor),
                        RedOf(BorderRequested.BorderColor)};
      // Starting from the source colour keeps the border's colour unchanged if the transform
      // writes nothing. Alpha takes no part in it and is copied from the requested colour below.
      TFColor dst = src;
      TransformColor(host ? host->DisplayProfile : nullptr, dst, src);
      BorderDisplayColor = MakeFColorA(dst.R, dst.G, dst.B, AlphaOf(BorderRequested.BorderColor));
    }
    // Image is still set here if no setter above dropped it. Otherwise RequestImage updates the
    // aspect once the new picture is there.
    if (Image) p->UpdateAspect(PictureSize.Width, PictureSize.Height);
  }
  TKivObject::LoadProps(props, reused);
}

// The picture -------------------------------------------------------------------------------------------

TSize TKivImage::GetImageSize() {
  // An effect buffer has the size of the root slide, not of a file, and counts as 0 by 0 without a
  // root.
  if (ReplaceWithEffectBuffer) {
    TKivSlideBase* root = GetRootSlide();
    const TFloatPoint s = root ? root->GetBaseSize() : TFloatPoint{0, 0};
    return TSize{static_cast<int32_t>(std::lround(s.X)), static_cast<int32_t>(std::lround(s.Y))};
  }
  // PictureSize keeps its last value after the picture is dropped, so Image has to be tested
  // first.
  return Image ? PictureSize : TSize{0, 0};
}

void TKivImage::RequestImage() {
  // A failed request leaves Image empty, so the next update tries again.
  if (Image) return;
  TKivSlideHost* host = GetHost();
  String key;
  if (!ReplaceWithEffectBuffer) {
    // An animated "a.gif" is asked for as "a.gif|framesatlas", and with RestoreAlpha 1 as "Mask:
    // a.gif|framesatlas". The length test keeps size() - 4 from wrapping around on short names.
    key = RestoreAlpha == 1 ? u"Mask: " + ImageName : ImageName;
    // The comparison is exact: ".GIF" is asked for as it is.
    if (IsAnimated() && key.size() >= 4 && key.compare(key.size() - 4, 4, u".gif") == 0) key += u"|framesatlas";
  } else {
    const TSize screen = host ? host->ScreenSize : TSize{0, 0};
    // The name is assigned directly because SetImageName would raise Changed. Buffer and screen
    // sizes both enter the key: effect 1 with a 1920 by 1080 buffer on a 2560 by 1440 screen gives
    // "EffectResource:1, 1920, 1080, 2560, 1440".
    ImageName = IntToStr(screen.Width) + u", " + IntToStr(screen.Height);
    const TSize buffer = host ? host->GetBufferSize() : TSize{0, 0};
    key = u"EffectResource:" + IntToStr(ReplaceWithEffectBuffer) + u", " + IntToStr(buffer.Width) + u", " +
          IntToStr(buffer.Height) + u", " + ImageName;
  }
  RequestedKey = key;
  if (host && host->FileAccessor && !key.empty()) Image = host->FileAccessor->GetImage(key);
  if (Props && Image) Props->UpdateAspect(Image->Width(), Image->Height());
  // The previous picture is held until the new request has returned. The correction table goes
  // too, since it was built from the old picture's profile.
  OldImage.reset();
  ColorCorrection.reset();
  if (Image) {
    PictureSize = TSize{Image->Width(), Image->Height()};
    Size = TFloatPoint{static_cast<float>(PictureSize.Width), static_cast<float>(PictureSize.Height)};
    if (!ReplaceWithEffectBuffer && !ColorManagementOff.load()) {
      TColorProfile* source = Image->Store ? Image->Store->Data : nullptr;
      if (TColorTransform* t = CreateColorTransform(source, host ? host->DisplayProfile : nullptr)) {
        const int32_t n = ColorGradeSize.load();
        // The bitmap serves as a lookup table: n slices of n by n colours, so n = 16 gives 16 by
        // 256 pixels. It starts as identity, and transforming it in place turns each entry into
        // its display colour. Without a transform ColorCorrection stays empty.
        ColorCorrection = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(n, n * n, pfR8G8B8()));
        TCustomColorGradeTexture::ResetToIdentity(ColorCorrection.get());
        t->TransformBitmap(ColorCorrection.get());
        TRefObject::Free(t);
      }
    }
  }
  UpdateFraming();
  // This makes UpdateShadow replace the shadow even if its parameters are the same, because the
  // pixels may differ.
  ImageRequested = true;
}

void TKivImage::UpdateFraming() {
  if (!Image) return;
  if (!IsAnimated()) {
    BorderRequested.VisiblePercent = 100;
    BorderRequested.Offset = TFloatPoint{0, 0};
    TSize s = PictureSize;
    if (ReplaceWithEffectBuffer)
      s = TSize{static_cast<int32_t>(std::lround(Size.X)), static_cast<int32_t>(std::lround(Size.Y))};
    float b = 0;
    ComputeBorderCrop(SourceRect, BorderRequested, s.Width, s.Height, 1, b);
    // The border lies outside the crop on all four sides: a 200 by 100 crop with b = 3 gives a
    // framed size of 206 by 106 and an inset of 3.
    FramedSize = TFloatPoint{FloatRectWidth(SourceRect) + 2 * b, FloatRectHeight(SourceRect) + 2 * b};
    Size = FramedSize;
    Inset = TFloatPoint{b, b};
    ShadowRect = SourceRect;
  } else {
    // An animated object is as large as one cell: a 512 by 256 sheet with 4 columns and 2 rows
    // gives 128 by 128. The lower bound of 1 prevents a division by zero. Border and crop do not
    // apply, and DrawSelf picks the cell's rectangle itself.
    const int32_t c = std::max(1, Anim.Columns), r = std::max(1, Anim.Rows);
    Size = TFloatPoint{static_cast<float>(PictureSize.Width) / c, static_cast<float>(PictureSize.Height) / r};
    FramedSize = Size;
    Inset = TFloatPoint{0, 0};
    SourceRect = TFloatRect{0, 0, static_cast<float>(PictureSize.Width), static_cast<float>(PictureSize.Height)};
  }
}

// Sprite-sheet cells ------------------------------------------------------------------------------------

int32_t TKivImage::AnimCellAt(const TImageAnimationParams& a, double t) {
  if (!a.Enabled || (a.Columns == 1 && a.Rows == 1) || a.Intervals.empty() || a.Count <= 0) return 0;
  if (a.Columns < 1 || a.Rows < 1) return 0;
  // The product is taken in 64 bits, as two large 32-bit counts could overflow.
  const int64_t cells = static_cast<int64_t>(a.Columns) * a.Rows;
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(a.Count, static_cast<int64_t>(a.Intervals.size())));
  double total = 0;
  for (int32_t i = 0; i < n; ++i) total += a.Intervals[static_cast<size_t>(i)];
  if (total < 1) return 0;
  // A cell needs both a place on the sheet and an interval, so the smaller count limits the
  // sequence. With 4 cells and 6 usable intervals, the period is the sum of the first 4.
  const int32_t L = static_cast<int32_t>(std::min<int64_t>(cells, n));
  double period = 0;
  for (int32_t i = 0; i < L; ++i) period += a.Intervals[static_cast<size_t>(i)];
  if (!(period > 0)) return 0;
  // The offset delays the start: until it has passed, the time counts as 0.
  t -= a.Offset;
  if (!(t > 0)) t = 0;  // negative (and NaN) count as 0
  // Repetition k covers (k P, (k + 1) P]; the first also holds t = 0.
  const double k = t <= period ? 0 : std::ceil(t / period) - 1;
  // A RepCount of 0 or less repeats without end. With a period of 500 and RepCount 2, times after
  // 1000 stay on the last cell.
  if (a.RepCount > 0 && k >= a.RepCount) return L - 1;
  // With intervals 100, 100, 200, 100 and t = 650, the period is 500, k = ceil(1.3) - 1 = 1 and
  // local = 150. The running sums 100 and 200 then select cell 1. At t = 500, k is 0 and the last
  // cell shows.
  const double local = t - k * period;
  double sum = 0;
  for (int32_t i = 0; i < L; ++i) {
    sum += a.Intervals[static_cast<size_t>(i)];
    if (local <= sum) return i;
  }
  // Reached when rounding leaves local slightly above the final sum.
  return L - 1;
}

int32_t TKivImage::CurrentAnimFrame() const {
  if (!IsAnimated()) return 0;
  return AnimCellAt(Anim, Props ? Props->LastTime : 0);
}

// Placement hooks ---------------------------------------------------------------------------------------

void TKivImage::PrepareFit() {
  if (!ReplaceWithEffectBuffer) return;
  if (TKivSlideBase* root = GetRootSlide()) {
    const TFloatPoint s = root->GetBaseSize();
    Size = TFloatPoint{std::round(s.X), std::round(s.Y)};
  }
  // For an effect buffer UpdateFraming starts from Size, so Size must be set before this call.
  UpdateFraming();
}

int32_t TKivImage::LevelForNeededSize(const TSize& visible) {
  TKivSlideHost* host = GetHost();
  const double ts = host ? host->TargetScale : 1;
  // The needed size is scaled to target pixels and kept at 1 or more: 300 units at a scale of 2
  // ask for 600 pixels.
  const double nw = std::max(1.0, std::round(NeededSize.X * ts)), nh = std::max(1.0, std::round(NeededSize.Y * ts));
  // Values too large for int32_t are caught before the cast, which would be undefined for them.
  // They get level 0, full detail.
  if (!(nw < 2147483647.0) || !(nh < 2147483647.0)) return 0;
  return GetMipLevel(visible, static_cast<int32_t>(nw), static_cast<int32_t>(nh));
}

void TKivImage::ChooseTextureLevel() {
  int32_t level = TextureLevel;
  // Without a needed size the level from before stays in force.
  if (NeededSize.X > 0 && NeededSize.Y > 0)
    level = LevelForNeededSize(TSize{static_cast<int32_t>(std::lround(FloatRectWidth(SourceRect))),
                                     static_cast<int32_t>(std::lround(FloatRectHeight(SourceRect)))});
  if (IsAnimated()) level = 0;
  // A coarser level that was already preloaded wins: preloaded 2 against a computed 1 gives 2, so
  // the drawing uses the texture that was prepared.
  if (PreloadedLevel > 0 && PreloadedLevel > level) level = PreloadedLevel;
  TextureLevel = level;
}

void TKivImage::UpdateTransform(bool withChildren) {
  // Taking the delivery first lets UpdateShadow judge the shadow that has just arrived instead of
  // the one it replaces. The picture must come before UpdateShadow too, which needs Image and
  // Size.
  TakeDeliveredShadow();
  RequestImage();
  UpdateShadow();
  TKivObject::UpdateTransform(withChildren);
}

bool TKivImage::IsChanged() {
  // Comparing cells makes an animation report a change when time alone has moved it on, with no
  // setter called.
  if (Changed || Moved || CurrentAnimFrame() != AnimFrame) return true;
  for (const auto& c : Children)
    if (c && c->IsChanged()) return true;
  return false;
}

void TKivImage::CommitState(bool withChildren) {
  // Records the current cell, so IsChanged stays quiet about the animation until the next cell is
  // due.
  AnimFrame = CurrentAnimFrame();
  TKivObject::CommitState(withChildren);
}

// Shadows -----------------------------------------------------------------------------------------------

void TKivImage::SetShadow(TRefPtr<TShadow> shadow) { Mailbox_->Put(std::move(shadow)); }

void TKivImage::TakeDeliveredShadow() {
  TRefPtr<TShadow> s;
  if (!Mailbox_->Take(s)) return;
  // No task is in flight any more, so UpdateShadow may queue again, even for the same parameters.
  // A null delivery also empties ShadowPicture, which makes UpdateShadow build the next one at
  // once.
  QueuedShadowKey_.clear();
  ShadowPicture = std::move(s);  // the old one goes here, on the render thread
  Changed = true;
}

String TKivImage::ShadowPictureName() const { return RestoreAlpha == 1 ? u"Mask: " + ImageName : ImageName; }

// The blur follows the geometric mean of the sides at the given level, divided by 400. For 800 by
// 200 at level 1, k = 0.5 and the result is 200 / 400 = 0.5.
double TKivImage::ShadowBlurScale(int32_t level) {
  const double k = std::ldexp(1.0, -std::clamp(level, 0, 60));
  return std::sqrt(k * k * Size.X * Size.Y) / 400;
}

// The radius uses the full size whatever the level: 800 by 200 gives 400. The lower bound keeps a
// negative product out of the square root.
float TKivImage::ShadowRadius() { return static_cast<float>(std::sqrt(std::max(0.0f, Size.X * Size.Y))); }

void TKivImage::UpdateShadow() {
  // Returning here leaves ImageRequested set, so a new picture still forces a new shadow once
  // these conditions are met.
  if (!ShadowEnable || !Image || !(Size.X > 0) || !(Size.Y > 0)) return;
  const int32_t level = TextureLevel;
  const double k = std::ldexp(1.0, -std::clamp(level, 0, 60));
  TShadowParams p = Shadow;
  p.SetAlpha1(255);
  p.SetAlpha2(255);
  p.SetFillMode(8);
  p.SetLevel(level);
  p.SetTextShadow(IsTextShadow());
  p.SetImageName(ShadowPictureName());
  // The exact type is compared, so classes derived from this one take the other branch, with the
  // whole picture as shape and no padding.
  if (typeid(*this) == typeid(TKivImage) && !IsAnimated()) {
    // The shape is measured in pixels of the chosen level: at level 1 a 200 by 100 rectangle
    // becomes 100 by 50, and an inset of 4 becomes 2.
    p.SetShapeRect(TFloatRect{static_cast<float>(ShadowRect.Left * k), static_cast<float>(ShadowRect.Top * k),
                              static_cast<float>(ShadowRect.Right * k), static_cast<float>(ShadowRect.Bottom * k)});
    p.SetPadding(TFloatPoint{static_cast<float>(Inset.X * k), static_cast<float>(Inset.Y * k)});
    p.SetShapeAlpha(AlphaOf(BorderRequested.BorderColor));
  } else {
    const int32_t c = std::max(1, IsAnimated() ? Anim.Columns : 1), r = std::max(1, IsAnimated() ? Anim.Rows : 1);
    p.SetShapeRect(TFloatRect{0, 0, static_cast<float>(PictureSize.Width / c * k),
                              static_cast<float>(PictureSize.Height / r * k)});
    p.SetPadding(TFloatPoint{0, 0});
    p.SetShapeAlpha(255);
  }
  Shadow = p;
  // Update is asked before ImageRequested is looked at, so an existing shadow gets the new
  // parameters even when a new picture forces a replacement.
  if (!ShadowPicture || !ShadowPicture->Update(p) || ImageRequested) {
    TKivSlideHost* host = GetHost();
    TImageTaskQueue* queue = host ? host->ImageTasks.get() : nullptr;
    // The first shadow is made on this thread. Replacements go to the queue, and the old shadow is
    // drawn until the new one arrives.
    if (!ShadowPicture || !queue || MakesShadowAtOnce()) {
      // Tasks queued for older parameters are no longer wanted once the shadow is made here.
      CancelTasks();
      QueuedShadowKey_.clear();
      TSlideHostServices* services = host ? host->GetServices() : nullptr;
      TRefPtr<TShadow> made =
          services ? services->MakeShadow(Image.get(), RequestedKey, p, ShadowBlurScale(level),
                                          host->FileAccessor.get())
                   : nullptr;
      ShadowPicture = std::move(made);
    } else if (QueuedShadowKey_ != p.GetKey() || ImageRequested) {
      // One task per parameter set: a frame that still waits for its shadow
      // queues nothing more.
      TaskQueue = TRefPtr<TImageTaskQueue>::Share(queue);
      // Remembering the key before queueing makes the next frame with the same parameters skip
      // this branch.
      QueuedShadowKey_ = p.GetKey();
      TRefPtr<TShadowMailbox> box = Mailbox_;
      // The GUID text is the task's key in the queue, and the queue cancels tasks by that key.
      queue->AddImageTask([box](TRefPtr<TShadow> s) { box->Put(std::move(s)); }, GetGUIDText(), ShadowPictureName(),
                          p, true);
    }
  } else {
    // Shadow3D can change without a new shadow picture, so it is just passed on.
    ShadowPicture->Shadow3D = Shadow3D;
  }
  ImageRequested = false;
}

// Drawing -----------------------------------------------------------------------------------------------

void TKivImage::GetDrawParams(TImageDrawParams& p, T3DDrawer* drawer) {
  p = TImageDrawParams{};
  p.Antialias = Antialiased && !IsAnimated();
  p.Premultiplied = Image && Image->Params.PixelFormat && Image->Params.PixelFormat->Premultiplied;
  p.Opacity = GetSelfOpacity();
  p.Smooth = Filtering;
  p.Tinted = true;
  p.TintColour = GetTintColour();
  p.Level = TextureLevel;
  p.MipBias = MipLodBias;
  p.TileBitmap = IsAnimated();
  p.TileColumns = IsAnimated() ? Anim.Columns : 1;
  p.TileRows = IsAnimated() ? Anim.Rows : 1;
  if (!HasColorGrading()) {
    TColorGradeParams g;
    GetColorGrading(g, drawer);
    p.GradeAmount = g.Amount;
    p.GradeTexture1 = g.Texture1;
    p.GradeTexture2 = g.Texture2;
    p.GradeKind = g.Kind;
  }
  p.ImageKind = RestoreAlpha;
}

void TKivImage::DrawSelf(T3DDrawer* drawer) {
  if (!drawer || GetOpacity() == 0 || !Image) return;
  const bool animated = IsAnimated();
  double kx = 1, ky = 1;
  if (!animated) {
    // Size may differ from the framed size after fitting, and the ratio stretches the picture's
    // axes: 412 over 206 gives 2. A zero framed size falls back to 1.
    kx = FramedSize.X != 0 ? Size.X / FramedSize.X : 1;
    ky = FramedSize.Y != 0 ? Size.Y / FramedSize.Y : 1;
  }
  const T3DPoint U = Frame.AxisU, V = Frame.AxisV;
  const T3DPoint us = Scale3DPoint(U, static_cast<float>(kx)), vs = Scale3DPoint(V, static_cast<float>(ky));
  // The shadow is drawn first so that border and picture cover it. It takes the unscaled axes.
  if (ShadowEnable && ShadowPicture) {
    ShadowPicture->Draw(drawer, ShadowDrawArgs(TFloatPoint{-Origin.X, -Origin.Y}, U, V, GetOpacity(), ShadowRadius()));
  }
  TImageDrawParams p;
  GetDrawParams(p, drawer);
  TFloatPoint anchor;
  if (!animated) {
    p.Crop = SourceRect;
    // The anchor is in picture pixels, so origin and inset are divided by the scale: Left 10,
    // Origin.X 103, Inset.X 3 and kx 2 give 10 - 106 / 2 = -43.
    anchor = TFloatPoint{static_cast<float>(SourceRect.Left - (Origin.X + Inset.X) / kx),
                         static_cast<float>(SourceRect.Top - (Origin.Y + Inset.Y) / ky)};
  } else {
    const int32_t cell = CurrentAnimFrame();
    // Storing the drawn cell keeps IsChanged in step with what is on the screen.
    AnimFrame = cell;
    const int32_t cols = std::max(1, Anim.Columns), rows = std::max(1, Anim.Rows);
    // Cells run row by row: cell 5 on a sheet with 4 columns is row 1, column 1.
    const int32_t row = cell / cols, col = cell % cols;
    TFloatRect r;
    AtlasCellRect(r, PictureSize.Width, PictureSize.Height, cols, rows, col, row);
    // The shift fits a sheet where each cell has a margin of one pixel on every side. Column 1
    // starts 3 pixels further right: two margins of column 0 and its own left one.
    OffsetFloatRect(r, static_cast<float>(2 * col + 1), static_cast<float>(2 * row + 1));
    p.Crop = r;
    anchor = TFloatPoint{-Origin.X + r.Left, -Origin.Y + r.Top};
  }
  if (BorderRequested.EnableBorder && !animated)
    drawer->DrawFrame(Frame.Origin, U, V, TFloatPoint{-Origin.X, -Origin.Y}, Inset, Size, BorderDisplayColor,
                      GetOpacity(), Antialiased);
  drawer->DrawImage(Image.get(), Frame.Origin, anchor, us, vs, p);
}

void TKivImage::PreloadImage(T3DDrawer* drawer) {
  // ChooseTextureLevel reads this later, so it does not go below the level loaded here. The caller
  // must have checked drawer and Image.
  PreloadedLevel = TextureLevel;
  TImageDrawParams p;
  GetDrawParams(p, drawer);
  drawer->PreloadTexture(Image.get(), p);
}

void TKivImage::PreloadTextures(T3DDrawer* drawer) {
  RequestImage();
  // The test follows RequestImage because that call fills Image and Size.
  if (!(Size.X > 0) || !(Size.Y > 0) || !Image || !drawer || !drawer->IsDeviceReady()) return;
  PreloadImage(drawer);
  // Same order as in UpdateTransform: a waiting shadow is taken before deciding whether to make
  // another.
  TakeDeliveredShadow();
  UpdateShadow();
  if (ShadowPicture) ShadowPicture->Preload(drawer);
  TKivObject::PreloadTextures(drawer);
}
