#include "controls/tqKIVDialogTheme.h"

#include "controls/tqFrameControlStyles.h"

TSplitterPanel::TSplitterPanel(TDrawFrame* AFrame, int32_t AOrientation)
    : TFrameControl(AFrame), Orientation(AOrientation) {
  Line = new TFramePanel(CreateChildFrame());
  // The colour sets have no colour of their own for dividers; the 3D shadow
  // is the one that reads as a rule on every set.
  if (TControlStyles* styles = GetStyles()) Line->SetColor(styles->Shadow3D);
  SplitHelper = Orientation == soHorizontal ? AttachHorzSplitter(this, nullptr, nullptr)
                                            : AttachVertSplitter(this, nullptr, nullptr);
  Resize();
}

void TSplitterPanel::SetLineAtStart(bool Value) {
  if (LineAtStart == Value) return;
  LineAtStart = Value;
  Resize();
}

void TSplitterPanel::Resize() {
  TFrameControl::Resize();
  if (!Line) return;
  if (Orientation == soHorizontal) {
    Line->SetBoundsRect(LineAtStart ? TRect{0, 0, Width, 1} : TRect{0, Height - 1, Width, Height});
  } else {
    Line->SetBoundsRect(LineAtStart ? TRect{0, 0, 1, Height} : TRect{Width - 1, 0, Width, Height});
  }
}

void TSplitterPanel::Paint(TDrawSurfaceEx* Surface) {
  if (Color) Surface->FillRect(TRect{0, 0, Width + 1, Height + 1}, Color);
  TFrameControl::Paint(Surface);
}

bool TSplitterPanel::PtInControl(int32_t PX, int32_t PY) {
  return PX >= HitMargins.Left && PX < Width + HitMargins.Right && PY >= HitMargins.Top &&
         PY < Height + HitMargins.Bottom;
}

void TSplitterPanel::GetDrawBounds(TRect& R) {
  TFrameControl::GetDrawBounds(R);
  // The fill reaches one pixel beyond the control, and the grip may too.
  tqDrawFrameUtils::UnionRect(R, TRect{0, 0, Width + 1, Height + 1});
}

int32_t CentreOffset(TFrameControl* Container, TFrameControl* Child) {
  if (!Container || !Child) return 0;
  const int32_t d = Container->Height - Child->Height;
  return d < 1 ? 0 : d / 2;
}
