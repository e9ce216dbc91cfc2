// OK and Cancel for a drawn form: the helper makes the buttons in a panel the
// form supplies, keeps them at the panel's right (or left) edge, and turns a
// click on them, or Escape that no control of the form handled, into one
// result call. It owns no window and closes nothing: the form closes itself
// in OnResult.
#pragma once

#include <cstdint>
#include <functional>

#include "controls/tqFrameControls.h"
#include "controls/tqStdFrameControls.h"
#include "core/threads/tqEvents.h"

// Which buttons the helper makes, and the results it reports.
enum : uint32_t { mbOk = 1, mbCancel = 2 };
enum : int32_t { mrOk = 1, mrCancel = 2 };

// The key code of Escape.
inline constexpr uint16_t kEscapeKey = 27;

class TModalFormHelper : public TEventHandler {
 public:
  // Makes the buttons named by the bits in new child frames of the panel and
  // listens to the panel's size, the form's unhandled keys and the buttons'
  // clicks.
  TModalFormHelper(TFrameControl* APanel, uint32_t Buttons);

  TFrameControl* Panel = nullptr;  // not owned; nil once it is destroyed
  // Owned by the control tree; nil when not made or already destroyed.
  TFrameButton* OkButton = nullptr;
  TFrameButton* CancelButton = nullptr;
  bool RightAligned = true;
  // mrOk or mrCancel; unset: nothing happens.
  std::function<void(TModalFormHelper* Sender, int32_t Result)> OnResult;
  // Supplies the captions in place of the program's translator.
  std::function<void(String& Text, const String& Key, const String& Default)> OnTranslate;

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  // The captions from "BtnOK_nohotkey" and "BtnCancel_nohotkey" of "Common".
  virtual void UpdateCaptions();
  // Cancel outermost, OK beside it, a scaled gap apart and from the edge.
  virtual void Arrange();
  // The gap: 10 pixels times the panel's horizontal factor, truncated.
  int32_t Gap();

 private:
  TFrameButton* MakeButton();
  void Report(int32_t Result);
  TFrameControl* Top = nullptr;  // the form's top control, not owned
};
