// The retained frame tree of drawn windows. A TDrawFrame is a place in its
// parent (position, optional clip rectangle, visibility) bound to at most
// one TFrameHandler that paints it and takes its mouse and tick events. The
// tree hangs from a root frame of a TFrameDevice, the surface it is shown
// on. Changes only mark frames; the update pass walks the marked part,
// caches where each frame lies on the device and tells the device what to
// redraw; painting then walks the tree in order with clipping. Mouse input
// enters at the device, is hit-tested from the topmost frame down and goes
// to one handler, with button capture and hover leave. Ticks are one-shot
// callbacks a handler asks the device for.
//
// Ownership: a parent frame holds one reference of each child; a handler
// owns the frame it is bound to (destroying the handler takes the frame out
// of its parent and frees it with everything below). A root frame stays
// with whoever created it. A destroyed handler's memory is given back only
// when the outermost frame update ends, so a handler may release itself
// (or its parent) from inside its own event.
//
// User-interface thread only; nothing here raises: nil frames, frames
// without a device and indices out of range do nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "controls/tqDrawFrameUtils.h"
#include "core/threads/tqEvents.h"
#include "surfaces/tqDrawSurface.h"

class TDrawFrame;
class TFrameHandler;
class TFrameDevice;

// Frame flags.
enum : uint8_t {
  ffUpdatePending = 1,  // this frame or one below waits for the update pass
  ffInvalid = 2,        // the handler's area is measured again and redrawn
  ffMoved = 4,
  ffVisible = 8,
  ffClipped = 16,
  ffShown = 32,  // part of the drawn area lies inside the clip area
  ffCut = 64,    // the drawn area is partly or wholly outside the clip area
};

// A clip area in device coordinates, shared by the frames that have the
// same one; freed when its last holder drops it.
struct TClipRef {
  int32_t RefCount = 0;
  TRect Rect;
  // The clip exists and has the same coordinates, or both are empty.
  static bool SameRect(const TClipRef* Clip, const TRect& R);
};

class TDrawFrame : public TRefObject {
 public:
  // A visible root frame of the device.
  static TDrawFrame* CreateRoot(TFrameDevice* Device);

  TFrameDevice* Device = nullptr;  // not owned
  TDrawFrame* Parent = nullptr;
  int32_t Index = 0;
  std::vector<TDrawFrame*> Children;  // one reference each, in paint order
  TFrameHandler* Handler = nullptr;   // not owned: the handler owns the frame
  uint8_t Flags = ffVisible;
  int32_t X = 0, Y = 0;
  TRect ClipRect;
  TPoint DeviceOrigin;
  TClipRef* Clip = nullptr;
  TRect DrawBounds;

  int32_t Count() const { return static_cast<int32_t>(Children.size()); }
  // A new child at 0..Count (nil for another index); later ones move up.
  TDrawFrame* InsertFrame(int32_t AtIndex);
  // After (before) the sibling when it is a child, else at the end (start).
  TDrawFrame* InsertFrameAfter(TDrawFrame* Sibling);
  TDrawFrame* InsertFrameBefore(TDrawFrame* Sibling);
  // Takes the child out and hands its reference to the caller; nil outside
  // the list.
  TDrawFrame* RemoveChild(int32_t AtIndex);

  void SetPosition(int32_t NewX, int32_t NewY);
  bool GetVisible() const { return (Flags & ffVisible) != 0; }
  void SetVisible(bool Visible);
  bool GetClipped() const { return (Flags & ffClipped) != 0; }
  void SetClipped(bool On);
  // Clips to the rectangle from now on.
  void SetClipRect(const TRect& R);
  void SetClip(const TRect& R, bool On);
  // The handler's area is measured again and redrawn at the next pass.
  void Invalidate();
  // Marks the path to the root; passing the root asks the device for a pass.
  void MarkDirty();
  // Runs the device's hover again from the root above.
  int32_t UpdateHover();
  TDrawFrame* GetRoot();

  TPoint GetScreenOrigin();
  TPoint ClientToScreen(const TPoint& P);
  TTextElement* CreateTextElement(const String& Text, int32_t First, int32_t Count, const TFontParams& Font,
                                  int32_t TextFlags);
  void GetFontMetrics(TFontMetrics& Metrics, const TFontParams& Font);

 protected:
  void Cleanup() override;

 private:
  friend class TFrameDevice;
  friend class TFrameHandler;
  void Renumber(int32_t From);
  // Takes this frame out of the parent's list without its reference.
  void LeaveParent();
};

class TFrameHandler : public TEventHandler {
 public:
  TDrawFrame* Frame = nullptr;  // owned (see the file's head)
  bool ReleasePending = false;
  int32_t TickSlot = 0;  // 1 + index in the device's tick list; 0 none

  virtual void Refresh() {}
  virtual void Moving(int32_t NewX, int32_t NewY) {}
  virtual void Moved() {}
  virtual void ShownChanged(bool Shown) {}
  // Widens R to what the handler draws, in frame coordinates.
  virtual void GetDrawBounds(TRect& R) {}
  virtual void Paint(TDrawSurfaceEx* Surface) {}
  // Nonzero (the hit code) when the record's position hits the handler.
  virtual int32_t HitTest(tqDrawFrameUtils::TMouseData& Mouse) { return 0; }
  virtual void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) {}
  virtual void MouseLeave(TDrawFrame* Frame) {}
  virtual void Tick() {}

  void SetFrame(TDrawFrame* NewFrame);
  void Invalidate();
  // One Tick at the device's next tick pass.
  void ScheduleTick();
  TFrameDevice* GetDevice() const;

 protected:
  // Cancels the tick, unbinds and frees the frame (a root frame is only
  // unbound), then the event handler's clean-up; the memory is given back
  // when the outermost frame update ends.
  void Cleanup() override;
  // Unbinds the frame and frees it with everything below (a root frame is
  // only unbound); the tick is cancelled first.
  void ReleaseFrame();

 private:
  friend void FlushDeferredFrameReleases();
  void FreeNow();
};

class TFrameDevice : public TRefObject {
 public:
  TFrameDevice(float DpiX, float DpiY);

  tqDrawFrameUtils::TMouseEx* Mouse = nullptr;  // owned, reused by every dispatch
  TPoint LastPos;
  bool MouseInside = false;
  TDrawFrame* Hover = nullptr;  // cleared when that frame goes
  float DpiX = 96, DpiY = 96;
  bool TicksActive = false;
  std::vector<TFrameHandler*> Ticks;  // empty entries are cancelled ones
  std::vector<TFrameHandler*> SpareTicks;
  int32_t DefaultCursor = 0;

  int32_t TickCount() const { return static_cast<int32_t>(Ticks.size()); }

  virtual void SetTickTimer(bool Enabled) = 0;
  // The mouse dispatch again at the last position as a move; the cursor.
  virtual int32_t UpdateHover(TDrawFrame* Root);
  virtual TPoint FrameToScreen(TDrawFrame* Root) = 0;
  // The device area must be redrawn; an empty rectangle only asks for an
  // update pass.
  virtual void Invalidate(const TRect& R) = 0;
  virtual TTextElement* CreateTextElement(const String& Text, int32_t First, int32_t Count, const TFontParams& Font,
                                          int32_t TextFlags) = 0;
  virtual void GetFontMetrics(TFontMetrics& Metrics, const TFontParams& Font) = 0;

  // A move outside the window: nothing is hit, the hover frame is left.
  void MouseEvent(TDrawFrame* Root, const TPoint& Pos, const TPoint& ScreenPos);
  int32_t DispatchMouse(TDrawFrame* Root, const TPoint& Pos, const TPoint& ScreenPos, uint8_t State, uint8_t Kind,
                        int32_t Button, bool Inside);
  // True when the wheel went to the object the caller's record names (or
  // to nobody).
  bool MouseWheel(TDrawFrame* Root, uint8_t Shift, TWheelRecord& Wheel);
  // Sets or clears a shift bit; true when it changed.
  bool SetShiftKey(uint8_t Bit, bool Down);
  bool AddTickHandler(TFrameHandler* Handler);
  bool RemoveTickHandler(TFrameHandler* Handler);
  void RunTicks();
  void UpdateFrames(TDrawFrame* Root, const TPoint& Origin, const TRect& ClipRect);
  void PaintFrames(TDrawSurfaceEx* Surface, TDrawFrame* Root, const TPoint& Origin, const TRect& ClipRect);

 protected:
  void Cleanup() override;
};

// The frame update counter: the drawing form raises it around every update
// (and the device around each dispatch and tick pass); when it drops below
// 1 the handlers destroyed meanwhile are freed.
void RaiseFrameUpdateCounter();
void LowerFrameUpdateCounter();
int32_t FrameUpdateCounter();
// Frees every handler waiting for it (the counter's drop and the end of the
// program call it).
void FlushDeferredFrameReleases();
int32_t DeferredFrameReleaseCount();

// Raises the counter for a scope.
struct TFrameUpdateScope {
  TFrameUpdateScope() { RaiseFrameUpdateCounter(); }
  ~TFrameUpdateScope() { LowerFrameUpdateCounter(); }
  TFrameUpdateScope(const TFrameUpdateScope&) = delete;
  TFrameUpdateScope& operator=(const TFrameUpdateScope&) = delete;
};
