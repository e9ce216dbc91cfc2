// Show settings of 4.48 projects: shadow keys by generation, music, run-app
// names, defaults of newer options, navigation buttons, personal flags, the
// transitions of the oldest files and the main-picture defaults.
#include <string>

#include "core/containers/tqStrings.h"
#include "tests/projects/Conv448TestUtil.h"

namespace {

using namespace conv448;

// Runs the settings step alone, without the version check of the full conversion, so documents
// marked 10 can be passed too. The caller must hold the returned reference for as long as it uses
// section or block pointers taken from the document.
TRefPtr<TIniFile> Settings(const std::string& text) {
  TRefPtr<TIniFile> doc = Parse(text);
  ConvertMainSettings448(doc.get());
  return doc;
}

TEST(Conv448Settings, ShadowKeysByGeneration) {
  const struct {
    int G;
    const char* Keys;
    const char* Length;
    const char* Size;
    // An offset of 11 gives the distance 2. In the same proportion 0.363636 belongs to an offset
    // of 2 and 1.818182 to one of 10, so the default differs between the generations.
    const char* Distance;
    // Opacity goes from a scale of 0 to 255 to percent: 255 becomes 100.
    const char* Opacity;
  } cases[] = {
      {5, "opt_MainShadowLength=18\n", "28", "8", "0.363636", "51"},
      {6, "", "26", "7.428572", "0.363636", "51"},  // 17 * 1.5555 = 26.44; 26 / 350 * 100 in singles
      {7, "opt_MainShadowLength=18\nopt_MainShadowOffSet=11\nopt_MainShadowOpacity=255\n", "18", "5.142857", "2",
       "100"},
      {9, "", "<none>", "4.857143", "1.818182", "51"},
  };
  for (const auto& c : cases) {
    TRefPtr<TIniFile> doc = Settings("[main]\nMinorVersion=" + std::to_string(c.G) + "\n" + c.Keys);
    EXPECT_EQ(Get(doc.get(), "main", "opt_MainShadowLength"), c.Length) << c.G;
    EXPECT_EQ(Get(doc.get(), "main", "Comment_ShadowSize"), c.Size) << c.G;
    EXPECT_EQ(Get(doc.get(), "main", "Comment_ShadowDistance"), c.Distance) << c.G;
    EXPECT_EQ(Get(doc.get(), "main", "Comment_ShadowOpacity"), c.Opacity) << c.G;
  }
  // Generation 10 is past this step and gets no derived shadow keys.
  TRefPtr<TIniFile> newer = Settings("[main]\nMinorVersion=10\n");
  EXPECT_EQ(Get(newer.get(), "main", "Comment_ShadowSize"), "<none>");
}

// Only the generation 1 document has its single opt_music turned into a list of one entry; in
// generation 2 the same key is left alone. A run-app name gets quotes unless it has them already,
// an empty name stays empty instead of becoming a pair of quotes, and generation 9 names are not
// quoted. opt_usemusic ends as 1 even where no music is named.
TEST(Conv448Settings, MusicAndRunApp) {
  const struct {
    int G;
    const char* Keys;
    const char* MusicCount;
    const char* Music1;
    const char* RunApp;
  } cases[] = {
      {1, "opt_music=/m/a.mp3\nopt_runapponexitfn=C:\\app.exe\n", "1", "/m/a.mp3", "\"C:\\app.exe\""},
      {1, "opt_runapponexitfn=\"C:\\my app.exe\"\n", "<none>", "<none>", "\"C:\\my app.exe\""},
      {2, "opt_music=/m/a.mp3\nopt_runapponexitfn=\n", "<none>", "<none>", ""},
      {9, "opt_runapponexitfn=C:\\app.exe\n", "<none>", "<none>", "C:\\app.exe"},
  };
  for (const auto& c : cases) {
    TRefPtr<TIniFile> doc = Settings("[main]\nMinorVersion=" + std::to_string(c.G) + "\n" + c.Keys);
    EXPECT_EQ(Get(doc.get(), "main", "opt_usemusic"), "1") << c.Keys;
    EXPECT_EQ(Get(doc.get(), "main", "opt_music_count"), c.MusicCount) << c.Keys;
    EXPECT_EQ(Get(doc.get(), "main", "opt_music1"), c.Music1) << c.Keys;
    EXPECT_EQ(Get(doc.get(), "main", "opt_runapponexitfn"), c.RunApp) << c.Keys;
  }
}

TEST(Conv448Settings, DefaultsOfNewerOptions) {
  // Both effect counts are present and differ, to show which one wins: the 4 of
  // opt_fx_effectscount replaces the 2.
  TRefPtr<TIniFile> doc = Settings("[main]\nMinorVersion=5\nopt_defcomment=<%SlideIndex%>\nopt_fx_effectscount=4\n"
                                   "opt_fx_neweffectscount=2\n");
  TIniList* main = Section(doc.get(), "main");
  EXPECT_EQ(Get(main, "opt_defcomment_count"), "1");
  EXPECT_EQ(Get(main, "opt_defcomment1"), "<%SlideIndex%>");
  EXPECT_EQ(Get(main, "opt_fx_mosaic_dx"), "8");
  EXPECT_EQ(Get(main, "opt_fx_mosaic_dy"), "8");
  EXPECT_EQ(Get(main, "opt_fx_mosaic_sc"), "10");
  EXPECT_EQ(Get(main, "opt_fx_neweffectscount"), "4");
  EXPECT_EQ(Get(main, "opt_nav_viewscale"), "9");
  EXPECT_EQ(Get(main, "opt_nav_schema"), "Sky style");
  EXPECT_EQ(Get(main, "opt_nav_showbg"), "1");
  EXPECT_EQ(Get(main, "opt_nav_hue"), "0");
  EXPECT_EQ(Get(main, "opt_nav_offset"), "1.5");
  EXPECT_EQ(Get(main, "opt_nav_fadein"), "400");
  EXPECT_EQ(Get(main, "opt_nav_hidefadeout"), "800");

  // Options that are already set stay.
  TRefPtr<TIniFile> set = Settings("[main]\nMinorVersion=5\nopt_defcomment_count=0\nopt_fx_mosaic_dx=3\n");
  // A default is held back by the presence of a key, not by its value: a comment count of 0 counts
  // as set. The mosaic options go as one group, so opt_fx_mosaic_dx alone also keeps
  // opt_fx_mosaic_dy from being written.
  EXPECT_EQ(Get(set.get(), "main", "opt_defcomment_count"), "0");
  EXPECT_EQ(Get(set.get(), "main", "opt_defcomment1"), "<none>");
  EXPECT_EQ(Get(set.get(), "main", "opt_fx_mosaic_dx"), "3");
  EXPECT_EQ(Get(set.get(), "main", "opt_fx_mosaic_dy"), "<none>");
}

// Names are compared with their case, and a name that is not known becomes "forward": "Exit" gives
// "exit", but "exit" and "Error" give "forward".
TEST(Conv448Settings, NavigationButtons) {
  const struct {
    const char* Old;
    const char* New;
  } names[] = {{"First slide", "home"}, {"Next slide", "backward"}, {"Previous slide", "forward"},
               {"Pause", "pause"},      {"Print", "print"},         {"Help", "help"},
               {"Exit", "exit"},        {"exit", "forward"},        {"Error", "forward"}};
  for (const auto& n : names) EXPECT_EQ(A(NavButtonName448(U(n.Old))), n.New) << n.Old;

  TRefPtr<TIniFile> doc = Settings(
      "[main]\nMinorVersion=5\nopt_cpbuttons_count=3\nopt_cpbutton1=First slide\nopt_cpbutton2=Next slide\n");
  EXPECT_EQ(Get(doc.get(), "main", "opt_newnavbuttons_count"), "3");
  EXPECT_EQ(Get(doc.get(), "main", "opt_newnavbutton1"), "home");
  EXPECT_EQ(Get(doc.get(), "main", "opt_newnavbutton2"), "backward");
  // The count says 3 but only two names are given. The missing one is filled with the fallback
  // name, so the new list has no gap and its count still holds.
  EXPECT_EQ(Get(doc.get(), "main", "opt_newnavbutton3"), "forward");
  EXPECT_EQ(Get(doc.get(), "main", "opt_newnavbutton4"), "<none>");

  // A count far beyond what the file holds is cut, not looped through.
  TRefPtr<TIniFile> huge = Settings("[main]\nMinorVersion=5\nopt_cpbuttons_count=2000000000\n");
  // Only an upper limit is checked, so the exact cut can change without breaking this test.
  EXPECT_LE(Num(Get(huge.get(), "main", "opt_newnavbuttons_count")), 1000);
}

// Up to generation 7 the flags are worked out by comparing the slide with the show, where a key
// missing on the slide counts as equal. With a show time of 5, Time=6 sets Pers_Timing to 1, while
// no Time at all gives 0. A slide with UsePersonal=0 gets no flags, so the keys stay absent
// instead of being 0.
TEST(Conv448Settings, PersonalFlags) {
  const std::string show = "opt_timerint=5\nopt_TimerMs=0\nopt_bstyle=1\nopt_bname=/b/bg.jpg\nopt_slidescount=1\n";
  const struct {
    int G;
    const char* Slide;
    const char* Timing;
    const char* Fon;
    const char* Effect;
  } cases[] = {
      // Same as the show: nothing personal is left.
      {7, "UsePersonal=1\nTime=5\nTimeMs=0\nbstyle=1\nbname=/b/bg.jpg\n", "0", "0", "0"},
      {7, "UsePersonal=1\n", "0", "0", "0"},
      {7, "UsePersonal=1\nTime=6\n", "1", "0", "0"},
      {7, "UsePersonal=1\nbname=/b/other.jpg\n", "0", "1", "0"},
      {7, "UsePersonal=1\nbstyle=2\n", "0", "1", "0"},  // another style than the show's
      {7, "UsePersonal=1\nEffect_Class=3\nEffect_Type=1\n", "0", "0", "1"},
      {7, "UsePersonal=0\nTime=6\n", "<none>", "<none>", "<none>"},
      // Generation 8 keeps the flags as they are.
      {8, "UsePersonal=1\nPers_Timing=1\nPers_Fon=0\n", "1", "0", "<none>"},
  };
  for (const auto& c : cases) {
    TRefPtr<TIniFile> doc =
        Settings("[main]\nMinorVersion=" + std::to_string(c.G) + "\n" + show + "[Slide1]\n" + c.Slide);
    EXPECT_EQ(Get(doc.get(), "Slide1", "Pers_Timing"), c.Timing) << c.G << " " << c.Slide;
    EXPECT_EQ(Get(doc.get(), "Slide1", "Pers_Fon"), c.Fon) << c.G << " " << c.Slide;
    EXPECT_EQ(Get(doc.get(), "Slide1", "Pers_Effect"), c.Effect) << c.G << " " << c.Slide;
  }
  // Colour backgrounds compare the two colours and the colour style.
  const std::string colours = "opt_bstyle=3\nopt_bcolor1=10\nopt_bcolor2=20\nopt_slidescount=1\n";
  // The slide names the style but no colours; both count as the show's 10 and 20, so the
  // background is not personal.
  TRefPtr<TIniFile> same = Settings("[main]\nMinorVersion=7\n" + colours + "[Slide1]\nUsePersonal=1\nbstyle=3\n");
  EXPECT_EQ(Get(same.get(), "Slide1", "Pers_Fon"), "0");
  TRefPtr<TIniFile> other =
      Settings("[main]\nMinorVersion=7\n" + colours + "[Slide1]\nUsePersonal=1\nbstyle=3\nbcolor2=21\n");
  // One differing colour is enough: 21 against the show's 20, with the first colour left out.
  EXPECT_EQ(Get(other.get(), "Slide1", "Pers_Fon"), "1");
  // Slide run-app names get quotes below generation 9.
  TRefPtr<TIniFile> app =
      Settings("[main]\nMinorVersion=8\nopt_slidescount=1\n[Slide1]\nUsePersonal=1\nRunAppFN=/bin/app\n");
  EXPECT_EQ(Get(app.get(), "Slide1", "RunAppFN"), "\"/bin/app\"");
}

// One old Effect number is split into a class and a type, for example 13 into class 3 and type 2.
// Numbers without a counterpart, such as 15 or -1, and a missing Effect give -1 for both. An
// Effect_Class that is already there is kept and no type is added to it. From generation 6 on
// Effect is not looked at, so neither key appears.
TEST(Conv448Settings, TransitionsOfTheOldestFiles) {
  const struct {
    int G;
    const char* Slide;
    const char* Class;
    const char* Type;
  } cases[] = {
      {5, "Effect=13\n", "3", "2"},   {5, "Effect=15\n", "-1", "-1"}, {5, "Effect=-1\n", "-1", "-1"},
      {5, "Effect=0\n", "0", "1"},    {5, "Effect=2\n", "7", "1"},    {5, "Effect=9\n", "9", "4"},
      {5, "Effect=11\n", "6", "2"},   {5, "Effect=14\n", "2", "1"},   {5, "", "-1", "-1"},
      {5, "Effect=13\nEffect_Class=4\n", "4", "<none>"},
      {6, "Effect=13\n", "<none>", "<none>"},
  };
  for (const auto& c : cases) {
    TRefPtr<TIniFile> doc = Settings("[main]\nMinorVersion=" + std::to_string(c.G) +
                                     "\nopt_slidescount=1\n[Slide1]\nUsePersonal=1\n" + c.Slide);
    EXPECT_EQ(Get(doc.get(), "Slide1", "Effect_Class"), c.Class) << c.G << " " << c.Slide;
    EXPECT_EQ(Get(doc.get(), "Slide1", "Effect_Type"), c.Type) << c.G << " " << c.Slide;
  }
}

// The documents are marked 10, so this step does not depend on the generation. In Slide1 the image
// with the lower index stands second, which shows that the index decides and not the order in the
// file.
TEST(Conv448Settings, MainImageDefaults) {
  const std::string slides =
      "[Slide1]\nobject A:Image\n  ImageIndex=2\n  object K:KeyPoint\n  end\nend\n"
      "object B:Image\n  ImageIndex=1\n  object K1:KeyPoint\n  end\nend\n"
      "[Slide2]\nobject A:Image\n  ImageIndex=1\n  object K1:KeyPoint\n  end\n  object K2:KeyPoint\n  end\nend\n"
      "[Slide3]\nobject A:Image\n  object K:KeyPoint\n  end\nend\n";
  TRefPtr<TIniFile> doc = Settings(
      "[main]\nMinorVersion=10\nopt_slidescount=3\nopt_scrpercent=80\nopt_Shadow=1\n"
      "opt_global_ShadowEnable=1\nopt_global_ShadowSize=12.5\nopt_global_ShadowColor=1,2,3\n" + slides);
  // The lowest image index is the main image.
  TIniObject* main1 = Block(Section(doc.get(), "Slide1"), "B", "Image");
  // The show's picture percentage becomes the scale of the only key point, the same in both
  // directions.
  EXPECT_EQ(Get(Block(main1, "K1", "KeyPoint"), "ScaleX"), "80");
  EXPECT_EQ(Get(Block(main1, "K1", "KeyPoint"), "ScaleY"), "80");
  EXPECT_EQ(Get(main1, "ShadowSize"), "12.5");
  EXPECT_EQ(Get(main1, "ShadowColor"), "1,2,3");
  EXPECT_EQ(Get(main1, "ShadowAngle"), "");  // absent keys copy an empty value
  TIniObject* other = Block(Section(doc.get(), "Slide1"), "A", "Image");
  EXPECT_EQ(Get(Block(other, "K", "KeyPoint"), "ScaleX"), "<none>");
  // Two key points: nothing changes.
  TIniObject* main2 = Block(Section(doc.get(), "Slide2"), "A", "Image");
  // The main image is skipped as a whole here: with more than one key point it gets neither the
  // scale nor the shadow.
  EXPECT_EQ(Get(Block(main2, "K1", "KeyPoint"), "ScaleX"), "<none>");
  EXPECT_EQ(Get(main2, "ShadowEnable"), "<none>");
  // An image without ImageIndex is not a main image.
  TIniObject* main3 = Block(Section(doc.get(), "Slide3"), "A", "Image");
  EXPECT_EQ(Get(Block(main3, "K", "KeyPoint"), "ScaleX"), "<none>");

  // At 100 percent no scale is written, since the picture keeps its size.
  TRefPtr<TIniFile> full = Settings("[main]\nMinorVersion=10\nopt_slidescount=3\nopt_scrpercent=100\n" + slides);
  EXPECT_EQ(Get(Block(Block(Section(full.get(), "Slide1"), "B", "Image"), "K1", "KeyPoint"), "ScaleX"), "<none>");
}

}  // namespace
