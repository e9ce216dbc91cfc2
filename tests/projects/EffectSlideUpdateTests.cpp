// Bringing slide transitions up to date: the short route for common
// definitions must leave every document exactly as the general export /
// copy / import route does, and the one-pass slide section search must find
// what the per-slide look-up finds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "documents/ini/tqIniInterfaces.h"
#include "projects/KivEffManager.h"

namespace {

// Parses the literal as UTF-8 straight into a new file, so the cases can hold names and values
// beyond ASCII.
TRefPtr<TIniFile> Doc(const std::string& text) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TIniParserParams params;
  params.SetText(TByteString::FromUtf8(text));
  TIniList::ParseText(doc.get(), params, doc.get());
  return doc;
}

// Takes a list rather than a file, so it serves a whole document as well as a single effect block.
// The bytes come back as written, which makes the comparisons below exact down to item order,
// indentation and line ends.
std::string Written(TIniList* list) {
  TRefPtr<TBytesTextSaver> saver = MakeRef<TBytesTextSaver>();
  list->WriteTo(saver.get(), 0);
  std::vector<uint8_t> bytes = saver->TakeBytes();
  return std::string(bytes.begin(), bytes.end());
}

// Parses the text afresh on each call, so a run by the general route and a run by the short one
// cannot see each other's changes.
std::string Updated(const std::string& text, bool general) {
  TRefPtr<TIniFile> doc = Doc(text);
  auto manager = TRefPtr<TKIVEffectManagerImpl>::Adopt(new TKIVEffectManagerImpl(new TIniEffectManagerData(doc.get())));
  // Has to come before the update. Otherwise both runs would take the manager's default route and
  // comparing them would show nothing.
  manager->SetGeneralSlideUpdate(general);
  manager->UpdateSlideEffects();
  return Written(doc.get());
}

// A project with one definition block and three slides that refer to it.
std::string Project(const std::string& definition, const std::string& slides) {
  // The definitions are spliced into TheEffect of [Main] just before its own end line, so each one
  // must bring its closing end with it. The count of 4 matches the four sections in kSlides.
  return "[Main]\nobject TheEffect:AnEffect\n time=2000\n" + definition + "end\n[Times]\nopt_slidescount=4\n" + slides;
}

// The slides differ in how they stand to a definition of revision 2: slide 1 states no revision,
// slide 2 has the older 1 and writes the name as EFF, slide 3 has the newer 5, and slide 4 carries
// a key of its own and an empty time.
const char* kSlides =
    "[Slide1]\nobject TheEffect:AnEffect\n ref=eff\n time=1000\nend\n"
    "[Slide2]\nobject TheEffect:AnEffect\n ref=EFF\n revision=1\n smoothline=1\n checked=0\nend\n"
    "[Slide3]\nobject TheEffect:AnEffect\n ref=eff\n revision=5\nend\n"
    "[Slide4]\nobject TheEffect:AnEffect\n ref=eff\n a=01\n time=\nend\n";

// The general route serves as the yardstick: no expected text is spelled out, only that both
// routes leave the same bytes for the same input.
TEST(EffectSlideUpdate, ShortRouteLeavesWhatTheGeneralRouteLeaves) {
  struct TCase {
    const char* Name;
    std::string Text;
  };
  // Revision 2 lies between slide 2's 1 and slide 3's 5, so one definition meets both an older and
  // a newer slide.
  const std::string body = "  caption=C\n  revision=2\n";
  // The cases vary the key list, the section fields, the slide_ items, the kind of the definition
  // and its name. Under "equal folded names", eff has revision 2 and EFF has 9, so picking the
  // other definition would also change what happens to slide 3 with its 5. In the case beyond
  // ASCII, whether ſtop answers to STOP depends on how names are folded, and both routes must
  // decide alike.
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
      // Two routes that both did nothing would agree as well, so this shows that the update
      // changed something. The untouched document is parsed and written too, because writing alone
      // already changes line ends and indentation.
      EXPECT_NE(general, Written(Doc(c.Text).get()));
    }
  }
}

// Pins the exact text of one copy, so that a mistake shared by both routes would still show. The
// definition has no slide_ item here, which makes the update add one.
TEST(EffectSlideUpdate, ShortRouteCopyOfTheCommonDefinition) {
  const std::string text =
      Project(" object eff:custom\n  key=checked\n  checked=1\n  revision=2\n end\n", kSlides);
  TRefPtr<TIniFile> doc = Doc(text);
  auto manager = TRefPtr<TKIVEffectManagerImpl>::Adopt(new TKIVEffectManagerImpl(new TIniEffectManagerData(doc.get())));
  manager->UpdateSlideEffects();
  TIniObject* slide1 = TIniList::FindObject(TIniFile::FindSection(doc.get(), u"Slide1"), u"TheEffect");
  ASSERT_NE(slide1, nullptr);
  // The copy keeps the slide block's own name and type. The definition's items come first in their
  // order, then the added slide_1=eff, and last the slide's own ref and time=1000.
  EXPECT_EQ(Written(slide1), "object TheEffect:AnEffect\r\n  key=checked\r\n  checked=1\r\n  revision=2\r\n"
                             "  slide_1=eff\r\n  ref=eff\r\n  time=1000\r\nend\r\n");
  // The newer copy is left alone; the definition got its variant item once.
  TIniObject* slide3 = TIniList::FindObject(TIniFile::FindSection(doc.get(), u"Slide3"), u"TheEffect");
  // A copy would have brought the definition's revision 2, so the 5 shows that this slide was
  // passed over.
  EXPECT_EQ(TIniList::ReadString(slide3, u"revision", u""), u"5");
  // Several slides refer to eff, one of them as EFF, yet slide_1 must stand here once: a later
  // copy has to find the item that the first one added.
  EXPECT_EQ(Written(TIniList::FindObject(manager->GetRootEffect(), u"eff")),
            "object eff:custom\r\n  key=checked\r\n  checked=1\r\n  revision=2\r\n  slide_1=eff\r\nend\r\n");
}

// Slides whose own lines each say something about the copy: after the first
// copy of a definition the later ones take its children as they stand and
// carry the slide's own time and smoothline over, moving the old line when it
// can stand as it is. Every case must leave what the general route leaves.
std::string Slides(const std::vector<std::string>& bodies) {
  // The count is taken from the bodies, and body 0 becomes [Slide1]. The note key before the
  // effect block and the Container block after it would reveal a block that was put back in
  // another place.
  std::string text = "[Times]\nopt_slidescount=" + std::to_string(bodies.size()) + "\n";
  for (size_t i = 0; i < bodies.size(); ++i)
    text += "[Slide" + std::to_string(i + 1) + "]\nnote=n\nobject TheEffect:AnEffect\n" + bodies[i] +
            "end\nobject Container:Root\nend\n";
  return text;
}

// Again compares the two routes, but with bodies chosen per slide, since the later copies are the
// ones that may reuse what the first copy left.
TEST(EffectSlideUpdate, LaterCopiesCarryTheSlidesOwnValues) {
  struct TCase {
    const char* Name;
    std::string Definitions;
    std::vector<std::string> Slides;
  };
  // Already holds slide_1, so this definition needs no item added, unlike those below that lack
  // one.
  const std::string eff = " object eff:custom\n  key=checked\n  checked=1\n  revision=2\n  slide_1=s\n end\n";
  // Stands first in each case and states no revision, so it is copied first, and a following slide
  // that refers to eff meets a definition already copied once.
  const std::string same = " ref=eff\n time=1000\n";
  // Each case puts the slide's own lines in a form that moving a line could get wrong: a name in
  // other case, time given both before and after ref, an empty value, or a block named time beside
  // a key of that name. A lone FF byte is not valid UTF-8, so it shows whether both routes treat
  // raw values alike. Revisions 9, 1 and 2 stand for newer, older and equal to the definition's 2.
  const std::vector<TCase> cases = {
      {"plain", eff, {same, same, same, same}},
      {"name in other case", eff, {same, " ref=eff\n Time=5\n", " ref=eff\n TIME=7\n", " ref=EFF\n tImE=8\n"}},
      {"values beyond ASCII", eff,
       {same, " ref=eff\n time=\xC3\xA4\n", " ref=eff\n time=\xFF\n", " ref=eff\n smoothline=\xE2\x82\xAC\n"}},
      {"repeated and empty", eff,
       {same, " time=1\n ref=eff\n time=2\n", " ref=eff\n time=\n", " time=\n ref=eff\n smoothline=\n"}},
      {"both, in either order", eff,
       {same, " smoothline=2\n time=3\n ref=eff\n", " ref=eff\n time=4\n smoothline=5\n", " smoothline=6\n ref=eff\n"}},
      {"blocks, comments and other keys", eff,
       {same, " ref=eff\n object time:X\n end\n", " ; time=9\n\n ref=eff\n x=1\n time=10\n",
        " ref=eff\n object smoothline\n  time=11\n end\n time=12\n"}},
      {"time a block of the slide and a key", eff,
       {same, " object time:X\n end\n ref=eff\n time=13\n", same}},
      {"definition holds time", " object eff:custom\n  key=checked\n  time=9\n  revision=2\n end\n",
       {same, " ref=eff\n time=14\n", " ref=eff\n", " ref=eff\n Time=15\n"}},
      {"definition holds smoothline",
       " object eff:custom\n  key=checked\n  smoothline=1\n  revision=2\n end\n",
       {same, " ref=eff\n smoothline=0\n time=16\n", " ref=eff\n", same}},
      {"definition key is time", " object eff:custom\n  key=time\n  revision=2\n end\n",
       {same, " ref=eff\n time=17\n", " ref=eff\n time=18\n"}},
      {"definition holds a block",
       " object eff:custom\n  key=checked\n  revision=2\n  object sub:S\n   a=1\n  end\n  b=2\n end\n",
       {same, " ref=eff\n time=19\n", same, " ref=eff\n"}},
      {"two definitions taking turns",
       eff + " object eff2:custom\n  key=other\n  revision=3\n  caption=two\n end\n",
       {same, " ref=eff2\n time=20\n", " ref=EFF2\n", " ref=eff\n smoothline=1\n", " ref=eff2\n time=21\n",
        same}},
      {"newer and older slides between", eff,
       {same, " ref=eff\n revision=9\n time=22\n", " ref=eff\n revision=1\n time=23\n", " ref=eff\n revision=2\n",
        same}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string text =
        "[Main]\nobject TheEffect:AnEffect\n time=2000\n" + c.Definitions + "end\n" + Slides(c.Slides);
    const std::string general = Updated(text, true);
    EXPECT_EQ(Updated(text, false), general);
    // Makes sure the case really led to a copy, as equal results alone would not prove it.
    EXPECT_NE(general, Written(Doc(text).get()));
  }
}

// Slides handled without an entry get one when asked afterwards, over their
// own block and reading what the general route's entries read; an entry
// handed out before the update stays the one the manager gives.
TEST(EffectSlideUpdate, EntriesAskedAfterTheUpdateSeeTheCopies) {
  // Slide 4 has revision 3, newer than eff's 2, so it stays uncopied among copied ones. Slide 3
  // has no time of its own while eff2 holds time=300, and slide 6 sets 50 against it.
  const std::string text = "[Main]\nobject TheEffect:AnEffect\n time=2000\n"
                           " object eff:custom\n  key=checked\n  checked=1\n  revision=2\n end\n"
                           " object eff2:custom\n  key=checked\n  revision=4\n  time=300\n end\nend\n" +
                           Slides({" ref=eff\n time=1000\n", " ref=eff\n time=1100\n", " ref=eff2\n",
                                   " ref=eff\n revision=3\n", " ref=eff\n", " ref=eff2\n time=50\n"});
  // Holds plain values, because the manager and the document behind the entry pointers live only
  // as long as one call of the lambda below.
  struct TEntry {
    String Name;
    int32_t Time;
    TEffectCheckState Check;
  };
  auto entries = [&](bool general, bool holdOne) {
    TRefPtr<TIniFile> doc = Doc(text);
    auto manager =
        TRefPtr<TKIVEffectManagerImpl>::Adopt(new TKIVEffectManagerImpl(new TIniEffectManagerData(doc.get())));
    manager->SetGeneralSlideUpdate(general);
    // Index 4 is the fifth slide. Asking for it before the update makes its entry exist while the
    // update runs, which is the situation the hold run is about.
    TEffectProp* held = holdOne ? manager->GetSlideEffect(0, 4) : nullptr;
    manager->UpdateSlideEffects();
    if (held) {
      // Compares addresses: callers that kept the pointer must not end up with an entry the
      // manager no longer uses.
      EXPECT_EQ(manager->GetSlideEffect(0, 4), held);
    }
    std::vector<TEntry> list;
    for (int32_t i = 0; i < 6; ++i) {
      TEffectProp* e = manager->GetSlideEffect(0, i);
      EXPECT_NE(e, nullptr);
      if (!e) continue;
      TIniList* section = TIniFile::FindSection(doc.get(), u"Slide" + IntToStr(i + 1));
      // The entry must lie over the block that is in the section now. An entry left on a replaced
      // block could still read plausible values, so the address is checked too.
      EXPECT_EQ(e->Block(), TIniList::FindObject(section, u"TheEffect")) << i;
      list.push_back({e->GetName(), e->GetTime(), e->GetCheckState()});
    }
    return list;
  };
  const std::vector<TEntry> general = entries(true, false);
  for (bool hold : {false, true}) {
    const std::vector<TEntry> shortRoute = entries(false, hold);
    // Stops here if the sizes differ, as the loop below indexes both lists by the size of one.
    ASSERT_EQ(shortRoute.size(), general.size());
    for (size_t i = 0; i < general.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(shortRoute[i].Name, general[i].Name);
      EXPECT_EQ(shortRoute[i].Time, general[i].Time);
      EXPECT_EQ(shortRoute[i].Check, general[i].Check);
    }
  }
}

// The per-slide look-up is the yardstick here, so the one-pass search must match it in odd cases
// too, including the ones where no section is found.
TEST(EffectSlideUpdate, SlideSectionsInOnePassMatchTheLookUps) {
  struct TCase {
    const char* Name;
    std::string Sections;
    int32_t Count;
  };
  // The huge numbers would land on real slides if they wrapped: 4294967297 is 2^32 + 1 and would
  // become 1 in 32 bits, while 2147483648 would turn negative. Names such as Slide01 or Slide+4
  // read as numbers but are not spelled the way the look-up spells them.
  const std::vector<TCase> cases = {
      {"plain", "[Slide1]\n[Slide2]\n[Slide3]\n", 3},
      {"case, gaps, beyond the count", "[slide1]\n[SLIDE3]\n[SlIdE9]\n", 4},
      {"last of equal names wins", "[Slide1]\na=1\n[Slide2]\n[sLIDE1]\nb=2\n", 2},
      {"not numbers as written", "[Slide01]\n[Slide0]\n[Slide 2]\n[Slide-3]\n[Slide+4]\n[Slidex]\n[Slide]\n[S]\n", 5},
      {"huge numbers", "[Slide99999999999]\n[Slide4294967297]\n[Slide2147483648]\n", 3},
      {"numbers of several digits", "[Slide10]\n[SLIDE12]\n[slide1]\n[Slide100]\n[Slide1000]\n[Slide01000]\n", 1000},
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
    // The result has one place per slide up to the count, whatever number of sections exists;
    // place i belongs to Slide i + 1.
    ASSERT_EQ(sections.size(), static_cast<size_t>(c.Count));
    for (int32_t i = 0; i < c.Count; ++i) EXPECT_EQ(sections[static_cast<size_t>(i)], data->GetSlideSection(0, i)) << i;
    // The vector still holds the sections of the call before. With 1 as the first argument no
    // slide matches, so none of those old pointers may remain.
    data->GetSlideSections(1, c.Count, sections);
    for (TIniList* s : sections) EXPECT_EQ(s, nullptr);
  }
}

}  // namespace
