// The window of the viewer tests: a drawing frame form on the headless
// window system that draws its 3D panels on a given screen, counts its
// repaints and keeps the last painted rectangle; and form services whose
// busy state the test sets (a modal run over the window) and that go away
// when the test releases them. Make the window system headless and install the
// host surface hook first (THeadlessWindow does both).
#pragma once

#include <algorithm>
#include <vector>

#include "controls/tqDrawFrameForm.h"
#include "controls/tqFrameControls.h"
#include "render3d/screen/Dev3DApp2.h"
#include "surfaces/hostDrawForm.h"
#include "controls/tqFormServices.h"

namespace viewertest {

class TTestHost : public TFormServices {
 public:
  TTestHost() : TFormServices(0) {}
  // A modal run over the window, as far as IsBusy is concerned.
  void SetBusy(bool Busy) { ModalCount = Busy ? 1 : 0; }

  void GetCaption(String&) override {}
  void SetCaption(const String&) override {}
  bool GetState(int32_t) override { return false; }
  void SetState(int32_t, bool) override {}
  void GetBoundsRect(TRect& R) override { R = TRect{}; }
  void SetBoundsRect(const TRect&) override {}
  bool IsActive() override { return false; }
  int32_t ShowModalCore(TFormServices*) override { return 0; }
  void ProcessUpdates() override {}
  bool ShowOwned(TFormServices*) override { return false; }
  void Close(int32_t) override {}
  void GetRestoredBounds(TRect& R) override { R = TRect{}; }
  bool IsKeyDown(uint32_t) override { return false; }
};

class THeadlessForm : public TDrawFrameForm {
 public:
  THeadlessForm() : TDrawFrameForm(false) {}
  T3DScreen* Screen = nullptr;
  TRect LastPainted{};
  int Repaints = 0;

  T3DScreen* Get3DScreen() override { return Screen; }
  void PaintSurface(TDevDrawSurface* S) override {
    TDrawFrameForm::PaintSurface(S);
    // The surface's invalid area is still the painted one here (widened by
    // the extra draw callbacks).
    const TRect painted = S->GetVisibleRect();
    if (!painted.IsEmpty()) {
      LastPainted = painted;
      ++Repaints;
    }
  }
  // Marks a window rectangle for the next paint.
  void InvalidateRect(const TRect& R) {
    BeginUpdate();
    Device->Invalidate(R);
    EndUpdate();
  }
  // One tick pass now, as the tick timer would run it.
  void RunTicks() {
    BeginUpdate();
    Device->RunTicks();
    EndUpdate();
  }
  bool TicksPending() const { return Device && Device->TicksActive; }
};

// The headless window system with drawn surfaces for one test, and a form
// of that size showing a top control of the whole client area.
struct THeadlessWindow {
  TRefPtr<THeadlessForm> Form;
  TFrameControl* Top = nullptr;  // the form's content; freed with the window
  THeadlessWindow(int32_t Width, int32_t Height) {
    HostUseHeadless();
    InstallHostDrawSurfaceHook();
    Form = MakeRef<THeadlessForm>();
    Form->SetClientSize(Width, Height);
    Form->Show();
    Top = new TFrameControl(Form->RootFrame->InsertFrame(0));
    Top->SetBoundsRect(TRect{0, 0, Width, Height});
  }
  ~THeadlessWindow() {
    TRefObject::Free(Top);
    Form.reset();
    UninstallHostDrawSurfaceHook();
    HostCloseDisplay();
  }
};

}  // namespace viewertest
