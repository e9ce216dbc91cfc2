#include "widgets/tqFrameMemo.h"

#include <algorithm>
#include <cstdlib>

#include "controls/tqFrameControlStyles.h"

namespace {

bool IsSpaceSeparator(char16_t C) {
  return C == 0x20 || C == 0xA0 || C == 0x1680 || (C >= 0x2000 && C <= 0x200B) || C == 0x2028 || C == 0x2029 ||
         C == 0x202F || C == 0x3000;
}

// The caret x at a boundary of an element (0..Length).
int32_t EdgeAt(TTextElement* E, int32_t Boundary) { return E->GetCaretPos(Boundary).Left; }

}  // namespace

TFrameMultiline::TFrameMultiline(TDrawFrame* AFrame) : TFrameControl(AFrame) {
  if (Parent) Parent->GetFontParams(Font);
  Runs.reserve(4);
  Rows.reserve(4);
}

TFrameMultiline* CreateFrameMultiline(TDrawFrame* AFrame) { return new TFrameMultiline(AFrame); }

int32_t TFrameMultiline::LineHeight() {
  TFontMetrics m;
  if (Frame) Frame->GetFontMetrics(m, Font);
  return m.Height;
}

void TFrameMultiline::FreeElements() {
  for (TTextElement*& e : Elements) TRefObject::Free(std::exchange(e, nullptr));
  Elements.clear();
}

void TFrameMultiline::MakeElements() {
  FreeElements();
  Elements.reserve(Runs.size());
  for (TRun& r : Runs) {
    TTextElement* e = Frame ? Frame->CreateTextElement(Text, r.Start, r.Length, Font, RunTextFlags(r.Bidi)) : nullptr;
    Elements.push_back(e);
    r.Width = e ? e->GetTextWidth() : 0;
  }
}

void TFrameMultiline::BuildRuns() {
  FreeElements();
  Runs.clear();
  if (Text.empty()) return;
  SplitRunsByClass(Text, 1, GetLength(), [&](int32_t First, int32_t Length, const TBidiRunRecord& Bidi) {
    TRun r;
    r.Bidi = Bidi;
    r.Start = First;
    r.Length = Length;
    r.CharClass = IsSpaceSeparator(Text[static_cast<size_t>(First - 1)]) ? kSpaceClass : 0;
    Runs.push_back(r);
  });
  std::vector<TBidiItem> items = BidiItemsOf(Text);
  ResolveParagraph(items.data(), 1, GetLength(), bmLtrEmbed);
  for (TRun& r : Runs) {
    r.Level = items[static_cast<size_t>(r.Start - 1)].Level;
    r.Bidi.Direction = (r.Level & 1) ? bcR : bcL;
  }
  MakeElements();
}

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
    if (r.CharClass == kSpaceClass) breakAfter = j;
    if (sum + w > MaxWidth) break;
    sum += w;
  }
  NextOffset = 0;
  if (j >= n) {
    NextRun = n;
    return;
  }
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
  if (k == 0 && j == Run) k = 1;  // a row takes at least one character
  NextRun = j;
  NextOffset = from + k;
  if (NextOffset >= r.Length) {
    NextRun = j + 1;
    NextOffset = 0;
  }
}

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
    p.Width = i < row.Widths.size() ? row.Widths[i] : 0;
    pieces.push_back(p);
  }
  return pieces;
}

std::vector<int32_t> TFrameMultiline::VisualOrder(const std::vector<TPiece>& Pieces) const {
  std::vector<TBidiItem> items(Pieces.size());
  for (size_t i = 0; i < Pieces.size(); ++i) items[i].Level = Runs[static_cast<size_t>(Pieces[i].Run)].Level;
  std::vector<int32_t> order(Pieces.size());
  if (!items.empty()) BidiReorder(items.data(), 1, static_cast<int32_t>(items.size()), order.data());
  for (int32_t& o : order) --o;  // 0-based piece indices
  return order;
}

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

void TFrameMultiline::SetText(const String& AText) {
  Text = AText;
  BuildRuns();
  Wrap();
  Invalidate();
}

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

void TFrameMultiline::SetSelection(int32_t Start, int32_t Count) {
  SelStart = std::clamp(Start, 1, GetLength() + 1);
  SelEnd = static_cast<int32_t>(std::min<int64_t>(int64_t(SelStart) + std::max(0, Count), GetLength() + 1));
  Invalidate();
}

String TFrameMultiline::GetSelText() const {
  const int32_t lo = std::min(SelStart, SelEnd), hi = std::max(SelStart, SelEnd);
  return Text.substr(static_cast<size_t>(lo - 1), static_cast<size_t>(hi - lo));
}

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

int32_t TFrameMultiline::FindRun(int32_t Position) const {
  if (Runs.empty()) return -1;
  auto it = std::upper_bound(Runs.begin(), Runs.end(), Position,
                             [](int32_t p, const TRun& r) { return p < r.Start; });
  if (it == Runs.begin()) return 0;
  return static_cast<int32_t>(it - Runs.begin()) - 1;
}

int32_t TFrameMultiline::RowOfChar(int32_t Position) const {
  if (Position >= GetLength() && !Rows.empty()) return static_cast<int32_t>(Rows.size()) - 1;
  int32_t row = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(Rows.size()); ++i)
    if (Rows[static_cast<size_t>(i)].First - 1 <= Position) row = i;
  return row;
}

int32_t TFrameMultiline::RunBefore(int32_t Position) const {
  const int32_t r = FindRun(Position);
  if (r > 0 && Runs[static_cast<size_t>(r)].Start == Position) return r - 1;
  return r;
}

int32_t TFrameMultiline::RunAfter(int32_t Position) const {
  const int32_t r = FindRun(Position);
  return r < 0 ? -1 : r + 1;
}

bool TFrameMultiline::IsRightToLeftRun(int32_t Run) const {
  if (Run < 0 || Run >= static_cast<int32_t>(Runs.size())) return false;
  const TRun& r = Runs[static_cast<size_t>(Run)];
  return (r.Bidi.Class == bcR || r.Bidi.Class == bcAL) && r.Bidi.Direction == bcR;
}

TTextElement* TFrameMultiline::PieceElement(const TPiece& Piece, bool& Owned) {
  TTextElement* e = Elements[static_cast<size_t>(Piece.Run)];
  Owned = false;
  if (!e || (Piece.Offset == 0 && Piece.Length == Runs[static_cast<size_t>(Piece.Run)].Length)) return e;
  Owned = true;
  return e->CreateRangeElement(Piece.Offset + 1, Piece.Length);
}

int32_t TFrameMultiline::CharAtPoint(const TPoint& ScreenPoint, bool& EndOfRow) {
  EndOfRow = false;
  if (Rows.empty()) return 0;
  const TPoint p = ScreenToClientPt(ScreenPoint);
  const int32_t lh = std::max(1, LineHeight());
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
  const int32_t column = Runs[static_cast<size_t>(piece.Run)].Start + piece.Offset + boundary - 1;
  EndOfRow = chosen + 1 == static_cast<int32_t>(pieces.size()) && boundary == piece.Length && column < GetLength();
  return column;
}

TRect TFrameMultiline::CaretRect(int32_t Position) {
  TRect r{0, 0, 0, 0};
  if (Runs.empty() || Rows.empty()) {
    // An empty paragraph still has a caret at its start.
    if (Position == 1) r.Bottom = LineHeight();
    return r;
  }
  if (Position < 1 || Position > GetLength() + 1) return r;
  int32_t row = 0;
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
        if (k < piece.Length) {
          const int32_t a = EdgeAt(e, k), b = EdgeAt(e, k + 1);
          r.Left = x0 + std::min(a, b);
          r.Right = x0 + std::max(a, b);
        } else {
          const int32_t a = EdgeAt(e, k - 1), b = EdgeAt(e, k);
          r.Left = r.Right = x0 + std::max(a, b);
        }
      }
      if (owned) TRefObject::Free(e);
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

void TFrameMultiline::Resize() {
  TFrameControl::Resize();
  if (Width != WrappedWidth) Wrap();
}

int32_t TFrameMultiline::GetWidth() {
  int32_t w = 0;
  for (const TRun& r : Runs) w += r.Width;
  return w;
}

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
