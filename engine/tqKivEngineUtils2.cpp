/*
 * Ties a drawer to the screen and turns device events and repaint requests into the state bits
 * that the engine reads on each pass.
 */
#include "engine/tqKivEngineUtils2.h"

#include "core/log/tqLog.h"
#include "engine/tqThreadEventList.h"

void TDeviceKilledMessenger2::Cleanup() {
  if (TKivDrawController* c = Controller) {
    // The links are cut on both sides before the screen is released, so neither object is left
    // pointing at the other.
    Controller = nullptr;
    c->Messenger_ = nullptr;
    c->Screen_.reset();
  }
  TRefObject::Cleanup();
}

TKivDrawController::TKivDrawController(T3DScreen* screen)
    : Screen_(TRefPtr<T3DScreen>::Share(screen)),
      Messenger_(new TDeviceKilledMessenger2(this)),
      Lock_(MakeRef<TCriticalSection>()) {}

void TKivDrawController::Cleanup() {
  // The event and the drawer point at the screen: they go before it.
  ScreenEvent_.reset();
  Drawer_.reset();
  TRefObject::Free(Messenger_);  // forgets the screen
  Screen_.reset();
  Lock_.reset();
  TRefObject::Cleanup();
}

bool TKivDrawController::UsableDevice(T3DScreen* screen) {
  return screen && screen->Renderer && !screen->Renderer->Lost;
}

void TKivDrawController::InitDrawer() {
  if (!Screen_) return;
  if (!Drawer_) {
    Drawer_ = MakeRef<T3DDrawer>(Screen_.get());
    ScreenEvent_.reset();
    // Created only together with a new drawer, so repeated calls register once, while
    // PrepareResources below runs on each call.
    ScreenEvent_ = MakeRef<TScreenEvent>(Drawer_->Screen,
                                         [this](T3DScreen*, int32_t kind, intptr_t) { OnDeviceEvent(kind); });
  }
  Drawer_->PrepareResources();
}

TRect TKivDrawController::GetRect() {
  TScopedLock<TCriticalSection> lock(*Lock_);
  return Rect_;
}

void TKivDrawController::SetRect(const TRect& rect) {
  TScopedLock<TCriticalSection> lock(*Lock_);
  Rect_ = rect;
}

uint32_t TKivDrawController::GetState() {
  uint32_t state = 0;
  if (UsableDevice(Screen_.get())) state |= dcDeviceUsable;
  // With a screen and a drawer this bit is set on every call, whether or not Invalidate was
  // called.
  if (Invalid_ || (Screen_ && Drawer_)) state |= dcInvalid;
  Invalid_ = false;
  // Lost_ is read before it is cleared below: calls made while the device is away give dcLost
  // without dcInited, and the first one after its return gives both.
  if (Lost_) state |= dcLost;
  if (Drawer_ && UsableDevice(Drawer_->Screen)) {
    state |= dcInited;
    if (Lost_) EngineTrace(u"TKivDrawController.GetState: Inited, not Reinited");
    Lost_ = false;
  }
  return state;
}

bool TKivDrawController::Draw(TDrawItem* rootItem, const T3DViewParams& view) {
  if (!Drawer_) return false;
  return Drawer_->Draw(rootItem, view);
}

void TKivDrawController::OnDeviceEvent(int32_t kind) {
  if (kind != 1) return;
  Lost_ = true;
  EngineTrace(u"TKivDrawController.RndLost");
}
