#include "platform/win32/winCursors.h"

#include <map>

#include "core/text/tqUnicode.h"
#include "platform/tqCursors.h"

namespace {

struct TCursorEntry {
  HostCursor Handle = 0;
  bool Owned = false;
};

struct TCursorTable {
  std::vector<TCursorEntry> Entries;
  std::map<std::string, int32_t> Names;  // UTF-8 name to id
  std::map<int32_t, HostCursor> System;  // loaded once per backend
  HostDisplayKind Kind = HostDisplayKind::Unset;
};

TCursorTable& Table() {
  static TCursorTable t;
  // Cursors belong to one display: a new backend starts a new table.
  if (t.Kind != HostDisplay()) {
    t.System.clear();
    t.Kind = HostDisplay();
  }
  return t;
}

constexpr const char* kSystemCursors[] = {"default", "ew-resize", "ns-resize",   "text",        "pointer",
                                         "crosshair", "nesw-resize", "nwse-resize", "move", "wait"};

int32_t AddEntry(HostCursor Handle, bool Owned) {
  TCursorTable& t = Table();
  if (t.Entries.capacity() == 0) t.Entries.reserve(16);
  t.Entries.push_back(TCursorEntry{Handle, Owned});
  return crFirstProgramCursor + int32_t(t.Entries.size() - 1);
}

}  // namespace

const char* SystemCursorName(int32_t Id) {
  if (Id < 0 || Id > crWait) Id = crArrow;
  return kSystemCursors[Id];
}

int32_t LoadCursorByName(const String& Name) {
  TCursorTable& t = Table();
  const std::string utf8 = UnicodeToUtf8(Name);
  if (auto it = t.Names.find(utf8); it != t.Names.end()) return it->second;
  if (Name.size() < 2 || Name[0] != u'@') return 0;
  const HostCursor c = HostLoadNamedCursor(utf8.substr(1));
  if (!c) return 0;
  const int32_t id = AddEntry(c, false);
  t.Names[utf8] = id;
  return id;
}

int32_t CreateCursorFromBitmap(const std::vector<uint32_t>& Argb, int32_t Width, int32_t Height, int32_t HotX,
                               int32_t HotY) {
  const HostCursor c = HostCreatePixelCursor(Argb, Width, Height, HotX, HotY);
  return c ? AddEntry(c, true) : 0;
}

HostCursor CursorHandleOfId(int32_t Id) {
  TCursorTable& t = Table();
  if (Id >= crFirstProgramCursor) {
    const size_t i = size_t(Id - crFirstProgramCursor);
    return i < t.Entries.size() ? t.Entries[i].Handle : 0;
  }
  if (Id == crNone) {
    auto it = t.System.find(crNone);
    if (it != t.System.end()) return it->second;
    const HostCursor c = HostCreateBlankCursor();
    if (c) t.System[crNone] = c;
    return c;
  }
  if (Id < 0 || Id > crWait) Id = crArrow;
  auto it = t.System.find(Id);
  if (it != t.System.end()) return it->second;
  const HostCursor c = HostLoadNamedCursor(kSystemCursors[Id]);
  if (c) t.System[Id] = c;
  return c;
}

bool SetCursorById(HWND Window, int32_t Id) {
  const HostCursor c = CursorHandleOfId(Id);
  if (!c) return false;
  if (HostGetWindowCursor(Window) == c) return true;
  return HostSetWindowCursor(Window, c);
}

void RefreshCursor() {
  int32_t x = 0, y = 0;
  if (!HostGetCursorPos(x, y)) return;
  const HWND w = HostWindowFromPoint(x, y);
  if (!w || HostGetWindowThreadId(w) != HostCurrentThreadId()) return;
  const std::intptr_t hit = HostSendMessage(w, HWM_NCHITTEST, 0, (x & 0xFFFF) | ((y & 0xFFFF) << 16));
  HostSendMessage(w, HWM_SETCURSOR, w, hit & 0xFFFF);
}

void ClearCursors() {
  TCursorTable& t = Table();
  for (const TCursorEntry& e : t.Entries)
    if (e.Owned) HostDestroyCursor(e.Handle);
  t.Entries.clear();
  t.Names.clear();
}

void InitWinCursorsUnit() {
  LoadCursorHook = LoadCursorByName;
  CreateCursorHook = CreateCursorFromBitmap;
}
