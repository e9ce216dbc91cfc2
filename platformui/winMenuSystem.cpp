/*
 * Keeps menus as records in a process-wide map under handles of its own, and lays out, paints and
 * runs bars and pop-ups in the manner of the Win32 menu calls. Track runs a pop-up in a nested
 * message loop: its state lives on the stack, Active points at it, and each open level is a window
 * whose input MenuPopupProc turns into hot rows, submenus and at last Finish, which ends the loop.
 * RunBar uses the same loop for drop-downs and goes on to a neighbour when the keys ask. The owner
 * window fills menus on WM_INITMENUPOPUP and receives the choice as WM_COMMAND.
 */
#include "platformui/winMenuSystem.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "controls/tqControlStyles.h"
#include "platform/tqApplication.h"
#include "platform/win32/winCommonControls.h"
#include "platform/win32/winControls.h"
#include "platform/win32/winApplication.h"
#include "platform/win32/winWndAPI.h"
#include "surfaces/hostDrawForm.h"
#include "text/fonts/tqImageTextElement.h"

namespace {

constexpr uint32_t kWmRButtonUp = 0x0205;
constexpr uint32_t kVkReturn = 0x0D, kVkMenu = 0x12, kVkEscape = 0x1B, kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27,
                   kVkDown = 0x28, kVkF10 = 0x79;

// Halves go to the even number in the default rounding mode: at scale 1.25 a length of 22 (27.5)
// gives 28, and 26 (32.5) gives 32.
int32_t Scaled(double Scale, int32_t Length) { return static_cast<int32_t>(std::nearbyint(Length * Scale)); }

uint32_t FColorToRgb(const TFColor& C) { return uint32_t(C.R) << 16 | uint32_t(C.G) << 8 | C.B; }
TFColor RgbToFColor(uint32_t Rgb) { return MakeFColor(uint8_t(Rgb >> 16), uint8_t(Rgb >> 8), uint8_t(Rgb)); }

// ---- handles ----

struct TMenuRec {
  bool Bar = false;
  std::vector<TMenuItemInfo> Items;
  bool HasLook = false;
  TMenuLook Look;
};

// A map keeps its records in place, so a pointer from FindMenu survives the creation of other
// menus; it dies when its own menu is destroyed.
std::map<HMENU, TMenuRec>& Menus() {
  static std::map<HMENU, TMenuRec> menus;
  return menus;
}

// Handles count upwards and are not reused after DestroyMenu, so a stale handle finds nothing
// instead of somebody else's menu.
HMENU NextHandle = 0x4D00;

TMenuRec* FindMenu(HMENU Menu) {
  auto it = Menus().find(Menu);
  return it == Menus().end() ? nullptr : &it->second;
}

HMENU NewMenu(bool Bar) {
  const HMENU h = NextHandle++;
  Menus()[h].Bar = Bar;
  return h;
}

// Copies just the parts named in the mask: an update with MIIM_STATE alone leaves the text, id and
// submenu as they were. Type and text travel together under MIIM_TYPE. The masks add up, so a
// record knows which parts were ever given.
void CopyParts(TMenuItemInfo& To, const TMenuItemInfo& From) {
  if (From.Mask & MIIM_STATE) To.State = From.State;
  if (From.Mask & MIIM_ID) To.Id = From.Id;
  if (From.Mask & MIIM_SUBMENU) To.SubMenu = From.SubMenu;
  if (From.Mask & MIIM_TYPE) {
    To.Type = From.Type;
    To.Text = From.Text;
  }
  if (From.Mask & MIIM_DATA) To.Data = From.Data;
  if (From.Mask & MIIM_BITMAP) To.Bitmap = From.Bitmap;
  To.Mask |= From.Mask;
}

TMenuLook LookOf(HMENU Menu) {
  const TMenuRec* m = FindMenu(Menu);
  return m && m->HasLook ? m->Look : DefaultMenuLook();
}

bool Selectable(const TMenuItemInfo& I) { return !(I.Type & MFT_SEPARATOR) && !(I.State & MFS_GRAYED); }

// The label and the shortcut text of an item's text.
void SplitText(const String& Text, String& Label, String& Shortcut) {
  // "&Open", a tab and "Ctrl+O" give the label "Open" and the shortcut "Ctrl+O"; without a tab the
  // shortcut is empty.
  const size_t tab = Text.find(u'\t');
  Label = StripMnemonic(tab == String::npos ? Text : Text.substr(0, tab));
  Shortcut = tab == String::npos ? String() : Text.substr(tab + 1);
}

char16_t MnemonicOf(const String& Text) {
  char16_t m = 0;
  // Cut at the tab, so an ampersand in the shortcut text is not taken for a mnemonic. The result
  // is lower-case, or 0 for none.
  StripMnemonic(Text.substr(0, Text.find(u'\t')), &m);
  return m;
}

// Covers ASCII and the Latin-1 capitals, 0xC9 becoming 0xE9; 0xD7 lies in that range but is the
// multiplication sign. Other letters come back unchanged, so their mnemonics match only in the
// same case.
char16_t LowerChar(char16_t C) {
  if (C >= u'A' && C <= u'Z') return static_cast<char16_t>(C - u'A' + u'a');
  if (C >= 0xC0 && C <= 0xDE && C != 0xD7) return static_cast<char16_t>(C + 0x20);
  return C;
}

TFontParams WithColor(const TFontParams& Font, uint32_t Rgb, uint32_t Back) {
  TFontParams f = Font;
  f.Color = RgbToFColor(Rgb);
  f.Color2 = RgbToFColor(Back);
  f.SingleColor = true;
  return f;
}

// ---- tracking state ----

struct TRow {
  HostRect Rect;  // in the level's client coordinates
  int32_t Index = -1;
};

struct TLevel {
  HMENU Menu = 0;
  HWND Window = 0;
  TMenuLook Look;
  std::vector<TRow> Rows;
  int32_t Hot = -1;  // index into Rows
  HostRect Screen;   // the window's screen rectangle
};

struct TTracking {
  // Asked to fill each menu before it opens.
  HWND Owner = 0;
  bool FromBar = false;
  bool Done = false;
  // Zero means dismissed, which works because the command pool does not hand out 0.
  uint32_t Chosen = 0;
  int32_t MoveBar = 0;  // -1 or 1: the neighbour of the bar entry is wanted
  // Keeps the release of the click that opened the menu from choosing a row: a release counts only
  // after a press or a move over a row.
  bool PressedInside = false;
  // Outermost first. Opening a level may move the vector's contents, so a TLevel reference must
  // not be used after OpenLevel.
  std::vector<TLevel> Levels;
};

// Points into the stack frame of the running Track call; null when no menu is open.
TTracking* Active = nullptr;

void PaintLevel(const TLevel& L);
void CloseLevelsAfter(TTracking& T, size_t Keep);
intptr_t MenuPopupProc(HWND W, uint32_t Msg, uintptr_t WP, intptr_t LP);

TLevel* LevelOfWindow(TTracking& T, HWND W) {
  for (TLevel& l : T.Levels)
    if (l.Window == W) return &l;
  return nullptr;
}

// The proportions of the system's menus at 96 dpi, scaled with the screen:
// rows of 22 pixels (taller for a large font), separators of 9, a gutter of
// 26 for the check mark or image, 28 between the caption and the shortcut,
// 20 for the submenu arrow, a margin of 3 inside the border, and no level
// narrower than 60.
struct TRowMetrics {
  int32_t RowHeight, SeparatorHeight, Gutter, Gap, Arrow, Pad, MinWidth;
};

TRowMetrics RowMetricsOf(const TMenuLook& Look) {
  const double s = Look.Scale;
  const int32_t fh = MenuFontHeight(Look.Font);
  // With a font 15 high at scale 1 the row stays at 22, since 15 + 6 is less; a font 20 high makes
  // it 26.
  return TRowMetrics{std::max(Scaled(s, 22), fh + Scaled(s, 6)), Scaled(s, 9), Scaled(s, 26), Scaled(s, 28),
                     Scaled(s, 20), Scaled(s, 3), Scaled(s, 60)};
}

// Rows and the window size of a level.
void LayOut(TLevel& L, int32_t& Width, int32_t& Height) {
  // Labels and shortcuts form two columns, each as wide as its widest text. At scale 1, a label of
  // 80 and a shortcut of 40 give 6 + 26 + 80 + 28 + 40 + 20 = 200; without shortcuts the gap goes
  // too and 132 remains.
  const TRowMetrics m = RowMetricsOf(L.Look);
  L.Rows.clear();
  const TMenuRec* rec = FindMenu(L.Menu);
  int32_t labelW = 0, shortW = 0;
  if (rec) {
    for (const TMenuItemInfo& i : rec->Items) {
      if (i.Type & MFT_SEPARATOR) continue;
      String label, shortcut;
      SplitText(i.Text, label, shortcut);
      TFontParams f = L.Look.Font;
      // The default item is painted bold, so it has to be measured bold or its label could run
      // into the next column.
      if (i.State & MFS_DEFAULT) f.Style |= fsBold;
      labelW = std::max(labelW, MenuTextWidth(label, f));
      if (!shortcut.empty()) shortW = std::max(shortW, MenuTextWidth(shortcut, L.Look.Font));
    }
  }
  Width = std::max(m.Pad * 2 + m.Gutter + labelW + (shortW ? m.Gap + shortW : 0) + m.Arrow, m.MinWidth);
  // Separators get a row as well, so rows and items run in parallel. Two plain rows and a
  // separator make 3 + 22 + 22 + 9 + 3 = 59 pixels.
  int32_t y = m.Pad;
  if (rec) {
    for (size_t k = 0; k < rec->Items.size(); ++k) {
      const int32_t h = (rec->Items[k].Type & MFT_SEPARATOR) ? m.SeparatorHeight : m.RowHeight;
      L.Rows.push_back(TRow{HostRect{m.Pad, y, Width - m.Pad, y + h}, int32_t(k)});
      y += h;
    }
  }
  Height = y + m.Pad;
}

// Opens Menu as a new level at the screen point (the levels after Parent
// closed); false when it has nothing to show.
bool OpenLevel(TTracking& T, HMENU Menu, int32_t X, int32_t Y, int32_t ParentPos, bool SelectFirst,
               int32_t AltX = INT32_MIN, const TMenuLook* Look = nullptr) {
  // The owner fills the menu now (the object model builds submenus only
  // when they open).
  WndAPI()->SendMessage(T.Owner, WM_INITMENUPOPUP, Menu, std::intptr_t(ParentPos & 0xFFFF));
  // The owner's handler may have ended this tracking or begun another. The menu is looked up only
  // after it, because the handler may also have rebuilt or destroyed it.
  if (!Active || Active != &T || T.Done) return false;
  const TMenuRec* rec = FindMenu(Menu);
  if (!rec) return false;
  TLevel level;
  level.Menu = Menu;
  // Every level of a tracking has the look of the first.
  level.Look = Look ? *Look : T.Levels.empty() ? LookOf(Menu) : T.Levels.front().Look;
  int32_t w = 0, h = 0;
  LayOut(level, w, h);
  // Kept on the monitor: a level that does not fit below or to the right
  // opens above or to the left.
  HostRect work{0, 0, 1 << 15, 1 << 15};
  // When no monitor contains the point, the wide limits above stay in force and the level opens
  // where it was asked to.
  for (const HostMonitor& mon : HostGetMonitors())
    if (X >= mon.Bounds.Left && X < mon.Bounds.Right && Y >= mon.Bounds.Top && Y < mon.Bounds.Bottom)
      work = mon.WorkArea;
  // A submenu flips to the other side of its parent. For a parent from 200 to 400, X is 398 and
  // AltX 202; a level 150 wide does not fit before 500, so it opens at 52 and ends at 202. A first
  // level has no AltX and is only pushed left to the edge.
  if (X + w > work.Right) X = AltX != INT32_MIN ? AltX - w : work.Right - w;
  // Moved up until it ends at the work area's bottom; one taller than the work area starts at its
  // top.
  if (Y + h > work.Bottom) Y = std::max(work.Top, work.Bottom - h);
  X = std::max(X, work.Left);
  const TLevel* parent = T.Levels.empty() ? nullptr : &T.Levels.back();
  const HWND transient = parent ? parent->Window : T.Owner;
  const HWND win = HostCreateWindow(u"", w, h, MenuPopupProc);
  if (!win) return false;
  HostFrame frame;
  frame.Decorated = false;
  frame.Resizable = false;
  frame.Popup = true;  // override-redirect: no window manager moves it
  frame.SkipTaskbar = true;
  frame.KeepAbove = true;
  frame.TransientFor = transient;
  HostSetWindowFrame(win, frame);
  HostSetWindowPos(win, X, Y, w, h);
  level.Window = win;
  level.Screen = HostRect{X, Y, X + w, Y + h};
  // Menus opened by key start on their first selectable row; those opened by pointer start with no
  // hot row.
  if (SelectFirst)
    for (size_t k = 0; k < level.Rows.size(); ++k)
      if (Selectable(rec->Items[size_t(level.Rows[k].Index)])) {
        level.Hot = int32_t(k);
        break;
      }
  // In the list before the window is shown, since MenuPopupProc finds a level through its window
  // when a paint arrives.
  T.Levels.push_back(level);
  HostShowWindow(win, true);
  HostGrabInput(win);
  PaintLevel(T.Levels.back());
  const int32_t depth = int32_t(T.Levels.size()) - 1;
  // Called when the level has been painted and holds the input grab; depth 0 is the first level.
  if (MenuPopupShownHook()) MenuPopupShownHook()(win, depth);
  return true;
}

void CloseLevelsAfter(TTracking& T, size_t Keep) {
  // Innermost first, and each level leaves the list before its window is destroyed, so messages
  // sent on the way no longer find it. The grab then returns to the innermost level left; with
  // Keep 0 there is none, and the guard ends the grab.
  while (T.Levels.size() > Keep) {
    const HWND w = T.Levels.back().Window;
    T.Levels.pop_back();
    if (w) HostDestroyWindow(w);
  }
  if (!T.Levels.empty()) HostGrabInput(T.Levels.back().Window);
}

// Only marks the end. The windows stay until the loop in Track sees Done after the current message
// and its guard closes them.
void Finish(TTracking& T, uint32_t Chosen) {
  T.Chosen = Chosen;
  T.Done = true;
}

const TMenuItemInfo* ItemOfRow(const TLevel& L, int32_t Row) {
  const TMenuRec* rec = FindMenu(L.Menu);
  // The menu may have been destroyed or shortened since the rows were laid out, so both the row
  // and its item index are checked. Row -1, no hot row, gives nil.
  if (!rec || Row < 0 || Row >= int32_t(L.Rows.size())) return nullptr;
  const int32_t i = L.Rows[size_t(Row)].Index;
  return i >= 0 && i < int32_t(rec->Items.size()) ? &rec->Items[size_t(i)] : nullptr;
}

void SetHot(TLevel& L, int32_t Row) {
  // Pointer moves within one row end here without a repaint.
  if (L.Hot == Row) return;
  L.Hot = Row;
  PaintLevel(L);
}

// Opens the hot row's submenu as the next level.
bool OpenHotSubmenu(TTracking& T, size_t LevelIndex, bool SelectFirst) {
  TLevel& l = T.Levels[LevelIndex];
  const TMenuItemInfo* item = ItemOfRow(l, l.Hot);
  if (!item || !item->SubMenu || !Selectable(*item)) return false;
  // Already open: resting or moving on the row must not close and reopen its submenu.
  if (T.Levels.size() > LevelIndex + 1 && T.Levels[LevelIndex + 1].Menu == item->SubMenu) return true;
  CloseLevelsAfter(T, LevelIndex + 1);
  // These are copied out because OpenLevel lets the owner rebuild menus, after which the item
  // pointer may be stale.
  const HostRect r = l.Rows[size_t(l.Hot)].Rect;
  const HMENU sub = item->SubMenu;
  const int32_t pos = l.Rows[size_t(l.Hot)].Index;
  // Overlaps the parent by two pixels and starts one margin higher than the hot row, so that the
  // submenu's first row lines up with it.
  return OpenLevel(T, sub, l.Screen.Right - 2, l.Screen.Top + r.Top - Scaled(l.Look.Scale, 3), pos, SelectFirst,
                   l.Screen.Left + 2);
}

// The hot row chosen: a submenu opens, an entry ends the tracking.
void Activate(TTracking& T, size_t LevelIndex, bool FromKeys) {
  TLevel& l = T.Levels[LevelIndex];
  const TMenuItemInfo* item = ItemOfRow(l, l.Hot);
  if (!item || !Selectable(*item)) return;
  if (item->SubMenu) {
    // By key the submenu opens with its first row hot; by pointer with none.
    OpenHotSubmenu(T, LevelIndex, FromKeys);
    return;
  }
  Finish(T, item->Id);
}

void MoveHot(TLevel& L, int32_t Step) {
  const int32_t n = int32_t(L.Rows.size());
  if (n == 0) return;
  // With no hot row the start lies just outside, so down tries row 0 first and up the last: for 3
  // rows, (3 - 1 + 3) % 3 = 2. The loop takes at most n steps, so a menu without a selectable row
  // leaves the hot row alone.
  int32_t r = L.Hot < 0 ? (Step > 0 ? -1 : n) : L.Hot;
  for (int32_t k = 0; k < n; ++k) {
    r = (r + Step + n) % n;
    const TMenuItemInfo* item = ItemOfRow(L, r);
    if (item && Selectable(*item)) {
      SetHot(L, r);
      return;
    }
  }
}

void OnKey(TTracking& T, uint32_t Vk) {
  if (T.Levels.empty()) return;
  const size_t last = T.Levels.size() - 1;
  // Keys act on the innermost level.
  TLevel& l = T.Levels[last];
  switch (Vk) {
    case kVkDown: MoveHot(l, 1); break;
    case kVkUp: MoveHot(l, -1); break;
    case kVkRight:
      // Right first tries the hot row's submenu. Failing that, a drop-down of the bar ends with
      // MoveBar set, and RunBar opens the neighbour; a free pop-up ignores the key.
      if (!OpenHotSubmenu(T, last, true) && T.FromBar) {
        T.MoveBar = 1;
        Finish(T, 0);
      }
      break;
    case kVkLeft:
      // Left goes back one level; on the first level of a drop-down it asks for the entry to the
      // left.
      if (last > 0) {
        CloseLevelsAfter(T, last);
      } else if (T.FromBar) {
        T.MoveBar = -1;
        Finish(T, 0);
      }
      break;
    case kVkReturn: Activate(T, last, true); break;
    case kVkEscape:
      // Escape leaves one level at a time and ends the tracking only on the first, whereas Alt and
      // F10 below end it from any depth.
      if (last > 0)
        CloseLevelsAfter(T, last);
      else
        Finish(T, 0);
      break;
    case kVkMenu:
    case kVkF10: Finish(T, 0); break;
    default: break;
  }
}

void OnChar(TTracking& T, char16_t C) {
  // Enter and Escape also arrive as control characters; OnKey has dealt with them already.
  if (T.Levels.empty() || C < 0x20) return;
  const size_t last = T.Levels.size() - 1;
  TLevel& l = T.Levels[last];
  const char16_t want = LowerChar(C);
  std::vector<int32_t> rows;
  for (int32_t r = 0; r < int32_t(l.Rows.size()); ++r) {
    const TMenuItemInfo* item = ItemOfRow(l, r);
    // Greyed entries do not count, so a letter shared with one still picks the other at once.
    if (item && Selectable(*item) && MnemonicOf(item->Text) == want) rows.push_back(r);
  }
  if (rows.empty()) return;
  if (rows.size() == 1) {
    SetHot(l, rows[0]);
    Activate(T, last, true);
    return;
  }
  // Several entries share the letter: each press moves to the next.
  auto next = std::find_if(rows.begin(), rows.end(), [&](int32_t r) { return r > l.Hot; });
  // With rows 1 and 4 sharing a letter, presses go 1, 4, 1 and so on; the entry is only made hot,
  // and Enter chooses it.
  SetHot(l, next == rows.end() ? rows[0] : *next);
}

// The level and row under a screen point; false outside every level.
bool HitTest(TTracking& T, int32_t X, int32_t Y, size_t& LevelIndex, int32_t& Row) {
  // Innermost first, because a submenu overlaps its parent and lies on top.
  for (size_t k = T.Levels.size(); k-- > 0;) {
    const TLevel& l = T.Levels[k];
    if (X < l.Screen.Left || X >= l.Screen.Right || Y < l.Screen.Top || Y >= l.Screen.Bottom) continue;
    LevelIndex = k;
    // A point on the border or margin belongs to the level but to no row: the result is true with
    // Row -1, so a press there does not dismiss the menu.
    Row = -1;
    const int32_t cx = X - l.Screen.Left, cy = Y - l.Screen.Top;
    for (int32_t r = 0; r < int32_t(l.Rows.size()); ++r) {
      const HostRect& rr = l.Rows[size_t(r)].Rect;
      if (cx >= rr.Left && cx < rr.Right && cy >= rr.Top && cy < rr.Bottom) Row = r;
    }
    return true;
  }
  return false;
}

void OnPointer(TTracking& T, HWND W, uint32_t Msg, intptr_t LParam) {
  // The halves are signed: under the grab the pointer may be left of or above the window, and
  // 0xFFF6 has to read as -10.
  std::int32_t x = static_cast<int16_t>(LParam & 0xFFFF), y = static_cast<int16_t>((LParam >> 16) & 0xFFFF);
  // The window that got the message need not be the one under the pointer, so the test against the
  // levels is made in screen coordinates.
  HostClientToScreen(W, x, y);
  size_t level = 0;
  int32_t row = -1;
  const bool inside = HitTest(T, x, y, level, row);
  const bool press = Msg == HWM_LBUTTONDOWN || Msg == HWM_RBUTTONDOWN;
  const bool release = Msg == HWM_LBUTTONUP || Msg == kWmRButtonUp;
  // Moves and releases outside are ignored, so the button can be let go beside the menu without
  // closing it.
  if (!inside) {
    // A press outside every level dismisses the menu.
    if (press) Finish(T, 0);
    return;
  }
  if (press) T.PressedInside = true;
  TLevel& l = T.Levels[level];
  const TMenuItemInfo* item = ItemOfRow(l, row);
  if (Msg == HWM_MOUSEMOVE) {
    // Separators and margins leave the hot row and the open submenus as they are. A greyed row
    // does become hot.
    if (row < 0 || !item || (item->Type & MFT_SEPARATOR)) return;
    SetHot(l, row);
    T.PressedInside = true;  // a release over a row the pointer went to chooses it
    if (item->SubMenu)
      OpenHotSubmenu(T, level, false);
    else
      CloseLevelsAfter(T, level + 1);
    return;
  }
  if (row < 0 || !item) return;
  if (press) {
    SetHot(l, row);
    // A submenu opens on the press; a plain entry waits for the release, so the pointer can still
    // slide to another row.
    if (item->SubMenu) OpenHotSubmenu(T, level, false);
    return;
  }
  // A release on an entry with a submenu chooses nothing, as its submenu stays open for the next
  // move.
  if (release && T.PressedInside && Selectable(*item) && !item->SubMenu) {
    SetHot(l, row);
    Finish(T, item->Id);
  }
}

// Every level's window takes the whole tracking's input (the grab brings
// it to the innermost one).
intptr_t MenuPopupProc(HWND W, uint32_t Msg, uintptr_t WP, intptr_t LP) {
  TTracking* t = Active;
  // A message can reach a level's window when no tracking is active; there is no state to work on
  // then.
  if (!t) return HostDefWindowProc(W, Msg, WP, LP);
  switch (Msg) {
    case HWM_PAINT: {
      HostPaintStruct ps;
      // The paint struct is not drawn into: PaintLevel repaints the whole level through a DC it
      // gets itself.
      HostBeginPaint(W, ps);
      HostEndPaint(W, ps);
      if (TLevel* l = LevelOfWindow(*t, W)) PaintLevel(*l);
      return 0;
    }
    case HWM_MOUSEMOVE:
    case HWM_LBUTTONDOWN:
    case HWM_LBUTTONUP:
    case HWM_RBUTTONDOWN:
    case kWmRButtonUp:
      OnPointer(*t, W, Msg, LP);
      return 0;
    case HWM_KEYDOWN:
    case HWM_SYSKEYDOWN:
      OnKey(*t, static_cast<uint32_t>(WP));
      return 0;
    case HWM_CHAR:
    // Treated like a plain character, so a mnemonic works with Alt held down too.
    case HWM_SYSCHAR:
      OnChar(*t, static_cast<char16_t>(WP));
      return 0;
    default:
      return HostDefWindowProc(W, Msg, WP, LP);
  }
}

void PaintLevel(const TLevel& L) {
  if (!L.Window) return;
  const TMenuRec* rec = FindMenu(L.Menu);
  const int32_t w = L.Screen.Right - L.Screen.Left, h = L.Screen.Bottom - L.Screen.Top;
  // Drawn off screen and shown in one piece at the end, so the fills do not flicker under the
  // text.
  TMenuCanvas c(w, h);
  const TMenuLook& look = L.Look;
  const TRowMetrics m = RowMetricsOf(look);
  // The whole area in the border colour, then the inside one pixel smaller, leaves a border one
  // pixel wide at any scale.
  c.Fill(HostRect{0, 0, w, h}, look.Border);
  c.Fill(HostRect{1, 1, w - 1, h - 1}, look.Background);
  const int32_t fh = MenuFontHeight(look.Font);
  for (int32_t r = 0; rec && r < int32_t(L.Rows.size()); ++r) {
    const TRow& row = L.Rows[size_t(r)];
    const TMenuItemInfo& item = rec->Items[size_t(row.Index)];
    const HostRect& rr = row.Rect;
    if (item.Type & MFT_SEPARATOR) {
      // The line runs through the middle of its row: a row from 25 to 34 has it at 29. It is at
      // least one pixel thick, even when a small scale rounds to 0.
      const int32_t y = (rr.Top + rr.Bottom) / 2;
      c.Fill(HostRect{rr.Left + m.Gutter / 2, y, rr.Right - m.Pad, y + std::max(1, Scaled(look.Scale, 1))},
             look.Separator);
      continue;
    }
    const bool hot = r == L.Hot;
    const bool disabled = (item.State & MFS_GRAYED) != 0;
    uint32_t back = look.Background, text = disabled ? look.DisabledText : look.Text;
    if (hot) {
      back = look.HighlightBack;
      // A greyed hot row gets the highlight behind it but keeps its dimmed text, which shows that
      // it cannot be chosen.
      if (!disabled) text = look.HighlightText;
      c.Fill(rr, back);
    }
    String label, shortcut;
    SplitText(item.Text, label, shortcut);
    // The text gets the row's actual background, so its colours fit the highlight as well.
    TFontParams f = WithColor(look.Font, text, back);
    if (item.State & MFS_DEFAULT) f.Style |= fsBold;
    const int32_t ty = rr.Top + (rr.Bottom - rr.Top - fh) / 2;
    if (item.Bitmap) c.Bitmap(item.Bitmap, rr.Left + Scaled(look.Scale, 3), rr.Top + Scaled(look.Scale, 2));
    // The mark is centred in the same gutter as the image, and drawn after it, so it lies on top
    // when an item has both.
    if (item.State & MFS_CHECKED) {
      const String mark = (item.Type & MFT_RADIOCHECK) ? String(u"\u25CF") : String(u"\u2713");
      c.Text(mark, rr.Left + (m.Gutter - MenuTextWidth(mark, f)) / 2, ty, f, text, rr);
    }
    c.Text(label, rr.Left + m.Gutter, ty, f, text, rr);
    if (!shortcut.empty()) {
      TFontParams sf = WithColor(look.Font, text, back);
      // Shortcuts end at a common right edge, just before the column kept for the arrow.
      c.Text(shortcut, rr.Right - m.Arrow - MenuTextWidth(shortcut, sf), ty, sf, text, rr);
    }
    if (item.SubMenu) {
      const String arrow = u"\u25B8";
      // Centres the arrow in its column: 20 wide with an arrow of 8 gives 14 from the right edge,
      // leaving 6 on either side.
      c.Text(arrow, rr.Right - (m.Arrow + MenuTextWidth(arrow, f)) / 2, ty, f, text, rr);
    }
  }
  c.Present(HostGetDC(L.Window), 0, 0);
}

// Releases what a tracking holds however it ends.
struct TTrackingGuard {
  TTracking* T;
  TTracking* Saved;
  ~TTrackingGuard() {
    // The levels are closed while Active still points at this tracking, because destroying windows
    // may send messages to MenuPopupProc. Only then is the previous tracking put back.
    CloseLevelsAfter(*T, 0);
    HostUngrabInput();
    Active = Saved;
  }
};

}  // namespace

std::function<void(HWND, int32_t)>& MenuPopupShownHook() {
  static std::function<void(HWND, int32_t)> hook;
  return hook;
}

std::vector<HWND> OpenMenuPopups() {
  std::vector<HWND> out;
  // Listed from the first level to the innermost; empty when no menu is open.
  if (Active)
    for (const TLevel& l : Active->Levels) out.push_back(l.Window);
  return out;
}

void EndMenu() {
  if (Active) Finish(*Active, 0);
}

namespace {

// The tracking of one menu; the bar's drop-downs ask for the neighbour
// through MoveBar.
uint32_t Track(HMENU Menu, int32_t X, int32_t Y, HWND Owner, bool SelectFirst, bool FromBar, const TMenuLook& Look,
               int32_t& MoveBar) {
  // Set before the early returns below, so the caller can read it whatever happens.
  MoveBar = 0;
  if (!FindMenu(Menu)) return 0;
  // Only one menu is open at a time. The outer tracking is marked as done, but its loop can leave
  // only when this nested call has returned.
  if (Active) EndMenu();
  TTracking t;
  t.Owner = Owner;
  t.FromBar = FromBar;
  // Remembers the old Active, so it has to be made before the next line overwrites it. It cleans
  // up on the early return and on a break as well.
  TTrackingGuard guard{&t, Active};
  Active = &t;
  if (!OpenLevel(t, Menu, X, Y, 0, SelectFirst, INT32_MIN, &Look)) return 0;
  while (!t.Done) {
    TApplication* app = Application();
    if (app && app->GetTerminated()) break;
    TMsg msg;
    // No filter is set: messages of other windows are dispatched as usual, so their code may run,
    // or end this menu, while it is open.
    if (!WndAPI()->GetMessage(msg, 0, 0, 0)) {
      // The quit message is for the outer loop.
      HostPostQuitMessage(static_cast<int>(msg.WParam));
      break;
    }
    WndAPI()->TranslateMessage(msg);
    WndAPI()->DispatchMessage(msg);
  }
  MoveBar = t.MoveBar;
  // A loop left by quitting has Done unset and reports no choice.
  return t.Done ? t.Chosen : 0;
}

// ---- the bar ----

struct TBarRec {
  HMENU Menu = 0;
  int32_t Hot = -1;
  // The bar is worked by keys with no drop-down open: arrows, Enter and letters go to it instead
  // of to the window.
  bool KeyMode = false;
  // Alt is down and no other key has come since; its release then switches key mode on.
  bool AltPending = false;
  bool Open = false;
  std::vector<HostRect> Rects;  // per item, window coordinates
};

// HWM_DESTROY and SetMenu with 0 erase a record, so code that has run a modal loop must look its
// bar up again.
std::map<HWND, TBarRec>& Bars() {
  static std::map<HWND, TBarRec> bars;
  return bars;
}

TBarRec* FindBar(HWND W) {
  auto it = Bars().find(W);
  return it == Bars().end() ? nullptr : &it->second;
}

void LayOutBar(HWND W, TBarRec& B) {
  B.Rects.clear();
  const TMenuRec* rec = FindMenu(B.Menu);
  if (!rec) return;
  const TMenuLook look = LookOf(B.Menu);
  // Seven pixels (at 96 dpi) on each side of an entry's caption.
  const int32_t h = MenuBarHeight(look), pad = Scaled(look.Scale, 7);
  HostRect wr;
  HostGetWindowRect(W, wr);
  const int32_t width = wr.Right - wr.Left;
  int32_t x = 0, y = 0;
  for (const TMenuItemInfo& i : rec->Items) {
    int32_t w = 0;
    if (i.Type & MFT_OWNERDRAW) {
      TMeasureItemStruct mis;
      mis.ItemId = i.Id;
      mis.ItemHeight = h;
      mis.ItemData = i.Data;
      // The window gives the bare width of an owner-drawn item; the height it may set is not read,
      // as the rows of a bar are equally high.
      WndAPI()->SendMessage(W, WM_MEASUREITEM, 0, reinterpret_cast<intptr_t>(&mis));
      w = mis.ItemWidth;
    } else {
      w = MenuTextWidth(StripMnemonic(i.Text), look.Font);
    }
    // Entries that do not fit go on to another row, as a Win32 bar wraps.
    if (x > 0 && x + w + 2 * pad > width) {
      x = 0;
      y += h;
    }
    B.Rects.push_back(HostRect{x, y, x + w + 2 * pad, y + h});
    x += w + 2 * pad;
  }
}

// The band the laid-out bar needs: its rows; none without entries.
int32_t BandOf(const TBarRec& B) {
  int32_t bottom = 0;
  for (const HostRect& r : B.Rects) bottom = std::max(bottom, r.Bottom);
  return bottom;
}

void PaintBar(HWND W, TBarRec& B) {
  const TMenuRec* rec = FindMenu(B.Menu);
  HostRect wr;
  if (!rec || !HostGetWindowRect(W, wr)) return;
  const TMenuLook look = LookOf(B.Menu);
  const int32_t band = HostGetMenuBand(W), width = wr.Right - wr.Left;
  if (band <= 0 || width <= 0) return;
  // Catches items added or removed since the last layout. A changed caption keeps the count, so it
  // needs DrawMenuBar to be measured anew.
  if (B.Rects.size() != rec->Items.size()) LayOutBar(W, B);
  TMenuCanvas c(width, band);
  c.Fill(HostRect{0, 0, width, band}, look.Background);
  const int32_t fh = MenuFontHeight(look.Font);
  for (size_t k = 0; k < rec->Items.size() && k < B.Rects.size(); ++k) {
    const TMenuItemInfo& i = rec->Items[k];
    const bool hot = int32_t(k) == B.Hot;
    const bool disabled = (i.State & MFS_GRAYED) != 0;
    if (i.Type & MFT_OWNERDRAW) {
      TDrawItemStruct dis;
      dis.ItemId = i.Id;
      // An owner-drawn entry can tell mere hovering (hot light) from an open drop-down (selected).
      dis.ItemState = (hot ? (B.Open ? ODS_SELECTED : ODS_HOTLIGHT) : 0) | (disabled ? ODS_DISABLED : 0);
      dis.Canvas = &c;
      dis.Rect = B.Rects[k];
      dis.ItemData = i.Data;
      dis.Menu = B.Menu;
      WndAPI()->SendMessage(W, WM_DRAWITEM, 0, reinterpret_cast<intptr_t>(&dis));
      continue;
    }
    const HostRect& r = B.Rects[k];
    uint32_t back = look.Background, text = disabled ? look.DisabledText : look.Text;
    if (hot) {
      back = look.HighlightBack;
      if (!disabled) text = look.HighlightText;
      c.Fill(r, back);
    }
    const String label = StripMnemonic(i.Text);
    const TFontParams f = WithColor(look.Font, text, back);
    c.Text(label, r.Left + (r.Right - r.Left - MenuTextWidth(label, f)) / 2, (band - fh) / 2, f, text, r);
  }
  // The window's DC, not the client's: the band lies above the client area.
  c.Present(HostGetWindowDC(W), 0, 0);
}

void SetBarHot(HWND W, TBarRec& B, int32_t Hot) {
  if (B.Hot == Hot) return;
  B.Hot = Hot;
  PaintBar(W, B);
}

int32_t BarItemCount(const TBarRec& B) {
  const TMenuRec* rec = FindMenu(B.Menu);
  return rec ? int32_t(rec->Items.size()) : 0;
}

// Opens the drop-down of a bar entry (moving along the bar as the keys
// ask); a plain entry sends its command.
void RunBar(HWND W, int32_t Index, bool SelectFirst) {
  for (;;) {
    // Looked up afresh on each pass, as the drop-down of the last one may have destroyed the
    // window or changed its menu.
    TBarRec* b = FindBar(W);
    const TMenuRec* rec = b ? FindMenu(b->Menu) : nullptr;
    if (!rec || Index < 0 || Index >= int32_t(rec->Items.size())) return;
    // A copy, because the owner may rebuild the menu while the drop-down runs.
    const TMenuItemInfo item = rec->Items[size_t(Index)];
    // Moving by key on to a greyed entry stops here, with no drop-down open.
    if (item.State & MFS_GRAYED) return;
    if (!item.SubMenu) {
      // The bar is put back before the command is sent, since the command may destroy the window
      // and this record with it.
      b->KeyMode = false;
      SetBarHot(W, *b, -1);
      WndAPI()->SendMessage(W, WM_COMMAND, item.Id & 0xFFFF, 0);
      return;
    }
    if (b->Rects.size() != rec->Items.size()) LayOutBar(W, *b);
    b->Open = true;
    b->KeyMode = false;
    // Forces SetBarHot to repaint: the entry may be hot already, but with Open set it is drawn
    // differently.
    b->Hot = -1;
    SetBarHot(W, *b, Index);
    std::int32_t x = b->Rects[size_t(Index)].Left, y = 0;
    HostClientToScreen(W, x, y);  // the client area begins below the band
    int32_t move = 0;
    uint32_t chosen = 0;
    {
      // The drop-down runs a modal loop of its own, as the system's does.
      struct TCount {
        TCount() { ++ModalLoopCount(); }
        ~TCount() { --ModalLoopCount(); }
      } count;
      struct TBarRestore {
        HWND W;
        ~TBarRestore() {
          // The window may be gone after the loop, so the bar is found again by its handle and not
          // through a kept pointer.
          if (TBarRec* b = FindBar(W)) {
            b->Open = false;
            SetBarHot(W, *b, -1);
          }
        }
      } restore{W};
      // Passing the bar's look gives drop-downs its colours and font, whatever their own menus
      // carry.
      chosen = Track(item.SubMenu, x, y, W, SelectFirst, true, LookOf(b->Menu), move);
    }
    if (chosen) {
      // Sent when the drop-down is closed and the bar restored, so the command can open dialogs or
      // menus of its own.
      WndAPI()->SendMessage(W, WM_COMMAND, chosen & 0xFFFF, 0);
      return;
    }
    if (move == 0) return;
    b = FindBar(W);
    const int32_t n = b ? BarItemCount(*b) : 0;
    if (n == 0) return;
    // Wraps at both ends: from entry 0 of 3, a move of -1 gives (0 - 1 + 3) % 3 = 2.
    Index = (Index + move + n) % n;
    SelectFirst = true;
  }
}

int32_t BarItemOfMnemonic(const TBarRec& B, char16_t C) {
  const TMenuRec* rec = FindMenu(B.Menu);
  if (!rec) return -1;
  const char16_t want = LowerChar(C);
  for (size_t k = 0; k < rec->Items.size(); ++k)
    if (!(rec->Items[k].State & MFS_GRAYED) && MnemonicOf(rec->Items[k].Text) == want) return int32_t(k);
  return -1;
}

}  // namespace

// ---- canvas ----

struct TMenuCanvas::TImpl {
  TRefPtr<THostDrawSurface> Surface;
  THostDevDrawer* Drawer = nullptr;  // the surface's
};

// Sizes below 1 become 1, so an empty menu or label still gets a real bitmap to draw on.
TMenuCanvas::TMenuCanvas(int32_t Width, int32_t Height)
    : Impl_(std::make_unique<TImpl>()), Width_(std::max(1, Width)), Height_(std::max(1, Height)) {
  auto* drawer = new THostDevDrawer;
  Impl_->Surface = TRefPtr<THostDrawSurface>::Adopt(new THostDrawSurface(drawer));
  Impl_->Drawer = drawer;
  // No device context is given: drawing goes to the drawer's own bitmap until Present copies it
  // out. Origin and clip are set by hand to the full area.
  drawer->BeginDraw(0, TRect{0, 0, Width_, Height_});
  drawer->InvalidateRect(TRect{0, 0, Width_, Height_});
  Impl_->Surface->Origin = TPoint{0, 0};
  Impl_->Surface->ClipRect = TRect{0, 0, Width_, Height_};
}

TMenuCanvas::~TMenuCanvas() = default;

void TMenuCanvas::Fill(const HostRect& R, uint32_t Rgb) {
  if (R.IsEmpty()) return;
  // The alpha byte is forced to opaque, as looks hold plain 0xRRGGBB values.
  Impl_->Surface->FillRect(TRect{R.Left, R.Top, R.Right, R.Bottom}, 0xFF000000u | (Rgb & 0xFFFFFFu));
}

void TMenuCanvas::Text(const String& S, int32_t X, int32_t Y, const TFontParams& Font, uint32_t Rgb,
                       const HostRect& Clip) {
  if (S.empty()) return;
  TFontParams f = Font;
  f.Color = RgbToFColor(Rgb);
  TRefPtr<TImageTextElement> e =
      TRefPtr<TImageTextElement>::Adopt(::CreateTextElement(S, 1, int32_t(S.size()), f, 0));
  if (!e) return;
  Impl_->Surface->DrawText(e.get(), TPoint{X, Y}, TRect{Clip.Left, Clip.Top, Clip.Right, Clip.Bottom});
}

void TMenuCanvas::Bitmap(TFastDIB* Dib, int32_t X, int32_t Y) {
  if (!Dib || !Impl_->Drawer->Dib || !Impl_->Drawer->Dib->DIB) return;
  // Blended by hand: the canvas is a DIB, not a device context.
  TFastDIB* dest = Impl_->Drawer->Dib->DIB;
  const int32_t w = Dib->Header.Width, h = Dib->AbsHeight;
  // Only a 32-bit source over the 24-bit canvas is handled; other depths draw nothing.
  if (Dib->Header.BitCount != 32 || dest->Header.BitCount != 24) return;
  // A positive height means the rows are stored bottom-up, so the top line of a bitmap 16 high is
  // row 15. Source and canvas are checked separately, as they may differ.
  const bool srcUp = Dib->Header.Height > 0, dstUp = dest->Header.Height > 0;
  for (int32_t y = 0; y < h; ++y) {
    const int32_t dy = Y + y;
    if (dy < 0 || dy >= dest->AbsHeight) continue;
    const uint8_t* s = Dib->Rows[size_t(srcUp ? h - 1 - y : y)];
    uint8_t* d = dest->Rows[size_t(dstUp ? dest->AbsHeight - 1 - dy : dy)];
    for (int32_t x = 0; x < w; ++x) {
      const int32_t dx = X + x;
      if (dx < 0 || dx >= dest->Header.Width) continue;
      const uint8_t* p = s + x * 4;
      uint8_t* q = d + dx * 3;
      // The source is already multiplied by its alpha: with 100 at alpha 128 over 200, the result
      // is 100 + 200 * 127 / 255 = 199. The cap at 255 guards against rounding and sources that
      // are not properly premultiplied.
      const uint32_t a = p[3];
      // Premultiplied source over the destination.
      for (int ch = 0; ch < 3; ++ch) q[ch] = uint8_t(std::min<uint32_t>(255, p[ch] + q[ch] * (255 - a) / 255));
    }
  }
}

void TMenuCanvas::ReadPixels(std::vector<uint32_t>& Pixels) {
  // The result has Width by Height entries in any case; lines that the bitmap cannot supply stay
  // 0.
  Pixels.assign(size_t(Width_) * size_t(Height_), 0);
  TSysBitmap* b = Impl_->Drawer->Dib;
  if (!b) return;
  std::vector<TFColor> row(static_cast<size_t>(Width_));
  for (int32_t y = 0; y < Height_ && y < b->Height; ++y) {
    b->ReadPixels24(row.data(), 0, 0, y, Width_);
    for (int32_t x = 0; x < Width_; ++x) {
      const TFColor& c = row[size_t(x)];
      Pixels[size_t(y) * size_t(Width_) + size_t(x)] = uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | c.B;
    }
  }
}

bool TMenuCanvas::Present(HostDC DC, int32_t X, int32_t Y) {
  if (!DC || !Impl_->Drawer->Dib || !Impl_->Drawer->Dib->DIB) return false;
  return Impl_->Drawer->Dib->DIB->Draw(DC, X, Y, Width_, Height_, 0, 0);
}

int32_t MenuTextWidth(const String& S, const TFontParams& Font) {
  // Ampersands count as text here, so callers strip the caption first.
  if (S.empty()) return 0;
  TRefPtr<TImageTextElement> e =
      TRefPtr<TImageTextElement>::Adopt(::CreateTextElement(S, 1, int32_t(S.size()), Font, 0));
  return e ? e->GetTextWidth() : 0;
}

int32_t MenuFontHeight(const TFontParams& Font) { return QueryFontMetrics(Font).Height; }

String StripMnemonic(const String& Caption, char16_t* Mnemonic) {
  String out;
  if (Mnemonic) *Mnemonic = 0;
  for (size_t i = 0; i < Caption.size(); ++i) {
    // The character after an ampersand is taken as it is, so a doubled one prints once, and one at
    // the very end is dropped. "Save && &Quit" gives "Save & Quit" with the mnemonic q; only the
    // first marked letter is reported.
    if (Caption[i] == u'&' && i + 1 < Caption.size()) {
      ++i;
      if (Mnemonic && !*Mnemonic && Caption[i] != u'&') *Mnemonic = LowerChar(Caption[i]);
    } else if (Caption[i] == u'&') {
      continue;
    }
    out += Caption[i];
  }
  return out;
}

void InstallLabelTextPainter() {
  StaticTextPainter() = [](std::vector<uint32_t>& Pixels, int32_t W, int32_t H, const String& Text, uintptr_t) {
    if (W <= 0 || H <= 0 || Pixels.size() < size_t(W) * size_t(H)) return;
    const TMenuLook look = DefaultMenuLook();
    // The label's own pixels are the canvas' background: the text goes
    // over them, and the result back.
    TMenuCanvas c(W, H);
    // The first pixel stands for the whole background: the label is filled with that one colour
    // before the text goes on it.
    const uint32_t back = Pixels[0] & 0xFFFFFFu;
    c.Fill(HostRect{0, 0, W, H}, back);
    const uint32_t ink = GetSysColor(COLOR_BTNTEXT);
    c.Text(StripMnemonic(Text), 0, 0, WithColor(look.Font, ink, back), ink, HostRect{0, 0, W, H});
    c.ReadPixels(Pixels);
  };
}

// ---- handles ----

HMENU CreateMenu() { return NewMenu(true); }
HMENU CreatePopupMenu() { return NewMenu(false); }

bool DestroyMenu(HMENU Menu) {
  TMenuRec* rec = FindMenu(Menu);
  if (!rec) return false;
  std::vector<HMENU> subs;
  for (const TMenuItemInfo& i : rec->Items)
    if (i.SubMenu) subs.push_back(i.SubMenu);
  // Erased before the submenus are destroyed, so a menu that somehow contains itself ends the
  // recursion at the failed lookup.
  Menus().erase(Menu);
  for (HMENU s : subs) DestroyMenu(s);
  // A bar that showed this menu stays registered with menu 0, and its messages then pass through
  // untouched.
  for (auto& [w, b] : Bars())
    if (b.Menu == Menu) b.Menu = 0;
  return true;
}

bool IsMenu(HMENU Menu) { return FindMenu(Menu) != nullptr; }

int32_t GetMenuItemCount(HMENU Menu) {
  const TMenuRec* rec = FindMenu(Menu);
  // -1 tells an unknown handle from an empty menu, which gives 0.
  return rec ? int32_t(rec->Items.size()) : -1;
}

bool InsertMenuItemByPos(HMENU Menu, int32_t Pos, const TMenuItemInfo& Info) {
  TMenuRec* rec = FindMenu(Menu);
  if (!rec) return false;
  TMenuItemInfo item;
  CopyParts(item, Info);
  // A negative position or one past the end appends: position 7 in a menu of 3 becomes 3.
  const size_t at = Pos < 0 ? rec->Items.size() : std::min(size_t(Pos), rec->Items.size());
  rec->Items.insert(rec->Items.begin() + std::ptrdiff_t(at), item);
  return true;
}

bool DeleteMenuByPos(HMENU Menu, int32_t Pos) {
  TMenuRec* rec = FindMenu(Menu);
  if (!rec || Pos < 0 || Pos >= int32_t(rec->Items.size())) return false;
  // Read before the item is erased, as the submenu is destroyed afterwards.
  const HMENU sub = rec->Items[size_t(Pos)].SubMenu;
  rec->Items.erase(rec->Items.begin() + Pos);
  // As DeleteMenu does: the item's submenu goes with it.
  if (sub) DestroyMenu(sub);
  return true;
}

bool DeleteMenuById(HMENU Menu, uint32_t Id) {
  TMenuRec* rec = FindMenu(Menu);
  if (!rec) return false;
  // Plain items go first: one with a submenu is removed only when no plain item has the id, since
  // its whole submenu would go with it.
  for (size_t k = 0; k < rec->Items.size(); ++k)
    if (rec->Items[k].Id == Id && !rec->Items[k].SubMenu) return DeleteMenuByPos(Menu, int32_t(k));
  for (size_t k = 0; k < rec->Items.size(); ++k)
    if (rec->Items[k].Id == Id) return DeleteMenuByPos(Menu, int32_t(k));
  return false;
}

bool SetMenuItemInfoById(HMENU Menu, uint32_t Id, const TMenuItemInfo& Info) {
  TMenuRec* rec = FindMenu(Menu);
  if (!rec) return false;
  // Changes the first match in this menu, without searching submenus. Nothing is repainted here; a
  // bar needs DrawMenuBar.
  for (TMenuItemInfo& i : rec->Items)
    if (i.Id == Id) {
      CopyParts(i, Info);
      return true;
    }
  return false;
}

bool GetMenuItemInfoByPos(HMENU Menu, int32_t Pos, TMenuItemInfo& Info) {
  const TMenuRec* rec = FindMenu(Menu);
  if (!rec || Pos < 0 || Pos >= int32_t(rec->Items.size())) return false;
  // The whole record is copied, whatever mask the caller put into Info.
  Info = rec->Items[size_t(Pos)];
  return true;
}

void SetMenuLook(HMENU Menu, const TMenuLook& Look) {
  if (TMenuRec* rec = FindMenu(Menu)) {
    rec->HasLook = true;
    rec->Look = Look;
  }
}

TMenuLook DefaultMenuLook() {
  TMenuLook look;
  look.Scale = HostGetDpi() / 96.0;
  if (TStylesStore* store = GetStylesStore(stLightTheme)) {
    look.Font = store->DefaultFont;
    // The store's font size is for 96 dpi: at 144 dpi the scale is 1.5, and a size of 9 becomes
    // 13.5.
    look.Font.Size = static_cast<float>(look.Font.Size * look.Scale);
    look.Background = FColorToRgb(store->DefaultFont.Color2);
    look.Text = FColorToRgb(store->DefaultFont.Color);
    const TFColorA dim = store->LevelColor(0.5);
    look.DisabledText = dim & 0xFFFFFFu;
    look.Separator = store->LevelColor(0.25) & 0xFFFFFFu;
  } else {
    look.Font.Name = u"DejaVu Sans";
    look.Font.Size = static_cast<float>(9 * look.Scale);
  }
  look.HighlightBack = GetSysColor(COLOR_MENUHILIGHT);
  look.HighlightText = GetSysColor(COLOR_HIGHLIGHTTEXT);
  // Comes after both branches, as it copies the dimmed colour chosen there.
  look.Border = look.DisabledText;
  return look;
}

// ---- the bar ----

// The system's bar height at 96 dpi is 20; a larger font makes it taller.
int32_t MenuBarHeight(const TMenuLook& Look) {
  // A font 14 high at scale 1 just fits the 20; one 18 high makes the bar 24.
  return std::max(Scaled(Look.Scale, 20), MenuFontHeight(Look.Font) + Scaled(Look.Scale, 6));
}

bool SetMenu(HWND Window, HMENU Menu) {
  if (!HostIsWindow(Window) || (Menu && !FindMenu(Menu))) return false;
  if (!Menu) {
    Bars().erase(Window);
    HostSetMenuBand(Window, 0);
    return true;
  }
  TBarRec& b = Bars()[Window];
  // Setting a menu again starts afresh: hot entry, key mode and a pending Alt of the old bar are
  // dropped.
  b = TBarRec{};
  b.Menu = Menu;
  LayOutBar(Window, b);
  HostSetMenuBand(Window, BandOf(b));
  // Looked up again in case setting the band has removed the bar; the reference above could then
  // be stale.
  if (TBarRec* again = FindBar(Window)) PaintBar(Window, *again);
  return true;
}

HMENU GetMenu(HWND Window) {
  const TBarRec* b = FindBar(Window);
  return b ? b->Menu : 0;
}

bool DrawMenuBar(HWND Window) {
  TBarRec* b = FindBar(Window);
  if (!b) return false;
  // The band keeps its height until the bar is set again (or the window's
  // width wraps it differently).
  LayOutBar(Window, *b);
  PaintBar(Window, *b);
  return true;
}

std::vector<HostRect> MenuBarItemRects(HWND Window) {
  TBarRec* b = FindBar(Window);
  if (!b) return {};
  // Lays the bar out first when the item count has changed, so there is one rectangle per item.
  // They count from the top left of the band.
  if (b->Rects.size() != size_t(std::max(0, BarItemCount(*b)))) LayOutBar(Window, *b);
  return b->Rects;
}

intptr_t MenuBarHandleMessage(HWND Window, uint32_t Msg, uintptr_t WParam, intptr_t LParam, bool& Handled) {
  TBarRec* b = FindBar(Window);
  // Without a bar the window handles its messages as usual: Handled is left alone unless the bar
  // uses one up.
  if (!b || !b->Menu) return 0;
  switch (Msg) {
    case HWM_NCPAINT:
      PaintBar(Window, *b);
      Handled = true;
      return 0;
    case HWM_SIZE: {
      // A new width may wrap the bar differently.
      LayOutBar(Window, *b);
      const int32_t band = BandOf(*b);
      // The band is set only when the number of rows has changed; otherwise a repaint at the new
      // width is enough. Handled stays unset, so the window still sees its size message.
      if (band != HostGetMenuBand(Window))
        HostSetMenuBand(Window, band);
      else
        PaintBar(Window, *b);
      return 0;
    }
    case HWM_DESTROY:
      // Drops the bar's record but not the menu, which belongs to whoever made it.
      Bars().erase(Window);
      return 0;
    case HWM_NCMOUSEMOVE:
    case HWM_NCLBUTTONDOWN: {
      if (WParam != HHTMENU) return 0;
      std::int32_t x = static_cast<int16_t>(LParam & 0xFFFF), y = static_cast<int16_t>((LParam >> 16) & 0xFFFF);
      std::int32_t ox = 0, oy = 0;
      HostClientToScreen(Window, ox, oy);
      x -= ox;
      // Turns the screen point into band coordinates. The client area starts below the band: with
      // its origin at 150 and a band of 20, a pointer at 130 gives 130 - 150 + 20 = 0, the top of
      // the bar.
      y = y - oy + HostGetMenuBand(Window);
      int32_t hit = -1;
      const std::vector<HostRect> rects = b->Rects;
      for (size_t k = 0; k < rects.size(); ++k)
        if (x >= rects[k].Left && x < rects[k].Right && y >= rects[k].Top && y < rects[k].Bottom) hit = int32_t(k);
      Handled = true;
      if (Msg == HWM_NCMOUSEMOVE) {
        // In key mode the pointer must not take the hot entry away. A hit of -1 clears it when the
        // pointer is between or past the entries.
        if (!b->KeyMode) SetBarHot(Window, *b, hit);
      } else if (hit >= 0) {
        RunBar(Window, hit, false);
      }
      return 0;
    }
    case HWM_SYSKEYDOWN:
      if (WParam == kVkMenu) {
        // The window still sees Alt itself (its Alt codes, its own keys);
        // the bar waits for its release.
        b->AltPending = !(LParam & (intptr_t(1) << 30));  // not a repeat
        if (b->KeyMode) {
          b->KeyMode = false;
          // Cleared, so that releasing this same Alt does not switch key mode straight back on.
          b->AltPending = false;
          SetBarHot(Window, *b, -1);
          Handled = true;
        }
        return 0;
      }
      // Another key pressed with Alt makes it a combination, so its release must not open the bar.
      b->AltPending = false;
      if (WParam == kVkF10) {
        b->KeyMode = !b->KeyMode;
        SetBarHot(Window, *b, b->KeyMode ? 0 : -1);
        Handled = true;
      }
      return 0;
    case HWM_SYSKEYUP:
      if (WParam == kVkMenu && std::exchange(b->AltPending, false)) {
        // Alt pressed and released alone.
        b->KeyMode = !b->KeyMode;
        SetBarHot(Window, *b, b->KeyMode ? 0 : -1);
        Handled = true;
      }
      return 0;
    case HWM_SYSCHAR: {
      b->AltPending = false;
      const int32_t k = BarItemOfMnemonic(*b, static_cast<char16_t>(WParam));
      // A letter that no entry has is left to the window, which may use it as a shortcut.
      if (k < 0) return 0;
      Handled = true;
      RunBar(Window, k, true);
      return 0;
    }
    case HWM_KEYDOWN: {
      if (!b->KeyMode) return 0;
      const int32_t n = BarItemCount(*b);
      // In key mode the bar swallows each key, even those it has no use for, so that typing does
      // not reach the window behind it.
      Handled = true;
      switch (WParam) {
        // Wraps around: Left from entry 0 of 4 gives (0 - 1 + 4) % 4 = 3. The test of n avoids a
        // remainder by zero on an empty bar.
        case kVkLeft: SetBarHot(Window, *b, n ? (b->Hot - 1 + n) % n : -1); break;
        case kVkRight: SetBarHot(Window, *b, n ? (b->Hot + 1) % n : -1); break;
        case kVkDown:
        case kVkReturn: RunBar(Window, b->Hot, true); break;
        case kVkEscape:
          b->KeyMode = false;
          SetBarHot(Window, *b, -1);
          break;
        default: break;
      }
      return 0;
    }
    case HWM_CHAR: {
      if (!b->KeyMode) return 0;
      // Swallowed even when no entry has the letter, for the same reason as the keys.
      Handled = true;
      const int32_t k = BarItemOfMnemonic(*b, static_cast<char16_t>(WParam));
      if (k >= 0) RunBar(Window, k, true);
      return 0;
    }
    default:
      return 0;
  }
}

// ---- tracking ----

uint32_t TrackPopupMenuEx(HMENU Menu, uint32_t Flags, int32_t X, int32_t Y, HWND Owner, bool SelectFirst) {
  int32_t move = 0;
  // The neighbour request is not looked at, because it arises only in drop-downs of the bar.
  const uint32_t chosen = Track(Menu, X, Y, Owner, SelectFirst, false, LookOf(Menu), move);
  // With TPM_RETURNCMD the caller gets the id and no message is sent. Otherwise the owner gets
  // WM_COMMAND with the low 16 bits of the id, and the result is just 1 or 0.
  if (Flags & TPM_RETURNCMD) return chosen;
  if (chosen) WndAPI()->SendMessage(Owner, WM_COMMAND, chosen & 0xFFFF, 0);
  return chosen != 0;
}
