// A borderless pop-up window whose whole content the program draws, shown
// at the edge of a control of another (owner) window and kept on that
// control's monitor; and the pop-up menu, a pop-up filled with a list box of
// items and dividers. A pop-up closes on Escape, when its owner window is
// pressed, moved or resized, and (a menu) when an item is clicked; closing
// runs DoClose exactly once, which tells the owner through OnClose.
//
// Ownership: the pop-up's window holds the pop-up (its root control's
// child) and the pop-up holds the window; the owner holds the pop-up
// through TPopupFormPtr, which closes it and frees the window with it. An
// OnClose handler must not free the pop-up it is told of.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "controls/tqFormServices.h"
#include "widgets/tqFrameListBox.h"

// Colour schemes of a new pop-up.
enum : int32_t { ptDefault = 0, ptLight = 1, ptDark = 2 };
// The scheme ptDefault stands for (light at start).
int32_t GetPopupDefaultTheme();
void SetPopupDefaultTheme(int32_t Theme);

class TPopupForm;

// Closes the pop-up and frees it with its window.
struct TPopupFormDeleter {
  void operator()(TPopupForm* Popup) const;
};
using TPopupFormPtr = std::unique_ptr<TPopupForm, TPopupFormDeleter>;

class TPopupForm : public TFormComponent {
 public:
  // A hidden pop-up of the scheme; nil when no window can be made.
  static TPopupFormPtr Create(int32_t ThemeKind);

  std::function<void(TPopupForm*)> OnClose;
  TFormServices* OwnerServices = nullptr;  // while shown
  TRefPtr<TFormServices> OwnServices;      // the pop-up's window

  // At the edge of a control of another window: below it (above with
  // ShowAbove), its left edges together (right edges with AlignRight). False
  // when the control has no window or the pop-up is already shown.
  bool PopupAt(TFrameControl* Control, bool ShowAbove, bool AlignRight);
  // At a screen point of an owner window, kept on the point's monitor like
  // a drop-down under a control of no size there.
  bool PopupAtPoint(TFormServices* Owner, const TPoint& ScreenPoint);
  void Close();
  bool IsShown() const { return OwnerServices != nullptr; }

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Resize() override;
  void UnhandledKey(TKeyboardData& Key) override;
  virtual void DoClose();

 protected:
  explicit TPopupForm(TFormServices* Services);
  // Makes the window of the scheme (one reference to the caller).
  static TFormServices* MakePopupServices(int32_t ThemeKind);
  bool ShowAt(TFormServices* Owner, int32_t X, int32_t Y);

 private:
  friend struct TPopupFormDeleter;
  bool CloseQuery();
  void StopListening();
  void Dispose();
  TFrameControl* OwnerRoot = nullptr;  // listened to while shown
};

// Where a pop-up of W x H goes for the anchor point (the control's edge in
// screen coordinates) on a monitor: the aligned edge stays on the monitor
// horizontally, and a drop-down that would pass the bottom (a drop-up the
// top) moves back onto it; nothing else is clamped.
TPoint PlacePopup(const TPoint& Anchor, int32_t W, int32_t H, bool ShowAbove, bool AlignRight, const TRect* Monitor);

class TPopupMenu : public TPopupForm {
 public:
  static std::unique_ptr<TPopupMenu, TPopupFormDeleter> Create(int64_t Tag);

  int64_t Tag = 0;
  TFrameListBox* ListBox = nullptr;        // a child, "MenuListBox"
  TFrameListItem* ChosenItem = nullptr;    // tracked; cleared when it goes
  int32_t MaxHeight = 0;                   // the work area's height - 2
  bool Cancelled = false;

  TFrameList* GetList() const { return ListBox ? ListBox->List : nullptr; }
  TFrameListItem* AddItem(const String& Text);
  TFrameListItem* AddDivider();
  // -1 when nothing or a divider is selected.
  int32_t GetSelectedIndex() const;
  void SizeToList(int32_t MinWidth);

  void CreateControls() override;
  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void DoClose() override;

 protected:
  explicit TPopupMenu(TFormServices* Services, int64_t ATag);
};

using TPopupMenuPtr = std::unique_ptr<TPopupMenu, TPopupFormDeleter>;
