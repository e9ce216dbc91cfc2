/*
 * Keeps the tree of slide objects in step with its property records and drives it through a frame.
 * Loading fills an object from its record, then reuses or makes a child for each child record. Per
 * frame, SetTime evaluates the keys and decides whether the object is active, the transform
 * follows, and Draw paints the object before its children. Changes gather in Changed and Moved
 * until CommitState clears them and caches the values later comparisons need. Slide-wide values
 * such as start time, width and opacity are found by walking up to the root; a detached subtree
 * gets fallback values instead.
 */
#include "slides/objects/tqKivObjectBase.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/log/tqLog.h"
#include "imaging/tqColorProfile.h"
#include "render3d/transitions/ColorGradeGenerator.h"
#include "slides/objects/tqKivColorGrade.h"
#include "slides/objects/tqKivPropTexts.h"

namespace {

// Atomic because it is one pointer for the whole process. Installing exchanges it in one step, so
// the installer gets exactly the factory it replaced and can chain to it.
std::atomic<TKivObjectFactoryFunc> Factory{nullptr};

}  // namespace

TKivObjectFactoryFunc GetSlideObjectFactory() { return Factory.load(); }

TKivObjectFactoryFunc InstallSlideObjectFactory(TKivObjectFactoryFunc factory) { return Factory.exchange(factory); }

TRefPtr<TKivObject> MakeSlideObject(TKivObjectType kind, TKivObject* owner, TKivObjectProps* props) {
  // Read once, so the null test and the call use the same pointer even if another factory is
  // installed in between.
  const TKivObjectFactoryFunc f = Factory.load();
  return f ? f(kind, owner, props) : nullptr;
}

// TKivParams ---------------------------------------------------------------------------------------------

TKivParams::TKivParams(TKivObjectProps* props) : Props(TRefPtr<TKivObjectProps>::Share(props)) {}

float TKivParams::Value(int32_t field) const {
  // A field out of range gives 0; without a record a valid field gives its default from the table,
  // so an object with no record can still be placed and drawn.
  if (field < 0 || field >= AnimFieldCount) return 0;
  return Props ? Props->Values[field] : AnimatedFields[field].Default;
}

// Construction and the tree -----------------------------------------------------------------------------

TKivObject::TKivObject(TKivObject* owner, TKivObjectProps* props) : TKivParams(props), Owner(owner) {
  FitMode = fmPlaceInto, PosMode = pmPercent, CenterMode = pmPercent;
  ShadowEnable = false;
  Shadow.SetSize(16);
  Shadow.SetSpreadIndex(0);
  Shadow.SetTextShadow(false);
  TreeNode = true;
}

TKivObject::~TKivObject() = default;

// Kept out of the constructor because InitDefaults is virtual: called from there it would not
// reach the derived class.
void TKivObject::AfterConstruction() {
  if (Props) Props->OwnerObject = this;
  if (Owner) Owner->AddChild(this);
  InitDefaults();
}

// Only lists the object. It neither sets the child's Owner nor looks for duplicates, so callers
// must see to both; an object listed twice would be drawn twice.
void TKivObject::AddChild(TKivObject* object) {
  if (!object) return;
  Children.push_back(TRefPtr<TKivObject>::Share(object));
}

void TKivObject::RemoveChild(TKivObject* object) {
  auto it = std::find_if(Children.begin(), Children.end(), [object](const auto& c) { return c.get() == object; });
  if (it == Children.end()) return;
  TRefPtr<TKivObject> keep = std::move(*it);  // released after the list is consistent
  Children.erase(it);
}

TKivObject* TKivObject::GetChild(int32_t index) const {
  return index >= 0 && index < GetChildCount() ? Children[static_cast<size_t>(index)].get() : nullptr;
}

int32_t TKivObject::IndexInOwner() const {
  if (!Owner) return -1;
  for (int32_t i = 0; i < Owner->GetChildCount(); ++i)
    if (Owner->Children[static_cast<size_t>(i)].get() == this) return i;
  return -1;
}

// Climbs the uncounted Owner pointers. The answer is nil when the top is not a slide, as in a
// subtree whose owner was cleaned up, so callers have to test it.
TKivSlideBase* TKivObject::GetRootSlide() {
  TKivObject* o = this;
  while (o->Owner) o = o->Owner;
  return dynamic_cast<TKivSlideBase*>(o);
}

// Passes the question up from owner to owner until the root slide answers from its own Host; nil
// for a detached object.
TKivSlideHost* TKivObject::GetHost() { return Owner ? Owner->GetHost() : nullptr; }

bool TKivObject::QueryHost() {
  TKivSlideHost* host = GetHost();
  return host && host->ObjectCallback && host->ObjectCallback(this, 0, nullptr) != 0;
}

void TKivObject::InvalidateSizes() {
  if (TKivSlideBase* root = GetRootSlide()) root->SizesMeasured = false;
}

String TKivObject::GetGUIDText() const { return Props ? Props->GUID.ToStr() : String(); }

TKivActionInfo TKivObject::GetActionInfo() const {
  TKivActionInfo info;
  TKivActionInfo::Parse(info, Action);
  return info;
}

// Times are compared exactly and appended in the order found, the object's own keys before its
// children's, so the list is not sorted.
void TKivObject::CollectKeyTimes(std::vector<double>& times) const {
  if (Props)
    for (const auto& k : Props->Keys)
      if (k && std::find(times.begin(), times.end(), k->Time) == times.end()) times.push_back(k->Time);
  for (const auto& c : Children)
    if (c) c->CollectKeyTimes(times);
}

void TKivObject::CancelTasks() {
  // Tasks are keyed by the record's GUID text, so this must run while Props is still held; without
  // a record the key would be empty and the object's tasks would not be found.
  if (TaskQueue) TaskQueue->CancelImageTasks(GetGUIDText());
}

void TKivObject::Cleanup() {
  ColorGrades.clear();
  // The back pointer is cleared only if it still names this object; another object may have taken
  // the record over since.
  if (Props && Props->OwnerObject == this) Props->OwnerObject = nullptr;
  std::vector<TRefPtr<TKivObject>> kids;
  // The list is emptied before any child is released, so nothing that runs during a child's
  // destruction can find a half-released list here.
  kids.swap(Children);
  // A child may outlive this object if someone else holds a reference. Owner is not counted, so it
  // has to be cleared or it would dangle.
  for (auto& k : kids)
    if (k && k->Owner == this) k->Owner = nullptr;
  kids.clear();
  // The owner's list held a reference, so an object being cleaned up is no
  // longer in it.
  Owner = nullptr;
  // Cancelled before Props is dropped, since the record supplies the key the tasks were queued
  // under.
  CancelTasks();
  TaskQueue.reset();
  Props.reset();
  TDrawItem::Cleanup();
}

// Setters -----------------------------------------------------------------------------------------------

void TKivObject::SetShadowEnable(bool value) {
  // Setting the same value leaves Changed alone, so loading an unchanged record does not by itself
  // force a redraw through these setters.
  if (ShadowEnable == value) return;
  ShadowEnable = value;
  Changed = true;
}

void TKivObject::SetShadowDistance(float value) {
  if (ShadowDistance == value) return;
  ShadowDistance = value;
  Changed = true;
}

void TKivObject::SetShadowAngle(double value) {
  if (ShadowAngle == value) return;
  ShadowAngle = value;
  Changed = true;
}

// Draw-item values --------------------------------------------------------------------------------------

bool TKivObject::IsChanged() {
  // One changed descendant is enough to make the whole tree count as changed. The flags stay up
  // until CommitState.
  if (Changed || Moved) return true;
  for (const auto& c : Children)
    if (c && c->IsChanged()) return true;
  return false;
}

// The animated blur is a fraction of the slide's width: 0.01 on a slide 1920 wide gives 19.2.
// Without a root the blur is 0.
float TKivObject::GetBlur() {
  TKivSlideBase* root = GetRootSlide();
  const float w = root ? root->GetBaseSize().X : 0;
  return Value(afBlur) * w;
}

// Both factors are percentages: a slide at 50 with an object at 80 gives 40. The owner's opacity
// does not enter here.
float TKivObject::GetOpacity() {
  TKivSlideBase* root = GetRootSlide();
  const float slide = root ? root->GetSlideOpacity() : 100;
  return slide * GetOpacityValue() / 100;
}

// The flag counts only when there is something to combine with the object, that is children or a
// shadow.
bool TKivObject::HasNestedOpacity() { return NestedOpacity && (!Children.empty() || ShadowEnable); }

bool TKivObject::HasColorGrading() { return NestedColorisation && (!Children.empty() || ShadowEnable); }

bool TKivObject::UsesTargetScale() {
  TKivSlideBase* root = GetRootSlide();
  return root && root->TargetScaleFlag;
}

double TKivObject::GetBlurAngle() { return Value(afBlurDir) * M_PI / 180; }

// With nested opacity the object paints itself at 100, so that its opacity is not already in the
// pixels when the group's is applied.
float TKivObject::GetSelfOpacity() { return HasNestedOpacity() ? 100 : GetOpacity(); }

TFloatPoint TKivObject::GetParentSize() { return Owner ? Owner->Size : TFloatPoint{0, 0}; }

TFloatFrame3D TKivObject::GetParentFrame() {
  if (Owner) return Owner->Frame;
  TFloatFrame3D f;
  InitFloatFrame3D(f, T3DPoint{0, 0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, T3DPoint{0, 0, 1});
  return f;
}

double TKivObject::GetOriginTime(uint8_t origin) {
  TKivSlideBase* root = GetRootSlide();
  // The test against this object stops endless recursion: a root that does not override the method
  // would otherwise call itself.
  if (!root || root == this) return 0;
  return root->GetOriginTime(origin);
}

// Loading -----------------------------------------------------------------------------------------------

void TKivObject::LoadProps(TKivObjectProps* props, bool) {
  // A nil argument means the attached record. With neither, the object keeps the values it has.
  TKivObjectProps* p = props ? props : Props.get();
  if (!p) return;
  auto find = [p](const char16_t* key) { return p->FindValue(key); };
  auto boolean = [&](const char16_t* key, bool def) { return TIniItem::GetBool(find(key), def); };
  auto number = [&](const char16_t* key, double def) {
    TIniItem* item = find(key);
    return item ? static_cast<double>(ParseFloatValueText(TIniItem::GetString(item))) : def;
  };
  // The position in each list is cast straight to the fm and pm constants, so the order here must
  // follow theirs: Cover is at index 2, which is fmCover.
  static const std::vector<String> fits{u"None", u"PlaceInto", u"Cover"};
  static const std::vector<String> modes{u"Absolute", u"Percent"};
  Name = p->ObjectName.ToStr();
  FitMode = static_cast<uint8_t>(TIniItem::IndexOfValue(find(u"FitMode"), fits, true, fmPlaceInto));
  PosMode = static_cast<uint8_t>(TIniItem::IndexOfValue(find(u"PosMode"), modes, true, pmPercent));
  CenterMode = static_cast<uint8_t>(TIniItem::IndexOfValue(find(u"CenterMode"), modes, true, pmPercent));
  TranspForClick = boolean(u"TranspForClick", false);
  TreeNode = boolean(u"TreeNode", true);
  NestedOpacity = boolean(u"NestedOpacity", false);
  NestedColorisation = boolean(u"NestedColorisation", false);
  BlurMode = TIniItem::GetInteger(find(u"BlurMode"), 0);
  SetShadowEnable(boolean(u"ShadowEnable", ShadowDefault()));
  Shadow.SetSize(static_cast<float>(number(u"ShadowSize", 16)));
  ShadowColor = ReadColorProp(find(u"ShadowColor"), {0, 0, 0});
  ShadowOpacity = static_cast<float>(number(u"ShadowOpacity", 59));
  SetShadowDistance(static_cast<float>(number(u"ShadowDistance", 1.5)));
  SetShadowAngle(number(u"ShadowAngle", 45));
  Shadow.SetSpreadIndex(TIniItem::GetInteger(find(u"ShadowSpreadIndex"), 0));
  Shadow3D = boolean(u"3DShadow", false);
  // HideMode 1 hides the front only, 2 the back only, 3 both; 0 hides neither.
  const int32_t hide = TIniItem::GetInteger(find(u"HideMode"), 0);
  HideBack = hide > 1;
  HideFront = (hide & 1) != 0;
  ChildInvis = boolean(u"ChildInvis", false);
  Action = TIniItem::GetString(find(u"Action"));

  // ShadowColor is stored red first, while TFColor is filled blue first, hence the reversed
  // indices.
  const TFColor plain{ShadowColor[2], ShadowColor[1], ShadowColor[0]};
  // The plain colour is put in first and stays when the shadow is off or colour management is
  // disabled.
  ShadowDisplayColor = plain;
  if (ShadowEnable && !ColorManagementOff.load()) {
    TKivSlideHost* host = GetHost();
    TransformColor(host ? host->DisplayProfile : nullptr, ShadowDisplayColor, plain);
  }
}

void TKivObject::Load(TKivObjectProps* props, bool reused) {
  LoadProps(props, reused);
  BuildChildren();
}

void TKivObject::BuildChildren() {
  // The old list is let go only after the new one is made, so reused
  // objects keep their reference throughout.
  std::vector<TRefPtr<TKivObject>> old;
  old.swap(Children);
  if (Props) {
    // A copy: loading a child may not change this record's list, but a
    // faulty factory must not invalidate the loop either.
    const std::vector<TRefPtr<TKivObjectProps>> records = Props->Children;
    for (const auto& r : records) {
      if (!r) continue;
      // The record's back pointer leads to the object of an earlier load, which is listed again in
      // record order and reloaded instead of being made anew. A nil pointer gives nil from the
      // cast and falls through to the factory.
      if (auto* existing = dynamic_cast<TKivObject*>(r->OwnerObject)) {
        existing->Owner = this;
        AddChild(existing);
        existing->Load(r.get(), true);
        continue;
      }
      TRefPtr<TKivObject> made = MakeSlideObject(r->Kind, this, r.get());
      if (!made) continue;  // a kind no factory builds leaves a gap
      // Objects made through Create have listed themselves already, so the list is searched first
      // to avoid a second entry.
      if (made->Owner != this || std::none_of(Children.begin(), Children.end(),
                                              [&](const auto& c) { return c.get() == made.get(); })) {
        // A factory that did not list the object: list it here.
        made->Owner = this;
        AddChild(made.get());
      }
      // Lets the next BuildChildren find this object and reuse it, even if the factory did not
      // attach the record.
      r->OwnerObject = made.get();
      made->Load(r.get(), false);
    }
  }
  // Objects that were not taken over lose their Owner in case someone else keeps them alive. One
  // that has moved to another owner meanwhile keeps the new one.
  for (auto& o : old)
    if (o && o->Owner == this && std::none_of(Children.begin(), Children.end(),
                                              [&](const auto& c) { return c.get() == o.get(); }))
      o->Owner = nullptr;
  old.clear();
}

// Time and state ----------------------------------------------------------------------------------------

void TKivObject::SetTime(double t, bool flag, bool withChildren) {
  TKivSlideBase* root = GetRootSlide();
  const double start = root ? root->GetSlideStart() : 0;
  // Key times count from the start of the slide: at show time 12000 in a slide starting at 10000
  // the keys are evaluated at 2000.
  if (Props) Props->CalcValues(t - start, false);
  if (withChildren)
    for (const auto& c : Children)
      if (c) c->SetTime(t, flag, true);
  // The record's two offsets narrow the active span from both ends: the first delays the
  // beginning, the second brings the end forward.
  const double begin = GetOriginTime(koSlideBegin) + (Props ? Props->GetDeltaTime(0) : 0);
  const double end = GetOriginTime(koSlideEnd) - (Props ? Props->GetDeltaTime(1) : 0);
  // Both ends belong to the span, with a small tolerance for rounding: for 1000 to 5000 the object
  // is active at exactly 1000 and 5000, but not at 5000.1.
  const bool now = !(t - begin <= -0.00001 || t - end >= 0.00001);
  // Added to the flag rather than assigned, so a switch seen by one call is not lost when SetTime
  // runs again before the frame is committed.
  Moved = Moved || now != Active;
  Active = now;
}

void TKivObject::Update(double t, bool flag, bool withChildren) {
  // The times go first because the transform reads the values they produce.
  SetTime(t, flag, withChildren);
  UpdateTransform(withChildren);
}

namespace {

// An index outside the key list counts as no filter, so callers may pass a group state that points
// at no key.
bool KeyHasFilter(const TKivObjectProps* p, int32_t i) {
  return p && i >= 0 && i < p->KeyCount() && p->Keys[static_cast<size_t>(i)] &&
         p->Keys[static_cast<size_t>(i)]->ColorFilter;
}

}  // namespace

bool TKivObject::ColorFilterActive() const {
  if (!Props) return false;
  const TAnimGroupState& g = Props->GroupStates[agColor];
  // At or before the first key of the pair only that key matters, from fraction 1 on only the
  // second; in between a filter on either one is enough. The negated test also sends a NaN
  // fraction to the first key.
  if (!(g.Fraction > 0)) return KeyHasFilter(Props.get(), g.From);
  if (g.Fraction >= 1) return KeyHasFilter(Props.get(), g.To);
  return KeyHasFilter(Props.get(), g.From) || KeyHasFilter(Props.get(), g.To);
}

bool TKivObject::ColorStateChanged() const {
  if (!Props) return false;
  const TAnimGroupState& g = Props->GroupStates[agColor];
  const bool active = ColorFilterActive();
  if (active != CachedColorActive) return true;
  if (active && g.From != CachedColorFrom) return true;
  // The fraction matters only between two different keys. While one key is held, a running
  // fraction does not count as a change.
  return active && g.From != g.To && g.Fraction != CachedColorFraction;
}

void TKivObject::CommitState(bool withChildren) {
  CachedOpacity = GetOpacity();
  CachedBlur = GetBlur();
  CachedSourceRect = SourceRect;
  CachedColorActive = ColorFilterActive();
  if (Props) {
    CachedColorFraction = Props->GroupStates[agColor].Fraction;
    CachedColorFrom = Props->GroupStates[agColor].From;
    // Marks the record's changes up to now as seen.
    Props->AckCounter = Props->ChangeCounter;
  }
  Changed = false;
  Moved = false;
  if (withChildren)
    for (const auto& c : Children)
      if (c) c->CommitState(true);
}

bool TKivObject::IsReadyAt(double t) {
  for (const auto& c : Children)
    if (c && !c->IsReadyAt(t)) return false;
  return true;
}

// Drawing -----------------------------------------------------------------------------------------------

void TKivObject::PrepareDraw(T3DDrawer* drawer, double a, double b) {
  if (!drawer || !drawer->IsDeviceReady()) return;
  for (const auto& c : Children)
    if (c) c->PrepareDraw(drawer, a, b);
}

void TKivObject::PreloadTextures(T3DDrawer* drawer) {
  if (!drawer || !drawer->IsDeviceReady()) return;
  for (const auto& c : Children)
    if (c) c->PreloadTextures(drawer);
}

void TKivObject::Draw(T3DDrawer* drawer) {
  // A group with nested opacity 0 shows nothing, so its children are skipped too. They are still
  // committed; otherwise their flags would stay up and keep asking for another frame.
  if (HasNestedOpacity() && GetOpacity() == 0) {
    CommitState(true);
    return;
  }
  // These tests hold back the object's own picture only; its children are still handed to the
  // drawer below.
  if (Active && IsVisibleSide() && !Hidden) {
    try {
      DrawSelf(drawer);
    } catch (...) {
      // One object that fails to draw must not stop the frame.
      LogSwallowedException(u"drawing slide object \"" + Name + u"\"", u"the object is left out of this frame");
    }
  }
  // Runs after a failed draw as well, so a failing object does not keep the tree marked as
  // changed. Children are left out here, as they are handed to the drawer one by one.
  CommitState(false);
  // A copy: drawing never changes the tree, but a child's draw must not be
  // able to invalidate the loop.
  const std::vector<TRefPtr<TKivObject>> kids = Children;
  for (const auto& c : kids)
    if (c) drawer->DrawItem(c.get());
}

// The root ----------------------------------------------------------------------------------------------

TKivSlideBase::TKivSlideBase(TKivSlideHost* host, TKivObjectProps* props)
    : TKivObject(nullptr, props), Host(TRefPtr<TKivSlideHost>::Share(host)) {}

TFloatFrame3D TKivSlideBase::GetBaseFrame() {
  // The slide's pivot is its centre, with unit axes.
  const TFloatPoint s = GetBaseSize();
  TFloatFrame3D f;
  InitFloatFrame3D(f, T3DPoint{s.X / 2, s.Y / 2, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, T3DPoint{0, 0, 1});
  return f;
}

void TKivSlideBase::Cleanup() {
  // The base goes first so that the host is still held while tasks are cancelled and children
  // released.
  TKivObject::Cleanup();
  Host.reset();
}
