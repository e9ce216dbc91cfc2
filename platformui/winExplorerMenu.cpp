/*
 * Builds a one-verb context menu for a set of files and runs the verb. CreateShellMenu turns item
 * lists into UTF-8 paths, QueryContextMenu puts the entry into a native menu, and InvokeCommand
 * later takes the chosen id as an offset from the same first id. CreateShellMenuDesc wraps this in
 * a TTqExplorerMenu for the menu services, which reach it through the installed hook.
 */
#include "platformui/winExplorerMenu.h"

#include <algorithm>

#include "core/text/tqUnicode.h"
#include "host/process/HostProcess.h"
#include "platformui/winMenu2.h"

uint32_t TShellMenu::QueryContextMenu(HMENU Menu, uint32_t FirstId, uint32_t LastId, uint32_t) {
  // With FirstId 300 the entry gets id 301 and the result is 2, so LastId has to be 301 or more.
  if (!IsMenu(Menu) || Files.empty() || LastId < FirstId + svOpen) return 0;
  TMenuItemInfo info;
  info.Mask = MIIM_ID | MIIM_TYPE | MIIM_STATE;
  info.Id = FirstId + svOpen;
  info.Text = u"&Open";
  info.State = MFS_DEFAULT;
  InsertMenuItemByPos(Menu, 0, info);
  return svCount;
}

bool TShellMenu::InvokeCommand(uint32_t Offset) {
  if (Offset != svOpen || Files.empty()) return false;
  // One start per file: the opener takes one name. Each name is one
  // argument whatever it holds.
  bool all = true;
  // The start stands left of &&, so one failure does not keep the remaining files from being
  // opened.
  for (const std::string& file : Files) all = HostRunProcess({kOpenProgram, file}, false) && all;
  return all;
}

void TShellMenu::HandleMenuMessage(THookMsg& Msg, bool& Handled) {
  switch (Msg.Message) {
    case WM_INITMENUPOPUP:
      Msg.Result = 0;
      Handled = true;
      break;
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
      Msg.Result = 1;
      Handled = true;
      break;
    default:
      break;
  }
}

TShellMenu* CreateShellMenu(HWND Window, TShellFolder* Folder, const std::vector<PItemIDList>& Items, int32_t Count) {
  if (!Folder || Count <= 0) return nullptr;
  auto* menu = new TShellMenu;
  menu->Window = Window;
  for (int32_t i = 0; i < Count && i < int32_t(Items.size()); ++i) {
    String path;
    // One item without a path gives up the whole menu rather than leaving that file out.
    if (!Folder->GetDisplayNameOf(Items[size_t(i)], SHGDN_FORPARSING, path)) {
      TRefObject::Free(menu);
      return nullptr;
    }
    menu->Files.push_back(UnicodeToUtf8(path));
  }
  if (menu->Files.empty()) {
    TRefObject::Free(menu);
    return nullptr;
  }
  return menu;
}

TMenuDesc* CreateShellMenuDesc(const String& Folder, const std::vector<String>& Files, int32_t Count) {
  String joined;
  for (int32_t i = 0; i < Count && i < int32_t(Files.size()); ++i) {
    const String& name = Files[size_t(i)];
    if (name.empty()) continue;
    // The TTqExplorerMenu constructor splits the names at the semicolons again.
    if (!joined.empty()) joined += u';';
    joined += name;
  }
  if (joined.empty()) return nullptr;
  auto* explorer = new TTqExplorerMenu(0, Folder, joined);
  if (!explorer->HasShellMenu()) {
    TRefObject::Free(explorer);
    return nullptr;
  }
  auto* desc = new TMenuDesc(u":shell");
  desc->Attached = explorer;  // the description's reference
  desc->AddSeparator();       // so that it counts as not empty
  return desc;
}

void InitWinExplorerMenuUnit() { ShellMenuDescHook() = CreateShellMenuDesc; }
