/*
 * Lays out texts as pointers into a shared store of glyph outlines and moves both to and from
 * streams. BuildCachedVectorText adds missing outlines through a vectorizer, LoadGlyphCacheFile
 * adds them from a stream, and GetGlyphInfo and GetGlyphPath look each pointer up again by font
 * key and character. A pointer holds no reference to its outline, so after SetKey empties the
 * store, older texts have no paths until their outlines are added again. Each writer and its
 * reader must agree field by field, and the readers check lengths against the bytes left.
 */
#include "content/tqGlyphCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/tqLog.h"
#include "text/fonts/ftFontFaces.h"

namespace {

// Bytes a record needs at the least: a count is refused when even records of
// this size could not fit into what the stream has left.
constexpr int64_t kPointerBytes = 4 + 4 + 2 + 4;     // X, Size, Char, FontKeyLength
constexpr int64_t kGlyphBytes = 2 + 12 + 8 + 4 + 4;  // Char, A B C, H1 H2, Size, PointCount
constexpr int64_t kPointBytes = 12;                  // X, Y, Kind

int64_t BytesLeft(TStream* s) {
  const int64_t left = s->GetRemaining();
  return left < 0 ? 0 : left;
}

[[noreturn]] void BadLength(const char* what) {
  throw EStreamReadError(std::string("Stream read error: impossible ") + what);
}

// Bounds of the numbers a file may hold: the layout adds metrics and pen
// positions in 32-bit integers and turns outline points into pixel indexes,
// so values far beyond any text are refused like impossible lengths.
constexpr int32_t kMaxMetric = 1 << 20;   // glyph and font metrics, pixels
constexpr int32_t kMaxPen = 1 << 24;      // a pen position in its line
constexpr float kMaxCoordinate = 1 << 20;  // outline points and line offsets
constexpr float kMaxSize = 1 << 16;       // sizes outlines are made at

int32_t ReadMetric(TStream* s, int32_t limit, const char* what) {
  const int32_t v = s->ReadInteger();
  if (v < -limit || v > limit) BadLength(what);
  return v;
}

float ReadBounded(TStream* s, float limit, const char* what) {
  const float v = s->ReadSingle();
  if (!(v >= -limit && v <= limit)) BadLength(what);  // NaN fails too
  return v;
}

// The record size is a lower bound, so with 300 bytes left and 30 per record a count of 11 is
// refused. The product is taken in 64 bits, where a 32-bit count times these small sizes cannot
// overflow.
int32_t ReadCount(TStream* s, int64_t recordBytes, const char* what) {
  const int32_t n = s->ReadInteger();
  if (n < 0 || int64_t(n) * recordBytes > BytesLeft(s)) BadLength(what);
  return n;
}

// n must have passed ReadCount, since the string is allocated at full length before reading.
String ReadUnits(TStream* s, int32_t n) {
  String text(size_t(n), u'\0');
  if (n > 0 && s->ReadUnicodeChars(text, 1, n) != n) throw EStreamReadError("Stream read error");
  return text;
}

void WriteUnits(TStream* s, const String& text) {
  s->WriteInteger(int32_t(text.size()));
  s->WriteUnicodeText(text);
}

}  // namespace

// ---- caches ----

TGlyphData* TGlyphCache::Find(uint16_t ch) const {
  for (const auto& g : Glyphs)
    if (g->Info.ID.Glyph == ch) return g.get();
  return nullptr;
}

void TGlyphCache::Cleanup() {
  Glyphs.clear();
  TRefObject::Cleanup();
}

// The lock ends with the return, so a caller that uses the result must hold it around the call;
// the re-entrant lock allows that.
TGlyphCache* TFontCache::Find(const String& fontKey, int32_t& index) {
  std::lock_guard<std::recursive_mutex> guard(GlyphCacheLock());
  for (size_t i = 0; i < Caches.size(); ++i)
    if (Caches[i]->Key == fontKey) {
      index = int32_t(i);
      return Caches[i].get();
    }
  index = -1;
  return nullptr;
}

void TFontCache::SetKey(const String& identity) {
  std::lock_guard<std::recursive_mutex> guard(GlyphCacheLock());
  if (identity == Key) return;
  Key = identity;
  Caches.clear();
}

void TFontCache::Cleanup() {
  Caches.clear();
  TRefObject::Cleanup();
}

std::recursive_mutex& GlyphCacheLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

TFontCache* GetFontCache() {
  // Lives to the end of the process: texts may still be read while the
  // program shuts down.
  static TFontCache* cache = [] {
    TRefPtr<TFontCache> c = MakeRef<TFontCache>();
    // release gives up the only reference without freeing the object, so no destructor ends the
    // cache at exit.
    return c.release();
  }();
  return cache;
}

// ---- the cached vector text ----

TCachedVectorText::TCachedVectorText(const TVectorFontMetrics& metrics, int32_t lineCount)
    : TVectorText(metrics, lineCount), Lines(size_t(std::max(lineCount, 0))) {}

void TCachedVectorText::Cleanup() {
  Lines.clear();
  TVectorText::Cleanup();
}

int32_t TCachedVectorText::GetGlyphCount(int32_t line) {
  if (line < 0 || size_t(line) >= Lines.size()) return 0;
  return int32_t(Lines[size_t(line)].Pointers.size());
}

namespace {

const TGlyphPointer* PointerAt(const std::vector<TGlyphLine>& lines, int32_t line, int32_t index) {
  if (line < 0 || size_t(line) >= lines.size()) return nullptr;
  const auto& ps = lines[size_t(line)].Pointers;
  if (index < 0 || size_t(index) >= ps.size()) return nullptr;
  return &ps[size_t(index)];
}

// Under the glyph-cache lock.
TGlyphData* FindGlyph(const TGlyphPointer& p) {
  TGlyphCache* cache = GetFontCache()->Find(p.FontKey);
  return cache ? cache->Find(p.Char) : nullptr;
}

}  // namespace

void TCachedVectorText::GetGlyphInfo(int32_t line, int32_t index, TVectorGlyphMetrics& info, int32_t& x) {
  const TGlyphPointer* p = PointerAt(Lines, line, index);
  // x is set before the cache is asked, so a glyph without a stored outline still reports its pen
  // position.
  x = p ? p->X : 0;
  if (!p) return;
  std::lock_guard<std::recursive_mutex> guard(GlyphCacheLock());
  if (TGlyphData* g = FindGlyph(*p)) {
    const TGlyphInfo& s = g->Info;
    info = TVectorGlyphMetrics{s.A, s.B, s.C, s.Width, s.Ascent, s.Descent, s.Height};
  }
}

void TCachedVectorText::GetGlyphPath(int32_t line, int32_t index, TPath& path) {
  path.Count = 0;
  const TGlyphPointer* p = PointerAt(Lines, line, index);
  if (!p) return;
  std::lock_guard<std::recursive_mutex> guard(GlyphCacheLock());
  TGlyphData* g = FindGlyph(*p);
  if (!g) return;
  // An outline stored at 72 and pointed to at size 36 gives 0.5, so the point 100, 40 becomes 50,
  // 20. A stored size of 0 leaves it unscaled.
  float k = g->Info.ID.Size != 0 ? p->Size / g->Info.ID.Size : 1.0f;
  if (!std::isfinite(k)) k = 1.0f;
  // A pointer far larger than the stored outline cannot push the points
  // beyond what pixel arithmetic holds.
  constexpr float kLimit = float(1 << 24);
  for (int32_t i = 0; i < g->Path.Count; ++i) {
    const TPathItem& it = g->Path.Items[size_t(i)];
    AddPathItem(path, std::clamp(it.X * k, -kLimit, kLimit), std::clamp(it.Y * k, -kLimit, kLimit), it.Kind);
  }
}

// ---- building ----

String ResolveVectorTextFace(TVectorizer* vectorizer, const String& face, uint8_t style) {
  TFontParams probe;
  probe.Name = face;
  probe.Size = 72;
  probe.Style = style;
  if (vectorizer->IsOutlineFont(probe)) return face;
  probe.Name = u"Arial";
  if (vectorizer->IsOutlineFont(probe)) return probe.Name;
  // Even the default face is refused: what fontconfig makes of it, then its
  // default face; a face is always answered.
  for (const char16_t* name : {u"Arial", u"sans-serif"}) {
    const String family = ResolvedFamily(name);
    if (family.empty()) continue;
    probe.Name = family;
    if (vectorizer->IsOutlineFont(probe)) return family;
  }
  // No candidate was accepted by now, so this name is returned without asking the vectorizer
  // again.
  const String fallback = ResolvedFamily(u"sans-serif");
  return fallback.empty() ? String(u"Arial") : fallback;
}

TRefPtr<TCachedVectorText> BuildCachedVectorText(const TFontParams& fontIn, const std::vector<String>& lines) {
  TRefPtr<TVectorizer> vz = TRefPtr<TVectorizer>::Adopt(GetVectorizerFactory()());
  if (!vz) return nullptr;
  TFontParams font = fontIn;
  // Resolved before the metrics are asked for, so metrics, layout and glyph keys come from the
  // same face.
  font.Name = ResolveVectorTextFace(vz.get(), font.Name, font.Style);
  TVectorFontMetrics metrics;
  vz->GetFontMetrics(metrics, font);
  TRefPtr<TCachedVectorText> text = MakeRef<TCachedVectorText>(metrics, int32_t(lines.size()));
  TFontCache* fc = GetFontCache();
  // Find takes this lock again below. Holding it throughout stops SetKey on another thread from
  // freeing a cache between its look-up and the push into its Glyphs.
  std::lock_guard<std::recursive_mutex> guard(GlyphCacheLock());
  for (size_t i = 0; i < lines.size(); ++i) {
    TRefPtr<TTextElementEx> e =
        TRefPtr<TTextElementEx>::Adopt(vz->CreateTextElement(font, lines[i], 1, int32_t(lines[i].size())));
    // The line stays, without glyphs, so later lines keep their indexes.
    if (!e) continue;
    const int32_t n = e->GetGlyphCount();
    auto& pointers = text->Lines[i].Pointers;
    pointers.reserve(size_t(std::max(n, 0)));
    for (int32_t j = 0; j < n; ++j) {
      TGlyphInfo info;
      e->GetGlyphInfo(j, info);
      TGlyphCache* cache = fc->Find(info.ID.Font);
      if (!cache) {
        TRefPtr<TGlyphCache> c = MakeRef<TGlyphCache>();
        c->Key = info.ID.Font;
        cache = c.get();
        fc->Caches.push_back(std::move(c));
      }
      // The first size met decides the stored outline. If a character comes first at 72 and later
      // at 36 under the same key, the second adds no outline, only a pointer with size 36 for
      // GetGlyphPath to scale.
      if (!cache->Find(info.ID.Glyph)) {
        TRefPtr<TGlyphData> g = MakeRef<TGlyphData>();
        g->Info = info;
        // The pen position belongs to one place in one text, so it goes into the pointer and not
        // into the shared glyph.
        g->Info.X = 0;
        vz->GetGlyphPath(info.ID, g->Path);
        cache->Glyphs.push_back(std::move(g));
      }
      pointers.push_back(TGlyphPointer{info.ID.Glyph, info.ID.Font, info.X, info.ID.Size});
    }
  }
  return text;
}

// ---- streams ----

void WriteCachedVectorText(TCachedVectorText* text, TStream* s) {
  // Field order and widths must match ReadCachedVectorText, as the stream carries no version or
  // marker to tell layouts apart.
  const TVectorFontMetrics& m = text->Metrics;
  s->WriteInteger(int32_t(text->Lines.size()));
  s->WriteInteger(m.Ascent);
  s->WriteInteger(m.Descent);
  s->WriteSingle(m.UnderlinePos);
  s->WriteSingle(m.UnderlineSize);
  s->WriteSingle(m.StrikeoutPos);
  s->WriteSingle(m.StrikeoutSize);
  for (const TGlyphLine& line : text->Lines) {
    s->WriteInteger(int32_t(line.Pointers.size()));
    for (const TGlyphPointer& p : line.Pointers) {
      s->WriteInteger(p.X);
      s->WriteSingle(p.Size);
      s->WriteWord(p.Char);
      WriteUnits(s, p.FontKey);
    }
  }
}

TRefPtr<TCachedVectorText> ReadCachedVectorText(TStream* s, const TGlyphCacheResolver& resolver) {
  s->SetPosition(0);
  // Each line needs at least its 4-byte glyph count. With 30 bytes left, 3 lines pass here, but
  // the metrics take 24 of them, and 6 bytes for 12 fail the second check below.
  const int32_t lineCount = ReadCount(s, 4, "line count");
  TVectorFontMetrics m;
  m.Ascent = ReadMetric(s, kMaxMetric, "ascent");
  m.Descent = ReadMetric(s, kMaxMetric, "descent");
  m.UnderlinePos = ReadBounded(s, kMaxCoordinate, "underline position");
  m.UnderlineSize = ReadBounded(s, kMaxCoordinate, "underline thickness");
  m.StrikeoutPos = ReadBounded(s, kMaxCoordinate, "strike-out position");
  m.StrikeoutSize = ReadBounded(s, kMaxCoordinate, "strike-out thickness");
  // The metrics took bytes the line count was checked against.
  if (int64_t(lineCount) * 4 > BytesLeft(s)) BadLength("line count");
  TRefPtr<TCachedVectorText> text = MakeRef<TCachedVectorText>(m, lineCount);
  for (TGlyphLine& line : text->Lines) {
    const int32_t n = ReadCount(s, kPointerBytes, "glyph count");
    line.Pointers.resize(size_t(n));
    for (TGlyphPointer& p : line.Pointers) {
      p.X = ReadMetric(s, kMaxPen, "pen position");
      p.Size = ReadBounded(s, kMaxSize, "size");
      p.Char = s->ReadWord();
      p.FontKey = ReadUnits(s, ReadCount(s, 2, "font key length"));
      // Runs for every pointer, so the same key can come many times and the resolver should be
      // quick for one it has handled. This function does not hold the glyph-cache lock here.
      if (resolver) resolver(p.FontKey);
    }
  }
  return text;
}

namespace {

TRefPtr<TGlyphCache> ReadGlyphCache(TStream* s) {
  const int32_t count = ReadCount(s, kGlyphBytes, "glyph count");
  TRefPtr<TGlyphCache> cache = MakeRef<TGlyphCache>();
  cache->Key = ReadUnits(s, ReadCount(s, 2, "key length"));
  // The key read since the first check used up bytes, so the count is tested again before space is
  // reserved for it.
  if (int64_t(count) * kGlyphBytes > BytesLeft(s)) BadLength("glyph count");
  cache->Glyphs.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    TRefPtr<TGlyphData> g = MakeRef<TGlyphData>();
    TGlyphInfo& info = g->Info;
    info.ID.Font = cache->Key;
    info.ID.Glyph = s->ReadWord();
    info.A = ReadMetric(s, kMaxMetric, "glyph width");
    info.B = ReadMetric(s, kMaxMetric, "glyph width");
    info.C = ReadMetric(s, kMaxMetric, "glyph width");
    // Width and Height are not in the file. A 1, B 10 and C 2 give 13, and with kMaxMetric on each
    // part the sum stays far inside 32 bits.
    info.Width = info.A + info.B + info.C;
    info.Ascent = ReadMetric(s, kMaxMetric, "glyph height");
    info.Descent = ReadMetric(s, kMaxMetric, "glyph height");
    info.Height = info.Ascent + info.Descent;
    info.ID.Size = ReadBounded(s, kMaxSize, "size");
    const int32_t points = ReadCount(s, kPointBytes, "point count");
    g->Path.Items.resize(size_t(points));
    g->Path.Count = points;
    for (TPathItem& p : g->Path.Items) {
      p.X = ReadBounded(s, kMaxCoordinate, "point");
      p.Y = ReadBounded(s, kMaxCoordinate, "point");
      p.Kind = s->ReadInteger();
    }
    cache->Glyphs.push_back(std::move(g));
  }
  return cache;
}

}  // namespace

bool LoadGlyphCacheFile(TStream* s) {
  if (!s) return false;
  std::lock_guard<std::recursive_mutex> guard(GlyphCacheLock());
  TRefPtr<TGlyphCache> cache;
  try {
    // Built apart from the global cache, so a file that fails halfway adds nothing; exceptions
    // other than stream errors pass to the caller.
    cache = ReadGlyphCache(s);
  } catch (const EStreamError&) {
    LogSwallowedException(u"glyph-cache file", u"the file is skipped");
    return false;
  }
  // A key that is already present keeps its earlier cache in use, since Find returns the first
  // match.
  GetFontCache()->Caches.push_back(std::move(cache));
  return true;
}

void WriteGlyphCacheFile(TGlyphCache* cache, TStream* s) {
  std::lock_guard<std::recursive_mutex> guard(GlyphCacheLock());
  s->WriteInteger(int32_t(cache->Glyphs.size()));
  WriteUnits(s, cache->Key);
  for (const auto& g : cache->Glyphs) {
    // Width, Height and X are left out: the reader adds up the first two, and X belongs to the
    // pointers.
    const TGlyphInfo& i = g->Info;
    s->WriteWord(i.ID.Glyph);
    s->WriteInteger(i.A);
    s->WriteInteger(i.B);
    s->WriteInteger(i.C);
    s->WriteInteger(i.Ascent);
    s->WriteInteger(i.Descent);
    s->WriteSingle(i.ID.Size);
    s->WriteInteger(g->Path.Count);
    for (int32_t k = 0; k < g->Path.Count; ++k) {
      const TPathItem& p = g->Path.Items[size_t(k)];
      s->WriteSingle(p.X);
      s->WriteSingle(p.Y);
      s->WriteInteger(p.Kind);
    }
  }
}

String ReadShowIdentity(const std::string& bytes) {
  if (bytes.size() < 4) return String();
  int32_t n;
  // Copied because the bytes need not be aligned for an int32_t; the value is taken in the
  // machine's own byte order.
  std::memcpy(&n, bytes.data(), 4);
  // Dividing the bytes left avoids overflow from doubling n: 10 bytes hold at most 3 units, so a
  // length of 4 gives an empty identity. Bytes after the text are ignored.
  if (n < 0 || size_t(n) > (bytes.size() - 4) / 2) return String();
  String text(size_t(n), u'\0');
  if (n > 0) std::memcpy(text.data(), bytes.data() + 4, size_t(n) * 2);
  return text;
}
