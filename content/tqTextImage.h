// Text keys and the text bitmap store. A text object names the bitmap of its
// text by a key that holds the layout parameters and the lines:
//
//   "Text: " Font : Scale : OffsetX : OffsetY : Style : Align : HeightFactor
//            : LineSpacing : PerGlyph : "lines joined by CR LF"
//
// so a bitmap can be rendered from the key alone, and equal keys share one
// bitmap. The lines carry a capital-letter markup, so that keys compared
// without regard to case still tell "Hi" from "hi". From the key comes the
// key of the text's vector text ("VectTxt2: ..."), which names a file among
// the show's files; without that file the text is laid out from the fonts
// through the glyph cache.
//
// Numbers are written and read with "." whatever the locale; a field that
// does not parse takes its default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "imaging/SysImage.h"
#include "imaging/tqImage.h"
#include "content/tqGlyphCache.h"
#include "content/tqKivFileAccessor2.h"
#include "content/tqTextProducer2.h"
#include "slides/objects/tqKivTextParams.h"

// TTextParams (the slide layer's record) carries the fields of the key:
// FontName, FontStyle, Alignment, LineSpacing, RenderScale (the scale),
// HeightFactor and SubPixelOffset (two values that only tell keys apart
// here), and a colour that the key leaves out (text bitmaps are white).

// The key of already marked lines. The argument order differs from the
// slide layer's MakeTextBitmapKey of the same name.
String MakeTextBitmapKey(const std::vector<String>& MarkedLines, const TTextParams& Params, bool PerGlyph);
// Reads a key (its markup already removed) back; fields that do not parse
// take the default record's values. False only for a text without the
// "Text: " prefix.
bool ParseTextBitmapKey(const String& Key, std::vector<String>& Lines, TTextParams& Params, bool& PerGlyph);
// "Bold,Italic,Underline,StrikeOut" of the set bits, in that order.
String TextStyleText(uint8_t Style);

std::vector<String> MarkCapitals(const std::vector<String>& Lines);
String MarkCapitals(const String& Line);
String UnmarkCapitals(const String& Text);

// "VectTxt2: " Font ":" Style ":" the lines field, from a text key.
String MakeVectorTextKey(const String& TextKey);
// A text as one value line: line breaks become backslash-n, a backslash is
// doubled, other control characters are dropped.
String EncodeValueLine(const String& Text);

// Resolves the font keys of a vector text being read: a font key the glyph
// cache lacks is looked up as "VectTextCache: " + key through the accessor.
class TFileAccessorCacheReader : public TRefObject {
 public:
  explicit TFileAccessorCacheReader(TFileAccessor* Accessor) : Accessor(TRefPtr<TFileAccessor>::Share(Accessor)) {}
  TRefPtr<TFileAccessor> Accessor;
  void Resolve(const String& FontKey);

 protected:
  void Cleanup() override;
};

// Loads the vector text of a key (the marked key) through the accessor, or
// lays it out from the fonts when the show has no file for it; the size is
// the bitmap size at the key's scale and spacing, each side rounded up.
// False (Text nil) only when no text can be had at all.
bool LoadVectorText(const String& Key, TFileAccessor* Accessor, TRefPtr<TVectorText>& Text, TTextParams& Params,
                    bool& PerGlyph, TSize& Size);

// The vector text of one text object.
struct TVectorTextStore {
  String Key;
  TRefPtr<TVectorText> VectorText;
  TTextParams Params;
  bool PerGlyph = false;
  TSize Size;

  bool Load(const String& Key, TFileAccessor* Accessor);
  bool Matches(const String& Key) const { return VectorText && this->Key == Key; }
};

// Bounds at the scale (Params' scale when 0) and Params' line spacing.
void GetVectorTextBounds(TVectorTextStore& Store, TFloatRect& Rect, double Scale);
double GetVectorTextLineHeight(TVectorTextStore& Store);

using TGlyphArray = std::vector<TRefPtr<TImage>>;

// The bitmap store of one rendered text. Level 0 is the text in white on
// transparent; in per-glyph mode it is an 8 x 8 placeholder and the glyphs
// are in GlyphImages (one image per item of GlyphItems). Rendering attaches
// the line rectangles (TRectListWrapper) as a tag; MakeTextImage attaches the
// text's rectangle and line height (TTextBitmapInfo) when it makes the store.
class TTextBitmapStore : public TSysBitmapStore {
 public:
  TTextBitmapStore(const String& Key, const TSize& Size, TPixelFormat* PixelFormat,
                   const TImageLoadCallback& Callback, TVectorText* Text, const TTextParams& Params, bool PerGlyph);

  TRefPtr<TVectorText> VectorText;
  TTextParams TextParams;  // (Params is the store's own image record)
  bool PerGlyph = false;
  TGlyphArray GlyphImages;
  TTxtBmpList GlyphItems;

  void LoadLevel(TLevelBitmap& Item, int32_t Level) override;

 protected:
  void Cleanup() override;
};

// The image of a text key (nil when it cannot be made): the vector text
// loaded through the accessor, a TTextBitmapStore over it.
TImagePtr MakeTextImage(const String& Key, TFileAccessor* Accessor);
