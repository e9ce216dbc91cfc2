// The frame of the older-generation converter: which steps a generation
// receives, the [main] changes of its own, the frame size, the Mods folder
// and the relocation of moved files.
#include <gtest/gtest.h>

#include "projects/converters/KivProjectConverter1.h"
#include "render3d/engine/Dev3DScreenInfo.h"
#include "tests/projects/Conv1Support.h"

using namespace conv1;

namespace {

// The text a document writes, as Convert writes it.
std::string Written(TIniFile* doc) {
  auto out = MakeRef<TStringStream>();
  TIniList::SaveToStream(doc, out.get(), true);
  return out->Text();
}

// Loads the text without running a conversion step, so a test can edit the result by hand and use
// it as the expected document.
TRefPtr<TIniFile> Parse(const std::string& text) {
  auto doc = MakeRef<TIniFile>();
  auto in = MakeRef<TStringStream>(text);
  doc->LoadFromStream(in.get());
  return doc;
}

// Keys that every step from 22 on would touch.
const char* const kBusySlide =
    "[Slide1]\r\n"
    "Picture=C:\\Pics\\Beach.JPG\r\n"
    "object Box1:Box\r\n"
    "  object KeyPoint1:KeyPoint\r\n"
    "    Opacity=0\r\n"
    "  end\r\n"
    "end\r\n"
    "[dialog_startup]\r\n"
    "x=1\r\n";

}  // namespace

// The text has bare \n line ends and an outdated PathToButtons. Both must come through unchanged,
// which holds only if Convert copies the source bytes and does not save a parsed document. The
// null Converted() shows that no document was built on this path.
TEST(Conv1Frame, CurrentGenerationIsCopiedByteForByte) {
  const std::string text = "[main]\nMinorVersion=34\nPathToButtons=C:\\old\\\n[Slide1]\nobject A:Mainimage\nend\n";
  auto source = MakeRef<TStringStream>(text);
  auto c = MakeRef<TKivConverter1>(source.get(), u"/p.kiv", 1100);
  c->Services = [](int32_t, String& a) { a = u"/b/"; };
  auto out = MakeRef<TStringStream>();
  ASSERT_TRUE(c->Convert(out.get()));
  EXPECT_EQ(out->Text(), text);
  EXPECT_EQ(c->Converted(), nullptr);
}

// The expected text is the parsed input with two keys overwritten, saved by the same writer.
// Comparing the full text catches a change to any other key or to the order, and differences due
// only to saving cancel out. kBusySlide supplies the keys that a step run by mistake would alter.
TEST(Conv1Frame, Generation33GetsOnlyTheFrameKeys) {
  const std::string text = "[main]\r\nMinorVersion=33\r\nPathToButtons=C:\\old\\\r\n" + std::string(kBusySlide);
  Converted c = Convert(text, "/app/Buttons/");
  TRefPtr<TIniFile> expected = Parse(text);
  TIniFile::WriteString(expected.get(), u"main", u"PathToButtons", u"/app/Buttons/");
  TIniFile::WriteString(expected.get(), u"main", u"MinorVersion", u"34");
  EXPECT_EQ(c.text, Written(expected.get()));
}

// A step runs only when its threshold lies above the stored generation, so 32 gets step 33 and not
// step 32. The slides differ in one point: Slide2 keeps its box inside a Root, Slide1 does not.
TEST(Conv1Frame, Generation32GetsOnlyTheStepOf33) {
  Converted c = Convert("[main]\r\nMinorVersion=32\r\n" + std::string(kBusySlide) +
                        "[Slide2]\r\nobject Container:Root\r\n  object B:Box\r\n  end\r\nend\r\n");
  // Step 33 works on Roots: the loose box of Slide1 is not in one.
  EXPECT_EQ(Key(Block(Sec(c.doc(), u"Slide1"), "Box1"), u"FillMode"), "<none>");
  // The box had no FillMode in the input, so "Solid" is written by the step and not carried over.
  EXPECT_EQ(Key(Block(Sec(c.doc(), u"Slide2"), "Container/B"), u"FillMode"), "Solid");
  EXPECT_NE(Sec(c.doc(), u"dialog_startup"), nullptr);  // step 32 did not run
  // The picture path keeps its drive, folder and letter case, so no earlier step has rewritten it.
  EXPECT_EQ(Key(c.doc(), u"Slide1", u"Picture"), "C:\\Pics\\Beach.JPG");
  EXPECT_EQ(Key(c.doc(), u"main", u"MinorVersion"), "34");
}

// Fitting 1920 x 1080 to 1.333333 keeps the height and gives a width of 1080 * 1.333333 =
// 1439.99964, rounded to 1440. Generation 12 is below threshold 13 and has its stored 800 x 600
// replaced by this size, while generation 17 keeps the stored keys.
TEST(Conv1Frame, FullScreenFrameSize) {
  // Must come before the conversions, because the expected 1440 and 1080 are worked out from this
  // screen size.
  Set3DScreenInfo(nullptr);  // the headless 1920 x 1080 monitor
  struct Case {
    const char* minor;
    const char* width;
    const char* height;
    const char* ratio;
  } cases[] = {
      {"17", "800", "600", "<none>"},   // threshold 13 has passed: nothing rewritten
      {"12", "1440", "1080", "<none>"}, // the screen fitted to 1.333333
  };
  for (const Case& k : cases) {
    Converted c = Convert(std::string("[main]\r\nMinorVersion=") + k.minor +
                          "\r\nopt_scr_full=1\r\nopt_scr_width=800\r\nopt_scr_height=600\r\n");
    EXPECT_EQ(Key(c.doc(), u"main", u"opt_scr_width"), k.width) << k.minor;
    EXPECT_EQ(Key(c.doc(), u"main", u"opt_scr_height"), k.height) << k.minor;
    // The converter works with the fitted width in both cases. For generation 17 this differs from
    // the stored opt_scr_width of 800, so code that needs the frame must use FrameWidth and not
    // the key.
    EXPECT_EQ(c.converter->FrameWidth, 1440) << k.minor;
  }
  // The old ratio goes at threshold 13 even when the size is not from it.
  Converted c = Convert("[main]\r\nMinorVersion=12\r\nopt_scr_ratio=2\r\nopt_scr_width=640\r\nopt_scr_height=480\r\n");
  EXPECT_EQ(Key(c.doc(), u"main", u"opt_scr_ratio"), "<none>");
  // opt_scr_full is absent here, so the stored size stands. The ratio of 2 is dropped without
  // being applied, as it would have turned a height of 480 into a width of 960.
  EXPECT_EQ(Key(c.doc(), u"main", u"opt_scr_width"), "640");
}

// The result is the largest size of the given ratio that fits the screen. A screen wider than the
// ratio keeps its height: 5 x 2 at 1.25 gives a width of 2 * 1.25 = 2.5, which becomes 2. A
// narrower one keeps its width: 1920 x 1080 at 2.0 gives a height of 1920 / 2 = 960.
TEST(Conv1Frame, FitScreenToRatio) {
  struct Case {
    int32_t w, h;
    double ratio;
    int32_t ew, eh;
  } cases[] = {
      {1920, 1080, 1.333333, 1440, 1080}, {1920, 1080, 2.0, 1920, 960}, {1000, 1000, 1.0, 1000, 1000},
      {1920, 1080, 16.0 / 9, 1920, 1080}, {5, 2, 2.5 / 2, 2, 2},  // 2.5 rounds to even
  };
  for (const Case& k : cases) {
    int32_t w = 0, h = 0;
    FitScreenToRatio(k.w, k.h, k.ratio, w, h);
    EXPECT_EQ(w, k.ew) << k.w << "x" << k.h << " " << k.ratio;
    EXPECT_EQ(h, k.eh) << k.w << "x" << k.h << " " << k.ratio;
  }
}

// Generation 10 passes through steps that create GUIDs, so running them again from the source
// would give a different text. Equal output means that a second Convert on the same converter
// reuses the finished result.
TEST(Conv1Frame, ConvertingTwiceGivesTheSameText) {
  const std::string text = "[main]\r\nMinorVersion=10\r\nopt_timerint=3\r\n[Slide1]\r\nobject I:MainImage\r\n"
                           "  ImageName=a.jpg\r\nend\r\n";
  Converted c = Convert(text);
  auto again = MakeRef<TStringStream>();
  ASSERT_TRUE(c.converter->Convert(again.get()));
  EXPECT_EQ(again->Text(), c.text);
  // GUIDs made by the steps are kept, not made anew.
  EXPECT_NE(c.text.find("GUID={"), std::string::npos);
}

TEST(Conv1Frame, ModsFolder) {
  struct Case {
    const char* buttons;
    const char* mods;
  } cases[] = {
      {"C:\\App\\Buttons\\", "C:\\App\\Mods\\"},
      {"Btn\\", "Mods\\"},                 // shorter than 8 characters
      {"/opt/app/Buttons/", "/opt/app/Mods/"},
      {"/opt/app/buttons", "/opt/app/Mods/"},  // no trailing separator: the one it uses
      {"C:\\App\\Themes\\", "C:\\AppMods\\"},  // not "Buttons": the last 8 characters replaced
  };
  for (const Case& k : cases) {
    Converted c = Convert("[main]\r\nMinorVersion=30\r\n", k.buttons);
    EXPECT_EQ(A(c.converter->ModsFolder), k.mods) << k.buttons;
    // The folder is kept and written exactly as supplied, even without a trailing separator. Only
    // the derived Mods path gets one added.
    EXPECT_EQ(A(c.converter->ButtonsFolder), k.buttons);
    EXPECT_EQ(Key(c.doc(), u"main", u"PathToButtons"), k.buttons);
  }
}

TEST(Conv1Frame, EffectSourceAndOldProjectFolder) {
  Converted a = Convert("[main]\r\nMinorVersion=30\r\nProjectFilePath=D:/Show/p.kiv\r\n", "/b/", true);
  EXPECT_TRUE(a.converter->EffectSource);
  // The folder is ProjectFilePath without its file name, with slashes turned into backslashes and
  // the last separator kept. RelocateFileName is given its old folder in this same form. Without
  // the key it is empty.
  EXPECT_EQ(A(a.converter->OldProjectFolder), "D:\\Show\\");
  Converted b = Convert("[main]\r\nMinorVersion=30\r\n", "/b/", false);
  EXPECT_FALSE(b.converter->EffectSource);
  EXPECT_EQ(A(b.converter->OldProjectFolder), "");
}

TEST(Conv1Frame, RelocateFileNameCandidates) {
  // In the order they are tried: the stored path with backslashes, the bare file name beside the
  // new project, and the path relative to the old project folder placed under the new one.
  const char* const candidates[] = {"D:\\Show\\img\\a.jpg", "E:\\New\\a.jpg", "E:\\New\\img\\a.jpg"};
  {
    ProbeScope probe;
    // The probe knows no existing file here, so all three candidates are asked for and the stored
    // name comes back as the fallback.
    EXPECT_EQ(A(RelocateFileName(u"D:/Show/img/a.jpg", u"E:\\New\\p.kiv", u"D:\\Show\\")), "D:\\Show\\img\\a.jpg");
    EXPECT_EQ(probe.asked, std::vector<std::string>(std::begin(candidates), std::end(candidates)));
  }
  for (const char* found : candidates) {
    ProbeScope probe;
    // Just one candidate exists in each round, so the result must be that one, whatever its place
    // in the order.
    probe.existing.insert(found);
    EXPECT_EQ(A(RelocateFileName(u"D:/Show/img/a.jpg", u"E:\\New\\p.kiv", u"D:\\Show\\")), found);
  }
  struct Case {
    const char* name;
    const char* oldFolder;
    const char* c2;  // the third candidate, "" when there is none
  } cases[] = {
      {"D:\\Show\\img\\a.jpg", "", ""},             // no old folder
      {"C:\\Other\\a.jpg", "D:\\Show\\", ""},       // another drive
      {"d:\\show\\img\\a.jpg", "D:\\SHOW\\", "E:\\New\\img\\a.jpg"},  // without case
      {"D:\\Show\\img\\a.jpg", "D:\\Show\\sub\\", "E:\\New\\..\\img\\a.jpg"},
  };
  for (const Case& k : cases) {
    ProbeScope probe;
    RelocateFileName(U(k.name), u"E:\\New\\p.kiv", U(k.oldFolder));
    std::string third = probe.asked.size() > 2 ? probe.asked[2] : "";
    EXPECT_EQ(third, k.c2) << k.name << " in " << k.oldFolder;
  }
}

TEST(Conv1Frame, SlideWalkStopsAtTheFirstGap) {
  std::string text = "[main]\r\nMinorVersion=26\r\n";
  // Leaves out Slide3. AnimColumns=2 makes the step write AnimEnable, so the presence of that key
  // shows which slides the walk reached. Slide4 is a valid section but lies behind the gap.
  for (int n : {1, 2, 4})
    text += "[Slide" + std::to_string(n) + "]\r\nobject Container:Root\r\n  object I:Image\r\n    AnimColumns=2\r\n"
            "  end\r\nend\r\n";
  Converted c = Convert(text);
  EXPECT_EQ(Key(Block(Sec(c.doc(), u"Slide1"), "Container/I"), u"AnimEnable"), "1");
  EXPECT_EQ(Key(Block(Sec(c.doc(), u"Slide2"), "Container/I"), u"AnimEnable"), "1");
  EXPECT_EQ(Key(Block(Sec(c.doc(), u"Slide4"), "Container/I"), u"AnimEnable"), "<none>");
}

TEST(Conv1Frame, MainKeysOfTheFrame) {
  // 18: the acceleration flag goes (its replacement goes again at 26).
  Converted a = Convert("[main]\r\nMinorVersion=17\r\nopt_scr_acceleration=0\r\n");
  EXPECT_EQ(Key(a.doc(), u"main", u"opt_scr_acceleration"), "<none>");
  // 22: the default duration.
  Converted b = Convert("[main]\r\nMinorVersion=21\r\nopt_timerint=7\r\nopt_TimerMs=250\r\nopt_scr_unsharpthreshold=3\r\n");
  // The two parts add up to milliseconds: 7 * 1000 + 250 = 7250. With neither key present the
  // duration is 5000, as checked below.
  EXPECT_EQ(Key(b.doc(), u"main", u"DefDuration"), "7250");
  EXPECT_EQ(Key(b.doc(), u"main", u"opt_timerint"), "<none>");
  EXPECT_EQ(Key(b.doc(), u"main", u"opt_TimerMs"), "<none>");
  EXPECT_EQ(Key(b.doc(), u"main", u"opt_scr_unsharpthreshold"), "<none>");
  Converted d = Convert("[main]\r\nMinorVersion=21\r\n");
  EXPECT_EQ(Key(d.doc(), u"main", u"DefDuration"), "5000");
  // 11: a natural-size object at the top of a full-screen slide.
  Converted e = Convert("[main]\r\nMinorVersion=10\r\nopt_scr_full=1\r\n[Slide1]\r\nobject I:Image\r\n  FitMode=None\r\nend\r\n");
  EXPECT_EQ(Key(e.doc(), u"main", u"opt_scr_fullfixedsize"), "1");
  EXPECT_TRUE(e.converter->FullScreenFixedSize);
  // The same slide without opt_scr_full. The fixed-size flag needs both full-screen mode and the
  // natural-size object, so it is not written here.
  Converted f = Convert("[main]\r\nMinorVersion=10\r\n[Slide1]\r\nobject I:Image\r\n  FitMode=None\r\nend\r\n");
  EXPECT_EQ(Key(f.doc(), u"main", u"opt_scr_fullfixedsize"), "<none>");
}

TEST(Conv1Frame, TimesSection) {
  Converted c = Convert("[main]\r\nMinorVersion=25\r\nopt_slidescount=2\r\nopt_synchpos1=3000\r\nopt_synchpos2=6000\r\n"
                        "opt_synchpos4=1\r\nopt_random=1\r\nstw_show=1\r\nopt_usemusic=1\r\nkept=1\r\n[TIMES]\r\nold=1\r\n");
  TIniList* times = Sec(c.doc(), u"times");
  ASSERT_NE(times, nullptr);
  EXPECT_EQ(A(TIniItem::GetName(times)), "TIMES");  // found without case, not made anew
  EXPECT_EQ(Key(times, u"opt_slidescount"), "2");
  EXPECT_EQ(Key(times, u"opt_synchpos1"), "3000");
  EXPECT_EQ(Key(times, u"opt_synchpos2"), "6000");
  EXPECT_EQ(Key(times, u"opt_synchpos4"), "<none>");  // the walk stops at 3
  EXPECT_EQ(Key(times, u"old"), "1");
  for (const char16_t* gone : {u"opt_slidescount", u"opt_synchpos1", u"opt_random", u"stw_show", u"opt_usemusic"})
    EXPECT_EQ(Key(c.doc(), u"main", gone), "<none>") << A(gone);
  // opt_synchpos3 is missing, so the copying ends there and opt_synchpos4 stays behind in [main].
  // Keys are removed from [main] only as far as the walk came.
  EXPECT_EQ(Key(c.doc(), u"main", u"opt_synchpos4"), "1");
  EXPECT_EQ(Key(c.doc(), u"main", u"kept"), "1");
  // Without [main] keys the count is moved empty and [times] is made.
  Converted d = Convert("[main]\r\nMinorVersion=25\r\n");
  EXPECT_EQ(Key(d.doc(), u"times", u"opt_slidescount"), "");
}
