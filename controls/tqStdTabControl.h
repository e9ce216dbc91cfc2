// The tab control's portable shape: a page and a tab control as abstract
// interfaces, and the hook through which code makes a tab control without
// knowing its look. The themed tab control fills the hook when its unit is
// installed; until then CreateTabControl gives nil.
#pragma once

#include <cstdint>

#include "controls/tqFrameControls.h"

class TFrameCaption;

// A page of a tab control: its children are what the tab shows.
class TFramePage : public TFrameControl {
 public:
  explicit TFramePage(TDrawFrame* AFrame) : TFrameControl(AFrame) {}

  // The control that shows the page's tab (nil for a page without one).
  virtual TFrameControl* GetTabButton() = 0;
  // The caption inside that tab, whose text the caller sets.
  virtual TFrameCaption* GetCaptionControl() = 0;
  virtual bool GetTabVisible() = 0;
  virtual void SetTabVisible(bool Value) = 0;

  // The page itself never takes the mouse; only its children do.
  bool PtInControl(int32_t PX, int32_t PY) override;
};

// Tab positions, alignments, layout modes and auto-size flags.
enum : int32_t { tpTop = 0, tpBottom = 1 };
enum : int32_t { ttaLeft = 0, ttaCentre = 1 };
enum : int32_t { tlScrolling = 0, tlSqueezing = 1 };
enum : int32_t { tasWidth = 1, tasHeight = 2 };

class TFrameTabControl : public TFrameControl {
 public:
  explicit TFrameTabControl(TDrawFrame* AFrame) : TFrameControl(AFrame) {}

  // Activating a page also moves the focus into it.
  bool FocusOnActivate = false;

  virtual TFramePage* GetPage(int32_t AtIndex) = 0;
  virtual int32_t GetPageCount() = 0;
  virtual void SetTabPosition(int32_t Position) = 0;
  virtual int32_t GetTabPosition() = 0;
  virtual void SetTabAlignment(int32_t Alignment) = 0;
  virtual int32_t GetTabAlignment() = 0;
  // The page shown, or nil.
  virtual TFramePage* GetActivePage() = 0;
  virtual void SetActivePage(TFramePage* Page) = 0;
  virtual int32_t GetLayoutMode() = 0;
  virtual void SetLayoutMode(int32_t Mode) = 0;
  // The fixed width of every tab in the scrolling layout; 0 or less: each
  // tab's preferred width.
  virtual int32_t GetTabWidth() = 0;
  virtual void SetTabWidth(int32_t Width) = 0;
  virtual int32_t GetAutoSize() = 0;
  virtual void SetAutoSize(int32_t Flags) = 0;
  // The page laid over all pages, for controls every page shows.
  virtual TFramePage* GetCommonPage() = 0;
  // A new page, owned by the control.
  virtual TFramePage* AddPage() = 0;
};

// Makes a tab control in the frame; filled by the themed tab control's unit.
using TCreateTabControlFunc = TFrameTabControl* (*)(TDrawFrame* Frame);
extern TCreateTabControlFunc CreateTabControlHook;

// A tab control through the hook; nil while no unit has filled it.
TFrameTabControl* CreateTabControl(TDrawFrame* Frame);
