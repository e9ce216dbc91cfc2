/*
 * Drives the effect manager over INI documents held in memory and checks both its answers and what
 * it writes back. Doc parses a text, Manager puts a manager on that document, and Value reads
 * single keys of the result. Definitions sit as blocks inside the TheEffect object of [Main]; a
 * slide's own TheEffect block points to one of them with "ref". Many queries on a slide's
 * transition are answered from that definition, and some calls add blocks or sections to the
 * document. The store test also works with real files and a global folder setting that it has to
 * clear.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "projects/KivEffManager.h"
#include "documents/stores/tqVirtFileResSys.h"
#include "content/tqKivFileAccessor2.h"
#include "tests/support/TestSupport.h"

namespace {
using namespace testsupport;

String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string A(const String& s) { return UnicodeToUtf8(s); }

// A failed parse is reported but does not stop the test: the document is returned as it stands, so
// later checks may fail as a consequence.
TRefPtr<TIniFile> Doc(const std::string& text) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TRefPtr<TStringStream> stream = MakeRef<TStringStream>(text);
  EXPECT_TRUE(doc->LoadFromStream(stream.get()));
  return doc;
}

// Adopt takes over the reference that comes with the new object, so the returned pointer is the
// manager's owner. The tests keep the document in a variable of their own that outlives the
// manager.
TRefPtr<TKIVEffectManagerImpl> Manager(TIniFile* doc) {
  return TRefPtr<TKIVEffectManagerImpl>::Adopt(new TKIVEffectManagerImpl(new TIniEffectManagerData(doc)));
}

// Gives "" for an absent key as well as for an empty one, so an expected "" does not tell the two
// apart.
std::string Value(TIniList* list, const std::string& key) { return A(TIniList::ReadString(list, U(key), u"")); }

// A custom effect "cust" with two choice fields and variant items for a few
// of its six variants.
const char* kCustom =
    "[Main]\n"
    "object TheEffect:AnEffect\n"
    "  time=1500\n"
    "  object cust:custom\n"
    "    caption=Custom\n"
    "    key=a,b\n"
    "    sectionfield=a,b\n"
    "    a=101\n"
    "    b=11\n"
    "    slide_100_01=v1\n"
    "    slide_010_01=v3\n"
    "    userprops=2\n"
    "    prop1=name:Speed;id:speed\n"
    "    prop2=id:a\n"
    "    speed=7\n"
    "    bstyle=3\n"
    "  end\n"
    "end\n"
    "[Times]\nopt_slidescount=2\n"
    "[Slide1]\n"
    "object TheEffect:AnEffect\n"
    "  ref=cust\n"
    "  time=\n"
    "end\n"
    "[Slide2]\n";

}  // namespace

TEST(EffectManager, StandardEntriesAndRoot) {
  TRefPtr<TIniFile> empty = MakeRef<TIniFile>();
  auto m = Manager(empty.get());
  // An empty document still offers three standard entries. They can be reached by index and by
  // name in any letter case, yet IndexOfEffect gives -1 for them because it counts only what the
  // document defines.
  EXPECT_EQ(m->GetEffectCount(), 3);
  EXPECT_EQ(A(m->GetEffect(0)->GetName()), "default");
  EXPECT_EQ(A(m->GetEffect(1)->GetName()), "defowntime");
  EXPECT_EQ(A(m->GetEffect(2)->GetName()), "quick");
  EXPECT_EQ(m->GetEffect(3), nullptr);
  EXPECT_EQ(m->GetEffect(-1), nullptr);
  EXPECT_EQ(TIniFile::ReadInteger(empty.get(), u"Main", u"time", -1), -1);  // the key is in the block
  EXPECT_EQ(m->GetDefaultTime(), 2000);
  EXPECT_EQ(A(m->FindEffect(u"QUICK")->GetValue(u"group")), "GroupBasic");
  EXPECT_EQ(m->FindEffect(u"nothing"), nullptr);
  EXPECT_EQ(m->IndexOfEffect(u"default"), -1);
  EXPECT_FALSE(m->HasCheckedEffect());

  // A "quick" block in the document replaces the standard entry instead of adding a fourth. It
  // takes index 0, and the two remaining standard entries move behind it.
  auto withQuick = Doc("[Main]\nobject TheEffect:AnEffect\n object quick:quick\n end\nend\n");
  auto q = Manager(withQuick.get());
  EXPECT_EQ(q->GetEffectCount(), 3);
  EXPECT_EQ(q->IndexOfEffect(u"Quick"), 0);
  EXPECT_EQ(A(q->GetEffect(1)->GetName()), "default");
  EXPECT_EQ(A(q->GetEffect(2)->GetName()), "defowntime");

  // The identifier ends in a decimal number that starts at position 39 and grows by one per
  // manager. Making one more manager anywhere between m and this one would change the expected
  // difference of 2.
  auto other = Manager(empty.get());
  EXPECT_EQ(other->Identifier().size() > 39, true);
  int32_t a = std::stoi(A(m->Identifier().substr(39)));
  int32_t b = std::stoi(A(other->Identifier().substr(39)));
  EXPECT_EQ(b - a, 2);  // "q" was made between them
}

// A reference-class block standing among the definitions, naming itself or
// another such block: every query through it answers as for a missing
// definition instead of following the names for ever.
TEST(EffectManager, ReferenceBlocksAmongTheDefinitionsAreNoDefinitions) {
  testsupport::ExpectEndsWithin(10, "queries through reference blocks that name each other", [] {
    auto doc = Doc(
        "[Main]\nobject TheEffect:AnEffect\n"
        " object e:AnEffect\n  ref=e\n end\n"
        " object f:AnEffect\n  ref=g\n end\n"
        " object g:AnEffect\n  ref=f\n end\n"
        "end\n"
        "[Times]\nopt_slidescount=2\n"
        "[Slide1]\nobject TheEffect:AnEffect\n ref=e\nend\n"
        "[Slide2]\nobject TheEffect:AnEffect\n ref=f\nend\n");
    auto m = Manager(doc.get());
    for (int32_t s = 0; s < 2; ++s) {
      TEffectProp* r = m->GetSlideEffect(0, s);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->Definition(), nullptr);
      // With no definition to ask, the kind is the name in the slide's own "ref". Slide 2 says
      // ref=f and f says ref=g, and the answer is "f", so the chain is not followed even one step.
      EXPECT_EQ(A(r->GetKind()), s == 0 ? "e" : "f");
      EXPECT_EQ(r->GetStdIndex(), 2);
      // The results of these calls are not compared; what counts is that they return within the
      // limit.
      r->GetKeys();
      r->GetTime();
    }
    for (int32_t i = 0; i < m->GetEffectCount(); ++i) {
      TEffectProp* e = m->GetEffect(i);
      ASSERT_TRUE(e);
      // The list also holds real definitions, such as the standard entries, and these have nothing
      // to follow.
      if (!e->IsReference()) continue;
      EXPECT_EQ(e->Definition(), nullptr);
      e->GetKind();
      e->GetStdIndex();
    }
  });
}

TEST(EffectManager, SlideTransitions) {
  auto doc = Doc(kCustom);
  auto m = Manager(doc.get());
  // [Slide2] has no TheEffect block in the text. Asking for its transition creates one with
  // ref=default, so this call must come before the document is read below.
  TEffectProp* s2 = m->GetSlideEffect(0, 1);
  ASSERT_TRUE(s2);
  EXPECT_TRUE(s2->IsReference());
  EXPECT_EQ(Value(TIniList::FindObject(TIniFile::FindSection(doc.get(), u"Slide2"), u"TheEffect"), "ref"), "default");
  EXPECT_EQ(m->GetSlideEffect(0, 1), s2);  // cached
  // Only show 0 exists, and its slides run from 0 to 1. For slide -1 there is no transition
  // object, but the time query still answers with the 1500 of the [Main] block.
  EXPECT_EQ(m->GetSlideEffect(1, 0), nullptr);
  EXPECT_EQ(m->GetSlideEffect(0, 2), nullptr);
  EXPECT_EQ(m->GetSlideEffect(0, -1), nullptr);
  EXPECT_EQ(m->GetSlideEffectTime(0, -1), 1500);

  TEffectProp* s1 = m->GetSlideEffect(0, 0);
  // Kind and caption come from the definition behind the reference: cust has the class "custom".
  // An empty "time=" on the slide counts as 0 and does not fall back to 1500.
  EXPECT_EQ(A(s1->GetKind()), "custom");
  EXPECT_EQ(A(s1->GetValue(u"caption")), "Custom");
  EXPECT_EQ(s1->GetTime(), 0);  // present but empty
  EXPECT_EQ(s1->GetStdIndex(), -1);
  // "default" takes the default time only while some effect is checked.
  EXPECT_TRUE(m->HasCheckedEffect());
  EXPECT_EQ(s2->GetTime(), 1500);
  // "cust" is the only checked effect here. Clearing it changes the answer of the s2 object
  // already at hand, so the time is worked out at each call and not kept.
  m->FindEffect(u"cust")->SetCheckState(ecsNone);
  EXPECT_EQ(s2->GetTime(), 0);
}

TEST(EffectManager, Variants) {
  auto doc = Doc(kCustom);
  auto m = Manager(doc.get());
  TEffectProp* e = m->FindEffect(u"cust");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->IsReference());
  // The count is the product of the lengths of the choice texts, picked or not: "101" has 3
  // choices and "11" has 2, so 3 * 2 = 6.
  EXPECT_EQ(e->GetVariantCount(), 6);
  // The last field runs fastest: index = choice of a * 2 + choice of b. Index 1 is a's choice 0
  // with b's choice 1, written 100_01; index 3 is 010_01. Index 2 would be 010_10, which has no
  // item, and 6 is past the end.
  EXPECT_EQ(A(TIniItem::GetName(e->GetVariantItem(1))), "slide_100_01");
  EXPECT_EQ(A(TIniItem::GetName(e->GetVariantItem(3))), "slide_010_01");
  EXPECT_EQ(e->GetVariantItem(2), nullptr);
  EXPECT_EQ(e->GetVariantItem(6), nullptr);
  // A variant is checked when its choice is picked in both fields. In a=101 choices 0 and 2 are
  // picked and in b=11 both are, which gives 0, 1, 4 and 5. Variants 2 and 3 need a's choice 1,
  // which is "0".
  struct Case { int32_t index; bool checked; } cases[] = {{0, true}, {1, true}, {2, false}, {3, false},
                                                           {4, true}, {5, true}, {6, false}, {-1, false}};
  for (const Case& c : cases) EXPECT_EQ(e->IsVariantChecked(c.index), c.checked) << c.index;

  // Only checked variants with an item are exported. Of 0, 1, 4 and 5 just variant 1 has one,
  // "v1"; variant 3 has the item "v3" but is not checked.
  TEffectProp::TPropList props;
  e->ExportProps(props);
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(A(props[u"v1"]), "1");

  // The variant slide is made on demand, and the copy gets the user
  // properties (not the section fields) and the background.
  TRefPtr<TIniList> slide = TRefPtr<TIniList>::Adopt(e->BuildVariantSlide(1));
  ASSERT_TRUE(slide);
  TIniList* section = TIniFile::FindSection(doc.get(), u"effect_v1");
  ASSERT_TRUE(section);
  EXPECT_EQ(Value(section, "CoverMode"), "1");
  EXPECT_EQ(TObjectList::GetCount(TIniList::FindObject(section, u"Root")->Objects()), 2);
  TIniList* root = TIniList::FindObjectOfClass(slide.get(), u"Root", u"Container");
  ASSERT_TRUE(root);
  // "prop1" has the id "speed", so the definition's speed=7 is written to the Root of the copy
  // under that id. The id of "prop2" is "a", which is a section field.
  EXPECT_EQ(Value(root, "speed"), "7");
  EXPECT_EQ(Value(root, "prop2"), "");
  // The background goes on the slide itself, not on its Root. bstyle is taken from the definition;
  // the color and the screen width are set nowhere in the text and are defaults.
  EXPECT_EQ(Value(slide.get(), "bstyle"), "3");
  EXPECT_EQ(Value(slide.get(), "bcolor1"), "16711680");
  EXPECT_EQ(Value(slide.get(), "opt_scr_width"), "1920");
  EXPECT_EQ(Value(section, "bstyle"), "");  // the document's section is untouched

  auto plain = Doc("[Main]\nobject TheEffect:AnEffect\n object c2:custom\n  sectionfield=checked\n  key=checked\n  checked=1\n end\nend\n");
  auto pm = Manager(plain.get());
  TEffectProp* c2 = pm->FindEffect(u"c2");
  // One field with one choice makes one variant. The text has no slide item for it, so the first
  // request adds one whose value is the effect's own name.
  EXPECT_EQ(c2->GetVariantCount(), 1);
  EXPECT_EQ(A(TIniItem::GetString(c2->GetVariantItem(0))), "c2");  // made on first ask
  EXPECT_TRUE(c2->IsVariantChecked(0));
  EXPECT_EQ(pm->FindEffect(u"quick")->GetVariantCount(), 0);

  auto empty = Doc("[Main]\nobject TheEffect:AnEffect\n object c3:custom\n  sectionfield=a\n  a=\n end\nend\n");
  // An empty choice text has no choices, which makes the product 0. The temporary manager lives
  // until the end of the full expression, long enough for this one query.
  EXPECT_EQ(Manager(empty.get())->FindEffect(u"c3")->GetVariantCount(), 0);

  // Choice texts asking for more variants than anyone could pick from read
  // as none, so that walking them cannot hang.
  testsupport::ExpectEndsWithin(10, "walking the variants of huge choice texts", [] {
    // Two texts of 100 choices would give 100 * 100 = 10000 variants. That is over the limit, so
    // the count is 0 and the export finds nothing to walk.
    const std::string wide(100, '1');
    auto huge = Doc("[Main]\nobject TheEffect:AnEffect\n object c4:custom\n  key=a,b\n  sectionfield=a,b\n  a=" +
                    wide + "\n  b=" + wide + "\n end\nend\n");
    auto hm = Manager(huge.get());
    EXPECT_EQ(hm->FindEffect(u"c4")->GetVariantCount(), 0);
    TEffectProp::TPropList props2;
    hm->FindEffect(u"c4")->ExportProps(props2);
    EXPECT_TRUE(props2.empty());
  });
}

TEST(EffectManager, CheckStates) {
  struct Case { const char* before; TEffectCheckState state; const char* after; } cases[] = {
      {"011", ecsSingle, "010"}, {"000", ecsSingle, "100"}, {"", ecsSingle, "1"},
      {"010", ecsAll, "111"},    {"110", ecsNone, "000"},   {"111", ecsAll, "111"},
  };
  // ecsSingle keeps the first picked choice, so "011" becomes "010". With none picked it picks the
  // first: "000" becomes "100", and an empty text grows to "1". ecsAll and ecsNone fill the text
  // and keep its length.
  for (const Case& c : cases) {
    auto doc = Doc(std::string("[Main]\nobject TheEffect:AnEffect\n object e:custom\n  key=checked\n  checked=") +
                   c.before + "\n end\nend\n");
    auto m = Manager(doc.get());
    TEffectProp* e = m->FindEffect(u"e");
    e->SetCheckState(c.state);
    EXPECT_EQ(A(e->GetValue(u"checked")), c.after) << c.before;
  }
  // When every choice is picked the state is ecsAll, even for a text of one choice; ecsSingle
  // needs an unpicked choice beside the picked one.
  EXPECT_EQ(ChoiceTextState(u""), ecsNone);
  EXPECT_EQ(ChoiceTextState(u"01"), ecsSingle);
  EXPECT_EQ(ChoiceTextState(u"11"), ecsAll);

  // Without keys "checked" is a plain flag.
  auto doc = Doc("[Main]\nobject TheEffect:AnEffect\n object f:fade\n  checked=0\n end\nend\n");
  auto m = Manager(doc.get());
  TEffectProp* f = m->FindEffect(u"f");
  EXPECT_EQ(f->GetCheckState(), ecsNone);
  // A plain flag has a single choice, so setting ecsSingle picks all there is and reads back as
  // ecsAll.
  f->SetCheckState(ecsSingle);
  EXPECT_EQ(f->GetCheckState(), ecsAll);
}

TEST(EffectManager, DefOwnTimeAndRename) {
  auto doc = Doc(
      "[Main]\nobject TheEffect:AnEffect\n time=900\n object f:fade\n  checked=1\n  caption=Fade\n end\nend\n"
      "[Times]\nopt_slidescount=2\n"
      "[Slide1]\nobject TheEffect:AnEffect\n ref=defowntime\nend\n"
      "[Slide2]\nobject TheEffect:AnEffect\n ref=f\n time=abc\nend\n");
  auto m = Manager(doc.get());
  TEffectProp* s1 = m->GetSlideEffect(0, 0);
  // "defowntime" gives the slide a time of its own: the block has no time in the text, but after
  // this call it holds the 900 of the [Main] block.
  EXPECT_EQ(s1->GetTime(), 900);
  EXPECT_EQ(Value(s1->Block(), "time"), "900");
  EXPECT_EQ(s1->GetStdIndex(), 1);
  TEffectProp* s2 = m->GetSlideEffect(0, 1);
  // A time that is not a number counts as 0.
  EXPECT_EQ(s2->GetTime(), 0);
  // Renaming through a slide's reference renames the definition itself and changes its kind from
  // "fade" to "wipe". The slide's reference follows, so s2 still finds the caption.
  s2->Rename(u"wipe", u"wipe");
  EXPECT_EQ(m->IndexOfEffect(u"wipe"), 0);
  EXPECT_EQ(m->IndexOfEffect(u"f"), -1);
  EXPECT_TRUE(s2->IsReference());
  EXPECT_EQ(A(s2->GetKind()), "wipe");
  EXPECT_EQ(A(s2->GetValue(u"caption")), "Fade");
  // Writing through the reference lands in the definition, where every other user of "wipe" sees
  // it.
  s2->SetValue(u"caption", u"Wipe");
  EXPECT_EQ(A(m->FindEffect(u"wipe")->GetValue(u"caption")), "Wipe");
  EXPECT_TRUE(m->DeleteEffect(m->FindEffect(u"wipe")));
  EXPECT_EQ(m->GetEffectCount(), 3);
  // The name is gone by now, so FindEffect gives null and DeleteEffect answers false. The three
  // entries still counted are the standard ones.
  EXPECT_FALSE(m->DeleteEffect(m->FindEffect(u"wipe")));
}

TEST(EffectManager, Synchronize) {
  const std::string project =
      "[Main]\nobject TheEffect:AnEffect\n object e:custom\n  key=checked\n  checked=1\n  revision=%P\n"
      "  slide_1=pe\n  caption=P\n end\nend\n[effect_pe]\nwho=project\n";
  const std::string store =
      "[Main]\nobject TheEffect:AnEffect\n object e:custom\n  key=checked\n  checked=1\n  revision=%S\n"
      "  slide_1=se\n  caption=S\n end\nend\n[effect_se]\nwho=store\n";
  // Each text holds one mark, %P or %S, and its two characters are replaced by the revision. The
  // project text is filled from p; the store text is called with a null p and takes s.
  auto fill = [](std::string t, const char* p, const char* s) {
    t.replace(t.find("%P") != std::string::npos ? t.find("%P") : t.find("%S"), 2, p ? p : s);
    return t;
  };
  // The result tells which side was updated: 2 for the store, 1 for the project, 0 for neither.
  // Revisions compare as numbers, so "2" equals "2.0", and "x" against an empty one is no
  // difference either. On 0 both captions stay.
  struct Case { const char* p; const char* s; int32_t bits; const char* pCaption; const char* sCaption; } cases[] = {
      {"3", "2", 2, "P", "P"}, {"1", "2", 1, "S", "S"}, {"2", "2.0", 0, "P", "S"}, {"x", "", 0, "P", "S"}};
  for (const Case& c : cases) {
    auto pd = Doc(fill(project, c.p, nullptr));
    auto sd = Doc(fill(store, nullptr, c.s));
    auto pm = Manager(pd.get());
    auto sm = Manager(sd.get());
    EXPECT_EQ(TKIVEffectManagerImpl::SynchronizeEffects(pm.get(), sm.get()), c.bits) << c.p;
    EXPECT_EQ(A(pm->FindEffect(u"e")->GetValue(u"caption")), c.pCaption) << c.p;
    EXPECT_EQ(A(sm->FindEffect(u"e")->GetValue(u"caption")), c.sCaption) << c.p;
    if (c.bits == 2) {
      // The store's copy ends up unchecked although both texts say checked=1. The section named by
      // slide_1 travels with the definition, so the store gains effect_pe.
      EXPECT_EQ(sm->FindEffect(u"e")->GetCheckState(), ecsNone);
      EXPECT_EQ(Value(TIniFile::FindSection(sd.get(), u"effect_pe"), "who"), "project");
    }
    if (c.bits == 1) {
      EXPECT_EQ(pm->FindEffect(u"e")->GetCheckState(), ecsAll);  // kept
      EXPECT_EQ(Value(TIniFile::FindSection(pd.get(), u"effect_se"), "who"), "store");
    }
  }
}

TEST(EffectManager, StoresInEffectsFolder) {
  // "%effects%" is the "Transitions" folder of the virtual store folders.
  const std::string store = MakeTempDir("store");
  const std::string dir = store + "/Transitions";
  mkdir(dir.c_str(), 0755);
  // The folders are global and must be set before the store names are asked for, since those names
  // are built from them.
  SetVirtualFolders(U(store), 0);
  EXPECT_EQ(A(TKIVEffectManagerImpl::GetUserEffectStoreFileName()), dir + "/effectuser.ini");
  EXPECT_EQ(A(TKIVEffectManagerImpl::GetEffectStoreFileName()), dir + "/effectstore.ini");

  auto pd = Doc("[Main]\nobject TheEffect:AnEffect\n object e:fade\n  revision=3\n  checked=1\n end\nend\n");
  auto pm = Manager(pd.get());
  // No store files: nothing changes and none is created.
  pm->SynchronizeWithStores();
  EXPECT_FALSE(FileExists(dir + "/effectuser.ini"));

  const std::string older = "[Main]\nobject TheEffect:AnEffect\n object e:fade\n  revision=2\n end\nend\n";
  // Both stores start with the same older revision 2 against the project's 3. Only the user store
  // takes the newer definition; the other file must stay the same to the byte.
  WriteFile(dir + "/effectuser.ini", older);
  WriteFile(dir + "/effectstore.ini", older);
  pm->SynchronizeWithStores();
  EXPECT_NE(ReadFile(dir + "/effectuser.ini").find("revision=3"), std::string::npos);
  EXPECT_EQ(ReadFile(dir + "/effectstore.ini"), older);
  // Later tests in the same process would otherwise see this temporary folder. The checks above
  // are EXPECTs, which do not return early, so a failed one still leads here.
  ClearVirtualFolders();
}

TEST(EffectManager, ApplyEffectToSlide) {
  auto src = Doc(kCustom);
  auto sm = Manager(src.get());
  auto dst = Doc("[Main]\nobject TheEffect:AnEffect\nend\n[Times]\nopt_slidescount=1\n[Slide1]\n");
  auto dm = Manager(dst.get());
  // The source transition is only a reference, so its definition has to be copied too: "cust"
  // becomes the target's first definition and the slide refers to it there.
  dm->ApplyEffectToSlide(0, 0, sm->GetSlideEffect(0, 0), true);
  EXPECT_EQ(dm->IndexOfEffect(u"cust"), 0);
  TEffectProp* r = dm->GetSlideEffect(0, 0);
  EXPECT_EQ(A(r->GetName()), "cust");
  EXPECT_EQ(A(r->GetKind()), "custom");
  EXPECT_NE(r->GetCheckState(), ecsNone);

  // A reference to a missing definition becomes the source's "default".
  auto lost = Doc("[Main]\nobject TheEffect:AnEffect\nend\n[Times]\nopt_slidescount=1\n"
                  "[Slide1]\nobject TheEffect:AnEffect\n ref=gone\nend\n");
  auto lm = Manager(lost.get());
  // This target has no [Main] section and no transition on its slide, and applying the effect must
  // still work.
  auto d2 = Doc("[Times]\nopt_slidescount=1\n[Slide1]\n");
  auto dm2 = Manager(d2.get());
  dm2->ApplyEffectToSlide(0, 0, lm->GetSlideEffect(0, 0), false);
  EXPECT_EQ(A(dm2->GetSlideEffect(0, 0)->GetName()), "default");
  EXPECT_EQ(dm2->IndexOfEffect(u"default"), -1);  // standard: nothing copied in
}

TEST(EffectManager, DataSource) {
  TEffectManagerData* raw = nullptr;
  auto doc = Doc("[Main]\nopt_repeat=0\nopt_scr_width=640\n[Times]\nopt_slidescount=x\n");
  auto m = Manager(doc.get());
  raw = m->Data();
  int32_t show = -5, slide = -5;
  struct Case { const char* name; bool ok; int32_t slide; } cases[] = {
      {"Slide3", true, 2}, {"slide", true, -1}, {"SLIDEx", true, -1}, {"Slid", false, -5}, {"effect_1", false, -5}};
  for (const Case& c : cases) {
    // The -5 shows whether the call wrote the index. Without this reset "Slid" would see the -1
    // left by "SLIDEx" instead of an untouched value.
    slide = -5;
    // Any name that starts with "slide", in any letter case, is accepted. The number is turned
    // into an index from 0, so "Slide3" gives 2, and a missing or unreadable number counts as 0
    // and gives -1.
    EXPECT_EQ(raw->ParseSlideSectionName(U(c.name), show, slide), c.ok) << c.name;
    EXPECT_EQ(slide, c.slide) << c.name;
  }
  // A slide count that is not a number reads as 0. The width comes from [Main], while the absent
  // height falls back to 1080.
  EXPECT_EQ(m->GetSlideCount(0), 0);
  EXPECT_EQ(m->GetScreenWidth(), 640);
  EXPECT_EQ(m->GetScreenHeight(), 1080);
  // With opt_repeat=0 the show goes round, so there is a next slide even for index 5 of a show
  // with no slides.
  EXPECT_TRUE(raw->HasNextSlide(0, 5));
  // A missing opt_repeat reads as 2 here: no slide after the last.
  auto once = Doc("[Times]\nopt_slidescount=2\n");
  auto om = Manager(once.get());
  EXPECT_TRUE(om->Data()->HasNextSlide(0, 0));
  EXPECT_FALSE(om->Data()->HasNextSlide(0, 1));
}
