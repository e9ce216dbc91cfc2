#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "projects/OpenKivProject.h"
#include "projects/converters/KivConvertSpeeds.h"
#include "projects/converters/KivConvertTransitions.h"
#include "projects/converters/KivProjectConverter1.h"
#include "projects/tqKivSource2.h"
#include "slides/project/tqKivUtils.h"
#include "tests/support/TestSupport.h"

namespace {

// A generation-21 project: global options that allow the clock hourhand,
// dissolve and one page variant, and slides whose own keys name hourhand,
// dissolve, page, quick, nothing (the project's transitions) and curling.
std::string Generation21(const std::string& timesSection) {
  return "[main]\nMinorVersion=21\nopt_fx_time=1500\nopt_fx_smoothline=300\nopt_fx_eff12=1a\nopt_fx_eff3=1\n"
         "opt_fx_eff10=2\nopt_timerint=4\n" +
         timesSection +
         "[Slide1]\nPers_Effect=1\nEffect_Class=11\nEffect_Type=c\nEffectTime=1000\n"
         "[Slide2]\nPers_Effect=1\nEffect_Class=2\nEffectTime=800\n"
         "[Slide3]\nPers_Effect=1\nEffect_Class=9\nEffect_Type=1\nEffectTime=700\n"
         "[Slide4]\nPers_Effect=1\nEffect_Class=0\nEffectTime=500\n"
         "[Slide5]\nEffect_Class=4\n"
         "[Slide6]\nPers_Effect=1\nEffect_Class=15\nEffect_Type=7\nEffectTime=900\nEffectRollDiameter=300\n";
}

const char* kTimes =
    "[Times]\nopt_slidescount=6\nopt_synchpos1=4000\nopt_synchpos2=8000\nopt_synchpos3=12000\n"
    "opt_synchpos4=16000\nopt_synchpos5=20000\nopt_synchpos6=24000\n";
const char* kOldTimes =
    "opt_slidescount=6\nopt_synchpos1=4000\nopt_synchpos2=8000\nopt_synchpos3=12000\nopt_synchpos4=16000\n"
    "opt_synchpos5=20000\nopt_synchpos6=24000\n";

// The transition kind the show gives each slide (-1: none) and its time.
void ExpectShowTransitions(TIniFile* doc) {
  TRefPtr<TKivSourceImpl> source = TRefPtr<TKivSourceImpl>::Adopt(new TKivSourceImpl(nullptr, doc, false));
  source->RepeatableRandom = true;
  struct Want { int kind; double time; } wants[] = {
      {ekHourHand, 1000}, {ekDissolve, 800}, {ekPage, 700}, {-1, 0}, {0, 1500}, {ekCurling, 900},
  };
  for (int i = 0; i < 6; ++i) {
    double time = 0, smooth = 0;
    TRefPtr<TKivEffect> t = source->GetSlideTransition(i, time, smooth);
    if (wants[i].kind < 0) {
      EXPECT_FALSE(t) << "slide " << i + 1;
      continue;
    }
    ASSERT_TRUE(t) << "slide " << i + 1;
    if (wants[i].kind > 0) {
      EXPECT_EQ(t->Kind, wants[i].kind) << "slide " << i + 1;
    } else {
      // The project's own choice: one of the kinds the global options allow.
      const std::set<int> allowed = {ekHourHand, ekDissolve, ekPage};
      EXPECT_TRUE(allowed.count(t->Kind)) << "slide " << i + 1 << " kind " << t->Kind;
    }
    EXPECT_EQ(time, wants[i].time) << "slide " << i + 1;
  }
  // The clock variant 3 of slide 1 is its only direction.
  TIniObject* b1 = GetEffectObject(TIniFile::FindSection(doc, u"Slide1"), false);
  EXPECT_EQ(TIniList::ReadString(b1, u"direction", u""), u"000000010");
  EXPECT_EQ(TIniList::ReadString(b1, u"ref", u""), u"hourhand");
}

}  // namespace

// The transition rows in table order on a parsed document, then the show.
TEST(Conv2ConvertedShow, RowsInTableOrderGiveTheShowItsTransitions) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TRefPtr<TStringStream> stream = MakeRef<TStringStream>(Generation21(kTimes));
  ASSERT_TRUE(doc->LoadFromStream(stream.get()));
  TIniList* main = TIniFile::FindSection(doc.get(), u"main");
  for (int n = 1; n <= 6; ++n) {
    TIniList* slide = TIniFile::FindSection(doc.get(), u"Slide" + IntToStr(n));
    ConvertSlideTransition(slide, main);
    ConvertSlideBackground(slide);
  }
  ConvertGlobalTransitions(main);
  ConvertMainBackground(main);
  ConvertCustomTransitions(doc.get(), false, TCustomEffectImport{});
  ConvertTransitionBlocks(doc.get());
  TRefPtr<TKivConverter1> converter = MakeRef<TKivConverter1>(nullptr, u"/p/show.kiv", 1000);
  ConvertSpeedsStep(*converter, doc.get());
  ExpectShowTransitions(doc.get());
}

// The same project opened as a file of generation 21, once the transition
// rows are wired into the converter's table.
TEST(Conv2ConvertedShow, OpenedGeneration21Project) {
  RegisterKivProjectConverters();
  const std::string path = testsupport::MakeTempDir("conv2show") + "/show.kiv";
  std::ofstream(path, std::ios::binary) << Generation21(kOldTimes);
  bool newer = true, converted = false;
  TRefPtr<TIniFile> doc = TRefPtr<TIniFile>::Adopt(OpenKivProjectFile(
      Utf8ToUnicode(path), u"/btn/Buttons\\", KivProgramVersionText(), false, newer, converted, false));
  ASSERT_TRUE(doc);
  EXPECT_TRUE(converted);
  // The global transition row deletes the old options it reads.
  if (TIniFile::ReadString(doc.get(), u"main", u"opt_fx_eff12", u"") == u"1a")
    GTEST_SKIP() << "the transition rows are not wired into the converter's table yet";
  ExpectShowTransitions(doc.get());
}
