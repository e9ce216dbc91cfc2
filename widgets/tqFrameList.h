// The drawn vertical list: its children are list items stacked top to
// bottom, each as wide as the list and as high as it asks to be, with
// dividers between groups. The list's active child is the selected
// (focused) item; with multi-select every item also carries a mark, so that
// Shift and Ctrl mark several at once. The list does not scroll: it sizes
// itself to its content and lives in a list box that scrolls it. Items draw
// themselves through the list theme of the colour set.
//
// Item states handed to the theme: bit 0 the item is the selected one, bit 1
// it is marked; an index outside the list gives 0.
//
// Keys arrive as virtual-key records (kind 1) and character records (kind
// 2); the whole handling of one key runs inside one update lock, so it fires
// at most one Changed event.
//
// User-interface thread only; nothing here raises.
#pragma once

#include <cstdint>
#include <vector>

#include "controls/tqFrameCaption.h"
#include "controls/tqFrameControls.h"
#include "controls/tqFrameListTheme.h"

class TFrameList;

class TFrameListItem : public TFrameControl {
 public:
  // A new item in a new frame of the list's frame, placed before the item
  // now at that index (at the end past the end); a negative index leaves it
  // outside the list's items.
  TFrameListItem(TFrameList* AList, int32_t AIndex);

  TFrameList* List = nullptr;  // nil while it belongs to no list
  int32_t ItemIndex = -1;      // its place among the list's items
  bool Marked = false;
  bool Selectable = true;
  // A press on a marked item that is not focused selects on the release, so
  // that dragging a multi-selection does not collapse it.
  bool PressDeferred = false;

  // Its first caption child; made when there is none and Create is set.
  TFrameCaption* GetCaption(bool Create);
  // In a list: below 0 leaves it, else moves it to min(index, count - 1).
  // Outside one, under a list control: joins it at min(index, count).
  void SetIndex(int32_t AIndex);
  // The union of the bounds of its children other than the caption.
  void GetContentBounds(TRect& R);
  virtual void SetSelectable(bool Value);
  virtual void SetMarked(bool Value);
  virtual bool IsSelectable() { return Selectable; }
  // The list's padding (zero outside a list).
  void GetPadding(TRect& R);
  // Bit 0 selected, bit 1 marked.
  uint32_t GetState();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Paint(TDrawSurfaceEx* Surface) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void MouseLeave(TDrawFrame* AFrame) override;
  void EnabledChanged() override;
  void VisibleChanged() override;
  void Resize() override;
  void FocusChanged() override;
  void ChildAdded(TFrameControl* Child) override;
  void ChildRemoved(TFrameControl* Child) override;
  void Changed(int64_t Value) override;
  void KeyEvent(TKeyboardData& Key) override;
  void GetFontParams(TFontParams& Font) override;
  int32_t GetWidth() override;
  int32_t GetHeight(int32_t ForWidth) override;

  // Drops the cached preferred sizes.
  void DropCaches();
  // Renews the children's fonts and repaints (after a change of its look).
  void Restyle();

 protected:
  void Cleanup() override;

 private:
  friend class TFrameList;
  void LayoutCaption();
  void SelectByPointer(tqDrawFrameUtils::TMouseData& Mouse);
  void CheckGeneration();

  int32_t CacheGeneration = -1;
  bool WidthCached = false;
  int32_t CachedWidth = 0;
  struct TSizeEntry {
    int32_t Width, Height;
  };
  TSizeEntry HeightCache[2] = {};
  int32_t HeightCount = 0;
};

// A divider between groups of items: never selectable, never marked.
class TDivItem : public TFrameListItem {
 public:
  // Height -1: the list's top padding + 2 + its bottom padding.
  TDivItem(TFrameList* AList, int32_t AIndex, int32_t AFixedHeight);
  int32_t FixedHeight = -1;

  void Paint(TDrawSurfaceEx* Surface) override;
  int32_t GetHeight(int32_t ForWidth) override;
  void SetSelectable(bool) override {}
  void SetMarked(bool) override {}
};

class TFrameList : public TFrameControl {
 public:
  explicit TFrameList(TDrawFrame* AFrame);

  TRefPtr<TListTheme> Theme;
  bool OwnFocusable = true;
  TFColorA Color = 0;  // alpha 0: no background
  std::vector<TFrameListItem*> Items;  // display order; the items are children
  int32_t UpdateLock = 0;
  bool PendingChanged = false, PendingLayout = false;
  int32_t ContentHeight = 0;
  // True only while a selection made by the pointer moving over an item is
  // applied (owners tell it from a click or a key).
  bool HoverSelecting = false;
  TFrameListItem* Anchor = nullptr;  // where a Shift range starts
  // 0 plain, 1 extend (Shift), 2 keep marks (Ctrl), 3 extend with the
  // anchor's mark (Ctrl+Shift); set for one key or mouse selection.
  uint8_t SelectionMode = 0;
  bool DrawAsFocused = false;
  bool CustomDrawn = false;
  bool HotTrack = false;
  bool Wrap = false;
  bool MultiSelect = false;
  bool MarksFollowSelection = true;
  // The items' preferred widths stay valid while it is unchanged.
  int32_t Generation = 0;

  int32_t GetCount() const { return static_cast<int32_t>(Items.size()); }
  TFrameListItem* GetItem(int32_t AIndex) const;
  TFrameListItem* GetSelectedItem() const;
  int32_t GetSelectedIndex() const;
  // Makes the item the selection (nil clears it).
  void SetSelectedItem(TFrameListItem* Item) { SetActiveChild(Item); }
  TFrameListItem* AddItem(const String& Text) { return InsertItem(GetCount(), Text); }
  // 0 <= index <= count; nil otherwise.
  TFrameListItem* InsertItem(int32_t AIndex, const String& Text);
  TDivItem* InsertDivider(int32_t AIndex, int32_t Height);
  void Clear();
  void BeginUpdate();
  void EndUpdate();
  void SetColor(TFColorA AColor);
  // The theme's padding scaled by the horizontal factor.
  void GetPadding(TRect& R);
  virtual void SelectAll();
  virtual void DeselectAll();
  // After (before) From, from the first (last) when nil: enabled and, with
  // SelectableOnly, selectable; nil when none.
  TFrameListItem* NextSelectable(TFrameListItem* From, bool SelectableOnly);
  TFrameListItem* PrevSelectable(TFrameListItem* From, bool SelectableOnly);
  // The state of the item at the index (0 outside).
  uint32_t StateOf(int32_t AIndex) const;
  int32_t MarkedCount() const;
  // The visible item whose screen rectangle holds the point.
  TFrameListItem* ItemAtScreen(const TPoint& P);
  bool ItemsFocused() const { return Focused || DrawAsFocused; }

  void Paint(TDrawSurfaceEx* Surface) override;
  void Resize() override;
  void FocusChanged() override;
  void ActiveChildChanging() override;
  void ActiveChildChanged() override;
  void Changed(int64_t Value) override;
  bool GetTabStop() override;
  void SetTabStop(bool Value) override;
  void KeyEvent(TKeyboardData& Key) override;
  bool PtInControl(int32_t, int32_t) override { return false; }
  int32_t GetWidth() override;
  int32_t GetHeight(int32_t ForWidth) override;

 protected:
  void Cleanup() override;

 private:
  friend class TFrameListItem;
  void PlaceItem(TFrameListItem* Item, int32_t AIndex);
  void RemoveItem(TFrameListItem* Item);
  void Renumber(int32_t From);
  void Layout();
  void MarkRange(TFrameListItem* A, TFrameListItem* B, bool Value, bool OthersToo);
  bool Destroying = false;
  bool LayingOut = false;
};

// Holds a list's update lock for a scope.
class TListUpdateScope {
 public:
  explicit TListUpdateScope(TFrameList* AList) : List(AList) {
    if (List) List->BeginUpdate();
  }
  ~TListUpdateScope() {
    if (List) List->EndUpdate();
  }
  TListUpdateScope(const TListUpdateScope&) = delete;
  TListUpdateScope& operator=(const TListUpdateScope&) = delete;

 private:
  TFrameList* List;
};
