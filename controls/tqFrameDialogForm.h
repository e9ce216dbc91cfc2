// The layout every drawn dialog shares: a content panel filling the dialog
// and, along its bottom edge, a row of push buttons aligned to the right.
// Both parts are made on first use. Two button names close the dialog
// through its window's services: kDialogOkName with kDialogConfirmed and
// kDialogCancelName with kDialogCancelled; any other button only runs the
// handler it was added with.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "controls/tqCommFrameControls.h"
#include "controls/tqFormServices.h"
#include "controls/tqStdFrameControls.h"

// Buttons with these names close the dialog.
inline const String kDialogOkName = u"{BCE04BDD-5BD4-4F17-84A8-57933FAF6C5A}";
inline const String kDialogCancelName = u"{11B26CFF-2F32-4603-BE9D-78D2CAFB49BB}";
// The results they close it with.
enum : int32_t { kDialogCancelled = 0, kDialogConfirmed = 1 };

// A row of push buttons, the first added leftmost, the last one the
// right inset from the right edge, each centred vertically.
class TButtonsPanel : public TFramePanel {
 public:
  explicit TButtonsPanel(TDrawFrame* AFrame);

  // In the order they were added; a button freed elsewhere leaves the list.
  // They belong to the control tree.
  std::vector<TFrameButton*> Buttons;
  // Called with the panel whenever the row changes.
  std::function<void(TButtonsPanel* Sender)> OnChange;
  TRect Insets;         // left, top, right, bottom
  int32_t Spacing = 0;  // between two buttons
  // Hears the click of every button added after it is set, before the
  // button's own handler (the dialog that closes on the fixed names).
  TEventHandler* ClickListener = nullptr;

  int32_t ButtonCount() const { return static_cast<int32_t>(Buttons.size()); }
  // A new button at the row's end; OnClick (nil: none) hears its clicks.
  TFrameButton* AddButton(const String& Caption, const String& Name, TEventHandler* OnClick);
  void Arrange();

  void Resize() override;
  void Changed(int64_t Value) override;
  // The insets, the spacings and the buttons; 0 without buttons.
  int32_t GetWidth() override;
  // The tallest button and the insets; 0 without buttons.
  int32_t GetHeight(int32_t ForWidth) override;
  void ChildRemoved(TFrameControl* Child) override;

 protected:
  void Cleanup() override;
};

class TFrameDialogForm : public TFormComponent {
 public:
  // As the component; CreateControls runs here, where the override is
  // reachable, rather than in the base's constructor.
  TFrameDialogForm(TFrameControl* AOwner, bool AFitToOwner = true, bool ACreateControls = true, bool Activate = true);

  // Made on first use; nil again once freed.
  TFramePanel* ClientPanel = nullptr;
  TButtonsPanel* ButtonsPanel = nullptr;

  TFramePanel* GetClientPanel();
  TButtonsPanel* GetButtonsPanel();
  // Sizes the dialog so that the content panel gets this size above the
  // button row; a dialog that fits its owner sizes the owner (the window,
  // when the owner is its top control) around it.
  void SetClientSize(int32_t ClientWidth, int32_t ClientHeight);
  // The row at the bottom at its preferred height, the content panel above.
  void Layout();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Resize() override;
  // The content panel in the dialog fill of the control styles.
  void CreateControls() override;
  void ChildRemoved(TFrameControl* Child) override;
};
