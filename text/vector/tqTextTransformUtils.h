// Glyph text animation: a glyph style keeps, per operation (Pan, Zoom,
// Rotate, Center, Opacity, Blur), a list of keys on a shared list of key
// times. TGlyphAnimator eases a glyph's progress, interpolates the
// operation values between keys and turns them into the transform of one
// glyph. Styles are stored as JSON data ("TextGlyphStyle"): ten built-in
// presets are made in code, others are named presets of the preset stores.
//
// An animator keeps the values of its last evaluation: Evaluate and
// GetDrawParams are called in pairs, by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "documents/json/tqJSON.h"
#include "imaging/geometry/tqFloatTypes.h"

// Operation numbers.
enum : uint8_t { goPan = 1, goZoom = 2, goRotate = 3, goCenter = 4, goOpacity = 5, goBlur = 6 };
constexpr uint8_t GlyphOpCount = 6;

struct TGlyphOpInfo {
  String Key;      // the JSON key: "pan", "sz", "rot", "ctr", "op", "blr"
  String Caption;  // "Pan", "Zoom", "Rotate", "Center", "Opacity", "Blur"
  uint8_t Op = 0;
  int32_t ValueCount = 0;
  int32_t Default = 0;
  int32_t Min = 0;
  int32_t Max = 0;
  String Axes;  // axis letters of the values: "CYX" for Rotate
};

// The shared description of an operation; nil outside 1..6.
const TGlyphOpInfo* GetGlyphOpInfo(uint8_t Op);
// The operation of a JSON key (exact); 0 when none.
uint8_t FindGlyphOp(const String& Key);

// Smoothing values; any other value counts as linear.
enum : uint8_t { gsLinear = 0, gsEaseIn = 1, gsEaseOut = 2, gsEaseInOut = 3 };

class TGlyphAnimator;
class TGlyphParamList;

// One key: three values of an operation on a key time.
class TGlyphParam : public TRefObject {
 public:
  TGlyphAnimator* Animator = nullptr;  // nil once detached
  int32_t KeyTime = 0;                 // index into the animator's KeyTimes
  TGlyphParamList* List = nullptr;
  int32_t ListIndex = 0;
  float Values[3] = {0, 0, 0};

  void SetValues(float X, float Y, float Z);
  // The time of its key-time index (0 when detached).
  double Time() const;
};

// The keys of one operation, sorted by time; keys of equal times keep the
// order in which they were added.
class TGlyphParamList : public TRefObject {
 public:
  explicit TGlyphParamList(const TGlyphOpInfo* Op) : Op(Op) {}

  const TGlyphOpInfo* Op;
  std::vector<TRefPtr<TGlyphParam>> Keys;
  int32_t Count = 0;
  TGlyphParamList* Next = nullptr;  // the evaluation chain

  // Takes over one reference of Param.
  void Add(TGlyphParam* Param);
  // The key a at or before E and its successor b (nil when a is the last),
  // and the fraction of E between them.
  void FindSegment(double E, int32_t& Index, double& Fraction);
  // Values at E; Reset holds the operation's values when no key acts.
  void Interpolate(double E, float* Values, const float* Reset);
  // Detaches and releases every key.
  void Clear();

 protected:
  void Cleanup() override;
};

struct TGlyphDrawParams {
  float Alpha = 0;  // 0..1
  float X = 0;      // where the glyph's transform centre goes
  float Y = 0;
  float Z = 0;
  float CenterX = 0;  // the transform centre inside the glyph box
  float CenterY = 0;
  T3DPoint AxisX{1, 0, 0};
  T3DPoint AxisY{0, 1, 0};
  float Blur = 0;
};

class TGlyphAnimator : public TRefObject {
 public:
  // Loads Data when given; when that added no key (or there was none), a
  // key time 0 with an Opacity key (0, 0, 0): every glyph fades in.
  explicit TGlyphAnimator(TJSONItem* Data = nullptr);

  TRefPtr<TGlyphParamList> Lists[GlyphOpCount + 1];  // by operation; slot 0 stays empty
  float Values[GlyphOpCount + 1][3] = {};            // of the last evaluation
  TGlyphParamList* Chain = nullptr;
  bool ChainDirty = false;
  int32_t KeyCount = 0;
  double Eased = 0;
  double Progress = 0;
  uint8_t Smoothing = gsLinear;  // "sm"
  std::vector<double> KeyTimes;  // "kf"
  int32_t PresetIndex = -1;
  bool Reverse = false;   // mirrors the directions
  float GlyphAspect = 0;  // "glasp": above 0, the horizontal unit follows the glyph height

  // Clear, then "sm", "glasp", "kf" and the keys of "par" of an object.
  void LoadFromJSON(TJSONItem* Data);
  // The UTF-8 of Text as JSON; false (and nothing loaded) when it does not
  // parse or is not an object.
  bool LoadFromText(const String& Text);
  // The style as a new JSON object (one reference for the caller).
  TJSONItem* SaveToJSON();

  // A new key of the operation (1..6) on the key-time index (borrowed; the
  // animator owns it); nil for another operation.
  TGlyphParam* AddParam(uint8_t Op, int32_t KeyTime);
  int32_t AddKeyTime(double Time);
  // KeyTimes[I] inside the list, else 1.0 for I > 0 and 0.0 for I <= 0.
  double GetKeyTime(int32_t I) const;
  void Clear();

  // Eases the progress T (0..1) and computes the values of every operation.
  void Evaluate(double T);
  // The transform of a glyph at Origin with the size W x H from the values
  // of the last Evaluate; the identity (at alpha 0 or 1) at either end.
  void GetDrawParams(TGlyphDrawParams& Params, int32_t OriginX, int32_t OriginY, float W, float H);

 protected:
  void Cleanup() override;

 private:
  void BuildChain();
};

// The eased progress of T by a smoothing value.
double EaseGlyphProgress(uint8_t Smoothing, double T);

// Index 0..9 of a built-in style ("Fade", "ZoomIn", "ZoomOut", "ZoomRotate",
// "SlideUp", "SlideDown", "SlideLeft", "SlideRight", "RotateX", "RotateY";
// exact names); -1 for any other name.
int32_t FindGlyphStylePreset(const String& Name);
// The JSON data of a style (one reference for the caller): a built-in one,
// else the named preset of section "TextGlyphStyle" in the preset stores;
// nil when there is none or its data do not load. Index gets
// FindGlyphStylePreset of the name.
TJSONItem* GetGlyphStylePreset(const String& Name, bool Reverse, int32_t& Index);
