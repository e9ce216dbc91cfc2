// Turns a control (as a rule a small empty panel) into an information icon:
// a round "i" that lights up under the mouse and, when clicked, shows its
// hint lines in a message box. The icon's size follows the host's scale
// (16, 20, 24 or 32 pixels); in the dark scheme it is drawn colour-inverted.
// User-interface thread only.
#pragma once

#include <cstdint>

#include "controls/tqCommFrameControls.h"
#include "controls/tqFrameControls.h"
#include "core/containers/tqStrings.h"
#include "imaging/tqImage.h"

class TPopupHintHelper : public TEventHandler {
 public:
  enum : int32_t { isNormal = 0, isHot = 1, isPressed = 2 };

  explicit TPopupHintHelper(TFrameControl* AHost);

  TFrameControl* Host = nullptr;
  TFrameImage* Image = nullptr;  // "IconImage", in a child frame of the host
  TStringList* Lines = nullptr;  // owned, made on first request
  int32_t State = isNormal;
  // Three states by four sizes, made on first use.
  TImage* Icons[3][4] = {};

  TStringList* GetLines();
  // The icon's side in pixels for a horizontal scale factor.
  static int32_t IconSide(double ScaleX);
  // Puts the state's icon in the centre of the host.
  void ShowIcon(int32_t AState);
  // The message box with the hint text; its answer.
  int32_t ShowHint();
  // The hint lines joined with CR LF, no trailing break.
  String HintText() const;

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 protected:
  void Cleanup() override;

 private:
  TImage* Icon(int32_t AState);
};

// The helper among the control's tags, else a new one added there.
TPopupHintHelper* AttachPopupHint(TFrameControl* Control);
