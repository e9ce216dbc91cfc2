/*
 * Checks text objects from their settings through to the drawn pixels. A text turns its settings
 * and lines into a picture key starting with "Text: ", gets the picture for that key from the
 * accessor, and is then scaled, tinted and hit-tested using it. The tests load a slide from text,
 * run a frame or an Update, and then look at the object, at the keys the accessor was asked for,
 * or at pixels rendered off screen. The last test replaces the host services to follow glyph
 * animation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "ObjectTestUtil.h"
#include "imaging/SysBitmap.h"

using namespace objtest;

namespace {

// Gives null when the child is missing its text type, so a test that may meet another kind of
// object should assert on the result first.
TKivText* Txt(TShow& s, int32_t i = 0) { return dynamic_cast<TKivText*>(s.Child(i)); }

// A set is used because the same key may be asked for repeatedly; what counts is how many
// different text pictures were wanted.
int32_t DistinctTextKeys(const TShow& s) {
  std::set<String> keys;
  for (const auto& k : s.Accessor->Asked)
    if (k.rfind(u"Text: ", 0) == 0) keys.insert(k);
  return static_cast<int32_t>(keys.size());
}

class Texts : public ::testing::Test {
 protected:
  // The object kinds must be registered before a slide is loaded, as the tests name them by class
  // in the document text.
  void SetUp() override { RegisterSlideObjectKinds(); }
};

}  // namespace

TEST(TextKeys, RoundTripAndMalformed) {
  TTextParams p;
  p.FontName = u"Liberation Sans";
  p.RenderScale = 2.5;
  p.SubPixelOffset = TFloatPoint{0.25f, -0.5f};
  p.FontStyle = 3;
  p.Alignment = taRight;
  p.HeightFactor = 1.5;
  p.LineSpacing = 40;
  p.Color = TFColor{1, 2, 3};
  const String key = MakeTextBitmapKey(p, {u"a:b", u"c"}, true);
  TTextParams q = p;
  // A picture is tinted when drawn, so two texts differing only in colour must share one key.
  q.Color = TFColor{9, 9, 9};
  EXPECT_EQ(key, MakeTextBitmapKey(q, {u"a:b", u"c"}, true));  // the colour is not part of it
  TTextParams r;
  bool transform = false;
  String lines;
  ASSERT_TRUE(ParseTextBitmapKey(key, r, transform, &lines));
  EXPECT_EQ(p.FontName, r.FontName);
  EXPECT_DOUBLE_EQ(2.5, r.RenderScale);
  EXPECT_FLOAT_EQ(-0.5f, r.SubPixelOffset.Y);
  EXPECT_EQ(3, r.FontStyle);
  EXPECT_EQ(taRight, r.Alignment);
  EXPECT_DOUBLE_EQ(1.5, r.HeightFactor);
  EXPECT_EQ(40, r.LineSpacing);
  EXPECT_TRUE(transform);
  // Lines are joined with the same colon that may occur inside a line, so the parser can return
  // only the joined text, not the original two lines.
  EXPECT_EQ(u"a:b:c", lines);
  // In turn: no space after the prefix, too few fields, a scale that is no number, a value out of
  // range, NaN, and an empty key.
  for (const char16_t* bad : {u"Text:Arial:1:0:0:0:1:1:0:0", u"Text: Arial:1:0:0", u"Text: Arial:x:0:0:0:1:1:0:0",
                              u"Text: Arial:1:0:0:99:1:1:0:0", u"Text: Arial:1:0:0:0:1:nan:0:0", u""}) {
    TTextParams t;
    EXPECT_FALSE(ParseTextBitmapKey(bad, t, transform, nullptr)) << std::string(bad, bad + 0);
    // The empty key contains no font name, so there this shows the default that a failed parse
    // leaves in place.
    EXPECT_EQ(u"Arial", t.FontName);
  }
}

TEST(TextKeys, ResolutionFactorTable) {
  const struct {
    // The starting factor is MaxScale / 100 x Needed / H, for the first row 4 x 1000 / 200 = 20.
    // It is halved until the picture keeps within the limits checked below. 20 and 10 would give
    // 80,000,000 and 20,000,000 pixels, so 5 is the first that fits.
    double MaxScale, Needed, W, H, Factor;
  } cases[] = {
      {400, 1000, 1000, 200, 5},   // 20, halved twice: 5^2 x 200,000 = 5,000,000
      {100, 100, 100, 20, 5},      // small enough as it is
      {100, 0, 100, 20, 1},        // nothing measured yet
      {100, 1e9, 10, 10, 1e8 / std::pow(2.0, 19)},  // 1e8 halved below 316 (10,000,000 in all)
  };
  for (const auto& c : cases) {
    const double f = TKivText::ResolutionFor(c.MaxScale, c.Needed, c.W, c.H);
    EXPECT_NEAR(c.Factor, f, 1e-9) << c.MaxScale << " " << c.Needed;
    EXPECT_LE(f * c.H, 30000);
    EXPECT_LE(f * f * c.W * c.H, 10000000);
  }
}

TEST_F(Texts, KeysAndDefaults) {
  // Alignment words are matched without regard to case, and an unknown one such as "Justify" falls
  // back to centred.
  const struct {
    const char* Items;
    uint8_t Align;
    bool Shadow;
  } cases[] = {{"TextAlign=center\n", taCenter, true},
               {"TextAlign=LEFT\n", taLeft, true},
               {"TextAlign=Justify\nShadowEnable=0\n", taCenter, false}};
  for (const auto& c : cases) {
    TShow s(400, 200);
    s.Load(Slide(Object("T:Text", std::string("Text=Hi\n") + c.Items)));
    TKivText* t = Txt(s);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(c.Align, t->TextAlign) << c.Items;
    EXPECT_EQ(c.Shadow, t->ShadowEnable) << c.Items;  // on without the key, for texts only
    EXPECT_EQ(u"Arial", t->FontName);
  }
}

TEST_F(Texts, EmptyTextIsOneSpaceWithAHeight) {
  TShow s(400, 200);
  s.Load(Slide(Object("T:Text", "Text=\n")));
  TKivText* t = Txt(s);
  s.Frame(0);
  // The space stands in for the missing text so that a picture with a real line height can still
  // be made.
  EXPECT_EQ(std::vector<String>{u" "}, t->Lines);
  ASSERT_NE(nullptr, t->Image);
  EXPECT_GT(t->Size.Y, 0);
}

TEST_F(Texts, MacrosOfTheSlide) {
  TShow s(400, 200);
  s.Root->SlideIndex = 2;
  s.Host->SlideCount = 12;
  s.Load(Slide(Object("T:Text", "Text=Slide <%SlideIndex%> of <%slidescount%>\\nsecond\n")));
  TKivText* t = Txt(s);
  t->BuildTextParams();
  // The index is stored from 0 and shown from 1, so 2 reads as 3. The backslash and n in the
  // document separate the lines.
  EXPECT_EQ((std::vector<String>{u"Slide 3 of 12", u"second"}), t->Expanded);
}

TEST_F(Texts, ButtonCaptionKeepsItsFirstLine) {
  TShow s(400, 200, u"/buttons/");
  s.Load(Slide(Object("B:Button", "", "", Object("Cap:Text", "Text=OK\\nCancel\n"))));
  auto* b = dynamic_cast<TKivButton*>(s.Child(0));
  ASSERT_NE(nullptr, b);
  auto* cap = dynamic_cast<TKivText*>(b->GetCaption());
  ASSERT_NE(nullptr, cap);
  EXPECT_TRUE(cap->IsButtonCaption());
  EXPECT_EQ(std::vector<String>{u"OK"}, cap->Lines);
  // Clicks pass through the caption to its button, and the shadow that other texts have by default
  // is off.
  EXPECT_TRUE(cap->TranspForClick);
  EXPECT_FALSE(cap->ShadowEnable);
}

TEST_F(Texts, HoverTintsTheSamePicture) {
  TShow s(400, 200);
  s.Load(Slide(Object("T:Text", "Text=Hello\nTextColor=#FF0000\nTextColorHover=#00FF00\nShadowEnable=0\n",
                      "Time=0\nScaleX=50\nScaleY=50\n")));
  TKivText* t = Txt(s);
  TOffscreen off(400, 200);
  s.Root->Update(0, false, true);
  ASSERT_NE(nullptr, t->Image);
  TImage* picture = t->Image.get();
  auto probe = [&] {
    auto out = off.Render(s.Root.get());
    // Reads the pixel at the centre of the 400 x 200 screen.
    return out->Row32(100)[200];
  };
  EXPECT_EQ(0xFFFF0000u, probe());
  // Taken before the colour changes; an equal count at the end proves that no further text picture
  // was asked for.
  const int32_t keys = DistinctTextKeys(s);
  t->SetState(1);
  s.Root->Update(0, false, true);
  EXPECT_EQ(0xFF00FF00u, probe());
  EXPECT_EQ(picture, t->Image.get());
  // A colour change needs no new picture.
  t->SetTextColorHover(TFColor{255, 0, 0});
  // The first component of TFColor is blue, so {255, 0, 0} comes out as the blue pixel 0xFF0000FF.
  s.Root->Update(0, false, true);
  EXPECT_EQ(0xFF0000FFu, probe());
  EXPECT_EQ(keys, DistinctTextKeys(s));
}

TEST_F(Texts, OneCommentPerTree) {
  TShow s(400, 200);
  s.Load(Slide(Object("A:Text", "Text=a\nIsComment=1\n") + Object("B:Text", "Text=b\n")));
  TKivText* a = Txt(s, 0);
  TKivText* b = Txt(s, 1);
  EXPECT_TRUE(a->IsComment);
  // Setting the flag on one text takes it away from the other in the same tree.
  b->SetIsComment(true);
  EXPECT_TRUE(b->IsComment);
  EXPECT_FALSE(a->IsComment);
}

TEST_F(Texts, NewPictureScalesTheKeysByItsHeightFactor) {
  TShow s(400, 200);
  s.Load(Slide(Object("T:Text", "Text=Hi\n", "Time=0\nScaleX=50\nScaleY=40\n")));
  TKivText* t = Txt(s);
  s.Frame(0);
  TTextParams p = t->Params;
  // A picture with twice the height factor doubles the scales stored in the key point: 50 becomes
  // 100 and 40 becomes 80.
  p.HeightFactor = 2;
  const String key = MakeTextBitmapKey(p, t->Expanded, false);
  t->SetTextImage(TextPicture(key), key);
  float sx = 0, sy = 0;
  t->Props->Keys[0]->GetValue(afScaleX, sx);
  t->Props->Keys[0]->GetValue(afScaleY, sy);
  EXPECT_FLOAT_EQ(100, sx);
  EXPECT_FLOAT_EQ(80, sy);
  EXPECT_FLOAT_EQ(100, t->GetScaleX());  // evaluated again
}

TEST_F(Texts, BackgroundPictureArrivesAtTheNextUpdate) {
  TShow s(400, 200);
  auto queue = MakeRef<TManualQueue>();
  queue->MakesPictures = true;
  // The queue has to be on the host before the first frame, or the later font change would have
  // nowhere to put its task.
  s.Host->ImageTasks = queue;
  s.Load(Slide(Object("T:Text", "Text=Hi\nShadowEnable=0\nGUID={T}\n")));
  TKivText* t = Txt(s);
  s.Frame(0);
  ASSERT_NE(nullptr, t->Image);  // the first picture at once
  EXPECT_TRUE(queue->PictureTasks.empty());
  TImage* first = t->Image.get();
  t->SetFontName(u"Liberation Serif");
  s.Frame(0);
  ASSERT_EQ(1u, queue->PictureTasks.size());
  // The task carries the object's GUID as its key.
  EXPECT_EQ(u"{T}", queue->PictureTasks[0].Key);
  EXPECT_EQ(first, t->Image.get());
  // The finished picture waits here; the text takes it over only in the next frame.
  EXPECT_EQ(1, queue->FinishPictures(s.Accessor.get()));
  EXPECT_EQ(first, t->Image.get());  // not on the worker's thread
  s.Frame(0);
  EXPECT_NE(first, t->Image.get());
  EXPECT_EQ(u"Liberation Serif", t->Params.FontName);
}

namespace {

// The left half is white with zero alpha, so a hit test that looked at colour instead of alpha
// would wrongly succeed there.
uint32_t RightHalf(int32_t x, int32_t) { return x < 50 ? 0x00FFFFFFu : 0xFFFFFFFFu; }

}  // namespace

TEST_F(Texts, HitsOnlyVisiblePixels) {
  TShow s(400, 200);
  s.Load(Slide(Object("T:Text", "Text=Hi\nShadowEnable=0\n", "Time=0\nScaleX=10\nScaleY=10\n")));
  TKivText* t = Txt(s);
  s.Frame(0);
  const String key = t->PictureKey;
  // The pattern goes in under the text's current key, and the following frame keeps it.
  t->SetTextImage(PatternPicture(100, 20, RightHalf, key), key);
  s.Frame(0);
  // 100 x 20 text pixels at 20 screen pixels high: 100 wide around (200, 100).
  float u, v;
  // The text spans x 150 to 250 and y 90 to 110. Screen x 170 is picture column 20, in the clear
  // half, and 230 is column 80, in the opaque one.
  EXPECT_FALSE(t->HitTest(TFloatPoint{170, 100}, u, v));  // transparent half
  EXPECT_TRUE(t->HitTest(TFloatPoint{230, 100}, u, v));
  EXPECT_FALSE(t->HitTest(TFloatPoint{230, 120}, u, v));  // outside
}

TEST_F(Texts, RasterizedTextShowsItsStoredPicture) {
  TShow s(400, 200);
  s.Accessor->Pictures[u"r.png"] = SolidPicture(120, 60, 0xFFFFFFFFu, u"r.png");
  s.Load(Slide(Object("T:Text", "Text=one\\ntwo\\nthree\nRasterize=1\nImageName=r.png\nLineSpacing=100\n")));
  TKivText* t = Txt(s);
  s.Frame(0);
  ASSERT_NE(nullptr, t->Image);
  EXPECT_EQ(u"r.png", t->Image->Params.FileName);
  EXPECT_FLOAT_EQ(120, t->Size.X);
  // 60 / ((3 - 1) x 100 / 200 + 3)
  EXPECT_FLOAT_EQ(15, t->LineHeightRatio);
  // With the stored picture in use, no text picture is ever requested.
  EXPECT_EQ(0, DistinctTextKeys(s));
}

TEST_F(Texts, ResolutionFromTheLargestScaleAndTheOwnersNeededHeight) {
  TShow s(400, 200);
  // Ten lines of a hundred characters: 1,000 x 200 text pixels.
  std::string text;
  for (int i = 0; i < 10; ++i) text += (i ? "\\n" : "") + std::string(100, 'x');
  s.Load(Slide(Object("T:Text", "Text=" + text + "\nShadowEnable=0\n", "Time=0\nScaleX=400\nScaleY=100\n")));
  TKivText* t = Txt(s);
  // The factor starts at 4 x 1000 / 200 = 20, using the larger of the two key scales, and is
  // halved to 5 to stay within the pixel limit. The picture is then 200 x 5 = 1000 high.
  s.Root->NeededSize = TFloatPoint{2000, 1000};
  s.Frame(0);
  EXPECT_FLOAT_EQ(1000, t->TextSize.X);
  EXPECT_FLOAT_EQ(200, t->TextSize.Y);
  EXPECT_FLOAT_EQ(5, t->ResolutionFactor);
  EXPECT_DOUBLE_EQ(5, t->Params.RenderScale);
  EXPECT_FLOAT_EQ(1000, t->Size.Y);  // the picture made at that scale
}

namespace {

// Two glyphs side by side whose states the test fixes.
class TFixedTransformer : public TTextGlyphAnimator {
 public:
  std::vector<TTextGlyph> Glyphs;
  // Lies outside 0 to 1, so a fraction that was never set is easy to tell from a real one.
  double Fraction = -2;
  bool Prepared = false;
  void AddGlyph(const TTextGlyph& g) override { Glyphs.push_back(g); }
  void Prepare() override { Prepared = true; }
  // Both ends are excluded: at 0 and at 1 the animation counts as standing still.
  bool RunsAt(double f) override { return f > 0 && f < 1; }
  void SetFraction(double f) override { Fraction = f; }
  int32_t GlyphCount() override { return static_cast<int32_t>(Glyphs.size()); }
  // Puts each glyph at its own left edge with full opacity, so the text looks as if it were not
  // animated. The index is not checked and must be below GlyphCount.
  TGlyphState GetGlyph(int32_t i) override {
    TGlyphState s;
    s.Position = T3DPoint{Glyphs[static_cast<size_t>(i)].Rect.Left, 0, 0};
    s.Opacity = 1;
    return s;
  }
};

struct TTransformServices : TTestServices {
  // Keeps the latest animator made, along with the rules and scale it was asked for, so the test
  // can inspect them after the frame.
  TRefPtr<TFixedTransformer> Made;
  String Rules;
  double Scale = 0;
  TRefPtr<TTextGlyphAnimator> CreateGlyphAnimator(const String& rules, double scale) override {
    Rules = rules, Scale = scale;
    Made = MakeRef<TFixedTransformer>();
    return Made;
  }
};

TImagePtr GlyphPicture(const String& key) {
  // The whole picture is white while its glyphs are red and blue, so the colours on screen tell
  // whether the glyphs or the plain picture were drawn.
  TImagePtr p = SolidPicture(100, 20, 0xFFFFFFFFu, key);
  auto* info = new TTextBitmapInfo;
  info->TextRect = TFloatRect{0, 0, 100, 20};
  info->Glyphs.push_back(TTextGlyph{SolidPicture(50, 20, 0xFFFF0000u, u"g0"), TFloatRect{0, 0, 50, 20}, 0, 0});
  info->Glyphs.push_back(TTextGlyph{SolidPicture(50, 20, 0xFF0000FFu, u"g1"), TFloatRect{50, 0, 100, 20}, 0, 0});
  // The info is handed over to the picture's store and not deleted here.
  p->Store->AddTag(info);
  return p;
}

}  // namespace

TEST_F(Texts, GlyphsDrawnThroughTheTransformer) {
  TShow s(400, 200);
  auto services = MakeRef<TTransformServices>();
  // The services are set just for the construction of this host and cleared right after, so that
  // hosts made by later tests do not pick them up.
  SetSlideHostServices(services);
  s.Host = MakeRef<TKivSlideHost>(s.Accessor, true, u"/buttons/", nullptr, nullptr, nullptr, nullptr);
  SetSlideHostServices(nullptr);
  // The root must point to the new host before loading, or the text would be created with the old
  // services.
  s.Root->Host = s.Host;
  s.Accessor->Fallback = [](const String& key) { return key.rfind(u"Text: ", 0) == 0 ? GlyphPicture(key) : nullptr; };
  s.Load(Slide("  object T:Text\n    Text=ab\n    ShadowEnable=0\n    TextTransform=1\n    TextParams=fly\n"
               "    TextBaseTime=500\n    object K:KeyPoint\n      Time=0\n      ScaleX=50\n      ScaleY=50\n    end\n"
               "    object K:KeyPoint\n      Time=1000\n      ScaleX=50\n      ScaleY=50\n    end\n  end\n"));
  TKivText* t = Txt(s);
  TOffscreen off(400, 200);
  s.Root->Update(500, false, true);
  ASSERT_NE(nullptr, services->Made);
  EXPECT_EQ(u"fly", services->Rules);
  EXPECT_DOUBLE_EQ(0.5, services->Scale);  // 500 over the 1,000 ms of the keys
  EXPECT_TRUE(services->Made->Prepared);
  EXPECT_EQ(2u, services->Made->Glyphs.size());
  EXPECT_TRUE(t->Moved);  // running
  auto out = off.Render(s.Root.get());
  EXPECT_DOUBLE_EQ(0.5, services->Made->Fraction);
  // The text is 100 x 20 text pixels shown 100 pixels high around the centre.
  EXPECT_EQ(0xFFFF0000u, out->Row32(100)[150]);
  // At 100 pixels high the text is 500 wide, from x -50 to 450, and the glyphs meet at 200. So 150
  // falls in the red one and 250 in the blue one.
  EXPECT_EQ(0xFF0000FFu, out->Row32(100)[250]);
}
