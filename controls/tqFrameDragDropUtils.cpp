/*
 * Shows a dragged picture in a window borrowed from a shared pool. SetPosition drives the work: it
 * borrows a window if there is none, passes the picture on through UpdateImage, places the window
 * and shows it. Image becomes null at that hand-over, so placing and showing rely on Size, which
 * stays behind.
 */
#include "controls/tqFrameDragDropUtils.h"

#include <utility>
#include <vector>

namespace {

// The window kind of the drawn popups.
constexpr uint8_t kDragWindowKind = 6;
// The result a drag window is closed with.
constexpr int32_t kCloseResult = 1;

std::vector<TFormServices*>& Pool() {
  static std::vector<TFormServices*> pool;  // one reference each
  return pool;
}

void Hide(TFormServices* Window) {
  if (Window && Window->IsVisible()) Window->Close(kCloseResult);
}

}  // namespace

TFormServices* AcquireDragWindow() {
  std::vector<TFormServices*>& pool = Pool();
  if (!pool.empty()) {
    TFormServices* w = pool.back();
    // The pool's reference passes to the caller along with the pointer.
    pool.pop_back();
    return w;
  }
  // Drag windows are always drawn in software: no drawing-surface choice to
  // clear around their creation.
  return GetFormServices(kDragWindowKind, false);
}

void ReleaseDragWindow(TFormServices* Window) {
  if (!Window) return;
  Pool().push_back(Window);
  Hide(Window);
}

void FreeDragWindowPool() {
  // Swapped out first, so the pool is already empty while its windows are being released.
  std::vector<TFormServices*> pool = std::exchange(Pool(), {});
  for (TFormServices* w : pool) TRefObject::Release(w);
}

int32_t DragWindowPoolCount() { return static_cast<int32_t>(Pool().size()); }

TDragForm::TDragForm(TImage* AImage) : Image(AImage) {
  if (Image) Size = TPoint{Image->Width(), Image->Height()};
}

void TDragForm::Cleanup() {
  if (Window) ReleaseDragWindow(std::exchange(Window, nullptr));
  if (Image) TRefObject::Release(std::exchange(Image, nullptr));
  TRefObject::Cleanup();
}

void TDragForm::SetImage(TImage* AImage) {
  // Passing the picture already held must not free it.
  if (Image && Image != AImage) TRefObject::Release(Image);
  Image = AImage;
  Size = Image ? TPoint{Image->Width(), Image->Height()} : TPoint{};
  UpdateImage();
}

void TDragForm::UpdateImage() {
  if (!Window) return;
  if (Image) {
    Size = TPoint{Image->Width(), Image->Height()};
    // Ownership goes to the window here. A further call without a new picture would take the
    // branch below, clearing Size and hiding the window.
    Window->SetLayeredImage(std::exchange(Image, nullptr), true, 1.0);
    if (Window->IsVisible()) UpdatePlacement();
    return;
  }
  Size = TPoint{};
  Hide(Window);
}

void TDragForm::UpdatePlacement() {
  if (!Window) return;
  // Right and bottom are built from the halved offset plus the full size, so odd sizes lose
  // nothing: 33 wide at X 100 spans 84 to 117.
  const TRect wanted{Position.X - Size.X / 2, Position.Y - Size.Y / 2, Position.X - Size.X / 2 + Size.X,
                     Position.Y - Size.Y / 2 + Size.Y};
  TRect current;
  Window->GetBoundsRect(current);
  if (current == wanted || (current.IsEmpty() && wanted.IsEmpty())) return;
  Window->SetBoundsRect(wanted);
}

void TDragForm::SetPosition(const TPoint& P, bool AShow) {
  Position = P;
  if (!AShow) {
    Hide(Window);
    return;
  }
  if (!Window) {
    Window = AcquireDragWindow();
    if (!Window) return;
    // A pooled window may have served another drag, so it gets this form's picture before it is
    // shown.
    UpdateImage();
  }
  UpdatePlacement();
  if (!Window->IsVisible() && Size.X > 0 && Size.Y > 0) Window->ShowOwned(nullptr);
}

// On a hidden form this only records the point, which a later Show uses.
void TDragForm::MoveTo(int32_t X, int32_t Y) { SetPosition(TPoint{X, Y}, IsShown()); }

void TDragForm::Show() {
  if (!IsShown()) SetPosition(Position, true);
}

bool TDragForm::IsShown() { return Window && Window->IsVisible(); }
