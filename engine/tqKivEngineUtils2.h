// The draw controller of the show engine: it holds the screen the show is
// drawn on, makes the draw manager for it on demand, keeps the view rectangle
// (set on the user-interface thread, read also by the slide loader), notices
// a lost and re-created device and draws the show's root item.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/threads/zqThreads2.h"
#include "imaging/tqRects.h"
#include "render3d/draw/DrawManager3D3.h"
#include "render3d/screen/Dev3DApp2.h"

class TKivDrawController;

// Bits of TKivDrawController::GetState.
enum : uint32_t {
  dcInited = 1,       // a drawer on a usable device
  dcLost = 2,         // the device was lost since the last state
  dcInvalid = 4,      // a repaint is due
  dcDeviceUsable = 8  // the screen has a usable device
};

// Tied to its controller; its clean-up makes the controller forget the
// screen and the messenger.
class TDeviceKilledMessenger2 : public TRefObject {
 public:
  explicit TDeviceKilledMessenger2(TKivDrawController* controller) : Controller(controller) {}
  TKivDrawController* Controller = nullptr;

 protected:
  void Cleanup() override;
};

class TKivDrawController : public TRefObject {
 public:
  // Takes a reference to the screen.
  explicit TKivDrawController(T3DScreen* screen);

  // Makes the drawer on the screen once and registers for the screen's
  // device events; then prepares the drawer.
  void InitDrawer();
  void Invalidate() { Invalid_ = true; }
  TRect GetRect();
  void SetRect(const TRect& rect);
  // dcDeviceUsable, dcInvalid, dcLost, dcInited (see the enum); clears the
  // invalid and lost marks. A lost device that came back gives dcLost and
  // dcInited together once.
  uint32_t GetState();
  // False without a drawer; else the drawer's result.
  bool Draw(TDrawItem* rootItem, const T3DViewParams& view);
  // A screen's device event; kind 1 is a lost device.
  void OnDeviceEvent(int32_t kind);

  T3DScreen* Screen() const { return Screen_.get(); }
  T3DDrawer* Drawer() const { return Drawer_.get(); }
  bool Lost() const { return Lost_; }

 protected:
  void Cleanup() override;

 private:
  friend class TDeviceKilledMessenger2;
  static bool UsableDevice(T3DScreen* screen);

  TRefPtr<T3DScreen> Screen_;
  TRefPtr<T3DDrawer> Drawer_;
  TDeviceKilledMessenger2* Messenger_ = nullptr;  // owned
  bool Invalid_ = false;
  bool Lost_ = false;
  TRect Rect_{};
  TRefPtr<TCriticalSection> Lock_;
  TRefPtr<TScreenEvent> ScreenEvent_;
};
