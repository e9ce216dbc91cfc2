/*
 * Checks the cache of glyph outlines: building texts on it, scaling outlines when they are read,
 * and the binary forms of glyph caches and texts. A built text holds lines of pointers, each with
 * a character, a font key, a position and a size, and looks the outline up in the global font
 * cache when asked. The fixture installs the fake vectorizer and empties that cache, which makes
 * counts and points exact. The failure tests patch hand-made files at fixed offsets, so a change
 * of format has to be followed there.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/io/tqStream.h"
#include "content/tqGlyphCache.h"
#include "tests/content/TextPipeFakes.h"

namespace {

using namespace textpipe;

// At the default size of 72 the fake's scale is 1, so its outlines have whole numbers.
TFontParams Font(const String& name, float size = 72) {
  TFontParams f;
  MakeFontParams(f, name, size, 0, MakeFColor(0, 0, 0), MakeFColor(0, 0, 0), true);
  return f;
}

// Every test starts from an empty cache of its own identity.
class GlyphCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetKey keeps the cache when the key stays the same. Two different keys in a row make sure
    // that at least one call is a change, whatever key was left behind.
    GetFontCache()->SetKey(u"glyph-cache-test");
    GetFontCache()->SetKey(u"");
    PathCalls = 0;
  }
  void TearDown() override { GetFontCache()->SetKey(u"glyph-cache-test-done"); }
  // As a member it is in place before SetUp and goes after TearDown, so the fake covers the whole
  // test.
  FakeVectorizerScope Fake;
};

// Gives 0 both for a font without a cache and for an empty cache.
size_t GlyphsOf(const String& key) {
  TGlyphCache* c = GetFontCache()->Find(key);
  return c ? c->Glyphs.size() : 0;
}

// Little-endian pieces of hand-made files.
struct Bytes {
  std::string B;
  Bytes& I32(int32_t v) { return Raw(&v, 4); }
  Bytes& F32(float v) { return Raw(&v, 4); }
  Bytes& U16(uint16_t v) { return Raw(&v, 2); }
  Bytes& Text(const String& s) {
    // The length counts 16-bit units, not bytes: "Face:" takes 4 + 5 * 2 = 14 bytes.
    I32(int32_t(s.size()));
    return Raw(s.data(), s.size() * 2);
  }
  Bytes& Raw(const void* p, size_t n) {
    B.append(static_cast<const char*>(p), n);
    return *this;
  }
};

TRefPtr<TStringStream> StreamOf(const std::string& b) { return MakeRef<TStringStream>(b); }

TEST_F(GlyphCache, SharedLettersAreStoredOnceAndMissingFacesFallBack) {
  TRefPtr<TCachedVectorText> a = BuildCachedVectorText(Font(u"Face"), {u"AB"});
  TRefPtr<TCachedVectorText> b = BuildCachedVectorText(Font(u"Face"), {u"BCA", u"A"});
  ASSERT_TRUE(a && b);
  // The two texts hold six letters but only A, B and C differ, so three outlines are stored and,
  // as the next line checks, fetched.
  EXPECT_EQ(GlyphsOf(u"Face:"), 3u);
  EXPECT_EQ(PathCalls, 3);
  EXPECT_EQ(b->LineCount, 2);
  EXPECT_EQ(b->GetGlyphCount(0), 3);
  EXPECT_EQ(b->GetGlyphCount(1), 1);
  EXPECT_EQ(b->GetGlyphCount(2), 0);  // a missing line

  // A refused face is laid out in "Arial".
  TRefPtr<TCachedVectorText> c = BuildCachedVectorText(Font(u"RefusedFace"), {u"Z"});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Lines[0].Pointers[0].FontKey, u"Arial:");
}

TEST_F(GlyphCache, WithoutAVectorizerNothingIsBuilt) {
  TVectorizerFactoryFunc previous = SetVectorizerFactory(nullptr);
  EXPECT_FALSE(BuildCachedVectorText(Font(u"Face"), {u"A"}));
  SetVectorizerFactory(previous);
}

TEST_F(GlyphCache, PointerSizeScalesThePointsNotTheMetrics) {
  TRefPtr<TCachedVectorText> t = BuildCachedVectorText(Font(u"Face"), {u"A"});
  ASSERT_TRUE(t);
  TPath normal, doubled;
  t->GetGlyphPath(0, 0, normal);
  TVectorGlyphMetrics before;
  int32_t x;
  t->GetGlyphInfo(0, 0, before, x);
  // The outline is stored once and scaled on reading by the pointer's size, so going from 72 to
  // 144 doubles the points. The advance of 10 was fixed by the layout and must not follow.
  t->Lines[0].Pointers[0].Size *= 2;
  t->GetGlyphPath(0, 0, doubled);
  TVectorGlyphMetrics after;
  t->GetGlyphInfo(0, 0, after, x);
  // The fake's rectangle is a path of five points.
  ASSERT_EQ(normal.Count, 5);
  ASSERT_EQ(doubled.Count, normal.Count);
  for (int32_t i = 0; i < normal.Count; ++i) {
    EXPECT_FLOAT_EQ(doubled.Items[size_t(i)].X, 2 * normal.Items[size_t(i)].X);
    EXPECT_FLOAT_EQ(doubled.Items[size_t(i)].Y, 2 * normal.Items[size_t(i)].Y);
    EXPECT_EQ(doubled.Items[size_t(i)].Kind, normal.Items[size_t(i)].Kind);
  }
  EXPECT_EQ(after, before);
  EXPECT_EQ(after.Width, kAdvance);
}

TEST_F(GlyphCache, AMissingGlyphDrawsNothingAndLeavesTheRecord) {
  TRefPtr<TCachedVectorText> t = MakeRef<TCachedVectorText>(TVectorFontMetrics{}, 1);
  // The key names a font that is not in the cache. The position 7 is still reported, since it lies
  // in the pointer itself, while m keeps its old values.
  t->Lines[0].Pointers.push_back(TGlyphPointer{u'Q', u"Nowhere:", 7, 72});
  TVectorGlyphMetrics m{1, 2, 3, 6, 4, 5, 9};
  int32_t x = -1;
  t->GetGlyphInfo(0, 0, m, x);
  EXPECT_EQ(m, (TVectorGlyphMetrics{1, 2, 3, 6, 4, 5, 9}));
  EXPECT_EQ(x, 7);
  // Index 5 is past the only pointer of the line, which sets x to 0.
  t->GetGlyphInfo(0, 5, m, x);
  EXPECT_EQ(x, 0);
  TPath p;
  // The path starts with points in it, to show that a missing glyph empties it instead of leaving
  // an old outline.
  AddRectPath(p, 0, 0, 1, 1);
  t->GetGlyphPath(0, 0, p);
  EXPECT_EQ(p.Count, 0);
}

TEST_F(GlyphCache, WriteAndReadRoundTrip) {
  TRefPtr<TCachedVectorText> t = BuildCachedVectorText(Font(u"Face", 36), {u"Hi there", u"", u"ok"});
  ASSERT_TRUE(t);
  TRefPtr<TMemoryStream> s = MakeRef<TMemoryStream>();
  WriteCachedVectorText(t.get(), s.get());
  std::vector<String> resolved;
  TRefPtr<TCachedVectorText> r =
      ReadCachedVectorText(s.get(), [&](const String& key) { resolved.push_back(key); });
  ASSERT_TRUE(r);
  EXPECT_EQ(resolved.size(), 10u);  // once per pointer
  EXPECT_EQ(r->LineCount, 3);
  EXPECT_EQ(r->Metrics.Ascent, kAscent);
  EXPECT_EQ(r->Metrics.Descent, kDescent);
  EXPECT_EQ(r->Metrics.UnderlinePos, -4);
  EXPECT_EQ(r->Metrics.StrikeoutPos, 12);
  ASSERT_EQ(r->Lines.size(), t->Lines.size());
  for (size_t i = 0; i < t->Lines.size(); ++i) {
    ASSERT_EQ(r->Lines[i].Pointers.size(), t->Lines[i].Pointers.size());
    for (size_t j = 0; j < t->Lines[i].Pointers.size(); ++j) {
      const TGlyphPointer &a = t->Lines[i].Pointers[j], &b = r->Lines[i].Pointers[j];
      EXPECT_EQ(a.Char, b.Char);
      EXPECT_EQ(a.FontKey, b.FontKey);
      EXPECT_EQ(a.X, b.X);
      EXPECT_EQ(a.Size, b.Size);
    }
  }
}

TEST_F(GlyphCache, TheIdentityDecidesWhetherTheCacheStays) {
  GetFontCache()->SetKey(u"{show-1}");
  ASSERT_TRUE(BuildCachedVectorText(Font(u"Face"), {u"A"}));
  GetFontCache()->SetKey(u"{show-1}");
  EXPECT_EQ(GlyphsOf(u"Face:"), 1u);
  GetFontCache()->SetKey(u"{show-2}");
  // A new key drops the caches of all fonts, so pointers of an earlier text would find no glyph
  // any more.
  EXPECT_EQ(GetFontCache()->Caches.size(), 0u);
  EXPECT_EQ(GetFontCache()->Key, u"{show-2}");
}

// One glyph "A" of advance 1 + 8 + 1 and height 30 + 10 made at size 20,
// outline a triangle.
Bytes CacheFile() {
  Bytes b;
  // The glyph count and the key take 26 bytes, the glyph's fields 30 and its three points 12 each,
  // 92 bytes in all.
  b.I32(1).Text(u"Font:Bold");
  b.U16(u'A').I32(1).I32(8).I32(1).I32(30).I32(10).F32(20).I32(3);
  b.F32(0).F32(0).I32(pkMove).F32(10).F32(0).I32(pkLine).F32(5).F32(-10).I32(pkLine);
  return b;
}

TEST_F(GlyphCache, AGlyphCacheFileLoadsFromItsBytes) {
  TRefPtr<TStringStream> s = StreamOf(CacheFile().B);
  ASSERT_TRUE(LoadGlyphCacheFile(s.get()));
  TGlyphCache* c = GetFontCache()->Find(u"Font:Bold");
  ASSERT_TRUE(c);
  TGlyphData* g = c->Find(u'A');
  ASSERT_TRUE(g);
  // Width and height are not in the file; loading adds them up from 1 + 8 + 1 and 30 + 10.
  EXPECT_EQ(g->Info.Width, 10);
  EXPECT_EQ(g->Info.Height, 40);
  EXPECT_EQ(g->Info.ID.Size, 20);
  ASSERT_EQ(g->Path.Count, 3);
  EXPECT_EQ(g->Path.Items[2].Y, -10);
  EXPECT_EQ(g->Path.Items[1].Kind, pkLine);

  // A text pointing into it at size 40 reads doubled points.
  TRefPtr<TCachedVectorText> t = MakeRef<TCachedVectorText>(TVectorFontMetrics{}, 1);
  t->Lines[0].Pointers.push_back(TGlyphPointer{u'A', u"Font:Bold", 0, 40});
  TPath p;
  t->GetGlyphPath(0, 0, p);
  ASSERT_EQ(p.Count, 3);
  EXPECT_EQ(p.Items[1].X, 20);

  // A round trip through the writer gives the same bytes.
  TRefPtr<TMemoryStream> out = MakeRef<TMemoryStream>();
  WriteGlyphCacheFile(c, out.get());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->Memory()), size_t(out->GetSize())), CacheFile().B);
}

TEST_F(GlyphCache, TruncatedGlyphCacheFilesAreSkipped) {
  const std::string whole = CacheFile().B;
  // Cuts the file at each length from 0 to 91 bytes, so the end falls before and inside each field
  // in turn.
  for (size_t n = 0; n < whole.size(); ++n) {
    TRefPtr<TStringStream> s = StreamOf(whole.substr(0, n));
    EXPECT_FALSE(LoadGlyphCacheFile(s.get())) << n << " bytes";
  }
  // A load that fails late must not leave a half-filled cache behind.
  EXPECT_EQ(GetFontCache()->Caches.size(), 0u);
}

TEST_F(GlyphCache, HugeLengthsFailWithoutAllocating) {
  // Each case replaces one length field of the file.
  struct Case {
    const char* What;
    size_t Offset;
    int32_t Value;
  };
  // Follows CacheFile: the key's 9 units start at 8, so the glyph starts at 26. Its character,
  // five metrics and size put the point count at 26 + 2 + 20 + 4 = 52.
  const size_t keyLen = 4, glyph = 8 + 9 * 2, points = glyph + 2 + 5 * 4 + 4;
  const Case cases[] = {
      {"glyph count", 0, 0x7FFFFFFF}, {"glyph count", 0, -1},        {"key length", keyLen, 0x7FFFFFFF},
      {"key length", keyLen, -5},     {"point count", points, 1 << 30}, {"point count", points, -1},
      {"glyph count", 0, 2},  // one glyph more than the file holds
      // Numbers no text has: they would overflow the layout's arithmetic.
      {"width A", glyph + 2, 0x7FFFFFFF},  {"height H2", glyph + 18, -0x7FFFFFFF},
      {"size NaN", glyph + 22, 0x7FC00000}, {"point at infinity", points + 4, 0x7F800000},
  };
  for (const Case& c : cases) {
    std::string b = CacheFile().B;
    ASSERT_LE(c.Offset + 4, b.size());
    // The value goes in as raw bits, which lets an integer in the table set a float field to NaN
    // or infinity.
    std::memcpy(b.data() + c.Offset, &c.Value, 4);
    TRefPtr<TStringStream> s = StreamOf(b);
    EXPECT_FALSE(LoadGlyphCacheFile(s.get())) << c.What << " " << c.Value;
  }
  EXPECT_EQ(GetFontCache()->Caches.size(), 0u);
}

Bytes VectorTextFile() {
  Bytes b;
  // Line count, ascent, descent and four floats fill 28 bytes, so the line's glyph count lies at
  // 28. Each glyph then takes 24: position, size, character and key.
  b.I32(1).I32(30).I32(10).F32(-4).F32(2).F32(12).F32(2);
  b.I32(2);
  b.I32(0).F32(72).U16(u'H').Text(u"Face:");
  b.I32(10).F32(72).U16(u'i').Text(u"Face:");
  return b;
}

TEST_F(GlyphCache, BrokenVectorTextStreamsRaiseTheReadError) {
  const std::string whole = VectorTextFile().B;
  {
    TRefPtr<TStringStream> s = StreamOf(whole);
    // The whole file has to read first, or the failures below would prove nothing. The key
    // callback may be null.
    TRefPtr<TCachedVectorText> t = ReadCachedVectorText(s.get(), nullptr);
    ASSERT_EQ(t->GetGlyphCount(0), 2);
    EXPECT_EQ(t->Lines[0].Pointers[1].X, 10);
  }
  for (size_t n = 0; n < whole.size(); ++n) {
    TRefPtr<TStringStream> s = StreamOf(whole.substr(0, n));
    // Broken input raises an exception here, whereas LoadGlyphCacheFile returns false.
    EXPECT_THROW(ReadCachedVectorText(s.get(), nullptr), EStreamReadError) << n << " bytes";
  }
  struct Case {
    size_t Offset;
    int32_t Value;
  };
  // Position, size and character take 4 + 4 + 2 = 10 bytes in front of the first key length, which
  // puts it at 42.
  const size_t glyphCount = 28, firstKey = glyphCount + 4 + 10;
  const Case cases[] = {{0, 0x7FFFFFFF}, {0, -1}, {0, 1 << 28}, {glyphCount, 0x7FFFFFFF},
                        {glyphCount, -2}, {firstKey, 0x40000000}, {firstKey, -1},
                        // impossible numbers: ascent, pen position, a NaN size
                        {4, 0x7FFFFFFF}, {glyphCount + 4, 1 << 30}, {glyphCount + 8, 0x7FC00000}};
  for (const Case& c : cases) {
    std::string b = whole;
    std::memcpy(b.data() + c.Offset, &c.Value, 4);
    TRefPtr<TStringStream> s = StreamOf(b);
    EXPECT_THROW(ReadCachedVectorText(s.get(), nullptr), EStreamReadError) << c.Offset << " " << c.Value;
  }
}

TEST(ShowIdentity, ReadsALengthAndThatManyUnits) {
  // The length is written apart from the units that follow, so a case can make the two disagree.
  auto file = [](int32_t n, const String& units) {
    Bytes b;
    b.I32(n).Raw(units.data(), units.size() * 2);
    return b.B;
  };
  struct Case {
    std::string Bytes;
    String Expected;
  };
  // The two-byte case passes its size, because a plain literal would end at the zero byte.
  const Case cases[] = {
      {file(4, u"{AB}"), u"{AB}"},
      {file(2, u"{AB}"), u"{A"},         // the rest is ignored
      {file(5, u"{AB}"), u""},           // longer than the file
      {file(0x7FFFFFFF, u"x"), u""},     // huge
      {file(-1, u"x"), u""},
      {std::string("\x01\x00", 2), u""},  // no room for the length
      {std::string(), u""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadShowIdentity(c.Bytes), c.Expected) << c.Bytes.size();
}

TEST_F(GlyphCache, ReadersOnOtherThreadsReadWhileTextsAreBuilt) {
  TRefPtr<TCachedVectorText> t = BuildCachedVectorText(Font(u"Face"), {u"ABCDEF"});
  ASSERT_TRUE(t);
  std::atomic<bool> stop{false};
  std::atomic<int32_t> bad{0};
  // Reads outlines of "Face:" while the loop below adds glyphs to the same global cache under
  // another font key.
  std::thread reader([&] {
    TPath p;
    while (!stop) {
      for (int32_t i = 0; i < 6; ++i) {
        t->GetGlyphPath(0, i, p);
        // Each of the six letters has five points, so another count means that a read met the
        // cache in the middle of a change.
        if (p.Count != 5) ++bad;
      }
    }
  });
  for (int32_t round = 0; round < 50; ++round) {
    String line;
    // Twenty neighbouring letters, shifted by one each round. Round 0 brings a to t and rounds 1
    // to 6 one new letter each; after that the 26 letters are cached and building only looks them
    // up.
    for (int32_t k = 0; k < 20; ++k) line += char16_t(u'a' + (round + k) % 26);
    ASSERT_TRUE(BuildCachedVectorText(Font(u"Other"), {line}));
  }
  // Has to come before join, since the reader loops until it sees the flag.
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
