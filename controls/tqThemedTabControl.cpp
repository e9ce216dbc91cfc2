/*
 * Runs a tab control whose tab row, scroll arrows and page area are measured and drawn by a theme.
 * Each page has a tab button that is a child of the control, not of the page, and Pages keeps the
 * tab order. Layout places the buttons at their own widths with scrolling, or squeezes them into
 * equal shares, and records which are cut or scrolled out; scrolling and activation change the
 * offset or the active page and then rely on it. Laying marks a layout in progress, so caption
 * changes it causes start no other. Closing, set first in the clean-up, stops layout and auto-size
 * for good.
 */
#include "controls/tqThemedTabControl.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "controls/tqFrameCaption.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqSimpleTabControlTheme.h"
#include "core/time/zqClock.h"

// Abstract: a theme is made from a derived class only.
const TControlThemeClass TFrameTabControlTheme::ThemeClass{nullptr, nullptr};

// While this is nil GetTabControlTheme finds nothing, and a control constructed then gets no
// theme, so it neither lays out nor paints its tabs.
const TControlThemeClass* TabControlThemeClass = nullptr;

TFrameTabControlTheme* GetTabControlTheme(TFrameControl* Control) {
  if (!Control || !TabControlThemeClass) return nullptr;
  return dynamic_cast<TFrameTabControlTheme*>(GetControlTheme(Control->GetStyles(), kTabControlStyleName,
                                                               TabControlThemeClass));
}

// ---- push control ----

namespace fu = tqDrawFrameUtils;
namespace fc = tqFrameControls;

// The picture is only thrown away here; the next GetImage builds it from the flags of that moment,
// so several changes in a row cost one rendering.
void TPushControl::DropImage() {
  if (Image) Image.reset();
  Invalidate();
}

void TPushControl::SetDown(bool Value) {
  Down = Value;
  DropImage();
}

void TPushControl::SetShown(bool Value) {
  if (Shown == Value) return;
  Shown = Value;
  DropImage();
}

void TPushControl::SetHot(bool Value) {
  if (Hot == Value) return;
  Hot = Value;
  DropImage();
}

TImage* TPushControl::GetImage() {
  // CreateImage also sets ImageOffset, so the offset is valid only after this call. A nil result
  // is not remembered and is asked for again next time.
  if (!Image) Image = TRefPtr<TImage>::Adopt(CreateImage(ImageOffset));
  return Image.get();
}

void TPushControl::Paint(TDrawSurfaceEx* Surface) {
  if (!Shown) return;
  if (TImage* image = GetImage())
    Surface->DrawImage(image, TRect{0, 0, Width, Height}, ImageOffset.X, ImageOffset.Y);
}

void TPushControl::MouseEvent(fu::TMouseData& Mouse) {
  if (Mouse.Kind == fu::fmMove) {
    // The qualified call skips the overrides, so only the base test decides, without Shown or the
    // page's state.
    SetHot(TFrameControl::PtInControl(Mouse.Pos.X, Mouse.Pos.Y));
  } else if (Mouse.Kind == fu::fmDown && Mouse.Button == 1) {
    SetDown(true);
  } else if (Mouse.Kind == fu::fmUp && Mouse.Button == 1 && Down) {
    // Released before Click, so the handler sees the control up. Tab buttons do not get here by
    // pressing: their SetDown switches pages and leaves Down false.
    SetDown(false);
    if (Hot) Click();
  }
  TFrameControl::MouseEvent(Mouse);
}

void TPushControl::MouseLeave(TDrawFrame* AFrame) {
  SetHot(false);
  TFrameControl::MouseLeave(AFrame);
}

bool TPushControl::PtInControl(int32_t PX, int32_t PY) { return Shown && TFrameControl::PtInControl(PX, PY); }

void TPushControl::GetDrawBounds(TRect& R) {
  TFrameControl::GetDrawBounds(R);
  // Counts a picture that already exists and does not build one, so before the first GetImage the
  // bounds are the base control's alone.
  if (Image) fu::UnionRect(R, TRect{ImageOffset.X, ImageOffset.Y, ImageOffset.X + Image->Width(),
                                    ImageOffset.Y + Image->Height()});
}

void TPushControl::Cleanup() {
  Image.reset();
  TFrameControl::Cleanup();
}

// ---- tab button ----

TThemedTabButton::TThemedTabButton(TDrawFrame* AFrame, TThemedPage* APage, TFrameTabControlTheme* ATheme)
    : TPushControl(AFrame), Theme(ATheme), Page(APage) {
  Caption = CreateFrameCaption(CreateChildFrame(), String());
  LayoutCaption();
}

int32_t TThemedTabButton::GetPreferredWidth() {
  const int32_t text = Caption ? Caption->GetWidth() : 0;
  return Theme ? Theme->TabWidthForText(text) : text;
}

// The requested size is ignored when theme and control are known: the height is the theme's, and
// the width is the assigned share when squeezing, else the fixed TabWidth if positive, else the
// caption's preferred width. Callers therefore pass the current width to SetSize just to have this
// rule run again.
void TThemedTabButton::ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) {
  TThemedTabControl* control = Page ? Page->TabControl : nullptr;
  if (!Theme || !control) return;
  NewHeight = Theme->TabHeight(control);
  if (!control->ScrollingLayout)
    NewWidth = AssignedWidth;
  else if (control->TabWidth > 0)
    NewWidth = control->TabWidth;
  else
    NewWidth = GetPreferredWidth();
}

void TThemedTabButton::Resize() {
  LayoutCaption();
  TPushControl::Resize();
}

void TThemedTabButton::LayoutCaption() {
  if (!Caption || !Theme) return;
  const TRect content = Theme->ContentRect(TPoint{Width, Height});
  // An active tab may have its caption shifted by the theme, which is why SetActive lays the
  // caption out again.
  const TPoint shift = Theme->ActiveOffset(Page && Page->Active ? uint32_t{tsActive} : uint32_t{0});
  Caption->SetPosition(content.Left + shift.X, content.Top + shift.Y);
  if (content.Width() > 0) {
    Caption->Frame->SetClip(TRect{0, 0, Width, Height}, true);
    Caption->AutoSize(content.Width());
  } else {
    Caption->Frame->SetClip(TRect{}, false);
  }
}

TImage* TThemedTabButton::CreateImage(TPoint& Offset) {
  if (!Theme || !Page || !Page->TabControl || Width < 1 || Height < 1) return nullptr;
  uint32_t flags = 0;
  if (Page->Active) flags |= tsActive;
  if (Hot) flags |= tsHot;
  const String state = Theme->StateName(flags, Page->TabControl->TabPosition);
  return Theme->TabImage(state, EdgeKind, CutEdges, TPoint{Width, Height}, Offset);
}

void TThemedTabButton::SetDown(bool Value) {
  // A tab has no pressed look: pressing a shown tab switches to its page.
  if (Value && Page && Page->TabControl && !Page->ScrolledOut && !Page->Active)
    Page->TabControl->ActivatePage(Page);
}

bool TThemedTabButton::PtInControl(int32_t PX, int32_t PY) {
  // Page is cleared when the page goes away before its button, and the button then stops taking
  // the mouse.
  return Page && !Page->ScrolledOut && Page->TabVisible && TPushControl::PtInControl(PX, PY);
}

// ---- arrows ----

TThemedTabArrow::TThemedTabArrow(TDrawFrame* AFrame, TThemedTabControl* AControl, uint8_t AIndex)
    : TPushControl(AFrame), TabControl(AControl), Index(AIndex) {}

TImage* TThemedTabArrow::CreateImage(TPoint& Offset) {
  Offset = TPoint{0, 0};
  if (!TabControl || !TabControl->Theme || Width < 1 || Height < 1) return nullptr;
  uint32_t flags = 0;
  if (Down) flags |= tsActive;
  if (Hot) flags |= tsHot;
  const String state = TabControl->Theme->StateName(flags, TabControl->TabPosition);
  return TabControl->Theme->ArrowImage(state, Index, TPoint{Width, Height});
}

void TThemedTabArrow::StopRepeat() {
  Repeating = false;
  // Tested first so that an idle arrow keeps its picture, since layout calls this whenever the
  // arrows are not needed.
  if (Down) TPushControl::SetDown(false);
}

void TThemedTabArrow::SetDown(bool Value) {
  TPushControl::SetDown(Value);
  if (Value) {
    // Pressing starts the clock but does not scroll yet. With an interval of 120 ms, holding for
    // 300 ms scrolls at about 120 and 240, and the release over the arrow adds one more step; a
    // short click gives just that last one.
    Repeating = true;
    RepeatStart = GetClockMs();
    ScheduleTick();
  } else {
    Repeating = false;
  }
}

void TThemedTabArrow::DoTick() {
  TPushControl::DoTick();
  if (!Repeating || !TabControl) return;
  // Asks for the next tick before anything else, so ticks go on while the arrow is held and end by
  // themselves once Repeating is off.
  ScheduleTick();
  const int64_t now = GetClockMs();
  const int32_t interval = TabControl->Theme ? TabControl->Theme->AutoRepeatInterval() : 120;
  if (Down && now - RepeatStart >= interval) {
    // Restarts from now and not from the missed due time, so a late tick gives one step and no
    // burst to catch up.
    RepeatStart = now;
    Click();
  }
}

void TThemedTabArrow::Click() {
  TPushControl::Click();
  if (!TabControl) return;
  if (Index == taBack)
    TabControl->ScrollBack();
  else
    TabControl->ScrollForward();
}

// ---- pages ----

namespace {

// Every page takes the size of the theme's page area.
void SizeToPageRect(TThemedTabControl* Control, int32_t& Width, int32_t& Height) {
  if (!Control) return;
  const TRect r = Control->PageRect();
  Width = r.Width();
  Height = r.Height();
}

// Pages follow their children's sizes and positions for the auto-size.
void TrackChild(TFrameControl* Page, TFrameControl* Child) {
  if (Child) Child->GetEvents()->AddHandlers({fc::fcResize, fc::fcMoved}, Page);
}

// The union of the page's children's rectangles (empty without children),
// and the control's auto-size run for it.
void UpdateContent(TFrameControl* Page, TRect& Bounds, TThemedTabControl* Control) {
  // Collected afresh each time, so the bounds also shrink when a child shrinks or leaves.
  Bounds = TRect{};
  for (TFrameControl* c : Page->Children) fu::UnionRect(Bounds, c->GetBoundsRect());
  if (Control) Control->DoAutoSize();
}

bool IsChildEvent(TFrameControl* Page, TRefObject* Sender, uint32_t EventId) {
  if (EventId != fc::fcResize && EventId != fc::fcMoved) return false;
  auto* c = dynamic_cast<TFrameControl*>(Sender);
  // The parent test drops events from a control that has since moved out of this page.
  return c && c->Parent == Page;
}

}  // namespace

TThemedPage::TThemedPage(TDrawFrame* AFrame, TThemedTabControl* AControl, TDrawFrame* ButtonFrame)
    : TFramePage(AFrame), TabControl(AControl) {
  TabButton = new TThemedTabButton(ButtonFrame, this, AControl->Theme);
  // A new caption text changes the tab's preferred width, so the page listens and has the row laid
  // out again.
  if (TabButton->Caption) TabButton->Caption->GetEvents()->AddHandler(fc::fcChanged, this);
}

TFrameCaption* TThemedPage::GetCaptionControl() { return TabButton ? TabButton->Caption : nullptr; }

void TThemedPage::SetTabVisible(bool Value) {
  if (TabVisible == Value) return;
  TabVisible = Value;
  if (TabButton) TabButton->Frame->SetVisible(Value);
  UpdateTabClip();
  if (TabControl) {
    TabControl->Layout();
    TabControl->Invalidate();
  }
}

void TThemedPage::SetActive(bool Value) {
  Active = Value;
  SetEnabled(Value);
  if (TabButton) TabButton->LayoutCaption();
}

void TThemedPage::UpdateTabClip() {
  if (!TabButton || !TabButton->Frame) return;
  // A hidden or scrolled-out tab gets an empty clip, since its button still holds a position in or
  // beside the row.
  if (!TabVisible || ScrolledOut)
    TabButton->Frame->SetClip(TRect{}, true);
  else
    TabButton->Frame->SetClip(TRect{0, 0, TabButton->Width, TabButton->Height}, true);
}

void TThemedPage::ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) {
  SizeToPageRect(TabControl, NewWidth, NewHeight);
}

void TThemedPage::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFramePage::HandleEvent(Sender, EventId, Param);
  if (ScrolledOut) return;
  if (IsChildEvent(this, Sender, EventId)) {
    UpdateContent(this, ContentBounds, TabControl);
    return;
  }
  // Laying out a tab sizes its caption, which can report a change of its own; without the Laying
  // test that would start a layout inside the running one.
  if (EventId == fc::fcChanged && TabButton && Sender == TabButton->Caption && TabControl && !TabControl->Laying &&
      !TabControl->Closing) {
    TabControl->Layout();
    TabControl->Invalidate();
  }
}

void TThemedPage::ChildAdded(TFrameControl* Child) {
  TFramePage::ChildAdded(Child);
  TrackChild(this, Child);
  if (!ScrolledOut) UpdateContent(this, ContentBounds, TabControl);
}

void TThemedPage::ChildRemoved(TFrameControl* Child) {
  TFramePage::ChildRemoved(Child);
  if (!ScrolledOut && TabControl && !TabControl->Closing) UpdateContent(this, ContentBounds, TabControl);
}

void TCommonThemedPage::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFramePage::HandleEvent(Sender, EventId, Param);
  if (IsChildEvent(this, Sender, EventId)) UpdateContent(this, ContentBounds, TabControl);
}

void TCommonThemedPage::ChildAdded(TFrameControl* Child) {
  TFramePage::ChildAdded(Child);
  TrackChild(this, Child);
  UpdateContent(this, ContentBounds, TabControl);
}

void TCommonThemedPage::ChildRemoved(TFrameControl* Child) {
  TFramePage::ChildRemoved(Child);
  if (TabControl && !TabControl->Closing) UpdateContent(this, ContentBounds, TabControl);
}

// The button is taken out of the page before it is dropped, so anything reached from DropTabButton
// sees a page without a tab, and IsTabShown skips it.
void TThemedPage::Cleanup() {
  // During the control's own clean-up the tree frees the button itself.
  if (TThemedTabButton* button = std::exchange(TabButton, nullptr)) {
    button->Page = nullptr;
    if (TabControl && !TabControl->Closing) TabControl->DropTabButton(button);
  }
  TFramePage::Cleanup();
}

void TCommonThemedPage::ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) {
  SizeToPageRect(TabControl, NewWidth, NewHeight);
}

// ---- the tab control ----

namespace {

// Lays out when done, also after an exception.
struct TLayingScope {
  TThemedTabControl* Control;
  bool Was;
  explicit TLayingScope(TThemedTabControl* C) : Control(C), Was(C->Laying) { C->Laying = true; }
  // Puts back the earlier value, not false, so an inner scope that ends inside an outer one leaves
  // the flag set. It only restores the flag and runs no layout.
  ~TLayingScope() { Control->Laying = Was; }
};

// Scrolled-out tabs count as shown, because they still take up width in the row.
bool IsTabShown(const TThemedPage* Page) { return Page->TabVisible && Page->TabButton; }

}  // namespace

TThemedTabControl::TThemedTabControl(TDrawFrame* AFrame) : TFrameTabControl(AFrame) {
  Theme = GetTabControlTheme(this);
  if (Theme) TabAlignment = Theme->DefaultAlignment(this);
  // The common page and both arrows must exist before Layout, which uses the arrows without a null
  // test; AddPage later needs their frames as anchors.
  CommonPage = new TCommonThemedPage(CreateChildFrame(), this);
  for (uint8_t i = 0; i < 2; ++i) {
    Arrows[i] = new TThemedTabArrow(CreateChildFrame(), this, i);
    Arrows[i]->SetShown(false);
    Arrows[i]->Frame->SetVisible(false);
  }
  Layout();
}

TRect TThemedTabControl::StripRect(bool ArrowsShown) {
  return Theme ? Theme->StripRect(this, Size(), ArrowsShown, TabPosition) : TRect{};
}

TRect TThemedTabControl::PageRect() { return Theme ? Theme->PageRect(Size(), TabPosition) : TRect{}; }

TFramePage* TThemedTabControl::GetPage(int32_t AtIndex) {
  return AtIndex >= 0 && AtIndex < GetPageCount() ? Pages[static_cast<size_t>(AtIndex)] : nullptr;
}

TFramePage* TThemedTabControl::AddPage() {
  TDrawFrame* buttonFrame = Frame->InsertFrameBefore(Arrows[0]->Frame);
  TDrawFrame* pageFrame = Frame->InsertFrameAfter(CommonPage->Frame);
  auto* page = new TThemedPage(pageFrame, this, buttonFrame);
  {
    // Covers the time in which the page is only partly set up. The block ends before Layout, so
    // the full pass sees the page listed in Pages.
    TLayingScope laying(this);
    const TRect r = PageRect();
    page->SetPosition(r.Left, r.Top);
    page->SetSize(r.Width(), r.Height());
    // A new page starts hidden and disabled, even if it is the first; only ActivatePage shows it.
    pageFrame->SetVisible(false);
    page->SetEnabled(false);
    Pages.push_back(page);
    page->TabButton->SetPosition(0, 0);
  }
  Invalidate();
  Layout();
  return page;
}

void TThemedTabControl::SetTabPosition(int32_t Position) {
  if (Position == TabPosition) return;
  TabPosition = Position;
  // The strip and tab pictures are chosen by a state name that includes the tab position, so all
  // of them are out of date now.
  Background.reset();
  for (TThemedPage* p : Pages)
    if (p->TabButton) p->TabButton->DropImage();
  Layout();
  Invalidate();
}

void TThemedTabControl::SetActivePage(TFramePage* Page) {
  if (auto* page = dynamic_cast<TThemedPage*>(Page)) ActivatePage(page);
}

void TThemedTabControl::SetLayoutMode(int32_t Mode) {
  if (Mode == LayoutMode) return;
  LayoutMode = Mode;
  Layout();
  Invalidate();
}

void TThemedTabControl::SetTabWidth(int32_t Width_) {
  if (Width_ == TabWidth) return;
  TabWidth = Width_;
  Layout();
  Invalidate();
}

void TThemedTabControl::SetAutoSize(int32_t Flags) {
  AutoSizeFlags = Flags;
  DoAutoSize();
}

void TThemedTabControl::Layout() {
  if (!Theme || Closing) return;
  TLayingScope laying(this);
  if (LayoutMode == tlSqueezing)
    LayoutSqueezing();
  else
    LayoutScrolling();
}

void TThemedTabControl::LayoutScrolling() {
  // Must be set before any SetSize below, because the tabs' ConstrainSize reads it to choose
  // between their own width and the squeezed share.
  ScrollingLayout = true;
  const int32_t tabHeight = Theme->TabHeight(this);
  TRect strip = StripRect(false);
  int32_t w = strip.Width();
  // Tabs at the bottom hang from the strip's top edge; otherwise they stand on its bottom edge, so
  // both touch the page.
  const int32_t rowY = TabPosition == tpBottom ? strip.Top : strip.Bottom - tabHeight;

  // The widths the tabs get in this layout: a tab not yet sized counts at
  // the width it is about to take.
  int32_t total = 0;
  for (TThemedPage* p : Pages)
    if (IsTabShown(p)) {
      p->TabButton->SetSize(p->TabButton->Width, tabHeight);
      total += p->TabButton->Width;
    }

  // Decided against the strip without arrows. Three tabs of 100 overflow a strip of 250, and only
  // then is the strip measured again with room for the arrows.
  const bool overflow = total > w;
  if (overflow) {
    strip = StripRect(true);
    w = strip.Width();
  } else if (TabAlignment != ttaCentre) {
    ScrollOffset = 0;
  }
  int32_t startX = strip.Left;
  if (TabAlignment == ttaCentre && !overflow) {
    startX = strip.Left + (w - total) / 2;
    ScrollOffset = 0;
  }
  int32_t marginLeft = 0, marginRight = 0;
  Theme->Margins(marginLeft, marginRight);
  // Pulls the row back when it ends before the window does, as after a tab was removed or the
  // control grew: total 300, window 210 and offset 120 give 90.
  if (ScrollOffset > 0 && total < ScrollOffset + w) ScrollOffset = std::max(0, total - w);
  const int32_t windowEnd = ScrollOffset + w;

  bool overflowing = overflow;
  int32_t p = 0;
  for (TThemedPage* page : Pages) {
    TThemedTabButton* tab = page->TabButton;
    if (!IsTabShown(page)) {
      page->UpdateTabClip();
      continue;
    }
    const int32_t tw = tab->Width;
    // Here p is the tab's start in the unscrolled row. With offset 90 and window 210, tabs of 100
    // at 0, 100 and 200 all stay in view: the first is cut on the left, as 0 < 90, and the last
    // ends exactly at 300, so it is whole.
    page->ScrolledOut = !(p < windowEnd && ScrollOffset <= p + tw + marginLeft);
    if (!page->ScrolledOut) {
      uint8_t cut = 0;
      if (p < ScrollOffset) cut |= tceLeft;
      if (p + tw > windowEnd) cut |= tceRight;
      if (cut != tab->CutEdges) {
        tab->CutEdges = cut;
        tab->DropImage();
      }
      if (cut) overflowing = true;
    } else {
      overflowing = true;
    }
    tab->SetPosition(p - ScrollOffset + startX + marginLeft, rowY);
    tab->SetSize(tab->Width, tab->Height);
    page->UpdateTabClip();
    p += tw;
  }
  SetTabEdges();
  for (TThemedTabArrow* a : Arrows) {
    if (overflowing) a->SetBoundsRect(Theme->ArrowRect(this, Size(), a->Index, TabPosition));
    a->SetShown(overflowing);
    a->Frame->SetVisible(overflowing);
    // A hidden arrow may never see the mouse button released, so its repeat is ended here.
    if (!overflowing) a->StopRepeat();
  }
}

void TThemedTabControl::LayoutSqueezing() {
  if (Pages.empty()) return;
  int32_t count = 0, sum = 0;
  for (TThemedPage* p : Pages)
    if (IsTabShown(p)) {
      ++count;
      sum += p->TabButton->GetPreferredWidth();
    }
  const int32_t tabHeight = Theme->TabHeight(this);
  const TRect strip = StripRect(false);
  int32_t marginLeft = 0, marginRight = 0;
  Theme->Margins(marginLeft, marginRight);
  const int32_t left = strip.Left + marginLeft;
  const int32_t right = strip.Right - marginRight;
  const int32_t available = right - left;
  const int32_t rowY = TabPosition == tpBottom ? strip.Top : strip.Bottom - tabHeight;
  // Squeezing is used only when the preferred widths do not fit; otherwise the scrolling layout
  // gives the same tabs their natural widths. The zero count also keeps the division below from
  // running without tabs.
  if (sum <= available || count == 0) {
    LayoutScrolling();
    return;
  }
  // Cut edges may be left over from a scrolling layout; squeezed tabs are whole.
  for (TThemedPage* p : Pages)
    if (p->TabButton && p->TabButton->CutEdges) {
      p->TabButton->CutEdges = 0;
      p->TabButton->DropImage();
    }
  for (TThemedTabArrow* a : Arrows) {
    a->StopRepeat();
    a->SetShown(false);
    a->Frame->SetVisible(false);
  }
  // From here ConstrainSize takes AssignedWidth, which is why each tab gets that field before its
  // SetSize.
  ScrollingLayout = false;
  const float share = static_cast<float>(available) / static_cast<float>(count);
  int32_t k = 0, prevRight = left;
  TThemedTabButton* last = nullptr;
  for (TThemedPage* page : Pages) {
    if (!IsTabShown(page)) {
      page->UpdateTabClip();
      continue;
    }
    TThemedTabButton* tab = page->TabButton;
    const float fk = static_cast<float>(k);
    // Positions and widths are rounded separately and can disagree by a pixel. For 100 pixels and
    // 3 tabs the starts round to 0, 33 and 67 and each width to 33; the second tab ends at 66, so
    // the third moves back to 66 and widens to 34, ending at 100.
    int32_t x = left + static_cast<int32_t>(std::nearbyint(fk * share));
    int32_t width = static_cast<int32_t>(std::nearbyint((fk + 1.0f) * share - fk * share));
    if (k > 0 && x != prevRight) {
      // Close the gap (or overlap) while keeping the tab's right edge.
      width -= prevRight - x;
      x = prevRight;
    }
    tab->AssignedWidth = width;
    tab->SetPosition(x, rowY);
    if (tab->Width != width || tab->Height != tabHeight) {
      tab->SetSize(width, tabHeight);
      tab->DropImage();
    }
    page->ScrolledOut = false;
    page->UpdateTabClip();
    prevRight = x + width;
    last = tab;
    ++k;
  }
  // The last tab is stretched to the strip's own right edge, over the right margin and any
  // rounding rest: a margin of 4 makes it 4 pixels wider.
  if (last && last->GetPosition().X + last->Width != strip.Right) {
    last->AssignedWidth = strip.Right - last->GetPosition().X;
    last->SetSize(last->AssignedWidth, tabHeight);
    last->DropImage();
    last->Page->UpdateTabClip();
  }
  SetTabEdges();
}

void TThemedTabControl::SetTabEdges() {
  std::vector<TThemedTabButton*> tabs;
  for (TThemedPage* p : Pages)
    if (IsTabShown(p)) tabs.push_back(p->TabButton);
  if (tabs.empty()) return;
  const TRect strip = StripRect(Arrows[0]->Shown);
  auto set = [](TThemedTabButton* Tab, uint8_t Kind) {
    // The picture depends on the edge kind, so it is dropped, but only on a real change, as this
    // runs at each layout.
    if (Tab->EdgeKind == Kind) return;
    Tab->EdgeKind = Kind;
    Tab->DropImage();
  };
  if (tabs.size() == 1) {
    set(tabs[0], Theme->SingleTabEdge(TabAlignment));
    return;
  }
  for (size_t i = 1; i + 1 < tabs.size(); ++i) set(tabs[i], tekMiddle);
  set(tabs.front(), Theme->SameEdge(tabs.front()->GetBoundsRect(), strip) ? tekFirstTouching : tekFirst);
  set(tabs.back(), Theme->SameEdge(tabs.back()->GetBoundsRect(), strip) ? tekLastTouching : tekLast);
}

// Only moves ScrollOffset; the caller has to run Layout afterwards. A tab that is neither cut nor
// scrolled out needs nothing.
void TThemedTabControl::ScrollIntoView(TThemedPage* Page) {
  if (!Page || !Page->TabButton || !Theme) return;
  if (!Page->ScrolledOut && !Page->TabButton->CutEdges) return;
  const int32_t end = StripRect(Arrows[0]->Shown).Width() + ScrollOffset;
  int32_t before = 0;
  for (TThemedPage* p : Pages) {
    if (p == Page) break;
    if (IsTabShown(p)) before += p->TabButton->Width;
  }
  constexpr int32_t kLeadIn = 12;
  const int32_t tw = Page->TabButton->Width;
  if (before >= ScrollOffset) {
    if (before + tw <= end || end < 1) return;
    // Moves just far enough for the tab's end to meet the window's end: a tab at 200 to 300 in a
    // window ending at 210 adds 90. Unless it is the last page, 12 more pixels let the next tab
    // peek in.
    ScrollOffset += before + tw - end;
    if (Page != Pages.back()) ScrollOffset += kLeadIn;
  } else {
    // Scrolling back puts the tab's start at the window's start, less the lead-in: a tab at 100
    // gives offset 88, and the first page gives its exact start.
    ScrollOffset = Page == Pages.front() ? before : before - kLeadIn;
  }
}

// Walks the row from the end being scrolled towards, remembering scrolled-out tabs, up to the
// first tab in view. If that one is cut on this side it is the target, else the hidden tab next to
// it. With A and B whole and C and D out, going forward passes D, then C, stops at B and picks C.
void TThemedTabControl::ScrollToFound(bool Forward) {
  TThemedPage* remembered = nullptr;
  TThemedPage* found = nullptr;
  const size_t n = Pages.size();
  for (size_t i = 0; i < n && !found; ++i) {
    TThemedPage* p = Pages[Forward ? n - 1 - i : i];
    if (!IsTabShown(p)) continue;
    if (p->ScrolledOut) {
      remembered = p;
      continue;
    }
    const uint8_t cut = Forward ? tceRight : tceLeft;
    found = (p->TabButton->CutEdges & cut) ? p : remembered;
    // The outermost tab is in view and whole, so there is nothing left to scroll to.
    if (!found) break;
  }
  if (!found) return;
  ScrollIntoView(found);
  Layout();
  Invalidate();
}

void TThemedTabControl::ScrollBack() { ScrollToFound(false); }
void TThemedTabControl::ScrollForward() { ScrollToFound(true); }

void TThemedTabControl::ActivatePage(TThemedPage* Page) {
  if (!Page || Page == ActivePage || Page->TabControl != this) return;
  TThemedPage* old = ActivePage;
  // Read before the old page is deactivated, because that disables it and the focus may move.
  const bool hadFocus = old && ActiveChild == old;
  if (old) old->SetActive(false);
  if (Page->ScrolledOut || (Page->TabButton && Page->TabButton->CutEdges)) {
    ScrollIntoView(Page);
    // The page is marked active before Layout, so the new row is laid out with the new active tab;
    // the offset was already moved by ScrollIntoView.
    Page->SetActive(true);
    ActivePage = Page;
    Layout();
  } else {
    Page->SetActive(true);
    ActivePage = Page;
  }
  // Sent once the active page has changed but before the frames are switched. A handler may
  // activate another page, so visibility below is read from each page's Active flag, and
  // ActivePage is tested again before use.
  Changed(0);
  for (TThemedPage* p : {old, Page}) {
    if (!p) continue;
    p->Frame->SetVisible(p->Active);
    if (p->TabButton) p->TabButton->DropImage();
  }
  Invalidate();
  const TRect r = PageRect();
  if (ActivePage) ActivePage->SetSize(r.Width(), r.Height());
  if (ActivePage && (hadFocus || FocusOnActivate)) SetActiveChild(ActivePage);
}

// Steps through the tabs in a circle, skipping hidden ones: back from page 0 of 3 is (0 + 3 - 1) %
// 3 = 2. The only visible page is returned as its own neighbour, and a page not in the list gives
// the first visible one.
TThemedPage* TThemedTabControl::FindNextPage(TThemedPage* Page, bool Forward) {
  const int32_t n = GetPageCount();
  if (n == 0) return nullptr;
  int32_t start = -1;
  for (int32_t i = 0; i < n; ++i)
    if (Pages[static_cast<size_t>(i)] == Page) start = i;
  if (start < 0) {
    for (TThemedPage* p : Pages)
      if (p->TabVisible) return p;
    return nullptr;
  }
  int32_t i = start;
  do {
    i = Forward ? (i + 1) % n : (i + n - 1) % n;
    if (Pages[static_cast<size_t>(i)]->TabVisible) return Pages[static_cast<size_t>(i)];
  } while (i != start);
  return nullptr;
}

bool TThemedTabControl::IsPageSwitchKey(const TKeyboardData& Key, bool& Forward) {
  constexpr uint16_t kTab = 9;
  if (Key.Key != kTab) return false;
  // The shift state must match exactly, so Tab with further modifier keys is left to others.
  if (Key.Shift == fu::fsCtrl) {
    Forward = true;
    return true;
  }
  if (Key.Shift == (fu::fsCtrl | fu::fsShift)) {
    Forward = false;
    return true;
  }
  return false;
}

void TThemedTabControl::UnhandledKey(TKeyboardData& Key) {
  TFrameTabControl::UnhandledKey(Key);
  bool forward = true;
  if (Key.Handled || Key.Kind != 2 || !IsPageSwitchKey(Key, forward)) return;
  if (TThemedPage* next = FindNextPage(ActivePage, forward)) ActivatePage(next);
  // The key counts as handled even when there was no other page to go to.
  Key.Handled = true;
}

void TThemedTabControl::DoAutoSize() {
  if (AutoSizeFlags == 0 || Closing) return;
  // Children's right and bottom edges, counted from each page's origin.
  int32_t needW = 0, needH = 0;
  auto measure = [&](const TRect& R) {
    needW = std::max(needW, R.Right);
    needH = std::max(needH, R.Bottom);
  };
  if (CommonPage) measure(CommonPage->ContentBounds);
  for (TThemedPage* p : Pages) measure(p->ContentBounds);
  const TRect page = PageRect();
  // Spare room may be negative: a page area of 200 whose children need 260 gives -60, and the
  // control grows by 60. Once the page area fits the spare is 0, which ends the chain of resizes;
  // a direction without its flag also has 0 and keeps its size.
  const int32_t spareW = (AutoSizeFlags & tasWidth) ? page.Width() - needW : 0;
  const int32_t spareH = (AutoSizeFlags & tasHeight) ? page.Height() - needH : 0;
  if (spareW != 0 || spareH != 0) SetSize(std::max(50, Width - spareW), std::max(50, Height - spareH));
}

void TThemedTabControl::Paint(TDrawSurfaceEx* Surface) {
  if (!Theme) return;
  if (!Background) {
    const String state = Theme->StateName(0, TabPosition);
    // Measured without arrows, so the cached background stays good when arrows come and go; only a
    // resize or a new tab position drops it.
    const TRect strip = StripRect(false);
    Background = TRefPtr<TImage>::Adopt(Theme->StripBackground(state, strip.Height(), Size(), BackgroundOffset));
  }
  if (Background) Surface->DrawImage(Background.get(), TRect{0, 0, Width, Height}, BackgroundOffset.X,
                                     BackgroundOffset.Y);
  auto drawTab = [&](TThemedPage* p, const TRect& Clip) {
    TThemedTabButton* tab = p->TabButton;
    if (!IsTabShown(p) || p->ScrolledOut) return;
    if (TImage* image = tab->GetImage()) {
      const TPoint at = tab->GetPosition();
      Surface->DrawImage(image, Clip, at.X + tab->ImageOffset.X, at.Y + tab->ImageOffset.Y);
    }
  };
  const TRect all{0, 0, Width, Height};
  for (TThemedPage* p : Pages)
    if (p != ActivePage) drawTab(p, all);
  // Drawn last so that its picture lies over its neighbours, and clipped sideways to the strip so
  // that a partly scrolled active tab keeps off the arrows.
  if (ActivePage) {
    const TRect strip = StripRect(Arrows[0]->Shown);
    drawTab(ActivePage, TRect{strip.Left, 0, strip.Right, Height});
  }
}

void TThemedTabControl::GetDrawBounds(TRect& R) {
  TFrameTabControl::GetDrawBounds(R);
  fu::UnionRect(R, StripRect(false));
}

void TThemedTabControl::Resize() {
  Layout();
  // The background was made for the old size, and tab pictures are dropped as well, since layout
  // may have moved or recut them.
  Background.reset();
  for (TThemedPage* p : Pages)
    if (p->TabButton) p->TabButton->DropImage();
  const TRect r = PageRect();
  if (CommonPage) {
    CommonPage->SetPosition(r.Left, r.Top);
    CommonPage->SetSize(r.Width(), r.Height());
    CommonPage->Frame->SetClip(TRect{0, 0, r.Width(), r.Height()}, true);
  }
  // Inactive pages are only moved here; ActivatePage gives a page its current size when it is
  // shown.
  for (TThemedPage* p : Pages) p->SetPosition(r.Left, r.Top);
  if (ActivePage) ActivePage->SetSize(r.Width(), r.Height());
  TFrameTabControl::Resize();
  Frame->SetClip(TRect{0, 0, Width, Height}, true);
}

void TThemedTabControl::DropTabButton(TThemedTabButton* Button) {
  auto it = std::find(Children.begin(), Children.end(), Button);
  if (it == Children.end()) return;
  Children.erase(it);
  // Children behind the removed button moved down one place, so their stored indexes are renewed
  // before anyone looks at them.
  for (int32_t i = 0; i < Count(); ++i) Children[static_cast<size_t>(i)]->Index = i;
  if (ActiveChild == Button) SetActiveChild(nullptr);
  Button->Index = -1;
  Button->Parent = nullptr;
  Button->Detached = true;
  if (Button->Frame) Button->Frame->SetVisible(false);
  // Announced only when the list, the indexes and the parent link agree again, and before the
  // reference is given up, since the button may not survive that.
  ChildRemoved(Button);
  TRefObject::Free(Button);
}

void TThemedTabControl::StopArrows() {
  for (TThemedTabArrow* a : Arrows)
    if (a) a->StopRepeat();
}

void TThemedTabControl::ChildRemoved(TFrameControl* Child) {
  TFrameTabControl::ChildRemoved(Child);
  // Pointers to a removed arrow or common page are cleared at once; StopArrows and the layout test
  // below depend on it.
  for (TThemedTabArrow*& a : Arrows)
    if (a == Child) a = nullptr;
  if (Child == CommonPage) CommonPage = nullptr;
  auto it = std::find(Pages.begin(), Pages.end(), Child);
  if (it == Pages.end()) return;
  Pages.erase(it);
  if (ActivePage == Child) ActivePage = nullptr;
  // A held arrow must not go on scrolling over a row that changed under it.
  StopArrows();
  // Layout uses both arrows without a null test, so it runs only while these parts still exist.
  if (!Closing && Arrows[0] && Arrows[1] && CommonPage) {
    Layout();
    Invalidate();
  }
}

void TThemedTabControl::Cleanup() {
  // Set before anything is freed: Layout and DoAutoSize then return at once, and pages leave their
  // buttons to the tree.
  Closing = true;
  StopArrows();
  // Emptied before the base clean-up, so ChildRemoved finds no page in the list and returns early
  // for each.
  Pages.clear();
  ActivePage = nullptr;
  Background.reset();
  TFrameTabControl::Cleanup();
}

TFrameTabControl* CreateThemedTabControl(TDrawFrame* Frame) { return new TThemedTabControl(Frame); }

void InstallThemedTabControl() {
  // Comes before the hook, because a tab control looks up its theme in its constructor.
  InstallSimpleTabControlTheme();
  CreateTabControlHook = CreateThemedTabControl;
}
