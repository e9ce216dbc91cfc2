/*
 * Shows a pop-up in a window of its own beside a control or at a point, and builds a menu on top
 * of that. Creation makes the window and ties its lifetime to the pop-up's; PopupAt and
 * PopupAtPoint work out a position and hand it to ShowAt, which hooks the close query and the
 * owner's move and resize events. Closing comes back through CloseQuery, which undoes those hooks
 * and then reports through DoClose. The menu records the clicked item before it closes, so DoClose
 * can tell a choice from a cancel. Size the content before showing it, since placement uses the
 * window's current bounds.
 */
#include "widgets/tqPopupForm.h"

#include <algorithm>

#include "platform/zqScreen.h"

namespace fc = tqFrameControls;

namespace {

// The form kind of pop-ups.
constexpr uint8_t kPopupFormKind = 5;
constexpr uint16_t vkEscape = 27;
// Close request of a pop-up's window.
constexpr int32_t kCloseRequest = 1;

int32_t& DefaultTheme() {
  static int32_t theme = ptLight;
  return theme;
}

}  // namespace

int32_t GetPopupDefaultTheme() { return DefaultTheme(); }
// Anything but ptDark is stored as ptLight, ptDefault included, so MakePopupServices gets a
// concrete theme from here.
void SetPopupDefaultTheme(int32_t Theme) { DefaultTheme() = Theme == ptDark ? ptDark : ptLight; }

// The anchor is the corner the pop-up grows from, and a null Monitor leaves the result unclamped.
// Opening below at Y 950 with height 200 on a monitor ending at 1080 gives min(950, 880) = 880, so
// the pop-up moves up to fit.
TPoint PlacePopup(const TPoint& Anchor, int32_t W, int32_t H, bool ShowAbove, bool AlignRight, const TRect* Monitor) {
  int32_t x = Anchor.X, y = Anchor.Y;
  if (AlignRight) x -= W;
  if (ShowAbove) y -= H;
  if (Monitor) {
    x = AlignRight ? std::min(x, Monitor->Right - W) : std::max(Monitor->Left, x);
    y = ShowAbove ? std::max(Monitor->Top, y) : std::min(y, Monitor->Bottom - H);
  }
  return TPoint{x, y};
}

void TPopupFormDeleter::operator()(TPopupForm* Popup) const {
  if (Popup) Popup->Dispose();
}

// ---------------------------------------------------------------------------

TFormServices* TPopupForm::MakePopupServices(int32_t ThemeKind) {
  const int32_t theme = ThemeKind == ptDefault ? GetPopupDefaultTheme() : ThemeKind;
  // New windows take the global dark-mode setting; the pop-up's own scheme
  // holds for its creation only.
  const bool saved = GetDarkModeSetting();
  SetDarkModeSetting(theme == ptDark);
  TFormServices* s = GetFormServices(kPopupFormKind, true);
  SetDarkModeSetting(saved);
  return s;
}

TPopupForm::TPopupForm(TFormServices* Services) : TFormComponent(Services->Control, true, false, true) {
  // The pop-up takes its own reference, so Create can drop the one it got from MakePopupServices
  // once the constructor has run.
  OwnServices = TRefPtr<TFormServices>::Share(Services);
}

TPopupFormPtr TPopupForm::Create(int32_t ThemeKind) {
  TFormServices* s = MakePopupServices(ThemeKind);
  if (!s || !s->Control) {
    TRefObject::Free(s);
    return nullptr;
  }
  // The window's root holds the pop-up; the pop-up holds the window, and
  // the owner's handle frees the window, which frees the pop-up.
  auto* p = new TPopupForm(s);
  TRefObject::Free(s);
  if (p->OwnServices) p->OwnServices->Control->SetFocus();
  return TPopupFormPtr(p);
}

void TPopupForm::Dispose() {
  // Cleared first, so that closing from here does not call back into an owner that is letting the
  // pop-up go.
  OnClose = nullptr;
  if (IsShown()) Close();
  StopListening();
  OwnerServices = nullptr;
  // Moved to a local because freeing the window destroys this object and its members with it;
  // without a window the pop-up has to be freed directly.
  TRefPtr<TFormServices> s = std::move(OwnServices);
  if (!s) {
    TRefObject::Free(this);
    return;
  }
  // The callback captures a plain this pointer and must not outlive the pop-up.
  s->OnCloseQuery = nullptr;
  // The window's root holds this pop-up: freeing the window frees it. No
  // member is touched after this line.
  s.reset();
}

bool TPopupForm::PopupAt(TFrameControl* Control, bool ShowAbove, bool AlignRight) {
  if (!Control || !OwnServices) return false;
  TFormServices* owner = GetControlFormServices(Control);
  if (!owner) return false;
  const TPoint anchor = Control->ClientToScreen(AlignRight ? Control->Width : 0, ShowAbove ? 0 : Control->Height);
  TRect bounds;
  OwnServices->GetBoundsRect(bounds);
  const int32_t pw = bounds.Width(), ph = bounds.Height();
  // A first pass without a monitor gives the rectangle that decides which monitor applies; the
  // second pass then clamps to that one. If none is found, the position stays as it is.
  TPoint at = PlacePopup(anchor, pw, ph, ShowAbove, AlignRight, nullptr);
  TRect monitor;
  const TRect* mon = nullptr;
  if (zqScreen::TMonitor* m = GetScreen()->MonitorFromRect(TRect{at.X, at.Y, at.X + pw, at.Y + ph})) {
    monitor = m->GetBoundsRect();
    mon = &monitor;
  }
  at = PlacePopup(anchor, pw, ph, ShowAbove, AlignRight, mon);
  return ShowAt(owner, at.X, at.Y);
}

bool TPopupForm::PopupAtPoint(TFormServices* Owner, const TPoint& ScreenPoint) {
  if (!Owner || !OwnServices) return false;
  TRect bounds;
  OwnServices->GetBoundsRect(bounds);
  const int32_t pw = bounds.Width(), ph = bounds.Height();
  TRect monitor;
  const TRect* mon = nullptr;
  if (zqScreen::TMonitor* m =
          GetScreen()->MonitorFromRect(TRect{ScreenPoint.X, ScreenPoint.Y, ScreenPoint.X + pw, ScreenPoint.Y + ph})) {
    monitor = m->GetBoundsRect();
    mon = &monitor;
  }
  const TPoint at = PlacePopup(ScreenPoint, pw, ph, false, false, mon);
  return ShowAt(Owner, at.X, at.Y);
}

bool TPopupForm::ShowAt(TFormServices* Owner, int32_t X, int32_t Y) {
  // Refusing a second showing keeps the owner's handlers from being added twice.
  if (IsShown() || !OwnServices || OwnServices->IsVisible()) return false;
  TRect bounds;
  OwnServices->GetBoundsRect(bounds);
  // Moves the window only; width and height stay as the content set them.
  OwnServices->SetBoundsRect(TRect{X, Y, X + bounds.Width(), Y + bounds.Height()});
  OwnServices->OnCloseQuery = [this] { return CloseQuery(); };
  OwnerServices = Owner;
  if (Owner->Control) {
    OwnerRoot = Owner->Control;
    // The position is fixed at showing time, so HandleEvent closes the pop-up when the owner moves
    // or changes size.
    OwnerRoot->GetEvents()->AddHandlers({fc::fcResize, fc::fcMoved}, this);
  }
  OwnServices->ShowOwned(Owner);
  return true;
}

void TPopupForm::StopListening() {
  if (OwnerRoot && OwnerRoot->Events) OwnerRoot->Events->RemoveHandlerAll(this);
  OwnerRoot = nullptr;
}

bool TPopupForm::CloseQuery() {
  // An OnClose handler may release the pop-up; this reference keeps it alive for the member access
  // after DoClose.
  TRefPtr<TPopupForm> self = TRefPtr<TPopupForm>::Share(this);
  // Unhooked before anything is reported, so a further close request does not run OnClose again
  // until ShowAt installs the query anew.
  if (OwnServices) OwnServices->OnCloseQuery = nullptr;
  StopListening();
  DoClose();
  // Cleared only after DoClose, so the handler can still reach the owner.
  OwnerServices = nullptr;
  return true;
}

void TPopupForm::Close() {
  if (OwnServices) OwnServices->Close(kCloseRequest);
}

void TPopupForm::DoClose() {
  if (OnClose) OnClose(this);
}

void TPopupForm::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFormComponent::HandleEvent(Sender, EventId, Param);
  if (OwnerRoot && Sender == OwnerRoot && (EventId == fc::fcResize || EventId == fc::fcMoved)) Close();
}

void TPopupForm::Resize() {
  TFormComponent::Resize();
  // The window follows its content.
  if (OwnServices) OwnServices->SetClientSize(Width, Height);
}

void TPopupForm::UnhandledKey(TKeyboardData& Key) {
  TFormComponent::UnhandledKey(Key);
  // The base class goes first, and a key it has handled does not close the pop-up.
  if (Key.Handled || Key.Kind != 1 || Key.Key != vkEscape) return;
  Key.Handled = true;
  Close();
}

// ---------------------------------------------------------------------------

TPopupMenu::TPopupMenu(TFormServices* Services, int64_t ATag) : TPopupForm(Services), Tag(ATag) {
  // The 2 pixels are the border SizeToList adds around the list: a work area 1040 high allows a
  // list of 1038 and content of 1040.
  MaxHeight = GetScreen()->GetWorkArea().Height() - 2;
  CreateControls();
}

TPopupMenuPtr TPopupMenu::Create(int64_t Tag) {
  TFormServices* s = MakePopupServices(ptDefault);
  if (!s || !s->Control) {
    TRefObject::Free(s);
    return nullptr;
  }
  auto* p = new TPopupMenu(s, Tag);
  TRefObject::Free(s);
  if (p->OwnServices) p->OwnServices->Control->SetFocus();
  return TPopupMenuPtr(p);
}

void TPopupMenu::CreateControls() {
  ListBox = CreateFrameListBox(CreateChildFrame(), u"MenuListBox");
  // Leaves one pixel free at the left and top; SizeToList adds 2 to each dimension for both sides.
  ListBox->SetPosition(1, 1);
  ListBox->SetAutoBars(true);
  ListBox->Options |= lbWheelByLine;
  ListBox->ListFillsContent = true;
  if (ListBox->Viewport) ListBox->Viewport->SetColor(0);
  TFrameList* list = ListBox->List;
  if (!list) return;
  list->SetName(u"MenuList");
  list->SetColor(0);
  list->HotTrack = true;
  list->Wrap = false;
  list->SetFocus();
}

TFrameListItem* TPopupMenu::AddItem(const String& Text) {
  TFrameList* list = GetList();
  if (!list) return nullptr;
  TFrameListItem* item = list->AddItem(Text);
  // Clicks reach HandleEvent through this handler. Dividers get none, so they cannot be chosen
  // that way.
  if (item) item->GetEvents()->AddHandler(fc::fcClick, this);
  return item;
}

TFrameListItem* TPopupMenu::AddDivider() {
  TFrameList* list = GetList();
  return list ? list->InsertDivider(list->GetCount(), -1) : nullptr;
}

// Gives -1 for no list, no selection and a selected divider alike.
int32_t TPopupMenu::GetSelectedIndex() const {
  TFrameList* list = GetList();
  if (!list) return -1;
  TFrameListItem* item = list->GetSelectedItem();
  if (!item || dynamic_cast<TDivItem*>(item)) return -1;
  return list->GetSelectedIndex();
}

void TPopupMenu::SizeToList(int32_t MinWidth) {
  TFrameList* list = GetList();
  if (!list || !OwnServices) return;
  TRect bounds;
  OwnServices->GetBoundsRect(bounds);
  const int32_t frame = bounds.Width() - Width;
  // MinWidth is meant for the whole window, so its frame and the border come off. With MinWidth
  // 200 and a frame of 6 the list gets at least 192, the content 194 and the window 200.
  const int32_t width = std::max(ListBox->GetWidth(), MinWidth - frame - 2);
  // The list's height is asked for at the chosen width, so the width has to be settled first.
  list->SetSize(width, list->GetHeight(width));
  int32_t w = list->Width, h = list->Height;
  if (h > MaxHeight) {
    h = std::max(0, MaxHeight);
    ListBox->SetSize(w, h);
    // The vertical bar now takes room from the viewport: grow by it.
    const int32_t view = ListBox->Viewport ? ListBox->Viewport->Width : w;
    // With w = 192 and a viewport of 175 the box grows to 209, which gives the items their 192
    // back beside the bar. The viewport is read only after SetSize has applied the reduced height.
    w += w - view;
  }
  ListBox->SetSize(w, h);
  SetSize(w + 2, h + 2);
}

void TPopupMenu::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TPopupForm::HandleEvent(Sender, EventId, Param);
  // ChosenItem is a plain pointer, so it must be forgotten when the item goes before the menu
  // closes.
  if (EventId == fc::fcDestroying && Sender == ChosenItem) {
    ChosenItem = nullptr;
    return;
  }
  if (EventId != fc::fcClick) return;
  TFrameList* list = GetList();
  auto* item = dynamic_cast<TFrameListItem*>(Sender);
  if (!list || !item || item->List != list) return;
  // An earlier choice may still carry the handler; it is taken off before the pointer is replaced.
  if (ChosenItem && ChosenItem->Events) ChosenItem->Events->RemoveHandler(fc::fcDestroying, this);
  // Set before Close, because DoClose derives Cancelled from it.
  ChosenItem = list->GetSelectedItem();
  if (ChosenItem) ChosenItem->GetEvents()->AddHandler(fc::fcDestroying, this);
  Close();
}

void TPopupMenu::DoClose() {
  // Without a choice this passes null to the list, so an item that was merely highlighted does not
  // remain selected. Selection and Cancelled are both settled before the base class calls OnClose,
  // which may read them.
  if (TFrameList* list = GetList()) list->SetSelectedItem(ChosenItem);
  Cancelled = ChosenItem == nullptr;
  TPopupForm::DoClose();
}
