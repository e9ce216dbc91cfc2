// Bringing slide transitions up to date: the short route for common
// definitions must leave every document exactly as the general export /
// copy / import route does, and the one-pass slide section search must find
// what the per-slide look-up finds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "documents/ini/tqIniInterfaces.h"
#include "projects/KivEffManager.h"

namespace {

TRefPtr<TIniFile> Doc(const std::string& text) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TIniParserParams params;
  params.SetText(TByteString::FromUtf8(text));
  TIniList::ParseText(doc.get(), params, doc.get());
  return doc;
}

std::string Written(TIniList* list) {
  TRefPtr<TBytesTextSaver> saver = MakeRef<TBytesTextSaver>();
  list->WriteTo(saver.get(), 0);
  std::vector<uint8_t> bytes = saver->TakeBytes();
  return std::string(bytes.begin(), bytes.end());
}

std::string Updated(const std::string& text, bool general) {
  TRefPtr<TIniFile> doc = Doc(text);
  auto manager = TRefPtr<TKIVEffectManagerImpl>::Adopt(new TKIVEffectManagerImpl(new TIniEffectManagerData(doc.get())));
  manager->SetGeneralSlideUpdate(general);
  manager->UpdateSlideEffects();
  return Written(doc.get());
}

// A project with one definition block and three slides that refer to it.
std::string Project(const std::string& definition, const std::string& slides) {
  return "[Main]\nobject TheEffect:AnEffect\n time=2000\n" + definition + "end\n[Times]\nopt_slidescount=4\n" + slides;
}

const char* kSlides =
    "[Slide1]\nobject TheEffect:AnEffect\n ref=eff\n time=1000\nend\n"
    "[Slide2]\nobject TheEffect:AnEffect\n ref=EFF\n revision=1\n smoothline=1\n checked=0\nend\n"
    "[Slide3]\nobject TheEffect:AnEffect\n ref=eff\n revision=5\nend\n"
    "[Slide4]\nobject TheEffect:AnEffect\n ref=eff\n a=01\n time=\nend\n";

TEST(EffectSlideUpdate, ShortRouteLeavesWhatTheGeneralRouteLeaves) {
  struct TCase {
    const char* Name;
    std::string Text;
  };
  const std::string body = "  caption=C\n  revision=2\n";
  const std::vector<TCase> cases = {
      {"one check key", Project(" object eff:custom\n  key=checked\n  checked=1\n  slide_1=x\n" + body + " end\n",
                                kSlides)},
      {"variant item made on first copy",
       Project(" object eff:custom\n  key=checked\n" + body + " end\n", kSlides)},
      {"section field checked",
       Project(" object eff:custom\n  key=checked\n  sectionfield=checked\n  slide_1=x\n" + body + " end\n", kSlides)},
      {"section fields", Project(" object eff:custom\n  key=a\n  sectionfield=a\n  a=11\n  slide_10=p\n  slide_01=q\n" +
                                     body + " end\n",
                                 kSlides)},
      {"key is caption", Project(" object eff:custom\n  key=caption\n  slide_1=x\n" + body + " end\n", kSlides)},
      {"key is group", Project(" object eff:custom\n  key=Group\n  slide_1=x\n" + body + " end\n", kSlides)},
      {"two keys", Project(" object eff:custom\n  key=checked,other\n  slide_1=x\n" + body + " end\n", kSlides)},
      {"no key", Project(" object eff:custom\n  slide_1=x\n" + body + " end\n", kSlides)},
      {"key is time", Project(" object eff:custom\n  key=time\n  slide_1=x\n" + body + " end\n", kSlides)},
      {"definition holds a ref", Project(" object eff:custom\n  key=checked\n  ref=other\n" + body + " end\n", kSlides)},
      {"not custom", Project(" object eff:plain\n  key=checked\n" + body + " end\n", kSlides)},
      {"definition is a reference", Project(" object eff:AnEffect\n  ref=eff2\n" + body + " end\n"
                                            " object eff2:custom\n  key=checked\n  revision=3\n end\n",
                                            kSlides)},
      {"names differing in case and beyond ASCII",
       Project(" object Ärger:custom\n  key=checked\n" + body + " end\n"
               " object ſtop:custom\n  key=checked\n" + body + " end\n",
               "[Slide1]\nobject TheEffect:AnEffect\n ref=äRGER\nend\n"
               "[Slide2]\nobject TheEffect:AnEffect\n ref=STOP\nend\n"
               "[Slide3]\nobject TheEffect:AnEffect\n ref=ärger\n time=5\nend\n"
               "[slide4]\nobject TheEffect:AnEffect\n ref=default\nend\n")},
      {"equal folded names", Project(" object eff:custom\n  key=checked\n" + body + " end\n"
                                     " object EFF:custom\n  key=other\n  revision=9\n end\n",
                                     kSlides)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string general = Updated(c.Text, true);
    EXPECT_EQ(Updated(c.Text, false), general);
    // A definition that is not custom is never copied; every other case
    // copies at least one slide.
    if (std::string(c.Name) != "not custom") {
      EXPECT_NE(general, Written(Doc(c.Text).get()));
    }
  }
}

TEST(EffectSlideUpdate, ShortRouteCopyOfTheCommonDefinition) {
  const std::string text =
      Project(" object eff:custom\n  key=checked\n  checked=1\n  revision=2\n end\n", kSlides);
  TRefPtr<TIniFile> doc = Doc(text);
  auto manager = TRefPtr<TKIVEffectManagerImpl>::Adopt(new TKIVEffectManagerImpl(new TIniEffectManagerData(doc.get())));
  manager->UpdateSlideEffects();
  TIniObject* slide1 = TIniList::FindObject(TIniFile::FindSection(doc.get(), u"Slide1"), u"TheEffect");
  ASSERT_NE(slide1, nullptr);
  EXPECT_EQ(Written(slide1), "object TheEffect:AnEffect\r\n  key=checked\r\n  checked=1\r\n  revision=2\r\n"
                             "  slide_1=eff\r\n  ref=eff\r\n  time=1000\r\nend\r\n");
  // The newer copy is left alone; the definition got its variant item once.
  TIniObject* slide3 = TIniList::FindObject(TIniFile::FindSection(doc.get(), u"Slide3"), u"TheEffect");
  EXPECT_EQ(TIniList::ReadString(slide3, u"revision", u""), u"5");
  EXPECT_EQ(Written(TIniList::FindObject(manager->GetRootEffect(), u"eff")),
            "object eff:custom\r\n  key=checked\r\n  checked=1\r\n  revision=2\r\n  slide_1=eff\r\nend\r\n");
}

TEST(EffectSlideUpdate, SlideSectionsInOnePassMatchTheLookUps) {
  struct TCase {
    const char* Name;
    std::string Sections;
    int32_t Count;
  };
  const std::vector<TCase> cases = {
      {"plain", "[Slide1]\n[Slide2]\n[Slide3]\n", 3},
      {"case, gaps, beyond the count", "[slide1]\n[SLIDE3]\n[SlIdE9]\n", 4},
      {"last of equal names wins", "[Slide1]\na=1\n[Slide2]\n[sLIDE1]\nb=2\n", 2},
      {"not numbers as written", "[Slide01]\n[Slide0]\n[Slide 2]\n[Slide-3]\n[Slide+4]\n[Slidex]\n[Slide]\n[S]\n", 5},
      {"huge numbers", "[Slide99999999999]\n[Slide4294967297]\n[Slide2147483648]\n", 3},
      {"key before sections", "Slide1=x\n[Slide2]\n", 2},
      {"names beyond ASCII", "[Slide1]\n[ſlide2]\n[Slide３]\n[SLİDE1]\n", 3},
      {"no slides", "[Main]\n", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRefPtr<TIniFile> doc = Doc(c.Sections);
    auto data = TRefPtr<TIniEffectManagerData>::Adopt(new TIniEffectManagerData(doc.get()));
    std::vector<TIniList*> sections;
    data->GetSlideSections(0, c.Count, sections);
    ASSERT_EQ(sections.size(), static_cast<size_t>(c.Count));
    for (int32_t i = 0; i < c.Count; ++i) EXPECT_EQ(sections[static_cast<size_t>(i)], data->GetSlideSection(0, i)) << i;
    data->GetSlideSections(1, c.Count, sections);
    for (TIniList* s : sections) EXPECT_EQ(s, nullptr);
  }
}

}  // namespace
