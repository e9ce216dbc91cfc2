/*
 * Shows a scrollable list of lines whose columns hold property controls. The lines sit in a
 * content panel that is moved up by the scroll offset, while the scroll bar is normally a sibling
 * of the list. LayoutLines stacks the lines and sizes the content, and ArrangeLines compares the
 * total with the list's height to show or hide the bar. Lines take their column positions from
 * numbered formats kept by the list, and those depend on the client width, so a change of the bar
 * lays out all lines again. Properties exchange their values as strings through ValueAccess, with
 * choices translated between word and index.
 */
#include "widgets/tqFrameOptionsList.h"

#include <algorithm>
#include <cmath>

#include "controls/tqFrameControlStyles.h"
#include "core/time/zqClock.h"
#include "widgets/tqFrameCaptionUtils.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

// Read when a group header is created, so headers that already exist keep their colour.
TFColorA OptionsGroupLineColor = 0xFFD5DFE5u;

namespace {

constexpr int32_t kSpacerHeight = 8;  // not scaled

// Restores the wheel-hit counter however the factory leaves.
struct TWheelOff {
  TWheelOff() { LowerWheelAcceptance(); }
  ~TWheelOff() { RaiseWheelAcceptance(); }
  // A copy would raise the counter a second time for a single lowering.
  TWheelOff(const TWheelOff&) = delete;
  TWheelOff& operator=(const TWheelOff&) = delete;
};

// Accepts plain decimal digits below Count and leaves Index untouched on failure. With Count 3,
// "2" gives 2, while "3", "-1" and an empty text fail. The limit of nine digits keeps v at or
// below 999999999, so the sum cannot overflow.
bool ParseIndex(const String& Text, int32_t Count, int32_t& Index) {
  if (Text.empty() || Text.size() > 9) return false;
  int32_t v = 0;
  for (char16_t c : Text) {
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c - u'0');
  }
  if (v >= Count) return false;
  Index = v;
  return true;
}

String DecimalText(int32_t V) {
  const std::string s = std::to_string(V);
  // The digits and the minus sign are ASCII, so widening them one by one gives the right UTF-16
  // text.
  return String(s.begin(), s.end());
}

}  // namespace

// Drops an ampersand but keeps the character after it, so a doubled one yields a literal: "R&&D
// &List" becomes "R&D List". An ampersand at the very end disappears.
String StripAmpersands(const String& Text) {
  String out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == u'&') {
      if (i + 1 < Text.size()) out += Text[++i];
      continue;
    }
    out += Text[i];
  }
  return out;
}

// ---------------------------------------------------------------------------
// Line formats

int32_t TOptionsLineFormat::AddColumn(int32_t Position) {
  // Capacity grows from 4 by doubling, and the return value is the index of the new column.
  if (Positions.size() == Positions.capacity()) Positions.reserve(std::max<size_t>(4, Positions.capacity() * 2));
  Positions.push_back(Position);
  return Count() - 1;
}

void TOptionsLineFormat::AddColumns(const int32_t* Values, int32_t High, int32_t Count) {
  // High is the last index, not a length, and Count caps it: High 2 with Count 5 adds three
  // columns. They are appended to the existing ones, and a null Values adds none.
  const int32_t n = std::min(High + 1, Count);
  for (int32_t i = 0; i < n && Values; ++i) AddColumn(Values[i]);
}

void TOptionsLineFormat::Assign(const TOptionsLineFormat* Other) {
  if (!Other) return;
  Positions = Other->Positions;
  NestedMinimum = Other->NestedMinimum;
}

// ---------------------------------------------------------------------------
// Properties

TOptionsProp::TOptionsProp(TDrawFrame* AFrame) : TFrameControl(AFrame) {
  // TOptionsLine::Arrange keeps these margins free around the property, outside its own bounds.
  // They are scaled once, here, and a factory may replace them afterwards.
  MarginLeft = ScaleX(3);
  MarginRight = ScaleX(3);
  MarginTop = ScaleY(4);
  MarginBottom = ScaleY(4);
}

void TOptionsProp::SetControls(TFrameControl* Inner, TFrameControl* Caption) {
  // The changed event of the inner control drives the radio grouping in HandleEvent, so the
  // handler has to leave the old control when another one takes its place.
  if (Control && Control != Inner && Control->Events) Control->Events->RemoveHandler(fc::fcChanged, this);
  Control = Inner;
  CaptionControl = Caption;
  if (Control) Control->GetEvents()->AddHandler(fc::fcChanged, this);
}

void TOptionsProp::ArrangeContent() {
  // With an Extra, the control keeps its natural width and the Extra fills the rest. At a width of
  // 200, margins of 3 and a control 40 wide, it starts at 46 and is 154 wide. Without one, the
  // control fills the whole property.
  if (Extra) {
    int32_t w = 0;
    if (Control) {
      w = Control->GetWidth();
      Control->SetSize(w, Height);
    }
    const int32_t x = MarginLeft + w + MarginRight;
    Extra->SetPosition(x, (Height - Extra->Height) / 2 + 1);
    Extra->SetSize(std::max(0, Width - x), Extra->Height);
  } else if (Control) {
    Control->SetSize(Width, Height);
  }
}

String TOptionsProp::GetCaption() {
  if (auto* caption = dynamic_cast<TFrameCaption*>(CaptionControl)) return caption->Text;
  return String();
}

void TOptionsProp::SetText(const String& Text) {
  if (auto* caption = dynamic_cast<TFrameCaption*>(CaptionControl)) caption->SetText(StripAmpersands(Text));
  // A new caption can change the control's natural width, which moves the start of the Extra.
  ArrangeContent();
}

bool TOptionsProp::SetParam(const String& Name, int32_t Value) { return SetParamById(Params.ValueOf(Name), Value); }

// Reads the raw value and, if the property has choices and the value is a valid index, replaces it
// by the choice's word: with the choices Off and On, "1" reads as "On". Other values are returned
// as they are.
String TOptionsProp::GetValue() {
  String value;
  ValueAccess(value, String(), false);
  int32_t index = 0;
  if (Choices.GetCount() > 0 && ParseIndex(value, Choices.GetCount(), index)) Choices.GetStr(value, index);
  return value;
}

// The reverse of GetValue: a text that matches a choice, ignoring case, is written as its index,
// so "on" becomes "1" for the choices Off and On. The first match wins, and a text without a match
// is written unchanged.
void TOptionsProp::SetValue(const String& Text) {
  String ignored;
  for (int32_t i = 0; i < Choices.GetCount(); ++i) {
    TByteString word;
    Choices.GetField(word, i);
    if (word.CompareStrIgnoreCase(Text) == 0) {
      ValueAccess(ignored, DecimalText(i), true);
      return;
    }
  }
  ValueAccess(ignored, Text, true);
}

// Converts what GetValue returns, which is the word and not the index for a property with choices;
// a text that is no number gives 0.
int32_t TOptionsProp::GetValueAsInteger() { return TByteString::FromStr(GetValue()).ToIntDef(0); }

void TOptionsProp::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameControl::HandleEvent(Sender, EventId, Param);
  if (EventId != fc::fcChanged || Sender != Control) return;
  auto* radio = dynamic_cast<TFrameRadioButton*>(Control);
  // Only a button that has become checked acts on the others. A change event from a button being
  // unchecked stops here, so the unchecking does not bounce back and forth.
  if (!radio || !radio->Checked || !Line) return;
  // One group number forms one radio group across all lines of the list.
  auto uncheck = [&](TOptionsLine* line) {
    for (TOptionsProp* p : line->Props)
      if (p != this && p->Group == Group)
        if (auto* other = dynamic_cast<TFrameRadioButton*>(p->Control)) other->SetChecked(false);
  };
  // A line outside a list can only clear the buttons within itself.
  if (Line->List)
    for (TOptionsLine* line : Line->List->Lines) uncheck(line);
  else
    uncheck(Line);
}

void TOptionsProp::Resize() {
  ArrangeContent();
  TFrameControl::Resize();
}

int32_t TOptionsProp::GetWidth() { return Control ? Control->GetWidth() : Width; }

// A property without a control, such as the spacer, reports the height it was given; this is how a
// fixed height survives TOptionsLine::Arrange.
int32_t TOptionsProp::GetHeight(int32_t ForWidth) { return Control ? Control->GetHeight(ForWidth) : Height; }

void TOptionsPropProxy::ValueAccess(String& Value, const String& NewValue, bool Set) {
  // Cleared first, so a proxy without a control or a procedure reads as an empty text.
  Value.clear();
  if (Control && ValueProc) ValueProc(Value, Control, NewValue, Set);
}

// ---------------------------------------------------------------------------
// Lines

TOptionsProp* TOptionsLine::AddProp(TOptionsPropFactory Factory, const String& Caption, const String& Value) {
  return InsertProp(Count(), Factory, Caption, Value);
}

TOptionsProp* TOptionsLine::InsertProp(int32_t AtIndex, TOptionsPropFactory Factory, const String& Caption,
                                       const String& Value) {
  if (AtIndex < 0 || AtIndex > Count() || !Factory) return nullptr;
  TOptionsProp* prop = nullptr;
  {
    // Covers the factory call alone; the counter is back up before the caption and the value are
    // set.
    TWheelOff wheelOff;
    prop = Factory(CreateChildFrame());
  }
  if (!prop) return nullptr;
  // Caption and value are set while Line is still null, so a radio button checked by its initial
  // value returns early from HandleEvent and leaves the other buttons of its group alone.
  if (!Caption.empty()) prop->SetText(Caption);
  if (!Value.empty()) prop->SetValue(Value);
  Props.insert(Props.begin() + AtIndex, prop);
  prop->Line = this;
  prop->Group = Group;
  // Lays out this line alone. If its height changes, the lines below move when the list's
  // ArrangeLines runs.
  Arrange();
  return prop;
}

// Null means either an index out of range or a property that has no control.
TFrameControl* TOptionsLine::GetPropControl(int32_t AtIndex) {
  return AtIndex >= 0 && AtIndex < Count() ? Props[static_cast<size_t>(AtIndex)]->Control : nullptr;
}

// Gives the left edge of a column, or the client width past the last one, so that column i spans
// from GetColumnX(i) to GetColumnX(i + 1). With positions 0 and 150 and a client width of 300, the
// edges are 0, 150 and 300.
int32_t TOptionsLine::GetColumnX(int32_t Column) {
  if (!List) return 0;
  const int32_t w = List->GetClientSize().X;
  TOptionsLineFormat* f = List->GetLineFormat(Format);
  const int32_t n = f ? f->Count() : 0;
  // Without a format n is 0 and this return is taken, so f is not dereferenced below.
  if (Column >= n) return Column == 0 ? 0 : w;
  int32_t x = std::min(w, f->Positions[static_cast<size_t>(Column)]);
  // Nested positions take the smallest one from this column onward, so a column does not start to
  // the right of a later one: 40 followed by 20 puts both at 20.
  if (f->NestedMinimum)
    for (int32_t i = Column; i < n; ++i) x = std::min(x, f->Positions[static_cast<size_t>(i)]);
  return x;
}

// The first pass asks each property for its height at its column's width and finds the tallest,
// margins included; the second places them centred on that height. With margins of 4 and heights
// 20 and 12, the line is 28 high and the properties sit at y = 4 and y = 8.
void TOptionsLine::Arrange() {
  int32_t height = 0, right = 0;
  const int32_t n = Count();
  std::vector<int32_t> heights(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    TOptionsProp* p = Props[static_cast<size_t>(i)];
    const int32_t w = std::max(0, GetColumnX(i + 1) - GetColumnX(i) - p->MarginLeft - p->MarginRight);
    heights[static_cast<size_t>(i)] = p->GetHeight(w);
    height = std::max(height, p->MarginTop + heights[static_cast<size_t>(i)] + p->MarginBottom);
  }
  // LayoutLines places the line at -Left inside the content, so the line reaches the list's left
  // edge; adding Left here brings the properties back to their columns.
  const int32_t left = List ? List->Left : 0;
  for (int32_t i = 0; i < n; ++i) {
    TOptionsProp* p = Props[static_cast<size_t>(i)];
    const int32_t h = heights[static_cast<size_t>(i)];
    const int32_t x0 = GetColumnX(i), x1 = GetColumnX(i + 1);
    p->SetPosition(left + x0 + p->MarginLeft, p->MarginTop + (height - (p->MarginTop + h + p->MarginBottom)) / 2);
    p->SetSize(std::max(0, x1 - x0 - p->MarginLeft - p->MarginRight), h);
    right = std::max(right, p->GetPosition().X + p->Width);
  }
  int32_t width = right;
  if (List) width = List->Width - (List->IsScrollBarVisible() ? List->ScrollBar->Width : 0);
  SetSize(std::max(0, width), height);
}

void TOptionsLine::ScrollIntoView() {
  if (!List || !List->IsScrollBarVisible()) return;
  List->ScrollRectIntoView(VisibleArea ? VisibleArea(this) : GetBoundsRect());
}

// Carries out a delayed change of visibility. With Delay 200 and DelayStart 1000, the first tick
// later than 1200 applies DelayVisible and clears both fields; until then each tick schedules the
// next.
void TOptionsLine::DoTick() {
  TFramePanel::DoTick();
  if (Delay <= 0 && DelayStart == 0) return;
  if (GetClockMs() - DelayStart > Delay) {
    Delay = 0;
    DelayStart = 0;
    SetVisible(DelayVisible);
    // Showing or hiding a line changes where the lines below it belong.
    if (List) List->ArrangeLines(0);
  } else {
    ScheduleTick();
  }
}

void TOptionsLine::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  // A tick sent by another object advances the delay directly and skips the panel's own handling.
  if (EventId == fc::fcTick && Sender != this) {
    DoTick();
    return;
  }
  TFramePanel::HandleEvent(Sender, EventId, Param);
}

// ---------------------------------------------------------------------------
// The list

TFrameOptionsList::TFrameOptionsList(TFrameControl* AOwner) : TFormComponent(AOwner, true, false, true) {
  Lines.reserve(16);
  Formats.reserve(4);
  CreateControls();
}

TFrameOptionsList* CreateOptionsList(TFrameControl* Owner) { return Owner ? new TFrameOptionsList(Owner) : nullptr; }

void TFrameOptionsList::CreateControls() {
  TFormComponent::CreateControls();
  LineColor = 0;
  FocusOnClick = true;
  // Calls the base version by name, because the override hands out frames inside Content, which is
  // just being made here.
  Content = new TFramePanel(TFrameControl::CreateChildFrame());
  Content->Color = 0;
  Content->GetEvents()->AddHandlers({fc::fcMouse, fc::fcActiveChildChanged}, this);
  GetEvents()->AddHandler(fc::fcMouse, this);
  // Format 0 is set up for every list: one column that starts 12 unscaled units from the left.
  TOptionsLineFormat* f0 = GetLineFormat(0);
  f0->Clear();
  f0->AddColumn(ScaleX(12));
  f0->NestedMinimum = true;
}

TDrawFrame* TFrameOptionsList::CreateChildFrame() {
  // Once Content exists, children created through the list become part of the scrolled content.
  return Content ? Content->CreateChildFrame() : TFrameControl::CreateChildFrame();
}

// Creates formats on demand, so a number of 0 or more does not give null. The table doubles until
// the number fits: number 9 takes it from 4 through 8 to 16 slots, and unused slots stay null.
TOptionsLineFormat* TFrameOptionsList::GetLineFormat(int32_t Number) {
  if (Number < 0) return nullptr;
  if (static_cast<size_t>(Number) >= Formats.size()) {
    size_t n = std::max<size_t>(4, Formats.size());
    while (n <= static_cast<size_t>(Number)) n *= 2;
    Formats.resize(n, nullptr);
  }
  // The reference into the table is taken after the resize, which could have moved the slots.
  TOptionsLineFormat*& f = Formats[static_cast<size_t>(Number)];
  if (!f) f = new TOptionsLineFormat;
  return f;
}

TOptionsLine* TFrameOptionsList::CreateLine(TDrawFrame* Frame, int32_t AtIndex, int32_t Format) {
  // An index out of range means the end of the list.
  if (AtIndex < 0 || AtIndex > Count()) AtIndex = Count();
  // A last line that is still empty would have no height; the spacer turns it into a visible gap
  // before the next line is made.
  if (!Lines.empty() && Lines.back()->Count() == 0) Lines.back()->AddProp(CreateSpacerProp);
  auto* line = new TOptionsLine(Frame);
  line->Color = LineColor;
  line->AcceptsWheel = false;
  line->Format = Format;
  line->Group = GroupNumber;
  line->List = this;
  if (Lines.size() == Lines.capacity()) Lines.reserve(Lines.capacity() * 2);
  Lines.insert(Lines.begin() + AtIndex, line);
  // Index must equal the position in Lines, so the new line and those behind it are renumbered.
  for (int32_t i = AtIndex; i < Count(); ++i) Lines[static_cast<size_t>(i)]->Index = i;
  ArrangeLines(AtIndex);
  return line;
}

TOptionsLine* TFrameOptionsList::AddLine(int32_t Format) {
  return CreateLine(Content->CreateChildFrame(), Count(), Format);
}

TOptionsLine* TFrameOptionsList::InsertLine(int32_t AtIndex, int32_t Format) {
  // The new frame goes before that of the line now at this index, which keeps the order of the
  // frames equal to the order of Lines.
  if (AtIndex >= 0 && AtIndex < Count())
    return CreateLine(Content->Frame->InsertFrameBefore(Lines[static_cast<size_t>(AtIndex)]->Frame), AtIndex, Format);
  return CreateLine(Content->CreateChildFrame(), Count(), Format);
}

TOptionsLine* TFrameOptionsList::AddGroup(const String& Caption, int32_t Format) {
  // Raised before the line is made, because CreateLine copies the number into the line; the header
  // and the lines added after it then share one group.
  ++GroupNumber;
  TOptionsLine* line = AddLine(Format);
  line->AddProp(CreateGroupHeaderProp, Caption);
  // AddLine arranged the line while it was still empty; the header has given it a height since.
  ArrangeLines(line->Index);
  return line;
}

// Last is inclusive and both ends are clamped. The lines that remain are renumbered but keep their
// places until ArrangeLines runs.
void TFrameOptionsList::DeleteLines(int32_t First, int32_t Last) {
  First = std::max(First, 0);
  if (First >= Count() || First > Last) return;
  const int32_t last = std::min(Last, Count() - 1);
  GroupNumber = 0;
  for (int32_t i = First; i <= last; ++i) {
    TOptionsLine* line = Lines[static_cast<size_t>(i)];
    // Content must let go of the active line before that line is freed.
    if (Content->ActiveChild == line) Content->SetActiveChild(nullptr);
    GroupNumber = line->Group;
    TRefObject::Free(line);
  }
  Lines.erase(Lines.begin() + First, Lines.begin() + last + 1);
  for (int32_t i = First; i < Count(); ++i) {
    Lines[static_cast<size_t>(i)]->Index = i;
    // New lines continue the group of the last line left behind the gap; if the end of the list
    // was deleted, the number of the last deleted line stays in force.
    GroupNumber = Lines[static_cast<size_t>(i)]->Group;
  }
}

TOptionsLine* TFrameOptionsList::GetLastLine() { return Lines.empty() ? AddLine(0) : Lines.back(); }

bool TFrameOptionsList::IsScrollBarVisible() const { return ScrollBar && ScrollBar->GetVisible(); }

int32_t TFrameOptionsList::ScrollBarWidth() const { return IsScrollBarVisible() ? ScrollBar->Width : 0; }

TPoint TFrameOptionsList::GetClientSize() {
  // The width is what is left for the columns, but the height is that of the content and not of
  // the visible part.
  return TPoint{Width - Left - Right - ScrollBarWidth(), (Content ? Content->Height : 0) - Top - Bottom};
}

// Stacks the lines from First on and takes the position and height of the line before it as
// correct, so First must not lie behind a line that has changed. Hidden lines get a position but
// no height: lines of 28, 28 (hidden) and 16 starting at 0 total 44 plus Bottom.
int32_t TFrameOptionsList::LayoutLines(int32_t First) {
  int32_t y = Top, from = 0;
  if (First >= 1) {
    from = std::min(First, Count());
    TOptionsLine* before = Lines[static_cast<size_t>(from - 1)];
    y = before->GetPosition().Y + (before->GetVisible() ? before->Height : 0);
  }
  for (int32_t i = from; i < Count(); ++i) {
    TOptionsLine* line = Lines[static_cast<size_t>(i)];
    line->Arrange();
    line->SetPosition(-Left, y);
    if (line->GetVisible()) y += line->Height;
  }
  const int32_t total = y + Bottom;
  // The content is at least as high as the list, whereas the returned total is the true height
  // that ArrangeLines needs to decide on the bar.
  Content->SetSize(std::max(0, Width - ScrollBarWidth() - Left - Right), std::max(total, Height));
  if (!IsScrollBarVisible()) Content->SetPosition(Left, 0);
  return total;
}

int32_t TFrameOptionsList::ArrangeLines(int32_t First) {
  // The choice about the bar is made from this one pass. SetScrollBarVisible lays out again
  // through LayoutLines and not through here, so a bar that changes the line heights cannot make
  // the choice flip endlessly.
  const int32_t total = LayoutLines(First);
  if (total > Height && !NoScrollBar) {
    if (IsScrollBarVisible())
      UpdateScrollBar();
    else
      SetScrollBarVisible(true);
  } else if (IsScrollBarVisible()) {
    SetScrollBarVisible(false);
  }
  return total;
}

TFrameScrollBar* TFrameOptionsList::CreateScrollBar(TDrawFrame* Frame) {
  TFrameScrollBar* bar = nullptr;
  // The list's own factory goes before the global one, and a plain scroll bar is the last resort.
  if (ScrollBarFactory)
    bar = ScrollBarFactory(Frame, 2, u"ScrollBar");
  else if (CreateScrollBarProc)
    bar = CreateScrollBarProc(Frame, 2, u"ScrollBar");
  else
    bar = new TFrameScrollBar(Frame, 2);
  // The list handles the wheel itself, in HandleEvent.
  if (bar) bar->AcceptsWheel = false;
  return bar;
}

void TFrameOptionsList::SetScrollBarVisible(bool Visible) {
  if (IsScrollBarVisible() == Visible) return;
  if (Visible) {
    if (!ScrollBar) {
      // As a sibling right behind the list's frame, the bar stays in place while the content
      // moves; without a parent frame it becomes a child of the list.
      ScrollBar = CreateScrollBar(Frame->Parent ? Frame->Parent->InsertFrameAfter(Frame) : TFrameControl::CreateChildFrame());
      if (!ScrollBar) return;
      ScrollBar->GetEvents()->AddHandler(fc::fcChanged, this);
    }
    ScrollBar->SetVisible(true);
    // The bar takes its own width once sized; the lines need it.
    UpdateScrollBar();
  } else {
    ScrollBar->SetVisible(false);
    // Without a bar there is no way to scroll back, so the content returns to the top.
    Content->SetPosition(Left, 0);
  }
  // The bar's width has been added to or taken from the client width, so all lines are laid out
  // again; the content height may differ after that, hence the second update.
  LayoutLines(0);
  UpdateScrollBar();
}

// Offset counts down from the top of the content: an offset of 100 puts the content at y = -100.
void TFrameOptionsList::MoveContent(int32_t Offset) { Content->SetPosition(Left, -Offset); }

void TFrameOptionsList::UpdateScrollBar() {
  if (!ScrollBar) return;
  ScrollBar->SetSize(ScrollBar->Width, Height);
  const TPoint at = GetPosition();
  // The bar's frame is a sibling of the list's: place it at the list's right edge.
  ScrollBar->SetPosition(at.X + Width - ScrollBar->Width, at.Y);
  if (!ScrollBar->GetVisible()) return;
  int32_t offset = ScrollOffset();
  const int32_t h = Content->Height;
  if (h > 0 && h > Height) {
    // h is greater than Height here, so range is at least 1 and can be divided by. With Height
    // 200, content 500 and offset 150, range is 300, the position 0.5 and the page 0.4.
    const int32_t range = h - Height;
    // Content that has shrunk can leave the old offset past the end; it is pulled back to the last
    // full page.
    if (offset > range) {
      offset = range;
      MoveContent(range);
    }
    ScrollBar->SetParams(static_cast<float>(offset) / range, static_cast<float>(Height) / h, true);
    ScrollBar->SetSmallStep(static_cast<float>(ScaleY(32)) / range);
    ScrollBar->SetLargeStep(static_cast<float>(Height) / range);
  }
}

// R is in content coordinates, and the content moves just far enough to show it. With Height 200
// and the content at 0, a rectangle from 250 to 280 gives an offset of 80 and ends at the lower
// edge; one that starts above the view is aligned with the top instead.
void TFrameOptionsList::ScrollRectIntoView(const TRect& R) {
  if (R.Top >= R.Bottom || !Content) return;
  const int32_t y = Content->GetPosition().Y;
  if (y + R.Top >= 0 && y + R.Bottom <= Height) return;
  MoveContent(y + R.Top >= 0 ? R.Bottom - Height : R.Top);
  // Also limits an offset that went past the end of the content.
  UpdateScrollBar();
}

void TFrameOptionsList::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  if (EventId == fc::fcChanged && ScrollBar && Sender == ScrollBar && IsScrollBarVisible()) {
    const int32_t range = Content->Height - Height;
    // The bar's position is a fraction of the range: 0.5 of 300 moves the content to offset 150.
    MoveContent(range > 0 ? static_cast<int32_t>(std::lround(range * ScrollBar->Position)) : 0);
  } else if (EventId == fc::fcMouse && (Sender == Content || Sender == this)) {
    auto* mouse = reinterpret_cast<fu::TMouseData*>(static_cast<intptr_t>(Param));
    if (mouse && mouse->Kind == fu::fmDown && mouse->Button == 1 && FocusOnClick) {
      // A press on the background takes the active state from the current line before the content
      // itself gets the focus.
      Content->SetActiveChild(nullptr);
      Content->SetFocus();
    } else if (mouse && mouse->Kind == fu::fmWheel && IsScrollBarVisible()) {
      const int32_t range = Content->Height - Height;
      int32_t offset = 0;
      if (range > 0) {
        int32_t step = 0;
        // Whole notches carry their count as the float delta too; only a
        // delta that is not whole (a touchpad's pixels) is used as it is.
        if (mouse->Wheel.DeltaYF != static_cast<float>(mouse->Wheel.DeltaY)) {
          double sx = 1, sy = 1;
          GetScaleFactors(sx, sy);
          step = static_cast<int32_t>(std::lround(-(ClaimWheelDelta(mouse->Wheel, this) * sy)));
        } else {
          Claim(mouse->Wheel, this);
          // A positive wheel delta scrolls towards the top: at scale 1, a delta of 1 takes offset
          // 100 to 68.
          step = -(GetWheelDelta(mouse->Wheel) * ScaleY(32));
        }
        offset = std::clamp(ScrollOffset() + step, 0, range);
      }
      MoveContent(offset);
      UpdateScrollBar();
      // The content has moved under a pointer that stood still, so another control may now be
      // below it.
      UpdateHover();
    }
  } else if (EventId == fc::fcActiveChildChanged && Sender == Content) {
    if (TOptionsLine* line = GetActiveLine()) line->ScrollIntoView();
  }
  TFormComponent::HandleEvent(Sender, EventId, Param);
}

void TFrameOptionsList::Resize() {
  if (ScrollBar) UpdateScrollBar();
  if (Content) ArrangeLines(0);
  // The clip rectangle holds a fixed size and has to follow the list's bounds.
  if (Clipped && Frame) Frame->SetClipRect(TRect{0, 0, Width, Height});
  TFormComponent::Resize();
}

void TFrameOptionsList::FocusChanged() {
  if (Focused)
    if (TOptionsLine* line = GetActiveLine()) line->ScrollIntoView();
  TFormComponent::FocusChanged();
}

void TFrameOptionsList::SetClipped(bool Flag) {
  Clipped = Flag;
  if (!Frame) return;
  // Resize keeps the rectangle current only while clipping is on, so it is set afresh before
  // clipping starts.
  if (Flag) Frame->SetClipRect(TRect{0, 0, Width, Height});
  Frame->SetClipped(Flag);
}

TFrameControl* TFrameOptionsList::FindControl(const String& Name) { return FindByName(Name, false); }

TOptionsLine* TFrameOptionsList::GetActiveLine() {
  // Null also when the active child is something other than a line.
  return Content ? dynamic_cast<TOptionsLine*>(Content->ActiveChild) : nullptr;
}

void TFrameOptionsList::Cleanup() {
  // The list owns its formats and frees them here, emptying each slot first. The lines are
  // controls inside Content, so their pointers are just dropped.
  for (TOptionsLineFormat*& f : Formats) TRefObject::Free(std::exchange(f, nullptr));
  Formats.clear();
  Lines.clear();
  TFormComponent::Cleanup();
}

// ---------------------------------------------------------------------------
// The unit's property kinds

TOptionsProp* CreateGroupHeaderProp(TDrawFrame* Frame) {
  auto* prop = new TOptionsProp(Frame);
  TFrameCaption* caption = CreateFrameCaption(prop->CreateChildFrame(), u"Caption");
  if (TControlStyles* s = prop->GetStyles()) {
    // Works on a copy, so the bold style does not get into the shared dialog font.
    TFontParams font = s->DlgFont;
    font.Style |= fsBold;
    caption->SetFont(font, 0);
  }
  // The caption serves as both inner control and caption, so its natural width decides where the
  // rule beside it begins.
  prop->SetControls(caption, caption);
  prop->MarginTop = prop->ScaleY(13);
  prop->MarginBottom = prop->ScaleY(13);
  auto* line = new TFramePanel(prop->CreateChildFrame());
  line->Color = OptionsGroupLineColor;
  // Only the height of 1 matters here; ArrangeContent sets the width to what the caption leaves
  // free.
  line->SetSize(0, 1);
  prop->Extra = line;
  return prop;
}

TOptionsProp* CreateSpacerProp(TDrawFrame* Frame) {
  auto* prop = new TOptionsProp(Frame);
  // There is no inner control, so GetHeight returns this height when the line is arranged.
  prop->SetSize(0, kSpacerHeight);
  return prop;
}

TOptionsProp* CreateHyperlinkProp(TDrawFrame* Frame) {
  auto* prop = new TOptionsProp(Frame);
  TFrameCaption* caption = CreateFrameCaption(prop->CreateChildFrame(), u"Caption");
  prop->SetControls(caption, caption);
  // Without a helper the property remains an ordinary caption.
  if (THyperlinkHelper* link = AttachHyperlinkHelper(caption)) {
    link->SetClickThrough(true);
    link->SetInactive(true);
    if (TControlStyles* s = prop->GetStyles()) link->SetFont(s->TxtFont);
  }
  return prop;
}
