/*
 * Converts text keys to and from their parts and makes images from them. Font, style and lines
 * alone form a shorter outline key, under which the show may carry ready outlines. LoadVectorText
 * reads those or lays the text out from the fonts; both routes end in one reader, which loads
 * missing glyph caches through a callback. MakeTextImage then checks the size and wraps the vector
 * text in a bitmap store, whose LoadLevel draws the pixels. The writers and parsers of keys rely
 * on the same field order and number format.
 */
#include "content/tqTextImage.h"

#include <charconv>
#include <cmath>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "text/vector/tqVectorizer.h"

namespace {

const String kTextPrefix = u"Text: ";
const String kVectorTextPrefix = u"VectTxt2: ";
const String kGlyphCachePrefix = u"VectTextCache: ";
// The index is the bit number in the style byte: Bold 1, Italic 2, Underline 4, StrikeOut 8.
const char16_t* const kStyleNames[4] = {u"Bold", u"Italic", u"Underline", u"StrikeOut"};

// Fixed decimals, then trailing zeros and a trailing point removed; "." in
// every locale.
String NumberText(double v, int decimals) {
  if (!std::isfinite(v)) v = 0;
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  // A value too long for the buffer, such as 1e70, fails to convert and is written as "0".
  std::string s = r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
  // 1.500000 becomes 1.5 and 2.000000 becomes 2. Without the test for a point, 100 written with no
  // decimals would shrink to 1.
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // -0.0000001 at six decimals is cut down to "-0"; mapping it to "0" gives zero a single spelling
  // in keys.
  if (s == "-0") s = "0";
  return String(s.begin(), s.end());
}

// The whole field must be a finite number, so "12px", " 1" and "+1" fail. v is written on success
// only.
bool ParseNumber(const String& field, double& v) {
  if (field.empty() || field.size() > 64) return false;
  std::string b;
  for (char16_t c : field) {
    if (c >= 128) return false;
    b += char(c);
  }
  double x;
  const auto r = std::from_chars(b.data(), b.data() + b.size(), x);
  if (r.ec != std::errc() || r.ptr != b.data() + b.size() || !std::isfinite(x)) return false;
  v = x;
  return true;
}

std::vector<String> SplitLines(const String& text) {
  std::vector<String> lines;
  size_t start = 0;
  // The index runs one past the end so that the last line is pushed too: "a\r\nb" gives a and b,
  // "a\n" gives a and an empty line, and an empty text gives one empty line.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != u'\r' && text[i] != u'\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (i < text.size() && text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  return lines;
}

// The lines field of a key: quoted lines joined by line breaks. The slide
// layer's own keys (tqKivTextParams) write the lines without quotes, each
// after a ":".
std::vector<String> LinesOfField(const String& text) {
  std::vector<String> lines;
  // Inside quotes a:b is one line, without them it is two. Quotes around nothing mean no lines,
  // where SplitLines would answer one empty line.
  if (text.size() >= 2 && text.front() == u'"' && text.back() == u'"') {
    const String inner = text.substr(1, text.size() - 2);
    if (!inner.empty()) lines = SplitLines(inner);
  } else if (!text.empty()) {
    size_t start = 0;
    for (size_t c; (c = text.find(u':', start)) != String::npos; start = c + 1)
      lines.push_back(text.substr(start, c - start));
    lines.push_back(text.substr(start));
  }
  return lines;
}

// The fields of a key after the prefix: nine split at ":", the tenth the
// rest (it may hold ":"). Missing fields are empty.
std::vector<String> KeyFields(const String& key) {
  // The caller must have checked the prefix, as the split starts right behind it. "Text: Arial:2"
  // gives Arial, 2 and eight empty fields; the resize lets callers index 0 to 9 without a test.
  std::vector<String> f;
  size_t pos = kTextPrefix.size();
  while (f.size() < 9) {
    const size_t c = key.find(u':', pos);
    if (c == String::npos) break;
    f.push_back(key.substr(pos, c - pos));
    pos = c + 1;
  }
  f.push_back(pos <= key.size() ? key.substr(pos) : String());
  f.resize(10);
  return f;
}

// "Bold,Underline" gives 1 | 4 = 5. Names must match exactly, so "bold" or a name after a space is
// ignored. The number form is tried only when no name matched.
uint8_t ParseStyle(const String& field) {
  uint8_t style = 0;
  size_t start = 0;
  while (start <= field.size()) {
    size_t comma = field.find(u',', start);
    if (comma == String::npos) comma = field.size();
    const String word = field.substr(start, comma - start);
    for (int i = 0; i < 4; ++i)
      if (word == kStyleNames[i]) style |= uint8_t(1u << i);
    start = comma + 1;
  }
  // The slide layer's keys write the style as its number.
  double n;
  if (style == 0 && ParseNumber(field, n) && n >= 0 && n <= 15 && n == std::floor(n)) style = uint8_t(n);
  return style;
}

}  // namespace

String TextStyleText(uint8_t style) {
  String s;
  for (int i = 0; i < 4; ++i)
    if (style & (1u << i)) {
      if (!s.empty()) s += u',';
      s += kStyleNames[i];
    }
  return s;
}

// KeyFields and ParseTextBitmapKey count on this field order. Only the last field may hold ":", so
// the font name must not contain one.
String MakeTextBitmapKey(const std::vector<String>& lines, const TTextParams& p, bool perGlyph) {
  String k = kTextPrefix + p.FontName;
  auto add = [&k](const String& s) {
    k += u':';
    k += s;
  };
  add(NumberText(p.RenderScale, 6));
  add(NumberText(p.SubPixelOffset.X, 6));
  add(NumberText(p.SubPixelOffset.Y, 6));
  add(TextStyleText(p.FontStyle));
  add(NumberText(p.Alignment, 0));
  add(NumberText(p.HeightFactor, 6));
  add(NumberText(p.LineSpacing, 2));
  add(perGlyph ? u"1" : u"0");
  // No lines and one empty line both end as a bare pair of quotes, which LinesOfField reads back
  // as no lines.
  String joined = u"\"";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += u"\r\n";
    joined += lines[i];
  }
  joined += u'"';
  add(joined);
  return k;
}

bool ParseTextBitmapKey(const String& key, std::vector<String>& lines, TTextParams& params, bool& perGlyph) {
  // The outputs are reset before the prefix test, so a key of another kind leaves defaults and not
  // the values of an earlier call.
  lines.clear();
  params = TTextParams{};
  perGlyph = false;
  if (key.compare(0, kTextPrefix.size(), kTextPrefix) != 0) return false;
  const std::vector<String> f = KeyFields(key);
  const TTextParams defaults;
  double v;
  params.FontName = f[0];
  params.RenderScale = ParseNumber(f[1], v) ? v : defaults.RenderScale;
  // The bound keeps the cast in range: 1e300 passes ParseNumber but does not fit a float.
  params.SubPixelOffset.X = ParseNumber(f[2], v) && std::fabs(v) < 1e30 ? float(v) : defaults.SubPixelOffset.X;
  params.SubPixelOffset.Y = ParseNumber(f[3], v) && std::fabs(v) < 1e30 ? float(v) : defaults.SubPixelOffset.Y;
  params.FontStyle = ParseStyle(f[4]);
  // Only the three alignments exist: any other number is malformed too.
  params.Alignment = ParseNumber(f[5], v) && (v == 0 || v == 1 || v == 2) ? uint8_t(v) : defaults.Alignment;
  params.HeightFactor = ParseNumber(f[6], v) ? v : defaults.HeightFactor;
  params.LineSpacing =
      ParseNumber(f[7], v) && std::fabs(v) <= 1e6 ? int32_t(std::lround(v)) : defaults.LineSpacing;
  perGlyph = f[8] == u"1";
  lines = LinesOfField(f[9]);
  return true;
}

// ---- capital-letter markup ----

String MarkCapitals(const String& line) {
  // "ABc<" becomes "<AB>c<<". A run holds the units that LowerCaseUnit changes, so a digit or
  // space ends it: "A B" becomes "<A> <B>".
  String out;
  out.reserve(line.size() + 4);
  bool run = false;
  for (char16_t c : line) {
    if (c == u'<' || c == u'>') {
      // An open run must be closed before a literal bracket is doubled, or UnmarkCapitals would
      // end the run in the wrong place.
      if (run) out += u'>';
      out += c;
      out += c;
      run = false;
    } else if (LowerCaseUnit(c) != c) {
      if (!run) out += u'<';
      out += c;
      run = true;
    } else {
      if (run) out += u'>';
      out += c;
      run = false;
    }
  }
  if (run) out += u'>';
  return out;
}

std::vector<String> MarkCapitals(const std::vector<String>& lines) {
  std::vector<String> out;
  out.reserve(lines.size());
  for (const String& l : lines) out.push_back(MarkCapitals(l));
  return out;
}

String UnmarkCapitals(const String& text) {
  String out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    // Doubled brackets are tested first, since a literal "<<" would otherwise be taken for the
    // start of a run.
    if ((c == u'<' || c == u'>') && i + 1 < text.size() && text[i + 1] == c) {
      out += c;
      i += 2;
    } else if (c == u'<') {
      const size_t close = text.find(u'>', i + 1);
      // A run without a closing bracket reaches to the end of the text; the index then stops
      // there, with no bracket to step over.
      const size_t end = close == String::npos ? text.size() : close;
      out.append(text, i + 1, end - i - 1);
      i = close == String::npos ? end : end + 1;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Scale, offset, alignment and spacing are left out, so texts that differ only in these share one
// set of outlines. A key without the text prefix gives the bare outline prefix.
String MakeVectorTextKey(const String& key) {
  if (key.compare(0, kTextPrefix.size(), kTextPrefix) != 0) return kVectorTextPrefix;
  const std::vector<String> f = KeyFields(key);
  return kVectorTextPrefix + f[0] + u":" + f[4] + u":" + f[9];
}

String EncodeValueLine(const String& text) {
  String out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // Doubling the backslash keeps a typed "\n" apart from an encoded line break. Control
    // characters below 32 other than line breaks are dropped.
    if (c == u'\\') {
      out += u"\\\\";
    } else if (c == u'\r' || c == u'\n') {
      out += u"\\n";
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else if (c >= 32) {
      out += c;
    }
  }
  return out;
}

// ---- loading ----

void TFileAccessorCacheReader::Resolve(const String& fontKey) {
  if (!Accessor) return;
  // The lock spans the lookup, the read and the load, so two threads going through here cannot
  // both find a font missing and load it twice.
  std::lock_guard<std::recursive_mutex> guard(GlyphCacheLock());
  if (GetFontCache()->Find(fontKey)) return;
  std::string bytes;
  if (!Accessor->ReadSourceFile(kGlyphCachePrefix + fontKey, bytes)) return;
  TRefPtr<TStringStream> s = MakeRef<TStringStream>(bytes);
  LoadGlyphCacheFile(s.get());
}

void TFileAccessorCacheReader::Cleanup() {
  Accessor.reset();
  TRefObject::Cleanup();
}

bool LoadVectorText(const String& key, TFileAccessor* accessor, TRefPtr<TVectorText>& text, TTextParams& params,
                    bool& perGlyph, TSize& size) {
  text.reset();
  size = TSize{0, 0};
  // The outline key keeps the capital markup of the original key, because the show's file is
  // looked up under that name; the parameters are parsed from the unmarked text.
  const String vectorKey = MakeVectorTextKey(key);
  std::vector<String> lines;
  ParseTextBitmapKey(UnmarkCapitals(key), lines, params, perGlyph);
  TRefPtr<TStream> stream;
  std::string bytes;
  if (accessor && accessor->ReadSourceFile(EncodeValueLine(vectorKey), bytes)) stream = MakeRef<TStringStream>(bytes);
  if (!stream) {
    // The show carries no outlines of this text: lay it out from the fonts.
    const String rest = UnmarkCapitals(vectorKey).substr(kVectorTextPrefix.size());
    // Only the first two colons separate fields, since the lines may hold more: Arial:Bold:"a:b"
    // splits into Arial, Bold and the quoted line.
    const size_t c1 = rest.find(u':');
    const size_t c2 = c1 == String::npos ? String::npos : rest.find(u':', c1 + 1);
    const std::vector<String> vLines = LinesOfField(c2 == String::npos ? String() : rest.substr(c2 + 1));
    TFontParams font = DefaultTextFont();
    // Without a colon c1 is npos, and min turns that into the length of the whole rest.
    font.Name = rest.substr(0, std::min(c1, rest.size()));
    font.Style = c1 == String::npos ? 0 : ParseStyle(rest.substr(c1 + 1, (c2 == String::npos ? rest.size() : c2) - c1 - 1));
    TRefPtr<TCachedVectorText> built = BuildCachedVectorText(font, vLines);
    if (!built) return false;
    // The fresh layout is written out in the cached format so that it passes through the same
    // reader as outlines from the show.
    TRefPtr<TMemoryStream> memory = MakeRef<TMemoryStream>();
    WriteCachedVectorText(built.get(), memory.get());
    stream = memory;
  }
  TRefPtr<TFileAccessorCacheReader> reader = MakeRef<TFileAccessorCacheReader>(accessor);
  try {
    text = ReadCachedVectorText(stream.get(), [&reader](const String& k) { reader->Resolve(k); });
  } catch (const EStreamError&) {
    // The exception came before the assignment, so text is still nil and size still 0 by 0 when
    // the caller gets false.
    LogSwallowedException(u"vector text " + vectorKey, u"no text is drawn");
    return false;
  }
  const TFloatPoint s = text->GetBitmapSize(params.RenderScale, float(params.LineSpacing));
  size = TSize{int32_t(std::ceil(s.X)), int32_t(std::ceil(s.Y))};
  return true;
}

bool TVectorTextStore::Load(const String& key, TFileAccessor* accessor) {
  VectorText.reset();
  // Key, Params and PerGlyph describe the new key even if loading fails. VectorText is then nil,
  // and the two measuring functions below answer zeros.
  Key = key;
  return LoadVectorText(key, accessor, VectorText, Params, PerGlyph, Size);
}

void GetVectorTextBounds(TVectorTextStore& store, TFloatRect& rect, double scale) {
  rect = TFloatRect{0, 0, 0, 0};
  if (!store.VectorText) return;
  rect = store.VectorText->GetBoundsRect(scale == 0 ? store.Params.RenderScale : scale,
                                         float(store.Params.LineSpacing));
}

double GetVectorTextLineHeight(TVectorTextStore& store) {
  return store.VectorText ? store.VectorText->GetLineHeight(store.Params.RenderScale) : 0;
}

// ---- the bitmap store ----

TTextBitmapStore::TTextBitmapStore(const String& key, const TSize& size, TPixelFormat* pixelFormat,
                                   const TImageLoadCallback& callback, TVectorText* text, const TTextParams& params,
                                   bool perGlyph)
    : TSysBitmapStore(key, size, pixelFormat, callback),
      VectorText(TRefPtr<TVectorText>::Share(text)),
      TextParams(params),
      PerGlyph(perGlyph) {}

void TTextBitmapStore::Cleanup() {
  GlyphItems.Clear();
  GlyphImages.clear();
  VectorText.reset();
  TSysBitmapStore::Cleanup();
}

void TTextBitmapStore::LoadLevel(TLevelBitmap& item, int32_t level) {
  // Only level 0 is drawn; for any other level, or after Cleanup has released the text, the item
  // is left as it came.
  if (level != 0 || !VectorText) return;
  TRefPtr<TTextProducer2> producer = MakeRef<TTextProducer2>();
  producer->SetVectorText(VectorText.get(), false);
  producer->Align = TextParams.Alignment <= ta_Right ? TTextAlign(TextParams.Alignment) : ta_Center;
  producer->LineSpacing = float(TextParams.LineSpacing);
  // Both colours are white and differ only in alpha, so the shape of the text lies in the alpha
  // channel alone.
  const TFColorA white = MakeFColorA(255, 255, 255, 255), clear = MakeFColorA(255, 255, 255, 0);
  // These are the bits of kStyleNames. Bold and italic are not passed on here; they went into the
  // font when the text was laid out.
  const bool underline = TextParams.FontStyle & 4, strikeOut = TextParams.FontStyle & 8;
  TSysBitmap* result = nullptr;
  if (PerGlyph) {
    GlyphItems.Clear();
    producer->ProduceGlyphs(white, clear, TextParams.RenderScale, underline, strikeOut, TFloatPoint{0, 0}, GlyphItems);
    GlyphImages.clear();
    for (int32_t i = 0; i < GlyphItems.Count; ++i) {
      TTxtBmpItem* g = GlyphItems.Get(i);
      // A glyph without an image still gets a nil entry, which keeps the indices equal to those of
      // GlyphItems.
      GlyphImages.push_back(g && g->Image ? TRefPtr<TImage>::Adopt(g->Image->Clone()) : nullptr);
    }
    // In per-glyph mode the store's own bitmap is just a transparent 8 by 8 square; the visible
    // pixels are in GlyphImages.
    result = NewSysBitmap(8, 8, pfA8R8G8B8());
    if (result) result->FillRect(TRect{0, 0, 8, 8}, clear);
  } else {
    TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(
        producer->Produce(white, clear, TextParams.RenderScale, underline, strikeOut, TFloatPoint{0, 0}, Params.FileName));
    TBitmap* b = image ? image->GetBitmap() : nullptr;
    if (b) {
      result = NewSysBitmap(b->Width, b->Height, pfA8R8G8B8());
      if (result) result->CopyRect(TRect{0, 0, b->Width, b->Height}, b, TPoint{0, 0}, pmNoPremultiply);
    }
  }
  // The producer is released at the end of this method, so its line rectangles are kept as a tag
  // of the store.
  AddTag(new TRectListWrapper(producer->LineRects));
  item.Bitmap = result;
  item.Owned = true;
  item.Level = 0;
}

TImagePtr MakeTextImage(const String& key, TFileAccessor* accessor) {
  TRefPtr<TVectorText> text;
  TTextParams params;
  bool perGlyph = false;
  TSize size;
  if (!LoadVectorText(key, accessor, text, params, perGlyph, size) || !text) return nullptr;
  // Empty layouts and sides above the limit are refused here, before a store exists. The test also
  // holds for per-glyph texts.
  if (size.Width < 1 || size.Height < 1 || size.Width > TTextProducer2::kMaxTextBitmapSide ||
      size.Height > TTextProducer2::kMaxTextBitmapSide)
    return nullptr;
  TRefPtr<TTextBitmapStore> store = MakeRef<TTextBitmapStore>(key, size, pfA8R8G8B8(), TImageLoadCallback(),
                                                              text.get(), params, perGlyph);
  TRefPtr<TTextBitmapInfo> info = MakeRef<TTextBitmapInfo>();
  // Bounds and line height are taken at the key's render scale, the same scale at which LoadLevel
  // draws.
  info->TextRect = text->GetBoundsRect(params.RenderScale, float(params.LineSpacing));
  info->LineHeight = float(text->GetLineHeight(params.RenderScale));
  // release gives up the local reference, so the tag belongs to the store from here on.
  store->AddTag(info.release());
  return TImagePtr::Adopt(new TImage(store.get()));
}
