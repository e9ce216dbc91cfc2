// A small panel that shows a text and a progress bar centred over a window
// while a long job (the export of a file's audio) runs.
#pragma once

#include <cstdint>

#include "controls/tqCommFrameControls.h"
#include "controls/tqFormServices.h"
#include "controls/tqFrameCaption.h"
#include "widgets/tqFrameSmallProgress.h"

class TProgressPanel : public TFramePanel {
 public:
  // Placed and centred in the parent, whose resizes it follows.
  TProgressPanel(TDrawFrame* AFrame, TFrameControl* AParent);

  TFormServices* FormServices = nullptr;
  TFrameCaption* Caption = nullptr;
  TFrameSmallProgress* Progress = nullptr;
  int32_t UpdateCount = 0;

  void SetProgress(const String& Text, double Percent);
  // Puts the panel in the middle of its parent (integer halves).
  void Centre();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 protected:
  void Cleanup() override;

 private:
  TFrameControl* Watched_ = nullptr;  // the parent whose resizes it hears
};

// A new panel in a new child frame of the parent.
TProgressPanel* CreateProgressPanel(TFrameControl* Parent);
