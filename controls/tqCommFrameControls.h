// The plainest drawn controls. TFramePanel is a container with an optional
// background colour or tiled image, an optional one-line text, an optional
// font of its own for its children and text, and optional clipping of its
// children; a transparent panel (alpha 0) draws nothing and lets its parent
// show.
// TFrameImage shows an image moved, scaled or turned, with an opacity, an
// optional background colour, a half-transparent look when disabled and a
// hit test by the image's alpha.
#pragma once

#include <cstdint>

#include "controls/tqFrameControls.h"
#include "imaging/geometry/tqFloatTypes.h"
#include "imaging/tqImage.h"
#include "surfaces/tqDrawSurface.h"
#include "text/fonts/tqTextElement.h"

class TFramePanel : public TFrameControl {
 public:
  explicit TFramePanel(TDrawFrame* frame) : TFrameControl(frame) {}

  TRefPtr<TImage> Image;  // the background, tiled from (0, 0)
  TFColorA Color = 0;
  // Set by owners; the text is laid out again when the panel is resized
  // (or by UpdateText).
  String Text;
  // With OwnFont set, children and text use Font instead of the parent's.
  TFontParams Font;
  uint8_t OwnFont = 0;
  TTextElement* TextElement = nullptr;  // owned
  TPoint TextPos{0, 0};
  uint8_t ClipChildren = 0;
  // 0 centred, 1 left, 2 right, others centred.
  uint8_t TextAlignment = 0;
  // 0 never hit, 1 hit, 2 hit and a left press clicks.
  uint8_t MouseMode = 1;

  // Ignored while a background image is set and when nothing changes.
  void SetColor(TFColorA color);
  // Takes over the caller's reference when takeOver is set.
  void SetImage(TImage* image, bool takeOver);
  void SetClipChildren(bool on);
  // Makes the text element again in the current font and places it; sets
  // the baseline (UserValue).
  void UpdateText();

  void GetDrawBounds(TRect& R) override;
  void Paint(TDrawSurfaceEx* Surface) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void EnabledChanged() override;
  void Resize() override;
  void GetFontParams(TFontParams& AFont) override;
  bool PtInControl(int32_t PX, int32_t PY) override;
  // The text's size; the current size without text.
  int32_t GetWidth() override;
  int32_t GetHeight(int32_t ForWidth) override;

 protected:
  void Cleanup() override;
};

class TFrameImage : public TFrameControl {
 public:
  explicit TFrameImage(TDrawFrame* frame);

  TImage* Image = nullptr;  // one reference when Owned, else borrowed
  TRefPtr<TImage> DisabledImage;
  bool Owned = false;
  TFloatPoint Position{0, 0};
  TFloatFrame2D Placement{};
  TFloatPoint Pivot{0, 0};
  bool HasTransform = false;
  bool Invertible = false;
  tqDrawSurface::TImageDrawParams DrawParams;
  // 0 the image is moved (its axes scale it about its own origin); 1 the
  // pivot is carried through the whole frame made of position and axes.
  uint8_t TransformMode = 0;
  TFColorA BackgroundColor = 0;
  // Alpha a point needs to hit: 0 or below the whole rectangle, 256 never.
  int32_t HitThreshold = 256;
  // 1: the image looks the same when disabled.
  uint8_t DisabledLook = 0;

  // Size mode 0 resets the placement and sizes the control to the image, 1
  // resets the placement only, others change neither.
  void SetBitmap(TImage* image, bool owned, int32_t sizeMode);
  void SetPlacement(const TFloatPoint& position, const TFloatPoint& pivot, const TFloatPoint& u,
                    const TFloatPoint& v);
  // Scales the image by s about its relative point (rx, ry), which stays on
  // the same relative point of the control.
  void SetScaleAt(float s, float rx, float ry);
  virtual void SetBackgroundColor(TFColorA color);
  void ResetPlacement();
  // Where the image lands; empty when it is not drawn.
  TRect ImageBounds() const;

  void GetDrawBounds(TRect& R) override;
  void Paint(TDrawSurfaceEx* Surface) override;
  void EnabledChanged() override;
  bool PtInControl(int32_t PX, int32_t PY) override;

 protected:
  void Cleanup() override;

 private:
  void UpdateOffset();
  TImage* GetDisabledImage();
  void DropImage();
};

TFramePanel* CreateFramePanel(TDrawFrame* frame, const String& name);
TFrameImage* CreateFrameImage(TDrawFrame* frame);
// A new image control in a new child frame of the control, sized to the image.
TFrameImage* AddFrameImage(TFrameControl* control, TImage* image, bool owned);
