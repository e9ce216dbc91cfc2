/*
 * Draws items, images, boxes and frames in 3D through one screen. Draw sets the view and calls
 * DrawItem, which sends blurred, sharpened, fading or graded items through a pass and the rest to
 * DrawItemContent, whose outermost call opens and closes the scene. Boxes and images report their
 * corners to TrackPoints, which grows the bounds of the items being blurred. The current view and
 * the blur and shader stacks are shared state, so whoever changes them for a step has to put them
 * back in reverse order.
 */
#include "render3d/draw/DrawManager3D3.h"

#include <algorithm>
#include <cmath>

#include "core/containers/tqLists.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysPixelFormat.h"
#include "render3d/draw/DrawManagerKernels.h"
#include "render3d/engine/DX11Wrapper.h"

TTextureSourceFactory TextureSourceFactory;
TBoxAntialiaserFactory BoxAntialiaserFactory;

namespace {

T3DPoint PAdd(const T3DPoint& a, const T3DPoint& b) { return T3DPoint{a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
T3DPoint PMul(const T3DPoint& a, double k) {
  return T3DPoint{static_cast<float>(a.X * k), static_cast<float>(a.Y * k), static_cast<float>(a.Z * k)};
}
T3DPoint PCross(const T3DPoint& a, const T3DPoint& b) {
  return T3DPoint{a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}

// Builds a frame with the plane's normal as third axis. Parallel or zero-length u and v have a
// zero cross product, so the z axis stands in; if InitFloatFrame3D still fails, the vectors are
// stored as they are.
TFloatFrame3D FrameOf(const T3DPoint& origin, const T3DPoint& u, const T3DPoint& v) {
  TFloatFrame3D f;
  T3DPoint w = PCross(u, v);
  if (w.X == 0 && w.Y == 0 && w.Z == 0) w = T3DPoint{0, 0, 1};
  if (!InitFloatFrame3D(f, origin, u, v, w)) {
    f.Origin = origin, f.AxisU = u, f.AxisV = v, f.AxisW = w;
  }
  return f;
}

// The comparisons are negated so that a rectangle with a NaN edge counts as empty too.
bool IsEmptyRect(const TFloatRect& r) { return !(r.Right > r.Left) || !(r.Bottom > r.Top); }

// 2.55 has no exact binary form: 100 * 2.55 comes out just below 255, and truncating it would give
// 254.
uint8_t OpacityAlpha(float opacity) {
  // Rounded: a picture at full opacity is fully opaque.
  return static_cast<uint8_t>(std::clamp(std::lround(opacity * 2.55), 0L, 255L));
}

// Scales the alpha byte alone and truncates: alpha 255 at opacity 50 gives 127. Opacity must not
// be negative here, as the cast to unsigned needs a value from 0 up; DrawBox returns early for 0
// and less.
uint32_t ScaleAlpha(TFColorA c, float opacity) {
  if (opacity >= 100) return c;
  const auto a = static_cast<uint32_t>(std::trunc((c >> 24) * static_cast<double>(opacity) / 100));
  return (c & 0xFFFFFFu) | (std::min<uint32_t>(a, 255) << 24);
}

// Averages each of the four bytes apart, rounding down, so that no carry reaches the neighbouring
// channel: 0xFF and 0x00 give 0x7F.
uint32_t Average(uint32_t a, uint32_t b) {
  uint32_t r = 0;
  for (int s = 0; s < 32; s += 8) r |= ((((a >> s) & 0xFF) + ((b >> s) & 0xFF)) / 2) << s;
  return r;
}

class TWhiteTexture : public TCustomTexture {
 public:
  explicit TWhiteTexture(T3DScreen* screen) : TCustomTexture(screen) {
    SetSize(TSize{32, 32});
    PointSampling = true;
  }
  void FillBits(TSysBitmap* b) override {
    for (int32_t y = 0; y < b->Height; ++y)
      for (int32_t x = 0; x < b->Width; ++x) b->Row32(y)[x] = 0xFFFFFFFFu;
  }
};

}  // namespace

void TDrawItem::GetColorGrading(TColorGradeParams& params, T3DDrawer*) { params = TColorGradeParams{}; }

void TEffectItem::Draw(T3DDrawer*) {
  if (Filter) Filter->Draw(Controller);
}

// Construction and resources ---------------------------------------------------------------------------

T3DDrawer::T3DDrawer(T3DScreen* screen) : Screen(screen) {
  // Without a factory TextureSource stays null, and DrawImage then draws just the images that
  // carry a texture in their tags.
  if (TextureSourceFactory) TextureSource = TextureSourceFactory(screen);
}

void T3DDrawer::PrepareResources() {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  if (Screen) {
    RegisterDrawManagerKernels();
    // The order must match DrawManagerShaders: entry i gives the name, blend mode and constant
    // count for field i. Fields already set are skipped below, so a repeated call makes only what
    // is absent.
    TRefPtr<TShader>* fields[DrawManagerShaderCount] = {
        &Unsharp,    &ColorGrading, &ColorGradeLinear, &ColorGradePrem, &ColorGradeLinearPrem,
        &MotionBlur, &NormalMap,    &ChromaMap,        &HeightMap,      &Premul4,
        &Premul3,    &BlendModes,   &PremulInterval};
    for (int i = 0; i < DrawManagerShaderCount; ++i) {
      const TDrawManagerShaderInfo& info = DrawManagerShaders[i];
      if (!*fields[i])
        *fields[i] = MakeRef<TShader>(Screen, DrawManagerShaderCode(info.Name), info.BlendMode, info.ConstantCount);
    }
    if (!BlurFilter) BlurFilter = MakeBlurFilter(Screen);
    if (!DirectionBlurFilter) DirectionBlurFilter = MakeDirectionBlurFilter(Screen);
    if (!NormalMapEnlargeFilter) NormalMapEnlargeFilter = MakeNormalMapEnlargeFilter(Screen);
  }
  UpdateTargets();
}

void T3DDrawer::UpdateTargets() {
  if (!Screen) return;
  const TRect vp = Screen->Viewport;
  const int32_t w = vp.Width(), h = vp.Height();
  OutputRect = TRect{0, 0, w, h};
  // The eye sits over the viewport's centre, one viewport height in front of the plane z = 0: a
  // 1920 x 1080 viewport at (0, 0) gives (960, 540, -1080).
  Eye = T3DPoint{static_cast<float>(vp.Left + w / 2.0), static_cast<float>(vp.Top + h / 2.0), static_cast<float>(-h)};
  // MotionPool is the high-precision one, which makes its targets tkRenderTarget64; the other two
  // get tkRenderTargetPremulAlt.
  if (!MainPool) MainPool = MakeRef<TRenderTargetManager>(true, false, true);
  if (!MotionPool) MotionPool = MakeRef<TRenderTargetManager>(true, true, false);
  if (!SmallPool) SmallPool = MakeRef<TRenderTargetManager>(true, false, true);
  // Cheap to repeat for each frame: sizes are rounded up to powers of two, so 1920 x 1080 becomes
  // 2048 x 2048, and free textures are dropped only when the rounded size changes.
  MainPool->SetSize(w, h);
  MotionPool->SetSize(w, h);
  SmallPool->SetSize(256, 256);
  if (BlurFilter) BlurFilter->Prepare();
  if (DirectionBlurFilter) DirectionBlurFilter->Prepare();
  if (NormalMapEnlargeFilter) NormalMapEnlargeFilter->Prepare();
  if (!Effecter) Effecter = MakeRef<TCustomD3DEffecter>(Screen, MainPool.get());
  // Two empty rectangles count as equal whatever their coordinates, so an output without area
  // causes no repeated SetRect.
  if (!(Effecter->Rect == OutputRect) && !(Effecter->Rect.IsEmpty() && OutputRect.IsEmpty()))
    Effecter->SetRect(OutputRect);
  Effecter->SetClipRect(GetViewRectPixels());
}

void T3DDrawer::BeginDraw() {
  UpdateTargets();
  if (Screen) Screen->BeginDraw();
}

bool T3DDrawer::EndDraw() { return Screen ? Screen->EndDraw(!Offscreen) : false; }

bool T3DDrawer::IsDeviceReady() const { return Screen && Screen->IsReady(); }

int32_t T3DDrawer::GetRenderLevel() const {
  T3DEngine* engine = Get3DEngine();
  return engine && Screen ? engine->GetEffectLevel(Screen->MonitorIndex) : 0;
}

void T3DDrawer::Cleanup() {
  BlurStack.clear();
  ShaderStack.clear();
  for (TRefPtr<TShader>* f : {&Unsharp, &ColorGrading, &ColorGradeLinear, &ColorGradePrem, &ColorGradeLinearPrem,
                              &MotionBlur, &NormalMap, &ChromaMap, &HeightMap, &Premul4, &Premul3, &BlendModes,
                              &PremulInterval})
    f->reset();
  BlurFilter.reset(), DirectionBlurFilter.reset(), NormalMapEnlargeFilter.reset();
  WhiteTexture.reset();
  SlideLayer.reset(), BlurLayer.reset(), MotionFrame.reset(), MotionAccum.reset();
  // Effecter was constructed with a bare pointer to MainPool, so it is let go before the pools.
  Effecter.reset();
  MainPool.reset(), MotionPool.reset(), SmallPool.reset();
  BoxAntialiaser.reset();
  TextureSource.reset();
  Screen = nullptr;
  TRefObject::Cleanup();
}

// Drawing ----------------------------------------------------------------------------------------------

bool T3DDrawer::Draw(TDrawItem* item, const T3DViewParams& view) {
  if (!item || !Screen) return false;
  T3DViewParams saved;
  // The view to return to is read from the screen, not from View; after the item, or after an
  // exception, both are set to it.
  Screen->GetView(saved);
  View = view;
  if (SlideLayer || item->EffectTarget)
    RefSize = item->UsesTargetScale()
                  ? TFloatPoint{static_cast<float>(OutputRect.Width()), static_cast<float>(OutputRect.Height())}
                  : view.ViewSize;
  Screen->SetView(view);
  Eye = T3DPoint{view.ViewSize.X * 0.5f, view.ViewSize.Y * 0.5f, -view.ViewSize.Y};
  bool result = false;
  try {
    result = DrawItem(item);
  } catch (...) {
    View = saved;
    Screen->SetView(saved);
    throw;
  }
  View = saved;
  Screen->SetView(saved);
  return result;
}

// Picks the pass an item needs. InEffect marks an item whose blur or sharpen pass is running: if
// that pass draws the item through DrawItem again, the call goes on to opacity and grading instead
// of starting the same pass without end.
bool T3DDrawer::DrawItem(TDrawItem* item) {
  if (!item) return false;
  const float b = item->GetBlur();
  // Negative blur means sharpening. Positive values below 0.00001 count as no blur.
  if (!item->InEffect && (b >= 0.00001f || b < 0)) {
    item->InEffect = true;
    try {
      if (b > 0) {
        BlurStack.push_back(item);
        // The bounds start empty and the item is on BlurStack before the pass, so that TrackPoints
        // can collect the area covered by what is drawn during it.
        item->Bounds = EmptyBounds;
        // The strength follows the view scale, so that the blur keeps its proportion to the
        // picture: blur 20 in a view shown at half size gives 20 / 1000 * 0.5 = 0.01.
        RunBlurPass(item, (b / 1000.0) * GetViewScale());
        BlurStack.pop_back();
      } else {
        RunSharpenPass(item, (-b / 100.0) * GetViewScale());
      }
    } catch (...) {
      // A sharpen pass pushes nothing, and a blurred item may already be popped, so the top is
      // compared first; otherwise the entry of an enclosing blurred item could be lost.
      if (!BlurStack.empty() && BlurStack.back() == item) BlurStack.pop_back();
      item->InEffect = false;
      throw;
    }
    item->InEffect = false;
    return true;
  }
  const float o = item->GetOpacity();
  const bool grading = item->HasColorGrading();
  // Nested content that must fade as one, or be graded, goes through a group pass. At opacity 0
  // without grading the pass is skipped and the item is drawn directly.
  if ((item->HasNestedOpacity() && o < 100) || grading) {
    if (o > 0 || grading) return RunGroupPass(item);
  }
  return DrawItemContent(item);
}

bool T3DDrawer::DrawItemContent(TDrawItem* item) {
  if (!item) return false;
  // Counts nested calls; the destructor lowers the count on an early return and on an exception as
  // well, so the next outermost item is recognised again.
  struct TDepth {
    int32_t& D;
    explicit TDepth(int32_t& d) : D(d) { ++D; }
    ~TDepth() { --D; }
  } depth(DrawDepth);
  // The outermost item opens the scene, and nested items draw into it. EndDraw is called even when
  // the device is not ready, to match the BeginDraw before it.
  if (DrawDepth == 1) {
    BeginDraw();
    if (IsDeviceReady()) item->Draw(this);
    return EndDraw();
  }
  if (!IsDeviceReady()) return false;
  item->Draw(this);
  return true;
}

void T3DDrawer::TrackPoints(const T3DPoint* corners) {
  // Nothing is collecting bounds, so the projection can be saved.
  if (BlurStack.empty() && !BlurLayer) return;
  const double t = DepthFactor;
  const double w = View.ViewRect.Right - View.ViewRect.Left, h = View.ViewRect.Bottom - View.ViewRect.Top;
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300, minZ = 1e300;
  for (int i = 0; i < 4; ++i) {
    const T3DPoint& p = corners[i];
    double x, y;
    // A corner level with the eye or behind it has no usable projection. It is put on the output
    // edge of its side, which makes the bounds too large rather than too small.
    if (p.Z <= Eye.Z) {
      x = p.X > Eye.X ? OutputRect.Right : OutputRect.Left;
      y = p.Y > Eye.Y ? OutputRect.Bottom : OutputRect.Top;
    } else {
      const TFloatPoint s = ProjectToScreenPlane(p, Eye, t);
      // Converts from view units to output pixels: x = 480 in a view 1920 wide, shown in a
      // ViewRect from 100 to 1060, gives 480 * 960 / 1920 + 100 = 340.
      x = View.ViewSize.X != 0 ? s.X * w / View.ViewSize.X + View.ViewRect.Left : s.X;
      y = View.ViewSize.Y != 0 ? s.Y * h / View.ViewSize.Y + View.ViewRect.Top : s.Y;
    }
    minX = std::min(minX, x), maxX = std::max(maxX, x);
    minY = std::min(minY, y), maxY = std::max(maxY, y);
    minZ = std::min(minZ, static_cast<double>(p.Z));
  }
  // k tells how near the closest corner is to the eye: 0 on the plane z = 0 or beyond it, 1 at the
  // eye. With Eye.Z = -1080 and a nearest z of -270, k is 0.25.
  const double zs = std::max(std::min(minZ, 0.0), static_cast<double>(Eye.Z));
  const double k = Eye.Z != 0 ? zs / Eye.Z : 0;
  // Corners just in front of the eye project extremely far out, and converting a double beyond the
  // int32_t range is undefined, so the value is clamped first.
  auto clampInt = [](double v) { return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0)); };
  // Joins the corners to the rectangle, rounded outwards and clipped to the output, then moves
  // each edge towards the output's edge by the share k. With k = 0.25 and an output 1920 wide, a
  // left edge of 200 becomes 150 and a right edge of 1000 becomes 1000 + 0.25 * 920 = 1230.
  auto grow = [&](TRect& r) {
    r.Left = std::max(0, std::min(r.Left, clampInt(std::trunc(minX))));
    r.Top = std::max(0, std::min(r.Top, clampInt(std::trunc(minY))));
    r.Right = std::min(OutputRect.Right, std::max(r.Right, clampInt(std::ceil(maxX))));
    r.Bottom = std::min(OutputRect.Bottom, std::max(r.Bottom, clampInt(std::ceil(maxY))));
    r.Left = static_cast<int32_t>(std::lround((1 - k) * r.Left));
    r.Top = static_cast<int32_t>(std::lround((1 - k) * r.Top));
    r.Right += static_cast<int32_t>(std::lround(k * (OutputRect.Right - r.Right)));
    r.Bottom += static_cast<int32_t>(std::lround(k * (OutputRect.Bottom - r.Bottom)));
  };
  for (TDrawItem* item : BlurStack) grow(item->Bounds);
  if (BlurLayer) grow(BlurLayerBounds);
}

void T3DDrawer::TrackQuad(const T3DPoint& origin, const TFloatPoint& anchor, const T3DPoint& u, const T3DPoint& v,
                          const TFloatRect& s) {
  // The anchor is the point of the quad that falls on origin: anchor (50, 50) centres a quad from
  // (0, 0) to (100, 100) there.
  auto at = [&](float x, float y) { return PAdd(origin, PAdd(PMul(u, x - anchor.X), PMul(v, y - anchor.Y))); };
  const T3DPoint c[4] = {at(s.Left, s.Top), at(s.Right, s.Top), at(s.Right, s.Bottom), at(s.Left, s.Bottom)};
  TrackPoints(c);
}

void T3DDrawer::DrawBox(const T3DPoint& origin, const TFloatPoint& anchor, const T3DPoint& u, const T3DPoint& v,
                        const TBoxParams& p) {
  if (!(p.Opacity > 0) || !Screen) return;
  // p0 to p3 are the top left, top right, bottom left and bottom right corners as seen along u and
  // v. The colours in k use the same order.
  const T3DPoint p0 = PAdd(origin, PAdd(PMul(u, -anchor.X), PMul(v, -anchor.Y)));
  const T3DPoint p1 = PAdd(p0, PMul(u, p.Width)), p2 = PAdd(p0, PMul(v, p.Height));
  const T3DPoint p3 = PAdd(p1, PMul(v, p.Height));
  const T3DPoint track[4] = {p0, p1, p3, p2};
  TrackPoints(track);
  const uint32_t c1 = ScaleAlpha(p.Color1, p.Opacity), c2 = ScaleAlpha(p.Color2, p.Opacity), m = Average(c1, c2);
  uint32_t k[4];
  // Modes 0 to 3 run from one corner to the opposite one, with the average colour at the two
  // corners between; 4 and 5 run along v, 6 and 7 along u.
  switch (p.FillMode) {
    case 0: k[0] = c1, k[1] = m, k[2] = m, k[3] = c2; break;
    case 1: k[0] = m, k[1] = c1, k[2] = c2, k[3] = m; break;
    case 2: k[0] = c2, k[1] = m, k[2] = m, k[3] = c1; break;
    case 3: k[0] = m, k[1] = c2, k[2] = c1, k[3] = m; break;
    case 4: k[0] = c2, k[1] = c2, k[2] = c1, k[3] = c1; break;
    case 5: k[0] = c1, k[1] = c1, k[2] = c2, k[3] = c2; break;
    case 6: k[0] = c1, k[1] = c2, k[2] = c1, k[3] = c2; break;
    case 7: k[0] = c2, k[1] = c1, k[2] = c2, k[3] = c1; break;
    default: k[0] = k[1] = k[2] = k[3] = c1; break;  // 8 and anything larger: solid
  }
  const uint32_t edges = (p.EdgeLeft ? aeLeft : 0u) | (p.EdgeTop ? aeTop : 0u) | (p.EdgeRight ? aeRight : 0u) |
                         (p.EdgeBottom ? aeBottom : 0u);
  // Hard edges without grading need neither the antialiaser nor a shader.
  if (edges == 0 && p.ColorGrading.Kind == 0) {
    Screen->FillQuad(p0, p1, p2, p3, k[0], k[1], k[2], k[3]);
    return;
  }
  if (!BoxAntialiaser && BoxAntialiaserFactory) BoxAntialiaser = BoxAntialiaserFactory(Screen);
  TShader* grading = p.ColorGrading.Kind != 0 ? GradingShader(p.ColorGrading.Kind, true) : nullptr;
  if (grading) {
    SetPixelShader(grading);
    BindGrading(p.ColorGrading);
  }
  // Pops the grading shader on both ways out below, and only if one was pushed.
  struct TPop {
    T3DDrawer* D;
    bool On;
    ~TPop() {
      if (On) D->SetPixelShader(nullptr);
    }
  } pop{this, grading != nullptr};
  if (BoxAntialiaser) {
    BoxAntialiaser->DrawBox(p0, Eye, PMul(u, p.Width), PMul(v, p.Height), k[0], k[1], k[2], k[3],
                            static_cast<uint8_t>(edges));
    return;
  }
  // Without the antialiaser: the screen's antialiased quad, untextured; a
  // grading kernel reads its colour from texture 0, so a graded box takes
  // an opaque white texture.
  TAntialiasGrid grid;
  uint32_t flags = edges;
  // The axes already include width and height, so the quad is the unit square.
  Screen->ComputeAntialiasedQuad(grid, FrameOf(p0, PMul(u, p.Width), PMul(v, p.Height)), TFloatPoint{0, 0}, Eye,
                                 TFloatRect{0, 0, 1, 1}, flags);
  if (grading && !WhiteTexture) WhiteTexture = MakeRef<TWhiteTexture>(Screen);
  TCustomTexture* white[1] = {WhiteTexture.get()};
  Screen->DrawAntialiasedQuad(grading ? white : nullptr, grading ? 1 : 0, grid, k[0], k[1], k[2], k[3], flags);
}

void T3DDrawer::DrawFrame(const T3DPoint& origin, const T3DPoint& u, const T3DPoint& v, const TFloatPoint& anchor,
                          const TFloatPoint& thickness, const TFloatPoint& size, TFColorA colour, float opacity,
                          bool antialias) {
  if (!(thickness.X > 0) || !(thickness.Y > 0)) return;
  // The frame's top left corner; the bars below are placed from it, so their own anchor is (0, 0).
  const T3DPoint t = PAdd(origin, PAdd(PMul(u, -anchor.X), PMul(v, -anchor.Y)));
  auto at = [&](float x, float y) { return PAdd(t, PAdd(PMul(u, x), PMul(v, y))); };
  TBoxParams b;
  b.FillMode = 8;
  b.Color1 = colour;
  b.Opacity = opacity;
  // Antialiasing is asked for on the frame's outer edges alone. Soft edges where two bars meet
  // would let the background show through as a seam.
  auto bar = [&](const T3DPoint& o, float w, float h, bool l, bool tp, bool r, bool bt) {
    b.Width = w, b.Height = h;
    b.EdgeLeft = antialias && l, b.EdgeTop = antialias && tp, b.EdgeRight = antialias && r;
    b.EdgeBottom = antialias && bt;
    DrawBox(o, TFloatPoint{0, 0}, u, v, b);
  };
  // The side bars take the full height and the other two fit between them, so no corner is blended
  // twice when the colour is translucent. A 200 x 100 frame of thickness 10 has sides at x = 0 and
  // 190, and bars 180 wide starting at x = 10.
  bar(at(0, 0), thickness.X, size.Y, true, true, false, true);
  bar(at(size.X - thickness.X, 0), thickness.X, size.Y, false, true, true, true);
  bar(at(thickness.X, 0), size.X - 2 * thickness.X, thickness.Y, false, true, false, false);
  bar(at(thickness.X, size.Y - thickness.Y), size.X - 2 * thickness.X, thickness.Y, false, false, false, true);
}

void T3DDrawer::FillParallelogram(const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& c, TFColorA colour) {
  TBoxParams p;
  p.FillMode = 8;
  p.Color1 = colour;
  p.Opacity = static_cast<float>((colour >> 24) / 255.0 * 100);
  DrawBox(T3DPoint{a.X, a.Y, 0}, TFloatPoint{0, 0}, T3DPoint{b.X - a.X, b.Y - a.Y, 0}, T3DPoint{c.X - a.X, c.Y - a.Y, 0},
          p);
}

void T3DDrawer::FillOutside(const TFColor& colour) {
  if (!Screen) return;
  const uint32_t c = 0xFF000000u | (static_cast<uint32_t>(colour.R) << 16) | (static_cast<uint32_t>(colour.G) << 8) |
                     colour.B;
  const TRect vp = Screen->Viewport;
  TRect v = GetViewRectPixels();
  // The view rectangle is relative to the viewport, while ClearRect gets screen coordinates here.
  v = TRect{v.Left + vp.Left, v.Top + vp.Top, v.Right + vp.Left, v.Bottom + vp.Top};
  // The top and bottom bands span the full width and the side bands fill the height between them,
  // each reaching one pixel past the viewport. For a viewport of 800 x 600 at (0, 0) and a view
  // from (100, 50) to (700, 550), the top band is (-1, -1, 801, 50) and the left one (-1, 50, 100,
  // 550).
  const TRect bands[4] = {{vp.Left - 1, vp.Top - 1, vp.Right + 1, v.Top},
                          {vp.Left - 1, v.Top, v.Left, v.Bottom},
                          {v.Right, v.Top, vp.Right + 1, v.Bottom},
                          {vp.Left - 1, v.Bottom, vp.Right + 1, vp.Bottom + 1}};
  for (const TRect& r : bands)
    if (!r.IsEmpty()) Screen->ClearRect(c, r);
}

void T3DDrawer::ClearRect(uint32_t colour, const TRect& rect) {
  if (Screen) Screen->ClearRect(colour, rect);
}

void T3DDrawer::DrawImage(TImage* image, const T3DPoint& origin, const TFloatPoint& anchor, const T3DPoint& u,
                          const T3DPoint& v, const TImageDrawParams& p) {
  if (!image || !Screen) return;
  TCustomTexture* prepared = nullptr;
  // A texture found in the image's tags takes precedence over TextureSource. It is drawn as a
  // single quad in full-size image coordinates, so level, tiling, mip bias and tint play no part
  // on that path.
  if (TList* tags = image->Tags) {
    int32_t index;
    if (tags->FindByClass<TCustomTexture>(index)) prepared = tags->ItemAs<TCustomTexture>(index);
  }
  if (prepared) {
    const uint32_t colour = (static_cast<uint32_t>(OpacityAlpha(p.Opacity)) << 24) | 0xFFFFFFu;
    prepared->PointSampling = p.Smooth == 0;
    const TFloatRect s = IsEmptyRect(p.Crop) ? TFloatRect{0, 0, static_cast<float>(image->Width()),
                                                           static_cast<float>(image->Height())}
                                             : p.Crop;
    TrackQuad(origin, anchor, u, v, s);
    const bool pushed = PushImageShader(p.Premultiplied || prepared->Premultiplied, p);
    TCustomTexture* layers[1] = {prepared};
    if (p.Antialias) {
      TAntialiasGrid grid;
      uint32_t flags = aeLeft | aeTop | aeRight | aeBottom;
      Screen->ComputeAntialiasedQuad(grid, FrameOf(origin, u, v), anchor, Eye, s, flags);
      Screen->DrawAntialiasedQuad(layers, 1, grid, colour, colour, colour, colour, flags);
    } else {
      Screen->DrawTexturedQuad(layers, 1, origin, anchor, u, v, &s, colour, colour, colour, colour);
    }
    if (pushed) SetPixelShader(nullptr);
    return;
  }
  if (!TextureSource) return;
  const TTexKey key{p.Level, p.TileColumns, p.TileRows, p.TileBitmap, p.Premultiplied};
  TMultiTexture6* tex = TextureSource->GetTexture(image, key);
  if (!tex) return;
  // Level n stands for an image reduced by 2^n. Anchor and crop are divided by s and the axes
  // multiplied by it, so the picture keeps its place and size: at level 2 a crop edge at 400
  // becomes 100, with axes four times as long.
  const double s = std::ldexp(1.0, std::clamp(p.Level, 0, 30));
  const TFloatPoint a{static_cast<float>(anchor.X / s), static_cast<float>(anchor.Y / s)};
  const T3DPoint us = PMul(u, s), vs = PMul(v, s);
  // These settings are not part of the key, so a texture fetched again may still hold those of an
  // earlier draw; they are written anew each time.
  tex->Opacity = OpacityAlpha(p.Opacity);
  tex->PointSampling = p.Smooth == 0;
  tex->Mipmapped = true;
  tex->MipBias = p.MipBias;
  tex->Antialias = p.Antialias;
  tex->Tinted = p.Tinted || p.GradeKind != 0;
  tex->TintColour = p.TintColour;
  const TFloatRect rect =
      IsEmptyRect(p.Crop)
          ? TFloatRect{0, 0, static_cast<float>(tex->SourceRect.Width()), static_cast<float>(tex->SourceRect.Height())}
          : TFloatRect{static_cast<float>(p.Crop.Left / s), static_cast<float>(p.Crop.Top / s),
                       static_cast<float>(p.Crop.Right / s), static_cast<float>(p.Crop.Bottom / s)};
  TrackQuad(origin, a, us, vs, rect);
  const bool pushed = PushImageShader(p.Premultiplied, p);
  tex->Draw(FrameOf(origin, us, vs), a, Eye, rect);
  if (pushed) SetPixelShader(nullptr);
}

// Tries grading, then premultiplied alpha, then the height map, and takes the first that can be
// used. A result of true obliges the caller to pop with SetPixelShader(nullptr) after drawing.
bool T3DDrawer::PushImageShader(bool premultiplied, const TImageDrawParams& p) {
  // Only what was pushed is popped again, so a caller's shader stays.
  if (p.GradeKind != 0 && p.GradeTexture1 && p.GradeTexture2) {
    if (TShader* shader = GradingShader(p.GradeKind, premultiplied)) {
      SetPixelShader(shader);
      TColorGradeParams g;
      g.Amount = p.GradeAmount;
      g.Texture1 = p.GradeTexture1;
      g.Texture2 = p.GradeTexture2;
      g.Kind = p.GradeKind;
      BindGrading(g);
      return true;
    }
  }
  if (premultiplied && Premul4) {
    SetPixelShader(Premul4.get());
    return true;
  }
  if (p.ImageKind == 2 && HeightMap && MainPool && MainPool->Size.Width > 0 && MainPool->Size.Height > 0) {
    SetPixelShader(HeightMap.get());
    // The size of one texel in a MainPool target, for instance 1/2048 for an output 1920 wide.
    SetShaderConstant(0, 1.0f / static_cast<float>(MainPool->Size.Width),
                      1.0f / static_cast<float>(MainPool->Size.Height));
    return true;
  }
  return false;
}

// The result is null for kind 0 and also while the shaders have not been made, so callers test it
// before pushing.
TShader* T3DDrawer::GradingShader(uint8_t kind, bool premultiplied) const {
  if (kind == 0) return nullptr;
  if (kind == 1) return premultiplied ? ColorGradePrem.get() : ColorGrading.get();
  return premultiplied ? ColorGradeLinearPrem.get() : ColorGradeLinear.get();
}

T3DTexture* TGradeLookup::GetDeviceTexture() const {
  if (Image) return Image->GetDeviceTexture();
  return Coloring ? Coloring->GetColoringTexture() : nullptr;
}

void T3DDrawer::BindGrading(const TColorGradeParams& g) {
  T3DRenderer* renderer = IsDeviceReady() ? Screen->Renderer.get() : nullptr;
  if (!renderer) return;
  T3DTexture* t1 = g.Texture1.GetDeviceTexture();
  T3DTexture* t2 = g.Texture2.GetDeviceTexture();
  // Grading tables go to slots 1 and 2, since texture 0 is the picture being graded.
  if (t1) renderer->SetTexture(1, t1);
  if (t2) renderer->SetTexture(2, t2);
  // Measured on the first table, or on the second if there is no first. The cast gives null for a
  // missing texture, and the fallbacks below then apply.
  auto* first = dynamic_cast<TDX11Texture*>(t1 ? t1 : t2);
  // For a cube with 32 entries per side this becomes 32, or 64 if the depth is unknown; for curves
  // in a texture 4 rows high it becomes 0.5 / 4 = 0.125.
  float second = 0;
  if (g.Kind == 1) {
    // The cube's entries per side decide where its texel centres lie.
    second = first && first->Kind == tkVolume && first->Depth >= 2 ? static_cast<float>(first->Depth) : 64.0f;
  } else {
    // The curves' first row, at its texel centre.
    second = first && first->Height > 0 ? 0.5f / static_cast<float>(first->Height) : 0.0f;
  }
  SetShaderConstant(0, g.Amount, second);
}

void T3DDrawer::SetShaderConstant(int32_t index, float a, float b, float c, float d) {
  T3DRenderer* renderer = IsDeviceReady() ? Screen->Renderer.get() : nullptr;
  if (!renderer) return;
  const float values[4] = {a, b, c, d};
  renderer->SetConstant(index, values, 3);
}

void T3DDrawer::PreloadTexture(TImage* image, const TImageDrawParams& p) {
  if (!TextureSource || !image) return;
  // Must be built from the same fields as the key in DrawImage; otherwise the tiles prepared here
  // would belong to a different texture than the one drawn later.
  const TTexKey key{p.Level, p.TileColumns, p.TileRows, p.TileBitmap, p.Premultiplied};
  if (TMultiTexture6* tex = TextureSource->GetTexture(image, key)) {
    tex->Mipmapped = true;
    tex->PrepareTiles();
  }
}

// Views ------------------------------------------------------------------------------------------------

void T3DDrawer::MakeLocalView(T3DViewParams& local, const T3DViewParams& view) {
  local = view;
  // Moves the viewport to (0, 0) and the centre by the same distance, so they keep their relation:
  // a viewport at (100, 50) with centre (300, 200) ends up with centre (200, 150).
  local.Viewport = TRect{0, 0, view.Viewport.Width(), view.Viewport.Height()};
  local.Center = TFloatPoint{view.Center.X - view.Viewport.Left, view.Center.Y - view.Viewport.Top};
}

void T3DDrawer::MakeCenteredView(T3DViewParams& result, const T3DViewParams& view) {
  result = view;
  result.Center = TFloatPoint{static_cast<float>(view.Viewport.Left), static_cast<float>(view.Viewport.Top)};
  const float w = view.ViewRect.Right - view.ViewRect.Left, h = view.ViewRect.Bottom - view.ViewRect.Top;
  // Centres the view rectangle at its old size: 960 x 540 in a viewport of 1920 x 1080 starts at
  // (480, 270). As ViewSize becomes that same size, one view unit is one pixel.
  const float x = (view.Viewport.Width() - w) / 2, y = (view.Viewport.Height() - h) / 2;
  result.ViewRect = TFloatRect{x, y, x + w, y + h};
  result.ViewSize = TFloatPoint{w, h};
}

// Makes one view unit one output pixel. The viewport moves by the rounded offset while Center
// keeps the fraction. The former view is not saved, so a caller that needs it must keep a copy.
void T3DDrawer::SetPixelView(const TFloatPoint& offset) {
  T3DViewParams v;
  const int32_t w = OutputRect.Width(), h = OutputRect.Height();
  const int32_t x = static_cast<int32_t>(std::lround(offset.X)), y = static_cast<int32_t>(std::lround(offset.Y));
  v.Viewport = TRect{x, y, x + w, y + h};
  v.ViewRect = TFloatRect{0, 0, static_cast<float>(w), static_cast<float>(h)};
  v.ViewSize = TFloatPoint{static_cast<float>(w), static_cast<float>(h)};
  v.Center = offset;
  View = v;
  if (Screen) Screen->SetView(v);
}

void T3DDrawer::SetRectView(const TFloatRect& rect, const TFloatPoint& offset) {
  T3DViewParams v;
  // The size is rounded apart from the position, so it does not change with the offset: a
  // rectangle from 10.4 to 20.6 is 10 pixels wide whether it starts at pixel 10 or, with offset
  // 0.3, at 11.
  const int32_t w = static_cast<int32_t>(std::lround(rect.Right - rect.Left));
  const int32_t h = static_cast<int32_t>(std::lround(rect.Bottom - rect.Top));
  const int32_t x = static_cast<int32_t>(std::lround(rect.Left + offset.X));
  const int32_t y = static_cast<int32_t>(std::lround(rect.Top + offset.Y));
  v.Viewport = TRect{x, y, x + w, y + h};
  v.ViewRect = TFloatRect{0, 0, static_cast<float>(w), static_cast<float>(h)};
  v.ViewSize = TFloatPoint{static_cast<float>(w), static_cast<float>(h)};
  v.Center = offset;
  View = v;
  if (Screen) Screen->SetView(v);
}

// Output pixels per view unit, measured across the width alone. A view without a positive width
// counts as unscaled, which avoids a division by zero.
double T3DDrawer::GetViewScale() const {
  if (!(View.ViewSize.X > 0)) return 1;
  return (View.ViewRect.Right - View.ViewRect.Left) / static_cast<double>(View.ViewSize.X);
}

TRect T3DDrawer::GetViewRectPixels() const {
  auto r = [](float f) { return static_cast<int32_t>(std::lround(f)); };
  return TRect{r(View.ViewRect.Left), r(View.ViewRect.Top), r(View.ViewRect.Right), r(View.ViewRect.Bottom)};
}

// Shaders and read-back --------------------------------------------------------------------------------

void T3DDrawer::SetPixelShader(TShader* shader) {
  T3DRenderer* renderer = Screen && Screen->IsReady() ? Screen->Renderer.get() : nullptr;
  if (shader) {
    // The stack is kept up even when the device is not ready, so that pushes and pops stay paired
    // and ReapplyPixelShader can set the right shader later.
    ShaderStack.push_back(shader);
    if (renderer) renderer->SetDrawOperator(shader->GetDeviceShader());
    return;
  }
  // A pop without a push is ignored and leaves the renderer alone. Otherwise the shader below
  // becomes current again, or none if the stack is empty.
  if (ShaderStack.empty()) return;
  ShaderStack.pop_back();
  if (renderer) renderer->SetDrawOperator(ShaderStack.empty() ? nullptr : ShaderStack.back()->GetDeviceShader());
}

// Sends the top of the stack to the renderer again without changing the stack, for use after other
// code has set a draw operator of its own.
void T3DDrawer::ReapplyPixelShader() {
  T3DRenderer* renderer = Screen && Screen->IsReady() ? Screen->Renderer.get() : nullptr;
  if (renderer) renderer->SetDrawOperator(ShaderStack.empty() ? nullptr : ShaderStack.back()->GetDeviceShader());
}

bool T3DDrawer::ReadPixels(TSysBitmap* bitmap) {
  // When drawing on screen, nothing is read and the bitmap stays as it was, so true alone does not
  // mean that pixels were copied.
  if (!Offscreen) return true;
  if (!Screen || !Screen->Renderer || !bitmap) return false;
  T3DSurface* back = nullptr;
  if (!Screen->Renderer->GetBackBuffer(back) || !back) return false;
  return back->CopyToBitmap(bitmap);
}

TRefPtr<TImage> T3DDrawer::CaptureFrame() {
  if (!Screen) return nullptr;
  InitSysPixelFormat();
  // The smart pointer holds the bitmap while it is read, so a failure frees it. On success
  // release() gives the reference up to ImageFromBitmap, and the returned image is adopted without
  // a further reference.
  auto bitmap = TRefPtr<TSysBitmap>::Adopt(
      NewSysBitmap(Screen->Viewport.Width(), Screen->Viewport.Height(), PixelFormatByName(u"A8R8G8B8")));
  if (!bitmap || !ReadPixels(bitmap.get())) return nullptr;
  return TRefPtr<TImage>::Adopt(ImageFromBitmap(bitmap.release(), true, TProgressCallback()));
}

// Sizes ------------------------------------------------------------------------------------------------

TSize FitSizeAround(const TSize& a, const TSize& b) {
  // Finds the smallest size with a's proportions that covers b; if either has no usable
  // proportions, b is returned. For b = 400 x 300, a = 1600 x 900 is relatively wider, so the
  // height is kept and the width is 1600 * 300 / 900 = 533, while a = 100 x 100 gives 400 x 400.
  if (a.Width <= 0 || a.Height <= 0 || b.Height <= 0) return TSize{b.Width, b.Height};
  const double ra = static_cast<double>(a.Width) / a.Height, rb = static_cast<double>(b.Width) / b.Height;
  if (ra > rb)
    return TSize{static_cast<int32_t>(std::nearbyint(static_cast<double>(a.Width) * b.Height / a.Height)), b.Height};
  return TSize{b.Width, static_cast<int32_t>(std::nearbyint(static_cast<double>(a.Height) * b.Width / a.Width))};
}
