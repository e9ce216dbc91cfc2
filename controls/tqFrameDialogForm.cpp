/*
 * Lays a dialog out as a content panel above a row of buttons and turns a click on one of two
 * fixed button names into closing the dialog. Adding or removing a button runs the row's Changed,
 * whose OnChange hook leads to the dialog's Layout, and Layout takes the row's height off the
 * content panel. Clicks arrive through ClickListener, which AddButton registers on each new
 * button, so it has to be set before the first button is added. The control tree owns both parts;
 * the dialog keeps plain pointers that ChildRemoved clears.
 */
#include "controls/tqFrameDialogForm.h"

#include <algorithm>

#include "controls/tqFrameCaption.h"
#include "controls/tqFrameControlStyles.h"

namespace fc = tqFrameControls;

TButtonsPanel::TButtonsPanel(TDrawFrame* AFrame) : TFramePanel(AFrame) {
  Buttons.reserve(4);
  // Scaled once, here: at a factor of 1.5 the 10 becomes 15, the 8 becomes 12 and the 13 becomes
  // 20 (19.5, ties to even).
  Insets = TRect{ScaleX(10), ScaleY(13), ScaleX(10), ScaleY(13)};
  Spacing = ScaleX(8);
}

TFrameButton* TButtonsPanel::AddButton(const String& Caption, const String& Name, TEventHandler* OnClick) {
  TFrameButton* button = CreateFrameButton(CreateChildFrame(), String());
  button->SetName(Name);
  button->GetCaptionControl()->SetText(Caption);
  // Newest registrations hear first: the button's own handler runs before
  // the listener closes the dialog.
  if (ClickListener) button->GetEvents()->AddHandler(fc::fcClick, ClickListener);
  if (OnClick) button->GetEvents()->AddHandler(fc::fcClick, OnClick);
  Buttons.push_back(button);
  // Reported before arranging: the hook may give the row a new height, and Arrange centres the
  // buttons in it.
  Changed(0);
  Arrange();
  return button;
}

// Works from the right edge to the left. With Width 300, a right inset of 10, Spacing 8 and
// buttons 80 and 60 wide, the last lands at 230 and the first at 142. Buttons that do not fit run
// past the left edge.
void TButtonsPanel::Arrange() {
  int32_t x = Width - Insets.Right;
  for (auto it = Buttons.rbegin(); it != Buttons.rend(); ++it) {
    TFrameButton* b = *it;
    x -= b->Width;
    b->SetPosition(x, (Height - b->Height) / 2);
    x -= Spacing;
  }
}

void TButtonsPanel::Resize() {
  Arrange();
  TFramePanel::Resize();
}

void TButtonsPanel::Changed(int64_t Value) {
  if (OnChange) OnChange(this);
  TFramePanel::Changed(Value);
}

int32_t TButtonsPanel::GetWidth() {
  if (Buttons.empty()) return 0;
  // One gap fewer than buttons; the early return keeps an empty row from counting -1 gaps.
  int32_t w = Insets.Left + Insets.Right + (ButtonCount() - 1) * Spacing;
  for (TFrameButton* b : Buttons) w += b->Width;
  return w;
}

int32_t TButtonsPanel::GetHeight(int32_t) {
  if (Buttons.empty()) return 0;
  int32_t h = 0;
  for (TFrameButton* b : Buttons) h = std::max(h, b->Height);
  return h + Insets.Top + Insets.Bottom;
}

void TButtonsPanel::ChildRemoved(TFrameControl* Child) {
  TFramePanel::ChildRemoved(Child);
  auto it = std::find(Buttons.begin(), Buttons.end(), Child);
  // Not found when the child is no button of the row, or when Cleanup has already emptied the
  // list.
  if (it == Buttons.end()) return;
  Buttons.erase(it);
  Changed(0);
  Arrange();
}

void TButtonsPanel::Cleanup() {
  // The children go with the panel: nothing to re-arrange or report.
  Buttons.clear();
  OnChange = nullptr;
  TFramePanel::Cleanup();
}

// ---- the dialog ----

TFrameDialogForm::TFrameDialogForm(TFrameControl* AOwner, bool AFitToOwner, bool ACreateControls, bool Activate)
    : TFormComponent(AOwner, AFitToOwner, false, Activate) {
  // Within a constructor the call resolves to this class's CreateControls, even if a further
  // derived class overrides it.
  if (ACreateControls) CreateControls();
}

TFramePanel* TFrameDialogForm::GetClientPanel() {
  if (!ClientPanel) {
    ClientPanel = CreateFramePanel(CreateChildFrame(), String());
    Layout();
  }
  return ClientPanel;
}

TButtonsPanel* TFrameDialogForm::GetButtonsPanel() {
  if (!ButtonsPanel) {
    ButtonsPanel = new TButtonsPanel(CreateChildFrame());
    // Set before the row is handed out, so that every button added to it reports its clicks to the
    // dialog.
    ButtonsPanel->ClickListener = this;
    ButtonsPanel->OnChange = [this](TButtonsPanel*) { Layout(); };
    Layout();
  }
  return ButtonsPanel;
}

void TFrameDialogForm::CreateControls() {
  TFramePanel* panel = GetClientPanel();
  if (TControlStyles* styles = GetStyles()) panel->SetColor(styles->DlgFill);
}

// The row comes first because the content panel gets what it leaves: with Height 400 and a row of
// 51, the row sits at 349 and the content spans 0 to 349. Without a row h stays 0 and the content
// fills the dialog.
void TFrameDialogForm::Layout() {
  int32_t h = 0;
  if (ButtonsPanel) {
    h = ButtonsPanel->AutoSize(Width);
    ButtonsPanel->SetPosition(0, Height - h);
  }
  if (ClientPanel) ClientPanel->SetBoundsRect(TRect{0, 0, Width, Height - h});
}

void TFrameDialogForm::Resize() {
  Layout();
  TFormComponent::Resize();
}

void TFrameDialogForm::SetClientSize(int32_t ClientWidth, int32_t ClientHeight) {
  // The row's height is asked for rather than read from its present size. A content of 300 x 200
  // over a row of 51 makes the dialog 300 x 251; margins of 5 on each side then make the owner 310
  // x 261.
  const int32_t height = ClientHeight + (ButtonsPanel ? ButtonsPanel->GetHeight(ClientWidth) : 0);
  if (!FitToOwner) {
    SetSize(ClientWidth, height);
    return;
  }
  // Sized directly, the dialog would be fitted back to its owner at once.
  const int32_t ow = ClientWidth + MarginLeft + MarginRight, oh = height + MarginTop + MarginBottom;
  TFormServices* services = GetControlFormServices(this);
  if (services && services->Control == Owner)
    services->SetClientSize(ow, oh);
  else
    Owner->SetSize(ow, oh);
}

void TFrameDialogForm::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  if (EventId == fc::fcClick) {
    if (auto* button = dynamic_cast<TFrameButton*>(Sender)) {
      const String name = GetName(button);
      const bool ok = name == kDialogOkName;
      if (ok || name == kDialogCancelName) {
        // Asked now rather than kept from creation: services that went
        // are no longer found.
        if (TFormServices* services = GetControlFormServices(this))
          services->Close(ok ? kDialogConfirmed : kDialogCancelled);
      }
    }
  }
  // Every event goes on to the base, including a click that has just closed the dialog.
  TFormComponent::HandleEvent(Sender, EventId, Param);
}

void TFrameDialogForm::ChildRemoved(TFrameControl* Child) {
  TFormComponent::ChildRemoved(Child);
  // Cleared so that Layout skips the part and the next getter call makes a new one.
  if (Child == ClientPanel) ClientPanel = nullptr;
  if (Child == ButtonsPanel) {
    // Also when the dialog goes: someone else may still hold the row, and it
    // must not call back here.
    ButtonsPanel->OnChange = nullptr;
    ButtonsPanel->ClickListener = nullptr;
    ButtonsPanel = nullptr;
  }
}
