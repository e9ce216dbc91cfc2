// Transitions: the transition's draw filter kept fitted to the output, the
// choice of which slide is drawn plainly and which through the filter, and
// in which order, and the effecter that renders a slide for the filter.
#include <cmath>

#include "render3d/draw/DrawManager3D3.h"
#include "render3d/draw/DrawManagerPass.h"
#include "filters/tqKivEffects.h"

// The effecter calls back without arguments for the slide, so item and its local view travel
// through EffectSource and EffectView. The result is null without an effecter; otherwise it is the
// controller that the effect item draws from.
TD3DTriController* T3DDrawer::RenderToEffecter(TDrawItem* item, bool extend, const T3DViewParams& view) {
  if (!Effecter) return nullptr;
  EffectSource = item;
  MakeLocalView(EffectView, view);
  // Clears EffectSource on every way out, so the item pointer does not outlast this call.
  struct TForget {
    T3DDrawer* D;
    ~TForget() { D->EffectSource = nullptr; }
  } forget{this};
  return Effecter->RenderToFirstTarget(
      [this](const TRect&) {
        if (EffectSource) Draw(EffectSource, EffectView);
      },
      extend);
}

void T3DDrawer::DrawTransition(TDrawItem* a, TDrawItem* b, TKivFilter* transition, const T3DViewParams& viewA,
                               const TFloatPoint& sizeB) {
  T3DViewParams viewB = viewA;
  viewB.ViewSize = sizeB;
  // The corner that centres a box of sizeB in the viewport: a width of 1920 and a sizeB.X of 1440
  // give Left + 240. A larger slide gives a negative offset.
  viewB.Center = TFloatPoint{static_cast<float>(viewA.Viewport.Left + (viewA.Viewport.Width() - sizeB.X) / 2),
                             static_cast<float>(viewA.Viewport.Top + (viewA.Viewport.Height() - sizeB.Y) / 2)};
  auto plain = [this](TDrawItem* x, const T3DViewParams& v) {
    if (x) Draw(x, v);
  };
  if (!transition) {
    plain(a, viewA);
    return;
  }
  auto round = [](float f) { return static_cast<int32_t>(std::lround(f)); };
  const TRect r{round(viewA.ViewRect.Left), round(viewA.ViewRect.Top), round(viewA.ViewRect.Right),
                round(viewA.ViewRect.Bottom)};

  // The filter lives in the transition and is remade only for another rectangle.
  TRefPtr<TDrawFilter> f = TRefPtr<TDrawFilter>::Share(dynamic_cast<TDrawFilter*>(transition->DrawFilter.get()));
  // Two empty rectangles count as equal whatever their coordinates, so they do not cause a remake.
  // The old filter is let go before the new one is created.
  if (!f || (!(f->DrawRect == r) && !(f->DrawRect.IsEmpty() && r.IsEmpty()))) {
    f.reset();
    transition->DrawFilter.reset();
    f = CreateTransitionFilter(r, transition->Effect.get(), transition->Duration,
                               static_cast<double>(transition->SmoothLine), b);
    if (f) {
      f->DrawRect = r;
      transition->DrawFilter = f;
    }
  }
  if (!f) {
    plain(b, viewB);
    return;
  }
  f->SetTime(static_cast<float>(transition->Time));
  // The negated comparison also catches NaN and a time equal to Duration. From the end onwards b
  // is drawn plainly.
  if (transition->Time < 0 || !(transition->Time < f->Duration) || !Effecter) {
    plain(b, viewB);
    return;
  }

  TPassScope scope(this);
  auto e = MakeRef<TEffectItem>();
  e->Filter = f.get();
  // One acquisition serves both slides; release is declared last, so the targets go back before e
  // and scope are destroyed.
  Effecter->AcquireTargets(false);
  struct TRelease {
    TCustomD3DEffecter* Effecter;
    ~TRelease() { Effecter->ReleaseTargets(); }
  } release{Effecter.get()};
  // Renders the slide to the effecter's target, then draws that result through the filter.
  // Controller is set just for this draw, as the next slide brings its own.
  auto through = [&](TDrawItem* x, const T3DViewParams& v) {
    if (!x) return;
    e->Controller = RenderToEffecter(x, f->ExtendEdges, v);
    T3DViewParams centred;
    MakeCenteredView(centred, v);
    Draw(e.get(), centred);
    e->Controller = nullptr;
  };
  const double p = f->Progress();
  const double half = f->Duration * 0.5;
  switch (f->GetDrawOrder()) {
    case TDrawFilterOrder::Overturn:
      // The slide shown in the second half prepares during the first.
      if (!f->Reverse) {
        if (p < 0.5) {
          through(a, viewA);
          if (b) b->PrepareDraw(this, half, half);
        } else {
          through(b, viewB);
        }
      } else if (p < 0.5) {
        through(b, viewB);
        if (a) a->PrepareDraw(this, half, half);
      } else {
        through(a, viewA);
      }
      break;
    // Forward at p = 0.25 draws b and then a over it; at p = 0.75 the order swaps. Reverse
    // exchanges the two halves.
    case TDrawFilterOrder::TwoSlides:
      // First the slide that is behind at this moment.
      if ((p < 0.5) != f->Reverse) {
        through(b, viewB);
        through(a, viewA);
      } else {
        through(a, viewA);
        through(b, viewB);
      }
      break;
    case TDrawFilterOrder::Push:
      if (!f->Reverse) {
        // Both slides share one filter, so its direction is switched for a and switched again
        // before b.
        auto* slide = dynamic_cast<TSlideFilter*>(f.get());
        ReverseSlideFilter(slide);
        through(a, viewA);
        ReverseSlideFilter(slide);
        through(b, viewB);
        break;
      }
      [[fallthrough]];
    case TDrawFilterOrder::Mask:
      if (!f->Reverse) {
        plain(a, viewA);
        through(b, viewB);
      } else {
        plain(b, viewB);
        through(a, viewA);
      }
      break;
  }
  scope.Restore();
}
