// Colour filters of slide objects. A filter never touches a picture: it
// rewrites a colour lookup image (a ramp of 256 entries per channel, or a
// whole colour cube) that the colour-grade texture uploads and the draw
// manager applies while drawing the object. Each filter reads its parameters
// from its own node of the project, describes them for editing, and keeps a
// revision so that a lookup is rebuilt only after a change. The object
// modifiers derive from the same base and use its value operations and
// chain functions.
//
// Chains are linked newest first and applied from the tail, so filters act in
// the order in which they were read.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "core/text/tqByteString.h"
#include "documents/ini/tqIni.h"

class TSysBitmap;

// Parameter kinds.
enum : uint8_t { fpkText = 0, fpkInteger = 1, fpkReal = 2, fpkColor = 3, fpkChoice = 4 };

struct TFilterParamInfo {
  TByteString Key;  // the item name in the filter's node
  String Caption;
  uint8_t Kind = fpkText;
  double MinValue = 0, MaxValue = 0, DefaultValue = 0;
  std::vector<String> Values;         // stored value of each choice
  std::vector<String> ValueCaptions;  // caption of each choice
};
using TFilterParamInfoArray = std::vector<TFilterParamInfo>;

// Lookup kinds a filter needs.
enum : uint8_t { fkNone = 0, fkValue = 1, fkCurves = 2, fkCube = 3 };

class TObjectFilter : public TRefObject {
 public:
  TByteString Id;                 // the node's "id" GUID text; empty before the first load
  TRefPtr<TIniList> Settings;     // the node (a reference, so it never dangles)
  TObjectFilter* Next = nullptr;  // owned: releasing a filter releases the rest of its chain
  int64_t Revision = 0;
  int64_t PreparedRevision = 0;  // Revision + 1 when the parameters were last read
  String DisplayName;
  bool PrepareFailed = false;
  bool Disabled = false;
  bool WholeGroup = false;      // set by a key frame for a modifier of a whole group
  bool AppliesToValue = false;  // set by a key frame for a modifier of a value

  // The first width pixels of the first height rows of a 32-bit lookup image.
  virtual void ProcessBitmap(TSysBitmap* bitmap, int32_t width, int32_t height);
  virtual double Apply(double value);
  virtual void ApplyIndexed(int32_t index, double value);
  virtual bool Prepare() = 0;
  virtual uint8_t GetKind();
  virtual int32_t GetParamCount();
  virtual TFilterParamInfoArray GetParams();
  virtual String GetCaption();
  virtual String GetParamValue(int32_t index);
  // 1 when the stored value changed (the revision is bumped), else 0.
  virtual int32_t SetParamValue(int32_t index, const String& text);

  bool LoadSettings(TIniList* node);
  void BumpRevision();

 protected:
  void Cleanup() override;
  // The node's value item, nil without one.
  TIniItem* Item(const String& name) const;
  int32_t ReadInt(const String& name, int32_t def) const;
};

class TLinearGenerator : public TObjectFilter {
 public:
  float Factor[3] = {1, 1, 1};  // red, green, blue
  float Offset[3] = {0, 0, 0};
  void ProcessBitmap(TSysBitmap* bitmap, int32_t width, int32_t height) override;
};

class TBrightContrastGenerator : public TLinearGenerator {
 public:
  bool Prepare() override;
  int32_t GetParamCount() override { return 2; }
  TFilterParamInfoArray GetParams() override;
};

class TInvertColor : public TLinearGenerator {
 public:
  bool Prepare() override;
};

class TLevelsGenerator : public TObjectFilter {
 public:
  double Gamma[3] = {1, 1, 1};
  double Scale[3] = {1, 1, 1};
  uint8_t InMin = 0;
  uint8_t OutRange[3][2] = {{0, 255}, {0, 255}, {0, 255}};
  void ProcessBitmap(TSysBitmap* bitmap, int32_t width, int32_t height) override;
  bool Prepare() override;
  int32_t GetParamCount() override { return 3; }
  TFilterParamInfoArray GetParams() override;
};

class TColorizationGenerator : public TObjectFilter {
 public:
  float Amount = 1;
  uint8_t Color[3] = {0, 0, 0};  // blue, green, red
  void ProcessBitmap(TSysBitmap* bitmap, int32_t width, int32_t height) override;
  bool Prepare() override;
  uint8_t GetKind() override;
  int32_t GetParamCount() override { return 2; }
  TFilterParamInfoArray GetParams() override;
  String GetCaption() override;
  int32_t SetParamValue(int32_t index, const String& text) override;
};

class TColorMultiply : public TColorizationGenerator {
 public:
  void ProcessBitmap(TSysBitmap* bitmap, int32_t width, int32_t height) override;
};

class TDoubleColorMultiply : public TColorizationGenerator {
 public:
  void ProcessBitmap(TSysBitmap* bitmap, int32_t width, int32_t height) override;
};

class THSLGenerator : public TObjectFilter {
 public:
  int32_t HueShift = 0, SaturationShift = 0, LightnessShift = 0;
  void ProcessBitmap(TSysBitmap* bitmap, int32_t width, int32_t height) override;
  bool Prepare() override;
  uint8_t GetKind() override;
  int32_t GetParamCount() override { return 3; }
  TFilterParamInfoArray GetParams() override;
};

// ---- registry ----

using TObjectFilterFactory = std::function<TObjectFilter*()>;

class TFilterInfo : public TRefObject {
 public:
  TFilterInfo* Next = nullptr;
  String FilterName;
  String Caption;
  TObjectFilterFactory FilterClass;
};

// Puts an entry at the head of the registry (found first). Call at start-up,
// before filters are made on other threads.
void RegisterObjectFilter(TObjectFilterFactory filterClass, const String& name, const String* caption);
// A filter of the class registered under the node's name (ignoring case),
// its display name translated and the node loaded; nil for an unknown name.
TObjectFilter* CreateObjectFilter(TIniList* node);
void FreeObjectFilterRegistry();

// Fills a parameter description; the caption (the key when none is given) is
// translated in section "Objects" under "filteropt_" + caption.
void InitFilterParamInfo(TFilterParamInfo& info, const String& key, const String* caption, uint8_t kind,
                         double minValue, double maxValue, double defaultValue);
// Empties the four parameter caches when the interface language changed.
void RefreshParamCaches();

// ---- chains (nil is the empty chain) ----

TObjectFilter* LinkFilterChain(TObjectFilter* filter, TObjectFilter* chain);
TObjectFilter* ReverseFilterChain(TObjectFilter* chain);
TObjectFilter* DetachNextFilter(TObjectFilter*& filter);
void FreeFilterChain(TObjectFilter*& chain);
uint8_t FilterChainKind(TObjectFilter* chain);
// The sum of the revisions as decimal text; empty when below 1.
TByteString FilterChainRevision(TObjectFilter* chain);
void ApplyChainToBitmap(TObjectFilter* chain, TSysBitmap* bitmap, int32_t width, int32_t height);
void ApplyChainToDouble(TObjectFilter* chain, double& value);
void ApplyChainToSingle(TObjectFilter* chain, float& value);
void ApplyChainIndexed(TObjectFilter* chain, int32_t index, double value);

// Removes a value item from a list (releasing it); true when there was one.
bool DeleteIniValue(TIniList* list, const String& name);
