// One item drawn through another: colour and threshold masks,
// displacement by a normal or a chroma map, and the blend modes. Both
// items go into targets of the output size; one quad with both targets
// combines them through a kernel.
#include <algorithm>
#include <cmath>

#include "render3d/draw/DrawManager3D3.h"
#include "render3d/draw/DrawManagerPass.h"

namespace {

const T3DPoint Origin0{0, 0, 0}, AxisX{1, 0, 0}, AxisY{0, 1, 0};

}  // namespace

void T3DDrawer::DrawMasked(TDrawItem* mask, TDrawItem* content, TImage* pattern, double opacity, int32_t kind,
                           int32_t blendMode, const TFloatPoint& mapParams, const float chromaFactors[3]) {
  if (GetRenderLevel() == 0 || !IsDeviceReady() || !MainPool || !MotionPool) return;
  TPassScope scope(this);
  const T3DViewParams s = scope.ScreenView;
  const float W = static_cast<float>(OutputRect.Width()), H = static_cast<float>(OutputRect.Height());
  T3DViewParams local;
  MakeLocalView(local, s);
  const TFloatPoint origin{static_cast<float>(s.Viewport.Left), static_cast<float>(s.Viewport.Top)};

  // 1. The content, over the tiled pattern.
  TRefPtr<TRenderTargetTexture> t1 = MainPool->Acquire(Screen);
  if (!PushTarget(t1.get())) return;
  Screen->Clear(0, true);
  if (pattern && pattern->Width() > 0 && pattern->Height() > 0) {
    SetPixelView(TFloatPoint{0, 0});
    const int32_t pw = pattern->Width(), ph = pattern->Height();
    const TImageDrawParams plain;
    for (int32_t i = 0; i <= (t1->Width - 1) / pw + 1; ++i)
      for (int32_t j = 0; j <= (t1->Height - 1) / ph + 1; ++j)
        DrawImage(pattern, T3DPoint{static_cast<float>(i * pw), static_cast<float>(j * ph), 0}, TFloatPoint{0, 0},
                  AxisX, AxisY, plain);
  }
  if (content) Draw(content, local);
  PopTarget();

  // 2. The mask.
  TRenderTargetManager* maskPool = kind == 3 ? MotionPool.get() : MainPool.get();
  TRefPtr<TRenderTargetTexture> t2 = maskPool->Acquire(Screen);
  if (!PushTarget(t2.get(), kind >= 1 && kind <= 3)) return;
  switch (kind) {
    case 0:
    case 3:
      Screen->Clear(0xFF000000u, true);
      break;
    case 1:
    case 2:
      Screen->Clear(0xFF8080FFu, true);
      break;  // the flat normal
    case 4:
      Screen->Clear(0, true);
      break;
    default:
      break;
  }
  if (mask) Draw(mask, local);
  PopTarget();

  // 3. to 7. The kernel and the view of the final quad.
  TShader* shader = nullptr;
  uint32_t colour = WhiteWithAlpha(RoundAlpha(opacity));
  if (kind == 1 || kind == 2) {
    const TFloatRect vr = s.ViewRect;
    const bool targetScale = content && content->UsesTargetScale();
    if (targetScale) {
      // Outside the view's rectangle the content shows undisplaced.
      const TFloatRect bands[4] = {
          {0, 0, vr.Left, H}, {vr.Left, 0, vr.Right, vr.Top}, {vr.Right, 0, W, H}, {vr.Left, vr.Bottom, vr.Right, H}};
      for (const TFloatRect& band : bands) {
        if (!(band.Right > band.Left) || !(band.Bottom > band.Top)) continue;
        SetRectView(band, origin);
        Screen->DrawTexture(t1.get(), Origin0, TFloatPoint{0, 0}, AxisX, AxisY, FullRect(t1.get()));
      }
    }
    const float sx = s.ViewSize.X != 0 ? s.ViewSize.X : 1, sy = s.ViewSize.Y != 0 ? s.ViewSize.Y : 1;
    const float kx = (vr.Right - vr.Left) * mapParams.X / static_cast<float>(t1->Width) / sx;
    const float ky = (vr.Bottom - vr.Top) * mapParams.Y / static_cast<float>(t1->Height) / sy;
    TRefPtr<TRenderTargetTexture> t3 = MainPool->Acquire(Screen);
    if (!PushTarget(t3.get())) return;
    Screen->Clear(0, true);
    T3DViewParams pixel;
    pixel.Viewport = TRect{0, 0, OutputRect.Width(), OutputRect.Height()};
    if (NormalMapEnlargeFilter) {
      // The map grows around its visible part, clamped to the target.
      const TFloatRect visible{std::max(0.0f, vr.Left), std::max(0.0f, vr.Top), std::min(W, vr.Right),
                               std::min(H, vr.Bottom)};
      NormalMapEnlargeFilter->SetParams(
          std::max(static_cast<float>(t1->Width) * kx, static_cast<float>(t1->Height) * ky), OutputRect, visible);
      NormalMapEnlargeFilter->Apply(t1.get(), pixel);
      ReapplyPixelShader();
    } else {
      DrawTargetUnfiltered(Screen, t1.get(), pixel);
    }
    PopTarget();
    t1 = std::move(t3);
    if (!targetScale) {
      SetPixelView(origin);
    } else {
      SetRectView(
          TFloatRect{std::max(0.0f, vr.Left), std::max(0.0f, vr.Top), std::min(W, vr.Right), std::min(H, vr.Bottom)},
          origin);
    }
    shader = kind == 1 ? NormalMap.get() : ChromaMap.get();
    if (shader) {
      SetPixelShader(shader);
      SetShaderConstant(0, kx, ky);
      if (kind == 2) {
        const float f[3] = {chromaFactors ? chromaFactors[0] : 1, chromaFactors ? chromaFactors[1] : 1,
                            chromaFactors ? chromaFactors[2] : 1};
        SetShaderConstant(1, f[0], f[1], f[2]);
      }
    }
  } else {
    if (kind == 0) {
      shader = Premul3.get();
      if (shader) SetPixelShader(shader);
    } else if (kind == 3) {
      shader = PremulInterval.get();
      colour = 0xFFFFFFFFu;
      // A band of no width lets the mask switch at once.
      const double d = std::max(mapParams.X * 0.01, 1e-6), o = opacity * 0.01;
      const double low = 1 - (d + 1) * o, high = low + d;
      if (shader) {
        SetPixelShader(shader);
        SetShaderConstant(0, static_cast<float>(low), static_cast<float>(high), static_cast<float>(1 / d));
      }
    } else if (kind == 4) {
      shader = BlendModes.get();
      if (shader) {
        SetPixelShader(shader);
        SetShaderConstant(0, static_cast<float>(blendMode));
      }
    }
    // Kinds the callers do not pass draw the content as it is.
    SetPixelView(origin);
  }

  // 8. One quad: the mask on stage 0, the content on stage 1.
  if (kind >= 0 && kind <= 4) {
    TCustomTexture* layers[2] = {t2.get(), t1.get()};
    const TFloatRect rects[2] = {FullRect(t2.get()), FullRect(t1.get())};
    Screen->DrawTexturedQuad(layers, 2, Origin0, TFloatPoint{0, 0}, AxisX, AxisY, rects, colour, colour, colour,
                             colour);
  } else {
    Screen->DrawTexture(t1.get(), Origin0, TFloatPoint{0, 0}, AxisX, AxisY, FullRect(t1.get()));
  }
  // 9. Everything back; the targets return to their pools with their holders.
  scope.Restore();
}
