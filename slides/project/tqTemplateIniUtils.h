// The vocabulary with which presets and templates address parts of a project
// document: paths of object names ending in a key ("MainVideo:FileName"),
// the slide timing keys of the "Times" section ("opt_synchpos1", ...), the
// "##" number mark in names, and the tables of key kinds, property kinds and
// object kinds that template descriptions are written in.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "documents/ini/tqIni.h"

enum TTemplateKeyType : int32_t { ktKeyPoint, ktShadow, ktFont, ktText, ktImage, ktAutoKey };

enum TPropertyTypes : int32_t {
  ptPan,
  ptZoom,
  ptRotate,
  ptOpacity,
  ptText,
  ptFont,
  ptShadow,
  ptAutoKey,
  ptAutoImage,
  ptOpenImage,
  ptAutoMainImage
};

enum TKIVObjectTypes : int32_t {
  kivSlide,
  kivKeyPoint,
  kivText,
  kivButton,
  kivImage,
  kivBox,
  kivMainImage,
  kivVideo,
  kivMainVideo,
  kivViewPort,
  kivMask,
  kivUnknown
};

// "KeyPoint", "Shadow", "Font", "Text", "Image", "AutoKey" in enumeration
// order.
const std::vector<String>& TemplateKeyTypeNames();
// "Pan", "Zoom", ... "AutoMainImage" in enumeration order.
const std::vector<String>& PropertyTypeNames();
// The project keys a property kind stands for ("ScaleX", "ScaleY" for
// ptZoom; none for ptAutoKey). Empty for a value outside the enumeration.
const std::vector<String>& PropertyTypeKeys(TPropertyTypes Type);
// The upper-case type words "SLIDE", "KEYPOINT", "TEXT", "BUTTON", "IMAGE",
// "BOX", "MAINIMAGE", "MAINVIDEO", "VIDEO", "VIEWPORT", "MASK" in that order
// (longer words before the words they end in, for callers that search a
// name for them).
const std::vector<String>& KIVObjectTypeWords();
// The word of an object kind ("VIDEO" for kivVideo); empty for kivUnknown.
String KIVObjectTypeWord(TKIVObjectTypes Type);
// The kind whose word equals Word ignoring case; kivUnknown for any other.
TKIVObjectTypes KIVObjectTypeOfWord(const String& Word);

// The keys that name files: "ImageName", "Picture", "FileName".
const std::vector<String>& TemplateFileKeys();
// The prefix of preset mask names, in both cases.
extern const char16_t* const PresetedMaskPrefixUpper;  // "PRESETEDMASK:"
extern const char16_t* const PresetedMaskPrefixLower;  // "presetedmask:"

// The item at a path of object names ending in a key name, below List:
// an empty path is List itself. The text before the first ":" names an
// object block of List (ignoring case); the rest is looked up inside the
// first such block that answers, so a later block of the same name is tried
// when an earlier one lacks the rest. When no block answers, the whole path
// is a key name of List (colons and all): found, or with Create made. With
// Create an item that the path already reaches is found first, whichever of
// several blocks of one name holds it; what is missing is made below the
// first block of each name. Nil for a nil List, or when nothing is found (or
// a key with a line break would be made).
TIniItem* FindByPath(TIniList* List, const String& Path, bool Create);
// FindByPath without creating, when the item is an object block.
TIniObject* FindObjectByPath(TIniList* List, const String& Path);
// FindByPath when the item is a key=value item; nil when the path ends at an
// object block, whose value is its class name and must not be written as a
// key's value.
TIniItem* FindValueByPath(TIniList* List, const String& Path, bool Create);
// Not empty, not beginning with a backslash, no ":": a key of a list itself
// rather than a path.
bool IsPlainKeyName(const String& Text);

// The integer under "opt_synchpos" + Index (0 when absent or no number).
int32_t GetSynchPos(TIniList* Times, int32_t Index);
// How many of "opt_synchpos1", "opt_synchpos2", ... are present without a
// gap.
int32_t CountSynchPos(TIniList* Times);
// GetSynchPos(Index) - GetSynchPos(Index - 1), 0 when negative (and at most
// the largest 32-bit integer).
int32_t GetSlideDuration(TIniList* Times, int32_t Index);

// When the first "#" of Text starts a run of exactly two, the text with the
// two replaced by Insert; else Text unchanged.
String ReplaceDoubleHash(const String& Text, const String& Insert);
