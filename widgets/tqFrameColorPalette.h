// The drawn parts of the colour picker: the colour field (two components
// across a square while the third stays fixed), the colour strip (the third
// component along a thin bar while the other two stay fixed) and the marker
// bar (a transparent child over a control that shows and drags a marker at
// a position 0..1). Field and strip render their pictures once per space,
// mode, component or size and repaint from them; colour managed, they show a
// copy converted from sRGB to the display's profile, made on first paint.
// Spaces and modes are those of tqFrameColorControls.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "controls/tqFrameControls.h"
#include "imaging/tqImage.h"

class TFrameColorPalette : public TFrameControl {
 public:
  explicit TFrameColorPalette(TDrawFrame* AFrame);

  int32_t Space = 0;
  int32_t Mode = 0;
  TRefPtr<TImage> Picture;
  TRefPtr<TImage> DisplayImage;
  double Value = 0;
  bool ColorManaged = false;

  // A new space corrects the mode to one valid there (RGB 2, HSB 6, HSL 7).
  void SetSpace(int32_t ASpace);
  // A mode not valid in the space is refused without an event.
  void SetMode(int32_t AMode);
  // Changed carries the field itself as parameter.
  void SetValue(double AValue);
  void SetColorManaged(bool On);
  void Render();

  void Paint(TDrawSurfaceEx* Surface) override;
  void ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) override;
  void Resize() override;
  // Reaches a few units beyond the field so that presses on its edges count.
  bool PtInControl(int32_t PX, int32_t PY) override;
  int32_t GetWidth() override { return 128; }
  int32_t GetHeight(int32_t ForWidth) override { return ForWidth > 128 ? ForWidth : 128; }

 protected:
  void Cleanup() override;
};

class TFrameColorLineEx : public TFrameControl {
 public:
  explicit TFrameColorLineEx(TDrawFrame* AFrame);

  bool Vertical = false;  // true: runs bottom to top
  TRefPtr<TImage> Picture;
  TRefPtr<TImage> DisplayImage;
  int32_t Space = 0;
  int32_t Mode = 0;
  double Component1 = 0, Component2 = 0;
  bool ColorManaged = false;

  void SetVertical(bool On);
  // A new space corrects the mode to one valid there (RGB 0, else 4).
  void SetSpace(int32_t ASpace);
  void SetMode(int32_t AMode);
  void SetComponent1(double V);
  void SetComponent2(double V);
  void SetColorManaged(bool On);
  // The three components at a point of the strip, in the space's order.
  void ComponentsAt(int32_t X, int32_t Y, double& C1, double& C2, double& C3);
  TFColor ColorAt(int32_t X, int32_t Y);
  virtual void Render();

  void Paint(TDrawSurfaceEx* Surface) override;
  void ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) override;
  void Resize() override;
  int32_t GetWidth() override;
  int32_t GetHeight(int32_t ForWidth) override;

 protected:
  void Cleanup() override;
};

class TFrameColorBar : public TFrameControl {
 public:
  // AFrame is a child frame of the control the bar lies over; the bar
  // follows that control's size.
  explicit TFrameColorBar(TDrawFrame* AFrame);

  int32_t MarginX = 0, MarginY = 0;
  double Position = 0;
  TRefPtr<TImage> Marker;
  uint8_t Orientation = 0;  // 0 the marker moves along x, 1 along y

  void SetMargins(int32_t X, int32_t Y);
  void SetOrientation(uint8_t O);
  // Fires Changed even when the position stays.
  void SetPosition(double P);
  TPoint MarkerSize() const;
  TRect MarkerRect() const;
  // A transparent picture of the size with an opaque black middle row.
  virtual TImage* RenderImage(const TPoint& Size);

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Paint(TDrawSurfaceEx* Surface) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) override;
  void Resize() override;

 protected:
  void Cleanup() override;

 private:
  void FitParent();
};

// Length times the styles' horizontal factor, cut toward zero (1 without
// styles).
int32_t ScaleTruncated(TFrameControl* Control, int32_t Length);
// A width x height opaque-capable 32-bit image over a new bitmap; nil for an
// empty size.
TImage* NewColorImage(int32_t Width, int32_t Height, TFColorA Fill);
