// The drawn scroll bar: two arrow buttons at the ends, a track and a styled
// thumb sized from the page and placed from the position, all from the
// "scroll" style item. Pressing an arrow or the track steps the position at
// once and again while the button is held, on the device's ticks: first more
// than 450 ms after the press, then more than 50 ms apart, until the thumb
// reaches the mouse. Dragging the thumb sets the position continuously.
#pragma once

#include <cstdint>

#include "controls/tqStdFrameControls.h"
#include "controls/tqStyledControls.h"

class TScrollStyle : public TCustomStyle {
 public:
  TScrollStyle(TStyleItem* item, float scale, bool addToCache);

  TImage* Glyphs[4][3] = {};  // direction x colour mode, owned
  int32_t Thickness = 16;

  void Init() override;
  // Direction 0 left, 1 up, 2 right, 3 down; mode 0 the full level colour,
  // 2 the half one. Kept by the style (not the caller's); nil without icon.
  TImage* GetArrowGlyph(int32_t direction, int32_t mode);

 protected:
  void Cleanup() override;
};

TScrollStyle* GetScrollStyle(TFrameControl* control);

class TStyledScrollBar : public TFrameScrollBar {
 public:
  // Pressed parts.
  enum : int32_t { spNone = 0, spFirst = 1, spSecond = 2, spTrackBefore = 3, spTrackAfter = 4 };

  TStyledScrollBar(TDrawFrame* frame, uint8_t kind);

  TScrollStyle* Style = nullptr;  // not owned
  TStageView* ArrowBoxes[2] = {};  // one reference each
  TStyledThumb* Thumb = nullptr;   // a child
  int32_t Busy = 0;                // thumb layout and dragging
  bool Hot = false;
  bool PaintedHot = false, PaintedEnabled = false;
  int32_t PaintedPressed = -1;
  TSize PaintedSizes[2] = {};
  int32_t Pressed = spNone;
  TPoint LastMouse{};
  uint32_t NextRepeat = 0;
  int32_t TickRequests = 0;
  int32_t InTick = 0;

  int32_t Thickness() const { return Style ? Style->Thickness : 16; }
  int32_t Length() const { return IsVertical() ? Height : Width; }
  // The part's rectangle in the bar (1 to 4), empty for others.
  TRect PartRect(int32_t part) const;
  // The part under the point: 1 to 4, 0 on the thumb's picture or outside.
  int32_t PartAt(int32_t x, int32_t y);
  void LayoutThumb();
  void DragThumb(int32_t& x, int32_t& y);
  void Step();

  void ParamsChanged() override { LayoutThumb(); }
  void ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) override;
  void Resize() override;
  void EnabledChanged() override;
  int32_t HitTest(tqDrawFrameUtils::TMouseData& Mouse) override;
  bool PtInControl(int32_t PX, int32_t PY) override { return PartAt(PX, PY) != 0; }
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void MouseLeave(TDrawFrame* AFrame) override;
  void DoTick() override;
  void GetDrawBounds(TRect& R) override;
  void Paint(TDrawSurfaceEx* Surface) override;

 protected:
  void Cleanup() override;

 private:
  void SetPressed(int32_t part);
  void StopRepeat();
};

TFrameScrollBar* CreateStyledScrollBar(TDrawFrame* frame, uint8_t kind, const String& name);
