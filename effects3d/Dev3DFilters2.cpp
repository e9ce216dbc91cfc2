/*
 * Blurs or enlarges an input image in several draws through pixel kernels, using render targets
 * borrowed from pools sized after the screen's viewport. SetParams stores the geometry and the
 * working radius, Prepare makes pools and shaders, and Apply then copies the item into a working
 * target and runs the passes; without a Prepare, Apply draws nothing. Intermediate passes go back
 * and forth between two targets, because a pass cannot sample the target it writes. The last pass
 * has no destination target and draws through the caller's view, which Apply has stored. Where the
 * item sits inside a working image is decided in WorkOrigin, so drawing in and drawing out must
 * both use it.
 */
#include "effects3d/Dev3DFilters2.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "effects3d/Dev3DFilterKernels.h"

namespace Dev3DFilters2 {

namespace {

// Passed as the axes of a drawn quad, these give one unit of target per texel. Scaled by 2 they
// enlarge twice, by 0.5 they halve.
constexpr T3DPoint AxisX{1, 0, 0}, AxisY{0, 1, 0};
constexpr uint32_t White = 0xFFFFFFFFu;
// Below this working radius the blur is a cross-fade to the half-size copy,
// and below it a radius counts as none.
constexpr double MixFloor = 0.00001;
// The weights of the blur kernel, centre last.
constexpr float BlurW3 = 0.065722f, BlurW2 = 0.108356f, BlurW1 = 0.17865f, BlurW0 = 0.294544f;
// Radii up to this go with one pass pair of growing strength.
constexpr double BlurPairRadius = 7;
constexpr double Pi = std::numbers::pi;

TFloatRect FloatRectOf(const TRect& r) {
  return TFloatRect{static_cast<float>(r.Left), static_cast<float>(r.Top), static_cast<float>(r.Right),
                    static_cast<float>(r.Bottom)};
}
TFloatRect WholeOf(const TCustomTexture* t) {
  return TFloatRect{0, 0, static_cast<float>(t->Width), static_cast<float>(t->Height)};
}
T3DPoint At(double x, double y) { return T3DPoint{static_cast<float>(x), static_cast<float>(y), 0}; }
T3DPoint Scaled(const T3DPoint& a, double k) {
  return T3DPoint{static_cast<float>(a.X * k), static_cast<float>(a.Y * k), static_cast<float>(a.Z * k)};
}
// trunc(k) + sqrt(frac(k)): the size of a later iterated pass, whose
// fractional tap then weighs as much as the earlier passes' spread asks.
double LaterSize(double k) { return std::trunc(k) + std::sqrt(k - std::trunc(k)); }

}  // namespace

// ---- views ----

void SetFilterView(T3DScreen* screen, const TRect& sizeRect, const TRect& viewport, const TFloatRect& world,
                   const TFloatPoint& origin, const TFloatPoint& pair, const TFloatPoint& size) {
  if (!screen) return;
  T3DViewParams v;
  v.Viewport = viewport;
  v.ViewRect = world;
  // A size component of zero or less means the caller gave none, and the size rectangle supplies
  // it: size (0, 50) with a 200 x 100 rectangle gives 200 x 50.
  v.ViewSize = TFloatPoint{size.X > 0 ? size.X : static_cast<float>(sizeRect.Width()),
                           size.Y > 0 ? size.Y : static_cast<float>(sizeRect.Height())};
  v.Center = origin;
  v.ShiftX = pair.X;
  v.ShiftY = pair.Y;
  screen->SetView(v);
}

// Narrows the viewport to the clip's own size. Position and size are rounded separately, so the
// pixel size does not change with the offset: a clip from 0.4 to 10.4 at origin 0 gives left 0 and
// right 10. The world rectangle keeps the unrounded size.
void SetClipView(T3DScreen* screen, const TFloatRect& clip, const TFloatPoint& origin) {
  if (!screen) return;
  const float w = clip.Right - clip.Left, h = clip.Bottom - clip.Top;
  // In the default rounding mode nearbyint takes halves to the even neighbour: 0.5 becomes 0 and
  // 1.5 becomes 2.
  const auto round = [](double x) { return static_cast<int32_t>(std::nearbyint(x)); };
  const int32_t left = round(clip.Left + origin.X), top = round(clip.Top + origin.Y);
  T3DViewParams v;
  v.Viewport = TRect{left, top, left + round(w), top + round(h)};
  v.ViewRect = TFloatRect{0, 0, w, h};
  v.ViewSize = TFloatPoint{w, h};
  v.Center = origin;
  screen->SetView(v);
}

// The angle is in radians, and sx and sy are the lengths along the two axes. Callers pass texel
// sizes in texture coordinates, so a step covers the same number of texels at every angle even
// when the texture is not square.
TFloatPoint DirectionVector(double sx, double sy, double a) {
  return TFloatPoint{static_cast<float>(std::cos(a) * sx), static_cast<float>(std::sin(a) * sy)};
}

// ---- TCommonFilter ----

void TCommonFilter::Prepare() {
  // Without a screen the target rectangle is 0 x 0, and Apply then returns early. The clamp does
  // the same for a viewport with negative extent.
  const TRect vp = Screen ? Screen->Viewport : TRect{};
  TargetRect = TRect{0, 0, std::max(0, vp.Width()), std::max(0, vp.Height())};
  // The pool is kept from one Prepare to the next and only resized, so it follows a changed
  // viewport. After a Cleanup the next Prepare makes a new one.
  if (!TargetPool) TargetPool = MakeRef<TRenderTargetManager>(true, false, true);
  TargetPool->SetSize(TargetRect.Width(), TargetRect.Height());
}

void TCommonFilter::Cleanup() {
  TargetPool.reset();
  IDrawFilter::Cleanup();
}

// Binds the target and clears it to transparent black. The clear matters because passes often fill
// only part of a target while later passes sample around that part. On false nothing was bound, so
// the caller must leave without drawing or calling EndTarget.
bool TCommonFilter::BeginTarget(TRenderTargetTexture* target) {
  T3DTexture* device = target && Ready() ? target->GetDeviceTexture() : nullptr;
  if (!device) return false;
  Screen->SetRenderTarget(device, 0, 0, true);
  Screen->Clear(0, true);
  return true;
}

// Must come before the next pass, which samples the target just written and so needs it unbound.
void TCommonFilter::EndTarget() {
  if (Ready()) Screen->SetRenderTarget(nullptr, 0, 0, true);
}

// Viewport, world and view size are the same rectangle, so one unit is one pixel and positions can
// be given in texels of the target.
void TCommonFilter::PixelView(int32_t w, int32_t h) {
  const TRect r{0, 0, w, h};
  SetFilterView(Screen, r, r, FloatRectOf(r), TFloatPoint{0, 0});
}

// Gives the view for a pass that ends on the caller's target. With clipView the viewport shrinks
// to the clip rectangle; otherwise it starts at the caller's viewport corner but takes the size of
// TargetRect, so item coordinates still map one unit to one pixel.
void TCommonFilter::CallerView(const T3DViewParams& view, bool clipView) {
  const TFloatPoint o{static_cast<float>(view.Viewport.Left), static_cast<float>(view.Viewport.Top)};
  if (clipView) {
    SetClipView(Screen, ClipRect, o);
    return;
  }
  const TRect moved{view.Viewport.Left, view.Viewport.Top, view.Viewport.Left + TargetRect.Width(),
                    view.Viewport.Top + TargetRect.Height()};
  SetFilterView(Screen, TargetRect, moved, FloatRectOf(TargetRect), o);
}

// A null shader returns to the screen's own drawing. Passes do this after their draw, since a
// plain copy that follows would otherwise run through the kernel still set.
void TCommonFilter::UseShader(TShader* shader) {
  if (!Ready()) return;
  Screen->Renderer->SetDrawOperator(shader ? shader->GetDeviceShader() : nullptr);
}

void TCommonFilter::SetParam(int32_t index, float a, float b, float c, float d) {
  if (!Ready()) return;
  const float values[4] = {a, b, c, d};
  Screen->Renderer->SetConstant(index, values, 3);
}

TRefPtr<TShader> TCommonFilter::MakeShader(const char* kernel, uint8_t blendKind, int32_t params) {
  // The kernels must be registered before a shader is built on one of them. Registration takes
  // effect once, so repeating it for each shader does no harm.
  RegisterFilterKernels();
  return MakeRef<TShader>(Screen, FilterShaderCode(kernel), blendKind, params);
}

void TCommonFilter::Note(const char* kernel, const float p0[4], const float p1[4], bool intoCaller) {
  TPassInfo info;
  info.Kernel = kernel;
  if (p0) std::copy(p0, p0 + 4, info.Param0);
  if (p1) std::copy(p1, p1 + 4, info.Param1);
  info.IntoCaller = intoCaller;
  NotePass(info);
}

// Continues the visible edges of the input outward by m pixels: four side strips and four corners,
// each stretched from the two outermost texels inside the clip. Without them a blur would mix in
// the transparent surroundings. The test is written as !(m > 0) so that a NaN margin draws nothing
// as well.
void TCommonFilter::DrawEdgeStrips(TCustomTexture* input, const TFloatRect& source, const TFloatRect& clip, double m,
                                   const TFloatPoint& origin) {
  if (!input || !(m > 0)) return;
  // A side gets no strip when the clip already lies m or more outside the source there. With
  // source.Left 0 and m 5, a clip.Left of -5 draws none and -4 draws one.
  const bool left = clip.Left > source.Left - m, top = clip.Top > source.Top - m;
  const bool right = clip.Right < source.Right + m, bottom = clip.Bottom < source.Bottom + m;
  // Target position of an input point.
  const auto pos = [&](double x, double y) { return At(origin.X + x - source.Left, origin.Y + y - source.Top); };
  // With m = 10 the scale is 5, so each of the two edge texels covers 5 pixels. Along the edge
  // itself the strips keep scale 1, so the texels there stay in line with the item.
  const double k = m / 2;  // 2 texels cover m pixels
  const T3DPoint sx = Scaled(AxisX, k), sy = Scaled(AxisY, k);
  const float cl = clip.Left, ct = clip.Top, cr = clip.Right, cb = clip.Bottom;
  const auto strip = [&](double x, double y, const T3DPoint& ax, const T3DPoint& ay, const TFloatRect& texels) {
    Screen->DrawTexture(input, pos(x, y), TFloatPoint{texels.Left, texels.Top}, ax, ay, texels);
  };
  if (left) strip(cl - m, ct, sx, AxisY, TFloatRect{cl, ct, cl + 2, cb});
  if (right) strip(cr, ct, sx, AxisY, TFloatRect{cr - 2, ct, cr, cb});
  if (top) strip(cl, ct - m, AxisX, sy, TFloatRect{cl, ct, cr, ct + 2});
  if (bottom) strip(cl, cb, AxisX, sy, TFloatRect{cl, cb - 2, cr, cb});
  // A corner is stretched along both axes from a 2 x 2 block, and is needed only where both
  // adjoining sides have strips.
  if (left && top) strip(cl - m, ct - m, sx, sy, TFloatRect{cl, ct, cl + 2, ct + 2});
  if (right && top) strip(cr, ct - m, sx, sy, TFloatRect{cr - 2, ct, cr, ct + 2});
  if (left && bottom) strip(cl - m, cb, sx, sy, TFloatRect{cl, cb - 2, cl + 2, cb});
  if (right && bottom) strip(cr, cb, sx, sy, TFloatRect{cr - 2, cb - 2, cr, cb});
}

// ---- TBlurFilter ----

void TBlurFilter::SetParams(double radius, const TRect& sourceRect, const TFloatRect& clipRect, bool expanded,
                            bool fullResolution, bool clipView) {
  // The default paths blur a half-size image, so a radius of 10 pixels is 5 working texels. The
  // full-resolution path starts from the same halved value and derives its step from it.
  Radius = radius * 0.5;
  SourceRect = sourceRect;
  ClipRect = clipRect;
  Expanded = expanded;
  FullResolution = fullResolution;
  ClipView = clipView;
}

void TBlurFilter::Prepare() {
  TCommonFilter::Prepare();
  if (!HalfPool) HalfPool = MakeRef<TRenderTargetManager>(true, false, true);
  // Integer division: a target 101 pixels wide gives a pool of width 50.
  HalfPool->SetSize(TargetRect.Width() / 2, TargetRect.Height() / 2);
  if (!HorzShader) HorzShader = MakeShader(BlurHKernelName, 1, 2);
  if (!VertShader) VertShader = MakeShader(BlurVKernelName, 1, 2);
  if (!MixShader) MixShader = MakeShader(MixKernelName, 1, 1);
}

void TBlurFilter::Cleanup() {
  HorzShader.reset(), VertShader.reset(), MixShader.reset();
  HalfPool.reset();
  TCommonFilter::Cleanup();
}

// Fills w in the kernel's register order, outermost weight first. The base weights sum to 1 when
// the three outer ones are counted twice, so the result sums to 1 for every s and brightness is
// kept. With s = 0 the pass is a plain copy; with s = 0.5 the centre weighs 0.5 + 0.147272 =
// 0.647272.
void TBlurFilter::PassWeights(float s, float w[4]) {
  w[0] = s * BlurW3;
  w[1] = s * BlurW2;
  w[2] = s * BlurW1;
  w[3] = (1 - s) + s * BlurW0;
}

// Gives the texel of the working image that holds the item's top left corner. ExpandedPath puts
// the item at (Radius, Radius), leaving just the margin its edge strips fill. InsidePath centres
// it on a whole texel: a target 100 wide and an item 61 wide give (100 - 30.5) / 2 = 34.75, so 34.
TFloatPoint TBlurFilter::WorkOrigin(const TCustomTexture* input) const {
  if (Expanded) return TFloatPoint{static_cast<float>(Radius), static_cast<float>(Radius)};
  return TFloatPoint{
      static_cast<float>(std::trunc((input->Width - SourceRect.Width() / 2.0) / 2)),
      static_cast<float>(std::trunc((input->Height - SourceRect.Height() / 2.0) / 2))};
}

// Runs one direction of the seven-tap blur, with the taps step texels apart. A null dest marks the
// last pass, which draws through the caller's view.
void TBlurFilter::BlurPass(TCustomTexture* input, TRenderTargetTexture* dest, double step, bool vertical,
                           float strength) {
  if (!input || !Ready()) return;
  if (dest) {
    if (!BeginTarget(dest)) return;
    PixelView(TargetRect.Width(), TargetRect.Height());
  } else {
    CallerView(View, ClipView);
  }
  TShader* shader = vertical ? VertShader.get() : HorzShader.get();
  UseShader(shader);
  float p0[4], p1[4] = {0, 0, 0, 0};
  PassWeights(strength, p0);
  const int32_t alloc = vertical ? input->AllocHeight : input->AllocWidth;
  // The kernel wants the step in texture coordinates, and these span the allocated texture, which
  // can be larger than the used part. A step of 2 in an allocation of 256 becomes 0.0078125.
  p1[0] = alloc > 0 ? static_cast<float>(step / alloc) : 0;
  SetParam(0, p0[0], p0[1], p0[2], p0[3]);
  SetParam(1, p1[0]);
  if (dest || FullResolution) {
    // Only the part the later passes read; the rest of the target stays
    // the transparent black it was cleared to.
    const TFloatRect whole = WholeOf(input);
    // Live_ is set by RunSchedule while its passes run. When it is empty, as for the
    // full-resolution passes, the whole input is drawn.
    const TFloatRect part = Live_.Right > Live_.Left
                                ? TFloatRect{std::max(whole.Left, Live_.Left), std::max(whole.Top, Live_.Top),
                                             std::min(whole.Right, Live_.Right), std::min(whole.Bottom, Live_.Bottom)}
                                : whole;
    // Position and texture origin are the same point, so the drawn part stays where it was and
    // WorkOrigin remains valid for the next pass.
    if (part.Right > part.Left && part.Bottom > part.Top)
      Screen->DrawTexture(input, At(part.Left, part.Top), TFloatPoint{part.Left, part.Top}, AxisX, AxisY, part);
  } else {
    // The last pass of a half-resolution run: the working image scaled back
    // up, its working origin on the item's corner, with the kernel's reach
    // around the item.
    const TFloatPoint o = WorkOrigin(input);
    const double reach = 7 * step, w = SourceRect.Width() / 2.0, h = SourceRect.Height() / 2.0;
    const TFloatRect texels{static_cast<float>(std::max(0.0, o.X - reach)),
                            static_cast<float>(std::max(0.0, o.Y - reach)),
                            static_cast<float>(std::min<double>(input->Width, o.X + reach + w)),
                            static_cast<float>(std::min<double>(input->Height, o.Y + reach + h))};
    // Texel o lands on the item's corner and a texel covers 2 pixels, so the texel 10 to the right
    // of o lands 20 pixels to the right of the corner.
    Screen->DrawTexture(input, At(SourceRect.Left, SourceRect.Top), o, Scaled(AxisX, 2), Scaled(AxisY, 2), texels);
  }
  UseShader(nullptr);
  if (dest) EndTarget();
  Note(vertical ? BlurVKernelName : BlurHKernelName, p0, p1, !dest);
}

// Cross-fades from a at t = 0 to b at t = 1. The first layer reads the item at full size from the
// input, the second the half-size copy from its working origin; both rectangles span the same
// quad, which scales the copy up. The caller must have set the view.
void TBlurFilter::MixPass(TCustomTexture* a, TCustomTexture* b, float t) {
  if (!a || !b || !Ready()) return;
  UseShader(MixShader.get());
  SetParam(0, t);
  const TFloatPoint o = WorkOrigin(b);
  const TFloatRect rects[2] = {
      FloatRectOf(SourceRect),
      TFloatRect{o.X, o.Y, static_cast<float>(o.X + SourceRect.Width() / 2.0),
                 static_cast<float>(o.Y + SourceRect.Height() / 2.0)}};
  TCustomTexture* layers[2] = {a, b};
  Screen->DrawTexturedQuad(layers, 2, At(SourceRect.Left, SourceRect.Top),
                           TFloatPoint{static_cast<float>(SourceRect.Left), static_cast<float>(SourceRect.Top)}, AxisX,
                           AxisY, rects, White, White, White, White);
  UseShader(nullptr);
  const float p0[4] = {t, 0, 0, 0};
  Note(MixKernelName, p0, nullptr, true);
}

// Chooses the passes for the radius: n full pass pairs with steps 1, 2, 4, ... and then a last
// pair with step 2^n and strength f. A radius from MixFloor up to 1 is a cross-fade instead. The
// item must already be in work, at WorkOrigin.
void TBlurFilter::RunSchedule(TRefPtr<TRenderTargetTexture>& work, TRenderTargetManager* pool) {
  const double r = Radius;
  if (r >= 1 || r < MixFloor) {
    int32_t n = 0;
    double f = 0;
    if (r <= BlurPairRadius) {
      // Strength rises from 0 at radius 1 to 1 at radius 7; radius 4 gives 0.5. At radius 1 the
      // passes leave the half-size copy unchanged, which is also where the cross-fade ends, so
      // there is no jump between the two cases.
      f = r > 1 ? (r - 1) / 6 : 0;
    } else {
      const double l = std::log2(r / BlurPairRadius);
      n = static_cast<int32_t>(std::trunc(l));
      // Radius 10.5 gives l = 0.585, so one full pair at step 1 and a last pair at step 2 with
      // strength 0.585. Radius 14 gives exactly l = 1, and f is raised from 0 to 1: one full pair,
      // then step 2 at full strength. Just above 7 the added pair has a strength near 0, so the
      // blur grows smoothly.
      f = l - n;
      if (f > 0)
        ++n;
      else
        f += 1;
    }
    // Comes from the same pool as work, so both have one size and the image keeps its place as it
    // passes between them.
    TRefPtr<TRenderTargetTexture> tmp = pool->Acquire(Screen);
    // What the passes must compute: the working item grown by every pass's
    // reach (3 steps) and the last pass's texture rectangle (7 steps).
    double reach = 7 * std::ldexp(1.0, n), spread = 0;
    for (int32_t i = 0; i <= n; ++i) spread += 2 * 3 * std::ldexp(1.0, i);
    // For n = 1 this is 14 for the last rectangle, 6 + 12 for the passes and 2 spare, so 34 texels
    // around the item.
    reach += spread + 2;
    const TFloatPoint o = WorkOrigin(work.get());
    Live_ = TFloatRect{static_cast<float>(std::floor(o.X - reach)), static_cast<float>(std::floor(o.Y - reach)),
                       static_cast<float>(std::ceil(o.X + SourceRect.Width() / 2.0 + reach)),
                       static_cast<float>(std::ceil(o.Y + SourceRect.Height() / 2.0 + reach))};
    double step = 1;
    // A pair ends with its result back in work, ready for the next one. Doubling the step widens
    // the blur while a pass still takes seven samples.
    for (int32_t i = 0; i < n; ++i) {
      BlurPass(work.get(), tmp.get(), step, false, 1);
      BlurPass(tmp.get(), work.get(), step, true, 1);
      step *= 2;
    }
    BlurPass(work.get(), tmp.get(), step, false, static_cast<float>(f));
    BlurPass(tmp.get(), nullptr, step, true, static_cast<float>(f));
    // Left set, this rectangle would also crop the passes of a later full-resolution run.
    Live_ = TFloatRect{};
    return;
  }
  CallerView(View, false);
  // Radius 0.5 gives about 0.499995, and the fraction reaches 1 at radius 1, where the blur passes
  // take over.
  MixPass(Input_, work.get(), static_cast<float>((r - MixFloor) / (1 - MixFloor)));
}

// Draws just the item at half size into the middle of a cleared target. Its surroundings stay
// transparent, so the blurred item fades out at its borders.
void TBlurFilter::InsidePath(TCustomTexture* input) {
  TRefPtr<TRenderTargetTexture> work = HalfPool->Acquire(Screen);
  if (!BeginTarget(work.get())) return;
  PixelView(TargetRect.Width(), TargetRect.Height());
  const TFloatPoint c = WorkOrigin(work.get());
  Screen->DrawTexture(input, At(c.X, c.Y),
                      TFloatPoint{static_cast<float>(SourceRect.Left), static_cast<float>(SourceRect.Top)},
                      Scaled(AxisX, 0.5), Scaled(AxisY, 0.5), FloatRectOf(SourceRect));
  EndTarget();
  RunSchedule(work, HalfPool.get());
}

// Builds a working image whose edges are continued outward, so the blur does not fade at the
// visible borders. The strips sample the half-size copy and so need a second target; the result is
// then copied back, because RunSchedule takes the working image and one more target.
void TBlurFilter::ExpandedPath(TCustomTexture* input) {
  const double r = Radius;
  TRefPtr<TRenderTargetTexture> first = TargetPool->Acquire(Screen), second = TargetPool->Acquire(Screen);
  // The whole input at half size.
  if (!BeginTarget(first.get())) return;
  PixelView(TargetRect.Width(), TargetRect.Height());
  Screen->DrawTexture(input, At(0, 0), TFloatPoint{0, 0}, Scaled(AxisX, 0.5), Scaled(AxisY, 0.5), WholeOf(input));
  EndTarget();
  // The item's half-size region at (r, r), its visible edges continued for
  // r pixels around it.
  const TFloatRect source{SourceRect.Left / 2.0f, SourceRect.Top / 2.0f, SourceRect.Right / 2.0f,
                          SourceRect.Bottom / 2.0f};
  const TFloatRect clip{ClipRect.Left / 2, ClipRect.Top / 2, ClipRect.Right / 2, ClipRect.Bottom / 2};
  if (!BeginTarget(second.get())) return;
  // Limits the view to the visible item and its margins. A clip 101 wide with r = 2.5 gives 51 + 2
  // x 3 = 57 pixels. The lower bound of 1 below keeps the view from being empty.
  const int32_t ww = static_cast<int32_t>(std::ceil((ClipRect.Right - ClipRect.Left) / 2.0) + 2 * std::ceil(r));
  const int32_t wh = static_cast<int32_t>(std::ceil((ClipRect.Bottom - ClipRect.Top) / 2.0) + 2 * std::ceil(r));
  PixelView(std::max(1, ww), std::max(1, wh));
  const TFloatPoint o{static_cast<float>(r), static_cast<float>(r)};
  Screen->DrawTexture(first.get(), At(r, r), TFloatPoint{source.Left, source.Top}, AxisX, AxisY, source);
  DrawEdgeStrips(first.get(), source, clip, r, o);
  EndTarget();
  // Back into the first, which becomes the working image.
  if (!BeginTarget(first.get())) return;
  PixelView(TargetRect.Width(), TargetRect.Height());
  Screen->DrawTexture(second.get(), At(0, 0), TFloatPoint{0, 0}, AxisX, AxisY, WholeOf(second.get()));
  EndTarget();
  // Given up before RunSchedule asks the same pool for its temporary target, so this path does not
  // hold a third one.
  second.reset();
  RunSchedule(first, TargetPool.get());
}

// Picks the path; FullResolution takes precedence over Expanded. Input_ lends the original image
// to the cross-fade in RunSchedule and is cleared afterwards, so no pointer to the input outlives
// the call.
void TBlurFilter::Apply(TCustomTexture* input, const T3DViewParams& view) {
  View = view;
  if (!input || !Ready() || !TargetPool || !HalfPool || TargetRect.IsEmpty()) return;
  Input_ = input;
  if (FullResolution) {
    TRefPtr<TRenderTargetTexture> tmp = TargetPool->Acquire(Screen);
    // A single pass pair whose step grows with the radius: a caller's radius of 28 is a working
    // radius of 14 and gives step 2, with the outer taps 6 texels away. Fractional steps work
    // because the sampler interpolates.
    BlurPass(input, tmp.get(), Radius / BlurPairRadius, false, 1);
    BlurPass(tmp.get(), nullptr, Radius / BlurPairRadius, true, 1);
  } else if (Expanded) {
    ExpandedPath(input);
  } else {
    InsidePath(input);
  }
  Input_ = nullptr;
}

// ---- TDirectionBlurFilter ----

void TDirectionBlurFilter::SetParams(double radius, const TRect& sourceRect, const TFloatRect& clipRect, uint8_t mode,
                                     double bokeh, double angle, bool half, bool edgeExtend, bool clipView) {
  Radius = radius * 0.5;
  // The bokeh passes of these modes place their taps two texels apart, so half the number of taps
  // covers the same distance. A radius of 40 becomes 10 here.
  if (mode == 1 || mode == 2) Radius *= 0.5;
  SourceRect = sourceRect;
  ClipRect = clipRect;
  Mode = mode;
  Bokeh = bokeh;
  Angle = angle;
  Half = half;
  EdgeExtend = edgeExtend;
  ClipView = clipView;
}

void TDirectionBlurFilter::Prepare() {
  TCommonFilter::Prepare();
  // The shaders are made whatever Mode is, so SetParams can change the mode without another
  // Prepare. Those that already exist are kept.
  const struct {
    TRefPtr<TShader>* Field;
    const char* Kernel;
    uint8_t Blend;
    int32_t Params;
  } shaders[] = {
      {&BoxShader, BoxKernelName, 1, 2},
      {&MixShader, MixKernelName, 1, 1},
      {&VertBinomialShader, BinomialVKernelName, 2, 1},
      {&HorzBinomialShader, BinomialHKernelName, 1, 1},
      {&HorzBinomialMixShader, BinomialHMixKernelName, 1, 1},
      {&AverageMaxShader, AverageMaxKernelName, 1, 2},
      {&PairFirstShader, PairFirstKernelName, 1, 2},
      {&PairNextShader, PairNextKernelName, 1, 2},
  };
  for (const auto& s : shaders)
    if (!*s.Field) *s.Field = MakeShader(s.Kernel, s.Blend, s.Params);
}

void TDirectionBlurFilter::Cleanup() {
  for (TRefPtr<TShader>* f : {&BoxShader, &MixShader, &VertBinomialShader, &HorzBinomialShader,
                              &HorzBinomialMixShader, &AverageMaxShader, &PairFirstShader, &PairNextShader})
    f->reset();
  TCommonFilter::Cleanup();
}

// The item is centred on a whole texel, so copies at scale 1 are not resampled. With Half, an item
// 100 wide in an image 200 wide starts at (200 - 50) / 2 = 75. Apply places the item by the
// input's size and DrawToCaller finds it by the target's, so the two sizes should agree.
TFloatPoint TDirectionBlurFilter::WorkOrigin(const TCustomTexture* input) const {
  const double k = Half ? 0.5 : 1;
  return TFloatPoint{static_cast<float>(std::trunc((input->Width - SourceRect.Width() * k) / 2)),
                     static_cast<float>(std::trunc((input->Height - SourceRect.Height() * k) / 2))};
}

void TDirectionBlurFilter::DrawToCaller(TCustomTexture* input) {
  const double k = Half ? 2 : 1;
  Screen->DrawTexture(input, At(SourceRect.Left, SourceRect.Top), WorkOrigin(input), Scaled(AxisX, k),
                      Scaled(AxisY, k), WholeOf(input));
}

// Runs one kernel along a direction given in texture coordinates per tap; kx is the tap count and
// ky the kernel's second value. The name is only recorded with the pass. Intermediate passes copy
// the whole image in place, so the item stays at WorkOrigin.
void TDirectionBlurFilter::DirectionalPass(TShader* shader, const char* kernel, TCustomTexture* input,
                                           TRenderTargetTexture* dest, const TFloatPoint& direction, double kx,
                                           double ky) {
  if (!input || !Ready()) return;
  if (dest) {
    if (!BeginTarget(dest)) return;
    PixelView(input->Width, input->Height);
  } else {
    CallerView(View, ClipView);
  }
  UseShader(shader);
  // Lengths are measured in full-size pixels, and a texel of a half-size image covers two of them,
  // so the direction is halved.
  const float k = Half ? 0.5f : 1.0f;
  const float p0[4] = {direction.X * k, direction.Y * k, 0, 0};
  const float p1[4] = {static_cast<float>(kx), static_cast<float>(ky), 0, 0};
  SetParam(0, p0[0], p0[1]);
  SetParam(1, p1[0], p1[1]);
  if (dest)
    Screen->DrawTexture(input, At(0, 0), TFloatPoint{0, 0}, AxisX, AxisY, WholeOf(input));
  else
    DrawToCaller(input);
  UseShader(nullptr);
  if (dest) EndTarget();
  Note(kernel, p0, p1, !dest);
}

void TDirectionBlurFilter::BinomialPass(TCustomTexture* input, TRenderTargetTexture* dest, bool horizontal) {
  if (!input || !dest || !BeginTarget(dest)) return;
  PixelView(input->Width, input->Height);
  TShader* shader = horizontal ? HorzBinomialShader.get() : VertBinomialShader.get();
  UseShader(shader);
  // Below radius 1 the taps move closer than one texel, which weakens the blur gradually: radius
  // 0.4 in an image 200 wide gives a distance of 0.002. From 1 upward the distance stays one
  // texel.
  const double k = Radius < 1 ? Radius : 1;
  const float p0[4] = {static_cast<float>(k / input->Width), static_cast<float>(k / input->Height), 0, 0};
  SetParam(0, p0[0], p0[1]);
  Screen->DrawTexture(input, At(0, 0), TFloatPoint{0, 0}, AxisX, AxisY, WholeOf(input));
  UseShader(nullptr);
  EndTarget();
  Note(horizontal ? BinomialHKernelName : BinomialVKernelName, p0, nullptr, false);
}

// Builds a long one-sided box from short ones. For Radius 99, l is 100: the first pass takes 20
// taps at stride 1, the second 5 taps at stride 20, and step reaches 100. The references are
// swapped after a pass, so on return src holds the newest image for the caller too.
void TDirectionBlurFilter::IteratedLinear(TRefPtr<TRenderTargetTexture>& src, TRefPtr<TRenderTargetTexture>& dst,
                                          double a) {
  // Each pass averages at most MaxPassTaps samples, and the stride grows by
  // the previous pass's tap count: 20, 400, ... are reached in 1, 2, ...
  // passes.
  const double l = Radius + 1;
  double step = 1, k = std::min(l, static_cast<double>(MaxPassTaps));
  // The tolerance keeps a rounding remainder in step from starting one more pass with a tap count
  // of about 1.
  for (int32_t i = 0; step < l && std::fabs(step - l) > 0.001; ++i) {
    const double w = src->Width - 1.0, h = src->Height - 1.0;
    // Only later passes move the fractional tap: a k of 2.25 puts it at 1.5 strides instead of
    // 1.25, since LaterSize gives 2.5.
    DirectionalPass(BoxShader.get(), BoxKernelName, src.get(), dst.get(), DirectionVector(step / w, step / h, a), k,
                    i == 0 ? k : LaterSize(k));
    SwapTargets(src, dst);
    step *= k;
    k = std::min(l / step, static_cast<double>(MaxPassTaps));
  }
}

void TDirectionBlurFilter::ModeLinear(TRefPtr<TRenderTargetTexture>& src, TRefPtr<TRenderTargetTexture>& tmp) {
  if (Radius <= MaxPassTaps) {
    // Two one-sided boxes of length Radius: a blur reaching Radius texels
    // both ways, with triangular weights.
    const double k = std::min(Radius, 1.0);
    // A radius below 1 shortens the stride instead of the tap count. At radius 10 a pass averages
    // texels 0 to 9 and shifts the image by 4.5 texels; the second pass, turned by Pi, shifts it
    // back.
    const double w = src->Width, h = src->Height;
    DirectionalPass(BoxShader.get(), BoxKernelName, src.get(), tmp.get(), DirectionVector(k / w, k / h, Angle), Radius,
                    Radius);
    DirectionalPass(BoxShader.get(), BoxKernelName, tmp.get(), nullptr, DirectionVector(k / w, k / h, Angle + Pi),
                    Radius, Radius);
    return;
  }
  IteratedLinear(src, tmp, Angle);
  IteratedLinear(src, tmp, Angle + Pi);
  // The last written target is src after the swaps.
  CallerView(View, ClipView);
  DrawToCaller(src.get());
  Note("", nullptr, nullptr, true);  // a plain copy, the screen's own shader
}

// The stride is two texels, matching the radius halved once more in SetParams. Bokeh blends within
// the pass: 0 keeps the average, 1 takes the maximum.
void TDirectionBlurFilter::BokehPass(TCustomTexture* src, TRenderTargetTexture* dest, double a) {
  const TFloatPoint d = DirectionVector(1.0 / (src->Width - 1.0), 1.0 / (src->Height - 1.0), a);
  DirectionalPass(AverageMaxShader.get(), AverageMaxKernelName, src, dest, TFloatPoint{2 * d.X, 2 * d.Y}, Radius,
                  Bokeh);
}

// Does the work of BokehPass for long radii. Average and maximum travel through the passes in
// separate targets and are blended once at the end, because a blend in between would feed mixed
// colours into the next maximum. Index 0 holds the latest result and index 1 the pair being
// written.
void TDirectionBlurFilter::IteratedBokeh(TCustomTexture* src, TRenderTargetTexture* dest, double a) {
  TRefPtr<TRenderTargetTexture> avg[2] = {TargetPool->Acquire(Screen), TargetPool->Acquire(Screen)};
  TRefPtr<TRenderTargetTexture> max[2] = {TargetPool->Acquire(Screen), TargetPool->Acquire(Screen)};
  const double r = Radius;
  double step = 1, k = std::min(r, static_cast<double>(MaxPassTaps));
  bool first = true;
  for (int32_t i = 0; step < r && std::fabs(step - r) > 0.001; ++i) {
    // Both outputs cleared, then bound together.
    for (TRenderTargetTexture* t : {avg[1].get(), max[1].get()})
      if (BeginTarget(t)) EndTarget();
    T3DTexture* a1 = avg[1]->GetDeviceTexture();
    T3DTexture* m1 = max[1]->GetDeviceTexture();
    if (!a1 || !m1) return;
    T3DSurface* outs[2] = {a1->GetSurface(0), m1->GetSurface(0)};
    Screen->SetRenderTargets(outs, 2, true);
    PixelView(src->Width, src->Height);
    TShader* shader = first ? PairFirstShader.get() : PairNextShader.get();
    UseShader(shader);
    // For r = 50 the first pass has 20 taps at stride 1 and the second 2.5 taps at stride 20, both
    // doubled below to two-texel spacing.
    const TFloatPoint d = DirectionVector(step / (src->Width - 1.0), step / (src->Height - 1.0), a);
    const float p0[4] = {2 * d.X, 2 * d.Y, 0, 0};
    const float p1[4] = {static_cast<float>(k), static_cast<float>(first ? k : LaterSize(k)), 0, 0};
    SetParam(0, p0[0], p0[1]);
    SetParam(1, p1[0], p1[1]);
    if (first) {
      Screen->DrawTexture(src, At(0, 0), TFloatPoint{0, 0}, AxisX, AxisY, WholeOf(src));
    } else {
      // Slot 0 must be the average and slot 1 the maximum, as the later kernel averages the one
      // and takes the maximum of the other.
      TCustomTexture* layers[2] = {avg[0].get(), max[0].get()};
      const TFloatRect rects[2] = {WholeOf(avg[0].get()), WholeOf(max[0].get())};
      Screen->DrawTexturedQuad(layers, 2, At(0, 0), TFloatPoint{0, 0}, AxisX, AxisY, rects, White, White, White,
                               White);
    }
    UseShader(nullptr);
    EndTarget();
    Note(first ? PairFirstKernelName : PairNextKernelName, p0, p1, false);
    // Swapped together, so index 0 of both arrays belongs to the same pass.
    SwapTargets(avg[0], avg[1]);
    SwapTargets(max[0], max[1]);
    first = false;
    step *= k;
    k = std::min(r / step, static_cast<double>(MaxPassTaps));
  }
  if (first) {
    // No pass ran (a radius of at most one step): the source as it is.
    if (dest) {
      if (!BeginTarget(dest)) return;
      PixelView(src->Width, src->Height);
      Screen->DrawTexture(src, At(0, 0), TFloatPoint{0, 0}, AxisX, AxisY, WholeOf(src));
      EndTarget();
    } else {
      CallerView(View, ClipView);
      DrawToCaller(src);
    }
    return;
  }
  // The average moved toward the maximum by the bokeh amount.
  if (dest) {
    if (!BeginTarget(dest)) return;
    PixelView(src->Width, src->Height);
  } else {
    CallerView(View, ClipView);
  }
  UseShader(MixShader.get());
  SetParam(0, static_cast<float>(Bokeh));
  TCustomTexture* layers[2] = {avg[0].get(), max[0].get()};
  const TFloatRect rects[2] = {WholeOf(avg[0].get()), WholeOf(max[0].get())};
  if (dest) {
    Screen->DrawTexturedQuad(layers, 2, At(0, 0), TFloatPoint{0, 0}, AxisX, AxisY, rects, White, White, White, White);
  } else {
    const double s = Half ? 2 : 1;
    Screen->DrawTexturedQuad(layers, 2, At(SourceRect.Left, SourceRect.Top), WorkOrigin(avg[0].get()),
                             Scaled(AxisX, s), Scaled(AxisY, s), rects, White, White, White, White);
  }
  UseShader(nullptr);
  if (dest) EndTarget();
  const float p0[4] = {static_cast<float>(Bokeh), 0, 0, 0};
  Note(MixKernelName, p0, nullptr, !dest);
}

// Up to radius 1 a small binomial blur is enough: vertical into tmp, then horizontal to the
// caller. Larger radii take three one-sided passes whose shifts cancel. Apply has already put the
// vertical pre-blur into src in that case.
void TDirectionBlurFilter::ModeBokeh(TCustomTexture* input, TRefPtr<TRenderTargetTexture>& src,
                                     TRefPtr<TRenderTargetTexture>& tmp) {
  if (Radius <= 1) {
    BinomialPass(src.get(), tmp.get(), false);
    CallerView(View, ClipView);
    const bool mix = Half;
    UseShader(mix ? HorzBinomialMixShader.get() : HorzBinomialShader.get());
    // The third value matters when mixing: at radius 0.3 the result is 30 percent blurred image
    // and 70 percent input.
    const float p0[4] = {static_cast<float>(Radius / src->Width), static_cast<float>(Radius / src->Height),
                         static_cast<float>(Radius), 0};
    SetParam(0, p0[0], p0[1], p0[2]);
    if (mix) {
      TCustomTexture* layers[2] = {input, tmp.get()};
      const TFloatRect rects[2] = {WholeOf(input), WholeOf(tmp.get())};
      Screen->DrawTexturedQuad(layers, 2, At(SourceRect.Left, SourceRect.Top), WorkOrigin(input), Scaled(AxisX, 2),
                               Scaled(AxisY, 2), rects, White, White, White, White);
    } else {
      DrawToCaller(tmp.get());
    }
    UseShader(nullptr);
    Note(mix ? BinomialHMixKernelName : BinomialHKernelName, p0, nullptr, true);
    return;
  }
  // With the vertical pre-blur of the copy, a 5 x 5 binomial first.
  BinomialPass(src.get(), tmp.get(), true);
  // The directions lie 120 degrees apart and sum to zero, so the shifts of the one-sided averages
  // cancel and the image stays in place.
  const double angles[3] = {Angle + Pi / 2, Angle - Pi / 6, Angle - 5 * Pi / 6};
  // Mode 1 keeps one pass per direction however many taps that takes; Mode 2 splits the work once
  // the radius exceeds MaxPassTaps.
  const bool iterated = Mode == 2 && Radius > MaxPassTaps;
  // The horizontal binomial left the image in tmp, so the chain goes tmp, src, tmp, caller, and no
  // pass reads the target it writes.
  TRenderTargetTexture* from[3] = {tmp.get(), src.get(), tmp.get()};
  TRenderTargetTexture* to[3] = {src.get(), tmp.get(), nullptr};
  for (int i = 0; i < 3; ++i) {
    if (iterated)
      IteratedBokeh(from[i], to[i], angles[i]);
    else
      BokehPass(from[i], to[i], angles[i]);
  }
}

// Mode 3 takes 15 taps per direction in one pass. The other mode takes two passes of 5, which
// together sample 25 positions: for Radius 50 the strides are 2 and 10, reaching offsets 0, 2, ...
// 48. That makes 30 taps over six passes instead of 45 over three.
void TDirectionBlurFilter::ModeBoxes(TRefPtr<TRenderTargetTexture>& src, TRefPtr<TRenderTargetTexture>& tmp) {
  // Three fixed directions 120 degrees apart; the angle plays no part.
  const double angles[3] = {Pi / 2, -Pi / 6, -5 * Pi / 6};
  struct TStep {
    double Angle, Length, Taps;
  };
  std::vector<TStep> steps;
  for (double a : angles) {
    if (Mode == 3) {
      steps.push_back({a, Radius / 15, 15});
    } else {
      steps.push_back({a, Radius / 25, 5});
      steps.push_back({a, Radius / 5, 5});
    }
  }
  TRenderTargetTexture* from = src.get();
  TRenderTargetTexture* to = tmp.get();
  for (size_t i = 0; i < steps.size(); ++i) {
    const bool last = i + 1 == steps.size();
    const double w = from->Width, h = from->Height, len = steps[i].Length;
    // The tap counts are whole numbers, so the kernel's fractional tap has no weight here. The
    // last step goes to the caller, whichever target holds the image by then.
    DirectionalPass(BoxShader.get(), BoxKernelName, from, last ? nullptr : to,
                    DirectionVector(len / w, len / h, steps[i].Angle), steps[i].Taps, steps[i].Taps);
    std::swap(from, to);
  }
}

void TDirectionBlurFilter::Apply(TCustomTexture* input, const T3DViewParams& view) {
  View = view;
  if (!input || !Ready() || !TargetPool || TargetRect.IsEmpty() || Mode > 4) return;
  // The margin is drawn in the working image, so with Half it is counted in half-size texels.
  const double m = Half ? Radius / 2 : Radius;
  TRefPtr<TRenderTargetTexture> work = TargetPool->Acquire(Screen);
  if (!BeginTarget(work.get())) return;
  PixelView(input->Width, input->Height);
  // Must match the radius test in ModeBokeh, which adds the horizontal half of the pre-blur only
  // above radius 1.
  const bool preBlur = Radius > 1 && (Mode == 1 || Mode == 2);
  if (preBlur) {
    // The copy is also the vertical half of a 5 x 5 binomial pre-blur.
    UseShader(VertBinomialShader.get());
    SetParam(0, 1.0f / input->Width, 1.0f / input->Height);
  }
  const TFloatPoint o = WorkOrigin(input);
  const double k = Half ? 0.5 : 1;
  // With Half the input already holds a half-size image, so the rectangles are halved but the copy
  // keeps scale 1: an item from 10 to 110 is read from 5 to 55.
  const TFloatRect source{static_cast<float>(SourceRect.Left * k), static_cast<float>(SourceRect.Top * k),
                          static_cast<float>(SourceRect.Right * k), static_cast<float>(SourceRect.Bottom * k)};
  Screen->DrawTexture(input, At(o.X, o.Y), TFloatPoint{source.Left, source.Top}, AxisX, AxisY, source);
  if (EdgeExtend) {
    const TFloatRect clip{static_cast<float>(ClipRect.Left * k), static_cast<float>(ClipRect.Top * k),
                          static_cast<float>(ClipRect.Right * k), static_cast<float>(ClipRect.Bottom * k)};
    DrawEdgeStrips(input, source, clip, m, o);
  }
  // Reset only after the strips, so that they get the same vertical pre-blur as the item.
  if (preBlur) UseShader(nullptr);
  EndTarget();
  // Acquired while work is still held, so the passes have two different targets to alternate
  // between.
  TRefPtr<TRenderTargetTexture> tmp = TargetPool->Acquire(Screen);
  switch (Mode) {
    case 0:
      ModeLinear(work, tmp);
      break;
    case 1:
    case 2:
      ModeBokeh(input, work, tmp);
      break;
    default:
      ModeBoxes(work, tmp);
      break;
  }
}

// ---- TNormalMapEnlargeFilter ----

void TNormalMapEnlargeFilter::SetParams(double radius, const TRect& sourceRect, const TFloatRect& clipRect) {
  Radius = radius;
  SourceRect = sourceRect;
  ClipRect = clipRect;
}

void TNormalMapEnlargeFilter::Prepare() {
  TCommonFilter::Prepare();
  if (!CopyShader) CopyShader = MakeShader(CopyKernelName, 2, 1);
}

void TNormalMapEnlargeFilter::Cleanup() {
  CopyShader.reset();
  TCommonFilter::Cleanup();
}

// Replaces the parts of the item outside the clip with its continued edge texels, then draws the
// result back at the item's place without blurring.
void TNormalMapEnlargeFilter::Apply(TCustomTexture* input, const T3DViewParams& view) {
  if (!input || !Ready() || !TargetPool || TargetRect.IsEmpty()) return;
  const double m = Radius * 0.5;
  TRefPtr<TRenderTargetTexture> work = TargetPool->Acquire(Screen);
  if (!BeginTarget(work.get())) return;
  PixelView(input->Width, input->Height);
  const TFloatRect source = FloatRectOf(SourceRect);
  Screen->DrawTexture(input, At(0, 0), TFloatPoint{source.Left, source.Top}, AxisX, AxisY, source);
  // Replacing, so a strip takes the edge texel's colour and alpha exactly,
  // transparent ones too.
  UseShader(CopyShader.get());
  // The item's corner is at (0, 0), so a strip shows only inside the item's former area: with
  // source.Left 0, clip.Left 5 and m 5, the left strip fills pixels 0 to 5. It must follow the
  // item's draw, which would otherwise cover it.
  DrawEdgeStrips(input, source, ClipRect, m, TFloatPoint{0, 0});
  UseShader(nullptr);
  EndTarget();
  const TFloatPoint o{static_cast<float>(view.Viewport.Left), static_cast<float>(view.Viewport.Top)};
  // The viewport takes the size of the working target, so the final copy keeps one texel per
  // pixel.
  const TRect vp{view.Viewport.Left, view.Viewport.Top, view.Viewport.Left + work->Width,
                 view.Viewport.Top + work->Height};
  SetFilterView(Screen, TRect{0, 0, work->Width, work->Height}, vp, WholeOf(work.get()), o);
  Screen->DrawTexture(work.get(), At(SourceRect.Left, SourceRect.Top), TFloatPoint{0, 0}, AxisX, AxisY,
                      WholeOf(work.get()));
}

}  // namespace Dev3DFilters2
