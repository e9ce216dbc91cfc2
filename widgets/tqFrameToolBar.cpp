/*
 * Lays out named controls in a row on a panel and passes their events on. AddControl builds a
 * control through a factory and hands it to InsertItem, which lists it and registers the helper on
 * it. From then on a resize of the panel or an item leads to RunLayout, and a click to OnClick or
 * the helper's own events. Both BeginUpdate and a running layout raise UpdateCount; while it is
 * above 0 no new layout starts and events are not passed on. The status bar adds separators and
 * minimum widths, held under the same index as the items.
 */
#include "widgets/tqFrameToolBar.h"

#include <algorithm>
#include <cmath>

#include "controls/tqControlStyles.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqStdFrameControls.h"
#include "controls/tqStyledButton.h"
#include "core/base/zqTypes.h"

namespace fc = tqFrameControls;

namespace {

double StyleScale(TFrameControl* Control) {
  TControlStyles* styles = Control ? Control->GetStyles() : nullptr;
  return styles ? styles->ScaleX : 1.0;
}

int32_t Round(double v) { return static_cast<int32_t>(std::lround(v)); }

// A whole decimal number (a sign allowed); false for anything else.
bool ReadInt(const String& text, int32_t& value) {
  if (text.empty() || text.size() > 10) return false;
  size_t i = text[0] == u'-' || text[0] == u'+' ? 1 : 0;
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    v = v * 10 + (text[i] - u'0');
  }
  value = static_cast<int32_t>(text[0] == u'-' ? -v : v);
  return true;
}

bool IsButton(TFrameControl* C) { return dynamic_cast<TFrameButton*>(C) || dynamic_cast<TFrameSpeedButton*>(C); }

}  // namespace

// ---- separator ----

TFrameDivControl::TFrameDivControl(TDrawFrame* AFrame) : TFrameControl(AFrame) {
  SetName(u"separator");
  const double scale = StyleScale(this);
  TFrameControl* root = GetRoot();
  // At scale 1.5 the width is 15 and the inset at each end 5 (4.5 rounded up), so a root 40 high
  // gives a height of 30. The status bar's Layout sets the height anew.
  SetSize(Round(10 * scale), std::max(0, (root ? root->Height : 0) - 2 * Round(3 * scale)));
}

void TFrameDivControl::Paint(TDrawSurfaceEx* Surface) {
  TControlStyles* styles = GetStyles();
  if (styles && styles->Store) {
    const int32_t inset = Round(3 * styles->ScaleX);
    const bool dark = styles->IsDark();
    // Shades of the styles' middle level: a groove that reads in both schemes.
    const TFColorA first = styles->Store->LevelColor(0.5 + (dark ? -0.2 : 0.4));
    const TFColorA second = styles->Store->LevelColor(0.5 + (dark ? 0.5 : -0.1));
    const int32_t x = Width / 2;
    // The insets may use up the whole height: with an inset of 3, a control 6 high gets no line.
    if (Height - inset > inset) {
      Surface->FillRect(TRect{x, inset, x + 1, Height - inset}, first);
      Surface->FillRect(TRect{x + 1, inset, x + 2, Height - inset}, second);
    }
  }
  TFrameControl::Paint(Surface);
}

// ---- tool bar ----

TToolBarHelper::TToolBarHelper(TFrameControl* APanel, const String& AName, bool ListInTags)
    : Panel(APanel), Name(AName), InTags(ListInTags) {
  const int32_t margin = Round(6 * StyleScale(APanel));
  MarginLeft = MarginTop = MarginRight = MarginBottom = margin;
  HelperEvents = MakeRef<TEvents>(this, 16);
  if (Panel) {
    Panel->GetEvents()->AddHandler(fc::fcResize, this);
    if (InTags) {
      // The tag holds a reference of its own: the panel's tags free it.
      TRefObject::AddRef(this);
      Panel->AddTag(this);
    }
  }
}

void TToolBarHelper::EndUpdate() {
  // A call without its BeginUpdate is ignored, so the count cannot go below 0. With nested updates
  // only the outermost EndUpdate lays out, once for all the changes.
  if (UpdateCount == 0) return;
  if (--UpdateCount == 0) Relayout();
}

void TToolBarHelper::Relayout() {
  if (!Updating()) RunLayout();
}

void TToolBarHelper::RunLayout() {
  // Sizing the items makes them report their resize; those reports come
  // from this very layout and must not start another one.
  ++UpdateCount;
  Layout();
  --UpdateCount;
}

int32_t TToolBarHelper::AddControl(int32_t AtIndex, const TToolItemFactory& Factory, const String& ItemName,
                                   const String& Param) {
  if (!Panel || !Factory) return -1;
  TFrameControl* control = Factory(this, Panel->CreateChildFrame(), Param);
  if (!control) return -1;
  control->SetName(ItemName);
  // Listening for clicks is left to the factory: CreateToolBarButton adds the fcClick handler
  // itself, so asking for it here would register the helper twice.
  return InsertItem(AtIndex, ItemName, control, false, false);
}

int32_t TToolBarHelper::IndexOf(const TFrameControl* Control) const {
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i].Control == Control) return static_cast<int32_t>(i);
  return -1;
}

int32_t TToolBarHelper::InsertItem(int32_t AtIndex, const String& ItemName, TFrameControl* Control, bool ListenClicks,
                                   bool ListenChanges) {
  if (!Control) return -1;
  // A control is listed once at most, so inserting it again moves it. AtIndex counts in the list
  // without it: moving A to 2 in A, B, C gives B, C, A.
  const int32_t present = IndexOf(Control);
  if (present >= 0) {
    RemoveItem(present);
    // RemoveItem leaves the names alone, so the control's old ones are dropped here; FindControl
    // would otherwise still answer to them.
    for (auto it = NameIndex.begin(); it != NameIndex.end();)
      it = it->second == Control ? NameIndex.erase(it) : std::next(it);
  }
  // An index out of range goes to the nearer end: -1 inserts at the front, 99 appends.
  const int32_t at = std::clamp(AtIndex, 0, Count());
  Items.insert(Items.begin() + at, TItem{ItemName, Control});
  Relayout();
  TEvents* events = Control->GetEvents();
  if (ListenClicks) events->AddHandler(fc::fcClick, this);
  if (ListenChanges) events->AddHandler(fc::fcChanged, this);
  if (std::find(Watched.begin(), Watched.end(), Control) == Watched.end()) {
    events->AddHandlers({fc::fcDestroying, fc::fcResize}, this);
    Watched.push_back(Control);
  }
  // Two items may share a name; which of them FindControl then returns is not fixed.
  NameIndex.emplace(ItemName, Control);
  return at;
}

// Takes the item off the list but neither frees its control nor lays out the rest, so the other
// items stay where they are until the next layout.
bool TToolBarHelper::RemoveItem(int32_t AtIndex) {
  if (AtIndex < 0 || AtIndex >= Count()) return false;
  TFrameControl* control = Items[AtIndex].Control;
  Items.erase(Items.begin() + AtIndex);
  // A click handler added by a factory goes too, so a button that is put back needs ListenClicks
  // to report its clicks again.
  if (control->Events) control->Events->RemoveHandlerAll(this);
  Watched.erase(std::remove(Watched.begin(), Watched.end(), control), Watched.end());
  return true;
}

TFrameControl* TToolBarHelper::FindControl(const String& ItemName) const {
  const auto it = NameIndex.find(ItemName);
  return it == NameIndex.end() ? nullptr : it->second;
}

TFrameControl* TToolBarHelper::GetControl(int32_t AtIndex) const {
  return AtIndex >= 0 && AtIndex < Count() ? Items[AtIndex].Control : nullptr;
}

void TToolBarHelper::SetSpacing(int32_t Value) {
  if (Value == Spacing) return;
  Spacing = Value;
  Relayout();
}

// The values are used as given, while the constructor scales its default margin of 6.
void TToolBarHelper::SetMargins(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  MarginLeft = Left;
  MarginTop = Top;
  MarginRight = Right;
  MarginBottom = Bottom;
  Relayout();
}

void TToolBarHelper::Layout() {
  if (Items.empty() || !Panel) return;
  ++LayoutCount;
  const int32_t h = Panel->Height - MarginTop - MarginBottom;
  for (const TItem& item : Items) {
    TFrameControl* c = item.Control;
    // An item does not get narrower here, as the larger of GetWidth() and its current width
    // counts. Buttons are also at least as wide as the row is high: in a panel 40 high with
    // margins of 6, a button 24 wide is sized 28 by 28.
    int32_t w = std::max(c->GetWidth(), c->Width);
    if (IsButton(c)) w = std::max(w, h);
    c->SetSize(w, h);
  }
  int32_t x = MarginLeft;
  for (const TItem& item : Items) {
    TFrameControl* c = item.Control;
    // Goes by the height the control really has after SetSize. One that stays 36 high in a panel
    // of 40 with margins of 6 would be centred at 2; the max keeps it at the top margin, 6.
    const int32_t y = std::max(MarginTop, (Panel->Height - c->Height - MarginTop - MarginBottom) / 2 + MarginTop);
    c->SetPosition(x, y);
    x += c->Width + Spacing;
  }
}

void TToolBarHelper::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TEventHandler::HandleEvent(Sender, EventId, Param);
  // The resizes that Layout causes come back as fcResize and end here. Resizes during an update
  // are dropped as well, and the layout in EndUpdate makes up for them.
  if (Updating()) return;
  auto* control = dynamic_cast<TFrameControl*>(Sender);
  const int32_t index = control ? IndexOf(control) : -1;
  if (EventId == fc::fcDestroying && index >= 0) {
    Items.erase(Items.begin() + index);
    Watched.erase(std::remove(Watched.begin(), Watched.end(), control), Watched.end());
    for (auto it = NameIndex.begin(); it != NameIndex.end();)
      it = it->second == control ? NameIndex.erase(it) : std::next(it);
    return;
  }
  if (EventId == fc::fcResize && (Sender == Panel || index >= 0)) {
    RunLayout();
    return;
  }
  // A click from a control that is no item is reported too, with index -1. When OnClick is set,
  // the helper's own events do not hear of the click. Clicks carry the index, while other item
  // events keep their Param.
  if (EventId == fc::fcClick && control) {
    if (OnClick)
      OnClick(this, index);
    else
      HelperEvents->Notify(EventId, index);
    return;
  }
  if (index >= 0) HelperEvents->Notify(EventId, Param);
}

void TToolBarHelper::Cleanup() {
  NameIndex.clear();
  // The controls may outlive the helper, so its handlers must come off them, or a later event
  // would be sent to a freed object.
  for (TFrameControl* c : Watched)
    if (c->Events) c->Events->RemoveHandlerAll(this);
  Watched.clear();
  Items.clear();
  if (Panel && Panel->Events) {
    Panel->Events->RemoveHandlerAll(this);
    if (InTags) {
      auto& tags = Panel->Events->Tags;
      const auto it = std::find(tags.begin(), tags.end(), static_cast<TRefObject*>(this));
      // Being cleaned up while still listed (freed outright): the tag's
      // reference goes with the object.
      if (it != tags.end()) tags.erase(it);
    }
  }
  HelperEvents.reset();
  TEventHandler::Cleanup();
}

// ---- status bar ----

int32_t TToolBarHelper_StatusBar::InsertItem(int32_t AtIndex, const String& ItemName, TFrameControl* Control,
                                             bool ListenClicks, bool ListenChanges) {
  const int32_t present = Control ? IndexOf(Control) : -1;
  // Removing first shortens the items, separators and minimum widths together, so the index worked
  // out below fits all three.
  if (present >= 0) RemoveItem(present);
  // The separator and the minimum width go in first: the base's layout
  // pass needs one of each per item.
  const int32_t at = std::clamp(AtIndex, 0, Count());
  if (Control && Panel) {
    Separators.insert(Separators.begin() + at, new TFrameDivControl(Panel->CreateChildFrame()));
    // The width at insertion is the minimum until SetMinWidth changes it, so the items behind do
    // not move left when this control shrinks.
    MinWidths.insert(MinWidths.begin() + at, Control->Width);
  }
  const int32_t result = TToolBarHelper::InsertItem(at, ItemName, Control, ListenClicks, ListenChanges);
  if (result < 0 && Control && Panel) {
    TRefObject::Free(Separators[at]);
    Separators.erase(Separators.begin() + at);
    MinWidths.erase(MinWidths.begin() + at);
  }
  return result;
}

bool TToolBarHelper_StatusBar::RemoveItem(int32_t AtIndex) {
  if (!TToolBarHelper::RemoveItem(AtIndex)) return false;
  // Without a panel no separators are made, so an index that was valid for the items may not exist
  // here.
  if (AtIndex < static_cast<int32_t>(Separators.size())) {
    TRefObject::Free(Separators[AtIndex]);
    Separators.erase(Separators.begin() + AtIndex);
    MinWidths.erase(MinWidths.begin() + AtIndex);
  }
  return true;
}

void TToolBarHelper_StatusBar::SetMinWidth(int32_t AtIndex, int32_t Width) {
  if (AtIndex < 0 || AtIndex >= static_cast<int32_t>(MinWidths.size())) return;
  MinWidths[AtIndex] = Width;
  Relayout();
}

TFrameDivControl* TToolBarHelper_StatusBar::GetSeparator(int32_t AtIndex) const {
  return AtIndex >= 0 && AtIndex < static_cast<int32_t>(Separators.size()) ? Separators[AtIndex] : nullptr;
}

void TToolBarHelper_StatusBar::Layout() {
  if (Items.empty() || !Panel || Separators.size() != Items.size()) return;
  ++LayoutCount;
  int32_t x = MarginLeft;
  const int32_t h = Panel->Height - MarginTop - MarginBottom;
  int32_t last = -1;
  for (int32_t i = 0; i < Count(); ++i)
    if (Items[i].Control->GetVisible()) last = i;
  for (int32_t i = 0; i < Count(); ++i) {
    TFrameControl* c = Items[i].Control;
    if (!c->GetVisible()) continue;
    c->SetSize(c->Width, h);
    const int32_t y = MarginTop + (Panel->Height - c->Height - MarginTop - MarginBottom) / 2;
    c->SetPosition(x, y);
    // The minimum reserves room without widening the control: at margin 6, an item 50 wide with
    // minimum 80 has its separator at 86, and with that 10 wide the next item is at 96. Spacing
    // plays no part here.
    x += std::max(c->Width, MinWidths[i]);
    TFrameDivControl* sep = Separators[i];
    sep->SetVisible(i != last);
    if (i != last) {
      sep->SetSize(sep->Width, h);
      sep->SetPosition(x, y);
      x += sep->Width;
    }
  }
}

void TToolBarHelper_StatusBar::Cleanup() {
  // This class made the separators and frees them; the item controls are not freed.
  for (TFrameDivControl* sep : Separators) TRefObject::Free(sep);
  Separators.clear();
  MinWidths.clear();
  TToolBarHelper::Cleanup();
}

// The caller gets the reference from new; with ListInTags the panel's tags hold a second one.
TToolBarHelper* CreateToolBarHelper(TFrameControl* Panel, const String& Name, bool ListInTags) {
  return new TToolBarHelper(Panel, Name, ListInTags);
}

TToolBarHelper_StatusBar* CreateStatusBarHelper(TFrameControl* Panel, const String& Name, bool ListInTags) {
  return new TToolBarHelper_StatusBar(Panel, Name, ListInTags);
}

// ---- item factories ----

TToolButtonParams ParseToolButtonParams(const String& Param) {
  TToolButtonParams p;
  // There is one field from the start and each comma opens another, so "save,,32" gives three. The
  // empty one does not read as a number and leaves ImageSize at 16, while Width becomes 32.
  std::vector<String> f(1);
  for (char16_t c : Param)
    if (c == u',')
      f.emplace_back();
    else
      f.back().push_back(c);
  if (!f.empty()) p.Image = f[0];
  int32_t v = 0;
  if (f.size() > 1 && ReadInt(f[1], v)) p.ImageSize = v;
  if (f.size() > 2 && ReadInt(f[2], v)) p.Width = v;
  return p;
}

int32_t ParseStatusCaptionWidth(const String& Param) {
  int32_t v = 0;
  return ReadInt(Param, v) ? v : 0;
}

TFrameControl* CreateToolBarButton(TToolBarHelper* Helper, TDrawFrame* Frame, const String& Param) {
  TFrameButton* button = CreateStyledButton(Frame, String());
  if (!button) return nullptr;
  button->SetWidthMode(0);
  button->SetHeightMode(0);
  button->SetTabStop(false);
  if (Helper) button->GetEvents()->AddHandler(fc::fcClick, Helper);
  const TToolButtonParams p = ParseToolButtonParams(Param);
  // The width is scaled here (24 at scale 1.5 gives 36). It is a lower bound only, as the tool
  // bar's Layout widens a button to the row height.
  button->SetSize(Round(p.Width * StyleScale(button)), button->Height);
  return button;
}

TFrameControl* CreateStatusCaption(TToolBarHelper*, TDrawFrame* Frame, const String& Param) {
  auto* caption = new TFrameCaption(Frame);
  const int32_t w = Round(ParseStatusCaptionWidth(Param) * StyleScale(caption));
  caption->SetSize(w, caption->GetHeight(w));
  return caption;
}
