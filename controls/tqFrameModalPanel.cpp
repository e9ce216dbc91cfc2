/*
 * Makes the OK and Cancel buttons in a given panel, places them and reduces clicks and Escape to
 * one OnResult call. The constructor subscribes to the panel, its root control and the buttons,
 * and everything later arrives through HandleEvent. The helper owns none of these controls, so
 * each pointer is cleared when its control reports its destruction, and the other methods test for
 * null.
 */
#include "controls/tqFrameModalPanel.h"

#include <cmath>

#include "controls/tqFrameCaption.h"
#include "documents/locale/tqLocal.h"

namespace fc = tqFrameControls;

TModalFormHelper::TModalFormHelper(TFrameControl* APanel, uint32_t Buttons) : Panel(APanel) {
  if (!Panel) return;
  if (Buttons & mbOk) {
    OkButton = MakeButton();
    OkButton->SetDefault(true);
    OkButton->SetWidthMode(5);
  }
  if (Buttons & mbCancel) {
    CancelButton = MakeButton();
    CancelButton->SetCancel(true);
    CancelButton->SetWidthMode(5);
  }
  // Destruction is watched too, so that nothing here points at a control
  // that is gone.
  Panel->GetEvents()->AddHandlers({fc::fcResize, fc::fcDestroying}, this);
  Top = TFrameControl::RootControl(Panel);
  if (Top) Top->GetEvents()->AddHandlers({fc::fcUnhandledKey, fc::fcDestroying}, this);
  for (TFrameButton* b : {OkButton, CancelButton})
    if (b) b->GetEvents()->AddHandlers({fc::fcClick, fc::fcDestroying}, this);
  // Called from the constructor, these run this class's own versions, not an override. OnTranslate
  // is still unset and RightAligned still true here, so after changing either one, call
  // UpdateCaptions or Arrange again.
  UpdateCaptions();
  Arrange();
}

TFrameButton* TModalFormHelper::MakeButton() { return CreateFrameButton(Panel->CreateChildFrame(), String()); }

void TModalFormHelper::Report(int32_t Result) {
  if (OnResult) OnResult(this, Result);
}

void TModalFormHelper::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TEventHandler::HandleEvent(Sender, EventId, Param);
  switch (EventId) {
    case fc::fcDestroying:
      // Separate tests rather than a chain, because a panel that is its own root is both Panel and
      // Top.
      if (Sender == Panel) Panel = nullptr;
      if (Sender == Top) Top = nullptr;
      if (Sender == OkButton) OkButton = nullptr;
      if (Sender == CancelButton) CancelButton = nullptr;
      break;
    case fc::fcResize:
      if (Sender == Panel) Arrange();
      break;
    case fc::fcClick:
      if (OkButton && Sender == OkButton)
        Report(mrOk);
      else if (CancelButton && Sender == CancelButton)
        Report(mrCancel);
      break;
    case fc::fcUnhandledKey: {
      auto* key = reinterpret_cast<TKeyboardData*>(static_cast<intptr_t>(Param));
      if (key && !key->Handled && key->Kind == 1 && key->Key == kEscapeKey) {
        // Marked before reporting, so that OnResult and later listeners see the key as used.
        // Escape reports mrCancel even when no Cancel button was made.
        key->Handled = true;
        Report(mrCancel);
      }
      break;
    }
    default:
      break;
  }
}

void TModalFormHelper::UpdateCaptions() {
  auto caption = [this](TFrameButton* button, const String& key, const String& def) {
    if (!button) return;
    String text;
    if (OnTranslate) {
      // The default is filled in first, so a callback that leaves the text alone still yields a
      // caption.
      text = def;
      OnTranslate(text, key, def);
    } else {
      text = TranslateText(u"Common", key, def);
    }
    button->GetCaptionControl()->SetText(text);
  };
  caption(OkButton, u"BtnOK_nohotkey", u"Ok");
  caption(CancelButton, u"BtnCancel_nohotkey", u"Cancel");
}

int32_t TModalFormHelper::Gap() {
  double fx = 1, fy = 1;
  if (Panel) Panel->GetScaleFactors(fx, fy);
  return static_cast<int32_t>(std::trunc(10 * fx));
}

void TModalFormHelper::Arrange() {
  if (!Panel) return;
  const int32_t m = Gap();
  auto place = [this](TFrameButton* b, int32_t x) {
    // A button as tall as the panel or taller goes to the top instead of a negative position.
    const int32_t y = b->Height < Panel->Height ? (Panel->Height - b->Height) / 2 : 0;
    b->SetPosition(x, y);
  };
  if (RightAligned) {
    // Positions run inwards from the right edge. With Width 300, a gap of 10, Cancel 80 wide and
    // OK 60 wide, Cancel goes to 210 and OK to 140; without Cancel, OK takes the edge at 230.
    int32_t x = Panel->Width - m;
    if (CancelButton) {
      x -= CancelButton->Width;
      place(CancelButton, x);
      x -= m;
    }
    if (OkButton) {
      x -= OkButton->Width;
      place(OkButton, x);
    }
  } else {
    int32_t x = m;
    if (CancelButton) {
      place(CancelButton, x);
      x += CancelButton->Width + m;
    }
    if (OkButton) place(OkButton, x);
  }
}
