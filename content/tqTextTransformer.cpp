/*
 * Turns JSON rules for text animation into time windows per glyph, one for coming in (phase 0) and
 * one for going out (phase 1), and a moment in time into draw parameters. The constructor reads
 * the rules and chains the orderings of a phase, from lines through words to glyphs, down to
 * SetGlyphWindow. Glyphs are added in text order, then SetTimeRange or Reschedule hands out the
 * windows, then SetTime fills Params. A glyph added later needs another Reschedule to be given its
 * windows. Glyphs and Params run in parallel, with Count entries.
 */
#include "content/tqTextTransformer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/text/tqByteString.h"
#include "documents/json/tqJSONParser.h"

// mod 3 switches on both phases and ord 1 orders by glyph alone. With dur 30 the text comes in
// over the first 0.3 of the time range and, as out is ".eq", goes out over the last 0.3 by the in
// rules, mirrored.
const char kBuiltInTextRules[] =
    "{mod:3,in:{ord:1,effstl:\"Linear_Dissolve\",dur:30,glstl:\"Fade\",gl:{g1:{dir:0,time:100}}},"
    "out:{effstl:\".eq\",dur:30}}";

namespace {

// Keeps a slot's length above zero, since SetGlyphWindow divides by it and treats an empty window
// as a phase that is off.
constexpr double kMinSlot = 0.000001;
// Bounds on what a rules document may ask for: group counts beyond the glyph
// count change nothing, and the entries are made for every group.
constexpr int32_t kMaxGroups = 4096;

TJSONItem* Member(TJSONItem* item, const String& path) { return TJSONItem::FindPath(item, path); }

}  // namespace

// ---- ranges ----

void TGlyphRangeList::Include(int32_t number, int32_t index) {
  if (number < 0) return;
  if (size_t(number) >= Items.size()) Items.resize(std::max<size_t>(4, size_t(number) * 2));
  TGlyphRange& r = Items[size_t(number)];
  // A Count of 0 marks an unused number. A range spans all between its ends: {3, 1} with index 7
  // added becomes {3, 5}.
  if (r.Count == 0) {
    r = TGlyphRange{index, 1};
  } else {
    const int32_t lo = std::min(r.Start, index), hi = std::max(r.Start + r.Count - 1, index);
    r = TGlyphRange{lo, hi - lo + 1};
  }
  Count = std::max(Count, number + 1);
}

TGlyphRange TGlyphRangeList::Get(int32_t number) const {
  return number >= 0 && number < Count ? Items[size_t(number)] : TGlyphRange{};
}

void TGlyphRangeList::Clear() {
  Items.clear();
  Count = 0;
}

// ---- slots ----

int32_t GlyphSlotCount(uint8_t dir, int32_t n) {
  // Directions 0 and 1 give each item its own slot. 2 and 3 pair the items about the middle, so 5
  // items need 3 slots and 4 need 2. From 4 on all items share one.
  switch (dir) {
    case 0:
    case 1: return n;
    case 2:
    case 3: return (n + 1) / 2;
    default: return n < 2 ? n : 1;
  }
}

double GlyphSlotLength(float time, int32_t m, double l) {
  if (m < 1) return kMinSlot;
  const double t = double(time) / m;
  const double d = t <= 1 ? t * l : l;
  return std::max(d, kMinSlot);
}

int32_t GlyphSlotIndex(uint8_t dir, int32_t i, int32_t n) {
  switch (dir) {
    case 0: return i;
    case 1: return n - i - 1;
    case 2:
    case 3: {
      // s is the distance from the middle: 2, 1, 0, 1, 2 for 5 items, and 1, 0, 0, 1 for 4, where
      // two share the middle. Direction 3 turns this round: 0, 1, 2, 1, 0 for 5 items.
      const int32_t h = n / 2;
      int32_t s;
      if (n % 2 == 0) {
        s = i - h;
        if (s < 0) s = -(i - h + 1);
      } else {
        s = std::abs(h - i);
      }
      return dir == 2 ? s : (n + 1) / 2 - s - 1;
    }
    default: return 0;
  }
}

TTimeWindow GlyphSlotWindow(int32_t s, int32_t m, double d, const TTimeWindow& w) {
  // A lone slot gets the whole window whatever d is, which also keeps m - 1 from being 0.
  // Otherwise the first slot begins with the window and the last ends with it: 4 slots of 0.15 in
  // 0 to 0.3 start at 0, 0.05, 0.1 and 0.15.
  if (m < 2) return w;
  const double start = w.Start + s * (w.End - d - w.Start) / (m - 1);
  return TTimeWindow{start, start + d};
}

// ---- rules ----

void TAnimateRule::Cleanup() {
  Next.reset();
  NextOrder = nullptr;
  TRefObject::Cleanup();
}

void TAnimateRule::Order(const TGlyphRange& range, const TTimeWindow& window, int32_t phase) {
  if (!Owner || Entries.empty() || range.Count <= 0) return;
  const double l = window.End - window.Start;
  // Orders the n items of Level (numbers First + k) inside the range with
  // one entry, each item in its slot of the whole window.
  auto orderItems = [&](const std::vector<int32_t>& numbers, const TAnimateOrderParams& e) {
    const int32_t per = int32_t(numbers.size());
    const int32_t m = GlyphSlotCount(e.Dir, per);
    const double d = GlyphSlotLength(e.Time, m, l);
    for (int32_t j = 0; j < per; ++j) {
      const TGlyphRange r = Owner->ItemRange(Level, numbers[size_t(j)], range);
      // A number without glyphs gets no window, but its slot still passes.
      if (r.Count <= 0) continue;
      const TTimeWindow slot = GlyphSlotWindow(GlyphSlotIndex(e.Dir, j, per), m, d, window);
      if (NextOrder) NextOrder(r, slot, phase);
    }
  };
  if (SplitLevel == Level) {
    int32_t first, n;
    Owner->LevelItems(Level, range, first, n);
    if (n <= 0) return;
    const int32_t g = std::min(GroupCount, n);
    for (int32_t q = 0; q < g; ++q) {
      std::vector<int32_t> numbers;
      // Deals the items out in turn: of 5 items in 2 groups, group 0 takes 0, 2, 4 and group 1
      // takes 1, 3. The groups run side by side, each over the whole window.
      for (int32_t k = q; k < n; k += g) numbers.push_back(first + k);
      orderItems(numbers, Entries[size_t(q) % Entries.size()]);
    }
    return;
  }
  int32_t first, n;
  Owner->LevelItems(SplitLevel, range, first, n);
  if (n <= 0) return;
  const int32_t g = std::min(GroupCount, n);
  for (int32_t t = 0; t < n; ++t) {
    const int32_t q = t % g;
    // Comes to (first + t) % GroupCount, so the entry depends on the split item's number in the
    // text and not on where the range begins: word 3 with 2 groups uses entry 1 even when it is
    // alone in the range.
    const TAnimateOrderParams& e = Entries[size_t((first + q) % GroupCount) % Entries.size()];
    const TGlyphRange split = Owner->ItemRange(SplitLevel, first + t, range);
    if (split.Count <= 0) continue;
    int32_t f2, n2;
    Owner->LevelItems(Level, split, f2, n2);
    std::vector<int32_t> numbers;
    for (int32_t k = 0; k < n2; ++k) numbers.push_back(f2 + k);
    // The items of Level, cut to the split item, as one group.
    const int32_t per = int32_t(numbers.size());
    const int32_t m = GlyphSlotCount(e.Dir, per);
    const double d = GlyphSlotLength(e.Time, m, l);
    for (int32_t j = 0; j < per; ++j) {
      const TGlyphRange r = Owner->ItemRange(Level, numbers[size_t(j)], split);
      if (r.Count <= 0) continue;
      const TTimeWindow slot = GlyphSlotWindow(GlyphSlotIndex(e.Dir, j, per), m, d, window);
      if (NextOrder) NextOrder(r, slot, phase);
    }
  }
}

// ---- the transformer ----

TTextTransformer::TTextTransformer(TJSONItem* rules) {
  // Takes over the caller's reference. The phases must be set up before SetTimeRange, whose
  // Reschedule uses their Order and Duration.
  Rules = TRefPtr<TJSONItem>::Adopt(rules);
  if (!Rules) Rules = TRefPtr<TJSONItem>::Adopt(ParseJSON(TByteString::FromUtf8(kBuiltInTextRules)));
  Mode = TJSONItem::GetInteger(Member(Rules.get(), u"mod"), 0);
  SetupPhase(0);
  SetupPhase(1);
  SetTimeRange(0, 1);
}

void TTextTransformer::Cleanup() {
  Clear();
  Rules.reset();
  TRefObject::Cleanup();
}

void TTextTransformer::Clear() {
  for (auto& g : Glyphs) g->Owner = nullptr;
  Glyphs.clear();
  Params.clear();
  Count = 0;
  LineRanges.Clear();
  WordRanges.Clear();
  for (TTransformPhase& p : Phase) {
    // The chain is broken first: every rule's order refers to the next one.
    for (TAnimateRule* r = p.Rules.get(); r; r = r->Next.get()) r->NextOrder = nullptr;
    p.Rules.reset();
    p.Order = nullptr;
    p.Animator.reset();
  }
}

void TTextTransformer::SetupPhase(int32_t p) {
  TTransformPhase& ph = Phase[p];
  ph = TTransformPhase{};
  ph.Index = p;
  TJSONItem* root = Rules.get();
  bool on = (Mode & (1 << p)) != 0;
  const String prefix = p == 0 ? u"in" : u"out";
  String source = prefix;
  bool reverseDirs = false;
  ph.Mirror = false;
  if (p == 1) {
    const String style = TJSONItem::GetString(Member(root, u"out.effstl"));
    // Both styles build the out phase from the in rules, ".rev" with the directions turned round
    // and ".eq" with the animator mirrored, so they are off when the in phase is. The length still
    // comes from out.dur.
    if (style == u".rev" || style == u".eq") {
      source = u"in";
      reverseDirs = style == u".rev";
      ph.Mirror = style == u".eq";
      if (!(Mode & 1)) on = false;
    } else {
      ph.Mirror = TJSONItem::GetInteger(Member(root, u"out.glrev"), 0) == 0;
    }
  }
  const double dur = TJSONItem::GetFloat(Member(root, prefix + u".dur"), 0) * 0.01;
  // Leaving here keeps Order empty, which Reschedule takes as a phase that is off. The negated
  // test also catches a NaN.
  if (!on || !(dur > 0) || !std::isfinite(dur)) return;
  ph.Duration = dur;
  const String styleName = TJSONItem::GetString(Member(root, source + u".glstl"));
  TRefPtr<TJSONItem> style;
  if (!styleName.empty()) style = TRefPtr<TJSONItem>::Adopt(GetGlyphStylePreset(styleName, false, ph.PresetIndex));
  if (!style) {
    ph.PresetIndex = -1;
    style = TRefPtr<TJSONItem>::Share(Member(root, source + u".ga"));
  }
  ph.Animator = MakeRef<TGlyphAnimator>(style.get());
  ph.Animator->Reverse = ph.Mirror;
  ph.Reversed = p == 1 && !ph.Mirror;
  ph.Order = [this](const TGlyphRange& r, const TTimeWindow& w, int32_t phase) {
    for (int32_t i = r.Start; i < r.Start + r.Count; ++i) SetGlyphWindow(i, w, phase);
  };
  // Builds the chain from the inside out: a rule passes its slots to the order made before it, so
  // the last rule added is called first. With ord 3, the words share out the phase's window and
  // the glyphs of a word share out that word's slot.
  for (uint8_t k = 0; k < 3; ++k) {
    TRefPtr<TAnimateRule> rule = CreateRule(k, source, reverseDirs);
    if (!rule || !rule->Valid) continue;
    rule->NextOrder = ph.Order;
    rule->Next = ph.Rules;
    ph.Rules = rule;
    TAnimateRule* raw = rule.get();
    // The raw pointer stays valid because ph.Rules holds the chain of rules.
    ph.Order = [raw](const TGlyphRange& r, const TTimeWindow& w, int32_t phase) { raw->Order(r, w, phase); };
  }
}

TRefPtr<TAnimateRule> TTextTransformer::CreateRule(uint8_t level, const String& source, bool reverseDirs) {
  TJSONItem* root = Rules.get();
  const int32_t ord = TJSONItem::GetInteger(Member(root, source + u".ord"), 0);
  TRefPtr<TAnimateRule> r = MakeRef<TAnimateRule>();
  r->Owner = this;
  r->Level = level;
  // ord has one bit per level: 5 orders by lines and glyphs but not by words.
  r->Valid = ord >= 0 && ord < 8 && (ord & (1 << level)) != 0;
  if (!r->Valid) return r;
  static const char16_t* const names[3] = {u"gl", u"wd", u"ln"};
  TJSONItem* node = Member(root, source + u"." + names[level]);
  r->GroupCount = std::clamp(TJSONItem::GetInteger(Member(node, u"gcnt"), 1), 1, kMaxGroups);
  const int32_t split = std::clamp(TJSONItem::GetInteger(Member(node, u"split"), 0), 0, 2);
  // The split is never finer than the rule's own level. A single group needs no split, so Order
  // then takes its first branch.
  r->SplitLevel = r->GroupCount < 2 ? level : uint8_t(std::max<int32_t>(split, level));
  for (int32_t i = 0; i < r->GroupCount; ++i) {
    const std::string number = std::to_string(i + 1);
    TJSONItem* g = Member(node, u"g" + String(number.begin(), number.end()));
    TAnimateOrderParams e;
    const int32_t dir = TJSONItem::GetInteger(Member(g, u"dir"), 0);
    e.Dir = uint8_t(dir >= 5 ? 4 : std::max(dir, 0));
    // Flipping the lowest bit swaps 0 with 1 and 2 with 3; 4 has no reverse.
    if (reverseDirs && e.Dir < 4) e.Dir = uint8_t(e.Dir ^ 1);
    const double time = TJSONItem::GetFloat(Member(g, u"time"), 0) / 100;
    e.Time = std::isfinite(time) ? float(time) : 0.0f;
    r->Entries.push_back(e);
  }
  return r;
}

TGlyphTransform* TTextTransformer::AddGlyph(const TFloatPoint& size, const TPoint& position, int32_t line,
                                            int32_t word) {
  TRefPtr<TGlyphTransform> g = MakeRef<TGlyphTransform>();
  g->Owner = this;
  g->Index = Count;
  g->Size = size;
  g->Position = position;
  g->Line = std::max(line, 0);
  g->Word = std::max(word, 0);
  if (Count > 0) {
    const TGlyphTransform* prev = Glyphs.back().get();
    // Looks at the previous glyph alone, so the glyphs of a word or line must be added one after
    // another.
    g->IndexInWord = prev->Word == g->Word ? prev->IndexInWord + 1 : 0;
    g->IndexInLine = prev->Line == g->Line ? prev->IndexInLine + 1 : 0;
  }
  if (Glyphs.size() == Glyphs.capacity()) Glyphs.reserve(Glyphs.empty() ? 16 : Glyphs.size() * 2);
  Glyphs.push_back(g);
  Params.emplace_back();
  LineRanges.Include(g->Line, Count);
  WordRanges.Include(g->Word, Count);
  ++Count;
  ResetParams(Count - 1, 0);
  return g.get();
}

void TTextTransformer::LevelItems(uint8_t level, const TGlyphRange& range, int32_t& first, int32_t& n) const {
  first = 0;
  n = 0;
  const int32_t lo = std::max(range.Start, 0), hi = std::min(range.Start + range.Count, Count) - 1;
  if (hi < lo) return;
  if (level == 0) {
    first = lo;
    n = hi - lo + 1;
    return;
  }
  auto number = [&](int32_t i) { return level == 1 ? Glyphs[size_t(i)]->Word : Glyphs[size_t(i)]->Line; };
  // Counts from the number at the first glyph to that at the last, gaps included: words 3 to 6
  // give 4 items. This relies on numbers that do not fall along the text.
  first = number(lo);
  n = std::max(number(hi) - first + 1, 0);
}

TGlyphRange TTextTransformer::ItemRange(uint8_t level, int32_t number, const TGlyphRange& within) const {
  TGlyphRange r = level == 0 ? TGlyphRange{number, 1} : (level == 1 ? WordRanges : LineRanges).Get(number);
  // Cutting to within keeps a word or line that reaches past the outer item from ordering glyphs
  // outside it.
  const int32_t lo = std::max(r.Start, within.Start), hi = std::min(r.Start + r.Count, within.Start + within.Count);
  return hi > lo ? TGlyphRange{lo, hi - lo} : TGlyphRange{};
}

void TTextTransformer::ResetParams(int32_t i, float amount) {
  TGlyphDrawParams& p = Params[size_t(i)];
  p = TGlyphDrawParams{};
  p.Alpha = amount;
  p.X = float(Glyphs[size_t(i)]->Position.X);
  p.Y = float(Glyphs[size_t(i)]->Position.Y);
}

void TTextTransformer::SetGlyphWindow(int32_t i, const TTimeWindow& w, int32_t phase) {
  if (i < 0 || i >= Count || phase < 0 || phase > 1) return;
  TGlyphTransform* g = Glyphs[size_t(i)].get();
  const double scale = w.End > w.Start ? 1.0 / (w.End - w.Start) : 0.0;
  g->Window[phase] = TGlyphWindow{w.Start, w.End, scale};
  // SetTime never yields -1, so its next pass over this glyph counts as a change. It skips empty
  // windows, so their progress is fixed here: fully in for phase 0, not yet going out for phase 1.
  g->Progress[phase] = scale > 0 ? -1.0 : (phase == 0 ? 1.0 : 0.0);
  ResetParams(i, 0);
}

void TTextTransformer::Reschedule() {
  for (int32_t p = 0; p < 2; ++p) {
    const TTransformPhase& ph = Phase[p];
    if (ph.Order && ph.Duration > 0) {
      // Duration is a share of the range: 0.3 of 2 to 12 gives 2 to 5 for coming in and 9 to 12
      // for going out.
      const double d = ph.Duration * (TimeEnd - TimeStart);
      const TTimeWindow w = p == 0 ? TTimeWindow{TimeStart, TimeStart + d} : TTimeWindow{TimeEnd - d, TimeEnd};
      ph.Order(TGlyphRange{0, Count}, w, p);
    } else {
      for (int32_t i = 0; i < Count; ++i) SetGlyphWindow(i, TTimeWindow{0, 0}, p);
    }
  }
}

void TTextTransformer::SetTimeRange(double start, double end) {
  TimeStart = start;
  TimeEnd = end;
  TimeScale = end > start ? 1.0 / (end - start) : 0.0;
  Reschedule();
}

void TTextTransformer::SetTime(float timeIn) {
  double t = timeIn;
  if (!std::isfinite(t)) return;
  t = std::clamp(t, std::min(TimeStart, TimeEnd), std::max(TimeStart, TimeEnd));
  if (t == Time) return;
  Time = t;
  for (int32_t i = 0; i < Count; ++i) {
    TGlyphTransform* g = Glyphs[size_t(i)].get();
    bool changed = false;
    for (int32_t p = 0; p < 2; ++p) {
      const TGlyphWindow& w = g->Window[p];
      if (!(w.Scale > 0)) continue;
      const double v = t <= w.Start ? 0.0 : t >= w.End ? 1.0 : (t - w.Start) * w.Scale;
      if (v != g->Progress[p]) changed = true;
      g->Progress[p] = v;
    }
    if (!changed) continue;
    double amount = 0;
    int32_t phase = 0;
    if (g->Progress[0] > 0 && g->Progress[1] < 1) {
      amount = g->Progress[0];
      // Where the phases overlap, the one that shows less wins: in at 0.8 and out at 0.5 give an
      // amount of 0.5 from phase 1.
      if (g->Progress[0] > 1 - g->Progress[1]) {
        amount = 1 - g->Progress[1];
        phase = 1;
      }
    }
    if (amount <= 0) {
      ResetParams(i, 0);
    } else if (amount >= 1) {
      ResetParams(i, 1);
    } else {
      TGlyphAnimator* a = Phase[phase].Animator ? Phase[phase].Animator.get() : Phase[0].Animator.get();
      if (!a) {
        ResetParams(i, float(amount));
      } else {
        a->Evaluate(amount);
        a->GetDrawParams(Params[size_t(i)], g->Position.X, g->Position.Y, g->Size.X, g->Size.Y);
      }
    }
  }
}

TRefPtr<TTextTransformer> CreateTextTransformer(const String& text, double factor) {
  TRefPtr<TJSONItem> root = TRefPtr<TJSONItem>::Adopt(ParseJSON(TByteString::FromStr(text)));
  // Text that does not parse to a JSON object falls back to the built-in rules.
  if (!root || !TJSONItem::IsObject(root.get())) return MakeRef<TTextTransformer>(nullptr);
  if (factor > 0 && factor != 1 && std::isfinite(factor))
    for (const char16_t* path : {u"in.dur", u"out.dur"}) {
      TJSONItem* item = TJSONItem::FindPath(root.get(), path);
      const double d = TJSONItem::GetFloat(item, 0);
      // A factor of 0.5 turns a dur of 30 into 15, which is 0.15 of the time range. A missing or
      // zero dur is left alone, so a phase that is off stays off.
      if (d > 0) TJSONItem::SetPath(root.get(), path, NewJSONFloat(d * factor, 6));
    }
  return MakeRef<TTextTransformer>(root.release());
}
