// The system's colour dialog and its recent colours (see tqFrameColorDialog
// and TColorCache), and the helper that turns any drawn control into a
// colour chooser: it draws a swatch inside the control and opens the dialog
// when the control is clicked. The chosen colour is reported through the
// control's Changed event (with the helper as parameter) and the helper's
// own. With live update the swatch and the listeners follow every change
// made in the open dialog, and Cancel puts back the colour (and the
// undefined state) the helper had before. Undefined (several objects with
// different colours edited together), the swatch is empty.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "controls/tqFormServices.h"
#include "controls/tqFrameControls.h"
#include "imaging/tqColors.h"
#include "widgets/TColorCache.h"
#include "widgets/tqFrameColorDialog.h"

class TImage;
class TColorDlgHelper;

// Gives the form services the dialog is shown over; nil: none (nothing
// opens).
using TColorDlgServicesGetter = std::function<TFormServices*(TColorDlgHelper* Helper)>;

// Helper states, readable by the listeners of the Changed events.
enum : uint8_t { cdsIdle = 0, cdsOpen = 1, cdsAccepted = 2, cdsCancelled = 3 };

class TColorDlgHelper : public TFrameControl {
 public:
  // AFrame is a new child frame of the owner.
  TColorDlgHelper(TDrawFrame* AFrame, TFrameControl* AOwner);

  TFormServices* FormServices = nullptr;  // while the dialog is open
  TFrameControl* Owner = nullptr;         // nil once it is destroyed
  TFColorA Color = 0xFFFFFFFFu;
  TImage* Swatch = nullptr;  // owned
  uint8_t State = cdsIdle;
  bool Undefined = false;
  // Nil: the services of the owner's window.
  TColorDlgServicesGetter GetServices;
  TFColorA DefaultColor = 0xFFFFFFFFu;  // reported while undefined
  bool UseAlpha = false;
  bool LiveUpdate = false;

  // The default colour while undefined; else the colour, opaque unless
  // alpha is used.
  TFColorA GetColor() const;
  void SetColor(TFColorA C);
  void SetUndefined(bool On);
  // Opens the dialog (what a click on the owner does).
  void Execute();
  // The swatch's picture again for the current size, colour and state.
  void RenderSwatch();
  // Size and place inside the owner: an inset of 5 scaled on every side.
  void Fit();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Paint(TDrawSurfaceEx* Surface) override;
  void Resize() override;
  // Clicks go to the owner.
  bool PtInControl(int32_t, int32_t) override { return false; }

 protected:
  void Cleanup() override;

 private:
  void LiveChange(TFrameColorDlgPanel* Panel);
  void Report();
};

// The control's helper, made on first use.
TColorDlgHelper* GetColorDlgHelper(TFrameControl* Control);
