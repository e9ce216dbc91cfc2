/*
 * Builds a form's native menus from menu descriptions and keeps them in step with later changes.
 * The services attach one native bar to the form; each bar entry then holds an item of it and
 * copies its caption and state there. BuildNativeMenu fills a menu by position, so a clicked
 * item's index in its parent is also the index of its entry in the description. A drop-down is
 * built when its description first arrives; later changes only mark it, and it is refilled as it
 * opens. With a theme, the services also measure and paint the bar's items.
 */
#include "platformui/winMenuServices.h"

#include <utility>

#include "platform/win32/winControls.h"

namespace {

TFColor ColorOfRgb(uint32_t Rgb) { return MakeFColor(uint8_t(Rgb >> 16), uint8_t(Rgb >> 8), uint8_t(Rgb)); }
uint32_t RgbOf(const TFColor& C) { return uint32_t(C.R) << 16 | uint32_t(C.G) << 8 | C.B; }

// The look of the form's menus from its control styles (light or dark).
TMenuLook LookOfStyles(TControlStyles* Styles) {
  TMenuLook look = DefaultMenuLook();
  // Without a store the default look stands whole. With one, the two highlight colours still come
  // from the default look, since nothing below sets them.
  if (!Styles || !Styles->Store) return look;
  look.Scale = Styles->ScaleY;
  look.Font = Styles->DefFont;
  look.Background = RgbOf(Styles->DefFont.Color2);
  look.Text = RgbOf(Styles->DefFont.Color);
  // The mask keeps the low 24 bits, the 0xRRGGBB form in which a look holds its colours.
  look.DisabledText = Styles->Store->LevelColor(0.5) & 0xFFFFFFu;
  look.Separator = Styles->Store->LevelColor(0.25) & 0xFFFFFFu;
  look.Border = look.DisabledText;
  return look;
}

}  // namespace

TMenuTheme::TMenuTheme(TControlStyles* Styles) {
  if (Styles) {
    FontParams = Styles->DefFont;
    Background = Styles->DefFont.Color2;
    if (Styles->Store) {
      const TFColorA level = Styles->Store->LevelColor(0.5);
      DisabledText = ColorOfRgb(level & 0xFFFFFFu);
    }
  }
  HighlightText = ColorOfRgb(GetSysColor(COLOR_HIGHLIGHTTEXT));
  Highlight = ColorOfRgb(GetSysColor(COLOR_MENUHILIGHT));
}

// ---- bar entries ----

void TWinMainMenuItem::Changed() {
  if (!NativeItem) return;
  if (NativeItem->Caption != Caption) NativeItem->SetCaption(Caption);
  // Only these two bits belong to the entry; the others on the native item survive. Flags 20
  // (checked and disabled) on an entry that is now enabled become 4.
  uint8_t flags = NativeItem->Flags & ~(mifDisabled | mifHidden);
  if (Disabled) flags |= mifDisabled;
  if (Hidden) flags |= mifHidden;
  if (flags != NativeItem->Flags) NativeItem->SetFlags(flags);
}

void TWinMainMenuItem::MenuDescChanged() {
  if (!NativeItem) return;
  if (MenuDesc && MenuDesc->ItemCount() > 0) {
    if (!NativeItem->SubMenu) {
      auto* drop = new TTqMenu;
      // The handler holds a bare pointer to the entry, so Cleanup has to clear it before the entry
      // goes.
      drop->OnPopup = [this](TTqMenu* M) { DropDownOpening(M); };
      NativeItem->SetSubMenu(drop);
      TRefObject::Free(drop);  // the item holds it
      BuildNativeMenu(WinServices, drop, MenuDesc);
      RebuildOnOpen = false;
    } else {
      // Changes pile up at no cost while the drop-down is closed; DropDownOpening does one rebuild
      // for all of them.
      RebuildOnOpen = true;
    }
  } else if (NativeItem->SubMenu) {
    NativeItem->SetSubMenu(nullptr);
  }
}

void TWinMainMenuItem::DropDownOpening(TTqMenu* Menu) {
  // The click handler may release the entry; this reference keeps the members used below valid
  // until the end.
  TRefPtr<TWinMainMenuItem> keep = TRefPtr<TWinMainMenuItem>::Share(this);
  if (OnClick) {
    auto click = OnClick;
    click(this);
  }
  // Tested after the click, because the handler may have changed the description and so set the
  // flag, or dropped the submenu.
  if (RebuildOnOpen && NativeItem && NativeItem->SubMenu && MenuDesc) {
    BuildNativeMenu(WinServices, NativeItem->SubMenu, MenuDesc);
  }
  RebuildOnOpen = false;
}

void TWinMainMenuItem::Cleanup() {
  if (TTqMenuItem* item = std::exchange(NativeItem, nullptr)) {
    // Both handlers point at this entry, and the item or its menu may outlive it through other
    // references, so they are cleared before anything is released.
    item->OnClick = nullptr;
    if (item->SubMenu) item->SubMenu->OnPopup = nullptr;
    if (item->Parent) item->Parent->RemoveItem(item);
    TRefObject::Free(item);
  }
  TMainMenuItem::Cleanup();
}

// ---- services ----

TWinMenuServices::TWinMenuServices(TFormController* Form, TMenuTheme* ATheme, TControlStyles* Styles)
    : FormWindow(Form), Theme(ATheme), Look(LookOfStyles(Styles)) {
  MenuBar = new TTqMenu;
  MenuBar->HasLook = true;
  MenuBar->Look = Look;
  // Without a theme the handlers stay empty and the menu system paints the bar from Look. They are
  // set before the bar is attached, so the first layout can already use them.
  if (Theme) {
    MenuBar->OwnerDraw = true;
    MenuBar->OnDrawItem = [this](TTqMenuItem* I, TMenuCanvas* C, const HostRect& R, bool S) {
      DrawBarItem(I, C, R, S);
    };
    MenuBar->OnMeasureItem = [this](TTqMenuItem* I, int32_t& W, int32_t& H) { MeasureBarItem(I, W, H); };
  }
  AttachMainMenu(FormWindow, MenuBar);
}

TMainMenuItem* TWinMenuServices::CreateMainMenuItem(int32_t, const String& Caption) {
  auto* entry = new TWinMainMenuItem;
  entry->WinServices = this;
  // Appended: the bar shows the entries in the order they were made.
  TTqMenuItem* native = MenuBar->AddItem();
  // The list's own reference is not the entry's: this second one keeps the item valid if the bar
  // drops it first. Cleanup gives it back.
  TRefObject::AddRef(native);
  entry->NativeItem = native;
  native->OnClick = [entry](TTqMenuItem*) {
    if (entry->OnClick) {
      auto click = entry->OnClick;
      click(entry);
    }
  };
  native->SetCaption(Caption);
  return entry;
}

void TWinMenuServices::ShowPopup(int32_t X, int32_t Y, TMenuDesc* Desc) {
  if (!Desc) return;
  if (auto* shell = dynamic_cast<TTqMenu*>(Desc->Attached)) {
    // A description that carries a menu of its own (the shell's) shows it.
    TRefPtr<TTqMenu> keep = TRefPtr<TTqMenu>::Share(shell);
    if (!shell->HasLook) {
      shell->HasLook = true;
      shell->Look = Look;
    }
    shell->Popup(X, Y, false);
    return;
  }
  // The last pop-up is kept until the next one, so its items outlast the call that showed them.
  TRefObject::Free(std::exchange(PopupMenu, nullptr));
  PopupMenu = new TTqMenu;
  PopupMenu->HasLook = true;
  PopupMenu->Look = Look;
  BuildNativeMenu(this, PopupMenu, Desc);
  // A command run from the pop-up may show another one and release PopupMenu; this reference
  // carries the menu through its own Popup call.
  TRefPtr<TTqMenu> menu = TRefPtr<TTqMenu>::Share(PopupMenu);
  menu->Popup(X, Y, false);
}

void TWinMenuServices::UpdateMenuBar() {
  if (!FormWindow || !MenuBar) return;
  TRect before{};
  if (OnMenuHeightChanged) FormWindow->GetClientRect(before);
  // A full rebuild: entries hidden since the last one leave the bar now.
  DetachMainMenu(MenuBar);
  AttachMainMenu(FormWindow, MenuBar);
  if (OnMenuHeightChanged) {
    TRect after{};
    FormWindow->GetClientRect(after);
    // The bar's band takes its height from the client area: if the bar wraps from one row of 20 to
    // two, a client height of 600 becomes 580 and the handler is told.
    if (after.Height() != before.Height()) {
      auto changed = OnMenuHeightChanged;
      changed(this);
    }
  }
}

// True for a pop-up of any form, as the process has one active tracking.
bool TWinMenuServices::IsMenuOpen() { return !OpenMenuPopups().empty(); }

void TWinMenuServices::MeasureBarItem(TTqMenuItem* Item, int32_t& Width, int32_t& Height) {
  if (!Theme || !Item) return;
  // The bare text width; LayOutBar adds the space on both sides of it.
  Width = MenuTextWidth(StripMnemonic(Item->Caption), Theme->FontParams);
  Height = MenuBarHeight(Look);
}

void TWinMenuServices::DrawBarItem(TTqMenuItem* Item, TMenuCanvas* Canvas, const HostRect& Rect, bool Selected) {
  if (!Theme || !Item || !Canvas) return;
  const bool disabled = (Item->Flags & mifDisabled) != 0;
  TFontParams font = Theme->FontParams;
  uint32_t text = RgbOf(font.Color);
  if (disabled)
    text = RgbOf(Theme->DisabledText);
  else if (Selected)
    text = RgbOf(Theme->HighlightText);
  // Disabled wins over selected: such an entry keeps the plain background and the dimmed text even
  // under the pointer.
  const uint32_t fill = Selected && !disabled ? RgbOf(Theme->Highlight) : RgbOf(Theme->Background);
  Canvas->Fill(Rect, fill);
  // The last entry on the bar also fills the bar to its right.
  TTqMenuItem* last = nullptr;
  // Hidden items are not on the bar, so the last visible one has to be searched for.
  for (TTqMenuItem* i : MenuBar->Items)
    if (!(i->Flags & mifHidden)) last = i;
  if (Item == last) Canvas->Fill(HostRect{Rect.Right, Rect.Top, Canvas->Width(), Rect.Bottom}, RgbOf(Theme->Background));
  const String caption = StripMnemonic(Item->Caption);
  font.Color2 = ColorOfRgb(fill);
  const int32_t w = MenuTextWidth(caption, font), h = MenuFontHeight(font);
  Canvas->Text(caption, Rect.Left + (Rect.Right - Rect.Left - w) / 2, Rect.Top + (Rect.Bottom - Rect.Top - h) / 2,
               font, text, Rect);
}

void TWinMenuServices::Cleanup() {
  TMenuServices::Cleanup();
  TRefObject::Free(std::exchange(PopupMenu, nullptr));
  if (MenuBar) {
    // Detached before its release, while the bar still exists to be taken off the window. The
    // theme goes last because the bar's handlers read it.
    DetachMainMenu(MenuBar);
    TRefObject::Free(std::exchange(MenuBar, nullptr));
  }
  TRefObject::Free(std::exchange(Theme, nullptr));
}

// ---- building native menus ----

void OnNativeItemClick(TTqMenuItem* Item) {
  // An item with a submenu only opens it and selects nothing.
  if (!Item || Item->SubMenu || !Item->Parent || !Item->Parent->Desc) return;
  TMenuDesc* desc = Item->Parent->Desc;
  const int32_t index = Item->Parent->IndexOf(Item);
  if (index >= 0) desc->Select(index);
}

void BuildNativeMenu(TWinMenuServices* Services, TTqMenu* Menu, TMenuDesc* Desc) {
  if (!Menu || !Desc) return;
  Menu->Desc = Desc;
  const int32_t count = Desc->ItemCount();
  // Item i stands for entry i, which OnNativeItemClick relies on. With 3 entries and 5 items,
  // three are reused and the last two are deleted after the loop.
  for (int32_t i = 0; i < count; ++i) {
    const TMenuItemDesc& entry = Desc->Items[size_t(i)];
    TTqMenuItem* item = Menu->GetItem(i);
    if (!item) {
      item = Menu->AddItem();
      item->OnClick = [](TTqMenuItem* I) { OnNativeItemClick(I); };
    }
    uint8_t flags = 0;
    if (entry.Caption == u"-") {
      // A separator whatever else the entry carries.
      if (item->SubMenu) item->SetSubMenu(nullptr);
      if (item->Caption != u"-") item->SetCaption(u"-");
      if (item->ShortCut.Key != 0) item->SetShortCut(TShortcut{});
    } else {
      if (entry.Disabled) flags |= mifDisabled;
      if (item->Caption != entry.Caption) item->SetCaption(entry.Caption);
      TMenuDesc* sub = entry.SubMenu;
      TTqMenu* shell = sub ? dynamic_cast<TTqMenu*>(sub->Attached) : nullptr;
      // An empty submenu without an attached menu counts as none, so the entry becomes a plain one
      // that can be chosen.
      if (!sub || (sub->ItemCount() == 0 && !shell)) {
        if (item->SubMenu) item->SetSubMenu(nullptr);
        if (entry.Flags & mfRadio) flags |= mifRadio;
        if (entry.Flags & mfChecked) flags |= mifChecked;
        if (!(item->ShortCut == entry.ShortCut)) item->SetShortCut(entry.ShortCut);
      } else {
        if (item->ShortCut.Key != 0) item->SetShortCut(TShortcut{});
        if (shell) {
          if (item->SubMenu != shell) item->SetSubMenu(shell);
        } else {
          // A submenu without a description was not filled here, for instance an attached menu
          // from an earlier build; it is replaced, not overwritten.
          if (!item->SubMenu || !item->SubMenu->Desc) {
            auto* native = new TTqMenu;
            item->SetSubMenu(native);
            TRefObject::Free(native);
          }
          BuildNativeMenu(Services, item->SubMenu, sub);
        }
      }
      if (i == Desc->DefaultIndex) flags |= mifDefault;
    }
    // The flags are worked out anew for each item, so a check or default mark from the previous
    // build does not linger.
    if (item->Flags != flags) item->SetFlags(flags);
  }
  while (Menu->GetCount() > count) Menu->DeleteItem(Menu->GetCount() - 1);
}

TMenuServices* CreateWinMenuServices(uintptr_t Window, TControlStyles* Styles) {
  TTqForm* form = FindFormByHandle(static_cast<HWND>(Window));
  if (!form || !form->Controller) return nullptr;
  // Only a dark store gets a theme; its reference passes to the services.
  TMenuTheme* theme = Styles && Styles->Store && Styles->Store->IsDark ? new TMenuTheme(Styles) : nullptr;
  return new TWinMenuServices(form->Controller, theme, Styles);
}

void InitWinMenuServicesUnit() { MenuServicesFactory() = CreateWinMenuServices; }
