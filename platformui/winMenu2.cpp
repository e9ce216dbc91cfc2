/*
 * Keeps menus as trees of TTqMenuItem objects and mirrors them into native menus when they are
 * shown. A helper links a tree to a window: Popup makes one for a single showing, AttachMainMenu
 * one that stays until DetachMainMenu. Messages go from the helper to HandleMessage, where an
 * opening menu is filled by Rebuild and a chosen id is turned back into an item and clicked. Ids
 * come from one shared pool, so an id identifies an item anywhere in a tree. TTqExplorerMenu fits
 * the shell verbs into the same path with a reserved range of ids.
 */
#include "platformui/winMenu2.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/containers/tqBitUtils.h"
#include "platform/win32/winApplication.h"
#include "platform/win32/winWndAPI.h"
#include "platformui/winExplorerMenu.h"

// ---- command ids ----

namespace {

constexpr int32_t kFirstPoolBits = 256;

// Gives the pointer itself, so that callers can see whether a pool exists without making one as
// Pool does.
TBitSet*& PoolRef() {
  static TBitSet* pool = nullptr;
  return pool;
}

// Made on first use with bit 0 set, so that 0 is never an id.
TBitSet& Pool() {
  TBitSet*& pool = PoolRef();
  if (!pool) {
    pool = new TBitSet(kFirstPoolBits);
    pool->SetBit(0, true);
  }
  return *pool;
}

// The size doubles until it suffices: from 256 bits, a wish for 1000 gives 1024. The 64-bit
// arithmetic lets the doubling pass INT32_MAX before the result is cut to it.
void GrowPoolTo(int64_t Bits) {
  TBitSet& pool = Pool();
  int64_t size = pool.Size;
  while (size < Bits) size *= 2;
  if (size > pool.Size) pool.SetSize(static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX)));
}

}  // namespace

// Gives the lowest free id, so freed ids are soon used again. A fresh pool yields 1; with all 256
// bits taken the pool grows to 512 and yields 256.
uint32_t AllocMenuCommandId() {
  TBitSet& pool = Pool();
  int32_t id = pool.FindBit(false, 0, pool.Size);
  // FindBit answers with an index at or past the size when there is no free bit.
  if (id >= pool.Size) {
    GrowPoolTo(int64_t(pool.Size) * 2);
    id = pool.FindBit(false, 0, pool.Size);
  }
  pool.SetBit(id, true);
  return static_cast<uint32_t>(id);
}

void FreeMenuCommandId(uint32_t Id) {
  // The test of PoolRef keeps an item that is freed after DoneWinMenu2Unit from creating a new
  // pool.
  if (Id != 0 && PoolRef()) Pool().SetBit(static_cast<int32_t>(Id), false);
}

void ReserveMenuCommandIds(uint32_t First, uint32_t Last) {
  // Last is included in the range, so Last + 1 bits are needed; the upper bound keeps that number
  // within the pool's 32-bit size.
  if (First == 0 || Last < First || Last >= uint32_t(INT32_MAX)) return;
  GrowPoolTo(int64_t(Last) + 1);
  for (uint32_t id = First; id <= Last; ++id) Pool().SetBit(static_cast<int32_t>(id), true);
}

void ReleaseMenuCommandIds(uint32_t First, uint32_t Last) {
  if (First == 0 || !PoolRef()) return;
  // Ids past the end of the pool were never handed out, so the loop may stop there.
  for (uint32_t id = First; id <= Last && id < uint32_t(Pool().Size); ++id) FreeMenuCommandId(id);
}

uint32_t HighestMenuCommandId() {
  TBitSet& pool = Pool();
  const int32_t last = pool.FindLastBit(true);
  return last >= pool.Size ? 0 : static_cast<uint32_t>(last);
}

int32_t MenuCommandIdPoolSize() { return Pool().Size; }

// Gives 15 pixels at 96 dpi and 19 at 120 dpi, where 15 * 120 / 96 is 18.75.
int32_t MenuCheckWidth() { return static_cast<int32_t>(std::nearbyint(15 * HostGetDpi() / 96.0)); }

// ---- items ----

TTqMenuItem::TTqMenuItem() : CommandId(AllocMenuCommandId()) {}

// Info is built anew from the item's fields, so a bitmap or the owner-draw type has to be added
// after this call. For a hidden item the result is false and Info stays as it was.
bool TTqMenuItem::FillItemInfo() {
  if (Flags & mifHidden) return false;
  Info = TMenuItemInfo{};
  Info.Size = 80;
  Info.Mask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_CHECKMARKS | MIIM_TYPE | MIIM_DATA;
  if (Flags & mifDefault) Info.State |= MFS_DEFAULT;
  if (Flags & mifChecked) Info.State |= MFS_CHECKED;
  if (Flags & mifDisabled) Info.State |= MFS_GRAYED;
  if (Caption == u"-") Info.Type |= MFT_SEPARATOR;
  if (Flags & mifRadio) Info.Type |= MFT_RADIOCHECK;
  // The tab divides the caption from the shortcut text: caption, tab, shortcut. Text is a member
  // and keeps the joined string with the item.
  Text = ShortCut.Key != 0 ? Caption + u"\t" + ShortcutToText(ShortCut) : Caption;
  Info.Text = Text;
  Info.Id = CommandId;
  Info.SubMenu = SubMenu ? SubMenu->Handle : 0;
  // Comes back as ItemData in the draw and measure messages, where HandleMessage turns it into the
  // item again.
  Info.Data = reinterpret_cast<uintptr_t>(this);
  return true;
}

void TTqMenuItem::Changed() {
  if (Parent) Parent->ItemChanged(this, mcChanged);
}

void TTqMenuItem::Click() {
  if (OnClick) {
    // The handler may release this item or assign another OnClick, so both the item and the
    // running function are held until it returns.
    TRefPtr<TTqMenuItem> keep = TRefPtr<TTqMenuItem>::Share(this);
    auto click = OnClick;
    click(this);
  }
}

void TTqMenuItem::SetCaption(const String& Value) {
  Caption = Value;
  Changed();
}

void TTqMenuItem::SetFlags(uint8_t Value) {
  Flags = Value;
  Changed();
}

void TTqMenuItem::SetSubMenu(TTqMenu* Value) {
  // Without this exit, setting the same submenu again would take the helper away from it below.
  if (Value == SubMenu) return;
  // The item holds a reference of its own; the caller keeps the one it has.
  if (Value) TRefObject::AddRef(Value);
  TTqMenu* old = std::exchange(SubMenu, Value);
  if (Value && Parent) Value->SetHelper(Parent->Helper);
  if (old) {
    // Others may still hold the old submenu, and it must not keep a pointer to a helper it no
    // longer belongs to.
    old->SetHelper(nullptr);
    TRefObject::Free(old);
  }
  Changed();
}

void TTqMenuItem::SetShortCut(const TShortcut& Value) {
  ShortCut = Value;
  Changed();
}

void TTqMenuItem::SetImage(TImage* Value) {
  // The new reference is taken before the old one is dropped, so setting the same image again
  // cannot free it. The cached bitmap was made from the old image and goes too.
  if (Value) TRefObject::AddRef(Value);
  TRefObject::Free(std::exchange(Image, Value));
  TRefObject::Free(std::exchange(Bitmap, nullptr));
  Changed();
}

// Made on the first call and cached until SetImage or Cleanup. The item keeps ownership, so the
// caller must not free the result. An item without an image, or with an empty one, gives null.
TFastDIB* TTqMenuItem::GetBitmapHandle() {
  if (Bitmap || !Image) return Bitmap;
  TBitmap* b = Image->GetBitmap();
  if (!b || b->Width < 1 || b->Height < 1) return nullptr;
  auto* dib = new TFastDIB;
  // Bottom-up rows as a menu bitmap has them.
  if (!dib->SetSize(b->Width, b->Height, 32)) {
    TRefObject::Free(dib);
    return nullptr;
  }
  std::vector<uint32_t> row(size_t(b->Width));
  for (int32_t y = 0; y < b->Height; ++y) {
    b->ReadPixels32(row.data(), 0, 0, y, b->Width);
    // A positive height means bottom-up storage: in a picture 16 rows high, row 0 goes to stored
    // row 15.
    uint32_t* out = dib->Row32(dib->Header.Height > 0 ? b->Height - 1 - y : y);
    for (int32_t x = 0; x < b->Width; ++x) {
      const uint32_t p = row[size_t(x)], a = p >> 24;
      // Premultiplied: what the blend of a menu bitmap expects; a pixel
      // without alpha becomes 0.
      const uint32_t r = ((p >> 16) & 0xFF) * a / 255, g = ((p >> 8) & 0xFF) * a / 255, bl = (p & 0xFF) * a / 255;
      // For example 0x80FF0000 has alpha 128, red becomes 255 * 128 / 255 = 128, and the stored
      // pixel is 0x80800000.
      out[x] = a == 0 ? 0 : (a << 24 | r << 16 | g << 8 | bl);
    }
  }
  Bitmap = dib;
  return Bitmap;
}

void TTqMenuItem::Cleanup() {
  FreeMenuCommandId(std::exchange(CommandId, 0));
  // Parent is still set when the last reference was dropped from outside the menu. RemoveItem and
  // TTqMenu::Cleanup clear it first, so this step is skipped when the menu itself lets go.
  if (Parent) Parent->Forget(this);
  if (TTqMenu* sub = std::exchange(SubMenu, nullptr)) {
    sub->SetHelper(nullptr);
    TRefObject::Free(sub);
  }
  TRefObject::Free(std::exchange(Image, nullptr));
  TRefObject::Free(std::exchange(Bitmap, nullptr));
  TRefObject::Cleanup();
}

// ---- menus ----

TTqMenuItem* TTqMenu::InsertItem(int32_t Index) {
  // An index out of range is no error: -1 inserts at the front, a large one appends.
  Index = std::clamp(Index, 0, GetCount());
  auto* item = new TTqMenuItem;
  item->Parent = this;
  Items.insert(Items.begin() + Index, item);
  // Reported after the insertion, because the main menu helper looks up the item's position with
  // IndexOf.
  ItemChanged(item, mcInserted);
  return item;
}

void TTqMenu::DeleteItem(int32_t Index) {
  if (Index < 0 || Index >= GetCount()) return;
  RemoveItem(Items[size_t(Index)]);
}

void TTqMenu::RemoveItem(TTqMenuItem* Item) {
  auto it = std::find(Items.begin(), Items.end(), Item);
  if (it == Items.end()) return;
  // Reported while the item is still alive and has its id, by which the helper deletes the native
  // entry.
  ItemChanged(Item, mcRemoved);
  Items.erase(it);
  // With Parent cleared, the item's Cleanup does not call Forget on this menu.
  Item->Parent = nullptr;
  TRefObject::Free(Item);
}

// Takes the item out of the list without releasing it, since it is called from the item's own
// Cleanup; RemoveItem would free it a second time.
void TTqMenu::Forget(TTqMenuItem* Item) {
  auto it = std::find(Items.begin(), Items.end(), Item);
  if (it == Items.end()) return;
  ItemChanged(Item, mcRemoved);
  Items.erase(it);
}

TTqMenuItem* TTqMenu::GetItem(int32_t Index) const {
  return Index >= 0 && Index < GetCount() ? Items[size_t(Index)] : nullptr;
}

int32_t TTqMenu::IndexOf(const TTqMenuItem* Item) const {
  auto it = std::find(Items.begin(), Items.end(), Item);
  return it == Items.end() ? -1 : int32_t(it - Items.begin());
}

// The pointer is not counted: whoever sets a helper has to reset it before the helper dies.
// Submenus share it, so that they can make handles and be filled when they open.
void TTqMenu::SetHelper(TTqMenuHelper* Value) {
  Helper = Value;
  for (TTqMenuItem* item : Items)
    if (item->SubMenu) item->SubMenu->SetHelper(Value);
}

// Clears the stored handles of the whole tree but destroys nothing; Popup and DetachMainMenu pair
// it with DestroyMenu on the top handle.
void TTqMenu::ForgetHandles() {
  Handle = 0;
  for (TTqMenuItem* item : Items)
    if (item->SubMenu) item->SubMenu->ForgetHandles();
}

void TTqMenu::Rebuild() {
  if (!Handle) return;
  while (GetMenuItemCount(Handle) > 0) DeleteMenuByPos(Handle, 0);
  // Backwards, because each item is inserted at position 0: of A, B, C first C goes in, then B
  // before it, then A. Hidden items need no position of their own this way.
  for (int32_t i = GetCount() - 1; i >= 0; --i) {
    TTqMenuItem* item = Items[size_t(i)];
    if (item->Flags & mifHidden) continue;
    if (item->SubMenu && Helper) {
      // Its own items come when it opens.
      item->SubMenu->ForgetHandles();
      // The handle must exist before FillItemInfo copies it into the entry. The native submenu
      // starts empty and is filled when WM_INITMENUPOPUP arrives with this handle.
      item->SubMenu->Handle = Helper->CreateHandle();
      item->SubMenu->Helper = Helper;
    }
    if (!item->FillItemInfo()) continue;
    InsertMenuItemByPos(Handle, 0, item->Info);
    bool update = false;
    if (item->Image) {
      item->Info.Mask |= MIIM_BITMAP;
      item->Info.Bitmap = item->GetBitmapHandle();
      update = true;
    }
    if (OwnerDraw) {
      item->Info.Type |= MFT_OWNERDRAW;
      update = true;
    }
    // FillItemInfo sets neither bitmap nor owner-draw, so these reach the inserted entry by a
    // second call.
    if (update) SetMenuItemInfoById(Handle, item->CommandId, item->Info);
  }
}

// An item is checked before the contents of its submenu. Hidden items are found too, and no native
// handle is needed.
TTqMenuItem* TTqMenu::FindItemById(uint32_t Id) {
  for (TTqMenuItem* item : Items) {
    if (item->CommandId == Id) return item;
    if (item->SubMenu)
      if (TTqMenuItem* found = item->SubMenu->FindItemById(Id)) return found;
  }
  return nullptr;
}

// Tries this menu first and then the submenus, until one sets Handled; a message nobody takes
// leaves Msg and Handled unchanged for the caller's default.
void TTqMenu::HandleMessage(HWND Window, THookMsg& Msg, bool& Handled) {
  switch (Msg.Message) {
    case WM_DRAWITEM: {
      auto* dis = reinterpret_cast<TDrawItemStruct*>(Msg.LParam);
      auto* item = dis ? reinterpret_cast<TTqMenuItem*>(dis->ItemData) : nullptr;
      // The pointer is just compared here, not followed. An item of another menu fails the test,
      // and the message goes on to the submenus.
      if (!item || IndexOf(item) < 0) break;
      bool done = false;
      if (OwnerDraw && OnDrawItem) {
        OnDrawItem(item, dis->Canvas, dis->Rect, (dis->ItemState & (ODS_SELECTED | ODS_HOTLIGHT)) != 0);
        done = true;
      }
      if (item->Bitmap && dis->Canvas) {
        dis->Canvas->Bitmap(item->Bitmap, dis->Rect.Left, dis->Rect.Top);
        done = true;
      }
      if (done) {
        Msg.Result = 1;
        Handled = true;
        return;
      }
      break;
    }
    case WM_MEASUREITEM: {
      auto* mis = reinterpret_cast<TMeasureItemStruct*>(Msg.LParam);
      auto* item = mis ? reinterpret_cast<TTqMenuItem*>(mis->ItemData) : nullptr;
      if (!item || IndexOf(item) < 0) break;
      bool done = false;
      if (OnMeasureItem) {
        OnMeasureItem(item, mis->ItemWidth, mis->ItemHeight);
        done = true;
      }
      if (item->Image) {
        // The check column's width is taken off: at 96 dpi an image 48 wide gives 33, and one 10
        // wide gives 0. This replaces a width set by OnMeasureItem, while the height keeps the
        // larger of the two.
        mis->ItemWidth = std::max(0, item->Image->Width() - MenuCheckWidth());
        mis->ItemHeight = std::max(mis->ItemHeight, item->Image->Height());
        done = true;
      }
      if (done) {
        Msg.Result = 1;
        Handled = true;
        return;
      }
      break;
    }
    case WM_COMMAND:
      // A zero LParam marks a command that does not come from a control; the id is the low word of
      // WParam.
      if (Msg.LParam == 0) {
        if (TTqMenuItem* item = FindItemById(static_cast<uint32_t>(Msg.WParam & 0xFFFF))) {
          Msg.Result = 0;
          Handled = true;
          item->Click();
          return;
        }
      }
      break;
    case WM_INITMENUPOPUP:
      if (Handle && HMENU(Msg.WParam) == Handle) {
        TRefPtr<TTqMenu> keep = TRefPtr<TTqMenu>::Share(this);
        // OnPopup runs before the native entries are made, so items it adds or changes appear in
        // this very opening. The reference above keeps the menu alive if the handler lets it go.
        DoPopup();
        if (Helper) Helper->Prepare(this);
        Msg.Result = 0;
        Handled = true;
        return;
      }
      break;
    default:
      break;
  }
  // Submenus in turn (a copy: a handler may change the list).
  const std::vector<TTqMenuItem*> items = Items;
  for (TTqMenuItem* item : items) {
    if (!item->SubMenu) continue;
    item->SubMenu->HandleMessage(Window, Msg, Handled);
    if (Handled) return;
  }
}

void TTqMenu::DoPopup() {
  if (OnPopup) {
    // Called through a copy, so the handler may replace OnPopup while it runs.
    auto popup = OnPopup;
    popup(this);
  }
}

void TTqMenu::ItemChanged(TTqMenuItem* Item, int32_t Kind) {
  // Without a helper nothing native exists to update; the change shows at the next Rebuild.
  if (Helper) Helper->ItemChanged(this, Item, Kind);
}

namespace {

constexpr uint32_t kCsParentDc = 0x0080;
constexpr uint32_t kHelperStyle = 0x80880000;  // WS_POPUP | WS_BORDER | WS_SYSMENU
// The window class is registered once and shared by the popup helpers until DoneWinMenu2Unit
// clears this.
bool HelperClassRegistered = false;

}  // namespace

TTqMenuItem* TTqMenu::Popup(int32_t X, int32_t Y, bool SelectFirst) {
  TRefPtr<TTqMenu> keep = TRefPtr<TTqMenu>::Share(this);
  auto helper = TRefPtr<TTqPopupMenuHelper>::Adopt(new TTqPopupMenuHelper(this, SelectFirst));
  SetHelper(helper.get());
  // Empty at first: the opening message reaches the helper's window and from there HandleMessage,
  // which has the entries built.
  Handle = CreatePopupMenu();
  if (HasLook) SetMenuLook(Handle, Look);
  uint32_t id = 0;
  {
    // However the tracking ends (a handler may raise), the count comes
    // down and the handles go.
    struct TEnd {
      TTqMenu* Menu;
      TEnd() { ++ModalLoopCount(); }
      ~TEnd() {
        --ModalLoopCount();
        DestroyMenu(Menu->Handle);
        Menu->ForgetHandles();
      }
    } end;
    // Has to follow the construction at once, since the destructor uses Menu.
    end.Menu = this;
    // TPM_RETURNCMD makes the chosen id the result instead of a WM_COMMAND; 0 means that nothing
    // was chosen.
    id = TrackPopupMenuEx(Handle, TPM_RETURNCMD | TPM_RIGHTBUTTON, X, Y, helper->Window, SelectFirst);
  }
  // The native menu is gone by now, but the ids live in the item objects. A verb of a shell
  // submenu runs inside this lookup and gives null.
  TTqMenuItem* found = id ? FindItemById(id) : nullptr;
  struct TUnset {
    TTqMenu* Menu;
    TTqMenuHelper* Helper;
    ~TUnset() {
      // A click handler may show this menu again or attach it elsewhere; a helper set by that must
      // stay. This runs before the local references to the helper and the menu are released.
      if (Menu->Helper == Helper) Menu->SetHelper(nullptr);
    }
  } unset{this, helper.get()};
  if (found) found->Click();
  return found;
}

void TTqMenu::Cleanup() {
  std::vector<TTqMenuItem*> items;
  // The list is emptied before the items are released, so nothing that runs meanwhile meets a
  // half-freed list.
  items.swap(Items);
  for (TTqMenuItem* item : items) {
    item->Parent = nullptr;
    TRefObject::Free(item);
  }
  if (Handle) DestroyMenu(std::exchange(Handle, 0));
  TRefObject::Cleanup();
}

// ---- helpers ----

void TTqMenuHelper::Prepare(TTqMenu* Menu) {
  if (Menu) Menu->Rebuild();
}

TTqPopupMenuHelper::TTqPopupMenuHelper(TTqMenu* AMenu, bool ASelectFirst) : Menu(AMenu), SelectFirst(ASelectFirst) {
  if (!HelperClassRegistered) {
    TWndClassRecord rec;
    rec.ClassName = u"PopupMenuCallbackHelper";
    rec.Style = kCsParentDc;
    rec.Proc = &DefWndProc;
    HelperClassRegistered = WndAPI()->RegisterClass(rec) != 0;
  }
  TWndCreateParams p;
  p.ClassName = u"PopupMenuCallbackHelper";
  p.Style = kHelperStyle & ~HWS_VISIBLE;
  Window = WndAPI()->CreateWindow(p, nullptr);
  if (!Window) return;
  // The tracked menu sees every message of the window first.
  HookWindow(Window, [this](TWndMessage& m) -> intptr_t {
    if (Menu) {
      THookMsg hm{m.Message, m.WParam, m.LParam, 0};
      bool handled = false;
      Menu->HandleMessage(m.Window, hm, handled);
      if (handled) return static_cast<intptr_t>(hm.Result);
    }
    return WndAPI()->DefWindowProc(m.Window, m.Message, static_cast<uintptr_t>(m.WParam),
                                   static_cast<intptr_t>(m.LParam));
  });
}

void TTqPopupMenuHelper::Cleanup() {
  // Cleared first, so that messages sent while the window is destroyed go to the default procedure
  // and not to the menu.
  Menu = nullptr;
  if (Window) WndAPI()->DestroyWindow(std::exchange(Window, 0));
  TTqMenuHelper::Cleanup();
}

void TTqMainMenuHelper::ItemChanged(TTqMenu* AMenu, TTqMenuItem* Item, int32_t Kind) {
  // Changes inside submenus share this helper but end here; their entries are made anew when they
  // open.
  if (!AMenu || AMenu != Menu || !AMenu->Handle || !Item) return;
  switch (Kind) {
    case mcRemoved:
      DeleteMenuById(AMenu->Handle, Item->CommandId);
      break;
    case mcChanged:
      // A hidden item is left as it is until the bar is built again.
      if (Item->SubMenu && !Item->SubMenu->Handle) {
        // FillItemInfo copies this handle into the entry, so a submenu added later needs one
        // before that call.
        Item->SubMenu->Handle = CreateHandle();
        Item->SubMenu->SetHelper(this);
      }
      if (Item->FillItemInfo()) {
        if (AMenu->OwnerDraw) Item->Info.Type |= MFT_OWNERDRAW;
        SetMenuItemInfoById(AMenu->Handle, Item->CommandId, Item->Info);
      }
      break;
    case mcInserted:
      if (Item->FillItemInfo()) {
        if (AMenu->OwnerDraw) Item->Info.Type |= MFT_OWNERDRAW;
        InsertMenuItemByPos(AMenu->Handle, AMenu->IndexOf(Item), Item->Info);
      }
      break;
    default:
      break;
  }
  Redraw();
}

void TTqMainMenuHelper::Redraw() {
  if (Window) DrawMenuBar(Window);
}

void TTqMainMenuHelper::WindowHook(HWND W, THookMsg& Msg, bool& Handled) {
  if (!Menu || W != Window) return;
  // A clicked item may detach the menu and free this helper while the message is still being
  // handled.
  TRefPtr<TTqMainMenuHelper> keep = TRefPtr<TTqMainMenuHelper>::Share(this);
  // The items come before the bar's own handling, which gets what they did not take.
  Menu->HandleMessage(W, Msg, Handled);
  if (Handled) return;
  const intptr_t r = MenuBarHandleMessage(W, Msg.Message, static_cast<uintptr_t>(Msg.WParam),
                                          static_cast<intptr_t>(Msg.LParam), Handled);
  if (Handled) Msg.Result = r;
}

bool AttachMainMenu(TFormController* Form, TTqMenu* Menu) {
  if (!Form || !Menu) return false;
  const HWND window = Form->GetHandle();
  if (!window || !HostIsWindow(window)) return false;
  if (Menu->Helper) DetachMainMenu(Menu);
  auto* helper = new TTqMainMenuHelper;
  helper->Menu = Menu;
  helper->Window = window;
  helper->Form = Form;
  // Has to come before Rebuild, which makes the submenus' handles through the helper.
  Menu->SetHelper(helper);
  HookManager()->AddWindowHook(Form, THookMethod(helper, &TTqMainMenuHelper::WindowHook));
  const HMENU old = std::exchange(Menu->Handle, CreateMenu());
  if (Menu->HasLook) SetMenuLook(Menu->Handle, Menu->Look);
  Menu->Rebuild();
  SetMenu(window, Menu->Handle);
  // The old native menu is destroyed after the window has the new one, so the window never refers
  // to a destroyed menu.
  if (old) DestroyMenu(old);
  return true;
}

void DetachMainMenu(TTqMenu* Menu) {
  auto* helper = Menu ? dynamic_cast<TTqMainMenuHelper*>(Menu->Helper) : nullptr;
  if (!helper) return;
  HookManager()->RemoveWindowHook(helper->Form, THookMethod(helper, &TTqMainMenuHelper::WindowHook));
  // Saved here because ForgetHandles sets Menu->Handle to 0.
  const HMENU handle = Menu->Handle;
  Menu->SetHelper(nullptr);
  Menu->ForgetHandles();
  // The window may be gone or have been given another menu since; that one is left in place.
  if (HostIsWindow(helper->Window) && GetMenu(helper->Window) == handle) SetMenu(helper->Window, 0);
  if (handle) DestroyMenu(handle);
  // A message in progress can still hold the helper; with Menu null, WindowHook ignores further
  // messages.
  helper->Menu = nullptr;
  TRefObject::Free(helper);
}

// ---- the shell's menu ----

TTqExplorerMenu::TTqExplorerMenu(HWND Window, const String& FolderPath, const String& Names) {
  // A folder that cannot be resolved ends the constructor without a ShellMenu, and the menu then
  // stays empty.
  TRefPtr<TShellFolder> desktop = GetDesktopFolder();
  if (!desktop) return;
  PItemIDList folderList = nullptr;
  if (!PathToItemList(desktop.get(), FolderPath, folderList, nullptr)) return;
  TRefPtr<TShellFolder> folder = desktop->BindToObject(folderList);
  ItemListFree(folderList);
  if (!folder) return;
  std::vector<PItemIDList> lists;
  size_t start = 0;
  // Splits at semicolons, the last name included: for "a;b" the parts start at 0 and 2, then start
  // becomes 4, past the size 3. Empty parts and names that give no item are skipped.
  while (start <= Names.size()) {
    size_t end = Names.find(u';', start);
    if (end == String::npos) end = Names.size();
    const String name = Names.substr(start, end - start);
    PItemIDList item = nullptr;
    if (!name.empty() && PathToItemList(folder.get(), name, item, nullptr)) lists.push_back(item);
    start = end + 1;
  }
  if (!lists.empty()) ShellMenu = CreateShellMenu(Window, folder.get(), lists, int32_t(lists.size()));
  // The shell menu has stored the paths as text, so the lists are no longer needed.
  for (PItemIDList l : lists) ItemListFree(l);
}

void TTqExplorerMenu::Rebuild() {
  // A handle that already has entries is not filled twice.
  if (!Handle || !ShellMenu || GetMenuItemCount(Handle) > 0) return;
  // A range asked for before (on a handle of an earlier opening) goes back
  // first, so that opening the menu again does not use up the pool.
  if (FirstId) ReleaseMenuCommandIds(FirstId, LastId);
  // Starts above the highest id in use, so the range cannot meet an item's id. With 300 the
  // highest, FirstId is 301, the verb gets 302, two ids are reported and 301 to 303 are reserved.
  FirstId = HighestMenuCommandId() + 1;
  LastId = FirstId;
  // No extended verbs here: the flags are those of a plain opening.
  const uint32_t used = ShellMenu->QueryContextMenu(Handle, FirstId, FirstId + 0xFFFF, CMF_EXPLORE);
  if (used == 0) {
    FirstId = LastId = 0;
    return;
  }
  LastId = FirstId + (used & 0xFFFF);
  ReserveMenuCommandIds(FirstId, LastId);
}

// The lookup itself runs the verb and then returns null, as a shell entry has no TTqMenuItem to
// click. Callers should therefore ask once per choice. With FirstId 301, id 302 is offset 1, the
// open verb.
TTqMenuItem* TTqExplorerMenu::FindItemById(uint32_t Id) {
  if (ShellMenu && FirstId && Id >= FirstId && Id <= LastId) {
    TRefPtr<TShellMenu> keep = TRefPtr<TShellMenu>::Share(ShellMenu);
    ShellMenu->InvokeCommand(Id - FirstId);
  }
  return nullptr;
}

void TTqExplorerMenu::HandleMessage(HWND, THookMsg& Msg, bool& Handled) {
  if (!Handle || HMENU(Msg.WParam) != Handle) return;
  if (Msg.Message == WM_INITMENUPOPUP) {
    TRefPtr<TTqMenu> keep = TRefPtr<TTqMenu>::Share(this);
    DoPopup();
    // Ends in Rebuild for this menu, which adds the shell verbs before the opening is answered
    // below.
    if (Helper) Helper->Prepare(this);
  }
  if (ShellMenu) {
    ShellMenu->HandleMenuMessage(Msg, Handled);
  } else if (Msg.Message == WM_INITMENUPOPUP) {
    Msg.Result = 0;
    Handled = true;
  }
}

void TTqExplorerMenu::Cleanup() {
  TTqMenu::Cleanup();
  // The reserved ids belong to this object and not to items, so nothing else would give them back.
  if (FirstId) ReleaseMenuCommandIds(FirstId, LastId);
  FirstId = LastId = 0;
  TRefObject::Free(std::exchange(ShellMenu, nullptr));
}

void DoneWinMenu2Unit() {
  if (HelperClassRegistered) WndAPI()->UnregisterClass(u"PopupMenuCallbackHelper", 0);
  HelperClassRegistered = false;
  // The pointer becomes null, so ids freed later are ignored; a later allocation would start a new
  // pool.
  TRefObject::Free(std::exchange(PoolRef(), nullptr));
}
