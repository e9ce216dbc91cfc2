/*
 * Runs text keys, vector text and the extension label on pinned real fonts instead of the fake
 * vectorizer. Real outlines give no round sizes, so width, height and ink are checked against
 * bounds, while counts of glyphs, caches and images stay exact. The glyph cache, the slide
 * services and the label hook are global: the fixture resets the first, and the test that installs
 * the others restores them at its end.
 */
#include <gtest/gtest.h>

#include <map>

#include "surfaces/SysMusIcoLoader.h"
#include "content/tqShowTextServices.h"
#include "tests/text/FontTestSupport.h"
#include "text/fonts/ftFontFaces.h"

namespace {

class TMapFiles : public TFileAccessor {
 public:
  TImagePtr GetImage(const String&) override { return nullptr; }
  // No file is found, so the outlines have to come from the fonts.
  bool ReadSourceFile(const String&, std::string&) override { return false; }
  TRefPtr<TRefObject> RegisterKeyLoader(TKeyLoaderFunc) override { return nullptr; }
};

int32_t InkPixels(TBitmap* b) {
  int32_t n = 0;
  for (int32_t y = 0; y < b->Height; ++y)
    for (int32_t x = 0; x < b->Width; ++x) {
      uint32_t p;
      b->ReadPixels32(&p, 0, x, y, 1);
      // Counts pixels more than half covered and leaves out faint edges.
      if (AlphaOf(p) > 128) ++n;
    }
  return n;
}

class RealFonts : public fonttest::PinnedFonts {
 protected:
  void SetUp() override {
    // Two different keys in a row force a change, so the cache and glyph counts below start from
    // nothing.
    GetFontCache()->SetKey(u"real-fonts");
    GetFontCache()->SetKey(u"");
  }
};

TEST_F(RealFonts, TextKeysRenderThroughTheGlyphCache) {
  // What the default face comes to on the pinned fonts.
  const String arial = ResolvedFamily(u"Arial");
  RecordProperty("ArialResolvesTo", std::string(arial.begin(), arial.end()));
  EXPECT_FALSE(arial.empty());

  TRefPtr<TMapFiles> files = MakeRef<TMapFiles>();
  TTextParams p;
  p.RenderScale = 0.5;
  const String key = MakeTextBitmapKey(MarkCapitals(std::vector<String>{u"Hello", u"World"}), p, false);
  TImagePtr image = MakeTextImage(key, files.get());
  ASSERT_TRUE(image);
  TBitmap* b = image->GetBitmap();
  ASSERT_TRUE(b);
  EXPECT_GT(b->Width, 60);
  EXPECT_GT(b->Height, 60);
  EXPECT_GT(InkPixels(b), 200);
  // Both lines share the glyph cache of one font key: "l" and "o" once.
  ASSERT_EQ(GetFontCache()->Caches.size(), 1u);
  EXPECT_EQ(GetFontCache()->Caches[0]->Glyphs.size(), 7u);  // H e l o W r d

  // Per glyph: one image per visible letter.
  TImagePtr glyphs = MakeTextImage(MakeTextBitmapKey(MarkCapitals(std::vector<String>{u"a b"}), p, true), files.get());
  ASSERT_TRUE(glyphs);
  ASSERT_TRUE(glyphs->GetBitmap());
  auto* store = dynamic_cast<TTextBitmapStore*>(glyphs->Store);
  ASSERT_TRUE(store);
  // The space between the letters gets no image.
  EXPECT_EQ(store->GlyphImages.size(), 2u);
}

TEST_F(RealFonts, AFaceNobodyHasStillDrawsAndLabelsComeFromTheProducer) {
  TFontParams f = DefaultTextFont();
  f.Name = u"No Such Face Anywhere";
  TRefPtr<TCachedVectorText> t = BuildCachedVectorText(f, {u"Ab"});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->GetGlyphCount(0), 2);
  TPath path;
  t->GetGlyphPath(0, 0, path);
  // A real outline shows that another face stood in for the unknown name.
  EXPECT_GT(path.Count, 3);

  InstallShowTextServices();
  EXPECT_TRUE(GetSlideHostServices());
  TRefPtr<TImage> label = TRefPtr<TImage>::Adopt(RenderExtensionLabel(u"MP3"));
  ASSERT_TRUE(label);
  EXPECT_GE(label->Height(), 50);
  EXPECT_LE(label->Height(), 52);
  EXPECT_GT(InkPixels(label->GetBitmap()), 100);
  RenderExtensionLabelHook = DefaultRenderExtensionLabel;
  SetSlideHostServices(nullptr);
}

}  // namespace
