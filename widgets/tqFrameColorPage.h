// One page of the colour dialog: a square colour field with a ring caret
// and beside it a vertical colour strip with a two-arrow marker. The page
// works in one colour space and mode (see tqFrameColorControls): the strip
// sets the mode's component, the field picks the other two; the caret
// reads x = caret x / field width, y = 1 - caret y / field height and the
// strip's component as 1 - marker position. The dialog uses HSB pages in
// mode 4 (hue strip) and mode 6 (brightness strip).
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "controls/tqStdBevel.h"
#include "widgets/tqFrameColorPalette.h"

// The ring on the field. It sits at the field's origin and paints its ring
// around the point; presses pass through it to the field, whose mouse
// events (and those of the field's frame) move the point.
class TFrameColorBoxCaret : public TFrameControl {
 public:
  // AFrame is a child frame of the field.
  explicit TFrameColorBoxCaret(TDrawFrame* AFrame);

  TRefPtr<TImage> Image;
  int32_t PointX = 0, PointY = 0;  // field coordinates
  bool Tracking = false;

  // Clamped to 0..field width and 0..field height (ends included); fires
  // Changed with the caret as parameter when it moved.
  void SetPoint(const TPoint& P);
  TRect ImageRect() const;
  // Listens to another control's mouse events too (the field's frame).
  void ListenTo(TFrameControl* Source);

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void GetDrawBounds(TRect& R) override;
  void Paint(TDrawSurfaceEx* Surface) override;
  bool PtInControl(int32_t, int32_t) override { return false; }

 protected:
  void Cleanup() override;

 private:
  void Mouse(tqDrawFrameUtils::TMouseData& M);
};

// The strip's marker: an arrow at each end pointing inwards.
class TFrameKIVColorBar : public TFrameColorBar {
 public:
  explicit TFrameKIVColorBar(TDrawFrame* AFrame);

  TRefPtr<TImage> Arrow;

  TImage* RenderImage(const TPoint& Size) override;

 protected:
  void Cleanup() override;
};

class TFrameColorPage : public TFrameControl {
 public:
  TFrameColorPage(TDrawFrame* AFrame, int32_t ASpace, int32_t AMode);

  TFrameColorLineEx* Strip = nullptr;
  TFrameBevel* StripFrame = nullptr;
  TFrameKIVColorBar* Marker = nullptr;
  TFrameColorPalette* Field = nullptr;
  TFrameBevel* FieldFrame = nullptr;
  TFrameColorBoxCaret* Caret = nullptr;
  int32_t UpdateCount = 0;
  bool ColorManaged = false;

  void BeginUpdate() { ++UpdateCount; }
  void EndUpdate() {
    if (UpdateCount > 0) --UpdateCount;
  }
  bool IsUpdating() const { return UpdateCount > 0; }
  int32_t GetSpace() const { return Field->Space; }
  int32_t GetMode() const { return Field->Mode; }

  // Places field, strip, marker and caret for a starting colour.
  void InitColor(const TFColor& Color);
  // Each places the page without firing its Changed; true when the colour
  // was given in the page's own space.
  bool SetColor(const TFColor& Color);
  bool SetHSB(double H, double S, double B);
  bool SetHSL(double H, double S, double L);
  // The page's own components in its space's order; a hue as a fraction
  // of 360.
  void SetComponents(double C1, double C2, double C3);
  bool ColorAtCaret(double& H, double& S, double& B);
  TFColorA ColorAtCaretRGB();
  void SetColorManaged(bool On);

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) override;
  void Resize() override;
  int32_t GetWidth() override;
  int32_t GetHeight(int32_t ForWidth) override;

 private:
  void PlaceCaret(double X, double Y);
};

// The pictures of the caret and the arrow for a scale factor: a dark grey
// ring and a right-pointing triangle shaded from grey to white.
TImage* MakeCaretImage(double Scale);
TImage* MakeArrowImage(double Scale);
