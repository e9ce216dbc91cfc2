// The program-drawn editor of one line of text: the text with its font and
// measured element, a selection given by an anchor and a caret (positions
// 0..length, boundaries between UTF-16 code units), an undo list that merges
// keystrokes into steps, word stops, the clipboard keys, the link to the
// input method, a blinking caret, horizontal scrolling and a context menu.
//
// Every change of the text goes through ReplaceSelection, so typing, pasting,
// deleting, the input method and undo all record and notify the same way.
// Text from outside (the clipboard, the input method) is made fit for one
// line first: line breaks and control characters are dropped and the length
// is bounded.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "controls/tqFormServices.h"
#include "controls/tqFrameControls.h"
#include "controls/tqMenuServices.h"
#include "platform/tqTextInputClient.h"
#include "text/fonts/tqTextElement.h"
#include "widgets/tqPopupForm.h"

class TFrameEditText;

// The event the context menu's commands arrive under.
inline constexpr uint32_t kEditContextMenuEvent = 100;

// Context-menu command ids.
enum : int32_t {
  ecUndo = 1,
  ecRedo = 2,
  ecCut = 3,
  ecCopy = 4,
  ecPaste = 5,
  ecDelete = 6,
  ecSelectAll = 7,
};

// Virtual keys the editors act on.
namespace tqEditKeys {
enum : uint16_t {
  vkBack = 8,
  vkTab = 9,
  vkReturn = 13,
  vkInsert = 45,
  vkDelete = 46,
  vkA = 65,
  vkC = 67,
  vkV = 86,
  vkX = 88,
  vkY = 89,
  vkZ = 90,
  vkApps = 93,
};
}  // namespace tqEditKeys

// Text alignments of the editor.
enum : uint8_t { eaLeft = 0, eaRight = 1, eaCenter = 2 };

// The most UTF-16 code units a paste or the input method may insert at once.
// A single-line editor has no use for more, and measuring a huge line on
// every keystroke would stall the window.
inline constexpr int32_t kMaxInsertLength = 65536;

// The text made fit for a single line: CR, LF and every other control
// character (below 32, DEL and the C1 range) dropped, cut to MaxLength code
// units without splitting a surrogate pair, and lone surrogates dropped.
String SanitizeSingleLineText(const String& Text, int32_t MaxLength = kMaxInsertLength);
// The text made fit for a multi-line editor: as above, but CR, LF and Tab
// stay and there is no bound on the length.
String SanitizeMultiLineText(const String& Text);

// Word delimiters: codes 0..47, 58..64, 91..96 and 123..127.
bool IsWordDelimiter(char16_t C);
// One-based positions over the text. From P skip delimiters, then word
// characters, then delimiters; the first position reached.
int32_t NextWordBoundary(const String& Text, int32_t P);
// From P backwards over delimiters, then over word characters; the position
// after the delimiter before them (0 at the text start).
int32_t PrevWordBoundary(const String& Text, int32_t P);

// The text, its font and the measured element on one draw frame.
class TTextStore : public TRefObject {
 public:
  TTextStore(TDrawFrame* AFrame, const TFontParams& AFont);

  TDrawFrame* Frame = nullptr;  // not owned
  TFontParams Font;
  String Text;
  TFontMetrics Metrics;

  int32_t Length() const { return static_cast<int32_t>(Text.size()); }
  // The element, made on first use; nil without a frame or for no text.
  TTextElement* GetElement();
  int32_t TextWidth();
  // The x of the boundary after Pos code units.
  int32_t PosX(int32_t Pos);
  // A new font: only the colours when face, size and style are the same,
  // else a new element and new metrics.
  void SetFont(const TFontParams& AFont);
  void SetColors(const TFontColors& Colors);
  // Replaces [From, To) (either order) and answers the position after the
  // inserted text.
  int32_t Replace(int32_t From, int32_t To, const String& With);

 protected:
  void Cleanup() override;

 private:
  void DropElement();
  void ReadMetrics();
  TRefPtr<TTextElement> Element;
};

class TEditTextUndo : public TRefObject {
 public:
  // The selection is about to be replaced by Text; false stops the edit.
  virtual bool RecordReplace(const String& Text) = 0;
  // Caret and anchor are about to change.
  virtual void RecordSelection(int32_t Caret, int32_t Anchor) = 0;
  virtual bool Undo(bool Redo) = 0;
  virtual bool CanUndo(bool Redo) = 0;
};

class TStdUndo : public TEditTextUndo {
 public:
  struct TEntry {
    // Start of the replaced range, negated when the selection ran forwards
    // (anchor before caret), so that undo restores its direction.
    int32_t Position = 0;
    int32_t Length = 0;  // of the text inserted in its place
    String Text;         // the text that was replaced
  };
  // Merge states.
  enum : uint8_t { msNone = 0, msTyping = 1, msBackspace = 2 };

  explicit TStdUndo(TFrameEditText* AEditor) : Editor(AEditor) {}

  TFrameEditText* Editor = nullptr;  // not owned
  std::vector<TEntry> Entries;       // Entries.size() is the count
  int32_t RedoCount = 0;
  uint8_t MergeState = msNone;
  int32_t Lock = 0;

  int32_t Count() const { return static_cast<int32_t>(Entries.size()); }

  bool RecordReplace(const String& Text) override;
  void RecordSelection(int32_t Caret, int32_t Anchor) override;
  bool Undo(bool Redo) override;
  bool CanUndo(bool Redo) override;

 private:
  void DropRedo();
};

class TEditInputClient : public TTextInputClient {
 public:
  explicit TEditInputClient(TFrameEditText* AOwner) : Owner(AOwner) {}
  TFrameEditText* Owner = nullptr;  // not owned; cleared when the editor goes

  void SetSelection(const TTextRange& Range) override;
  bool ReplaceText(const String& Text, int32_t Start, int32_t Count) override;
  void GetText(String& Text, int32_t Start, int32_t Count) override;
  int32_t GetTextLength() override;
};

class TFrameEditText : public TFrameControl {
 public:
  explicit TFrameEditText(TDrawFrame* AFrame);

  TRefPtr<TTextStore> Store;
  int32_t Anchor = 0, Caret = 0;
  TRefPtr<TEditInputClient> InputClient;
  bool CaretShown = false;
  bool LastFocus = false;
  int64_t BlinkStart = 0;
  int32_t ScrollX = 0;
  int32_t CaretViewX = 0;
  TFColorA Background = 0;
  TRefPtr<TEditTextUndo> UndoList;  // made at the first recorded edit
  bool ReadOnly = false;
  bool FocusClickGuard = false;
  TCompositionInfo ImeRecord;
  int32_t BlinkRequests = 0;
  int32_t TickDepth = 0;
  uint8_t Alignment = eaLeft;
  // The drawn context menu while it is open or until the next one opens,
  // and the command of each of its entries.
  TPopupMenuPtr ContextMenu;
  std::vector<int32_t> ContextMenuIds;

  String GetText() const { return Store ? Store->Text : String(); }
  void SetText(const String& Text);
  int32_t TextLength() const { return Store ? Store->Length() : 0; }
  void SelectAll();
  // Sets the selection from outside (clamped); fires the changed event when
  // it changed.
  void SelectRange(int32_t ACaret, int32_t AAnchor);
  void SetReadOnly(bool Value) { ReadOnly = Value; }
  // The one path by which the text changes.
  void ReplaceSelection(const String& Text);
  // Selects (Start, Start + Count), a negative count backwards, replaces it
  // and answers the text removed.
  String ReplaceRange(int32_t Start, int32_t Count, const String& Text);
  String GetSelText() const;
  String GetCopyText() const { return GetSelText(); }
  bool SelectionEmpty() const { return Anchor == Caret; }
  int32_t SelStart() const { return Anchor < Caret ? Anchor : Caret; }
  int32_t SelEnd() const { return Anchor < Caret ? Caret : Anchor; }
  // Clamps both; false when neither changed.
  bool SetSel(int32_t ACaret, int32_t AAnchor);
  void MoveSelection(int32_t Start, int32_t Length);
  void MoveCaret(uint8_t Shift, int32_t Position);
  bool DoUndo(bool Redo);
  TEditTextUndo* GetUndoList();
  int32_t CharAtPoint(int32_t X);
  int32_t AlignOffset();
  TRect GetTextBounds();
  void UpdateCaret();
  void StartBlink();
  void StopBlink();
  // Pops the drawn menu up at the screen point; true when it showed.
  bool ShowContextMenu(const TPoint& ScreenPoint);
  bool IsCommandEnabled(int32_t Id);
  void RunCommand(int32_t Id);
  // Inserts text from outside as one line (paste, the input method).
  void InsertOutsideText(const String& Text);

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void GetDrawBounds(TRect& R) override;
  void Paint(TDrawSurfaceEx* Surface) override;
  int32_t HitTest(tqDrawFrameUtils::TMouseData& Mouse) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) override;
  void Resize() override;
  void FocusChanged() override;
  void DoTick() override;
  void KeyEvent(TKeyboardData& Key) override;
  void FontChanged(bool& Propagate) override;
  int32_t GetWidth() override;
  int32_t GetHeight(int32_t ForWidth) override;

 protected:
  void Cleanup() override;

 private:
  bool HandleKeyDown(TKeyboardData& Key);
  bool HandleChar(TKeyboardData& Key);
  void CopySelection();
};

TFrameEditText* CreateEditText(TDrawFrame* Frame, const String& Name);

// The menu description the context menu is built from ("EditContextMenu");
// made on first use, freed by DoneStdFrameEditUnit. A menu made from a copy
// of it that delivers its choice under event 100 runs the command as well.
TMenuDesc* EditContextMenu();
void DoneStdFrameEditUnit();

// Pops up a drawn menu of the entries of EditContextMenu at the screen
// point, each enabled as Enabled answers; a choice runs Run with the
// command id when the menu closes. Menu keeps the pop-up and Ids the command
// of each entry (the caller holds both as long as the menu may close);
// true when it showed.
bool PopupEditContextMenu(TFormServices* Services, const TPoint& ScreenPoint, TPopupMenuPtr& Menu,
                          std::vector<int32_t>& Ids, const std::function<bool(int32_t)>& Enabled,
                          std::function<void(int32_t)> Run);

// Registers the editor's input client with the form services of its
// control, or takes it away when it is still the registered one.
void SetControlTextInput(TFrameControl* Control, TTextInputClient* Client, bool Register);

// Whether a typed character goes into the text: not a control character
// (below 32, DEL, the C1 range).
bool IsTypedTextChar(char16_t C);
