// The paragraph layout control and the multi-line editor built on it.
//
// The paragraph layout control: one paragraph (text without line breaks) in
// one font, cut into bidirectional runs of one class and, with word wrap,
// into rows that fit the control's width. It measures, draws, hit-tests and
// places carets; right-to-left runs are shown in visual order through the
// toolkit's bidi ordering. Runs are measured once; rows keep the widths of
// their run pieces so that painting and hit tests measure again only the
// pieces a row break cuts. The control is transparent to the mouse: its
// owner handles input.
//
// Positions are 1-based character indices; columns are 0-based.
//
// The multi-line editor (TFrameMemo) keeps its text as a list of such
// paragraphs, one per line, stacked on a panel inside a scroll box within a
// one-pixel border. A caret control draws the blinking caret and does the
// keyboard navigation and mouse selection, an undo list records edits, an
// input client gives the input method the text as one sequence in which
// every line break is one unit, and the editors' shared context menu offers
// the clipboard commands. Read-only, it never changes its text whatever the
// keys, the menu or the input method ask; copying and selecting still work.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "controls/tqCommFrameControls.h"
#include "controls/tqFormServices.h"
#include "controls/tqFrameBorder.h"
#include "controls/tqFrameCaption.h"
#include "controls/tqFrameControls.h"
#include "controls/tqFrameScrollBox.h"
#include "platform/tqTextInputClient.h"
#include "widgets/tqPopupForm.h"

class TFrameMultiline : public TFrameControl {
 public:
  struct TRun {
    TBidiRunRecord Bidi;  // class, resolved direction
    uint16_t Level = 0;   // resolved embedding level
    int32_t Width = 0;
    int32_t Start = 1;  // first character
    int32_t Length = 0;
    uint8_t CharClass = 0;  // 4: a space separator
  };
  struct TRow {
    int32_t First = 1;   // first character
    int32_t Run = 0;     // the run it starts in
    int32_t Offset = 0;  // within that run
    std::vector<int32_t> Widths;  // the pieces of runs in the row, logical order
  };
  // A row's piece of one run.
  struct TPiece {
    int32_t Run = 0, Offset = 0, Length = 0, Width = 0;
  };
  static constexpr uint8_t kSpaceClass = 4;

  explicit TFrameMultiline(TDrawFrame* AFrame);

  String Text;
  TFontParams Font;
  int32_t WrappedWidth = 0;
  int32_t SelStart = 1, SelEnd = 1;  // end exclusive
  std::vector<TRun> Runs;
  std::vector<TTextElement*> Elements;  // one per run, owned
  std::vector<TRow> Rows;
  bool WordWrap = false;

  int32_t GetLength() const { return static_cast<int32_t>(Text.size()); }
  int32_t LineHeight();
  void SetText(const String& AText);
  void SetFont(const TFontParams& AFont);
  void SetWordWrap(bool Value);
  void SetSelection(int32_t Start, int32_t Count);
  String GetSelText() const;
  // Removes the selection (either order), inserts the text at its lower
  // bound and lays out again; returns the removed text.
  String ReplaceSelection(const String& NewText);
  // The column nearest the screen point; EndOfRow is set when that is the
  // end of a row that is not the paragraph's end.
  int32_t CharAtPoint(const TPoint& ScreenPoint, bool& EndOfRow);
  TRect CaretRect(int32_t Position);

  int32_t FindRun(int32_t Position) const;
  int32_t RowOfChar(int32_t Position) const;
  int32_t RunBefore(int32_t Position) const;
  int32_t RunAfter(int32_t Position) const;
  bool IsRightToLeftRun(int32_t Run) const;

  // Where the row starting at (Run, Offset) ends: the next row's start run
  // and offset (the run count when the paragraph ends).
  void FitRow(int32_t Run, int32_t Offset, int32_t MaxWidth, int32_t& NextRun, int32_t& NextOffset);
  // The pieces of a row in logical order, and their indices in visual order.
  std::vector<TPiece> RowPieces(int32_t Row) const;
  std::vector<int32_t> VisualOrder(const std::vector<TPiece>& Pieces) const;

  void Paint(TDrawSurfaceEx* Surface) override;
  void Resize() override;
  void GetFontParams(TFontParams& AFont) override { AFont = Font; }
  bool PtInControl(int32_t PX, int32_t PY) override { return false; }
  int32_t GetWidth() override;
  int32_t GetHeight(int32_t ForWidth) override;

 protected:
  void Cleanup() override;

 private:
  void BuildRuns();
  void MakeElements();
  void FreeElements();
  void Wrap();
  int32_t CountRows(int32_t MaxWidth);
  // The element of a piece: the run's own (Owned false) or one made for
  // the piece (Owned true, the caller frees it).
  TTextElement* PieceElement(const TPiece& Piece, bool& Owned);
};

TFrameMultiline* CreateFrameMultiline(TDrawFrame* AFrame);

// ---------------------------------------------------------------------------
// The multi-line editor

class TFrameMemo;

// The event the memo's context-menu commands arrive under, and the memo's
// own events.
inline constexpr uint32_t kMemoContextMenuEvent = 116;
inline constexpr uint32_t kMemoFontChangedEvent = 101;
inline constexpr uint32_t kMemoSelectionChangedEvent = 102;

// A place in the memo's text: the line (from 0) and the column in it
// (0..line length, in UTF-16 code units).
struct TMemoPos {
  int32_t Col = 0;
  int32_t Line = 0;
  bool operator==(const TMemoPos& O) const { return Col == O.Col && Line == O.Line; }
  bool operator!=(const TMemoPos& O) const { return !(*this == O); }
  bool operator<(const TMemoPos& O) const { return Line < O.Line || (Line == O.Line && Col < O.Col); }
};

class TMemoUndo : public TRefObject {
 public:
  // Kinds of the last recorded change.
  enum : uint8_t { ukNone = 0, ukReplace = 1, ukUndo = 2, ukBackDelete = 3, ukForwardDelete = 4 };
  struct TEntry {
    TMemoPos Start;
    TMemoPos End;  // the caret after the edit
    String Text;   // what the edit replaced
  };

  explicit TMemoUndo(TFrameMemo* AMemo);

  TFrameMemo* Memo = nullptr;   // not owned
  std::vector<TEntry> Entries;  // the first is an empty placeholder
  int32_t Count = 1;            // entries in use; those beyond can be redone
  int32_t RedoCount = 0;
  uint8_t LastKind = ukNone;
  bool Locked = false;

  bool CanUndo() const { return !Locked && Count > 1; }
  bool CanRedo() const { return !Locked && RedoCount > 0; }
  // Before the selection is replaced by Text.
  void RecordEdit(const String& Text);
  // After the replacement: the caret it left.
  void RecordCaret(const TMemoPos& Caret);
  void SelectionChanged();
  bool Undo(bool Redo);
  void Clear();
};

class TFrameMemoCaret : public TFrameControl {
 public:
  TFrameMemoCaret(TDrawFrame* AFrame, TFrameMemo* AMemo);

  TFrameMemo* Memo = nullptr;  // not owned: the memo owns the panel it lies on
  TMemoPos Remembered;          // vertical moves aim at its x
  int64_t LastClickTime = 0;
  TPoint LastClickPoint{0, 0};
  int32_t ClickCount = 0;
  bool Keep = false;
  int64_t BlinkStart = 0;
  bool Shown = false;
  TCompositionInfo ImeRecord;

  void UpdatePosition();
  // Key-down events of the memo; true when handled.
  bool KeyDown(TKeyboardData& Key);
  void MemoMouse(tqDrawFrameUtils::TMouseData& Mouse);
  void RestartBlink();

  void Moved() override;
  void Paint(TDrawSurfaceEx* Surface) override;
  void VisibleChanged() override;
  void DoTick() override;
  bool PtInControl(int32_t, int32_t) override { return false; }

 private:
  void UpdateIme();
  TMemoPos WordLeft(const TMemoPos& P);
  TMemoPos WordRight(const TMemoPos& P);
  TMemoPos Vertical(int32_t Delta);
  // The caret goes to P; with Extend the anchor stays.
  void Place(const TMemoPos& P, bool Extend);
};

class TTextMemoInputClient : public TTextInputClient {
 public:
  explicit TTextMemoInputClient(TFrameMemo* AOwner) : Owner(AOwner) {}
  TFrameMemo* Owner = nullptr;  // not owned; cleared when the memo goes

  void SetSelection(const TTextRange& Range) override;
  bool ReplaceText(const String& Text, int32_t Start, int32_t Count) override;
  void GetText(String& Text, int32_t Start, int32_t Count) override;
  int32_t GetTextLength() override;
};

class TFrameMemo : public TFrameControl {
 public:
  explicit TFrameMemo(TDrawFrame* AFrame);

  std::vector<TFrameMultiline*> Lines;  // children of the panel
  TFramePanel* Panel = nullptr;         // the lines' panel, on the scroll box's content
  TFrameScrollBox* ScrollBox = nullptr;
  TPoint InnerMargin{5, 5};
  TFrameBorder* Border = nullptr;
  bool WordWrap = false;
  TMemoPos Anchor, Caret;
  TFontParams Font;
  TFrameMemoCaret* CaretControl = nullptr;
  TRefPtr<TMemoUndo> UndoList;
  int32_t UpdateLock = 0;  // negative while a change waits for the release
  bool ScrollPending = false;
  TRefPtr<TTextMemoInputClient> InputClient;
  bool ReadOnly = false;
  TFColorA Background = 0;  // the viewport's colour; the caret is its inverse
  // The drawn context menu while it is open or until the next one opens,
  // and the command of each of its entries.
  TPopupMenuPtr ContextMenu;
  std::vector<int32_t> ContextMenuIds;

  // Replaces the selection with a text that may hold line breaks (CR LF,
  // LF CR, CR or LF, each one break); answers the replaced text.
  String ReplaceSelection(const String& Text);
  // A new line with the text before line Index (0..line count).
  bool InsertParagraph(int32_t Index, const String& Text);
  void BeginUpdate();
  void EndUpdate();
  void SetSel(const TMemoPos& AAnchor, const TMemoPos& ACaret);
  void SelectAll();
  String GetSelText() const;  // lines joined by CR LF
  String GetText() const;     // the same for the whole text
  bool SelectionEmpty() const { return Anchor == Caret; }
  void ScrollToCaret(const TMemoPos& P);
  void ScrollRectIntoView(const TRect& ScreenRect, const TPoint& Margin);
  void SetFont(const TFontParams& AFont);
  void SetBackgroundColor(TFColorA Color);
  void SetWordWrap(bool Value);
  void SetReadOnly(bool Value) { ReadOnly = Value; }
  int32_t GetLineCount() const { return static_cast<int32_t>(Lines.size()); }
  TFrameMultiline* GetLine(int32_t Index) const;
  // Lays the lines out on the panel and the scroll box.
  void Relayout();

  // Offsets count the text as one sequence, every line break one unit.
  int32_t OffsetOf(const TMemoPos& P) const;
  TMemoPos PosOfOffset(int32_t Offset) const;
  int32_t TextLength() const;
  // Limited to an existing line and a column in it.
  TMemoPos Clamp(const TMemoPos& P) const;
  TMemoPos EndPos() const;
  // The line under a y of the panel: -1 above the content, the line count
  // below the last line.
  int32_t LineAtPoint(int32_t PanelY) const;
  // The position under a screen point, as a press places the caret.
  TMemoPos PosAtScreenPoint(const TPoint& ScreenPoint);
  // The caret rectangle of a position in the panel's coordinates.
  TRect PosRect(const TMemoPos& P);

  bool ShowContextMenu(const TPoint& ScreenPoint);
  bool IsCommandEnabled(int32_t Id);
  void RunCommand(int32_t Id);
  void CopySelection();
  // Text from the clipboard or typed keys, through the input client so
  // that the input method hears of it; nothing while read-only.
  void InsertThroughClient(const String& Text);
  void DoUndo(bool Redo);

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  int32_t HitTest(tqDrawFrameUtils::TMouseData& Mouse) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void Resize() override;
  void FocusChanged() override;
  void Changed(int64_t Value) override;
  void KeyEvent(TKeyboardData& Key) override;
  void UnhandledKey(TKeyboardData& Key) override;
  void GetFontParams(TFontParams& AFont) override { AFont = Font; }

 protected:
  void Cleanup() override;

 private:
  friend class TMemoUndo;
  friend class TFrameMemoCaret;
  friend class TTextMemoInputClient;
  TFrameMultiline* LineAt(int32_t Index);  // makes the first line when there is none
  TFrameMultiline* NewLine(int32_t Index, const String& Text);
  String DeleteRange(const TMemoPos& From, const TMemoPos& To);
  // Answers the units inserted (characters plus one per break).
  int32_t InsertText(const TMemoPos& At, const String& Text);
  String TextBetween(const TMemoPos& From, const TMemoPos& To) const;
  void ApplyLineSelections();
  // The caret moves that belong to an edit (the extension of a deletion,
  // the caret after it) are no selection changes for the undo list, so
  // consecutive typing and consecutive deletions each merge into one step.
  void SelectForEdit(const TMemoPos& AAnchor, const TMemoPos& ACaret);
  bool Editing = false;
  bool Destroying = false;
  bool Relayouting = false;
  bool RelayoutAgain = false;
};

TFrameMemo* CreateFrameMemo(TDrawFrame* AFrame, const String& Name);
