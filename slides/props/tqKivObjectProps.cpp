#include "slides/props/tqKivObjectProps.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/base/zqTypes.h"
#include "core/text/tqCaseFolding.h"
#include "slides/props/tqCalcUtils.h"

const char16_t* const KivObjectTypeNames[14] = {
    u"",       u"Frame", u"Box",      u"Splitter",    u"Image",       u"",      u"Text",
    u"Button", u"Video", u"ViewPort", u"MaskStencil", u"MaskContent", u"Audio", u"RichText"};

const char16_t* const AnimGroupNames[AnimGroupCount] = {u"Opacity", u"Pos",  u"Scale", u"Angle",
                                                        u"Center",  u"Blur", u"Color", u"Frame"};

const TAnimatedFieldDesk AnimatedFields[AnimFieldCount] = {
    {0, 0, u"Opacity", u"Opacity", 0, 100},
    {1, 1, u"Pos.X", u"Position", 0, 0},
    {1, 2, u"Pos.Y", u"", 1, 0},
    {1, 3, u"Pos.Z", u"ZPos", 0, 0},
    {2, 4, u"Scale.X", u"ScaleX", 0, 100},
    {2, 5, u"Scale.Y", u"ScaleY", 0, 100},
    {3, 6, u"Angle", u"Angle", 0, 0},
    {3, 7, u"Angle.X", u"AngleX", 0, 0},
    {3, 8, u"Angle.Y", u"AngleY", 0, 0},
    {4, 9, u"Center.X", u"CenterPos", 0, 0},
    {4, 10, u"Center.Y", u"", 1, 0},
    {5, 11, u"Blur", u"Blur", 0, 0},
    {5, 12, u"Blur.Dir", u"BlurDir", 0, 0},
    {5, 13, u"Blur.Bokeh", u"Bokeh", 0, 0},
    {7, 14, u"Frame.S", u"Zoom", 0, 100},
    {7, 15, u"Frame.X", u"OffsX", 0, 0},
    {7, 16, u"Frame.Y", u"OffsY", 0, 0},
};

namespace {

// Tables derived from the field table once.
struct TFieldTables {
  int32_t GroupFirst[AnimGroupCount];
  int32_t GroupEnd[AnimGroupCount];
  int32_t ListOwner[AnimFieldCount];  // -1, or the first field of its comma list
  int32_t KeySlot[AnimFieldCount];    // the comma list (0 Position, 1 CenterPos), -1 for none
  TByteString FieldNames[AnimFieldCount];
  TByteString GroupNames[AnimGroupCount];
  String Keys[AnimFieldCount];
  TFieldTables() {
    for (int32_t g = 0; g < AnimGroupCount; ++g) {
      GroupFirst[g] = 0;
      GroupEnd[g] = 0;
      GroupNames[g] = TByteString::FromStr(AnimGroupNames[g]);
    }
    for (int32_t g = 0; g < AnimGroupCount; ++g) {
      bool any = false;
      for (int32_t i = 0; i < AnimFieldCount; ++i)
        if (AnimatedFields[i].Group == g) {
          if (!any) GroupFirst[g] = i;
          GroupEnd[g] = i + 1;
          any = true;
        }
    }
    int32_t slot = -1;
    for (int32_t i = 0; i < AnimFieldCount; ++i) {
      const TAnimatedFieldDesk& d = AnimatedFields[i];
      FieldNames[i] = TByteString::FromStr(d.Name);
      const bool list = d.Component > 0 || (i + 1 < AnimFieldCount && AnimatedFields[i + 1].Component > 0);
      if (list && d.Component == 0) ++slot;
      ListOwner[i] = list ? i - d.Component : -1;
      KeySlot[i] = list ? slot : -1;
      Keys[i] = list ? String(AnimatedFields[i - d.Component].Key) : String(d.Key);
    }
  }
};

const TFieldTables& Tables() {
  static const TFieldTables tables;
  return tables;
}

bool SameClass(const TIniList* node, const char* name) {
  return node && node->RawValue().CompareIgnoreCase(TByteString::FromUtf8(name)) == 0;
}

int32_t FindFieldInGroup(int32_t group, const TByteString& text, int32_t start, int32_t count) {
  const TFieldTables& t = Tables();
  for (int32_t i = t.GroupFirst[group]; i < t.GroupEnd[group]; ++i)
    if (t.FieldNames[i].CompareIgnoreCase(text, start, count) == 0) return i;
  return -1;
}

// The field a "dst" names in its group, or -1.
int32_t FindField(const TByteString& text, int32_t start, int32_t count, int32_t& group) {
  const int32_t dot = LastDotPos(text, start, count);
  group = FindAnimGroup(text, start, dot - start);
  if (group < 0) return -1;
  return FindFieldInGroup(group, text, start, count);
}

}  // namespace

void AnimGroupRange(int32_t group, int32_t& first, int32_t& end) {
  first = end = 0;
  if (group < 0 || group >= AnimGroupCount) return;
  first = Tables().GroupFirst[group];
  end = Tables().GroupEnd[group];
}

int32_t FindAnimGroup(const TByteString& text, int32_t start, int32_t count) {
  if (count <= 0) return -1;
  for (int32_t g = 0; g < AnimGroupCount; ++g)
    if (Tables().GroupNames[g].CompareIgnoreCase(text, start, count) == 0) return g;
  return -1;
}

TKivObjectType ParseObjectTypeRaw(const TByteString& name) {
  if (name.IsEmpty()) return pot_Unknown;
  uint8_t c = name.GetByte(0);
  if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
  if (c >= 128 || c < 'a') return pot_Unknown;
  struct Entry {
    const char* Name;
    TKivObjectType Kind;
  };
  static const Entry entries[] = {
      {"Frame", pot_Frame},
      {"Box", pot_Box},
      {"Splitter", pot_Splitter},
      {"Image", pot_StaticImage},
      {"AniImage", pot_AniImage},
      {"Text", pot_Text},
      {"Button", pot_Button},
      {"Video", pot_Video},
      {"Viewport", pot_MaskRoot},
      {"MaskStencil", pot_MaskStencil},
      {"MaskContent", pot_MaskContent},
      {"Audio", pot_Audio},
      {"RichText", pot_RichText},
  };
  for (const Entry& e : entries) {
    if (static_cast<uint8_t>(e.Name[0] | 0x20) != c) continue;
    if (TByteString::FromUtf8(e.Name).CompareIgnoreCase(name) == 0) return e.Kind;
  }
  return pot_Unknown;
}

TKivObjectType ParseObjectType(const String& name) { return ParseObjectTypeRaw(TByteString::FromStr(name)); }

// ---- getters ----

TTimeGetter::TTimeGetter(const String& name, TKivObjectProps* props, int32_t group)
    : TCalcFunc(name, 0, false), Props(props), Group(group) {}
void TTimeGetter::Calculate(TCalcStack& stack) { stack.Push(Props->GroupStates[Group].Fraction); }

TFieldGetter::TFieldGetter(const String& name, TKivObjectProps* props, int32_t field)
    : TCalcFunc(name, 0, false), Props(props), Field(field) {}
void TFieldGetter::Calculate(TCalcStack& stack) { stack.Push(Props->Values[Field]); }

TRefPtr<TCalcFunc> CreateFieldGetter(TKivObjectProps* props, const TByteString& text, int32_t start, int32_t count,
                                     bool isTime) {
  if (!props || text.GetRangeLength(start, count) <= 0) return nullptr;
  String name;
  text.GetStr(name, start, count);
  if (isTime) {
    const int32_t g = FindAnimGroup(text, start, count);
    if (g < 0) return nullptr;
    return TRefPtr<TCalcFunc>::Adopt(new TTimeGetter(name, props, g));
  }
  int32_t group;
  const int32_t field = FindField(text, start, count, group);
  if (field < 0) return nullptr;
  return TRefPtr<TCalcFunc>::Adopt(new TFieldGetter(name, props, field));
}

// ---- TKivKeyFrame ----

void TKivKeyFrame::Cleanup() {
  FreeFilterChain(ColorFilter);
  GroupMods.Clear();
  FieldMods.Clear();
  Mods.clear();
  Source.reset();
  TRefObject::Cleanup();
}

double TKivKeyFrame::OriginOffset(uint8_t origin) const {
  if (!Owner) return 0;
  const TKivObjectTiming& t = Owner->Timing;
  switch (origin) {
    case koPrevEffectEnd:
      return t.PrevEffectEnd;
    case koNextEffectBegin:
      return static_cast<double>(t.Duration) - t.NextEffectLength;
    case koSlideEnd:
      return t.Duration;
    default:
      return 0;
  }
}

bool TKivKeyFrame::GetValue(int32_t field, float& value) const {
  const TAnimatedFieldDesk& d = AnimatedFields[field];
  value = d.Default;
  if (!Animates(d.Group)) return false;
  const TFieldTables& t = Tables();
  if (t.ListOwner[field] < 0) {
    value = static_cast<float>(TIniItem::GetFloat(TIniList::FindValue(Source.get(), t.Keys[field]), d.Default));
  } else {
    value = static_cast<float>(Lists[t.KeySlot[field]].GetFloat(d.Component, d.Default));
  }
  return true;
}

void TKivKeyFrame::SetValue(int32_t field, double value) {
  if (!Owner || field < 0 || field >= AnimFieldCount) return;
  const TKivObjectType kind = Owner->Kind;
  if (kind == pot_Splitter || kind == pot_MaskStencil || kind == pot_MaskContent) return;
  if (!Source) return;
  const TFieldTables& t = Tables();
  const TAnimatedFieldDesk& d = AnimatedFields[field];
  if (t.ListOwner[field] < 0) {
    TByteStringBuilder b;
    b.InsertFloat(-1, value, 6);
    TByteString text;
    b.MoveTo(text);
    TIniItem::SetRawValue(TIniList::GetOrAddValue(Source.get(), t.Keys[field]), text);
  } else {
    TCommaList& list = Lists[t.KeySlot[field]];
    TByteStringBuilder b;
    const int32_t fields = std::max(list.GetCount(), d.Component + 1);
    for (int32_t i = 0; i < fields; ++i) {
      if (i > 0) b.AppendByte(',');
      if (i == d.Component) {
        b.InsertFloat(-1, value, 16);
      } else {
        TByteString f;
        list.GetField(f, i);
        b.InsertString(-1, f);
      }
    }
    TByteString text;
    b.MoveTo(text);
    TIniItem::SetRawValue(TIniList::GetOrAddValue(Source.get(), t.Keys[field]), text);
    list.Init(text, ',');
  }
  Groups |= 1u << d.Group;
  TIniItem* grps = TIniList::GetOrAddValue(Source.get(), u"grps");
  TIniItem::SetInteger(grps, static_cast<int32_t>(TIniItem::GetInteger(grps, 255) | (1 << d.Group)));
  ++Owner->ChangeCounter;
}

void TKivKeyFrame::Load(TIniList* node) {
  Source = TRefPtr<TIniList>::Share(node);
  const TKivObjectType kind = Owner ? Owner->Kind : pot_Unknown;
  // Groups the key animates, limited by the object's kind.
  if (kind == pot_Splitter || kind == pot_MaskStencil || kind == pot_MaskContent) {
    Groups = 0;
  } else {
    uint32_t g = static_cast<uint32_t>(TIniItem::GetInteger(TIniList::FindValue(node, u"grps"), 255));
    if (kind == pot_Audio)
      g &= (1u << agPos) | (1u << agScale) | ~0xFFu;
    else if (kind == pot_StaticImage || kind == pot_Video)
      ;
    else if (kind == pot_Frame || kind == pot_Box || (kind >= pot_AniImage && kind <= pot_MaskRoot))
      g &= ~(1u << agFrame);
    else
      g &= ~((1u << agColor) | (1u << agFrame));
    Groups = g;
  }
  // Origin and time.
  static const std::vector<String> origins = {u"SlideBegin", u"PrevEffectEnd", u"NextEffectBegin", u"SlideEnd"};
  const int32_t o = TIniItem::IndexOfValue(TIniList::FindValue(node, u"Origin"), origins, true, 0);
  Origin = static_cast<uint8_t>(o < 0 || o > 3 ? 0 : o);
  const TByteString timeText = TIniItem::GetRawValue(TIniList::FindValue(node, u"Time"));
  int32_t dot = 0;
  while (dot < timeText.GetLength() && timeText.GetByte(dot) != '.') ++dot;
  Time = timeText.ToIntDef(0, 0, dot) + OriginOffset(Origin);
  // The two comma lists; a missing item is created empty.
  static const char16_t* const listKeys[2] = {u"Position", u"CenterPos"};
  for (int i = 0; i < 2; ++i) Lists[i].Init(TIniItem::GetRawValue(TIniList::GetOrAddValue(node, listKeys[i])), ',');

  // The modifiers and filters of the previous load, in reading order per slot.
  auto takeOld = [](TModList& list) {
    std::vector<std::vector<TRefPtr<TKivObjectMod>>> old(list.Items.size());
    for (size_t i = 0; i < list.Items.size(); ++i) {
      TObjectFilter* chain = list.Take(static_cast<int32_t>(i));
      std::vector<TRefPtr<TKivObjectMod>> slot;
      while (chain) {
        TObjectFilter* next = DetachNextFilter(chain);
        slot.push_back(TRefPtr<TKivObjectMod>::Adopt(static_cast<TKivObjectMod*>(chain)));
        chain = next;
      }
      std::reverse(slot.begin(), slot.end());
      old[i] = std::move(slot);
    }
    list.Clear();
    return old;
  };
  auto oldGroupMods = takeOld(GroupMods);
  auto oldFieldMods = takeOld(FieldMods);
  std::vector<size_t> groupCursor(oldGroupMods.size(), 0), fieldCursor(oldFieldMods.size(), 0);
  std::vector<TRefPtr<TObjectFilter>> oldFilters;
  {
    TObjectFilter* chain = ColorFilter;
    ColorFilter = nullptr;
    while (chain) {
      TObjectFilter* next = DetachNextFilter(chain);
      oldFilters.push_back(TRefPtr<TObjectFilter>::Adopt(chain));
      chain = next;
    }
    std::reverse(oldFilters.begin(), oldFilters.end());
  }
  size_t filterCursor = 0;
  bool reuseFilters = true;
  Mods.clear();
  Smoothing = 0;

  for (TIniObject* sub = TIniList::FirstObject(node); sub; sub = TIniList::NextObject(node, sub)) {
    if (SameClass(sub, "Mod")) {
      const TByteString dst = TIniItem::GetRawValue(TIniList::FindValue(sub, u"dst"));
      const int32_t len = dst.GetLength();
      const int32_t dot = LastDotPos(dst, 0, len);
      const int32_t group = FindAnimGroup(dst, 0, dot);
      if (group < 0) continue;
      bool groupMod = false, timeMod = false;
      int32_t field = -1;
      if (dot == len - 1) {
        groupMod = true;
      } else if (dot == len - 2 && (dst.GetByte(len - 1) == 'T' || dst.GetByte(len - 1) == 't')) {
        groupMod = timeMod = true;
      } else {
        field = FindFieldInGroup(group, dst, 0, len);
        if (field < 0) continue;
      }
      auto& old = groupMod ? oldGroupMods : oldFieldMods;
      auto& cursor = groupMod ? groupCursor : fieldCursor;
      const size_t slot = static_cast<size_t>(groupMod ? group : field);
      TRefPtr<TKivObjectMod> mod;
      if (slot < old.size() && cursor[slot] < old[slot].size()) {
        TRefPtr<TKivObjectMod>& candidate = old[slot][cursor[slot]];
        if (candidate->LoadSettings(sub)) {
          mod = std::move(candidate);
          ++cursor[slot];
        } else {
          for (size_t i = cursor[slot]; i < old[slot].size(); ++i) old[slot][i].reset();
          cursor[slot] = old[slot].size();
        }
      }
      if (!mod) {
        mod = MakeRef<TKivObjectMod>();
        TKivObjectProps* owner = Owner;
        mod->FieldLookup = [owner](const TByteString& text, int32_t start, int32_t count, bool isTime) {
          return CreateFieldGetter(owner, text, start, count, isTime);
        };
        mod->TargetIndex = group;
        mod->IsTimeTarget = timeMod;
        mod->WholeGroup = groupMod;
        mod->AppliesToValue = !groupMod || timeMod;
        mod->LoadSettings(sub);
      }
      if (groupMod && !mod->Disabled &&
          TIniItem::GetRawValue(TIniList::FindValue(sub, u"fn")).CompareStr(u"smooth") == 0)
        Smoothing = static_cast<float>(TIniItem::GetInteger(TIniList::FindValue(sub, u"Smooth"), 0)) / 100.0f;
      Mods.push_back(mod);
      if (groupMod)
        GroupMods.Put(group, TRefPtr<TKivObjectMod>(mod).release());
      else
        FieldMods.Put(field, TRefPtr<TKivObjectMod>(mod).release());
    } else if (SameClass(sub, "Filter")) {
      TObjectFilter* filter = nullptr;
      if (reuseFilters && filterCursor < oldFilters.size()) {
        if (oldFilters[filterCursor]->LoadSettings(sub)) {
          filter = oldFilters[filterCursor++].release();
        } else {
          reuseFilters = false;
        }
      } else {
        reuseFilters = false;
      }
      if (!filter) filter = CreateObjectFilter(sub);
      ColorFilter = LinkFilterChain(filter, ColorFilter);
    }
  }
  // What was not reused goes with the old lists here.
}

// ---- TKivObjectProps ----

TKivObjectProps::TKivObjectProps() {
  for (int32_t i = 0; i < AnimFieldCount; ++i) Values[i] = AnimatedFields[i].Default;
}

void TKivObjectProps::Cleanup() {
  Clear();
  TRefObject::Cleanup();
}

void TKivObjectProps::Clear() {
  Source.reset();
  for (auto& c : Children)
    if (c) c->Parent = nullptr;
  Children.clear();
  for (auto& k : Keys)
    if (k) k->Owner = nullptr;
  Keys.clear();
  AckCounter = ChangeCounter;
}

TIniItem* TKivObjectProps::FindValue(const String& name) const { return TIniList::FindValue(Source.get(), name); }

TIniItem* TKivObjectProps::ForceValue(const String& name) { return TIniList::GetOrAddValue(Source.get(), name); }

String TKivObjectProps::ReadString(const String& name, const String& def) const {
  TIniItem* item = FindValue(name);
  return item ? TIniItem::GetString(item) : def;
}

void TKivObjectProps::SetCurrentValue(int32_t field, float value) {
  if (field >= 0 && field < AnimFieldCount) Values[field] = value;
}

double TKivObjectProps::GetDeltaTime(int32_t i) const { return (i == 0 ? DeltaTime1 : DeltaTime2) * TimeFactor; }

void TKivObjectProps::GetTimeRange(double& first, double& length) const {
  first = Keys.empty() ? 0 : Keys.front()->Time;
  length = Keys.size() >= 2 ? Keys.back()->Time - first : Timing.Duration - first;
}

void TKivObjectProps::UpdateAspect(int32_t width, int32_t height) {
  AspectX = AspectY = 0.01f;
  if (!TIniItem::GetBool(FindValue(u"EnableAspect"), false)) return;
  const double aspect = TIniItem::GetFloat(FindValue(u"Aspect"), 0);
  if (!(aspect > 0) || width <= 0 || height <= 0) return;
  const double r = static_cast<double>(width) / height;
  if (aspect < r)
    AspectX = static_cast<float>(width / (height * aspect) * 0.01);
  else
    AspectY = static_cast<float>(height * aspect / width * 0.01);
}

bool TKivObjectProps::HasTextTransform() const { return TIniItem::GetBool(FindValue(u"TextTransform"), false); }

void TKivObjectProps::GetTextParams(String& text, double& baseTime) const {
  if (!HasTextTransform()) {
    text.clear();
    baseTime = 0;
    return;
  }
  text = TIniItem::GetString(FindValue(u"TextParams"));
  baseTime = static_cast<double>(TIniItem::GetInt64(FindValue(u"TextBaseTime"), 0));
}

TKivKeyFrame* TKivObjectProps::AddKeyFrame() {
  if (Keys.size() == Keys.capacity()) Keys.reserve(Keys.empty() ? 8 : Keys.capacity() * 2);
  TRefPtr<TKivKeyFrame> k = MakeRef<TKivKeyFrame>();
  k->Owner = this;
  k->Index = static_cast<int32_t>(Keys.size());
  Keys.push_back(k);
  return k.get();
}

void TKivObjectProps::DeleteKeyFrame(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= Keys.size()) return;
  Keys[static_cast<size_t>(index)]->Owner = nullptr;
  Keys.erase(Keys.begin() + index);
  for (size_t i = 0; i < Keys.size(); ++i) Keys[i]->Index = static_cast<int32_t>(i);
  ++ChangeCounter;
  if (Keys.size() < 2) {
    ResetGroupStates();
    SeenCounter = 0;
  }
}

void TKivObjectProps::ResetGroupStates() {
  for (TAnimGroupState& s : GroupStates) s = TAnimGroupState{};
}

void TKivObjectProps::ComputeModRanges() {
  ModGroupRange = TModRange{};
  ModFieldRange = TModRange{};
  for (const auto& k : Keys) {
    k->GroupMods.MergeListRange(ModGroupRange);
    k->FieldMods.MergeListRange(ModFieldRange);
  }
}

void TKivObjectProps::RepairKeyOrder() {
  std::stable_sort(Keys.begin(), Keys.end(),
                   [](const TRefPtr<TKivKeyFrame>& a, const TRefPtr<TKivKeyFrame>& b) { return a->Time < b->Time; });
  for (size_t i = 0; i < Keys.size(); ++i) Keys[i]->Index = static_cast<int32_t>(i);
  OrderRepaired = true;
}

void TKivObjectProps::Load(TIniList* node, const TKivObjectTiming& timing) { LoadNode(node, timing, 0); }

void TKivObjectProps::LoadNode(TIniList* node, const TKivObjectTiming& timing, int32_t depth) {
  Source = TRefPtr<TIniList>::Share(node);
  Timing = timing;
  ObjectName = node ? node->RawName() : TByteString();
  Kind = node ? ParseObjectTypeRaw(node->RawValue()) : pot_Unknown;
  if (Kind == pot_StaticImage && TIniItem::GetBool(FindValue(u"AnimEnable"), false)) Kind = pot_AniImage;
  TimeFactor = 1;
  DeltaTime1 = TIniItem::GetFloat(FindValue(u"DeltaTime1"), 0);
  DeltaTime2 = TIniItem::GetFloat(FindValue(u"DeltaTime2"), 0);
  TreeNode = TIniItem::GetInteger(FindValue(u"TreeNode"), 1);

  size_t keyCount = 0, childCount = 0;
  bool repair = false;
  std::vector<TRefPtr<TKivObjectProps>> setAside;
  bool setAsideDone = false;
  std::unordered_multimap<std::string, size_t> byGUID;  // over setAside, built when worth it
  bool indexBuilt = false;
  size_t setAsideLeft = 0;

  for (TIniObject* sub = TIniList::FirstObject(node); sub; sub = TIniList::NextObject(node, sub)) {
    if (SameClass(sub, "KeyPoint")) {
      TKivKeyFrame* key;
      if (keyCount < Keys.size()) {
        key = Keys[keyCount].get();
        key->Owner = this;
        key->Index = static_cast<int32_t>(keyCount);
      } else {
        key = AddKeyFrame();
      }
      key->Load(sub);
      if (keyCount > 0 && key->Time < Keys[keyCount - 1]->Time) repair = true;
      ++keyCount;
      continue;
    }
    if (depth >= MaxDepth) continue;
    // A child object, matched by its GUID.
    TIniItem* guidItem = TIniList::GetOrAddValue(sub, u"GUID");
    if (guidItem && guidItem->RawValue().IsEmpty()) {
      TGUID g;
      CreateGUID(g);
      TIniItem::SetString(guidItem, GUIDToString(g));
    }
    const TByteString guid = TIniItem::GetRawValue(guidItem);
    TRefPtr<TKivObjectProps> child;
    if (!setAsideDone && childCount < Children.size() && Children[childCount]->GUID.Equals(guid)) {
      child = Children[childCount];
    } else {
      if (!setAsideDone) {
        setAsideDone = true;
        for (size_t i = childCount; i < Children.size(); ++i) setAside.push_back(Children[i]);
        Children.resize(childCount);
        setAsideLeft = setAside.size();
      }
      if (!indexBuilt && setAsideLeft >= 4) {
        indexBuilt = true;
        for (size_t i = 0; i < setAside.size(); ++i)
          if (setAside[i]) byGUID.emplace(setAside[i]->GUID.ToUtf8(), i);
      }
      if (indexBuilt) {
        auto range = byGUID.equal_range(guid.ToUtf8());
        size_t best = SIZE_MAX;
        for (auto it = range.first; it != range.second; ++it)
          if (setAside[it->second] && it->second < best) best = it->second;
        if (best != SIZE_MAX) {
          child = std::move(setAside[best]);
          --setAsideLeft;
        }
      } else {
        for (auto& c : setAside)
          if (c && c->GUID.Equals(guid)) {
            child = std::move(c);
            --setAsideLeft;
            break;
          }
      }
      if (!child) child = MakeRef<TKivObjectProps>();
    }
    child->Parent = this;
    child->ParentIndex = static_cast<int32_t>(childCount);
    child->GUID = guid;
    child->LoadNode(sub, timing, depth + 1);
    if (childCount < Children.size())
      Children[childCount] = child;
    else
      Children.push_back(child);
    ++childCount;
  }
  // Children and keys that the document no longer holds.
  for (auto& c : setAside)
    if (c) c->Parent = nullptr;
  for (size_t i = childCount; i < Children.size(); ++i) Children[i]->Parent = nullptr;
  Children.resize(childCount);
  for (size_t i = keyCount; i < Keys.size(); ++i) Keys[i]->Owner = nullptr;
  Keys.resize(keyCount);
  if (repair) RepairKeyOrder();

  ChangeCounter = 1;
  AckCounter = 0;
  ResetGroupStates();
  SeenCounter = 0;
  ComputeModRanges();
  for (int32_t i = 0; i < AnimFieldCount; ++i) {
    float v = AnimatedFields[i].Default;
    if (!Keys.empty()) Keys[0]->GetValue(i, v);
    Values[i] = v;
  }
  LastTime = -1;
  CalcValues(0, false);
}

void TKivObjectProps::SetTiming(const TKivObjectTiming& timing, double factor) {
  Timing = timing;
  if (!(factor >= 0.0001)) factor = 1.0;
  TimeFactor = factor;
  bool repair = false;
  for (size_t i = 0; i < Keys.size(); ++i) {
    Keys[i]->Time = MathRound(Keys[i]->Time * factor);
    if (i > 0 && Keys[i]->Time < Keys[i - 1]->Time) repair = true;
  }
  if (repair) RepairKeyOrder();
  ResetGroupStates();
  SeenCounter = 0;
  ++ChangeCounter;
  for (auto& c : Children) c->SetTiming(timing, factor);
}

double TKivObjectProps::TailRate(int32_t key) const {
  const double len = Timing.Duration - Keys[static_cast<size_t>(key)]->Time;
  return len > 0.0001 ? 1 / len : 0;
}

void TKivObjectProps::AdvanceGroup(int32_t g, double t) {
  TAnimGroupState& s = GroupStates[g];
  if (s.Last < 0) return;
  auto time = [&](int32_t k) { return Keys[static_cast<size_t>(k)]->Time; };
  auto animates = [&](int32_t k) { return Keys[static_cast<size_t>(k)]->Animates(g); };
  auto segmentRate = [&] {
    const double len = time(s.To) - time(s.From);
    return s.From < s.To && len > 0.0001 ? 1 / len : 0.0;
  };
  if (s.First == s.Last) {
    s.From = s.To = s.First;
    if (t >= time(s.First)) {
      s.Reciprocal = TailRate(s.First);
      s.Fraction = (t - time(s.First)) * s.Reciprocal;
    } else {
      s.Reciprocal = 0;
      s.Fraction = 0;
    }
    return;
  }
  if (t < time(s.From)) {
    if (s.From > s.First) {
      s.To = s.From;
      int32_t k = s.From - 1;
      for (; k >= s.First; --k) {
        if (!animates(k)) continue;
        s.From = k;
        if (time(k) <= t) break;
        s.To = k;
      }
      if (s.From > s.To) s.From = s.To;
      s.Reciprocal = segmentRate();
    } else {
      s.To = s.From;
      s.Reciprocal = 0;
    }
  } else if (t >= time(s.To)) {
    if (s.To < s.Last) {
      s.From = s.To;
      for (int32_t k = s.To + 1; k <= s.Last; ++k) {
        if (!animates(k)) continue;
        s.To = k;
        if (time(k) > t) break;
        s.From = k;
      }
      s.Reciprocal = s.From == s.To ? TailRate(s.To) : segmentRate();
    } else {
      s.From = s.To;
      s.Reciprocal = TailRate(s.To);
    }
  }
  s.Fraction = (t - time(s.From)) * s.Reciprocal;
}

float TKivObjectProps::Interpolate(int32_t field) {
  const int32_t g = AnimatedFields[field].Group;
  const TAnimGroupState& s = GroupStates[g];
  if (s.Last < 0) return AnimatedFields[field].Default;
  const TKivKeyFrame* from = Keys[static_cast<size_t>(s.From)].get();
  float p0;
  from->GetValue(field, p0);
  if (s.From == s.To) return p0;
  const TKivKeyFrame* to = Keys[static_cast<size_t>(s.To)].get();
  float p1;
  to->GetValue(field, p1);
  const double u = s.Fraction;
  if (field == afFrameX || field == afFrameY) {
    float z0, z1;
    from->GetValue(afFrameS, z0);
    to->GetValue(afFrameS, z1);
    if (std::fabs(p0 - p1) > 0.0001 && std::fabs(z0 - z1) > 0.0001) {
      const double f = field == afFrameX ? AspectX : AspectY;
      const double d = Values[afFrameS] * f - 1;
      if (d > 0) {
        const double a = (z0 * f - 1) * p0, b = (z1 * f - 1) * p1;
        return static_cast<float>((a + (b - a) * u) / d);
      }
    }
  } else if ((field == afPosX || field == afPosY) && (from->Smoothing > 0 || to->Smoothing > 0)) {
    float p = p0, q = p1;
    if (s.From > 0) Keys[static_cast<size_t>(s.From - 1)]->GetValue(field, p);
    if (static_cast<size_t>(s.To) + 1 < Keys.size()) Keys[static_cast<size_t>(s.To + 1)]->GetValue(field, q);
    const double c1 = p0 + from->Smoothing * (p1 - p) / 6.0;
    const double c2 = p1 - to->Smoothing * (q - p0) / 6.0;
    const double v = 1 - u;
    return static_cast<float>(v * v * v * p0 + 3 * v * v * u * c1 + 3 * v * u * u * c2 + u * u * u * p1);
  }
  return static_cast<float>(p0 + (p1 - p0) * u);
}

void TKivObjectProps::CalcValues(double t, bool withChildren) {
  LastTime = t;
  const bool changed = ChangeCounter != SeenCounter;
  SeenCounter = ChangeCounter;
  const size_t n = Keys.size();
  if (n == 1) {
    TKivKeyFrame* k = Keys[0].get();
    const double tk = k->Time;
    const bool timed = !k->Mods.empty() && Timing.Duration - tk > 0.0001;
    if (timed || changed) {
      GroupStates[agColor].Last = k->Animates(agColor) ? 0 : -1;
      if (!timed || !(t > tk)) {
        for (int32_t i = 0; i < AnimFieldCount; ++i) k->GetValue(i, Values[i]);
      } else {
        for (int32_t g = 0; g < AnimGroupCount; ++g) {
          if (!k->Animates(g)) continue;
          double fraction = (t - tk) / (Timing.Duration - tk);
          ApplyChainToDouble(k->GroupMods.Get(g), fraction);
          GroupStates[g].Fraction = fraction;
        }
        for (int32_t i = 0; i < AnimFieldCount; ++i) {
          float v;
          if (k->GetValue(i, v)) ApplyChainToSingle(k->FieldMods.Get(i), v);
          Values[i] = v;
        }
      }
    }
  } else if (n >= 2) {
    if (changed) {
      ComputeModRanges();
      for (int32_t g = 0; g < AnimGroupCount; ++g) {
        TAnimGroupState& s = GroupStates[g];
        s = TAnimGroupState{};
        for (size_t k = 0; k < n; ++k)
          if (Keys[k]->Animates(g)) {
            if (s.Last < 0) s.First = static_cast<int32_t>(k);
            s.Last = static_cast<int32_t>(k);
          }
        if (s.Last < 0) s.First = 0;
        s.From = s.To = s.First;
      }
    }
    t = std::clamp(t, 0.0, std::max(0.0, static_cast<double>(Timing.Duration)));
    for (int32_t g = 0; g < AnimGroupCount; ++g) AdvanceGroup(g, t);
    for (int32_t g = ModGroupRange.First; g < ModGroupRange.Last && g < AnimGroupCount; ++g)
      if (GroupStates[g].Last >= 0)
        ApplyChainToDouble(Keys[static_cast<size_t>(GroupStates[g].From)]->GroupMods.Get(g), GroupStates[g].Fraction);
    for (int32_t i = 0; i < AnimFieldCount; ++i) Values[i] = Interpolate(i);
    for (int32_t g = ModGroupRange.First; g < ModGroupRange.Last && g < AnimGroupCount; ++g)
      if (GroupStates[g].Last >= 0)
        ApplyChainIndexed(Keys[static_cast<size_t>(GroupStates[g].From)]->GroupMods.Get(g), GroupStates[g].From,
                          GroupStates[g].Fraction);
    for (int32_t i = ModFieldRange.First; i < ModFieldRange.Last && i < AnimFieldCount; ++i) {
      const TAnimGroupState& s = GroupStates[AnimatedFields[i].Group];
      if (s.Last >= 0) ApplyChainToSingle(Keys[static_cast<size_t>(s.From)]->FieldMods.Get(i), Values[i]);
    }
  }
  if (withChildren)
    for (auto& c : Children) c->CalcValues(t, true);
}
