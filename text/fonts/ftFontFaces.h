// The font machinery under the font services: fontconfig turns a face name
// and style into a font file, FreeType opens each file once for the process,
// and a TFTFont is one face at one pixel size and style (what a GDI font
// handle is to the services above). Faces are shared by all threads: every
// FreeType call on a face runs under the face's lock, each font has its own
// FreeType size object, and measuring never reopens a file.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/SysObj.h"
#include "imaging/tqColors.h"

class TFontFace : public TRefObject {
 public:
  TFontFace(FT_Face Face, std::string File, int32_t Index);

  std::mutex Lock;  // guards every use of Face and its sizes
  FT_Face Face = nullptr;
  std::string File;
  int32_t Index = 0;
  String Family;       // the family name the face reports
  bool FixedPitch = false;
  void* CharSet = nullptr;  // the FcCharSet fontconfig knows for the face (owned), or nil

 protected:
  void Cleanup() override;
};

// ABC widths and advance of one glyph at a font's size, in pixels.
struct TGlyphABC {
  int32_t A = 0;
  int32_t B = 0;
  int32_t C = 0;
  int32_t Advance = 0;
};

// One face at one pixel size and style.
class TFTFont : public TRefObject {
 public:
  TFTFont(TFontFace* Face, int32_t PixelSize, uint8_t Style, bool Embolden, bool Oblique);

  TFontFace* Face = nullptr;  // one reference
  int32_t PixelSize = 0;      // the em height in pixels
  uint8_t Style = 0;
  bool Embolden = false;  // bold asked of a face that has no bold weight
  bool Oblique = false;   // italic asked of an upright face
  // GDI's text metrics: the OS/2 usWin values scaled (else hhea).
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t Height = 0;
  // Underline and strike-out from the post and OS/2 tables: position above
  // the baseline (negative below), thickness at least 1.
  int32_t UnderlinePosition = 0;
  int32_t UnderlineThickness = 0;
  int32_t StrikeoutPosition = 0;
  int32_t StrikeoutSize = 0;

  // Glyph index of a code point (0: the default glyph).
  uint32_t GlyphIndex(uint32_t CodePoint);
  // ABC widths of a glyph, cached.
  TGlyphABC GlyphMetrics(uint32_t Glyph);
  // The advance sum and the ABC widths of the first and last glyph of a
  // UTF-16 range, unshaped and without kerning (GetTextExtentPoint32).
  int32_t TextExtent(const String& Text, int32_t Start, int32_t Count, TGlyphABC* First = nullptr,
                     TGlyphABC* Last = nullptr);
  // Runs Work with the face locked and this font's size active; with
  // WithHb the HarfBuzz font is brought up to date first.
  template <class F>
  auto WithFace(F&& Work, bool WithHb = false) {
    std::lock_guard<std::mutex> guard(Face->Lock);
    Activate(WithHb);
    return Work(Face->Face, HbFont_);
  }
  // Loads a glyph into the face's slot with the font's synthesis applied;
  // caller holds the face lock and the size is active.
  FT_Error LoadGlyphLocked(uint32_t Glyph);

 protected:
  void Cleanup() override;

 private:
  void Activate(bool WithHb);
  FT_Size Size_ = nullptr;
  hb_font_t* HbFont_ = nullptr;
  std::unordered_map<uint32_t, TGlyphABC> Metrics_;
};

// Logical pixels per inch of the screen, as the windows take it: the
// REELTUNE_DPI variable when set, else the X server's Xft.dpi resource when
// a display is open, else 96; an override set by SetScreenDpi wins over all.
void GetScreenDpi(int32_t& X, int32_t& Y);
void SetScreenDpi(int32_t Dpi);  // 0 removes the override

// The em height in pixels of a point size: round(dpi * size / 72), the
// product in single precision, ties to even.
int32_t PointsToPixels(float Size, int32_t Dpi);

// The font of a face name, point size and style at that dpi (GDI's
// CreateFontIndirect of FontParamsToLogFont): a name of 32 characters or more
// becomes "Arial"; names go through fontconfig's substitution. Cached; nil
// only when no font file at all can be opened.
TRefPtr<TFTFont> CreateFontHandle(const String& FaceName, int32_t Dpi, float Size, uint8_t Style);
// At the screen's vertical dpi.
TRefPtr<TFTFont> CreateFontFromParams(const TFontParams& Font);

// The face fontconfig picks for a name and style; with Exact only a face
// whose family is that name (case-insensitive) is accepted.
TRefPtr<TFontFace> ResolveFace(const String& FaceName, uint8_t Style, bool Exact, bool& Embolden, bool& Oblique);
// The family fontconfig resolves a name to (for reports and logs).
String ResolvedFamily(const String& FaceName);

// Replaces the machine's fonts with exactly these files (tests pin their
// fonts this way); an empty list goes back to the system configuration. All
// caches are emptied and FontConfigGeneration moves on. False when a file
// cannot be added.
bool UsePrivateFontFiles(const std::vector<std::string>& Files);
// Counts configuration changes, so that holders of derived data can refresh.
uint32_t FontConfigGeneration();
// The fontconfig configuration in use (FcConfig*), for the coverage and
// family queries.
void* CurrentFontConfig();
// Serialises fontconfig calls of this system.
std::recursive_mutex& FontConfigLock();
