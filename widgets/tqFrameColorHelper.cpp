/*
 * Draws a colour swatch inside another control and opens the colour dialog when that control is
 * clicked. The owner's click, resize and destroying events arrive in HandleEvent and lead to
 * Execute, to Fit or to dropping the owner pointer. A new colour runs through SetColor, which
 * rebuilds the swatch bitmap that Paint then merely draws. Execute takes State from idle through
 * open to accepted, or to cancelled after a live dialog, and back to idle, so listeners can read
 * the outcome while they are being told.
 */
#include "widgets/tqFrameColorHelper.h"

#include <algorithm>

#include "imaging/FastDIB.h"
#include "imaging/tqColorProfile.h"
#include "imaging/tqImage.h"
#include "imaging/tqPixelFormat.h"
#include "widgets/tqFrameColorPalette.h"

namespace fc = tqFrameControls;

namespace {

constexpr int32_t kCheckerCell = 6;
constexpr TFColorA kCheckerGrey = 0xFFCCCCCCu;
constexpr TFColorA kOutline = 0x40000000u;  // black at alpha 64

TFColorA Opaque(TFColorA C) { return C | 0xFF000000u; }

}  // namespace

TColorDlgHelper::TColorDlgHelper(TDrawFrame* AFrame, TFrameControl* AOwner) : TFrameControl(AFrame), Owner(AOwner) {
  if (Owner) Owner->GetEvents()->AddHandlers({fc::fcClick, fc::fcResize, fc::fcDestroying}, this);
  Fit();
}

void TColorDlgHelper::Cleanup() {
  TRefObject::Free(Swatch);
  Swatch = nullptr;
  TFrameControl::Cleanup();
}

TFColorA TColorDlgHelper::GetColor() const {
  // The default is returned as stored, even if it has alpha and UseAlpha is off.
  if (Undefined) return DefaultColor;
  return UseAlpha ? Color : Opaque(Color);
}

void TColorDlgHelper::SetColor(TFColorA C) {
  Color = UseAlpha ? C : Opaque(C);
  // Cleared before the redraw, because RenderSwatch leaves the swatch empty while the flag is set.
  Undefined = false;
  RenderSwatch();
  if (Owner) Owner->Invalidate();
}

void TColorDlgHelper::SetUndefined(bool On) {
  Undefined = On;
  if (On) RenderSwatch();
}

void TColorDlgHelper::Fit() {
  if (!Owner) return;
  // m is both margins together: at scale 1.25 it is 12, so a 100 by 40 owner gets an 88 by 28
  // swatch at (6, 6).
  const int32_t m = ScaleTruncated(this, 10);
  const int32_t w = std::max(Owner->Width - m, 0), h = std::max(Owner->Height - m, 0);
  const int32_t x = (Owner->Width - w) / 2, y = (Owner->Height - h) / 2;
  SetBoundsRect(TRect{x, y, x + w, y + h});
}

void TColorDlgHelper::RenderSwatch() {
  TRefObject::Free(Swatch);
  Swatch = nullptr;
  if (Width <= 0 || Height <= 0) return;
  TFColorA c = Color;
  TColorProfile* display = GetDisplayColorProfile();
  // Only the picture is converted to the display's profile; Color itself stays unconverted, and
  // the alpha is carried over.
  if (display && display != GetSRGBColorProfile()) {
    TFColor shown{};
    TransformColor(display, shown, FColorAToFColor(c));
    c = FColorToFColorA(shown, AlphaOf(c));
  }
  auto* b = new TDirectBitmap(Width, Height, pfA8R8G8B8());
  for (int32_t y = 0; y < Height; ++y) {
    auto& row = b->Rows32[static_cast<size_t>(y)];
    for (int32_t x = 0; x < Width; ++x) {
      TFColorA px;
      if (Undefined) {
        // Alpha 0 leaves just the outline visible.
        px = c & 0x00FFFFFFu;
      } else if (!UseAlpha || AlphaOf(c) == 255) {
        px = Opaque(c);
      } else {
        // Cells alternate in both directions: (0, 0) and (6, 6) are white, (6, 0) is grey.
        px = ((x / kCheckerCell) % 2) == ((y / kCheckerCell) % 2) ? 0xFFFFFFFFu : kCheckerGrey;
        BlendPixelOver(px, c);
      }
      row[static_cast<size_t>(x)] = px;
    }
  }
  // A soft outline on the four edges.
  for (int32_t x = 0; x < Width; ++x) {
    b->Rows32.front()[static_cast<size_t>(x)] = kOutline;
    b->Rows32.back()[static_cast<size_t>(x)] = kOutline;
  }
  for (auto& row : b->Rows32) {
    row.front() = kOutline;
    row.back() = kOutline;
  }
  Swatch = CreateImageFromBitmap ? CreateImageFromBitmap(b, true, String()) : nullptr;
  // Without an image nothing has taken over the bitmap, so it is freed here.
  if (!Swatch) TRefObject::Free(b);
  Invalidate();
}

void TColorDlgHelper::Paint(TDrawSurfaceEx* Surface) {
  TFrameControl::Paint(Surface);
  if (Swatch)
    Surface->DrawImage(Swatch, TRect{0, 0, std::min(Swatch->Width(), Width), std::min(Swatch->Height(), Height)}, 0,
                       0);
}

void TColorDlgHelper::Resize() {
  TFrameControl::Resize();
  RenderSwatch();
}

void TColorDlgHelper::Report() {
  if (Owner) Owner->FireEvent(fc::fcChanged, static_cast<int64_t>(reinterpret_cast<intptr_t>(this)));
  FireEvent(fc::fcChanged, 0);
}

void TColorDlgHelper::LiveChange(TFrameColorDlgPanel* Panel) {
  if (!Panel) return;
  SetColor(Panel->Color);
  // Only the helper's own event fires during previews; the owner's waits for Report.
  FireEvent(fc::fcChanged, 0);
  // Shown at once, while the dialog still runs.
  if (TFormServices* own = Owner ? GetControlFormServices(Owner) : nullptr) own->ProcessUpdates();
}

void TColorDlgHelper::Execute() {
  // A click that arrives while the dialog is open finds State not idle and is ignored.
  if (State != cdsIdle || !Owner) return;
  TFormServices* services = GetServices ? GetServices(this) : GetControlFormServices(Owner);
  if (!services) return;
  // The dialog may run events that free the owner's tree; stay alive.
  TRefPtr<TColorDlgHelper> hold = TRefPtr<TColorDlgHelper>::Share(this);
  FormServices = services;
  const bool wasUndefined = Undefined;
  const TFColorA before = GetColor();
  TFColorA chosen = before;
  TColorDialogChange onChange;
  if (LiveUpdate) onChange = [this](TFrameColorDlgPanel* Panel) { LiveChange(Panel); };
  State = cdsOpen;
  const bool ok = ShowColorDialog(services, chosen, UseAlpha, onChange);
  if (ok) {
    // Set before Report so that listeners see the outcome.
    State = cdsAccepted;
    SetColor(chosen);
    Report();
  } else if (LiveUpdate) {
    // Undo the previews the dialog showed.
    SetColor(before);
    State = cdsCancelled;
    // SetColor has just cleared the flag, so it is put back and, if it was set, the swatch is
    // emptied again.
    Undefined = wasUndefined;
    if (Undefined) RenderSwatch();
    Report();
  }
  FormServices = nullptr;
  State = cdsIdle;
}

void TColorDlgHelper::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameControl::HandleEvent(Sender, EventId, Param);
  if (!Owner || Sender != Owner) return;
  switch (EventId) {
    case fc::fcClick:
      Execute();
      break;
    case fc::fcResize:
      Fit();
      break;
    case fc::fcDestroying:
      // From here on Fit and Execute do nothing and Report skips the owner.
      Owner = nullptr;
      break;
    default:
      break;
  }
}

TColorDlgHelper* GetColorDlgHelper(TFrameControl* Control) {
  if (!Control) return nullptr;
  for (TFrameControl* child : Control->Children)
    if (auto* helper = dynamic_cast<TColorDlgHelper*>(child)) return helper;
  return new TColorDlgHelper(Control->CreateChildFrame(), Control);
}
