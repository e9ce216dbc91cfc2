#include "projects/KivEffManager.h"

#include <algorithm>
#include <string>
#include <typeinfo>
#include <unordered_map>

#include "core/base/zqTypes.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "documents/locale/tqLocal.h"
#include "content/tqKivFileAccessor2.h"

namespace {

// Upper bounds for counts read from a document: the callers walk every
// variant, user property and slide.
constexpr int64_t kMaxVariants = 4096;
constexpr int32_t kMaxUserProps = 1000;
constexpr int32_t kMaxSlides = 1000000;

bool Same(const String& a, const String& b) { return SameTextIgnoreCase(a, b); }

std::vector<String> SplitCommas(const String& text) {
  std::vector<String> parts;
  String cur;
  for (char16_t c : text) {
    if (c == u',') {
      cur = TrimSpaces(cur);
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  cur = TrimSpaces(cur);
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

int32_t ToInt(const String& text, int32_t def) {
  int32_t v = 0;
  return TryStrToInt(TrimSpaces(text), v) ? v : def;
}

double ToFloat(const String& text) {
  double v = 0;
  return TryStrToFloat(TrimSpaces(text), v) ? v : 0.0;
}

TIniObject* ObjectAt(TIniList* list, int32_t index) {
  if (!list) return nullptr;
  return dynamic_cast<TIniObject*>(TObjectList::GetObject(list->Objects(), index));
}

int32_t ObjectCount(TIniList* list) { return list ? TObjectList::GetCount(list->Objects()) : 0; }

TIniObject* FindOrAddObject(TIniList* parent, const String& name, const String& className) {
  if (!parent) return nullptr;
  if (TIniObject* o = TIniList::FindObjectOfClass(parent, name, className)) return o;
  return new TIniObject(parent, name, className);  // the parent holds it
}

String RevisionText(TEffectProp* e) { return e ? e->GetValue(u"revision") : String(); }

}  // namespace

TEffectCheckState ChoiceTextState(const String& text) {
  bool one = false, zero = false;
  for (char16_t c : text) (c == u'1' ? one : zero) = true;
  if (!one) return ecsNone;
  return zero ? ecsSingle : ecsAll;
}

// ---- data sources ----

bool TEffectManagerData::ParseSlideSectionName(const String& name, int32_t& show, int32_t& slide) {
  if (name.size() < 5 || !Same(name.substr(0, 5), u"Slide")) return false;
  show = 0;
  int32_t n = 0;
  slide = TryStrToInt(name.substr(5), n) && n > 0 ? n - 1 : -1;
  return true;
}

int32_t TIniEffectManagerData::GetSlideCount(int32_t show) {
  if (show != 0) return 0;
  int32_t count = ToInt(TIniFile::ReadString(Document_, u"Times", u"opt_slidescount", u""), 0);
  return std::clamp(count, 0, kMaxSlides);
}

TIniList* TIniEffectManagerData::GetSlideSection(int32_t show, int32_t slide) {
  if (show != 0 || slide < 0 || slide == INT32_MAX) return nullptr;
  return TIniFile::FindSection(Document_, u"Slide" + IntToStr(slide + 1));
}

void TEffectManagerData::GetSlideSections(int32_t show, int32_t count, std::vector<TIniList*>& sections) {
  sections.assign(static_cast<size_t>(std::max(count, 0)), nullptr);
  for (int32_t i = 0; i < count; ++i) sections[static_cast<size_t>(i)] = GetSlideSection(show, i);
}

void TIniEffectManagerData::GetSlideSections(int32_t show, int32_t count, std::vector<TIniList*>& sections) {
  sections.assign(static_cast<size_t>(std::max(count, 0)), nullptr);
  if (show != 0 || count <= 0) return;
  // One walk over the sections instead of a look-up per slide. A name that
  // is all ASCII equals "SlideN" when its first five bytes are "slide" in
  // any case and the rest is N as IntToStr writes it; the last of equal
  // names wins, as with the look-up. Other names could equal one by case
  // folding: a document that has one takes the look-ups.
  const TSectionList* list = Document_->Sections();
  const int32_t n = TObjectList::GetCount(list);
  for (int32_t i = 0; i < n; ++i) {
    if (i + 8 < n) TIniList::PrefetchItem(TSectionList::GetSection(list, i + 8));
    TIniSection* section = TSectionList::GetSection(list, i);
    // A short ASCII name is all in the item's name key (folded, which the
    // tests below allow for); a longer one is read.
    const TIniNameKey& key = section->NameKey();
    const uint8_t* b = key.Folded;
    int32_t length = key.Length;
    if (!key.IsComplete()) {
      b = section->RawName().Bytes();
      length = section->RawName().GetLength();
      for (int32_t k = 0; k < length; ++k)
        if (b[k] >= 0x80) {
          TEffectManagerData::GetSlideSections(show, count, sections);
          return;
        }
    }
    if (length < 6 || length > 15 || b[5] == '0') continue;
    bool slide = true;
    for (int32_t k = 0; k < 5 && slide; ++k) slide = (b[k] | 0x20) == static_cast<uint8_t>("slide"[k]);
    int64_t number = 0;
    for (int32_t k = 5; k < length && slide; ++k) {
      slide = b[k] >= '0' && b[k] <= '9';
      number = number * 10 + (b[k] - '0');
    }
    if (slide && number >= 1 && number <= count) sections[static_cast<size_t>(number - 1)] = section;
  }
}

TIniObject* TIniEffectManagerData::GetRootEffect() {
  if (Root_ && Main_ && Root_->Parent() == Main_.get() && Main_->Parent() == Document_) return Root_.get();
  TIniList* main = TIniFile::GetOrAddSection(Document_, u"Main");
  if (!main) return nullptr;
  TIniObject* root = TIniList::FindObject(main, u"TheEffect");
  if (!root) {
    root = new TIniObject(main, u"TheEffect", u"AnEffect");
    TIniList::WriteString(root, u"time", u"2000");
  }
  Main_ = TRefPtr<TIniList>::Share(main);
  Root_ = TRefPtr<TIniObject>::Share(root);
  return root;
}

TIniList* TIniEffectManagerData::GetSection(const String& name, bool create) {
  return create ? TIniFile::GetOrAddSection(Document_, name) : TIniFile::FindSection(Document_, name);
}

bool TIniEffectManagerData::SaveToFile(const String& fileName) { return Document_->SaveToFile(fileName); }

bool TIniEffectManagerData::HasNextSlide(int32_t show, int32_t slide) {
  if (slide + 1 < GetSlideCount(show)) return true;
  return ToInt(TIniFile::ReadString(Document_, u"Main", u"opt_repeat", u""), 2) == 0;
}

int32_t TIniEffectManagerData::GetScreenWidth() {
  return ToInt(TIniFile::ReadString(Document_, u"Main", u"opt_scr_width", u""), 1920);
}

int32_t TIniEffectManagerData::GetScreenHeight() {
  return ToInt(TIniFile::ReadString(Document_, u"Main", u"opt_scr_height", u""), 1080);
}

// ---- entries ----

TEffectProp::TEffectProp(TIniObject* block, TKIVEffectManagerImpl* manager)
    : Block_(TRefPtr<TIniObject>::Share(block)), Manager_(manager) {}

void TEffectProp::Cleanup() {
  Block_.reset();
  TRefObject::Cleanup();
}

namespace {

// Whether a block's class is "AnEffect" ignoring case. Asked once for every
// slide: an ASCII class (every one the program writes) is compared in place,
// any other through the folded text.
bool IsReferenceClass(const TIniObject* block) {
  const TByteString& cls = block->RawValue();
  const uint8_t* b = cls.Bytes();
  const int32_t length = cls.GetLength();
  for (int32_t k = 0; k < length; ++k)
    if (b[k] >= 0x80) return Same(block->IniClassName(), u"AnEffect");
  if (length != 8) return false;
  for (int32_t k = 0; k < 8; ++k) {
    uint8_t c = b[k];
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
    if (c != static_cast<uint8_t>("aneffect"[k])) return false;
  }
  return true;
}

}  // namespace

bool TEffectProp::IsReference() {
  if (!Block_) return false;
  if (RefState_ == rsUnknown) RefState_ = IsReferenceClass(Block_.get()) ? rsReference : rsDefinition;
  return RefState_ == rsReference;
}

TEffectProp* TEffectProp::Definition() {
  if (!Block_ || !Manager_ || !IsReference()) return nullptr;
  int32_t index = Manager_->IndexOfEffect(GetName());
  TEffectProp* d = index >= 0 ? Manager_->GetEffect(index) : nullptr;
  // A reference-class block among the definitions names a definition in
  // turn. A chain that comes back on itself (a damaged file: "object
  // e:AnEffect" with ref=e, or two naming each other) is no definition:
  // every query that follows it would never end.
  TEffectProp* p = d;
  for (int32_t steps = 0; p && p->IsReference(); ++steps) {
    if (p == this || steps > Manager_->GetEffectCount()) return nullptr;
    index = Manager_->IndexOfEffect(p->GetName());
    p = index >= 0 ? Manager_->GetEffect(index) : nullptr;
  }
  return d;
}

String TEffectProp::GetName() {
  if (!Block_) return String();
  String name = IsReference() ? TIniList::ReadString(Block_.get(), u"ref", u"") : TIniItem::GetName(Block_.get());
  return CaseFoldRange(name, 0, static_cast<int32_t>(name.size()));
}

String TEffectProp::GetKind() {
  if (!Block_) return String();
  if (!IsReference()) return Block_->IniClassName();
  if (TEffectProp* d = Definition()) return d->GetKind();
  return TIniList::ReadString(Block_.get(), u"ref", u"");
}

TIniItem* TEffectProp::FindValue(const String& key, bool create) {
  if (!Block_) return nullptr;
  TIniList* list = Block_.get();
  if (!IsReference() && Same(key, u"time")) {
    list = Block_->Parent() ? Block_->Parent() : (Manager_ ? Manager_->GetRootEffect() : nullptr);
    if (!list) return nullptr;
  }
  return create ? TIniList::GetOrAddValue(list, key) : TIniList::FindValue(list, key);
}

String TEffectProp::GetValue(const String& key) {
  if (!Block_) return String();
  if (!IsReference()) {
    if (Same(key, u"time") && Manager_ && GetName() == u"defowntime") return Manager_->GetDefaultTimeText();
    return TIniItem::GetString(FindValue(key, false));
  }
  TEffectProp* d = Definition();
  if (Same(key, u"caption") && d) return d->GetValue(key);
  if (TIniItem* own = TIniList::FindValue(Block_.get(), key)) return TIniItem::GetString(own);
  if (d) return d->GetValue(key);
  TIniObject* root = Manager_ ? Manager_->GetRootEffect() : nullptr;
  return TIniList::ReadString(root, key, u"");
}

bool TEffectProp::SetValue(const String& key, const String& value) {
  if (!Block_) return false;
  if (!IsReference()) {
    TIniItem* item = FindValue(key, true);
    if (!item || !TIniItem::SetString(item, value)) return false;
    if (Manager_) Manager_->Changed();
    return true;
  }
  if (!TIniList::WriteString(Block_.get(), key, value)) return false;
  if (Same(key, u"caption") || Same(key, u"group"))
    if (TEffectProp* d = Definition()) d->SetValue(key, value);
  return true;
}

std::vector<String> TEffectProp::GetKeys() {
  if (!Block_) return {};
  if (IsReference()) {
    if (TEffectProp* d = Definition()) return d->GetKeys();
    return {u"checked"};
  }
  return SplitCommas(TIniList::ReadString(Block_.get(), u"key", u""));
}

std::vector<String> TEffectProp::GetSectionFields() {
  if (!Block_) return {};
  if (IsReference()) {
    TEffectProp* d = Definition();
    return d ? d->GetSectionFields() : std::vector<String>();
  }
  if (!Same(GetKind(), u"custom")) return {};
  String text = TIniList::ReadString(Block_.get(), u"sectionfield", u"");
  if (Same(TrimSpaces(text), u"checked")) return {};
  return SplitCommas(text);
}

int32_t TEffectProp::GetStdIndex() {
  if (!Block_) return 3;
  if (!IsReference()) return ToInt(TIniList::ReadString(Block_.get(), u"stdidx", u""), -1);
  if (TEffectProp* d = Definition()) return d->GetStdIndex();
  String name = GetName();
  if (name == u"default") return 0;
  if (name == u"defowntime") return 1;
  if (name == u"quick") return 3;
  return 2;
}

// Splits a variant index over the section fields, last field least
// significant. Fills the digit and value item of each field (nullptr for a
// field without a value item); returns the number of variants (0 when a
// field has no choices).
int32_t TEffectProp::VariantDigits(int32_t index, std::vector<int32_t>& digits, std::vector<TIniItem*>& values) {
  std::vector<String> fields = GetSectionFields();
  digits.assign(fields.size(), 0);
  values.assign(fields.size(), nullptr);
  int64_t count = 1;
  int64_t rest = index;
  for (size_t k = fields.size(); k-- > 0;) {
    TIniItem* item = IsReference() && !TIniList::FindValue(Block_.get(), fields[k]) && Definition()
                         ? TIniList::FindValue(Definition()->Block(), fields[k])
                         : TIniList::FindValue(Block_.get(), fields[k]);
    values[k] = item;
    if (!item) continue;
    int64_t choices = static_cast<int64_t>(item->RawValue().GetLength());
    if (choices == 0) return 0;
    digits[k] = static_cast<int32_t>(rest % choices);
    rest /= choices;
    count *= choices;
    // Every variant is walked by the callers (export, import, checks): a
    // stored text that asks for more than a user could ever pick from is
    // malformed, and reads as having no variants rather than hanging.
    if (count > kMaxVariants) return 0;
  }
  return static_cast<int32_t>(count);
}

int32_t TEffectProp::GetVariantCount() {
  if (!Block_ || !Same(GetKind(), u"custom")) return 0;
  std::vector<int32_t> digits;
  std::vector<TIniItem*> values;
  return VariantDigits(0, digits, values);
}

TIniItem* TEffectProp::GetVariantItem(int32_t index) {
  if (!Block_) return nullptr;
  if (IsReference()) {
    TEffectProp* d = Definition();
    return d ? d->GetVariantItem(index) : nullptr;
  }
  std::vector<String> fields = GetSectionFields();
  if (fields.empty()) {
    if (index != 0) return nullptr;
    TIniItem* item = TIniList::FindValue(Block_.get(), u"slide_1");
    if (!item && (item = TIniList::GetOrAddValue(Block_.get(), u"slide_1"))) TIniItem::SetString(item, GetName());
    return item;
  }
  if (index < 0) return nullptr;
  std::vector<int32_t> digits;
  std::vector<TIniItem*> values;
  int32_t count = VariantDigits(index, digits, values);
  if (index >= count) return nullptr;
  String name = u"slide";
  for (size_t k = 0; k < fields.size(); ++k) {
    if (!values[k]) return nullptr;
    String part(static_cast<size_t>(values[k]->RawValue().GetLength()), u'0');
    part[static_cast<size_t>(digits[k])] = u'1';
    name += u"_" + part;
  }
  return TIniList::FindValue(Block_.get(), name);
}

bool TEffectProp::IsVariantChecked(int32_t index) {
  if (!Block_ || !Same(GetKind(), u"custom") || index < 0 || index >= GetVariantCount()) return false;
  std::vector<String> fields = GetSectionFields();
  if (fields.empty()) return IsReference() || GetCheckState() != ecsNone;
  int64_t rest = index;
  for (size_t k = fields.size(); k-- > 0;) {
    TIniItem* item = TIniList::FindValue(Block_.get(), fields[k]);
    if (!item && IsReference() && Definition()) item = TIniList::FindValue(Definition()->Block(), fields[k]);
    if (!item) return rest == 0;
    const TByteString& v = item->RawValue();
    int64_t choices = v.GetLength();
    if (choices == 0) return false;
    int64_t digit = rest % choices;
    if (v.GetByte(static_cast<int32_t>(digit)) != '1') return false;
    rest /= choices;
  }
  return true;
}

TIniList* TEffectProp::GetVariantSection(int32_t index, bool create) {
  if (!Block_ || !Manager_) return nullptr;
  if (IsReference()) {
    TEffectProp* d = Definition();
    return d ? d->GetVariantSection(index, create) : nullptr;
  }
  TIniItem* item = GetVariantItem(index);
  if (!item) return nullptr;
  String name = u"effect_" + TIniItem::GetString(item);
  TEffectManagerData* data = Manager_->Data();
  TIniList* section = data->GetSection(name, false);
  if (!section && create) {
    section = data->GetSection(name, true);
    if (section) Manager_->InitCustomEffectSection(section);
  }
  if (section) data->BeforeSectionChange(name);
  return section;
}

TIniList* TEffectProp::BuildVariantSlide(int32_t index) {
  TIniList* section = GetVariantSection(index, true);
  if (!section) return nullptr;
  auto* copy = static_cast<TIniList*>(section->Clone());
  ApplyUserProps(copy);
  ApplyBackground(copy);
  return copy;
}

TEffectCheckState TEffectProp::GetCheckState() {
  if (!Block_) return ecsNone;
  std::vector<String> keys = GetKeys();
  if (keys.empty()) return GetValue(u"checked") == u"1" ? ecsAll : ecsNone;
  bool single = false;
  for (const String& key : keys) {
    TEffectCheckState s = ChoiceTextState(GetValue(key));
    if (s == ecsNone) return ecsNone;
    if (s == ecsSingle) single = true;
  }
  return single ? ecsSingle : ecsAll;
}

void TEffectProp::SetCheckState(TEffectCheckState state) {
  if (!Block_) return;
  if (state != ecsSingle && GetCheckState() == state) return;
  std::vector<String> keys = GetKeys();
  if (keys.empty()) {
    SetValue(u"checked", state == ecsNone ? u"0" : u"1");
    return;
  }
  for (const String& key : keys) {
    String v = GetValue(key);
    if (v.empty()) v = u"0";
    for (size_t i = 0; i < v.size(); ++i) {
      if (state == ecsNone) v[i] = u'0';
      else if (state == ecsAll) v[i] = u'1';
    }
    if (state == ecsSingle) {
      size_t first = v.find(u'1');
      if (first == String::npos) v[0] = u'1';
      else
        for (size_t i = first + 1; i < v.size(); ++i) v[i] = u'0';
      for (char16_t& c : v)
        if (c != u'1') c = u'0';
    }
    SetValue(key, v);
  }
}

void TEffectProp::ExportProps(TPropList& list) {
  list.clear();
  if (!Block_) return;
  if (Same(GetKind(), u"custom")) {
    int32_t count = GetVariantCount();
    for (int32_t i = 0; i < count; ++i)
      if (IsVariantChecked(i))
        if (TIniItem* item = GetVariantItem(i)) list[TIniItem::GetString(item)] = u"1";
    return;
  }
  for (const String& key : GetKeys()) list[key] = GetValue(key);
}

void TEffectProp::ImportProps(const TPropList& list) {
  if (!Block_) return;
  std::vector<String> keys = GetKeys();
  if (Same(GetKind(), u"custom")) {
    if (keys.size() >= 2) {
      SetCheckState(ecsNone);
      return;
    }
    if (keys.empty()) return;
    String text;
    int32_t count = GetVariantCount();
    for (int32_t i = 0; i < count; ++i) {
      TIniItem* item = GetVariantItem(i);
      bool on = false;
      if (item) {
        auto it = list.find(TIniItem::GetString(item));
        on = it != list.end() && it->second == u"1";
      }
      text += on ? u'1' : u'0';
    }
    SetValue(keys[0], text);
    return;
  }
  for (const String& key : keys) {
    auto it = list.find(key);
    SetValue(key, it == list.end() ? String() : it->second);
  }
}

void TEffectProp::ApplyUserProps(TIniList* section) {
  if (!Block_ || !section) return;
  TIniObject* root = FindOrAddObject(section, u"Root", u"Container");
  if (!root) return;
  std::vector<String> fields = GetSectionFields();
  int32_t count = ToInt(GetValue(u"userprops"), 0);
  for (int32_t n = 1; n <= count && n <= kMaxUserProps; ++n) {
    String desc = GetValue(u"prop" + IntToStr(n));
    if (desc.empty()) continue;
    String id;
    size_t start = 0;
    while (start <= desc.size()) {
      size_t end = desc.find(u';', start);
      if (end == String::npos) end = desc.size();
      String field = desc.substr(start, end - start);
      size_t colon = field.find(u':');
      if (colon != String::npos && Same(TrimSpaces(field.substr(0, colon)), u"id")) id = field.substr(colon + 1);
      start = end + 1;
    }
    if (id.empty()) continue;
    bool isField = false;
    for (const String& f : fields) isField = isField || Same(f, id);
    if (isField) continue;
    TIniList::WriteString(root, u"prop" + IntToStr(n), desc);
    TIniList::WriteString(root, id, GetValue(id));
  }
}

TIniList* TEffectProp::GetEffectSection(const String& name, bool create) {
  if (!Block_ || !Manager_) return nullptr;
  if (IsReference()) {
    TEffectProp* d = Definition();
    return d ? d->GetEffectSection(name, create) : nullptr;
  }
  String full = u"effect_" + name;
  TIniList* section = Manager_->Data()->GetSection(full, create);
  if (section) Manager_->Data()->BeforeSectionChange(full);
  return section;
}

int32_t TEffectProp::GetTime() {
  if (!Block_ || !Manager_) return 0;
  if (!IsReference()) {
    TIniItem* t = FindValue(u"time", false);
    int32_t v = 0;
    if (t && TryStrToInt(TrimSpaces(TIniItem::GetString(t)), v)) return v;
    return Manager_->GetDefaultTime();
  }
  String name = GetName();
  TIniItem* own = TIniList::FindValue(Block_.get(), u"time");
  if (name == u"default") return Manager_->HasCheckedEffect() ? Manager_->GetDefaultTime() : 0;
  if (name == u"quick") return 0;
  if (name == u"defowntime") {
    if (!Manager_->HasCheckedEffect()) return 0;
    int32_t v = 0;
    if (own && TryStrToInt(TrimSpaces(TIniItem::GetString(own)), v)) return v;
    v = Manager_->GetDefaultTime();
    TIniList::WriteString(Block_.get(), u"time", IntToStr(v));
    return v;
  }
  return own ? ToInt(TIniItem::GetString(own), 0) : 0;
}

void TEffectProp::Assign(TEffectProp* source, bool copyVariants) {
  if (!source || source == this || !Block_ || !source->Block_) return;
  Block_->Assign(source->Block_.get());
  if (!IsReference() && !source->IsReference() && copyVariants) {
    int32_t count = source->GetVariantCount();
    for (int32_t i = 0; i < count && GetVariantItem(i); ++i) {
      TIniList* from = source->GetVariantSection(i, false);
      if (!from) continue;
      if (TIniList* to = GetVariantSection(i, true)) to->Assign(from);
    }
  }
  if (!IsReference() && Manager_) Manager_->Changed();
}

void TEffectProp::ApplyBackground(TIniList* section) {
  if (!Block_ || !section) return;
  if (IsReference()) {
    if (TEffectProp* d = Definition()) d->ApplyBackground(section);
    return;
  }
  auto put = [&](const String& key, const String& value) { TIniList::WriteString(section, key, value); };
  auto own = [&](const String& key, const String& def) { return TIniList::ReadString(Block_.get(), key, def); };
  put(u"CustomEffBg", u"0");
  switch (ToInt(own(u"bstyle", u""), 0)) {
    case 1:
      put(u"bstyle", u"1");
      put(u"bcolor", own(u"bcolor", u"0"));
      break;
    case 2:
      put(u"bstyle", u"2");
      if (TIniList::FindValue(Block_.get(), u"bfn")) put(u"bfn", own(u"bfn", u""));
      put(u"bsize", own(u"bsize", u"100"));
      break;
    case 3:
      put(u"bstyle", u"3");
      put(u"bcolor1", own(u"bcolor1", u"16711680"));
      put(u"bcolor2", own(u"bcolor2", u"0"));
      put(u"bcolorStyle", own(u"bcolorStyle", u"1"));
      break;
    case 4:
      put(u"bstyle", u"4");
      put(u"CustomEffBg", own(u"CustomEffBg", u"3"));
      break;
    default:
      break;
  }
  put(u"TransparentBg", own(u"TransparentBg", u"0"));
  put(u"CoverMode", u"1");
  if (Manager_) {
    put(u"opt_scr_width", IntToStr(Manager_->GetScreenWidth()));
    put(u"opt_scr_height", IntToStr(Manager_->GetScreenHeight()));
  }
}

void TEffectProp::Rename(const String& name, const String& kind) {
  if (!Block_) return;
  if (IsReference()) {
    // A reference stays a reference: its definition takes the new name and
    // kind, and the reference then names it by the new name. Renaming the
    // reference's own block would turn it into a definition and lose it.
    if (TEffectProp* d = Definition()) d->Rename(name, kind);
    TIniList::WriteString(Block_.get(), u"ref", name);
    return;
  }
  TIniItem::SetName(Block_.get(), name);
  TIniItem::SetString(Block_.get(), kind);
  RefState_ = rsUnknown;
  if (Manager_) Manager_->Changed();
}

void TEffectProp::CopyFrom(TEffectProp* source, bool copyVariants) {
  if (!source || source == this) return;
  Rename(source->GetName(), source->GetKind());
  Assign(source, copyVariants);
  RefState_ = rsUnknown;
}

// ---- manager ----

std::atomic<int32_t> TKIVEffectManagerImpl::Counter_{0};
std::function<TKIVEffectManagerImpl*(TEffectManagerData*)> TKIVEffectManagerImpl::UserStoreManagerHook;
std::function<TKIVEffectManagerImpl*(TEffectManagerData*, const String&)> TKIVEffectManagerImpl::StoreManagerHook;

TKIVEffectManagerImpl::TKIVEffectManagerImpl(TEffectManagerData* data) : Data_(TRefPtr<TEffectManagerData>::Adopt(data)) {
  TGUID g{};
  CreateGUID(g);
  Identifier_ = GUIDToString(g) + u" " + IntToStr(++Counter_);
}

void TKIVEffectManagerImpl::Cleanup() {
  for (auto& s : Standard_) s.reset();
  Definitions_.clear();
  Slides_.clear();
  Data_.reset();
  TKIVEffectManager::Cleanup();
}

int32_t TKIVEffectManagerImpl::GetSlideCount(int32_t show) { return Data_ ? Data_->GetSlideCount(show) : 0; }
int32_t TKIVEffectManagerImpl::GetScreenWidth() { return Data_ ? Data_->GetScreenWidth() : 1920; }
int32_t TKIVEffectManagerImpl::GetScreenHeight() { return Data_ ? Data_->GetScreenHeight() : 1080; }

TEffectProp* TKIVEffectManagerImpl::CreateEffectProp(TIniObject* item) { return new TEffectProp(item, this); }

void TKIVEffectManagerImpl::Changed() {
  IndexRoot_ = nullptr;
  if (Data_) Data_->BeforeEffectsChange();
}

void TKIVEffectManagerImpl::Reset() {
  IndexRoot_ = nullptr;
  Definitions_.clear();
  Slides_.clear();
}

TIniObject* TKIVEffectManagerImpl::GetRootEffect() { return Data_ ? Data_->GetRootEffect() : nullptr; }

int32_t TKIVEffectManagerImpl::DefinitionCount() { return ObjectCount(GetRootEffect()); }

TEffectProp* TKIVEffectManagerImpl::StandardEntry(int32_t index) {
  static const char16_t* const names[3] = {u"default", u"defowntime", u"quick"};
  if (!Standard_[index]) {
    auto block = TRefPtr<TIniObject>::Adopt(new TIniObject(nullptr, names[index], names[index]));
    TIniList::WriteString(block.get(), u"caption", names[index]);
    TIniList::WriteString(block.get(), u"group", index == 2 ? u"GroupBasic" : u"GroupFromProjectOptions");
    TIniList::WriteString(block.get(), u"islocal", u"1");
    TIniList::WriteString(block.get(), u"stdidx", IntToStr(index == 2 ? 3 : index));
    Standard_[index] = TRefPtr<TEffectProp>::Adopt(CreateEffectProp(block.get()));
  }
  return Standard_[index].get();
}

int32_t TKIVEffectManagerImpl::IndexOfEffect(const String& name) {
  TIniObject* root = GetRootEffect();
  int32_t count = ObjectCount(root);
  if (count == 0 || name.empty()) return -1;
  // Names are looked up for every entry and slide, so they are indexed; the
  // index is made again when the root or its number of blocks changed, or
  // when the block found under the name no longer carries it.
  const String key = CaseFoldRange(name, 0, static_cast<int32_t>(name.size()));
  for (int32_t pass = 0; pass < 2; ++pass) {
    if (pass == 1 || root != IndexRoot_ || count != IndexCount_) {
      NameIndex_.clear();
      for (int32_t i = 0; i < count; ++i)
        if (TIniObject* o = ObjectAt(root, i)) {
          String n = TIniItem::GetName(o);
          NameIndex_.emplace(CaseFoldRange(n, 0, static_cast<int32_t>(n.size())), i);
        }
      IndexRoot_ = root;
      IndexCount_ = count;
    }
    auto it = NameIndex_.find(key);
    if (it == NameIndex_.end()) {
      if (pass == 0) continue;
      return -1;
    }
    TIniObject* o = ObjectAt(root, it->second);
    if (o && o->RawName().CompareStrIgnoreCase(name) == 0) return it->second;
  }
  return -1;
}

int32_t TKIVEffectManagerImpl::GetEffectCount() {
  int32_t count = DefinitionCount();
  for (const char16_t* n : {u"default", u"defowntime", u"quick"})
    if (IndexOfEffect(n) < 0) ++count;
  return count;
}

TEffectProp* TKIVEffectManagerImpl::GetEffect(int32_t index) {
  if (index < 0) return nullptr;
  TIniObject* root = GetRootEffect();
  int32_t defs = ObjectCount(root);
  if (index < defs) {
    if (Definitions_.size() < static_cast<size_t>(defs)) Definitions_.resize(static_cast<size_t>(defs));
    TIniObject* block = ObjectAt(root, index);
    if (!block) return nullptr;
    TRefPtr<TEffectProp>& slot = Definitions_[static_cast<size_t>(index)];
    // The document may have moved blocks since the slot was filled.
    if (!slot || slot->Block() != block) slot = TRefPtr<TEffectProp>::Adopt(CreateEffectProp(block));
    return slot.get();
  }
  int32_t k = defs;
  static const char16_t* const names[3] = {u"default", u"defowntime", u"quick"};
  for (int32_t s = 0; s < 3; ++s) {
    if (IndexOfEffect(names[s]) >= 0) continue;
    if (k++ == index) return StandardEntry(s);
  }
  return nullptr;
}

TEffectProp* TKIVEffectManagerImpl::FindEffect(const String& name) {
  int32_t index = IndexOfEffect(name);
  if (index >= 0) return GetEffect(index);
  static const char16_t* const names[3] = {u"default", u"defowntime", u"quick"};
  for (int32_t s = 0; s < 3; ++s)
    if (Same(name, names[s])) return StandardEntry(s);
  return nullptr;
}

int32_t TKIVEffectManagerImpl::GetDefaultTime() { return ToInt(GetDefaultTimeText(), 0); }

String TKIVEffectManagerImpl::GetDefaultTimeText() { return TIniList::ReadString(GetRootEffect(), u"time", u""); }

void TKIVEffectManagerImpl::SetDefaultTime(const String& text) {
  TIniList::WriteString(GetRootEffect(), u"time", text);
  Changed();
}

bool TKIVEffectManagerImpl::HasCheckedEffect() {
  int32_t count = GetEffectCount();
  for (int32_t i = 0; i < count; ++i)
    if (TEffectProp* e = GetEffect(i); e && e->GetCheckState() != ecsNone) return true;
  return false;
}

TEffectProp* TKIVEffectManagerImpl::GetSlideEffect(int32_t show, int32_t slide) {
  if (!Data_ || show < 0 || show >= Data_->GetShowCount() || slide < 0 || slide >= GetSlideCount(show)) return nullptr;
  return SlideEffectAt(show, slide);
}

TEffectProp* TKIVEffectManagerImpl::SlideEffectAt(int32_t show, int32_t slide) {
  return SlideEffectIn(show, slide, Data_->GetSlideSection(show, slide));
}

bool TKIVEffectManagerImpl::HasSlideEntry(int32_t show, int32_t slide) const {
  if (show < 0 || slide < 0 || static_cast<size_t>(show) >= Slides_.size()) return false;
  const auto& list = Slides_[static_cast<size_t>(show)];
  return static_cast<size_t>(slide) < list.size() && list[static_cast<size_t>(slide)];
}

TEffectProp* TKIVEffectManagerImpl::SlideEffectIn(int32_t show, int32_t slide, TIniList* section) {
  if (!section) return nullptr;
  if (Slides_.size() <= static_cast<size_t>(show)) Slides_.resize(static_cast<size_t>(show) + 1);
  auto& list = Slides_[static_cast<size_t>(show)];
  if (list.size() <= static_cast<size_t>(slide)) list.resize(static_cast<size_t>(slide) + 1);
  TIniObject* block = TIniList::FindObject(section, u"TheEffect");
  if (!block) {
    block = new TIniObject(section, u"TheEffect", u"AnEffect");
    TIniList::WriteString(block, u"ref", u"default");
  }
  TRefPtr<TEffectProp>& slot = list[static_cast<size_t>(slide)];
  if (!slot || slot->Block() != block) slot = TRefPtr<TEffectProp>::Adopt(CreateEffectProp(block));
  return slot.get();
}

int32_t TKIVEffectManagerImpl::GetSlideEffectTime(int32_t show, int32_t slide) {
  if (slide < 0) return GetDefaultTime();
  TEffectProp* e = GetSlideEffect(show, slide);
  return e ? e->GetTime() : 0;
}

TEffectProp* TKIVEffectManagerImpl::AddCustomEffect() {
  TIniObject* root = GetRootEffect();
  if (!root) return nullptr;
  String guid = NewGuidText();
  auto* block = new TIniObject(root, guid, u"custom");
  TIniList::WriteString(block, u"caption", u"TransitionEffectName");
  TIniList::WriteString(block, u"group", u"GroupCustom");
  TIniList::WriteString(block, u"slide_1", guid);
  TIniList::WriteString(block, u"key", u"checked");
  Changed();
  return GetEffect(block->ListIndex() >= 0 ? block->ListIndex() : IndexOfEffect(guid));
}

bool TKIVEffectManagerImpl::DeleteEffect(TEffectProp* entry) {
  if (!entry) return false;
  int32_t index = IndexOfEffect(entry->GetName());
  if (index < 0) return false;
  TRefPtr<TEffectProp> keep = TRefPtr<TEffectProp>::Share(entry);  // the caller's pointer may be the slot's
  TIniObject* block = ObjectAt(GetRootEffect(), index);
  Changed();
  if (TIniItem::Detach(block)) TRefObject::Release(block);
  if (static_cast<size_t>(index) < Definitions_.size()) Definitions_.erase(Definitions_.begin() + index);
  return true;
}

String TKIVEffectManagerImpl::GetFolder() { return Data_ ? Data_->GetFolder() : String(); }
void TKIVEffectManagerImpl::SetFolder(const String& text) {
  if (Data_) Data_->SetFolder(text);
}

String TKIVEffectManagerImpl::GetEffectFolder(const String& name) {
  String folder = GetFolder();
  if (!folder.empty()) folder += u"\\";
  if (!name.empty()) folder += name + u"\\";
  return folder;
}

void TKIVEffectManagerImpl::InitCustomEffectSection(TIniList* section) {
  if (!section) return;
  TIniList::WriteString(section, u"CoverMode", u"1");
  TIniObject* root = FindOrAddObject(section, u"Root", u"Container");
  String base = TranslateText(u"Objects", u"M_Obj_EffectBufferName", u"");
  for (int32_t buffer : {2, 1}) {
    auto* image = new TIniObject(root, base + IntToStr(buffer), u"Image");
    TIniList::WriteString(image, u"ReplaceWithEffectBuffer", IntToStr(buffer));
    TIniList::WriteString(image, u"Antialiased", u"0");
    TIniList::WriteString(image, u"FitMode", u"PlaceInto");
    TIniList::WriteString(image, u"GUID", NewGuidText());
    new TIniObject(image, u"KeyPoint1", u"KeyPoint");
    auto* k2 = new TIniObject(image, u"KeyPoint2", u"KeyPoint");
    TIniList::WriteString(k2, u"Origin", u"SlideEnd");
    if (buffer == 1) TIniList::WriteString(k2, u"Position", u"0,200");
  }
  TIniList::WriteString(section, u"ScaleMode", u"1");
}

int32_t TKIVEffectManagerImpl::SynchronizeEffects(TKIVEffectManagerImpl* project, TKIVEffectManagerImpl* store) {
  if (!project || !store) return 0;
  int32_t result = 0;
  int32_t count = project->GetEffectCount();
  for (int32_t i = 0; i < count; ++i) {
    TEffectProp* e = project->GetEffect(i);
    if (!e) continue;
    TEffectProp* s = store->FindEffect(e->GetName());
    if (!s) continue;
    double re = ToFloat(e->GetValue(u"revision"));
    double rs = ToFloat(s->GetValue(u"revision"));
    if (rs < re) {
      s->Assign(e, true);
      s->SetCheckState(ecsNone);
      result |= 2;
    } else if (re < rs) {
      TEffectCheckState kept = e->GetCheckState();
      e->Assign(s, true);
      e->SetCheckState(kept);
      result |= 1;
    }
  }
  return result;
}

String TKIVEffectManagerImpl::GetEffectStoreFileName() { return ExpandPathMacros(u"%effects%\\effectstore.ini"); }

String TKIVEffectManagerImpl::GetUserEffectStoreFileName() { return ExpandPathMacros(u"%effects%\\effectuser.ini"); }

void TKIVEffectManagerImpl::SynchronizeWithStores() {
  String userFile = GetUserEffectStoreFileName();
  {
    TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
    if (FileExists(userFile)) doc->LoadFromFile(userFile);
    auto* data = new TIniEffectManagerData(doc.get());
    auto store = TRefPtr<TKIVEffectManagerImpl>::Adopt(UserStoreManagerHook ? UserStoreManagerHook(data)
                                                                             : new TKIVEffectManagerImpl(data));
    if ((SynchronizeEffects(this, store.get()) & 2) && !doc->SaveToFile(userFile))
      DebugOutput(u"effects: could not save " + userFile);
  }
  String storeFile = GetEffectStoreFileName();
  {
    TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
    if (FileExists(storeFile)) doc->LoadFromFile(storeFile);
    auto* data = new TIniEffectManagerData(doc.get());
    String folder = ExtractFilePath(storeFile);
    auto store = TRefPtr<TKIVEffectManagerImpl>::Adopt(StoreManagerHook ? StoreManagerHook(data, folder)
                                                                         : new TKIVEffectManagerImpl(data));
    SynchronizeEffects(this, store.get());  // the shipped store is never written
  }
  UpdateSlideEffects();
}

namespace {

// Whether GetOrAddValue finds the key in the list (a child of exactly the
// plain item class under that name).
bool HasPlainValue(const TIniList* list, const String& key) {
  for (int32_t i = 0; i < list->Count(); ++i) {
    const TIniItem* item = list->Item(i);
    if (typeid(*item) == typeid(TIniItem) && item->RawName().CompareStrIgnoreCase(key) == 0) return true;
  }
  return false;
}

// A slide's own value that its copy of a definition keeps (time,
// smoothline). Written back it would be a new plain item of the key's exact
// name holding the old value's text at the copy's ValueEnd; when the old
// item is just that (a plain item of that name whose bytes are ASCII, which
// come back unchanged from the text) and the copy has no item of the key, the
// old item itself is moved over instead of being freed and made again.
struct TCarriedValue {
  TRefPtr<TIniItem> Item;  // detached: the list's reference
  String Text;
};

bool IsAsciiName(const TByteString& name, const String& key) {
  if (name.GetLength() != static_cast<int32_t>(key.size())) return false;
  for (size_t i = 0; i < key.size(); ++i)
    if (name.GetByte(static_cast<int32_t>(i)) != key[i]) return false;
  return true;
}

bool IsAsciiText(const TByteString& text) {
  const uint8_t* b = text.Bytes();
  for (int32_t i = 0, n = text.GetLength(); i < n; ++i)
    if (b[i] >= 0x80) return false;
  return true;
}

TCarriedValue TakeCarriedValue(TIniList* block, const String& key, bool copyHasKey) {
  TCarriedValue carried;
  TIniItem* item = TIniList::FindValue(block, key);
  if (!item) return carried;
  if (!copyHasKey && typeid(*item) == typeid(TIniItem) && !item->RawValue().IsEmpty() &&
      IsAsciiName(item->RawName(), key) && IsAsciiText(item->RawValue()) && TIniItem::Detach(item)) {
    carried.Item = TRefPtr<TIniItem>::Adopt(item);
    return carried;
  }
  carried.Text = TIniItem::GetString(item);
  return carried;
}

void PutCarriedValue(TIniList* block, const String& key, TCarriedValue& carried) {
  if (carried.Item) {
    if (TIniList::Insert(block, block->ValueEnd(), carried.Item.get())) carried.Item.release();
  } else if (!carried.Text.empty()) {
    TIniList::WriteString(block, key, carried.Text);
  }
}

}  // namespace

void TKIVEffectManagerImpl::UpdateSlideEffects() {
  if (!Data_) return;
  int32_t shows = Data_->GetShowCount();
  // The names the pass asks for on every slide, made once (most are longer
  // than a string holds in place).
  const String kEffect = u"TheEffect", kRef = u"ref", kTime = u"time", kSmooth = u"smoothline",
               kRevision = u"revision";
  // Many slides share a definition: its facts are read once.
  struct TDefinitionFacts {
    bool Custom = false;
    double Revision = 0;
    // Read at the first slide that takes a copy of the definition.
    bool CopyRead = false;
    // A definition without section fields whose one check key is neither
    // caption nor group gives every slide the same result: the reference's
    // export holds the one variant, checked (a reference without section
    // fields is always checked), and the import writes the key as "1" ("0"
    // when the definition has no variant item). Such a slide skips the
    // export and the import; other definitions take the general route.
    bool Short = false;
    String Key;
    TIniItem* Variant = nullptr;
    // The name a copy's reference is given, and whether it names the
    // definition again (-1 not yet known): every copy holds the same
    // children, so the first copy answers for all.
    String Name;
    int32_t NamesBack = -1;
    // When the copies name the definition again, what the first one held
    // before the slide's own time and smoothline: every later copy takes
    // these children as they stand. Whether it holds a plain "time" and
    // "smoothline" of its own (a slide's value then goes into that item).
    TRefPtr<TIniList> Copy;
    bool CopyHasTime = false;
    bool CopyHasSmooth = false;
    // The copy without the child its reference went into (at RefIndex), for
    // a slide whose own reference line holds the same bytes: that line is
    // moved into place instead of being freed while an equal one is made.
    TRefPtr<TIniList> CopyWithoutRef;
    TIniItem* CopyRef = nullptr;  // in Copy
    int32_t RefIndex = -1;
  };
  std::unordered_map<TEffectProp*, TDefinitionFacts> facts;
  auto factsOf = [&facts](TEffectProp* d) -> TDefinitionFacts& {
    auto it = facts.find(d);
    if (it == facts.end()) {
      TDefinitionFacts f;
      f.Custom = Same(d->GetKind(), u"custom");
      f.Revision = ToFloat(d->GetValue(u"revision"));
      it = facts.emplace(d, std::move(f)).first;
    }
    return it->second;
  };
  auto readCopyFacts = [this](TEffectProp* d, TDefinitionFacts& f) {
    if (f.CopyRead) return;
    f.CopyRead = true;
    if (GeneralSlideUpdate_ || d->IsReference() || !d->GetSectionFields().empty()) return;
    std::vector<String> keys = d->GetKeys();
    if (keys.size() != 1 || Same(keys[0], u"caption") || Same(keys[0], u"group")) return;
    f.Short = true;
    f.Key = keys[0];
    f.Name = d->GetName();
    // The export asks for the variant item: a missing one is made here, as
    // the export would have made it.
    f.Variant = d->GetVariantItem(0);
  };
  // While the loop runs it changes slides, never the names of the
  // definitions: references with the same text name the same definition.
  std::unordered_map<std::string, TEffectProp*> named;
  // The definition an earlier slide's reference of the same text found;
  // known is false when no slide has named it yet (or the block names none).
  auto namedDefinition = [&named, &kRef](TIniObject* block, bool& known) -> TEffectProp* {
    known = false;
    TIniItem* ref = TIniList::FindValue(block, kRef);
    if (!ref || ref->RawValue().IsEmpty()) return nullptr;
    const TByteString& v = ref->RawValue();
    auto it = named.find(std::string(reinterpret_cast<const char*>(v.Bytes()), static_cast<size_t>(v.GetLength())));
    if (it == named.end()) return nullptr;
    known = true;
    return it->second;
  };
  // Every later short copy of a definition: the first copy's children, then
  // the slide's own time and smoothline.
  auto copyFromFirst = [&](TIniList* block, const TDefinitionFacts& f) {
    TCarriedValue carriedTime = TakeCarriedValue(block, kTime, f.CopyHasTime);
    TCarriedValue carriedSmooth = TakeCarriedValue(block, kSmooth, f.CopyHasSmooth);
    TIniItem* ref = f.CopyWithoutRef ? TIniList::FindValue(block, kRef) : nullptr;
    if (ref && typeid(*ref) == typeid(TIniItem) && ref->RawName().Equals(f.CopyRef->RawName()) &&
        ref->RawValue().Equals(f.CopyRef->RawValue()) && TIniItem::Detach(ref)) {
      TRefPtr<TIniItem> kept = TRefPtr<TIniItem>::Adopt(ref);
      block->Assign(f.CopyWithoutRef.get());
      if (TIniList::Insert(block, f.RefIndex, kept.get())) kept.release();
    } else {
      block->Assign(f.Copy.get());
    }
    PutCarriedValue(block, kTime, carriedTime);
    PutCarriedValue(block, kSmooth, carriedSmooth);
  };
  // Entries are made by this class itself (not a descendant's
  // CreateEffectProp): a slide that has none yet can be handled on its block.
  const bool plainEntries = typeid(*this) == typeid(TKIVEffectManagerImpl);
  auto definitionOf = [this, &named](TEffectProp* r) -> TEffectProp* {
    TIniItem* ref = r->Manager() == this ? TIniList::FindValue(r->Block(), u"ref") : nullptr;
    if (!ref || ref->RawValue().IsEmpty()) return r->Definition();
    const TByteString& v = ref->RawValue();
    std::string key(reinterpret_cast<const char*>(v.Bytes()), static_cast<size_t>(v.GetLength()));
    auto it = named.find(key);
    if (it == named.end()) it = named.emplace(std::move(key), r->Definition()).first;
    return it->second;
  };
  for (int32_t show = 0; show < shows; ++show) {
    int32_t slides = GetSlideCount(show);
    // The loop adds no sections: they are found in one go.
    std::vector<TIniList*> sections;
    Data_->GetSlideSections(show, slides, sections);
    auto sectionAt = [&sections, slides](int32_t slide) {
      return slide < slides ? sections[static_cast<size_t>(slide)] : nullptr;
    };
    for (int32_t slide = 0; slide < slides; ++slide) {
      // The pass waits on memory, slide after slide: the sections, blocks and
      // children of the next slides are asked for while this one is worked
      // on, each stage after the one before has arrived.
      TIniList::Prefetch(sectionAt(slide + 8), 0);
      TIniList::Prefetch(sectionAt(slide + 6), 1);
      TIniList::Prefetch(sectionAt(slide + 4), 2);
      TIniList::Prefetch(TIniList::FindObject(sectionAt(slide + 2), kEffect), 1);
      if (TIniObject* next = TIniList::FindObject(sectionAt(slide + 1), kEffect)) {
        TIniList::Prefetch(next, 2);
        next->RawValue().Prefetch(0);  // its class name is read first
      }
      // A slide without an entry yet whose block refers to a definition an
      // earlier slide has found is handled on its block alone: its entry
      // would be made only to go with the manager, and one asked for later is
      // made then from the same block. Whatever else the slide needs takes
      // the entry and the way below, which finds the same facts.
      if (plainEntries && sections[static_cast<size_t>(slide)] && !HasSlideEntry(show, slide)) {
        TIniObject* block = TIniList::FindObject(sections[static_cast<size_t>(slide)], kEffect);
        bool known = false;
        TEffectProp* d = block && IsReferenceClass(block) ? namedDefinition(block, known) : nullptr;
        if (known) {
          if (!d) continue;
          TDefinitionFacts& f = factsOf(d);
          if (!f.Custom) continue;
          TIniItem* own = TIniList::FindValue(block, kRevision);
          if (!(f.Revision > ToFloat(own ? TIniItem::GetString(own) : String()))) continue;
          readCopyFacts(d, f);
          if (f.Short && f.Copy) {
            copyFromFirst(block, f);
            continue;
          }
        }
      }
      TEffectProp* r = SlideEffectIn(show, slide, sections[static_cast<size_t>(slide)]);
      if (!r) continue;
      TEffectProp* d = nullptr;
      double revision = 0;
      TDefinitionFacts* f = nullptr;
      if (r->IsReference()) {
        // A reference is custom when its definition is; without one it
        // names no custom entry (a standard entry is never custom). One
        // look-up answers both questions for every slide of the show.
        d = definitionOf(r);
        if (!d) continue;
        f = &factsOf(d);
        if (!f->Custom) continue;
        revision = f->Revision;
      } else {
        if (!Same(r->GetKind(), u"custom")) continue;
        d = FindEffect(r->GetName());
        if (!d || d == r) continue;
        revision = ToFloat(d->GetValue(u"revision"));
      }
      if (!d || d == r) continue;
      double rr = ToFloat(TIniList::ReadString(r->Block(), u"revision", u""));
      if (!(revision > rr)) continue;
      if (f) readCopyFacts(d, *f);
      const bool shortCopy = f && f->Short;
      if (shortCopy && f->Copy) {
        copyFromFirst(r->Block(), *f);
        continue;
      }
      TEffectProp::TPropList scratch;
      if (!shortCopy) r->ExportProps(scratch);
      String time = TIniList::ReadString(r->Block(), u"time", u"");
      String smooth = TIniList::ReadString(r->Block(), u"smoothline", u"");
      String name = shortCopy ? f->Name : d->GetName();
      r->Block()->Assign(d->Block());
      TIniList::WriteString(r->Block(), u"ref", name);
      if (shortCopy && f->NamesBack < 0) f->NamesBack = definitionOf(r) == d ? 1 : 0;
      if (shortCopy && f->NamesBack == 1) {
        TIniList::WriteString(r->Block(), f->Key, f->Variant ? u"1" : u"0");
        f->Copy = TRefPtr<TIniList>::Adopt(static_cast<TIniList*>(r->Block()->Clone()));
        f->CopyHasTime = HasPlainValue(f->Copy.get(), u"time");
        f->CopyHasSmooth = HasPlainValue(f->Copy.get(), u"smoothline");
        if (TIniItem* ref = TIniList::FindValue(f->Copy.get(), u"ref"); ref && typeid(*ref) == typeid(TIniItem)) {
          f->CopyRef = ref;
          f->RefIndex = ref->Index();
          f->CopyWithoutRef = TRefPtr<TIniList>::Adopt(static_cast<TIniList*>(f->Copy->Clone()));
          if (TIniItem* gone = TIniList::Extract(f->CopyWithoutRef.get(), f->RefIndex)) TRefObject::Free(gone);
        }
      } else {
        if (shortCopy && f->Variant) scratch[TIniItem::GetString(f->Variant)] = u"1";
        r->ImportProps(scratch);
      }
      if (!time.empty()) TIniList::WriteString(r->Block(), u"time", time);
      if (!smooth.empty()) TIniList::WriteString(r->Block(), u"smoothline", smooth);
    }
  }
}

void TKIVEffectManagerImpl::ApplyEffectToSlide(int32_t show, int32_t slide, TEffectProp* source, bool copyVariants) {
  if (!source || !source->Block()) return;
  TRefPtr<TEffectProp> keepSource = TRefPtr<TEffectProp>::Share(source);
  if (source->IsReference() && !source->Definition() && source->Manager()) {
    TEffectProp* def = source->Manager()->FindEffect(u"default");
    if (def) source = def;
  }
  TEffectProp* existing = FindEffect(source->GetName());
  // A standard entry belongs to no document: it cannot take a copy.
  if (existing && !existing->Block()->Parent()) existing = source->Block()->Parent() ? nullptr : existing;
  if (!existing || RevisionText(existing) != RevisionText(source)) {
    TEffectProp::TPropList scratch;
    if (existing) existing->ExportProps(scratch);
    else existing = AddCustomEffect();
    TEffectProp* def = source->IsReference() ? source->Definition() : source;
    if (existing && def) {
      existing->CopyFrom(def, true);
      existing->ImportProps(scratch);
    }
  }
  TEffectProp* r = GetSlideEffect(show, slide);
  if (!r) return;
  r->Block()->Clear();
  r->Assign(source, copyVariants);
  TIniList::WriteString(r->Block(), u"ref", source->GetName());
  TIniList::WriteString(r->Block(), u"time", source->GetValue(u"time"));
  TIniList::WriteString(r->Block(), u"smoothline", source->GetValue(u"smoothline"));
  if (r->GetCheckState() == ecsNone) r->SetCheckState(ecsSingle);
}
