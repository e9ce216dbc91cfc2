/*
 * Runs tick-driven progress for a helper control, turns it into positions of a target, and scales
 * parts of images into bitmaps. Start stamps the clock and either ticks at once or asks for a
 * tick; DoTick hands the progress to Apply and asks for another tick until it reaches 1. A helper
 * enters itself among its target's tags, where GetItemMoveHelper finds it again.
 */
#include "widgets/tqSlideAnimation.h"

#include <algorithm>
#include <cmath>

#include "core/time/zqClock.h"
#include "imaging/drawing/SysBitmapResize.h"

namespace {

void RemoveTag(TFrameControl* Target, TRefObject* Tag) {
  if (!Target || !Target->Events) return;
  auto& tags = Target->Events->Tags;
  tags.erase(std::remove(tags.begin(), tags.end(), Tag), tags.end());
}

}  // namespace

TItemAnimationHelper::TItemAnimationHelper(TDrawFrame* AFrame, TFrameControl* ATarget)
    : TFrameControl(AFrame), Target(ATarget) {
  if (Target) Target->GetTags().push_back(this);
}

void TItemAnimationHelper::Cleanup() {
  // The tags hold a bare pointer, so it must be taken out before the helper goes, or a later
  // lookup would reach a dead object.
  RemoveTag(Target, this);
  Target = nullptr;
  TFrameControl::Cleanup();
}

int64_t TItemAnimationHelper::Now() const { return Clock ? Clock() : GetClockMsWrapSafe(); }

void TItemAnimationHelper::Start(int32_t ADuration, bool AFreeWhenDone) {
  Duration = std::max(0, ADuration);
  FreeWhenDone = AFreeWhenDone;
  StartTime = Now();
  // A zero duration finishes inside this call; with AFreeWhenDone set the helper may be gone on
  // return, so nothing may touch it afterwards.
  if (Duration == 0)
    DoTick();
  else
    ScheduleTick();
}

void TItemAnimationHelper::Restart(bool AFreeWhenDone, int32_t) {
  FreeWhenDone = AFreeWhenDone;
  const int64_t now = Now();
  // Started at 1000 and restarted at 1250, the next run lasts 250 ms; the minimum of 1 keeps it
  // off the zero-duration path.
  Duration = static_cast<int32_t>(std::clamp<int64_t>(now - StartTime, 1, INT32_MAX));
  StartTime = now;
  ScheduleTick();
}

void TItemAnimationHelper::DoTick() {
  TFrameControl::DoTick();
  TRefPtr<TItemAnimationHelper> hold = TRefPtr<TItemAnimationHelper>::Share(this);
  const double progress =
      Duration == 0 ? 1.0 : std::min(1.0, static_cast<double>(Now() - StartTime) / static_cast<double>(Duration));
  Apply(progress);
  if (progress < 1.0) {
    ScheduleTick();
  } else if (FreeWhenDone && Parent) {
    // The parent holds the helper; letting it go takes it out of the tree.
    TRefObject::Free(this);
  }
}

TItemMoveHelper::TItemMoveHelper(TDrawFrame* AFrame, TFrameControl* ATarget) : TItemAnimationHelper(AFrame, ATarget) {
  TItemMoveHelper::Init();
}

void TItemMoveHelper::Init() {
  const TPoint at = Target ? Target->GetPosition() : TPoint{};
  Destination = To = From = at;
}

void TItemMoveHelper::Finish() {
  if (Target) Target->SetPositionPt(Destination);
}

void TItemMoveHelper::Apply(double Progress) {
  if (!Target || !Target->GetVisible()) return;
  // Working from the start point rather than the current one keeps rounding errors from adding up:
  // 10 to 20 at 0.25 gives 13.
  Target->SetPosition(From.X + static_cast<int32_t>(std::lround((To.X - From.X) * Progress)),
                      From.Y + static_cast<int32_t>(std::lround((To.Y - From.Y) * Progress)));
}

void TItemMoveHelper::Restart(bool AFreeWhenDone, int32_t ADuration) {
  if (To == Destination) return;
  int32_t duration = ADuration;
  // A 200 ms move interrupted after 80 ms gets 80 ms for the new way; one left for 500 ms gets
  // 200.
  if (duration == -1)
    duration = static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(Duration, Now() - StartTime), 0, INT32_MAX));
  MoveTo(duration, AFreeWhenDone, Destination);
}

void TItemMoveHelper::MoveTo(int32_t ADuration, bool AFreeWhenDone, const TPoint& Point) {
  if (To == Point) return;
  Destination = Point;
  From = Target ? Target->GetPosition() : TPoint{};
  To = Point;
  Start(ADuration, AFreeWhenDone);
}

TItemMoveHelper* FindItemMoveHelper(TFrameControl* Control) {
  return Control ? Control->FindTag<TItemMoveHelper>() : nullptr;
}

TItemMoveHelper* GetItemMoveHelper(TFrameControl* Control) {
  if (!Control) return nullptr;
  if (TItemMoveHelper* found = FindItemMoveHelper(Control)) return found;
  return new TItemMoveHelper(Control->CreateChildFrame(), Control);
}

void DrawImageScaled(TSysBitmap* Destination, TImage* Image, const TRect& DestRect, const TRect& SourceRect,
                     bool UseMipLevels) {
  if (!Destination || !Image || !Image->Store || Image->Width() < 1 || Image->Height() < 1) return;
  int32_t w = SourceRect.Width(), h = SourceRect.Height();
  const int32_t dw = DestRect.Width(), dh = DestRect.Height();
  if (w < 1 || h < 1 || dw < 1 || dh < 1) return;
  int32_t level = 0;
  // Both sides must allow the halving. A 400 x 400 source for 90 x 90 goes to 200, then to 100 at
  // level 2, where 180 no longer fits.
  while (UseMipLevels && 2 * dw <= w && 2 * dh <= h) {
    ++level;
    w /= 2;
    h /= 2;
  }
  auto* source = dynamic_cast<TSysBitmap*>(
      Image->Store->GetBitmap(level, Destination->PixelFormat, TSysBitmap::ClassInfo()));
  if (!source && level > 0)
    source = dynamic_cast<TSysBitmap*>(Image->Store->GetBitmap(0, Destination->PixelFormat, TSysBitmap::ClassInfo()));
  if (!source || source->Width < 1 || source->Height < 1) return;
  // The source rectangle is given at full size; the level is smaller.
  const double kx = static_cast<double>(source->Width) / Image->Width();
  const double ky = static_cast<double>(source->Height) / Image->Height();
  // Rounding outwards keeps partly covered edge pixels; the factors come from the bitmap received,
  // so they also hold after the fallback to level 0.
  const TRect at{static_cast<int32_t>(std::floor(SourceRect.Left * kx)), static_cast<int32_t>(std::floor(SourceRect.Top * ky)),
                 static_cast<int32_t>(std::ceil(SourceRect.Right * kx)), static_cast<int32_t>(std::ceil(SourceRect.Bottom * ky))};
  ResizeWeightMap32(Destination, source, DestRect, at, 0);
}
