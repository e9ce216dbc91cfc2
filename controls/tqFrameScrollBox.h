// A container whose children live on a content panel that may be larger than
// what the box shows. The box keeps a viewport onto the content, adds a
// horizontal and a vertical scroll bar when the content does not fit (or as
// told), keeps the bars' position and page in step with the content's offset
// and moves the content when a bar is used. An optional top panel stays
// fixed above the viewport, as wide as it.
#pragma once

#include <cstdint>

#include "controls/tqCommFrameControls.h"
#include "controls/tqStdFrameControls.h"

class TFrameScrollBox;

class TTopPanel : public TFramePanel {
 public:
  TTopPanel(TDrawFrame* frame, TFrameScrollBox* owner);
  TFrameScrollBox* Owner = nullptr;
  void ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) override;
  void Resize() override;
};

class TFrameScrollBox : public TFrameControl {
 public:
  // Bits of the bar set.
  enum : uint32_t { sbHorz = 1, sbVert = 2 };

  explicit TFrameScrollBox(TDrawFrame* frame);

  uint32_t Bars = 0;
  TFrameScrollBar* HorzBar = nullptr;  // children, or nil
  TFrameScrollBar* VertBar = nullptr;
  bool AutoBars = true;
  TFramePanel* Viewport = nullptr;
  TFramePanel* Content = nullptr;  // a child of the viewport
  TTopPanel* TopPanel = nullptr;
  TPoint HorzSteps{8, 64}, VertSteps{8, 64};  // line and page steps in pixels
  TFrameScrollBar* (*BarFactory)(TDrawFrame*, uint8_t, const String&) = nullptr;

  TTopPanel* GetTopPanel();
  void SetAutoBars(bool flag);
  void SetBars(uint32_t set);
  void SetScrollSteps(int32_t line, int32_t page);

  virtual void Arrange();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Resize() override;
  // Children made in the box go onto the content panel.
  TDrawFrame* CreateChildFrame() override;
  // The box itself is never hit; its bars and panels are.
  bool PtInControl(int32_t, int32_t) override { return false; }

 protected:
  void Cleanup() override;

 private:
  // The box's own parts are made in frames of the box itself.
  TDrawFrame* OwnFrame() { return TFrameControl::CreateChildFrame(); }
  void EnsureBar(TFrameScrollBar*& bar, uint8_t kind);
  void ArrangeAxis(TFrameScrollBar* bar, bool vertical, int32_t view, const TPoint& steps);
  int32_t Arranging = 0;
  bool Destroying = false;
};

TFrameScrollBox* CreateFrameScrollBox(TDrawFrame* frame, const String& name);
