// The numbers column of the colour dialog: rows for red, green and blue
// (0..255), hue (0..360), saturation and brightness (0..100 percent), each
// a label, a spin edit and a slider; a hexadecimal field and, when the
// dialog works with transparency, an alpha field whose label drags the
// value. The column keeps the colour and every field in step when one of
// them changes, and fires Changed after every user change.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "controls/tqFrameCaption.h"
#include "controls/tqFrameMediaControls.h"
#include "imaging/tqColors.h"
#include "widgets/tqFloatEditHelper.h"
#include "widgets/tqFrameEdit.h"
#include "widgets/tqFrameSpinEditHelper.h"

class TColorComponentEdit : public TFrameControl {
 public:
  explicit TColorComponentEdit(TDrawFrame* AFrame);

  TFrameCaption* Label = nullptr;
  TFrameEdit* Edit = nullptr;
  TSpinEditHelper* Spin = nullptr;
  int32_t LabelColumn = 0;  // where the edit starts; 0: label width + gap
  TFrameMediaTracker* Slider = nullptr;
  double Value = 0;  // exact; the edit shows it rounded
  int32_t UpdateCount = 0;

  void SetRange(double A, double B);
  void SetValue(double V);
  double GetValue() const { return Value; }
  void SetLabelColumn(int32_t X);
  void BeginUpdate() { ++UpdateCount; }
  void EndUpdate() {
    if (UpdateCount > 0) --UpdateCount;
  }
  bool IsUpdating() const { return UpdateCount > 0; }
  void LayoutRow();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Resize() override;
  int32_t GetHeight(int32_t ForWidth) override;

 private:
  void SliderFollows();
};

class TFrameColorPanel_Edits : public TFrameControl {
 public:
  explicit TFrameColorPanel_Edits(TDrawFrame* AFrame);

  int32_t RowGap = 0;
  TColorComponentEdit* RedRow = nullptr;
  TColorComponentEdit* GreenRow = nullptr;
  TColorComponentEdit* BlueRow = nullptr;
  TColorComponentEdit* HueRow = nullptr;  // named "edit_hue"
  TColorComponentEdit* SaturationRow = nullptr;
  TColorComponentEdit* BrightnessRow = nullptr;
  TFrameEdit* HexEdit = nullptr;
  TFrameCaption* HexLabel = nullptr;
  TFrameEdit* AlphaEdit = nullptr;
  TFrameCaption* AlphaLabel = nullptr;
  TFColorA Color = 0;
  int32_t UpdateCount = 0;
  int32_t PreferredWidth = 0, PreferredHeight = 0;

  void SetColor(const TFColor& C);
  void GetColor(TFColor& C) const { C = FColorAToFColor(Color); }
  // S and B in 0..1, H in degrees; the rows show them rounded while the
  // colour is computed from the exact values.
  void SetHSB(double H, double S, double B);
  void GetHSB(double& H, double& S, double& B) const;
  void SetAlpha(int32_t A);
  // 255 without an alpha edit.
  int32_t GetAlpha();
  void SetUseAlpha(bool On);
  bool IsAlphaVisible() const;
  void SetRowGap(int32_t N);
  TPoint Layout();
  void BeginUpdate() { ++UpdateCount; }
  void EndUpdate() {
    if (UpdateCount > 0) --UpdateCount;
  }
  bool IsUpdating() const { return UpdateCount > 0; }

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Resize() override;
  int32_t GetWidth() override { return PreferredWidth; }
  int32_t GetHeight(int32_t) override { return PreferredHeight; }

 private:
  TColorComponentEdit* MakeRow(const char16_t* Label, double Max);
  void MakeAlphaEdit();
  void SizeToLayout();
  void ComponentChanged(TRefObject* Sender);
  void UpdateRGB();
  void UpdateHSB();
  void UpdateHex();
};

// The hex field's text after it lost the focus: kept when "#" + Text is the
// canonical form of the colour it reads as (ignoring case), else the six
// digits of Current.
String CanonicalHexText(const String& Text, TFColorA Current);
