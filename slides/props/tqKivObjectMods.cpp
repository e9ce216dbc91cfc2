/*
 * Compiles a modifier's formula and applies it to an animated value, and manages the slots in
 * which modifiers are chained. Prepare reads the destination and formula from the settings and
 * compiles them, with LookupName turning each name into a function object; Apply then runs the
 * resulting commands for a value. The two share the command list and the value getter, so Prepare
 * must come before Apply, which otherwise returns its input. Parameter descriptions are read
 * separately, on first request.
 */
#include "slides/props/tqKivObjectMods.h"

#include <cmath>
#include <mutex>

#include "core/log/tqLog.h"
#include "documents/locale/tqLocal.h"
#include "slides/props/tqCalcSplines.h"

void RegisterModifierFunctions() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterMathFunc(new TQSplineGraph(u"QSplineGraph")); });
}

// For "Pos.X" the result is 3; for "Zoom", which has no dot, it is 4. Either way it is the length
// of the part before the dot when start is 0.
int32_t LastDotPos(const TByteString& text, int32_t start, int32_t count) {
  const int32_t n = text.GetRangeLength(start, count);
  if (start < 0) start = 0;
  for (int32_t i = start + n - 1; i >= start; --i)
    if (text.GetByte(i) == '.') return i;
  return start + n;
}

namespace {

bool EndsInT(const TByteString& text, int32_t start, int32_t count) {
  if (count < 1) return false;
  const uint8_t b = text.GetByte(start + count - 1);
  return b == 'T' || b == 't';
}

String Translated(const String& word) { return TranslateText(u"Objects", u"filter_" + word, word); }

}  // namespace

TKivObjectMod::TKivObjectMod() { RegisterModifierFunctions(); }

void TKivObjectMod::Cleanup() {
  Commands.Clear();
  ValueGetter.reset();
  FieldLookup = nullptr;
  TObjectFilter::Cleanup();
}

// Apply may fail on every frame, so one message is logged until the next Prepare resets the flag.
void TKivObjectMod::LogPassThrough(const char16_t* why) {
  if (LoggedPassThrough_) return;
  LoggedPassThrough_ = true;
  GetDebugLog()->Add(u"modifier " + Dst.ToStr() + u": " + why + u", the value passes unchanged" +
                     (FailureText.empty() ? String() : u" (" + FailureText + u")"));
}

double TKivObjectMod::Apply(double value) {
  if (Commands.GetCount() == 0) {
    LogPassThrough(u"no program");
    return value;
  }
  // Resetting only Count drops leftovers of an earlier run but keeps the array, so no new
  // allocation is needed.
  Stack.Count = 0;
  // The compiled commands refer to this same getter, so the value must be stored before they run.
  if (ValueGetter) ValueGetter->Value = value;
  if (!Commands.Execute(Stack) || Stack.Count != 1) {
    LogPassThrough(u"the formula leaves other than one value");
    return value;
  }
  if (!std::isfinite(Stack.Top)) {
    LogPassThrough(u"the formula gives no finite value");
    return value;
  }
  return Stack.Top;
}

// The order decides which meaning wins: a math function hides a parameter of the same name, and a
// parameter hides a property. With Dst "Pos.X", a lone "T" asks for the time of "Pos", as "Pos.T"
// does from any modifier. Other names ending in t, such as "Height", go on to the parameters.
TRefPtr<TCalcFunc> TKivObjectMod::LookupName(const TByteString& text, int32_t start, int32_t count) {
  if (TRefPtr<TCalcFunc> f = FindMathFuncRange(text, start, count)) return f;
  if (!EndsInT(text, start, count)) {
    if (TByteString::FromUtf8("value").CompareIgnoreCase(text, start, count) == 0) {
      if (!ValueGetter) ValueGetter = MakeRef<TValueGetter>();
      return ValueGetter;
    }
  } else if (count == 1) {
    if (!FieldLookup) return nullptr;
    const int32_t dot = LastDotPos(Dst, 0, Dst.GetLength());
    return FieldLookup(Dst, 0, dot, true);
  } else if (count > 2 && text.GetByte(start + count - 2) == '.') {
    if (!FieldLookup) return nullptr;
    return FieldLookup(text, start, count - 2, true);
  }
  // A parameter: a constant, so it costs nothing at run time; a change bumps
  // the revision and the formula is compiled again.
  if (TIniItem* item = TIniList::FindValueRaw(Settings.get(), text, start, count)) {
    String name;
    text.GetStr(name, start, count);
    return TRefPtr<TCalcFunc>::Adopt(new TMathConst(name, item->RawValue().ToFloatDef(0)));
  }
  if (!FieldLookup) return nullptr;
  return FieldLookup(text, start, count, false);
}

bool TKivObjectMod::Prepare() {
  FailureText.clear();
  LoggedPassThrough_ = false;
  // Read before the early return, because GetCaption needs Dst for whole-group modifiers too.
  Dst = TIniItem::GetRawValue(Item(u"dst"));
  // A modifier of a whole group carries settings that its key frame reads.
  if (WholeGroup && !IsTimeTarget) return true;
  // The old program goes first, so after a failure Apply finds no commands and passes the value
  // through.
  Commands.Clear();
  TExpressionParser parser;
  parser.Text = TIniItem::GetRawValue(Item(u"fn"));
  const int32_t length = parser.Text.GetLength();
  if (Dst.IsEmpty() || length == 0) {
    FailureText = u"no formula or destination";
    return false;
  }
  if (length > MaxModFormulaBytes) {
    FailureText = u"formula longer than 256 bytes";
    return false;
  }
  const bool ok = parser.Compile(0, length, [this](const TByteString& text, int32_t start, int32_t count) {
    return LookupName(text, start, count);
  });
  if (!ok) {
    FailureText = CalcErrorMessage(parser.ErrorCode) + u" " + parser.ErrorText;
    return false;
  }
  // The copy takes its own references; the parser's list releases its own when it goes out of
  // scope.
  Commands = parser.Commands;
  return true;
}

void TKivObjectMod::LoadParams() {
  if (ParamsLoaded) return;
  ParamsLoaded = true;
  Params.clear();
  TPListParser keys;
  keys.AddName(u"name", 0);
  keys.AddName(u"id", 1);
  keys.AddName(u"type", 2);
  keys.AddName(u"range", 3);
  static const char16_t* const types[] = {u"String", u"Int", u"Float", u"Color", u"Combo"};
  const int32_t count = TIniItem::GetInteger(Item(u"pcount"), 0);
  // A huge "pcount" must not spin: the walk ends once every stored
  // description has been seen.
  int32_t stored = 0;
  const TByteString prefix = TByteString::FromUtf8("pinfo");
  for (int32_t i = 0; i < (Settings ? Settings->Count() : 0); ++i) {
    const TByteString& name = Settings->Item(i)->RawName();
    if (name.GetLength() > 5 && prefix.CompareIgnoreCase(name, 0, 5) == 0) ++stored;
  }
  for (int32_t i = 0, seen = 0; i < count && seen < stored; ++i) {
    TIniItem* info = TIniList::FindIndexedValue(Settings.get(), u"pinfo", i);
    // Gaps in the numbering are skipped, so a parameter's position in Params can be lower than its
    // stored index.
    if (!info) continue;
    ++seen;
    TByteStringList values;
    if (keys.Parse(values, info->RawValue(), ':', ';') < 0) continue;
    // The position in types becomes p.Kind, so the array must keep the order of the fpk codes. An
    // unknown type drops the parameter.
    int32_t kind = -1;
    for (int32_t k = 0; k < 5; ++k)
      if (values.Get(2).CompareStrIgnoreCase(types[k]) == 0) kind = k;
    if (kind < 0) continue;
    TFilterParamInfo p;
    p.Key = values.Get(1);
    p.Caption = values.Get(0).ToStr();
    p.Kind = static_cast<uint8_t>(kind);
    if (kind == fpkInteger || kind == fpkReal) {
      // The text holds minimum, maximum and default in that order, with 0, 100 and 0 as fallbacks.
      TCommaList range;
      range.Init(values.Get(3), ',');
      p.MinValue = range.GetFloat(0, 0);
      p.MaxValue = range.GetFloat(1, 100);
      p.DefaultValue = range.GetFloat(2, 0);
    }
    Params.push_back(std::move(p));
  }
  ParamCount = static_cast<int32_t>(Params.size());
}

int32_t TKivObjectMod::GetParamCount() {
  LoadParams();
  return ParamCount;
}

TFilterParamInfoArray TKivObjectMod::GetParams() {
  LoadParams();
  return Params;
}

// "Pos.X" puts "X" in front of the filter name and "Zoom" its translation. A time target such as
// "Pos.T" has no property to show, so the preset is used instead.
String TKivObjectMod::GetCaption() {
  const int32_t dot = LastDotPos(Dst, 0, Dst.GetLength());
  const int32_t pStart = dot < Dst.GetLength() ? dot + 1 : 0;
  String p;
  Dst.GetStr(p, pStart, Dst.GetLength() - pStart);
  const String filterName = Translated(DisplayName);
  if (!p.empty() && p != u"T" && p != u"t") return (p.size() > 1 ? Translated(p) : p) + u": " + filterName;
  const String preset = TIniItem::GetString(Item(u"Preset"));
  if (preset.empty()) return filterName;
  // In a preset like "Group#Key", the part before # selects the translation group and the rest is
  // the key.
  const size_t hash = preset.find(u'#');
  if (hash == String::npos) return filterName + u": " + preset;
  const String key = preset.substr(hash + 1);
  return filterName + u": " + TranslateText(preset.substr(0, hash), key, key);
}

int32_t TKivObjectMod::SetParamValue(int32_t index, const String& text) {
  const int32_t r = TObjectFilter::SetParamValue(index, text);
  // A result below 1 leaves the preset alone. Otherwise the edited values no longer match the
  // named preset, so its name is removed and a result of 1 is returned as 2.
  if (r < 1) return r;
  DeleteIniValue(Settings.get(), u"Preset");
  return r + 1;
}

// ---- TModList ----

void TModList::Put(int32_t index, TKivObjectMod* mod) {
  if (!mod) return;
  // 254 is the highest index because Range.Last, one past it, must fit in a uint8_t.
  if (index < 0 || index >= 255) {
    TRefObject::Release(mod);
    return;
  }
  if (static_cast<size_t>(index) >= Items.size()) {
    if (Items.empty()) Range = TModRange{};
    // Sizes start at 4 and double: index 9 in an empty list gives 16 slots.
    size_t n = Items.empty() ? 4 : Items.size();
    while (n < static_cast<size_t>(index) + 1) n *= 2;
    Items.resize(n, nullptr);
  }
  if (index < Range.First) Range.First = static_cast<uint8_t>(index);
  if (index + 1 > Range.Last) Range.Last = static_cast<uint8_t>(index + 1);
  TKivObjectMod*& slot = Items[static_cast<size_t>(index)];
  // Must precede the assignment below, which overwrites the only pointer the list has to the old
  // chain.
  LinkFilterChain(mod, slot);
  slot = mod;
}

TKivObjectMod* TModList::Get(int32_t index) const {
  return index >= 0 && static_cast<size_t>(index) < Items.size() ? Items[static_cast<size_t>(index)] : nullptr;
}

TKivObjectMod* TModList::Take(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= Items.size()) return nullptr;
  TKivObjectMod* m = Items[static_cast<size_t>(index)];
  // Emptying the slot keeps Clear from freeing the chain the caller now owns. Range is not
  // narrowed, so an index inside it may hold nullptr.
  Items[static_cast<size_t>(index)] = nullptr;
  return m;
}

void TModList::MergeRange(TModRange& range, const TModRange& other) {
  if (other.IsEmpty()) return;
  if (range.IsEmpty()) {
    range = other;
    return;
  }
  // The result also covers any gap: (2, 4) and (6, 7) give (2, 7).
  range.First = std::min(range.First, other.First);
  range.Last = std::max(range.Last, other.Last);
}

void TModList::MergeListRange(TModRange& range) const {
  if (!Items.empty()) MergeRange(range, Range);
}

void TModList::Clear() {
  for (TKivObjectMod*& m : Items) {
    TRefObject::Free(m);
    m = nullptr;
  }
  Items.clear();
  // Back to (255, 0), so the next Put sets both ends from its own index.
  Range = TModRange{};
}
