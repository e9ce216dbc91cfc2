/*
 * Builds drawn windows and their popups, and maps the form-services interface onto them. The
 * constructor wires a form, a root control and the services together with plain pointers and
 * callbacks, so whichever side goes first has to clear the other's pointer in its Cleanup. Keys
 * run from the form through RouteKey to the newest popup or to the window's own root control. Size
 * changes reach the root through OnResize. A popup is linked twice, by its PopupOwner and by an
 * entry in the owner's Popups, and the closing paths undo both. Painting is batched by the form's
 * update lock, which several methods raise around their work.
 */
#include "controls/tqDrawFormServices.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "controls/tqFrameControlStyles.h"
#include "controls/tqMenuServices.h"
#include "imaging/tqImage.h"
#include "imaging/tqPixelFormat.h"
#include "platform/tqTextInputClient.h"
#include "platform/win32/winDesktops.h"

namespace {

// A lock of the form for the time of a scope.
struct TFormLock {
  // A null form makes the whole scope a no-op, so callers need not test first.
  explicit TFormLock(TDrawFrameForm* F) : Form(F) {
    if (Form) Form->BeginUpdate();
  }
  ~TFormLock() {
    if (Form) Form->EndUpdate();
  }
  TDrawFrameForm* Form;
};

}  // namespace

// ---- root control ----

TControlStyles* TRootControl::GetStyles() {
  // The styles are looked up once and then kept, so a later change of DarkTheme or of the device's
  // DPI shows up only after ReleaseStyles. Without a frame or device the lookup uses 96 DPI.
  if (!Styles) {
    int32_t dpiX = 96, dpiY = 96;
    if (Frame && Frame->Device) {
      dpiX = static_cast<int32_t>(std::lround(Frame->Device->DpiX));
      dpiY = static_cast<int32_t>(std::lround(Frame->Device->DpiY));
    }
    Styles = GetThemeControlStyles(DarkTheme ? stDarkTheme : stLightTheme, dpiX, dpiY);
    TRefObject::AddRef(Styles);
  }
  return Styles;
}

// The field is nil before the reference is dropped, so a later GetStyles looks the styles up
// afresh.
void TRootControl::ReleaseStyles() { TRefObject::Free(std::exchange(Styles, nullptr)); }

// ---- shadow ----

uint8_t ShadowRamp(double T) {
  // Two parabolas that meet at 128 make a soft S-shaped ramp: 0 gives 0, 64 gives 32, 128 gives
  // 128, 192 gives 224 and 255 gives 255.
  if (T <= 128) return static_cast<uint8_t>(std::nearbyint(T * T / 128));
  return static_cast<uint8_t>(255 - std::nearbyint((255 - T) * (255 - T) / 128));
}

// One row of column alphas is made first; the top and bottom bands are that row scaled by a
// vertical ramp, and the rows between copy just its two ends. Everything inside the bands keeps
// the initial 0. An empty size gives an empty vector.
std::vector<uint8_t> ShadowAlphas(int32_t Width, int32_t Height) {
  if (Width <= 0 || Height <= 0) return {};
  std::vector<uint8_t> out(static_cast<size_t>(Width) * Height, 0);
  // Half the width caps the ramp, so that the left and right ends never write the same column.
  // With radius 8 the columns from the edge inwards begin 0, 8, 32, and column 4 has 127.
  const int32_t n = std::min(kShadowRadius, Width / 2);
  std::vector<uint8_t> edge(static_cast<size_t>(Width), 255);
  for (int32_t x = 0; x < n; ++x) {
    const uint8_t a = ShadowRamp(x * 255.0 / kShadowRadius);
    edge[static_cast<size_t>(x)] = a;
    edge[static_cast<size_t>(Width - 1 - x)] = a;
  }
  const int32_t m = std::min(kShadowRadius, Height / 2);
  auto row = [&](int32_t y) { return out.data() + static_cast<size_t>(y) * Width; };
  for (int32_t y = 0; y < m; ++y) {
    // The vertical factor is out of 256, not 255, to suit the division below. Row 4 gives
    // ShadowRamp(128) = 128, so at column 4 the alpha is 127 * 128 / 256 = 63, and far from the
    // corners it is 255 * 128 / 256 = 127.
    const int32_t f = ShadowRamp(y * 256.0 / kShadowRadius);
    for (int32_t x = 0; x < Width; ++x) {
      const uint8_t a = static_cast<uint8_t>(edge[static_cast<size_t>(x)] * f / 256);
      row(y)[x] = a;
      row(Height - 1 - y)[x] = a;
    }
  }
  // The corners are already done by the bands above; these rows need just the n columns at either
  // side.
  for (int32_t y = m; y < Height - m; ++y)
    for (int32_t x = 0; x < n; ++x) {
      row(y)[x] = edge[static_cast<size_t>(x)];
      row(y)[Width - 1 - x] = edge[static_cast<size_t>(Width - 1 - x)];
    }
  return out;
}

namespace {

// A borderless window around the popup with the black shadow as its
// layered image.
TTqForm* MakeShadow(const TRect& PopupBounds, TTqForm* Owner) {
  // Growing the popup's rectangle by the radius on every side puts the transparent middle of the
  // shadow exactly under the popup: a 100 x 50 popup gets a 116 x 66 shadow window.
  const TRect r{PopupBounds.Left - kShadowRadius, PopupBounds.Top - kShadowRadius, PopupBounds.Right + kShadowRadius,
                PopupBounds.Bottom + kShadowRadius};
  auto* shadow = new TTqForm;
  shadow->SetBorderStyle(bsNone);
  shadow->SetShowInTaskbar(false);
  shadow->SetBounds(r);
  const std::vector<uint8_t> alphas = ShadowAlphas(r.Width(), r.Height());
  std::vector<uint8_t> bgra(alphas.size() * 4, 0);
  // Only the alpha byte is set. Blue, green and red stay 0, which is black at any alpha,
  // premultiplied or not.
  for (size_t i = 0; i < alphas.size(); ++i) bgra[i * 4 + 3] = alphas[i];
  HostPixels px;
  px.Bits = bgra.data();
  px.Stride = static_cast<intptr_t>(r.Width()) * 4;
  px.Width = r.Width();
  px.Height = r.Height();
  px.BitCount = 32;
  // Without a compositor the controller answers false and the window stays
  // hidden: an opaque black frame would be worse than no shadow.
  if (shadow->Controller && shadow->Controller->SetLayeredImage(px, kShadowOpacity)) shadow->Show(Owner);
  // The caller owns the window, whether it was shown or not; FreeShadow deals with both.
  return shadow;
}

}  // namespace

// ---- form ----

void TServiceForm::FreeShadow() {
  // The field is cleared before Hide, so a nested call finds nothing left to free.
  if (TTqForm* s = std::exchange(Shadow, nullptr)) {
    s->Hide();
    TRefObject::Free(s);
  }
}

// The list is read again on every turn, because closing a popup can run handlers that change it.
// The popup is off the list and has lost its PopupOwner before Close, so its own hide handling has
// no link left to undo.
void TServiceForm::ClosePopups() {
  if (!Services) return;
  while (!Services->Popups.empty()) {
    TDrawFormServices* p = Services->Popups.back();
    Services->Popups.pop_back();
    p->PopupOwner = nullptr;
    if (p->Form) {
      p->Form->FreeShadow();
      p->Form->Close();
    }
  }
}

// Losing and gaining activation both close the popups, as does a press outside the client area.
// The lock ends before the inherited handler is called, so that one does not run under it.
void TServiceForm::Changed(uint8_t Kind) {
  {
    TFormLock lock(this);
    switch (Kind) {
      case fcActivated:
      case fcDeactivated:
      case fcNonClientPress: ClosePopups(); break;
      case fcVisibility:
        // A window that is hidden by whatever path takes its shadow and popups along, and leaves
        // its owner's list. Without that last step RouteKey would go on sending the owner's keys
        // to a hidden popup.
        if (!Visible) {
          FreeShadow();
          ClosePopups();
          if (Services && Services->PopupOwner) {
            Services->PopupOwner->RemovePopup(Services);
            Services->PopupOwner = nullptr;
          }
        }
        break;
      default: break;
    }
  }
  TDrawFrameForm::Changed(Kind);
}

// When the new rectangle is too small, the edge that is being dragged gives way and the opposite
// one stays. With a minimum width of 200 and a window from 100 to 400, dragging the left edge to
// 250 leaves 150, so Left becomes 400 - 200 = 200; dragging the right edge to 250 makes Right 100
// + 200 = 300.
void TServiceForm::AdjustBounds(TRect& Rect) {
  TDrawFrameForm::AdjustBounds(Rect);
  if (!Services) return;
  const TPoint min = Services->MinSize;
  if (min.X > 0 && Rect.Width() < min.X) {
    if (BoundsRect.Left >= Rect.Left)
      Rect.Right = Rect.Left + min.X;
    else
      Rect.Left = Rect.Right - min.X;
  }
  if (min.Y > 0 && Rect.Height() < min.Y) {
    if (BoundsRect.Top >= Rect.Top)
      Rect.Bottom = Rect.Top + min.Y;
    else
      Rect.Top = Rect.Bottom - min.Y;
  }
}

// The handler can refuse the close by answering false. Otherwise the main window is freed, while
// others are just hidden and can be shown again.
void TServiceForm::CloseQuery(int32_t& Action) {
  if (Services && Services->OnCloseQuery && !Services->OnCloseQuery()) {
    Action = caNone;
    return;
  }
  Action = Services && Services->IsMain ? caFree : caHide;
}

void TServiceForm::MouseEvent(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Kind) {
  // A press anywhere in the owner closes its popups; the click still goes
  // to the owner's controls.
  if (Kind == mkDown && Services && !Services->Popups.empty()) {
    // This runs before the inherited method looks at InputDisabled, so a press on a disabled owner
    // closes its popups too. The lock gathers the changes into one pass.
    TFormLock lock(this);
    ClosePopups();
  }
  TDrawFrameForm::MouseEvent(Shift, X, Y, Button, Kind);
}

void TServiceForm::Cleanup() {
  ClosePopups();
  FreeShadow();
  // The controls go before the styles. The loop relies on a freed child taking itself out of
  // Children.
  if (Root) {
    while (!Root->Children.empty()) TRefObject::Free(Root->Children.back());
    Root->ReleaseStyles();
  }
  // The services can outlive the window, so they lose their pointer to it here and are taken off
  // their owner's list.
  if (TDrawFormServices* s = std::exchange(Services, nullptr)) {
    s->Form = nullptr;
    if (s->PopupOwner) {
      s->PopupOwner->RemovePopup(s);
      s->PopupOwner = nullptr;
    }
  }
  // The callbacks hold plain pointers to the root control and the services, so they go before Root
  // is freed.
  OnKey = nullptr;
  OnResize = nullptr;
  OnMoved = nullptr;
  TRefObject::Free(std::exchange(Root, nullptr));
  TDrawFrameForm::Cleanup();
}

// ---- services ----

TDrawFormServices::TDrawFormServices(uint8_t AKind) : TFormServices(AKind) {
  auto* form = new TServiceForm(false);
  switch (AKind) {
    case 1: form->SetBorderIcons(form->BorderIcons & ~biMinimize); break;
    case 2: form->SetBorderStyle(bsSingle); break;
    case 3:
      form->SetBorderStyle(bsSingle);
      form->SetBorderIcons(biSystemMenu);
      break;
    case 4: form->SetBorderIcons(biSystemMenu | biMaximize); break;
    case 5:
    case 6: form->SetBorderStyle(bsPopup); break;
    default: break;
  }
  form->SetShowInTaskbar(AKind != 3 && AKind != 4 && AKind != 5 && AKind != 6);
  PosHelper = new TFormPosHelper(form);
  auto* root = new TRootControl(form->RootFrame->InsertFrame(0));
  root->DarkTheme = GetDarkModeSetting();
  // OnKey is the last step of the key path: the form's handler calls RouteKey, which picks this
  // window's OnKey or a popup's, and that hands the key to the root control.
  OnKey = [root](TKeyboardData& Key) { root->DispatchKey(Key); };
  form->OnKey = [this](TDrawFrameForm*, TKeyboardData& Key) { RouteKey(Key); };
  form->OnResize = [root](TDrawFrameForm*, int32_t W, int32_t H) { root->SetSize(W, H); };
  form->OnMoved = [root](TDrawFrameForm*) { root->Moved(); };
  // The form already has a size at this point, and OnResize reports just later changes, so the
  // root is sized once by hand.
  int32_t w = 0, h = 0;
  form->GetClientSize(w, h);
  root->SetSize(w, h);
  SetControl(root);
  form->Root = root;
  form->Services = this;
  Form = form;
  DesktopHook = new TDesktopChangeHook([this](TDesktopChangeHook*, uint32_t, int64_t) { DesktopChanged(); });
}

void TDrawFormServices::Cleanup() {
  // This has to come while Form is still set: without a form SetTextInputClient returns at once,
  // and the client would keep a handler pointing at these services.
  SetTextInputClient(nullptr);
  TRefObject::Free(std::exchange(DesktopHook, nullptr));
  TRefObject::Free(std::exchange(PosHelper, nullptr));
  // Form is nil from here on, so calls that come back while the window goes do nothing.
  // ClosePopups needs the form's Services and therefore runs before that link is cut. With the
  // link gone, Hide no longer leaves the owner's list, which is why that is done below.
  if (TServiceForm* form = std::exchange(Form, nullptr)) {
    form->ClosePopups();
    form->Services = nullptr;
    form->Hide();
    // The control's tag goes with the tree; forget it first.
    SetControl(nullptr);
    TRefObject::Free(form);
  }
  if (PopupOwner) {
    PopupOwner->RemovePopup(this);
    PopupOwner = nullptr;
  }
  for (TDrawFormServices* p : Popups) p->PopupOwner = nullptr;
  Popups.clear();
  TFormServices::Cleanup();
  TRefObject::Free(std::exchange(MenuServices, nullptr));
}

// A popup that is not listed is ignored; ClosePopups may have taken it out already.
void TDrawFormServices::RemovePopup(TDrawFormServices* Popup) {
  auto it = std::find(Popups.begin(), Popups.end(), Popup);
  if (it != Popups.end()) Popups.erase(it);
}

HWND TDrawFormServices::DropWindow() { return Form && Form->Controller ? Form->Controller->GetHandle() : 0; }

void TDrawFormServices::SetEnabled(bool Value) {
  if (Value == Enabled) return;
  Enabled = Value;
  // InputDisabled stops the form's mouse, wheel and hover handling but not its keys; those are
  // held back in RouteKey by Enabled.
  if (Form) Form->InputDisabled = !Value;
}

void TDrawFormServices::GetCaption(String& Text) { Text = Form ? Form->Caption : String(); }
void TDrawFormServices::SetCaption(const String& Text) {
  if (Form) Form->SetCaption(Text);
}

bool TDrawFormServices::GetState(int32_t StateKind) {
  if (!Form) return false;
  switch (StateKind) {
    case fsVisible: return Form->Visible;
    case fsMinimized: return (Form->WindowState & wsMinimized) != 0;
    case fsMaximized: return (Form->WindowState & wsMaximized) != 0;
    case fsFullScreen: return Form->GetFullScreen();
    case fsSurfaceMode: return Form->IsAccelerated();
    default: return false;
  }
}

void TDrawFormServices::SetState(int32_t StateKind, bool Value) {
  if (!Form) return;
  switch (StateKind) {
    case fsVisible:
      if (Form->Visible != Value) Form->SetVisible(Value);
      break;
    case fsMinimized:
    case fsMaximized: {
      // Only the one bit changes, so a maximized window that is minimized keeps its maximized bit
      // for when it comes back.
      const uint8_t bit = StateKind == fsMinimized ? wsMinimized : wsMaximized;
      Form->SetWindowState(Value ? (Form->WindowState | bit) : (Form->WindowState & ~bit));
      break;
    }
    case fsFullScreen:
      if (Form->GetFullScreen() != Value) {
        Form->SetFullScreen(Value);
        int32_t w = 0, h = 0;
        Form->GetClientSize(w, h);
        if (Form->Root) Form->Root->SetSize(w, h);
      }
      break;
    case fsSurfaceMode: Form->SetAccelerated(Value); break;
    default: break;
  }
}

void TDrawFormServices::GetBoundsRect(TRect& R) { R = Form ? Form->BoundsRect : TRect{}; }
void TDrawFormServices::SetBoundsRect(const TRect& R) {
  if (Form) Form->SetBounds(R);
}
bool TDrawFormServices::IsActive() { return Form && Form->IsActive(); }
bool TDrawFormServices::IsKeyDown(uint32_t VirtualKey) {
  return Form && Form->Controller && Form->Controller->IsKeyDown(VirtualKey);
}

TMenuServices* TDrawFormServices::GetMenuServices() {
  // Made on first use. When no factory is installed, or it answers nil, nothing is stored and the
  // next call tries again.
  if (MenuServices || !Form) return MenuServices;
  TMenuServicesFactory& factory = MenuServicesFactory();
  if (!factory) return nullptr;
  const uintptr_t handle = Form->Controller ? static_cast<uintptr_t>(Form->Controller->GetHandle()) : 0;
  MenuServices = factory(handle, Form->Root ? Form->Root->GetStyles() : nullptr);
  if (MenuServices)
    MenuServices->OnMenuHeightChanged = [this](TMenuServices* Sender) {
      // UpdateSurface ends in OnResize, so the root control is fitted to the client area the new
      // menu height leaves.
      if (Sender == MenuServices && Form) Form->UpdateSurface(true);
    };
  return MenuServices;
}

void TDrawFormServices::SetDefaultCursor(int32_t Id) {
  DefaultCursor = Id;
  if (Form) Form->DefaultCursor = Id;
}

int32_t TDrawFormServices::ShowModalCore(TFormServices* Owner) {
  // Reset first, so a window that is closed other than through Close answers 0.
  ModalResult = 0;
  if (!Form) return 0;
  // Handlers in the modal loop may release these services; the reference keeps ModalResult
  // readable afterwards.
  auto hold = TRefPtr<TDrawFormServices>::Share(this);
  auto* owner = dynamic_cast<TDrawFormServices*>(Owner);
  Form->ShowModal(owner ? owner->Form : nullptr);
  return ModalResult;
}

void TDrawFormServices::Close(int32_t Result) {
  if (!Form) {
    ModalResult = 0;
    return;
  }
  ModalResult = static_cast<uint8_t>(Result);
  Form->Close();
}

void TDrawFormServices::SetLayeredImage(TImage* Image, bool Owned, double Opacity) {
  // With Owned the caller's reference is taken over at once, so that every early return below
  // still releases it.
  TRefPtr<TImage> held = Owned ? TRefPtr<TImage>::Adopt(Image) : TRefPtr<TImage>::Share(Image);
  if (!Image || !Image->Store || !Form || !Form->Controller) return;
  auto* bitmap = dynamic_cast<TDirectBitmap*>(Image->Store->GetBitmap(0, pfA8R8G8B8(), TDirectBitmap::ClassInfo()));
  if (!bitmap || bitmap->BytesPerPixel() != 4 || bitmap->Width < 1 || bitmap->Height < 1) return;
  // Blue, green, red, alpha rows one after another, as the window takes them.
  std::vector<uint8_t> rows(size_t(bitmap->Width) * size_t(bitmap->Height) * 4);
  // The bitmap keeps its rows separately, so they are copied into one block with a stride of Width
  // * 4.
  for (int32_t y = 0; y < bitmap->Height; ++y)
    std::memcpy(rows.data() + size_t(y) * size_t(bitmap->Width) * 4, bitmap->Rows32[size_t(y)].data(),
                size_t(bitmap->Width) * 4);
  const HostPixels pixels{rows.data(), intptr_t(bitmap->Width) * 4, bitmap->Width, bitmap->Height, 32};
  // Opacity 1 becomes 256 and 0.25 becomes 64.
  Form->Controller->SetLayeredImage(pixels, static_cast<int32_t>(std::nearbyint(Opacity * 256)));
}

void TDrawFormServices::ProcessUpdates() {
  if (!Form) return;
  // Raising and lowering the lock runs a pass if no other level is held; inside an outer lock the
  // work waits for that one.
  Form->BeginUpdate(1);
  Form->EndUpdate();
}

void TDrawFormServices::GetRestoredBounds(TRect& R) {
  R = PosHelper ? PosHelper->NormalBounds : TRect{};
}

bool TDrawFormServices::ShowOwned(TFormServices* Owner) {
  if (!Form || Form->Visible) return false;
  auto* owner = dynamic_cast<TDrawFormServices*>(Owner);
  if (owner && owner->Form) {
    // The owner is set before Show, but the popup joins the list only once it is visible. An
    // activation change of the owner during Show thus does not find it among the popups to close.
    PopupOwner = owner;
    Form->Show(owner->Form);
    if (Form && Form->Visible) {
      Form->FreeShadow();
      Form->Shadow = MakeShadow(Form->BoundsRect, owner->Form);
      owner->Popups.push_back(this);
    } else {
      PopupOwner = nullptr;
    }
  } else {
    Form->Show(nullptr);
  }
  return true;
}

void TDrawFormServices::RouteKey(TKeyboardData& Key) {
  if (!Popups.empty()) {
    TDrawFormServices* p = Popups.back();
    // The key may close and release the popup. The reference is declared before the lock, so it
    // outlives it. A disabled popup swallows the key; it does not fall back to the owner.
    auto hold = TRefPtr<TDrawFormServices>::Share(p);
    TFormLock lock(p->Form);
    if (p->Enabled && p->OnKey) p->OnKey(Key);
    return;
  }
  if (Enabled && OnKey) OnKey(Key);
}

void TDrawFormServices::DesktopChanged() {
  if (TRootControl* root = Root())
    for (TFrameControl* c : root->Children) c->Invalidate();
  ProcessUpdates();
}

void TDrawFormServices::SetTextInputClient(TTextInputClient* Client) {
  if (!Form || !Form->Controller) return;
  if (Client == HookedClient && Client == Form->Controller->TextInputClient) return;
  // Levels taken for the old client's key input are given back here, because its end notice will
  // no longer reach this handler and the form would stay locked.
  while (CompositionLock > 0) {
    --CompositionLock;
    Form->EndUpdate();
  }
  if (HookedClient) {
    // The old client gets back the handler it had before it was hooked, and then the reference
    // taken below is dropped.
    HookedClient->OnNotify = SavedTextInputNotify;
    TRefObject::Free(std::exchange(HookedClient, nullptr));
  }
  SavedTextInputNotify = nullptr;
  Form->Controller->SetTextInputClient(Client);
  if (!Client) return;
  HookedClient = Client;
  TRefObject::AddRef(Client);
  SavedTextInputNotify = Client->OnNotify;
  // The handler wraps the client's own one, which is still called last. Between the begin and end
  // notices the form stays locked, so the steps of one input are painted together. An end without
  // a begin is ignored, which keeps the lock balanced.
  Client->OnNotify = [this](TTextInputClient* Sender, int32_t Kind, int64_t Param) {
    if (Form && Sender == HookedClient) {
      if (Kind == tnKeyInputBegins) {
        Form->BeginUpdate();
        ++CompositionLock;
      } else if (Kind == tnKeyInputEnds && CompositionLock > 0) {
        --CompositionLock;
        Form->EndUpdate();
      }
    }
    if (SavedTextInputNotify) SavedTextInputNotify(Sender, Kind, Param);
  };
}

TTextInputClient* TDrawFormServices::GetTextInputClient() {
  return Form && Form->Controller ? Form->Controller->TextInputClient : nullptr;
}

void TDrawFormServices::UpdateComposition(const TCompositionInfo& Info) {
  if (!Form || !Form->Controller) return;
  if (!Info.Active) {
    Form->Controller->UpdateComposition(nullptr);
    return;
  }
  TPoint p = Info.Position;
  // The position arrives in screen coordinates, and the controller gets it relative to the root
  // control.
  if (TRootControl* root = Root()) p = root->ScreenToClient(p.X, p.Y);
  Form->Controller->UpdateComposition(&p);
}

void TDrawFormServices::SetTaskbarProgress(uint8_t State, float Value) {
  if (Form && Form->Controller) Form->Controller->SetTaskbarProgress(State, Value);
}

// ---- factory ----

TFormServices* CreateDrawFormServices(uint8_t Kind, uint32_t Background) {
  SetFormBackgroundColor(Background);
  return new TDrawFormServices(Kind);
}

void InstallDrawFormServices() {
  FormServicesFactory() = [](uint8_t Kind, uint32_t Background) { return CreateDrawFormServices(Kind, Background); };
}
