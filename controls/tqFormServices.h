// Form services: what the program's windows ask of the window they live in
// (bounds, caption, states, modal runs, popups, menus, icon, taskbar
// progress, placement) without knowing the form behind it. The drawn form
// services implement it; a tag on the top control lets any control find the
// services of its window. TFormComponent is the base of every window's
// content: a control that fills its owner and builds its children.
//
// Placement texts ("dx,dy,width,height[,1]") come from settings files: they
// are read field by field, a field that is missing, malformed or out of
// range takes its default, and the window that results is kept on a monitor.
//
// User-interface thread only; nothing here takes a lock.
#pragma once

#include <cstdint>
#include <functional>

#include "controls/tqFrameControls.h"
#include "core/threads/tqEvents.h"
#include "imaging/tqRects.h"

class TFormServices;
class TMenuServices;
class TMenuDesc;
class TTextInputClient;
class TImage;

// The tag on a window's top control that names its services.
class TRootTag : public TRefObject {
 public:
  TFormServices* Services = nullptr;  // cleared when the services go

 protected:
  void Cleanup() override;
};

// Form states of GetState and SetState.
enum : int32_t { fsVisible = 0, fsMinimized = 1, fsMaximized = 2, fsFullScreen = 3, fsSurfaceMode = 4 };
// Event of a services' list: the services are going away.
enum : uint32_t { fsDestroying = 0 };

// The composition window's wishes of a text-input client (screen position
// of the caret and the font to show the composition in).
struct TCompositionInfo {
  bool Active = false;
  TPoint Position;  // screen coordinates
  TFontParams Font;
};

class TFormServices : public TRefObject {
 public:
  explicit TFormServices(uint8_t AKind);

  TFrameControl* Control = nullptr;  // the top control of the content (not counted)
  TRootTag* RootTag = nullptr;       // owned by Control's tag list
  uint8_t Kind = 0;
  TFormServices* ModalOwner = nullptr;
  int32_t ModalCount = 0;
  TPoint MinSize;
  int32_t DefaultCursor = 0;
  TEvents* Events = nullptr;  // owned
  bool Enabled = true;
  bool IsMain = false;
  // Asked before the window closes; false keeps it open.
  std::function<bool()> OnCloseQuery;

  virtual void SetControl(TFrameControl* AControl);
  virtual void SetEnabled(bool Value) { Enabled = Value; }
  virtual void GetCaption(String& Text) = 0;
  virtual void SetCaption(const String& Text) = 0;
  virtual bool GetState(int32_t StateKind) = 0;
  virtual void SetState(int32_t StateKind, bool Value) = 0;
  virtual void GetBoundsRect(TRect& R) = 0;
  virtual void SetBoundsRect(const TRect& R) = 0;
  virtual bool IsActive() = 0;
  virtual TMenuServices* GetMenuServices() { return nullptr; }
  virtual void SetDefaultCursor(int32_t Id) { DefaultCursor = Id; }
  virtual void SetMinSize(const TPoint& Size) { MinSize = Size; }
  virtual int32_t ShowModalCore(TFormServices* Owner) = 0;
  virtual void SetTextInputClient(TTextInputClient* Client) {}
  virtual TTextInputClient* GetTextInputClient() { return nullptr; }
  virtual void ProcessUpdates() = 0;
  virtual bool ShowOwned(TFormServices* Owner) = 0;
  virtual void Close(int32_t Result) = 0;
  virtual void GetRestoredBounds(TRect& R) = 0;
  // The work area less 15 % of its width on either side and 10 % of its
  // height at the top and the bottom.
  virtual void DefaultPosition();
  virtual void SetPosition(int32_t X, int32_t Y);
  virtual void SetSize(int32_t Width, int32_t Height);
  // Bounds that give the content control this size.
  virtual void SetClientSize(int32_t Width, int32_t Height);
  // Keeps the size; an empty rectangle means the work area.
  virtual void CenterOn(const TRect& R);
  virtual void CenterOnWorkArea();
  // Centred on the owner's window while it is shown, else on the work area
  // (the place of a dialog).
  void CenterOnOwner(TFormServices* Owner);
  // Moves the window into the work area of the monitor that shows most of
  // it (centred on it when asked); a window wholly on a monitor stays, one
  // on none is centred on the work area. Answers the services.
  virtual TFormServices* KeepOnMonitor(bool Center);
  virtual void UpdateComposition(const TCompositionInfo& Info) {}
  virtual bool IsKeyDown(uint32_t VirtualKey) = 0;
  // Takes over the image when owned.
  virtual void SetLayeredImage(TImage* Image, bool Owned, double Opacity);
  virtual void SetTaskbarProgress(uint8_t State, float Value) {}

  bool IsVisible() { return GetState(fsVisible); }
  void Show() { SetState(fsVisible, true); }
  bool IsMinimized() { return GetState(fsMinimized); }
  bool IsMaximized() { return GetState(fsMaximized); }
  void SetMaximized(bool Value);
  // Runs ShowModalCore with ModalOwner and the owner's ModalCount set for
  // the time of the run, also when it throws.
  int32_t ShowModal(TFormServices* Owner);
  // A modal run over this window or an open menu of it.
  bool IsBusy();

  // The zero rectangle for nil services.
  static TRect BoundsOf(TFormServices* Services);
  static void SaveFormPosition(String& Text, TFormServices* Services, const TRect& Reference);
  static void LoadFormPosition(TFormServices* Services, const String& Text, const TRect& Reference,
                               int32_t DefaultWidth, int32_t DefaultHeight);

 protected:
  void Cleanup() override;
};

// The number of living services objects.
int32_t LiveFormServicesCount();

// A placement text read field by field.
struct TFormPlacement {
  int32_t DX = 0, DY = 0;
  int32_t Width = 0, Height = 0;
  bool Maximized = false;
};
// Limits of a placement's fields: offsets within +-kMaxPlacementOffset,
// sizes from 1 to kMaxPlacementSize. Beyond them a field is malformed.
inline constexpr int32_t kMaxPlacementOffset = 1 << 20;
inline constexpr int32_t kMaxPlacementSize = 1 << 20;
TFormPlacement ParseFormPlacement(const String& Text, int32_t DefaultWidth, int32_t DefaultHeight);
String FormPlacementText(const TFormPlacement& P);
// The window's bounds for a placement about a reference rectangle.
TRect PlacementBounds(const TFormPlacement& P, const TRect& Reference);
// Where KeepOnMonitor puts bounds among these work areas; false when they
// stay. An empty list of work areas leaves them.
bool KeepBoundsOnMonitors(TRect& Bounds, const std::vector<TRect>& WorkAreas, const TRect& MainWorkArea,
                          bool Center);

// ---- the factory ----

// Makes the services of a new window of a kind with the theme's background
// colour (0x00RRGGBB); the drawn form services install theirs at start.
using TFormServicesFactory = std::function<TFormServices*(uint8_t Kind, uint32_t Background)>;
TFormServicesFactory& FormServicesFactory();
// The dark-mode setting new windows are made with.
bool GetDarkModeSetting();
void SetDarkModeSetting(bool Dark);
// New services (one reference to the caller) or nil without a factory; with
// DefaultPos the window takes the default position.
TFormServices* GetFormServices(uint8_t Kind, bool DefaultPos);
// The services of the window the control lives in, nil outside one.
TFormServices* GetControlFormServices(TFrameControl* Control);
// Pops the description up at the screen point through the services' menu
// services; an owned description that cannot be shown is released. True
// when it was asked for.
bool ShowPopupMenu(TFormServices* Services, TMenuDesc* Desc, int32_t X, int32_t Y, bool Owned);

// ---- window content ----

class TFormComponent : public TFrameControl {
 public:
  // A child of the owner; with ACreateControls CreateControls runs, with
  // Activate the component becomes the owner's active child.
  TFormComponent(TFrameControl* AOwner, bool AFitToOwner, bool ACreateControls = true, bool Activate = true);

  TFrameControl* Owner = nullptr;
  TFormServices* FormServices = nullptr;  // of the owner's window at creation
  int32_t MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
  bool FitToOwner = false;

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  virtual void CreateControls() {}

  void SetFitToOwner(bool Fit);
  void SetMargins(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);

 private:
  void Fit();
};
