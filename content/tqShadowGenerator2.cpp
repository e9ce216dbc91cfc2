/*
 * Turns shadow parameters into a blurred image and works out where that image lies under its
 * object. The parameters travel as a text key: TKivShadow asks the file accessor for the image of
 * a key, and MakeShadowKey parses a key and builds either one shadow for the whole shape or one
 * per glyph. MakeShapeBitmap draws the unblurred alpha and Blur runs the shared producer over it.
 * Large shapes are built at a reduced size, so building and placing must get the same number of
 * halvings from ReduceShadowSize, or the shadow would be drawn at the wrong scale.
 */
#include "content/tqShadowGenerator2.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/text/tqStringUtils.h"
#include "imaging/SysBitmapTransforms.h"
#include "imaging/tqPixelFormat.h"
#include "imaging/zqLoadCallBack.h"
#include "render3d/draw/DrawManager3D3.h"
#include "slides/objects/tqKivTextParams.h"

namespace {

constexpr double kMaxShadowArea = 700000;
constexpr double kMaxShadowSide = 10000;
constexpr double kScaledArea = 40000;

String AsciiText(const char* s) {
  String r;
  for (; *s; ++s) r.push_back(static_cast<char16_t>(*s));
  return r;
}

// Two decimals, trailing zeros and a trailing point removed.
String FloatText(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(v));
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // -0.001 prints as "-0.00" and is trimmed to "-0"; without this line its key would differ from
  // that of 0.
  if (s == "-0") s = "0";
  return AsciiText(s.c_str());
}

float ReadFloat(const String& s) {
  double v = 0;
  if (!TryStrToFloat(s, v)) return 0;
  const float f = static_cast<float>(v);
  return std::isfinite(f) ? f : 0;
}

int32_t ReadInt(const String& s, int32_t def) {
  int32_t v = 0;
  return TryStrToInt(s, v) ? v : def;
}

uint8_t ReadByte(const String& s, uint8_t def) {
  int32_t v = 0;
  // Out-of-range numbers take the default instead of wrapping: 300 does not become 44.
  if (!TryStrToInt(s, v) || v < 0 || v > 255) return def;
  return static_cast<uint8_t>(v);
}

float Width(const TFloatRect& r) { return r.Right - r.Left; }
float Height(const TFloatRect& r) { return r.Bottom - r.Top; }

// Rounded to whole pixels, kept far inside 32 bits.
int32_t RoundPixels(double v) {
  // lround has no defined result for infinity or NaN.
  if (!std::isfinite(v)) return 0;
  return static_cast<int32_t>(std::lround(std::clamp(v, -1073741824.0, 1073741824.0)));
}

TFColorA BlackWithAlpha(uint8_t a) { return static_cast<TFColorA>(a) << 24; }

// The level's bitmap of an image as a 32-bit TSysBitmap (owned by the
// image's store), or nil.
TSysBitmap* Level32(TImage* image, int32_t level) {
  if (!image || !image->Store) return nullptr;
  TBitmap* b = image->Store->GetBitmap(std::clamp(level, 0, 30), pfA8R8G8B8(), TSysBitmap::ClassInfo());
  return dynamic_cast<TSysBitmap*>(b);
}

// Copies Source into Target, halving it Count times on the way.
void CopyReduced(TSysBitmap* source, TSysBitmap* target, int32_t count) {
  if (count <= 0) {
    target->CopyRect(TRect{0, 0, target->Width, target->Height}, source, TPoint{0, 0}, pmNoPremultiply);
    return;
  }
  // All halvings but the last go through temporary bitmaps, the last one writes the target. A 1000
  // by 600 source with count 2 passes through 500 by 300 and ends in a target the caller has made
  // about 250 by 150.
  TRefPtr<TSysBitmap> current = TRefPtr<TSysBitmap>::Share(source);
  for (int32_t i = 1; i < count; ++i) {
    const int32_t w = std::max(1, source->Width >> i), h = std::max(1, source->Height >> i);
    TRefPtr<TSysBitmap> next = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(w, h, pfA8R8G8B8()));
    HalveBitmap32(current.get(), next.get());
    current = std::move(next);
  }
  HalveBitmap32(current.get(), target);
}

// Blurs the bitmap's alpha with the producer, reshaped by the contour of
// Spread; nil when the producer makes nothing or was stopped on the way.
TImagePtr Blur(TShadowProducer* producer, TSysBitmap* bitmap, const String& name, double radius,
               int32_t spread) {
  TImagePtr source = TImagePtr::Adopt(CreateImageFromBitmap(bitmap, true, name));
  if (!source) return nullptr;
  producer->Blur = radius;
  // The shadow is rendered in opaque white; its colour comes with the tint in Draw.
  producer->Color = 0xFFFFFFFFu;
  producer->GetCurves().LoadPreset(spread);
  TImagePtr shadow = TImagePtr::Adopt(producer->Render(source.get()));
  // After a stop, whatever Render returned is dropped.
  if (producer->Cancelled()) return nullptr;
  return shadow;
}

}  // namespace

// ---- parameters and key ----

String ShadowParamText(const TShadowParams& p) {
  String k = u"Shadow: ";
  // ParseShadowKey reads these fields by position, so both lists must change together. Sizes that
  // agree to two decimals give the same text.
  const String fields[] = {FloatText(p.ShapeRect.Left), FloatText(p.ShapeRect.Top), FloatText(p.ShapeRect.Right),
                           FloatText(p.ShapeRect.Bottom), FloatText(p.Inset.X), FloatText(p.Inset.Y),
                           IntToStr(p.ShapeAlpha), FloatText(p.BlurSize), IntToStr(p.SpreadIndex),
                           IntToStr(p.FillMode), IntToStr(p.Alpha1), IntToStr(p.Alpha2), IntToStr(p.Level),
                           p.TextShadow ? String(u"1") : String(u"0")};
  bool first = true;
  for (const String& f : fields) {
    if (!first) k += u':';
    k += f;
    first = false;
  }
  return k;
}

// The image name comes last because it may itself contain colons.
String GetShadowKey(const TShadowParams& p) { return ShadowParamText(p) + u":" + p.PictureName; }

void ParseShadowKey(const String& key, TShadowParams& p) {
  // Fourteen fields, each up to the next ":"; the image name is the rest.
  String fields[14];
  // Skips the eight characters of the "Shadow: " prefix without comparing them. Once the key runs
  // out, the remaining fields are read as empty text.
  size_t pos = std::min<size_t>(8, key.size());
  for (String& f : fields) {
    const size_t end = key.find(u':', pos);
    if (end == String::npos) {
      f = key.substr(pos);
      pos = key.size();
    } else {
      f = key.substr(pos, end - pos);
      pos = end + 1;
    }
  }
  TShadowParams r = p;
  r.ShapeRect = TFloatRect{ReadFloat(fields[0]), ReadFloat(fields[1]), ReadFloat(fields[2]), ReadFloat(fields[3])};
  r.Inset = TFloatPoint{ReadFloat(fields[4]), ReadFloat(fields[5])};
  r.ShapeAlpha = ReadByte(fields[6], 255);
  r.BlurSize = ReadFloat(fields[7]);
  r.SpreadIndex = ReadInt(fields[8], 0);
  r.FillMode = ReadByte(fields[9], 8);
  r.Alpha1 = ReadByte(fields[10], 0);
  r.Alpha2 = ReadByte(fields[11], 0);
  r.Level = ReadInt(fields[12], 0);
  r.TextShadow = fields[13] == u"1";
  r.PictureName = key.substr(std::min(pos, key.size()));
  // Through the setters, so that the record's own cached key is dropped.
  p.SetShapeRect(r.ShapeRect);
  p.SetPadding(r.Inset);
  p.SetShapeAlpha(r.ShapeAlpha);
  p.SetSize(r.BlurSize);
  p.SetSpreadIndex(r.SpreadIndex);
  p.SetFillMode(r.FillMode);
  p.SetAlpha1(r.Alpha1);
  p.SetAlpha2(r.Alpha2);
  p.SetLevel(r.Level);
  p.SetTextShadow(r.TextShadow);
  p.SetImageName(r.PictureName);
}

bool SameShadow(const TShadowParams& a, bool rectA, const TShadowParams& b, bool rectB) {
  // The image name is not part of the comparison.
  return rectA == rectB && ShadowParamText(a) == ShadowParamText(b);
}

void ScaleShadowToArea(TShadowParams& p) {
  const double area = (static_cast<double>(Width(p.ShapeRect)) + 2.0 * p.Inset.X) *
                      (static_cast<double>(Height(p.ShapeRect)) + 2.0 * p.Inset.Y);
  if (!(area > 0) || !std::isfinite(area)) return;
  // A rectangle 0, 0, 380, 180 with a padding of 10 covers 400 by 200, so k is 0.707 and the
  // result is 0, 0, 269, 127 with a padding of 7. Twice that shape gives the same numbers and so
  // can share a key. Left and Top are not scaled, so the target area is met for rectangles that
  // start at 0, 0.
  const double k = std::sqrt(kScaledArea / area);
  auto scale = [k](float v) { return static_cast<float>(std::nearbyint(v * k)); };
  p.SetShapeRect(TFloatRect{p.ShapeRect.Left, p.ShapeRect.Top, scale(p.ShapeRect.Right), scale(p.ShapeRect.Bottom)});
  p.SetPadding(TFloatPoint{scale(p.Inset.X), scale(p.Inset.Y)});
}

// Halves w and h in place until both limits hold: 2000 by 1400 is halved once to 1000 by 700,
// which is exactly the area allowed. The sizes stay unrounded. The returned factor is capped
// because 1 << 31 does not fit; callers that need it exactly take 2^count.
int32_t ReduceShadowSize(float& w, float& h, int32_t& count) {
  count = 0;
  if (!std::isfinite(w) || !std::isfinite(h)) return 1;
  auto halve = [&] {
    w *= 0.5f;
    h *= 0.5f;
    ++count;
  };
  while (static_cast<double>(w) * h > kMaxShadowArea && std::max(w, h) > 1) halve();
  while ((w > kMaxShadowSide || h > kMaxShadowSide) && std::max(w, h) > 1) halve();
  return count < 31 ? (1 << count) : INT32_MAX;
}

// ---- generator ----

void FillShadowGradient(TSysBitmap* b, uint8_t a1, uint8_t a2, uint8_t mode) {
  if (!b || b->Width <= 0 || b->Height <= 0 || mode > 8) return;
  const int64_t W = b->Width, H = b->Height;
  for (int64_t y = H - 1; y >= 0; --y) {
    uint32_t* row = b->Row32(static_cast<int32_t>(y));
    for (int64_t x = 0; x < W; ++x) {
      // k / d is how far the pixel lies along the gradient. Mode 4 with H = 4, a1 = 0 and a2 = 100
      // gives 0 in the bottom row and 3 * 100 / 4 = 75 in the top one; k stays below d, so a2
      // itself is not reached when the two differ. Mode 8 gives a1 everywhere.
      int64_t k = 0, d = 1;
      switch (mode) {
        case 0: k = x + y, d = W + H; break;
        case 1: k = (W - 1 - x) + y, d = W + H; break;
        case 2: k = (W - 1 - x) + (H - 1 - y), d = W + H; break;
        case 3: k = x + (H - 1 - y), d = W + H; break;
        case 4: k = H - 1 - y, d = H; break;
        case 5: k = y, d = H; break;
        case 6: k = x, d = W; break;
        case 7: k = W - 1 - x, d = W; break;
        default: k = 0, d = 1; break;
      }
      // trunc() of the quotient: C++ division truncates towards zero.
      const int64_t a = a1 + k * (int64_t(a2) - a1) / d;
      row[x] = BlackWithAlpha(static_cast<uint8_t>(std::clamp<int64_t>(a, 0, 255)));
    }
    if (!CallLoadCallback(float(H - y) / float(H))) return;
  }
}

TKivShadowGenerator::TKivShadowGenerator(TProgressFunc stop)
    : Producer(MakeRef<TShadowProducer>([stop = std::move(stop)](void*, bool& cancel) {
        // Without a stop function nothing is cancelled.
        cancel = stop && !stop(0);
      })) {}

TImagePtr TKivShadowGenerator::MakeShadow(const TShadowParams& p, TFileAccessor* accessor) {
  TRefPtr<TSysBitmap> shape = MakeShapeBitmap(p, accessor);
  if (!shape) return nullptr;
  float w = Width(p.ShapeRect) + 2 * p.Inset.X, h = Height(p.ShapeRect) + 2 * p.Inset.Y;
  int32_t n = 0;
  ReduceShadowSize(w, h, n);
  // The bitmap is 2^n times smaller than the shape, so the radius shrinks alike: a blur of 20 at
  // one halving becomes 10.
  return Blur(Producer.get(), shape.release(), GetShadowKey(p), p.BlurSize / std::ldexp(1.0, n), p.SpreadIndex);
}

TRefPtr<TSysBitmap> TKivShadowGenerator::MakeShapeBitmap(const TShadowParams& p, TFileAccessor* accessor) {
  float w = Width(p.ShapeRect) + 2 * p.Inset.X, h = Height(p.ShapeRect) + 2 * p.Inset.Y;
  // A shape of no area (or none that is finite) casts no shadow.
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return nullptr;
  int32_t n = 0;
  ReduceShadowSize(w, h, n);
  const double f = std::ldexp(1.0, n);  // 2^n, also past 31 halvings
  const int32_t W = std::max(1, RoundPixels(w)), H = std::max(1, RoundPixels(h));
  TRefPtr<TSysBitmap> bitmap = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(W, H, pfA8R8G8B8()));
  bitmap->FillRect(TRect{0, 0, W, H}, BlackWithAlpha(p.ShapeAlpha));
  // The shape without its padding, in reduced pixels. w and h are reduced already, the padding is
  // not, hence the division. A 100 by 50 shape padded by 10 gives 10, 10, 110, 60.
  const TRect inner{RoundPixels(p.Inset.X / f), RoundPixels(p.Inset.Y / f), RoundPixels(w - p.Inset.X / f),
                    RoundPixels(h - p.Inset.Y / f)};
  if (p.PictureName == kNoShadowImage) {
    if (p.Alpha1 == 255 && p.Alpha2 == 255)
      bitmap->FillRect(inner, BlackWithAlpha(255));
    else
      FillShadowGradient(bitmap.get(), p.Alpha1, p.Alpha2, p.FillMode);
  } else {
    TImagePtr image = accessor ? accessor->GetImage(p.PictureName) : nullptr;
    TSysBitmap* full = Level32(image.get(), p.Level);
    if (!full) return nullptr;
    // ShapeRect counts pixels of the level's bitmap, so it is not divided by 2^Level here;
    // PlanDraw multiplies by that factor when placing the shadow.
    const TRect cropRect{RoundPixels(p.ShapeRect.Left), RoundPixels(p.ShapeRect.Top), RoundPixels(p.ShapeRect.Right),
                         RoundPixels(p.ShapeRect.Bottom)};
    TRefPtr<TSysBitmap> crop = TRefPtr<TSysBitmap>::Adopt(new TCropBitmap(cropRect, full, false));
    if (crop->Width <= 0 || crop->Height <= 0) return nullptr;
    const bool padded = p.Inset.X > 0 || p.Inset.Y > 0;
    // Without padding the picture is reduced straight into the result.
    TRefPtr<TSysBitmap> target = bitmap;
    if (padded)
      // No larger than the padded bitmap it is copied into (a negative
      // padding on one side cannot make it so).
      target = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(std::clamp(RoundPixels(Width(p.ShapeRect) / f), 1, W),
                                                       std::clamp(RoundPixels(Height(p.ShapeRect) / f), 1, H),
                                                       pfA8R8G8B8()));
    CopyReduced(crop.get(), target.get(), n);
    if (padded)
      bitmap->CopyRect(TRect{inner.Left, inner.Top, inner.Left + target->Width, inner.Top + target->Height},
                       target.get(), TPoint{0, 0}, pmNoPremultiply);
  }
  return bitmap;
}

TImagePtr TKivShadowGenerator::MakePartShadows(const TShadowParams& p, const std::vector<TImagePtr>& glyphs) {
  TRefPtr<TShadowList> list = MakeRef<TShadowList>();
  for (const TImagePtr& glyph : glyphs) {
    // A glyph without a bitmap still gets an entry, with no image, so that the list keeps the
    // order and length of the glyphs.
    TRefPtr<TKivShadow> shadow = MakeRef<TKivShadow>();
    shadow->Params = p;
    TSysBitmap* source = Level32(glyph.get(), p.Level);
    if (source && source->Width > 0 && source->Height > 0) {
      float w = float(glyph->Width()), h = float(glyph->Height());
      int32_t n = 0;
      ReduceShadowSize(w, h, n);
      const double f = std::ldexp(1.0, n);
      TRefPtr<TSysBitmap> b = TRefPtr<TSysBitmap>::Adopt(
          NewSysBitmap(std::max(1, RoundPixels(w)), std::max(1, RoundPixels(h)), pfA8R8G8B8()));
      b->FillRect(TRect{0, 0, b->Width, b->Height}, BlackWithAlpha(p.ShapeAlpha));
      CopyReduced(source, b.get(), n);
      shadow->Image = Blur(Producer.get(), b.release(), GetShadowKey(p), p.BlurSize / f, p.SpreadIndex);
      // A stopped glyph leaves the list unfinished: no carrier at all.
      if (!shadow->Image && Producer->Cancelled()) return nullptr;
    }
    list->Items.push_back(shadow);
  }
  // These pixels are a mere carrier; the shadows travel in the tag, where CreateForImage looks for
  // them.
  TImagePtr carrier = TImagePtr::Adopt(CreateImageFromBitmap(NewSysBitmap(16, 16, pfA8R8G8B8()), true, String()));
  if (!carrier || !carrier->Store) return nullptr;
  carrier->Store->AddTag(list.release());  // the store takes the reference
  return carrier;
}

TImagePtr TKivShadowGenerator::MakeShadowKey(const String& key, TFileAccessor* accessor) {
  TShadowParams p;
  ParseShadowKey(key, p);
  // Glyph shadows need the text image with its glyph tag. If either is absent, the key is handled
  // as one whole shape.
  if (p.TextShadow && accessor && p.PictureName != kNoShadowImage) {
    TImagePtr text = accessor->GetImage(p.PictureName);
    TTextBitmapInfo* info = text && text->Store ? text->Store->FindTag<TTextBitmapInfo>() : nullptr;
    if (info) {
      std::vector<TImagePtr> glyphs;
      for (const TTextGlyph& g : info->Glyphs) glyphs.push_back(g.Bitmap);
      return MakePartShadows(p, glyphs);
    }
  }
  return MakeShadow(p, accessor);
}

// ---- shadow of an object ----

void TKivShadow::Cleanup() {
  Image = nullptr;
  Parts.clear();
  TShadow::Cleanup();
}

TRefPtr<TKivShadow> TKivShadow::CreateForImage(TImage* objectImage, const String& name, const TShadowParams& params,
                                               float factor, TFileAccessor* accessor, bool rectShape) {
  TRefPtr<TKivShadow> s = MakeRef<TKivShadow>();
  s->Params = params;
  s->RectShape = rectShape;
  const bool alpha = objectImage && objectImage->Params.PixelFormat == pfA8R8G8B8();
  // The picture shapes the shadow when it has an alpha channel, a name, and no rectangle is asked
  // for; otherwise the shadow is that of the rectangle.
  s->Params.SetImageName(alpha && !name.empty() && !rectShape ? name : String(kNoShadowImage));
  TShadowParams keyed = s->Params;
  // The factor goes into the key alone. Params keeps the blur as given, so that Update can compare
  // it with later parameters.
  keyed.SetSize(params.BlurSize * factor);
  if (accessor) s->Image = accessor->GetImage(GetShadowKey(keyed));
  if (s->Image && s->Image->Store) {
    if (TShadowList* list = s->Image->Store->FindTag<TShadowList>()) s->Parts = list->Items;
  }
  return s;
}

TRefPtr<TKivShadow> TKivShadow::AssignScaled(const TShadowParams& params, TFileAccessor* accessor) {
  TRefPtr<TKivShadow> s = MakeRef<TKivShadow>();
  s->Params = params;
  ScaleShadowToArea(s->Params);
  s->Params.SetImageName(kNoShadowImage);
  TShadowParams keyed = s->Params;
  const double area = double(Width(keyed.ShapeRect)) * Height(keyed.ShapeRect);
  // The blur follows the scaled shape: for 269 by 127 the root of the area is about 185, so a
  // BlurSize of 10 becomes about 4.6.
  keyed.SetSize(static_cast<float>(std::sqrt(std::max(0.0, area)) * params.BlurSize / 400));
  if (accessor) s->Image = accessor->GetImage(GetShadowKey(keyed));
  s->Scaled = true;
  return s;
}

bool TKivShadow::Update(const TShadowParams& given) {
  // True means the existing shadow still fits. Passing RectShape twice leaves the parameters as
  // the sole test. A scaled shadow stored reduced parameters, so the given ones are reduced the
  // same way first.
  if (!Scaled) return SameShadow(given, RectShape, Params, RectShape);
  TShadowParams scaled = given;
  ScaleShadowToArea(scaled);
  return ShadowParamText(scaled) == ShadowParamText(Params);
}

TShadowDrawPlan TKivShadow::PlanDraw(const TShadowDrawArgs& args) {
  TShadowDrawPlan plan;
  DistanceScale = args.Radius;
  if (!(args.Opacity > 0) || !Image) return plan;
  const float L = std::ldexp(1.0f, std::clamp(Params.Level, 0, 30));
  float w = Width(Params.ShapeRect) + 2 * Params.Inset.X, h = Height(Params.ShapeRect) + 2 * Params.Inset.Y;
  if (!(w > 0) || !(h > 0)) return plan;
  T3DPoint A = args.U, B = args.V;
  // Turns U and V into steps per shape pixel. This has to precede ReduceShadowSize, which
  // overwrites w and h with the reduced size.
  if (Scaled) {
    A = Scale3DPoint(A, 1 / w);
    B = Scale3DPoint(B, 1 / h);
  }
  T3DPoint P = GetShadowOffsetPoint(args.Frame.Origin, A, B, args.Angle, args.Distance, DistanceScale, Shadow3D);
  int32_t n = 0;
  ReduceShadowSize(w, h, n);
  const float f = std::ldexp(1.0f, n);
  // The image is larger than the reduced shape by the blur's margin; half of the excess, scaled
  // back up, moves the origin outwards. At level 0 with f = 2, an image 40 pixels wider than w
  // moves it 40 steps along A.
  const float ox = f * (float(Image->Width()) - w) * 0.5f * L, oy = f * (float(Image->Height()) - h) * 0.5f * L;
  P = T3DPoint{P.X - A.X * ox - B.X * oy, P.Y - A.Y * ox - B.Y * oy, P.Z - A.Z * ox - B.Z * oy};
  plan.Visible = true;
  plan.Origin = P;
  plan.AxisA = Scale3DPoint(A, f * L);
  plan.AxisB = Scale3DPoint(B, f * L);
  // The axes grew by f * L, so the anchor is divided by both.
  plan.Anchor = TFloatPoint{args.Point.X / f / L, args.Point.Y / f / L};
  return plan;
}

void TKivShadow::Draw(T3DDrawer* drawer, const TShadowDrawArgs& args) {
  const TShadowDrawPlan plan = PlanDraw(args);
  if (!drawer || !plan.Visible) return;
  TImageDrawParams dp;
  dp.Opacity = args.Opacity;
  dp.Tinted = true;
  // Red goes into the high byte of the three: 255, 128, 0 becomes 0xFF8000.
  dp.TintColour = uint32_t(args.Color.B) | uint32_t(args.Color.G) << 8 | uint32_t(args.Color.R) << 16;
  drawer->DrawImage(Image.get(), plan.Origin, plan.Anchor, plan.AxisA, plan.AxisB, dp);
}

void TKivShadow::Preload(T3DDrawer* drawer) {
  if (drawer && Image) drawer->PreloadTexture(Image.get(), TImageDrawParams{});
}

TShadowPlacement TKivShadow::GetPlacement(int32_t shapeW, int32_t shapeH) const {
  TShadowPlacement r;
  r.Image = Image;
  // Same margin arithmetic as in PlanDraw, so the size passed in has to include the padding.
  // Without an image the offset keeps its default.
  float w = float(shapeW), h = float(shapeH);
  int32_t n = 0;
  ReduceShadowSize(w, h, n);
  const float f = std::ldexp(1.0f, n);
  const float L = std::ldexp(1.0f, std::clamp(Params.Level, 0, 30));
  if (Image) r.Offset = TFloatPoint{f * (float(Image->Width()) - w) * 0.5f * L, f * (float(Image->Height()) - h) * 0.5f * L};
  r.Scale = f * L;
  return r;
}

T3DPoint GetShadowOffsetPoint(const T3DPoint& P, const T3DPoint& A, const T3DPoint& B, double angle,
                              double distance, double factor, bool shadow3D) {
  // The distance follows the geometric mean of the axis lengths in the xy plane: lengths 1 and 4
  // give s = 2, so distance 10 at factor 100 moves by 20. A flat shadow moves along the fixed x
  // and y directions, a 3D one along the object's own axes.
  const double s = std::sqrt(std::hypot(A.X, A.Y) * std::hypot(B.X, B.Y));
  const double d = s * distance * factor * 0.01;
  const double r = angle * 0.017453292519943295;
  if (!shadow3D)
    return T3DPoint{static_cast<float>(P.X + std::cos(r) * d), static_cast<float>(P.Y + std::sin(r) * d), P.Z};
  const T3DPoint a = Normalize3D(A), b = Normalize3D(B);
  return Add3DPoint(P, Add3DPoint(Scale3DPoint(a, static_cast<float>(std::cos(r) * d)),
                                  Scale3DPoint(b, static_cast<float>(std::sin(r) * d))));
}
