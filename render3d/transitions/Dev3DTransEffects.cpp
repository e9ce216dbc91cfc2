/*
 * Builds the draw filter for a transition effect and renders the slides it works on into targets.
 * An effect's flags and parameters are decoded into a filter class, and a few kinds pass through
 * hooks that fall back to a cross-fade. The effecter owns the targets, two vertex buffers and a
 * controller; the controller makes tiles, and each tile sends its triangles to one of the two
 * buffers between BeginDraw and EndDraw. Targets must be acquired before a slide is rendered,
 * because rendering without one does nothing.
 */
#include "render3d/transitions/Dev3DTransEffects.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/log/tqLog.h"

// Both hooks may stay empty, and the effects concerned then cross-fade. A nil answer from
// ExternalEffectHook also becomes a cross-fade, while the answer of CustomEffectHook is passed on
// as it is, nil included.
TExternalEffectHook ExternalEffectHook;
TCustomEffectHook CustomEffectHook;

namespace {

// The index of the first set flag among the candidates, or -1.
int32_t FirstSet(const TKivEffect& e, std::initializer_list<int32_t> flags) {
  // The order of the list is the priority when several flags are set: with flags 1 and 3 set, the
  // list {0, 1, 2, 3} gives 1.
  for (int32_t f : flags)
    if (e.Flag(static_cast<size_t>(f))) return f;
  return -1;
}

// Turns flags 0 to 3 into a direction code 1 to 4 through the table, so flag 0 gives 2 and flag 2
// gives 1. The result 0 means that none is set, and callers take it as "no filter".
int32_t MoverDirection(const TKivEffect& e) {
  const int32_t f = FirstSet(e, {0, 1, 2, 3});
  static const int32_t directions[4] = {2, 4, 1, 3};
  return f < 0 ? 0 : directions[f];
}

// Shared by all effects of the process, so the missing-effect message is logged once and not for
// every transition.
std::atomic<bool> LoggedMissingEffects{false};

}  // namespace

// Returns false when the kind is not one of the four handled here or its flags choose nothing. The
// fields of a may already be partly set by then, so use them only after true.
bool ExternalEffectArgs(const TKivEffect& e, const TPoint& size, TExternalEffectArgs& a) {
  a = TExternalEffectArgs{};
  a.Size = size;
  const float w = static_cast<float>(size.X), h = static_cast<float>(size.Y);
  switch (e.Kind) {
    case ekHourHand: {
      // Flag 6 is tested first and wins over every direction flag; only flag 1 still matters
      // beside it.
      if (e.Flag(6)) {
        a.Class = TExternalEffectArgs::Clock;
        a.Flag = e.Flag(1);
        return true;
      }
      const int32_t f = FirstSet(e, {2, 3, 4, 5, 7, 8, 9, 10});
      if (f < 0) return false;
      // Indexed by flag number. The zeros at 0, 1 and 6 are fillers, as those flags are not among
      // the candidates. Flag 1 moves the code from 1..8 to 9..16: flag 4 alone gives 5, flags 1
      // and 4 give 13.
      static const int32_t codes[11] = {0, 0, 8, 1, 5, 4, 0, 2, 7, 3, 6};
      a.Class = TExternalEffectArgs::Broom;
      a.Direction = codes[f] + (e.Flag(1) ? 8 : 0);
      // A share of the mean side: for 1920 x 1080 and a parameter of 0.5 the length is 1500 * 0.5
      // = 750 pixels.
      a.Length = (w + h) * 0.5f * e.FloatParam(0);
      return true;
    }
    case ekCurling: {
      // One flag of the twelve is enough, even one that names no variant; the defaults below (mode
      // 14, variant 1) then apply.
      bool any = false;
      for (size_t i = 0; i < 12; ++i) any = any || e.Flag(i);
      if (!any) return false;
      a.Class = TExternalEffectArgs::Roll;
      // Mode and variant are read independently. Flags 1 and 7 give mode 15 and variant 2 + 4 = 6;
      // flags 3 and 7 give mode 15 because of flag 7, but variant 4 because flag 3 comes first in
      // the list.
      a.Mode = (e.Flag(2) || e.Flag(4) || e.Flag(7) || e.Flag(9)) ? 15 : 14;
      static const int32_t variants[10] = {1, 1, 3, 4, 4, 3, 1, 2, 2, 1};
      const int32_t f = FirstSet(e, {2, 3, 4, 5, 6, 7, 8, 9});
      a.Variant = (f < 0 ? 1 : variants[f]) + (e.Flag(1) ? 4 : 0);
      a.Pipe = e.IntParam(0) == 1;
      a.RadiusPixels = TruncToInt(static_cast<double>(w) * e.FloatParam(0));
      a.UseColour = e.Flag(10);
      // A Windows colour is red in the low byte.
      const auto c = static_cast<uint32_t>(e.IntParam(1));
      // Swaps the outer bytes and drops the top one: 0x00112233 becomes 0x00332211.
      a.Colour = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
      a.UseVolume = e.Flag(11);
      a.Volume = e.FloatParam(1);
      return true;
    }
    case ekFlip:
      a.Class = TExternalEffectArgs::Overturn;
      a.Direction = MoverDirection(e);
      a.Volume = e.FloatParam(0);
      a.SpinCentre = e.Flag(4);
      a.NonLinearSpeed = e.Flag(5);
      // Without a direction flag there is no movement to draw, so the caller gets false although
      // the other fields are filled.
      return a.Direction != 0;
    case ekSwap:
      a.Class = TExternalEffectArgs::TwoSlides;
      a.Direction = MoverDirection(e);
      a.Depth = e.FloatParam(0);
      a.Distance = e.FloatParam(1);
      a.Angle = e.FloatParam(2);
      return a.Direction != 0;
    default:
      return false;
  }
}

// Chooses and configures the filter but does not call Setup on it; CreateTransitionFilter does
// that. Nil means no effect was given or its flags select no variant. Kinds not listed in the
// switch get a cross-fade, so an unknown kind still yields a usable transition.
TRefPtr<TDrawFilter> CreateDrawFilter(const TPoint& size, const TKivEffect* effect, TRefObject* context) {
  if (!effect) return nullptr;
  const TKivEffect& e = *effect;
  switch (e.Kind) {
    case ekDissolve:
      return e.Flag(0) ? MakeRef<TAlphaFilter>() : nullptr;
    case ekShapes: {
      // The parameters are whole hundredths: 50 becomes 0.5.
      const float cx = static_cast<float>(e.IntParam(0) * 0.01), cy = static_cast<float>(e.IntParam(1) * 0.01);
      switch (FirstSet(e, {2, 3, 4})) {
        case 2:
          return MakeRef<TCircleFilter>(cx, cy, e.Flag(0));
        case 3: {
          auto f = MakeRef<TRhombFilter>(cx, cy);
          f->Reverse = e.Flag(0);
          return f;
        }
        case 4: {
          auto f = MakeRef<TSquareFilter>(cx, cy);
          f->Reverse = e.Flag(0);
          return f;
        }
        default:
          return nullptr;
      }
    }
    case ekGates: {
      // Flags 0 and 1 use the same line filters as flags 4 and 5 and differ only in Reverse, which
      // this helper sets after construction.
      auto reversed = [](TRefPtr<TDrawFilter> f) {
        f->Reverse = true;
        return f;
      };
      switch (FirstSet(e, {0, 1, 2, 3, 4, 5, 6, 7})) {
        case 0: return reversed(MakeRef<THLines>(0.5f, 0.5f));
        case 1: return reversed(MakeRef<TVLines>(0.5f, 0.5f));
        case 2: return TDiagLines::CreateForEffect(8, 1);
        case 3: return TDiagLines::CreateForEffect(8, 3);
        case 4: return MakeRef<THLines>(0.5f, 0.5f);
        case 5: return MakeRef<TVLines>(0.5f, 0.5f);
        case 6: return TDiagLines::CreateForEffect(8, 2);
        case 7: return TDiagLines::CreateForEffect(8, 4);
        default: return nullptr;
      }
    }
    case ekPage:
      switch (FirstSet(e, {0, 1, 2, 3, 4, 5, 6, 7})) {
        case 0: return TDiagLines::CreateForEffect(10, 2);
        case 1: return MakeRef<TVLines>(0.0f, 1.0f);
        case 2: return TDiagLines::CreateForEffect(10, 3);
        case 3: return MakeRef<THLines>(1.0f, 0.0f);
        case 4: return MakeRef<THLines>(0.0f, 0.0f);
        case 5: return TDiagLines::CreateForEffect(10, 4);
        case 6: return MakeRef<TVLines>(0.0f, 0.0f);
        case 7: return TDiagLines::CreateForEffect(10, 1);
        default: return nullptr;
      }
    case ekMosaic: {
      if (!e.Flag(0)) return nullptr;
      auto f = MakeRef<TRandomFilter>(e.IntParam(0), e.IntParam(1), e.IntParam(3));
      // Values below 100 are used as they are; 100 and above all become 1000, so 99 gives 99 and
      // 100 gives 1000.
      f->Spread = e.IntParam(2) < 100 ? static_cast<float>(e.IntParam(2)) : 1000.0f;
      return f;
    }
    case ekPush:
    case ekSlide: {
      const int32_t d = MoverDirection(e);
      if (d == 0) return nullptr;
      if (e.Kind == ekPush) return MakeRef<TPushFilter>(d);
      return MakeRef<TSlideFilter>(d);
    }
    case ekHourHand:
    case ekCurling:
    case ekFlip:
    case ekSwap: {
      TExternalEffectArgs args;
      if (!ExternalEffectArgs(e, size, args)) return nullptr;
      // The hook may answer only some classes yet: the others cross-fade.
      if (ExternalEffectHook)
        if (TRefPtr<TDrawFilter> f = ExternalEffectHook(args)) return f;
      // The exchange sets the flag and tests it in one step, so that two threads arriving together
      // write one message between them.
      if (!LoggedMissingEffects.exchange(true))
        GetDebugLog()->AddInt(u"transition effect not available, cross-fade instead; kind ", e.Kind);
      return MakeRef<TAlphaFilter>();
    }
    case ekCustom:
      if (CustomEffectHook) return CustomEffectHook(context, e.Settings.get());
      return MakeRef<TAlphaFilter>();
    default:
      return MakeRef<TAlphaFilter>();
  }
}

// The smoothing is a fraction of the rectangle's width and reaches Setup in pixels: 0.1 on a width
// of 1920 gives 192. A nil filter is passed through, so the caller must check for it.
TRefPtr<TDrawFilter> CreateTransitionFilter(const TRect& rect, const TKivEffect* effect, double duration,
                                            double smoothing, TRefObject* context) {
  if (!effect) return nullptr;
  auto f = CreateDrawFilter(TPoint{rect.Width(), rect.Height()}, effect, context);
  if (f) f->Setup(rect, static_cast<float>(duration), static_cast<float>(rect.Width() * smoothing));
  return f;
}

// Tiles and controller ---------------------------------------------------------------------------------

void TD3DTriTile::BeginDraw(bool first, bool second) {
  // Picks the buffer that the Draw methods use until EndDraw. The textured one needs both the
  // first flag and an acquired FirstTarget; otherwise the batch has no layers.
  if (!Effecter) return;
  if (first && Effecter->FirstTarget) {
    TCustomTexture* layers[1] = {Effecter->FirstTarget.get()};
    Buffer = Effecter->TexturedBuffer.get();
    Buffer->BeginBatch(layers, 1);
  } else {
    Buffer = Effecter->PlainBuffer.get();
    Buffer->BeginBatch(nullptr, 0);
  }
  Buffer->ColourMode = second;
}

namespace {

// An opaque grey used as vertex colour. The value is truncated and then clamped: 127.9 gives
// 0xFF7F7F7F, and 300 gives white.
uint32_t Grey(float brightness) {
  const auto b = static_cast<uint32_t>(std::clamp(TruncToInt(brightness), 0, 255));
  return 0xFF000000u | (b << 16) | (b << 8) | b;
}

T3DPoint Flat(const TPointInfo& p) { return T3DPoint{p.X, p.Y, 0}; }
T3DPoint Spatial(const T3DPointInfo& p) { return T3DPoint{p.X, p.Y, p.Z}; }

}  // namespace

// Draws a piece of the mask with V as opacity. The texture coordinates are the vertex positions
// themselves, so the picture stays in place while the triangles' edges move.
void TD3DTriTile::DrawTriangle(const TPointInfo* v) {
  if (!Buffer || !v) return;
  const TRect& r = Effecter->Rect;
  T3DPoint p[3];
  uint32_t c[3];
  T3DTexCoord uv[3][8]{};
  for (int i = 0; i < 3; ++i) {
    // Mask edges on the rectangle's left and top go 2 pixels out, so that
    // filtering leaves no seam of the outgoing slide there.
    p[i] = T3DPoint{v[i].X == static_cast<float>(r.Left) ? v[i].X - 2 : v[i].X,
                    v[i].Y == static_cast<float>(r.Top) ? v[i].Y - 2 : v[i].Y, 0};
    // Taken from the moved position, not from v: a vertex pushed out by 2 pixels also samples 2
    // pixels further out, and the picture is not stretched.
    uv[i][0] = T3DTexCoord{p[i].X, p[i].Y};
    // The opacity rounded, as a vertex colour's alpha.
    const auto a = static_cast<uint32_t>(std::clamp(TruncToInt(std::nearbyint(v[i].V)), 0, 255));
    // White keeps the colour neutral and only the alpha varies: an opacity of 128 gives
    // 0x80FFFFFF.
    c[i] = (a << 24) | 0xFFFFFFu;
  }
  Buffer->AddTriangle(p[0], p[1], p[2], Buffer->TextureCount > 0 ? uv : nullptr, c[0], c[1], c[2],
                      Buffer->TextureCount);
}

void TD3DTriTile::DrawColorTriangle(const TPointInfo* p, const uint32_t* colors) {
  if (!Buffer || !p || !colors) return;
  // No coordinates and a texture count of 0 are passed whatever the batch was begun with, so the
  // colours come from the vertices alone.
  Buffer->AddTriangle(Flat(p[0]), Flat(p[1]), Flat(p[2]), nullptr, colors[0], colors[1], colors[2], 0);
}

// Source gives the texture coordinates and, in V, the brightness of each corner; dest gives the
// position. The V of dest is not used.
void TD3DTriTile::DrawImageTriangle(const TPointInfo* source, const TPointInfo* dest) {
  if (!Buffer || !source || !dest) return;
  T3DTexCoord uv[3][8]{};
  for (int i = 0; i < 3; ++i) uv[i][0] = T3DTexCoord{source[i].X, source[i].Y};
  Buffer->AddTriangle(Flat(dest[0]), Flat(dest[1]), Flat(dest[2]), Buffer->TextureCount > 0 ? uv : nullptr,
                      Grey(source[0].V), Grey(source[1].V), Grey(source[2].V), Buffer->TextureCount);
}

void TD3DTriTile::DrawColorTriangle3D(const T3DPointInfo* p, const uint32_t* colors) {
  if (!Buffer || !p || !colors) return;
  Buffer->AddTriangle(Spatial(p[0]), Spatial(p[1]), Spatial(p[2]), nullptr, colors[0], colors[1], colors[2], 0);
}

void TD3DTriTile::DrawImageTriangle3D(const TPointInfo* source, const T3DPointInfo* dest) {
  if (!Buffer || !source || !dest) return;
  T3DTexCoord uv[3][8]{};
  for (int i = 0; i < 3; ++i) uv[i][0] = T3DTexCoord{source[i].X, source[i].Y};
  Buffer->AddTriangle(Spatial(dest[0]), Spatial(dest[1]), Spatial(dest[2]), Buffer->TextureCount > 0 ? uv : nullptr,
                      Grey(source[0].V), Grey(source[1].V), Grey(source[2].V), Buffer->TextureCount);
}

void TD3DTriTile::EndDraw() {
  if (Buffer) Buffer->Flush();
  // Draw calls after this find no buffer and return at once, until the next BeginDraw.
  Buffer = nullptr;
}

TRefPtr<TEffTile> TD3DTriController::CreateTile(const TRect& rect, int32_t column, int32_t row) {
  return MakeRef<TD3DTriTile>(this, rect, column, row, Effecter);
}

// The clip rectangle, not Rect, bounds the drawing. It is empty once Cleanup has cut the link to
// the effecter.
void TD3DTriController::GetRect(TRect& rect) { rect = Effecter ? Effecter->ClipRect : TRect{}; }

// Effecter ---------------------------------------------------------------------------------------------

TCustomD3DEffecter::TCustomD3DEffecter(T3DScreen* screen, TRenderTargetManager* sharedPool)
    : Screen(screen), SharedPool(sharedPool) {
  LocalPool = MakeRef<TRenderTargetManager>(false, false, false);
  // A first size, replaced by the rectangle's own in SetRect.
  if (screen) LocalPool->SetSize(screen->DeviceRect.Width(), screen->DeviceRect.Height());
  TexturedBuffer = MakeRef<TVertexBuffer>(screen);
  PlainBuffer = MakeRef<TVertexBuffer>(screen);
  Controller = MakeRef<TD3DTriController>(this);
}

void TCustomD3DEffecter::SetRect(const TRect& rect) {
  LocalPool->SetSize(rect.Width(), rect.Height());
  Rect = rect;
  // The grid starts as a single cell spanning the whole rectangle, given by its two X and two Y
  // borders.
  Controller->SetGrid({static_cast<float>(rect.Left), static_cast<float>(rect.Right)},
                      {static_cast<float>(rect.Top), static_cast<float>(rect.Bottom)});
}

// Two targets come from the shared pool and a single one from the local pool. A target already
// held is kept, even if it came from the other pool, so call ReleaseTargets before changing
// between the two. Without a shared pool the two-target case acquires nothing.
void TCustomD3DEffecter::AcquireTargets(bool two) {
  if (two) {
    if (!FirstTarget && SharedPool) FirstTarget = SharedPool->Acquire(Screen);
    if (!SecondTarget && SharedPool) SecondTarget = SharedPool->Acquire(Screen);
  } else if (!FirstTarget) {
    FirstTarget = LocalPool->Acquire(Screen);
  }
}

void TCustomD3DEffecter::ReleaseTargets() {
  // Each target knows its pool and goes back there with its last reference.
  FirstTarget.reset();
  SecondTarget.reset();
}

// Draws through the callback into the target and returns the part of the clip rectangle that the
// target covers, in screen coordinates. The target's area starts at Rect's corner and has the
// target's own size, which may differ from Rect's.
TRect TCustomD3DEffecter::Render(TRenderTargetTexture* target, const TRenderCallback& callback, bool atRegion,
                                 uint32_t clearColour) {
  if (!target || !Screen) return EmptyClipRect;
  const TRect r0{Rect.Left, Rect.Top, Rect.Left + target->Width, Rect.Top + target->Height};
  TRect c;
  if (!IntersectRect(c, r0, ClipRect)) c = EmptyClipRect;
  T3DTexture* device = target->GetDeviceTexture();
  if (!device) return c;
  // Decides which screen point lands on the target's pixel (0, 0). With Rect.Left 100 and a clip
  // starting at 300, atRegion puts the first clipped column at 200; otherwise it goes to 0.
  const TPoint at = atRegion ? TPoint{r0.Left, r0.Top} : TPoint{c.Left, c.Top};
  Screen->SetRenderTarget(device, at.X, at.Y, true);
  // The clear happens even when nothing overlaps, so a pooled target does not show what it held
  // before; the callback then receives the empty rectangle.
  Screen->Clear(clearColour, true);
  if (callback) callback(c);
  Screen->SetRenderTarget(nullptr, 0, 0, true);
  return c;
}

void TCustomD3DEffecter::RenderSlide(const TRenderCallback& callback) {
  // Cleared to full transparency, so that places the slide does not paint stay see-through;
  // RenderToFirstTarget starts from opaque black instead.
  Render(UseSecond ? SecondTarget.get() : FirstTarget.get(), callback, false, 0x00000000u);
}

TD3DTriController* TCustomD3DEffecter::RenderToFirstTarget(const TRenderCallback& callback, bool extend) {
  TRenderTargetTexture* target = FirstTarget.get();
  TRect c = Render(target, callback, true, 0xFF000000u);
  // Render returns screen coordinates while the edge copy works in the target's pixels.
  // Subtracting Rect's corner is right because atRegion placed that corner at (0, 0).
  if (extend && target && !c.IsEmpty())
    ExtendTargetEdges(target, TRect{c.Left - Rect.Left, c.Top - Rect.Top, c.Right - Rect.Left, c.Bottom - Rect.Top});
  return Controller.get();
}

// Requests copies of the region's last column and last row one pixel further out, where the target
// has room. The two counters restart here and add up over both copies.
void TCustomD3DEffecter::ExtendTargetEdges(TRenderTargetTexture* target, TRect region) {
  LastCopyBlocks = LastCopyBatches = 0;
  if (!target || region.IsEmpty()) return;
  if (target->Width > region.Right && region.Right > region.Left) {
    CopyRegion(target, TRect{region.Right - 1, region.Top, region.Right, region.Bottom}, TPoint{region.Right, region.Top});
    // The row copy must include the new column, or the corner pixel would be left out. For a
    // region of 100 x 50, column 99 goes to 100, then row 49 goes to row 50 with a width of 101.
    ++region.Right;
  }
  if (target->Height > region.Bottom && region.Bottom > region.Top)
    CopyRegion(target, TRect{region.Left, region.Bottom - 1, region.Right, region.Bottom},
               TPoint{region.Left, region.Bottom});
}

void TCustomD3DEffecter::CopyRegion(TRenderTargetTexture* target, const TRect& from, const TPoint& to) {
  // A target cannot be copied onto itself: blocks go through a scratch
  // target and back. The device renderer answers the copies without doing
  // them, so the picture stays as drawn; the batching is kept for a
  // renderer that copies.
  if (!Screen || !Screen->IsReady()) return;
  // Made on first use and kept for later copies until Cleanup.
  if (!ScratchTarget) ScratchTarget = MakeRef<TRenderTargetTexture>(Screen, TSize{256, 256}, false, false, false);
  constexpr int32_t S = 256, MaxBatch = 20;
  std::vector<TRect> sources, scratch, targets;
  int32_t nextX = 0, nextY = 0;
  // The three lists run in parallel: entry i of each describes the same block. The first call goes
  // from the picture to the scratch target, the second from there to the destination, so the order
  // cannot be changed.
  auto send = [&] {
    if (sources.empty()) return;
    Screen->Renderer->ProcessRects(sources, scratch, 0);
    Screen->Renderer->ProcessRects(scratch, targets, 0);
    ++LastCopyBatches;
    sources.clear(), scratch.clear(), targets.clear();
    nextX = nextY = 0;
  };
  const int32_t dx = to.X - from.Left, dy = to.Y - from.Top;
  // Cuts the area into blocks of at most 256 x 256. A column of 1 x 1080 gives four blocks 256
  // high and one of 56, which fit one batch.
  for (int32_t y = from.Top; y < from.Bottom; y += S)
    for (int32_t x = from.Left; x < from.Right; x += S) {
      const int32_t w = std::min(S, from.Right - x), h = std::min(S, from.Bottom - y);
      // Keep the copy inside the target.
      if (x + dx < 0 || y + dy < 0 || x + dx + w > target->Width || y + dy + h > target->Height) continue;
      const bool tall = h > w;
      if (tall ? nextX + w > S : nextY + h > S) send();
      // Twenty blocks are the limit of a batch even when the scratch target still has room.
      if (sources.size() >= static_cast<size_t>(MaxBatch)) send();
      const TRect place = tall ? TRect{nextX, 0, nextX + w, h} : TRect{0, nextY, w, nextY + h};
      if (tall)
        nextX += w;
      else
        nextY += h;
      sources.push_back(TRect{x, y, x + w, y + h});
      scratch.push_back(place);
      targets.push_back(TRect{x + dx, y + dy, x + dx + w, y + dy + h});
      ++LastCopyBlocks;
    }
  // Sends the last, partly filled batch; it does nothing when the list is empty.
  send();
}

void TCustomD3DEffecter::Cleanup() {
  // Targets return to their pool when released, so they go first and the local pool last.
  ReleaseTargets();
  TexturedBuffer.reset();
  PlainBuffer.reset();
  ScratchTarget.reset();
  // A caller may still hold the controller that RenderToFirstTarget returned. With the link cut,
  // its GetRect answers an empty rectangle instead of reaching into this object.
  if (Controller) Controller->Effecter = nullptr;
  Controller.reset();
  LocalPool.reset();
  TRefObject::Cleanup();
}
