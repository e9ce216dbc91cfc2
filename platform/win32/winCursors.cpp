/*
 * Turns cursor ids, theme names, files and pixel data into window-system cursors and sets them on
 * windows. One shared table holds the program's cursors by position, their names and a cache of
 * system cursors; loading or creating one adds an entry and gives back its id, and
 * CursorHandleOfId maps an id to the handle that SetCursorById applies. A cursor file that does
 * not read ends as id 0 and a log line, not as an exception.
 */
#include "platform/win32/winCursors.h"

#include <algorithm>
#include <map>

#include "core/io/zqFileStream.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "documents/stores/tqIconUtils.h"
#include "imaging/tqBitmap.h"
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

// Indexed directly by the system cursor id, so the order must follow the ids from 0 up to crWait.
constexpr const char* kSystemCursors[] = {"default", "ew-resize", "ns-resize",   "text",        "pointer",
                                         "crosshair", "nesw-resize", "nwse-resize", "move", "wait"};

int32_t AddEntry(HostCursor Handle, bool Owned) {
  TCursorTable& t = Table();
  if (t.Entries.capacity() == 0) t.Entries.reserve(16);
  t.Entries.push_back(TCursorEntry{Handle, Owned});
  // The id is the entry's position: the first entry gets crFirstProgramCursor, the third
  // crFirstProgramCursor + 2. Taking one out of the middle would shift the ids of those after it.
  return crFirstProgramCursor + int32_t(t.Entries.size() - 1);
}

// A cursor (or icon) file as a program cursor; 0 with a log line when the
// file cannot be opened or holds no image that reads.
HostCursor LoadCursorFile(const String& Name) {
  auto fail = [&](const String& Why) {
    GetDebugLog()->Add(u"cursor file " + Name + u": " + Why);
    return HostCursor(0);
  };
  TIconFileImage img;
  String why;
  try {
    TRefPtr<TStream> s = TRefPtr<TStream>::Adopt(OpenReadFileStream(Name));
    if (!ReadIconFileImage(s.get(), 32, img, why)) return fail(why);
  } catch (const std::exception& ex) {
    return fail(Utf8ToUnicode(ex.what()));
  }
  const HostCursor c = HostCreatePixelCursor(img.Argb, img.Width, img.Height, img.HotX, img.HotY);
  return c ? c : fail(u"the display refused the cursor");
}

}  // namespace

bool ReadIconFileImage(TStream* Stream, int32_t Size, TIconFileImage& Image, String& Why) {
  try {
    TRefPtr<TIcoFile> ico = MakeRef<TIcoFile>(Stream, false);
    if (ico->Count <= 0) {
      Why = u"not a cursor or icon file";
      return false;
    }
    int32_t best = 0;
    auto distance = [Size](const TIcoDirEntry& e) {
      // A width of 0 in the directory stands for 256. With Size 32 and widths 16, 48 and 0 the
      // distances are 16, 16 and 224; the strict comparison below keeps the first of equals, here
      // the 16 wide one.
      const int32_t w = e.Width ? e.Width : 256;
      return w > Size ? w - Size : Size - w;
    };
    for (int32_t i = 1; i < ico->Count; ++i)
      if (distance(ico->Entries[size_t(i)]) < distance(ico->Entries[size_t(best)])) best = i;
    TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(ico->LoadImage(best));
    TDirectBitmap* b = image ? image->GetDirectBitmap() : nullptr;
    if (!b || b->Width <= 0 || b->Height <= 0) {
      Why = u"the image does not read";
      return false;
    }
    Image.Width = b->Width;
    Image.Height = b->Height;
    Image.Argb.assign(size_t(b->Width) * size_t(b->Height), 0);
    for (int32_t y = 0; y < b->Height; ++y) b->ReadPixels32(Image.Argb.data(), y * b->Width, 0, y, b->Width);
    // A picture without alpha is opaque, not invisible.
    if (!b->PixelFormat || !b->PixelFormat->HasAlpha)
      for (uint32_t& p : Image.Argb) p |= 0xFF000000u;
    // An icon has no hot spot: its top-left corner stands in.
    const TIcoDirEntry& e = ico->Entries[size_t(best)];
    // Cursor files keep the hot spot in the two fields that icons use for planes and bit count. It
    // is held inside the picture: 40 in a picture 32 wide becomes 31.
    Image.HotX = ico->IsCursor ? std::min<int32_t>(e.Planes, b->Width - 1) : 0;
    Image.HotY = ico->IsCursor ? std::min<int32_t>(e.BitCount, b->Height - 1) : 0;
    return true;
  } catch (const std::exception& ex) {
    Why = Utf8ToUnicode(ex.what());
    return false;
  }
}

const char* SystemCursorName(int32_t Id) {
  if (Id < 0 || Id > crWait) Id = crArrow;
  return kSystemCursors[Id];
}

int32_t LoadCursorByName(const String& Name) {
  TCursorTable& t = Table();
  const std::string utf8 = UnicodeToUtf8(Name);
  if (auto it = t.Names.find(utf8); it != t.Names.end()) return it->second;
  if (Name.empty()) return 0;
  const bool named = Name[0] == u'@';
  if (named && Name.size() < 2) return 0;
  const HostCursor c = named ? HostLoadNamedCursor(utf8.substr(1)) : LoadCursorFile(Name);
  // A failure is not remembered under the name, so a later call tries again.
  if (!c) return 0;
  // A theme cursor is entered as not owned, so ClearCursors does not destroy it; one made from a
  // file is destroyed there.
  const int32_t id = AddEntry(c, !named);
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
  // Must come before the range check below, which would turn this negative id into the arrow.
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
  // Both coordinates travel in one value, y in the upper 16 bits: x 300 and y 200 give 0x00C8012C.
  // The low 16 bits of the answer are passed on as the part that was hit.
  const std::intptr_t hit = HostSendMessage(w, HWM_NCHITTEST, 0, (x & 0xFFFF) | ((y & 0xFFFF) << 16));
  HostSendMessage(w, HWM_SETCURSOR, w, hit & 0xFFFF);
}

// Ids start again at crFirstProgramCursor after this, so an id handed out earlier must not be used
// any more. The cached system cursors stay.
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
