// The message box drawn by the program: a message wrapped to a width limit,
// an optional icon at its left and a row of push buttons at the bottom
// right, shown modally. The callers pass translated texts; the box
// translates nothing. A message is outside input (file names are shown in
// it): any length and any characters, never a format string. A word wider
// than the limit keeps a line of its own and the box grows to fit it, up to
// the work area.
//
// Under the headless window system the modal run waits for input like any
// other: a test answers it by posting input to the box's window from the
// show hook.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "controls/tqCommFrameControls.h"
#include "controls/tqFormServices.h"
#include "controls/tqFrameCaption.h"
#include "controls/tqStdFrameControls.h"
#include "documents/stores/tqIconUtils.h"
#include "widgets/tqMessageLines.h"

// The unscaled width limit of a text line; kNoMessageWidthLimit turns it off.
inline constexpr int32_t kNoMessageWidthLimit = 2147483647;
extern int32_t MessageBoxWidthLimit;

class TFrameMessageBox : public TFormComponent {
 public:
  explicit TFrameMessageBox(TFrameControl* AOwner);

  TFramePanel* MessagePanel = nullptr;
  TFramePanel* ButtonPanel = nullptr;
  std::vector<TFrameButton*> Buttons;  // by index; children of the button panel
  TFrameImage* Icon = nullptr;
  std::vector<TFrameCaption*> Lines;  // children of the message panel
  int32_t Result = -1;                 // the index of the button clicked
  int32_t WidthLimit = 0;              // scaled

  // A button with the caption's mnemonics removed.
  TFrameButton* AddButton(const String& Caption);
  // Splits the text at CR into lines and wraps each.
  void SetText(const String& Text);
  void SetIcon(const TIconImage& AIcon);
  void Arrange();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void CreateControls() override;

 protected:
  void Cleanup() override;

 private:
  void AddLine(String Line);
  bool Destroying = false;
};

// Called with the box after it is laid out and placed, just before its
// modal run (tests post their input from here); empty by default.
using TMessageBoxShowHook = std::function<void(TFrameMessageBox* Box)>;
TMessageBoxShowHook& MessageBoxShowHook();

// The box with its icon, buttons and text in the services' window (nil
// without services or a window), laid out and sized, not shown. The box
// belongs to the window's tree.
TFrameMessageBox* BuildMessageBox(TFormServices* Services, const String& Text, const String& Caption,
                                  const std::vector<String>& ButtonCaptions, const TIconImage& Icon, int32_t DefaultIndex,
                                  int32_t CloseResult);
// Shows the box modally over the owner's window (nil: centred on the work
// area) and answers the index of the button that closed it, or CloseResult
// when it was closed another way. No buttons give one "Ok".
int32_t ShowMessageBox(TFormServices* OwnerServices, const String& Text, const String& Caption,
                       const std::vector<String>& ButtonCaptions, const TIconImage& Icon, int32_t DefaultIndex,
                       int32_t CloseResult);
// The stock icon of a message kind (siError, siWarning, siQuestion,
// siInformation) at its own size; false (an empty record) when there is
// none. The caller frees the image.
bool LoadMessageIcon(TIconImage& Icon, int32_t Kind);
