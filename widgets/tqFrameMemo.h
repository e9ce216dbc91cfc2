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
#pragma once

#include <cstdint>
#include <vector>

#include "controls/tqFrameCaption.h"
#include "controls/tqFrameControls.h"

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
