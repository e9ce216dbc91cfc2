// Glyph-by-glyph animation of a text: the transformer holds one glyph per
// glyph bitmap of the text, gives every glyph a time window for the in phase
// and one for the out phase, and for a time turns each glyph's progress into
// drawing parameters through a glyph animator. The schedule comes from a
// rules document in JSON: durations (percent of the time range), the glyph
// style of each phase and ordering rules by glyph ("gl"), word ("wd") and
// line ("ln"). Times are fractions of the text object's own time range.
//
// A transformer is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "documents/json/tqJSON.h"
#include "imaging/geometry/tqFloatTypes.h"
#include "imaging/tqRects.h"
#include "text/vector/tqTextTransformUtils.h"

struct TGlyphRange {
  int32_t Start = 0;
  int32_t Count = 0;
};

// Ranges by line or word number; Count is the highest number used plus one.
struct TGlyphRangeList {
  std::vector<TGlyphRange> Items;
  int32_t Count = 0;
  // Widens range Number to cover Index.
  void Include(int32_t Number, int32_t Index);
  TGlyphRange Get(int32_t Number) const;
  void Clear();
};

struct TTimeWindow {
  double Start = 0;
  double End = 0;
};

class TTextTransformer;
class TGlyphAnimator;

struct TGlyphWindow {
  double Start = 0;
  double End = 0;
  double Scale = 0;
};

class TGlyphTransform : public TRefObject {
 public:
  TTextTransformer* Owner = nullptr;
  int32_t Index = 0;
  TFloatPoint Size{0, 0};  // the glyph image's width and height
  TPoint Position;         // the glyph bitmap's top-left in the text
  int32_t Word = 0, IndexInWord = 0, Line = 0, IndexInLine = 0;
  TGlyphWindow Window[2];
  double Progress[2] = {1.0, 0.0};
};

struct TAnimateOrderParams {
  uint8_t Dir = 0;  // 0 forward, 1 backward, 2 from the middle out, 3 from the ends in, 4 all at once
  float Time = 0;   // fraction of the window one slot spends
};

// Orders a glyph range within a window for a phase.
using TGlyphOrderFunc = std::function<void(const TGlyphRange& Range, const TTimeWindow& Window, int32_t Phase)>;

class TAnimateRule : public TRefObject {
 public:
  TTextTransformer* Owner = nullptr;
  TRefPtr<TAnimateRule> Next;  // the rule it wraps
  uint8_t Level = 0;           // 0 glyph, 1 word, 2 line
  bool Valid = false;
  uint8_t SplitLevel = 0;
  std::vector<TAnimateOrderParams> Entries;
  int32_t GroupCount = 1;
  TGlyphOrderFunc NextOrder;

  void Order(const TGlyphRange& Range, const TTimeWindow& Window, int32_t Phase);

 protected:
  void Cleanup() override;
};

struct TTransformPhase {
  int32_t Index = 0;         // 0 in, 1 out
  int32_t PresetIndex = -1;  // the glyph style preset, -1 for a custom style
  bool Reversed = false;     // an out phase whose Mirror is false
  bool Mirror = false;
  double Duration = 0;  // fraction of the time range; 0 is off
  TRefPtr<TAnimateRule> Rules;
  TGlyphOrderFunc Order;
  TRefPtr<TGlyphAnimator> Animator;
};

// Slot arithmetic of a rule entry (n items, window length L).
int32_t GlyphSlotCount(uint8_t Dir, int32_t N);
double GlyphSlotLength(float Time, int32_t M, double L);
int32_t GlyphSlotIndex(uint8_t Dir, int32_t I, int32_t N);
TTimeWindow GlyphSlotWindow(int32_t Slot, int32_t M, double D, const TTimeWindow& Window);

// The built-in rules (one line of JSON with unquoted member names).
extern const char kBuiltInTextRules[];

class TTextTransformer : public TRefObject {
 public:
  // Takes over one reference of Rules; nil takes the built-in rules.
  explicit TTextTransformer(TJSONItem* Rules);

  int32_t Count = 0;
  std::vector<TRefPtr<TGlyphTransform>> Glyphs;
  std::vector<TGlyphDrawParams> Params;  // one per glyph
  TGlyphRangeList LineRanges, WordRanges;
  TRefPtr<TJSONItem> Rules;
  double TimeStart = 0, TimeEnd = 0, TimeScale = 0;
  double Time = 0;
  int32_t Mode = 0;
  TTransformPhase Phase[2];

  TGlyphTransform* AddGlyph(const TFloatPoint& Size, const TPoint& Position, int32_t Line, int32_t Word);
  void Reschedule();
  void SetTimeRange(double Start, double End);
  void SetTime(float Time);
  bool InTimeRange(double Time) const { return TimeStart <= Time && Time <= TimeEnd; }
  void Clear();

  // Gives a glyph a window for a phase (the order rules end here).
  void SetGlyphWindow(int32_t Glyph, const TTimeWindow& Window, int32_t Phase);
  // Numbers of the items of a level (0 glyph, 1 word, 2 line) covered by a
  // glyph range, and the glyph range of one item within it.
  void LevelItems(uint8_t Level, const TGlyphRange& Range, int32_t& First, int32_t& N) const;
  TGlyphRange ItemRange(uint8_t Level, int32_t Number, const TGlyphRange& Within) const;

 protected:
  void Cleanup() override;

 private:
  void SetupPhase(int32_t P);
  TRefPtr<TAnimateRule> CreateRule(uint8_t Level, const String& Source, bool ReverseDirs);
  void ResetParams(int32_t Glyph, float Amount);
};

// Parses Text; a text that is not valid JSON gives the built-in rules (and
// the factor is not applied). A factor above 0 and not 1 multiplies
// "in.dur" and "out.dur" (each only when above 0).
TRefPtr<TTextTransformer> CreateTextTransformer(const String& Text, double DurationFactor);
