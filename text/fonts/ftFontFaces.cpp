/*
 * Turns a face name, style and size into a shared font object with pixel metrics. A request looks
 * in the cache of finished fonts, then in that of resolved names; on a miss fontconfig picks a
 * file, and the face cache supplies it or FreeType opens it. One process-wide state holds these
 * caches under a recursive lock, while glyph work runs under the lock of its face. Where both are
 * held, the state's lock is taken first, so code holding a face lock must not call the resolving
 * functions.
 */
#include "text/fonts/ftFontFaces.h"

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <hb-ft.h>

#include FT_TRUETYPE_TABLES_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H
#include FT_OUTLINE_H

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

#include "core/log/tqLog.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqUnicode.h"
#include "host/window/HostWindow.h"

namespace {

// The font state of the process: FreeType, the fontconfig configuration and
// the caches over them, torn down in order at exit.
struct TFontState {
  // Recursive because CreateFontHandle calls ResolveFace while holding it, and because Clear can
  // drop the last reference to a face, whose Cleanup locks it again.
  std::recursive_mutex Lock;
  FT_Library Library = nullptr;
  FcConfig* Private = nullptr;  // the pinned configuration of the tests, or nil
  std::map<std::pair<std::string, int32_t>, TRefPtr<TFontFace>> Faces;
  struct TResolved {
    TRefPtr<TFontFace> Face;
    bool Embolden = false;
    bool Oblique = false;
  };
  // Keyed by folded name, bold and italic bits and the exact flag; an entry with a nil face
  // records a failed lookup, which is then not repeated.
  std::map<std::tuple<String, uint8_t, bool>, TResolved> Resolved;
  std::map<std::tuple<String, int32_t, uint8_t>, TRefPtr<TFTFont>> Fonts;
  std::atomic<uint32_t> Generation{1};

  TFontState() {
    if (FT_Init_FreeType(&Library) != 0) Library = nullptr;
  }
  ~TFontState() {
    // The faces go before the library, since FT_Done_FreeType also destroys the faces still open
    // in it.
    Clear();
    if (Private) FcConfigDestroy(Private);
    if (Library) FT_Done_FreeType(Library);
  }
  // Drops only the caches' own references: a font held elsewhere lives on and keeps its face open.
  void Clear() {
    Fonts.clear();
    Resolved.clear();
    Faces.clear();
  }
};

TFontState& State() {
  static TFontState state;
  return state;
}

std::atomic<int32_t> DpiOverride{0};

// Xft.dpi of the X server's resource string; 0 without a display or value.
int32_t ReadXftDpi() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return 0;
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return 0;
  using OpenFn = void* (*)(const char*);
  using ResFn = char* (*)(void*);
  using CloseFn = int (*)(void*);
  auto open = reinterpret_cast<OpenFn>(dlsym(lib, "XOpenDisplay"));
  auto res = reinterpret_cast<ResFn>(dlsym(lib, "XResourceManagerString"));
  auto close = reinterpret_cast<CloseFn>(dlsym(lib, "XCloseDisplay"));
  int32_t dpi = 0;
  if (open && res && close) {
    if (void* d = open(nullptr)) {
      // The string belongs to the display connection, so it is read before the close.
      if (const char* s = res(d)) {
        dpi = HostDpiFromResources(s);
      }
      close(d);
    }
  }
  dlclose(lib);
  return dpi;
}

String FoldName(const String& s) { return CaseFoldRange(s, 1, TextLength(s)); }

// Opens (once) the face of a file; caller holds the state lock.
TRefPtr<TFontFace> OpenFace(TFontState& st, const std::string& file, int32_t index) {
  auto key = std::make_pair(file, index);
  auto it = st.Faces.find(key);
  if (it != st.Faces.end()) return it->second;
  if (!st.Library) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Face(st.Library, file.c_str(), index, &face) != 0 || !face) {
    DebugOutput(u"font: cannot open " + Utf8ToUnicode(file));
    return nullptr;
  }
  // GlyphIndex looks up Unicode code points, so a face without such a charmap is refused. No
  // TFontFace owns the handle yet, so it is closed by hand.
  if (!FT_IS_SCALABLE(face) || FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
    FT_Done_Face(face);
    DebugOutput(u"font: no scalable Unicode face in " + Utf8ToUnicode(file));
    return nullptr;
  }
  TRefPtr<TFontFace> f = MakeRef<TFontFace>(face, file, index);
  st.Faces.emplace(key, f);
  return f;
}

FcConfig* ConfigLocked(TFontState& st) {
  return st.Private ? st.Private : FcConfigGetCurrent();
}

}  // namespace

// ---- TFontFace ----

TFontFace::TFontFace(FT_Face face, std::string file, int32_t index)
    : Face(face), File(std::move(file)), Index(index) {
  if (face->family_name) Family = Utf8ToUnicode(face->family_name);
  FixedPitch = FT_IS_FIXED_WIDTH(face);
}

void TFontFace::Cleanup() {
  if (CharSet) FcCharSetDestroy(static_cast<FcCharSet*>(CharSet));
  CharSet = nullptr;
  {
    // FreeType keeps the open faces in a list of the library, so closing one must not overlap with
    // opening another in OpenFace.
    std::lock_guard<std::recursive_mutex> guard(State().Lock);
    if (Face) FT_Done_Face(Face);
  }
  Face = nullptr;
  TRefObject::Cleanup();
}

// ---- TFTFont ----

TFTFont::TFTFont(TFontFace* face, int32_t pixelSize, uint8_t style, bool embolden, bool oblique)
    : Face(face), PixelSize(pixelSize < 1 ? 1 : pixelSize), Style(style), Embolden(embolden), Oblique(oblique) {
  TRefObject::AddRef(Face);
  std::lock_guard<std::mutex> guard(Face->Lock);
  FT_Face f = Face->Face;
  // A size object of its own keeps this font's scale while other fonts use the same face. If it
  // cannot be made, Activate sets the pixel size anew each time.
  if (FT_New_Size(f, &Size_) != 0) Size_ = nullptr;
  if (Size_) FT_Activate_Size(Size_);
  FT_Set_Pixel_Sizes(f, 0, FT_UInt(PixelSize));
  const FT_Fixed scale = f->size->metrics.y_scale;
  // Font units times y_scale give 26.6 fixed point, 64 to the pixel. This rounds up: 833 is 13.02
  // pixels and becomes (833 + 63) >> 6 = 14.
  auto ceilPx = [&](FT_Long units) { return int32_t((FT_MulFix(units, scale) + 63) >> 6); };
  // Rounds halves away from zero for both signs: 96 (1.5 pixels) gives 2 and -96 gives -2.
  auto roundPx = [&](FT_Long units) {
    const FT_Long v = FT_MulFix(units, scale);
    return int32_t(v >= 0 ? (v + 32) >> 6 : -((-v + 32) >> 6));
  };
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
  FT_Long asc = f->ascender, desc = -f->descender;
  // FreeType marks an absent OS/2 table with version 0xFFFF. usWinDescent counts downward as
  // positive, so it is not negated like the hhea descender.
  if (os2 && os2->version != 0xFFFF && int32_t(os2->usWinAscent) + int32_t(os2->usWinDescent) > 0) {
    asc = os2->usWinAscent;
    desc = os2->usWinDescent;
  }
  Ascent = ceilPx(asc);
  Descent = ceilPx(desc);
  Height = Ascent + Descent;
  UnderlinePosition = roundPx(f->underline_position);
  UnderlineThickness = std::max(1, roundPx(f->underline_thickness));
  if (os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
    StrikeoutPosition = roundPx(os2->yStrikeoutPosition);
    StrikeoutSize = std::max(1, roundPx(os2->yStrikeoutSize));
  } else {
    // Three tenths of the ascent, rounded: an ascent of 15 gives 50 / 10 = 5.
    StrikeoutPosition = (Ascent * 3 + 5) / 10;
    StrikeoutSize = UnderlineThickness;
  }
  HbFont_ = hb_ft_font_create_referenced(f);
  hb_ft_font_set_load_flags(HbFont_, FT_LOAD_DEFAULT);
}

void TFTFont::Cleanup() {
  {
    // The inner block releases the lock before Free below, which may destroy the face and this
    // mutex with it.
    std::lock_guard<std::mutex> guard(Face->Lock);
    if (HbFont_) hb_font_destroy(HbFont_);
    HbFont_ = nullptr;
    if (Size_) FT_Done_Size(Size_);
    Size_ = nullptr;
  }
  TRefObject::Free(Face);
  Face = nullptr;
  TRefObject::Cleanup();
}

void TFTFont::Activate(bool withHb) {
  FT_Face f = Face->Face;
  if (Size_) FT_Activate_Size(Size_);
  else FT_Set_Pixel_Sizes(f, 0, FT_UInt(PixelSize));
  if (withHb && HbFont_) {
    // HarfBuzz keeps a scale read from the face earlier; it must reread it because fonts sharing
    // the face switch its size.
    hb_ft_font_changed(HbFont_);
    hb_ft_font_set_load_flags(HbFont_, FT_LOAD_DEFAULT);
  }
}

// The glyph lands in the face's shared slot, where the next load overwrites it, so its data must
// be used before the lock is released.
FT_Error TFTFont::LoadGlyphLocked(uint32_t glyph) {
  FT_Face f = Face->Face;
  const FT_Error e = FT_Load_Glyph(f, glyph, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP);
  if (e != 0) return e;
  if (Oblique) FT_GlyphSlot_Oblique(f->glyph);
  if (Embolden) FT_GlyphSlot_Embolden(f->glyph);
  return 0;
}

uint32_t TFTFont::GlyphIndex(uint32_t codePoint) {
  std::lock_guard<std::mutex> guard(Face->Lock);
  return FT_Get_Char_Index(Face->Face, codePoint);
}

// Takes the face lock, which is not recursive, so it must not be called from inside WithFace. The
// same lock guards the cache.
TGlyphABC TFTFont::GlyphMetrics(uint32_t glyph) {
  std::lock_guard<std::mutex> guard(Face->Lock);
  auto it = Metrics_.find(glyph);
  if (it != Metrics_.end()) return it->second;
  Activate(false);
  TGlyphABC m;
  if (LoadGlyphLocked(glyph) == 0) {
    const FT_Glyph_Metrics& gm = Face->Face->glyph->metrics;
    const FT_Pos left = gm.horiBearingX, right = gm.horiBearingX + gm.width;
    // Floor for the left edge and ceiling for the right, so that the box covers the ink. With
    // bearing -20, width 600 and advance 576, A is -1, the right edge 580 rounds up to 10, B is
    // 11, the advance is 9 and C is -1.
    m.A = int32_t(left >= 0 ? left >> 6 : -((-left + 63) >> 6));  // floor
    const int32_t r = int32_t(right >= 0 ? (right + 63) >> 6 : -((-right) >> 6));  // ceil
    m.B = r - m.A;
    m.Advance = int32_t((Face->Face->glyph->advance.x + 32) >> 6);
    m.C = m.Advance - m.A - m.B;
  }
  // A glyph that fails to load is cached too, with zero widths.
  Metrics_.emplace(glyph, m);
  return m;
}

int32_t TFTFont::TextExtent(const String& text, int32_t start, int32_t count, TGlyphABC* first, TGlyphABC* last) {
  if (first) *first = TGlyphABC{};
  if (last) *last = TGlyphABC{};
  if (!ClipTextRange(TextLength(text), start, count)) return 0;
  int32_t i = start - 1;
  const int32_t end = i + count;
  int32_t width = 0;
  bool isFirst = true;
  while (i < end) {
    const uint32_t c = NextCodePoint(text, i, end);
    const TGlyphABC m = GlyphMetrics(GlyphIndex(c));
    width += m.Advance;
    if (isFirst && first) *first = m;
    isFirst = false;
    if (last) *last = m;
  }
  return width;
}

// ---- resolution ----

void GetScreenDpi(int32_t& x, int32_t& y) {
  // The windows' rule, so that text keeps the size of its controls: the
  // REELTUNE_DPI variable before the server's resource.
  int32_t over = DpiOverride.load();
  if (over <= 0) over = HostDpiOverride();
  if (over > 0) {
    x = y = over;
    return;
  }
  // Read once per process: a later change of the server's resource has no effect here.
  static const int32_t xft = ReadXftDpi();
  x = y = xft > 0 ? xft : 96;
}

void SetScreenDpi(int32_t dpi) { DpiOverride.store(dpi > 0 ? dpi : 0); }

int32_t PointsToPixels(float size, int32_t dpi) {
  const float v = float(dpi) * size / 72.0f;
  // 9 points at 96 dpi are 12 pixels; at 100 dpi 12.5 gives 12, at 108 dpi 13.5 gives 14.
  return int32_t(std::nearbyint(v));  // the default rounding mode: ties to even
}

std::recursive_mutex& FontConfigLock() { return State().Lock; }

// The next UsePrivateFontFiles may destroy the configuration, so callers hold FontConfigLock for
// as long as they use the pointer.
void* CurrentFontConfig() {
  TFontState& st = State();
  std::lock_guard<std::recursive_mutex> guard(st.Lock);
  return ConfigLocked(st);
}

uint32_t FontConfigGeneration() { return State().Generation.load(); }

bool UsePrivateFontFiles(const std::vector<std::string>& files) {
  TFontState& st = State();
  std::lock_guard<std::recursive_mutex> guard(st.Lock);
  st.Clear();
  if (st.Private) FcConfigDestroy(st.Private);
  st.Private = nullptr;
  bool ok = true;
  if (!files.empty()) {
    // Starts empty, so only the listed files can match. A file that cannot be added makes the
    // result false, but the others are still used.
    st.Private = FcConfigCreate();
    for (const std::string& f : files)
      if (!FcConfigAppFontAddFile(st.Private, reinterpret_cast<const FcChar8*>(f.c_str()))) ok = false;
  }
  st.Generation.fetch_add(1);
  return ok;
}

TRefPtr<TFontFace> ResolveFace(const String& faceName, uint8_t style, bool exact, bool& embolden, bool& oblique) {
  embolden = oblique = false;
  TFontState& st = State();
  std::lock_guard<std::recursive_mutex> guard(st.Lock);
  const uint8_t variant = style & (fsBold | fsItalic);
  auto key = std::make_tuple(FoldName(faceName), variant, exact);
  auto it = st.Resolved.find(key);
  if (it != st.Resolved.end()) {
    embolden = it->second.Embolden;
    oblique = it->second.Oblique;
    return it->second.Face;
  }
  TFontState::TResolved result;
  FcConfig* config = ConfigLocked(st);
  FcPattern* pattern = FcPatternCreate();
  const std::string name = UnicodeToUtf8(faceName);
  if (!name.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, (style & fsBold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, (style & fsItalic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult res = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &res);
  if (match) {
    bool familyOk = !exact;
    // A font can carry several family names, for instance in different languages; one equal to the
    // request is enough.
    for (int n = 0; exact && !familyOk; ++n) {
      FcChar8* fam = nullptr;
      if (FcPatternGetString(match, FC_FAMILY, n, &fam) != FcResultMatch) break;
      familyOk = SameTextIgnoreCase(Utf8ToUnicode(reinterpret_cast<const char*>(fam)), faceName);
    }
    FcChar8* file = nullptr;
    int index = 0;
    if (familyOk && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      result.Face = OpenFace(st, reinterpret_cast<const char*>(file), index);
      FcCharSet* cs = nullptr;
      // Faces are shared between names, so the set is taken only once; FcCharSetCopy adds the
      // reference that Cleanup gives back.
      if (result.Face && !result.Face->CharSet && FcPatternGetCharSet(match, FC_CHARSET, 0, &cs) == FcResultMatch)
        result.Face->CharSet = FcCharSetCopy(cs);
      int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
      FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
      FcPatternGetInteger(match, FC_SLANT, 0, &slant);
      // Synthesised only where the match falls short: bold asked and a regular weight found
      // emboldens, while a semibold face is left as it is.
      result.Embolden = (style & fsBold) && weight < FC_WEIGHT_DEMIBOLD;
      result.Oblique = (style & fsItalic) && slant == FC_SLANT_ROMAN;
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  st.Resolved.emplace(key, result);
  embolden = result.Embolden;
  oblique = result.Oblique;
  return result.Face;
}

String ResolvedFamily(const String& faceName) {
  bool e, o;
  TRefPtr<TFontFace> f = ResolveFace(faceName, 0, false, e, o);
  return f ? f->Family : String();
}

TRefPtr<TFTFont> CreateFontHandle(const String& faceName, int32_t dpi, float size, uint8_t style) {
  const String name = TextLength(faceName) >= 32 ? String(u"Arial") : faceName;
  const int32_t px = std::max(1, std::min(PointsToPixels(size, dpi), 4096));
  TFontState& st = State();
  std::lock_guard<std::recursive_mutex> guard(st.Lock);
  // The whole style byte is in the key: an underlined font is a separate object over the same face
  // as the plain one.
  auto key = std::make_tuple(FoldName(name), px, style);
  auto it = st.Fonts.find(key);
  if (it != st.Fonts.end()) return it->second;
  bool embolden, oblique;
  TRefPtr<TFontFace> face = ResolveFace(name, style, false, embolden, oblique);
  if (!face) return nullptr;
  TRefPtr<TFTFont> font = MakeRef<TFTFont>(face.get(), px, style, embolden, oblique);
  // A full cache is emptied as a whole; fonts in use elsewhere survive through their own
  // references.
  if (st.Fonts.size() >= 256) st.Fonts.clear();
  st.Fonts.emplace(key, font);
  return font;
}

TRefPtr<TFTFont> CreateFontFromParams(const TFontParams& font) {
  int32_t x, y;
  GetScreenDpi(x, y);
  return CreateFontHandle(font.Name, y, font.Size, font.Style);
}
