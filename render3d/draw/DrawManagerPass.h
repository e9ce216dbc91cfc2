// What the drawer's off-screen passes share: a scope that puts back the
// screen's view, the drawer's view and eye, the shader stack and the target
// stack as a pass found them (also when drawing throws), a frame bracket
// for a pass that starts outside one, and small conversions.
#pragma once

#include <algorithm>
#include <cmath>

#include "render3d/draw/DrawManager3D3.h"

class TPassScope {
 public:
  explicit TPassScope(T3DDrawer* d) : D(d) {
    if (d->Screen) {
      d->Screen->GetView(ScreenView);
      Targets = d->Screen->TargetStack.size();
    }
    DrawerView = d->View;
    Eye = d->Eye;
    Shaders = d->ShaderStack.size();
  }
  TPassScope(const TPassScope&) = delete;
  TPassScope& operator=(const TPassScope&) = delete;
  ~TPassScope() {
    if (!Done) Restore();
  }

  void Restore() {
    Done = true;
    while (D->ShaderStack.size() > Shaders) D->SetPixelShader(nullptr);
    D->ReapplyPixelShader();
    if (D->Screen && D->Screen->IsReady()) {
      while (D->Screen->TargetStack.size() > std::max<size_t>(Targets, 1)) D->PopTarget();
      D->Screen->SetView(ScreenView);
    }
    D->View = DrawerView;
    D->Eye = Eye;
  }

  T3DDrawer* D;
  T3DViewParams ScreenView;
  T3DViewParams DrawerView;
  T3DPoint Eye;
  size_t Shaders = 0, Targets = 0;
  bool Done = false;
};

// A pass that the pass decision starts outside any frame (the top item of a
// draw) brackets the frame itself, so that its targets are pushed inside it.
class TFrameScope {
 public:
  explicit TFrameScope(T3DDrawer* d) : D(d) {
    if (d->DrawDepth == 0) {
      Own = true;
      ++d->DrawDepth;
      d->BeginDraw();
    }
  }
  TFrameScope(const TFrameScope&) = delete;
  TFrameScope& operator=(const TFrameScope&) = delete;
  ~TFrameScope() {
    if (Own) {
      D->EndDraw();
      --D->DrawDepth;
    }
  }
  bool Finish(bool result) {
    if (!Own) return result;
    Own = false;
    const bool ended = D->EndDraw();
    --D->DrawDepth;
    return result && ended;
  }

  T3DDrawer* D;
  bool Own = false;
};

// Opacity percent to an 8-bit alpha, truncated (40 % is 102) or rounded;
// an opacity that is not a number gives 0.
inline uint32_t TruncAlpha(double opacity) {
  if (!(opacity == opacity)) return 0;
  return static_cast<uint32_t>(std::clamp(std::trunc(opacity * 255.0 / 100.0 + 1e-7), 0.0, 255.0));
}
inline uint32_t RoundAlpha(double opacity) {
  if (!(opacity == opacity)) return 0;
  return static_cast<uint32_t>(std::clamp(std::round(opacity * 2.55), 0.0, 255.0));
}
inline uint32_t WhiteWithAlpha(uint32_t alpha) { return (alpha << 24) | 0xFFFFFFu; }

inline TFloatRect FullRect(const TCustomTexture* t) {
  return TFloatRect{0, 0, static_cast<float>(t->Width), static_cast<float>(t->Height)};
}
