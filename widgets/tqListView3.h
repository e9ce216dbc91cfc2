// The drawn list view: a scrolling set of equally sized cells, each holding
// one content control the owner builds (a thumbnail item in the converter).
// The cells lie in one horizontal strip or in rows that wrap, are scaled by a
// zoom factor and the style scale, are selected by mouse, rubber band and
// keys, scroll with a scroll bar, the wheel and automatic edge scrolling, and
// slide to new places when a layout pass is given an animation time. Drags
// of the selection start through the drag-and-drop manager; what a drag
// carries is the derived list's business.
//
// Control tree: the list view, the viewport (inside the margins), the
// container (as large as the content; scrolling moves it inside the
// viewport), the cells in item order, and at most one scroll bar.
//
// Animations and edge scrolling read the list view's clock, which tests
// replace. User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "controls/tqDrawFrameUtils.h"
#include "controls/tqFrameControls.h"
#include "controls/tqStdFrameControls.h"
#include "widgets/tqDragDrop.h"
#include "widgets/tqSelectionCtrl.h"

class TFrameListView;

namespace tqListView3 {

using TClock = std::function<int64_t()>;

// The base of the list view's animations: a control so that it gets the
// toolkit's ticks, asking for them while its running counter is above 0.
// Each helper is named by a fresh GUID text. Fires event 1 when it starts
// and when it stops.
class TAnimationHelper : public TFrameControl {
 public:
  explicit TAnimationHelper(TDrawFrame* AFrame);
  int32_t Running = 0;
  TClock Clock;  // empty: the process clock

  int64_t Now() const;
  void DoTick() override;

 protected:
  // One step of the animation at the current time.
  virtual void Step() {}
  void SetRunning(bool Value);
};

// Slides one control (the target) from where it stands to a point, linearly
// in time; held among the target's tags (without a reference of its own:
// it lives as the target's child and leaves the tags when it goes).
class TMoveHelper : public TAnimationHelper {
 public:
  TMoveHelper(TDrawFrame* AFrame, TFrameControl* ATarget);
  TFrameControl* Target = nullptr;
  TPoint StartPoint, EndPoint;
  int64_t StartTime = 0;
  int32_t Duration = 0;

  // At the point already: put there, shown and done; else the move starts.
  void MoveTo(const TPoint& Point, int32_t Time);

 protected:
  void Step() override;
  void Cleanup() override;

 private:
  void Done();
};

// The helper of a target control, nil when it has none.
TMoveHelper* FindMoveHelper(TFrameControl* Target);

// Moves the list view's scroll bars from their positions to targets,
// linearly in time. The bars are not held; a bar that goes is forgotten.
// Freeing a running helper performs one last step first.
class TScrollHelper : public TAnimationHelper {
 public:
  explicit TScrollHelper(TDrawFrame* AFrame) : TAnimationHelper(AFrame) {}
  int32_t Duration = 0;
  TFrameScrollBar* HorzBar = nullptr;
  TFrameScrollBar* VertBar = nullptr;
  float StartX = 0, StartY = 0, TargetX = 0, TargetY = 0;
  int64_t StartTime = 0;

  void Start(TFrameScrollBar* AHorz, TFrameScrollBar* AVert, float ATargetX, float ATargetY, int32_t Time);
  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 protected:
  void Step() override;
  void Cleanup() override;

 private:
  void Listen(TFrameScrollBar* Bar, bool On);
};

}  // namespace tqListView3

// The list view's copy of a mouse record, with whether the press hit an item
// that was already selected (or Control was held).
class TMouseDataListView : public tqDrawFrameUtils::TMouseData {
 public:
  bool PressedOnSelected = false;
};

// A plain control that never takes the pointer itself, so that the pointer
// reaches its children or, through them, the list view.
class TFrameTransparentControl : public TFrameControl {
 public:
  explicit TFrameTransparentControl(TDrawFrame* AFrame) : TFrameControl(AFrame) {}
  bool PtInControl(int32_t, int32_t) override { return false; }
};

// Fired by a cell when its selection state changed (parameter 0).
inline constexpr uint32_t kListItemSelectionChanged = 101;

class TListViewItem : public TFrameControl {
 public:
  TListViewItem(TDrawFrame* AFrame, TFrameListView* AOwner);

  TFrameControl* Content = nullptr;  // not owned; forgotten when it goes
  TFrameListView* Owner = nullptr;
  TVirtualSelection* Selection = nullptr;  // a child control

  bool IsSelected() const { return Selection && Selection->Selected; }
  void SetContent(TFrameControl* AContent);
  // Takes the cell out of the list and puts it back at the index.
  void MoveTo(int32_t AtIndex);
  // Fires event 101 (parameter 0).
  virtual void SelectionChanged();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Resize() override;
  bool PtInControl(int32_t PX, int32_t PY) override;

 protected:
  void Cleanup() override;

 private:
  void CentreContent();
};

class TFrameListView : public TFrameControl {
 public:
  using TMouse = tqDrawFrameUtils::TMouseData;
  // Makes a scroll helper in the frame and starts it.
  using TScrollHelperFactory =
      std::function<tqListView3::TScrollHelper*(TDrawFrame* AFrame, TFrameListView* Owner, TFrameScrollBar* Horz,
                                                TFrameScrollBar* Vert, float TargetX, float TargetY, int32_t Time)>;
  using TBandFactory = std::function<TFrameControl*(TDrawFrame* AFrame, const TPoint& Position, const TPoint& Size)>;
  using TItemSizeCallback = std::function<TPoint(const TPoint& BaseSize, double Zoom)>;

  // Mouse states.
  enum : uint8_t { msIdle = 0, msPressed = 1, msBand = 2, msDragging = 3 };

  explicit TFrameListView(TDrawFrame* AFrame);

  bool MultiSelect = false;
  bool GridLayout = false;
  TFrameTransparentControl* Container = nullptr;  // a child of the viewport
  TFrameTransparentControl* Viewport = nullptr;   // a child control
  TFColorA Color = 0;
  std::vector<TListViewItem*> Items;  // in display order; children of the container
  int32_t UpdateCount = 0;
  int32_t MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
  int32_t LayoutAnimationTime = 0;  // ms; only during a layout pass
  TFrameScrollBar* HorzBar = nullptr;  // a child control, nil when absent
  TFrameScrollBar* VertBar = nullptr;
  tqListView3::TScrollHelper* Scroller = nullptr;  // a child control, nil when none runs
  double Zoom = 1.0;
  TPoint BaseItemSize{120, 80};
  int32_t AutoScrollTimeUnit = 300;  // ms per page near the edge
  int32_t ScrollAnimationTime = 200;  // ms
  uint8_t MouseState = msIdle;
  TMouseDataListView* PressMouse = nullptr;  // owned
  TMouseDataListView* LastMouse = nullptr;   // owned
  uint8_t ModifierKeys = 0;  // of the last input: 1 command, 2 Shift, 4 Alt, 8 Control
  std::vector<uint8_t> SavedSelection;  // 1 per selected item, taken before a gesture
  TFrameControl* Band = nullptr;        // a child of the container while a band is shown
  bool AnimateScroll = true;
  int32_t Anchor = 0;  // where Shift ranges extend from; -1 unset
  TScrollHelperFactory ScrollHelperFactory;
  TBandFactory BandFactory;
  TSelectionFactory SelectionFrameFactory = nullptr;  // taken at construction
  uint8_t AutoScrollStates = (1 << msBand) | (1 << msDragging);  // bit per mouse state
  TItemSizeCallback OnItemSize;
  tqListView3::TClock Clock;  // empty: the process clock

  int64_t Now() const;

  // ---- items ----
  // Makes a cell at the index (clamped) and returns a frame inside it for
  // the caller's content control, which the caller then gives to SetContent.
  TDrawFrame* InsertItem(int32_t AtIndex);
  virtual void Clear();
  int32_t IndexOf(TListViewItem* Item) const;
  int32_t GetCount() const { return static_cast<int32_t>(Items.size()); }
  TListViewItem* GetItem(int32_t AtIndex) const;
  void BeginUpdate() { ++UpdateCount; }
  // Lays out when the last update ends, moving the cells over AnimationMs.
  void EndUpdate(int32_t AnimationMs = 0);
  bool IsUpdating() const { return UpdateCount > 0; }

  // ---- selection and focus ----
  int32_t GetItemIndex() const;
  void SetItemIndex(int32_t AtIndex);
  bool IsItemSelected(int32_t AtIndex) const;
  void SetItemSelected(int32_t AtIndex, bool State);
  void ClearSelection();
  void SelectItem(int32_t AtIndex, uint8_t Modifiers);
  void SetMultiSelect(bool Flag);

  // ---- layout ----
  void SetItemSize(const TPoint& Size);
  void SetZoom(double Factor);
  void SetGridLayout(bool Flag);
  void SetMargins(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
  TPoint GetItemSize();
  TPoint GetContentSize();
  int32_t GetGap();
  void UpdateLayout();

  // ---- hit tests (screen points) ----
  int32_t ItemIndexAtPoint(const TPoint& P);
  TListViewItem* ItemAtPoint(const TPoint& P, bool NeedContent);
  // Index and zone: 1 the left part of a cell, 2 its right part, 0 else.
  std::pair<int32_t, int32_t> InsertionIndexAtPoint(const TPoint& P);
  TRect ViewportScreenRect() const;
  // Whether the control's screen rectangle meets the viewport widened by
  // the margins.
  bool IsControlVisible(TFrameControl* Control);

  // ---- scrolling ----
  void ScrollIntoView(int32_t AtIndex);
  void ScrollToRect(const TRect& ScreenRect);
  void EnsureFocusedVisible(int32_t AtIndex);
  void AutoScroll(const TPoint& ScreenPoint);
  void StopScrolling();

  // ---- the operations a derived list changes ----
  virtual void PlaceItem(TListViewItem* Item, const TPoint& Point);
  virtual void DragStarted(TDragDropData* Data) {}
  virtual void FillDragData(TDragDropData* Data, TMouse& Mouse) = 0;
  virtual void StartDrag(TMouse& Mouse);
  virtual int32_t DragOver(TFrameControl* Target, TDragDropData* Data, TMouse& Mouse, int32_t Effect) {
    return Effect;
  }
  virtual bool DragEnd(TFrameControl* Target, TDragDropData* Data, TMouse& Mouse, bool Cancelled) {
    return Cancelled;
  }
  virtual TRect GetItemRect(int32_t AtIndex);

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Paint(TDrawSurfaceEx* Surface) override;
  void MouseEvent(TMouse& Mouse) override;
  void MouseLeave(TDrawFrame* AFrame) override;
  void Resize() override;
  void FocusChanged() override;
  void UnhandledKey(TKeyboardData& Key) override;

 protected:
  void Cleanup() override;

 private:
  friend class TListViewItem;
  void ItemGone(TListViewItem* Item);
  void UpdateViewport();
  void UpdateScrollBars();
  void PlaceScrollBars();
  int32_t BarThickness();
  void MoveContainer();
  void FreeScrollBar(TFrameScrollBar*& Bar);
  void StartScroll(float TargetX, float TargetY, int32_t Time);
  float BarPos(TFrameScrollBar* Bar) const { return Bar ? Bar->Position : 0.0f; }
  // Input.
  void UpdateBand(const TPoint& ScreenPoint);
  void SelectInBand();
  void EndBand(bool Keep);
  void SaveSelection();
  void PressHandled(TMouse& Mouse);
  void Leave();
  void EdgeScroll(const TPoint& ScreenPoint);
  void Wheel(TMouse& Mouse);
  void SetFocusedWithScrollTime(int32_t AtIndex, int32_t Time);
  static void CopyMouse(TMouseDataListView* Dest, const TMouse& Source);
};

// The factory TFrameListView uses by default: a scroll helper made in the
// frame and started.
tqListView3::TScrollHelper* CreateListViewScrollHelper(TDrawFrame* AFrame, TFrameListView* Owner,
                                                       TFrameScrollBar* Horz, TFrameScrollBar* Vert, float TargetX,
                                                       float TargetY, int32_t Time);
