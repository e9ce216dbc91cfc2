/*
 * Supplies the tree and number helpers on which the conversion steps are built. Blocks are found
 * by class, walked from copied child lists so that a visitor can change the tree, and edited
 * through their keys. Pointers handed out are borrowed from the document; deleting detaches an
 * item first and then releases its reference. Float reads fall back to a default and float writes
 * refuse values that are not finite, so a damaged number does not spread.
 */
#include "projects/converters/KivConvertTools.h"

#include <cmath>
#include <limits>

#include "core/base/zqTypes.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"

namespace kivconv {

// A null item fails the cast and so belongs to no class.
bool IsClass(const TIniItem* item, const char16_t* className) {
  const auto* o = dynamic_cast<const TIniObject*>(item);
  return o && SameTextIgnoreCase(o->IniClassName(), className);
}

bool IsKeyPoint(const TIniItem* item) { return IsClass(item, u"keypoint"); }

std::vector<TIniObject*> ChildObjects(const TIniList* list) {
  std::vector<TIniObject*> out;
  if (!list) return out;
  for (int32_t i = 0; i < list->Count(); ++i)
    if (auto* o = dynamic_cast<TIniObject*>(list->Item(i))) out.push_back(o);
  return out;
}

// IsClass has already proved the item to be a TIniObject, so a static_cast is enough for the
// result.
TIniObject* FirstChildOfClass(const TIniList* list, const char16_t* className) {
  if (!list) return nullptr;
  for (int32_t i = 0; i < list->Count(); ++i)
    if (IsClass(list->Item(i), className)) return static_cast<TIniObject*>(list->Item(i));
  return nullptr;
}

TIniObject* LastChildOfClass(const TIniList* list, const char16_t* className) {
  if (!list) return nullptr;
  for (int32_t i = list->Count() - 1; i >= 0; --i)
    if (IsClass(list->Item(i), className)) return static_cast<TIniObject*>(list->Item(i));
  return nullptr;
}

namespace {
void Walk(TIniList* list, bool enterKeyPoints, const std::function<void(TIniObject*)>& visit, int depth) {
  // Nesting deeper than any program writes is a damaged file; stopping there
  // keeps the stack bounded.
  if (depth > 200) return;
  // Children are listed after their parent has been visited, so blocks the visitor adds inside it
  // are walked too, while blocks added beside it are not. Only the block being visited is held, so
  // the visitor must leave later siblings alive.
  for (TIniObject* o : ChildObjects(list)) {
    if (!enterKeyPoints && IsKeyPoint(o)) continue;
    TRefPtr<TIniObject> hold = TRefPtr<TIniObject>::Share(o);  // the visitor may detach it
    visit(o);
    Walk(o, enterKeyPoints, visit, depth + 1);
  }
}
}  // namespace

void WalkBlocks(TIniList* list, bool enterKeyPoints, const std::function<void(TIniObject*)>& visit) {
  Walk(list, enterKeyPoints, visit, 0);
}

std::vector<TIniList*> Slides(const TIniFile* document) {
  std::vector<TIniList*> out;
  // Slide1, Slide2 and Slide4 give two entries, because the gap ends the search.
  for (int32_t n = 1;; ++n) {
    TIniList* s = TIniFile::FindSection(document, u"Slide" + IntToStr(n));
    if (!s || s == document) break;
    out.push_back(s);
  }
  return out;
}

std::vector<TIniList*> AllSections(const TIniFile* document) {
  std::vector<TIniList*> out;
  if (!document) return out;
  TSectionList* list = document->Sections();
  for (int32_t i = 0; list && i < list->Count(); ++i)
    if (TIniList* s = TSectionList::GetSection(list, i)) out.push_back(s);
  return out;
}

int32_t HighestIndex(const TIniList* list, const String& prefix, bool sections) {
  int32_t best = 0;
  if (!list) return 0;
  auto consider = [&](const TIniItem* item) {
    String name = TIniItem::GetName(item);
    // At most ten digits may follow the prefix, so n fits 64 bits before it is compared with the
    // 32-bit limit. With the prefix custom, custom12 counts as 12, while custom, custom1a and
    // custom4294967296 do not count.
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 10) return;
    if (!SameTextIgnoreCase(name.substr(0, prefix.size()), prefix)) return;
    int64_t n = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
      if (name[i] < u'0' || name[i] > u'9') return;
      n = n * 10 + (name[i] - u'0');
    }
    if (n <= std::numeric_limits<int32_t>::max() && n > best) best = int32_t(n);
  };
  for (int32_t i = 0; i < list->Count(); ++i) {
    const TIniItem* item = list->Item(i);
    if (sections ? dynamic_cast<const TIniSection*>(item) != nullptr : item->IsValue()) consider(item);
  }
  return best;
}

// A key that is present but empty gives the empty text, not the default.
String ReadStr(const TIniList* list, const String& key, const String& def) {
  TIniItem* item = TIniList::FindValue(list, key);
  return item ? TIniItem::GetString(item) : def;
}

int32_t ReadInt(const TIniList* list, const String& key, int32_t def) {
  return TIniItem::GetInteger(TIniList::FindValue(list, key), def);
}

double ReadFloat(const TIniList* list, const String& key, double def) {
  double v = TIniItem::GetFloat(TIniList::FindValue(list, key), def);
  // A stored value that is not finite is treated like a missing key.
  return std::isfinite(v) ? v : def;
}

bool ReadBool(const TIniList* list, const String& key, bool def) {
  return TIniItem::GetBool(TIniList::FindValue(list, key), def);
}

bool HasKey(const TIniList* list, const String& key) { return TIniList::FindValue(list, key) != nullptr; }

void SetStr(TIniList* list, const String& key, const String& value) {
  TIniItem::SetString(TIniList::GetOrAddValue(list, key), value);
}

void SetInt(TIniList* list, const String& key, int64_t value) {
  TIniItem::SetInt64(TIniList::GetOrAddValue(list, key), value);
}

bool SetFloat(TIniList* list, const String& key, double value) {
  if (!std::isfinite(value)) return false;
  TIniItem::SetFloat(TIniList::GetOrAddValue(list, key), value);
  return true;
}

bool DeleteKey(TIniList* list, const String& key) {
  bool any = false;
  if (!list || key.empty()) return false;
  // Backwards, because each deletion shifts the items after it.
  for (int32_t i = list->Count() - 1; i >= 0; --i) {
    TIniItem* item = list->Item(i);
    if (!item->IsValue() || item->RawName().CompareStrIgnoreCase(key) != 0) continue;
    DeleteItem(item);
    any = true;
  }
  return any;
}

void DeleteItem(TIniItem* item) {
  // The release depends on Detach having succeeded: an item still in its parent must keep its
  // reference. The pointer must not be used afterwards.
  if (item && TIniItem::Detach(item)) TRefObject::Release(item);
}

void MoveToEnd(TIniList* target, TIniItem* item) {
  if (!target || !item) return;
  // An item with a parent is moved by Insert while hold keeps it alive. A free item hands its
  // reference over to target and is released when Add refuses it.
  if (item->Parent()) {
    TRefPtr<TIniItem> hold = TRefPtr<TIniItem>::Share(item);
    if (!TIniList::Insert(target, target->Count(), item)) return;
    return;
  }
  if (TIniList::Add(target, item) < 0) TRefObject::Release(item);
}

TIniObject* AddBlock(TIniList* parent, const String& name, const String& className) {
  if (!parent) return nullptr;
  return new TIniObject(parent, name, className);
}

void SetClass(TIniObject* block, const String& className) { TIniItem::SetString(block, className); }

std::vector<String> SplitFields(const String& text, char16_t separator) {
  std::vector<String> out;
  String cur;
  for (char16_t c : text) {
    if (c == separator) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // Pushed outside the loop, so "a,,b" gives three fields and a trailing separator adds an empty
  // one.
  out.push_back(cur);
  return out;
}

std::vector<double> ReadFloatList(const TIniList* list, const String& key) {
  std::vector<double> out;
  TIniItem* item = TIniList::FindValue(list, key);
  if (!item) return out;
  TCommaList fields = TIniItem::GetList(item, ',');
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    double v = fields.GetFloat(i, 0);
    // A field that is no finite number becomes 0 instead of being skipped, so later fields keep
    // their index.
    out.push_back(std::isfinite(v) ? v : 0);
  }
  return out;
}

String FloatText(double value) {
  if (!std::isfinite(value)) return String();
  TByteString b;
  b.SetFloat(value, 16);
  return b.ToStr();
}

String FloatListText(const std::vector<double>& values) {
  String out;
  for (size_t i = 0; i < values.size(); ++i) {
    String t = FloatText(values[i]);
    // One bad value empties the whole text, since leaving it out would shift the values after it.
    if (t.empty()) return String();
    if (i) out += u',';
    out += t;
  }
  return out;
}

float Single(double value) {
  if (std::isnan(value)) return 0;
  const double top = std::numeric_limits<float>::max();
  // Converting a double outside the float range is undefined in C++, so 1e300 is first cut to the
  // largest float.
  return static_cast<float>(value > top ? top : value < -top ? -top : value);
}

int32_t RoundHalfEven(float value) {
  if (std::isnan(value)) return 0;
  float r = std::nearbyint(value);  // the default rounding mode: halves to even
  // As a float this literal is 2147483648, the first value too large for int32_t, so the cast
  // below stays in range. 2.5 gives 2 and 3.5 gives 4.
  if (r >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

}  // namespace kivconv
