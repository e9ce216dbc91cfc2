// The converter window's file list as a horizontal strip of thumbnails: the
// helper keeps one list-view item per entry of the window's file list (the
// window stays the owner of the list and is reached only through the
// callbacks below, so the strip works without the window), loads the
// thumbnails on the loader's worker thread in view order with the visible
// cells first, reorders files by dragging them inside the strip, takes video
// files dropped from a file manager and shows "Add Video File?" while the
// list is empty.
//
// User-interface thread only; the loader posts its pictures back to it.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "controls/tqFrameCaption.h"
#include "controls/tqFrameControls.h"
#include "core/containers/tqStrings.h"
#include "imaging/tqImage.h"
#include "platformui/tqOsDragDrop.h"
#include "widgets/SlideCtrls2.h"
#include "widgets/tqDragDrop.h"
#include "widgets/tqDragDropSlideView2.h"
#include "widgets/tqListView3.h"
#include "widgets/tqThreadImageLoader2.h"

class TFormServices;

// The list view of the strip: every drag step goes to a callback of the owner.
class TFrameFileListView : public TFrameListView {
 public:
  using TFrameListView::TFrameListView;

  // May a drag of the selection begin at the press.
  std::function<bool(TFrameFileListView* View, TMouse& Mouse)> OnDragStart;
  std::function<int32_t(TFrameControl* Target, TDragDropData* Data, TMouse& Mouse, int32_t Effect)> OnDragOver;
  std::function<void(TFrameControl* Target, TDragDropData* Data, TMouse& Mouse, bool Dropped)> OnDragEnd;
  std::function<void(TDragDropData* Data, TMouse& Mouse)> OnFillDragData;
  bool Dragging = false;

  void FillDragData(TDragDropData* Data, TMouse& Mouse) override;
  void StartDrag(TMouse& Mouse) override;
  int32_t DragOver(TFrameControl* Target, TDragDropData* Data, TMouse& Mouse, int32_t Effect) override;
  bool DragEnd(TFrameControl* Target, TDragDropData* Data, TMouse& Mouse, bool Cancelled) override;
};

// The drag picture: the thumbnails of up to five dragged files stacked 5
// pixels apart, the one under the mouse on top, at alpha 160/256, and with
// more than one file a badge with their number. Nil when the item under the
// mouse has no thumbnail. Drawn and Badge say what went into it.
struct TDragPictureInfo {
  int32_t Drawn = 0;  // thumbnails of the stack, the top one not counted
  bool Badge = false;
  TPoint MouseInPicture;  // where the mouse lies in the top thumbnail
};
TImage* MakeFileDragPicture(TFrameListView* View, TStringList* Dragged, TListViewItem* UnderMouse,
                            const TPoint& MouseScreen, TDragPictureInfo* Info = nullptr);

class TVCListViewHelper : public TEventHandler {
 public:
  using TMouse = tqDrawFrameUtils::TMouseData;
  using TContentFactory = std::function<TFrameControl*(TDrawFrame* AFrame, const String& FileName)>;

  // Builds the strip in the panel; with form services the form's window
  // also takes files dropped from other programs.
  explicit TVCListViewHelper(TFrameControl* APanel, TFormServices* Services = nullptr);

  TFrameFileListView* ListView = nullptr;  // in a child frame of the panel
  TRefPtr<TDragDropTarget> DropTarget;     // nil: no drops from outside
  TFrameDragDropCaret* Caret = nullptr;    // in the list's item container
  // File name to the items showing it, in list order.
  std::unordered_map<String, std::vector<TListViewItem*>> NameIndex;
  TRefPtr<TImageTaskPoolEx> Loader;
  TFrameControl* Panel = nullptr;
  TRefPtr<TStringList> DraggedFiles;  // made on the first drag
  TFrameCaption* DropHere = nullptr;
  bool ExternalDrag = false;
  TDragDropDataEx* Session = nullptr;  // the manager's data of an outside drag
  TContentFactory ContentFactory;      // default: a thumbnail item
  int32_t AnimationTime = 200;         // ms of the gap's moves
  // Whether the debug output was told, since files were last added, that the
  // cells on screen show their thumbnails and that every cell has one.
  bool VisibleThumbnailsReported = true;
  bool AllThumbnailsReported = true;
  // Every cell before this index had its thumbnail when last looked at.
  int32_t FirstWithoutThumbnail = 0;
  // Which requests of thumbnails go to the front of the loader: those of
  // cells on screen, none, or all.
  enum class TUrgency { ByPlace, Never, Always };
  TUrgency Urgency = TUrgency::ByPlace;

  // The window's side.
  std::function<void(TFrameControl* Sender, TMouse& Mouse)> OnContextMenu;
  // The selected existing files (with their objects) into the list; the count.
  std::function<int32_t(TStringList* List)> OnCollectFiles;
  // The files go to the index: moved there (from inside) or inserted there
  // (dropped from outside); the window updates the strip afterwards.
  std::function<void(int32_t DropIndex, TStringList* Files, bool External)> OnDrop;
  // A drop from outside carried no video file (Count files in all).
  std::function<void(int32_t Count)> OnNothingAdded;
  // An item's selection changed.
  std::function<void()> OnSelectionChanged;

  // Makes the items match the list; the file count.
  int32_t Update(TStringList* Files);
  void Translate();
  void Layout();

  // The index a drop at the screen point goes to.
  int32_t DropIndexAt(const TPoint& Screen);
  // Where an item rests at the index (in the item container).
  TPoint HomeOf(int32_t Index);
  void OpenGap(int32_t Index);
  void ItemsHome(bool Snap);
  // A thumbnail item's file name, empty for other contents.
  static String FileOf(TListViewItem* Item);

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 protected:
  void Cleanup() override;

 private:
  TFrameControl* MakeThumbnail(TDrawFrame* AFrame, const String& FileName);
  void PictureLoaded(TThreadImageData* Request);
  void ReportThumbnails();
  void RequestPicture(TFrameSlideItem* Item, const TSize& Size);
  bool HomeOnScreen(int32_t Index);
  // The indexes whose homes may lie on screen (Last < First for none).
  void HomesOnScreen(int32_t& First, int32_t& Last);
  void PromoteOnScreen();
  bool DragStart(TMouse& Mouse);
  int32_t DragOverAt(const TPoint& Screen);
  void DragEnd(const TPoint& Screen, bool Dropped);
  void FillDragData(TDragDropData* Data, TMouse& Mouse);
  void ShowCaret();
  bool ExternalEnter(TDragDropTarget* Target, const TPoint& Screen);
  void ExternalDrop(const TPoint& Screen);
  void ExternalLeave();
  void EndSession();
};
