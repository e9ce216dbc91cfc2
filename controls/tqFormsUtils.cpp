/*
 * Follows a form's bounds through its events and puts the last unmaximized ones back when the form
 * leaves the maximized state.
 */
#include "controls/tqFormsUtils.h"

#include "platform/tqForms.h"

TFormPosHelper::TFormPosHelper(TTqForm* AForm) : Form(AForm) {
  if (!Form) return;
  NormalBounds = Form->BoundsRect;
  LastState = Form->WindowState;
  // Form events are a change kind plus 1.
  Form->Events->AddHandlers({feDestroying, fcPosition + 1u, fcSize + 1u, fcWindowState + 1u}, this);
}

void TFormPosHelper::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TEventHandler::HandleEvent(Sender, EventId, Param);
  if (!Form) return;
  if (EventId == feDestroying) {
    Form = nullptr;
    return;
  }
  const uint8_t state = Form->WindowState;
  const bool maximized = (state & wsMaximized) != 0;
  // Must come before the refresh below, which would overwrite the saved bounds with the form's
  // current ones.
  if ((LastState & wsMaximized) != 0 && !maximized) Form->SetBounds(NormalBounds);
  if (EventId == fcWindowState + 1u) LastState = state;
  if (!maximized) NormalBounds = Form->BoundsRect;
}
