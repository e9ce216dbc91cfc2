// Dragging items between drawn controls: one process-wide manager follows
// the pointer after a source control began a drag, shows the drag picture in
// a small window that keeps its offset to the pointer, reports every move
// to the source's over-callback and ends the drag on release (dropped) or,
// cancelled, on Escape, another press, a double click, loss of focus, the
// pointer leaving the source or the source's destruction, reporting to the
// source's end-callback. User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "controls/tqDrawFrameUtils.h"
#include "controls/tqFrameControls.h"
#include "controls/tqFrameDragDropUtils.h"
#include "core/threads/tqEvents.h"
#include "imaging/tqImage.h"

namespace tqDragDrop {
// The manager's copies of the toolkit's mouse records.
class TMouseDataEx : public tqDrawFrameUtils::TMouseData {};
}  // namespace tqDragDrop

struct TDragDropEntry {
  TRefObject* Object = nullptr;  // owned
  intptr_t Data1 = 0;
  intptr_t Data2 = 0;
};

class TDragDropData : public TRefObject {
 public:
  std::vector<TDragDropEntry> Entries;  // filled by the source
  TFrameControl* Source = nullptr;
  TImage* Picture = nullptr;  // owned; nil: no drag window
  TPoint PicturePos;          // screen point of the picture's top-left at the start

  // Stores the position; a new picture (taken over) replaces the old one.
  virtual void SetPicture(TImage* APicture, const TPoint& Position);

 protected:
  void Cleanup() override;
  // Called when the picture changed.
  virtual void PictureChanged() {}
};

class TDragDropDataEx : public TDragDropData {
 public:
  std::function<void(TDragDropDataEx* Data)> OnChanged;

 protected:
  void PictureChanged() override;
};

class TDragDropManager;

// A drop target's helper (none is registered by the program itself).
class TDragDropHelper : public TEventHandler {
 public:
  TFrameControl* Control = nullptr;
  TDragDropManager* Manager = nullptr;
  virtual bool AcceptsDrag(TDragDropData* Data, tqDrawFrameUtils::TMouseData& Mouse) = 0;
  // Phase 0 enter, 1 over, 2 leave; the result is the effect.
  virtual int32_t DragOver(TDragDropData* Data, tqDrawFrameUtils::TMouseData& Mouse, int32_t Phase) = 0;
  virtual void Drop(TDragDropData* Data, tqDrawFrameUtils::TMouseData& Mouse, bool Cancelled) = 0;

 protected:
  void Cleanup() override;
};

class TDragDropManager : public TEventHandler {
 public:
  using TMouse = tqDrawFrameUtils::TMouseData;
  using TEndCallback = std::function<void(TFrameControl* Target, TDragDropData* Data, TMouse& Mouse, bool Cancelled)>;
  using TOverCallback =
      std::function<int32_t(TFrameControl* Target, TDragDropData* Data, TMouse& Mouse, int32_t Effect)>;

  std::vector<TDragDropHelper*> Helpers;  // not held
  TDragDropHelper* Target = nullptr;
  TDragDropDataEx* Data = nullptr;  // owned; nil when no drag runs
  TEndCallback OnEnd;
  TOverCallback OnOver;
  tqDragDrop::TMouseDataEx* StartMouse = nullptr;  // owned, made on first use
  tqDragDrop::TMouseDataEx* LastMouse = nullptr;   // owned, made on first use
  std::vector<TFrameControl*> Roots;  // candidate root controls, searched in order
  bool Moved = false;
  TDragForm* DragWindow = nullptr;  // owned; nil when not shown
  TFrameControl* EventSource = nullptr;

  // Nil while another drag runs. The source fills the data and sets the
  // picture afterwards.
  TDragDropDataEx* BeginDrag(TFrameControl* Source, TFrameControl* AEventSource, TMouse& Mouse,
                             TOverCallback OverCallback, TEndCallback EndCallback);
  TDragDropDataEx* StartDragOf(TFrameControl* Control, TMouse& Mouse, TOverCallback OverCallback,
                               TEndCallback EndCallback);
  void EndDrag(TFrameControl* Control, bool Cancelled);
  void DragOver(TMouse& Mouse);
  bool Dragging() const { return Data != nullptr; }
  void AddRoot(TFrameControl* Root);

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 protected:
  void Cleanup() override;

 private:
  void UpdateDragWindow(TDragDropDataEx* AData);
  void StopListening(TFrameControl* Control);
  static void CopyMouse(tqDragDrop::TMouseDataEx*& Dest, const TMouse& Mouse);
};

// Made on first use through the hook when set, else a plain manager.
extern TDragDropManager* (*DragDropManagerFactory)();
TDragDropManager* GetDragDropManager();
// Ends a running drag (cancelled) and frees the manager.
void FreeDragDropManager();
