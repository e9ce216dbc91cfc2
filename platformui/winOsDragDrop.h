// The system's drop target: registered on a form's window, it is driven by
// the window system's drag-and-drop protocol (XDND on X, host/window's
// HostDragDrop; HostInjectDrop headless) through DragEnter, DragOver,
// DragLeave and Drop. Files come from
// "text/uri-list" first, since file managers offer dropped files also as
// text; text from the UTF-8 text types. There is no drag image to show.
#pragma once

#include "platformui/tqOsDragDrop.h"

struct HostDropEvent;

class TWinDragDropTarget : public TDragDropTarget {
 public:
  explicit TWinDragDropTarget(HWND window);

  // Moves the registration (0: none).
  void SetWindow(HWND window);
  HWND Window() const { return Window_; }
  HWND Unregister() override;
  // Stays off: no drag image is drawn on this system.
  void SetShowDragImage(bool show) override;
  bool HasFormat(int32_t kind) override;
  bool GetFiles(std::vector<String>& list) override;

  // The protocol's side; the effect word goes in as the source's allowed
  // effects and comes out as the answer (0: no drop).
  void DragEnter(TDragData* data, uint8_t keys, TDropPoint screen, uint32_t& effect);
  void DragOver(uint8_t keys, TDropPoint screen, uint32_t& effect);
  void DragLeave();
  void Drop(TDragData* data, uint8_t keys, TDropPoint screen, uint32_t& effect);

 protected:
  void Cleanup() override;

 private:
  // The window system's drag messages, turned into the four calls above.
  uint32_t OnHostDrop(const HostDropEvent& e);
  void CommonStep(const TDragOverEvent& handler, TDropPoint screen, uint8_t keys, uint32_t& effect);

  HWND Window_ = 0;
  TRefPtr<TDragData> Data_;
};

// The target registered on the window, nil when none.
TWinDragDropTarget* FindDropTarget(HWND window);
TDragDropTarget* CreateWinDragDropTarget(TDropTargetSite* site);
// Puts the system's factory in place; Done puts back the one that makes none.
void InitWinOsDragDropUnit();
void DoneWinOsDragDropUnit();
