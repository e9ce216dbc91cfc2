// What the preview's controls need of the drawn-control toolkit: a control
// in a tree of controls (bounds, visibility, move events, ticks, mouse,
// paint), the form services of its window (the 3D screen it is drawn on,
// invalidation and a repaint at once, one tick callback at the next pass,
// the busy test of a modal state, event 0 when the services go away) and
// the extra draw callback that may widen the rectangle about to be
// repainted. The toolkit implements them; tests drive a headless form.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/threads/tqEventList.h"
#include "imaging/tqRects.h"

class T3DScreen;
class TFrameControl;

// Events of a control's event list.
enum : uint32_t { feGoingAway = 0, feMoved = 10, feMouse = 11, feClick = 13 };

// A callback registered with a drawn form: may widen the rectangle that the
// form is about to repaint; true when it changed it.
class TExtraDrawCallback : public TRefObject {
 public:
  virtual bool WidenRect(TRect& rect) = 0;
};

class TDrawFormServices : public TRefObject {
 public:
  TDrawFormServices() : Events(MakeRef<TEventList>(16, 1)) {}
  // Event 0 (feGoingAway) when the services go away.
  TRefPtr<TEventList> Events;
  // The 3D screen of the window; nil when the window is not drawn with the
  // 3D device.
  virtual T3DScreen* Get3DScreen() = 0;
  // A modal state blocks the window.
  virtual bool IsBusy() { return false; }
  virtual void Invalidate(TFrameControl* control, const TRect& windowRect) = 0;
  // Paints what is invalid now.
  virtual void RepaintNow() = 0;
  // One DoTick of the control at the next pass.
  virtual void ScheduleTick(TFrameControl* control) = 0;
  // The callbacks widening repainted rectangles (not counted).
  void AddExtraDraw(TExtraDrawCallback* callback) { ExtraDraw.push_back(callback); }
  void RemoveExtraDraw(TExtraDrawCallback* callback);
  std::vector<TExtraDrawCallback*> ExtraDraw;
  // Lets every callback widen the rectangle; true when one did.
  bool WidenRect(TRect& rect);
  // Sends event 0 (once).
  void GoAway();

 private:
  bool Gone_ = false;
};

// The mouse record of event 11: kind 1 is a press.
struct TMouseData {
  int32_t Kind = 0;
  int32_t Button = 0;
  bool Captured = false;
  int32_t X = 0, Y = 0;
};

// A control of the tree: bounds in its parent's client area, visibility,
// its own event list (10 moved, 11 mouse, 13 click).
class TFrameControl : public TRefObject {
 public:
  TFrameControl(TFrameControl* parent, TDrawFormServices* services);
  TFrameControl* Parent = nullptr;        // not counted
  TDrawFormServices* Services = nullptr;  // not counted; the window's
  TRefPtr<TEventList> Events;
  std::function<void(TFrameControl*)> OnClick;

  TRect Bounds() const { return Bounds_; }
  // Moves and sizes the control: Moved (event 10) when the origin changed,
  // Resize when the size changed.
  void SetBounds(const TRect& bounds);
  bool GetVisible() const { return Visible_; }
  void SetVisible(bool visible);
  // A point of the client area in window coordinates.
  TPoint ClientToWindow(const TPoint& p) const;
  // The control's rectangle in window coordinates.
  TRect WindowRect() const;
  void Invalidate();

  virtual void Moved();
  virtual void Resize() {}
  virtual void VisibleChanged() {}
  virtual void DoTick() {}
  virtual void MouseEvent(const TMouseData& data);
  virtual void Click();
  // The form paints the control: clip is the part of the window repainted.
  virtual void Paint(const TRect& clip) {}

 private:
  TRect Bounds_{};
  bool Visible_ = true;
};
