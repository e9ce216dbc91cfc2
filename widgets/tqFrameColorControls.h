// Colour-space arithmetic of the colour picker: RGB with 8-bit channels, HSB
// (hue, saturation, brightness) and HSL (hue, saturation, lightness), and
// the colour at a point of a two-component colour field with its slider.
//
// Colour spaces: 0 RGB, 1 HSB, 2 HSL. Colour modes name the component the
// slider sets; the other two vary across the field (x left to right, y
// bottom to top):
//   0 red (x green, y blue)        1 green (x red, y blue)
//   2 blue (x red, y green)        3 none, rejected everywhere
//   4 hue (x saturation, y brightness or lightness)
//   5 saturation (x hue, y brightness or lightness)
//   6 brightness (x hue, y saturation; HSB only)
//   7 lightness (x hue, y saturation; HSL only)
// Hue is in degrees 0 <= h < 360, -1 for no hue (a grey); the other
// components are 0..1. Rounding is to the nearest integer with halves to
// even. No state; any thread.
#pragma once

#include <cstdint>

#include "imaging/tqColors.h"

// The hue of a colour, -1 for a grey; Chroma receives (max - min) / 255.
// Ties between the largest channels go to red, then green.
double RGBToHue(const TFColor& Color, double& Chroma);
void RGBToHSB(const TFColor& Color, double& H, double& S, double& B);
void RGBToHSL(const TFColor& Color, double& H, double& S, double& L);
// False when H is exactly -1 (no hue: the grey of the other two is written);
// a hue of 360 or more counts as 0, any other negative hue or NaN as the
// first sextant without its second component.
bool HSBToRGB(double H, double S, double B, TFColor& Color);
bool HSLToRGB(double H, double S, double L, TFColor& Color);
// The colour at (X, Y) of a field (0..1 each, Y = 1 at the top) with the
// slider at Value (0..1); H, S, B are always HSB components. False, with
// nothing written, when Mode is not valid in Space.
bool ColorAtPosition(double X, double Y, int32_t Space, int32_t Mode, double Value, TFColor& Color, double& H,
                     double& S, double& B);

// Whether a field or strip mode is valid in a colour space.
bool ColorModeValid(int32_t Space, int32_t Mode);
// round(V * 255) limited to 0..255; NaN gives 0.
uint8_t UnitToByte(double V);
// V limited to 0..1; NaN gives 0.
double ClampUnit(double V);

// ---------------------------------------------------------------------------
// The small controls of the colour dialog: a swatch showing a colour over a
// checkerboard, a registry of swatches sharing one colour-management switch,
// the strip of recently used colours and the grid of preset colours.
// Colour managed, a control shows each colour converted from sRGB to the
// display's profile; what it stores and reports stays unconverted.
// User-interface thread only.

#include <vector>

#include "controls/tqCommFrameControls.h"
#include "controls/tqFrameBorder.h"
#include "controls/tqFrameCaption.h"
#include "controls/tqStdBevel.h"

class TFrameColorPanel;

// The swatches registered (not owned) and their shared switch.
class TFrameColorPanelReg : public TRefObject {
 public:
  std::vector<TFrameColorPanel*> Items;
  bool ColorManaged = false;

  void SetColorManaged(bool On) { ColorManaged = On; }
  // Every registered swatch sets its own colour again.
  void Reapply();
  void Remove(TFrameColorPanel* Panel);

 protected:
  void Cleanup() override;
};

class TFrameColorPanel : public TFrameControl {
 public:
  TFrameColorPanel(TDrawFrame* AFrame, TFrameColorPanelReg* ARegistry);

  TFrameColorPanelReg* Registry = nullptr;  // cleared when the registry goes first
  TFrameImage* Checker = nullptr;
  TFramePanel* ColorPanel = nullptr;  // mouse mode 2 unless SetClickable(false)
  TFColorA Color = 0;

  TFColorA GetColor() const { return Color; }
  void SetColor(TFColorA C);
  void SetClickable(bool On);
  // The checker cell: 4 when the swatch is below 24 in either side, else 8.
  int32_t CheckerCell() const { return Width < 24 || Height < 24 ? 4 : 8; }

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Resize() override;

 protected:
  void Cleanup() override;
};

// The "New color:" and "Old color:" pair: a click on the old swatch takes
// the old colour back into the new one.
class TColorSamplePanel : public TFrameControl {
 public:
  TColorSamplePanel(TDrawFrame* AFrame, TFColorA AColor, TFrameColorPanelReg* ARegistry);

  TFrameCaption* NewLabel = nullptr;
  TFrameCaption* OldLabel = nullptr;
  TFrameColorPanel* NewSwatch = nullptr;
  TFrameColorPanel* OldSwatch = nullptr;
  TFrameBevel* Bevel = nullptr;

  void SetOldColor(TFColorA C) { OldSwatch->SetColor(C); }
  void SetNewColor(TFColorA C) { NewSwatch->SetColor(C); }
  TFColorA GetOldColor() const { return OldSwatch->GetColor(); }
  TFColorA GetNewColor() const { return NewSwatch->GetColor(); }
  void Translate();
  void Layout();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Resize() override;
  int32_t GetHeight(int32_t ForWidth) override;
};

// The recently used colours, newest first, in the slots of a full strip.
class TFrameColorList : public TFrameControl {
 public:
  explicit TFrameColorList(TDrawFrame* AFrame);

  std::vector<TFrameColorPanel*> Items;  // child controls, newest first
  TFramePanel* InnerPanel = nullptr;
  TFrameBorder* Border = nullptr;
  int32_t MaxCount = 0;
  int32_t SelectedIndex = -1;
  TRefPtr<TFrameColorPanelReg> Registry;

  void SetMaxCount(int32_t N);
  void AddColor(TFColorA C);
  void Clear();
  // All zero when no item is selected.
  TFColorA GetSelectedColor() const;
  void SetColorManaged(bool On);
  void Layout();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Resize() override;

 protected:
  void Cleanup() override;
};

// A preset cell.
class TColorPanel : public TFramePanel {
 public:
  using TFramePanel::TFramePanel;
  TFColor CellColor{};
};

// The dotted focus frame over the selected preset cell.
class TFrameColorSamplePanelCaret : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
  void Paint(TDrawSurfaceEx* Surface) override;
  // Clicks go to the cell beneath.
  bool PtInControl(int32_t, int32_t) override { return false; }
};

// The grid of preset colours, 8 columns by 6 rows, with keyboard navigation.
class TFrameColorSamplePanel : public TFrameControl {
 public:
  explicit TFrameColorSamplePanel(TDrawFrame* AFrame);

  static constexpr int32_t kColumns = 8, kRows = 6, kCells = kColumns * kRows;
  int32_t CellWidth = 22, CellHeight = 20, Gap = 11;
  TFrameColorSamplePanelCaret* Caret = nullptr;
  std::vector<TColorPanel*> Cells;  // by index row * 8 + column; nil gaps
  bool ColorManaged = false;

  // Nothing outside the grid.
  void SetCell(int32_t Column, int32_t Row, const TFColor& C);
  TColorPanel* CellAt(int32_t Column, int32_t Row) const;
  TFColor CellColor(int32_t Column, int32_t Row) const;
  // The active cell's colour; false and all zero when none is active.
  bool GetSelectedColor(TFColor& C) const;
  void SetColorManaged(bool On);
  // The active cell's index, -1 when none.
  int32_t SelectedIndex() const;
  void Layout();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Resize() override;
  void ActiveChildChanged() override;
  void KeyEvent(TKeyboardData& Key) override;

 protected:
  void Cleanup() override;

 private:
  // True when the key belonged to the grid (and was marked handled).
  bool HandleGridKey(TKeyboardData& Key);
  void FillCell(TColorPanel* Cell);
};

class TDragForm;
class TSysBitmap;
class TColorTransform;

// The screen capture the pipette reads its pixel with (the platform's by
// default); tests put a picture of their own in. The caller frees the bitmap.
using TPipetteCaptureFunc = TSysBitmap* (*)(const TRect& Rect);
extern TPipetteCaptureFunc PipetteCaptureProc;

// A button from which the user drags to any point of the screen to pick the
// colour there; each move while the left button is held picks once and fires
// Changed. The linked controls are hidden while picking.
class TFramePipette : public TFrameControl {
 public:
  explicit TFramePipette(TDrawFrame* AFrame);

  TImage* Icon = nullptr;  // owned
  TFrameBevel* Bevel = nullptr;
  TFColor PickedColor{};
  std::vector<TFrameControl*> Linked;  // not owned
  TColorTransform* Transform = nullptr;  // display profile to sRGB, owned
  TSysBitmap* Pixel = nullptr;           // 1 x 1, owned
  TDragForm* DragWindow = nullptr;       // owned
  bool ColorManaged = false;

  // Adds the control once; it leaves the list when it is destroyed.
  void Link(TFrameControl* Control);
  // Active: picks the pixel at the screen point and fires Changed; not
  // active: only drops the drag window.
  void Sample(bool Active, const TPoint& ScreenPos);

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Paint(TDrawSurfaceEx* Surface) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void MouseLeave(TDrawFrame* AFrame) override;
  void Resize() override;

 protected:
  void Cleanup() override;

 private:
  void ShowLinked(bool Visible);
};

// The eyedropper of the pipette at the side for the scale factor: 20 below
// 1.25, 25 below 1.5, 30 below 2, else 40.
int32_t PipetteIconSide(double Scale);
TImage* MakePipetteIcon(int32_t Side);

// The preset colours the dialog fills the grid with, row by row.
extern const TFColor kPresetGridColors[TFrameColorSamplePanel::kCells];
