// The context menu of files in the program's menus. Linux has no shell
// context menu to borrow: the menu offers the verb the desktop offers for
// any file, opening it with its default application (xdg-open, started by
// argv through host/process, one file per start, never through a shell).
// There are no extended verbs: holding Shift adds nothing.
//
// CreateShellMenuDesc is the shell-menu-description hook of the menu
// services (InitWinExplorerMenuUnit installs it); the ":shell" description
// it makes carries a TTqExplorerMenu (winMenu2) that the menu services show
// as it is or as an entry's submenu.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controls/tqMenuServices.h"
#include "core/base/SysObj.h"
#include "platform/win32/winHooks.h"
#include "platform/win32/winShellFolders.h"
#include "platformui/winMenuSystem.h"

// QueryContextMenu flags (kept for callers; only the layout matters here).
inline constexpr uint32_t CMF_EXPLORE = 0x4, CMF_EXTENDEDVERBS = 0x100;
// The verbs by their offset from the first id. Offset 0 is never a verb.
enum : uint32_t { svNone = 0, svOpen = 1, svCount = 2 };

class TShellMenu : public TRefObject {
 public:
  HWND Window = 0;                 // the owner (none from CreateShellMenuDesc)
  std::vector<std::string> Files;  // the items, whole paths

  // Inserts the verbs at the top of the menu with ids from FirstId; the
  // number of ids used (the highest offset + 1), 0 when none fit below
  // LastId.
  uint32_t QueryContextMenu(HMENU Menu, uint32_t FirstId, uint32_t LastId, uint32_t Flags);
  // Runs the verb at the offset; false for offset 0, an unknown verb or a
  // program that did not start.
  bool InvokeCommand(uint32_t Offset);
  // The owner-draw and opening messages of the menu: taken (there are no
  // items of the shell's to draw), 0 for WM_INITMENUPOPUP, 1 for the others.
  void HandleMenuMessage(THookMsg& Msg, bool& Handled);
};

// A shell menu over the items of the folder; nil when an item has no path.
TShellMenu* CreateShellMenu(HWND Window, TShellFolder* Folder, const std::vector<PItemIDList>& Items, int32_t Count);
// The ":shell" description of the first Count names of the files in the
// folder (empty names skipped, names that do not exist there skipped); nil
// when none is left.
TMenuDesc* CreateShellMenuDesc(const String& Folder, const std::vector<String>& Files, int32_t Count);
// The program that opens a file with its default application.
inline constexpr const char* kOpenProgram = "xdg-open";
void InitWinExplorerMenuUnit();
