/*
 * Follows a text key from end to end: a string packing font, scale, offset, style, alignment,
 * spacing, a per-glyph flag and the lines is built, parsed back, turned into vector text and
 * drawn. The TextKey tests work on strings alone, while the StoreFixture tests use a fake
 * vectorizer and in-memory files, so sizes are exact: 10 pixels a glyph, 40 a line, and a margin
 * of 1 on each side of an image. The glyph cache, the slide services and the label hook are
 * global, so a test that depends on them has to set or restore them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/io/tqStream.h"
#include "surfaces/SysMusIcoLoader.h"
#include "content/tqShowTextServices.h"
#include "slides/objects/tqKivSlideHost.h"
#include "content/tqTextImage.h"
#include "tests/content/TextPipeFakes.h"

namespace {

using namespace textpipe;

TEST(TextKey, DefaultParametersAndOneLine) {
  // The fields are face, scale 1, offsets 0 and 0, an empty style, alignment 1 (taCenter), height
  // factor 1, spacing 0 and per-glyph flag 0, with the quoted text last.
  const String key = MakeTextBitmapKey(MarkCapitals(std::vector<String>{u"Hi"}), TTextParams{}, false);
  EXPECT_EQ(key, u"Text: Arial:1:0:0::1:1:0:0:\"<H>i\"");
  std::vector<String> lines;
  TTextParams p;
  // Face and flag start with values the key does not hold, so the checks pass only if the parser
  // overwrites them.
  p.FontName = u"other";
  bool perGlyph = true;
  ASSERT_TRUE(ParseTextBitmapKey(UnmarkCapitals(key), lines, p, perGlyph));
  EXPECT_EQ(lines, std::vector<String>{u"Hi"});
  EXPECT_EQ(p.FontName, u"Arial");
  EXPECT_EQ(p.RenderScale, 1);
  EXPECT_EQ(p.Alignment, taCenter);
  EXPECT_FALSE(perGlyph);
}

TEST(TextKey, FieldsRoundTripInEveryLocale) {
  TTextParams p;
  p.FontName = u"Some Face";
  p.RenderScale = 0.25;
  p.SubPixelOffset = TFloatPoint{0.5f, -0.125f};
  // Bits 1, 4 and 8 are Bold, Underline and StrikeOut and add up to the 13 read back; Italic is 2.
  p.FontStyle = 1 | 4 | 8;
  p.Alignment = taRight;
  p.HeightFactor = 1.333333;
  p.LineSpacing = 15;
  // The lines are joined with CR LF, so the empty one appears in the key as two breaks in a row.
  const std::vector<String> lines = {u"a:b", u"", u"c::"};
  // A locale with a decimal comma must change nothing.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied, because a later setlocale call may overwrite the buffer returned here.
  const std::string saved = previous ? previous : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  const String key = MakeTextBitmapKey(lines, p, true);
  EXPECT_EQ(key, u"Text: Some Face:0.25:0.5:-0.125:Bold,Underline,StrikeOut:2:1.333333:15:1:\"a:b\r\n\r\nc::\"");
  std::vector<String> back;
  TTextParams q;
  bool perGlyph = false;
  ASSERT_TRUE(ParseTextBitmapKey(key, back, q, perGlyph));
  // The locale belongs to the whole process, so it is put back before the comparisons.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(back, lines);  // colons survive in the last field
  EXPECT_EQ(q.RenderScale, 0.25);
  EXPECT_EQ(q.SubPixelOffset.X, 0.5f);
  EXPECT_EQ(q.SubPixelOffset.Y, -0.125f);
  EXPECT_EQ(q.FontStyle, 13);
  EXPECT_EQ(q.Alignment, taRight);
  EXPECT_DOUBLE_EQ(q.HeightFactor, 1.333333);
  EXPECT_EQ(q.LineSpacing, 15);
  EXPECT_TRUE(perGlyph);
}

TEST(TextKey, EmptyTextAndMalformedFields) {
  const String empty = MakeTextBitmapKey({}, TTextParams{}, false);
  EXPECT_EQ(empty.substr(empty.size() - 3), u":\"\"");
  // An empty text adds no line, so the parser has to clear the vector itself.
  std::vector<String> lines = {u"stale"};
  TTextParams p;
  bool perGlyph;
  ASSERT_TRUE(ParseTextBitmapKey(empty, lines, p, perGlyph));
  EXPECT_TRUE(lines.empty());

  struct Case {
    String Key;
    double Scale;
    uint8_t Align;
    // Compared with HeightFactor in the loop below.
    double Aux1;
    int32_t Spacing;
    uint8_t Style;
  };
  const Case cases[] = {
      {u"Text: F:x:0:0:Bold:9:?:1e400:0:\"a\"", 1, 1, 1, 0, 1},        // bad numbers take defaults
      {u"Text: F:2,5:0:0:Bold,Nope,Italic:0:3:-20:0:\"a\"", 1, 0, 3, -20, 3},  // a comma is no decimal point
      {u"Text: F:2", 2, 1, 1, 0, 0},                                    // missing fields
      {u"Text: F:1:nan:inf:5:1:1:0:0:a", 1, 1, 1, 0, 5},                // the slide layer's style number
  };
  // The same p passes through each case, so a missing field must be reset and not just skipped:
  // the third case expects spacing 0 after the second left -20.
  for (const Case& c : cases) {
    ASSERT_TRUE(ParseTextBitmapKey(c.Key, lines, p, perGlyph));
    EXPECT_EQ(p.RenderScale, c.Scale);
    EXPECT_EQ(p.Alignment, c.Align);
    EXPECT_EQ(p.HeightFactor, c.Aux1);
    EXPECT_EQ(p.LineSpacing, c.Spacing);
    EXPECT_EQ(p.FontStyle, c.Style);
    // In the last case the offset reads nan and falls back to 0.
    EXPECT_EQ(p.SubPixelOffset.X, 0);
  }
  EXPECT_FALSE(ParseTextBitmapKey(u"Shadow: x", lines, p, perGlyph));
  // The slide layer's keys: the style as its number, the lines unquoted.
  ASSERT_TRUE(ParseTextBitmapKey(MakeTextBitmapKey(TTextParams{}, {u"one", u"two"}, false), lines, p, perGlyph));
  EXPECT_EQ(lines, (std::vector<String>{u"one", u"two"}));
}

// A run of capitals goes between < and >, and a literal < or > is doubled so it cannot be taken
// for a mark: A<B becomes <A>, <<, <B>. Each case also runs backwards, so the two functions must
// undo each other.
TEST(TextKey, CapitalMarkup) {
  const struct {
    String Text, Marked;
  } cases[] = {
      {u"Hello World", u"<H>ello <W>orld"},
      {u"A<B", u"<A><<<B>"},
      {u"AB>c", u"<AB>>>c"},
      {u"<>", u"<<>>"},
      {u"ABC", u"<ABC>"},
      {u"x", u"x"},
      {u"\u00c4\u00e4", u"<\u00c4>\u00e4"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MarkCapitals(c.Text), c.Marked);
    EXPECT_EQ(UnmarkCapitals(c.Marked), c.Text);
  }
  EXPECT_EQ(UnmarkCapitals(u"<AB"), u"AB");  // an unclosed run to the end
  // Only face, style and text are kept. Keys that differ just in scale, offset, alignment, spacing
  // or the per-glyph flag therefore share one vector text.
  EXPECT_EQ(MakeVectorTextKey(u"Text: Face:2:0:0:Bold:1:1:0:1:\"<H>i:x\""), u"VectTxt2: Face:Bold:\"<H>i:x\"");
  // A backslash is doubled, CR LF and a lone LF each become a backslash and n, and the tab is
  // dropped.
  EXPECT_EQ(EncodeValueLine(u"a\\b\r\nc\nd\te"), u"a\\\\b\\nc\\nde");
}

// An accessor over a map of files.
class TMapAccessor : public TFileAccessor {
 public:
  std::map<String, std::string> Files;
  // Holds the names in the order asked for, including those not found, so tests can check what was
  // tried first and how often.
  std::vector<String> Reads;
  TImagePtr GetImage(const String&) override { return nullptr; }
  bool ReadSourceFile(const String& name, std::string& bytes) override {
    Reads.push_back(name);
    auto it = Files.find(name);
    if (it == Files.end()) return false;
    bytes = it->second;
    return true;
  }
  TRefPtr<TRefObject> RegisterKeyLoader(TKeyLoaderFunc) override { return nullptr; }
};

struct StoreFixture : public ::testing::Test {
  FakeVectorizerScope Fake;
  TRefPtr<TMapAccessor> Accessor = MakeRef<TMapAccessor>();
  void SetUp() override {
    // The glyph cache outlives a test. Going through another key makes the second call a change
    // even if the previous test left that value, and a changed key starts without cached glyphs.
    GetFontCache()->SetKey(u"store-test");
    GetFontCache()->SetKey(u"");
  }
  // Defaults to left alignment, where TTextParams itself starts centred.
  static String Key(const std::vector<String>& lines, bool perGlyph, uint8_t align = taLeft) {
    TTextParams p;
    p.Alignment = align;
    return MakeTextBitmapKey(MarkCapitals(lines), p, perGlyph);
  }
};

TEST_F(StoreFixture, AMissingVectorTextFileIsBuiltFromTheFonts) {
  const String key = Key({u"Hi", u"yo"}, false);
  TVectorTextStore store;
  // The accessor holds no files, so the failed read sends the store to the fonts.
  ASSERT_TRUE(store.Load(key, Accessor.get()));
  EXPECT_TRUE(store.Matches(key));
  EXPECT_FALSE(store.Matches(key + u"x"));
  EXPECT_EQ(Accessor->Reads.front(), u"VectTxt2: Arial::\"<H>i\\nyo\"");  // as one value line
  ASSERT_TRUE(store.VectorText);
  EXPECT_EQ(store.VectorText->LineCount, 2);
  EXPECT_EQ(store.VectorText->GetGlyphCount(0), 2);
  // The letters came from the glyph cache, whose font is the default record's.
  EXPECT_TRUE(GetFontCache()->Find(u"Arial:"));
  // Two glyphs of 10 by two lines of 40 make 20 x 80. Size includes the margins, the bounds below
  // do not.
  EXPECT_EQ(store.Size, (TSize{22, 82}));
  TFloatRect bounds;
  GetVectorTextBounds(store, bounds, 0);
  EXPECT_EQ(bounds.Right - bounds.Left, 20);
  EXPECT_EQ(bounds.Bottom - bounds.Top, 80);
  EXPECT_EQ(GetVectorTextLineHeight(store), 40);
}

TEST_F(StoreFixture, AShowFileIsReadAndItsGlyphCachesResolved) {
  // The outlines of "Hi" in a font the fonts do not have, as the show's files.
  TRefPtr<TCachedVectorText> built = BuildCachedVectorText(DefaultTextFont(), {u"Hi"});
  TRefPtr<TMemoryStream> text = MakeRef<TMemoryStream>(), cache = MakeRef<TMemoryStream>();
  WriteCachedVectorText(built.get(), text.get());
  WriteGlyphCacheFile(GetFontCache()->Find(u"Arial:"), cache.get());
  auto bytes = [](TMemoryStream* s) { return std::string(reinterpret_cast<const char*>(s->Memory()), size_t(s->GetSize())); };
  const String key = Key({u"Hi"}, false);
  Accessor->Files[EncodeValueLine(MakeVectorTextKey(key))] = bytes(text.get());
  Accessor->Files[u"VectTextCache: Arial:"] = bytes(cache.get());
  // Drops the glyphs cached while the files were made; otherwise the store would find them in
  // memory and the cache file would not be read.
  GetFontCache()->SetKey(u"another show");
  PathCalls = 0;
  TVectorTextStore store;
  ASSERT_TRUE(store.Load(key, Accessor.get()));
  EXPECT_EQ(PathCalls, 0);  // nothing laid out from the fonts
  // Both glyphs belong to one cache key, so its file is read once and not per glyph.
  EXPECT_EQ(std::count(Accessor->Reads.begin(), Accessor->Reads.end(), u"VectTextCache: Arial:"), 1);
  TPath path;
  store.VectorText->GetGlyphPath(0, 1, path);
  EXPECT_EQ(path.Count, 5);
}

TEST_F(StoreFixture, WholeTextIsWhiteOnTransparentWithItsLineRects) {
  TImagePtr image = MakeTextImage(Key({u"AB"}, false), Accessor.get());
  ASSERT_TRUE(image);
  TBitmap* b = image->GetBitmap();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Width, image->Width());
  EXPECT_EQ(b->Height, image->Height());
  std::set<uint32_t> colours;
  for (int32_t y = 0; y < b->Height; ++y)
    for (int32_t x = 0; x < b->Width; ++x) {
      uint32_t p;
      b->ReadPixels32(&p, 0, x, y, 1);
      // Transparent pixels must carry white in their colour bits too, so alpha is masked off
      // before comparing.
      if (AlphaOf(p) > 0) colours.insert(p & 0x00FFFFFFu);
      else EXPECT_EQ(p & 0x00FFFFFFu, 0x00FFFFFFu);
    }
  // An image without any ink would leave the set empty and fail here.
  EXPECT_EQ(colours, std::set<uint32_t>{0x00FFFFFFu});
  TRectListWrapper* rects = image->Store->FindTag<TRectListWrapper>();
  ASSERT_TRUE(rects);
  EXPECT_EQ(rects->List.Count, 1);
  EXPECT_TRUE(image->Store->FindTag<TTextBitmapInfo>());
}

TEST_F(StoreFixture, PerGlyphGivesAPlaceholderAndOneImagePerGlyph) {
  TImagePtr image = MakeTextImage(Key({u"ab c"}, true), Accessor.get());
  ASSERT_TRUE(image);
  TBitmap* b = image->GetBitmap();
  ASSERT_TRUE(b);
  // In per-glyph mode the main bitmap is a small placeholder, and the letters are in the store's
  // GlyphImages.
  EXPECT_EQ(b->Width, 8);
  EXPECT_EQ(b->Height, 8);
  auto* store = dynamic_cast<TTextBitmapStore*>(image->Store);
  ASSERT_TRUE(store);
  // The space gives no item.
  EXPECT_EQ(store->GlyphItems.Count, 3);
  ASSERT_EQ(store->GlyphImages.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(store->GlyphImages[i]);
    EXPECT_EQ(store->GlyphImages[i]->Store, store->GlyphItems.Get(int32_t(i))->Image->Store);
  }
  EXPECT_TRUE(store->FindTag<TRectListWrapper>());
}

TEST_F(StoreFixture, TheSlideLayerServicesAnswerTextKeys) {
  TRefPtr<TShowHostServices> services = MakeRef<TShowHostServices>();
  TRefPtr<TTextProducer> producer = services->CreateTextProducerFor(nullptr, Accessor.get());
  TImagePtr image = producer->MakeTextKey(Key({u"Hi"}, false));
  ASSERT_TRUE(image);
  TFloatRect bounds;
  float lineHeight = 0;
  ASSERT_TRUE(producer->MeasureTextKey(Key({u"Hi", u"there"}, false), bounds, lineHeight));
  // The wider line, "there", has 5 glyphs of 10.
  EXPECT_EQ(bounds.Right - bounds.Left, 50);
  EXPECT_EQ(lineHeight, 40);
  int32_t w = 0, h = 0;
  ASSERT_TRUE(producer->MeasureSimpleText(u"abc", w, h));
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 42);
  TRefPtr<TSysBitmap> simple = TRefPtr<TSysBitmap>::Adopt(
      producer->RenderSimpleText(u"abc", 0.5, MakeFColorA(170, 170, 170, 255), MakeFColorA(100, 100, 100, 255)));
  ASSERT_TRUE(simple);
  // The scale applies to the text but not to the margin: 30 * 0.5 + 2 = 17.
  EXPECT_EQ(simple->Width, 17);

  // The identity comes from the show's "ExeGUID" file.
  GetFontCache()->SetKey(u"");
  // The file holds a 4-byte little-endian count, here 2, and then that many UTF-16 units, { and }.
  // The explicit length below is needed because the data contains zero bytes.
  std::string exe(4, '\0');
  exe[0] = 2;
  exe += std::string("{\0}\0", 4);
  services->SetGlyphCacheIdentityFile(exe);
  EXPECT_EQ(GetFontCache()->Key, u"{}");
  // The count reads as 2147483647 with no units behind it, so the identity is emptied instead of
  // keeping the {} set above.
  services->SetGlyphCacheIdentityFile(std::string("\xff\xff\xff\x7f", 4));
  EXPECT_EQ(GetFontCache()->Key, u"");
}

TEST_F(StoreFixture, ASlideHostResolvesTextKeysThroughTheInstalledServices) {
  // Must come before the host is made, since the host has its TextProducer from the installed
  // services as soon as it is constructed.
  InstallShowTextServices();
  TRefPtr<TKivFileAccessor> accessor = MakeRef<TKivFileAccessor>(MakeRef<TRealFileSource>());
  TRefPtr<TKivSlideHost> host = MakeRef<TKivSlideHost>(accessor, true, u"", nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(host->TextProducer);
  TImagePtr image = accessor->GetImage(MakeTextBitmapKey(TTextParams{}, {u"Hi", u"there"}, false));
  ASSERT_TRUE(image);
  TTextBitmapInfo* info = image->Store->FindTag<TTextBitmapInfo>();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->TextRect.Right - info->TextRect.Left, 50);
  EXPECT_EQ(info->LineHeight, 40);
  EXPECT_EQ(image->Width(), 52);
  // The host is released before the services are removed, and both globals are put back for the
  // tests that follow.
  host.reset();
  SetSlideHostServices(nullptr);
  RenderExtensionLabelHook = DefaultRenderExtensionLabel;
}

}  // namespace
