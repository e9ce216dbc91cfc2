/*
 * Carries transition and background settings of older projects through three stages.
 * ConvertGlobalTransitions and ConvertSlideTransition pack scattered keys into an AnEffect block
 * as comma-separated flags and numbers, driven by the same tables. ConvertCustomTransitions then
 * replaces effect file names by GUIDs of sections in the document, and ConvertTransitionBlocks
 * unpacks the values into named keys and child blocks. A slide still reads opt_fx_smoothline and
 * the opt_fx_custom keys of [main], which the global step deletes, so slides have to be converted
 * before [main]. Packed values are matched by position, so the field orders of the tables have to
 * agree.
 */
#include "projects/converters/KivConvertTransitions.h"

#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/zqTypes.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "projects/converters/KivConvertTools.h"
#include "content/tqKivFileAccessor2.h"
#include "slides/objects/tqKivPropTexts.h"
#include "slides/project/tqKivUtils.h"

using namespace kivconv;

namespace {

// Deletes every key of the name through the list's hash: the loops over
// custom entries delete one key per entry, and a scan of the whole list for
// each would grow with the square of the entries.
void Drop(TIniList* list, const String& key) {
  while (TIniItem* item = TIniList::FindValue(list, key)) DeleteItem(item);
}

void Log(const String& text) { GetDebugLog()->Add(u"Project converter: " + text); }

// ---- numbers of packed values ----

// A number as older programs stored it: "." or "," as the point, or an
// integer in any of the integer notations; false for anything else.
bool ParseNumber(const String& raw, double& value) {
  String t = TrimSpaces(raw);
  if (t.empty()) return false;
  // Integers are tried first; after that a comma is read as the decimal point, so "0,35" gives
  // 0.35. value is written only on success, so a failure leaves the caller's number as it was.
  int32_t i = 0;
  if (TryStrToInt(t, i)) {
    value = i;
    return true;
  }
  for (char16_t& c : t)
    if (c == u',') c = u'.';
  double d = 0;
  if (!TryStrToFloat(t, d) || !std::isfinite(d)) return false;
  value = d;
  return true;
}

// A number that is not finite becomes 0, which keeps its field in the packed value.
String NumberText(double value) { return std::isfinite(value) ? FloatToValueText(value) : String(u"0"); }

// A field copied as a number: empty when the key is absent or holds no
// number, so that a stray "," can never add a field to the packed value.
String PlainField(const TIniList* list, const String& key) {
  double v = 0;
  return ParseNumber(ReadStr(list, key), v) ? NumberText(v) : String();
}

// A field scaled on the way: value (def when absent or no number) x factor.
String ScaledField(const TIniList* list, const String& key, double factor, double def) {
  double v = 0;
  // The default is in the old unit and is scaled as well: a missing opt_fx_broomoffset gives 20 *
  // 0.01 = 0.2.
  if (!ParseNumber(ReadStr(list, key), v)) v = def;
  return NumberText(v * factor);
}

// Copies the raw value of a key when the source has it.
void CopyRaw(TIniList* to, const String& toKey, const TIniList* from, const String& fromKey) {
  if (HasKey(from, fromKey)) SetStr(to, toKey, ReadStr(from, fromKey));
}

// An index past the end reads as empty, so a value with too few fields needs no test by the
// caller.
String Field(const std::vector<String>& fields, size_t i) { return i < fields.size() ? fields[i] : String(); }

// The text after the first ",": a custom entry's file name, which may hold
// commas of its own.
String AfterFirstComma(const String& text) {
  size_t comma = text.find(u',');
  // "1,a,b.txt" gives "a,b.txt"; a value without a comma gives an empty text.
  return comma == String::npos ? String() : text.substr(comma + 1);
}

// ---- flag tables ----

// A source flag: the old key opt_fx_eff<Key> (slide class Key - 1) with one
// of the variants.
struct TAtom {
  // Key 12 means opt_fx_eff12 in [main] and Effect_Class 11 in a slide.
  int32_t Key;
  // Each character is one variant, and a single match is enough to set the flag position.
  const char* Variants;
};
using TPosition = std::vector<TAtom>;
using TFlagString = std::vector<TPosition>;

// Each position of Action and Direction becomes one character, 0 or 1, of the packed text.
struct TFlagKind {
  const char16_t* Name;
  TFlagString Action;     // empty for kinds without action flags
  TFlagString Direction;
};

// The list order is the output order, so variant 4 gives 1000, 2 gives 0100, 1 gives 0010 and 3
// gives 0001.
TFlagString FourVariants(int32_t key) { return {{{key, "4"}}, {{key, "2"}}, {{key, "1"}}, {{key, "3"}}}; }

// Several old keys can feed one kind, and the order of the positions fixes the order of the
// digits, so reordering a row changes what the packed values mean. For hourhand, key 12 with
// variant c sets the second action position and the eighth direction position, which packs as
// 01,000000010.
const std::vector<TFlagKind>& FlagKinds() {
  static const std::vector<TFlagKind> kinds = {
      {u"hourhand",
       {{{12, "12345678"}, {4, "1"}}, {{12, "abcdefgh"}, {4, "2"}}},
       {{{12, "8h"}}, {{12, "1a"}}, {{12, "5e"}}, {{12, "4d"}}, {{4, "12"}}, {{12, "2b"}}, {{12, "7g"}},
        {{12, "3c"}}, {{12, "6f"}}}},
      {u"shapes",
       {{{5, "1"}, {6, "1"}, {7, "1"}}, {{5, "2"}, {6, "2"}, {7, "2"}}},
       {{{5, "12"}}, {{6, "12"}}, {{7, "12"}}}},
      {u"gates",
       {},
       {{{8, "1"}}, {{8, "3"}}, {{9, "1"}}, {{9, "3"}}, {{8, "2"}}, {{8, "4"}}, {{9, "2"}}, {{9, "4"}}}},
      {u"page",
       {},
       {{{11, "2"}}, {{10, "4"}}, {{11, "3"}}, {{10, "2"}}, {{10, "1"}}, {{11, "4"}}, {{10, "3"}}, {{11, "1"}}}},
      {u"push", {}, FourVariants(13)},
      {u"slide", {}, FourVariants(14)},
      {u"flip", {}, FourVariants(17)},
      {u"swap", {}, FourVariants(18)},
      {u"curling",
       {{{15, "1234"}, {16, "1234"}}, {{15, "5678"}, {16, "5678"}}},
       {{{16, "15"}}, {{15, "26"}}, {{16, "26"}}, {{15, "15"}}, {{15, "37"}}, {{16, "48"}}, {{15, "48"}},
        {{16, "37"}}}},
  };
  return kinds;
}

// The comparison is exact. Names without a row, such as dissolve, mosaic and quick, give null, and
// ConvertSlideTransition uses that to leave out their parameters.
const TFlagKind* FindFlagKind(const String& name) {
  for (const TFlagKind& k : FlagKinds())
    if (name == k.Name) return &k;
  return nullptr;
}

// Whether source flag key:variant is set.
using TFlagTest = std::function<bool(int32_t key, char variant)>;

String FlagText(const TFlagString& flags, const TFlagTest& test) {
  String out;
  for (const TPosition& position : flags) {
    // A position is on as soon as one of its atoms matches; the variants after that are not
    // tested.
    bool on = false;
    for (const TAtom& atom : position)
      for (const char* v = atom.Variants; *v && !on; ++v) on = test(atom.Key, *v);
    out += on ? u'1' : u'0';
  }
  return out;
}

// Action and direction of a flag kind, as the first fields of its packed
// value ("action,direction" or "direction").
String FlagFields(const String& kind, const TFlagTest& test) {
  const TFlagKind* k = FindFlagKind(kind);
  if (!k) return String();
  // Kinds without action flags get no leading comma, so push with variant 1 packs as 0010 and not
  // as ,0010.
  String out = k->Action.empty() ? String() : FlagText(k->Action, test) + u",";
  return out + FlagText(k->Direction, test);
}

// The fields after the flags, per kind, from the global and the slide keys.
struct TFieldSource {
  const char16_t* GlobalKey;
  const char16_t* SlideKey;
  double Factor;  // 0: copied as it is
  // Used when Factor is not 0, and given in the old unit, before scaling.
  double Default;
};

// Fields are listed in the order in which they follow the flags, and this must match the later
// names in KindBlocks: the curling row has six entries for the six names from pipe to 3dvolume.
const std::vector<std::pair<const char16_t*, std::vector<TFieldSource>>>& KindFields() {
  static const std::vector<std::pair<const char16_t*, std::vector<TFieldSource>>> fields = {
      {u"hourhand", {{u"opt_fx_broomoffset", u"EffectBroomOffset", 0.01, 20}}},
      {u"shapes", {{u"opt_fx_center_x", u"EffectCenterX", 0, 0}, {u"opt_fx_center_y", u"EffectCenterY", 0, 0}}},
      {u"curling",
       {{u"opt_fx_rollvariants", u"EffectRollVariants", 0, 0},
        {u"opt_fx_rolldiameter", u"EffectRollDiameter", 0.001, 400},
        {u"opt_fx_rollusebackcolor", u"EffectRollUseBackColor", 0, 0},
        {u"opt_fx_rollbackcolor", u"EffectRollBackColor", 0, 0},
        {u"opt_fx_roll3d", u"EffectRoll3D", 0, 0},
        {u"opt_fx_rollcurving", u"EffectRollCurving", 0, 0}}},
      {u"flip",
       {{u"opt_fx_flipcurving", u"EffectFlipCurving", 0, 0},
        {u"opt_fx_flipcenter", u"EffectFlipCenter", 0, 0},
        {u"opt_fx_flipsmooth", u"EffectFlipSmooth", 0, 0}}},
      {u"swap",
       {{u"opt_fx_swapdepth", u"EffectSwapDepth", 0, 0},
        {u"opt_fx_swapwidth", u"EffectSwapWidth", 0, 0},
        {u"opt_fx_swapmaxangle", u"EffectSwapMaxAngle", 0, 0}}},
      {u"mosaic",
       {{u"opt_fx_mosaic_dx", u"EffectMosaicDX", 0, 0},
        {u"opt_fx_mosaic_dy", u"EffectMosaicDY", 0, 0},
        {u"opt_fx_mosaic_sc", u"EffectMosaicSC", 0, 0}}},
  };
  return fields;
}

// Null for kinds without number fields, such as gates and dissolve; TailFields then adds nothing.
const std::vector<TFieldSource>* FieldsOf(const String& kind) {
  for (const auto& f : KindFields())
    if (kind == f.first) return &f.second;
  return nullptr;
}

// ", field, field ..." of a kind read from the list, by the global (global)
// or the slide key names.
String TailFields(const String& kind, const TIniList* list, bool global) {
  String out;
  if (const auto* fields = FieldsOf(kind))
    for (const TFieldSource& f : *fields) {
      const String key = global ? f.GlobalKey : f.SlideKey;
      // The comma goes in even when the field is empty, so later fields keep their place: a mosaic
      // row of 8, a missing key and 1 gives ,8,,1.
      out += u",";
      out += f.Factor != 0 ? ScaledField(list, key, f.Factor, f.Default) : PlainField(list, key);
    }
  return out;
}

// Must run after TailFields has read the same keys, with the same choice of global or slide names.
void DeleteTailKeys(TIniList* list, const String& kind, bool global) {
  if (const auto* fields = FieldsOf(kind))
    for (const TFieldSource& f : *fields) Drop(list, global ? f.GlobalKey : f.SlideKey);
}

String EffKey(int32_t n) { return u"opt_fx_eff" + IntToStr(n); }

// ---- transition blocks of the current form ----

struct TKindBlock {
  const char16_t* Kind;
  const char16_t* Key;
  const char16_t* Group;
  int32_t StdIdx;
  // When set, the block gets its own copy of the smoothline value of the effect.
  bool SmoothLine;
  std::vector<const char16_t*> Fields;  // names of the packed fields; one name: the whole value
};

// The names are matched by position with what FlagFields and TailFields write, so a name added or
// moved here needs the same change in FlagKinds or KindFields. The row order is also the order in
// which ConvertTransitionBlocks adds the blocks.
const std::vector<TKindBlock>& KindBlocks() {
  static const std::vector<TKindBlock> blocks = {
      {u"dissolve", u"checked", u"GroupBasic", 2, false, {u"checked"}},
      {u"hourhand", u"action,direction", u"GroupStandart", 4, true, {u"action", u"direction", u"offset"}},
      {u"shapes", u"action,direction", u"GroupStandart", 5, true, {u"action", u"direction", u"centerx", u"centery"}},
      {u"gates", u"direction", u"GroupStandart", 6, true, {u"direction"}},
      {u"page", u"direction", u"GroupStandart", 7, true, {u"direction"}},
      {u"mosaic", u"checked", u"GroupStandart", 8, false, {u"checked", u"cols", u"rows", u"appearence"}},
      {u"push", u"direction", u"GroupStandart", 9, false, {u"direction"}},
      {u"slide", u"direction", u"GroupStandart", 10, false, {u"direction"}},
      {u"curling", u"action,direction", u"GroupStandart", 11, false,
       {u"action", u"direction", u"pipe", u"radius", u"usecolor", u"color", u"usevolume", u"3dvolume"}},
      {u"flip", u"direction", u"Group3D", 12, false, {u"direction", u"3dvolume", u"spin_center", u"nonlinear_speed"}},
      {u"swap", u"direction", u"Group3D", 13, false, {u"direction", u"depth", u"distance", u"angle"}},
  };
  return blocks;
}

const TKindBlock* FindKindBlock(const String& ref) {
  for (const TKindBlock& b : KindBlocks())
    if (SameTextIgnoreCase(ref, b.Kind)) return &b;
  return nullptr;
}

// Writes the packed fields into a block by the kind's field names: a kind of
// one field takes the whole value, the others one field each (those the
// value has).
void WriteKindFields(TIniList* block, const TKindBlock& kind, const String& packed, size_t firstField) {
  if (kind.Fields.size() == 1) {
    SetStr(block, kind.Fields[0], packed);
    return;
  }
  std::vector<String> fields = SplitFields(packed, u',');
  // Splitting an empty text gives one empty field, which would otherwise be written as an empty
  // first key.
  if (packed.empty()) fields.clear();
  // With firstField 1, the mosaic value 1,8,6,2 writes cols 8, rows 6 and appearence 2. Names past
  // the last field get no key.
  for (size_t i = firstField; i < kind.Fields.size() && i < fields.size(); ++i) SetStr(block, kind.Fields[i], fields[i]);
}

// A custom block of the [main] transition block; nil for an empty GUID.
TIniObject* AddCustomBlock(TIniFile* document, TIniList* effect, const String& guid, const String& checked,
                           bool withSlide) {
  // The GUID is read from the document and becomes the name of the block, so a text of more than
  // one line is refused as well.
  if (guid.empty() || !TIniItem::IsSingleLine(guid)) return nullptr;
  TIniObject* block = AddBlock(effect, guid, u"custom");
  SetStr(block, u"group", u"GroupCustom");
  // ImportCustomEffect stores this name in the section of the effect, so the import has to come
  // before the block is made.
  SetStr(block, u"caption", ReadStr(FindEffectSection(document, guid), u"CustomEffectName"));
  SetStr(block, u"key", u"checked");
  SetStr(block, u"checked", checked);
  if (withSlide) SetStr(block, u"slide_1", guid);
  return block;
}

// The cap bounds the loops over custom entries when the stored count is damaged. A negative count
// passes unchanged and makes them run zero times.
int32_t CustomCount(const TIniList* list, const String& key) {
  int32_t n = ReadInt(list, key, 0);
  if (n > kMaxCustomTransitions) {
    Log(u"custom transition count " + IntToStr(n) + u" cut to " + IntToStr(kMaxCustomTransitions));
    n = kMaxCustomTransitions;
  }
  return n;
}

// The effect's background keys from an effect's [main] into a section or an
// entry block; customBg is the CustomEffBg that decides bstyle.
void WriteEffectBackground(TIniList* to, const TIniList* main, int32_t customBg) {
  // A customBg other than 0 gives style 4, whatever opt_bstyle says. The keys here are set without
  // a test, so one that main lacks ends up empty in the target and replaces what was there.
  SetStr(to, u"bstyle", customBg == 0 ? ReadStr(main, u"opt_bstyle") : String(u"4"));
  SetStr(to, u"bcolor", ReadInt(main, u"opt_bcolorStyle", 0) == 1 ? ReadStr(main, u"opt_bname")
                                                                   : ReadStr(main, u"opt_bcolor1"));
  SetStr(to, u"bcolor1", ReadStr(main, u"opt_bcolor1"));
  SetStr(to, u"bcolor2", ReadStr(main, u"opt_bcolor2"));
  SetStr(to, u"bfn", ReadStr(main, u"opt_bfn"));
  SetStr(to, u"bsize", ReadStr(main, u"opt_bsize"));
  SetStr(to, u"bcolorStyle", ReadStr(main, u"opt_bcolorStyle"));
}

// The folder of a path with its last separator ("\" or "/"); empty without one.
String FolderOf(const String& path) {
  size_t slash = path.find_last_of(u"\\/");
  return slash == String::npos ? String() : path.substr(0, slash + 1);
}

// A path that ends in a separator has an empty last component, which ImportCustomEffect tests for.
String LastComponent(const String& path) {
  size_t slash = path.find_last_of(u"\\/");
  return slash == String::npos ? path : path.substr(slash + 1);
}

// Only a regular file is an effect file: a device or a pipe named by a
// damaged project would block or read without end.
bool EffectFileExists(const String& name) {
  if (name.empty() || !FileExists(name)) return false;
  std::error_code error;
  // This form of the call reports a failure as false instead of throwing.
  return std::filesystem::is_regular_file(std::filesystem::path(UnicodeToUtf8(name)), error);
}

String SlashForm(String path) {
  for (char16_t& c : path)
    if (c == u'\\') c = u'/';
  return path;
}

}  // namespace

// ---- generation 22 ----

void ConvertGlobalTransitions(TIniList* main) {
  if (!main) return;
  TIniObject* effect = AddBlock(main, u"TheEffect", u"AnEffect");
  // When transitions are switched off, the flags and check marks become 0, while the number fields
  // keep their values.
  const bool enabled = ReadBool(main, u"opt_fx_enable", true);
  CopyRaw(effect, u"time", main, u"opt_fx_time");
  Drop(main, u"opt_fx_time");
  // Written even when the old key is missing, as 350 * 0.001 = 0.35, whereas the time above is
  // copied only when present.
  SetStr(effect, u"smoothline", ScaledField(main, u"opt_fx_smoothline", 0.001, 350));
  Drop(main, u"opt_fx_smoothline");
  Drop(main, u"opt_fx_enable");

  // Indexed by the old key number, so entries 0 and 1 stay empty. One kind can draw on several
  // keys, as shapes does on 5, 6 and 7.
  String values[19];
  for (int32_t n = 2; n <= 18; ++n) values[n] = ReadStr(main, EffKey(n));
  // A stored value lists its selected variants side by side, so several positions can be on at
  // once: the value 12 under key 13 gives 0110 for push.
  const TFlagTest test = [&](int32_t key, char variant) {
    return enabled && key >= 2 && key <= 18 && values[key].find(static_cast<char16_t>(variant)) != String::npos;
  };
  // dissolve and mosaic have no flag table, so their old text is taken over as it is, with 0 for
  // an empty one.
  auto whole = [&](int32_t n) { return !enabled || values[n].empty() ? String(u"0") : values[n]; };
  for (const char16_t* kind : {u"curling", u"dissolve", u"hourhand", u"shapes", u"gates", u"page", u"mosaic", u"push",
                               u"slide", u"flip", u"swap"}) {
    const String k = kind;
    String packed;
    if (k == u"dissolve")
      packed = whole(3);
    else if (k == u"mosaic")
      packed = whole(2) + TailFields(k, main, true);
    else
      packed = FlagFields(k, test) + TailFields(k, main, true);
    SetStr(effect, k, packed);
    // No two kinds share a field key, so deleting here takes nothing away from a later kind.
    DeleteTailKeys(main, k, true);
  }
  for (int32_t n = 2; n <= 18; ++n) Drop(main, EffKey(n));

  // The count is copied as written; the limit is applied by CustomCount wherever the number is
  // used.
  if (HasKey(main, u"opt_fx_custom_count")) SetStr(effect, u"custom_count", ReadStr(main, u"opt_fx_custom_count"));
  const int32_t count = CustomCount(main, u"opt_fx_custom_count");
  const std::vector<String> flags = SplitFields(ReadStr(main, u"opt_fx_eff19"), u',');
  for (int32_t i = 0; i < count; ++i) {
    // Entry i takes field i of opt_fx_eff19, so 1,0,1 marks entries 0 and 2. A missing or blank
    // field counts as 0.
    String flag = enabled ? TrimSpaces(Field(flags, static_cast<size_t>(i))) : String(u"0");
    if (flag.empty()) flag = u"0";
    const String key = u"opt_fx_custom" + IntToStr(i);
    // The flag holds no comma, so AfterFirstComma can later recover the file name even when the
    // name has commas.
    SetStr(effect, u"custom" + IntToStr(i), flag + u"," + ReadStr(main, key));
    Drop(main, key);
  }
  Drop(main, u"opt_fx_eff19");
  Drop(main, u"opt_fx_custom_count");
  Drop(main, u"opt_fx_eff1");
}

void ConvertSlideTransition(TIniList* slide, TIniList* main) {
  if (!slide) return;
  TIniObject* effect = AddBlock(slide, u"TheEffect", u"AnEffect");
  const bool own = ReadBool(slide, u"Pers_Effect", false);
  Drop(slide, u"Pers_Effect");
  // A slide without a transition of its own gets the class default and no further fields.
  if (!own) {
    SetStr(effect, u"EffectClass", u"default");
    return;
  }
  const int32_t c = ReadInt(slide, u"Effect_Class", 0);
  const int32_t t = ReadInt(slide, u"Effect_Type", 0);
  const String typeText = ReadStr(slide, u"Effect_Type");
  // A type is a number or a single letter: t serves the digit variants, letter the others. A type
  // that is no number leaves t at 0, a variant that no table lists.
  const char16_t letter = typeText.size() == 1 ? typeText[0] : 0;

  double smooth = 350;
  // The slide's own value counts when EffectUseSmoothline is set, otherwise the global one, which
  // must still be in main under its old key. A text that is no number falls back to 350.
  if (!ParseNumber(ReadBool(slide, u"EffectUseSmoothline", false) ? ReadStr(slide, u"EffectSmoothline")
                                                                 : ReadStr(main, u"opt_fx_smoothline"),
                   smooth))
    smooth = 350;
  const float smooth32 = static_cast<float>(smooth * 0.001);
  SetStr(effect, u"EffectSmoothline", std::isfinite(smooth32) ? FloatToValueText(smooth32) : String(u"0.35"));
  CopyRaw(effect, u"EffectTime", slide, u"EffectTime");
  Drop(slide, u"EffectUseSmoothline");
  Drop(slide, u"EffectSmoothline");
  Drop(slide, u"EffectTime");

  // A slide has one class and one type, so it selects one variant where [main] can select several:
  // class 12 with type 3 is true for key 13, variant 3, and packs as 0001.
  const TFlagTest test = [&](int32_t key, char variant) {
    if (c != key - 1) return false;
    if (variant >= '0' && variant <= '9') return t == variant - '0';
    return letter == static_cast<char16_t>(variant);
  };
  String kind;
  // A missing Effect_Class reads as 0 and gives quick. Class 18 leaves kind empty here, because
  // custom transitions are handled further down.
  switch (c) {
    case -1: kind = u"defowntime"; break;
    case 0: kind = u"quick"; break;
    case 1: kind = u"mosaic"; break;
    case 2: kind = u"dissolve"; break;
    case 3: case 11: kind = u"hourhand"; break;
    case 4: case 5: case 6: kind = u"shapes"; break;
    case 7: case 8: kind = u"gates"; break;
    case 9: case 10: kind = u"page"; break;
    case 12: kind = u"push"; break;
    case 13: kind = u"slide"; break;
    case 14: case 15: kind = u"curling"; break;
    case 16: kind = u"flip"; break;
    case 17: kind = u"swap"; break;
    default: break;
  }
  // defowntime and quick get a class but no EffectParams, as no branch below applies to them.
  if (!kind.empty()) {
    SetStr(effect, u"EffectClass", kind);
    if (kind == u"dissolve")
      SetStr(effect, u"EffectParams", u"1");
    else if (kind == u"mosaic")
      SetStr(effect, u"EffectParams", u"1" + TailFields(kind, slide, false));
    else if (FindFlagKind(kind))
      SetStr(effect, u"EffectParams", FlagFields(kind, test) + TailFields(kind, slide, false));
  }
  // These keys may go only after the packing above has read them. They are deleted whatever kind
  // the slide uses.
  for (const char16_t* k : {u"hourhand", u"shapes", u"curling", u"flip", u"swap"}) DeleteTailKeys(slide, k, false);
  if (c == 1) DeleteTailKeys(slide, u"mosaic", false);

  if (ReadStr(slide, u"Effect_Class") == u"18") {
    SetStr(effect, u"EffectClass", u"custom");
    // Effect_Type is the entry number here: type 2 takes its file name from opt_fx_custom2 in
    // [main], a key that ConvertGlobalTransitions deletes.
    SetStr(effect, u"EffectParams", ReadStr(main, u"opt_fx_custom" + typeText));
    CopyRaw(effect, u"CoverMode", slide, u"CoverMode");
    CopyRaw(effect, u"TransparentBg", slide, u"TransparentBg");
    CopyRaw(effect, u"CustomEffBg", slide, u"CustomEffBg");
  } else if (kind.empty()) {
    Log(u"slide transition class " + ReadStr(slide, u"Effect_Class") + u" is unknown; the slide keeps no kind");
  }
  for (const char16_t* k : {u"CoverMode", u"TransparentBg", u"CustomEffBg", u"Effect_Class", u"Effect_Type"})
    Drop(slide, k);
}

void ConvertSlideBackground(TIniList* slide) {
  if (!slide) return;
  if (ReadInt(slide, u"CustomEffBg", 0) > 0) SetStr(slide, u"bstyle", u"4");
  // Tested second, so a slide without Pers_Fon gets style 0 even when CustomEffBg has just set 4.
  // ConvertSlideTransition deletes CustomEffBg from a slide with its own transition, so the result
  // depends on which of the two steps runs first.
  if (!ReadBool(slide, u"Pers_Fon", false)) SetStr(slide, u"bstyle", u"0");
  // Read back after both changes, so a slide reset to 0 copies nothing. bname is taken as a number
  // for style 1 and as text for style 2.
  const int32_t style = ReadInt(slide, u"bstyle", 0);
  if (style == 1) SetInt(slide, u"bcolor", ReadInt(slide, u"bname", 0));
  if (style == 2) SetStr(slide, u"bfn", ReadStr(slide, u"bname"));
}

void ConvertMainBackground(TIniList* main) {
  if (!main) return;
  // opt_bname is split by style in the same way as bname of a slide, but no switch like Pers_Fon
  // resets the style first.
  const int32_t style = ReadInt(main, u"opt_bstyle", 0);
  if (style == 1) SetInt(main, u"opt_bcolor", ReadInt(main, u"opt_bname", 0));
  if (style == 2) SetStr(main, u"opt_bfn", ReadStr(main, u"opt_bname"));
}

// ---- generation 24 ----

bool ImportCustomEffect(TIniFile* document, const String& fileName, const TCustomEffectImport& how, String& guid) {
  // Cleared first, so a failed import leaves it empty. A file that exists but cannot be read still
  // counts as imported: it gets a GUID and a section without slide content, and the result is
  // true.
  guid.clear();
  if (!document) return false;
  String name = ExpandPathMacros(SlashForm(fileName));
  if (!EffectFileExists(name)) {
    const String folder = FolderOf(how.ProjectFileName);
    // Converted once more, because the project folder can bring backslashes of its own.
    const String beside = SlashForm(folder + LastComponent(name));
    // Without a project folder or a last component there is no second place to look.
    if (fileName.empty() || folder.empty() || LastComponent(name).empty() || !EffectFileExists(beside)) {
      Log(u"custom transition file \"" + fileName + u"\" not found");
      return false;
    }
    Log(u"custom transition file \"" + fileName + u"\" taken from \"" + beside + u"\"");
    name = beside;
  }
  TRefPtr<TIniFile> effect = MakeRef<TIniFile>();
  if (!effect->LoadFromFile(name)) Log(u"custom transition file \"" + name + u"\" could not be read; its slide is empty");
  guid = NewGuidText();
  TIniList* section = TIniFile::GetOrAddSection(document, u"effect_" + guid);
  if (TIniList* source = TIniFile::FindSection(effect.get(), u"slide1"); source && source != effect.get())
    for (int32_t i = 0; i < source->Count(); ++i) {
      // Items are cloned because the effect document is released at the end of this function. The
      // clone passes to the section, or is released here when Add refuses it.
      TIniItem* copy = source->Item(i)->Clone();
      if (TIniList::Add(section, copy) < 0) TRefObject::Release(copy);
    }
  const TIniList* m = TIniFile::FindSection(effect.get(), u"main");
  // A lookup that gives back the document itself counts as no section.
  if (m == effect.get()) m = nullptr;
  SetStr(section, u"opt_scr_width", ReadStr(m, u"opt_scr_width"));
  SetStr(section, u"opt_scr_height", ReadStr(m, u"opt_scr_height"));
  // Comes after the copy, so that CustomEffBg is read from the copied slide keys and the
  // background settings replace those of the slide.
  WriteEffectBackground(section, m, ReadInt(section, u"CustomEffBg", 0));
  SetStr(section, u"CustomEffTime", ReadStr(m, u"opt_synchpos1", u"2000"));
  SetStr(section, u"CustomEffectName", ReadStr(m, u"CustomEffectName"));
  // Called last, so that the conversion sees the section with its size, background, time and name
  // in place.
  if (how.ConvertSection) how.ConvertSection(section);
  return true;
}

void ConvertCustomTransitions(TIniFile* document, bool effectSource, const TCustomEffectImport& how) {
  TIniList* main = TIniFile::FindSection(document, u"main");
  if (!document || !main || main == document) return;
  TIniObject* effect = GetEffectObject(main, false);
  // Here the project is itself the source of an effect: its Slide1 becomes the effect section, and
  // the import loops below are not reached.
  if (effectSource) {
    TIniList* slide1 = TIniFile::FindSection(document, u"Slide1");
    if (slide1 == document) slide1 = nullptr;
    const String guid = NewGuidText();
    if (effect) {
      TIniObject* block = AddBlock(effect, guid, u"custom");
      SetStr(block, u"caption", ReadStr(main, u"CustomEffectName"));
      SetStr(block, u"group", u"GroupCustom");
      SetStr(block, u"key", u"checked");
      SetStr(block, u"slide_1", guid);
      SetStr(block, u"checked", u"1");
      WriteEffectBackground(block, main, ReadInt(slide1, u"CustomEffBg", 0));
      CopyRaw(block, u"TransparentBg", slide1, u"TransparentBg");
      CopyRaw(block, u"CustomEffBg", slide1, u"CustomEffBg");
    }
    if (slide1) {
      CopyRaw(slide1, u"opt_scr_width", main, u"opt_scr_width");
      CopyRaw(slide1, u"opt_scr_height", main, u"opt_scr_height");
      SetStr(slide1, u"CustomEffTime", ReadStr(main, u"opt_synchpos1", u"2000"));
      // The name carries the same GUID that the block stores in slide_1, which ties the two
      // together. The lookup by the old name is over by now, so the rename can come last.
      TIniItem::SetName(slide1, u"effect_" + guid);
    }
    return;
  }
  if (!effect) return;
  // Lets a slide that names the file of a global entry share its section instead of importing the
  // file again.
  std::vector<std::pair<String, String>> imported;  // file name, GUID
  const int32_t count = CustomCount(effect, u"custom_count");
  for (int32_t i = 0; i < count; ++i) {
    const String key = u"custom" + IntToStr(i);
    TIniItem* item = TIniList::FindValue(effect, key);
    if (!item) continue;
    const String value = TIniItem::GetString(item);
    const String file = AfterFirstComma(value);
    String guid;
    if (!ImportCustomEffect(document, file, how, guid)) {
      Log(u"global custom transition " + IntToStr(i) + u" (\"" + file + u"\") dropped");
      // This leaves a gap in the numbering, which ConvertTransitionBlocks passes over.
      Drop(effect, key);
      continue;
    }
    imported.emplace_back(file, guid);
    // The flag stays and everything after it is replaced, so "1,a,b.txt" becomes 1 and the GUID,
    // now in two plain fields.
    SetStr(effect, key, Field(SplitFields(value, u','), 0) + u"," + guid);
  }
  for (TIniList* slide : Slides(document)) {
    TIniObject* b = GetEffectObject(slide, false);
    if (!b || ReadStr(b, u"EffectClass") != u"custom") continue;
    const String file = ReadStr(b, u"EffectParams");
    String guid;
    for (const auto& [name, g] : imported)
      if (name == file) {
        guid = g;
        break;
      }
    // A file that belongs to no imported global entry is imported for this slide.
    if (guid.empty() && !ImportCustomEffect(document, file, how, guid)) {
      Log(u"slide custom transition \"" + file + u"\" replaced by dissolve");
      // The file name can stay in EffectParams, because the next stage reads no fields for a
      // dissolve slide and deletes the key.
      SetStr(b, u"EffectClass", u"dissolve");
      continue;
    }
    SetStr(b, u"EffectParams", guid);
  }
}

// ---- generation 25 ----

void ConvertTransitionBlocks(TIniFile* document) {
  TIniList* main = TIniFile::FindSection(document, u"main");
  if (main == document) main = nullptr;
  TIniObject* effect = GetEffectObject(main, false);
  if (effect) {
    // One value serves the whole effect until now; it is read before its key goes and then copied
    // into the kinds that have SmoothLine set.
    const String smooth = ReadStr(effect, u"smoothline", u"0.35");
    Drop(effect, u"smoothline");
    for (const TKindBlock& kind : KindBlocks()) {
      const String packed = ReadStr(effect, kind.Kind);
      TIniObject* block = AddBlock(effect, kind.Kind, kind.Kind);
      SetStr(block, u"caption", kind.Kind);
      SetStr(block, u"key", kind.Key);
      // The hourhand value 01,000000010,0.2 gives action 01, direction 000000010 and offset 0.2.
      // The packed text was read above, before its key is dropped at the end of the loop.
      WriteKindFields(block, kind, packed, 0);
      SetStr(block, u"group", kind.Group);
      SetInt(block, u"stdidx", kind.StdIdx);
      if (kind.SmoothLine) SetStr(block, u"smoothline", smooth);
      Drop(effect, kind.Kind);
    }
    const int32_t count = CustomCount(effect, u"custom_count");
    for (int32_t i = 0; i < count; ++i) {
      const String key = u"custom" + IntToStr(i);
      TIniItem* item = TIniList::FindValue(effect, key);
      if (!item) continue;
      // By now an entry is a flag and a GUID, as ConvertCustomTransitions left it; the flag
      // becomes checked in the new block.
      const std::vector<String> fields = SplitFields(TIniItem::GetString(item), u',');
      if (!AddCustomBlock(document, effect, Field(fields, 1), Field(fields, 0), true))
        Log(u"global custom transition " + IntToStr(i) + u" without a GUID dropped");
      Drop(effect, key);
    }
  }
  for (TIniList* slide : Slides(document)) {
    TIniObject* b = GetEffectObject(slide, false);
    if (!b) continue;
    if (HasKey(b, u"EffectTime")) SetStr(b, u"time", ReadStr(b, u"EffectTime"));
    Drop(b, u"EffectTime");
    if (HasKey(b, u"EffectSmoothline")) SetStr(b, u"smoothline", ReadStr(b, u"EffectSmoothline"));
    Drop(b, u"EffectSmoothline");
    // Noted before the key is deleted, so that a slide without EffectClass gets no ref, while an
    // empty class still gives an empty one.
    const bool hasRef = HasKey(b, u"EffectClass");
    String ref = ReadStr(b, u"EffectClass");
    const String params = ReadStr(b, u"EffectParams");
    const std::vector<String> fields = SplitFields(params, u',');
    // A dissolve slide gets no fields. Kinds with a single field, such as push, take just the
    // first field of the parameters, the others as many as the value has.
    if (const TKindBlock* kind = FindKindBlock(ref)) {
      if (SameTextIgnoreCase(ref, u"mosaic"))
        WriteKindFields(b, *kind, params, 1);  // field 0, checked, has no place in a slide
      else if (!SameTextIgnoreCase(ref, u"dissolve"))
        WriteKindFields(b, *kind, kind->Fields.size() == 1 ? Field(fields, 0) : params, 0);
    } else if (!ref.empty() && !SameTextIgnoreCase(ref, u"default") && !SameTextIgnoreCase(ref, u"defowntime") &&
               !SameTextIgnoreCase(ref, u"quick")) {
      // What remains is a custom transition, and its reference becomes the GUID from EffectParams.
      // When the effect of [main] has no block of that name, one is added with checked 0, so that
      // the reference has a block to point to.
      ref = Field(fields, 0);
      if (effect && !ref.empty() && !TIniList::FindObject(effect, ref)) AddCustomBlock(document, effect, ref, u"0", false);
    }
    // Known kinds, default, defowntime and quick arrive here with their class text unchanged.
    if (hasRef) SetStr(b, u"ref", ref);
    Drop(b, u"EffectClass");
    Drop(b, u"EffectParams");
  }
}
