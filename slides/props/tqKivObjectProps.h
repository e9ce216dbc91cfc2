// Property records of slide objects: the kind, the identity (a GUID), the
// child records, the key frames and the current values of the seventeen
// animated fields (placement, opacity, blur, framing). Given a time inside the
// slide, a record interpolates its fields between key frames, shapes them
// with the key frames' modifiers and hands the results to its slide object.
//
// Records outlive reloads: a reload matches child records by GUID (and key
// frames by position) and reuses them, so live slide objects keep theirs.
// A record belongs to the thread that renders its show and takes no locks.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/text/tqByteString.h"
#include "documents/ini/tqIni.h"
#include "filters/tqKivObjectFilters.h"
#include "slides/props/tqKivObjectMods.h"

enum TKivObjectType : uint8_t {
  pot_Unknown = 0,
  pot_Frame = 1,
  pot_Box = 2,
  pot_Splitter = 3,
  pot_StaticImage = 4,
  pot_AniImage = 5,
  pot_Text = 6,
  pot_Button = 7,
  pot_Video = 8,
  pot_MaskRoot = 9,
  pot_MaskStencil = 10,
  pot_MaskContent = 11,
  pot_Audio = 12,
  pot_RichText = 13,
};

// The type names of the kind table, by code ("" for 0 and 5).
extern const char16_t* const KivObjectTypeNames[14];
TKivObjectType ParseObjectType(const String& name);
TKivObjectType ParseObjectTypeRaw(const TByteString& name);

constexpr int32_t AnimGroupCount = 8;
constexpr int32_t AnimFieldCount = 17;
enum : int32_t { agOpacity = 0, agPos, agScale, agAngle, agCenter, agBlur, agColor, agFrame };
enum : int32_t {
  afOpacity = 0,
  afPosX,
  afPosY,
  afPosZ,
  afScaleX,
  afScaleY,
  afAngle,
  afAngleX,
  afAngleY,
  afCenterX,
  afCenterY,
  afBlur,
  afBlurDir,
  afBlurBokeh,
  afFrameS,
  afFrameX,
  afFrameY,
};
extern const char16_t* const AnimGroupNames[AnimGroupCount];

struct TAnimatedFieldDesk {
  int32_t Group;
  int32_t Index;
  const char16_t* Name;  // dotted name
  const char16_t* Key;   // empty for the second component of a list
  int32_t Component;
  float Default;
};
extern const TAnimatedFieldDesk AnimatedFields[AnimFieldCount];
// First field index and one past the last of a group (empty for Color).
void AnimGroupRange(int32_t group, int32_t& first, int32_t& end);
// The group or field of a name, ignoring case; -1 when unknown.
int32_t FindAnimGroup(const TByteString& text, int32_t start, int32_t count);

// Slide timing, ms relative to the slide's start.
struct TKivObjectTiming {
  int32_t Duration = 0;
  int32_t PrevEffectEnd = 0;
  int32_t NextEffectLength = 0;
};

struct TAnimGroupState {
  int32_t First = 0, Last = -1;
  int32_t From = 0, To = 0;
  double Reciprocal = 0;  // 1 / segment length in ms
  double Fraction = 0;
};

class TKivObjectProps;

// Key-frame origins.
enum : uint8_t { koSlideBegin = 0, koPrevEffectEnd = 1, koNextEffectBegin = 2, koSlideEnd = 3 };

class TKivKeyFrame : public TRefObject {
 public:
  TKivObjectProps* Owner = nullptr;  // not counted: the owner holds the key
  int32_t Index = 0;
  TRefPtr<TIniList> Source;
  double Time = 0;
  uint8_t Origin = koSlideBegin;
  TCommaList Lists[2];  // "Position" and "CenterPos"
  uint32_t Groups = 0;
  std::vector<TRefPtr<TKivObjectMod>> Mods;  // in reading order
  TModList GroupMods;
  TModList FieldMods;
  TObjectFilter* ColorFilter = nullptr;  // owned chain head
  float Smoothing = 0;

  void Load(TIniList* node);
  // The field's value at this key; false (and the default) when the key does
  // not animate the field's group.
  bool GetValue(int32_t field, float& value) const;
  void SetValue(int32_t field, double value);
  double OriginOffset(uint8_t origin) const;
  bool Animates(int32_t group) const { return (Groups >> group) & 1; }

 protected:
  void Cleanup() override;
};

class TKivObjectProps : public TRefObject {
 public:
  TKivObjectProps();

  std::vector<TRefPtr<TKivObjectProps>> Children;
  TRefPtr<TIniList> Source;
  TByteString GUID;
  TByteString ObjectName;
  TKivObjectType Kind = pot_Unknown;
  TKivObjectProps* Parent = nullptr;  // not counted
  int32_t ParentIndex = -1;
  std::vector<TRefPtr<TKivKeyFrame>> Keys;
  int32_t ChangeCounter = 0;
  int32_t AckCounter = 0;
  bool OrderRepaired = false;
  int32_t SeenCounter = 0;
  TAnimGroupState GroupStates[AnimGroupCount];
  float Values[AnimFieldCount] = {};
  double LastTime = -1;
  TKivObjectTiming Timing;
  int32_t TreeNode = 1;
  TModRange ModGroupRange, ModFieldRange;
  float AspectX = 0.01f, AspectY = 0.01f;
  double TimeFactor = 1;
  double DeltaTime1 = 0, DeltaTime2 = 0;
  TRefObject* OwnerObject = nullptr;  // the slide object; not counted, it clears this when it dies

  // Objects nested deeper than this are not read (a guard for the recursion).
  static constexpr int32_t MaxDepth = 64;

  void Load(TIniList* node, const TKivObjectTiming& timing);
  void SetTiming(const TKivObjectTiming& timing, double factor);
  void CalcValues(double t, bool withChildren);
  TIniItem* FindValue(const String& name) const;
  TIniItem* ForceValue(const String& name);
  String ReadString(const String& name, const String& def) const;
  void SetCurrentValue(int32_t field, float value);
  double GetDeltaTime(int32_t i) const;
  void GetTimeRange(double& first, double& length) const;
  void UpdateAspect(int32_t width, int32_t height);
  bool HasTextTransform() const;
  void GetTextParams(String& text, double& baseTime) const;
  TKivKeyFrame* AddKeyFrame();
  // Removes the key at index (later keys move down and are renumbered).
  void DeleteKeyFrame(int32_t index);
  void Clear();
  int32_t KeyCount() const { return static_cast<int32_t>(Keys.size()); }

  void ResetGroupStates();
  void ComputeModRanges();

 protected:
  void Cleanup() override;

 private:
  void LoadNode(TIniList* node, const TKivObjectTiming& timing, int32_t depth);
  void RepairKeyOrder();
  void AdvanceGroup(int32_t g, double t);
  float Interpolate(int32_t field);
  double TailRate(int32_t key) const;
};

// The variable resolver of a record's modifiers: with isTime a group name
// gives a TTimeGetter of that group, otherwise a dotted field name ("Pos.X",
// or "Opacity") gives a TFieldGetter; nil when unknown.
TRefPtr<TCalcFunc> CreateFieldGetter(TKivObjectProps* props, const TByteString& text, int32_t start, int32_t count,
                                     bool isTime);

// The record is not counted: the getters live in the compiled formulas of
// the record's own key frames.
class TTimeGetter : public TCalcFunc {
 public:
  TTimeGetter(const String& name, TKivObjectProps* props, int32_t group);
  TKivObjectProps* Props;
  int32_t Group;
  void Calculate(TCalcStack& stack) override;
};

class TFieldGetter : public TCalcFunc {
 public:
  TFieldGetter(const String& name, TKivObjectProps* props, int32_t field);
  TKivObjectProps* Props;
  int32_t Field;
  void Calculate(TCalcStack& stack) override;
};
