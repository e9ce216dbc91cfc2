/*
 * Lays out and draws single paragraphs of mixed-direction text, and builds a multi-line editor
 * from a stack of them. A paragraph is cut into runs, the runs are measured and then wrapped into
 * rows, and hit testing, caret placement and painting all walk those rows piece by piece. The
 * editor holds the selection as an anchor and a caret, each a line and a column, and mirrors it
 * into the lines and into an input client that counts plain offsets. Typing, pasting, deleting and
 * undo all end in the memo's ReplaceSelection, which records the undo step before the text
 * changes, moves the caret, and then asks for a new layout. Key and mouse input is decoded by the
 * caret control, which also blinks, follows the caret and remembers the column for vertical moves.
 */
#include "widgets/tqFrameMemo.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

#include "controls/tqFrameControlStyles.h"
#include "core/time/zqClock.h"
#include "platform/tqClipbrd.h"
#include "platform/tqCursors.h"
#include "widgets/tqStdFrameEdit.h"

namespace {

// A tab is not in this set, so a tab offers no place to wrap and does not end a word for the
// word-wise caret moves. U+200B, which has no width, does count.
bool IsSpaceSeparator(char16_t C) {
  return C == 0x20 || C == 0xA0 || C == 0x1680 || (C >= 0x2000 && C <= 0x200B) || C == 0x2028 || C == 0x2029 ||
         C == 0x202F || C == 0x3000;
}

// The caret x at a boundary of an element (0..Length): the element answers
// the cell of the Boundary-th character, whose right edge is the boundary
// after it (its left edge is the boundary before).
int32_t EdgeAt(TTextElement* E, int32_t Boundary) { return E->GetCaretPos(Boundary).Right; }

}  // namespace

TFrameMultiline::TFrameMultiline(TDrawFrame* AFrame) : TFrameControl(AFrame) {
  if (Parent) Parent->GetFontParams(Font);
  Runs.reserve(4);
  Rows.reserve(4);
}

TFrameMultiline* CreateFrameMultiline(TDrawFrame* AFrame) { return new TFrameMultiline(AFrame); }

// All rows of a line share this one height, so a row's top is its index times this value; hit
// testing, caret placement and painting rely on that.
int32_t TFrameMultiline::LineHeight() {
  TFontMetrics m;
  if (Frame) Frame->GetFontMetrics(m, Font);
  return m.Height;
}

// The elements belong to the line and are released here. Each slot is emptied before its element
// is released, so the list does not hold a pointer to a freed element meanwhile.
void TFrameMultiline::FreeElements() {
  for (TTextElement*& e : Elements) TRefObject::Free(std::exchange(e, nullptr));
  Elements.clear();
}

// Elements runs parallel to Runs: the element of run j is at index j. A null is stored when there
// is no frame, so the indices still match and the run counts as zero wide.
void TFrameMultiline::MakeElements() {
  FreeElements();
  Elements.reserve(Runs.size());
  for (TRun& r : Runs) {
    TTextElement* e = Frame ? Frame->CreateTextElement(Text, r.Start, r.Length, Font, RunTextFlags(r.Bidi)) : nullptr;
    Elements.push_back(e);
    r.Width = e ? e->GetTextWidth() : 0;
  }
}

// Run starts are 1-based character positions. Empty text leaves no runs at all, and Wrap then
// makes no rows, so callers must be ready for both lists being empty.
void TFrameMultiline::BuildRuns() {
  FreeElements();
  Runs.clear();
  if (Text.empty()) return;
  SplitRunsByClass(Text, 1, GetLength(), [&](int32_t First, int32_t Length, const TBidiRunRecord& Bidi) {
    TRun r;
    r.Bidi = Bidi;
    r.Start = First;
    r.Length = Length;
    // The class of the first character stands for the whole run. FitRow looks for its wrap places
    // by this class, and the word moves find word ends by it.
    r.CharClass = IsSpaceSeparator(Text[static_cast<size_t>(First - 1)]) ? kSpaceClass : 0;
    Runs.push_back(r);
  });
  // Levels are resolved over the whole paragraph before they are handed to the runs, because the
  // direction of neutral characters depends on the text around them.
  std::vector<TBidiItem> items = BidiItemsOf(Text);
  ResolveParagraph(items.data(), 1, GetLength(), bmLtrEmbed);
  for (TRun& r : Runs) {
    // A run takes the level of its first character. An odd level means right to left, as in the
    // Unicode bidirectional algorithm.
    r.Level = items[static_cast<size_t>(r.Start - 1)].Level;
    r.Bidi.Direction = (r.Level & 1) ? bcR : bcL;
  }
  MakeElements();
}

// Finds where the row after the one starting at Run and Offset begins. With widths 30, 5 (a space)
// and 30 and a limit of 50, the sum reaches 35, the third run would make 65, and the next row
// starts at run 2, just after the space. Without word wrap the row takes all remaining runs.
void TFrameMultiline::FitRow(int32_t Run, int32_t Offset, int32_t MaxWidth, int32_t& NextRun, int32_t& NextOffset) {
  const int32_t n = static_cast<int32_t>(Runs.size());
  if (!WordWrap) {
    NextRun = n;
    NextOffset = 0;
    return;
  }
  int32_t sum = 0, breakAfter = -1, j = Run;
  for (; j < n; ++j) {
    const TRun& r = Runs[static_cast<size_t>(j)];
    const int32_t from = j == Run ? Offset : 0;
    const int32_t w = from == 0 ? r.Width : Elements[static_cast<size_t>(j)]->GetRangeWidth(from + 1, r.Length - from);
    // The space is noted before the width test, so a space that itself does not fit still ends
    // this row and hangs past the edge. Tested the other way round, it would open the next row.
    if (r.CharClass == kSpaceClass) breakAfter = j;
    if (sum + w > MaxWidth) break;
    sum += w;
  }
  NextOffset = 0;
  if (j >= n) {
    NextRun = n;
    return;
  }
  // Breaking after the last space seen is preferred; a run is cut inside only when the row has no
  // space at all.
  if (breakAfter >= 0) {
    NextRun = breakAfter + 1;
    return;
  }
  // Inside the first run that does not fit: its longest prefix that does.
  const TRun& r = Runs[static_cast<size_t>(j)];
  TTextElement* e = Elements[static_cast<size_t>(j)];
  const int32_t from = j == Run ? Offset : 0;
  int32_t k = 0;
  while (from + k < r.Length && sum + e->GetRangeWidth(from + 1, k + 1) <= MaxWidth) ++k;
  // Without this, a row narrower than one character would return its own start, and the loops in
  // Wrap and CountRows would not end. When j is past Run, k may stay 0, since the row already
  // holds earlier runs.
  if (k == 0 && j == Run) k = 1;  // a row takes at least one character
  NextRun = j;
  NextOffset = from + k;
  // A cut at the very end of a run is turned into the start of the next one, so a row's Offset
  // stays below the length of its run.
  if (NextOffset >= r.Length) {
    NextRun = j + 1;
    NextOffset = 0;
  }
}

// A row stores just its start, so its end is read from the start of the next row. If the next row
// starts at run 3, offset 4, this row's last piece is the first four characters of run 3. A row
// index out of range gives an empty list.
std::vector<TFrameMultiline::TPiece> TFrameMultiline::RowPieces(int32_t Row) const {
  std::vector<TPiece> pieces;
  if (Row < 0 || Row >= static_cast<int32_t>(Rows.size())) return pieces;
  const TRow& row = Rows[static_cast<size_t>(Row)];
  const bool last = Row + 1 >= static_cast<int32_t>(Rows.size());
  const int32_t endRun = last ? static_cast<int32_t>(Runs.size()) : Rows[static_cast<size_t>(Row + 1)].Run;
  const int32_t endOffset = last ? 0 : Rows[static_cast<size_t>(Row + 1)].Offset;
  for (int32_t j = row.Run; j < static_cast<int32_t>(Runs.size()); ++j) {
    if (j == endRun && endOffset == 0) break;
    if (j > endRun) break;
    const int32_t from = j == row.Run ? row.Offset : 0;
    const int32_t to = j == endRun ? endOffset : Runs[static_cast<size_t>(j)].Length;
    TPiece p{j, from, to - from, 0};
    const size_t i = pieces.size();
    // The widths were stored by Wrap, which walks the runs with the same stop conditions as this
    // loop. Both loops must change together, or widths will land on the wrong pieces.
    p.Width = i < row.Widths.size() ? row.Widths[i] : 0;
    pieces.push_back(p);
  }
  return pieces;
}

// Returns piece indices from left to right on the screen, while the pieces themselves are in text
// order. Each piece takes part with the level of its run, so a run cut by a row break is reordered
// within each row separately.
std::vector<int32_t> TFrameMultiline::VisualOrder(const std::vector<TPiece>& Pieces) const {
  std::vector<TBidiItem> items(Pieces.size());
  for (size_t i = 0; i < Pieces.size(); ++i) items[i].Level = Runs[static_cast<size_t>(Pieces[i].Run)].Level;
  std::vector<int32_t> order(Pieces.size());
  if (!items.empty()) BidiReorder(items.data(), 1, static_cast<int32_t>(items.size()), order.data());
  for (int32_t& o : order) --o;  // 0-based piece indices
  return order;
}

// Builds Rows from the current Runs and Width, so it must follow a change to either. The width is
// noted even when no rows are made, because Resize compares against it to decide whether to wrap
// again.
void TFrameMultiline::Wrap() {
  Rows.clear();
  WrappedWidth = Width;
  if (Width <= 0 || Runs.empty()) return;
  int32_t run = 0, offset = 0;
  const int32_t n = static_cast<int32_t>(Runs.size());
  while (run < n) {
    TRow row;
    row.Run = run;
    row.Offset = offset;
    // First is the 1-based position of the row's first character in the whole text. Code that
    // works with 0-based columns subtracts one from it.
    row.First = Runs[static_cast<size_t>(run)].Start + offset;
    int32_t nextRun = n, nextOffset = 0;
    FitRow(run, offset, Width, nextRun, nextOffset);
    // The pieces' widths; a piece cut by a row break is measured here once.
    for (int32_t j = run; j < n; ++j) {
      if (j == nextRun && nextOffset == 0) break;
      if (j > nextRun) break;
      const int32_t from = j == run ? offset : 0;
      const int32_t to = j == nextRun ? nextOffset : Runs[static_cast<size_t>(j)].Length;
      TTextElement* e = Elements[static_cast<size_t>(j)];
      const bool whole = from == 0 && to == Runs[static_cast<size_t>(j)].Length;
      row.Widths.push_back(whole ? Runs[static_cast<size_t>(j)].Width : (e ? e->GetRangeWidth(from + 1, to - from) : 0));
    }
    Rows.push_back(std::move(row));
    run = nextRun;
    offset = nextOffset;
  }
}

// Walks the runs as Wrap does but stores nothing, so a height for some other width can be asked
// for without disturbing the rows on display. Text without runs still counts as one row.
int32_t TFrameMultiline::CountRows(int32_t MaxWidth) {
  int32_t rows = 0, run = 0, offset = 0;
  const int32_t n = static_cast<int32_t>(Runs.size());
  while (run < n) {
    int32_t nextRun = n, nextOffset = 0;
    FitRow(run, offset, MaxWidth, nextRun, nextOffset);
    run = nextRun;
    offset = nextOffset;
    ++rows;
  }
  return std::max(1, rows);
}

// Runs come before rows, since rows refer to runs by index and use their widths.
void TFrameMultiline::SetText(const String& AText) {
  Text = AText;
  BuildRuns();
  Wrap();
  Invalidate();
}

// The division into runs does not depend on the font, so just the elements and their widths are
// made anew, followed by the rows that were fitted to the old widths.
void TFrameMultiline::SetFont(const TFontParams& AFont) {
  Font = AFont;
  MakeElements();
  Wrap();
  Invalidate();
}

void TFrameMultiline::SetWordWrap(bool Value) {
  if (WordWrap == Value) return;
  WordWrap = Value;
  Wrap();
  Invalidate();
}

// Start is 1-based and SelEnd is the position after the last selected character. The sum is taken
// in 64 bits, so a very large Count cannot overflow: for five characters, Start 3 with the largest
// Count gives 3 to 6.
void TFrameMultiline::SetSelection(int32_t Start, int32_t Count) {
  SelStart = std::clamp(Start, 1, GetLength() + 1);
  SelEnd = static_cast<int32_t>(std::min<int64_t>(int64_t(SelStart) + std::max(0, Count), GetLength() + 1));
  Invalidate();
}

String TFrameMultiline::GetSelText() const {
  const int32_t lo = std::min(SelStart, SelEnd), hi = std::max(SelStart, SelEnd);
  return Text.substr(static_cast<size_t>(lo - 1), static_cast<size_t>(hi - lo));
}

// Returns the text that was taken out, but leaves SelStart and SelEnd where they were. The memo
// corrects them afterwards when it applies its new selection to the lines.
String TFrameMultiline::ReplaceSelection(const String& NewText) {
  const int32_t lo = std::clamp(std::min(SelStart, SelEnd), 1, GetLength() + 1);
  const int32_t hi = std::clamp(std::max(SelStart, SelEnd), 1, GetLength() + 1);
  String removed = Text.substr(static_cast<size_t>(lo - 1), static_cast<size_t>(hi - lo));
  Text.replace(static_cast<size_t>(lo - 1), static_cast<size_t>(hi - lo), NewText);
  BuildRuns();
  Wrap();
  Invalidate();
  return removed;
}

// Looks for the first run starting after Position and steps back one. With runs starting at 1, 6
// and 7, position 6 gives run 1 and position 9 gives run 2. A position past the text gives the
// last run, and no runs at all give -1.
int32_t TFrameMultiline::FindRun(int32_t Position) const {
  if (Runs.empty()) return -1;
  auto it = std::upper_bound(Runs.begin(), Runs.end(), Position,
                             [](int32_t p, const TRun& r) { return p < r.Start; });
  if (it == Runs.begin()) return 0;
  return static_cast<int32_t>(it - Runs.begin()) - 1;
}

// Takes a 0-based column, unlike FindRun. With rows whose First is 1 and 11, column 9 is in row 0
// and column 10 in row 1. The end of the text belongs to the last row.
int32_t TFrameMultiline::RowOfChar(int32_t Position) const {
  if (Position >= GetLength() && !Rows.empty()) return static_cast<int32_t>(Rows.size()) - 1;
  int32_t row = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(Rows.size()); ++i)
    if (Rows[static_cast<size_t>(i)].First - 1 <= Position) row = i;
  return row;
}

// The run holding the character to the left of Position: on a run's first character that is the
// run before, and inside a run it is the run itself.
int32_t TFrameMultiline::RunBefore(int32_t Position) const {
  const int32_t r = FindRun(Position);
  if (r > 0 && Runs[static_cast<size_t>(r)].Start == Position) return r - 1;
  return r;
}

// The result may equal the number of runs, so callers compare it before indexing. It is -1 for an
// empty line, a case WordRight leaves earlier.
int32_t TFrameMultiline::RunAfter(int32_t Position) const {
  const int32_t r = FindRun(Position);
  return r < 0 ? -1 : r + 1;
}

// Both the run's own class and its resolved direction must be right to left. A run of another
// class that merely got that direction from its surroundings answers false.
bool TFrameMultiline::IsRightToLeftRun(int32_t Run) const {
  if (Run < 0 || Run >= static_cast<int32_t>(Runs.size())) return false;
  const TRun& r = Runs[static_cast<size_t>(Run)];
  return (r.Bidi.Class == bcR || r.Bidi.Class == bcAL) && r.Bidi.Direction == bcR;
}

// A piece covering its whole run borrows the run's stored element; a piece cut by a row break gets
// a new one. When Owned comes back true, the caller has to free the element.
TTextElement* TFrameMultiline::PieceElement(const TPiece& Piece, bool& Owned) {
  TTextElement* e = Elements[static_cast<size_t>(Piece.Run)];
  Owned = false;
  if (!e || (Piece.Offset == 0 && Piece.Length == Runs[static_cast<size_t>(Piece.Run)].Length)) return e;
  Owned = true;
  return e->CreateRangeElement(Piece.Offset + 1, Piece.Length);
}

// Returns a 0-based column, that is, the number of characters before the caret. EndOfRow tells the
// caller that this column lies at the end of a wrapped row, because the same column is also the
// start of the next row.
int32_t TFrameMultiline::CharAtPoint(const TPoint& ScreenPoint, bool& EndOfRow) {
  EndOfRow = false;
  if (Rows.empty()) return 0;
  const TPoint p = ScreenToClientPt(ScreenPoint);
  const int32_t lh = std::max(1, LineHeight());
  // A point above or below the text is moved to the first or last row instead of being refused, so
  // dragging outside the line still gives a column.
  const int32_t y = std::clamp(p.Y, 0, std::max(0, GetHeight(Width) - 1));
  const int32_t row = std::min(y / lh, static_cast<int32_t>(Rows.size()) - 1);
  const std::vector<TPiece> pieces = RowPieces(row);
  if (pieces.empty()) return 0;
  const std::vector<int32_t> order = VisualOrder(pieces);
  int32_t chosen = -1, chosenX = 0, bestDistance = INT32_MAX, x0 = 0;
  for (int32_t v : order) {
    const TPiece& piece = pieces[static_cast<size_t>(v)];
    if (p.X >= x0 && p.X < x0 + piece.Width) {
      chosen = v;
      chosenX = x0;
      break;
    }
    // When the point lies in no piece, the piece with the nearest edge is taken, and the leftmost
    // one wins a tie. This serves points left of the row or beyond its right end.
    const int32_t d = std::min(std::abs(p.X - x0), std::abs(p.X - (x0 + piece.Width)));
    if (d < bestDistance) {
      bestDistance = d;
      chosen = v;
      chosenX = x0;
    }
    x0 += piece.Width;
  }
  const TPiece& piece = pieces[static_cast<size_t>(chosen)];
  bool owned = false;
  TTextElement* e = PieceElement(piece, owned);
  int32_t boundary = 0;
  if (e) e->FindNearestBoundary(p.X - chosenX, boundary);
  if (owned) TRefObject::Free(e);
  // Start is 1-based, hence the minus one. A run starting at 7 with boundary 2 in an uncut piece
  // gives column 8: six characters before the run and two within it.
  const int32_t column = Runs[static_cast<size_t>(piece.Run)].Start + piece.Offset + boundary - 1;
  // The last piece is judged in text order, not by where it stands on the screen. The end of the
  // whole text is left out, since no further row follows it.
  EndOfRow = chosen + 1 == static_cast<int32_t>(pieces.size()) && boundary == piece.Length && column < GetLength();
  return column;
}

// Takes a 1-based Position up to one past the text and answers in the line's own coordinates. The
// rectangle covers the character at Position, and has no width at the end of the text. A position
// out of range gives an empty rectangle.
TRect TFrameMultiline::CaretRect(int32_t Position) {
  TRect r{0, 0, 0, 0};
  if (Runs.empty() || Rows.empty()) {
    // An empty paragraph still has a caret at its start.
    if (Position == 1) r.Bottom = LineHeight();
    return r;
  }
  if (Position < 1 || Position > GetLength() + 1) return r;
  int32_t row = 0;
  // The last row that starts at or before Position wins, so a position at a wrap point is shown at
  // the start of the lower row.
  for (int32_t i = 0; i < static_cast<int32_t>(Rows.size()); ++i)
    if (Rows[static_cast<size_t>(i)].First <= Position) row = i;
  const int32_t lh = LineHeight();
  r.Top = row * lh;
  r.Bottom = r.Top + lh;
  const int32_t target = Position > GetLength() ? static_cast<int32_t>(Runs.size()) - 1 : FindRun(Position);
  const std::vector<TPiece> pieces = RowPieces(row);
  const std::vector<int32_t> order = VisualOrder(pieces);
  int32_t x0 = 0;
  for (int32_t v : order) {
    const TPiece& piece = pieces[static_cast<size_t>(v)];
    const int32_t first = Runs[static_cast<size_t>(piece.Run)].Start + piece.Offset;
    if (piece.Run == target && Position >= first && Position <= first + piece.Length) {
      bool owned = false;
      TTextElement* e = PieceElement(piece, owned);
      const int32_t k = Position - first;
      if (e) {
        // In right-to-left text the edges come in falling order, so they are sorted: edges 40 and
        // 32 give a cell from 32 to 40.
        if (k < piece.Length) {
          const int32_t a = EdgeAt(e, k), b = EdgeAt(e, k + 1);
          r.Left = x0 + std::min(a, b);
          r.Right = x0 + std::max(a, b);
        } else {
          // At the end of the text there is no character to cover, so the caret stands at the
          // right-hand edge of the last character's cell.
          const int32_t a = EdgeAt(e, k - 1), b = EdgeAt(e, k);
          r.Left = r.Right = x0 + std::max(a, b);
        }
      }
      if (owned) TRefObject::Free(e);
      // Spaces hanging past the edge of a wrapped row have positions beyond Width. Clamping keeps
      // the caret inside the line there.
      if (WordWrap) {
        r.Left = std::clamp(r.Left, 0, Width);
        r.Right = std::clamp(r.Right, 0, Width);
      }
      return r;
    }
    x0 += piece.Width;
  }
  return r;
}

// Walks each row's pieces in screen order, adding up their widths to find x. A piece touched by
// the selection is drawn in three parts: the text left of the selection, the text right of it, and
// the selected stretch over its own background.
void TFrameMultiline::Paint(TDrawSurfaceEx* Surface) {
  TFrameControl::Paint(Surface);
  const int32_t lh = LineHeight();
  const int32_t selLo = std::min(SelStart, SelEnd), selHi = std::max(SelStart, SelEnd);
  TControlStyles* styles = GetStyles();
  for (int32_t row = 0; row < static_cast<int32_t>(Rows.size()); ++row) {
    const int32_t y = row * lh;
    const std::vector<TPiece> pieces = RowPieces(row);
    int32_t x = 0;
    for (int32_t v : VisualOrder(pieces)) {
      const TPiece& piece = pieces[static_cast<size_t>(v)];
      bool owned = false;
      TTextElement* e = PieceElement(piece, owned);
      if (!e) continue;
      const TRect cell{x, y, x + piece.Width, y + lh};
      const int32_t first = Runs[static_cast<size_t>(piece.Run)].Start + piece.Offset;
      const int32_t a = std::max(selLo, first), b = std::min(selHi, first + piece.Length);
      if (selLo == selHi || a >= b) {
        Surface->DrawText(e, TPoint{x, y}, cell);
      } else {
        // The edges are measured from the piece's start and may come out reversed in right-to-left
        // text, which the swap below corrects before the rectangles are built.
        int32_t sl = x + EdgeAt(e, a - first), sr = x + EdgeAt(e, b - first);
        if (sr < sl) std::swap(sl, sr);
        Surface->DrawText(e, TPoint{x, y}, TRect{cell.Left, y, sl, cell.Bottom});
        Surface->DrawText(e, TPoint{x, y}, TRect{sr, y, cell.Right, cell.Bottom});
        const TRect sel{sl, y, sr, cell.Bottom};
        TFontParams selFont = Font;
        if (styles) {
          selFont.Color = styles->SelFont.Color;
          Surface->FillRect(sel, styles->SelFill | 0xFF000000u);
        }
        // The whole piece is built again in the selection color and drawn from the same origin,
        // limited to the selected rectangle. This way the selected characters stand where the
        // unselected ones would have been.
        TTextElement* se = Frame ? Frame->CreateTextElement(Text, first, piece.Length, selFont,
                                                             RunTextFlags(Runs[static_cast<size_t>(piece.Run)].Bidi))
                                 : nullptr;
        if (se) Surface->DrawText(se, TPoint{x, y}, sel);
        TRefObject::Free(se);
      }
      if (owned) TRefObject::Free(e);
      x += piece.Width;
    }
  }
}

// A change in height alone keeps the rows. The memo's layout sets each line's bounds twice, and
// this test spares the second wrap.
void TFrameMultiline::Resize() {
  TFrameControl::Resize();
  if (Width != WrappedWidth) Wrap();
}

// The width of the text on one unbroken row, which the memo uses as the line's width while word
// wrap is off.
int32_t TFrameMultiline::GetWidth() {
  int32_t w = 0;
  for (const TRun& r : Runs) w += r.Width;
  return w;
}

// For the line's present width the existing rows are counted; for another width they are worked
// out without being stored. Empty text is still one row high, so an empty line in the memo keeps
// its place.
int32_t TFrameMultiline::GetHeight(int32_t ForWidth) {
  const int32_t lh = LineHeight();
  if (!WordWrap) return lh;
  if (ForWidth == Width) return lh * std::max<int32_t>(1, static_cast<int32_t>(Rows.size()));
  return lh * CountRows(ForWidth);
}

void TFrameMultiline::Cleanup() {
  FreeElements();
  Rows.clear();
  TFrameControl::Cleanup();
}

// ---------------------------------------------------------------------------
// The multi-line editor

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

// Three presses within this time make a triple click.
constexpr int64_t kTripleClickMs = 500;
// The caret blinks with a half period of this many milliseconds.
constexpr int64_t kMemoBlinkHalfMs = 500;
// Long ago: no click yet.
constexpr int64_t kNoClick = INT64_MIN / 4;

using namespace tqEditKeys;

// The two halves of a UTF-16 surrogate pair. The left and right caret moves use these tests to
// step over both halves at once.
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The text cut at its line breaks: CR LF and LF CR are one break each, as
// are a lone CR and a lone LF.
std::vector<String> SplitLines(const String& Text) {
  // Starts with one string, so the result is never empty, and a text ending in a break yields a
  // last empty piece. A CR LF, a lone LF and then "b" after "a" give "a", an empty string and "b".
  std::vector<String> out(1);
  for (size_t i = 0; i < Text.size(); ++i) {
    const char16_t c = Text[i];
    if (c != u'\r' && c != u'\n') {
      out.back().push_back(c);
      continue;
    }
    if (i + 1 < Text.size() && (Text[i + 1] == u'\r' || Text[i + 1] == u'\n') && Text[i + 1] != c) ++i;
    out.emplace_back();
  }
  return out;
}

}  // namespace

// ---- undo ----

TMemoUndo::TMemoUndo(TFrameMemo* AMemo) : Memo(AMemo) {
  Entries.reserve(4);
  // Slot 0 is a placeholder, so real steps start at index 1 and Count includes the placeholder.
  // Steps below Count can be undone; the RedoCount steps from Count on can be redone.
  Entries.emplace_back();
}

// Cutting the list to one entry keeps the placeholder slot that the counting relies on.
void TMemoUndo::Clear() {
  Entries.resize(1);
  Count = 1;
  RedoCount = 0;
  LastKind = ukNone;
}

// Must run before the text is changed, because it reads the selected text and its direction from
// the memo. Afterwards the entry holds where the change starts and the text needed to take it
// back; RecordCaret supplies the end.
void TMemoUndo::RecordEdit(const String& Text) {
  if (Locked || !Memo) return;
  const TMemoPos a = Memo->Anchor, c = Memo->Caret;
  const TMemoPos lo = std::min(a, c), hi = std::max(a, c);
  uint8_t kind = ukReplace;
  if (Text.empty()) {
    // The direction of a one-unit selection tells the two deletions apart. Anchor 5 with caret 4
    // is a backward deletion, and anchor 4 with caret 5 a forward one. A line break counts as one
    // unit here too.
    const int32_t oa = Memo->OffsetOf(a), oc = Memo->OffsetOf(c);
    if (oa - oc == 1) kind = ukBackDelete;
    else if (oc - oa == 1) kind = ukForwardDelete;
  }
  const bool deletion = kind == ukBackDelete || kind == ukForwardDelete;
  const bool lastDeletion = LastKind == ukBackDelete || LastKind == ukForwardDelete;
  // Edits in a row share one step: typing joins typing, and deletions join deletions of either
  // direction. A caret move in between sets LastKind to ukNone and so starts a new step. The test
  // on Count keeps the placeholder from being merged into.
  const bool merge = Count > 1 && ((LastKind == ukReplace && kind == ukReplace) || (lastDeletion && deletion));
  if (!merge) {
    // A new step: whatever could still be redone is gone.
    Entries.resize(static_cast<size_t>(Count));
    RedoCount = 0;
    Entries.push_back(TEntry{lo, lo, String()});
    ++Count;
  }
  TEntry& e = Entries[static_cast<size_t>(Count - 1)];
  const String selected = Memo->TextBetween(lo, hi);
  // Typing with nothing selected leaves the entry's text alone, so a merged step keeps what its
  // first edit replaced.
  if (kind == ukReplace && !selected.empty()) {
    e.Text = selected;
  } else if (kind == ukBackDelete) {
    // Backward deletion meets the characters in reverse, so new text goes in front: deleting "c"
    // and then "b" stores "bc". The start moves along with the caret.
    e.Start = e.End = c;
    e.Text = selected + e.Text;
  } else if (kind == ukForwardDelete) {
    // Forward deletion stays at one place and meets the characters in reading order, so new text
    // goes at the end.
    e.Start = e.End = a;
    e.Text += selected;
  }
  LastKind = kind;
}

// Called once the edit is done. Start to End then spans the inserted text, which is the range Undo
// has to select and replace.
void TMemoUndo::RecordCaret(const TMemoPos& Caret) {
  if (Locked || Count <= 1) return;
  Entries[static_cast<size_t>(Count - 1)].End = Caret;
}

// Ends merging when the user moves the caret or selects. Changes made as part of an edit do not
// get here, because the memo skips the call while Editing is set.
void TMemoUndo::SelectionChanged() {
  if (!Locked) LastKind = ukNone;
}

// An entry is swapped with the text rather than used up, so the same one serves both directions.
// After typing "abc" at the start it spans 0 to 3 with empty text; undoing removes that range and
// stores "abc" with the end at 0, and redoing inserts it again and sets the end back to 3.
bool TMemoUndo::Undo(bool Redo) {
  if (Locked || !Memo) return false;
  if (Redo ? RedoCount <= 0 : Count <= 1) return false;
  // The memo may go away under a listener of its change event; keep it.
  TRefPtr<TFrameMemo> memo = TRefPtr<TFrameMemo>::Share(Memo);
  // While locked, the replacement below is not recorded as a new edit and the caret moves do not
  // touch the entries.
  Locked = true;
  LastKind = ukUndo;
  const size_t index = static_cast<size_t>(Redo ? Count : Count - 1);
  const TEntry entry = Entries[index];
  memo->SetSel(entry.Start, entry.End);
  const String taken = memo->ReplaceSelection(entry.Text);
  Entries[index].End = memo->Caret;
  Entries[index].Text = taken;
  if (Redo) {
    ++Count;
    --RedoCount;
  } else {
    --Count;
    ++RedoCount;
  }
  Locked = false;
  return true;
}

// ---- the input client ----

void TTextMemoInputClient::SetSelection(const TTextRange& Range) {
  // The comparison has to come before the base class stores the new range. The memo is told of
  // real differences, and it answers by calling the base class version directly, so the two do not
  // call each other in circles.
  const bool differs = !SameRange(Range, Selection);
  TTextInputClient::SetSelection(Range);
  if (differs && Owner) Owner->SetSel(Owner->PosOfOffset(Range.StartPos), Owner->PosOfOffset(Range.EndPos));
}

// Start and Count are offsets over the whole text. The memo is held for the length of the call,
// because a listener of its change event might release it. A read-only memo refuses and reports
// false.
bool TTextMemoInputClient::ReplaceText(const String& Text, int32_t Start, int32_t Count) {
  if (!Owner || Owner->ReadOnly) return false;
  TRefPtr<TFrameMemo> memo = TRefPtr<TFrameMemo>::Share(Owner);
  // The current selection in either direction is kept as it is, so that
  // the undo list still sees which way a deletion went.
  if (!(RangeMin(Selection) == Start && RangeLength(Selection) == Count))
    SetSelection(MakeTextRangeLen(Start, Count));
  memo->ReplaceSelection(Text);
  return true;
}

void TTextMemoInputClient::GetText(String& Text, int32_t Start, int32_t Count) {
  Text.clear();
  if (!Owner) return;
  const int32_t n = Owner->TextLength();
  const int32_t from = std::clamp(Start, 0, n);
  // A negative Count reads to the end of the text. The lower bound is the start, so the range
  // cannot turn around.
  const int32_t to = std::clamp(Count < 0 ? n : Start + Count, from, n);
  // Read without moving the selection, so that the undo list's merging is
  // not ended by the input method looking at the text.
  Text = Owner->TextBetween(Owner->PosOfOffset(from), Owner->PosOfOffset(to));
}

int32_t TTextMemoInputClient::GetTextLength() { return Owner ? Owner->TextLength() : 0; }

// ---- the caret control ----

TFrameMemoCaret::TFrameMemoCaret(TDrawFrame* AFrame, TFrameMemo* AMemo) : TFrameControl(AFrame), Memo(AMemo) {
  // This value is far in the past, yet small enough that subtracting it from the clock does not
  // overflow, so the first press is not taken for a repeated one.
  LastClickTime = kNoClick;
}

// Begins a new blink period with the caret showing, so it stays visible while the user moves it.
void TFrameMemoCaret::RestartBlink() {
  BlinkStart = GetClockMs();
  if (!Shown) {
    Shown = true;
    Invalidate();
  }
}

void TFrameMemoCaret::Moved() {
  TFrameControl::Moved();
  RestartBlink();
}

// A tick asks for the next one only while the caret is visible. The chain ends when it is hidden
// and has to be started again here.
void TFrameMemoCaret::VisibleChanged() {
  TFrameControl::VisibleChanged();
  if (GetVisible()) {
    RestartBlink();
    ScheduleTick();
  }
}

// The state is worked out from the time since the blink began, not flipped at each tick, so late
// ticks do not upset the rhythm. At 1200 ms the division gives 2, which is even, so the caret
// shows.
void TFrameMemoCaret::DoTick() {
  if (GetVisible()) {
    const bool shown = ((GetClockMs() - BlinkStart) / kMemoBlinkHalfMs) % 2 == 0;
    if (shown != Shown) {
      Shown = shown;
      Invalidate();
    }
    ScheduleTick();
  }
  TFrameControl::DoTick();
}

void TFrameMemoCaret::Paint(TDrawSurfaceEx* Surface) {
  if (!Shown || !Surface || !Memo) return;
  const int32_t w = std::max(1, ScaleX(1));
  const int32_t x = (Width - w) / 2;
  Surface->FillRect(TRect{x, 0, x + w, Height}, InvertFColorA(Memo->Background) | 0xFF000000u);
}

// Tells the form services where composed text should appear and in what font. It runs after each
// caret update, so the last report is kept and an equal one is not sent again.
void TFrameMemoCaret::UpdateIme() {
  if (!Memo) return;
  TFormServices* fs = GetControlFormServices(Memo);
  if (!fs) return;
  TCompositionInfo info;
  info.Active = Memo->Focused;
  info.Position = ClientToScreen(0, 0);
  info.Font = Memo->Font;
  if (info.Active == ImeRecord.Active && info.Position == ImeRecord.Position &&
      SameFontParams(info.Font, ImeRecord.Font))
    return;
  ImeRecord = info;
  fs->UpdateComposition(ImeRecord);
}

// Moves this control to the caret's place, scrolls it into view and records the position for later
// vertical moves. With no lines yet, the height comes from the memo's font, since there is no line
// to ask.
void TFrameMemoCaret::UpdatePosition() {
  if (!Memo || !Memo->Panel) return;
  TRect r;
  int32_t lineHeight = 0;
  if (Memo->Lines.empty()) {
    TFontMetrics m;
    if (Frame) Frame->GetFontMetrics(m, Memo->Font);
    lineHeight = m.Height;
    r = TRect{0, 0, 0, lineHeight};
  } else {
    r = Memo->PosRect(Memo->Caret);
    lineHeight = Memo->Lines.front()->LineHeight();
  }
  const TPoint at = Memo->Panel->GetPosition();
  const int32_t w = ScaleX(3);
  // The control is wider than the bar it paints, and half its width is taken off so the bar lands
  // on the text position. Unscaled, x 40 gives a control from 39 to 42 with the bar drawn at 40.
  const int32_t left = at.X + r.Left - w / 2;
  SetBoundsRect(TRect{left, at.Y + r.Top, left + w, at.Y + r.Top + lineHeight});
  const TPoint s = Memo->Panel->ClientToScreen(r.Left, r.Top);
  Memo->ScrollRectIntoView(TRect{s.X, s.Y, s.X + std::max(1, r.Right - r.Left), s.Y + (r.Bottom - r.Top)},
                           Memo->InnerMargin);
  // A vertical move sets Keep beforehand, so passing through a short line does not lose the x it
  // started from. The flag serves one update, and other moves record the new position.
  if (Keep)
    Keep = false;
  else
    Remembered = Memo->Caret;
  UpdateIme();
}

// Extending keeps the anchor; otherwise anchor and caret both go to P. SetSel skips UpdatePosition
// when nothing changes, and since that is where Keep is normally cleared, it has to be cleared
// here in that case.
void TFrameMemoCaret::Place(const TMemoPos& P, bool Extend) {
  const TMemoPos before = Memo->Caret, anchorBefore = Memo->Anchor;
  Memo->SetSel(Extend ? Memo->Anchor : P, P);
  // A move that went nowhere places nothing: the remembered x stays for
  // the next move, whatever kind it is.
  if (Memo->Caret == before && Memo->Anchor == anchorBefore) Keep = false;
}

// Passes the spaces to the left and then the word before them, stopping at the word's start. In
// "one two", column 7 goes to 4 and column 4 goes to 0. From column 0 it goes to the end of the
// line above.
TMemoPos TFrameMemoCaret::WordLeft(const TMemoPos& P) {
  if (P.Col == 0) {
    if (P.Line == 0) return P;
    const int32_t line = P.Line - 1;
    return TMemoPos{Memo->Lines[static_cast<size_t>(line)]->GetLength(), line};
  }
  TFrameMultiline* l = Memo->Lines[static_cast<size_t>(P.Line)];
  int32_t i = l->RunBefore(P.Col + 1);
  if (i < 0) return TMemoPos{0, P.Line};
  const auto space = [&](int32_t k) { return l->Runs[static_cast<size_t>(k)].CharClass == TFrameMultiline::kSpaceClass; };
  int32_t passed = i;
  while (i >= 0 && space(i)) passed = i--;
  while (i >= 0 && !space(i)) passed = i--;
  return TMemoPos{l->Runs[static_cast<size_t>(passed)].Start - 1, P.Line};
}

// Starts at the run after the caret's own, passes the rest of the word and then the spaces, and
// stops where the next word begins. In "one two three", column 0 goes to 4. From column 3, already
// at the space, it passes "two" as well and lands at 8.
TMemoPos TFrameMemoCaret::WordRight(const TMemoPos& P) {
  TFrameMultiline* l = Memo->Lines[static_cast<size_t>(P.Line)];
  const int32_t len = l->GetLength();
  if (P.Col >= len) {
    if (P.Line + 1 >= Memo->GetLineCount()) return P;
    return TMemoPos{0, P.Line + 1};
  }
  const int32_t n = static_cast<int32_t>(l->Runs.size());
  const auto space = [&](int32_t k) { return l->Runs[static_cast<size_t>(k)].CharClass == TFrameMultiline::kSpaceClass; };
  int32_t i = l->RunAfter(P.Col + 1), passed = -1;
  bool sepPassed = false;
  while (i < n && !space(i)) passed = i++;
  while (i < n && space(i)) {
    passed = i++;
    sepPassed = true;
  }
  if (sepPassed) {
    const TFrameMultiline::TRun& r = l->Runs[static_cast<size_t>(passed)];
    return TMemoPos{r.Start - 1 + r.Length, P.Line};
  }
  // The walk ran to the line's end: through the offsets a column beyond the
  // line's length is the next line's start (the end of the last line).
  const int32_t reached = passed >= 0 ? len : P.Col;
  // With no space passed, the last run's length is added and the sum is held to one past the line.
  // In "one two", column 4 gives 4 + 3 = 7, the end of the line.
  const int32_t column = reached + (n > 0 ? l->Runs.back().Length : 0);
  return Memo->PosOfOffset(Memo->OffsetOf(TMemoPos{0, P.Line}) + std::min(column, len + 1));
}

// Moves by Delta pixels rather than by a line count, so rows of wrapped lines are stepped through
// one at a time. Above the first line the result is the start of the text, below the last line its
// end.
TMemoPos TFrameMemoCaret::Vertical(int32_t Delta) {
  const TRect caretRect = Memo->PosRect(Memo->Caret);
  // The remembered line may have been deleted since, in which case the caret's own x is used.
  const int32_t x = Remembered.Line < Memo->GetLineCount() ? Memo->PosRect(Remembered).Left : caretRect.Left;
  const int32_t y = caretRect.Top + Delta;
  const int32_t line = Memo->LineAtPoint(y);
  if (line < 0) return TMemoPos{0, 0};
  if (line >= Memo->GetLineCount()) return Memo->EndPos();
  TFrameMultiline* l = Memo->Lines[static_cast<size_t>(line)];
  bool endOfRow = false;
  int32_t col = l->CharAtPoint(Memo->Panel->ClientToScreen(x, y), endOfRow);
  // The end of a wrapped row is the next row's start: one back stays on it.
  if (endOfRow && col > 0) --col;
  return TMemoPos{col, line};
}

// Returns true when the key was dealt with, which includes keys that are deliberately without
// effect, such as a deletion in a read-only memo. Combinations with Alt are left to others.
bool TFrameMemoCaret::KeyDown(TKeyboardData& Key) {
  if (!Memo) return false;
  TFrameMemo* m = Memo;
  const uint8_t mods = ExtractModifierKeys(Key.Shift);
  const bool shift = (mods & ssShift) != 0;
  const bool ctrl = (mods & ssCtrl) != 0;
  if (mods & ssAlt) return false;
  // Makes the first line if there is none, so that the line lookup below has something to find.
  m->LineAt(0);
  const TMemoPos c = m->Caret;
  TFrameMultiline* line = m->Lines[static_cast<size_t>(c.Line)];
  const int32_t len = line->GetLength();
  // Steps over both halves of a surrogate pair together, so the caret does not stop inside a
  // character. At column 0 it crosses to the end of the line above.
  const auto left = [&](const TMemoPos& p) {
    if (p.Col == 0) return p.Line > 0 ? TMemoPos{m->Lines[static_cast<size_t>(p.Line - 1)]->GetLength(), p.Line - 1} : p;
    const String& t = m->Lines[static_cast<size_t>(p.Line)]->Text;
    const int32_t step =
        p.Col >= 2 && IsLow(t[static_cast<size_t>(p.Col - 1)]) && IsHigh(t[static_cast<size_t>(p.Col - 2)]) ? 2 : 1;
    return TMemoPos{p.Col - step, p.Line};
  };
  const auto right = [&](const TMemoPos& p) {
    const String& t = m->Lines[static_cast<size_t>(p.Line)]->Text;
    const int32_t n = static_cast<int32_t>(t.size());
    if (p.Col >= n) return p.Line + 1 < m->GetLineCount() ? TMemoPos{0, p.Line + 1} : p;
    const int32_t step =
        p.Col + 1 < n && IsHigh(t[static_cast<size_t>(p.Col)]) && IsLow(t[static_cast<size_t>(p.Col + 1)]) ? 2 : 1;
    return TMemoPos{p.Col + step, p.Line};
  };
  const int32_t lineHeight = std::max(1, line->LineHeight());
  // As handled here, 1 and 2 go one character left and right, 3 and 4 one row up and down, 5 and 6
  // one word, 7 and 8 to the row's start and end, 11 and 12 one page up and down, 13 and 14 to the
  // start and end of the text. 9 and 10 are passed on.
  switch (KeyToCaretCommand(Key.Key, Key.Shift)) {
    case 1: Place(left(c), shift); return true;
    case 2: Place(right(c), shift); return true;
    case 3:
    case 4:
    case 11:
    case 12: {
      const int32_t cmd = KeyToCaretCommand(Key.Key, Key.Shift);
      const int32_t page = m->ScrollBox && m->ScrollBox->Viewport ? m->ScrollBox->Viewport->Height : 0;
      // A page is at least one row, so the page keys still move the caret when the viewport is
      // very low or absent.
      const int32_t amount = cmd <= 4 ? lineHeight : std::max(page, lineHeight);
      const TMemoPos target = Vertical(cmd == 3 || cmd == 11 ? -amount : amount);
      // Has to be set before Place, because moving the caret updates its position at once and
      // would overwrite the remembered x.
      Keep = true;
      Place(target, shift);
      return true;
    }
    case 7: {
      if (c.Col == 0) return true;
      int32_t col = 0;
      // The character before the caret picks the row. With rows starting at columns 0 and 10,
      // column 12 goes to 10, and column 10 itself goes on to 0.
      if (!line->Rows.empty()) col = line->Rows[static_cast<size_t>(line->RowOfChar(c.Col - 1))].First - 1;
      Place(TMemoPos{col, c.Line}, shift);
      return true;
    }
    case 8: {
      if (c.Col >= len) return true;
      int32_t col = len;
      if (!line->Rows.empty() && c.Col + 1 < len) {
        // First is 1-based and the target is one column short of the next row's start, because
        // that start is drawn on the lower row. With rows starting at columns 0 and 10, column 3
        // goes to 11 - 2 = 9.
        const int32_t row = line->RowOfChar(c.Col + 1);
        if (row + 1 < static_cast<int32_t>(line->Rows.size()))
          col = line->Rows[static_cast<size_t>(row + 1)].First - 2;
      }
      Place(TMemoPos{col, c.Line}, shift);
      return true;
    }
    case 5: Place(WordLeft(c), shift); return true;
    case 6: Place(WordRight(c), shift); return true;
    case 13: Place(TMemoPos{0, 0}, shift); return true;
    case 14: Place(m->EndPos(), shift); return true;
    case 9:
    case 10: return false;
    default: break;
  }
  switch (Key.Key) {
    case vkTab: return false;
    case vkReturn:
      if (mods == 0) {
        m->InsertThroughClient(u"\r\n");
        m->ScrollToCaret(m->Caret);
      }
      return true;
    case vkBack:
    case vkDelete: {
      const bool del = Key.Key == vkDelete;
      if (del && mods == ssShift && !m->SelectionEmpty()) {
        m->RunCommand(ecCut);
        return true;
      }
      // Read-only: neither the text nor the selection changes.
      if (m->ReadOnly) return true;
      if (m->SelectionEmpty()) {
        const TMemoPos to = del ? (ctrl ? WordRight(c) : right(c)) : (ctrl ? WordLeft(c) : left(c));
        if (to == c) return true;
        // The deletion is made by selecting first, with the anchor at the old caret, which tells
        // the undo list its direction. Plain SetSel would end the merging, and each deleted
        // character would become a step of its own.
        m->SelectForEdit(c, to);
      }
      m->InsertThroughClient(String());
      return true;
    }
    default: break;
  }
  if (mods == ssCtrl && (Key.Key == vkInsert || Key.Key == vkC)) {
    m->CopySelection();
    return true;
  }
  if ((mods == ssShift && Key.Key == vkInsert) || (mods == ssCtrl && Key.Key == vkV)) {
    m->RunCommand(ecPaste);
    return true;
  }
  if (mods == ssCtrl && Key.Key == vkX) {
    m->RunCommand(ecCut);
    return true;
  }
  if (mods == ssCtrl && Key.Key == vkA) {
    m->SelectAll();
    return true;
  }
  if ((mods == ssCtrl || mods == (ssCtrl | ssShift)) && Key.Key == vkZ) {
    m->DoUndo(shift);
    return true;
  }
  if (mods == ssCtrl && Key.Key == vkY) {
    m->DoUndo(true);
    return true;
  }
  return ProcessKey(m->InputClient.get(), Key.Key, Key.Shift);
}

// The memo passes its mouse events here. It is held for the whole call, since setting focus or
// changing the selection may run listeners that release it.
void TFrameMemoCaret::MemoMouse(fu::TMouseData& Mouse) {
  if (!Memo) return;
  TRefPtr<TFrameMemo> m = TRefPtr<TFrameMemo>::Share(Memo);
  // The record's point is the memo's own; the screen point follows from it.
  const TPoint screen = m->ClientToScreen(Mouse.Pos.X, Mouse.Pos.Y);
  const uint8_t mods = Mouse.GetShiftState();
  // Selects the run under the mouse, then notes the time and place so that a further press there
  // can be recognized as a triple click.
  const auto selectRun = [&] {
    const TMemoPos p = m->PosAtScreenPoint(screen);
    if (p.Line < m->GetLineCount()) {
      TFrameMultiline* l = m->Lines[static_cast<size_t>(p.Line)];
      if (!l->Runs.empty()) {
        // The character under the mouse: the one left of the nearest
        // boundary when the point lies left of that boundary.
        int32_t ch = p.Col;
        const TPoint local = m->Panel->ScreenToClientPt(screen);
        if (ch > 0 && (ch >= l->GetLength() || local.X < m->PosRect(p).Left)) --ch;
        const TFrameMultiline::TRun& r = l->Runs[static_cast<size_t>(l->FindRun(ch + 1))];
        const int32_t a = m->OffsetOf(TMemoPos{r.Start - 1, p.Line});
        m->InputClient->SetSelection(MakeTextRange(a, a + r.Length));
      }
    }
    LastClickTime = GetClockMs();
    LastClickPoint = screen;
    ClickCount = 0;
  };
  switch (Mouse.Kind) {
    case fu::fmDown: {
      m->SetFocus();
      if (Mouse.Button != 1) break;
      // A press soon after a run was selected, at the very same point, selects the whole text. The
      // time is then reset, so a quick fourth press counts as a plain click.
      if (GetClockMs() - LastClickTime < kTripleClickMs) {
        if (ClickCount == 0 && screen == LastClickPoint) {
          m->SelectAll();
          LastClickTime = kNoClick;
          break;
        }
        if (ClickCount == 0)
          ++ClickCount;
        else
          selectRun();
      }
      const TMemoPos p = m->PosAtScreenPoint(screen);
      const int32_t o = m->OffsetOf(p);
      // With Shift the existing anchor stays and the selection grows to the point; otherwise both
      // ends go to the point.
      const int32_t anchor = mods == ssShift ? m->OffsetOf(m->Anchor) : o;
      m->InputClient->SetSelection(MakeTextRange(anchor, o));
      break;
    }
    case fu::fmDoubleClick:
      m->SetFocus();
      if (Mouse.Button == 1) selectRun();
      break;
    case fu::fmMove:
      if (Mouse.Captured && Mouse.CaptureButton == 1 && (Mouse.State & fu::fsLeft)) {
        const int32_t o = m->OffsetOf(m->PosAtScreenPoint(screen));
        m->InputClient->SetSelection(MakeTextRange(m->OffsetOf(m->Anchor), o));
      }
      break;
    case fu::fmWheel: {
      TFrameScrollBox* box = m->ScrollBox;
      if (!box || !box->Content || !box->Viewport || !Claim(Mouse.Wheel, m.get())) break;
      const bool horizontal = mods == ssAlt;
      const int32_t step = horizontal ? box->HorzSteps.X : box->VertSteps.X;
      const int32_t notches = Mouse.Wheel.DeltaY != 0 ? Mouse.Wheel.DeltaY : Mouse.Wheel.DeltaX;
      const TPoint at = box->Content->GetPosition();
      if (horizontal) {
        // The content's position runs from a negative limit up to 0. Content 260 wide in a
        // viewport of 100 may go down to -160, and content that fits gives a limit of 0 and does
        // not move.
        const int32_t lo = std::min(0, box->Viewport->Width - box->Content->Width);
        box->Content->SetPosition(std::clamp(at.X + notches * step, lo, 0), at.Y);
      } else {
        const int32_t lo = std::min(0, box->Viewport->Height - box->Content->Height);
        box->Content->SetPosition(at.X, std::clamp(at.Y + notches * step, lo, 0));
      }
      break;
    }
    default: break;
  }
}

// ---- the memo ----

TFrameMemo::TFrameMemo(TDrawFrame* AFrame) : TFrameControl(AFrame) {
  TControlStyles* styles = GetStyles();
  if (styles) Font = styles->TxtFont;
  TabStop = true;
  // The scroll box's content carries both the panel that parents the lines and the caret control.
  // They scroll together, and caret positions are the panel's position plus the place within it.
  ScrollBox = CreateFrameScrollBox(CreateChildFrame(), u"memoscroll");
  ScrollBox->Content->SetColor(0);
  // A scroll bar coming or going changes the viewport without the memo itself being resized.
  // HandleEvent lays the text out again on this event.
  ScrollBox->Viewport->GetEvents()->AddHandler(fc::fcResize, this);
  Panel = new TFramePanel(ScrollBox->CreateChildFrame());
  Panel->MouseMode = 0;
  Border = new TFrameBorder(CreateChildFrame());
  Border->SetStyle(fbSunken);
  Border->SetSides(bdLeft | bdTop | bdRight | bdBottom);
  Border->SetBorderWidth(1);
  // On the scroll box's content after the lines' panel, so that it is drawn
  // over the text.
  CaretControl = new TFrameMemoCaret(ScrollBox->CreateChildFrame(), this);
  CaretControl->SetVisible(false);
  UndoList = MakeRef<TMemoUndo>(this);
  SetBackgroundColor(styles ? (styles->TxtFill | 0xFF000000u) : 0xFFFFFFFFu);
  InputClient = MakeRef<TTextMemoInputClient>(this);
}

TFrameMemo* CreateFrameMemo(TDrawFrame* AFrame, const String& Name) {
  auto* m = new TFrameMemo(AFrame);
  m->SetName(Name);
  return m;
}

// Destroying is set first, so events and layout requests arising during the teardown return at
// once instead of touching lines already freed.
void TFrameMemo::Cleanup() {
  Destroying = true;
  ContextMenu.reset();
  if (InputClient) {
    SetControlTextInput(this, InputClient.get(), false);
    // Others may still hold references to the client, so its way back to the memo is cut before
    // this reference is dropped. The undo list and the caret control are cut off in the same way.
    InputClient->Owner = nullptr;
    InputClient.reset();
  }
  if (UndoList) UndoList->Memo = nullptr;
  UndoList.reset();
  for (TFrameMultiline*& l : Lines) TRefObject::Free(std::exchange(l, nullptr));
  Lines.clear();
  if (CaretControl) CaretControl->Memo = nullptr;
  CaretControl = nullptr;
  Panel = nullptr;
  ScrollBox = nullptr;
  Border = nullptr;
  TFrameControl::Cleanup();
}

TFrameMultiline* TFrameMemo::GetLine(int32_t Index) const {
  if (Index < 0 || Index >= GetLineCount()) return nullptr;
  return Lines[static_cast<size_t>(Index)];
}

// Never returns null: an empty memo gets its first line here, and an index out of range is moved
// to the nearest line.
TFrameMultiline* TFrameMemo::LineAt(int32_t Index) {
  if (Lines.empty()) NewLine(0, String());
  return Lines[static_cast<size_t>(std::clamp(Index, 0, GetLineCount() - 1))];
}

// Font and wrap mode are set before the text, so the text is measured once with the right
// settings. The line has no proper place yet; callers follow up with Changed, which leads to a
// layout.
TFrameMultiline* TFrameMemo::NewLine(int32_t Index, const String& Text) {
  TFrameMultiline* l = CreateFrameMultiline(Panel->CreateChildFrame());
  l->SetFont(Font);
  l->SetWordWrap(WordWrap);
  l->SetText(Text);
  Lines.insert(Lines.begin() + std::clamp(Index, 0, GetLineCount()), l);
  return l;
}

int32_t TFrameMemo::OffsetOf(const TMemoPos& P) const {
  int32_t off = 0;
  const int32_t n = GetLineCount();
  for (int32_t i = 0; i < std::min(P.Line, n); ++i) off += Lines[static_cast<size_t>(i)]->GetLength() + 1;
  if (P.Line < n) off += std::clamp(P.Col, 0, Lines[static_cast<size_t>(P.Line)]->GetLength() + 1);
  return off;
}

TMemoPos TFrameMemo::PosOfOffset(int32_t Offset) const {
  int32_t off = std::max(0, Offset);
  const int32_t n = GetLineCount();
  for (int32_t i = 0; i < n; ++i) {
    const int32_t len = Lines[static_cast<size_t>(i)]->GetLength();
    if (off <= len) return TMemoPos{off, i};
    if (i + 1 == n) return TMemoPos{len, i};
    off -= len + 1;
  }
  return TMemoPos{0, 0};
}

// Counts one unit for each break, while GetText writes two characters for it. For "abc" and "de"
// this is 6, but GetText returns 7 characters, so the two must not be mixed.
int32_t TFrameMemo::TextLength() const {
  if (Lines.empty()) return 0;
  int32_t n = GetLineCount() - 1;
  for (TFrameMultiline* l : Lines) n += l->GetLength();
  return n;
}

TMemoPos TFrameMemo::Clamp(const TMemoPos& P) const {
  if (Lines.empty()) return TMemoPos{0, 0};
  const int32_t line = std::clamp(P.Line, 0, GetLineCount() - 1);
  return TMemoPos{std::clamp(P.Col, 0, Lines[static_cast<size_t>(line)]->GetLength()), line};
}

TMemoPos TFrameMemo::EndPos() const {
  if (Lines.empty()) return TMemoPos{0, 0};
  return TMemoPos{Lines.back()->GetLength(), GetLineCount() - 1};
}

// The ends may come in either order and are clamped first, so the substring calls stay within the
// lines.
String TFrameMemo::TextBetween(const TMemoPos& From, const TMemoPos& To) const {
  if (Lines.empty()) return String();
  const TMemoPos a = Clamp(std::min(From, To)), b = Clamp(std::max(From, To));
  const String& first = Lines[static_cast<size_t>(a.Line)]->Text;
  if (a.Line == b.Line) return first.substr(static_cast<size_t>(a.Col), static_cast<size_t>(b.Col - a.Col));
  String out = first.substr(static_cast<size_t>(a.Col));
  for (int32_t i = a.Line + 1; i < b.Line; ++i) out += u"\r\n" + Lines[static_cast<size_t>(i)]->Text;
  out += u"\r\n" + Lines[static_cast<size_t>(b.Line)]->Text.substr(0, static_cast<size_t>(b.Col));
  return out;
}

String TFrameMemo::GetSelText() const { return TextBetween(Anchor, Caret); }
String TFrameMemo::GetText() const { return TextBetween(TMemoPos{0, 0}, EndPos()); }

// Splits the memo's selection among the lines and turns 0-based columns into the lines' 1-based
// positions. Lines outside it get an empty selection at their start.
void TFrameMemo::ApplyLineSelections() {
  const TMemoPos lo = std::min(Anchor, Caret), hi = std::max(Anchor, Caret);
  for (int32_t i = 0; i < GetLineCount(); ++i) {
    TFrameMultiline* l = Lines[static_cast<size_t>(i)];
    const int32_t len = l->GetLength();
    int32_t from = 0, count = 0;
    if (lo != hi && i >= lo.Line && i <= hi.Line) {
      from = i == lo.Line ? lo.Col : 0;
      // On lines before the last one the break is counted as selected too, and is cut off again by
      // the limit. Selecting from column 2 in a line of five gives a count of 4, and the stored
      // range is 3 to 6.
      count = (i == hi.Line ? hi.Col : len + 1) - from;
    }
    // Only lines whose share changes are touched (and repainted).
    const int32_t start = std::clamp(from + 1, 1, len + 1);
    // Repeats the clamping done in the line's SetSelection. The comparison works only as long as
    // both give the same numbers.
    const int32_t end = std::min(start + std::max(0, count), len + 1);
    if (l->SelStart != start || l->SelEnd != end) l->SetSelection(from + 1, count);
  }
}

// The central place for selection changes: it clamps the ends, then passes them to the lines, the
// undo list, the input client and the caret control. Anchor and Caret are stored first because all
// of those read them.
void TFrameMemo::SetSel(const TMemoPos& AAnchor, const TMemoPos& ACaret) {
  const TMemoPos a = Clamp(AAnchor), c = Clamp(ACaret);
  const bool changed = a != Anchor || c != Caret;
  Anchor = a;
  Caret = c;
  ApplyLineSelections();
  // Sent even when nothing changed, as long as the memo has focus. FocusChanged depends on this to
  // announce the selection when focus arrives.
  if (Focused) FireEvent(kMemoSelectionChangedEvent);
  if (!changed) return;
  if (UndoList && !Editing) UndoList->SelectionChanged();
  // Calls the base class version by name, since the client's own override would call back into
  // this method.
  if (InputClient) InputClient->TTextInputClient::SetSelection(MakeTextRange(OffsetOf(a), OffsetOf(c)));
  if (CaretControl) CaretControl->UpdatePosition();
}

// Changes the selection as part of an edit. The Editing flag keeps the undo list from treating it
// as a caret move by the user.
void TFrameMemo::SelectForEdit(const TMemoPos& AAnchor, const TMemoPos& ACaret) {
  Editing = true;
  SetSel(AAnchor, ACaret);
  Editing = false;
}

void TFrameMemo::SelectAll() {
  if (InputClient) InputClient->SetSelection(MakeTextRange(0, TextLength()));
}

// Expects both ends clamped and in order, as ReplaceSelection prepares them. Deleting from column
// 1 of "abc" to column 2 of "def" leaves "af" and returns "bc" and "de" joined by a CR, which
// SplitLines reads as one break when undo puts it back.
String TFrameMemo::DeleteRange(const TMemoPos& From, const TMemoPos& To) {
  TFrameMultiline* first = Lines[static_cast<size_t>(From.Line)];
  if (From.Line == To.Line) {
    first->SetSelection(From.Col + 1, To.Col - From.Col);
    return first->ReplaceSelection(String());
  }
  TFrameMultiline* last = Lines[static_cast<size_t>(To.Line)];
  String removed = first->Text.substr(static_cast<size_t>(From.Col));
  for (int32_t i = From.Line + 1; i < To.Line; ++i) removed += u"\r" + Lines[static_cast<size_t>(i)]->Text;
  removed += u"\r" + last->Text.substr(0, static_cast<size_t>(To.Col));
  // The rest of the last line is copied before that line is freed, and then takes the place of the
  // removed part in the first line.
  const String tail = last->Text.substr(static_cast<size_t>(To.Col));
  first->SetSelection(From.Col + 1, first->GetLength() - From.Col);
  first->ReplaceSelection(tail);
  for (int32_t i = From.Line + 1; i <= To.Line; ++i) TRefObject::Free(Lines[static_cast<size_t>(i)]);
  Lines.erase(Lines.begin() + From.Line + 1, Lines.begin() + To.Line + 1);
  return removed;
}

// Returns the inserted length in offset units, with each break counted once, so that the caller
// can add it to an offset. "x", a CR LF and "y" give 3, not 4.
int32_t TFrameMemo::InsertText(const TMemoPos& At, const String& Text) {
  const std::vector<String> pieces = SplitLines(Text);
  TFrameMultiline* line = LineAt(At.Line);
  int32_t units = static_cast<int32_t>(pieces.size()) - 1;
  for (const String& p : pieces) units += static_cast<int32_t>(p.size());
  if (pieces.size() == 1) {
    line->SetSelection(At.Col + 1, 0);
    line->ReplaceSelection(pieces[0]);
    return units;
  }
  // The text after the insertion point moves behind the last inserted piece, so it ends up on the
  // last new line.
  const String tail = line->Text.substr(static_cast<size_t>(At.Col));
  line->SetSelection(At.Col + 1, line->GetLength() - At.Col);
  line->ReplaceSelection(pieces[0]);
  for (size_t k = 1; k < pieces.size(); ++k)
    NewLine(At.Line + static_cast<int32_t>(k), k + 1 == pieces.size() ? pieces[k] + tail : pieces[k]);
  return units;
}

// The order of the steps matters: the undo list reads the old text first, then the text changes,
// then the caret moves, then the undo list learns where the change ends, and the layout comes
// last. The removed text is returned, which is what lets an undo step turn into a redo step.
String TFrameMemo::ReplaceSelection(const String& Text) {
  if (!Panel) return String();
  // An empty text over an empty selection changes nothing and records no
  // step.
  if (Text.empty() && SelectionEmpty()) return String();
  TRefPtr<TFrameMemo> self = TRefPtr<TFrameMemo>::Share(this);
  LineAt(0);
  Anchor = Clamp(Anchor);
  Caret = Clamp(Caret);
  const TMemoPos lo = std::min(Anchor, Caret), hi = std::max(Anchor, Caret);
  if (UndoList) UndoList->RecordEdit(Text);
  String removed;
  if (lo != hi) removed = DeleteRange(lo, hi);
  const int32_t units = Text.empty() ? 0 : InsertText(lo, Text);
  // Lines above the start are untouched by the edit, so the offset of lo is still right and the
  // caret goes just behind the inserted text.
  const int32_t offset = OffsetOf(lo) + units;
  Editing = true;
  // The client passes on only a range that differs from the one it holds. SetSel is therefore
  // called directly as well, for an equal range or when there is no client.
  if (InputClient) InputClient->SetSelection(MakeTextRange(offset, offset));
  const TMemoPos at = PosOfOffset(offset);
  SetSel(at, at);
  Editing = false;
  if (UndoList) UndoList->RecordCaret(Caret);
  Changed(0);
  return removed;
}

// Adds whole lines before line Index; an Index equal to the line count appends. In an empty memo
// the text goes in as an ordinary edit, which can be undone.
bool TFrameMemo::InsertParagraph(int32_t Index, const String& Text) {
  if (!Panel || Index < 0 || Index > GetLineCount()) return false;
  // Holds back the layout until EndUpdate, by which time the anchor and caret have been moved to
  // their new lines.
  BeginUpdate();
  if (Lines.empty()) {
    ReplaceSelection(Text);
  } else {
    // A text with breaks becomes several lines, so that no line ever holds
    // a break.
    const std::vector<String> pieces = SplitLines(Text);
    const int32_t added = static_cast<int32_t>(pieces.size());
    for (int32_t k = 0; k < added; ++k) NewLine(Index + k, pieces[static_cast<size_t>(k)]);
    Changed(0);
    TMemoPos a = Anchor, c = Caret;
    if (a.Line >= Index) a.Line += added;
    if (c.Line >= Index) c.Line += added;
    // Recorded steps point at lines that moved: they cannot be undone.
    if (UndoList) UndoList->Clear();
    SetSel(a, c);
  }
  EndUpdate();
  return true;
}

// The size of UpdateLock is the nesting depth, and a negative sign means that a change is waiting.
// Nested calls therefore move away from zero on whichever side they are.
void TFrameMemo::BeginUpdate() {
  if (UpdateLock >= 0)
    ++UpdateLock;
  else
    --UpdateLock;
}

// Trace of two levels: begin gives 1, a change makes it -1, an inner begin -2, the inner end -1.
// The Changed call there sees a nonzero lock and returns, and the outer end reaches 0 and lets the
// change through.
void TFrameMemo::EndUpdate() {
  const bool waiting = UpdateLock < 0;
  if (UpdateLock > 0)
    --UpdateLock;
  else if (UpdateLock < 0)
    ++UpdateLock;
  if (waiting) Changed(0);
}

// While locked, a change is just marked by turning the sign, so several changes lead to one layout
// and one event.
void TFrameMemo::Changed(int64_t Value) {
  if (UpdateLock != 0) {
    if (UpdateLock > 0) UpdateLock = -UpdateLock;
    return;
  }
  Relayout();
  // Scrolling has to wait for the new layout, because the caret's place is taken from the lines'
  // bounds.
  if (ScrollPending) ScrollToCaret(Caret);
  ScrollPending = false;
  TFrameControl::Changed(Value);
}

// Stacks the lines from top to bottom and sizes the panel and the scroll content around them. It
// does nothing once teardown has begun.
void TFrameMemo::Relayout() {
  if (Destroying || !ScrollBox || !Panel || !ScrollBox->Viewport || !ScrollBox->Content) return;
  // Sizing the content may add or remove a scroll bar, which resizes the
  // viewport and asks for another layout: that one runs here, a few times at
  // most, so that a bar that comes and goes cannot loop.
  if (Relayouting) {
    RelayoutAgain = true;
    return;
  }
  Relayouting = true;
  for (int32_t pass = 0; pass < 3; ++pass) {
    RelayoutAgain = false;
    double fx = 1, fy = 1;
    GetScaleFactors(fx, fy);
    const int32_t mx = static_cast<int32_t>(InnerMargin.X * fx), my = static_cast<int32_t>(InnerMargin.Y * fy);
    Panel->SetPosition(mx, my);
    const int32_t wrapWidth = std::max(0, ScrollBox->Viewport->Width - static_cast<int32_t>(2 * InnerMargin.X * fx));
    int32_t y = 0, w = 0;
    for (TFrameMultiline* l : Lines) {
      const int32_t lw = WordWrap ? wrapWidth : l->GetWidth();
      // The width is set first with no height, since that makes the line wrap. Its height is then
      // known from the rows and goes into the second call.
      l->SetBoundsRect(TRect{0, y, lw, y});
      const int32_t lh = l->GetHeight(lw);
      l->SetBoundsRect(TRect{0, y, lw, y + lh});
      y += lh;
      w = std::max(w, lw);
    }
    Panel->SetSize(w, y);
    ScrollBox->Content->SetSize(w + 2 * mx, y + 2 * my);
    if (!Lines.empty()) ScrollBox->SetScrollSteps(std::max(1, Lines.front()->LineHeight()), ScrollBox->VertSteps.Y);
    if (!RelayoutAgain) break;
  }
  Relayouting = false;
  // The lines may have moved even though the caret's line and column did not, so the caret control
  // is placed again.
  if (CaretControl) CaretControl->UpdatePosition();
}

// Lines lie under one another without gaps, so the first whose bottom is below the point holds it.
// The results -1 and the line count mean above and below the text, and callers test for both.
int32_t TFrameMemo::LineAtPoint(int32_t PanelY) const {
  if (PanelY < 0) return -1;
  for (int32_t i = 0; i < GetLineCount(); ++i) {
    const TRect r = Lines[static_cast<size_t>(i)]->GetBoundsRect();
    if (PanelY < r.Bottom) return i;
  }
  return GetLineCount();
}

TMemoPos TFrameMemo::PosAtScreenPoint(const TPoint& ScreenPoint) {
  if (!Panel || Lines.empty()) return TMemoPos{0, 0};
  const TPoint p = Panel->ScreenToClientPt(ScreenPoint);
  const int32_t line = LineAtPoint(p.Y);
  if (line < 0) return TMemoPos{0, 0};
  if (line >= GetLineCount()) return EndPos();
  bool endOfRow = false;
  return TMemoPos{Lines[static_cast<size_t>(line)]->CharAtPoint(ScreenPoint, endOfRow), line};
}

// Answers in the panel's coordinates, while CaretRect answers in the line's. The position is
// clamped, so one left over from before an edit still gives a usable place.
TRect TFrameMemo::PosRect(const TMemoPos& P) {
  if (Lines.empty()) return TRect{0, 0, 0, 0};
  const TMemoPos p = Clamp(P);
  TFrameMultiline* l = Lines[static_cast<size_t>(p.Line)];
  TRect r = l->CaretRect(p.Col + 1);
  // At the start of a right-to-left run the caret stands at its right edge.
  const int32_t run = l->FindRun(p.Col + 1);
  if (run >= 0 && l->IsRightToLeftRun(run) && l->Runs[static_cast<size_t>(run)].Start == p.Col + 1)
    r.Left = r.Right;
  const TPoint at = l->GetPosition();
  return TRect{at.X + r.Left, at.Y + r.Top, at.X + r.Right, at.Y + r.Bottom};
}

// Moves the content as little as needed to show the rectangle, and not at all if it is already
// fully visible. The content's position is zero or negative while scrolled, so its negation is the
// visible part's origin.
void TFrameMemo::ScrollRectIntoView(const TRect& ScreenRect, const TPoint& Margin) {
  if (!ScrollBox || !ScrollBox->Content || !ScrollBox->Viewport) return;
  TFramePanel* content = ScrollBox->Content;
  const TPoint at = content->GetPosition();
  int32_t x = at.X, y = at.Y;
  const int32_t vw = ScrollBox->Viewport->Width, vh = ScrollBox->Viewport->Height;
  const TPoint tl = content->ScreenToClient(ScreenRect.Left, ScreenRect.Top);
  const TRect a{tl.X, tl.Y, tl.X + (ScreenRect.Right - ScreenRect.Left), tl.Y + (ScreenRect.Bottom - ScreenRect.Top)};
  const TRect v{-x, -y, -x + vw, -y + vh};
  if (a.Left >= v.Left && a.Top >= v.Top && a.Right <= v.Right && a.Bottom <= v.Bottom) return;
  const int32_t mx = Margin.X, my = Margin.Y;
  // With a viewport height of 100, a margin of 2 and a rectangle ending at 170, y becomes 100 - 4
  // - 170 = -74, which shows 74 to 174.
  if (a.Bottom > v.Bottom) y = vh - 2 * my - a.Bottom;
  // Tested after the bottom edge, so the top wins when the rectangle is higher than the viewport.
  // The left edge wins over the right in the same way.
  if (a.Top < v.Top) y = my - a.Top;
  if (a.Right > v.Right) x = vw - 2 * mx - a.Right;
  if (a.Left < v.Left) x = mx - a.Left;
  const int32_t dx = content->Width - vw, dy = content->Height - vh;
  if (x == -mx) x = 0;
  if (y == -2 * my) y = 0;
  if (x == mx + 1 - dx) x = -dx;
  // A scroll distance smaller than the margin is dropped, so the margin itself shows at the start
  // of the text instead of being partly cut.
  if (x > -mx) x = 0;
  if (y > -my) y = 0;
  // Content smaller than the viewport stays at the start. The same holds below for a direction
  // whose scroll bar is absent or disabled.
  if (dx < 0) x = 0;
  if (dy < 0) y = 0;
  if (!ScrollBox->HorzBar || !ScrollBox->HorzBar->GetEnabled()) x = 0;
  if (!ScrollBox->VertBar || !ScrollBox->VertBar->GetEnabled()) y = 0;
  if (x != at.X || y != at.Y) content->SetPosition(x, y);
}

void TFrameMemo::ScrollToCaret(const TMemoPos& P) {
  if (!Panel) return;
  const TRect r = PosRect(P);
  const TPoint s = Panel->ClientToScreen(r.Left, r.Top);
  ScrollRectIntoView(TRect{s.X, s.Y, s.X + std::max(1, r.Right - r.Left), s.Y + (r.Bottom - r.Top)}, InnerMargin);
}

// The scroll is left as a request because Changed may be held back by an update lock; it is then
// carried out after the layout that finally runs.
void TFrameMemo::SetFont(const TFontParams& AFont) {
  Font = AFont;
  for (TFrameMultiline* l : Lines) l->SetFont(Font);
  ScrollPending = true;
  Changed(0);
  FireEvent(kMemoFontChangedEvent);
}

// The viewport is what shows the color. The stored value is also needed by the caret, which paints
// itself in the inverse.
void TFrameMemo::SetBackgroundColor(TFColorA Color) {
  Background = Color;
  if (ScrollBox && ScrollBox->Viewport) ScrollBox->Viewport->SetColor(Color);
}

void TFrameMemo::SetWordWrap(bool Value) {
  if (WordWrap == Value) return;
  WordWrap = Value;
  for (TFrameMultiline* l : Lines) l->SetWordWrap(Value);
  Changed(0);
}

void TFrameMemo::CopySelection() {
  if (Clipboard && !SelectionEmpty()) Clipboard->SetText(GetSelText());
}

// Uses the input client's own selection, so keyboard deletions and pasted text take the same route
// as text from an input method. An empty text deletes what is selected.
void TFrameMemo::InsertThroughClient(const String& Text) {
  if (ReadOnly || !InputClient) return;
  const TTextRange r = InputClient->Selection;
  InputClient->ReplaceText(Text, RangeMin(r), RangeLength(r));
}

void TFrameMemo::DoUndo(bool Redo) {
  if (ReadOnly || !UndoList) return;
  if (UndoList->Undo(Redo)) ScrollToCaret(Caret);
}

bool TFrameMemo::IsCommandEnabled(int32_t Id) {
  switch (Id) {
    case 0: return true;
    case ecUndo: return !ReadOnly && UndoList && UndoList->CanUndo();
    case ecRedo: return !ReadOnly && UndoList && UndoList->CanRedo();
    case ecCut:
    case ecCopy:
    case ecDelete: return !SelectionEmpty();
    case ecPaste: return Clipboard && !Clipboard->GetText().empty();
    case ecSelectAll: return TextLength() > 0;
    default: return false;
  }
}

// Commands that change the text leave the switch and scroll to the caret at the end; the others
// return directly. Cutting in a read-only memo still copies, but removes nothing.
void TFrameMemo::RunCommand(int32_t Id) {
  TRefPtr<TFrameMemo> self = TRefPtr<TFrameMemo>::Share(this);
  switch (Id) {
    case ecUndo: DoUndo(false); return;
    case ecRedo: DoUndo(true); return;
    case ecCut:
      CopySelection();
      if (!ReadOnly && !SelectionEmpty()) ReplaceSelection(String());
      break;
    case ecCopy: CopySelection(); return;
    case ecPaste:
      if (Clipboard) InsertThroughClient(SanitizeMultiLineText(Clipboard->GetText()));
      break;
    case ecDelete:
      if (!ReadOnly) ReplaceSelection(String());
      break;
    case ecSelectAll: SelectAll(); return;
    default: return;
  }
  ScrollToCaret(Caret);
}

bool TFrameMemo::ShowContextMenu(const TPoint& ScreenPoint) {
  return PopupEditContextMenu(
      GetControlFormServices(this), ScreenPoint, ContextMenu, ContextMenuIds,
      [this](int32_t Id) { return IsCommandEnabled(Id); }, [this](int32_t Id) { RunCommand(Id); });
}

void TFrameMemo::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameControl::HandleEvent(Sender, EventId, Param);
  if (Destroying) return;
  if (EventId == kMemoContextMenuEvent) {
    if (auto* desc = dynamic_cast<TMenuDesc*>(Sender)) RunCommand(desc->GetSelectedId());
    return;
  }
  // The viewport's width decides where lines wrap, so a change in it needs a new layout, and the
  // caret may then have left the visible part.
  if (EventId == fc::fcResize && ScrollBox && Sender == ScrollBox->Viewport) {
    Relayout();
    ScrollToCaret(Caret);
  }
}

// A wheel turn over a memo without focus is not taken, which leaves it for whatever lies around
// the memo.
int32_t TFrameMemo::HitTest(fu::TMouseData& Mouse) {
  if (Mouse.Kind == fu::fmWheel && !Focused) return 0;
  return PtInControl(Mouse.Pos.X, Mouse.Pos.Y) ? 1 : 0;
}

void TFrameMemo::MouseEvent(fu::TMouseData& Mouse) {
  TRefPtr<TFrameMemo> self = TRefPtr<TFrameMemo>::Share(this);
  TFrameControl::MouseEvent(Mouse);
  if (!GetEnabled()) return;
  Mouse.Cursor = crIBeam;
  if (CaretControl) CaretControl->MemoMouse(Mouse);
  if (Mouse.Kind == fu::fmUp && Mouse.Button == 4) ShowContextMenu(ClientToScreen(Mouse.Pos.X, Mouse.Pos.Y));
}

// The lines are not laid out here. Resizing the scroll box changes its viewport, and that event
// brings the layout about.
void TFrameMemo::Resize() {
  if (ScrollBox) ScrollBox->SetBoundsRect(TRect{0, 0, Width, Height});
  if (Border) Border->SetBoundsRect(TRect{0, 0, Width, Height});
  TFrameControl::Resize();
}

// The caret shows only with focus. The text input is attached or detached to match, and the last
// position update reports the new state to the input method.
void TFrameMemo::FocusChanged() {
  TFrameControl::FocusChanged();
  if (Destroying) return;
  if (CaretControl) {
    CaretControl->SetVisible(Focused);
    CaretControl->RestartBlink();
  }
  // Nothing moves here; the call is made for the selection event, which is sent while the memo has
  // focus.
  SetSel(Anchor, Caret);
  SetControlTextInput(this, InputClient.get(), Focused);
  if (CaretControl) CaretControl->UpdatePosition();
  Invalidate();
}

// Kind 1 goes to the caret control for editing keys, while kind 2 carries a typed character that
// replaces the selection. The memo is held because the change event may release it.
void TFrameMemo::KeyEvent(TKeyboardData& Key) {
  TRefPtr<TFrameMemo> self = TRefPtr<TFrameMemo>::Share(this);
  TFrameControl::KeyEvent(Key);
  if (Key.Kind == 1 && !Key.Handled && CaretControl) Key.Handled = CaretControl->KeyDown(Key);
  if (Key.Kind == 2 && !ReadOnly && IsTypedTextChar(Key.Key)) {
    ReplaceSelection(String(1, static_cast<char16_t>(Key.Key)));
    ScrollToCaret(Caret);
    Key.Handled = true;
  }
}

// Opens the context menu from the keyboard just below the caret, since there is no mouse position
// to use, and only if nothing else took the key.
void TFrameMemo::UnhandledKey(TKeyboardData& Key) {
  TFrameControl::UnhandledKey(Key);
  if (Key.Handled || Key.Kind != 1 || Key.Key != vkApps || !CaretControl) return;
  Key.Handled = ShowContextMenu(CaretControl->ClientToScreen(0, CaretControl->Height));
}
