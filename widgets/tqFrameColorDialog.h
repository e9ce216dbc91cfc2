// The program's colour dialog: a tab control with a hue page, a brightness
// page and the preset grid, beside it the old and new colour and the
// numbers column, below them the pipette, the recently accepted colours and
// OK and Cancel; on a display whose profile is not sRGB also a check box
// that turns colour management of the dialog's colour displays on and off.
// Every part edits one current colour and every change is handed to all
// the other parts (never echoed back to the part it came from) and to the
// caller's live-change callback. OK adds the colour to the recent colours
// (TColorCache); Cancel, Escape or closing the window change nothing.
//
// User-interface thread only; the dialog runs a nested modal loop.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "controls/tqCommFrameControls.h"
#include "controls/tqFormServices.h"
#include "controls/tqFrameModalPanel.h"
#include "controls/tqStdFrameControls.h"
#include "controls/tqStdTabControl.h"
#include "widgets/tqFrameColorControls.h"
#include "widgets/tqFrameColorPage.h"
#include "widgets/tqFrameColorPanelEdits.h"

class TFrameColorDlgPanel;
class TColorModalHelper;

// Called after every change of the dialog's current colour.
using TColorDialogChange = std::function<void(TFrameColorDlgPanel* Panel)>;

class TFrameColorDlgPanel : public TFramePanel {
 public:
  explicit TFrameColorDlgPanel(TDrawFrame* AFrame);

  TFrameTabControl* TabControl = nullptr;
  TFrameColorPage* HuePage = nullptr;         // "style1", HSB mode 4, tab 0
  TFrameColorPage* BrightnessPage = nullptr;  // "style2", HSB mode 6, tab 1
  TFrameColorSamplePanel* PresetGrid = nullptr;  // "style3", tab 2
  TRefPtr<TFrameColorPanelReg> SampleRegistry;
  TFrameColorList* RecentStrip = nullptr;
  TFramePipette* Pipette = nullptr;
  TColorSamplePanel* Sample = nullptr;  // "colorsample"
  TFrameColorPanel_Edits* Edits = nullptr;
  TFColorA Color = 0;
  TFrameCheckBox* ColorManagementBox = nullptr;  // nil on an sRGB display
  TFramePanel* ButtonPanel = nullptr;
  TColorModalHelper* ModalHelper = nullptr;  // a tag of the panel
  TColorDialogChange OnChange;

  // The size the dialog wants; places every part.
  TPoint Layout();
  // The colour the dialog opens with (also the old colour).
  void InitColor(TFColorA C);
  void SetUseAlpha(bool On);
  void Translate();
  // The recent strip again from the process-wide cache; without alpha
  // translucent colours are left out.
  void RefreshRecent();
  // The current colour from HSB components or from a colour; Sender (a
  // part, or nil) is not told again. With Pages the colour pages follow.
  void SetColorHSB(TRefObject* Sender, double H, double S, double B, uint8_t Alpha, bool Pages);
  void SetColorRGB(TRefObject* Sender, TFColorA C, bool Pages);
  void ApplyColorManagement();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) override;
  void Resize() override;
  int32_t GetWidth() override;
  int32_t GetHeight(int32_t ForWidth) override;

 protected:
  void Cleanup() override;

 private:
  // Changed events of these parts are being caused by the panel itself.
  std::vector<TRefObject*> Muted;
  TFramePage* ShownPage = nullptr;  // the tab last seen active
  int32_t LaidOutHeight = 0;

  bool IsMuted(TRefObject* Part) const;
  void Leaving(TFramePage* Page);
  void FitPages();
  void TellPage(TFrameColorPage* Page, const std::function<void()>& Set);
  void TellEdits(TRefObject* Sender, const std::function<void()>& Set);
  void Notify();
};

// OK and Cancel of the dialog: OK adds the panel's colour to the recent
// colours; either ends the modal run (accepted only for OK).
class TColorModalHelper : public TModalFormHelper {
 public:
  TColorModalHelper(TFrameColorDlgPanel* APanel, TFrameControl* AButtonPanel);

  TFormServices* FormServices = nullptr;  // the dialog form's; set while shown
  TFrameColorDlgPanel* Panel = nullptr;

  void CloseWith(int32_t Result);
};

// Opens the dialog modally over the owner's window with the colour. True
// when the user accepted; the colour then holds the choice, else it is left
// as it was. Nil owner services show nothing and give false.
bool ShowColorDialog(TFormServices* OwnerServices, TFColorA& Color, bool UseAlpha, const TColorDialogChange& OnChange);

// Called with the dialog's panel after it is laid out and placed, just
// before its modal run (tests post their input from here); empty by default.
using TColorDialogShowHook = std::function<void(TFrameColorDlgPanel* Panel)>;
TColorDialogShowHook& ColorDialogShowHook();

// Whether colour management can be switched in the dialog: on unless
// switched off globally, and only when the display profile is not sRGB.
bool ColorDialogOffersColorManagement();
// The check box's state the next dialog opens with (on at start; kept for
// the life of the process).
bool& RememberedDialogColorManagement();
