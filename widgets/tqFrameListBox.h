// The scrolling list: a scroll box whose content is one list control. It
// keeps the content panel sized to the list, scrolls with the wheel, turns
// Page Up and Page Down into page-wise selection, marks every item on
// Ctrl+A and keeps the selected item in view.
//
// The wheel comes in notches; a record with a precise pixel delta (flag
// bit 0 of the wheel record and a nonzero float delta) scrolls by those
// pixels instead.
//
// User-interface thread only; nothing here raises.
#pragma once

#include <cstdint>

#include "controls/tqFrameScrollBox.h"
#include "widgets/tqFrameList.h"

// Option bits of the list box's scrolling.
enum : uint32_t {
  lbStepsPerItem = 1,  // the line step is the average item height
  lbWheelByLine = 2,   // a wheel notch moves one line step
};
// The wheel record carries a pixel delta.
inline constexpr uint8_t kPreciseWheelFlag = 1;

class TFrameListBox : public TFrameScrollBox {
 public:
  explicit TFrameListBox(TDrawFrame* AFrame);

  TFrameList* List = nullptr;  // in the content panel, named "list"
  // The box takes mouse hits on its area outside the items; a press there
  // gives the list the focus.
  bool OwnHits = false;
  // The list takes the content panel's size rather than its own.
  bool ListFillsContent = false;
  // A content panel wider than the viewport is narrowed to it.
  bool FitWidth = false;
  // A list wider than the viewport is cut to it.
  bool LimitWidth = false;
  uint32_t Options = lbStepsPerItem;

  void UpdateContent();
  // A rectangle of the content panel's coordinates.
  void ScrollIntoView(const TRect& R);
  void ScrollControlIntoView(TFrameControl* Control);
  void ScrollSelectedIntoView();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void Resize() override;
  bool PtInControl(int32_t PX, int32_t PY) override;
  int32_t GetWidth() override;

 protected:
  void Cleanup() override;

 private:
  void Wheel(tqDrawFrameUtils::TMouseData& Mouse);
  bool PageKey(bool Down);
  TFrameListItem* PageSearch(TFrameListItem* From, bool Down, int32_t RangeTop);
  int32_t Updating = 0;
};

TFrameListBox* CreateFrameListBox(TDrawFrame* AFrame, const String& Name);
