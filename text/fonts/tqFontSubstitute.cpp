/*
 * Decides, cluster by cluster, which face draws a text. SplitText cuts the range where display
 * order jumps and gives each piece to SplitRange, which sends covered stretches through EmitRun to
 * the receiver and passes the others recursively to the next fallback item. Items come from
 * GetFontItem, which finds or registers a face and loads its coverage sets; CountCovered answers
 * from these. The locked methods call each other, so Lock_ must be reentrant. FontReplacer builds
 * the shared instance and replaces it when the font configuration generation changes.
 */
#include "text/fonts/tqFontSubstitute.h"

#include <hb.h>

#include <algorithm>
#include <mutex>

#include "core/log/tqLog.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqUnicode.h"
#include "core/time/zqClock.h"
#include "text/fonts/ftFontUtils.h"
#include "text/fonts/tqBidiOrder.h"
#include "text/fonts/tqUnicodeCharInfo.h"

TFontCharactersFunc FontCharactersHook = FcFontCharacters;
TGlyphABCWidthsFunc GlyphABCWidthsHook = FTGlyphABCWidths;

bool FTGlyphABCWidths(TFTFont* font, const std::vector<uint32_t>& glyphs, int32_t start, int32_t count,
                      std::vector<TGlyphABC>& widths) {
  widths.clear();
  // The sum is formed in size_t because two large int32_t values could overflow. A failed call
  // leaves widths empty.
  if (!font || start < 0 || count < 0 || size_t(start) + size_t(count) > glyphs.size()) return false;
  for (int32_t i = 0; i < count; ++i) widths.push_back(font->GlyphMetrics(glyphs[size_t(start + i)]));
  return true;
}

namespace {

// Names are folded on both insertion and lookup, so the item table ignores case.
String FoldName(const String& s) { return CaseFoldRange(s, 1, TextLength(s)); }

struct TScopedSafeLock {
  explicit TScopedSafeLock(TSafeCriticalSection* l) : L(l) { L->Enter(); }
  ~TScopedSafeLock() { L->Leave(); }
  TSafeCriticalSection* L;
};

// Inverse of StyleVariant for the bold and italic flags; other variants mean regular.
uint8_t VariantStyle(int32_t variant) {
  switch (variant) {
    case 1: return fsBold;
    case 2: return fsItalic;
    case 3: return fsBold | fsItalic;
    default: return 0;
  }
}

}  // namespace

int32_t StyleVariant(uint8_t style) {
  const bool b = style & fsBold, i = style & fsItalic;
  return b && i ? 3 : b ? 1 : i ? 2 : 0;
}

// Returns 0 for a position outside 1..last. An "e" followed by U+0301 counts 2 units, a surrogate
// pair followed by one such mark 3. A pair cut by last counts as its high half alone.
int32_t ClusterLength(const String& text, int32_t p, int32_t last) {
  last = std::min(last, TextLength(text));
  if (p < 1 || p > last) return 0;
  int32_t n = 1;
  if (IsHighSurrogate(text[size_t(p - 1)]) && p + 1 <= last && IsLowSurrogate(text[size_t(p)])) n = 2;
  const TCharInfoTable& table = CharInfoTable();
  while (p + n <= last && table[text[size_t(p + n - 1)]].Category == ccMark) ++n;
  return n;
}

// ---- TFontItem ----

TFontItem::TFontItem(const TFontParams& font, bool proportional) : Proportional(proportional), Font(font) {}

void TFontItem::Cleanup() {
  for (TFontUnicodeChars*& c : Coverage) TRefObject::Free(std::exchange(c, nullptr));
  TRefObject::Cleanup();
}

// Sets that exist are kept. The item's own bold and italic flags are replaced by those of each
// variant, while its other style flags stay.
void TFontItem::LoadCoverage(TFontCharactersFunc characters) {
  // One set per variant: each style may resolve to a face of its own.
  static const int32_t order[4] = {0, 2, 1, 3};
  for (int32_t v : order) {
    if (Coverage[v]) continue;
    Coverage[v] = new TFontUnicodeChars;
    TFontParams f = Font;
    f.Style = uint8_t((f.Style & ~(fsBold | fsItalic)) | VariantStyle(v));
    // If the function is null or finds nothing, the set stays empty and is not requested again, so
    // the face counts as covering nothing in this variant.
    if (characters) characters(f, Coverage[v], DefaultChar, DefaultGlyph);
  }
  Loaded = true;
}

int32_t TFontItem::CountCovered(int32_t variant, const String& text, int32_t p, int32_t n,
                                TFontCharactersFunc characters) {
  variant = std::clamp(variant, 0, 3);
  // Makes the one set that is needed when the item was not loaded beforehand.
  if (!Coverage[variant]) {
    Coverage[variant] = new TFontUnicodeChars;
    TFontParams f = Font;
    f.Style = uint8_t((f.Style & ~(fsBold | fsItalic)) | VariantStyle(variant));
    if (characters) characters(f, Coverage[variant], DefaultChar, DefaultGlyph);
  }
  const TFontUnicodeChars* set = Coverage[variant];
  const int32_t base = p - 1;
  if (base < 0 || n <= 0 || base + n > TextLength(text)) return 0;
  int32_t count = 0;
  while (count < n) {
    uint32_t c = text[size_t(base + count)];
    int32_t units = 1;
    if (IsHighSurrogate(c)) {
      // A high surrogate without its partner inside the range ends the count, as half a character
      // cannot be looked up.
      if (count + 1 >= n || !IsLowSurrogate(text[size_t(base + count + 1)])) break;
      // For example D83D DE00 gives 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600.
      c = (c - 0xD800) * 0x400 + (uint32_t(text[size_t(base + count + 1)]) - 0xDC00) + 0x10000;
      units = 2;
    }
    if (!set->Contains(c)) break;
    count += units;
  }
  // (One glyph at least comes back for any text, so a single missing unit
  // can never be drawn as fewer glyphs.)
  if (count < n && n - count >= 2) {
    // A face may still draw the cluster through composition (a base and a
    // mark it lacks as one precomposed glyph): shape it and count the units
    // whose glyph is not the default glyph.
    int32_t dpiX, dpiY;
    GetScreenDpi(dpiX, dpiY);
    // Coverage does not depend on the size, so a fixed 10 points serves here.
    TRefPtr<TFTFont> font = CreateFontHandle(Font.Name, dpiY, 10, VariantStyle(variant));
    if (font) {
      hb_buffer_t* buf = hb_buffer_create();
      hb_buffer_add_utf16(buf, reinterpret_cast<const uint16_t*>(text.data()) + base, n, 0, n);
      hb_buffer_guess_segment_properties(buf);
      const uint32_t defaultGlyph = DefaultGlyph;
      const int32_t recount = font->WithFace(
          [&](FT_Face, hb_font_t* hb) {
            if (!hb) return count;
            hb_shape(hb, buf, nullptr, 0);
            unsigned len = 0;
            hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &len);
            // Composition shows as fewer glyphs than uncovered units. For a base and two marks
            // with only the base covered, two units are missing, so shaping must return a single
            // glyph to change the count.
            if (int32_t(len) >= n - count) return count;
            // Indexed by cluster, which is the unit offset within the range, so the glyph order of
            // right-to-left text does not matter.
            std::vector<int32_t> glyphOfUnit(size_t(n), -1);
            for (unsigned g = 0; g < len; ++g) {
              const uint32_t cl = info[g].cluster;
              // The first glyph of a cluster is kept, but a default glyph replaces it: one missing
              // part makes the whole cluster count as missing.
              if (cl < uint32_t(n) && (glyphOfUnit[cl] < 0 || info[g].codepoint == defaultGlyph))
                glyphOfUnit[cl] = int32_t(info[g].codepoint);
            }
            int32_t k = 0, current = -1;
            for (; k < n; ++k) {
              // Units merged into an earlier cluster have no glyph of their own and take that of
              // the unit before. With three units composed into one glyph, units 1 and 2 inherit
              // from unit 0 and k reaches 3.
              if (glyphOfUnit[size_t(k)] >= 0) current = glyphOfUnit[size_t(k)];
              if (current < 0 || uint32_t(current) == defaultGlyph) break;
            }
            return k;
          },
          true);
      hb_buffer_destroy(buf);
      count = recount;
    }
  }
  return count;
}

// Searches over pixel heights, kept in h as negative numbers, and converts each to points: at 96
// dpi, h = -16 is 12 points and -17 is 12.75. The last result is kept for the same reference
// metrics and style, since every step of the search creates a font handle.
double TFontItem::MatchSize(const TFontMetrics& reference, const TFontParams& referenceFont, int32_t dpi) {
  if (SizeCached_ && CachedMetrics_ == reference && CachedStyle_ == referenceFont.Style) return CachedSize_;
  if (dpi <= 0) dpi = 96;
  auto ascentAt = [&](double size) {
    TRefPtr<TFTFont> f = CreateFontHandle(Font.Name, dpi, float(size), referenceFont.Style);
    return f ? f->Ascent : 0;
  };
  // Starts 10 points above the requested size, so that the search normally begins on the large
  // side and shrinks.
  int32_t h = -PointsToPixels(referenceFont.Size + 10, dpi);
  double size = 0;
  // Shrink until the ascent fits.
  for (;;) {
    size = (double(h) * -72.0) / dpi;
    if (ascentAt(size) <= reference.Ascent) break;
    h += 1;
    if (h >= 1) break;
  }
  // Grow until it just exceeds.
  for (;;) {
    size = (double(h - 1) * -72.0) / dpi;
    // Tests one pixel more than the height that still fits, so the size returned is the first that
    // exceeds the reference. The limit also ends the search when no font can be created and the
    // ascent stays 0; at 96 dpi that gives 192 points.
    if (ascentAt(size) > reference.Ascent || h - 1 < -255) break;
    h -= 1;
  }
  SizeCached_ = true;
  CachedMetrics_ = reference;
  CachedStyle_ = referenceFont.Style;
  CachedSize_ = size;
  return size;
}

// ---- TFontReplacer ----

TFontReplacer::TFontReplacer() {
  Lock_ = new TSafeCriticalSection;
  // The hook is read once here; changing it later affects only replacers built afterwards.
  Characters_ = FontCharactersHook;
  int32_t x;
  GetScreenDpi(x, Dpi_);
  Generation = FontConfigGeneration();
}

// The table holds the owning references, while the fallback list only points to the same items.
// The lock goes last, before the base cleanup.
void TFontReplacer::Cleanup() {
  for (auto& [key, item] : Items_) TRefObject::Free(item);
  Items_.clear();
  Fallbacks_.clear();
  TRefObject::Free(std::exchange(Lock_, nullptr));
  TRefObject::Cleanup();
}

TFontItem* TFontReplacer::FindItem(const TFontParams& font) {
  TScopedSafeLock guard(Lock_);
  auto it = Items_.find(FoldName(font.Name));
  return it == Items_.end() ? nullptr : it->second;
}

TFontItem* TFontReplacer::RegisterFont(const TFontParams& font, bool asFallback) {
  TScopedSafeLock guard(Lock_);
  bool embolden, oblique;
  // A fallback face must be installed under its own name; a requested face
  // takes whatever fontconfig substitutes for it.
  TRefPtr<TFontFace> face = ResolveFace(font.Name, font.Style, asFallback, embolden, oblique);
  if (!face) return nullptr;
  const String key = FoldName(font.Name);
  auto it = Items_.find(key);
  // An item that exists is returned unchanged and does not join the fallback list, even with
  // asFallback set. Fallback faces must therefore be registered before the same names are
  // requested as ordinary fonts.
  if (it != Items_.end()) return it->second;
  // The key is the name alone, so the style of the first request decides which face sets the pitch
  // for all variants.
  auto* item = new TFontItem(font, !face->FixedPitch);
  Items_.emplace(key, item);
  if (asFallback) Fallbacks_.push_back(item);
  return item;
}

bool TFontReplacer::LoadFontInfo(TFontItem* item) {
  if (!item) return false;
  TScopedSafeLock guard(Lock_);
  if (!item->Loaded) {
    item->DefaultChar = 0;
    item->DefaultGlyph = 0;
    item->LoadCoverage(Characters_);
  }
  return item->Loaded;
}

TFontItem* TFontReplacer::GetFontItem(const TFontParams& font, bool asFallback) {
  TScopedSafeLock guard(Lock_);
  TFontItem* item = FindItem(font);
  if (!item) item = RegisterFont(font, asFallback);
  if (item) LoadFontInfo(item);
  return item;
}

// Searches strictly after the given index; -1 starts at the front of the list.
int32_t TFontReplacer::FindNextFallback(int32_t after, bool pitch) {
  for (int32_t i = std::max(after + 1, 0); i < int32_t(Fallbacks_.size()); ++i)
    if (Fallbacks_[size_t(i)]->Proportional == pitch) return i;
  return -1;
}

int32_t TFontReplacer::FallbackIndex(TFontItem* item) const {
  for (size_t i = 0; i < Fallbacks_.size(); ++i)
    if (Fallbacks_[i] == item) return int32_t(i);
  return -1;
}

void TFontReplacer::SplitText(const String& text, int32_t first, int32_t count, const TFontParams& font,
                              const TRunReceiver& receiver) {
  if (text.empty() || count == 0) return;
  // Clipping adjusts first and count, and everything below relies on the adjusted values.
  if (!ClipTextRange(TextLength(text), first, count)) return;
  TScopedSafeLock guard(Lock_);
  // The receiver is a member during the split, so the former one is put back on every way out,
  // including an exception. The restore object is destroyed before the guard, so this still
  // happens under the lock.
  TRunReceiver previous = std::move(Receiver_);
  Receiver_ = receiver;
  struct TRestore {
    TFontReplacer* R;
    TRunReceiver& Prev;
    ~TRestore() { R->Receiver_ = std::move(Prev); }
  } restore{this, previous};
  TFontItem* item = FindItem(font);
  if (!item) item = GetFontItem(font, false);
  if (!item) return;
  if (!item->Loaded) LoadFontInfo(item);
  const TBidiOrder bidi = GetBidiOrder(text, first, count);
  int32_t p = first;
  const int32_t last = first + count - 1;
  while (p <= last) {
    // A piece grows while neighbouring units are also neighbours on display. Display positions 0 1
    // 2 5 4 3 6 give three pieces: units 1 to 3, 4 to 6 and 7.
    int32_t q = p;
    while (q < last && std::abs(bidi.Order[size_t(q + 1 - first)] - bidi.Order[size_t(q - first)]) <= 1) ++q;
    SplitRange(text, p, q, item, font, true);
    p = q + 1;
  }
}

// Each round handles one covered stretch and the uncovered stretch after it. Whole clusters are
// tested, so a mark is not parted from its base. top is true only for the requested font's item,
// whose fallbacks start at the front of the list; a fallback item continues after its own index.
void TFontReplacer::SplitRange(const String& text, int32_t p, int32_t last, TFontItem* item,
                               const TFontParams& font, bool top) {
  if (!item->Loaded) LoadFontInfo(item);
  const int32_t variant = StyleVariant(font.Style);
  while (p <= last) {
    int32_t i = 0;
    while (p + i <= last) {
      const int32_t c = ClusterLength(text, p + i, last);
      if (item->CountCovered(variant, text, p + i, c, Characters_) < c) break;
      i += c;
    }
    bool handled = true;
    if (i >= 1) EmitRun(text, p, i, item, font, handled);
    // An accepted run is skipped and the uncovered clusters after it are collected. A refused run
    // keeps p and i, so the same units go on to the next face.
    if (handled) {
      p += i;
      i = 0;
      while (p + i <= last) {
        const int32_t c = ClusterLength(text, p + i, last);
        if (item->CountCovered(variant, text, p + i, c, Characters_) >= c) break;
        i += c;
      }
    }
    if (i > 0) {
      int32_t next = FindNextFallback(top ? -1 : FallbackIndex(item), item->Proportional);
      TFontItem* own = FindItem(font);
      // When the faces of the requested pitch are used up, the search goes over to the other
      // pitch. It happens only while the item still has the requested pitch, so the search cannot
      // switch back and the recursion ends.
      if (next == -1 && own && own->Proportional == item->Proportional)
        next = FindNextFallback(FallbackIndex(own), !own->Proportional);
      if (next >= 0) {
        SplitRange(text, p, p + i - 1, Fallbacks_[size_t(next)], font, false);
      } else if (Receiver_) {
        bool h = true;
        // No face is left, so the stretch is reported as uncovered in the requested font; the
        // receiver's answer is not used.
        Receiver_(text, p, i, font, false, h);
      }
    }
    p += i;
  }
}

void TFontReplacer::EmitRun(const String& text, int32_t first, int32_t count, TFontItem* item,
                            const TFontParams& font, bool& handled) {
  // The receiver gets handled as false and must set it to true to accept the run; left alone, the
  // run counts as refused.
  handled = false;
  if (!Receiver_ || count == 0) return;
  // The requested face keeps the requested font as it is, also when the
  // request spells the face name in other case than its item.
  TFontParams runFont = font;
  if (!SameTextIgnoreCase(item->Font.Name, font.Name)) {
    runFont.Name = item->Font.Name;
    // Only a fallback face is resized, against the requested font's metrics at the requested size;
    // the requested style is kept.
    TRefPtr<TFTFont> ref = CreateFontHandle(font.Name, Dpi_, font.Size, font.Style);
    runFont.Size = float(item->MatchSize(GetDCFontMetrics(ref.get()), font, Dpi_));
  }
  Receiver_(text, first, count, runFont, true, handled);
}

// ---- the fallback list ----

std::vector<String> BuildDefaultFontList(uint32_t localeId) {
  std::vector<String> names = {u"DejaVu Sans", u"DejaVu Sans Mono", u"Liberation Sans", u"Liberation Mono",
                               u"DejaVu Serif"};
  // Faces for the Han, kana and Hangul blocks; the user's script first.
  const std::vector<String> cjk = {u"Noto Sans CJK JP", u"Noto Sans CJK KR", u"Noto Sans CJK SC",
                                   u"Noto Sans CJK TC", u"Droid Sans Fallback", u"Noto Sans Mono CJK JP"};
  // For example 0x0804 gives language 4 and sub 2, so the simplified Chinese face comes first;
  // 0x0404 gives sub 1 and the traditional one.
  const uint32_t language = localeId & 0x3FF, sub = localeId >> 10;
  std::vector<size_t> preferred;
  if (language == 4) preferred = {size_t(sub == 2 || sub == 4 ? 2 : 3)};  // PRC, Singapore: simplified
  else if (language == 17) preferred = {0};
  else if (language == 18) preferred = {1};
  for (size_t i : preferred) names.push_back(cjk[i]);
  // The preferred face is already in the list, so it is skipped here and each name appears once.
  for (size_t i = 0; i < cjk.size(); ++i)
    if (std::find(preferred.begin(), preferred.end(), i) == preferred.end()) names.push_back(cjk[i]);
  return names;
}

const std::vector<String>& DefaultFontNames() {
  // Computed once, so a later locale change has no effect, even on a rebuilt replacer.
  static const std::vector<String> names = BuildDefaultFontList(GetThreadLocale());
  return names;
}

TRefPtr<TFontReplacer> FontReplacer() {
  static std::mutex lock;
  static TRefPtr<TFontReplacer> replacer;
  // Held during the whole build, so other threads wait for a complete replacer instead of building
  // their own.
  std::lock_guard<std::mutex> guard(lock);
  if (replacer && replacer->Generation == FontConfigGeneration()) return replacer;
  const int64_t t0 = GetClockMs();
  TRefPtr<TFontReplacer> r = MakeRef<TFontReplacer>();
  TFontParams templ;
  templ.Size = 10;
  int32_t registered = 0;
  for (const String& name : DefaultFontNames()) {
    templ.Name = name;
    // Faces that are not installed give null and are simply left out of the list.
    if (r->GetFontItem(templ, true)) ++registered;
  }
  DebugOutput(u"Font fallback: " + Utf8ToUnicode(std::to_string(registered)) + u" faces loaded in " +
              Utf8ToUnicode(std::to_string(GetClockMs() - t0)) + u" ms.");
  // Published only once filled. Callers that still hold the former replacer keep it alive through
  // their reference.
  replacer = r;
  return replacer;
}
