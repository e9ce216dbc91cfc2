// Text elements: one run of text in one font, measured and prepared for
// drawing, with caches for the prefix and suffix widths that editors and word
// wrap ask for again and again, caret positions, the rectangles drawing
// covers, and sub-range elements. TTextElement is the contract; the image
// element (tqImageTextElement) and the shaped element (ftTextElement)
// implement it. Also the installed-font list worker TFontThread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "core/containers/tqStrings.h"
#include "core/threads/tqMonitors.h"
#include "imaging/tqColors.h"
#include "imaging/tqRects.h"
#include "text/fonts/tqTextServices.h"

// The caret x before and after one character.
struct TCaretPos {
  int32_t Left = 0;
  int32_t Right = 0;
  friend bool operator==(const TCaretPos&, const TCaretPos&) = default;
};

struct TTextMeasure {
  int32_t Left = 0;   // leftmost ink relative to the origin
  int32_t Inner = 0;  // ink width
  int32_t Right = 0;  // Width - Left - Inner
  int32_t Width = 0;  // advance width
  friend bool operator==(const TTextMeasure&, const TTextMeasure&) = default;
};

// Direction values: none, embeddings and overrides.
enum : int32_t { tdNone = 0, tdLtrEmbed = 1, tdRtlEmbed = 2, tdLtrOverride = 3, tdRtlOverride = 4 };

class TTextElement;
// The word-wrap step back: the count up to the previous break opportunity.
using TStepBackFunc = std::function<int32_t(TTextElement* Element, int32_t Count)>;

class TTextElement : public TRefObject {
 public:
  TTextElement(const TFontParams& Font, int32_t Direction);

  std::vector<int32_t> PrefixWidths;  // entry n - 1: width of the first n characters; -1 unknown
  std::vector<int32_t> SuffixWidths;  // the same for the last n characters
  int32_t Direction = 0;
  int32_t Length = 0;
  TFontParams Font;

  virtual TFontMetrics GetFontMetrics() = 0;
  virtual TCaretPos GetCaretPos(int32_t Index) = 0;
  // The character at the 1-based index belongs to the glyph of the one before.
  virtual bool IsClusterContinuation(int32_t Index) = 0;
  virtual int32_t GetUnderlineThickness() = 0;
  virtual int32_t GetUnderlinePosition() = 0;
  // Width of a range, measured every time.
  virtual int32_t MeasureRange(int32_t First, int32_t Count) = 0;
  virtual TTextMeasure GetTextMeasure() = 0;
  virtual int32_t FitCount(int32_t First, int32_t MaxWidth, const TStepBackFunc& StepBack);
  // A new element of the same class, font and direction over the range.
  virtual TTextElement* CreateRangeElement(int32_t First, int32_t Count) = 0;
  virtual void GetDrawRect(TRect& Rect, const TPoint& Origin);
  virtual void GetBoundsRect(TRect& Rect, const TPoint& Origin);

  int32_t GetTextWidth();
  // Cached width of a range.
  int32_t GetRangeWidth(int32_t First, int32_t Count);
  // The caret boundary nearest to X; ties keep the lower index.
  bool FindNearestBoundary(int32_t X, int32_t& Index);

 protected:
  void Cleanup() override;
};

class TFontInfo : public TRefObject {
 public:
  String Name;
  bool Scalable = false;
  bool FixedPitch = false;
};

// Loads the list of installed fonts on its own thread; readers take the
// monitor's lock while they use FontNames.
class TFontThread : public TActiveMonitor {
 public:
  TStringList* FontNames = nullptr;  // face names with their TFontInfo objects (owned)

  // Copies the names and takes over the objects of List (the caller then
  // frees only the list itself).
  void SetFontNames(TStringList* List);
  virtual void TerminateAndWait();

 protected:
  void Cleanup() override;
};

// The hook through which a user of the font list starts the loading.
using TFontThreadFactory = TFontThread* (*)();
extern TFontThreadFactory FontThreadFactory;
