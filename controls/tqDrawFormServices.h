// The form services of drawn windows: a TServiceForm (a drawing frame form)
// with a TRootControl at the top of its control tree, the services mapped
// onto it, and the toolkit's popups: windows shown from another window with
// a soft shadow, closed by a click elsewhere or by the owner's activation
// changing, and receiving the owner's keys while they are open (only the
// newest one). Window kinds:
//   0 sizeable main window, 1 without the minimize box, 2 fixed dialog,
//   3 fixed with only a system menu and no taskbar button, 4 system menu
//   and maximize box without a taskbar button, 5 and 6 popups (owned,
//   override-redirect on X11).
// The shadow is a click-through layered window. Without a compositor the X
// server cannot blend it, so none is shown; the shadow bitmap is still made.
//
// User-interface thread only; nothing here takes a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "controls/tqDrawFrameForm.h"
#include "controls/tqFormServices.h"
#include "controls/tqFormsUtils.h"
#include "controls/tqFrameControls.h"
#include "platform/tqDropTargetSite.h"

class TDrawFormServices;
class TDesktopChangeHook;
class TControlStyles;

class TRootControl : public TFrameControl {
 public:
  explicit TRootControl(TDrawFrame* AFrame) : TFrameControl(AFrame) {}
  bool DarkTheme = false;
  TControlStyles* Styles = nullptr;  // one reference, taken on first use

  void GetDrawBounds(TRect&) override {}
  TControlStyles* GetStyles() override;
  void ReleaseStyles();
};

class TServiceForm : public TDrawFrameForm {
 public:
  using TDrawFrameForm::TDrawFrameForm;
  TRootControl* Root = nullptr;          // owned
  TDrawFormServices* Services = nullptr;  // not counted; cleared when either goes
  TTqForm* Shadow = nullptr;             // owned; the shadow window of a popup

  void Changed(uint8_t Kind) override;
  void AdjustBounds(TRect& Rect) override;
  void CloseQuery(int32_t& Action) override;
  void MouseEvent(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Kind) override;

  // Closes this window's popups, newest first.
  void ClosePopups();
  void FreeShadow();

 protected:
  void Cleanup() override;
};

class TDrawFormServices : public TFormServices, public TDropTargetSite {
 public:
  explicit TDrawFormServices(uint8_t AKind);

  // The form's native window, for a drop target on it.
  HWND DropWindow() override;

  TServiceForm* Form = nullptr;        // one reference; nil once the window went
  TFormPosHelper* PosHelper = nullptr;  // owned
  uint8_t ModalResult = 0;
  std::vector<TDrawFormServices*> Popups;  // shown over this window, oldest first
  TDrawFormServices* PopupOwner = nullptr;
  TMenuServices* MenuServices = nullptr;    // owned, made on first use
  TDesktopChangeHook* DesktopHook = nullptr;  // owned
  std::function<void(TKeyboardData& Key)> OnKey;
  std::function<void(TTextInputClient*, int32_t, int64_t)> SavedTextInputNotify;
  TTextInputClient* HookedClient = nullptr;
  int32_t CompositionLock = 0;

  TRootControl* Root() const { return Form ? Form->Root : nullptr; }

  void SetEnabled(bool Value) override;
  void GetCaption(String& Text) override;
  void SetCaption(const String& Text) override;
  bool GetState(int32_t StateKind) override;
  void SetState(int32_t StateKind, bool Value) override;
  void GetBoundsRect(TRect& R) override;
  void SetBoundsRect(const TRect& R) override;
  bool IsActive() override;
  TMenuServices* GetMenuServices() override;
  void SetDefaultCursor(int32_t Id) override;
  int32_t ShowModalCore(TFormServices* Owner) override;
  void SetTextInputClient(TTextInputClient* Client) override;
  TTextInputClient* GetTextInputClient() override;
  void ProcessUpdates() override;
  bool ShowOwned(TFormServices* Owner) override;
  void Close(int32_t Result) override;
  void GetRestoredBounds(TRect& R) override;
  void UpdateComposition(const TCompositionInfo& Info) override;
  bool IsKeyDown(uint32_t VirtualKey) override;
  void SetTaskbarProgress(uint8_t State, float Value) override;
  // The window shows the image, alpha and all, as a click-through layered
  // window at round(Opacity x 256) of 256.
  void SetLayeredImage(TImage* Image, bool Owned, double Opacity) override;

  // The form's keys: to the newest popup when one is open, else here.
  void RouteKey(TKeyboardData& Key);
  void DesktopChanged();
  // Takes the popup out of this window's list.
  void RemovePopup(TDrawFormServices* Popup);

 protected:
  void Cleanup() override;
};

// The factory the form services use: the background colour for new
// windows, then new services of the kind.
TFormServices* CreateDrawFormServices(uint8_t Kind, uint32_t Background);
// Installs CreateDrawFormServices as the form-services factory (start-up).
void InstallDrawFormServices();

// The alphas of a popup's shadow of w x h pixels (radius 8), row by row:
// a ramp at the edges and corners, transparent in the middle.
std::vector<uint8_t> ShadowAlphas(int32_t Width, int32_t Height);
// The ramp of the shadow's edge: t from 0 to 255.
uint8_t ShadowRamp(double T);
inline constexpr int32_t kShadowRadius = 8;
inline constexpr uint8_t kShadowOpacity = 64;  // of 256
