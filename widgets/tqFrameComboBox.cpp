/*
 * Gives edits and buttons combo behaviour through an event handler that keeps one record per
 * served control. HandleEvent sorts what arrives by sender: clicks and keys of a control lead to
 * DropDown, Step or KeyWhileOpen, and changes in the menu's list may go out through Write.
 * DropDown saves the control's text, subscribes to further events and shows the menu; Closed drops
 * those subscriptions and writes back the chosen item or the saved text. ActiveControl links the
 * two, set before the menu opens and cleared on closing. The attach functions supply callbacks
 * that read and write the text.
 */
#include "widgets/tqFrameComboBox.h"

#include <algorithm>
#include <cmath>

#include "controls/tqCommFrameControls.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqStdFrameControls.h"
#include "core/time/zqClock.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqPixelFormat.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

constexpr uint16_t kVkEscape = 27, kVkPageUp = 33, kVkPageDown = 34, kVkEnd = 35, kVkHome = 36, kVkUp = 38,
                   kVkDown = 40;
constexpr uint8_t kAlt = 4;

// Alt has to be alone among the low four shift bits; a second modifier there makes the comparison
// fail, while higher bits are masked off.
bool IsDropDownKey(const TKeyboardData& Key) { return Key.Key == kVkDown && (Key.Shift & 15) == kAlt; }

// The item begins with the text under Unicode case folding.
bool BeginsWith(const String& Item, const String& Text) {
  if (Item.size() < Text.size()) return false;
  return TByteString::FromStr(Item.substr(0, Text.size())).CompareStrIgnoreCase(Text) == 0;
}

template <class T>
T* ParamAs(int64_t Param) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(Param));
}

}  // namespace

// ---------------------------------------------------------------------------
// TPopupHelper

int64_t TPopupHelper::Now() const { return Clock ? Clock() : GetClockMsWrapSafe(); }

// Either the clicked control or its text control finds the record, so an inner editor leads to the
// same one as its edit. Data keeps ownership.
TComboData* TPopupHelper::FindData(TFrameControl* Control) const {
  for (const auto& d : Data)
    if (d->Control == Control || d->TextControl == Control) return d.get();
  return nullptr;
}

// Apart from Alt+Down, a key with a modifier is passed on unhandled. A recognised key is marked
// handled even if Step then finds nothing to do.
void TPopupHelper::UnhandledKey(TFrameControl* Control, TKeyboardData& Key) {
  TComboData* d = FindData(Control);
  if (!d || Key.Kind != 1 || Key.Handled) return;
  if (IsDropDownKey(Key)) {
    Key.Handled = true;
    DropDown(d);
    return;
  }
  if ((Key.Shift & 15) != 0) return;
  const int32_t count = 0x3FFFFFFF;  // Home and End go as far as there are items
  int32_t delta = 0;
  switch (Key.Key) {
    case kVkPageUp: delta = -4; break;
    case kVkPageDown: delta = 4; break;
    case kVkHome: delta = -count; break;
    case kVkEnd: delta = count; break;
    case kVkUp: delta = -1; break;
    case kVkDown: delta = 1; break;
    default: return;
  }
  Key.Handled = true;
  Step(d->Control, delta);
}

TComboData* TPopupHelper::AddControl(TFrameControl* Control, TFrameControl* TextControl, TComboGetText GetText,
                                     TComboSetText SetText, TComboStateHook StateHook, bool FocusText) {
  auto d = std::make_unique<TComboData>();
  d->Control = Control;
  // With no separate text control the control stands in for it, so later code can use TextControl
  // without a null test.
  d->TextControl = TextControl ? TextControl : Control;
  d->GetText = std::move(GetText);
  d->SetText = std::move(SetText);
  d->StateHook = std::move(StateHook);
  d->FocusText = FocusText;
  Control->GetEvents()->AddHandlers({fc::fcDestroying, fc::fcClick, fc::fcUnhandledKey, fc::fcMouse}, this);
  if (d->TextControl != Control) d->TextControl->GetEvents()->AddHandler(fc::fcMouse, this);
  // The records are allocated separately, so the returned address stays valid when the vector
  // grows, until the record is erased.
  Data.push_back(std::move(d));
  return Data.back().get();
}

void TPopupHelper::Cleanup() {
  Data.clear();
  ActiveControl = nullptr;
  TEventHandler::Cleanup();
}

// ---------------------------------------------------------------------------
// TComboHelper

void TComboHelper::AddItems(const String* Strings, int32_t High, int32_t Count) {
  // High is the last index, not a length, and a negative Count takes all: High 4 gives five
  // strings with Count -1, three with 3 and five with 10.
  const int32_t n = Count < 0 ? High + 1 : std::min(Count, High + 1);
  for (int32_t i = 0; i < n && Strings; ++i) Items.push_back(Strings[i]);
}

void TComboHelper::AddItems(std::initializer_list<const char16_t*> Strings) {
  for (const char16_t* s : Strings) Items.emplace_back(s);
}

String TComboHelper::GetItemText(int32_t Index) const {
  return Index >= 0 && Index < static_cast<int32_t>(Items.size()) ? Items[static_cast<size_t>(Index)] : String();
}

int32_t TComboHelper::FindPrefix(const String& Text, int32_t Start) const {
  for (int32_t i = std::max(0, Start); i < static_cast<int32_t>(Items.size()); ++i)
    if (BeginsWith(Items[static_cast<size_t>(i)], Text)) return i;
  return -1;
}

int32_t TComboHelper::GetItemIndex(TFrameControl* Control) {
  TComboData* d = FindData(Control);
  if (!d || !d->GetText) return -1;
  const String text = d->GetText(d->TextControl);
  for (int32_t i = 0; i < static_cast<int32_t>(Items.size()); ++i)
    if (TByteString::FromStr(Items[static_cast<size_t>(i)]).CompareStrIgnoreCase(text) == 0) return i;
  return -1;
}

TPopupMenu* TComboHelper::GetMenu() {
  if (!Menu) {
    Menu = TPopupMenu::Create(0);
    if (!Menu) return nullptr;
    // The callback captures this helper, so Cleanup has to clear it before the menu goes.
    Menu->OnClose = [this](TPopupForm*) { Closed(); };
    Menu->MaxHeight = Menu->MaxHeight / 3 * 2;
    Menu->GetEvents()->AddHandler(fc::fcUnhandledKey, this);
  }
  return Menu.get();
}

void TComboHelper::FillMenu(bool Fill) {
  TPopupMenu* menu = GetMenu();
  TFrameList* list = menu ? menu->GetList() : nullptr;
  if (!list || (!Fill && list->GetCount() > 0)) return;
  list->Clear();
  list->BeginUpdate();
  // Dividers are added in their place too, because the menu's selected index is used elsewhere
  // directly as an index into Items.
  for (const String& item : Items) {
    if (item == u"-")
      menu->AddDivider();
    else
      menu->AddItem(item);
  }
  list->EndUpdate();
}

void TComboHelper::RecordCloseTime() {
  // HasClosed tells a real close from the initial zero, which a clock still below 200 would take
  // for a recent one.
  LastCloseTime = Now();
  HasClosed = true;
}

void TComboHelper::SelectInMenu(int32_t Index) {
  TFrameList* list = Menu ? Menu->GetList() : nullptr;
  if (!list || Index < 0 || Index >= list->GetCount()) return;
  if (TFrameListItem* item = list->GetItem(Index); item && item->Selectable) list->SetSelectedItem(item);
}

void TComboHelper::Write(TComboData* D, const String& Text, bool Committed, bool Apply) {
  // While this is set, HandleEvent does not take the change event caused by our own write for
  // typing.
  Writing_ = true;
  // A set OnSelect replaces SetText altogether, so its handler has to write the text if it should
  // appear in the control.
  if (OnSelect)
    OnSelect(this, D->TextControl, Text, Committed);
  else if (D->SetText)
    D->SetText(D->TextControl, Text, Apply);
  Writing_ = false;
}

void TComboHelper::Step(TFrameControl* Control, int32_t Delta) {
  TComboData* d = FindData(Control);
  if (!d || Items.empty()) return;
  if (!d->Control->Focused && !(d->TextControl && d->TextControl->Focused)) return;
  const String text = d->GetText ? d->GetText(d->TextControl) : String();
  const int32_t found = text.empty() ? -1 : FindPrefix(text, FirstChoice);
  // Computed in 64 bits, then clamped. With five items and item 3 shown, Page Down asks for 7 and
  // gets 4; no match counts as -1, so Down leads to the first choice.
  const int64_t target = int64_t(found) + Delta;
  const int32_t last = static_cast<int32_t>(Items.size()) - 1;
  const int32_t i = static_cast<int32_t>(std::clamp<int64_t>(target, FirstChoice, last));
  if (i < FirstChoice) return;
  CurrentText = Items[static_cast<size_t>(i)];
  Write(d, CurrentText, false, true);
}

// A selected item that still fits is kept, even if an earlier one fits too: with Apple and Apricot
// listed and Apricot selected, "Ap" moves nothing, while "App" selects Apple.
void TComboHelper::TextChanged(TComboData* D) {
  if (!D->GetText || !Menu) return;
  const String text = D->GetText(D->TextControl);
  const int32_t selected = Menu->GetSelectedIndex();
  if (selected >= 0 && BeginsWith(GetItemText(selected), text)) return;
  SelectInMenu(FindPrefix(text, FirstChoice));
}

void TComboHelper::KeyWhileOpen(TComboData* D, TKeyboardData& Key) {
  if (Key.Kind != 1 || !Menu) return;
  if (Key.Key == kVkEscape) {
    Key.Handled = true;
    // Has to be set before Close, since Closed, run by the menu's close callback, reads it to
    // choose between the saved text and the selected item.
    Menu->Cancelled = true;
    Menu->Close();
  } else if (IsDropDownKey(Key)) {
    Key.Handled = true;
    Menu->Close();
  }
}

void TComboHelper::TypeAhead(TFrameControl* Control, TKeyboardData& Key) {
  if (Key.Kind != 2 || Key.Key < 32 || !Menu) return;
  const int64_t now = Now();
  // A gap of more than 1000 ms starts a new prefix: a at 0 and p at 900 make "ap", but r at 2000
  // starts over with "r".
  if (now - TypeAheadTime > kTypeAheadMs) TypeAheadText.clear();
  TypeAheadTime = now;
  TypeAheadText += static_cast<char16_t>(Key.Key);
  Key.Handled = true;
  const int32_t selected = Menu->GetSelectedIndex();
  if (selected >= 0 && BeginsWith(GetItemText(selected), TypeAheadText)) return;
  // Marks the coming selection change as typed, so that with Live on HandleEvent lets it through
  // and has it applied.
  Typing = true;
  SelectInMenu(FindPrefix(TypeAheadText, FirstChoice));
  Typing = false;
}

void TComboHelper::DropDown(TComboData* D) {
  if (!D) return;
  // Keeps the click that closed the menu from opening it again. After a close at 1000, a click at
  // 1150 is ignored and one at 1200 opens.
  if (HasClosed && Now() - LastCloseTime < kReopenGuardMs) return;
  if (IsOpen()) {
    Menu->Close();
    return;
  }
  TPopupMenu* menu = GetMenu();
  if (!menu) return;
  ActiveControl = D->Control;
  // Runs before the menu is filled, so the handler can still change Items.
  if (OnDropDown) OnDropDown(D->Control);
  FillMenu(Refill);
  menu->SizeToList(D->Control->Width);
  D->SavedText = D->GetText ? D->GetText(D->TextControl) : String();
  if (D->GetText) SelectInMenu(FindPrefix(D->SavedText, FirstChoice));
  D->TextControl->GetEvents()->AddHandlers({fc::fcKey, fc::fcChanged}, this);
  FocusedControl = D->TextControl->Focused ? D->TextControl : D->Control;
  if (D->FocusText) D->TextControl->SetFocus();
  if (D->StateHook) D->StateHook(D->Control, true);
  menu->Cancelled = false;
  TypeAheadText.clear();
  if (!menu->PopupAt(D->Control, ForceAbove, ForceAlignRight)) {
    // No window to show it in: as if closed at once without a choice.
    menu->Cancelled = true;
    Closed();
    return;
  }
  if (D->FocusText) D->Control->SetFocus();
  if (TFrameList* list = menu->GetList()) {
    // Subscribed after the preselection above, which is therefore not reported as a choice.
    list->GetEvents()->AddHandlers({fc::fcChanged, fc::fcActiveChildChanged}, this);
    list->SetFocus();
  }
}

// Runs from the menu's close callback, or straight from DropDown when the menu could not be shown.
// Without a cancel, and with nothing or a divider selected, the control's text is left alone.
void TComboHelper::Closed() {
  if (Menu)
    if (TFrameList* list = Menu->GetList(); list && list->Events) list->Events->RemoveHandlerAll(this);
  TComboData* d = FindData(ActiveControl);
  ActiveControl = nullptr;
  FocusedControl = nullptr;
  if (!d) return;
  if (d->StateHook) d->StateHook(d->Control, false);
  if (d->TextControl->Events) {
    // Removed one by one: when the control is its own text control, its click, mouse and
    // unhandled-key subscriptions must survive.
    d->TextControl->Events->RemoveHandler(fc::fcKey, this);
    d->TextControl->Events->RemoveHandler(fc::fcChanged, this);
  }
  if (Menu && Menu->Cancelled) {
    CurrentText = d->SavedText;
    Write(d, CurrentText, true, true);
  } else if (const int32_t i = Menu ? Menu->GetSelectedIndex() : -1; i >= 0 && GetItemText(i) != u"-") {
    CurrentText = GetItemText(i);
    Write(d, CurrentText, true, true);
  }
  RecordCloseTime();
}

void TComboHelper::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TPopupHelper::HandleEvent(Sender, EventId, Param);
  TFrameList* list = Menu ? Menu->GetList() : nullptr;
  if (Menu && Sender == Menu.get()) {
    if (EventId == fc::fcUnhandledKey)
      if (auto* key = ParamAs<TKeyboardData>(Param); key && ActiveControl) TypeAhead(ActiveControl, *key);
    return;
  }
  if (list && Sender == list) {
    if (!Live || !ActiveControl) return;
    if (EventId == fc::fcChanged && !Typing) return;
    if (IgnoreHover && list->HoverSelecting) return;
    const int32_t i = Menu->GetSelectedIndex();
    if (i < 0) return;
    // Reported as not committed. Apply is set just for typed selections, so SetComboEditText
    // leaves the editor alone while the highlight merely moves.
    if (TComboData* d = FindData(ActiveControl)) Write(d, GetItemText(i), false, Typing);
    return;
  }
  auto* control = dynamic_cast<TFrameControl*>(Sender);
  TComboData* d = control ? FindData(control) : nullptr;
  if (!d) return;
  switch (EventId) {
    case fc::fcDestroying: {
      // Closing comes first, so Closed still finds the record and can finish with it.
      if (ActiveControl == d->Control && Menu) Menu->Close();
      // Copied, because erasing destroys the record d points to while the comparison still needs
      // its control.
      const TFrameControl* gone = d->Control;
      Data.erase(std::remove_if(Data.begin(), Data.end(), [&](const auto& x) { return x->Control == gone; }),
                 Data.end());
      break;
    }
    case fc::fcClick:
      if (Sender == d->Control && (!d->CanDropDown || d->CanDropDown(d->Control))) DropDown(d);
      break;
    case fc::fcMouse:
      if (Sender == d->Control)
        if (auto* mouse = ParamAs<fu::TMouseData>(Param); mouse && mouse->Kind == fu::fmWheel) {
          const int32_t notches = GetWheelDelta(mouse->Wheel);
          // One event moves one item, however many notches it carries.
          if (notches != 0) Step(d->Control, notches > 0 ? -1 : 1);
        }
      break;
    case fc::fcUnhandledKey:
      if (auto* key = ParamAs<TKeyboardData>(Param)) {
        if (IsOpen() && ActiveControl == d->Control)
          KeyWhileOpen(d, *key);
        else
          UnhandledKey(d->Control, *key);
      }
      break;
    case fc::fcKey:
      if (Sender == d->TextControl && ActiveControl == d->Control)
        if (auto* key = ParamAs<TKeyboardData>(Param)) KeyWhileOpen(d, *key);
      break;
    case fc::fcChanged:
      if (Sender == d->TextControl && ActiveControl == d->Control && !Writing_) TextChanged(d);
      break;
    default:
      break;
  }
}

void TComboHelper::Cleanup() {
  if (Menu) Menu->OnClose = nullptr;
  Menu.reset();
  // Takes the helper out of the controls' tags while the records still exist; the base Cleanup
  // deletes them.
  for (const auto& d : Data) {
    if (d->Control && d->Control->Events) {
      auto& tags = d->Control->Events->Tags;
      tags.erase(std::remove(tags.begin(), tags.end(), static_cast<TRefObject*>(this)), tags.end());
    }
  }
  TPopupHelper::Cleanup();
}

// ---------------------------------------------------------------------------
// Attaching

namespace {

TFrameControl* TopOf(TFrameControl* Control) { return TFrameControl::RootControl(Control); }

// A downward triangle in the text field's colour.
TImage* MakeArrow(TFrameControl* Control) {
  if (!CreateImageFromBitmap) return nullptr;
  double sx = 1, sy = 1;
  Control->GetScaleFactors(sx, sy);
  const int32_t w = static_cast<int32_t>(7 * sx), h = static_cast<int32_t>(4 * sx);
  if (w < 1 || h < 1) return nullptr;
  TFColorA colour = 0xFF000000u;
  if (TControlStyles* s = Control->GetStyles()) colour = FColorToFColorA(s->TxtFont.Color, 255);
  auto* bitmap = new TDirectBitmap(w, h, pfA8R8G8B8());
  // Each row loses a pixel at both ends: 7 by 4 gives rows of 7, 5, 3 and 1. At 10 by 6 the last
  // row comes out empty.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = y; x <= w - 1 - y; ++x) bitmap->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)] = colour;
  TImage* image = CreateImageFromBitmap(bitmap, true, String());
  if (!image) TRefObject::Free(bitmap);
  return image;
}

}  // namespace

TComboHelper* FindComboHelper(TFrameControl* Control) { return Control ? Control->FindTag<TComboHelper>() : nullptr; }

TComboHelper* AttachComboHelper(TFrameControl* Host, TFrameButton* Button, bool WithArrow) {
  if (!Button) return nullptr;
  if (TComboHelper* found = FindComboHelper(Button)) return found;
  auto* helper = new TComboHelper;
  helper->Host = Host ? Host : TopOf(Button);
  TFrameCaption* caption = Button->GetCaptionControl();
  if (WithArrow && caption)
    if (TImage* arrow = MakeArrow(Button)) {
      auto* image = new TFrameImage(caption->CreateChildFrame());
      image->SetBitmap(arrow, true, 0);
      caption->SetChildrenPlacement(cpRightEdge);
    }
  helper->AddControl(
      Button, caption,
      [](TFrameControl* t) {
        // Without a caption the button itself is passed here, the cast fails and the text reads as
        // empty.
        auto* c = dynamic_cast<TFrameCaption*>(t);
        return c ? c->Text : String();
      },
      [](TFrameControl* t, const String& text, bool) {
        // Directly: the caption's text filter (mnemonics) is bypassed.
        if (auto* c = dynamic_cast<TFrameCaption*>(t)) {
          const TCaptionTextFilter filter = std::exchange(c->TextFilter, nullptr);
          c->SetText(text);
          c->TextFilter = filter;
        }
      },
      [](TFrameControl* c, bool opened) {
        if (auto* b = dynamic_cast<TFrameButton*>(c)) {
          b->Down = opened ? 1 : 0;
          b->DownChanged();
        }
      },
      false);
  Button->AddTag(helper);
  return helper;
}

void SetComboEditText(TFrameEditText* Editor, const String& Text, bool Apply) {
  if (!Editor || !Apply) return;
  const String current = Editor->GetText();
  if (!current.empty() && BeginsWith(Text, current)) {
    // Read before SetText, which may move it. With "ap" typed and the caret at 2, "Apple" replaces
    // the text and the range 2 to 5, "ple", is selected, so the next character overwrites it.
    const int32_t caret = Editor->Caret;
    Editor->SetText(Text);
    Editor->SelectRange(caret, static_cast<int32_t>(Text.size()));
    return;
  }
  Editor->SetText(Text);
}

TComboData* AddEditToHelper(TPopupHelper* Helper, TFrameEdit* Edit) {
  TComboData* d = Helper->AddControl(
      Edit, Edit->Editor,
      [](TFrameControl* t) {
        auto* e = dynamic_cast<TFrameEditText*>(t);
        return e ? e->GetText() : String();
      },
      [](TFrameControl* t, const String& text, bool apply) {
        SetComboEditText(dynamic_cast<TFrameEditText*>(t), text, apply);
      },
      nullptr, true);
  // Asked at each click, so a later change of buttons takes effect without touching the helper.
  d->CanDropDown = [](TFrameControl* c) {
    auto* e = dynamic_cast<TFrameEdit*>(c);
    return e && e->ButtonsKind == ebDropDown;
  };
  return d;
}

TComboHelper* AttachComboEdit(TFrameControl* Host, TFrameEdit* Edit, bool SetButtons) {
  if (!Edit) return nullptr;
  if (TComboHelper* found = FindComboHelper(Edit)) return found;
  auto* helper = new TComboHelper;
  helper->Host = Host ? Host : TopOf(Edit);
  if (SetButtons) Edit->SetButtons(ebDropDown);
  AddEditToHelper(helper, Edit);
  Edit->AddTag(helper);
  return helper;
}
