/*
 * Loads vector icons from settings text, renders them and checks the size and pixels of the
 * resulting bitmap. Description parses the text and hands out its first object, Load reads the
 * layers from that object, and Render returns a new image that Rendered takes over. The object
 * belongs to the parsed document, so a Description has to stay alive while its object is in use.
 */
#include "text/vector/tqVectorIcon.h"

#include <gtest/gtest.h>

#include "core/io/tqStream.h"
#include "documents/ini/tqIni.h"
#include "imaging/tqImage.h"
#include "tests/support/PngDump.h"

namespace {

constexpr TFColorA Red = 0xFFFF0000u;

// The first object block of a settings text.
struct Description {
  TRefPtr<TIniFile> Doc = MakeRef<TIniFile>();
  // A parse failure is only recorded here; the test goes on with whatever the document holds.
  explicit Description(const std::string& text) {
    TRefPtr<TStringStream> s = MakeRef<TStringStream>(text);
    EXPECT_TRUE(Doc->LoadFromStream(s.get()));
  }
  TIniObject* Object() const { return TIniList::FirstObject(Doc.get()); }
};

// The relative lines run from (0, 0) to (5, 4.5), on to (0, 9) and back up: a triangle with its
// straight edge on the left and its tip at the middle of the right side.
const char* const Arrow =
    "object Arrow:vi\n"
    "  size=5,9\n"
    "  object layer1:vl\n"
    "    pos=0,0\n"
    "    scale=1,1\n"
    "    path=m 0,0 l 5,4.5 l -5,4.5 l 0,-9\n"
    "  end\n"
    "end\n";

// Owns the rendered image. Bitmap stays null when Render gave no image, and At must not be called
// then.
struct Rendered {
  TRefPtr<TImage> Image;
  TDirectBitmap* Bitmap = nullptr;
  explicit Rendered(TImage* img) : Image(TRefPtr<TImage>::Adopt(img)) {
    if (Image) Bitmap = Image->GetDirectBitmap();
  }
  uint32_t At(int x, int y) const { return Bitmap->Rows32[size_t(y)][size_t(x)]; }
};

TEST(VectorIcon, ArrowRendersIntoItsFittedSize) {
  Description d(Arrow);
  TRefPtr<TVectorIcon> icon = MakeRef<TVectorIcon>();
  ASSERT_TRUE(icon->Load(d.Object()));
  EXPECT_EQ(icon->LayerCount, 1);
  TFColorA def = Red;
  Rendered r(icon->Render(10, 10, def, 0));
  ASSERT_TRUE(r.Bitmap);
  // The fit uses the smaller of 10 / 5 and 10 / 9, so the aspect is kept and the height fills the
  // requested 10.
  EXPECT_EQ(r.Bitmap->Width, 6);  // s = 10/9: round(5.556) = 6
  EXPECT_EQ(r.Bitmap->Height, 10);
  EXPECT_EQ(r.At(0, 5), Red);  // the left edge
  EXPECT_EQ(r.At(2, 5), Red);
  EXPECT_EQ(AlphaOf(r.At(5, 0)), 0);  // right of the slope
  EXPECT_EQ(AlphaOf(r.At(5, 9)), 0);
  testsupport::WritePng(r.Bitmap, "icon-arrow");
}

TEST(VectorIcon, QuarterTurnPutsTheLeftEdgeOnTop) {
  Description d(Arrow);
  TRefPtr<TVectorIcon> icon = MakeRef<TVectorIcon>();
  ASSERT_TRUE(icon->Load(d.Object()));
  TFColorA def = Red;
  Rendered r(icon->Render(10, 10, def, 90));
  ASSERT_TRUE(r.Bitmap);
  EXPECT_EQ(r.Bitmap->Width, 10);
  EXPECT_EQ(r.Bitmap->Height, 6);
  // The slopes begin at both ends of this row and cover the end pixels only in part, so the loop
  // leaves out two pixels at each side.
  for (int x = 2; x <= 7; ++x) EXPECT_EQ(r.At(x, 0), Red) << x;  // the icon's left edge
  EXPECT_EQ(r.At(5, 2), Red);
  EXPECT_EQ(AlphaOf(r.At(0, 5)), 0);  // the tip points down, in the middle
  EXPECT_EQ(AlphaOf(r.At(9, 5)), 0);
  testsupport::WritePng(r.Bitmap, "icon-arrow-90");

  // The other turns: 180 mirrors both ways, 270 puts the left edge at the
  // bottom; angles are taken modulo whole turns, also below -360.
  Rendered half(icon->Render(10, 10, def, 180));
  EXPECT_EQ(half.Bitmap->Width, 6);
  // After half a turn the straight edge is in the last column.
  EXPECT_EQ(half.At(5, 5), Red);
  EXPECT_EQ(AlphaOf(half.At(0, 0)), 0);
  Rendered ccw(icon->Render(10, 10, def, 270));
  EXPECT_EQ(ccw.Bitmap->Height, 6);
  EXPECT_EQ(ccw.At(5, 5), Red);
  EXPECT_EQ(AlphaOf(ccw.At(0, 0)), 0);
  EXPECT_EQ(ccw.At(5, 5), Red);
  // One added turn gives -270, which is still negative; only the second one gives 90.
  Rendered far(icon->Render(10, 10, def, -630));  // the same as 90
  ASSERT_TRUE(far.Bitmap);
  EXPECT_EQ(far.Bitmap->Width, 10);
  EXPECT_EQ(far.At(5, 0), Red);
}

TEST(VectorIcon, LoadSkipsBadLayersAndOtherClasses) {
  Description d(
      "object Mixed:vi\n"
      "  size=10,10\n"
      "  object bad:vl\n"
      "    path=L 1 2\n"
      "  end\n"
      "  object empty:vl\n"
      "    color=#00FF00\n"
      "  end\n"
      "  object other:vx\n"
      "    path=M 0 0 h 10 v 10 h -10 z\n"
      "  end\n"
      "  object good:vl\n"
      "    path=M 0 0 h 5 v 5 h -5 z\n"
      "    color=#0000FF\n"
      "    pos=5\n"
      "  end\n"
      "end\n");
  TRefPtr<TVectorIcon> icon = MakeRef<TVectorIcon>();
  ASSERT_TRUE(icon->Load(d.Object()));
  // The first layer's path does not begin with a move, the second has no path and the third is of
  // another class, so only the last one counts.
  ASSERT_EQ(icon->LayerCount, 1);
  const TIconLayer& l = *icon->Layers[0];
  EXPECT_EQ(l.ColorText, u"#0000FF");
  EXPECT_EQ(l.Pos.X, 5);
  EXPECT_EQ(l.Pos.Y, 0);  // a missing number defaults on its own
  EXPECT_EQ(l.Scale.X, 1);
  TFColorA def = Red;
  Rendered r(icon->Render(10, 10, def, 0));
  // The 5 by 5 square is shifted right by 5 and covers columns 5 to 9. Pixel (1, 1) would be
  // painted if the shift were ignored or the layer of the other class were drawn.
  EXPECT_EQ(r.At(6, 1), 0xFF0000FFu);
  EXPECT_EQ(AlphaOf(r.At(1, 1)), 0);
}

TEST(VectorIcon, SizesWithoutAreaLoadNothing) {
  // Zero and negative numbers are taken as read and make Load fail, while text that is no number
  // falls back to a default.
  for (const char* size : {"0,9", "-5,9", "5,0", "x,y"}) {
    Description d(std::string("object A:vi\n  size=") + size +
                  "\n  object l:vl\n    path=M 0 0 h 1 v 1 z\n  end\nend\n");
    TRefPtr<TVectorIcon> icon = MakeRef<TVectorIcon>();
    EXPECT_EQ(icon->Load(d.Object()), std::string(size) == "x,y") << size;  // "x,y" defaults to 1,1
  }
  // A reload replaces the previous layers and reuses their slots.
  Description a(Arrow);
  TRefPtr<TVectorIcon> icon = MakeRef<TVectorIcon>();
  ASSERT_TRUE(icon->Load(a.Object()));
  Description none("object A:vi\n  size=5,9\nend\n");
  EXPECT_FALSE(icon->Load(none.Object()));
  EXPECT_EQ(icon->LayerCount, 0);
  // A failed load sets the count to 0 but keeps the slot, so loops over the layers must stop at
  // LayerCount and not at the size of Layers.
  EXPECT_EQ(icon->Layers.size(), 1u);
}

TEST(VectorIcon, PenChangesNoPixel) {
  std::string withPen = Arrow;
  // Inserts the pen line directly before the path line, so that it belongs to the layer and not to
  // the icon.
  withPen.replace(withPen.find("    path"), 0, "    pen=3\n");
  Description a(Arrow), b(withPen);
  TRefPtr<TVectorIcon> i1 = MakeRef<TVectorIcon>(), i2 = MakeRef<TVectorIcon>();
  ASSERT_TRUE(i1->Load(a.Object()));
  ASSERT_TRUE(i2->Load(b.Object()));
  TFColorA def = Red;
  Rendered r1(i1->Render(20, 20, def, 0)), r2(i2->Render(20, 20, def, 0));
  ASSERT_TRUE(r1.Bitmap && r2.Bitmap);
  EXPECT_EQ(r1.Bitmap->Rows32, r2.Bitmap->Rows32);
  testsupport::WritePng(r2.Bitmap, "icon-arrow-pen");
}

TEST(VectorIcon, ColoursGoThroughTheResolver) {
  Description d(
      "object A:vi\n  size=4,4\n  color=#112233\n"
      "  object l:vl\n    path=M 0 0 h 4 v 4 h -4 z\n    color=accent\n  end\nend\n");
  TRefPtr<TVectorIcon> icon = MakeRef<TVectorIcon>();
  ASSERT_TRUE(icon->Load(d.Object()));
  std::vector<String> asked;
  // Answering the passed default for unknown text leaves that colour as it was.
  icon->OnResolveColor = [&](const String& text, TFColorA& def) {
    asked.push_back(text);
    return text == u"accent" ? 0xFF00FF00u : def;
  };
  TFColorA def = Red;
  Rendered r(icon->Render(4, 4, def, 0));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], u"#112233");  // the background first
  EXPECT_EQ(r.At(1, 1), 0xFF00FF00u);
  // Without a resolver the background colour text is parsed, alpha cleared.
  icon->OnResolveColor = nullptr;
  Description bg("object A:vi\n  size=4,4\n  color=#112233\n  object l:vl\n    path=M 0 0 h 1 v 1 z\n  end\nend\n");
  ASSERT_TRUE(icon->Load(bg.Object()));
  Rendered b(icon->Render(4, 4, def, 0));
  // The layer covers only pixel (0, 0), so this one shows the background: the red, green and blue
  // of the text with alpha 0, which is fully transparent.
  EXPECT_EQ(b.At(3, 3), 0x00112233u);
}

TEST(VectorIcon, SizesRoundingToNothingGiveNoImage) {
  Description d(Arrow);
  TRefPtr<TVectorIcon> icon = MakeRef<TVectorIcon>();
  ASSERT_TRUE(icon->Load(d.Object()));
  TFColorA def = Red;
  // The null result is compared directly, as there is no image to take over.
  EXPECT_EQ(icon->Render(0, 10, def, 0), nullptr);
  EXPECT_EQ(icon->Render(10, 0, def, 90), nullptr);
  EXPECT_EQ(icon->Render(-5, 10, def, 0), nullptr);
}

}  // namespace
