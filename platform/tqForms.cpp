/*
 * Keeps the state of forms in step with the controllers that stand for their windows, and turns
 * raw window messages into mouse, wheel and key callbacks. A setter asks the controller first; if
 * it declines or there is none, the form applies the change itself through ApplyChanges, which
 * stores the values and then announces those that differ through Changed. Live forms hang in one
 * linked list that takes no lock and holds no references. Wheel movement gathers in one total
 * shared by the windows, whereas the key translation keeps its memory in a state the caller passes
 * in.
 */
#include "platform/tqForms.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "core/text/tqUnicode.h"
#include "platform/tqApplication.h"
#include "platform/tqTextInputClient.h"
#include "platform/win32/winKeys.h"
#include "platform/win32/winWndAPI.h"

TFormControllerFactory DefaultFormControllerFactory;

namespace {

// Newest form first, linked through Next; a form enters in its constructor and leaves in Cleanup.
TTqForm* Forms = nullptr;
int32_t FormCount = 0;
// Tells a background set to black, which is 0, from one that was not set.
bool BackgroundSet = false;
uint32_t BackgroundRgb = 0;
// Movement short of a full notch; between messages it stays within -119 to 119.
int32_t WheelAccumulator = 0;

// Code page 437: the graphic characters of 1 to 31, then 127 to 255.
constexpr char16_t kCp437Low[] = u"\0☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
constexpr char16_t kCp437High[130] =
    u"⌂ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    u"αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
// 129 characters for the codes 127 to 255 and the closing null. A lost character would shift those
// after it, as the index is the code less 127.
static_assert(sizeof(kCp437High) / sizeof(char16_t) == 130);

// The cast to 16 bits keeps the sign: a point left of or above the origin is negative, so 0xFFFF
// reads as -1.
int32_t SignedLow(intptr_t v) { return static_cast<int16_t>(v & 0xFFFF); }
int32_t SignedHigh(intptr_t v) { return static_cast<int16_t>((v >> 16) & 0xFFFF); }

// The digit of a keypad key with Num Lock on or off; -1 for any other key.
int32_t KeypadDigit(uint32_t Key) {
  // With Num Lock on the keypad sends codes of its own, 0x67 giving 7; with it off the same keys
  // arrive as the navigation keys below.
  if (Key >= 0x60 && Key <= 0x69) return int32_t(Key - 0x60);
  switch (Key) {
    case 0x2D: return 0;  // Insert
    case 0x23: return 1;  // End
    case 0x28: return 2;  // Down
    case 0x22: return 3;  // Page Down
    case 0x25: return 4;  // Left
    case 0x0C: return 5;  // Clear
    case 0x27: return 6;  // Right
    case 0x24: return 7;  // Home
    case 0x26: return 8;  // Up
    case 0x21: return 9;  // Page Up
    default: return -1;
  }
}

}  // namespace

// ---- TFormController ----

TFormController::TFormController(TTqForm* AForm) : Form(AForm) {}

bool TFormController::ContainsScreenPoint(const TPoint& P) {
  const TPoint c = ScreenToClient(P);
  TRect r;
  GetClientRect(r);
  // The right and bottom edges lie outside: in an area 100 wide, x = 99 is in and x = 100 is not.
  return c.X >= r.Left && c.X < r.Right && c.Y >= r.Top && c.Y < r.Bottom;
}

// While the modal child is visible a close is simply turned down. Once it is hidden or gone its
// ShowModal loop is still unwinding, so the request is noted and carried out when that loop ends.
bool TFormController::HeldByModalChild() {
  if (!ModalChild) return false;
  if (!ModalChild->Form || !ModalChild->Form->Visible) CloseAfterModal = true;
  return true;
}

void TFormController::Close() {
  if (!Form) return;
  int32_t action = caNone;
  // While held, action stays caNone and nothing below happens.
  if (!HeldByModalChild()) Form->CloseQuery(action);
  if (action == caHide || action == caFree) Form->Hide();
  // Freeing needs the window's posted message; a form without a window stays.
  if (action == caMinimize) Form->SetWindowState(wsMinimized);
}

void TFormController::GetClientRect(TRect& Rect) {
  // Without a window there is no frame to subtract, so the client area is the form's full size.
  Rect = Form ? TRect{0, 0, Form->GetWidth(), Form->GetHeight()} : TRect{};
}

bool TFormController::IsActive() { return Form && Form->Active; }

uint32_t TFormController::GetBackgroundColor() {
  uint32_t rgb = 0;
  // Opaque white while no colour is set; otherwise the colour made opaque, 0x102030 becoming
  // 0xFF102030.
  if (!GetFormBackgroundColor(rgb)) return 0xFFFFFFFF;
  return 0xFF000000u | rgb;
}

void TFormController::ShowModal(TFormController* Owner) {
  if (Owner) {
    // An owner has one modal child at a time; a second call returns without showing its form.
    if (Owner->ModalChild) return;
    Owner->ModalChild = this;
  }
  // Undoes the hold on the owner on each way out of the loop, also when a message handler throws.
  struct Restore {
    TFormController* Owner;
    ~Restore() {
      if (!Owner) return;
      // Cleared before Activate, because ApplyChanges refuses an activation while a modal child is
      // set.
      Owner->ModalChild = nullptr;
      Owner->Activate();
      // Comes last and clears the note first, so a close asked for during the modal loop is
      // repeated once, with the owner free again.
      if (std::exchange(Owner->CloseAfterModal, false)) Owner->CloseAgain();
    }
  } restore{Owner};
  if (Form) Form->SetVisible(true);
  // Form is tested anew on each turn: the form's Cleanup sets it to nil if a handled message frees
  // the form.
  while (Form && Form->Visible) {
    TApplication* app = Application();
    if (!app || app->GetTerminated()) break;
    app->HandleMessages();
    // Without this pause the loop would keep a processor busy while no message comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TFormController::ShowOwned(TFormController*) {
  if (Form) Form->SetVisible(true);
}

void TFormController::TextInputNotify(TTextInputClient* Sender, int32_t Kind, int64_t Param) {
  // Passes the notice on to the handler that ours displaced on the client.
  if (NextTextInputNotify) NextTextInputNotify(Sender, Kind, Param);
}

// Puts itself in front of the client's own notify handler and gives that handler back when it
// leaves. The installed callback captures this bare, so the client must be detached before the
// controller goes.
void TFormController::SetTextInputClient(TTextInputClient* Client) {
  if (Client == TextInputClient) return;
  if (TextInputClient) {
    InstallNotify(TextInputClient, std::move(NextTextInputNotify));
    // A moved-from function has an unspecified value, so it is emptied explicitly; a new client of
    // nil would otherwise leave it as it is.
    NextTextInputNotify = nullptr;
  }
  TextInputClient = Client;
  if (Client)
    NextTextInputNotify = InstallNotify(Client, [this](TTextInputClient* s, int32_t k, int64_t p) {
      TextInputNotify(s, k, p);
    });
  TextInputChanged();
}

void TFormController::ApplyChanges(const TFormUpdate* Updates, int32_t Count) {
  if (Form) Form->ApplyChanges(Updates, Count);
}

void TFormController::Changed(uint8_t Kind) {
  if (Form) Form->Changed(Kind);
}

void TFormController::Paint(const TRect& Rect) {
  if (Form) Form->Paint(Rect);
}

// ---- TTqForm ----

TTqForm::TTqForm(const TFormControllerFactory& Factory) {
  Events = new TEvents(this, 16);
  // The caller's factory goes before the default. When both are empty the form lives without a
  // controller, and its setters change the stored state alone.
  const TFormControllerFactory& make = Factory ? Factory : DefaultFormControllerFactory;
  Controller = make ? make(this) : nullptr;
  if (Controller) {
    Controller->Form = this;
    // The form starts from the bounds and colour its controller reports.
    Controller->GetBoundsRect(BoundsRect);
    Color = Controller->GetBackgroundColor();
  }
  AdjustData = new TAdjustBoundsData;
  Next = Forms;
  Forms = this;
  ++FormCount;
}

void TTqForm::Cleanup() {
  // Walks the links themselves, so removing the first form needs no special case. The form leaves
  // the list before anything is told, and a search by handle no longer finds it.
  for (TTqForm** p = &Forms; *p; p = &(*p)->Next)
    if (*p == this) {
      *p = Next;
      --FormCount;
      break;
    }
  Next = nullptr;
  // Sent while the controller and the owned objects still exist, so that listeners can use them.
  if (Events) Events->Notify(feDestroying, 0);
  // The list is taken out of the form first; an object that reaches for OwnedObjects while being
  // freed does not disturb the loop.
  for (TRefObject* o : std::exchange(OwnedObjects, {})) TRefObject::Free(o);
  // Both sides are unlinked before the controller is freed, so calls between the two during its
  // end find nil. A modal loop still running on it stops for the same reason.
  if (TFormController* c = std::exchange(Controller, nullptr)) {
    c->Form = nullptr;
    TRefObject::Free(c);
  }
  TRefObject::Free(std::exchange(Events, nullptr));
  TRefObject::Free(std::exchange(KeyData, nullptr));
  TRefObject::Free(std::exchange(MouseData, nullptr));
  TRefObject::Free(std::exchange(WheelData, nullptr));
  TRefObject::Free(std::exchange(AdjustData, nullptr));
  TRefObject::Cleanup();
}

void TTqForm::Changed(uint8_t Kind) {
  // Event numbers are the change kind plus one: kind 2 goes out as event 3.
  if (Events) Events->Notify(uint32_t(Kind) + 1, 0);
  if (Kind == fcSize) Resized();
}

void TTqForm::AdjustBounds(TRect& Rect) {
  if (!AdjustData) return;
  // Listeners get the address of this record and may rewrite its rectangle, which is read back
  // after the call.
  AdjustData->Rect = Rect;
  if (Events) Events->Notify(feAdjustBounds, reinterpret_cast<int64_t>(AdjustData));
  Rect = AdjustData->Rect;
}

void TTqForm::KeyEvent(uint8_t Shift, uint16_t& Key, uint8_t Kind) {
  // Made at the first key and reused until Cleanup.
  if (!KeyData) KeyData = new TKeybordData;
  KeyData->Shift = Shift;
  KeyData->Key = Key;
  KeyData->Kind = Kind;
  if (Events) Events->Notify(feKey, reinterpret_cast<int64_t>(KeyData));
  // A listener can replace the key; the caller sees the result in its own variable.
  Key = KeyData->Key;
}

void TTqForm::MouseEvent(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Kind) {
  if (!MouseData) MouseData = new TMouseData;
  MouseData->Shift = Shift;
  MouseData->X = X;
  MouseData->Y = Y;
  MouseData->Button = Button;
  MouseData->Kind = Kind;
  if (Events) Events->Notify(feMouse, reinterpret_cast<int64_t>(MouseData));
}

void TTqForm::MouseWheel(uint8_t Shift, int32_t X, int32_t Y, TWheelRecord& Wheel) {
  if (!WheelData) WheelData = new TMouseWheelData;
  WheelData->Shift = Shift;
  WheelData->X = X;
  WheelData->Y = Y;
  WheelData->Wheel = Wheel;
  if (Events) Events->Notify(feWheel, reinterpret_cast<int64_t>(WheelData));
  // The claimant alone goes back to the caller; other changes a listener makes to the record are
  // lost.
  Wheel.Claimant = WheelData->Wheel.Claimant;
}

void TTqForm::WheelNotches(uint8_t Shift, int32_t X, int32_t Y, int32_t Notches) {
  TWheelRecord wheel = MakeWheelRecord(Notches, 0, nullptr);
  MouseWheel(Shift, X, Y, wheel);
}

void TTqForm::ShowModal(TTqForm* Owner) {
  if (Visible || !Controller) return;
  ShownModeless = false;
  // The loop handles messages that may release the form; this reference keeps it until the loop
  // has returned.
  auto hold = TRefPtr<TTqForm>::Share(this);
  Controller->ShowModal(Owner ? Owner->Controller : nullptr);
}

void TTqForm::Show(TTqForm* Owner) {
  if (Visible || !Controller) return;
  Controller->ShowOwned(Owner ? Owner->Controller : nullptr);
  // Set after the call, because SetVisible, through which the base controller shows the form,
  // clears it.
  ShownModeless = true;
}

void TTqForm::SetBounds(const TRect& Rect) {
  if (Controller && Controller->SetBounds(Rect)) return;
  // Both parts go in one batch, so the whole rectangle is stored before the first listener hears
  // of the size.
  TFormUpdate u[2];
  u[0].Kind = fcSize;
  u[0].Width = Rect.Width();
  u[0].Height = Rect.Height();
  u[1].Kind = fcPosition;
  u[1].Left = Rect.Left;
  u[1].Top = Rect.Top;
  ApplyChanges(u, 2);
}

void TTqForm::SetCaption(const String& Text) {
  if (Controller && Controller->SetCaption(Text)) return;
  TFormUpdate u;
  u.Kind = fcCaption;
  u.Caption = Text;
  ApplyChanges(&u, 1);
}

void TTqForm::SetCursor(int32_t Id) {
  if (Controller && Controller->SetCursor(Id)) return;
  TFormUpdate u;
  u.Kind = fcCursor;
  u.Cursor = Id;
  ApplyChanges(&u, 1);
}

void TTqForm::SetVisible(bool Value) {
  ShownModeless = false;
  if (Controller && Controller->SetVisible(Value)) return;
  TFormUpdate u;
  u.Kind = fcVisibility;
  u.Visible = Value;
  ApplyChanges(&u, 1);
}

void TTqForm::SetShowInTaskbar(bool Value) {
  if (Controller && Controller->SetShowInTaskbar(Value)) return;
  TFormUpdate u;
  u.Kind = fcShowInTaskbar;
  u.ShowInTaskbar = Value;
  ApplyChanges(&u, 1);
}

void TTqForm::SetTopMost(bool Value) {
  if (Controller && Controller->SetTopMost(Value)) return;
  TFormUpdate u;
  u.Kind = fcTopMost;
  u.TopMost = Value;
  ApplyChanges(&u, 1);
}

void TTqForm::SetWindowState(uint8_t Value) {
  if (Controller && Controller->SetWindowState(Value)) return;
  TFormUpdate u;
  u.Kind = fcWindowState;
  u.WindowState = Value;
  ApplyChanges(&u, 1);
}

void TTqForm::SetBorderStyle(uint8_t Value) {
  if (Controller && Controller->SetBorderStyle(Value)) return;
  TFormUpdate u;
  u.Kind = fcBorderStyle;
  u.BorderStyle = Value;
  ApplyChanges(&u, 1);
}

void TTqForm::SetBorderIcons(uint8_t Value) {
  if (Controller && Controller->SetBorderIcons(Value)) return;
  TFormUpdate u;
  u.Kind = fcBorderIcons;
  u.BorderIcons = Value;
  ApplyChanges(&u, 1);
}

void TTqForm::SetFullScreen(bool Value) {
  // Full screen is not kept in the form: without a controller the request has no effect and the
  // getter answers false.
  if (Controller) Controller->SetFullScreen(Value);
}
bool TTqForm::GetFullScreen() { return Controller && Controller->GetFullScreen(); }
bool TTqForm::IsActive() { return Controller ? Controller->IsActive() : Active; }
bool TTqForm::IsMouseCaptured() { return Controller && Controller->IsMouseCaptured(); }
void TTqForm::Activate() {
  if (Controller) Controller->Activate();
}

void TTqForm::Close() {
  // Ignored while a modal child is set, without the note for later that the controller's own Close
  // may make.
  if (Controller && !Controller->ModalChild) Controller->Close();
}

TPoint TTqForm::ClientToScreen(const TPoint& P) { return Controller ? Controller->ClientToScreen(P) : P; }

bool TTqForm::ContainsScreenPoint(int32_t X, int32_t Y) {
  return Controller && Controller->ContainsScreenPoint(TPoint{X, Y});
}

void TTqForm::GetClientSize(int32_t& Width, int32_t& Height) {
  TRect r;
  if (Controller) Controller->GetClientRect(r);
  Width = r.Width();
  Height = r.Height();
}

void TTqForm::SetClientSize(int32_t Width, int32_t Height) {
  // The top left stays and each side is at least 1: asking for 0 x 50 gives 1 x 50.
  SetBounds(TRect{BoundsRect.Left, BoundsRect.Top, BoundsRect.Left + std::max(Width, 1),
                  BoundsRect.Top + std::max(Height, 1)});
}

void TTqForm::ApplyChanges(const TFormUpdate* Updates, int32_t Count) {
  if (!Updates || Count <= 0) return;
  // The flags below have room for four; further entries are dropped. Of two entries of one kind
  // the first wins, since it is stored last.
  if (Count > 4) Count = 4;
  bool changed[4] = {false, false, false, false};
  // Stored from the last to the first, announced from the first to the last.
  for (int32_t i = Count - 1; i >= 0; --i) {
    const TFormUpdate& u = Updates[i];
    bool& c = changed[i];
    switch (u.Kind) {
      case fcActivated:
        if (Active) break;
        if (Controller && Controller->ModalChild) {
          // The modal form keeps the input: it comes to the front instead.
          Controller->ModalChild->Activate();
          Controller->ModalChild->Flash();
          // The flag stays false, so the refused activation is neither stored nor announced.
          break;
        }
        Active = c = true;
        break;
      case fcDeactivated:
        if (!Active) break;
        Active = false;
        c = true;
        break;
      case fcCaption:
        if (Caption != u.Caption) Caption = u.Caption, c = true;
        break;
      case fcCursor:
        if (Cursor != u.Cursor) Cursor = u.Cursor, c = true;
        break;
      case fcVisibility:
        if (Visible != (u.Visible != 0)) Visible = u.Visible != 0, c = true;
        break;
      case fcPosition:
        if (BoundsRect.Left != u.Left || BoundsRect.Top != u.Top) {
          // Read before the rectangle is overwritten, so a move keeps the size: (10, 10, 110, 60)
          // moved to 0, 0 becomes (0, 0, 100, 50).
          const int32_t w = BoundsRect.Width(), h = BoundsRect.Height();
          BoundsRect = TRect{u.Left, u.Top, u.Left + w, u.Top + h};
          c = true;
        }
        break;
      case fcSize:
        if (BoundsRect.Width() != u.Width || BoundsRect.Height() != u.Height) {
          BoundsRect.Right = BoundsRect.Left + u.Width;
          BoundsRect.Bottom = BoundsRect.Top + u.Height;
          c = true;
        }
        break;
      case fcShowInTaskbar:
        if (ShowInTaskbar != (u.ShowInTaskbar != 0)) ShowInTaskbar = u.ShowInTaskbar != 0, c = true;
        break;
      case fcTopMost:
        if (TopMost != (u.TopMost != 0)) TopMost = u.TopMost != 0, c = true;
        break;
      case fcWindowState:
        if (WindowState != u.WindowState) WindowState = u.WindowState, c = true;
        break;
      case fcBorderStyle:
        if (BorderStyle != u.BorderStyle) BorderStyle = u.BorderStyle, c = true;
        break;
      case fcBorderIcons:
        if (BorderIcons != u.BorderIcons) BorderIcons = u.BorderIcons, c = true;
        break;
      default:
        break;
    }
  }
  // A listener may release the form during the announcements, and those still to come need it.
  auto hold = TRefPtr<TTqForm>::Share(this);
  for (int32_t i = 0; i < Count; ++i)
    if (changed[i]) Changed(Updates[i].Kind);
}

TTqForm* FirstForm() { return Forms; }
int32_t LiveFormCount() { return FormCount; }

TTqForm* FindFormByHandle(HWND Handle) {
  // Keeps a controller that answers 0 from matching a search for no window.
  if (!Handle) return nullptr;
  for (TTqForm* f = Forms; f; f = f->Next)
    if (f->Controller && f->Controller->GetHandle() == Handle) return f;
  return nullptr;
}

bool GetFormBackgroundColor(uint32_t& Rgb) {
  // Written also when the answer is false; it is 0 then.
  Rgb = BackgroundRgb;
  return BackgroundSet;
}

void SetFormBackgroundColor(uint32_t Rgb) {
  // The top byte is dropped, as GetBackgroundColor adds its own alpha.
  BackgroundRgb = Rgb & 0xFFFFFF;
  BackgroundSet = true;
}

uint32_t WheelRollMessage() {
  // The system hands out this number at run time, so it cannot be a constant; it is asked for
  // once.
  static const uint32_t message = WndAPI()->RegisterWindowMessage(u"MSWHEEL_ROLLMSG");
  return message;
}

// ---- input translation ----

bool TranslateMouseMessage(const TFormMessage& Msg, const TMouseCallback& Callback) {
  if (Msg.Msg < 0x200 || Msg.Msg > 0x209) return false;
  const uint8_t shift = MouseKeysToShiftState(static_cast<uint32_t>(Msg.WParam));
  const int32_t x = SignedLow(Msg.LParam), y = SignedHigh(Msg.LParam);
  if (Msg.Msg == 0x200) {
    Callback(shift, x, y, mbNone, mkMove);
    return true;
  }
  static constexpr int32_t kButtons[3] = {mbLeft, mbRight, mbMiddle};
  // After the move message come three messages per button. For 0x206, i is 5: 5 / 3 = 1 is the
  // right button and 5 % 3 + 1 = 3 a double click.
  const uint32_t i = Msg.Msg - 0x201;
  const int32_t button = kButtons[i / 3];
  const uint8_t kind = static_cast<uint8_t>(i % 3 + 1);
  // A double click is a press as well.
  if (kind == mkDoubleClick) Callback(shift, x, y, button, mkDown);
  Callback(shift, x, y, button, kind);
  return true;
}

void ResetWheelAccumulator() { WheelAccumulator = 0; }

bool TranslateWheelMessage(const TFormMessage& Msg, HWND Window, const TWheelCallback& Callback) {
  if (Msg.Msg != HWM_MOUSEWHEEL && Msg.Msg != WheelRollMessage()) return false;
  int32_t x = SignedLow(Msg.LParam), y = SignedHigh(Msg.LParam);
  int32_t ox = 0, oy = 0;
  // Wheel messages carry screen coordinates. Client point 0, 0 mapped to the screen gives the
  // offset to subtract; if the mapping fails, they stay as they came.
  if (HostClientToScreen(Window, ox, oy)) x -= ox, y -= oy;
  WheelAccumulator += SignedHigh(static_cast<intptr_t>(Msg.WParam));
  // The message counts as handled though no notch is complete yet.
  if (WheelAccumulator > -120 && WheelAccumulator < 120) return true;
  // 120 units make a notch. A total of 250 gives 2 notches and leaves 10; -250 gives -2 and leaves
  // -10, since division truncates towards zero.
  const int32_t notches = WheelAccumulator / 120;
  WheelAccumulator %= 120;
  Callback(WheelKeysToShiftState(static_cast<uint32_t>(Msg.WParam)), x, y, notches);
  return true;
}

// Phase 3 stands for a code typed without a leading zero and reads 128 and above from code page
// 437; otherwise Windows-1252 applies. Code 130 is é in the first and a low quotation mark in the
// second, while 65 is A in both. Codes outside 1 to 255 give 0.
char16_t AltCodeCharacter(int32_t Code, int32_t Phase) {
  if (Code >= 1 && Code <= 31) return kCp437Low[Code];
  if (Code < 32 || Code > 255) return 0;
  if (Code < 127) return static_cast<char16_t>(Code);
  if (Phase == 3) return kCp437High[Code - 127];
  const uint8_t byte = static_cast<uint8_t>(Code);
  const String s = MultiByteToUnicode(&byte, 1, 0, 1, CP_WINDOWS_1252);
  return s.empty() ? char16_t(0) : s[0];
}

// True means the message was a key message, not that the callback used it; that is left in
// State.LastConsumed. AltPhase is 0 outside a keypad code, 1 after Alt went down, 2 when the first
// digit was 0 and 3 when it was another.
bool TranslateKeyMessage(const TFormMessage& Msg, TKeyState& State, bool UnicodeWindow,
                         const TKeyCallback& Callback) {
  switch (Msg.Msg) {
    case 0x100:
    case 0x104: {  // key down
      uint16_t key = static_cast<uint16_t>(Msg.WParam);
      const uint8_t shift = KeyDataToShiftState(Msg.LParam);
      const bool consumed = Callback(shift, key, kkDown);
      State.LastKind = kkDown;
      State.LastConsumed = consumed;
      // A consumed key leaves before the keypad tracking, so it adds no digit and does not end a
      // code being typed.
      if (consumed) return true;
      // Taken from the message again, as key has been through the callback.
      const uint32_t vk = static_cast<uint32_t>(Msg.WParam);
      if (ExtractModifierKeys(shift) == ssAlt) {
        const int32_t digit = KeypadDigit(vk);
        if (vk == 0x12) {
          State.AltPhase = 1;
          State.AltCode = 0;
        } else if (digit >= 0 && State.AltPhase != 0) {
          // The first digit alone picks the code page. Alt with 0, 1, 3, 0 sets phase 2 and runs
          // the code through 0, 1, 13 and 130.
          if (State.AltPhase == 1) State.AltPhase = digit == 0 ? 2 : 3;
          State.AltCode = State.AltCode * 10 + digit;
          if (State.AltCode > 100000) State.AltCode = 100000;  // stays out of range, never overflows
        } else {
          // Another key pressed with Alt abandons the code, and so does a key pressed without Alt
          // below.
          State.AltPhase = 0;
        }
      } else if (vk != 0x12) {
        State.AltPhase = 0;
      }
      return true;
    }
    case 0x101:
    case 0x105: {  // key up
      uint16_t key = static_cast<uint16_t>(Msg.WParam);
      const bool consumed = Callback(KeyDataToShiftState(Msg.LParam), key, kkUp);
      State.LastKind = kkUp;
      State.LastConsumed = consumed;
      return true;
    }
    case 0x102:
    case 0x106: {  // character
      const uint32_t scan = static_cast<uint32_t>((Msg.LParam >> 16) & 0xFF);
      const bool released = ((Msg.LParam >> 31) & 1) != 0;
      const uint8_t shift = KeyDataToShiftState(Msg.LParam);
      // 0x38 is the scan code of Alt, and bit 31 marks a key being released.
      if (scan == 0x38 && released) {
        // Alt released after a keypad code: our own translation replaces the
        // system's.
        if (State.AltPhase >= 2) {
          uint16_t ch = AltCodeCharacter(State.AltCode, State.AltPhase);
          // Drops the 0 of a code out of range. The graphic characters of codes 1 to 31 pass, as
          // their Unicode values lie far above 31.
          const bool consumed = ch > 31 && Callback(shift, ch, kkChar);
          State.LastConsumed = consumed;
        }
        State.AltPhase = 0;
        State.AltCode = 0;
        State.LastKind = kkChar;
        return true;
      }
      // A key press the callback consumed must not type its character too. LastKind becomes kkChar
      // below, so one character is held back for such a press.
      const bool suppressed = State.LastKind == kkDown && State.LastConsumed;
      uint32_t w = static_cast<uint32_t>(Msg.WParam);
      uint16_t ch = 0;
      if (UnicodeWindow) {
        ch = static_cast<uint16_t>(w & 0xFFFF);
        // A low word of 0xFF with a filled high word means the character is in the high word:
        // 0x044F00FF gives 0x044F.
        if (ch == 0xFF && (w >> 16) != 0) ch = static_cast<uint16_t>(w >> 16);
      } else if (w < 256) {
        const uint8_t byte = static_cast<uint8_t>(w);
        // The window delivers bytes here, read as Windows-1252: 0x80 becomes the euro sign. Values
        // from 256 up leave ch at 0.
        const String s = MultiByteToUnicode(&byte, 1, 0, 1, CP_WINDOWS_1252);
        ch = s.empty() ? 0 : s[0];
      }
      bool consumed = false;
      if (!suppressed) consumed = Callback(shift, ch, kkChar);
      State.LastKind = kkChar;
      State.LastConsumed = suppressed || consumed;
      return true;
    }
    default:
      return false;
  }
}
