/*
 * Measures lines of glyph outlines and caches the results, in unscaled font units until a caller
 * passes a scale. The base class asks its derived class for glyph counts, metrics and paths,
 * builds glyphs on first request, and combines them into line metrics, from which the extents,
 * bounds and bitmap size follow. TSimpleVectorText supplies the glyphs from one text element per
 * line. SetLayout sizes both caches and has to run before lines can be measured.
 */
#include "text/vector/tqVectorText.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Marks a cached line as filled, since its metrics alone can't tell a computed zero from an
// untouched entry.
constexpr uint8_t lfComputed = 2;

int32_t CeilToInt(double v) { return int32_t(std::ceil(v)); }

}  // namespace

// ---- TVectorText ----

TVectorText::TVectorText(const TVectorFontMetrics& metrics, int32_t lineCount) { SetLayout(metrics, lineCount); }

// Also empties both caches, so glyph pointers handed out earlier must not be used afterwards. A
// negative line count becomes 0.
void TVectorText::SetLayout(const TVectorFontMetrics& metrics, int32_t lineCount) {
  Metrics = metrics;
  LineCount = std::max(lineCount, 0);
  GlyphLines_.assign(size_t(LineCount), {});
  LineInfos_.assign(size_t(LineCount), TLineInfo{});
}

void TVectorText::Cleanup() {
  GlyphLines_.clear();
  LineInfos_.clear();
  TRefObject::Cleanup();
}

TGlyphInfoEx* TVectorText::GetGlyph(int32_t line, int32_t index) {
  if (line < 0 || line >= LineCount || size_t(line) >= GlyphLines_.size() || index < 0) return nullptr;
  const int32_t count = GetGlyphCount(line);
  if (index >= count) return nullptr;
  auto& glyphs = GlyphLines_[size_t(line)];
  // The whole line gets its slots at once, but each glyph is built only when first asked for.
  if (glyphs.size() < size_t(count)) glyphs.resize(size_t(count));
  TRefPtr<TGlyphInfoEx>& slot = glyphs[size_t(index)];
  if (slot) return slot.get();
  TRefPtr<TGlyphInfoEx> g = MakeRef<TGlyphInfoEx>();
  GetGlyphInfo(line, index, g->Metrics, g->X);
  GetGlyphPath(line, index, g->Path);
  // The outline may reach beyond the font's cell: the metrics grow to it.
  if (g->Path.Count > 0) {
    const TPathItem& p0 = g->Path.Items[0];
    float minX = p0.X, maxX = p0.X, minY = p0.Y, maxY = p0.Y;
    for (int32_t i = 1; i < g->Path.Count; ++i) {
      const TPathItem& p = g->Path.Items[size_t(i)];
      minX = std::min(minX, p.X);
      maxX = std::max(maxX, p.X);
      minY = std::min(minY, p.Y);
      maxY = std::max(maxY, p.Y);
    }
    TVectorGlyphMetrics& m = g->Metrics;
    const int32_t right = CeilToInt(maxX);
    // Floor, so that ink left of the origin is covered like the other
    // sides are (truncation would cut up to a pixel off a negative bearing).
    m.A = int32_t(std::floor(minX));
    // Keeps A + B + C equal to Width. Ink from -0.3 to 7.2 in a width of 10 gives A = -1, right =
    // 8, B = 9 and C = 2.
    m.B = right - m.A;
    m.C = m.Width - right;
    // Y grows downward from the baseline, so the topmost ink has the smallest y. Ascent and
    // descent only grow here; small glyphs keep the values they came with.
    m.Ascent = std::max(m.Ascent, CeilToInt(-minY));
    m.Descent = std::max(m.Descent, CeilToInt(maxY));
    m.Height = m.Ascent + m.Descent;
  }
  slot = g;
  return slot.get();
}

void TVectorText::GetLineInfo(int32_t line, TVectorGlyphMetrics& info) {
  info = TVectorGlyphMetrics{};
  if (line < 0 || line >= LineCount || size_t(line) >= LineInfos_.size()) return;
  TLineInfo& cached = LineInfos_[size_t(line)];
  if (cached.Flags & lfComputed) {
    info = cached.Metrics;
    return;
  }
  TVectorGlyphMetrics m;
  int32_t minX = INT_MAX, maxX = INT_MIN, minPos = INT_MAX, maxEnd = INT_MIN;
  const int32_t count = GetGlyphCount(line);
  int32_t seen = 0;
  for (int32_t j = 0; j < count; ++j) {
    TGlyphInfoEx* g = GetGlyph(line, j);
    if (!g) continue;
    ++seen;
    // From the pen position x follow the left edge of the ink, its right edge and the end of the
    // advance.
    const int32_t x = g->X, a = x + g->Metrics.A, b = a + g->Metrics.B, c = b + g->Metrics.C;
    minX = std::min({minX, x, a, b, c});
    maxX = std::max({maxX, x, a, b, c});
    minPos = std::min(minPos, x);
    maxEnd = std::max(maxEnd, c);
    m.Ascent = std::max(m.Ascent, g->Metrics.Ascent);
    m.Descent = std::max(m.Descent, g->Metrics.Descent);
  }
  if (seen > 0) {
    // Width runs from the first pen position to the last advance end. The extremes include those
    // points too, so A and C are at most 0 and become negative by the overhang. A single glyph at
    // 0 with A = -1, B = 9, C = 2 gives Width 10, A = -1, C = 0 and B = 11.
    m.Width = maxEnd - minPos;
    m.A = minX - minPos;
    m.C = maxEnd - maxX;
    m.B = m.Width - m.A - m.C;
  } else {
    // A line without glyphs takes the font's own height instead of 0.
    m.Ascent = Metrics.Ascent;
    m.Descent = Metrics.Descent;
  }
  m.Height = m.Ascent + m.Descent;
  cached.Metrics = m;
  cached.Flags |= lfComputed;
  info = m;
}

double TVectorText::GetLineHeight(double scale) { return double(Metrics.Ascent + Metrics.Descent) * scale; }

float TVectorText::GetLinesHeight(int32_t n, double scale, float spacing) {
  const float h = float(n) * float(double(Metrics.Ascent + Metrics.Descent) * scale);
  // A spacing of 100 adds half a line height. It is added to all n lines, so two lines of 20 make
  // 60, while GetExtents leaves it out above the first line and gets 50.
  return h * spacing / 200.0f + h;
}

TFloatPoint TVectorText::GetExtents(double scale, float spacing, float& ascent, float& descent, float& leftOverhang,
                                    float& rightOverhang) {
  ascent = float(Metrics.Ascent * scale);
  descent = float(Metrics.Descent * scale);
  leftOverhang = 0;
  rightOverhang = 0;
  // Lines advance by the font's height even if an outline is taller; the excess is reported
  // through ascent and descent.
  const float lh = float(double(Metrics.Ascent + Metrics.Descent) * scale);
  float widest = 0, total = 0;
  for (int32_t i = 0; i < LineCount; ++i) {
    TVectorGlyphMetrics line;
    GetLineInfo(i, line);
    widest = std::max(widest, float(std::ceil(line.Width * scale)));
    if (i > 0) total += lh * spacing / 200.0f;
    total += lh;
    // A is negative where ink starts left of the pen, so its negation is the room needed on that
    // side.
    leftOverhang = std::max(leftOverhang, float(-line.A * scale));
    rightOverhang = std::max(rightOverhang, float(-line.C * scale));
    ascent = std::max(ascent, float(line.Ascent * scale));
    descent = std::max(descent, float(line.Descent * scale));
  }
  return TFloatPoint{widest, total};
}

TFloatRect TVectorText::GetBoundsRect(double scale, float spacing) {
  float ascent, descent, left, right;
  TFloatPoint size = GetExtents(scale, spacing, ascent, descent, left, right);
  const float w = std::max(size.X, 1.0f), h = std::max(size.Y, 1.0f);
  // Moves the text down by the amount its tallest ink exceeds the font's ascent, as left does for
  // the overhang.
  const float top = float(std::max(0.0, std::ceil(double(ascent) - Metrics.Ascent * scale)));
  return TFloatRect{left, top, left + w, top + h};
}

TFloatPoint TVectorText::GetBitmapSize(double scale, float spacing) {
  float ascent, descent, left, right;
  const TFloatPoint size = GetExtents(scale, spacing, ascent, descent, left, right);
  // The single outputs against the double products: where the single
  // rounding went upward the tiny difference adds a pixel.
  const double height = std::ceil(double(descent) - Metrics.Descent * scale) + std::nearbyint(double(size.Y)) +
                        std::ceil(double(ascent) - Metrics.Ascent * scale) + 2;
  // Text 50 wide with a left overhang of 1.2 and none on the right needs 0 + 50 + 2 + 2 = 54
  // pixels.
  const double width =
      std::ceil(double(right)) + std::nearbyint(double(size.X)) + std::ceil(double(left)) + 2;
  return TFloatPoint{float(std::max(width, 1.0)), float(std::max(height, 1.0))};
}

// ---- TSimpleVectorText ----

TSimpleVectorText::TSimpleVectorText(const TFontParams& font, TStringList* lines)
    : TVectorText(TVectorFontMetrics{}, 0) {
  // The metrics come from CreateVectorizer, so the base starts with an empty layout and gets the
  // real one before the lines are added.
  TVectorFontMetrics metrics;
  CreateVectorizer(metrics, Vectorizer, font);
  const int32_t n = lines ? lines->GetCount() : 0;
  SetLayout(metrics, n);
  for (int32_t i = 0; i < n; ++i) AddLine(font, lines->Get(i));
}

TSimpleVectorText::TSimpleVectorText(const TFontParams& font, const std::vector<String>& lines)
    : TVectorText(TVectorFontMetrics{}, 0) {
  TVectorFontMetrics metrics;
  CreateVectorizer(metrics, Vectorizer, font);
  SetLayout(metrics, int32_t(lines.size()));
  for (const String& line : lines) AddLine(font, line);
}

void TSimpleVectorText::AddLine(const TFontParams& font, const String& line) {
  // Without a vectorizer no elements exist, although LineCount keeps its value; such lines then
  // have no glyphs and measure as empty ones.
  if (!Vectorizer) return;
  // Grows by 4 up to 8 entries, by 16 up to 64, then doubles.
  if (Elements.size() == Elements.capacity()) {
    const size_t n = Elements.size();
    Elements.reserve(n <= 8 ? n + 4 : n <= 64 ? n + 16 : n * 2);
  }
  Elements.push_back(
      TRefPtr<TTextElementEx>::Adopt(Vectorizer->CreateTextElement(font, line, 1, TextLength(line))));
  ElementCount = int32_t(Elements.size());
}

void TSimpleVectorText::Cleanup() {
  // The elements were created by the vectorizer, so they are released before it.
  Elements.clear();
  ElementCount = 0;
  Vectorizer = nullptr;
  TVectorText::Cleanup();
}

TTextElementEx* TSimpleVectorText::Element(int32_t line) const {
  if (line < 0 || line >= ElementCount || size_t(line) >= Elements.size()) return nullptr;
  return Elements[size_t(line)].get();
}

int32_t TSimpleVectorText::GetGlyphCount(int32_t line) {
  TTextElementEx* e = Element(line);
  return e ? e->GetGlyphCount() : 0;
}

void TSimpleVectorText::GetGlyphInfo(int32_t line, int32_t index, TVectorGlyphMetrics& info, int32_t& x) {
  info = TVectorGlyphMetrics{};
  x = 0;
  TTextElementEx* e = Element(line);
  if (!e) return;
  TGlyphInfo g;
  e->GetGlyphInfo(index, g);
  // Filled by position, so the order must follow the fields of TVectorGlyphMetrics.
  info = TVectorGlyphMetrics{g.A, g.B, g.C, g.Width, g.Ascent, g.Descent, g.Height};
  x = g.X;
}

void TSimpleVectorText::GetGlyphPath(int32_t line, int32_t index, TPath& path) {
  // Cleared first, so an early return leaves an empty path, and GetGlyph then keeps the metrics
  // unchanged.
  path.Count = 0;
  TTextElementEx* e = Element(line);
  if (!e || !Vectorizer) return;
  TGlyphInfo g;
  e->GetGlyphInfo(index, g);
  Vectorizer->GetGlyphPath(g.ID, path);
}
