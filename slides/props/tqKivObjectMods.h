// Object modifiers: a formula attached to a key frame that replaces the value
// of one animated property, or the time fraction of one property group, while
// the show plays (move along a sine, ease a zoom with a Bezier curve, follow
// another property). A modifier is an object filter whose node holds the
// formula ("fn"), its destination ("dst") and its parameters; it compiles the
// formula once per revision and evaluates it per frame without allocating.
//
// A modifier whose formula is missing, too long, does not compile, or leaves
// other than one finite value passes the value through unchanged (and logs
// that once), so that a broken formula never makes an object vanish or jump
// to the origin.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "slides/props/tqCalc.h"
#include "filters/tqKivObjectFilters.h"

// The value a modifier is applied to ("value" in its formula).
class TValueGetter : public TCalcFunc {
 public:
  TValueGetter() : TCalcFunc(String(), 0, false) {}
  double Value = 0;
  void Calculate(TCalcStack& stack) override { stack.Push(Value); }
};

// Resolves a property name ("Pos.X") into a function object that pushes its
// current value, or with isTime a group name ("Pos") into one that pushes the
// group's local time fraction; nil when unknown.
using TModFieldLookup =
    std::function<TRefPtr<TCalcFunc>(const TByteString& text, int32_t start, int32_t count, bool isTime)>;

// Longest formula that is compiled, in bytes.
constexpr int32_t MaxModFormulaBytes = 256;

class TKivObjectMod : public TObjectFilter {
 public:
  TKivObjectMod();

  TCalcCmdList Commands;
  TCalcStack Stack;
  int32_t ParamCount = 0;
  TFilterParamInfoArray Params;
  bool ParamsLoaded = false;
  TRefPtr<TValueGetter> ValueGetter;
  int32_t TargetIndex = 0;
  TByteString Dst;
  TModFieldLookup FieldLookup;
  bool IsTimeTarget = false;
  // The reason the last Prepare failed (compiler message), for the log.
  String FailureText;

  double Apply(double value) override;
  bool Prepare() override;
  uint8_t GetKind() override { return fkValue; }
  int32_t GetParamCount() override;
  TFilterParamInfoArray GetParams() override;
  String GetCaption() override;
  int32_t SetParamValue(int32_t index, const String& text) override;

 protected:
  void Cleanup() override;

 private:
  TRefPtr<TCalcFunc> LookupName(const TByteString& text, int32_t start, int32_t count);
  void LoadParams();
  void LogPassThrough(const char16_t* why);
  bool LoggedPassThrough_ = false;
};

// Registers the functions modifier formulas use beyond the built-ins
// ("QSplineGraph"); done once, on the first modifier made.
void RegisterModifierFunctions();

// The range of indices in use of a modifier list: First inclusive, Last
// exclusive; empty is (255, 0).
struct TModRange {
  uint8_t First = 255;
  uint8_t Last = 0;
  bool IsEmpty() const { return First >= Last; }
};

// Per-property slots of modifier chains; each slot's head owns its chain.
class TModList {
 public:
  TModList() = default;
  TModList(const TModList&) = delete;
  TModList& operator=(const TModList&) = delete;
  ~TModList() { Clear(); }

  // Takes over the caller's reference; the modifier already at index is
  // linked behind the new one. Indices from 255 on are refused (released).
  void Put(int32_t index, TKivObjectMod* mod);
  TKivObjectMod* Get(int32_t index) const;
  // Takes the chain at index out of the list (the caller owns it).
  TKivObjectMod* Take(int32_t index);
  static bool InRange(int32_t index, const TModRange& range) { return range.First <= index && index < range.Last; }
  static void MergeRange(TModRange& range, const TModRange& other);
  void MergeListRange(TModRange& range) const;
  void Clear();

  std::vector<TKivObjectMod*> Items;
  TModRange Range;
};

// The index of the last "." in text[start, start + count), or start + count.
int32_t LastDotPos(const TByteString& text, int32_t start, int32_t count);
