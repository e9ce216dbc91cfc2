/*
 * Tests the project model mainly by writing through its option paths and reading the raw ini keys
 * back, or the other way round. A path ends in a default value, and its middle part names the key;
 * paths starting with :virt: are views worked out from other keys. Further tests cover new
 * projects, slides with their timing and selection, spoken comments, the resource stores and the
 * recovery file. The program settings, the program data and the virtual folders are shared by the
 * whole process, so a test that sets them has to put them back.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/io/zqFileUtils.h"
#include "documents/ini/tqIni.h"
#include "projects/KivProject.h"
#include "projects/tqKivProgram.h"
#include "tests/projects/KivProjectTestUtil.h"
#include "documents/stores/tqVirtFileResSys.h"
#include "tests/support/TestSupport.h"

namespace {
using namespace kivtest;

// The order of the members matters: the program double is installed before the project is made and
// is taken away only after the project is gone.
struct KivProjectModel : ::testing::Test {
  ProgramDouble program;
  TRefPtr<TKivProject> project = MakeRef<TKivProject>();
  // Asked for anew each time, because some tests replace the project for each case.
  TIniFile* doc() { return project->GetDocument(); }
  std::string Main(const char16_t* key) { return A(TIniFile::ReadString(doc(), u"Main", key, u"<none>")); }
};

TEST_F(KivProjectModel, VirtualDefaultDuration) {
  // With the full option on, the transition is taken off when writing and added when reading: 5000
  // - 2000 stores 3000 and reads 5000 again. The stored value does not go below 2, so 1000 with
  // 999 stores 2 and reads 1001. Values such as 0 and -4 are not stored, and the default of 5000
  // shows through, as 5500 with a transition of 500.
  struct Case {
    bool full;
    int32_t transition;
    std::string written;
    std::string stored;  // DefDuration afterwards
    std::string read;    // virtdefduration afterwards
  } cases[] = {
      {false, 999, "1000", "1000", "1000"}, {true, 999, "1000", "2", "1001"},  {true, 2000, "5000", "3000", "5000"},
      {true, 998, "1000", "2", "1000"},     {true, 997, "1000", "3", "1000"},  {false, 0, "0", "<none>", "5000"},
      {true, 500, "-4", "<none>", "5500"},
  };
  for (const auto& c : cases) {
    // A fresh project for each case, so a refused value cannot be hidden by one stored in the case
    // before.
    project = MakeRef<TKivProject>();
    program.Option(u"sav_showfullslideduration", c.full);
    project->EffectManager->SetDefaultTime(U(std::to_string(c.transition)));
    project->SetOptionString(u":virt:virtdefduration:5000", U(c.written));
    EXPECT_EQ(Main(u"DefDuration"), c.stored) << c.written << " full " << c.full;
    EXPECT_EQ(A(project->GetOptionString(u":virt:virtdefduration:5000")), c.read) << c.written;
  }
}

TEST_F(KivProjectModel, AspectRatioAndColourStyle) {
  // A stored ratio is shown only if it agrees with the screen size: 4-3 stands at 1024x768 but
  // turns to Custom at 1920x1080. Without a stored ratio it is found from the size, and without a
  // size either it is 16-9. A height of 0 gives Custom and must not be divided by.
  struct Case {
    std::string stored, width, height, shown;
  } cases[] = {
      {"", "1920", "1080", "16-9"}, {"", "1000", "1000", "1-1"},  {"", "1000", "700", "Custom"},
      {"4-3", "1920", "1080", "Custom"}, {"4-3", "1024", "768", "4-3"}, {"Custom", "1920", "1080", "Custom"},
      {"16-9-1", "1920", "1080", "Custom"}, {"", "", "", "16-9"}, {"", "1000", "0", "Custom"},
  };
  for (const auto& c : cases) {
    TIniFile::WriteString(doc(), u"Main", u"AspectRatio", U(c.stored));
    TIniFile::WriteString(doc(), u"Main", u"opt_scr_width", U(c.width));
    TIniFile::WriteString(doc(), u"Main", u"opt_scr_height", U(c.height));
    EXPECT_EQ(A(project->GetOptionString(u"::AspectRatio:")), c.shown) << c.stored << " " << c.width << "x" << c.height;
  }
  // The stored number is one higher than the shown one, so 0 is written as 1 and read back as 0.
  // An empty value stays empty below instead of being counted down.
  project->SetOptionInteger(u"::opt_bcolorStyle:0", 0);
  EXPECT_EQ(Main(u"opt_bcolorStyle"), "1");
  EXPECT_EQ(project->GetOptionInteger(u"::opt_bcolorStyle:0"), 0);
  TIniFile::WriteString(doc(), u"Main", u"opt_bcolorStyle", u"");
  EXPECT_EQ(A(project->GetOptionString(u"::opt_bcolorStyle:")), "");
}

TEST_F(KivProjectModel, ScreenModeView) {
  // One number stands for two keys. 0 sets only the full-screen key, 1 and 2 clear it and tell the
  // border apart, and 7 is out of range and writes neither key, so the default of 0 is read.
  struct Case {
    int32_t written;
    std::string full, border;
    int32_t read;
  } cases[] = {{0, "1", "<none>", 0}, {1, "0", "0", 1}, {2, "0", "1", 2}, {7, "<none>", "<none>", 0}};
  for (const auto& c : cases) {
    project = MakeRef<TKivProject>();
    project->SetOptionInteger(u":virt:screenmodevirt:0", c.written);
    EXPECT_EQ(Main(u"opt_scr_full"), c.full) << c.written;
    EXPECT_EQ(Main(u"opt_withoutborder"), c.border) << c.written;
    EXPECT_EQ(project->GetOptionInteger(u":virt:screenmodevirt:0"), c.read) << c.written;
  }
  // The view never reaches the file.
  EXPECT_EQ(TIniFile::FindSection(doc(), u"virt"), nullptr);
}

TEST_F(KivProjectModel, UndoInstallationAndResourcesFolder) {
  TAbstractKivUndo* first = project->GetUndo();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetStateCount(), 0);
  // Setting the undo that is already in place returns null, so the caller is not handed an object
  // that is still in use.
  EXPECT_EQ(project->SetUndo(first), nullptr);
  EXPECT_EQ(project->GetUndo(), first);
  auto other = MakeRef<TDumbUndo>();
  // The replaced undo goes back to the caller. Its OnChange must be cleared, since it could
  // otherwise still call into a project it no longer belongs to.
  TRefPtr<TAbstractKivUndo> old = project->SetUndo(other.get());
  EXPECT_EQ(old.get(), first);
  EXPECT_FALSE(old->OnChange);
  EXPECT_TRUE(other->OnChange);

  // The effect folder follows the resources folder once that is known.
  EXPECT_EQ(project->EffectManager->GetFolder(), u"");
  // Asking for the folder has effects: it creates the directory, remembers it for later calls and
  // passes it on to the effect manager.
  const String folder = project->GetResourcesFolder();
  EXPECT_EQ(project->EffectManager->GetFolder(), folder + u"/Transitions/");
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(DirectoryExists(folder));
  EXPECT_EQ(project->GetResourcesFolder(), folder);
  EXPECT_EQ(project->ResourcesFolder, folder);
  // A named project uses a folder beside its file, trip.kiv giving trip.resources. When the name
  // is cleared, the folder made earlier is used again.
  project->SetFileName(u"/data/shows/trip.kiv");
  EXPECT_EQ(project->GetResourcesFolder(), u"/data/shows/trip.resources");
  project->SetFileName(u"");
  EXPECT_EQ(project->GetResourcesFolder(), folder);
}

TEST_F(KivProjectModel, NewProjectWritesHeaderAndDefaultsInOrder) {
  // The build and the pre-release word enter only the KivVersion line of the header, where 12.0, 3
  // and beta give "12.03 beta". The CreationTool line stays at 12.0.
  program.program.Build = u"3";
  program.program.PreRelease = u"beta";
  project->NewProject(true);
  const std::string file = testsupport::MakeTempDir("np") + "/new.kiv";
  ASSERT_TRUE(doc()->SaveToFile(U(file)));
  const std::string text = testsupport::ReadFile(file);
  const std::string head =
      "\xEF\xBB\xBF[Main]\r\n"
      "filetype=Slideshow project of the Vistrelle authoring program\r\n"
      "CreationTool=Reeltune 12.0\r\n"
      "KivVersion=12.03 beta\r\n"
      "globalversion=1\r\n"
      "minorversion=34\r\n"
      "type=save\r\n"
      "PathToButtons=/opt/buttons/\r\n"
      "DefDuration=5000\r\n"
      "opt_repeat=Close\r\n";
  ASSERT_GE(text.size(), head.size());
  // Compares only the start of the file, but exactly, so the order of the header keys is fixed
  // along with their values.
  EXPECT_EQ(text.substr(0, head.size()), head);
  for (const char* line : {"\r\nopt_bstyle=1\r\n", "\r\nopt_bcolorStyle=1\r\n", "\r\nAspectRatio=\r\n",
                           "\r\nopt_newnavbuttons_count=3\r\nopt_newnavbutton1=home\r\nopt_newnavbutton2=pause\r\n"
                           "opt_newnavbutton3=print\r\nopt_cpbuttons_def_count=4\r\nopt_cpbutton_def1=help\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // The options come in the listed order, the shadows last.
  EXPECT_LT(text.find("\r\nopt_scr_width="), text.find("\r\nopt_bcolorStyle="));
  EXPECT_LT(text.find("\r\nopt_cpbutton_def4="), text.find("\r\nComment_ShadowEnable="));
  EXPECT_LT(text.find("\r\nComment_ShadowEnable="), text.find("\r\nopt_global_ShadowSpreadIndex="));
  EXPECT_EQ(text.find("[Times]"), std::string::npos);
  EXPECT_NE(text.find("[Tracks]"), std::string::npos);
  // The file above was saved through the document, not through the project, so the project still
  // counts as unnamed.
  EXPECT_TRUE(project->FileName.empty());
  // Both values are read through the model: 0 shown for the stored 1.
  EXPECT_EQ(project->GetOptionInteger(u"::opt_bcolorStyle:0"), 0);
}

TEST_F(KivProjectModel, NewProjectTakesItsEffectsFromTheStores) {
  const std::string root = testsupport::MakeTempDir("effstore");
  ForceDirectories(U(root + "/Transitions"));
  // The effect names d1 as its first variant, and the section effect_d1 holds the data of that
  // variant, so the two have to arrive in the project together.
  testsupport::WriteFile(root + "/Transitions/effectstore.ini",
                         "[Main]\r\nobject TheEffect:AnEffect\r\n  time=1200\r\n"
                         "  object dissolve:custom\r\n    key=checked\r\n    checked=0\r\n    slide_1=d1\r\n"
                         "  end\r\nend\r\n[effect_d1]\r\nwho=store\r\n");
  SetVirtualFolders(U(root), 0);
  project->NewProject(true);
  // Cleared at once, so that the second project further down really starts without stores.
  ClearVirtualFolders();
  TEffectProp* dissolve = project->EffectManager->FindEffect(u"dissolve");
  ASSERT_NE(dissolve, nullptr);
  EXPECT_EQ(dissolve->GetCheckState(), ecsAll);
  EXPECT_EQ(TIniFile::ReadString(doc(), u"effect_d1", u"who", u""), u"store");
  EXPECT_EQ(project->EffectManager->GetDefaultTimeText(), u"1200");
  // The default duration of 5000 plus the 1200 taken from the store.
  EXPECT_EQ(project->GetFullDefDuration(), 6200);
  // Without stores the project keeps its own default time.
  auto plain = MakeRef<TKivProject>();
  plain->NewProject(true);
  EXPECT_EQ(plain->EffectManager->FindEffect(u"dissolve"), nullptr);
  EXPECT_EQ(plain->EffectManager->GetDefaultTimeText(), u"2000");
}

// ---- slides ----

TEST_F(KivProjectModel, SlideDurationsRecordTheirFirstTiming) {
  TSlide* a = project->Slides->AddNew();
  TSlide* b = project->Slides->AddNew();
  SetSlideTransition(b->Section(), 1000);
  a->SetDuration(5000);
  EXPECT_EQ(a->SavedDuration, 5000);
  // The full value adds the transition of the slide that follows, 5000 + 1000. Later changes leave
  // both saved values as the first call set them.
  EXPECT_EQ(a->SavedFull, 6000);
  a->SetDuration(4000);
  EXPECT_EQ(a->SavedDuration, 5000);
  EXPECT_EQ(a->SavedFull, 6000);
  b->SetDuration(3000);
  EXPECT_EQ(b->GetStart(), 4000);
  a->SetDuration(2000);
  EXPECT_EQ(b->GetStart(), 2000);

  // With the full-duration option the view adds the next transition, and
  // writing takes it off again; a result of 0 or less changes nothing.
  program.Option(u"sav_showfullslideduration", true);
  // 2000 of its own plus the next slide's 1000. After that transition grows to 2000, writing 1500
  // would give -500 and is ignored, while 4500 gives 2500.
  EXPECT_EQ(a->GetOptionInteger(u":virt:duration:0"), 3000);
  SetSlideTransition(b->Section(), 2000);
  a->SetOptionInteger(u":virt:duration:0", 1500);
  EXPECT_EQ(a->Duration, 2000);
  a->SetOptionInteger(u":virt:duration:0", 4500);
  EXPECT_EQ(a->Duration, 2500);
}

TEST_F(KivProjectModel, TransitionPastTheEndFollowsRepeat) {
  TSlide* a = project->Slides->AddNew();
  project->Slides->AddNew();
  SetSlideTransition(a->Section(), 700);
  TIniFile::WriteString(doc(), u"Main", u"opt_repeat", u"Repeat");
  // With two slides, index 2 lies just past the end. A repeating show goes on with the first slide
  // there, so its 700 is returned; a show that closes has no such transition.
  EXPECT_EQ(project->Slides->GetTransitionTime(2, false), 700);
  EXPECT_EQ(project->Slides->GetTransitionTime(2, true), 0);
  TIniFile::WriteString(doc(), u"Main", u"opt_repeat", u"Close");
  EXPECT_EQ(project->Slides->GetTransitionTime(2, false), 0);
  EXPECT_EQ(project->Slides->GetTransitionTime(-1, false), 0);
}

TEST_F(KivProjectModel, SlideKeyTranslations) {
  TSlide* slide = project->Slides->AddNew();
  // The file keeps words and the view shows numbers. Case does not matter when reading, and stop
  // shows as empty just like a missing word.
  struct EndCase {
    std::string stored, shown;
  } ends[] = {{"Pause", "2"}, {"stop", ""}, {"", ""}, {"LOOP", "3"}, {"timer", "1"}};
  for (const auto& c : ends) {
    TIniList::WriteString(slide->Section(), u"Pers_EndAction", U(c.stored));
    EXPECT_EQ(A(slide->GetOptionString(u"::Pers_EndAction:")), c.shown) << c.stored;
  }
  // Only a number with a word of its own is stored. 7, x and 0 all leave the key empty.
  for (auto [written, stored] : {std::pair{"7", ""}, {"2", "pause"}, {"x", ""}, {"0", ""}}) {
    slide->SetOptionString(u"::Pers_EndAction:", U(written));
    EXPECT_EQ(A(TIniList::ReadString(slide->Section(), u"Pers_EndAction", u"?")), stored) << written;
  }

  TIniObject* root = slide->GetRootObject();
  auto* image = new TIniObject(root, u"Image1", u"Image");
  TIniList::WriteString(image, u"ImageName", u"C:\\pics\\beach.jpg");
  TIniList::WriteString(image, u"ImageIndex", u"1");
  // With no stored name the slide is called after its image, without folder and extension. Writing
  // that same name stores an empty text, so the slide goes on following its image, whereas writing
  // an empty text stores the present name outright.
  TIniList::WriteString(slide->Section(), u"SlideID", u"");
  EXPECT_EQ(slide->GetOptionString(u"::SlideID:"), u"beach");
  slide->SetOptionString(u"::SlideID:", u"beach");
  EXPECT_EQ(TIniList::ReadString(slide->Section(), u"SlideID", u"?"), u"");
  slide->SetOptionString(u"::SlideID:", u"");
  EXPECT_EQ(TIniList::ReadString(slide->Section(), u"SlideID", u"?"), u"beach");
  slide->SetOptionString(u"::SlideID:", u"Harbour");
  EXPECT_EQ(TIniList::ReadString(slide->Section(), u"SlideID", u"?"), u"Harbour");

  slide->SetOptionInteger(u"::bcolorStyle:0", 2);
  EXPECT_EQ(TIniList::ReadString(slide->Section(), u"bcolorStyle", u"?"), u"3");
  EXPECT_EQ(slide->GetOptionInteger(u"::bcolorStyle:0"), 2);
}

TEST_F(KivProjectModel, CurrentSlideAndSelection) {
  for (int i = 0; i < 3; ++i) project->Slides->AddNew();
  project->Slides->GetSlide(2)->SetSelected(true);
  std::vector<int32_t> events;
  // Subscribed after the slides are added and one is selected, so the list holds only what the
  // change of the current slide sends.
  const int32_t id = SubscribeProjectEvents([&](TKivProject*, int32_t code, void*) { events.push_back(code); });
  project->Slides->CurrentIndex = 1;
  // -5 is brought up to slide 0, and the start at 1 makes this a real change. Slide 0 becomes the
  // only selected one, so slide 2 loses its mark.
  project->Slides->SetCurrent(-5, true);
  // The callback writes into a local vector, so it has to be removed before the test ends.
  UnsubscribeProjectEvents(id);
  EXPECT_EQ(project->Slides->GetCurrentIndex(), 0);
  EXPECT_EQ(project->Slides->SelectedCount, 1);
  EXPECT_TRUE(project->Slides->GetSlide(0)->Selected);
  EXPECT_FALSE(project->Slides->GetSlide(2)->Selected);
  EXPECT_EQ(events, (std::vector<int32_t>{peSlideSelection, peCurrentSlide, peSlideSelection}));
  // A silent project sends nothing.
  project->Silent = true;
  int32_t heard = 0;
  const int32_t quiet = SubscribeProjectEvents([&](TKivProject*, int32_t, void*) { ++heard; });
  project->Slides->SelectAll(true);
  UnsubscribeProjectEvents(quiet);
  EXPECT_EQ(heard, 0);
  // Silence stops only the messages; the selection itself is still carried out.
  EXPECT_EQ(project->Slides->SelectedCount, 3);
}

TEST_F(KivProjectModel, SlideCommentKeepsTheRestOfTheMusicBlock) {
  project->NewProject(false);
  TIniObject* music = project->GetMusicObject();
  // Puts a key and a block unknown to the model into the music block. They would be lost if
  // setting a comment wrote the block anew from known values only.
  TIniList::WriteString(music, u"CustomKey", u"kept");
  auto* extra = new TIniObject(music, u"Extra", u"Unknown");
  TIniList::WriteString(extra, u"a", u"b");
  TSlide* a = project->Slides->AddNew();
  TSlide* b = project->Slides->AddNew();
  a->SetDuration(4000);
  b->SetDuration(3000);

  project->Slides->SetSlideComment(1, u"/voice/b.mp3", 2500);
  String name;
  int32_t duration = 0;
  ASSERT_TRUE(project->Slides->GetSlideComment(1, name, duration));
  EXPECT_EQ(name, u"/voice/b.mp3");
  EXPECT_EQ(duration, 2500);
  EXPECT_FALSE(project->Slides->GetSlideComment(0, name, duration));
  // The slide holds only a 38-character link to its sound; the file name is found through the
  // record in the music block.
  EXPECT_EQ(b->GetLinkedAudio().size(), 38u);
  EXPECT_EQ(b->GetOptionString(u":virt:audiofn:"), u"/voice/b.mp3");
  EXPECT_EQ(TIniList::ReadString(music, u"CustomKey", u""), u"kept");
  ASSERT_NE(TIniList::FindObject(music, u"Extra"), nullptr);
  EXPECT_EQ(TIniList::ReadString(TIniList::FindObject(music, u"Extra"), u"a", u""), u"b");

  // Emptied through the view; the rest stays.
  b->SetOptionString(u":virt:audiofn:", u"");
  EXPECT_FALSE(project->Slides->GetSlideComment(1, name, duration));
  EXPECT_EQ(b->GetLinkedAudio(), u"");
  EXPECT_EQ(TIniList::ReadString(music, u"CustomKey", u""), u"kept");

  // Clearing with the linked music drops the tied records only.
  project->Slides->SetSlideComment(0, u"/voice/a.mp3", 1000);
  project->Slides->Clear(false, true);
  EXPECT_EQ(project->Slides->GetCount(), 0);
  EXPECT_EQ(TIniList::ReadString(music, u"CustomKey", u""), u"kept");
  EXPECT_NE(TIniList::FindObject(music, u"Extra"), nullptr);
  // Searches the whole written document, so a record left behind anywhere in it would be found.
  EXPECT_EQ(DocText(doc()).find("a.mp3"), std::string::npos);
}

TEST(ProgReal, AnswersFromTheProgramSettingsAndSetsTheStores) {
  ProgramDouble program;
  const std::string store = testsupport::MakeTempDir("progstore");
  // Each folder holds one file the other lacks, so the resolved path shows which of them was
  // searched.
  const std::string own = testsupport::MakeTempDir("ownres");
  testsupport::WriteFile(own + "/b.png", "own");
  testsupport::WriteFile(store + "/c.png", "store");
  program.program.StoreFolder = U(store);
  TProgramData* before = GetProgData();
  InstallKivProjectModel();
  TProgramData* data = GetProgData();
  ASSERT_NE(dynamic_cast<TProgReal*>(data), nullptr);
  EXPECT_EQ(data->ButtonsFolder(), u"/opt/buttons/");
  EXPECT_EQ(data->VersionText(), u"12.0");
  auto doc = MakeRef<TIniFile>();
  TIniFile::WriteString(doc.get(), u"Main", u"OverlapResourcePath", U(own));
  // Opening a project reads its OverlapResourcePath and searches that folder along with the
  // program's store. Both files are then reached by the same %store% prefix.
  data->ProjectOpened(doc.get());
  EXPECT_EQ(A(ResolveVirtualPath(u"%store%\\b.png")), own + "/b.png");
  EXPECT_EQ(A(ResolveVirtualPath(u"%store%\\c.png")), store + "/c.png");
  ClearVirtualFolders();
  // Puts back what was installed before. If that was already this same object, null is set
  // instead.
  SetProgData(before == data ? nullptr : before);
}

TEST(AutoRecovery, WritesAfterTheIntervalAcrossAClockWrap) {
  ProgramDouble program;
  program.program.EditedFileName = u"/shows/edited.kiv";
  const std::string file = testsupport::MakeTempDir("ar") + "/recovery.kiv";
  auto writer = MakeRef<TAutoRecoveryWriter>(kivtest::U(file));
  // Starts 256 ticks before the 32-bit counter wraps. Adding 420000 brings it to 419744, yet the
  // unsigned difference is still 420000, which is not enough; one tick more is.
  uint32_t now = 0xFFFFFF00u;
  writer->Clock = [&] { return now; };
  auto doc = MakeRef<TIniFile>();
  TIniFile::WriteString(doc.get(), u"Main", u"a", u"1");
  EXPECT_FALSE(writer->Write(doc.get(), false));  // the first call only starts the clock
  now += 420000;                                  // wraps past zero
  EXPECT_FALSE(writer->Write(doc.get(), false));
  now += 1;
  EXPECT_TRUE(writer->Write(doc.get(), false));
  const std::string text = testsupport::ReadFile(file);
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(text.find("[RecoveryData]\r\nIsRecoveredProject=1\r\nOriginalFN=/shows/edited.kiv"), std::string::npos);
  // The recovery section belongs to the written file only. Left in the open document, it would be
  // saved with the user's own project.
  EXPECT_EQ(TIniFile::FindSection(doc.get(), u"RecoveryData"), nullptr);
  // true writes without waiting for the interval, but as the last check shows, it does not get
  // past the option being off.
  EXPECT_TRUE(writer->Write(doc.get(), true));
  program.Option(u"sav_autorecovery", false);
  EXPECT_FALSE(writer->Write(doc.get(), true));
}

}  // namespace
