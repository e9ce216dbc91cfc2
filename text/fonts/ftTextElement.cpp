/*
 * Turns a string into positioned glyphs, then measures and draws them. InsertText edits Text and
 * calls Layout, which lets the font replacer cut runs through AddRun and then calls Shape; Shape
 * puts the runs in visual order and ShapeRun appends their glyphs, carets and ink extent. The
 * caret, measuring and drawing methods read those arrays, so they answer for the last layout and
 * not for a Text changed behind it. The rest collects the installed family names on a worker
 * thread and registers the font services at start-up.
 */
#include "text/fonts/ftTextElement.h"

#include <fontconfig/fontconfig.h>
#include <hb.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "core/time/zqClock.h"
#include "text/fonts/ftFontUtils.h"
#include "text/fonts/tqBidiOrder.h"
#include "text/fonts/tqFontCoverage.h"
#include "text/fonts/tqFontSubstitute.h"
#include "text/fonts/tqUnicodeCharInfo.h"
#include "text/vector/ftVectorizer.h"

// Const pointers at namespace scope are local to their file by default; the extern declarations in
// the header give these external linkage, so the include has to stay.
const char16_t* const MissingGlyphFont = u"Wingdings";
const char16_t* const MissingGlyphChar = u"L";

namespace {

// Indexed by Direction: the Unicode embedding controls (left, right), then the overrides (left,
// right). Entry 0 is not used, since Shape adds no control for direction 0.
const char16_t kDirectionControl[5] = {0, 0x202A, 0x202B, 0x202D, 0x202E};

// 26.6 units to whole pixels, halves away from zero: 96 (1.5) gives 2 and -96 gives -2. Shifting
// the negative value directly would give -1.
int32_t Round26(hb_position_t v) { return int32_t(v >= 0 ? (v + 32) >> 6 : -((-v + 32) >> 6)); }

}  // namespace

// Recursive, so that a run filter called during a split may lay out another element on the same
// thread without deadlock.
std::recursive_mutex& LayoutMutex() {
  static std::recursive_mutex m;
  return m;
}

// Bit i selects words[i], so a style of 5 gives "Bold,Underline" and 0 gives an empty string.
String FontStyleText(uint8_t style) {
  static const char16_t* const words[4] = {u"Bold", u"Italic", u"Underline", u"StrikeOut"};
  String s;
  for (int i = 0; i < 4; ++i) {
    if (!(style & (1 << i))) continue;
    if (!s.empty()) s += u",";
    s += words[i];
  }
  return s;
}

// ---- TShapedTextElement ----

TShapedTextElement::TShapedTextElement(const TFontParams& font, int32_t direction) : TTextElementEx(font, direction) {
  if (Font.Size <= 0) Font.Size = 8;
  CaretX.assign(1, 0);  // the end caret of the empty text
}

// Drops even the end caret; GetCaretPos tests for the empty CaretX.
void TShapedTextElement::Cleanup() {
  Runs.clear();
  CaretX.clear();
  CharGlyph.clear();
  Glyphs.clear();
  TTextElementEx::Cleanup();
}

// Position and first count from 1. A range that ClipTextRange rejects changes nothing and starts
// no layout. With three characters, position 9 is clamped to 4 and appends.
void TShapedTextElement::InsertText(int32_t position, const String& source, int32_t first, int32_t count) {
  if (!ClipTextRange(TextLength(source), first, count)) return;
  position = std::clamp(position, 1, Length + 1);
  Text.insert(size_t(position - 1), source, size_t(first - 1), size_t(count));
  Layout();
}

// Called back by SplitText. A refused run returns before anything is stored, so the same
// characters can be offered again with another face. The filter is asked about covered runs only:
// an uncovered one stays handled, which ends the search. First arrives counted from 1 and is
// stored from 0.
void TShapedTextElement::AddRun(const String&, int32_t first, int32_t count, const TFontParams& font, bool covered,
                                bool& handled) {
  handled = true;
  if (covered && OnRunFilter) OnRunFilter(Text, first, count, font, covered, handled);
  if (!handled) return;
  if (Runs.capacity() == 0) Runs.reserve(4);
  TTextRun run;
  run.Font = font;
  run.First = first - 1;
  run.Count = count;
  run.Covered = covered;
  if (!covered) run.Font.Name = MissingGlyphFont;
  Runs.push_back(run);
}

// Resets what depends on the text before the early return, so empty text ends with no runs and a
// single caret at 0. CharGlyph gets its size here because ShapeRun writes it by index.
void TShapedTextElement::Layout() {
  Length = TextLength(Text);
  Runs.clear();
  GlyphCount = 0;
  Measure = TTextMeasure{};
  CharGlyph.assign(size_t(Length), 0);
  CaretX.assign(size_t(Length) + 1, 0);
  Glyphs.clear();
  // The text changed: cached range widths no longer hold.
  PrefixWidths.clear();
  SuffixWidths.clear();
  if (Length <= 0) return;
  {
    // The guard covers the split alone; Shape runs after its release.
    std::lock_guard<std::recursive_mutex> guard(LayoutMutex());
    TRefPtr<TFontReplacer> replacer = FontReplacer();
    replacer->SplitText(Text, 1, Length, Font,
                        [this](const String& t, int32_t f, int32_t c, const TFontParams& font, bool cov, bool& h) {
                          AddRun(t, f, c, font, cov, h);
                        });
  }
  Shape();
}

// Cuts runs until the characters of each one are neighbours on display, then sorts them from left
// to right. Order {0, 1, 4, 3, 2} in one run jumps from 1 to 4, so it becomes characters 0-1 and
// 2-4. The size is read again on each pass, so an appended tail is examined for further jumps too.
void TShapedTextElement::ReorderRuns(const std::vector<int32_t>& order) {
  for (size_t r = 0; r < Runs.size(); ++r) {
    for (int32_t j = 1; j < Runs[r].Count; ++j) {
      const int32_t f = Runs[r].First;
      if (std::abs(order[size_t(f + j)] - order[size_t(f + j - 1)]) > 1) {
        TTextRun tail = Runs[r];
        tail.First = f + j;
        tail.Count = Runs[r].Count - j;
        Runs[r].Count = j;
        Runs.push_back(tail);
        break;
      }
    }
  }
  // After the cuts, positions in a run only rise or only fall by one, so the smaller end is its
  // leftmost position: 4, 3, 2 gives 2.
  auto key = [&](const TTextRun& r) {
    return std::min(order[size_t(r.First)], order[size_t(r.First + r.Count - 1)]);
  };
  // Exchange sort of neighbours: equal keys keep their order.
  for (size_t i = 1; i < Runs.size(); ++i)
    for (size_t j = i; j > 0 && key(Runs[j]) < key(Runs[j - 1]); --j) std::swap(Runs[j], Runs[j - 1]);
}

// The order of steps matters: runs are cut by direction, then sorted visually, and only then
// shaped, because each run starts at the width summed over the runs to its left.
void TShapedTextElement::Shape() {
  if (Length < 1 || Runs.empty()) return;
  // Until the loop over the runs ends, Left holds the smallest and Inner the largest ink edge, not
  // a width; the extremes make the first inked glyph replace both.
  Measure = TTextMeasure{INT_MAX, -INT_MAX, 0, 0};
  Glyphs.clear();
  GlyphDx.clear();
  GlyphOffsetX.clear();
  GlyphOffsetY.clear();
  GlyphChar.clear();
  CaretX.assign(size_t(Length) + 1, 0);
  GlyphCount = 0;
  // Visual order and levels of the whole text under the element's direction
  // control (whose own entry is dropped).
  const int32_t dir = (Direction >= 1 && Direction <= 4) ? Direction : 0;
  const String s = dir ? String(1, kDirectionControl[dir]) + Text : Text;
  const TBidiOrder bidi = GetBidiOrder(s, 1, TextLength(s));
  std::vector<int32_t> order(static_cast<size_t>(Length));
  std::vector<uint8_t> levels(static_cast<size_t>(Length));
  // With a control in front, entry i + 1 of the bidi result belongs to character i of Text.
  const size_t skip = dir ? 1 : 0;
  {
    std::vector<std::pair<int32_t, int32_t>> ranks;
    // Renumbers the positions without a gap where the control stood: 1 and 2 become 0 and 1.
    // ReorderRuns would take a gap inside a run for a jump and cut there.
    for (int32_t i = 0; i < Length; ++i) ranks.push_back({bidi.Order[size_t(i) + skip], i});
    std::sort(ranks.begin(), ranks.end());
    for (int32_t r = 0; r < Length; ++r) order[size_t(ranks[size_t(r)].second)] = r;
    for (int32_t i = 0; i < Length; ++i) levels[size_t(i)] = bidi.Levels[size_t(i) + skip];
  }
  // A run holds one direction: the shaper lays out a buffer in one
  // direction, so a run is cut where the embedding level changes parity
  // (a single right-to-left letter among Latin keeps its visual position).
  for (size_t r = 0; r < Runs.size(); ++r) {
    // Levels 0, 0, 1, 0 give runs of 2, 1 and 1 characters. The tail goes in right behind its
    // head, so the next pass of the outer loop checks it.
    for (int32_t j = 1; j < Runs[r].Count; ++j) {
      const int32_t f = Runs[r].First;
      if ((levels[size_t(f + j)] & 1) != (levels[size_t(f)] & 1)) {
        TTextRun tail = Runs[r];
        tail.First = f + j;
        tail.Count = Runs[r].Count - j;
        Runs[r].Count = j;
        Runs.insert(Runs.begin() + std::ptrdiff_t(r) + 1, tail);
        break;
      }
    }
  }
  if (Runs.size() > 1) ReorderRuns(order);
  for (TTextRun& run : Runs) {
    run.RightToLeft = (levels[size_t(run.First)] & 1) != 0 || Direction == tdRtlOverride;
    ShapeRun(run, Measure.Width);
    Measure.Width += run.Width;
    GlyphCount += run.GlyphCount;
  }
  // No glyph reported ink, as with spaces alone or without the ABC hook; the whole width then
  // counts as Right.
  if (Measure.Left == INT_MAX) {
    Measure.Left = 0;
    Measure.Inner = 0;
  } else {
    Measure.Inner -= Measure.Left;
  }
  // Left, Inner and Right add up to Width. Ink from -1 to 22 on a width of 20 gives -1, 23 and -2,
  // the negative ends being overhangs.
  Measure.Right = Measure.Width - Measure.Left - Measure.Inner;
}

// Appends the run's glyphs at pen position x0. Without a font the run keeps no glyphs and no
// width, and its characters keep the zeros that Layout put into CharGlyph and CaretX.
void TShapedTextElement::ShapeRun(TTextRun& run, int32_t x0) {
  run.GlyphBase = int32_t(Glyphs.size());
  run.GlyphCount = 0;
  run.Width = 0;
  TRefPtr<TFTFont> font = CreateFontFromParams(run.Font);
  if (!font || run.Count <= 0) return;
  hb_buffer_t* buf = hb_buffer_create();
  // The whole text is passed with the run as a section of it, so the shaper sees the neighbouring
  // characters, which joining scripts need, and clusters come back as indexes into Text.
  hb_buffer_add_utf16(buf, reinterpret_cast<const uint16_t*>(Text.data()), Length, unsigned(run.First),
                      run.Count);
  // Set before the guess, which fills in only properties still unset; script and language come
  // from it.
  hb_buffer_set_direction(buf, run.RightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_guess_segment_properties(buf);
  // No kerning: the advances stay those of the unshaped measure.
  hb_feature_t noKern{HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END};
  font->WithFace(
      [&](FT_Face, hb_font_t* hb) {
        if (hb) hb_shape(hb, buf, &noKern, 1);
        return 0;
      },
      true);
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
  const int32_t count = run.Count, base = run.GlyphBase;
  std::vector<int32_t> dx(n);
  for (unsigned g = 0; g < n; ++g) {
    // Each advance is rounded by itself, so carets, widths and drawing share the same whole-pixel
    // steps. The offsets stay in 26.6 units.
    dx[g] = Round26(pos[g].x_advance);
    Glyphs.push_back(uint16_t(info[g].codepoint));
    GlyphDx.push_back(dx[g]);
    GlyphOffsetX.push_back(pos[g].x_offset);
    GlyphOffsetY.push_back(pos[g].y_offset);
    GlyphChar.push_back(int32_t(info[g].cluster));
  }
  run.GlyphCount = int32_t(n);
  // Each character maps to the leftmost glyph of its cluster.
  std::vector<int32_t> clusterGlyph(size_t(count), -1);
  for (unsigned g = 0; g < n; ++g) {
    const int32_t c = int32_t(info[g].cluster) - run.First;
    if (c >= 0 && c < count && clusterGlyph[size_t(c)] < 0) clusterGlyph[size_t(c)] = int32_t(g);
  }
  std::vector<int32_t> glyphOf(size_t(count), 0);
  // A character that starts no cluster takes the glyph of the one before it: both letters of an
  // "fi" ligature map to one glyph, which is how IsClusterContinuation recognises the second.
  int32_t current = n > 0 ? 0 : -1;
  for (int32_t k = 0; k < count; ++k) {
    if (clusterGlyph[size_t(k)] >= 0) current = clusterGlyph[size_t(k)];
    glyphOf[size_t(k)] = std::max(current, 0);
    CharGlyph[size_t(run.First + k)] = base + glyphOf[size_t(k)];
  }
  // Ink extent.
  std::vector<uint32_t> ids(Glyphs.begin() + base, Glyphs.end());
  std::vector<TGlyphABC> abc;
  const bool haveAbc = GlyphABCWidthsHook && GlyphABCWidthsHook(font.get(), ids, 0, int32_t(n), abc);
  int32_t x = 0;
  for (unsigned g = 0; g < n; ++g) {
    const int32_t a = haveAbc ? abc[g].A : 0, b = haveAbc ? abc[g].B : 0;
    const int32_t ox = Round26(pos[g].x_offset);
    // Blank glyphs move the pen but do not stretch the ink extent.
    if (haveAbc && b > 0) {
      Measure.Left = std::min(Measure.Left, x0 + x + ox + a);
      Measure.Inner = std::max(Measure.Inner, x0 + x + ox + a + b);
    }
    x += dx[g];
  }
  run.Width = x;
  // Carets: left edges of the glyphs; right-to-left characters take the
  // right edge of their glyph and of the glyphs of its cluster after it.
  std::vector<uint8_t> mark(n, 0);
  // Marks the glyphs some character maps to. The unmarked ones following belong to the same
  // cluster, so clusterWidth adds them: advances 5 and 3 with only the first marked give 8.
  for (int32_t k = 0; k < count && n > 0; ++k) mark[size_t(glyphOf[size_t(k)])] = 1;
  std::vector<int32_t> p(n + 1, 0);
  for (unsigned g = 0; g < n; ++g) p[g + 1] = p[g] + dx[g];
  auto clusterWidth = [&](int32_t g) {
    int32_t w = dx[size_t(g)];
    for (unsigned h = unsigned(g) + 1; h < n && !mark[h]; ++h) w += dx[h];
    return w;
  };
  const bool rtl = run.RightToLeft || Direction == tdRtlOverride;
  // Two right-to-left letters whose glyphs, from the left, advance 5 and 7: the first letter owns
  // the right glyph and gets caret 12, the second gets 5. The starts test adds the cluster width
  // once when several characters share a glyph.
  for (int32_t k = 0; k < count && n > 0; ++k) {
    const int32_t g = glyphOf[size_t(k)];
    const bool starts = k == 0 || glyphOf[size_t(k - 1)] != g;
    if (starts && rtl) p[size_t(g)] += clusterWidth(g);
    CaretX[size_t(run.First + k)] = p[size_t(g)] + x0;
  }
  // Only the run with the last character in text order sets the end caret, wherever it stands on
  // the line. In the example above it is 5 - 5 = 0.
  if (run.First + run.Count == Length && n > 0) {
    int32_t w = clusterWidth(glyphOf[size_t(count - 1)]);
    if (rtl) w = -w;
    CaretX[size_t(Length)] = CaretX[size_t(Length - 1)] + w;
  }
  // Has to come last: info and pos point into the buffer.
  hb_buffer_destroy(buf);
}

// Height 0 marks the metrics as not yet taken; afterwards they answer for the Font of that first
// call. Fallback faces of the runs do not enter.
TFontMetrics TShapedTextElement::GetFontMetrics() {
  if (Metrics_.Height == 0) {
    TRefPtr<TFTFont> f = CreateFontFromParams(Font);
    Metrics_ = GetDCFontMetrics(f.get());
  }
  return Metrics_;
}

TTextMeasure TShapedTextElement::GetTextMeasure() { return Length > 0 ? Measure : TTextMeasure{}; }

// The character's own caret and that of the next character in text order. Carets 0, 7, 15 give {7,
// 15} for index 2; index 0 gives the first caret twice. For right-to-left text the first value is
// the larger.
TCaretPos TShapedTextElement::GetCaretPos(int32_t index) {
  if (CaretX.empty()) return TCaretPos{};
  const int32_t i = std::clamp(index, 0, Length);
  if (i >= 1) return TCaretPos{CaretX[size_t(i - 1)], CaretX[size_t(i)]};
  return TCaretPos{CaretX[0], CaretX[0]};
}

// Index counts from 1, so the two entries compared are the previous character and this one.
bool TShapedTextElement::IsClusterContinuation(int32_t index) {
  if (index < 2 || index > Length || CharGlyph.size() < size_t(Length)) return false;
  return CharGlyph[size_t(index - 2)] == CharGlyph[size_t(index - 1)];
}

int32_t TShapedTextElement::GetUnderlinePosition() {
  TRefPtr<TFTFont> f = CreateFontFromParams(Font);
  return f ? f->UnderlinePosition : 0;
}

int32_t TShapedTextElement::GetUnderlineThickness() {
  TRefPtr<TFTFont> f = CreateFontFromParams(Font);
  return f ? f->UnderlineThickness : 0;
}

// Glyphs are stored in visual order, so the whole list is scanned. A ligature counts in full for
// its first character and as 0 for the others.
int32_t TShapedTextElement::MeasureRange(int32_t first, int32_t count) {
  if (!ClipTextRange(Length, first, count)) return 0;
  const int32_t lo = first - 1, hi = first - 1 + count;
  // The shaped advances of the glyphs whose cluster starts in the range.
  int32_t w = 0;
  for (size_t g = 0; g < GlyphChar.size(); ++g)
    if (GlyphChar[g] >= lo && GlyphChar[g] < hi) w += GlyphDx[g];
  return w;
}

void TShapedTextElement::GetDrawRect(TRect& rect, const TPoint& origin) {
  TTextElement::GetDrawRect(rect, origin);
  const int32_t version = GetWinVersion();
  if (version >= 10 && version <= 13) rect.Right += 1;
}

// The range is laid out afresh, without the characters around it, so joined forms and visual order
// can differ from those in this element. OnRunFilter is not carried over.
TTextElement* TShapedTextElement::CreateRangeElement(int32_t first, int32_t count) {
  auto* e = new TShapedTextElement(Font, Direction);
  e->InsertText(1, Text, first, count);
  return e;
}

// GlyphIndex runs over the glyphs in visual order. With runs of 3 and 4 glyphs, index 5 is glyph 2
// of the second run, and X is the first run's width plus two advances. An index out of range
// leaves only the element's own font and size filled in.
void TShapedTextElement::GetGlyphInfo(int32_t glyphIndex, TGlyphInfo& info) {
  info = TGlyphInfo{};
  info.ID.Font = Font.Name + u":" + FontStyleText(Font.Style);
  info.ID.Size = Font.Size;
  if (glyphIndex < 0 || size_t(glyphIndex) >= Glyphs.size()) return;
  info.ID.Glyph = Glyphs[size_t(glyphIndex)];
  int32_t g = glyphIndex;
  const TTextRun* run = nullptr;
  for (const TTextRun& r : Runs) {
    if (g < r.GlyphCount) {
      run = &r;
      break;
    }
    g -= r.GlyphCount;
    info.X += r.Width;
  }
  if (run) {
    info.ID.Font = run->Font.Name + u":" + FontStyleText(run->Font.Style);
    info.ID.Size = run->Font.Size;
    TRefPtr<TFTFont> f = CreateFontFromParams(run->Font);
    const TFontMetrics m = GetDCFontMetrics(f.get());
    info.Ascent = m.Ascent;
    info.Descent = m.Descent;
    for (int32_t k = 0; k < g; ++k) info.X += GlyphDx[size_t(run->GlyphBase + k)];
    std::vector<uint32_t> ids(Glyphs.begin() + run->GlyphBase, Glyphs.begin() + run->GlyphBase + run->GlyphCount);
    std::vector<TGlyphABC> abc;
    if (GlyphABCWidthsHook && GlyphABCWidthsHook(f.get(), ids, g, 1, abc) && !abc.empty()) {
      info.A = abc[0].A;
      info.B = abc[0].B;
      info.C = abc[0].C;
    } else {
      // Without ABC widths the advance stands in as B, so Width still equals the advance.
      info.B = GlyphDx[size_t(run->GlyphBase + g)];
    }
  }
  info.Width = info.A + info.B + info.C;
  info.Height = info.Ascent + info.Descent;
}

// Returns null for empty text, for an oversized canvas with nothing inked and for one that
// TextCanvasFits refuses.
TBitmap* TShapedTextElement::RenderBitmap(const TFontColors& colors, TPoint& origin) {
  origin = TPoint{};
  if (Length == 0 || Runs.empty()) return nullptr;
  int32_t ascent = GetFontMetrics().Ascent, descent = GetFontMetrics().Descent;
  std::vector<TRefPtr<TFTFont>> fonts;
  for (const TTextRun& r : Runs) {
    // Pushed even when null, so that fonts[r] stays the font of Runs[r].
    fonts.push_back(CreateFontFromParams(r.Font));
    if (fonts.back()) {
      ascent = std::max(ascent, fonts.back()->Ascent);
      descent = std::max(descent, fonts.back()->Descent);
    }
  }
  // Room for overhangs: Left -2, Inner 15 and Width 12 give columns -2 to 14, a width of 16.
  const int32_t left = std::min(0, Measure.Left);
  const int32_t right = std::max(Measure.Width, Measure.Left + Measure.Inner) + 1;
  // The canvas the metrics give: the advance and the line height. A damaged
  // font may claim far more than the glyphs ink; then the canvas shrinks to
  // the columns and rows the glyphs and lines really ink, and text that
  // needs more than any canvas may hold is refused.
  int64_t width = int64_t(right) - left, height = int64_t(ascent) + descent;
  int32_t cropX = 0, cropY = 0;
  const String what = Text.substr(0, size_t(std::max(Length, 0)));
  if (width > kMaxTextCanvasSide || height > kMaxTextCanvasSide || width * height > kMaxTextCanvasPixels) {
    // Starts inverted, so that without any inked row bottom <= top holds below. Glyphs that fail
    // to load add no rows.
    int64_t top = height, bottom = 0;
    for (size_t r = 0; r < Runs.size(); ++r) {
      const TTextRun& run = Runs[r];
      for (int32_t k = 0; k < run.GlyphCount; ++k) {
        const size_t g = size_t(run.GlyphBase + k);
        int32_t t = 0, b = 0;
        if (!GlyphInkRows(fonts[r].get(), Glyphs[g], t, b)) continue;
        // Glyph offsets and line positions count upward from the baseline while canvas rows count
        // downward, hence the subtraction.
        const int64_t baseline = int64_t(ascent) - Round26(GlyphOffsetY[g]);
        top = std::min(top, baseline + t);
        bottom = std::max(bottom, baseline + b);
      }
      if (TFTFont* f = fonts[r].get()) {
        if (f->Style & fsUnderline) {
          top = std::min<int64_t>(top, int64_t(ascent) - f->UnderlinePosition);
          bottom = std::max<int64_t>(bottom, int64_t(ascent) - f->UnderlinePosition + f->UnderlineThickness);
        }
        if (f->Style & fsStrikeOut) {
          top = std::min<int64_t>(top, int64_t(ascent) - f->StrikeoutPosition);
          bottom = std::max<int64_t>(bottom, int64_t(ascent) - f->StrikeoutPosition + f->StrikeoutSize);
        }
      }
    }
    // Clamped to the metric canvas, so cropping can only shrink it.
    top = std::max<int64_t>(top, 0);
    bottom = std::min(bottom, height);
    const int64_t inkLeft = std::max<int64_t>(int64_t(Measure.Left) - 1, left);
    const int64_t inkRight = std::min<int64_t>(int64_t(Measure.Left) + Measure.Inner + 1, right);
    if (bottom <= top || inkRight <= inkLeft) return nullptr;  // nothing inked
    if (!TextCanvasFits(inkRight - inkLeft, bottom - top, what)) return nullptr;
    cropX = int32_t(inkLeft - left);
    cropY = int32_t(top);
    width = inkRight - inkLeft;
    height = bottom - top;
  }
  TCoverageCanvas canvas(static_cast<int32_t>(width), static_cast<int32_t>(height));
  // Puts text column left + cropX at canvas column 0; with left at -2 and no crop the pen starts
  // at column 2.
  int32_t x = -left - cropX;
  const int32_t baseline = ascent - cropY;
  for (size_t r = 0; r < Runs.size(); ++r) {
    const TTextRun& run = Runs[r];
    const int32_t x0 = x;
    for (int32_t k = 0; k < run.GlyphCount; ++k) {
      const size_t g = size_t(run.GlyphBase + k);
      DrawGlyphCoverage(fonts[r].get(), Glyphs[g], x * 64 + GlyphOffsetX[g], baseline - Round26(GlyphOffsetY[g]),
                        canvas);
      x += GlyphDx[g];
    }
    // Per run, so each stretch gets the lines of its own font's style and position.
    DrawFontLines(fonts[r].get(), x0, x, baseline, canvas);
  }
  // A fallback face with ascent 13 beside the element's 10 lowers the baseline by 3, so Y becomes
  // -3; the crop is added back on both axes.
  origin = TPoint{left + cropX, GetFontMetrics().Ascent - ascent + cropY};
  return CoverageToBitmap(canvas, colors);
}

// ---- the font-list worker ----

TFTFontThread::TFTFontThread() { Start([this] { Execute(); }); }

void TFTFontThread::Execute() {
  const int64_t t0 = GetClockMs();
  TRefPtr<TStringList> list = MakeRef<TStringList>();
  // Set before filling, so that the list's lookups already ignore case.
  list->SetCaseInsensitive(true);
  EnumSystemFontFamilies(list.get(), true);
  // Fontconfig is asked directly only when the enumeration yields nothing.
  if (list->GetCount() == 0) LoadFcFontNames(list.get());
  SetFontNames(list.get());
  DebugOutput(u"Font list loaded: " + Utf8ToUnicode(std::to_string(list->GetCount())) + u" items. Time: " +
              Utf8ToUnicode(std::to_string(GetClockMs() - t0)) + u" ms.");
}

TFontThread* CreateFTFontThread() { return new TFTFontThread; }

// The empty pattern matches all fonts, and the object set must name each property read below.
// Names are cut to 31 units before the duplicate test, so two that agree that far give one entry,
// with the data of the face met first.
void LoadFcFontNames(TStringList* list) {
  if (!list) return;
  std::lock_guard<std::recursive_mutex> guard(FontConfigLock());
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_SCALABLE, FC_SPACING, nullptr);
  FcFontSet* fonts = FcFontList(static_cast<FcConfig*>(CurrentFontConfig()), pattern, objects);
  for (int i = 0; fonts && i < fonts->nfont; ++i) {
    FcChar8* fam = nullptr;
    if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &fam) != FcResultMatch || !fam) continue;
    const String name = Utf8ToUnicode(reinterpret_cast<const char*>(fam)).substr(0, 31);
    if (name.empty() || name[0] == u'@' || list->IndexOf(name) >= 0) continue;
    auto* fi = new TFontInfo;
    fi->Name = name;
    // These defaults stand when the face lacks the property.
    FcBool scalable = FcFalse;
    int spacing = FC_PROPORTIONAL;
    FcPatternGetBool(fonts->fonts[i], FC_SCALABLE, 0, &scalable);
    FcPatternGetInteger(fonts->fonts[i], FC_SPACING, 0, &spacing);
    fi->Scalable = scalable == FcTrue;
    fi->FixedPitch = spacing == FC_MONO || spacing == FC_CHARCELL;
    list->AddObject(name, fi);
  }
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  list->Sort();
  // Sorting makes equal names neighbours; going from the end keeps the indexes still to be visited
  // valid.
  for (int32_t i = list->GetCount() - 1; i > 0; --i)
    if (list->Get(i) == list->Get(i - 1)) TRefObject::Free(list->ExtractObject(i));
}

// CharInfoTable and FontReplacer are called for their set-up alone, so their results are dropped.
// A thread factory set earlier is kept.
void InstallFontServices() {
  CharInfoTable();
  InstallFontUtils();
  if (!FontThreadFactory) FontThreadFactory = CreateFTFontThread;
  FontReplacer();
  InstallFTVectorizer();
}
