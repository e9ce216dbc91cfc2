// Texts, shadows and smoothing of older projects, measured with a vectorizer
// of fixed metrics.
#include <gtest/gtest.h>

#include <filesystem>

#include "projects/converters/KivConvertText.h"
#include "tests/projects/Conv1Support.h"
#include "tests/support/TestSupport.h"

using namespace conv1;

// The scaled sizes agree with size * sqrt(width * height) / line height. Text: 16 * sqrt(400 *
// 100) / 50 = 64. Button: 10 * sqrt(400 * 25) / 50 = 20, with 400 from BtnMinWidth and 25 from the
// last number of RightBottom. Text is scaled unless ShadowEnable=0, a button only with
// ShadowEnable=1.
TEST(Conv1Text, ShadowSizes) {
  // Swaps the global vectorizer factory until the end of the test, so it has to stand before
  // Convert. The fake element reports 100 at the doubled size, which gives a line height of 50.
  FixedVectorizerScope fixed(50);
  const std::string buttons = testsupport::MakeTempDir("shadowbuttons") + "/";
  std::filesystem::create_directories(buttons + "crystal");
  // Buttons without a Theme key take their height from here, crystal being the default theme.
  // Theme=gone has no folder, so that shadow size stays 10.
  testsupport::WriteFile(buttons + "crystal/btn.ini", "[NormalState]\r\nRightBottom=rb.png,0,0,10,25\r\n");
  struct Case {
    const char* name;
    std::string block;
    const char* size;
  } cases[] = {
      {"text", "object T:Text\r\n  BitmapSize=400,100\r\n  ShadowSize=16\r\n  Text=\"a^&b\"\r\n", "64"},
      {"text, default size", "object T:TextComment\r\n  BitmapSize=400,100\r\n", "64"},
      {"text without shadow", "object T:Text\r\n  BitmapSize=400,100\r\n  ShadowEnable=0\r\n  ShadowSize=16\r\n", "16"},
      {"button", "object B:Button\r\n  ShadowEnable=1\r\n  ShadowSize=10\r\n  BtnMinWidth=400\r\n", "20"},
      {"button without ShadowEnable", "object B:Button\r\n  ShadowSize=10\r\n  BtnMinWidth=400\r\n", "10"},
      {"button of a missing theme", "object B:Button\r\n  Theme=gone\r\n  ShadowEnable=1\r\n  ShadowSize=10\r\n", "10"},
  };
  for (const Case& k : cases) {
    // Generation 11; the objects are nested in a key point too, which the
    // shadow step enters.
    Converted c = Convert("[main]\r\nMinorVersion=11\r\n[Slide1]\r\nobject G:Group\r\n  object K:KeyPoint\r\n  end\r\nend\r\n" +
                              k.block + "end\r\n",
                          buttons);
    // Index 7 is the first character after "object ", the object's name. A new row has to call its
    // object T or B for this path to fit.
    TIniObject* o = Block(Sec(c.doc(), u"Slide1"), std::string("Container/") + (k.block[7] == 'T' ? "T" : "B"));
    ASSERT_NE(o, nullptr) << k.name;
    EXPECT_EQ(Key(o, u"ShadowSize"), k.size) << k.name;
    // Looks for the letters "nan" and "inf" anywhere in the output, in either case, so a fixture
    // containing a word like "info" would fail here.
    EXPECT_FALSE(HasNanOrInf(c.text)) << k.name;
  }
}

TEST(Conv1Text, ShadowSizeWithoutALineHeightKeepsItsValue) {
  // No usable font: the line height is 0 and the size stays.
  FixedVectorizerScope fixed(0);
  Converted c = Convert("[main]\r\nMinorVersion=11\r\n[Slide1]\r\nobject T:Text\r\n  BitmapSize=400,100\r\n"
                        "  ShadowSize=16\r\nend\r\n");
  EXPECT_EQ(Key(Block(Sec(c.doc(), u"Slide1"), "Container/T"), u"ShadowSize"), "16");
  // A ratio worked out with a height of 0 would show up in the written text as inf or nan.
  EXPECT_FALSE(HasNanOrInf(c.text));
}

// Runs the shadow step alone on a parsed document, so nothing moves T into a Container. 5 *
// sqrt(100 * 100) / 50 = 10 shows that a text below a key point is reached.
TEST(Conv1Text, ShadowSizesInsideKeyPoints) {
  FixedVectorizerScope fixed(50);
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  auto in = MakeRef<TStringStream>(std::string("[s]\r\nobject K:KeyPoint\r\n  object T:Text\r\n    BitmapSize=100,100\r\n"
                                               "    ShadowSize=5\r\n  end\r\nend\r\n"));
  doc->LoadFromStream(in.get());
  auto source = MakeRef<TStringStream>(std::string());
  auto cv = MakeRef<TKivConverter1>(source.get(), u"/p.kiv", 800);
  ConvertShadowSizes(*cv, Sec(doc.get(), u"s"));
  EXPECT_EQ(Key(Block(Sec(doc.get(), u"s"), "K/T"), u"ShadowSize"), "10");
}

// MipLevels and SimpleBlure are folded into one MipLodBias: both at 1 give 0.5, MipLevels without
// blur gives no key, and neither key gives -0.5. The Box gets no bias, yet loses both old keys
// like the others.
TEST(Conv1Text, SmoothingFlags) {
  Converted c = Convert("[main]\r\nMinorVersion=16\r\ncomment_blur=1\r\n[Slide1]\r\nZSort=1\r\n"
                        "object A:Image\r\n  MipLevels=1\r\n  SimpleBlure=1\r\nend\r\n"
                        "object B:Image\r\n  MipLevels=1\r\n  SimpleBlure=0\r\nend\r\n"
                        "object C:TextComment\r\nend\r\n"
                        "object D:Box\r\n  MipLevels=1\r\n  SimpleBlure=1\r\nend\r\n"
                        "object E:Image\r\n  object K:KeyPoint\r\n    MipLevels=1\r\n  end\r\nend\r\n");
  EXPECT_EQ(Key(c.doc(), u"main", u"Comment_LodBias"), "0.5");
  EXPECT_EQ(Key(c.doc(), u"main", u"comment_blur"), "<none>");
  TIniList* s = Sec(c.doc(), u"Slide1");
  EXPECT_EQ(Key(s, u"ZSort"), "<none>");
  struct Case {
    const char* path;
    const char* bias;
  } cases[] = {{"Container/A", "0.5"}, {"Container/B", "<none>"}, {"Container/C", "-0.5"}, {"Container/D", "<none>"},
               {"Container/E", "-0.5"}};
  for (const Case& k : cases) {
    TIniObject* o = Block(s, k.path);
    ASSERT_NE(o, nullptr) << k.path;
    EXPECT_EQ(Key(o, u"MipLodBias"), k.bias) << k.path;
    EXPECT_EQ(Key(o, u"MipLevels"), "<none>") << k.path;
    EXPECT_EQ(Key(o, u"SimpleBlure"), "<none>") << k.path;
  }
  EXPECT_EQ(Key(Block(s, "Container/E/K"), u"MipLevels"), "1");  // key points are not entered
  Converted d = Convert("[main]\r\nMinorVersion=16\r\ncomment_blur=0\r\n");
  // A comment_blur of 0 writes no bias, where 1 gives 0.5.
  EXPECT_EQ(Key(d.doc(), u"main", u"Comment_LodBias"), "<none>");
}

// The numbered default comment lines are joined into one value, and TextComment becomes Text with
// IsComment=1, also inside a group.
TEST(Conv1Text, TextObjectsAndTheDefaultComment) {
  Converted c = Convert("[main]\r\nMinorVersion=21\r\nopt_defcomment_count=2\r\nopt_defcomment1=Hello\r\n"
                        "opt_defcomment2=World\r\n[Slide1]\r\nobject G:Group\r\n  object C:TextComment\r\n"
                        "    Text=\"one^&two\\3\"\r\n  end\r\nend\r\nobject T:Text\r\n  Text=plain\r\nend\r\n");
  TIniList* main = Sec(c.doc(), u"main");
  TIniItem* def = TIniList::FindValue(main, u"Comment_DefText");
  ASSERT_NE(def, nullptr);
  // The raw value holds a backslash and an n, not a real line break. The search in c.text further
  // down checks that saving doesn't escape it a second time.
  EXPECT_EQ(A(TIniItem::GetRawValue(def).ToStr()), "Hello\\nWorld");
  for (const char16_t* gone : {u"opt_defcomment_count", u"opt_defcomment1", u"opt_defcomment2"})
    EXPECT_EQ(Key(main, gone), "<none>") << A(gone);
  TIniObject* comment = Block(Sec(c.doc(), u"Slide1"), "Container/G/C");
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(A(comment->IniClassName()), "Text");
  EXPECT_EQ(Key(comment, u"IsComment"), "1");
  // The "^&" turns into \n and the single backslash before the 3 is doubled, so it can't be read
  // as the start of an escape.
  EXPECT_EQ(Key(comment, u"Text"), "one\\ntwo\\\\3");
  EXPECT_EQ(Key(Block(Sec(c.doc(), u"Slide1"), "Container/T"), u"Text"), "plain");
  EXPECT_NE(c.text.find("Comment_DefText=Hello\\nWorld\r\n"), std::string::npos);
  // No count: an empty default text.
  Converted d = Convert("[main]\r\nMinorVersion=21\r\nopt_defcomment1=x\r\n");
  // The count decides which options are read: without it the default text is empty and
  // opt_defcomment1 is neither used nor deleted.
  EXPECT_EQ(Key(d.doc(), u"main", u"Comment_DefText"), "");
  EXPECT_EQ(Key(d.doc(), u"main", u"opt_defcomment1"), "x");
}
