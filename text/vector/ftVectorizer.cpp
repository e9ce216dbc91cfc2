#include "text/vector/ftVectorizer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H

#include <cmath>
#include <mutex>

#include "text/fonts/ftFontFaces.h"
#include "text/fonts/ftFontUtils.h"
#include "text/fonts/ftTextElement.h"
#include "text/fonts/tqFontSubstitute.h"

namespace {

// Serialises the face work of every FreeType vectorizer: font selection,
// outline and metric reads run as one operation each.
std::recursive_mutex& VectorizerLock() {
  static std::recursive_mutex m;
  return m;
}

struct TOutlineSink {
  TPath* Path = nullptr;
  int32_t FigureStart = -1;  // index of the current figure's move
};

float PxX(const FT_Vector* v) { return float(v->x) / 64.0f; }
float PxY(const FT_Vector* v) { return -float(v->y) / 64.0f; }  // y grows downward

// Figures stay open: a consumer closes them. The closing line FreeType
// reports back to the start point is dropped.
void DropClosingLine(TOutlineSink& s) {
  TPath& p = *s.Path;
  if (s.FigureStart < 0 || p.Count - 1 <= s.FigureStart) return;
  const TPathItem& last = p.Items[size_t(p.Count - 1)];
  const TPathItem& start = p.Items[size_t(s.FigureStart)];
  if (last.Kind == pkLine && last.X == start.X && last.Y == start.Y) --p.Count;
}

int MoveTo(const FT_Vector* to, void* user) {
  auto& s = *static_cast<TOutlineSink*>(user);
  DropClosingLine(s);
  s.FigureStart = AddPathItem(*s.Path, PxX(to), PxY(to), pkMove);
  return 0;
}

int LineTo(const FT_Vector* to, void* user) {
  AddPathItem(*static_cast<TOutlineSink*>(user)->Path, PxX(to), PxY(to), pkLine);
  return 0;
}

// A quadratic piece is a pair (control, end), both of kind 2.
int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  TPath& p = *static_cast<TOutlineSink*>(user)->Path;
  AddPathItem(p, PxX(control), PxY(control), pkQuadratic);
  AddPathItem(p, PxX(to), PxY(to), pkQuadratic);
  return 0;
}

// A cubic piece is a triple (control 1, control 2, end), all of kind 3.
int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  TPath& p = *static_cast<TOutlineSink*>(user)->Path;
  AddPathItem(p, PxX(c1), PxY(c1), pkCubic);
  AddPathItem(p, PxX(c2), PxY(c2), pkCubic);
  AddPathItem(p, PxX(to), PxY(to), pkCubic);
  return 0;
}

TRefPtr<TFTFont> OutlineFont(const TFontParams& font) {
  TRefPtr<TFTFont> f = CreateFontFromParams(font);
  if (f && !FT_IS_SCALABLE(f->Face->Face)) f = nullptr;
  return f;
}

TVectorizer* NewFTVectorizer() { return new TFTVectorizer; }

}  // namespace

void FitPathIntoCell(TPath& path, int32_t a, int32_t b) {
  if (path.Count <= 0) return;
  float minX = path.Items[0].X, maxX = minX;
  for (int32_t i = 1; i < path.Count; ++i) {
    minX = std::min(minX, path.Items[size_t(i)].X);
    maxX = std::max(maxX, path.Items[size_t(i)].X);
  }
  const float d = float(a) - minX;
  if (d > 0 && minX < maxX) {
    for (int32_t i = 0; i < path.Count; ++i) path.Items[size_t(i)].X += d;
    minX += d;
    maxX += d;
  }
  // The ink is squeezed to end at A + B. A cell that ends at or before the
  // ink's start would mirror the glyph: such a glyph is left as it is.
  const float target = float(a) + float(b) - minX;
  if (maxX - float(a) - float(b) > 0 && maxX > minX && target > 0) {
    const float k = target / (maxX - minX);
    for (int32_t i = 0; i < path.Count; ++i) {
      float& x = path.Items[size_t(i)].X;
      x = minX + (x - minX) * k;
    }
  }
}

bool AppendOutline(const FT_Outline& outline, TPath& path) {
  FT_Outline_Funcs funcs{};
  funcs.move_to = MoveTo;
  funcs.line_to = LineTo;
  funcs.conic_to = ConicTo;
  funcs.cubic_to = CubicTo;
  TOutlineSink sink;
  sink.Path = &path;
  if (FT_Outline_Decompose(const_cast<FT_Outline*>(&outline), &funcs, &sink) != 0) return false;
  DropClosingLine(sink);
  return true;
}

void ReadGlyphOutline(TFTFont* font, uint32_t glyph, TPath& path) {
  path.Count = 0;
  if (!font || !FT_IS_SCALABLE(font->Face->Face)) return;
  // The cell comes from the font services' ABC widths (they take the face
  // lock themselves, so before the outline work).
  std::vector<TGlyphABC> abc;
  const bool haveCell = GlyphABCWidthsHook && GlyphABCWidthsHook(font, {glyph}, 0, 1, abc) && abc.size() == 1;
  const bool ok = font->WithFace([&](FT_Face face, hb_font_t*) {
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    if (font->Oblique) FT_GlyphSlot_Oblique(face->glyph);
    if (font->Embolden) FT_GlyphSlot_Embolden(face->glyph);
    return AppendOutline(face->glyph->outline, path);
  });
  if (!ok) {
    path.Count = 0;
    return;
  }
  if (haveCell) FitPathIntoCell(path, abc[0].A, abc[0].B);
}

TTextElementEx* TFTVectorizer::CreateTextElement(const TFontParams& font, const String& text, int32_t first,
                                                 int32_t count) {
  auto* e = new TShapedTextElement(font, tdNone);
  // While the text is laid out only faces with outlines are accepted; the
  // element's own filter is back in place afterwards.
  TRunFilter previous = e->OnRunFilter;
  e->OnRunFilter = [this](const String&, int32_t, int32_t, const TFontParams& candidate, bool, bool& handled) {
    handled = IsOutlineFont(candidate);
  };
  e->InsertText(1, text, first, count);
  e->OnRunFilter = previous;
  return e;
}

bool TFTVectorizer::GetGlyphPath(const TGlyphID& id, TPath& path) {
  TFontParams font;
  ParseFontDescription(id.Font, font);
  font.Size = id.Size;
  std::lock_guard<std::recursive_mutex> guard(VectorizerLock());
  TRefPtr<TFTFont> f = OutlineFont(font);
  TPath outline;
  ReadGlyphOutline(f.get(), id.Glyph, outline);
  path.Count = 0;
  for (int32_t i = 0; i < outline.Count; ++i) {
    const TPathItem& it = outline.Items[size_t(i)];
    AddPathItem(path, it.X, it.Y, it.Kind);
  }
  return true;
}

void TFTVectorizer::GetFontMetrics(TVectorFontMetrics& metrics, const TFontParams& font) {
  metrics = TVectorFontMetrics{};
  TRefPtr<TFTFont> f;
  {
    std::lock_guard<std::recursive_mutex> guard(VectorizerLock());
    f = OutlineFont(font);
    if (f) {
      metrics.Ascent = f->Ascent;
      metrics.Descent = f->Descent;
      metrics.UnderlinePos = float(f->UnderlinePosition);
      metrics.UnderlineSize = float(f->UnderlineThickness);
      metrics.StrikeoutPos = float(f->StrikeoutPosition);
      metrics.StrikeoutSize = float(f->StrikeoutSize);
      return;
    }
  }
  // No outline metrics: derived from the plain font metrics.
  const TFontMetrics m = GetFontMetricsOf(font);
  metrics.Ascent = m.Ascent;
  metrics.Descent = m.Descent;
  metrics.UnderlinePos = float(-m.Descent * 0.5);
  metrics.UnderlineSize = float(m.Descent * 0.25);
  metrics.StrikeoutPos = float((m.Ascent - m.Descent) * 0.5);
  metrics.StrikeoutSize = metrics.UnderlineSize;
}

bool TFTVectorizer::IsOutlineFont(const TFontParams& font) {
  std::lock_guard<std::recursive_mutex> guard(VectorizerLock());
  return bool(OutlineFont(font));
}

void InstallFTVectorizer() { SetVectorizerFactory(NewFTVectorizer); }
