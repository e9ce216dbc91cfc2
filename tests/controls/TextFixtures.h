// A frame device with text of fixed metrics for the caption tests: every
// code unit is 10 pixels wide, "…" 6; ascent 9, descent 3, height 12.
#pragma once

#include "controls/tqFrameControls.h"
#include "tests/controls/FrameFixtures.h"
#include "text/fonts/tqTextElement.h"

namespace framefix {

class TFixedTextElement : public TTextElement {
 public:
  TFixedTextElement(const String& AText, const TFontParams& F) : TTextElement(F, 0), Text(AText) {
    Length = static_cast<int32_t>(Text.size());
  }
  String Text;
  static int32_t UnitWidth(char16_t C) { return C == u'\u2026' ? 6 : 10; }
  TFontMetrics GetFontMetrics() override { return TFontMetrics{9, 3, 12}; }
  // As the real elements answer: the cell of the I-th character (1-based),
  // from the boundary before it to the one after; (0, 0) for 0.
  TCaretPos GetCaretPos(int32_t I) override {
    const int32_t i = I < 0 ? 0 : (I > Length ? Length : I);
    return TCaretPos{i >= 1 ? MeasureRange(1, i - 1) : 0, MeasureRange(1, i)};
  }
  bool IsClusterContinuation(int32_t) override { return false; }
  int32_t GetUnderlineThickness() override { return 1; }
  int32_t GetUnderlinePosition() override { return 1; }
  int32_t MeasureRange(int32_t First, int32_t Count) override {
    int32_t w = 0;
    for (int32_t i = First; i < First + Count && i <= Length; ++i)
      if (i >= 1) w += UnitWidth(Text[static_cast<size_t>(i - 1)]);
    return w;
  }
  TTextMeasure GetTextMeasure() override {
    const int32_t w = MeasureRange(1, Length);
    return TTextMeasure{0, w, 0, w};
  }
  TTextElement* CreateRangeElement(int32_t First, int32_t Count) override {
    return new TFixedTextElement(Text.substr(static_cast<size_t>(First - 1), static_cast<size_t>(Count)), Font);
  }
};

class TTextDevice : public TRecordingDevice {
 public:
  using TRecordingDevice::TRecordingDevice;
  TTextElement* CreateTextElement(const String& Text, int32_t First, int32_t Count, const TFontParams& F,
                                  int32_t) override {
    return new TFixedTextElement(Text.substr(static_cast<size_t>(First - 1), static_cast<size_t>(Count)), F);
  }
  void GetFontMetrics(TFontMetrics& M, const TFontParams&) override { M = TFontMetrics{9, 3, 12}; }
};

}  // namespace framefix

namespace framefix {

// A top control that answers a theme's control styles (not owned).
class TThemedControl : public TFrameControl {
 public:
  TThemedControl(TDrawFrame* F, TControlStyles* S) : TFrameControl(F), Styles(S) {}
  TControlStyles* Styles;
  TControlStyles* GetStyles() override { return Styles; }
};

// A text device with a root frame and a 400 x 300 top control; freed with
// the fixture.
struct TTextTree {
  TTextTree() {
    Device = MakeRef<TTextDevice>();
    Root = TDrawFrame::CreateRoot(Device.get());
    Top = new TFrameControl(Root->InsertFrame(0));
    Top->SetSize(400, 300);
  }
  ~TTextTree() {
    TRefObject::Free(Top);
    TRefObject::Free(Root);
  }
  TTextTree(const TTextTree&) = delete;
  TTextTree& operator=(const TTextTree&) = delete;
  TRefPtr<TTextDevice> Device;
  TDrawFrame* Root = nullptr;
  TFrameControl* Top = nullptr;
};

}  // namespace framefix
