// The drawer's off-screen passes: group opacity and grading, blur and
// sharpen of an item, the blur layer, the slide layer, the motion-blur
// accumulation and the opacity target. Every pass takes its targets from a
// pool, draws into them with a local view, composites them back with a
// pixel view and gives them back.
#include <algorithm>
#include <cmath>

#include "render3d/draw/DrawManager3D3.h"
#include "render3d/draw/DrawManagerPass.h"

namespace {

// Renders an item or a bracketed stretch of drawing into a pooled target, pops that target and
// composites it as one picture. Group, blur and sharpen passes do this within a single call and
// fall back to drawing the item directly when no target can be pushed. The layer and motion passes
// span a begin and an end call: a target held in the drawer marks the pass as open, so a repeated
// begin or an end without a successful begin does nothing. Drawing between the two calls lands in
// that target, which must be popped before it is drawn as a texture.
const T3DPoint Origin0{0, 0, 0}, AxisX{1, 0, 0}, AxisY{0, 1, 0};

// Draws one texture, or two bound together for a two-input shader, as a single quad with the same
// colour at all four corners. Without a second texture its rectangle merely fills the array, since
// only one layer is passed on.
void DrawLayers(T3DScreen* screen, TCustomTexture* first, TCustomTexture* second, uint32_t colour) {
  TCustomTexture* layers[2] = {first, second};
  const TFloatRect rects[2] = {FullRect(first), second ? FullRect(second) : FullRect(first)};
  screen->DrawTexturedQuad(layers, second ? 2 : 1, Origin0, TFloatPoint{0, 0}, AxisX, AxisY, rects, colour, colour,
                           colour, colour);
}

TFloatPoint ViewportOrigin(const T3DViewParams& v) {
  return TFloatPoint{static_cast<float>(v.Viewport.Left), static_cast<float>(v.Viewport.Top)};
}

}  // namespace

// False means nothing was pushed, whether the target is null, the device is not ready or no device
// texture exists. A caller must then skip the matching PopTarget, or it would take off someone
// else's target.
bool T3DDrawer::PushTarget(TRenderTargetTexture* target, bool flag) {
  if (!target || !IsDeviceReady()) return false;
  T3DTexture* device = target->GetDeviceTexture();
  if (!device) return false;
  Screen->SetRenderTarget(device, 0, 0, flag);
  return true;
}

// A null target is the pop request. Each call must pair with a PushTarget that returned true.
void T3DDrawer::PopTarget() {
  if (IsDeviceReady()) Screen->SetRenderTarget(nullptr, 0, 0, true);
}

// Compares the aspect ratios: content relatively narrower than the output takes the full height
// with bars at the sides, otherwise the full width with bars above and below. An empty or unset
// size on either side yields the whole output, which also avoids dividing by zero.
TFloatRect T3DDrawer::FittedContentRect() const {
  const double w = OutputRect.Width(), h = OutputRect.Height();
  const double rx = RefSize.X, ry = RefSize.Y;
  if (!(rx > 0) || !(ry > 0) || !(w > 0) || !(h > 0))
    return TFloatRect{0, 0, static_cast<float>(w), static_cast<float>(h)};
  if (rx / ry <= w / h) {
    // For example, 1024 x 768 content in a 1920 x 1080 output gives a width of 1080 * 1024 / 768 =
    // 1440, so the rectangle runs from x = 240 to 1680.
    const double fw = h * rx / ry;
    return TFloatRect{static_cast<float>((w - fw) / 2), 0, static_cast<float>((w + fw) / 2), static_cast<float>(h)};
  }
  const double fh = w * ry / rx;
  return TFloatRect{0, static_cast<float>((h - fh) / 2), static_cast<float>(w), static_cast<float>((h + fh) / 2)};
}

// Group opacity and grading ----------------------------------------------------------------------------

bool T3DDrawer::RunGroupPass(TDrawItem* item) {
  TFrameScope frame(this);
  // Without a pool, a ready device or a pushed target the content is still drawn, only without
  // group opacity and grading.
  if (!item || !MainPool || !IsDeviceReady()) return frame.Finish(DrawItemContent(item));
  TPassScope scope(this);
  const T3DViewParams s = scope.ScreenView;
  TRefPtr<TRenderTargetTexture> target = MainPool->Acquire(Screen);
  if (!PushTarget(target.get())) return frame.Finish(DrawItemContent(item));
  // Cleared to transparent, so that pixels the group leaves untouched add nothing when the target
  // is composited.
  Screen->Clear(0, true);
  T3DViewParams local;
  MakeLocalView(local, s);
  View = local;
  Screen->SetView(local);
  // The eye sits over the middle of the local view, one view height in front of it: a 1920 x 1080
  // view gives (960, 540, -1080).
  Eye = T3DPoint{local.ViewSize.X / 2, local.ViewSize.Y / 2, -local.ViewSize.Y};
  const bool result = DrawItemContent(item);
  // The caller's view and eye come back before the composite, which belongs to the caller's target
  // and not to the local view.
  View = scope.DrawerView;
  Eye = scope.Eye;
  PopTarget();

  SetPixelView(ViewportOrigin(s));
  const float opacity = item->GetOpacity();
  // The opacity acts once on the finished picture, so overlapping children do not show through
  // each other. An item without nested opacity is composited at full alpha here, whatever its own
  // opacity says.
  const uint32_t colour = WhiteWithAlpha(item->HasNestedOpacity() && opacity < 100 ? TruncAlpha(opacity) : 255);
  TShader* grading = nullptr;
  if (item->HasColorGrading()) {
    TColorGradeParams g;
    item->GetColorGrading(g, this);
    grading = GradingShader(g.Kind, true);
    // A kind without a shader leaves the picture ungraded. The shader has to be set before
    // BindGrading, because the constants go to the shader on top of the stack.
    if (grading) {
      SetPixelShader(grading);
      BindGrading(g);
    }
  }
  DrawLayers(Screen, target.get(), nullptr, colour);
  if (grading) SetPixelShader(nullptr);
  scope.Restore();
  return frame.Finish(result);
}

// Blur and sharpen -------------------------------------------------------------------------------------

void T3DDrawer::BlurItem(TDrawItem* item, double radius) {
  TFrameScope frame(this);
  if (!item) return;
  if (!MainPool || !IsDeviceReady()) {
    DrawItemContent(item);
    return;
  }
  TPassScope scope(this);
  // Keeps the caller's view on the item; the local view, the clip and the final filter draw are
  // all derived from it.
  item->BlurView = scope.ScreenView;
  TRefPtr<TRenderTargetTexture> target = MainPool->Acquire(Screen);
  if (!PushTarget(target.get())) {
    DrawItemContent(item);  // no target: drawn as it is rather than lost
    return;
  }
  Screen->Clear(0, true);
  T3DViewParams local;
  MakeLocalView(local, item->BlurView);
  // The item must be drawn before the filter is set up, as its bounds, blur mode and scale setting
  // are read only afterwards.
  Draw(item, local);
  PopTarget();

  const TFloatRect& vr = item->BlurView.ViewRect;
  // The view rectangle cut to the output: one running from -100 to 2000 across a 1920 wide output
  // is clipped to 0 to 1920.
  const TFloatRect clip{std::max(0.0f, vr.Left), std::max(0.0f, vr.Top),
                        std::min(static_cast<float>(OutputRect.Width()), vr.Right),
                        std::min(static_cast<float>(OutputRect.Height()), vr.Bottom)};
  const int32_t mode = item->GetBlurMode();
  const bool targetScale = item->UsesTargetScale();
  // Modes below 2 use the plain blur filter, with mode 1 switching on one of its flags. If the
  // filter for a mode is absent, or the mode is above 5, the target is still drawn, just
  // unblurred.
  if (mode < 2) {
    if (BlurFilter) {
      BlurFilter->SetParams(radius, item->Bounds, clip, mode == 1, false, targetScale);
      BlurFilter->Apply(target.get(), item->BlurView);
    } else {
      DrawTargetUnfiltered(Screen, target.get(), item->BlurView);
    }
  } else if (DirectionBlurFilter && mode <= 5) {
    // Blur kinds 2 to 5 are the bokeh, linear and the two three-direction
    // modes; the edges are extended for the first two only.
    static constexpr uint8_t modes[4] = {2, 0, 3, 4};
    // The table is indexed by mode - 2, so mode 3 passes 0 and mode 5 passes 4; the check for at
    // most 5 keeps the index inside its four entries.
    DirectionBlurFilter->SetParams(radius, item->Bounds, clip, modes[mode - 2], item->GetBlurParam(),
                                   item->GetBlurAngle(), false, mode <= 3, targetScale);
    DirectionBlurFilter->Apply(target.get(), item->BlurView);
  } else {
    DrawTargetUnfiltered(Screen, target.get(), item->BlurView);
  }
  scope.Restore();
}

void T3DDrawer::SharpenItem(TDrawItem* item, double strength) {
  TFrameScope frame(this);
  if (!item) return;
  if (!MainPool || !Unsharp || !IsDeviceReady()) {
    DrawItemContent(item);
    return;
  }
  TPassScope scope(this);
  item->SharpenView = scope.ScreenView;
  item->EffectTarget = MainPool->Acquire(Screen);
  // Empties the item's target on every way out of the function, so the item never holds on to a
  // pooled target after the pass.
  struct TRelease {
    TDrawItem* Item;
    ~TRelease() { Item->EffectTarget.reset(); }
  } release{item};
  TRenderTargetTexture* target = item->EffectTarget.get();
  if (!PushTarget(target)) {
    item->EffectTarget.reset();
    DrawItemContent(item);
    return;
  }
  Screen->Clear(0, true);
  T3DViewParams local;
  MakeLocalView(local, item->SharpenView);
  Draw(item, local);
  PopTarget();

  const TFloatRect fit = FittedContentRect();
  const float tw = static_cast<float>(target->Width), th = static_cast<float>(target->Height);
  SetPixelShader(Unsharp.get());
  // The size of one texel, then the strength turned from percent into a fraction: 50 becomes 0.5.
  SetShaderConstant(0, 1 / tw, 1 / th, 0, static_cast<float>(strength / 100));
  // The fitted content in texture coordinates, pulled in by half a texel so that the limits lie on
  // the centres of the outermost texels. Content from 240 to 1680 on a 1920 wide target gives
  // 240.5 / 1920 and 1679.5 / 1920.
  SetShaderConstant(1, (fit.Left + 0.5f) / tw, (fit.Top + 0.5f) / th, (fit.Right - 0.5f) / tw,
                    (fit.Bottom - 0.5f) / th);
  SetPixelView(ViewportOrigin(item->SharpenView));
  Screen->DrawTexture(target, Origin0, TFloatPoint{0, 0}, AxisX, AxisY, FullRect(target));
  scope.Restore();
}

// Blur layer -------------------------------------------------------------------------------------------

void T3DDrawer::BeginBlurLayer() {
  if (BlurLayer || !MainPool || !IsDeviceReady()) return;
  BlurLayerBounds = EmptyBounds;
  Screen->GetView(BlurLayerView);
  TRefPtr<TRenderTargetTexture> target = MainPool->Acquire(Screen);
  if (!PushTarget(target.get())) return;
  // Stored only after the push succeeded, so a set BlurLayer always means that there is a target
  // for EndBlurLayer to pop.
  BlurLayer = std::move(target);
  Screen->Clear(0, true);
  T3DViewParams local;
  MakeLocalView(local, BlurLayerView);
  Screen->SetView(local);
  View = local;
}

void T3DDrawer::EndBlurLayer(float radius, bool wholeTarget) {
  if (!BlurLayer) return;
  PopTarget();
  const float w = static_cast<float>(OutputRect.Width()), h = static_cast<float>(OutputRect.Height());
  const TFloatRect& vr = BlurLayerView.ViewRect;
  const TFloatRect clip = wholeTarget ? TFloatRect{0, 0, w, h}
                                      : TFloatRect{std::max(0.0f, vr.Left), std::max(0.0f, vr.Top),
                                                   std::min(w, vr.Right), std::min(h, vr.Bottom)};
  // Restored before GetViewScale is called, so the radius is scaled with the caller's view in
  // place and not the layer's local one.
  View = BlurLayerView;
  if (BlurFilter) {
    BlurFilter->SetParams(radius * GetViewScale(), BlurLayerBounds, clip, false, false, false);
    BlurFilter->Apply(BlurLayer.get(), BlurLayerView);
  } else {
    DrawTargetUnfiltered(Screen, BlurLayer.get(), BlurLayerView);
  }
  ReapplyPixelShader();
  if (Screen) Screen->SetView(BlurLayerView);
  // Released last, because the filter reads from this target.
  BlurLayer.reset();
}

// Slide layer ------------------------------------------------------------------------------------------

void T3DDrawer::BeginSlideLayer() {
  // Unlike the blur layer, this one keeps the caller's view while drawing, so View is left alone
  // and only the screen's view is saved.
  if (SlideLayer || !MainPool || !IsDeviceReady()) return;
  Screen->GetView(SlideLayerView);
  TRefPtr<TRenderTargetTexture> target = MainPool->Acquire(Screen);
  if (!PushTarget(target.get())) return;
  SlideLayer = std::move(target);
  Screen->Clear(0, true);
  // Pushing set the viewport to the target; the slides draw with the view
  // they had.
  Screen->SetView(SlideLayerView);
}

void T3DDrawer::EndSlideLayer(float strength) {
  if (!SlideLayer) return;
  PopTarget();
  TRenderTargetTexture* target = SlideLayer.get();
  // SetPixelView replaces the drawer's view for the composite, so the current one is kept aside
  // and put back below.
  const T3DViewParams savedView = View;
  if (Unsharp) {
    const TFloatRect fit = FittedContentRect();
    const float tw = static_cast<float>(target->Width), th = static_cast<float>(target->Height);
    SetPixelShader(Unsharp.get());
    SetShaderConstant(0, 1 / tw, 1 / th, 0, strength / 100);
    SetShaderConstant(1, (fit.Left + 0.5f) / tw, (fit.Top + 0.5f) / th, (fit.Right - 0.5f) / tw,
                      (fit.Bottom - 0.5f) / th);
  }
  SetPixelView(ViewportOrigin(SlideLayerView));
  if (Screen) Screen->DrawTexture(target, Origin0, TFloatPoint{0, 0}, AxisX, AxisY, FullRect(target));
  if (Screen) Screen->SetView(SlideLayerView);
  View = savedView;
  // Removed under the same condition as it was set, which keeps the shader stack balanced; without
  // the shader the layer is drawn unsharpened.
  if (Unsharp) SetPixelShader(nullptr);
  SlideLayer.reset();
}

// Motion blur ------------------------------------------------------------------------------------------

void T3DDrawer::BeginMotionFrame() {
  if (MotionFrame || !MotionPool || !IsDeviceReady()) return;
  Screen->GetView(MotionView);
  TRefPtr<TRenderTargetTexture> frame = MotionPool->Acquire(Screen);
  if (!PushTarget(frame.get())) return;
  MotionFrame = std::move(frame);
  // Motion frames start opaque black rather than transparent, as do the accumulators they are
  // combined with.
  Screen->ClearRect(0xFF000000u, TRect{0, 0, MotionFrame->Width, MotionFrame->Height});
  Screen->SetView(MotionView);
}

void T3DDrawer::AccumulateMotionFrame(double weight, double scale) {
  // When the shader is absent nothing accumulates, and EndMotionBlur then shows the motion frame
  // itself.
  if (!MotionFrame || !MotionPool || !MotionBlur || !IsDeviceReady()) return;
  TPassScope scope(this);
  // A target cannot be read while it is being drawn into, so each step combines the old
  // accumulator and the current frame into a fresh target, which then becomes the accumulator.
  // MotionFrame stays pushed underneath and is current again after the pop.
  TRefPtr<TRenderTargetTexture> next = MotionPool->Acquire(Screen);
  // The first step starts from a black accumulator, so the shader has both of its inputs from the
  // beginning.
  if (!MotionAccum) {
    TRefPtr<TRenderTargetTexture> first = MotionPool->Acquire(Screen);
    if (!PushTarget(first.get())) return;
    Screen->ClearRect(0xFF000000u, TRect{0, 0, first->Width, first->Height});
    PopTarget();
    MotionAccum = std::move(first);
  }
  if (!PushTarget(next.get())) return;
  Screen->ClearRect(0xFF000000u, TRect{0, 0, next->Width, next->Height});
  SetPixelShader(MotionBlur.get());
  SetShaderConstant(0, static_cast<float>(weight), static_cast<float>(scale));
  SetPixelView(ViewportOrigin(MotionView));
  DrawLayers(Screen, MotionAccum.get(), MotionFrame.get(), 0xFFFFFFFFu);
  SetPixelShader(nullptr);
  PopTarget();
  MotionAccum = std::move(next);  // the old accumulator goes back
  scope.Restore();
}

void T3DDrawer::EndMotionBlur() {
  if (!MotionFrame) return;
  PopTarget();
  // With no accumulated steps the frame becomes the result. Either way MotionFrame is given up,
  // which lets the next BeginMotionFrame start.
  if (!MotionAccum)
    MotionAccum = std::move(MotionFrame);
  else
    MotionFrame.reset();
  const T3DViewParams savedView = View;
  SetPixelView(ViewportOrigin(MotionView));
  if (Screen)
    Screen->DrawTexture(MotionAccum.get(), Origin0, TFloatPoint{0, 0}, AxisX, AxisY, FullRect(MotionAccum.get()));
  MotionAccum.reset();
  if (Screen) Screen->SetView(MotionView);
  View = savedView;
}

// Opacity target ---------------------------------------------------------------------------------------

TRefPtr<TRenderTargetTexture> T3DDrawer::BeginOpacityTarget() {
  if (!MainPool || !IsDeviceReady()) return nullptr;
  T3DViewParams view;
  Screen->GetView(view);
  TRefPtr<TRenderTargetTexture> target = MainPool->Acquire(Screen);
  // Null tells the caller that nothing was pushed, so EndTarget must not follow. After a
  // successful begin, EndTarget has to come before DrawOpacityTarget.
  if (!PushTarget(target.get())) return nullptr;
  Screen->ClearRect(0, TRect{0, 0, target->Width, target->Height});
  Screen->SetView(view);
  return target;
}

void T3DDrawer::EndTarget() { PopTarget(); }

void T3DDrawer::DrawOpacityTarget(TRefPtr<TRenderTargetTexture>& target, uint8_t alpha, const TPoint& offset) {
  if (!target) return;
  if (IsDeviceReady()) {
    TPassScope scope(this);
    const uint8_t opacity = target->Opacity;
    // The alpha is set on the target only for this draw and put back afterwards, since the pooled
    // target may be handed to another pass.
    target->Opacity = alpha;
    SetPixelView(TFloatPoint{static_cast<float>(offset.X), static_cast<float>(offset.Y)});
    if (Premul4) SetPixelShader(Premul4.get());
    Screen->DrawTexture(target.get(), Origin0, TFloatPoint{0, 0}, AxisX, AxisY, FullRect(target.get()));
    if (Premul4) SetPixelShader(nullptr);
    target->Opacity = opacity;
    scope.Restore();
  }
  // The holder is emptied even when the device was not ready and nothing was drawn.
  target.reset();
}
