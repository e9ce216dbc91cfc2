// Helpers of the form services around the platform's forms.
#pragma once

#include <cstdint>

#include "core/threads/tqEvents.h"
#include "imaging/tqRects.h"

class TTqForm;

// Remembers a form's normal bounds while it is maximized or minimized, so
// that a saved placement keeps them and restoring brings them back.
class TFormPosHelper : public TEventHandler {
 public:
  explicit TFormPosHelper(TTqForm* AForm);
  TTqForm* Form = nullptr;  // not counted; forgotten when it goes
  TRect NormalBounds;
  uint8_t LastState = 0;

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
};
