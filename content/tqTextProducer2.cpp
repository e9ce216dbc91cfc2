/*
 * Draws laid-out vector text into 32-bit bitmaps, either as one picture or as a list of glyph
 * pictures cut from a shared work bitmap. Both ways start in BeginTarget, which measures the text
 * and sizes the raster target, and ask LineOrigin where a line begins. Outline points pass through
 * a transform that reads the members Offset and Scale, so a glyph is placed by setting Offset just
 * before its path is filled. The background goes in afterwards, under the finished text. OnLine
 * can stop the work between lines, and what is drawn by then is still returned.
 */
#include "content/tqTextProducer2.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/log/tqLog.h"
#include "imaging/SysImage.h"
#include "imaging/tqPixelFormat.h"

// ---- items ----

void TTxtBmpItem::Cleanup() {
  Image.reset();
  Bitmap = nullptr;
  TRefObject::Cleanup();
}

void TTxtBmpList::Add(TRefPtr<TTxtBmpItem> item) {
  // Items.size() is the room and Count the part in use; slots from Count on hold nil, so loops
  // must go by Count.
  if (size_t(Count) >= Items.size()) Items.resize(Items.empty() ? 16 : Items.size() * 2);
  Items[size_t(Count++)] = std::move(item);
}

TTxtBmpItem* TTxtBmpList::Get(int32_t index) const {
  return index >= 0 && index < Count ? Items[size_t(index)].get() : nullptr;
}

void TTxtBmpList::Clear() {
  Items.clear();
  Count = 0;
}

// ---- background ----

bool FillTextBackground(TDirectBitmap* b, TFColorA text, TFColorA back, const TTextLineFunc& onLine,
                        TRefObject* sender) {
  if (!b || back == (text & 0x00FFFFFFu)) return true;
  for (int32_t y = 0; y < b->Height; ++y) {
    uint32_t* row = b->Rows32[size_t(y)].data();
    for (int32_t x = 0; x < b->Width; ++x) {
      const uint32_t a = row[x] >> 24;
      if (a == 255) continue;
      if (a == 0) {
        row[x] = back;
      } else {
        // Starts from the background and lays the text pixel over it; the other order would cover
        // the soft edges of the letters.
        TFColorA p = back;
        BlendPixelOver(p, row[x]);
        row[x] = p;
      }
    }
    if (onLine) {
      bool abort = false;
      onLine(sender, abort);
      if (abort) return false;
    }
  }
  return true;
}

// ---- the producer ----

void TTextProducer2::Cleanup() {
  VectorText.reset();
  Raster.reset();
  OnLine = nullptr;
  TRefObject::Cleanup();
}

void TTextProducer2::SetVectorText(TVectorText* text, bool owns) {
  VectorText = TRefPtr<TVectorText>::Share(text);
  OwnsVectorText = text && owns;
}

TImage* TTextProducer2::ProduceSimple(TFColorA textColor, TFColorA backColor, double scale) {
  return Produce(textColor, backColor, scale, false, false, TFloatPoint{0, 0}, String());
}

// The inverted rectangle is the empty state: the first point sets all four sides, and Right < Left
// tells that no point arrived.
void TTextProducer2::ResetBounds() { Bounds = TRect{INT_MAX, INT_MAX, INT_MIN, INT_MIN}; }

bool TTextProducer2::CallOnLine() {
  if (!OnLine) return true;
  bool abort = false;
  OnLine(this, abort);
  return !abort;
}

bool TTextProducer2::BeginTarget(TFColorA textColor, double scale, TLayout& l) {
  if (!Raster) Raster = MakeRef<TRasterHelper>();
  Raster->Color = textColor;
  Scale = float(scale);
  TFloatPoint ext{0, 0};
  if (VectorText) ext = VectorText->GetExtents(scale, LineSpacing, l.Top, l.Bottom, l.Left, l.Right);
  l.W = std::nearbyint(ext.X);
  l.H = std::nearbyint(ext.Y);
  const double ascent = VectorText ? VectorText->Metrics.Ascent * scale : 0;
  const double descent = VectorText ? VectorText->Metrics.Descent * scale : 0;
  // The 2 is a border of one pixel on each side, which LineOrigin enters with its + 1. Above and
  // below, the reach beyond ascent and descent is added: Top 40.5 with an ascent of 36 gives 5
  // extra rows, so with H 100 and nothing extra below the height is 5 + 100 + 2 = 107. Without a
  // vector text the target is 2 x 2.
  const double w = std::ceil(double(l.Left)) + l.W + std::ceil(double(l.Right)) + 2;
  const double h = std::ceil(l.Top - ascent) + l.H + std::ceil(l.Bottom - descent) + 2;
  // A key may ask for any scale: a bitmap beyond these sizes is refused
  // rather than allocated.
  if (!(w >= 1 && h >= 1 && w <= kMaxTextBitmapSide && h <= kMaxTextBitmapSide &&
        w * h <= double(kMaxTextBitmapPixels))) {
    GetDebugLog()->Add(u"Text producer: the text bitmap would be too large");
    return false;
  }
  // The casts are in range here: the negated test above also refuses a NaN size, which fails every
  // comparison.
  l.Width = int32_t(w);
  l.Height = int32_t(h);
  Raster->NewTarget(l.Width, l.Height);
  return Raster->Target != nullptr;
}

// Needs a vector text, which its callers ensure by looping over LineCount. It also appends the
// line's hit rectangle, so it must run once per line and in line order. Centred, a line of 81
// pixels in a text 200 wide starts at 1 + 100 - 40.5 = 60.5 with no offset.
TFloatPoint TTextProducer2::LineOrigin(int32_t i, const TLayout& l, double scale, const TFloatPoint& offset,
                                       int32_t& linePixels) {
  TFloatPoint o{offset.X + 1, VectorText->GetLinesHeight(i, scale, LineSpacing) + offset.Y + 1};
  TVectorGlyphMetrics line;
  VectorText->GetLineInfo(i, line);
  linePixels = int32_t(std::ceil(line.Width * scale));
  if (Align == ta_Center)
    o.X += l.W * 0.5f - linePixels * 0.5f;
  else if (Align == ta_Right)
    o.X += l.W - float(linePixels);
  const double ascent = VectorText->Metrics.Ascent * scale, descent = VectorText->Metrics.Descent * scale;
  const int32_t dx = int32_t(std::lround(o.X)), dy = int32_t(std::lround(ascent + o.Y));
  LineRects.Add(TRect{dx, int32_t(std::floor(-ascent)) + dy, linePixels + dx, int32_t(std::ceil(descent)) + dy});
  return o;
}

TImage* TTextProducer2::Produce(TFColorA textColor, TFColorA backColor, double scale, bool underline, bool strikeOut,
                                const TFloatPoint& offset, const String& imageName) {
  TLayout l;
  if (!BeginTarget(textColor, scale, l)) return nullptr;
  // The members are read when a point is mapped, so a later assignment to Offset moves the next
  // path. The parameter offset is a different value, which LineOrigin has already put into o.
  Raster->Transform = [this](const TFloatPoint& p) { return TFloatPoint{p.X * Scale + Offset.X, p.Y * Scale + Offset.Y}; };
  const int32_t lines = VectorText ? VectorText->LineCount : 0;
  TPath path;
  for (int32_t i = 0; i < lines; ++i) {
    int32_t linePixels = 0;
    const TFloatPoint o = LineOrigin(i, l, scale, offset, linePixels);
    const int32_t n = VectorText->GetGlyphCount(i);
    for (int32_t j = 0; j < n; ++j) {
      TGlyphInfoEx* g = VectorText->GetGlyph(i, j);
      if (!g || g->Path.Count == 0) continue;
      Offset = TFloatPoint{float(o.X + l.Left + g->X * scale), o.Y + l.Top};
      Raster->FillPath(g->Path, false);
    }
    if (underline || strikeOut) {
      TVectorGlyphMetrics info;
      VectorText->GetLineInfo(i, info);
      Offset = TFloatPoint{o.X + l.Left, o.Y + l.Top};
      const TVectorFontMetrics& m = VectorText->Metrics;
      auto band = [&](float pos, float thickness) {
        // One path object serves both bands; without this the strike-out would fill the underline
        // again. y grows downwards from the baseline, so -pos puts a positive position above it.
        path.Count = 0;
        AddRectPath(path, 0, -pos, float(info.Width), thickness);
        Raster->FillPath(path, false);
      };
      if (underline) band(m.UnderlinePos, m.UnderlineSize);
      if (strikeOut) band(m.StrikeoutPos, m.StrikeoutSize);
    }
    if (!CallOnLine()) break;
  }
  // The transform holds a pointer to this producer, and the raster is kept for later calls, so it
  // is taken off here.
  Raster->ResetTransform();
  TDirectBitmap* bitmap = Raster->ExtractTarget();
  FillTextBackground(bitmap, textColor, backColor, OnLine, this);
  return WrapBitmapAsImage(bitmap, true, imageName);
}

bool TTextProducer2::ProduceGlyphs(TFColorA textColor, TFColorA backColor, double scale, bool, bool,
                                   const TFloatPoint& offset, TTxtBmpList& items) {
  TLayout l;
  if (!BeginTarget(textColor, scale, l)) return false;
  std::unique_ptr<TDirectBitmap, void (*)(TDirectBitmap*)> target(
      nullptr, [](TDirectBitmap* b) { TRefObject::Free(b); });
  auto widen = [this](const TFloatPoint& p) {
    // Rounding outwards keeps partly covered edge pixels: x from 10.3 to 18.2 gives 10 to 19.
    Bounds.Left = std::min(Bounds.Left, int32_t(std::max(std::floor(p.X), float(INT_MIN / 2))));
    Bounds.Top = std::min(Bounds.Top, int32_t(std::max(std::floor(p.Y), float(INT_MIN / 2))));
    Bounds.Right = std::max(Bounds.Right, int32_t(std::min(std::ceil(p.X), float(INT_MAX / 2))));
    Bounds.Bottom = std::max(Bounds.Bottom, int32_t(std::min(std::ceil(p.Y), float(INT_MAX / 2))));
  };
  Raster->Transform = [this, widen](const TFloatPoint& p) {
    const TFloatPoint q{p.X * Scale + Offset.X, p.Y * Scale + Offset.Y};
    if (std::isfinite(q.X) && std::isfinite(q.Y)) widen(q);
    return q;
  };
  TDirectBitmap* t = Raster->Target;
  const int32_t lines = VectorText ? VectorText->LineCount : 0;
  const int32_t ascent = VectorText ? VectorText->Metrics.Ascent : 0;
  const int32_t descent = VectorText ? VectorText->Metrics.Descent : 0;
  // Numbers the runs of visible glyphs. In "a  b" the first blank moves it from 0 to 1, the second
  // changes nothing, and b gets 1. The line end adds one more, so a trailing blank leaves a number
  // without glyphs.
  int32_t word = 0;
  // Glyph bitmaps together cover about the text's area; outlines that
  // reach far beyond their cells (a hostile file) would otherwise make a
  // bitmap of the whole text per glyph.
  int64_t budget = 4 * int64_t(l.Width) * l.Height;
  bool overBudget = false;
  for (int32_t i = 0; i < lines && !overBudget; ++i) {
    int32_t linePixels = 0;
    const TFloatPoint o = LineOrigin(i, l, scale, offset, linePixels);
    const int32_t n = VectorText->GetGlyphCount(i);
    bool previousMadeItem = false;
    for (int32_t j = 0; j < n; ++j) {
      TGlyphInfoEx* g = VectorText->GetGlyph(i, j);
      if (!g) continue;
      ResetBounds();
      Offset = TFloatPoint{float(o.X + l.Left + g->X * scale), o.Y + l.Top};
      if (g->Path.Count > 2) Raster->FillPath(g->Path, false);
      // Bounds still inverted mean that nothing was mapped, as for a blank. The test must come
      // before the two Transform calls below, since those widen Bounds too.
      if (Bounds.Right < Bounds.Left) {
        if (previousMadeItem) ++word;
        previousMadeItem = false;
        continue;
      }
      // Mapping the cell corners also widens Bounds, so r, taken afterwards, covers the cell as
      // well as the outline.
      const TFloatPoint c1 = Raster->Transform(TFloatPoint{0, float(-ascent)});
      const TFloatPoint c2 = Raster->Transform(TFloatPoint{float(g->Metrics.Width), float(descent)});
      const TRect r{std::max(Bounds.Left, 0), std::max(Bounds.Top, 0), std::min(Bounds.Right, t->Width),
                    std::min(Bounds.Bottom, t->Height)};
      if (r.IsEmpty()) {
        if (previousMadeItem) ++word;
        previousMadeItem = false;
        continue;
      }
      // A 100 x 50 target starts with 20000 pixels. The glyph that would overdraw the budget is
      // dropped whole; the items before it stay and the result is still true.
      budget -= int64_t(r.Width()) * r.Height();
      if (budget < 0) {
        GetDebugLog()->Add(u"Text producer: the glyph bitmaps outgrow the text; the rest is left out");
        overBudget = true;
        break;
      }
      TDirectBitmap* b = new TDirectBitmap(r.Width(), r.Height(), pfA8R8G8B8());
      b->CopyRect(TRect{0, 0, r.Width(), r.Height()}, t, TPoint{r.Left, r.Top});
      FillTextBackground(b, textColor, backColor, nullptr, this);
      // Wipes the glyph from the work bitmap after the copy, so that a later glyph whose rectangle
      // overlaps r does not pick up its pixels.
      t->FillRect(r, textColor & 0x00FFFFFFu);
      TRefPtr<TTxtBmpItem> item = MakeRef<TTxtBmpItem>();
      item->Image = TRefPtr<TImage>::Adopt(WrapBitmapAsImage(b, true, String()));
      item->Bitmap = b;
      item->Position = TPoint{r.Left, r.Top};
      item->CellTopLeft = c1;
      item->CellBottomRight = c2;
      item->Line = i;
      item->Word = word;
      item->GlyphInLine = j;
      items.Add(std::move(item));
      previousMadeItem = true;
    }
    ++word;
    if (overBudget || !CallOnLine()) break;
  }
  Raster->ResetTransform();
  target.reset(Raster->ExtractTarget());
  return true;
}

// ---- helpers ----

TFontParams DefaultTextFont() {
  TFontParams f;
  MakeFontParams(f, u"Arial", 72, 0, MakeFColor(255, 255, 255), MakeFColor(255, 255, 255), true);
  return f;
}

TRefPtr<TVectorText> NewSimpleVectorText(const TFontParams& font, const std::vector<String>& lines) {
  return MakeRef<TSimpleVectorText>(font, lines);
}
