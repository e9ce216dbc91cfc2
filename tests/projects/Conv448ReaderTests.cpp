// The frame of the 4.48 reader: which documents it converts, the slide
// pass, groups, pauses and background sizes.
#include <string>

#include "tests/projects/Conv448TestUtil.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace conv448;

// The first 26 bytes of a PNG file: enough for its size.
std::string PngHeader(uint32_t w, uint32_t h) {
  // The length 16 is passed because the literal holds NUL bytes: built from the pointer alone, the
  // string would end after the 8 signature bytes.
  std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  // Width and height follow as four bytes each, highest byte first, as PNG stores them: 400
  // becomes 00 00 01 90.
  for (uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
  s += std::string("\x08\x06\0\0\0", 5);
  return s;
}

// Version 10 is also the version a conversion writes, so it must lie on the untouched side:
// otherwise a converted document would be converted again when it is next read. The text has
// opt_synch=0 and a Picture object because both lead to changes in an older document.
TEST(Conv448Reader, NewerDocumentsAreUntouched) {
  for (const char* minor : {"10", "11", "34"}) {
    const std::string text = std::string("[main]\r\nMinorVersion=") + minor +
                             "\r\nopt_synch=0\r\n\r\n[Slide1]\r\nObjectsCount=1\r\nObject1_Style=Picture\r\n";
    TRefPtr<TIniFile> doc = Parse(text);
    // Taken after parsing, so that a difference in layout between the source text and the output
    // of Text cannot fail the comparison.
    const std::string before = Text(doc.get());
    Convert448To500(doc.get(), u"/p/show.kiv", 800, 600);
    EXPECT_EQ(Text(doc.get()), before) << minor;
  }
}

// A document counts as old when its MinorVersion is low, when the key is missing and when there is
// no [main] section at all. In the last case the conversion has to create the section before it
// can write its keys.
TEST(Conv448Reader, OlderAndUnmarkedDocumentsAreConverted) {
  for (const char* header : {"[main]\nMinorVersion=5\n", "[main]\nopt_usetimer=1\n", ""}) {
    TRefPtr<TIniFile> doc = Parse(std::string(header) + "[Slide1]\nCommentsCount=0\n");
    Convert448To500(doc.get(), u"/p/show.kiv", 800, 600);
    EXPECT_EQ(Get(doc.get(), "main", "MinorVersion"), "10") << header;
    EXPECT_EQ(Get(doc.get(), "main", "opt_nav_schema"), "Sky style") << header;
  }
}

// The document gives no slide count, so the pass goes by the sections it finds: Slide1, Slide2,
// then no Slide3, where it ends. With timer and synchronisation both off, each slide reached gets
// the pause, and UsePersonal=1 is written with it although the slides did not have that key.
TEST(Conv448Reader, SlidePassStopsAtTheFirstGapAndPausesEverySlide) {
  TRefPtr<TIniFile> doc = Parse(
      "[main]\nMinorVersion=5\nopt_synch=0\nopt_usetimer=0\n"
      "[Slide1]\nx=1\n[Slide2]\nx=2\n[Slide4]\nx=4\n");
  Convert448To500(doc.get(), u"/p/show.kiv", 800, 600);
  for (const char* s : {"Slide1", "Slide2"}) {
    EXPECT_EQ(Get(doc.get(), s, "UsePersonal"), "1") << s;
    EXPECT_EQ(Get(doc.get(), s, "Pers_EndAction"), "pause") << s;
  }
  EXPECT_EQ(Get(doc.get(), "Slide4", "UsePersonal"), "<none>");
  EXPECT_EQ(Get(doc.get(), "Slide4", "Pers_EndAction"), "<none>");
  EXPECT_EQ(Get(doc.get(), "main", "opt_synchpermitcontrol"), "1");
}

TEST(Conv448Reader, PausesDependOnTheShowTiming) {
  const struct {
    const char* Main;
    const char* Slide;
    const char* EndAction;
    const char* Time;
  } cases[] = {
      // Timer without synchronisation: a personal slide without a time pauses.
      {"opt_usetimer=1\nopt_synch=0\nopt_advsynch=0\n", "UsePersonal=1\nPers_Timing=1\n", "pause", "4"},
      {"opt_usetimer=1\nopt_synch=0\nopt_advsynch=0\n", "UsePersonal=1\nPers_Timing=1\nTimeMS=300\n", "<none>",
       "<none>"},
      {"opt_usetimer=1\nopt_synch=0\nopt_advsynch=1\n", "UsePersonal=1\nPers_Timing=1\n", "<none>", "<none>"},
      {"opt_usetimer=1\nopt_synch=0\n", "UsePersonal=0\nPers_Timing=1\n", "<none>", "<none>"},
      {"opt_usetimer=1\nopt_synch=1\n", "UsePersonal=1\nPers_Timing=1\n", "<none>", "<none>"},
      // Neither timer nor synchronisation: every slide pauses.
      {"opt_usetimer=0\nopt_synch=0\n", "Time=7\n", "pause", "7"},
  };
  for (const auto& c : cases) {
    TRefPtr<TIniFile> doc = Parse(std::string("[main]\nMinorVersion=5\n") + c.Main + "[Slide1]\n" + c.Slide);
    Convert448To500(doc.get(), u"/p/show.kiv", 800, 600);
    EXPECT_EQ(Get(doc.get(), "Slide1", "Pers_EndAction"), c.EndAction) << c.Main << c.Slide;
    EXPECT_EQ(Get(doc.get(), "Slide1", "Time"), c.Time) << c.Main << c.Slide;
  }
}

// The number in a block name counts the converted pictures, not the objects. Objects 1, 2 and 4
// become Image0, Image1 and Image2; object 3 is passed over because the style is compared with its
// case, and object 5 because it is a Frame.
TEST(Conv448Reader, PictureObjectsGetBlocksBesideTheMainPicture) {
  TRefPtr<TIniFile> doc = Parse(
      "[main]\nMinorVersion=5\nopt_synch=1\n[Slide1]\nPicture=/pics/main.jpg\nObjectsCount=5\n"
      "Object1_Style=Picture\nObject2_Style=Picture\nObject3_Style=picture\nObject4_Style=Picture\n"
      "Object5_Style=Frame\n");
  Convert448To500(doc.get(), u"/p/show.kiv", 800, 600);
  // Two blocks share the name Image1: the main picture's and the second
  // Picture object's; later steps find them by class.
  const std::vector<std::string> expected = {"Image1:Image", "Image0:Image", "Image1:Image", "Image2:Image"};
  EXPECT_EQ(Blocks(Section(doc.get(), "Slide1")), expected);
  // The main picture has to be the first block: its name is shared with a later one, so here only
  // the position tells them apart.
  TIniObject* main = TIniList::FirstObject(Section(doc.get(), "Slide1"));
  EXPECT_EQ(Get(main, "ImageName"), "/pics/main.jpg");
  EXPECT_EQ(Get(main, "FitMode"), "None");  // not full screen
}

TEST(Conv448Reader, GroupsPlaceTheirObjects) {
  // An object 200 wide at the left of its group: its centre is the group's
  // left + 100, so the key point's x tells where the group starts.
  const struct {
    // Left is a percentage of the free width, not of the slide: 50 gives (800 - 200) * 0.5 = 300,
    // so the centre is at 400. "25,5" with a width of 400 gives 400 * 0.255 = 102 and a centre of
    // 202, which shows that a decimal comma is read. Text that is no number counts as 0.
    const char* Left;
    int Width;
    double CentreX;  // pixels
  } cases[] = {{"50", 200, 400}, {"0", 200, 100}, {"100", 200, 700}, {"25,5", 400, 202}, {"abc", 200, 100}};
  for (const auto& c : cases) {
    // Object1_Group counts from 0, so the value 1 means the keys of Group2. Group1 is there with
    // other values to make a shift by one visible.
    const std::string text = "[main]\nMinorVersion=5\nopt_synch=1\nopt_scr_full=1\n[Slide1]\nGroupsCount=2\n"
                             "Group1_Left=0\nGroup1_Top=0\nGroup1_Width=10\nGroup1_Height=10\n"
                             "Group2_Left=" + std::string(c.Left) + "\nGroup2_Top=0\nGroup2_Width=" +
                             std::to_string(c.Width) + "\nGroup2_Height=600\nObjectsCount=1\nObject1_Style=Picture\n"
                             "Object1_Group=1\nObject1_Left=0\nObject1_Top=0\nObject1_Width=200\nObject1_Height=600\n";
    TRefPtr<TIniFile> doc = Parse(text);
    Convert448To500(doc.get(), u"/p/show.kiv", 800, 600);
    TIniObject* image = Block(Section(doc.get(), "Slide1"), "Image0", "Image");
    ASSERT_NE(image, nullptr);
    const std::vector<double> pos = Nums(Get(KeyPoint(image), "Position"));
    ASSERT_EQ(pos.size(), 2u) << c.Left;
    // Positions run from -100 at the left edge to 100 at the right: a centre at 100 of 800 pixels
    // gives 100 / 800 * 200 - 100 = -75. Vertically the object fills the slide, so its centre is
    // always 0.
    EXPECT_NEAR(pos[0], c.CentreX / 800 * 200 - 100, 1e-9) << c.Left;
    EXPECT_NEAR(pos[1], 0, 1e-9) << c.Left;
  }
}

// The size is the smaller of the picture's width and height ratios to the slide, in percent, and
// at least 5. For 100 x 600 on 800 x 600 the ratios are 12.5 and 100. A picture that cannot be
// found, or no name at all, gives 10.
TEST(Conv448Reader, BackgroundSizes) {
  const std::string dir = testsupport::MakeTempDir("bg");
  testsupport::WriteFile(dir + "/big.png", PngHeader(400, 300));
  testsupport::WriteFile(dir + "/small.png", PngHeader(20, 20));
  testsupport::WriteFile(dir + "/tall.png", PngHeader(100, 600));
  // The project file itself is never created; its path only says in which folder to look for moved
  // pictures.
  const String project = U(dir + "/show.kiv");
  const struct {
    std::string Name;
    int W, H;
    const char* Size;
  } cases[] = {
      {dir + "/big.png", 800, 600, "50"},
      {dir + "/small.png", 800, 600, "5"},  // 2.5 is raised to the lower bound
      {dir + "/tall.png", 800, 600, "12.5"},  // the smaller of the ratios
      {dir + "/missing.png", 800, 600, "10"},
      {"", 800, 600, "10"},
      // Moved with the project: found by its name next to the project file.
      {"C:\\Old Show\\big.png", 800, 600, "50"},
      {"/elsewhere/big.png", 800, 600, "50"},
      // No slide area: the size cannot be worked out and is not written.
      {dir + "/big.png", 0, 0, "<none>"},
      {dir + "/big.png", 800, 0, "<none>"},
  };
  for (const auto& c : cases) {
    // One name is used in three places: for the show, for a personal slide and for a slide without
    // UsePersonal, which must get no size.
    TRefPtr<TIniFile> doc = Parse("[main]\nMinorVersion=5\nopt_synch=1\nopt_bname=" + c.Name +
                                  "\n[Slide1]\nUsePersonal=1\nbname=" + c.Name + "\n[Slide2]\nbname=" + c.Name + "\n");
    Convert448To500(doc.get(), project, c.W, c.H);
    EXPECT_EQ(Get(doc.get(), "main", "opt_bsize"), c.Size) << c.Name << " " << c.W;
    EXPECT_EQ(Get(doc.get(), "Slide1", "bsize"), c.Size) << c.Name << " " << c.W;
    EXPECT_EQ(Get(doc.get(), "Slide2", "bsize"), "<none>") << "not personal";
    EXPECT_FALSE(HasNanOrInf(Text(doc.get())));
  }
}

// An empty slide area makes width and height zero divisors. The group adds 1e39, which is beyond
// the range of a single and would turn into infinity there, and the font size and button height of
// 0 are further zeros for the ratios.
TEST(Conv448Reader, EmptySlideAreaWritesNoNanOrInf) {
  // Made before the conversion and kept until the test ends, since the document has comments,
  // texts and captions to convert.
  textpipe::FakeVectorizerScope fake;
  TRefPtr<TIniFile> doc = Parse(
      "[main]\nMinorVersion=5\nopt_synch=0\nopt_compos=Right-Bottom\nopt_slidescount=1\n"
      "[Slide1]\nCommentsCount=1\nComment1=Hello\nGroupsCount=1\nGroup1_Left=1e39\nGroup1_Top=-1e39\n"
      "Group1_Width=10\nGroup1_Height=10\nObjectsCount=4\n"
      "Object1_Style=Picture\nObject1_Width=100\nObject1_Height=50\nObject1_Group=0\n"
      "Object2_Style=Text\nObject2_TextCount=1\nObject2_Text1=Hi\nObject2_Font_Size=0\n"
      "Object3_Style=Button\nObject3_Caption=OK\nObject3_Width=120\nObject3_Height=0\n"
      "Object4_Style=Hyperlink\nObject4_Caption=link\n");
  Convert448To500(doc.get(), u"/p/show.kiv", 0, 0);
  const std::string text = Text(doc.get());
  EXPECT_FALSE(HasNanOrInf(text)) << text;
  TIniList* slide = Section(doc.get(), "Slide1");
  TIniObject* image = Block(slide, "Image0", "Image");
  ASSERT_NE(image, nullptr);
  // Values that depend on the slide area are left out, not written as 0, so a reader of the
  // document sees them as unset.
  EXPECT_EQ(Get(KeyPoint(image), "ScaleX"), "<none>");
  EXPECT_EQ(Get(KeyPoint(image), "Position"), "<none>");
  TIniObject* button = Block(slide, "Button0", "Button");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(Get(button, "BtnMinWidth"), "<none>");
  EXPECT_EQ(Get(KeyPoint(Block(button, "Text1", "Text")), "ScaleX"), "<none>");
  EXPECT_EQ(Get(Block(slide, "Text0", "Text"), "LineSpacing"), "<none>");
  EXPECT_EQ(Get(doc.get(), "main", "Comment_Offset"), "<none>");
  // The version is still raised: missing sizes do not abort the conversion.
  EXPECT_EQ(Get(doc.get(), "main", "MinorVersion"), "10");
}

}  // namespace
