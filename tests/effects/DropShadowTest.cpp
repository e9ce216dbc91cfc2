/*
 * Checks TDropShadow, which makes a blurred one-byte alpha bitmap from a source's alpha, and
 * TShadowProducer, which colours that alpha into an image. Each render pads the source by a margin
 * derived from the blur, keeps a reduced copy in Small and leaves the full-size shadow in Result.
 * A curve can reshape the soft edge through a 4096-entry table. Blur and curve have to be set
 * before Render; a refused render leaves both bitmaps empty and logs a reason.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/log/tqLog.h"
#include "effects/DropShadow2.h"
#include "effects/zqShadowProducer2.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqImage.h"
#include "imaging/tqPixelFormat.h"

namespace {

// An "A8" bitmap, 0 outside the w x h square of Fill at (x0, y0).
TRefPtr<TSysBitmap> Alpha(int w, int h, int fill = 255, int x0 = 0, int y0 = 0, int sw = -1, int sh = -1) {
  auto b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(w, h, pfA8()));
  // A negative size stands for the whole bitmap. A smaller square has to fit, since the fill loop
  // does no clipping.
  if (sw < 0) sw = w;
  if (sh < 0) sh = h;
  for (int y = y0; y < y0 + sh; ++y)
    for (int x = x0; x < x0 + sw; ++x) b->Row8(y)[x] = static_cast<uint8_t>(fill);
  return b;
}

int At(TSysBitmap* b, int x, int y) { return b->Row8(y)[x]; }

// Reads one byte per pixel, so it suits alpha bitmaps and not 32-bit ones.
bool AllZero(TSysBitmap* b) {
  for (int y = 0; y < b->Height; ++y)
    for (int x = 0; x < b->Width; ++x)
      if (b->Row8(y)[x] != 0) return false;
  return true;
}

// Collects the debug log's lines while it lives.
struct TLogLines {
  std::vector<String> Lines;
  // The log's callback captures this object's address, so the object must stay where it was built.
  // The destructor puts the default log back before Lines is destroyed, and no later message
  // reaches a dead vector.
  TLogLines() {
    TLog* log = new TLog();
    log->Output = [this](const String& s) { Lines.push_back(s); };
    SetDebugLog(log);
  }
  ~TLogLines() { SetDefaultDebugLog(); }
};

TRefPtr<TDropShadow> Shadow(double blur, int preset = 0) {
  auto s = MakeRef<TDropShadow>(nullptr);
  s->SetBlur(blur);
  s->Curves.LoadPreset(preset);
  return s;
}

}  // namespace

// Factor is blur + 1, with 1 used for values of 0 or less. The margin is Factor * 2.5 rounded up:
// blur 2 gives 7.5, so 8. The padded side 10 + 2 * 8 = 26, divided by 3 and rounded, plus 1, gives
// the small side of 10.
TEST(DropShadow, PaddingAndSizesFollowTheFactor) {
  struct TCase {
    double Blur;
    int Side, Margin, SmallSide;
  } cases[] = {
      {2, 10, 8, 10},    // Factor 3: Round(26 / 3) + 1
      {-1, 10, 3, 17},   // Factor 0 renders as 1
      {-7, 10, 3, 17},   // so does any factor below 0
      {0, 1, 3, 8},      // Factor 1: a single pixel padded to 7
      {0.2, 5, 3, 10},   // Ceil(3.0) = 3, not 4: Round(11 / 1.2) + 1
      {9, 100, 25, 16},  // Round(150 / 10) + 1
  };
  // Width and height are both checked, but the sources are square, so a mix-up of the two would go
  // unnoticed here.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Blur);
    auto s = Shadow(c.Blur);
    auto src = Alpha(c.Side, c.Side);
    ASSERT_TRUE(s->Render(src.get()));
    EXPECT_EQ(s->Margin(), c.Margin);
    EXPECT_EQ(s->Small->Width, c.SmallSide);
    EXPECT_EQ(s->Small->Height, c.SmallSide);
    EXPECT_EQ(s->Result->Width, c.Side + 2 * c.Margin);
    EXPECT_EQ(s->Result->Height, c.Side + 2 * c.Margin);
    EXPECT_EQ(s->Result->GetBytesPerPixel(), 1);
  }
  EXPECT_EQ(MakeRef<TDropShadow>(nullptr)->Factor, 3.0);  // blur 2 from the start
}

TEST(DropShadow, SoftEdgeRisesFromNothingToFull) {
  auto s = Shadow(4);  // Factor 5, margin 13
  auto src = Alpha(40, 40);
  ASSERT_TRUE(s->Render(src.get()));
  TSysBitmap* r = s->Result.get();
  // 40 + 2 * 13 = 66. The later checks use fixed columns, so a wrong width has to stop the test
  // before pixels are read.
  ASSERT_EQ(r->Width, 66);
  const int mid = 33;
  EXPECT_EQ(At(r, 0, mid), 0);
  EXPECT_EQ(At(r, mid, mid), 255);
  // Across the edge the alpha never falls, passes half way near the
  // shape's border and reaches full well inside it.
  for (int x = 1; x <= mid; ++x) EXPECT_GE(At(r, x, mid), At(r, x - 1, mid)) << x;
  // Column 13 is the shape's first column. About half of the blurred area around it is covered
  // there, so the alpha lies near 128; at a corner only about a quarter is covered.
  EXPECT_GT(At(r, 13, mid), 90);
  EXPECT_LT(At(r, 13, mid), 170);
  EXPECT_LT(At(r, 6, mid), 40);
  EXPECT_GT(At(r, 20, mid), 220);
  // Corners are softer than edges.
  EXPECT_LT(At(r, 13, 13), At(r, 13, mid));
}

TEST(DropShadow, ConeTurnsTheSoftEdgeIntoARing) {
  auto src = Alpha(40, 40);
  auto linear = Shadow(4, 0);
  auto cone = Shadow(4, 1);
  ASSERT_TRUE(linear->Render(src.get()));
  ASSERT_TRUE(cone->Render(src.get()));
  const int mid = 33;
  int half = 0;
  // Finds the column on the left half whose linear alpha is closest to 128. The Cone maps 128 to
  // 255 and both 0 and 255 to 0, so the same column must be the bright ring while the solid middle
  // goes dark.
  for (int x = 0; x <= mid; ++x)
    if (std::abs(At(linear->Result.get(), x, mid) - 128) < std::abs(At(linear->Result.get(), half, mid) - 128))
      half = x;
  EXPECT_GT(At(cone->Result.get(), half, mid), 230);
  EXPECT_LT(At(cone->Result.get(), mid, mid), 10);  // solid middle
  EXPECT_EQ(At(cone->Result.get(), 0, 0), 0);       // outside
}

TEST(DropShadow, ContourTableOnlyForARealCurve) {
  auto s = Shadow(2, 0);
  // The linear preset changes no value, so an empty table tells that no contour has to be applied.
  EXPECT_TRUE(s->ContourTable().empty());
  s->Curves.LoadPreset(1);
  const std::vector<uint8_t> cone = s->ContourTable();
  // The entries read below go up to 4095, so a shorter table has to end the test here.
  ASSERT_EQ(cone.size(), 4096u);
  EXPECT_EQ(cone[0], 0);
  EXPECT_GE(cone[2048], 253);  // input 127.5: between Table[127] and Table[128]
  EXPECT_EQ(cone[4095], s->Curves.Table[255]);
  // Entry i sits at i * 255 / 4095: entry 4094 (a full-scale sample) is
  // almost the last table entry, never past it.
  EXPECT_NEAR(cone[4094], s->Curves.Table[255], 1);
  s->Curves.LoadPreset(42);  // no curve
  EXPECT_TRUE(s->ContourTable().empty());
}

TEST(DropShadow, OnlyOneAndFourBytePixelsCarryAlpha) {
  auto a8 = Alpha(12, 12);
  auto argb = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(12, 12, pfA8R8G8B8()));
  // Colour and alpha are set to opposite extremes in the two 32-bit sources. A shadow made from
  // brightness instead of the alpha byte would fail on both.
  argb->FillRect(TRect{0, 0, 12, 12}, 0xFF000000u);  // black, opaque
  auto colourOnly = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(12, 12, pfA8R8G8B8()));
  colourOnly->FillRect(TRect{0, 0, 12, 12}, 0x00FFFFFFu);  // white, transparent
  auto rgb = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(12, 12, pfR8G8B8()));
  rgb->FillRect(TRect{0, 0, 12, 12}, 0xFFFFFFFFu);

  auto reference = Shadow(2);
  ASSERT_TRUE(reference->Render(a8.get()));
  auto s = Shadow(2);
  ASSERT_TRUE(s->Render(argb.get()));
  for (int y = 0; y < s->Result->Height; ++y)
    for (int x = 0; x < s->Result->Width; ++x) ASSERT_EQ(At(s->Result.get(), x, y), At(reference->Result.get(), x, y));
  // The same object is used again, so the zeros also show that nothing of the previous shadow
  // remains.
  ASSERT_TRUE(s->Render(colourOnly.get()));
  EXPECT_TRUE(AllZero(s->Result.get()));
  // A format without alpha is no error: the render succeeds with the usual size, 12 + 2 * 8 = 28,
  // and an empty shadow.
  ASSERT_TRUE(s->Render(rgb.get()));  // 24 bits: nothing is copied
  EXPECT_EQ(s->Result->Width, 28);
  EXPECT_TRUE(AllZero(s->Result.get()));
}

TEST(DropShadow, UnusableSizesAnswerNoShadowWithAReason) {
  TLogLines log;
  auto ok = Alpha(10, 10);
  auto empty = Alpha(0, 0);
  auto noWidth = Alpha(0, 5);
  // The sizes fail at different stages. Blur 1e12 gives a margin beyond 32 bits. With 5e8 the
  // margin of about 1.25e9 fits, but twice that does not. With 3000 the margin is 7503 and each
  // side 15016, so only the area, about 225 million pixels, is too large.
  struct TCase {
    const char* What;
    TSysBitmap* Src;
    double Blur;
    const char16_t* Why;
  } cases[] = {
      {"nil", nullptr, 2, u"no pixels"},
      {"0 x 0", empty.get(), 2, u"no pixels"},
      {"0 x 5", noWidth.get(), 2, u"no pixels"},
      {"margin past 32 bits", ok.get(), 1e12, u"does not fit"},
      {"infinite blur", ok.get(), INFINITY, u"does not fit"},
      {"padded sides past 32 bits", ok.get(), 5e8, u"too large"},
      {"padded area too large", ok.get(), 3000, u"too large"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto s = Shadow(2);
    ASSERT_TRUE(s->Render(ok.get()));  // an earlier shadow must not linger
    s->SetBlur(c.Blur);
    log.Lines.clear();
    EXPECT_FALSE(s->Render(c.Src));
    EXPECT_FALSE(s->Result);
    EXPECT_FALSE(s->Small);
    // Exactly one line is expected for each refusal; the list is cleared just before the render so
    // that earlier messages don't count.
    ASSERT_EQ(log.Lines.size(), 1u);
    EXPECT_NE(log.Lines[0].find(u"drop shadow not made"), String::npos);
    EXPECT_NE(log.Lines[0].find(c.Why), String::npos);
  }
  auto nanBlur = Shadow(NAN);  // renders as factor 1
  EXPECT_TRUE(nanBlur->Render(ok.get()));
  // 10 + 2 * 3 = 16, the size that factor 1 gives.
  EXPECT_EQ(nanBlur->Result->Width, 16);
}

namespace {

TImage* ImageOf(TSysBitmap* b, const char16_t* name) { return CreateImageFromBitmap(b, true, name); }

// Asks for the 32-bit form of the image, so a pixel reads as one number with alpha in the top
// byte, then red, green and blue.
uint32_t Pixel(TImage* image, int x, int y) {
  auto* b = dynamic_cast<TSysBitmap*>(image->Store->GetBitmap(0, pfA8R8G8B8(), TSysBitmap::ClassInfo()));
  return b->Row32(y)[x];
}

}  // namespace

TEST(ShadowProducer, ColoursTheShadowAlpha) {
  TSysBitmap* b = NewSysBitmap(20, 20, pfA8R8G8B8());
  b->FillRect(TRect{0, 0, 20, 20}, 0xFF000000u);
  TRefPtr<TImage> src = TRefPtr<TImage>::Adopt(ImageOf(b, u"shape"));
  auto p = MakeRef<TShadowProducer>(nullptr);
  p->Blur = 2;
  p->Color = 0x80FF2010u;  // half-transparent red-ish
  TRefPtr<TImage> out = TRefPtr<TImage>::Adopt(p->Render(src.get()));
  ASSERT_TRUE(out);
  EXPECT_FALSE(p->Cancelled());
  EXPECT_EQ(out->Width(), 36);
  EXPECT_EQ(out->Height(), 36);
  EXPECT_EQ(out->Params.FileName, String(u"shape"));
  // Borrowed from the producer and compared before the next Render, which may replace the bitmap.
  TSysBitmap* alpha = p->DropShadow->Result.get();
  // Row 18 runs through the middle of the 36-pixel picture. With a margin of 8, columns 0 and 5
  // lie outside the shape, 8 is its first column and 18 is in the solid middle.
  for (const int x : {0, 5, 8, 10, 18}) {
    SCOPED_TRACE(x);
    const uint32_t a = alpha->Row8(18)[x];
    // The colour's own alpha is scaled by the shadow's, rounding down, and the other channels stay
    // as they are: at shadow alpha 128, 0x80 * 128 / 255 = 64, giving 0x40FF2010.
    const uint32_t want = a == 255 ? 0x80FF2010u : (0xFF2010u | ((0x80u * a / 255) << 24));
    EXPECT_EQ(Pixel(out.get(), x, 18), want);
  }
  EXPECT_EQ(alpha->Row8(18)[0], 0);
  EXPECT_EQ(alpha->Row8(18)[18], 255);
  p->Color = 0xFFFFFFFFu;
  out = TRefPtr<TImage>::Adopt(p->Render(src.get()));
  EXPECT_EQ(Pixel(out.get(), 18, 18), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(out.get(), 0, 0), 0x00FFFFFFu);  // the colour is kept at alpha 0
}

TEST(ShadowProducer, ACancelIsRememberedUntilTheNextRender) {
  TSysBitmap* b = NewSysBitmap(10, 10, pfA8R8G8B8());
  b->FillRect(TRect{0, 0, 10, 10}, 0xFF000000u);
  TRefPtr<TImage> src = TRefPtr<TImage>::Adopt(ImageOf(b, u"shape"));
  int calls = 0, cancelAt = 5;
  // The callback asks for a cancel on the fifth call alone and writes false on the others, so
  // Cancelled() has to remember the request instead of reporting the last answer.
  auto p = MakeRef<TShadowProducer>([&](void*, bool& cancel) { cancel = ++calls == cancelAt; });
  p->Blur = 2;
  TRefPtr<TImage> partial = TRefPtr<TImage>::Adopt(p->Render(src.get()));
  ASSERT_TRUE(partial);  // the render goes on to the end with a partial picture
  EXPECT_TRUE(p->Cancelled());
  EXPECT_GT(calls, cancelAt);  // later steps still ask
  calls = 0;
  // The counter starts at 1, so it never equals -1 and this render runs without a cancel.
  cancelAt = -1;
  TRefPtr<TImage> whole = TRefPtr<TImage>::Adopt(p->Render(src.get()));
  ASSERT_TRUE(whole);
  EXPECT_FALSE(p->Cancelled());
  // With a margin of 8 the shape covers columns and rows 8 to 17, so (12, 12) lies near its
  // middle, where the shadow is almost full.
  EXPECT_GT(Pixel(whole.get(), 12, 12) >> 24, 200u);
  // A source without pixels is refused.
  TRefPtr<TImage> none = TRefPtr<TImage>::Adopt(ImageOf(NewSysBitmap(0, 0, pfA8R8G8B8()), u"x"));
  EXPECT_FALSE(TRefPtr<TImage>::Adopt(p->Render(none.get())));
  EXPECT_FALSE(TRefPtr<TImage>::Adopt(p->Render(nullptr)));
}
