// The small dialog of a first run that offers an earlier version's settings:
// a line of explanation, a chooser of the candidate folders (by name, the
// last one chosen at first) and OK and Cancel. It does not wait: the answer
// goes to the callback when the dialog closes, however it closes (empty
// unless OK was pressed).
#pragma once

#include <functional>
#include <vector>

#include "controls/tqFrameDialogForm.h"
#include "widgets/tqFrameOptionsList.h"

class TComboProp;

class TKivImportSettingsFrame : public TFrameDialogForm {
 public:
  explicit TKivImportSettingsFrame(TFrameControl* AOwner);

  TFrameOptionsList* Options = nullptr;
  TComboProp* Chooser = nullptr;
  TFrameButton* OkButton = nullptr;
  TFrameButton* CancelButton = nullptr;
  std::vector<String> Candidates;
  String Chosen;
  std::function<void(const String& chosen)> Callback;

  // Items: the candidates' names separated by "|".
  void CreateContent(const String& Items);
  // Calls the callback with the chosen folder, once.
  void Report();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 protected:
  void Cleanup() override;
};

// Builds and shows the dialog over the candidates (full paths) and returns
// at once; the callback hears the answer when the dialog closes. Without a
// window to show it in, the callback hears "" at once.
void ShowImportSettingsDialog(const std::vector<String>& Candidates, std::function<void(const String& chosen)> Callback);
// Called with the dialog once it is shown (tests script it through this).
using TImportSettingsShowHook = std::function<void(TKivImportSettingsFrame* Dialog)>;
TImportSettingsShowHook& ImportSettingsShowHook();
// The roles with windows offer the import through this dialog; the end
// frees a dialog still open (its callback hears "").
void InstallImportSettingsDialog();
void DoneImportSettingsDialog();
