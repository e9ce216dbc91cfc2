/*
 * Edits one line of text held in a text store, with a caret and an anchor as offsets between
 * characters, 0 up to the text length. Keys, mouse, clipboard, context menu and text input client
 * all end in SetSel for the selection and ReplaceSelection for the text. ReplaceSelection records
 * the undo step before it changes the store, then moves the caret and reports the change.
 * UpdateCaret turns the offsets into scroll and caret pixels, which Paint uses; it must follow a
 * change of text, font, width or focus.
 */
#include "widgets/tqStdFrameEdit.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "controls/tqDrawFrameUtils.h"
#include "controls/tqFrameControlStyles.h"
#include "core/time/zqClock.h"
#include "platform/tqClipbrd.h"
#include "platform/tqCursors.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

// The view width that stands for "unbounded" while the editor has no width.
constexpr int32_t kUnboundedViewWidth = 134217727;
// The horizontal scroll moves in steps of this many pixels (fewer when the
// editor is narrower), so the text does not shift on every keystroke.
constexpr int32_t kScrollStep = 64;
// The caret blinks with a period of one second, shown for the first half.
constexpr int64_t kBlinkPeriodMs = 1000;
constexpr int64_t kBlinkShownMs = 500;

using namespace tqEditKeys;

bool IsSurrogateHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsSurrogateLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Modifiers only (the low four bits).
uint8_t Mods(uint8_t shift) { return ExtractModifierKeys(shift); }

}  // namespace

// ---------------------------------------------------------------------------
// Texts from outside and word stops

bool IsTypedTextChar(char16_t C) { return !(C < 32 || C == 127 || (C >= 0x80 && C <= 0x9F)); }

namespace {

// Drops control characters (but CR, LF and Tab when KeepBreaks) and lone
// surrogates, and cuts at MaxLength code units without splitting a pair.
String SanitizeText(const String& Text, int32_t MaxLength, bool KeepBreaks) {
  String out;
  out.reserve(std::min<size_t>(Text.size(), static_cast<size_t>(std::max(0, MaxLength))));
  for (size_t i = 0; i < Text.size(); ++i) {
    const char16_t c = Text[i];
    if (!IsTypedTextChar(c) && !(KeepBreaks && (c == u'\r' || c == u'\n' || c == u'\t'))) continue;
    if (IsSurrogateHigh(c)) {
      if (i + 1 < Text.size() && IsSurrogateLow(Text[i + 1])) {
        // A pair needs room for both halves: with a maximum of 3 and two units already taken, the
        // text ends before the pair.
        if (static_cast<int32_t>(out.size()) + 2 > MaxLength) break;
        out.push_back(c);
        out.push_back(Text[++i]);
      }
      continue;
    }
    if (IsSurrogateLow(c)) continue;
    if (static_cast<int32_t>(out.size()) + 1 > MaxLength) break;
    out.push_back(c);
  }
  return out;
}

}  // namespace

String SanitizeSingleLineText(const String& Text, int32_t MaxLength) { return SanitizeText(Text, MaxLength, false); }

String SanitizeMultiLineText(const String& Text) { return SanitizeText(Text, INT32_MAX, true); }

// Within ASCII, whatever is no letter or digit separates words, control characters and the
// underscore included. Characters from 128 up count as part of a word.
bool IsWordDelimiter(char16_t C) {
  return C <= 47 || (C >= 58 && C <= 64) || (C >= 91 && C <= 96) || (C >= 123 && C <= 127);
}

// Works on 1-based character positions, while the caret counts from 0, so callers pass Caret + 1
// and subtract 1 from the result. In "ab cd" position 1 gives 4, the "c", which is caret offset 3.
// Delimiters at the start are skipped before the word, and at the end the result is the length
// plus 1.
int32_t NextWordBoundary(const String& Text, int32_t P) {
  const int32_t n = static_cast<int32_t>(Text.size());
  if (P < 1) P = 1;
  auto at = [&](int32_t p) { return Text[static_cast<size_t>(p - 1)]; };
  while (P <= n && IsWordDelimiter(at(P))) ++P;
  while (P <= n && !IsWordDelimiter(at(P))) ++P;
  while (P <= n && IsWordDelimiter(at(P))) ++P;
  return P;
}

// A caret offset is also the 1-based position of the character before it, so no conversion is
// needed here. In "ab cd" an offset of 5 passes "d" and "c" and stops at 3, just before the "c".
int32_t PrevWordBoundary(const String& Text, int32_t P) {
  const int32_t n = static_cast<int32_t>(Text.size());
  if (P > n) P = n;
  auto at = [&](int32_t p) { return Text[static_cast<size_t>(p - 1)]; };
  while (P >= 1 && IsWordDelimiter(at(P))) --P;
  while (P >= 1 && !IsWordDelimiter(at(P))) --P;
  return P < 0 ? 0 : P;
}

// ---------------------------------------------------------------------------
// The text store

TTextStore::TTextStore(TDrawFrame* AFrame, const TFontParams& AFont) : Frame(AFrame), Font(AFont) { ReadMetrics(); }

void TTextStore::ReadMetrics() {
  Metrics = TFontMetrics{};
  if (Frame) Frame->GetFontMetrics(Metrics, Font);
}

void TTextStore::DropElement() { Element.reset(); }

// The measured layout is built on first need and kept until the text or the font changes. An empty
// text has none, so callers must expect null and treat its width as 0.
TTextElement* TTextStore::GetElement() {
  if (!Element && Frame && !Text.empty())
    Element = TRefPtr<TTextElement>::Adopt(Frame->CreateTextElement(Text, 1, Length(), Font, 0));
  return Element.get();
}

int32_t TTextStore::TextWidth() {
  TTextElement* e = GetElement();
  return e ? e->GetTextWidth() : 0;
}

// Gives the pixel distance from the start of the text to a caret offset, as the width of the
// characters before it. Offsets beyond the layout are cut to its length.
int32_t TTextStore::PosX(int32_t Pos) {
  if (Pos <= 0) return 0;
  TTextElement* e = GetElement();
  if (!e) return 0;
  return e->GetRangeWidth(1, std::min(Pos, e->Length));
}

void TTextStore::SetFont(const TFontParams& AFont) {
  // A font that differs in colours alone leaves the glyph widths valid, so the layout and the
  // metrics are kept.
  if (SameFontParams(Font, AFont)) {
    SetColors(AFont);
    return;
  }
  Font = AFont;
  DropElement();
  ReadMetrics();
}

void TTextStore::SetColors(const TFontColors& Colors) {
  static_cast<TFontColors&>(Font) = Colors;
  // The existing layout gets the colours too; Paint relies on this to draw one layout several
  // times in different colours without measuring again.
  if (Element) static_cast<TFontColors&>(Element->Font) = Colors;
}

// Takes the two ends in either order and returns the offset behind the inserted text, where the
// caret belongs: replacing 3 to 1 of "abcd" by "X" leaves "aXd" and returns 2.
int32_t TTextStore::Replace(int32_t From, int32_t To, const String& With) {
  From = Clamp(From, 0, Length());
  To = Clamp(To, 0, Length());
  if (From > To) std::swap(From, To);
  Text.replace(static_cast<size_t>(From), static_cast<size_t>(To - From), With);
  DropElement();
  return From + static_cast<int32_t>(With.size());
}

void TTextStore::Cleanup() {
  DropElement();
  TRefObject::Cleanup();
}

// ---------------------------------------------------------------------------
// Undo

void TStdUndo::DropRedo() {
  if (RedoCount <= 0) return;
  // Undone entries sit at the end of the list, RedoCount of them, so cutting the tail removes just
  // those.
  Entries.resize(static_cast<size_t>(std::max(0, Count() - RedoCount)));
  RedoCount = 0;
}

void TStdUndo::RecordSelection(int32_t ACaret, int32_t AAnchor) {
  if (Lock > 0 || !Editor) return;
  DropRedo();
  // SetSel calls this before it stores the new offsets, so the editor still shows the old
  // selection and the two can be compared.
  const int32_t caret = Editor->Caret, anchor = Editor->Anchor;
  // What a Backspace does: one character backwards from a collapsed caret.
  MergeState = (ACaret == caret && caret == anchor && AAnchor == caret - 1) ? msBackspace : msNone;
}

// Must run while the selected text is still in the store, because that text becomes the entry. An
// entry holds the start of the change, the length of the new text and the removed text; a negative
// position marks a caret that stood behind the anchor. While locked nothing is recorded, yet the
// result is true so that the edit goes ahead.
bool TStdUndo::RecordReplace(const String& Text) {
  if (Lock > 0 || !Editor) return true;
  DropRedo();
  const int32_t caret = Editor->Caret, anchor = Editor->Anchor;
  const int32_t start = std::min(anchor, caret);
  const int32_t dir = anchor - caret;
  const int32_t len = static_cast<int32_t>(Text.size());
  if (MergeState == msTyping && dir == 0 && !Entries.empty()) {
    TEntry& e = Entries.back();
    // Typing that continues right behind the last entry joins it: an entry at 5 with length 2 and
    // a caret at 7 becomes length 3 on the next character.
    if (start == std::abs(e.Position) + e.Length) {
      e.Length += len;
      return true;
    }
  }
  if (MergeState == msBackspace && Text.empty() && !Entries.empty()) {
    TEntry& e = Entries.back();
    // Repeated Backspace joins into one entry. Removing "c" from "abc" stores position -2; the
    // next removal starts at caret 2, so the text becomes "bc" and the position -1.
    if (e.Length == 0 && e.Position == -caret) {
      e.Text = Editor->GetSelText() + e.Text;
      e.Position += 1;
      MergeState = msTyping;
      return true;
    }
  }
  // The list grows by doubling, as a vector does; there is no limit.
  if (Entries.capacity() < 4) Entries.reserve(4);
  Entries.push_back(TEntry{dir < 0 ? -start : start, len, Editor->GetSelText()});
  MergeState = msTyping;
  return true;
}

bool TStdUndo::Undo(bool Redo) {
  if (Lock > 0 || !Editor) return false;
  if (Redo) {
    if (RedoCount < 1) return false;
    --RedoCount;
  }
  // The entries before the redo tail can be undone, the newest first. With three entries and one
  // already undone, an undo takes index 1; a redo first lowers RedoCount to 0 and takes index 2.
  const int32_t index = Count() - 1 - RedoCount;
  if (index < 0 || index >= Count()) {
    if (Redo) ++RedoCount;
    return false;
  }
  // The editor may go away under a listener of its change event; keep it.
  TRefPtr<TFrameEditText> editor = TRefPtr<TFrameEditText>::Share(Editor);
  // The lock keeps the replacement and the selection changes below from being recorded as new
  // steps, which would also discard the redo tail.
  ++Lock;
  const int32_t pos = std::abs(Entries[static_cast<size_t>(index)].Position);
  const String restore = Entries[static_cast<size_t>(index)].Text;
  const String removed = editor->ReplaceRange(pos, Entries[static_cast<size_t>(index)].Length, restore);
  const int32_t end = pos + static_cast<int32_t>(restore.size());
  if (Entries[static_cast<size_t>(index)].Position >= 0)
    editor->SelectRange(pos, end);
  else
    editor->SelectRange(end, pos);
  --Lock;
  // The entry is turned round so that the same code serves the other direction: after undoing a
  // typed "ab" it holds length 0 and the text "ab", which a redo puts back.
  if (index < Count()) {
    TEntry& e = Entries[static_cast<size_t>(index)];
    e.Text = removed;
    e.Length = static_cast<int32_t>(restore.size());
  }
  if (!Redo) ++RedoCount;
  MergeState = msNone;
  return true;
}

bool TStdUndo::CanUndo(bool Redo) {
  if (Lock > 0) return false;
  if (Redo) return RedoCount > 0;
  const int32_t index = Count() - 1 - RedoCount;
  return index >= 0 && index < Count();
}

// ---------------------------------------------------------------------------
// The input client

void TEditInputClient::SetSelection(const TTextRange& Range) {
  // The end of the range is the moving side, so it becomes the caret and the start becomes the
  // anchor.
  if (Owner) Owner->SetSel(Range.EndPos, Range.StartPos);
  TTextInputClient::SetSelection(Range);
}

bool TEditInputClient::ReplaceText(const String& Text, int32_t Start, int32_t Count) {
  if (!Owner) return true;
  if (Owner->ReadOnly) return true;
  // Text from an input method may carry line breaks and other control characters, which a single
  // line cannot hold.
  const String line = SanitizeSingleLineText(Text);
  Owner->ReplaceRange(Start, Count, line);
  return true;
}

void TEditInputClient::GetText(String& Text, int32_t Start, int32_t Count) {
  Text.clear();
  if (!Owner) return;
  const String& all = Owner->Store->Text;
  const int32_t n = static_cast<int32_t>(all.size());
  const int32_t from = Clamp(Start, 0, n);
  // A negative count means up to the end. The lower bound of the clamp keeps the end from falling
  // before the start.
  const int32_t to = Clamp(Count < 0 ? n : Start + Count, from, n);
  Text = all.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

int32_t TEditInputClient::GetTextLength() { return Owner ? Owner->TextLength() : 0; }

// ---------------------------------------------------------------------------
// The context menu

namespace {

std::unique_ptr<TMenuDesc, void (*)(TMenuDesc*)>& ContextMenuHolder() {
  static std::unique_ptr<TMenuDesc, void (*)(TMenuDesc*)> holder(nullptr, [](TMenuDesc* d) { TRefObject::Free(d); });
  return holder;
}

}  // namespace

// One menu description serves as the template for the pop-ups, which take their rows from it in
// this order. It is made on first use and made again if asked for after DoneStdFrameEditUnit.
TMenuDesc* EditContextMenu() {
  auto& holder = ContextMenuHolder();
  if (!holder) {
    auto* d = new TMenuDesc(u"EditContextMenu");
    d->AddItem(u"Undo", ecUndo);
    d->AddItem(u"Redo", ecRedo);
    d->AddSeparator();
    d->AddItem(u"Cut", ecCut);
    d->AddItem(u"Copy", ecCopy);
    d->AddItem(u"Paste", ecPaste);
    d->AddItem(u"Delete", ecDelete);
    d->AddSeparator();
    d->AddItem(u"Select All", ecSelectAll);
    holder.reset(d);
  }
  return holder.get();
}

void DoneStdFrameEditUnit() { ContextMenuHolder().reset(); }

void SetControlTextInput(TFrameControl* Control, TTextInputClient* Client, bool Register) {
  TFormServices* fs = GetControlFormServices(Control);
  if (!fs || !Client) return;
  if (Register)
    fs->SetTextInputClient(Client);
  else if (fs->GetTextInputClient() == Client)
    fs->SetTextInputClient(nullptr);
}

// ---------------------------------------------------------------------------
// The editor

TFrameEditText::TFrameEditText(TDrawFrame* AFrame) : TFrameControl(AFrame) {
  TFontParams font;
  GetFontParams(font);
  Store = MakeRef<TTextStore>(Frame, font);
  UserValue = Store->Metrics.Ascent;
  if (TControlStyles* s = GetStyles()) Background = ClearAlpha(s->TxtFill);
  TabStop = true;
  InputClient = MakeRef<TEditInputClient>(this);
}

TFrameEditText* CreateEditText(TDrawFrame* Frame, const String& Name) {
  auto* e = new TFrameEditText(Frame);
  e->SetName(Name);
  return e;
}

void TFrameEditText::Cleanup() {
  // The menu goes first, because its handlers refer to this editor and its list of command
  // numbers.
  ContextMenu.reset();
  while (BlinkRequests > 0) StopBlink();
  if (InputClient) {
    SetControlTextInput(this, InputClient.get(), false);
    // The client and the undo list are cut off from the editor before they are released, so a
    // reference held elsewhere finds no owner instead of a dead one.
    InputClient->Owner = nullptr;
    InputClient.reset();
  }
  Store.reset();
  if (auto* u = dynamic_cast<TStdUndo*>(UndoList.get())) u->Editor = nullptr;
  UndoList.reset();
  TFrameControl::Cleanup();
}

TEditTextUndo* TFrameEditText::GetUndoList() {
  if (!UndoList) UndoList = MakeRef<TStdUndo>(this);
  return UndoList.get();
}

String TFrameEditText::GetSelText() const {
  if (!Store) return String();
  const int32_t a = SelStart(), b = SelEnd();
  return Store->Text.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
}

// Clamps both ends and stores them without repainting; the result tells callers whether
// UpdateCaret is needed. The undo list must be told before the members change.
bool TFrameEditText::SetSel(int32_t ACaret, int32_t AAnchor) {
  const int32_t n = TextLength();
  ACaret = Clamp(ACaret, 0, n);
  AAnchor = Clamp(AAnchor, 0, n);
  if (ACaret == Caret && AAnchor == Anchor) return false;
  if (UndoList) UndoList->RecordSelection(ACaret, AAnchor);
  Anchor = AAnchor;
  Caret = ACaret;
  // The qualified call goes past the client's own override, which would call SetSel again.
  if (InputClient) InputClient->TTextInputClient::SetSelection(MakeTextRange(Anchor, Caret));
  return true;
}

void TFrameEditText::MoveSelection(int32_t Start, int32_t Length) {
  if (SetSel(Start, Start + Length)) UpdateCaret();
}

void TFrameEditText::MoveCaret(uint8_t Shift, int32_t Position) {
  const int32_t p = Clamp(Position, 0, TextLength());
  // With Shift the anchor stays and the selection grows or shrinks; without it both ends go to the
  // new place.
  const bool changed = (Shift & ssShift) ? SetSel(p, Anchor) : SetSel(p, p);
  if (changed) UpdateCaret();
}

// Unlike MoveSelection and MoveCaret, this also reports a change to listeners.
void TFrameEditText::SelectRange(int32_t ACaret, int32_t AAnchor) {
  if (!SetSel(ACaret, AAnchor)) return;
  UpdateCaret();
  Changed(0);
}

void TFrameEditText::SelectAll() { SelectRange(TextLength(), 0); }

// The place where the text is changed. It does not look at ReadOnly, so a program may fill a
// read-only editor; paths that start with the user check it beforehand. An empty text deletes the
// selection.
void TFrameEditText::ReplaceSelection(const String& Text) {
  if (!Store) return;
  // A listener of the change may let go of the editor, so a reference is kept until the end.
  TRefPtr<TFrameEditText> self = TRefPtr<TFrameEditText>::Share(this);
  if (!GetUndoList()->RecordReplace(Text)) return;
  const int32_t at = Store->Replace(Caret, Anchor, Text);
  // Set directly and not through SetSel, which would report a selection move to the undo list and
  // stop the next typed character from joining the same entry.
  Caret = Anchor = at;
  if (InputClient) InputClient->TTextInputClient::SetSelection(MakeTextRange(at, at));
  UpdateCaret();
  Changed(0);
}

// A negative count reaches backwards, so Backspace passes -1 from the caret; SetSel clamps what
// lies outside the text. The removed text is returned for Undo, which stores it as the way back.
String TFrameEditText::ReplaceRange(int32_t Start, int32_t Count, const String& Text) {
  SetSel(Start, Start + Count);
  String removed = GetSelText();
  ReplaceSelection(Text);
  return removed;
}

void TFrameEditText::SetText(const String& Text) {
  // Without the focus UpdateCaret leaves the scroll position alone, so it is reset here.
  ScrollX = 0;
  ReplaceRange(0, TextLength(), Text);
  UpdateCaret();
}

bool TFrameEditText::DoUndo(bool Redo) {
  if (!UndoList) return false;
  UndoList->Undo(Redo);
  // The result says that an undo list exists, not that a step was taken, so the key counts as
  // handled even with nothing left to undo.
  return true;
}

void TFrameEditText::InsertOutsideText(const String& Text) {
  if (ReadOnly) return;
  ReplaceSelection(SanitizeSingleLineText(Text));
}

void TFrameEditText::CopySelection() {
  if (Clipboard && !SelectionEmpty()) Clipboard->SetText(GetCopyText());
}

// ---- caret, scrolling, alignment ----

int32_t TFrameEditText::AlignOffset() {
  // A scrolled text is wider than the view and has no free space to share out, so alignment
  // applies at scroll position 0.
  if ((Alignment != eaRight && Alignment != eaCenter) || ScrollX != 0 || !Store) return 0;
  const TRect b = GetTextBounds();
  // A width of 100 with a one-pixel caret gives bounds of 101; a text of 40 leaves 60, used whole
  // for right alignment and halved to 30 for centred.
  int32_t free = (b.Right - b.Left) - Store->TextWidth() - 1;
  if (free < 0) free = 0;
  return Alignment == eaCenter ? free / 2 : free;
}

TRect TFrameEditText::GetTextBounds() {
  // The bounds are wider than the control by one caret width, split over both sides, so the caret
  // bar still fits at the first and last pixel.
  const int32_t w = ScaleX(1);
  return TRect{-(w / 2), 0, Width + (w - w / 2), Height};
}

// Finds the caret offset nearest to a point by walking the offsets from the left. With stops at 0,
// 10 and 20, a point at 14 gives 1 and one at 16 gives 2; a point exactly halfway goes to the left
// stop.
int32_t TFrameEditText::CharAtPoint(int32_t X) {
  if (!Frame || !Store) return 0;
  const int32_t x = ScrollX + X - AlignOffset();
  const int32_t n = TextLength();
  for (int32_t p = 0; p <= n; ++p) {
    const int32_t px = Store->PosX(p);
    if (px >= x) {
      if (p == 0) return 0;
      const int32_t before = Store->PosX(p - 1);
      return (px - x) < (x - before) ? p : p - 1;
    }
  }
  return n;
}

void TFrameEditText::UpdateCaret() {
  if (!Store) return;
  if (Focused) {
    const int32_t caretX = std::max(0, Store->PosX(Caret));
    int32_t view = Width - 1;
    if (view < 1) view = kUnboundedViewWidth;
    const int32_t overflow = Store->TextWidth() - view;
    // Scrolls in steps until the caret is in view. With a view of 100, a text of 300 and the caret
    // at 150, the scroll goes from 0 to 64 and the caret appears at 86. The overflow limits both
    // directions, so the end of the text does not move further left than the view's edge.
    if (overflow >= 1) {
      if (ScrollX > overflow) ScrollX = overflow;
      const int32_t step = std::min(kScrollStep, view);
      while (std::min(overflow, caretX) < ScrollX) ScrollX = std::max(0, ScrollX - step);
      while (std::min(overflow, caretX - view) > ScrollX) ScrollX = std::min(overflow, ScrollX + step);
    } else {
      ScrollX = 0;
    }
    CaretViewX = caretX - ScrollX;
    // Restarting the period keeps the caret visible right after it moves, instead of letting it
    // vanish in the middle of typing.
    BlinkStart = GetClockMs();
    CaretShown = true;
  } else {
    CaretShown = false;
  }
  if (TFormServices* fs = GetControlFormServices(this)) {
    // On losing the focus the record is still active, so one last update goes out with Active
    // false; later calls without focus send nothing.
    if (Focused || ImeRecord.Active) {
      ImeRecord.Active = Focused;
      if (Focused) {
        ImeRecord.Position = ClientToScreen(CaretViewX + AlignOffset(), 0);
        ImeRecord.Font = Store->Font;
      }
      fs->UpdateComposition(ImeRecord);
    }
  }
  Invalidate();
}

void TFrameEditText::StartBlink() {
  // Requests are counted and the first one starts the ticking. Inside DoTick no tick is asked for,
  // since DoTick does so itself while requests remain.
  if (BlinkRequests++ == 0 && TickDepth == 0) ScheduleTick();
}

void TFrameEditText::StopBlink() {
  if (BlinkRequests > 0) --BlinkRequests;
}

void TFrameEditText::DoTick() {
  if (BlinkRequests > 0) {
    ++TickDepth;
    const bool shown = ((GetClockMs() - BlinkStart) % kBlinkPeriodMs) < kBlinkShownMs;
    if (shown != CaretShown) {
      CaretShown = shown;
      Invalidate();
    }
    --TickDepth;
    if (BlinkRequests > 0) ScheduleTick();
  }
  TFrameControl::DoTick();
}

void TFrameEditText::FocusChanged() {
  TFrameControl::FocusChanged();
  SetControlTextInput(this, InputClient.get(), Focused);
  // A call without a real change of focus must not start or stop blinking again, or the request
  // count would no longer match.
  if (Focused != LastFocus) {
    LastFocus = Focused;
    if (Focused) {
      StartBlink();
      SelectAll();
    } else {
      StopBlink();
    }
    UpdateCaret();
  }
}

// ---- keys ----

void TFrameEditText::KeyEvent(TKeyboardData& Key) {
  TRefPtr<TFrameEditText> self = TRefPtr<TFrameEditText>::Share(this);
  TFrameControl::KeyEvent(Key);
  if (Key.Handled) return;
  switch (Key.Kind) {
    case 1: Key.Handled = HandleKeyDown(Key); break;
    case 2: Key.Handled = HandleChar(Key); break;
    default:
      if (Mods(Key.Shift) == ssAlt && Key.Key == vkBack) Key.Handled = true;
      break;
  }
}

bool TFrameEditText::HandleKeyDown(TKeyboardData& Key) {
  const uint8_t mods = Mods(Key.Shift);
  const bool ctrl = (mods & ssCtrl) != 0;
  const bool shift = (mods & ssShift) != 0;
  // Alt combinations are left alone here; HandleChar deals with Alt+Backspace as undo.
  if (mods & ssAlt) return false;
  if (Key.Key == vkApps) {
    if (!Focused) return false;
    return ShowContextMenu(ClientToScreen(Width / 2, Height / 2));
  }
  if ((Key.Key == vkBack || Key.Key == vkDelete) && !ReadOnly) {
    const bool del = Key.Key == vkDelete;
    if (ctrl) {
      if (shift) return true;
      if (SelectionEmpty()) {
        if (del) {
          // In "ab cd" with the caret at 0 the stop is 3, so the word goes together with the space
          // behind it.
          const int32_t stop = NextWordBoundary(Store->Text, Caret + 1) - 1;
          ReplaceRange(Caret, stop - Caret, String());
        } else {
          const int32_t stop = PrevWordBoundary(Store->Text, Caret);
          // The stop lies before the caret, so the count is negative and the range runs backwards.
          ReplaceRange(Caret, stop - Caret, String());
        }
      } else if (del) {
        ReplaceSelection(String());
      }
      return true;
    }
    if (SelectionEmpty()) {
      if (!del || shift) {
        if (Caret > 0) ReplaceRange(Caret, -1, String());
      } else if (Caret < TextLength()) {
        ReplaceRange(Caret, 1, String());
      }
    } else {
      CopySelection();
      ReplaceSelection(String());
    }
    return true;
  }
  if (mods == ssCtrl && Key.Key == vkA) {
    SelectAll();
    return true;
  }
  if (!ReadOnly) {
    // Shift turns Ctrl+Z into redo, the same as Ctrl+Y.
    if (ctrl && (mods & ~ssShift) == ssCtrl && Key.Key == vkZ) return DoUndo(shift);
    if (mods == ssCtrl && Key.Key == vkY) return DoUndo(true);
  }
  if (Clipboard) {
    if (mods == ssCtrl && (Key.Key == vkInsert || Key.Key == vkC)) {
      CopySelection();
      return true;
    }
    // Cut has no key of its own in the menu's model; Ctrl+X does what the
    // menu's Cut does, because users expect it.
    if (mods == ssCtrl && Key.Key == vkX) {
      RunCommand(ecCut);
      return true;
    }
    if (!ReadOnly && ((mods == ssCtrl && Key.Key == vkV) || (mods == ssShift && Key.Key == vkInsert))) {
      InsertOutsideText(Clipboard->GetText());
      return true;
    }
  }
  // The text has one line, so the commands for line start and text start share a target, as do the
  // two for the end. Other caret commands return false and stay unhandled; keys that are no caret
  // command go to the input client.
  switch (KeyToCaretCommand(Key.Key, Key.Shift)) {
    case 1: MoveCaret(Key.Shift, Caret - 1); return true;
    case 2: MoveCaret(Key.Shift, Caret + 1); return true;
    case 5: MoveCaret(Key.Shift, PrevWordBoundary(Store->Text, Caret)); return true;
    case 6: MoveCaret(Key.Shift, NextWordBoundary(Store->Text, Caret + 1) - 1); return true;
    case 7:
    case 13: MoveCaret(Key.Shift, 0); return true;
    case 8:
    case 14: MoveCaret(Key.Shift, TextLength()); return true;
    case 0: break;
    default: return false;
  }
  return ProcessKey(InputClient.get(), Key.Key, Key.Shift);
}

bool TFrameEditText::HandleChar(TKeyboardData& Key) {
  const uint8_t mods = Mods(Key.Shift);
  if (mods == ssAlt && Key.Key == vkBack) {
    if (!ReadOnly) DoUndo(false);
    return true;
  }
  if (mods == ssCtrl) {
    if (Key.Key != vkBack) return false;
    if (!ReadOnly && SelectionEmpty() && Caret > 0) ReplaceRange(Caret, -1, String());
    return true;
  }
  // A lone surrogate half or a control character is no character to insert.
  if (ReadOnly || !IsTypedTextChar(Key.Key) || IsSurrogateHigh(Key.Key) || IsSurrogateLow(Key.Key)) return false;
  ReplaceSelection(String(1, static_cast<char16_t>(Key.Key)));
  return true;
}

// ---- mouse ----

int32_t TFrameEditText::HitTest(fu::TMouseData& Mouse) {
  // Without the focus the wheel is passed on, so that it can scroll what lies around the editor.
  if (Mouse.Kind == fu::fmWheel && !Focused) return 0;
  return PtInControl(Mouse.Pos.X, Mouse.Pos.Y) ? 1 : 0;
}

void TFrameEditText::MouseEvent(fu::TMouseData& Mouse) {
  TRefPtr<TFrameEditText> self = TRefPtr<TFrameEditText>::Share(this);
  TFrameControl::MouseEvent(Mouse);
  if (!GetEnabled()) return;
  Mouse.Cursor = crIBeam;
  const uint8_t mods = Mouse.GetShiftState();
  switch (Mouse.Kind) {
    case fu::fmDown:
      if (!Focused) {
        // Gaining the focus selects the whole text. The guard then keeps small moves before the
        // button is released from replacing that selection by a dragged one.
        if (Mouse.Button == 1 && (mods & (ssShift | ssCtrl)) == 0) {
          MoveCaret(0, CharAtPoint(Mouse.Pos.X));
          if (!Mouse.Captured) FocusClickGuard = true;
        }
        SetFocus();
      } else if (Mouse.Button == 1) {
        MoveCaret(mods, CharAtPoint(Mouse.Pos.X));
      }
      break;
    case fu::fmMove:
      if (Mouse.Captured && Mouse.CaptureButton == 1 && (Mouse.State & fu::fsLeft) && !FocusClickGuard)
        MoveCaret(ssShift, CharAtPoint(Mouse.Pos.X));
      break;
    case fu::fmUp:
      if (!Mouse.Captured || Mouse.Button == Mouse.CaptureButton) {
        FocusClickGuard = false;
        if (Mouse.Button == 4) ShowContextMenu(Mouse.ScreenPos);
      }
      break;
    case fu::fmDoubleClick:
      if (Mouse.Button == 1) {
        // The caret goes back to the start of the word and the selection then runs to the next
        // word's start, so in "ab cd" a double click on the first word takes "ab" and the space.
        MoveCaret(0, PrevWordBoundary(Store->Text, Caret));
        MoveCaret(ssShift, NextWordBoundary(Store->Text, Caret + 1) - 1);
      }
      break;
    default: break;
  }
}

// ---- the context menu ----

bool TFrameEditText::IsCommandEnabled(int32_t Id) {
  // ReadOnly plays no part in these answers; RunCommand checks it for the commands that change the
  // text.
  switch (Id) {
    case 0: return true;
    case ecUndo: return UndoList && UndoList->CanUndo(false);
    case ecRedo: return UndoList && UndoList->CanUndo(true);
    case ecCut:
    case ecCopy:
    case ecDelete: return !SelectionEmpty();
    case ecPaste: return Clipboard && !Clipboard->GetText().empty();
    case ecSelectAll: return !(SelStart() == 0 && SelEnd() == TextLength());
    default: return false;
  }
}

// Fills Ids with one command number for every menu row, so that the index of the chosen row finds
// its command. Menu and Ids must live in the same owner, because the close handler keeps a pointer
// to Ids. Menu stays empty when the pop-up cannot be made or shown.
bool PopupEditContextMenu(TFormServices* Services, const TPoint& ScreenPoint, TPopupMenuPtr& Menu,
                          std::vector<int32_t>& Ids, const std::function<bool(int32_t)>& Enabled,
                          std::function<void(int32_t)> Run) {
  if (!Services) return false;
  // The window system has no menus of ours: the menu is a drawn pop-up.
  Menu.reset();
  // Cleared after the old menu has gone, as that menu's handler reads the same list.
  Ids.clear();
  TPopupMenuPtr menu = TPopupMenu::Create(0);
  if (!menu) return false;
  for (const TMenuItemDesc& entry : EditContextMenu()->Items) {
    if (entry.Caption == u"-") {
      menu->AddDivider();
    } else if (TFrameListItem* item = menu->AddItem(entry.Caption)) {
      item->SetEnabled(Enabled(entry.Id));
    }
    // Dividers take a place with 0 to keep the indexes in step: Undo, Redo and a divider fill rows
    // 0 to 2, so row 3 is Cut.
    Ids.push_back(entry.Caption == u"-" ? 0 : entry.Id);
  }
  menu->SizeToList(0);
  std::vector<int32_t>* ids = &Ids;  // lives with the owner, which holds the menu
  menu->OnClose = [ids, run = std::move(Run)](TPopupForm* p) {
    auto* m = static_cast<TPopupMenu*>(p);
    const int32_t index = m->GetSelectedIndex();
    if (m->Cancelled || index < 0 || index >= static_cast<int32_t>(ids->size())) return;
    run((*ids)[static_cast<size_t>(index)]);
  };
  if (!menu->PopupAtPoint(Services, ScreenPoint)) return false;
  Menu = std::move(menu);
  return true;
}

bool TFrameEditText::ShowContextMenu(const TPoint& ScreenPoint) {
  return PopupEditContextMenu(
      GetControlFormServices(this), ScreenPoint, ContextMenu, ContextMenuIds,
      [this](int32_t Id) { return IsCommandEnabled(Id); },
      [this](int32_t Id) {
        // The command can lead to listeners that release the editor, so it is kept alive until the
        // command has returned.
        TRefPtr<TFrameEditText> self = TRefPtr<TFrameEditText>::Share(this);
        RunCommand(Id);
      });
}

void TFrameEditText::RunCommand(int32_t Id) {
  switch (Id) {
    case ecUndo:
      if (!ReadOnly) DoUndo(false);
      break;
    case ecRedo:
      if (!ReadOnly) DoUndo(true);
      break;
    case ecCut:
      // Copying comes before the removal and works in a read-only editor too, where the text then
      // stays.
      CopySelection();
      if (!ReadOnly && !SelectionEmpty()) ReplaceSelection(String());
      break;
    case ecCopy: CopySelection(); break;
    case ecPaste:
      if (Clipboard) InsertOutsideText(Clipboard->GetText());
      break;
    case ecDelete:
      if (!ReadOnly) ReplaceSelection(String());
      break;
    case ecSelectAll: SelectAll(); break;
    default: break;
  }
}

void TFrameEditText::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameControl::HandleEvent(Sender, EventId, Param);
  if (EventId != kEditContextMenuEvent) return;
  auto* desc = dynamic_cast<TMenuDesc*>(Sender);
  if (desc) RunCommand(desc->GetSelectedId());
}

// ---- painting and size ----

void TFrameEditText::GetDrawBounds(TRect& R) { fu::UnionRect(R, GetTextBounds()); }

// Draws the text in its normal colours, then the selection over it, then the caret, each pass
// using the same layout at the same shift. The last two need the focus. After a pass in other
// colours the store gets its normal ones back, since UpdateCaret also hands the store's font to
// the composition.
void TFrameEditText::Paint(TDrawSurfaceEx* Surface) {
  if (!Frame || !Store || !Surface) return;
  TFontParams font;
  GetFontParams(font);
  Store->SetColors(font);
  const TRect bounds = GetTextBounds();
  const int32_t lineHeight = Store->Metrics.Height > 0 ? Store->Metrics.Height : Height;
  const int32_t shift = AlignOffset() - ScrollX;
  TTextElement* e = Store->GetElement();
  if (e) Surface->DrawText(e, TPoint{shift, 0}, bounds);
  if (!Focused) return;
  if (!SelectionEmpty()) {
    TRect sel{Store->PosX(SelStart()) + shift, 0, Store->PosX(SelEnd()) + shift, lineHeight};
    if (fu::IntersectRect(sel, bounds) && e) {
      TFontColors colors = font;
      if (TControlStyles* s = GetStyles()) colors = s->SelFont;
      Surface->FillRect(sel, FColorToFColorA(colors.Color2, 255));
      Store->SetColors(colors);
      Surface->DrawText(e, TPoint{shift, 0}, sel);
      Store->SetColors(font);
    }
  }
  if (CaretShown) {
    const int32_t w = ScaleX(1);
    const int32_t x = CaretViewX + AlignOffset() - w / 2;
    TRect bar{x, 0, x + w, lineHeight};
    if (fu::IntersectRect(bar, bounds)) {
      // The bar takes the inverted background, made opaque, and the text under it is drawn again
      // in the background colour, so a letter touched by the caret stays readable.
      const TFColorA inverse = InvertFColorA(Background) | 0xFF000000u;
      Surface->FillRect(bar, inverse);
      if (e) {
        TFontColors colors;
        MakeFontColors(colors, FColorAToFColor(Background), FColorAToFColor(inverse), false);
        Store->SetColors(colors);
        Surface->DrawText(e, TPoint{shift, 0}, bar);
        Store->SetColors(font);
      }
    }
  }
}

void TFrameEditText::ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) {
  TFrameControl::ConstrainSize(NewWidth, NewHeight);
  if (NewWidth < 4) NewWidth = 4;
}

void TFrameEditText::Resize() {
  // A new width changes how much text overflows, so scroll and caret are worked out again before
  // the base class goes on.
  UpdateCaret();
  TFrameControl::Resize();
}

void TFrameEditText::FontChanged(bool& Propagate) {
  TFrameControl::FontChanged(Propagate);
  if (!Store) return;
  TFontParams font;
  GetFontParams(font);
  // The store must have the new font before UpdateCaret runs, because the caret position is
  // measured with it.
  Store->SetFont(font);
  UserValue = Store->Metrics.Ascent;
  UpdateCaret();
}

// Reports the width the text needs rather than the control's own, which is the answer when there
// is no frame or store.
int32_t TFrameEditText::GetWidth() { return Frame && Store ? Store->TextWidth() : Width; }

int32_t TFrameEditText::GetHeight(int32_t) { return Frame && Store ? Store->Metrics.Height : 0; }
