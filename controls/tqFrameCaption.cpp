#include "controls/tqFrameCaption.h"

#include <algorithm>
#include <array>
#include <utility>

namespace bt = tqBidiTables;

// ---- the class table ----

namespace {

struct TClassRange {
  char16_t From, To;
  uint8_t Class;
};

// Everything not listed is ON. ES, ET, BN, S and B never come from the
// table; the explicit step makes the BNs.
constexpr TClassRange kClassRanges[] = {
    {0x41, 0x5A, bcL},     {0x61, 0x7A, bcL},     {0xC0, 0xF6, bcL},     {0xF9, 0x2A8, bcL},
    {0x401, 0x44F, bcL},   {0x451, 0x45C, bcL},   {0x591, 0x5F4, bcR},   {0x621, 0x64A, bcAL},
    {0x66E, 0x6D3, bcAL},  {0x660, 0x669, bcAN},  {0x6F0, 0x6F9, bcAN},  {0x30, 0x39, bcEN},
    {0x300, 0x37F, bcNSM}, {0x64B, 0x652, bcNSM}, {0x2C, 0x2C, bcCS},    {0x2E, 0x2F, bcCS},
    {0x202F, 0x202F, bcCS}, {0x20, 0x20, bcWS},   {0x202A, 0x202A, bcLRE}, {0x202B, 0x202B, bcRLE},
    {0x202C, 0x202C, bcPDF}, {0x202D, 0x202D, bcLRO}, {0x202E, 0x202E, bcRLO},
};

// Filled once, before any caller can ask (a static's initialization).
const std::array<uint8_t, 65536>& ClassTable() {
  static const std::array<uint8_t, 65536> table = [] {
    std::array<uint8_t, 65536> t{};
    for (const TClassRange& r : kClassRanges)
      for (uint32_t c = r.From; c <= r.To; ++c) t[c] = r.Class;
    return t;
  }();
  return table;
}

// Clips a 1-based range to a length; false when nothing is left.
bool ClipRange(int32_t Length, int32_t& First, int32_t& Count) {
  if (First < 1) {
    Count += First - 1;
    First = 1;
  }
  if (Count > Length - First + 1) Count = Length - First + 1;
  return Count > 0;
}

bool IsStrong(uint8_t C) { return C == bcL || C == bcR || C == bcAL; }

}  // namespace

uint8_t BidiClassOf(char16_t Unit) { return ClassTable()[Unit]; }

bool FirstStrongIsRTL(const String& Text, int32_t First, int32_t Count) {
  if (!ClipRange(static_cast<int32_t>(Text.size()), First, Count)) return false;
  for (int32_t i = First - 1; i < First - 1 + Count; ++i) {
    const uint8_t c = BidiClassOf(Text[static_cast<size_t>(i)]);
    if (IsStrong(c)) return c != bcL;
  }
  return false;
}

bool FirstStrongIsRTL(const TBidiItem* Items, int32_t First, int32_t Count) {
  if (!Items || First < 1 || Count < 1) return false;
  for (int32_t i = First - 1; i < First - 1 + Count; ++i)
    if (IsStrong(Items[i].Class)) return Items[i].Class != bcL;
  return false;
}

std::vector<TBidiItem> BidiItemsOf(const String& Text) {
  std::vector<TBidiItem> items(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) items[i].Class = BidiClassOf(Text[i]);
  return items;
}

void SplitRunsByClass(const String& Text, int32_t First, int32_t Count, const TBidiRunCallback& Callback) {
  if (!Callback || !ClipRange(static_cast<int32_t>(Text.size()), First, Count)) return;
  uint8_t current = bcL;
  int32_t runFirst = First;
  const auto report = [&](int32_t End) {
    if (End > runFirst) {
      TBidiRunRecord r;
      r.Direction = current;
      r.Class = current;
      Callback(runFirst, End - runFirst, r);
    }
  };
  for (int32_t i = First; i < First + Count; ++i) {
    const uint8_t c = BidiClassOf(Text[static_cast<size_t>(i - 1)]);
    if (c == bcNSM || c == current) continue;
    report(i);
    current = c;
    runFirst = i;
  }
  report(First + Count);
}

int32_t RunTextFlags(const TBidiRunRecord& Run) {
  if (Run.Class == bcR || Run.Class == bcAL) return Run.Direction == bcL ? tdLtrOverride : 0;
  return Run.Direction == bcR ? tdRtlOverride : 0;
}

// ---- the state machines ----
//
// Weak types: the state remembers what decides the next item: the last
// strong direction (L, R, or an Arabic letter, which turns European digits
// into Arabic ones), whether a number came last and which, and whether a
// run of terminators or one separator waits for what follows. Deferred
// items are resolved as a run when the machine knows their fate: a single
// separator between two numbers of the same kind takes that kind,
// terminators next to a European number become one, everything else left
// over becomes a neutral. European numbers after L become L at once.

namespace {

enum TWeakState : uint8_t {
  xa,   // after an Arabic letter
  xr,   // after R
  xl,   // after L
  ao,   // neutral after an Arabic letter
  ro,   // neutral after R
  lo,   // neutral after L
  rt,   // terminators waiting, R before
  lt,   // terminators waiting, L before
  cn,   // a number after an Arabic letter (an Arabic number by now)
  ra,   // Arabic number, R before
  re,   // European number, R before
  la,   // Arabic number, L before
  le,   // European number, L before (already L)
  ac,   // a separator waiting after cn
  rc,   // a common separator waiting after ra
  rs,   // a separator waiting after re
  lc,   // a common separator waiting after la
  ls,   // a separator waiting after le
  ret,  // terminators after re, resolved to European numbers
  let,  // terminators after le, resolved to L
};

constexpr uint8_t X = bt::kNoClass;

// Actions: deferred run's class, current item's class, defer the current.
struct TAct {
  uint8_t Run, Item;
  bool Defer;
};
constexpr TAct xxx{X, X, false}, xIx{X, X, true}, xxN{X, bcON, false}, xxE{X, bcEN, false},
    xxA{X, bcAN, false}, xxR{X, bcR, false}, xxL{X, bcL, false}, Nxx{bcON, X, false}, Axx{bcAN, X, false},
    ExE{bcEN, bcEN, false}, NIx{bcON, X, true}, NxN{bcON, bcON, false}, NxR{bcON, bcR, false},
    NxE{bcON, bcEN, false}, NxL{bcON, bcL, false}, AxA{bcAN, bcAN, false}, LxL{bcL, bcL, false};

// Columns: ON, L, R, AN, EN, AL, NSM, CS, ES, ET.
constexpr uint8_t kWeakNext[bt::kWeakStates][10] = {
    /* xa  */ {ao, xl, xr, cn, cn, xa, xa, ao, ao, ao},
    /* xr  */ {ro, xl, xr, ra, re, xa, xr, ro, ro, rt},
    /* xl  */ {lo, xl, xr, la, le, xa, xl, lo, lo, lt},
    /* ao  */ {ao, xl, xr, cn, cn, xa, ao, ao, ao, ao},
    /* ro  */ {ro, xl, xr, ra, re, xa, ro, ro, ro, rt},
    /* lo  */ {lo, xl, xr, la, le, xa, lo, lo, lo, lt},
    /* rt  */ {ro, xl, xr, ra, re, xa, rt, ro, ro, rt},
    /* lt  */ {lo, xl, xr, la, le, xa, lt, lo, lo, lt},
    /* cn  */ {ao, xl, xr, cn, cn, xa, cn, ac, ao, ao},
    /* ra  */ {ro, xl, xr, ra, re, xa, ra, rc, ro, rt},
    /* re  */ {ro, xl, xr, ra, re, xa, re, rs, rs, ret},
    /* la  */ {lo, xl, xr, la, le, xa, la, lc, lo, lt},
    /* le  */ {lo, xl, xr, la, le, xa, le, ls, ls, let},
    /* ac  */ {ao, xl, xr, cn, cn, xa, ao, ao, ao, ao},
    /* rc  */ {ro, xl, xr, ra, re, xa, ro, ro, ro, rt},
    /* rs  */ {ro, xl, xr, ra, re, xa, ro, ro, ro, rt},
    /* lc  */ {lo, xl, xr, la, le, xa, lo, lo, lo, lt},
    /* ls  */ {lo, xl, xr, la, le, xa, lo, lo, lo, lt},
    /* ret */ {ro, xl, xr, ra, re, xa, ret, ro, ro, ret},
    /* let */ {lo, xl, xr, la, le, xa, let, lo, lo, let},
};

constexpr TAct kWeakAct[bt::kWeakStates][10] = {
    /* xa  */ {xxx, xxx, xxx, xxx, xxA, xxR, xxR, xxN, xxN, xxN},
    /* xr  */ {xxx, xxx, xxx, xxx, xxE, xxR, xxR, xxN, xxN, xIx},
    /* xl  */ {xxx, xxx, xxx, xxx, xxL, xxR, xxL, xxN, xxN, xIx},
    /* ao  */ {xxx, xxx, xxx, xxx, xxA, xxR, xxN, xxN, xxN, xxN},
    /* ro  */ {xxx, xxx, xxx, xxx, xxE, xxR, xxN, xxN, xxN, xIx},
    /* lo  */ {xxx, xxx, xxx, xxx, xxL, xxR, xxN, xxN, xxN, xIx},
    /* rt  */ {Nxx, Nxx, Nxx, Nxx, ExE, NxR, xIx, NxN, NxN, xIx},
    /* lt  */ {Nxx, Nxx, Nxx, Nxx, LxL, NxR, xIx, NxN, NxN, xIx},
    /* cn  */ {xxx, xxx, xxx, xxx, xxA, xxR, xxA, xIx, xxN, xxN},
    /* ra  */ {xxx, xxx, xxx, xxx, xxE, xxR, xxA, xIx, xxN, xIx},
    /* re  */ {xxx, xxx, xxx, xxx, xxE, xxR, xxE, xIx, xIx, xxE},
    /* la  */ {xxx, xxx, xxx, xxx, xxL, xxR, xxA, xIx, xxN, xIx},
    /* le  */ {xxx, xxx, xxx, xxx, xxL, xxR, xxL, xIx, xIx, xxL},
    /* ac  */ {Nxx, Nxx, Nxx, Axx, AxA, NxR, NxN, NxN, NxN, NxN},
    /* rc  */ {Nxx, Nxx, Nxx, Axx, NxE, NxR, NxN, NxN, NxN, NIx},
    /* rs  */ {Nxx, Nxx, Nxx, Nxx, ExE, NxR, NxN, NxN, NxN, NIx},
    /* lc  */ {Nxx, Nxx, Nxx, Axx, NxL, NxR, NxN, NxN, NxN, NIx},
    /* ls  */ {Nxx, Nxx, Nxx, Nxx, LxL, NxR, NxN, NxN, NxN, NIx},
    /* ret */ {xxx, xxx, xxx, xxx, xxE, xxR, xxE, xxN, xxN, xxE},
    /* let */ {xxx, xxx, xxx, xxx, xxL, xxR, xxL, xxN, xxN, xxL},
};

// Neutral types: neutrals wait as a run until the next strong type (numbers
// count as R) tells whether both sides agree. The states after an Arabic
// number in an L context keep that a European number there is L, so a run
// the weak step did not see still follows that rule.
enum TNeutralState : uint8_t {
  nr,   // R, or a number counting as R
  nl,   // L
  nrn,  // neutrals after R
  nln,  // neutrals after L
  na,   // an Arabic number after L
  nna,  // neutrals after na
};

constexpr uint8_t E = 0xFE;  // the embedding direction
constexpr TAct In{X, X, true}, N0{X, X, false}, En{E, X, false}, Rn{bcR, X, false}, Ln{bcL, X, false},
    nL{X, bcL, false}, LnL{bcL, bcL, false}, EnL{E, bcL, false};

// Columns: N, L, R, AN, EN.
constexpr uint8_t kNeutralNext[bt::kNeutralStates][5] = {
    /* nr  */ {nrn, nl, nr, nr, nr},
    /* nl  */ {nln, nl, nr, na, nl},
    /* nrn */ {nrn, nl, nr, nr, nr},
    /* nln */ {nln, nl, nr, na, nl},
    /* na  */ {nna, nl, nr, na, nl},
    /* nna */ {nna, nl, nr, na, nl},
};
constexpr TAct kNeutralAct[bt::kNeutralStates][5] = {
    /* nr  */ {In, N0, N0, N0, N0},
    /* nl  */ {In, N0, N0, N0, nL},
    /* nrn */ {In, En, Rn, Rn, Rn},
    /* nln */ {In, Ln, En, En, LnL},
    /* na  */ {In, N0, N0, N0, nL},
    /* nna */ {In, En, Rn, Rn, EnL},
};

int32_t WeakColumn(uint8_t C) {
  if (C <= bcET) return C;
  return 0;  // S, WS, B and anything else act as other neutrals
}

int32_t NeutralColumn(uint8_t C) {
  switch (C) {
    case bcL:
      return 1;
    case bcR:
    case bcAL:
      return 2;
    case bcAN:
      return 3;
    case bcEN:
      return 4;
    default:
      return 0;
  }
}

// BN and explicit controls the explicit step could not apply take no part
// in the later steps.
bool Skipped(uint8_t C) { return C == bcBN || C >= bcRLO; }

bt::TStep ToStep(uint8_t Next, const TAct& A) { return bt::TStep{Next, A.Run, A.Item, A.Defer}; }

}  // namespace

bt::TStep bt::WeakStep(int32_t State, uint8_t Class) {
  const int32_t s = std::clamp(State, 0, kWeakStates - 1), c = WeakColumn(Class);
  return ToStep(kWeakNext[s][c], kWeakAct[s][c]);
}

bt::TStep bt::NeutralStep(int32_t State, uint8_t Class) {
  const int32_t s = std::clamp(State, 0, kNeutralStates - 1), c = NeutralColumn(Class);
  return ToStep(kNeutralNext[s][c], kNeutralAct[s][c]);
}

int32_t bt::WeakStart(bool Odd) { return Odd ? xr : xl; }
int32_t bt::NeutralStart(bool Odd) { return Odd ? nr : nl; }

// ---- resolving a paragraph ----

namespace {

constexpr int32_t kMaxLevel = 63;

void ResolveExplicit(TBidiItem* It, int32_t N, int32_t Mode) {
  struct TEntry {
    int32_t Level;
    uint8_t Override;  // bcON for none
  };
  std::vector<TEntry> stack;
  switch (Mode) {
    case bmLtrEmbed:
      stack.push_back({2, bcON});
      break;
    case bmRtlEmbed:
      stack.push_back({1, bcON});
      break;
    case bmLtrOverride:
      stack.push_back({2, bcL});
      break;
    case bmRtlOverride:
      stack.push_back({1, bcR});
      break;
    default:
      stack.push_back({FirstStrongIsRTL(It, 1, N) ? 1 : 0, bcON});
      break;
  }
  for (int32_t i = 0; i < N; ++i) {
    TBidiItem& item = It[i];
    const TEntry cur = stack.back();
    switch (item.Class) {
      case bcRLE:
      case bcRLO:
      case bcLRE:
      case bcLRO: {
        const bool rtl = item.Class == bcRLE || item.Class == bcRLO;
        const int32_t next = rtl ? (cur.Level + 1) | 1 : (cur.Level + 2) & ~1;
        if (next >= kMaxLevel) continue;  // too deep: left as it is
        const uint8_t ov = item.Class == bcRLO ? bcR : item.Class == bcLRO ? bcL : bcON;
        stack.push_back({next, ov});
        item.Level = static_cast<uint16_t>(next);
        item.Class = bcBN;
        continue;
      }
      case bcPDF:
        item.Level = static_cast<uint16_t>(cur.Level);
        item.Class = bcBN;
        // Only an embedding the text opened is closed: an unmatched PDF,
        // also one at the start level of a mode, is ignored.
        if (stack.size() > 1) stack.pop_back();
        continue;
      default:
        item.Level = static_cast<uint16_t>(cur.Level);
        if (item.Class != bcBN && cur.Override != bcON) item.Class = cur.Override;
        break;
    }
  }
}

// Runs a machine over one level run (the indices of its items, skipped
// ones left out), resolving deferred runs as the steps say and, at the end,
// as if the run's embedding direction followed.
template <class TStepFn>
void RunMachine(TBidiItem* It, const std::vector<int32_t>& Run, int32_t Start, uint8_t Embedding, TStepFn Step) {
  int32_t state = Start;
  std::vector<int32_t> deferred;
  const auto resolve = [&](uint8_t C) {
    if (C == E) C = Embedding;
    for (int32_t d : deferred) It[d].Class = C;
    deferred.clear();
  };
  for (int32_t i : Run) {
    const bt::TStep s = Step(state, It[i].Class);
    if (s.RunClass != X) resolve(s.RunClass);
    if (s.ItemClass != X) It[i].Class = s.ItemClass == E ? Embedding : s.ItemClass;
    if (s.Defer) deferred.push_back(i);
    state = s.Next;
  }
  const bt::TStep end = Step(state, Embedding);
  if (end.RunClass != X) resolve(end.RunClass);
  // A run the end left pending (it cannot, but a broken table must not
  // leave separators behind) becomes neutral.
  if (!deferred.empty()) resolve(bcON);
}

}  // namespace

int32_t ResolveParagraph(TBidiItem* Items, int32_t First, int32_t Count, int32_t Mode) {
  if (!Items || First < 1 || Count < 1) return 0;
  TBidiItem* it = Items + (First - 1);
  ResolveExplicit(it, Count, Mode);
  // Level runs over the items that take part.
  std::vector<int32_t> run;
  const auto finish = [&] {
    if (run.empty()) return;
    const bool odd = (it[run.front()].Level & 1) != 0;
    const uint8_t e = odd ? bcR : bcL;
    RunMachine(it, run, bt::WeakStart(odd), e, bt::WeakStep);
    RunMachine(it, run, bt::NeutralStart(odd), e, bt::NeutralStep);
    run.clear();
  };
  for (int32_t i = 0; i < Count; ++i) {
    if (Skipped(it[i].Class)) continue;
    if (!run.empty() && it[run.front()].Level != it[i].Level) finish();
    run.push_back(i);
  }
  finish();
  for (int32_t i = 0; i < Count; ++i) {
    TBidiItem& item = it[i];
    const bool odd = (item.Level & 1) != 0;
    int32_t rise = 0;
    if (!odd)
      rise = item.Class == bcR ? 1 : item.Class == bcAN || item.Class == bcEN ? 2 : 0;
    else
      rise = item.Class == bcL || item.Class == bcAN || item.Class == bcEN ? 1 : 0;
    item.Level = static_cast<uint16_t>(item.Level + rise);
  }
  return Count;
}

int32_t BidiReorder(const TBidiItem* Items, int32_t First, int32_t Count, int32_t* Output) {
  if (!Items || !Output || First < 1 || Count < 1) return 0;
  const TBidiItem* it = Items + (First - 1);
  int32_t highest = 0;
  for (int32_t i = 0; i < Count; ++i) {
    Output[i] = First + i;
    highest = std::max<int32_t>(highest, it[i].Level);
  }
  // Output holds logical indices, so a position's level is read through it.
  std::vector<uint16_t> levels(static_cast<size_t>(Count));
  for (int32_t i = 0; i < Count; ++i) levels[static_cast<size_t>(i)] = it[i].Level;
  for (int32_t level = highest; level >= 1; --level) {
    for (int32_t i = 0; i < Count;) {
      if (levels[static_cast<size_t>(i)] < level) {
        ++i;
        continue;
      }
      int32_t j = i;
      while (j < Count && levels[static_cast<size_t>(j)] >= level) ++j;
      std::reverse(Output + i, Output + j);
      std::reverse(levels.begin() + i, levels.begin() + j);
      i = j;
    }
  }
  return Count;
}

// ---- the caption ----

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

void ReleaseElement(TTextElement*& E) { TRefObject::Free(std::exchange(E, nullptr)); }

}  // namespace

TFrameCaption::TFrameCaption(TDrawFrame* AFrame) : TFrameControl(AFrame) {
  MouseTransparent = true;
  EllipsisEnabled = true;
  TFrameControl::GetFontParams(Font);
  InheritedFont = 15;
}

TFrameCaption* CreateFrameCaption(TDrawFrame* AFrame, const String& Name) {
  auto* c = new TFrameCaption(AFrame);
  c->SetName(Name);
  return c;
}

// The drawn text services put code units down in the order given, so the
// caption hands them its text in display order, resolved as one paragraph
// (the first Count code units, as a line of their own when cut).
String TFrameCaption::VisualText(const String& AText, int32_t Count) {
  std::vector<TBidiItem> items = BidiItemsOf(AText);
  Count = std::clamp<int32_t>(Count, 0, static_cast<int32_t>(AText.size()));
  if (Count == 0) return String();
  ResolveParagraph(items.data(), 1, static_cast<int32_t>(items.size()), bmAuto);
  std::vector<int32_t> order(static_cast<size_t>(Count));
  BidiReorder(items.data(), 1, Count, order.data());
  String out;
  out.reserve(static_cast<size_t>(Count));
  for (int32_t i : order) out += AText[static_cast<size_t>(i - 1)];
  return out;
}

// Display order is final: the override keeps text services that order
// by themselves from turning it round again.
TTextElement* TFrameCaption::MakeElement(const String& Visual) {
  return Frame->CreateTextElement(Visual, 1, static_cast<int32_t>(Visual.size()), Font,
                                  Visual.empty() ? tdNone : tdLtrOverride);
}

void TFrameCaption::Cleanup() {
  Destroying = true;
  ReleaseElement(MeasureElement);
  ReleaseElement(TextElement);
  ReleaseElement(PrefixElement);
  ReleaseElement(EllipsisElement);
  TFrameControl::Cleanup();
}

void TFrameCaption::SetText(const String& AText) {
  const String text = TextFilter ? TextFilter(AText) : AText;
  if (text == Text) return;
  Text = text;
  RightToLeft = FirstStrongIsRTL(Text, 1, static_cast<int32_t>(Text.size()));
  Rebuild(true, false);
}

void TFrameCaption::Rebuild(bool Notify, bool NewEllipsis) {
  Invalidate();
  ReleaseElement(TextElement);
  ReleaseElement(PrefixElement);
  if (NewEllipsis) ReleaseElement(EllipsisElement);
  ReleaseElement(MeasureElement);
  if (Frame && !Text.empty()) {
    const String visual = VisualText(Text, static_cast<int32_t>(Text.size()));
    TextElement = MakeElement(visual);
    // Mixed text measures its prefixes in reading order.
    if (visual != Text) MeasureElement = MakeElement(Text);
  }
  Layout();
  if (NewEllipsis) NotifyChildrenFontChanged();
  if (Notify) FireEvent(fc::fcChanged);
}

void TFrameCaption::SetFont(const TFontParams& AFont, uint8_t InheritedMask) {
  InheritedFont = InheritedMask & 15;
  const TFontParams old = Font;
  Font = AFont;
  AssignFontParams(Font, old, InheritedFont);
  // A rebuild tells the children itself.
  if (!SameFontParamsColors(Font, old))
    Rebuild(true, true);
  else
    NotifyChildrenFontChanged();
}

void TFrameCaption::TakeInheritedFont() {
  if (InheritedFont == 0) return;
  TFontParams parent;
  if (Parent)
    Parent->GetFontParams(parent);
  else
    TFrameControl::GetFontParams(parent);
  AssignFontParams(Font, parent, InheritedFont);
  Rebuild(false, true);
}

void TFrameCaption::FontChanged(bool& Propagate) {
  Propagate = false;
  // The own children hear of it only after the caption took its parts.
  if (InheritedFont != 0) TakeInheritedFont();
}

void TFrameCaption::Refresh() {
  if (InheritedFont != 0) TakeInheritedFont();
}

void TFrameCaption::SetAlignment(uint8_t Value) {
  if (Value == Alignment) return;
  Alignment = Value;
  Layout();
}

void TFrameCaption::SetChildrenPlacement(uint8_t Value) {
  if (Value == ChildrenPlacement) return;
  ChildrenPlacement = Value;
  Layout();
}

void TFrameCaption::SetIndent(int32_t Pixels) {
  if (Pixels == Indent) return;
  Indent = Pixels;
  Layout();
}

int32_t TFrameCaption::GroupWidth() {
  int32_t w = 0;
  for (TFrameControl* c : Children)
    if (c->GetVisible()) w += c->Width;
  return w > 0 ? w + Indent : 0;
}

void TFrameCaption::Layout() {
  if (!Frame) return;
  // The children's row.
  int32_t w = 0, a = -1, b = 0, h = 0;
  for (TFrameControl* c : Children) {
    if (!c->GetVisible()) continue;
    w += c->Width;
    if (c->UserValue >= 0) {
      a = std::max(a, c->UserValue);
      b = std::max(b, c->Height - c->UserValue);
    } else {
      h = std::max(h, c->Height);
    }
  }
  if (a >= 0) h = std::max(h, a + b);
  const int32_t g = w > 0 ? w + Indent : 0;
  GroupW = g;
  int32_t ascent = 0, height = 0;
  if (TextElement) {
    const TFontMetrics m = TextElement->GetFontMetrics();
    a = std::max(a, m.Ascent);
    b = std::max(b, m.Descent);
    ascent = m.Ascent;
    height = m.Height;
  } else {
    TFontMetrics m;
    Frame->GetFontMetrics(m, Font);
    ascent = m.Ascent;
    height = m.Height;
  }
  const int32_t content = std::max(h, a + b);
  TextPos.Y = (Height - height) / 2;
  UserValue = TextPos.Y + ascent;

  // The text's width and what is shown.
  const int32_t room = Width - g;
  int32_t t = 0;
  if (!TextElement || room < 1) {
    DisplayMode = cdNothing;
  } else if (!EllipsisEnabled || TextElement->GetTextWidth() <= room) {
    DisplayMode = cdWholeText;
    t = TextElement->GetTextWidth();
    ReleaseElement(PrefixElement);
  } else {
    DisplayMode = cdPrefixEllipsis;
    if (!EllipsisElement) EllipsisElement = Frame->CreateTextElement(u"\u2026", 1, 1, Font, 0);
    const int32_t ew = EllipsisElement ? EllipsisElement->GetTextWidth() : 0;
    if (ew < room) {
      TTextElement* measure = MeasureElement ? MeasureElement : TextElement;
      const int32_t n = measure->FitCount(1, room - ew, nullptr);
      if (!PrefixElement || PrefixElement->Length != n) {
        ReleaseElement(PrefixElement);
        if (n > 0)
          PrefixElement = MeasureElement ? MakeElement(VisualText(Text, n)) : TextElement->CreateRangeElement(1, n);
      }
      t = ew + (PrefixElement ? PrefixElement->GetTextWidth() : 0);
    } else {
      ReleaseElement(PrefixElement);
      t = room;
    }
  }

  const uint8_t align =
      Alignment != caByDirection ? Alignment : static_cast<uint8_t>(RightToLeft ? caRight : caLeft);
  const auto place = [align](int32_t from, int32_t to, int32_t width) {
    if (align == caCenter) return from + (to - from - width) / 2;
    return align == caRight ? to - width : from;
  };
  int32_t childX = 0;
  switch (ChildrenPlacement) {
    case cpLeftEdge:
      TextPos.X = place(g, Width, t);
      childX = 0;
      break;
    case cpRightEdge:
      TextPos.X = place(0, Width - g, t);
      childX = Width - w;
      break;
    default: {
      const int32_t p = place(0, Width, g + t);
      if (!RightToLeft) {
        childX = p;
        TextPos.X = p + g;
      } else {
        TextPos.X = p;
        childX = p + t + Indent;
      }
      break;
    }
  }
  for (TFrameControl* c : Children) {
    if (!c->GetVisible()) continue;
    const int32_t y = c->UserValue >= 0 ? UserValue + (Height - content) / 2 - c->UserValue
                                        : (h - c->Height) / 2 + (Height - h) / 2;
    c->SetPosition(childX, y);
    childX += c->Width;
  }
  Invalidate();
}

int32_t TFrameCaption::GetWidth() { return GroupWidth() + (TextElement ? TextElement->GetTextWidth() : 0); }

int32_t TFrameCaption::GetHeight(int32_t) {
  if (!Frame) return 0;
  int32_t a = -1, b = 0, h = 0;
  for (TFrameControl* c : Children) {
    if (!c->GetVisible()) continue;
    if (c->UserValue >= 0) {
      a = std::max(a, c->UserValue);
      b = std::max(b, c->Height - c->UserValue);
    } else {
      h = std::max(h, c->Height);
    }
  }
  TFontMetrics m;
  Frame->GetFontMetrics(m, Font);
  return std::max({a >= 0 ? a + b : 0, m.Height, h});
}

TRect TFrameCaption::EllipsisRect() {
  TRect r{};
  if (!EllipsisElement) return r;
  const int32_t pw = PrefixElement ? PrefixElement->GetTextWidth() : 0;
  const int32_t x = RightToLeft ? TextPos.X : TextPos.X + pw;
  EllipsisElement->GetBoundsRect(r, TPoint{x, TextPos.Y});
  return r;
}

TRect TFrameCaption::PrefixRect() {
  TRect r{};
  if (!PrefixElement) return r;
  const int32_t ew = EllipsisElement ? EllipsisElement->GetTextWidth() : 0;
  const int32_t x = RightToLeft ? TextPos.X + ew : TextPos.X;
  PrefixElement->GetBoundsRect(r, TPoint{x, TextPos.Y});
  return r;
}

void TFrameCaption::GetDrawBounds(TRect& R) {
  if (DisplayMode == cdWholeText && TextElement) {
    TRect r;
    TextElement->GetDrawRect(r, TextPos);
    fu::UnionRect(R, r);
  } else if (DisplayMode == cdPrefixEllipsis) {
    fu::UnionRect(R, TRect{0, 0, Width, Height});
  }
}

void TFrameCaption::Paint(TDrawSurfaceEx* Surface) {
  if (DisplayMode == cdWholeText && TextElement) {
    TRect r;
    TextElement->GetDrawRect(r, TextPos);
    Surface->DrawText(TextElement, TextPos, r);
  } else if (DisplayMode == cdPrefixEllipsis) {
    const TRect clip{0, 0, Width, Height};
    const TRect p = PrefixRect(), e = EllipsisRect();
    if (PrefixElement) Surface->DrawText(PrefixElement, TPoint{p.Left, TextPos.Y}, clip);
    if (EllipsisElement) Surface->DrawText(EllipsisElement, TPoint{e.Left, TextPos.Y}, clip);
  }
}

bool TFrameCaption::PtInControl(int32_t PX, int32_t PY) {
  if (MouseTransparent) return false;
  const auto in = [&](const TRect& r) { return PX >= r.Left && PX < r.Right && PY >= r.Top && PY < r.Bottom; };
  if (DisplayMode == cdWholeText && TextElement) {
    TRect r;
    TextElement->GetBoundsRect(r, TextPos);
    return in(r);
  }
  if (DisplayMode == cdPrefixEllipsis) return in(EllipsisRect()) || in(PrefixRect());
  return false;
}

void TFrameCaption::MouseEvent(fu::TMouseData& Mouse) {
  if (Mouse.Kind == fu::fmDown && Mouse.Button == 1 && !Mouse.Captured) Click();
  TFrameControl::MouseEvent(Mouse);
}

void TFrameCaption::Resize() {
  Layout();
  if (Frame) Frame->SetClipRect(TRect{0, 0, Width, Height});
  TFrameControl::Resize();
}

void TFrameCaption::ChildAdded(TFrameControl* Child) {
  TFrameControl::ChildAdded(Child);
  if (Destroying || !Child) return;
  Child->GetEvents()->AddHandler(fc::fcResize, this);
  Layout();
  FireEvent(fc::fcChanged);
}

void TFrameCaption::ChildRemoved(TFrameControl* Child) {
  TFrameControl::ChildRemoved(Child);
  if (Destroying || !Child) return;
  if (Child->Events) Child->Events->RemoveHandler(fc::fcResize, this);
  Layout();
  FireEvent(fc::fcChanged);
}

void TFrameCaption::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameControl::HandleEvent(Sender, EventId, Param);
  if (Destroying || EventId != fc::fcResize) return;
  auto* child = dynamic_cast<TFrameControl*>(Sender);
  if (child && child->Parent == this) {
    Layout();
    FireEvent(fc::fcChanged);
  }
}
