/*
 * Keeps glyph animation styles as keys per operation and turns a progress value into one glyph's
 * transform. JSON or a built-in preset fills the key times and the sorted key lists; Evaluate then
 * eases the progress and walks a chain of the non-empty lists, which write their interpolated
 * values into Values. GetDrawParams only reads Eased and Values, so it needs an Evaluate before
 * it. Key times have to be added before the keys that refer to them, because a key is sorted by
 * its time at the moment it is inserted.
 */
#include "text/vector/tqTextTransformUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

#include "core/base/zqTypes.h"
#include "core/text/tqUnicode.h"
#include "documents/json/tqJSONParser.h"
#include "text/vector/tqNamedPresets.h"

namespace {

// Values an operation takes while no key acts on it.
constexpr float kResetValues[GlyphOpCount + 1][3] = {
    {0, 0, 0}, {0, 0, 0}, {100, 100, 0}, {0, 0, 0}, {0, 0, 0}, {100, 0, 0}, {0, 0, 0}};

// Row op - 1 describes operation op, so the rows have to stay in the numeric order of the go
// constants. The number after the operation is its value count, which decides how many values are
// loaded, saved and interpolated.
const TGlyphOpInfo* OpTable() {
  static const TGlyphOpInfo table[GlyphOpCount] = {
      {u"pan", u"Pan", goPan, 3, 0, -2147483647, 2147483647, u""},
      {u"sz", u"Zoom", goZoom, 2, 0, -2147483647, 2147483647, u""},
      {u"rot", u"Rotate", goRotate, 3, 0, -2147483647, 2147483647, u"CYX"},
      {u"ctr", u"Center", goCenter, 2, 0, -2147483647, 2147483647, u""},
      {u"op", u"Opacity", goOpacity, 1, 100, 0, 100, u"A"},
      {u"blr", u"Blur", goBlur, 1, 100, 0, 100, u"R"},
  };
  return table;
}

// The trailing decimal digits of a name as a number (0 when there are none;
// saturated at the largest int32) and the name before them.
void SplitTrailingNumber(const String& name, String& head, int32_t& number) {
  // "rot12" splits into "rot" and 12; "rot" alone gives "rot" and 0.
  size_t p = name.size();
  while (p > 0 && name[p - 1] >= u'0' && name[p - 1] <= u'9') --p;
  head = name.substr(0, p);
  int64_t n = 0;
  for (size_t i = p; i < name.size(); ++i) {
    n = n * 10 + (name[i] - u'0');
    // Checked after every digit, so n stays small enough that the next multiplication by ten
    // cannot overflow 64 bits, however long the digit run is.
    if (n > INT32_MAX) {
      n = INT32_MAX;
      break;
    }
  }
  number = int32_t(n);
}

float ReadValue(TJSONList* list, const char16_t* key) {
  // The default 0 matches SaveToJSON, which leaves out y and z when they are zero.
  const double v = TJSONItem::GetFloat(TJSONList::FindMember(list, key), 0);
  return float(v);
}

// Turns the pair (a, b) by the angle.
void Turn(float& a, float& b, double angle) {
  // Both results are computed from the old pair before either is stored. A quarter turn takes (1,
  // 0) to (0, 1).
  const double c = std::cos(angle), s = std::sin(angle);
  const double na = a * c - b * s, nb = a * s + b * c;
  a = float(na);
  b = float(nb);
}

}  // namespace

const TGlyphOpInfo* GetGlyphOpInfo(uint8_t op) {
  if (op < 1 || op > GlyphOpCount) return nullptr;
  return &OpTable()[op - 1];
}

uint8_t FindGlyphOp(const String& key) {
  for (uint8_t op = 1; op <= GlyphOpCount; ++op)
    if (OpTable()[op - 1].Key == key) return op;
  return 0;
}

double EaseGlyphProgress(uint8_t smoothing, double t) {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  switch (smoothing) {
    case gsEaseIn: return t * t;
    case gsEaseOut: return 1 - (1 - t) * (1 - t);
    case gsEaseInOut: return t <= 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
    default: return t;
  }
}

// ---- TGlyphParam ----

void TGlyphParam::SetValues(float x, float y, float z) {
  Values[0] = x;
  Values[1] = y;
  Values[2] = z;
}

// Looked up on each call and not stored in the key, so changing KeyTimes later moves a key in time
// without sorting its list again.
double TGlyphParam::Time() const { return Animator ? Animator->GetKeyTime(KeyTime) : 0.0; }

// ---- TGlyphParamList ----

void TGlyphParamList::Add(TGlyphParam* param) {
  if (Keys.capacity() == 0) Keys.reserve(4);
  const double t = param->Time();
  // Walks back from the end past strictly later keys only, which puts a key behind those of equal
  // time. With times 0, 0.5, 0.5 and 1, a new key at 0.5 lands at index 3.
  size_t at = size_t(Count);
  while (at > 0 && Keys[at - 1]->Time() > t) --at;
  Keys.insert(Keys.begin() + std::ptrdiff_t(at), TRefPtr<TGlyphParam>::Adopt(param));
  param->List = this;
  Count = int32_t(Keys.size());
  // Keys from the insertion point on have moved by one, so their stored indices are renewed.
  for (size_t i = at; i < Keys.size(); ++i) Keys[i]->ListIndex = int32_t(i);
}

void TGlyphParamList::FindSegment(double e, int32_t& index, double& fraction) {
  index = 0;
  fraction = 0;
  if (Count <= 0) return;
  double ta = Keys[0]->Time();
  // Before the first key's time the fraction stays 0, so Interpolate holds that key's values.
  if (ta >= e) return;
  // Advances until the next key is later than e or there is none. With times 0, 0.5 and 1, e = 0.6
  // stops at index 1 with the fraction 0.1 / 0.5 = 0.2.
  while (index + 1 < Count) {
    const double tb = Keys[size_t(index + 1)]->Time();
    if (ta <= e && e < tb) break;
    ++index;
    ta = tb;
  }
  // The last key's segment runs to 1.0. A last key at or beyond 1.0 leaves no positive duration,
  // and the fraction becomes 0 instead of a division by zero.
  const double duration = index + 1 < Count ? Keys[size_t(index + 1)]->Time() - ta : 1.0 - ta;
  fraction = duration > 0 ? (e - ta) / duration : 0;
}

void TGlyphParamList::Interpolate(double e, float* values, const float* reset) {
  if (Count <= 0) return;
  int32_t i;
  double fraction;
  FindSegment(e, i, fraction);
  const TGlyphParam* a = Keys[size_t(i)].get();
  const TGlyphParam* b = i + 1 < Count ? Keys[size_t(i + 1)].get() : nullptr;
  const int32_t n = std::clamp(Op ? Op->ValueCount : 3, 1, 3);
  // Without a successor the buffer is left alone; Evaluate has already filled it with the reset
  // values.
  if (fraction >= 1) {
    if (b)
      for (int k = 0; k < 3; ++k) values[k] = b->Values[k];
    return;
  }
  if (fraction <= 0) {
    for (int k = 0; k < 3; ++k) values[k] = a->Values[k];
    return;
  }
  // After the last key the values head back to the reset values.
  const float* target = b ? b->Values : reset;
  // A single Pan key (0, 200, 0) at time 0 has y = 200 + (0 - 200) * 0.25 = 150 at e = 0.25. Only
  // the first n values are blended; the others keep what the caller put there.
  const float f = float(fraction);
  for (int k = 0; k < n; ++k) values[k] = a->Values[k] + (target[k] - a->Values[k]) * f;
}

// The back pointers are plain pointers, so they are cut before the release: a key that someone
// else still holds then reports time 0 instead of reaching for a gone animator.
void TGlyphParamList::Clear() {
  for (TRefPtr<TGlyphParam>& k : Keys) {
    k->Animator = nullptr;
    k->List = nullptr;
  }
  Keys.clear();
  Count = 0;
}

void TGlyphParamList::Cleanup() {
  Clear();
  TRefObject::Cleanup();
}

// ---- TGlyphAnimator ----

TGlyphAnimator::TGlyphAnimator(TJSONItem* data) {
  if (data) LoadFromJSON(data);
  // The Opacity key starts at 0 and heads for its reset value 100, so linear progress 0.3 gives
  // opacity 30. The test counts keys, not key times, so data with "kf" but no usable "par" gets
  // this key too.
  if (KeyCount == 0) AddParam(goOpacity, AddKeyTime(0.0))->SetValues(0, 0, 0);
}

void TGlyphAnimator::Cleanup() {
  Clear();
  TRefObject::Cleanup();
}

// Chain points into Lists without holding a reference, so both are dropped together. Smoothing,
// GlyphAspect and Reverse survive; LoadFromJSON sets the first two itself.
void TGlyphAnimator::Clear() {
  for (TRefPtr<TGlyphParamList>& l : Lists) {
    if (l) l->Clear();
    l = nullptr;
  }
  KeyTimes.clear();
  KeyCount = 0;
  Chain = nullptr;
  ChainDirty = false;
}

// The returned index is what AddParam expects as keyTime. Times may be added in any order, since
// the key lists sort by time and not by index.
int32_t TGlyphAnimator::AddKeyTime(double time) {
  if (KeyTimes.capacity() == 0) KeyTimes.reserve(4);
  KeyTimes.push_back(time);
  return int32_t(KeyTimes.size()) - 1;
}

double TGlyphAnimator::GetKeyTime(int32_t i) const {
  if (i >= 0 && size_t(i) < KeyTimes.size()) return KeyTimes[size_t(i)];
  return i > 0 ? 1.0 : 0.0;
}

TGlyphParam* TGlyphAnimator::AddParam(uint8_t op, int32_t keyTime) {
  const TGlyphOpInfo* info = GetGlyphOpInfo(op);
  if (!info) return nullptr;
  if (!Lists[op]) Lists[op] = MakeRef<TGlyphParamList>(info);
  auto* p = new TGlyphParam;
  // Animator and KeyTime must be set before the list's Add, which asks the key for its time to
  // find its place. Add also takes over the new key's reference, so the pointer returned is only
  // borrowed.
  p->Animator = this;
  p->KeyTime = keyTime;
  Lists[op]->Add(p);
  ++KeyCount;
  ChainDirty = true;
  return p;
}

void TGlyphAnimator::LoadFromJSON(TJSONItem* data) {
  Clear();
  TJSONList* members = TJSONItem::IsObject(data) ? TJSONItem::GetList(data) : nullptr;
  Smoothing = uint8_t(TJSONItem::GetInteger(TJSONList::FindMember(members, u"sm"), 0));
  GlyphAspect = float(TJSONItem::GetFloat(TJSONList::FindMember(members, u"glasp"), 0));
  // Read ahead of "par": AddParam sorts by time, and an index without an entry would count as 0.0
  // or 1.0.
  TJSONItem* kf = TJSONList::FindMember(members, u"kf");
  if (TJSONItem::IsArray(kf)) {
    TJSONList* times = TJSONItem::GetList(kf);
    for (int32_t i = 0; i < TJSONList::Count(times); ++i)
      AddKeyTime(TJSONItem::GetFloat(TJSONList::GetItem(times, i), 0));
  }
  TJSONItem* par = TJSONList::FindMember(members, u"par");
  if (!TJSONItem::IsObject(par)) return;
  TJSONList* keys = TJSONItem::GetList(par);
  for (int32_t i = 0; i < TJSONList::Count(keys); ++i) {
    TJSONItem* key = TJSONList::GetItem(keys, i);
    if (!TJSONItem::IsObject(key)) continue;
    String head;
    int32_t keyTime = 0;
    // The member name carries both parts: "rot1" is a Rotate key on key time 1, and "rot" means
    // key time 0. Names with an unknown operation are skipped.
    SplitTrailingNumber(TJSONList::GetName(keys, i).ToStr(), head, keyTime);
    const uint8_t op = FindGlyphOp(head);
    if (!op) continue;
    // Values beyond the operation's count are set to 0 even if the data hold them.
    const int32_t n = GetGlyphOpInfo(op)->ValueCount;
    TJSONList* v = TJSONItem::GetList(key);
    AddParam(op, keyTime)
        ->SetValues(ReadValue(v, u"x"), n >= 2 ? ReadValue(v, u"y") : 0.0f, n >= 3 ? ReadValue(v, u"z") : 0.0f);
  }
}

bool TGlyphAnimator::LoadFromText(const String& text) {
  TRefPtr<TJSONItem> root = TRefPtr<TJSONItem>::Adopt(ParseJSON(TByteString::FromStr(text)));
  // Rejected before LoadFromJSON runs, since its Clear would drop the keys already present.
  if (!root || !TJSONItem::IsObject(root.get())) return false;
  LoadFromJSON(root.get());
  return true;
}

TJSONItem* TGlyphAnimator::SaveToJSON() {
  TJSONItem* root = NewJSONObject();
  TJSONList* members = TJSONItem::GetList(root);
  if (Smoothing != 0) TJSONList::SetItemStr(members, u"sm", NewJSONInt(Smoothing));
  if (GlyphAspect > 0) TJSONList::SetItemStr(members, u"glasp", NewJSONFloat(GlyphAspect, 5));
  TJSONItem* kf = NewJSONArray();
  // Written in index order, not sorted by time, because the key names below refer to these
  // positions.
  for (double t : KeyTimes) TJSONList::Append(TJSONItem::GetList(kf), NewJSONFloat(t, 5));
  TJSONList::SetItemStr(members, u"kf", kf);
  TJSONItem* par = nullptr;
  for (uint8_t op = 1; op <= GlyphOpCount; ++op) {
    if (!Lists[op]) continue;
    const TGlyphOpInfo* info = Lists[op]->Op;
    for (const TRefPtr<TGlyphParam>& k : Lists[op]->Keys) {
      if (!par) par = NewJSONObject();
      TJSONItem* v = NewJSONObject();
      TJSONList* vl = TJSONItem::GetList(v);
      TJSONList::SetItemStr(vl, u"x", NewJSONFloat(k->Values[0], 5));
      if (info->ValueCount >= 2 && k->Values[1] != 0) TJSONList::SetItemStr(vl, u"y", NewJSONFloat(k->Values[1], 5));
      if (info->ValueCount >= 3 && k->Values[2] != 0) TJSONList::SetItemStr(vl, u"z", NewJSONFloat(k->Values[2], 5));
      // The operation key and the key-time index form the name, such as "sz0", which
      // SplitTrailingNumber takes apart again on loading.
      TJSONList::SetItemStr(TJSONItem::GetList(par), info->Key + IntToStr(k->KeyTime), v);
    }
  }
  if (par) TJSONList::SetItemStr(members, u"par", par);
  return root;
}

// Rewrites Next in every non-empty list, so links from an earlier chain don't linger. AddParam
// only marks the chain dirty, and many keys cost one rebuild at the next Evaluate.
void TGlyphAnimator::BuildChain() {
  Chain = nullptr;
  for (uint8_t op = 1; op <= GlyphOpCount; ++op) {
    TGlyphParamList* l = Lists[op].get();
    if (!l || l->Count == 0) continue;
    l->Next = Chain;  // linked in descending operation order
    Chain = l;
  }
  ChainDirty = false;
}

void TGlyphAnimator::Evaluate(double t) {
  Progress = t;
  Eased = EaseGlyphProgress(Smoothing, t);
  // Operations without keys keep these neutral values, such as zoom 100 and opacity 100.
  for (int op = 0; op <= GlyphOpCount; ++op)
    for (int k = 0; k < 3; ++k) Values[op][k] = kResetValues[op][k];
  if (ChainDirty) BuildChain();
  if (Eased > 0 && Eased < 1 && Chain) {
    for (TGlyphParamList* l = Chain; l; l = l->Next)
      l->Interpolate(Eased, Values[l->Op->Op], kResetValues[l->Op->Op]);
  } else {
    // At the ends, or with no keys at all, only opacity follows the progress: an eased 0.4 without
    // a chain gives 40.
    Values[goOpacity][0] = float(Eased * 100);
    Values[goOpacity][1] = 0;
    Values[goOpacity][2] = 0;
  }
}

void TGlyphAnimator::GetDrawParams(TGlyphDrawParams& p, int32_t originX, int32_t originY, float w, float h) {
  p = TGlyphDrawParams{};
  const double e = Eased;
  // Position and centre both leave out the half size that the branch below adds to each, so the
  // glyph box still sits at its origin.
  if (e <= 0 || e >= 1) {
    p.Alpha = float(e);
    p.X = float(originX);
    p.Y = float(originY);
    return;
  }
  // Reverse flips pan, centre and the angles; zoom, depth, opacity and blur are left as they are.
  const float f = Reverse ? -1.0f : 1.0f;
  const float hw = w / 2, hh = h / 2;
  // One unit is a hundredth of half the glyph size, so 200 moves a glyph 20 wide by 20. With an
  // aspect of 1 and a height of 30, the same 200 moves it by 30.
  const float ux = (GlyphAspect > 0 ? h / GlyphAspect / 2 : hw) * 0.01f;
  const float uy = hh * 0.01f;
  const float* pan = Values[goPan];
  const float* zoom = Values[goZoom];
  const float* rot = Values[goRotate];
  const float* ctr = Values[goCenter];
  p.X = pan[0] * ux * f + float(originX) + hw;
  p.Y = pan[1] * uy * f + float(originY) + hh;
  p.Z = pan[2] * uy;
  p.CenterX = ctr[0] * ux * f + hw;
  p.CenterY = ctr[1] * uy * f + hh;
  p.AxisX = T3DPoint{zoom[0] * 0.01f, 0, 0};
  p.AxisY = T3DPoint{0, zoom[1] * 0.01f, 0};
  const double rad = std::numbers::pi / 180.0;
  // Rotate's values are C (in plane), Y and X; X turns first.
  if (rot[2] != 0) {
    const double a = f * rot[2] * rad;
    Turn(p.AxisX.Z, p.AxisX.Y, a);
    Turn(p.AxisY.Z, p.AxisY.Y, a);
  }
  if (rot[1] != 0) {
    const double a = f * rot[1] * rad;
    Turn(p.AxisX.X, p.AxisX.Z, a);
    Turn(p.AxisY.X, p.AxisY.Z, a);
  }
  if (rot[0] != 0) {
    const double a = f * rot[0] * rad;
    Turn(p.AxisX.X, p.AxisX.Y, a);
    Turn(p.AxisY.X, p.AxisY.Y, a);
  }
  p.Alpha = Values[goOpacity][0] * 0.01f;
  p.Blur = Values[goBlur][0];
}

// ---- presets ----

namespace {

// The position here is the preset index that BuildPreset switches on, so both must change
// together.
const char16_t* const kPresetNames[10] = {u"Fade",      u"ZoomIn",     u"ZoomOut", u"ZoomRotate", u"SlideUp",
                                          u"SlideDown", u"SlideLeft", u"SlideRight", u"RotateX", u"RotateY"};

// Expects a freshly constructed animator: its constructor has made key time 0, which these keys
// use, and an Opacity key, so every preset also fades in. The values given are the starting state,
// from which the glyph moves to the reset values.
void BuildPreset(TGlyphAnimator& a, int32_t index, bool reverse) {
  auto key = [&](uint8_t op, float x, float y, float z) { a.AddParam(op, 0)->SetValues(x, y, z); };
  a.Smoothing = index == 0 ? gsLinear : gsEaseOut;
  switch (index) {
    case 1: reverse ? key(goZoom, 200, 200, 0) : key(goZoom, 0, 0, 0); break;
    case 2: reverse ? key(goZoom, 0, 0, 0) : key(goZoom, 200, 200, 0); break;
    case 3:
      // Halfway through the eased progress the zoom is 50 and the angle -180, so the glyph grows
      // during one full turn.
      key(goZoom, 0, 0, 0);
      key(goRotate, -360, 0, 0);
      break;
    case 4: key(goPan, 0, 200, 0); break;
    case 5: key(goPan, 0, -200, 0); break;
    case 6:
      key(goPan, 200, 0, 0);
      // Ties the distance to the glyph height, so narrow and wide glyphs of a line slide equally
      // far.
      a.GlyphAspect = 1;
      break;
    case 7:
      key(goPan, -200, 0, 0);
      a.GlyphAspect = 1;
      break;
    case 8: key(goRotate, 0, 0, 90); break;
    case 9: key(goRotate, 0, 90, 0); break;
    default: break;
  }
}

}  // namespace

int32_t FindGlyphStylePreset(const String& name) {
  for (int32_t i = 0; i < 10; ++i)
    if (name == kPresetNames[i]) return i;
  return -1;
}

TJSONItem* GetGlyphStylePreset(const String& name, bool reverse, int32_t& index) {
  index = FindGlyphStylePreset(name);
  TRefPtr<TGlyphAnimator> a = MakeRef<TGlyphAnimator>();
  if (index >= 0) {
    BuildPreset(*a, index, reverse);
    return a->SaveToJSON();
  }
  TRefPtr<TPresetStores> stores = GetPresetStores();
  String presetName, data;
  FindPresetText(stores.get(), presetName, u"TextGlyphStyle", name, pfName);
  FindPresetText(stores.get(), data, u"TextGlyphStyle", name, pfData);
  // Both the name and the data must be found; one without the other counts as no preset.
  if (presetName.empty() || data.empty()) return nullptr;
  a->Smoothing = gsEaseOut;
  if (!a->LoadFromText(data)) return nullptr;
  return a->SaveToJSON();
}
