// The text element that measures through FontUtils() and draws from images
// it renders once per colour combination (three kept, most recent first).
#pragma once

#include <cstdint>

#include "imaging/tqImage.h"
#include "text/fonts/tqTextElement.h"

class TImageTextElement : public TTextElement {
 public:
  TImageTextElement(const String& Text, int32_t First, int32_t Count, const TFontParams& Font, int32_t Direction);

  String Text;

  bool HasText() const { return !Text.empty(); }
  // The image in the current colours of Font (rendered on first use of the
  // combination) and where its top-left lies relative to the text origin.
  // The element keeps the image; nil without text.
  TImage* GetImage(TPoint& Origin);
  // Images rendered so far (for tests and statistics).
  int32_t RenderCount() const { return RenderCount_; }

  TFontMetrics GetFontMetrics() override;
  TCaretPos GetCaretPos(int32_t Index) override;
  bool IsClusterContinuation(int32_t) override { return false; }
  int32_t GetUnderlineThickness() override;
  int32_t GetUnderlinePosition() override;
  int32_t MeasureRange(int32_t First, int32_t Count) override;
  TTextMeasure GetTextMeasure() override;
  TTextElement* CreateRangeElement(int32_t First, int32_t Count) override;

 protected:
  void Cleanup() override;

 private:
  struct TEntry {
    TImage* Image = nullptr;
    TFontColors Key;
  };
  void LoadUnderline();
  TEntry Cache_[3];
  int32_t CacheCount_ = 0;
  TPoint Origin_;
  int32_t UnderlinePosition_ = 0;
  int32_t UnderlineThickness_ = 2147483647;
  TFontMetrics Metrics_;
  TTextMeasure Measure_;
  uint8_t Valid_ = 0;  // 1 metrics, 2 measure
  int32_t RenderCount_ = 0;
};

// Nil when FontUtils() is nil.
TImageTextElement* CreateTextElement(const String& Text, int32_t First, int32_t Count, const TFontParams& Font,
                                     int32_t Direction);
// Metrics from FontUtils(); zero without it.
TFontMetrics QueryFontMetrics(const TFontParams& Font);
