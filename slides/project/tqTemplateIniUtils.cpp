/*
 * Finds and creates items of a nested ini document by colon-separated path, and holds the word
 * tables of template descriptions. The path functions all go through FindByPath, which runs
 * WalkPath once to search and, when that fails and creation is wanted, again to create.
 * FindObjectByPath and FindValueByPath then filter the result by kind of item. The timing
 * functions read numbered keys, and a duration is the difference of two neighbouring positions.
 */
#include "slides/project/tqTemplateIniUtils.h"

#include <algorithm>
#include <limits>

#include "core/text/tqCaseFolding.h"

const char16_t* const PresetedMaskPrefixUpper = u"PRESETEDMASK:";
const char16_t* const PresetedMaskPrefixLower = u"presetedmask:";

const std::vector<String>& TemplateKeyTypeNames() {
  static const std::vector<String> names = {u"KeyPoint", u"Shadow", u"Font", u"Text", u"Image", u"AutoKey"};
  return names;
}

const std::vector<String>& PropertyTypeNames() {
  static const std::vector<String> names = {u"Pan",     u"Zoom",      u"Rotate",    u"Opacity",
                                            u"Text",    u"Font",      u"Shadow",    u"AutoKey",
                                            u"AutoImage", u"OpenImage", u"AutoMainImage"};
  return names;
}

const std::vector<String>& PropertyTypeKeys(TPropertyTypes Type) {
  // The enumeration value is the row index, so a new property kind needs its row at the same
  // place. The empty row holds the place of ptAutoKey; without it ptAutoImage and the kinds after
  // it would get the wrong keys.
  static const std::vector<std::vector<String>> keys = {
      {u"Position"},
      {u"ScaleX", u"ScaleY"},
      {u"Angle"},
      {u"Opacity"},
      {u"Text"},
      {u"TextColor", u"TextColorHover", u"TextColorClick", u"FontName", u"FontStyle", u"TextAlign"},
      {u"ShadowEnable", u"ShadowColor", u"ShadowOpacity", u"ShadowAngle", u"ShadowDistance", u"ShadowSize",
       u"ShadowSpreadIndex"},
      {},
      {u"ImageName"},
      {u"ImageName"},
      {u"Picture"},
  };
  static const std::vector<String> none;
  const auto i = static_cast<size_t>(Type);
  // A negative value becomes a huge size_t, so this one comparison rejects both ends of the range.
  return i < keys.size() ? keys[i] : none;
}

const std::vector<String>& KIVObjectTypeWords() {
  // The order is not that of TKIVObjectTypes: index 7 is MAINVIDEO here, while 7 is kivVideo
  // there. Convert a word with KIVObjectTypeOfWord, not by casting its position.
  static const std::vector<String> words = {u"SLIDE",     u"KEYPOINT",  u"TEXT",  u"BUTTON",
                                            u"IMAGE",     u"BOX",       u"MAINIMAGE", u"MAINVIDEO",
                                            u"VIDEO",     u"VIEWPORT",  u"MASK"};
  return words;
}

String KIVObjectTypeWord(TKIVObjectTypes Type) {
  switch (Type) {
    case kivSlide: return u"SLIDE";
    case kivKeyPoint: return u"KEYPOINT";
    case kivText: return u"TEXT";
    case kivButton: return u"BUTTON";
    case kivImage: return u"IMAGE";
    case kivBox: return u"BOX";
    case kivMainImage: return u"MAINIMAGE";
    case kivVideo: return u"VIDEO";
    case kivMainVideo: return u"MAINVIDEO";
    case kivViewPort: return u"VIEWPORT";
    case kivMask: return u"MASK";
    default: return String();
  }
}

TKIVObjectTypes KIVObjectTypeOfWord(const String& Word) {
  // Relies on the kinds being consecutive with kivUnknown last.
  for (int32_t t = kivSlide; t < kivUnknown; ++t)
    if (SameTextIgnoreCase(Word, KIVObjectTypeWord(static_cast<TKIVObjectTypes>(t))))
      return static_cast<TKIVObjectTypes>(t);
  return kivUnknown;
}

const std::vector<String>& TemplateFileKeys() {
  static const std::vector<String> keys = {u"ImageName", u"Picture", u"FileName"};
  return keys;
}

namespace {

// No blocks are made, even with Create: for "A:B:C" in a list that has block A without a block B
// inside, the new item is a key named "B:C" in A.
TIniItem* WalkPath(TIniList* List, const String& Path, bool Create) {
  if (!List) return nullptr;
  // Also ends the recursion when the last name of the path was a block: that block is the answer.
  if (Path.empty()) return List;
  const size_t colon = Path.find(u':');
  const String head = colon == String::npos ? Path : Path.substr(0, colon);
  const String rest = colon == String::npos ? String() : Path.substr(colon + 1);
  // Each level descends into a block, so the recursion is as deep as the
  // document's nesting at most (the parser bounds it).
  for (TIniObject* o = TIniList::FirstObject(List); o; o = TIniList::NextObject(List, o)) {
    if (!SameTextIgnoreCase(TIniItem::GetName(o), head)) continue;
    if (TIniItem* found = WalkPath(o, rest, Create)) return found;
  }
  return Create ? TIniList::GetOrAddValue(List, Path) : TIniList::FindValue(List, Path);
}

}  // namespace

TIniItem* FindByPath(TIniList* List, const String& Path, bool Create) {
  // Making descends into the first block of each name; an item that a later
  // block of the same name already holds must be found first, or a value
  // written through the path would land in a new key beside it.
  if (TIniItem* found = WalkPath(List, Path, false)) return found;
  return Create ? WalkPath(List, Path, true) : nullptr;
}

TIniObject* FindObjectByPath(TIniList* List, const String& Path) {
  return dynamic_cast<TIniObject*>(FindByPath(List, Path, false));
}

TIniItem* FindValueByPath(TIniList* List, const String& Path, bool Create) {
  TIniItem* item = FindByPath(List, Path, Create);
  return item && item->IsValue() ? item : nullptr;
}

bool IsPlainKeyName(const String& Text) {
  return !Text.empty() && Text[0] != u'\\' && Text.find(u':') == String::npos;
}

int32_t GetSynchPos(TIniList* Times, int32_t Index) {
  return TIniItem::GetInteger(TIniList::FindIndexedValue(Times, u"opt_synchpos", Index), 0);
}

// Counts up from 1 and stops at the first gap: keys 1, 2 and 4 give 2. The limit keeps n + 1 from
// overflowing.
int32_t CountSynchPos(TIniList* Times) {
  int32_t n = 0;
  while (n < std::numeric_limits<int32_t>::max() && TIniList::FindIndexedValue(Times, u"opt_synchpos", n + 1)) ++n;
  return n;
}

// Positions 1000 and 3500 under 1 and 2 give 2500 for Index 2. Slide 1 is measured from 0 when
// there is no opt_synchpos0. The smallest Index has no predecessor in 32 bits, so 0 is used.
int32_t GetSlideDuration(TIniList* Times, int32_t Index) {
  // In 64 bits: two stored positions far apart must not overflow.
  const int64_t before = Index > std::numeric_limits<int32_t>::min() ? GetSynchPos(Times, Index - 1) : 0;
  const int64_t d = int64_t(GetSynchPos(Times, Index)) - before;
  return static_cast<int32_t>(std::clamp<int64_t>(d, 0, std::numeric_limits<int32_t>::max()));
}

String ReplaceDoubleHash(const String& Text, const String& Insert) {
  const size_t first = Text.find(u'#');
  if (first == String::npos) return Text;
  size_t end = first;
  while (end < Text.size() && Text[end] == u'#') ++end;
  // "Slide##" with "07" becomes "Slide07", but "a###" and "a#b##" stay as they are, since their
  // first runs are three and one long.
  if (end - first != 2) return Text;
  return Text.substr(0, first) + Insert + Text.substr(end);
}
