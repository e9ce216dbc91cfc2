// What the list tests share: a tree on the fixed-metrics text device (every
// code unit 10 pixels wide, lines 12 high, so a list item is 18 high) under
// a top control with the built-in light styles and styled scroll bars, a
// mouse and a keyboard driven through the device and the top control, and a
// counter of events by number.
#pragma once

#include <map>

#include "controls/tqFrameControlStyles.h"
#include "controls/tqStyledScrollBar.h"
#include "core/io/zqFileStream.h"
#include "tests/controls/StyledFixtures.h"
#include "tests/controls/TextFixtures.h"

namespace widgetfix {

namespace fu = tqDrawFrameUtils;

inline TRefPtr<TStylesStore> BuiltInStore(bool Dark) {
  TRefPtr<TStream> stream = TRefPtr<TStream>::Adopt(OpenStreamByName(kBuiltInStylesName));
  return MakeRef<TStylesStore>(stream.get(), Dark ? u"darkcolors" : u"lightcolors");
}

// Two 0x00RRGGBB pixels within Tolerance per channel (the drawer's blends
// may round by one).
inline bool PixelsNear(uint32_t A, uint32_t B, int Tolerance = 2) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int a = int((A >> shift) & 0xFF), b = int((B >> shift) & 0xFF);
    if (a - b > Tolerance || b - a > Tolerance) return false;
  }
  return true;
}

// Counts a control's events by number.
class TEventCounter : public TEventHandler {
 public:
  std::map<uint32_t, int32_t> Counts;
  int32_t operator[](uint32_t Id) const {
    auto it = Counts.find(Id);
    return it == Counts.end() ? 0 : it->second;
  }
  void HandleEvent(TRefObject*, uint32_t Id, int64_t) override { ++Counts[Id]; }
};

// A counter listening to the control's events of those numbers.
inline TRefPtr<TEventCounter> CountEvents(TFrameControl* C, std::initializer_list<uint32_t> Ids) {
  auto counter = MakeRef<TEventCounter>();
  C->GetEvents()->AddHandlers(Ids, counter.get());
  return counter;
}

struct TStyledTree {
  explicit TStyledTree(bool Dark = false) {
    Store = BuiltInStore(Dark);
    Styles = MakeRef<TControlStyles>(Store.get(), 96, 96);
    Top = new framefix::TStyledTop(Tree.Top->CreateChildFrame());
    Top->Styles = Styles.get();
    Top->SetSize(400, 300);
    Saved = CreateScrollBarProc;
    CreateScrollBarProc = CreateStyledScrollBar;
  }
  ~TStyledTree() {
    CreateScrollBarProc = Saved;
    TRefObject::Free(Top);
  }
  TStyledTree(const TStyledTree&) = delete;
  TStyledTree& operator=(const TStyledTree&) = delete;

  // Mouse at a point of the tree (the root's coordinates).
  void Mouse(int32_t X, int32_t Y, uint8_t Kind, int32_t Button, uint8_t State) {
    const TPoint s = Tree.Device->ScreenOrigin;
    Tree.Device->DispatchMouse(Tree.Root, TPoint{X, Y}, TPoint{X + s.X, Y + s.Y}, State, Kind, Button, true);
  }
  void Press(int32_t X, int32_t Y, uint8_t Shift = 0) { Mouse(X, Y, fu::fmDown, 1, Shift | fu::fsLeft); }
  void Release(int32_t X, int32_t Y, uint8_t Shift = 0) { Mouse(X, Y, fu::fmUp, 1, Shift); }
  void Click(int32_t X, int32_t Y, uint8_t Shift = 0) {
    Press(X, Y, Shift);
    Release(X, Y, Shift);
  }
  void Wheel(int32_t X, int32_t Y, int32_t Notches) {
    Mouse(X, Y, fu::fmMove, 0, 0);
    TWheelRecord w = MakeWheelRecord(Notches, 0, nullptr);
    Tree.Device->MouseWheel(Tree.Root, 0, w);
  }
  // A key down (kind 1) or a character (kind 2) into the top control;
  // whether someone handled it.
  bool Key(uint16_t Code, uint8_t Shift = 0, uint8_t Kind = 1) {
    auto k = MakeRef<TKeyboardData>();
    k->Key = Code;
    k->Shift = Shift;
    k->Kind = Kind;
    Top->DispatchKey(*k);
    return k->Handled;
  }

  framefix::TTextTree Tree;
  TRefPtr<TStylesStore> Store;
  TRefPtr<TControlStyles> Styles;
  framefix::TStyledTop* Top = nullptr;
  TFrameScrollBar* (*Saved)(TDrawFrame*, uint8_t, const String&) = nullptr;
};

}  // namespace widgetfix
