// Objects of 4.48 slides: placement, pictures, texts and hyperlinks,
// buttons, click actions and colour texts. Measured numbers come from the
// fixed fake vectorizer (a character 5 pixels wide, a line 20 high).
#include <string>

#include "tests/projects/Conv448TestUtil.h"

namespace {

using namespace conv448;

// Doc holds the counted reference to the document; the other members are plain pointers into its
// tree. They may be used only while this struct, or another reference to Doc, is alive.
struct Converted {
  TRefPtr<TIniFile> Doc;
  TIniList* Slide = nullptr;
  TIniObject* Block = nullptr;
  TIniObject* Key = nullptr;
};

enum class Kind { Picture, Text, Hyperlink, Button };

// Converts object 1 of a slide made of keys (each "field=value" line gets
// the prefix "Object1_").
Converted ConvertOne(Kind kind, const std::vector<std::string>& fields, bool fullScreen = false,
                     TSlideArea448 area = {800, 600}, const std::vector<TGroup>& groups = {}) {
  std::string text = "[Slide1]\n";
  for (const std::string& f : fields) text += "Object1_" + f + "\n";
  Converted c;
  c.Doc = Parse(text);
  c.Slide = Section(c.Doc.get(), "Slide1");
  // Lower case on purpose of the lookup: the keys are written as "Object1_", so finding them
  // through this prefix depends on names being compared without case.
  const String prefix = u"object1_";
  switch (kind) {
    case Kind::Picture:
      c.Block = new TIniObject(c.Slide, u"Image0", u"Image");
      // The converters take the opposite flag, true for whole pixels, hence the negation here and
      // in the other cases.
      ConvertPicture448(c.Doc.get(), c.Slide, c.Block, prefix, groups, area, !fullScreen);
      break;
    case Kind::Text:
    case Kind::Hyperlink:
      // Texts and hyperlinks share one converter and one block class; the flag passed to it tells
      // them apart.
      c.Block = new TIniObject(c.Slide, u"Text0", u"Text");
      ConvertText448(c.Doc.get(), c.Slide, c.Block, prefix, groups, area, kind == Kind::Hyperlink, false,
                     !fullScreen);
      break;
    case Kind::Button:
      c.Block = new TIniObject(c.Slide, u"Button0", u"Button");
      ConvertButton448(c.Doc.get(), c.Slide, c.Block, prefix, groups, area, !fullScreen);
      break;
  }
  // Looked up after the conversion, since the converter is what adds the key point to the new
  // block.
  c.Key = KeyPoint(c.Block);
  return c;
}

TEST(Conv448Objects, PictureScaleAndPosition) {
  // Group numbers count from 0, and the first two values of a group are added to the object's
  // place. In the "first group" case the centre 200 + 400 / 2 = 400 moves by 100 to 500, and 500 /
  // 800 * 200 - 100 = 25. A number outside the list, negative or too large, leaves the place as it
  // is.
  const std::vector<TGroup> two = {{100, 50, 500, 350}, {0, 0, 10, 10}};
  const struct {
    const char* Name;
    std::vector<std::string> Fields;
    std::vector<TGroup> Groups;
    const char* Scale;
    double X, Y;
  } cases[] = {
      {"centred", {"Left=200", "Top=150", "Width=400", "Height=300"}, {}, "50", 0, 0},
      {"first group", {"Left=200", "Top=150", "Width=400", "Height=300", "Group=0"}, two, "50", 25,
       350.0 / 600 * 200 - 100},
      {"no such group", {"Left=200", "Top=150", "Width=400", "Height=300", "Group=5"}, two, "50", 0, 0},
      {"negative group", {"Left=200", "Top=150", "Width=400", "Height=300", "Group=-1"}, two, "50", 0, 0},
      // Wider than the frame: the width decides the scale.
      {"wide", {"Left=0", "Top=0", "Width=800", "Height=100"}, {}, "100", 0, 50.0 / 600 * 200 - 100},
      {"tall", {"Left=0", "Top=0", "Width=100", "Height=600"}, {}, "100", 50.0 / 800 * 200 - 100, 0},
      // An object without a height is wider than any frame.
      {"no height", {"Left=0", "Top=0", "Width=200", "Height=0"}, {}, "25", 100.0 / 800 * 200 - 100, -100},
      {"no size", {}, {}, "0", -100, -100},
  };
  for (const auto& c : cases) {
    Converted o = ConvertOne(Kind::Picture, c.Fields, false, {800, 600}, c.Groups);
    ASSERT_NE(o.Key, nullptr) << c.Name;
    // The scale is the object's share of the frame along the deciding side: 400 / 800 gives 50,
    // and the object without a height gets 200 / 800 = 25. The tall one is narrower than the
    // frame, so its height decides: 600 / 600 gives 100.
    EXPECT_EQ(Get(o.Key, "ScaleX"), c.Scale) << c.Name;
    EXPECT_EQ(Get(o.Key, "ScaleY"), c.Scale) << c.Name;
    const std::vector<double> pos = Nums(Get(o.Key, "Position"));
    ASSERT_EQ(pos.size(), 2u) << c.Name;
    EXPECT_NEAR(pos[0], c.X, 1e-12) << c.Name;
    EXPECT_NEAR(pos[1], c.Y, 1e-12) << c.Name;
    // The position names the object's centre, which is why half the size is added to Left and Top
    // in the expected values.
    EXPECT_EQ(Get(o.Key, "CenterPos"), "0,0") << c.Name;
    EXPECT_EQ(Get(o.Key, "Origin"), "SlideBegin") << c.Name;
    EXPECT_EQ(Get(o.Key, "Opacity"), "100") << c.Name;
  }
}

TEST(Conv448Objects, WholePixelsOutsideFullScreen) {
  // x + w / 2 = 10.5: kept in full screen, 10 (halves to even) otherwise;
  // 11.5 becomes 12.
  const struct {
    const char* Left;
    bool Full;
    double CentreX;
  } cases[] = {{"10", true, 10.5}, {"10", false, 10}, {"11", false, 12}, {"11", true, 11.5}};
  for (const auto& c : cases) {
    // A height of 2 puts the vertical centre on a whole pixel, so rounding can show in the
    // horizontal value alone.
    Converted o = ConvertOne(Kind::Picture, {std::string("Left=") + c.Left, "Top=0", "Width=1", "Height=2"}, c.Full);
    const std::vector<double> pos = Nums(Get(o.Key, "Position"));
    ASSERT_EQ(pos.size(), 2u);
    // The centre in pixels is mapped to the range -100 to 100: 10 pixels give 10 * 100 / 800 * 2 -
    // 100 = -97.5.
    EXPECT_DOUBLE_EQ(pos[0], c.CentreX * 100 / 800 * 2 - 100) << c.Left << " " << c.Full;
    // The same full screen flag also decides the smoothing.
    EXPECT_EQ(Get(o.Block, "Antialiased"), c.Full ? "1" : "0");
  }
}

TEST(Conv448Objects, PictureShadowAndDefaults) {
  // Size and distance fit 4/9 and 2/9 of the length, in whole numbers: 10 gives 4 and 2. The
  // largest 32-bit length checks that the scaling does not overflow on the way. Opacity is a share
  // of 255, so 51 becomes 20; without the key it is 100, while an explicit 0 stays 0.
  // Transparent=1 turns the shadow off even when PictureShadow=1, and a shadow that is off still
  // gets its numbers.
  const struct {
    std::vector<std::string> Fields;
    const char* Enable;
    const char* Size;
    const char* Distance;
    const char* Opacity;
  } cases[] = {
      {{"PictureShadow=1", "PictureShadowLength=10"}, "1", "4", "2", "100"},
      {{"PictureShadow=1", "Transparent=1"}, "0", "0", "0", "100"},
      {{"PictureShadowLength=-10", "PictureShadowOpacity=0"}, "0", "-4", "-2", "0"},
      {{"PictureShadowLength=2147483647", "PictureShadowOpacity=51"}, "0", "954437176", "477218588", "20"},
  };
  for (const auto& c : cases) {
    Converted o = ConvertOne(Kind::Picture, c.Fields);
    EXPECT_EQ(Get(o.Block, "ShadowEnable"), c.Enable);
    EXPECT_EQ(Get(o.Block, "ShadowSize"), c.Size);
    EXPECT_EQ(Get(o.Block, "ShadowDistance"), c.Distance);
    EXPECT_EQ(Get(o.Block, "ShadowOpacity"), c.Opacity);
  }
  // The path must come through with its backslashes as they are.
  Converted o = ConvertOne(Kind::Picture, {"PictureFN=C:\\pics\\a.jpg"});
  EXPECT_EQ(Get(o.Block, "ImageName"), "C:\\pics\\a.jpg");
  EXPECT_EQ(Get(o.Block, "FitMode"), "PlaceInto");
  EXPECT_EQ(Get(o.Block, "PosMode"), "Percent");
  EXPECT_EQ(Get(o.Block, "CenterMode"), "Percent");
  EXPECT_EQ(Get(o.Block, "ShadowAngle"), "45");
  EXPECT_EQ(Get(o.Block, "ShadowColor"), "0,0,0");
  EXPECT_EQ(Get(o.Block, "SimpleBlure"), "0");
  EXPECT_EQ(Get(o.Block, "GUID").size(), 38u);
}

TEST(Conv448Objects, Actions) {
  // Code 6 puts its argument in bare, as a slide number, while codes 8, 9, 10 and 12 wrap theirs
  // in single quotes. Codes outside 0 to 12 give an empty action, even if an argument is present
  // as with 13.
  const struct {
    int Action;
    const char* Argument;
    const char* Text;
  } cases[] = {
      {0, "", ""},        {1, "", "Exit"},           {2, "", "NextSlide"},
      {3, "", "PrevSlide"}, {4, "", "Help"},         {5, "", "GoToFirstSlide"},
      {6, "3", "GoToSlide(3)"}, {7, "", "Pause"},    {8, "http://x.org", "OpenWebsite('http://x.org')"},
      {9, "a@b.c", "WriteEmail('a@b.c')"}, {10, "app.exe", "RunApp('app.exe')"}, {11, "", "Print"},
      {12, "a.exe", "RunAppAndExit('a.exe')"}, {13, "3", ""}, {-1, "", ""},
  };
  for (const auto& c : cases) {
    Converted o = ConvertOne(Kind::Picture, {"action=" + std::to_string(c.Action), std::string("action_dop=") + c.Argument});
    EXPECT_EQ(Get(o.Block, "Action"), c.Text) << c.Action;
  }
}

TEST(Conv448Objects, ColorRefTexts) {
  EXPECT_EQ(A(ColorRefText448(0)), "0,0,0");
  EXPECT_EQ(A(ColorRefText448(0x0000FF)), "255,0,0");
  // The bytes are read from the lowest up: 0x56 is 86, 0x34 is 52 and 0x12 is 18.
  EXPECT_EQ(A(ColorRefText448(0x123456)), "86,52,18");
  // All bits are set in -1; the top byte is ignored and the other three give white.
  EXPECT_EQ(A(ColorRefText448(-1)), "255,255,255");
}

TEST(Conv448Objects, TextValuesAndStyles) {
  textpipe::FakeVectorizerScope fake;
  // TextCount decides how many lines are read, so with 0 an existing Text1 is ignored. The font
  // replacement matches "MS Sans Serif" with exact case, and the lower case spelling passes
  // through unchanged. Style flags set to 0 are left out of the list.
  const struct {
    std::vector<std::string> Fields;
    const char* Text;
    const char* Font;
    const char* Style;
  } cases[] = {
      {{"TextCount=2", "Text1=A", "Text2=B"}, "\"A^&B\"", "Arial", ""},
      {{"TextCount=0", "Text1=A"}, "\"\"", "Arial", ""},
      {{"TextCount=1", "Text1=C:\\x", "Font_Name=MS Sans Serif"}, "\"C:\\x\"", "Microsoft Sans Serif", ""},
      {{"Font_Name=ms sans serif", "Font_Style_Italic=1", "Font_Style_StrikeOut=1"}, "\"\"", "ms sans serif",
       "Italic,StrikeOut"},
      {{"Font_Style_Bold=1", "Font_Style_Underline=1", "Font_Style_Italic=0"}, "\"\"", "Arial", "Bold,Underline"},
  };
  for (const auto& c : cases) {
    Converted o = ConvertOne(Kind::Text, c.Fields);
    EXPECT_EQ(Raw(o.Block, "Text"), c.Text);
    EXPECT_EQ(Get(o.Block, "FontName"), c.Font);
    EXPECT_EQ(Get(o.Block, "FontStyle"), c.Style);
  }
}

TEST(Conv448Objects, TextMeasurementAndPlacement) {
  textpipe::FakeVectorizerScope fake;
  Converted o = ConvertOne(Kind::Text, {"TextCount=2", "Text1=A", "Text2=BC", "Font_Size=20", "Comm_Height=3",
                                        "Font_Color=255", "Shd_Color=65280", "HideShadow=0", "Comm_Align=RIGHT",
                                        "Left=100", "Top=100"});
  // Lines "A" and "BC": 10 x 40 pixels, one line 20 high.
  EXPECT_EQ(Get(o.Block, "BitmapSize"), "10,40");
  EXPECT_DOUBLE_EQ(Num(Get(o.Block, "MaxVisibleWidth")), 10 * 100.0 / 800);
  EXPECT_DOUBLE_EQ(Num(Get(o.Block, "MaxVisibleHeight")), 40 * 100.0 / 600);
  // No shadow size is given, so this is the default of 1 pixel over a line of 20, as a percentage
  // and divided by 3: about 1.67.
  EXPECT_DOUBLE_EQ(Num(Get(o.Block, "ShadowDistance")), 1.0 / 20 * 100 / 3);
  // The same rule as for comments: 140 * 3 / 20 = 21.
  EXPECT_EQ(Get(o.Block, "LineSpacing"), "21");
  EXPECT_EQ(Get(o.Block, "FontSize"), "20");
  // The alignment is copied as written, without changing its case.
  EXPECT_EQ(Get(o.Block, "TextAlign"), "RIGHT");
  EXPECT_EQ(Get(o.Block, "TextColor"), "255,0,0");
  // A plain text gets no hover colour key at all, unlike a hyperlink.
  EXPECT_EQ(Get(o.Block, "TextColorHover"), "<none>");
  EXPECT_EQ(Get(o.Block, "ShadowColor"), "0,255,0");
  EXPECT_EQ(Get(o.Block, "ShadowEnable"), "1");
  EXPECT_EQ(Get(o.Block, "AutoFontQuality"), "1");
  EXPECT_EQ(Get(o.Block, "TranspForClick"), "0");
  // The measured size places it: scale by the height, PlaceInto as it is
  // narrower than the frame, centre at (105, 120) in whole pixels.
  EXPECT_DOUBLE_EQ(Num(Get(o.Key, "ScaleX")), 40 * 100.0 / 600);
  EXPECT_EQ(Get(o.Block, "FitMode"), "PlaceInto");
  const std::vector<double> pos = Nums(Get(o.Key, "Position"));
  ASSERT_EQ(pos.size(), 2u);
  EXPECT_DOUBLE_EQ(pos[0], 105 * 100.0 / 800 * 2 - 100);
  EXPECT_DOUBLE_EQ(pos[1], 120 * 100.0 / 600 * 2 - 100);

  // A line wider than the frame's shape covers.
  Converted wide = ConvertOne(Kind::Text, {"TextCount=1", "Text1=" + std::string(300, 'x')});
  // 300 characters make a line of 1500 x 20 pixels, a ratio of 75 against the frame's 4 / 3.
  EXPECT_EQ(Get(wide.Block, "FitMode"), "Cover");
}

TEST(Conv448Objects, HyperlinkColours) {
  textpipe::FakeVectorizerScope fake;
  Converted o = ConvertOne(Kind::Hyperlink, {"Caption=Home page", "Lnk_Color=255", "Lnk_moved_Color=65280",
                                             "Lnk_clicked_Color=16711680", "Font_Color=1", "TextCount=1",
                                             "Text1=ignored"});
  // A hyperlink takes its text from Caption and ignores the TextCount and Text1 lines. In the same
  // way its colour comes from Lnk_Color, not from Font_Color.
  EXPECT_EQ(Raw(o.Block, "Text"), "\"Home page\"");
  EXPECT_EQ(Get(o.Block, "TextColor"), "255,0,0");
  EXPECT_EQ(Get(o.Block, "TextColorHover"), "0,255,0");
  EXPECT_EQ(Get(o.Block, "TextColorClick"), "0,0,255");
  // "Home page" has 9 characters with the space, so 9 * 5 = 45 pixels.
  EXPECT_EQ(Get(o.Block, "BitmapSize"), "45,20");
}

TEST(Conv448Objects, ButtonAndCaption) {
  textpipe::FakeVectorizerScope fake;
  // The minimum width is the button's width as a percentage of its height: 120 / 40 gives 300. The
  // caption's scale is its height against the button's, 20 / 40 = 50 percent. The caption uses
  // Lnk_Color unless Def_font_color=0 selects Font_Color.
  const struct {
    std::vector<std::string> Fields;
    const char* MinWidth;
    const char* Theme;
    const char* CaptionColour;
    const char* CaptionScale;
  } cases[] = {
      {{"Width=120", "Height=40", "Caption=OK", "Lnk_Color=255", "Font_Color=65280"}, "300", "Silver", "255,0,0",
       "50"},
      {{"Width=120", "Height=40", "Caption=OK", "Lnk_Color=255", "Font_Color=65280", "Def_font_color=0",
        "Transparent=1"},
       "300", "Transparent", "0,255,0", "50"},
      // No height at all divides by the default 1; an explicit 0 gives no
      // minimum width and no caption scale.
      {{"Width=120", "Caption=OK"}, "12000", "Silver", "0,0,0", "<none>"},
      {{"Width=120", "Height=0", "Caption=OK"}, "<none>", "Silver", "0,0,0", "<none>"},
  };
  for (const auto& c : cases) {
    Converted o = ConvertOne(Kind::Button, c.Fields);
    EXPECT_EQ(Get(o.Block, "BtnMinWidth"), c.MinWidth);
    EXPECT_EQ(Get(o.Block, "Theme"), c.Theme);
    EXPECT_EQ(Get(o.Block, "ShadowEnable"), "1");
    EXPECT_EQ(Get(o.Block, "ShadowSize"), "5");
    EXPECT_EQ(Get(o.Block, "ShadowOpacity"), "30");
    EXPECT_EQ(Get(o.Block, "Filtering"), "Nearest");
    EXPECT_EQ(Get(o.Block, "BtnOffsetX"), "0");
    // The caption is a Text object nested in the button, with a key point of its own.
    TIniObject* caption = Block(o.Block, "Text1", "Text");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(Raw(caption, "Text"), "\"OK\"");
    // A separate text object gets 0 here; the caption of a button gets 1.
    EXPECT_EQ(Get(caption, "TranspForClick"), "1");
    EXPECT_EQ(Get(caption, "TextColor"), c.CaptionColour);
    TIniObject* key = KeyPoint(caption);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(Get(key, "Position"), "0,0");
    // The default height of 1 serves the minimum width but not this scale, so the button without a
    // Height key has a width of 12000 and still no scale.
    EXPECT_EQ(Get(key, "ScaleX"), c.CaptionScale);
    EXPECT_EQ(Get(caption, "FitMode"), "PlaceInto");  // 10 x 20 is narrower than the button
    EXPECT_FALSE(HasNanOrInf(Text(o.Doc.get())));
  }
}

TEST(Conv448Objects, ZeroDivisorsKeepOrSkipKeys) {
  // Without a vectorizer every measured size is 0.
  Converted text = ConvertOne(Kind::Text, {"TextCount=1", "Text1=A", "Font_Size=0"});
  EXPECT_EQ(Get(text.Block, "ShadowDistance"), "0");  // the default written before stays
  EXPECT_EQ(Get(text.Block, "LineSpacing"), "<none>");
  // Here the divisor is the frame's width of 800, not a measured size, so the key is written and 0
  // is a true result.
  EXPECT_EQ(Get(text.Block, "MaxVisibleWidth"), "0");
  EXPECT_FALSE(HasNanOrInf(Text(text.Doc.get())));

  textpipe::FakeVectorizerScope fake;
  // A zero on either side is enough to drop the whole position; no half of it is written for the
  // side that is still valid.
  for (TSlideArea448 area : {TSlideArea448{0, 0}, TSlideArea448{800, 0}, TSlideArea448{0, 600}}) {
    for (Kind kind : {Kind::Picture, Kind::Text, Kind::Hyperlink, Kind::Button}) {
      Converted o = ConvertOne(kind, {"Left=10", "Top=10", "Width=100", "Height=50", "Caption=x", "TextCount=1",
                                      "Text1=y"},
                               false, area);
      const std::string all = Text(o.Doc.get());
      EXPECT_FALSE(HasNanOrInf(all)) << all;
      EXPECT_EQ(Get(o.Key, "Position"), "<none>") << all;
    }
  }
}

}  // namespace
