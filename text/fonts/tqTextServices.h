// The font services: one place to ask for the default font, font and underline
// metrics, text widths and a rendered image of a piece of text. TFontUtils is
// the abstract contract; the FreeType implementation (ftFontUtils) is the one
// instance held by FontUtils(). Callers tolerate a nil FontUtils() with empty
// results. Also the counted DIB, the text-shadow record and its blur.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/base/SysObj.h"
#include "imaging/FastDIB.h"
#include "imaging/tqColors.h"
#include "imaging/tqImage.h"
#include "imaging/tqRects.h"

struct TFontMetrics {
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t Height = 0;
  friend bool operator==(const TFontMetrics&, const TFontMetrics&) = default;
};

struct TTextExtentInfo {
  int32_t Width = 0;  // extent plus the overhangs
  int32_t Height = 0;
  int32_t LeftOverhang = 0;  // 0 or negative
  int32_t InnerWidth = 0;    // Width - LeftOverhang - RightOverhang
  int32_t RightOverhang = 0;  // 0 or negative
  int32_t Ascent = 0;
  int32_t Descent = 0;
};

class TFontUtils : public TRefObject {
 public:
  virtual void GetDefaultFont(TFontParams& Font);
  virtual TFontMetrics GetFontMetrics(const TFontParams& Font) = 0;
  virtual void GetUnderlineMetrics(const TFontParams& Font, int32_t& Position, int32_t& Thickness) = 0;
  // MeasureText without the overhangs' outputs; includes them in the width.
  virtual int32_t GetTextWidth(const TFontParams& Font, const String& Text, int32_t First, int32_t Count);
  virtual int32_t MeasureText(const TFontParams& Font, const String& Text, int32_t First, int32_t Count,
                              int32_t& LeftOverhang, int32_t& RightOverhang) = 0;
  // The range drawn into a new image; Origin is where its top-left lies
  // relative to the text origin. Nil (origin 0, 0) for an empty range.
  virtual TImage* RenderText(const TFontParams& Font, const String& Text, int32_t First, int32_t Count,
                             TPoint& Origin) = 0;
};

// The services singleton (nil until installed).
TFontUtils* FontUtils();
// Takes over one reference of Utils (nil empties the slot); the previous
// instance is released.
void SetFontUtils(TFontUtils* Utils);

// RenderText of FontUtils(); nil and origin (0, 0) without it.
TImage* RenderTextBitmap(const TFontParams& Font, const String& Text, int32_t First, int32_t Count,
                         TPoint& Origin);

// A DIB that counts the living instances in CountDibInstances.
extern std::atomic<int32_t> CountDibInstances;
class TCountDib : public TFastDIB {
 public:
  TCountDib();

 protected:
  void Cleanup() override;
};
// A new TCountDib of that size wrapped in a TDibBitmap that owns it; nil when
// the size cannot be held.
TDibBitmap* NewCountedDibBitmap(int32_t Width, int32_t Height, int32_t BitCount);

// ---- text shadows ----

struct TTextShadow {
  String Text;
  TFontParams Font;
  TFColor ShadowColor;
  bool Strong = false;
  TFontMetrics Metrics;
  int32_t TextWidth = 0;
  TImage* Image = nullptr;  // owned reference
  TPoint Offset;
};

void InitTextShadow(TTextShadow& Shadow);
void SetTextShadowText(TTextShadow& Shadow, const String& Text);
TPoint GetTextShadowOrigin(const TTextShadow& Shadow, const TRect& Rect);
// Every pixel of a 32-bit bitmap gets the colour; alpha stays.
void TintBitmapRGB(TBitmap* Bitmap, const TFColor& Color);
// One 3 x 1 then 1 x 3 box blur of a 32-bit bitmap.
void SoftenBitmap(TBitmap* Bitmap);
