/*
 * Lays out a scrolling container: a clipping viewport, a content panel shifted inside it by zero
 * or negative offsets, bars at the right and bottom edges and an optional panel on top. Arrange is
 * the one layout pass; size changes, setters and the content's own resize or move events lead to
 * it. Control also runs the other way: a bar's change event goes through HandleEvent to the
 * content's position. The Arranging counter keeps events raised by a pass from starting another,
 * and Destroying stops both paths during clean-up.
 */
#include "controls/tqFrameScrollBox.h"

#include <algorithm>
#include <cmath>

namespace fc = tqFrameControls;

namespace {

// Scroll bars are never shorter than this.
constexpr int32_t kMinBarLength = 48;

}  // namespace

// ---------------------------------------------------------------------------
// The top panel

TTopPanel::TTopPanel(TDrawFrame* frame, TFrameScrollBox* owner) : TFramePanel(frame), Owner(owner) {
  MouseMode = 0;
  SetClipChildren(true);
}

// The requested width is discarded for the viewport's, so only the height can be chosen from
// outside.
void TTopPanel::ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) {
  TFramePanel::ConstrainSize(NewWidth, NewHeight);
  if (Owner && Owner->Viewport) NewWidth = Owner->Viewport->Width;
}

void TTopPanel::Resize() {
  // A new panel height shifts the viewport's top edge. When the resize comes from Arrange itself,
  // the Arranging counter turns this call away.
  if (Owner) Owner->Arrange();
  TFramePanel::Resize();
}

// ---------------------------------------------------------------------------
// The box

TFrameScrollBox::TFrameScrollBox(TDrawFrame* frame) : TFrameControl(frame), BarFactory(CreateScrollBarProc) {
  Viewport = new TFramePanel(OwnFrame());
  Viewport->MouseMode = 0;
  Viewport->SetClipChildren(true);
  // The viewport goes into the box's own frame through OwnFrame, while the content goes into the
  // viewport's frame, which clips it.
  Content = new TFramePanel(Viewport->CreateChildFrame());
  Content->MouseMode = 0;
  Content->GetEvents()->AddHandlers({fc::fcResize, fc::fcMoved}, this);
}

// Falls back to the box's own frame while Content is nil, that is, before the constructor has made
// it and after Cleanup.
TDrawFrame* TFrameScrollBox::CreateChildFrame() { return Content ? Content->CreateChildFrame() : OwnFrame(); }

TTopPanel* TFrameScrollBox::GetTopPanel() {
  if (!TopPanel) {
    TopPanel = new TTopPanel(OwnFrame(), this);
    Arrange();
  }
  return TopPanel;
}

void TFrameScrollBox::SetAutoBars(bool flag) {
  if (flag == AutoBars) return;
  AutoBars = flag;
  Arrange();
}

void TFrameScrollBox::SetBars(uint32_t set) {
  // With automatic bars Arrange works the set out anew on each pass, so an explicit set is
  // refused.
  if (AutoBars || set == Bars) return;
  Bars = set;
  Arrange();
  FireEvent(fc::fcChanged);
}

void TFrameScrollBox::SetScrollSteps(int32_t line, int32_t page) {
  if (line == VertSteps.X && page == VertSteps.Y) return;
  VertSteps = TPoint{line, page};
  // Bars take their steps as fractions of the scrollable range: content 1000 high in a viewport of
  // 600 leaves 400, so a line of 8 becomes 0.02. Without a bar or a range the stored steps wait
  // for ArrangeAxis.
  if (VertBar && Content && Viewport) {
    const int32_t range = Content->Height - Viewport->Height;
    if (range >= 1) {
      VertBar->SetSmallStep(static_cast<float>(line) / static_cast<float>(range));
      VertBar->SetLargeStep(static_cast<float>(page) / static_cast<float>(range));
    }
  }
}

// Kind 3 makes the horizontal bar and kind 2 the vertical one. The pointer stays nil when there is
// no factory or it makes nothing, so callers test it again afterwards.
void TFrameScrollBox::EnsureBar(TFrameScrollBar*& bar, uint8_t kind) {
  if (bar || !BarFactory) return;
  bar = BarFactory(OwnFrame(), kind, String());
  if (!bar) return;
  bar->SetSize(kind == 3 ? Width : 0, kind == 3 ? 0 : Height);
  bar->GetEvents()->AddHandlers({fc::fcChanged}, this);
}

void TFrameScrollBox::ArrangeAxis(TFrameScrollBar* bar, bool vertical, int32_t view, const TPoint& steps) {
  const TPoint at = Content->GetPosition();
  const int32_t offset = vertical ? at.Y : at.X;
  const auto moveTo = [&](int32_t v) {
    if (v != offset) Content->SetPosition(vertical ? at.X : v, vertical ? v : at.Y);
  };
  // An axis without a bar cannot be scrolled, so its content goes back to the start.
  if (!bar) {
    moveTo(0);
    return;
  }
  const int32_t size = vertical ? Content->Height : Content->Width;
  const int32_t range = size - view;
  bar->SetEnabled(range > 0 && size > 0);
  // A content that shrank below the scrolled amount comes back so that its
  // far edge meets the viewport's.
  const int32_t scrolled = std::clamp(-offset, 0, std::max(range, 0));
  // Content 1000 in a view of 400 has a range of 600; an offset of -700 is therefore pulled back
  // to -600.
  moveTo(-scrolled);
  // A disabled bar has no positive range to divide by. With a range of 600 and 300 scrolled,
  // position is 300/600 = 0.5 and page 400/1000 = 0.4.
  if (bar->GetEnabled()) {
    bar->SetParams(static_cast<float>(scrolled) / static_cast<float>(range),
                   static_cast<float>(view) / static_cast<float>(size), true);
  }
  if (range >= 1) {
    bar->SetSmallStep(static_cast<float>(steps.X) / static_cast<float>(range));
    bar->SetLargeStep(static_cast<float>(steps.Y) / static_cast<float>(range));
  }
}

void TFrameScrollBox::Arrange() {
  if (Arranging > 0 || Destroying || !Viewport || !Content) return;
  ++Arranging;
  const int32_t topHeight = TopPanel ? TopPanel->Height : 0;
  if (AutoBars) {
    // A bar that needs the other makes room for it.
    int32_t w = Width, h = Height - topHeight;
    Bars = 0;
    // Ends after two rounds at the latest, since the vertical bit is set once. Take a box of 200
    // by 200, bars 16 thick and content 190 by 300: the height asks for a vertical bar, which
    // leaves a width of 184, so the second round adds the horizontal bar too.
    for (;;) {
      if (w < Content->Width && !(Bars & sbHorz)) {
        Bars |= sbHorz;
        EnsureBar(HorzBar, 3);
        if (HorzBar) h -= HorzBar->Height;
      }
      if (h >= Content->Height || (Bars & sbVert)) break;
      Bars |= sbVert;
      EnsureBar(VertBar, 2);
      if (VertBar) w -= VertBar->Width;
    }
  }
  if (Bars & sbHorz)
    EnsureBar(HorzBar, 3);
  else if (HorzBar) {
    TRefObject::Free(HorzBar);
    HorzBar = nullptr;
  }
  if (Bars & sbVert)
    EnsureBar(VertBar, 2);
  else if (VertBar) {
    TRefObject::Free(VertBar);
    VertBar = nullptr;
  }
  // With both bars present each stops short of the other, leaving the corner free unless the
  // minimum length prevails.
  if (HorzBar && VertBar) {
    VertBar->SetSize(VertBar->Width, std::max(kMinBarLength, Height - HorzBar->Height));
    HorzBar->SetSize(std::max(kMinBarLength, Width - VertBar->Width), HorzBar->Height);
  } else if (VertBar) {
    VertBar->SetSize(VertBar->Width, std::max(kMinBarLength, Height));
  } else if (HorzBar) {
    HorzBar->SetSize(std::max(kMinBarLength, Width), HorzBar->Height);
  }
  if (VertBar) VertBar->SetPosition(Width - VertBar->Width, 0);
  if (HorzBar) HorzBar->SetPosition(0, Height - HorzBar->Height);

  const int32_t vw = std::max(0, Width - (VertBar ? VertBar->Width : 0));
  const int32_t vh = std::max(0, Height - (HorzBar ? HorzBar->Height : 0) - topHeight);
  // The viewport is placed before the top panel, whose ConstrainSize reads the viewport's width,
  // and before ArrangeAxis scrolls the content in it.
  Viewport->SetBoundsRect(TRect{0, topHeight, vw, topHeight + vh});
  if (TopPanel) {
    TopPanel->SetPosition(0, 0);
    TopPanel->SetSize(TopPanel->Width, TopPanel->Height);
  }
  ArrangeAxis(VertBar, true, vh, VertSteps);
  ArrangeAxis(HorzBar, false, vw, HorzSteps);
  --Arranging;
}

void TFrameScrollBox::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameControl::HandleEvent(Sender, EventId, Param);
  if (Destroying) return;
  if (Sender == Content && (EventId == fc::fcResize || EventId == fc::fcMoved)) {
    // Moves made by a running pass need no second one and are not reported as changes.
    if (Arranging > 0) return;
    Arrange();
    FireEvent(fc::fcChanged);
    return;
  }
  if (EventId == fc::fcChanged && Arranging == 0 && Content && Viewport &&
      (Sender == VertBar || Sender == HorzBar)) {
    const bool vertical = Sender == VertBar;
    const auto* bar = static_cast<TFrameScrollBar*>(Sender);
    const int32_t range = vertical ? Content->Height - Viewport->Height : Content->Width - Viewport->Width;
    // The reverse of ArrangeAxis: a range of 600 at position 0.5 puts the content at -300. A
    // negative range gives 0.
    const int32_t v = -std::max(0, static_cast<int32_t>(std::nearbyint(static_cast<float>(range) * bar->Position)));
    const TPoint at = Content->GetPosition();
    if ((vertical ? at.Y : at.X) != v) Content->SetPosition(vertical ? at.X : v, vertical ? v : at.Y);
  }
}

void TFrameScrollBox::Resize() {
  Arrange();
  if (Frame) Frame->SetClip(TRect{0, 0, Width, Height}, true);
  TFrameControl::Resize();
}

void TFrameScrollBox::Cleanup() {
  // Set before the base clean-up, so that events arriving during it cannot reach parts that are
  // going away. The pointers are only dropped here, not freed.
  Destroying = true;
  HorzBar = VertBar = nullptr;
  TopPanel = nullptr;
  Viewport = Content = nullptr;
  TFrameControl::Cleanup();
}

TFrameScrollBox* CreateFrameScrollBox(TDrawFrame* frame, const String& name) {
  auto* box = new TFrameScrollBox(frame);
  box->SetName(name);
  return box;
}
