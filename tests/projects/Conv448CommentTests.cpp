// Text comments of 4.48 projects: the show-wide style, anchors and offsets,
// automatic comments, the comment objects of slides. Measured numbers come
// from the fixed fake vectorizer (a character 5 pixels wide, a line 20
// high).
#include <string>

#include "tests/projects/Conv448TestUtil.h"

namespace {

using namespace conv448;

// Builds a show and converts it in place. The header opens [main], so main must be bare key lines
// that fall into that section, each ending in a newline, while slides has to start with its own
// section header. The expected percentages in the tests follow from the default 800 x 600 frame.
TRefPtr<TIniFile> ConvertShow(const std::string& main, const std::string& slides, int w = 800, int h = 600) {
  TRefPtr<TIniFile> doc = Parse("[main]\nMinorVersion=5\nopt_synch=1\n" + main + slides);
  Convert448To500(doc.get(), u"/p/show.kiv", w, h);
  return doc;
}

TEST(Conv448Comments, AnchorOffsetAndPosition) {
  textpipe::FakeVectorizerScope fake;
  // The text is measured during conversion, so the fake has to be in scope before ConvertShow
  // runs; without it the measured sizes would be 0.
  TRefPtr<TIniFile> doc = ConvertShow("opt_compos=Right-Bottom\nopt_comm_offset=5\n",
                                      "[Slide1]\nCommentsCount=2\nComment1=Hi\nComment2=there\n");
  // The offset in pixels becomes a share of a frame that runs from -100 to 100, measured against
  // the width: 5 / 800 * 200 = 1.25.
  EXPECT_EQ(Get(doc.get(), "main", "Comment_Offset"), "1.25");
  TIniObject* comment = Block(Section(doc.get(), "Slide1"), "TextComment", "TextComment");
  ASSERT_NE(comment, nullptr);
  TIniObject* key = KeyPoint(comment);
  ASSERT_NE(key, nullptr);
  // The offset pulls the comment inwards from the corner, 100 - 1.25 on both axes. The vertical
  // axis uses the same 1.25 and not a value worked out from the height of 600.
  EXPECT_EQ(Get(key, "Position"), "98.75,98.75");
  EXPECT_EQ(Get(key, "CenterPos"), "100,100");
  // One line per value: the lines joined by "^&", as in the texts of this
  // generation.
  EXPECT_EQ(Raw(comment, "Text"), "\"Hi^&there\"");
  EXPECT_EQ(Get(comment, "FitMode"), "Cover");
  // 38 characters are the 32 digits and 4 hyphens of a GUID plus its two braces.
  EXPECT_EQ(Get(comment, "GUID").size(), 38u);
  // "there" is 25 wide, two lines 40 high; the line height 20 is 20 / 600
  // of the frame, so s = (2000 / 600) / 20.
  const double s = static_cast<float>(2000.0 / 600) / 20.0f;
  EXPECT_EQ(Get(comment, "BitmapSize"), "25,40");
  EXPECT_NEAR(Num(Get(comment, "MaxVisibleHeight")), 40 * s, 1e-5);
  EXPECT_NEAR(Num(Get(comment, "MaxVisibleWidth")), 25 * s / (800.0 / 600), 1e-5);
  EXPECT_NEAR(Num(Get(key, "ScaleX")), 40 * s, 1e-5);
  EXPECT_EQ(Get(key, "ScaleY"), Get(key, "ScaleX"));
}

TEST(Conv448Comments, AnchorCodes) {
  // The codes run clockwise from the top left corner, with the centre last. Names must match
  // exactly, including case; an unknown or empty name falls back to 1, the same code as Top.
  const struct {
    const char* Name;
    int Code;
  } cases[] = {{"Left-Top", 0}, {"Top", 1}, {"Right-Top", 2}, {"Right", 3}, {"Right-Bottom", 4}, {"Bottom", 5},
               {"Left-Bottom", 6}, {"Left", 7}, {"Center", 8}, {"right", 1}, {"", 1}, {"Middle", 1},
               {"center", 1}};
  for (const auto& c : cases) {
    // The same name is stored under the show's key in [main] and under the slide's key in [s], so
    // one document serves both ways of reading.
    TRefPtr<TIniFile> doc = Parse(std::string("[main]\nopt_compos=") + c.Name + "\n[s]\ncomm_position=" + c.Name + "\n");
    TTextCommentParams style;
    int32_t anchor = -1;
    float offset = 0;
    String automatic;
    ReadCommentStyle448(doc.get(), Section(doc.get(), "main"), style, anchor, offset, {800, 600}, false, automatic);
    EXPECT_EQ(anchor, c.Code) << c.Name;
    // Reset so that the second call has to write the anchor itself; otherwise the result of the
    // first call would satisfy the check.
    anchor = -1;
    ReadCommentStyle448(doc.get(), Section(doc.get(), "s"), style, anchor, offset, {800, 600}, true, automatic);
    EXPECT_EQ(anchor, c.Code) << c.Name << " (slide)";
  }
}

TEST(Conv448Comments, AutomaticComments) {
  textpipe::FakeVectorizerScope fake;
  // Styles 0 to 4 each select a placeholder. A style outside that range, a style that is not
  // given, or opt_setcomment=0 leaves the automatic text empty, and the slide keeps its own lines.
  const struct {
    const char* Keys;
    const char* Text;
  } cases[] = {
      {"opt_setcomment=1\nopt_setcommentstyle=0\n", "<%MainImg.FileName%>"},
      {"opt_setcomment=1\nopt_setcommentstyle=1\n", "<%MainImg.FileNameExt%>"},
      {"opt_setcomment=1\nopt_setcommentstyle=2\n", "<%MainImg.PathName%>"},
      {"opt_setcomment=1\nopt_setcommentstyle=3\n", "<%MainImg.PathNameExt%>"},
      {"opt_setcomment=1\nopt_setcommentstyle=4\n", "<%SlideIndex%>"},
      {"opt_setcomment=1\nopt_setcommentstyle=7\n", ""},
      {"opt_setcomment=1\n", ""},
      {"opt_setcomment=0\nopt_setcommentstyle=1\n", ""},
  };
  for (const auto& c : cases) {
    TRefPtr<TIniFile> doc = ConvertShow(c.Keys, "[Slide1]\nCommentsCount=2\nComment1=own\nComment2=lines\n"
                                                "[Slide2]\nCommentsCount=0\n");
    EXPECT_EQ(Get(doc.get(), "main", "opt_defcomment"), c.Text) << c.Keys;
    EXPECT_EQ(Get(doc.get(), "main", "opt_defcomment1"), c.Text) << c.Keys;
    TIniObject* comment = Block(Section(doc.get(), "Slide1"), "TextComment", "TextComment");
    ASSERT_NE(comment, nullptr);
    // An automatic text replaces the slide's own lines entirely; it is not added to them.
    const std::string expected = *c.Text ? std::string("\"") + c.Text + "\"" : "\"own^&lines\"";
    EXPECT_EQ(Raw(comment, "Text"), expected) << c.Keys;
    // A slide without comment lines gets no comment, automatic or not.
    EXPECT_TRUE(Blocks(Section(doc.get(), "Slide2")).empty()) << c.Keys;
  }
}

TEST(Conv448Comments, ShowWideKeys) {
  textpipe::FakeVectorizerScope fake;
  TRefPtr<TIniFile> doc = ConvertShow(
      "opt_font.name=Tahoma\nopt_font.size=20\nopt_comm_height=3\nopt_font.style=fsBold,fsUnderline,Italic\n"
      "opt_font.color=16711680\nopt_hideshadow=0\nopt_shadowColor=255\nopt_shadowSize=6\nopt_comm_align=Right\n"
      "opt_MainShadowLength=17\nopt_MainShadowOpacity=130\n",
      "[Slide1]\nCommentsCount=1\nComment1=x\n");
  TIniList* main = Section(doc.get(), "main");
  EXPECT_EQ(Get(main, "Comment_FontName"), "Tahoma");
  // The show-wide key keeps the colour as the plain number, while the slide's comment below gets
  // the same colour split into "0,0,255".
  EXPECT_EQ(Get(main, "Comment_FontColor"), "16711680");
  EXPECT_EQ(Get(main, "Comment_LinesSpacing"), "21");
  // Names are taken over with their "fs" prefix removed; "Italic" was given without the prefix and
  // is dropped.
  EXPECT_EQ(Get(main, "Comment_FontStyle"), "Bold,Underline");
  EXPECT_EQ(Get(main, "Comment_Align"), "Right");
  EXPECT_EQ(Get(main, "Comment_Blur"), "0");
  EXPECT_EQ(Get(main, "Comment_Shadow"), "1");
  // The lowest byte of the number is red, so 255 reads as pure red.
  EXPECT_EQ(Get(main, "Comment_ShadowColor"), "255,0,0");
  EXPECT_EQ(Get(main, "Comment_ShadowAngle"), "45");
  EXPECT_EQ(Get(main, "Comment_ShadowSpreadIndex"), "0");
  EXPECT_DOUBLE_EQ(Num(Get(main, "Comment_LineHeight")), 20.0 / 600 * 100);
  // Written again from the main shadow keys afterwards.
  EXPECT_EQ(Get(main, "Comment_ShadowOpacity"), "51");
  EXPECT_EQ(Get(main, "Comment_ShadowDistance"), "0.363636");
  TIniObject* comment = Block(Section(doc.get(), "Slide1"), "TextComment", "TextComment");
  ASSERT_NE(comment, nullptr);
  // The slide's comment carries the style: 6 pixels over a line of 20.
  EXPECT_DOUBLE_EQ(Num(Get(comment, "ShadowDistance")), 6.0 / 20 * 100 / 3);
  EXPECT_EQ(Get(comment, "ShadowColor"), "255,0,0");
  EXPECT_EQ(Get(comment, "TextColor"), "0,0,255");
  EXPECT_EQ(Get(comment, "TextAlign"), "Right");
  EXPECT_EQ(Get(comment, "FontName"), "Tahoma");
  EXPECT_EQ(Get(comment, "FontStyle"), "Bold,Underline");
  EXPECT_EQ(Get(comment, "LineSpacing"), "21");
  EXPECT_EQ(Get(comment, "ShadowEnable"), "1");
  // Stays at 100 although the show-wide opacity ends at 51: opt_MainShadowOpacity does not reach
  // the slide's comment.
  EXPECT_EQ(Get(comment, "ShadowOpacity"), "100");
  EXPECT_EQ(Get(comment, "ShadowSize"), "0");
  EXPECT_EQ(Get(comment, "SimpleBlure"), "0");
}

TEST(Conv448Comments, DefaultsAndLineSpacingRounding) {
  // The spacings fit 140 * opt_comm_height / opt_font.size, rounded with halves to even: 140 * 3 /
  // 20 = 21, and 140 / 56 = 2.5 becomes 2. Without a height the result is 0. Nothing here depends
  // on measured text, so no fake vectorizer is set up.
  const struct {
    const char* Keys;
    const char* Spacing;
    const char* Align;
  } cases[] = {
      {"", "0", "center"},
      {"opt_font.size=20\nopt_comm_height=3\n", "21", "center"},
      {"opt_font.size=28\nopt_comm_height=1\n", "5", "center"},   // 5 exactly
      {"opt_font.size=56\nopt_comm_height=1\n", "2", "center"},   // 2.5 to even
      {"opt_font.size=40\nopt_comm_height=1\n", "4", "center"},   // 3.5 to even
      {"opt_font.size=0\nopt_comm_height=1\n", "<none>", "center"},  // no font size: not written
      {"opt_comm_align=Left\n", "0", "Left"},
  };
  for (const auto& c : cases) {
    TRefPtr<TIniFile> doc = ConvertShow(c.Keys, "");
    EXPECT_EQ(Get(doc.get(), "main", "Comment_LinesSpacing"), c.Spacing) << c.Keys;
    EXPECT_EQ(Get(doc.get(), "main", "Comment_Align"), c.Align) << c.Keys;
    EXPECT_EQ(Get(doc.get(), "main", "Comment_FontName"), "Arial") << c.Keys;
  }
}

TEST(Conv448Comments, SlideOwnStyle) {
  textpipe::FakeVectorizerScope fake;
  // Both slides carry personal keys, but just Slide1 also sets UsePersonal=1. Slide2 shows that
  // Pers_TxtFont=1 alone does not switch them on.
  TRefPtr<TIniFile> doc = ConvertShow(
      "opt_compos=Left-Top\nopt_comm_offset=8\nopt_font.name=Tahoma\n",
      "[Slide1]\nCommentsCount=1\nComment1=x\nUsePersonal=1\nPers_TxtFont=1\ncomm_position=Bottom\n"
      "font.name=Courier\nfont.style=fsItalic\ncomm_align=left\nshadow_hide=0\nshadow_Color=65280\n"
      "[Slide2]\nCommentsCount=1\nComment1=x\nPers_TxtFont=1\ncomm_position=Bottom\nfont.name=Courier\n");
  TIniObject* own = Block(Section(doc.get(), "Slide1"), "TextComment", "TextComment");
  TIniObject* shared = Block(Section(doc.get(), "Slide2"), "TextComment", "TextComment");
  ASSERT_NE(own, nullptr);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(Get(own, "FontName"), "Courier");
  EXPECT_EQ(Get(own, "FontStyle"), "Italic");
  // The slide's "left" comes out capitalised.
  EXPECT_EQ(Get(own, "TextAlign"), "Left");
  EXPECT_EQ(Get(own, "ShadowEnable"), "1");
  EXPECT_EQ(Get(own, "ShadowColor"), "0,255,0");
  // Its own anchor with the show's offset (8 / 800 * 200 = 2).
  EXPECT_EQ(Get(KeyPoint(own), "Position"), "0,98");
  EXPECT_EQ(Get(KeyPoint(own), "CenterPos"), "0,100");
  // Without UsePersonal the show's style holds.
  EXPECT_EQ(Get(shared, "FontName"), "Tahoma");
  // For the top left corner the offset is added, -100 + 2 on both axes, so it again points into
  // the frame.
  EXPECT_EQ(Get(KeyPoint(shared), "Position"), "-98,-98");
  EXPECT_EQ(Get(KeyPoint(shared), "CenterPos"), "-100,-100");
}

TEST(Conv448Comments, ExistingCommentTextIsRewritten) {
  textpipe::FakeVectorizerScope fake;
  TRefPtr<TIniFile> doc = ConvertShow(
      "", "[Slide1]\nCommentsCount=1\nComment1=new\nobject Old:Text\n  IsComment=1\n  Text=\"old\"\nend\n"
          "[Slide2]\nCommentsCount=1\nComment1=new\nobject Old:text\n  IsComment=1\n"
          "  object K:keypoint\n    Time=5\n  end\nend\n");
  TIniList* slide1 = Section(doc.get(), "Slide1");
  // The text object marked IsComment takes over the slide's comment lines, so no second
  // TextComment block is created beside it.
  EXPECT_EQ(Blocks(slide1), std::vector<std::string>{"Old:Text"});
  TIniObject* old = Block(slide1, "Old", "Text");
  EXPECT_EQ(Raw(old, "Text"), "\"new\"");
  ASSERT_NE(KeyPoint(old), nullptr);  // a missing key point is added
  EXPECT_EQ(Get(KeyPoint(old), "Origin"), "SlideBegin");
  // An existing key point (class compared without case) is reused.
  TIniObject* old2 = Block(Section(doc.get(), "Slide2"), "Old", "text");
  ASSERT_NE(old2, nullptr);
  EXPECT_EQ(Blocks(old2), std::vector<std::string>{"K:keypoint"});
  // Reusing a key point does not keep its values: the old Time=5 is overwritten with 0.
  EXPECT_EQ(Get(Block(old2, "K", "keypoint"), "Time"), "0");
  EXPECT_EQ(Get(Block(old2, "K", "keypoint"), "Opacity"), "100");
}

TEST(Conv448Comments, FindTextComment) {
  TRefPtr<TIniFile> doc = Parse(
      "[a]\nobject G:Group\n  object Deep:Text\n    IsComment=1\n  end\nend\nobject Top:TEXT\n  IsComment=1\nend\n"
      "[b]\nobject T:Text\n  IsComment=0\nend\nobject K:KeyPoint\n  object In:Text\n    IsComment=1\n  end\nend\n"
      "[c]\nobject G:Group\n  object Deep:Text\n    IsComment=1\n  end\nend\n"
      "[d]\nobject C:TextComment\n  IsComment=1\nend\n");
  // G with its nested Deep stands before Top in the section, so a plain depth-first walk would
  // return Deep. The class is matched without case, as Top is declared TEXT.
  TIniObject* a = FindTextComment(Section(doc.get(), "a"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(A(TIniItem::GetName(a)), "Top");  // the section's own block first
  EXPECT_EQ(FindTextComment(Section(doc.get(), "b")), nullptr);  // key points are not entered
  TIniObject* c = FindTextComment(Section(doc.get(), "c"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(A(TIniItem::GetName(c)), "Deep");
  // The class has to be Text; a TextComment is not found even with IsComment=1.
  EXPECT_EQ(FindTextComment(Section(doc.get(), "d")), nullptr);
  EXPECT_EQ(FindTextComment(nullptr), nullptr);
}

TEST(Conv448Comments, ZeroLineHeightOrAreaWritesNoNanOrInf) {
  // No vectorizer: every line height is 0.
  for (int area : {0, 800}) {
    TRefPtr<TIniFile> doc = ConvertShow("opt_shadowSize=5\nopt_compos=Right\n",
                                        "[Slide1]\nCommentsCount=1\nComment1=x\n", area, area ? 600 : 0);
    const std::string text = Text(doc.get());
    EXPECT_FALSE(HasNanOrInf(text)) << text;
    TIniObject* comment = Block(Section(doc.get(), "Slide1"), "TextComment", "TextComment");
    ASSERT_NE(comment, nullptr);
    // A value whose divisor is 0 is left out rather than written as 0.
    EXPECT_EQ(Get(comment, "MaxVisibleHeight"), "<none>");
    EXPECT_EQ(Get(comment, "ShadowDistance"), "<none>");
    EXPECT_EQ(Get(KeyPoint(comment), "ScaleX"), "<none>");
    // No opt_comm_offset is given, so 98.75 shows the default of 5 pixels: 100 - 5 / 800 * 200.
    // The position needs the frame but no measured text, and so it survives a zero line height.
    EXPECT_EQ(Get(KeyPoint(comment), "Position"), area ? "98.75,0" : "<none>");
  }
}

}  // namespace
