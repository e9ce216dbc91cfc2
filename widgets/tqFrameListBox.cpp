/*
 * Keeps one list inside a scrolling content panel and reacts to what that list reports. The
 * constructor makes the list and subscribes to its events; HandleEvent then sends a change to
 * UpdateContent, a wheel record to Wheel, an unhandled key to PageKey or SelectAll, and a new
 * active child to ScrollSelectedIntoView. PageKey makes its target the active child, so scrolling
 * to it comes back through that last event.
 */
#include "widgets/tqFrameListBox.h"

#include <algorithm>
#include <cmath>

#include "controls/tqFrameControlStyles.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

enum : uint16_t { kKeyPageUp = 33, kKeyPageDown = 34, kKeyA = 65 };

}  // namespace

TFrameListBox::TFrameListBox(TDrawFrame* AFrame) : TFrameScrollBox(AFrame) {
  if (TControlStyles* styles = GetStyles()) Viewport->SetColor(styles->TxtFill);
  List = new TFrameList(CreateChildFrame());
  List->SetName(u"list");
  // Only the viewport's colour shows behind the items.
  List->SetColor(0);
  List->GetEvents()->AddHandlers({fc::fcChanged, fc::fcMouse, fc::fcUnhandledKey, fc::fcActiveChildChanged}, this);
}

void TFrameListBox::Cleanup() {
  // Cleared before the base cleanup, so an event or resize that arrives during it finds no list
  // and returns.
  List = nullptr;
  TFrameScrollBox::Cleanup();
}

void TFrameListBox::UpdateContent() {
  if (!List || !Content || !Viewport || Updating > 0) return;
  // A Changed event or a resize that arrives while the sizes below are being set calls this method
  // again; the counter makes that nested call return at once.
  ++Updating;
  int32_t w = List->GetWidth();
  int32_t h = List->GetHeight(w);
  Content->SetSize(w, h);
  // The panel is stretched but w stays the list's own width: a list 150 wide in a viewport 200
  // wide keeps 150 unless ListFillsContent is set. Nothing is left to scroll sideways, so x
  // returns to 0.
  if (Content->Width < Viewport->Width) {
    Content->SetSize(Viewport->Width, h);
    Content->SetPosition(0, Content->GetPosition().Y);
  } else if (FitWidth && Content->Width > Viewport->Width) {
    Content->SetSize(Viewport->Width, h);
    Content->SetPosition(0, Content->GetPosition().Y);
    w = Content->Width;
    h = Content->Height;
  }
  // Without this, a list that shrank while scrolled down could stay partly above the viewport.
  if (Content->Height <= Viewport->Height) Content->SetPosition(Content->GetPosition().X, 0);
  if (ListFillsContent)
    List->SetSize(Content->Width, Content->Height);
  else
    List->SetSize(w, h);
  if (LimitWidth && Viewport->Width < w) {
    w = Viewport->Width;
    Content->SetSize(w, h);
    List->SetSize(std::min(List->Width, w), List->Height);
  }
  // The average is an integer: 10 items in a panel 205 high give a step of 20. The count test
  // prevents a division by zero.
  if ((Options & lbStepsPerItem) && List->GetCount() > 0)
    SetScrollSteps(Content->Height / List->GetCount(), Viewport->Height);
  --Updating;
}

void TFrameListBox::ScrollIntoView(const TRect& R) {
  if (!Content || !Viewport) return;
  const TPoint at = Content->GetPosition();
  // The panel's y goes negative as it scrolls down. With a viewport 100 high and y at 0, a
  // rectangle from 120 to 140 moves the panel to -40, so that the two bottom edges meet.
  if (R.Top + at.Y < 0)
    Content->SetPosition(at.X, -R.Top);
  else if (R.Bottom + at.Y >= Viewport->Height)
    Content->SetPosition(at.X, Viewport->Height - R.Bottom);
}

void TFrameListBox::ScrollControlIntoView(TFrameControl* Control) {
  if (!Control || !Content) return;
  // The difference of two screen origins gives the place inside the panel, whatever the current
  // scroll position.
  const TPoint c = Control->ClientToScreen(0, 0), o = Content->ClientToScreen(0, 0);
  const int32_t x = c.X - o.X, y = c.Y - o.Y;
  ScrollIntoView(TRect{x, y, x + Control->Width, y + Control->Height});
}

void TFrameListBox::ScrollSelectedIntoView() {
  if (List) ScrollControlIntoView(List->GetSelectedItem());
}

void TFrameListBox::Wheel(fu::TMouseData& Mouse) {
  if (!Content || !Viewport || Content->Height <= Viewport->Height) return;
  if (!Claim(Mouse.Wheel, this)) return;
  int32_t delta = 0;
  if ((Mouse.Wheel.Flags & kPreciseWheelFlag) && Mouse.Wheel.DeltaYF != 0) {
    double fx = 1, fy = 1;
    GetScaleFactors(fx, fy);
    delta = static_cast<int32_t>(std::nearbyint(Mouse.Wheel.DeltaYF * fy));
  } else {
    const int32_t line = (Options & lbWheelByLine) ? VertSteps.X
                         : List && List->Theme    ? List->Theme->ItemHeight(List->Frame)
                                                  : VertSteps.X;
    delta = Mouse.Wheel.DeltaY * line;
  }
  const TPoint at = Content->GetPosition();
  Content->SetPosition(at.X, at.Y + delta);
}

// Walks from From, which is tested first, and returns the last item before one falls outside the
// page, or nil when From itself is outside. Going down an item counts by its bottom edge, going up
// by its top edge, so the item reached is fully visible at the end it is heading for.
TFrameListItem* TFrameListBox::PageSearch(TFrameListItem* From, bool Down, int32_t RangeTop) {
  const int32_t rangeBottom = RangeTop + Viewport->Height;
  TFrameListItem* found = nullptr;
  for (TFrameListItem* it = From; it; it = Down ? List->NextSelectable(it, true) : List->PrevSelectable(it, true)) {
    const TRect r = it->GetBoundsRect();
    const bool inside = Down ? r.Bottom > RangeTop && r.Bottom <= rangeBottom
                             : r.Top >= RangeTop && r.Top < rangeBottom;
    if (!inside) break;
    found = it;
  }
  return found;
}

bool TFrameListBox::PageKey(bool Down) {
  TFrameListItem* selected = List->GetSelectedItem();
  TFrameListItem* target = nullptr;
  if (!selected) {
    target = List->NextSelectable(nullptr, true);
  } else {
    ScrollControlIntoView(selected);
    // The negated panel position is the content coordinate at the viewport's top.
    target = PageSearch(selected, Down, -Content->GetPosition().Y);
    if (target == selected) {
      // It already is the edge of the page: one page further from it.
      const TRect r = selected->GetBoundsRect();
      // With a viewport 100 high and items 20 high, going down from the item at 80 to 100 searches
      // the range 80 to 180 and lands on the item at 160 to 180. The selected item stays inside
      // the new range, as the search stops at once otherwise.
      target = PageSearch(selected, Down, Down ? r.Top : r.Bottom - Viewport->Height);
    }
  }
  List->SetActiveChild(target);
  return true;
}

void TFrameListBox::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameScrollBox::HandleEvent(Sender, EventId, Param);
  if (!List || Sender != List) return;
  switch (EventId) {
    case fc::fcChanged:
      UpdateContent();
      break;
    case fc::fcMouse: {
      auto* mouse = reinterpret_cast<fu::TMouseData*>(static_cast<intptr_t>(Param));
      if (mouse && mouse->Kind == fu::fmWheel) Wheel(*mouse);
      break;
    }
    case fc::fcUnhandledKey: {
      auto* key = reinterpret_cast<TKeyboardData*>(static_cast<intptr_t>(Param));
      // Character records must be kept out: the characters with codes 34 and 65 would otherwise
      // pass for Page Down and the A key.
      if (!key || key->Handled || key->Kind != 1) break;
      const uint8_t shift = key->Shift & 15;
      if ((key->Key == kKeyPageUp || key->Key == kKeyPageDown) && !(shift & ssCtrl)) {
        key->Handled = PageKey(key->Key == kKeyPageDown);
      } else if (key->Key == kKeyA && shift == ssCtrl && List->MultiSelect) {
        List->SelectAll();
        key->Handled = true;
      }
      break;
    }
    case fc::fcActiveChildChanged:
      ScrollSelectedIntoView();
      break;
    default:
      break;
  }
}

void TFrameListBox::MouseEvent(fu::TMouseData& Mouse) {
  if (OwnHits && Mouse.Kind == fu::fmDown && !Mouse.Captured && List && List->OwnFocusable) List->SetFocus();
  TFrameScrollBox::MouseEvent(Mouse);
}

void TFrameListBox::Resize() {
  TFrameScrollBox::Resize();
  UpdateContent();
}

bool TFrameListBox::PtInControl(int32_t PX, int32_t PY) { return OwnHits && TFrameControl::PtInControl(PX, PY); }

// Adds what the box needs around its viewport: a list 180 wide in a box of 200 with a viewport of
// 183 asks for 197.
int32_t TFrameListBox::GetWidth() {
  return (List ? List->GetWidth() : 0) + Width - (Viewport ? Viewport->Width : 0);
}

TFrameListBox* CreateFrameListBox(TDrawFrame* AFrame, const String& Name) {
  auto* box = new TFrameListBox(AFrame);
  box->SetName(Name);
  return box;
}
