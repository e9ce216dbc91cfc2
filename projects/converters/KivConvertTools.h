// Small tree operations that the steps of the older-generation converter
// share: walking a slide's blocks, reading and writing keys with defaults,
// deleting and moving blocks. Classes and names compare without case.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "documents/ini/tqIni.h"

namespace kivconv {

// Whether the item is an object block of that class.
bool IsClass(const TIniItem* item, const char16_t* className);
bool IsKeyPoint(const TIniItem* item);
// The object blocks directly in the list, in document order (a copy: the
// caller may move or delete them while it walks).
std::vector<TIniObject*> ChildObjects(const TIniList* list);
// The first or last child block of that class, or nil.
TIniObject* FirstChildOfClass(const TIniList* list, const char16_t* className);
TIniObject* LastChildOfClass(const TIniList* list, const char16_t* className);
// Depth first (a block before its children) over the blocks below list;
// key points and what they hold are entered only with enterKeyPoints.
void WalkBlocks(TIniList* list, bool enterKeyPoints, const std::function<void(TIniObject* block)>& visit);
// The sections "Slide1", "Slide2", ... up to the first missing number.
std::vector<TIniList*> Slides(const TIniFile* document);
// Every section in document order.
std::vector<TIniList*> AllSections(const TIniFile* document);

// The highest n for which the list has a key (or, with sections, the
// document a section) named prefix + decimal n; 0 when none.
int32_t HighestIndex(const TIniList* list, const String& prefix, bool sections = false);

// Reads with defaults (the last key of a name counts).
String ReadStr(const TIniList* list, const String& key, const String& def = String());
int32_t ReadInt(const TIniList* list, const String& key, int32_t def);
double ReadFloat(const TIniList* list, const String& key, double def);
bool ReadBool(const TIniList* list, const String& key, bool def);
bool HasKey(const TIniList* list, const String& key);
// Sets (creating the key when missing).
void SetStr(TIniList* list, const String& key, const String& value);
void SetInt(TIniList* list, const String& key, int64_t value);
// Writes only a finite value; a NaN or an infinity leaves the key as it was
// (false), so no converted document carries "nan" or "inf".
bool SetFloat(TIniList* list, const String& key, double value);
// Deletes every key of that name (not blocks); true when one was there.
bool DeleteKey(TIniList* list, const String& key);
// Removes the item from its parent and releases it.
void DeleteItem(TIniItem* item);
// Moves the item to the end of target.
void MoveToEnd(TIniList* target, TIniItem* item);
// A new block at the end of parent's blocks (owned by parent).
TIniObject* AddBlock(TIniList* parent, const String& name, const String& className);
// Changes a block's class.
void SetClass(TIniObject* block, const String& className);

// The fields of a text between separators; an empty text is one empty
// field, and empty fields are kept.
std::vector<String> SplitFields(const String& text, char16_t separator);
// A key read as comma-separated floats ("" gives none).
std::vector<double> ReadFloatList(const TIniList* list, const String& key);
// Floats joined by ",", each with at most 16 decimals, trailing zeros and a
// bare point removed; empty when any value is not finite.
String FloatListText(const std::vector<double>& values);
// The decimal text of a float with at most 16 decimals ("" when not finite).
String FloatText(double value);
// A double in single precision, kept inside the float range (0 for a NaN).
float Single(double value);
// Nearest integer with halves to even, in single precision, kept inside
// the 32-bit range (0 for a NaN).
int32_t RoundHalfEven(float value);

}  // namespace kivconv
