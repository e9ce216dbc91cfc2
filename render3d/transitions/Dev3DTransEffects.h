// From a transition description to drawing: the filter factory, the
// effecter that renders a slide into a pooled target and owns the buffers
// through which the filters' triangles reach the screen, and the controller
// with its one tile on which every filter draws.
#pragma once

#include <cstdint>
#include <functional>

#include "render3d/draw/Dev3DRTPool.h"
#include "render3d/transitions/Dev3DTransMasks.h"
#include "filters/tqKivEffects.h"

// The effects that the transitions library above draws (hour hand, curling,
// flip, swap), with the arguments worked out from the description.
struct TExternalEffectArgs {
  enum TClass { Clock, Broom, Roll, Overturn, TwoSlides } Class = Clock;
  TPoint Size;
  float CX = 0.5f, CY = 0.5f;
  int32_t Direction = 0;  // broom code, overturn or two-slide direction
  int32_t Mode = 0, Variant = 0;  // roll
  bool Flag = false;              // clock reverse flag
  float Length = 0;               // broom size
  bool Pipe = false, UseColour = false, UseVolume = false;
  int32_t RadiusPixels = 0;
  uint32_t Colour = 0;  // blue, green, red
  float Volume = 0, Depth = 0, Distance = 0, Angle = 0;
  bool SpinCentre = false, NonLinearSpeed = false;
};
using TExternalEffectHook = std::function<TRefPtr<TDrawFilter>(const TExternalEffectArgs& args)>;
extern TExternalEffectHook ExternalEffectHook;
// Kind 12: (context, settings node) -> filter. Empty unless a higher layer
// fills it.
using TCustomEffectHook = std::function<TRefPtr<TDrawFilter>(TRefObject* context, TRefObject* settings)>;
extern TCustomEffectHook CustomEffectHook;

// The arguments of the external effect a description asks for; false for
// kinds 1, 3 to 8 and 12 or a description without a set variant.
bool ExternalEffectArgs(const TKivEffect& effect, const TPoint& size, TExternalEffectArgs& args);
// A new filter (not set up) or nil.
TRefPtr<TDrawFilter> CreateDrawFilter(const TPoint& size, const TKivEffect* effect, TRefObject* context);
TRefPtr<TDrawFilter> CreateTransitionFilter(const TRect& rect, const TKivEffect* effect, double duration,
                                            double smoothing, TRefObject* context);

class TCustomD3DEffecter;

// Draws from the slide the effecter rendered. BeginDraw's first flag asks
// for the rendered picture (plain vertex colours when there is none yet);
// the second sets the buffer's colour mode.
class TD3DTriTile : public TEffTile {
 public:
  TD3DTriTile(TEffController* owner, const TRect& rect, int32_t column, int32_t row, TCustomD3DEffecter* effecter)
      : TEffTile(owner, rect, column, row), Effecter(effecter) {}

  TCustomD3DEffecter* Effecter = nullptr;
  TVertexBuffer* Buffer = nullptr;  // none between EndDraw and BeginDraw

  void BeginDraw(bool first, bool second) override;
  void DrawTriangle(const TPointInfo* points) override;
  void DrawColorTriangle(const TPointInfo* points, const uint32_t* colors) override;
  void DrawImageTriangle(const TPointInfo* source, const TPointInfo* dest) override;
  void DrawColorTriangle3D(const T3DPointInfo* points, const uint32_t* colors) override;
  void DrawImageTriangle3D(const TPointInfo* source, const T3DPointInfo* dest) override;
  void EndDraw() override;
};

// A grid of one cell over the effecter's rectangle.
class TD3DTriController : public TEffController {
 public:
  explicit TD3DTriController(TCustomD3DEffecter* effecter) : Effecter(effecter) {}
  TCustomD3DEffecter* Effecter = nullptr;
  TRefPtr<TEffTile> CreateTile(const TRect& rect, int32_t column, int32_t row) override;
  // The effecter's clip rectangle.
  void GetRect(TRect& rect) override;
};

// The empty rectangle of clips that miss.
inline constexpr TRect EmptyClipRect{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};

class TCustomD3DEffecter : public TRefObject {
 public:
  using TRenderCallback = std::function<void(const TRect& clip)>;
  TCustomD3DEffecter(T3DScreen* screen, TRenderTargetManager* sharedPool);

  T3DScreen* Screen = nullptr;
  TRenderTargetManager* SharedPool = nullptr;
  TRefPtr<TRenderTargetManager> LocalPool;
  TRect Rect;
  TRect ClipRect;
  TRefPtr<TVertexBuffer> TexturedBuffer, PlainBuffer;
  TRefPtr<TD3DTriController> Controller;
  TRefPtr<TRenderTargetTexture> FirstTarget, SecondTarget;
  TRefPtr<TRenderTargetTexture> ScratchTarget;
  bool UseSecond = false;
  // Blocks and batches that the last edge extension sent, for tests.
  int32_t LastCopyBlocks = 0, LastCopyBatches = 0;

  virtual void SetRect(const TRect& rect);
  void SetClipRect(const TRect& rect) { ClipRect = rect; }
  void AcquireTargets(bool two);
  void ReleaseTargets();
  void SwapTargets() { UseSecond = !UseSecond; }
  void RenderSlide(const TRenderCallback& callback);
  TD3DTriController* RenderToFirstTarget(const TRenderCallback& callback, bool extend);
  // Repeats the last column and row of the region once beyond it (inside
  // the target).
  void ExtendTargetEdges(TRenderTargetTexture* target, TRect region);

 protected:
  void Cleanup() override;

 private:
  TRect Render(TRenderTargetTexture* target, const TRenderCallback& callback, bool atRegion, uint32_t clearColour);
  void CopyRegion(TRenderTargetTexture* target, const TRect& from, const TPoint& to);
};
