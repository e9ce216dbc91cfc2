#include "platform/win32/winDesktops.h"

#include <cstring>

#include "platform/tqApplication.h"

namespace {

TDesktopChangeHook* Chain = nullptr;
uint32_t EventId = 0;
bool Installed = false;

void Dispatch(TRefObject*, uint32_t Id, TEventParam) {
  // Hooks may go while the chain is walked: hold each one for its call.
  for (TDesktopChangeHook* h = Chain; h;) {
    auto hold = TRefPtr<TDesktopChangeHook>::Share(h);
    if (h->OnChange) {
      auto call = h->OnChange;
      call(h, Id, 0);
    }
    h = h->Next;
  }
}

void Install() {
  if (Installed) return;
  TApplication* app = Application();
  if (!app) return;
  Installed = true;
  EventId = app->AllocateId();
  app->AddHandler(EventId, TEventMethod(&Chain, [](TRefObject* s, uint32_t id, TEventParam p) { Dispatch(s, id, p); }));
  // The window system reports on the user-interface thread; the hooks hear
  // it from the application's queue like every other event.
  HostSetDesktopSwitchHandler([](bool) {
    if (TApplication* a = Application()) a->TryPostEvent(EventId, nullptr);
  });
}

}  // namespace

TDesktopChangeHook::TDesktopChangeHook(TDesktopChangeEvent Handler) : OnChange(std::move(Handler)) {
  Install();
  Next = Chain;
  Chain = this;
}

void TDesktopChangeHook::Cleanup() {
  for (TDesktopChangeHook** p = &Chain; *p; p = &(*p)->Next)
    if (*p == this) {
      *p = Next;
      break;
    }
  OnChange = nullptr;
  TRefObject::Cleanup();
}

uint32_t DesktopEventId() { return EventId; }

void DoneWinDesktopsUnit() {
  HostSetDesktopSwitchHandler(nullptr);
  Installed = false;
  EventId = 0;
}

int32_t DwmSetWindowAttributeDyn(HWND Window, uint32_t Attribute, const void* Data, uint32_t Size) {
  // The immersive dark mode attribute, under its old and its new number.
  if (Attribute != 19 && Attribute != 20) return HE_NOTIMPL;
  if (!Data || Size < sizeof(int32_t) || !HostIsWindow(Window)) return HE_NOTIMPL;
  int32_t on = 0;
  std::memcpy(&on, Data, sizeof on);
  return HostSetWindowProperty(Window, "_GTK_THEME_VARIANT", on ? "dark" : "") ? HS_OK : HE_NOTIMPL;
}
