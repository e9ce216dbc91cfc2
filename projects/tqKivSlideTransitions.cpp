/*
 * Turns an effect entry of a project into a TKivEffect: a kind, its flags, its number parameters
 * and a count of selectable variants. The builder by standard index maps its number to a kind name
 * and hands over to the builder by name, which reads the entry's texts through the small parsers
 * above it. ReduceToVariant later narrows such a description to one variant. It relies on the flag
 * order the builder wrote, so the two must change together, along with LeadingFlags.
 */
#include "projects/tqKivSlideTransitions.h"

#include <vector>

#include "core/text/tqStringUtils.h"
#include "documents/ini/tqIni.h"
#include "projects/KivEffManager.h"

namespace {

double Num(const String& text, double def) {
  double v = 0;
  return TryStrToFloat(TrimSpaces(text), v) ? v : def;
}

int32_t Int(const String& text, int32_t def) {
  int32_t v = 0;
  return TryStrToInt(TrimSpaces(text), v) ? v : def;
}

// Flag per 1-based character position of a value.
void AddChars(std::vector<bool>& flags, const String& value, std::initializer_list<int> positions) {
  // A position past the end of the value pushes false, so the flag count depends on the position
  // list and not on the text: "01" read at {2, 1, 3, 4} gives true, false, false, false.
  for (int p : positions) flags.push_back(p >= 1 && static_cast<size_t>(p) <= value.size() && value[p - 1] == u'1');
}

int32_t CountOn(const std::vector<bool>& flags, size_t from, size_t to) {
  int32_t n = 0;
  for (size_t i = from; i < to && i < flags.size(); ++i) n += flags[i] ? 1 : 0;
  return n;
}

bool Bool(TEffectProp* e, const String& key, bool def) {
  // Only an exact "1" or "0" after trimming decides; an empty or different text gives def.
  String v = TrimSpaces(e->GetValue(key));
  return v == u"1" ? true : v == u"0" ? false : def;
}

double OwnSmooth(TEffectProp* e, double def) {
  TIniItem* item = TIniList::FindValue(e->Block(), u"smoothline");
  return item ? Num(TIniItem::GetString(item), def) : def;
}

// Leading flags (two actions, then directions) of the kinds with actions.
int32_t LeadingFlags(int32_t kind) { return kind == ekHourHand ? 11 : kind == ekShapes ? 5 : kind == ekCurling ? 10 : 0; }

}  // namespace

TRefPtr<TKivEffect> BuildTransitionByName(TEffectProp* e, const String& name) {
  if (!e) return nullptr;
  auto v = [&](const char16_t* key) { return e->GetValue(key); };
  TRefPtr<TKivEffect> d;
  if (name == u"dissolve" || name == u"mosaic") {
    d = MakeRef<TKivEffect>(name == u"dissolve" ? ekDissolve : ekMosaic);
    d->Flags.push_back(Bool(e, u"checked", true));
    if (d->Kind == ekMosaic) d->IntParams = {Int(v(u"cols"), 1), Int(v(u"rows"), 1), Int(v(u"appearence"), 0)};
    // An unchecked entry has no variants and so ends as nullptr below.
    d->VariantCount = d->Flags[0] ? 1 : 0;
  } else if (name == u"hourhand" || name == u"shapes") {
    bool hour = name == u"hourhand";
    d = MakeRef<TKivEffect>(hour ? ekHourHand : ekShapes);
    AddChars(d->Flags, v(u"action"), {1, 2});
    if (hour) AddChars(d->Flags, v(u"direction"), {1, 2, 3, 4, 5, 6, 7, 8, 9});
    else AddChars(d->Flags, v(u"direction"), {1, 2, 3});
    if (hour) d->FloatParams = {static_cast<float>(Num(v(u"offset"), 0))};
    else d->IntParams = {Int(v(u"centerx"), 50), Int(v(u"centery"), 50)};
    d->SetSmoothLine(OwnSmooth(e, hour ? 0.35 : 0));
    // An action and a direction combine freely: 2 actions with 3 directions make 6 variants. With
    // either group empty the product is 0 and no effect results.
    d->VariantCount = CountOn(d->Flags, 0, 2) * CountOn(d->Flags, 2, d->Flags.size());
  } else if (name == u"gates" || name == u"page") {
    d = MakeRef<TKivEffect>(name == u"gates" ? ekGates : ekPage);
    AddChars(d->Flags, v(u"direction"), {1, 2, 3, 4, 5, 6, 7, 8});
    d->SetSmoothLine(OwnSmooth(e, 0));
    d->VariantCount = CountOn(d->Flags, 0, 8);
  } else if (name == u"push" || name == u"slide" || name == u"swap" || name == u"flip") {
    d = MakeRef<TKivEffect>(name == u"push" ? ekPush : name == u"slide" ? ekSlide : name == u"swap" ? ekSwap : ekFlip);
    // The first two characters change places, so flag 0 comes from character 2: "1000" sets flag
    // 1.
    AddChars(d->Flags, v(u"direction"), {2, 1, 3, 4});
    if (d->Kind == ekFlip) {
      // These two options sit at flags 4 and 5, behind the directions. They are not counted as
      // variants, and ReduceToVariant leaves them alone.
      d->Flags.push_back(Bool(e, u"spin_center", false));
      d->Flags.push_back(Bool(e, u"nonlinear_speed", false));
      d->FloatParams = {static_cast<float>(Num(v(u"3dvolume"), 0.5))};
    } else if (d->Kind == ekSwap) {
      d->FloatParams = {static_cast<float>(Num(v(u"depth"), 4.0)), static_cast<float>(Num(v(u"distance"), 1.0)),
                        static_cast<float>(Num(v(u"angle"), 60.0))};
    }
    d->VariantCount = CountOn(d->Flags, 0, 4);
  } else if (name == u"curling") {
    d = MakeRef<TKivEffect>(ekCurling);
    AddChars(d->Flags, v(u"action"), {1, 2});
    // Directions are stored backwards at flags 2 to 9: a "1" as first character sets flag 9.
    AddChars(d->Flags, TIniList::ReadString(e->Block(), u"direction", u""), {8, 7, 6, 5, 4, 3, 2, 1});
    d->Flags.push_back(Bool(e, u"usecolor", false));
    d->Flags.push_back(Bool(e, u"usevolume", false));
    d->IntParams = {Int(v(u"pipe"), 1), Int(v(u"color"), 0)};
    d->FloatParams = {static_cast<float>(Num(v(u"radius"), 0)), static_cast<float>(Num(v(u"3dvolume"), 0.125))};
    d->VariantCount = CountOn(d->Flags, 0, 2) * CountOn(d->Flags, 2, 10);
  } else {
    d = MakeRef<TKivEffect>(ekCustom);
    d->Flags = {true};
    d->VariantCount = 1;
    int32_t count = e->GetVariantCount();
    for (int32_t i = 0; i < count; ++i)
      if (e->IsVariantChecked(i)) {
        d->Settings = TRefPtr<TRefObject>::Adopt(e->BuildVariantSlide(i));
        break;
      }
  }
  if (d->VariantCount <= 0) return nullptr;
  return d;
}

TRefPtr<TKivEffect> BuildTransitionByStdIndex(TEffectProp* entry, int32_t stdIndex) {
  static const char16_t* const names[] = {u"dissolve", nullptr, u"hourhand", u"shapes", u"gates", u"page",
                                          u"mosaic",   u"push", u"slide",    u"curling", u"flip", u"swap"};
  if (stdIndex == 0 || stdIndex == 1 || stdIndex == 3) return nullptr;
  if (stdIndex == 2) return BuildTransitionByName(entry, u"dissolve");
  // The table starts at standard index 2, so 4 reads names[2], "hourhand", and 13 reads names[11],
  // "swap".
  if (stdIndex >= 4 && stdIndex <= 13) return BuildTransitionByName(entry, names[stdIndex - 2]);
  return BuildTransitionByName(entry, u"");
}

TRefPtr<TKivEffect> ReduceToVariant(const TKivEffect& effect, int32_t v) {
  TRefPtr<TKivEffect> d = effect.Clone();
  std::vector<bool>& f = d->Flags;
  int32_t lead = LeadingFlags(d->Kind);
  if (lead > 0) {
    size_t end = std::min(static_cast<size_t>(lead), f.size());
    int32_t k = 0;
    int keepA = -1, keepD = -1;
    for (size_t a = 0; a < 2 && a < end; ++a) {
      if (!f[a]) continue;
      // Numbers the checked pairs action by action. With flags 0, 1, 2 and 4 set the pairs are
      // (0,2), (0,4), (1,2), (1,4), and v = 2 keeps 1 and 2. A v beyond the last pair keeps none.
      for (size_t dd = 2; dd < end; ++dd)
        if (f[dd] && k++ == v) {
          keepA = static_cast<int>(a);
          keepD = static_cast<int>(dd);
        }
    }
    // Flags from end onwards are options, such as the two last ones of curling, and keep their
    // values.
    for (size_t i = 0; i < end; ++i) f[i] = static_cast<int>(i) == keepA || static_cast<int>(i) == keepD;
    return d;
  }
  size_t end = d->Kind == ekFlip ? std::min<size_t>(4, f.size()) : f.size();
  // k counts set flags only: with flags 1 and 3 set, v = 1 keeps flag 3.
  int32_t k = 0;
  for (size_t i = 0; i < end; ++i)
    if (f[i]) f[i] = k++ == v;
  return d;
}
