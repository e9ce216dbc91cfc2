/*
 * Checks the rewriting of old transition settings held in ini text. Flat keys of [main] and of
 * slides first become a TheEffect block with comma-packed strings, custom effect files become
 * effect_ sections named by GUID, and a later step unpacks the strings into one block per kind
 * plus a ref on each slide. The tests parse a small text, call a conversion step on its sections
 * and read the keys back, so they exercise the steps separately as well as in sequence. Expected
 * flag positions come from a table built here and shared by the global and the slide test. Order
 * matters between steps: slides look up old keys in [main] that the global step deletes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "projects/converters/KivConvertTransitions.h"
#include "slides/project/tqKivUtils.h"
#include "tests/support/TestSupport.h"

namespace {

String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string A(const String& s) { return UnicodeToUtf8(s); }

// A failed load is reported with EXPECT, which does not stop the test, so the document comes back
// either way. Callers work with raw section and block pointers taken from it and have to hold the
// returned reference while they use them.
TRefPtr<TIniFile> Parse(const std::string& text) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TRefPtr<TStringStream> stream = MakeRef<TStringStream>(text);
  EXPECT_TRUE(doc->LoadFromStream(stream.get()));
  return doc;
}

TIniList* Section(TIniFile* doc, const char* name) { return TIniFile::FindSection(doc, U(name)); }
std::string Get(const TIniList* list, const char* key, const char* def = "<none>") {
  return A(TIniList::ReadString(list, U(key), U(def)));
}
bool Has(const TIniList* list, const char* key) { return TIniList::FindValue(list, U(key)) != nullptr; }
TIniObject* Effect(TIniList* list) { return GetEffectObject(list, false); }
// Puts a TheEffect block into a section that has none, by passing the section to the constructor.
// The caller keeps no ownership and later finds the block again through Effect.
TIniObject* AddBlockForTest(TIniList* list) { return new TIniObject(list, u"TheEffect", u"AnEffect"); }

// Splits at each comma and keeps empty fields, so n commas give n + 1 fields: "0,,," gives "0" and
// three empty strings, and "01000000" gives a single field. There is no quoting, so a file name
// with a comma would be cut apart.
std::vector<std::string> Fields(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ',') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last field has no comma after it, so it is added here, even when empty. An empty input
  // therefore gives one empty field, not an empty vector.
  out.push_back(cur);
  return out;
}

// Collects the debug log's lines while it lives.
struct LogCapture {
  std::vector<std::string> Lines;
  // Installs a log whose output handler writes into this object. The handler holds the this
  // pointer, so a capture must stay where it was built and must not be copied or moved while it is
  // installed.
  LogCapture() {
    TLog* log = new TLog();
    log->Output = [this](const String& text) { Lines.push_back(A(text)); };
    SetDebugLog(log);
  }
  // Puts back the default log, not the one that was active before. Captures therefore must not be
  // nested: the end of an inner one would silence the outer.
  ~LogCapture() { SetDefaultDebugLog(); }
  // Looks for the text within single lines; a text spread over two logged lines is not found.
  bool Contains(const std::string& part) const {
    for (const std::string& l : Lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

// Where one source flag stands: its kind, its action position (-1: none)
// and its direction position. Written from the flag-order tables.
struct FlagPlace {
  // The number in opt_fx_effN. A slide's Effect_Class for the same effect is one lower.
  int key;
  // The character that selects the variant, both in the value of opt_fx_effN and in a slide's
  // Effect_Type.
  char variant;
  const char* kind;
  // Index into the action flags, or -1 for kinds whose packed value has no action field.
  int action;
  int direction;
};

// Builds the expected place of 72 source flags: 18 for hourhand, 6 for shapes, 8 each for gates
// and page, 4 each for push, slide, flip and swap, and 16 for curling. The table is written out
// here instead of being taken from the converter, so a wrong position in the converter shows up as
// a difference.
std::vector<FlagPlace> FlagPlaces() {
  std::vector<FlagPlace> places;
  // Hourhand: clock variants of eff12 (digit and letter share a direction),
  // broom variants of eff4 in position 5.
  const int clock[9] = {8, 1, 5, 4, 0, 2, 7, 3, 6};  // direction position -> clock variant (0: broom)
  for (int pos = 0; pos < 9; ++pos) {
    // Position 4 belongs to the two broom variants of key 4, which are added after the loop.
    if (clock[pos] == 0) continue;
    places.push_back({12, static_cast<char>('0' + clock[pos]), "hourhand", 0, pos});
    // Letters run parallel to the digits: clock variant 3 stands at position 7, so '3' gives
    // action "10" and 'c' gives action "01", both with direction "000000010".
    places.push_back({12, static_cast<char>('a' + clock[pos] - 1), "hourhand", 1, pos});
  }
  places.push_back({4, '1', "hourhand", 0, 4});
  places.push_back({4, '2', "hourhand", 1, 4});
  // Here the key picks the direction and the variant picks the action. Key 5 with variant 2 gives
  // action "01" and direction "100".
  for (int k = 5; k <= 7; ++k) {
    places.push_back({k, '1', "shapes", 0, k - 5});
    places.push_back({k, '2', "shapes", 1, k - 5});
  }
  // The index in the array is the direction position, and two keys with four variants each fill
  // the eight places. {8, '4'} at index 5 thus means that opt_fx_eff8=4 lights the sixth gates
  // flag.
  const std::pair<int, char> gates[8] = {{8, '1'}, {8, '3'}, {9, '1'}, {9, '3'}, {8, '2'}, {8, '4'}, {9, '2'}, {9, '4'}};
  const std::pair<int, char> page[8] = {{11, '2'}, {10, '4'}, {11, '3'}, {10, '2'}, {10, '1'}, {11, '4'}, {10, '3'}, {11, '1'}};
  for (int pos = 0; pos < 8; ++pos) {
    places.push_back({gates[pos].first, gates[pos].second, "gates", -1, pos});
    places.push_back({page[pos].first, page[pos].second, "page", -1, pos});
  }
  const std::pair<int, const char*> fours[4] = {{13, "push"}, {14, "slide"}, {17, "flip"}, {18, "swap"}};
  // Read as position to variant: '4' comes first, so variant 4 lights "1000" and variant 3 lights
  // "0001". The same order holds for all four kinds.
  const char order[4] = {'4', '2', '1', '3'};
  for (const auto& [key, kind] : fours)
    for (int pos = 0; pos < 4; ++pos) places.push_back({key, order[pos], kind, -1, pos});
  // Curling: direction positions of (key, variant 1..4); variants 5..8 share
  // them and light the second action flag.
  const std::pair<int, int> curl[8] = {{16, 1}, {15, 2}, {16, 2}, {15, 1}, {15, 3}, {16, 4}, {15, 4}, {16, 3}};
  // Variant 1 of key 15 stands at position 3, and variant 5 is 1 + 4, so it keeps that position
  // but lights the second action flag: "01,00010000".
  for (int pos = 0; pos < 8; ++pos) {
    places.push_back({curl[pos].first, static_cast<char>('0' + curl[pos].second), "curling", 0, pos});
    places.push_back({curl[pos].first, static_cast<char>('0' + curl[pos].second + 4), "curling", 1, pos});
  }
  return places;
}

struct KindShape {
  // Length of the action flag string; 0 means that the packed value starts directly with the
  // direction flags.
  int actions;
  int directions;
};
// Dissolve and mosaic are absent because their packed values begin with a single on/off field and
// hold no direction flags. ExpectFlags cannot be called for them: at() would throw.
const std::map<std::string, KindShape> kShapes = {
    {"hourhand", {2, 9}}, {"shapes", {2, 3}}, {"gates", {0, 8}}, {"page", {0, 8}}, {"push", {0, 4}},
    {"slide", {0, 4}},    {"flip", {0, 4}},   {"swap", {0, 4}},  {"curling", {2, 8}},
};

// Checks the flag fields of a packed value: all "0" but the one place.
void ExpectFlags(const std::string& packed, const std::string& kind, const FlagPlace* place, const std::string& what) {
  const KindShape shape = kShapes.at(kind);
  std::vector<std::string> f = Fields(packed);
  std::string action = shape.actions ? f.at(0) : "";
  // The direction is the second field when there is an action field, otherwise the first. at()
  // turns a packed value with too few fields into an exception instead of a read past the end.
  std::string direction = f.at(shape.actions ? 1 : 0);
  std::string wantAction(shape.actions, '0'), wantDirection(shape.directions, '0');
  // Comparing a char pointer with a std::string compares the text. For a place of another kind
  // both wanted strings stay all "0", which is how a flag that leaks into a foreign kind is
  // caught.
  if (place && place->kind == kind) {
    if (place->action >= 0) wantAction[place->action] = '1';
    wantDirection[place->direction] = '1';
  }
  EXPECT_EQ(action, wantAction) << what << " " << kind;
  EXPECT_EQ(direction, wantDirection) << what << " " << kind;
}

}  // namespace

// Converts each flag in a document of its own and then inspects all nine kinds, not just the one
// that should light up. A single flag set in two kinds, or at two positions, therefore fails.
TEST(Conv2Transitions, EachGlobalFlagLightsOnePosition) {
  for (const FlagPlace& p : FlagPlaces()) {
    const std::string what = "opt_fx_eff" + std::to_string(p.key) + "=" + p.variant;
    auto doc = Parse("[main]\n" + what + "\n");
    TIniList* main = Section(doc.get(), "main");
    ConvertGlobalTransitions(main);
    TIniObject* t = Effect(main);
    ASSERT_TRUE(t) << what;
    for (const auto& [kind, shape] : kShapes) ExpectFlags(Get(t, kind.c_str()), kind, &p, what);
    EXPECT_FALSE(Has(main, ("opt_fx_eff" + std::to_string(p.key)).c_str())) << what;
  }
}

TEST(Conv2Transitions, EachSlideClassAndTypeLightsOnePosition) {
  for (const FlagPlace& p : FlagPlaces()) {
    // The class is the key less one: key 12, the hourhand clock, is written as Effect_Class=11.
    // The variant character is the same in both notations.
    const std::string what = "class " + std::to_string(p.key - 1) + " type " + p.variant;
    auto doc = Parse("[main]\n[Slide1]\nPers_Effect=1\nEffect_Class=" + std::to_string(p.key - 1) +
                     "\nEffect_Type=" + p.variant + "\n");
    TIniList* slide = Section(doc.get(), "Slide1");
    ConvertSlideTransition(slide, Section(doc.get(), "main"));
    TIniObject* b = Effect(slide);
    ASSERT_TRUE(b) << what;
    EXPECT_EQ(Get(b, "EffectClass"), p.kind) << what;
    // A slide stores the packed value of its one chosen kind, so a single check is enough here,
    // unlike the nine for [main].
    ExpectFlags(Get(b, "EffectParams"), p.kind, &p, what);
    EXPECT_FALSE(Has(slide, "Effect_Class")) << what;
    EXPECT_FALSE(Has(slide, "Effect_Type")) << what;
  }
}

// The rows trace single settings into packed fields. A broom offset of 35 becomes 0.35 and a roll
// diameter of 250 becomes 0.25, while a width of 0.1234567 is rounded to 0.123457. A missing
// setting leaves its field empty but keeps the comma, except for the broom offset and the roll
// diameter, whose defaults are 0.2 and 0.4. Each character of a value is a variant of its own:
// "24" for push lights positions 1 and 0, hence "1100".
TEST(Conv2Transitions, GlobalPackedValues) {
  struct Case {
    const char* keys;
    const char* kind;
    const char* packed;
  } cases[] = {
      // Disabled: every flag off, the offset from its default.
      {"opt_fx_enable=0\nopt_fx_eff12=1a\n", "hourhand", "00,000000000,0.2"},
      {"opt_fx_eff12=1a\n", "hourhand", "11,010000000,0.2"},
      {"opt_fx_eff12=1a\nopt_fx_broomoffset=35\n", "hourhand", "11,010000000,0.35"},
      {"opt_fx_eff3=1\n", "dissolve", "1"},
      {"", "dissolve", "0"},
      {"opt_fx_enable=0\nopt_fx_eff3=1\n", "dissolve", "0"},
      {"opt_fx_eff2=1\nopt_fx_mosaic_dx=8\nopt_fx_mosaic_dy=6\nopt_fx_mosaic_sc=1\n", "mosaic", "1,8,6,1"},
      {"opt_fx_eff2=\n", "mosaic", "0,,,"},
      // Numbers written with a decimal comma are read, and written with ".".
      {"opt_fx_eff5=2\nopt_fx_center_x=0,5\nopt_fx_center_y=0.25\n", "shapes", "01,100,0.5,0.25"},
      {"opt_fx_eff15=5\nopt_fx_rollvariants=2\nopt_fx_rolldiameter=250\nopt_fx_rollusebackcolor=1\n"
       "opt_fx_rollbackcolor=16711680\nopt_fx_roll3d=1\nopt_fx_rollcurving=0.3\n",
       "curling", "01,00010000,2,0.25,1,16711680,1,0.3"},
      {"", "curling", "00,00000000,,0.4,,,,"},
      {"opt_fx_eff17=4\nopt_fx_flipcurving=0.5\nopt_fx_flipcenter=1\nopt_fx_flipsmooth=0\n", "flip", "1000,0.5,1,0"},
      {"opt_fx_eff18=3\nopt_fx_swapdepth=1.5\nopt_fx_swapwidth=0.1234567\nopt_fx_swapmaxangle=45\n", "swap",
       "0001,1.5,0.123457,45"},
      // A value that is no number leaves its field empty: no stray field.
      {"opt_fx_eff18=3\nopt_fx_swapdepth=1,5,6\n", "swap", "0001,,,"},
      {"opt_fx_eff13=24\n", "push", "1100"},
  };
  for (const Case& c : cases) {
    auto doc = Parse(std::string("[main]\n") + c.keys);
    TIniList* main = Section(doc.get(), "main");
    ConvertGlobalTransitions(main);
    EXPECT_EQ(Get(Effect(main), c.kind), c.packed) << c.keys;
  }
}

// The flags in opt_fx_eff19 are matched to the custom names by index. With "1,0" and a count of 3,
// entry 0 gets 1, entry 1 gets 0, and entry 2, which has neither flag nor name, becomes "0,".
TEST(Conv2Transitions, GlobalBlockKeysAndCustomEntries) {
  auto doc = Parse(
      "[main]\nopt_fx_time=1500\nopt_fx_smoothline=200\nopt_fx_eff1=1\nopt_fx_eff19=1,0\n"
      "opt_fx_custom_count=3\nopt_fx_custom0=C:\\fx\\a.kiv\nopt_fx_custom1=b,c.kiv\nopt_fx_center_x=3\nkeep=1\n");
  TIniList* main = Section(doc.get(), "main");
  ConvertGlobalTransitions(main);
  TIniObject* t = Effect(main);
  ASSERT_TRUE(t);
  EXPECT_EQ(Get(t, "time"), "1500");
  // The smoothing value goes from thousandths to a fraction, 200 to 0.2, while the time above
  // stays as written.
  EXPECT_EQ(Get(t, "smoothline"), "0.2");
  EXPECT_EQ(Get(t, "custom_count"), "3");
  EXPECT_EQ(Get(t, "custom0"), "1,C:\\fx\\a.kiv");
  // The name itself contains a comma, so whoever reads a custom entry has to split at the first
  // comma and take the rest whole.
  EXPECT_EQ(Get(t, "custom1"), "0,b,c.kiv");
  EXPECT_EQ(Get(t, "custom2"), "0,");
  for (const char* gone : {"opt_fx_time", "opt_fx_smoothline", "opt_fx_eff1", "opt_fx_eff19", "opt_fx_custom_count",
                           "opt_fx_custom0", "opt_fx_custom1", "opt_fx_center_x", "opt_fx_enable"})
    EXPECT_FALSE(Has(main, gone)) << gone;
  // Keys that are not part of the transition settings must survive the clean-up.
  EXPECT_EQ(Get(main, "keep"), "1");

  // Without opt_fx_time the block has no time (the reader's default holds);
  // the smoothing default is 350 ms.
  auto bare = Parse("[main]\nopt_fx_enable=0\nopt_fx_eff19=1\nopt_fx_custom_count=1\nopt_fx_custom0=x.kiv\n");
  ConvertGlobalTransitions(Section(bare.get(), "main"));
  TIniObject* b = Effect(Section(bare.get(), "main"));
  EXPECT_FALSE(Has(b, "time"));
  EXPECT_EQ(Get(b, "smoothline"), "0.35");
  // Switching transitions off clears the check that opt_fx_eff19=1 would have set, but the name is
  // kept.
  EXPECT_EQ(Get(b, "custom0"), "0,x.kiv");

  // A damaged count does not run for billions of entries.
  auto huge = Parse("[main]\nopt_fx_custom_count=2000000000\n");
  ConvertGlobalTransitions(Section(huge.get(), "main"));
  // The count is passed on as it was written; what is limited is the number of entries, so the
  // last index is kMaxCustomTransitions - 1. A reader must not take custom_count as the number of
  // entries present.
  EXPECT_EQ(Get(Effect(Section(huge.get(), "main")), "custom_count"), "2000000000");
  EXPECT_TRUE(Has(Effect(Section(huge.get(), "main")), ("custom" + std::to_string(kMaxCustomTransitions - 1)).c_str()));
  EXPECT_FALSE(Has(Effect(Section(huge.get(), "main")), ("custom" + std::to_string(kMaxCustomTransitions)).c_str()));
}

// Class 0 gives quick, -1 gives defowntime and 18 gives custom, and these have no flag string. For
// class 18 the type is an index: 1 fetches the file name from opt_fx_custom1 of [main]. With
// Pers_Effect 0 or missing the result is "default", whatever Effect_Class says.
TEST(Conv2Transitions, SlideTransitions) {
  struct Case {
    const char* keys;
    const char* cls;
    const char* params;
  } cases[] = {
      {"Pers_Effect=1\nEffect_Class=11\nEffect_Type=c\n", "hourhand", "01,000000010,0.2"},
      {"Pers_Effect=1\nEffect_Class=11\nEffect_Type=3\nEffectBroomOffset=50\n", "hourhand", "10,000000010,0.5"},
      {"Pers_Effect=1\nEffect_Class=4\nEffect_Type=2\nEffectCenterX=0.5\nEffectCenterY=0.75\n", "shapes",
       "01,100,0.5,0.75"},
      {"Pers_Effect=1\nEffect_Class=2\n", "dissolve", "1"},
      {"Pers_Effect=1\nEffect_Class=1\nEffectMosaicDX=4\nEffectMosaicDY=3\nEffectMosaicSC=0\n", "mosaic", "1,4,3,0"},
      {"Pers_Effect=1\nEffect_Class=0\n", "quick", "<none>"},
      {"Pers_Effect=1\nEffect_Class=-1\n", "defowntime", "<none>"},
      {"Pers_Effect=1\nEffect_Class=14\nEffect_Type=6\nEffectRollDiameter=500\n", "curling", "01,01000000,,0.5,,,,"},
      {"Pers_Effect=1\nEffect_Class=16\nEffect_Type=1\nEffectFlipCenter=1\n", "flip", "0010,,1,"},
      {"Pers_Effect=1\nEffect_Class=17\nEffect_Type=4\nEffectSwapMaxAngle=30\n", "swap", "1000,,,30"},
      {"Pers_Effect=1\nEffect_Class=12\nEffect_Type=2\n", "push", "0100"},
      {"Pers_Effect=1\nEffect_Class=13\nEffect_Type=3\n", "slide", "0001"},
      {"Pers_Effect=1\nEffect_Class=9\nEffect_Type=4\n", "page", "01000000"},
      {"Pers_Effect=1\nEffect_Class=18\nEffect_Type=1\nCoverMode=2\nTransparentBg=1\nCustomEffBg=3\n", "custom",
       "D:\\fx\\wipe.kiv"},
      {"", "default", "<none>"},
      {"Pers_Effect=0\nEffect_Class=4\n", "default", "<none>"},
  };
  for (const Case& c : cases) {
    auto doc = Parse(std::string("[main]\nopt_fx_custom1=D:\\fx\\wipe.kiv\n[Slide1]\n") + c.keys);
    TIniList* slide = Section(doc.get(), "Slide1");
    // Needs [main] with its old opt_fx_ keys still in place. ConvertGlobalTransitions deletes
    // opt_fx_custom1 and opt_fx_smoothline, so running it first would take away what the slides
    // look up.
    ConvertSlideTransition(slide, Section(doc.get(), "main"));
    TIniObject* b = Effect(slide);
    ASSERT_TRUE(b) << c.keys;
    EXPECT_EQ(Get(b, "EffectClass"), c.cls) << c.keys;
    EXPECT_EQ(Get(b, "EffectParams"), c.params) << c.keys;
    const bool own = std::string(c.keys).find("Pers_Effect=1") != std::string::npos;
    // Without an own transition the old keys stay where they are.
    EXPECT_EQ(Has(slide, "Effect_Class"), !own && std::string(c.keys).find("Effect_Class") != std::string::npos)
        << c.keys;
    // This key goes in both cases, unlike the others, which are kept when the slide has no
    // transition of its own.
    EXPECT_FALSE(Has(slide, "Pers_Effect")) << c.keys;
    for (const char* gone : {"EffectBroomOffset", "EffectCenterX", "EffectRollDiameter", "EffectFlipCenter",
                             "EffectSwapMaxAngle", "CoverMode", "TransparentBg", "CustomEffBg", "EffectMosaicDX"})
      if (own) {
        EXPECT_FALSE(Has(slide, gone)) << c.keys << gone;
      }
    if (std::string(c.cls) == "custom") {
      EXPECT_EQ(Get(b, "CoverMode"), "2");
      EXPECT_EQ(Get(b, "TransparentBg"), "1");
      EXPECT_EQ(Get(b, "CustomEffBg"), "3");
    }
  }
}

// Covers the three sources of a slide's smoothing. Slide1 has no EffectUseSmoothline and takes 500
// from [main], giving 0.5; Slide2 uses its own 120, giving 0.12; Slide3 asks for its own value but
// has none and falls to the default 350, giving 0.35 and not the 0.5 of [main].
TEST(Conv2Transitions, SlideSmoothingTimeAndMosaicKeys) {
  auto doc = Parse(
      "[main]\nopt_fx_smoothline=500\n[Slide1]\nPers_Effect=1\nEffect_Class=2\nEffectTime=900\n"
      "EffectMosaicDX=7\n[Slide2]\nPers_Effect=1\nEffect_Class=2\nEffectUseSmoothline=1\nEffectSmoothline=120\n"
      "[Slide3]\nPers_Effect=1\nEffect_Class=2\nEffectUseSmoothline=1\n");
  TIniList* main = Section(doc.get(), "main");
  for (const char* s : {"Slide1", "Slide2", "Slide3"}) ConvertSlideTransition(Section(doc.get(), s), main);
  TIniObject* b1 = Effect(Section(doc.get(), "Slide1"));
  EXPECT_EQ(Get(b1, "EffectSmoothline"), "0.5");
  EXPECT_EQ(Get(b1, "EffectTime"), "900");
  // The mosaic keys are read and deleted only for the mosaic class.
  EXPECT_EQ(Get(Section(doc.get(), "Slide1"), "EffectMosaicDX"), "7");
  EXPECT_EQ(Get(Effect(Section(doc.get(), "Slide2")), "EffectSmoothline"), "0.12");
  EXPECT_EQ(Get(Effect(Section(doc.get(), "Slide3")), "EffectSmoothline"), "0.35");
  for (const char* s : {"Slide2", "Slide3"}) {
    EXPECT_FALSE(Has(Section(doc.get(), s), "EffectUseSmoothline"));
    EXPECT_FALSE(Has(Section(doc.get(), s), "EffectSmoothline"));
  }
}

// With Pers_Fon=1 the style decides where bname goes: style 1 makes it bcolor, with "0" when bname
// is missing, and style 2 makes it the file name bfn. With Pers_Fon 0 or absent the style becomes
// 0 and neither key is written.
TEST(Conv2Transitions, Backgrounds) {
  struct Case {
    const char* keys;
    const char* bstyle;
    const char* bcolor;
    const char* bfn;
  } cases[] = {
      // The transition step takes CustomEffBg away, so bstyle stays 1.
      {"Pers_Effect=1\nPers_Fon=1\nbstyle=1\nCustomEffBg=3\nbname=255\n", "1", "255", "<none>"},
      // Without an own transition CustomEffBg stays and wins.
      {"Pers_Effect=0\nPers_Fon=1\nbstyle=1\nCustomEffBg=3\nbname=255\n", "4", "<none>", "<none>"},
      {"Pers_Fon=0\nbstyle=1\nbname=255\n", "0", "<none>", "<none>"},
      {"bstyle=1\n", "0", "<none>", "<none>"},
      {"Pers_Fon=1\nbstyle=2\nbname=C:\\bg\\x.jpg\n", "2", "<none>", "C:\\bg\\x.jpg"},
      {"Pers_Fon=1\nbstyle=1\n", "1", "0", "<none>"},
  };
  for (const Case& c : cases) {
    auto doc = Parse(std::string("[main]\n[Slide1]\n") + c.keys);
    TIniList* slide = Section(doc.get(), "Slide1");
    ConvertSlideTransition(slide, Section(doc.get(), "main"));
    // Has to follow the transition step, because a CustomEffBg above 0 that is still on the slide
    // turns the style into 4. In the first row the step before has already removed it.
    ConvertSlideBackground(slide);
    EXPECT_EQ(Get(slide, "bstyle"), c.bstyle) << c.keys;
    EXPECT_EQ(Get(slide, "bcolor"), c.bcolor) << c.keys;
    EXPECT_EQ(Get(slide, "bfn"), c.bfn) << c.keys;
  }
  auto doc = Parse("[main]\nopt_bstyle=1\nopt_bname=4660\n");
  ConvertMainBackground(Section(doc.get(), "main"));
  EXPECT_EQ(Get(Section(doc.get(), "main"), "opt_bcolor"), "4660");
  // The source key is kept beside the new one.
  EXPECT_EQ(Get(Section(doc.get(), "main"), "opt_bname"), "4660");
  // The old document is released here, so the sections are looked up afresh instead of reusing
  // earlier pointers.
  doc = Parse("[main]\nopt_bstyle=2\nopt_bname=D:/b.png\n");
  ConvertMainBackground(Section(doc.get(), "main"));
  EXPECT_EQ(Get(Section(doc.get(), "main"), "opt_bfn"), "D:/b.png");
  EXPECT_FALSE(Has(Section(doc.get(), "main"), "opt_bcolor"));
}

// ---- generation 25 ----

TEST(Conv2Transitions, KindBlocksOfTheCurrentForm) {
  // The input is what the earlier steps produce: one packed string per kind. Each string is
  // expected to become a block whose fields follow the packed order, so mosaic=1,8,6,2 turns into
  // checked 1, cols 8, rows 6 and appearence 2.
  auto doc = Parse(
      "[main]\nobject TheEffect:AnEffect\n smoothline=0.2\n dissolve=1\n mosaic=1,8,6,2\n"
      " hourhand=10,010000000,0.2\n shapes=01,100,0.5,0.25\n gates=10000000\n page=01000000\n push=0100\n"
      " slide=0010\n curling=01,00010000,2,0.25,1,255,1,0.3\n flip=1000,0.5,1,0\n swap=0001,1.5,0.1,45\nend\n");
  ConvertTransitionBlocks(doc.get());
  TIniObject* t = Effect(Section(doc.get(), "main"));
  ASSERT_TRUE(t);
  EXPECT_FALSE(Has(t, "smoothline"));
  struct Kind {
    const char* name;
    const char* key;
    // Names the field or fields that carry the selection, so a reader can tell an on/off kind from
    // one with flag strings.
    const char* group;
    const char* stdidx;
    // True for hourhand, shapes, gates and page. The common smoothline of the block is copied into
    // these and removed from its old place.
    bool smooth;
    // Field name and value pairs in the order in which they stood in the packed string.
    std::vector<std::pair<const char*, const char*>> fields;
  } kinds[] = {
      {"dissolve", "checked", "GroupBasic", "2", false, {{"checked", "1"}}},
      {"hourhand", "action,direction", "GroupStandart", "4", true,
       {{"action", "10"}, {"direction", "010000000"}, {"offset", "0.2"}}},
      {"shapes", "action,direction", "GroupStandart", "5", true,
       {{"action", "01"}, {"direction", "100"}, {"centerx", "0.5"}, {"centery", "0.25"}}},
      {"gates", "direction", "GroupStandart", "6", true, {{"direction", "10000000"}}},
      {"page", "direction", "GroupStandart", "7", true, {{"direction", "01000000"}}},
      {"mosaic", "checked", "GroupStandart", "8", false,
       {{"checked", "1"}, {"cols", "8"}, {"rows", "6"}, {"appearence", "2"}}},
      {"push", "direction", "GroupStandart", "9", false, {{"direction", "0100"}}},
      {"slide", "direction", "GroupStandart", "10", false, {{"direction", "0010"}}},
      {"curling", "action,direction", "GroupStandart", "11", false,
       {{"action", "01"}, {"direction", "00010000"}, {"pipe", "2"}, {"radius", "0.25"}, {"usecolor", "1"},
        {"color", "255"}, {"usevolume", "1"}, {"3dvolume", "0.3"}}},
      {"flip", "direction", "Group3D", "12", false,
       {{"direction", "1000"}, {"3dvolume", "0.5"}, {"spin_center", "1"}, {"nonlinear_speed", "0"}}},
      {"swap", "direction", "Group3D", "13", false,
       {{"direction", "0001"}, {"depth", "1.5"}, {"distance", "0.1"}, {"angle", "45"}}},
  };
  for (const Kind& k : kinds) {
    TIniObject* block = TIniList::FindObjectOfClass(t, U(k.name), U(k.name));
    ASSERT_TRUE(block) << k.name;
    EXPECT_EQ(Get(block, "caption"), k.name);
    EXPECT_EQ(Get(block, "key"), k.key) << k.name;
    EXPECT_EQ(Get(block, "group"), k.group) << k.name;
    EXPECT_EQ(Get(block, "stdidx"), k.stdidx) << k.name;
    // For the other kinds this also proves that no smoothline was added.
    EXPECT_EQ(Get(block, "smoothline"), k.smooth ? "0.2" : "<none>") << k.name;
    for (const auto& [key, value] : k.fields) EXPECT_EQ(Get(block, key), value) << k.name << " " << key;
    // Has looks for a value, not a block, so this can hold although a block of the same name was
    // just found. The packed string must be gone.
    EXPECT_FALSE(Has(t, k.name)) << k.name;
  }
}

// A slide ends up with a ref to the kind and the unpacked fields directly in its own block. The
// leading on/off field is dropped on the way: "1,4,3,0" for mosaic leaves cols 4, rows 3 and
// appearence 0, with no checked key.
TEST(Conv2Transitions, SlideReferences) {
  auto doc = Parse(
      "[main]\nobject TheEffect:AnEffect\n custom_count=2\n custom0=1,{G0}\n custom1=0,{G1}\nend\n"
      "[effect_{G0}]\nCustomEffectName=Wipe\n"
      "[Slide1]\nobject TheEffect:AnEffect\n EffectClass=mosaic\n EffectParams=1,4,3,0\n EffectTime=900\n"
      " EffectSmoothline=0.35\nend\n"
      "[Slide2]\nobject TheEffect:AnEffect\n EffectClass=HourHand\n EffectParams=01,000000010,0.2\nend\n"
      "[Slide3]\nobject TheEffect:AnEffect\n EffectClass=dissolve\n EffectParams=1\nend\n"
      "[Slide4]\nobject TheEffect:AnEffect\n EffectClass=custom\n EffectParams={G9}\nend\n"
      "[Slide5]\nobject TheEffect:AnEffect\n EffectClass=custom\n EffectParams={G0}\nend\n"
      "[Slide6]\nobject TheEffect:AnEffect\n EffectClass=page\n EffectParams=00100000\nend\n"
      "[Slide7]\nobject TheEffect:AnEffect\n EffectClass=default\nend\n");
  ConvertTransitionBlocks(doc.get());
  TIniObject* t = Effect(Section(doc.get(), "main"));
  TIniObject* s1 = Effect(Section(doc.get(), "Slide1"));
  EXPECT_EQ(Get(s1, "ref"), "mosaic");
  EXPECT_EQ(Get(s1, "cols"), "4");
  EXPECT_EQ(Get(s1, "rows"), "3");
  EXPECT_EQ(Get(s1, "appearence"), "0");
  EXPECT_FALSE(Has(s1, "checked"));
  EXPECT_EQ(Get(s1, "time"), "900");
  EXPECT_EQ(Get(s1, "smoothline"), "0.35");
  for (const char* gone : {"EffectClass", "EffectParams", "EffectTime", "EffectSmoothline"})
    EXPECT_FALSE(Has(s1, gone)) << gone;
  TIniObject* s2 = Effect(Section(doc.get(), "Slide2"));
  // The class is matched without regard to case, since the fields below are unpacked as for
  // hourhand, but ref keeps the spelling of the source.
  EXPECT_EQ(Get(s2, "ref"), "HourHand");
  EXPECT_EQ(Get(s2, "action"), "01");
  EXPECT_EQ(Get(s2, "direction"), "000000010");
  EXPECT_EQ(Get(s2, "offset"), "0.2");
  EXPECT_FALSE(Has(Effect(Section(doc.get(), "Slide3")), "checked"));
  EXPECT_EQ(Get(Effect(Section(doc.get(), "Slide6")), "direction"), "00100000");
  EXPECT_EQ(Get(Effect(Section(doc.get(), "Slide7")), "ref"), "default");

  // The global entries as custom blocks with their captions.
  TIniObject* g0 = TIniList::FindObjectOfClass(t, u"{G0}", u"custom");
  ASSERT_TRUE(g0);
  EXPECT_EQ(Get(g0, "caption"), "Wipe");
  EXPECT_EQ(Get(g0, "checked"), "1");
  EXPECT_EQ(Get(g0, "slide_1"), "{G0}");
  EXPECT_EQ(Get(g0, "group"), "GroupCustom");
  EXPECT_EQ(Get(g0, "key"), "checked");
  TIniObject* g1 = TIniList::FindObjectOfClass(t, u"{G1}", u"custom");
  ASSERT_TRUE(g1);
  EXPECT_EQ(Get(g1, "caption"), "");
  EXPECT_EQ(Get(g1, "checked"), "0");
  EXPECT_FALSE(Has(t, "custom0"));
  EXPECT_EQ(Get(t, "custom_count"), "2");
  // A slide's own custom transition: a reference by GUID, and an unchecked
  // block without slide_1 when no global entry has it.
  EXPECT_EQ(Get(Effect(Section(doc.get(), "Slide4")), "ref"), "{G9}");
  TIniObject* g9 = TIniList::FindObjectOfClass(t, u"{G9}", u"custom");
  ASSERT_TRUE(g9);
  EXPECT_EQ(Get(g9, "checked"), "0");
  EXPECT_FALSE(Has(g9, "slide_1"));
  EXPECT_EQ(Get(Effect(Section(doc.get(), "Slide5")), "ref"), "{G0}");
  int customs = 0;
  for (TIniObject* o = TIniList::FirstObject(t); o; o = TIniList::NextObject(t, o))
    if (IsObjectOfClass(o, u"custom")) ++customs;
  // {G0} and {G1} from the global entries and {G9} from Slide4. Slide5 refers to {G0}, which
  // already has a block, so it must not add a second.
  EXPECT_EQ(customs, 3);
}

// ---- generation 24 ----

namespace {

struct EffectFiles {
  // A folder for each instance. The tests also use it as the project's folder, which is where
  // effect files with outdated paths are searched for.
  std::string Dir = testsupport::MakeTempDir("conv2fx");
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = Dir + "/" + name;
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the path is returned. Binary mode keeps the bytes as given, and an existing file of that
    // name is replaced.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

// An effect project whose background keys all differ, so a mix-up between them is visible. With
// opt_bcolorStyle=1 the colour must come from opt_bname, 111, and not from opt_bcolor1, 222;
// CustomEffBg=0 leaves the style at 3.
const char* kEffectFile =
    "[main]\nopt_scr_width=640\nopt_scr_height=480\nopt_bstyle=3\nopt_bcolorStyle=1\nopt_bname=111\n"
    "opt_bcolor1=222\nopt_bcolor2=333\nopt_bfn=bg.jpg\nopt_bsize=90\nopt_synchpos1=1500\nCustomEffectName=Wipe\n"
    "[Slide1]\nCustomEffBg=0\nobject Image1:Image\n ImageName=x.png\nend\n";

// Counts sections by the prefix "effect_", compared with case. Searching backwards from position 0
// can match just at the start of the name.
int CountEffectSections(TIniFile* doc) {
  int n = 0;
  for (int32_t i = 0; i < TObjectList::GetCount(doc->Sections()); ++i)
    if (A(TIniItem::GetName(TSectionList::GetSection(doc->Sections(), i))).rfind("effect_", 0) == 0) ++n;
  return n;
}

}  // namespace

// Goes from a plain import through names that need a search, refused sources, an empty file and
// the background rules. All imports go into the same document, so the sections add up and the
// count in the middle depends on the calls before it.
TEST(Conv2Transitions, ImportCustomEffect) {
  EffectFiles files;
  const std::string path = files.Write("wipe.kiv", kEffectFile);
  auto doc = Parse("[main]\n");
  TCustomEffectImport how;
  // Gives the folder for the search by last name component. show.kiv itself is never created, so
  // the import must not need it.
  how.ProjectFileName = U(files.Dir + "/show.kiv");
  int converted = 0;
  // Called once for the imported section. The lambda refers to the local counter, so how must not
  // be used after converted is gone.
  how.ConvertSection = [&](TIniList*) { ++converted; };
  String guid;
  ASSERT_TRUE(ImportCustomEffect(doc.get(), U(path), how, guid));
  // 36 characters of a GUID with its hyphens, plus the two braces.
  EXPECT_EQ(guid.size(), 38u);
  EXPECT_EQ(converted, 1);
  TIniList* s = FindEffectSection(doc.get(), guid);
  ASSERT_TRUE(s);
  EXPECT_TRUE(TIniList::FindObject(s, u"Image1"));
  struct Key { const char* key; const char* value; } keys[] = {
      {"opt_scr_width", "640"}, {"opt_scr_height", "480"}, {"bstyle", "3"},     {"bcolor", "111"},
      {"bcolor1", "222"},       {"bcolor2", "333"},        {"bfn", "bg.jpg"},   {"bsize", "90"},
      {"bcolorStyle", "1"},     {"CustomEffTime", "1500"}, {"CustomEffectName", "Wipe"},
  };
  for (const Key& k : keys) EXPECT_EQ(Get(s, k.key), k.value) << k.key;

  // A stored name of the old machine, with "\" or "/", is found beside the
  // project by its last component; the replacement is logged.
  for (const char* stored : {"C:\\Old Shows\\fx\\wipe.kiv", "D:/elsewhere/wipe.kiv"}) {
    // Lives for one pass of the loop, so the default log is back before the next capture is set
    // up, including the one after the loop.
    LogCapture log;
    String g;
    EXPECT_TRUE(ImportCustomEffect(doc.get(), U(stored), how, g)) << stored;
    EXPECT_TRUE(log.Contains(stored)) << stored;
  }
  // Missing everywhere: failure and a log line with the name.
  LogCapture log;
  // Starts with a value so that the check below proves a failed import clears the result.
  String g = u"x";
  EXPECT_FALSE(ImportCustomEffect(doc.get(), u"C:\\gone\\none.kiv", how, g));
  EXPECT_TRUE(g.empty());
  EXPECT_TRUE(log.Contains("C:\\gone\\none.kiv"));
  EXPECT_FALSE(ImportCustomEffect(doc.get(), u"", how, g));
  // A pipe or a device is no effect file: refused at once instead of a read
  // that blocks or never ends.
  const std::string fifo = files.Dir + "/pipe.kiv";
  // Nobody opens the other end of this pipe, so a plain open for reading would wait for a writer.
  // The calls run under a time limit to make such a wait a test failure.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testsupport::ExpectEndsWithin(10, "importing a pipe and a device", [&] {
    EXPECT_FALSE(ImportCustomEffect(doc.get(), U(fifo), how, g));
    EXPECT_FALSE(ImportCustomEffect(doc.get(), u"/dev/zero", how, g));
    // One section from the first import and one from each of the two stored names. The failed
    // imports must not leave sections behind.
    EXPECT_EQ(CountEffectSections(doc.get()), 3);
  });

  // A file that exists but is no settings text: the [main] keys only, with
  // their defaults.
  const std::string bad = files.Write("bad.kiv", "");
  String gb;
  // An empty file counts as a success, unlike a missing one: the section is made, with the time at
  // its default 2000 and an empty style.
  ASSERT_TRUE(ImportCustomEffect(doc.get(), U(bad), how, gb));
  TIniList* sb = FindEffectSection(doc.get(), gb);
  EXPECT_EQ(Get(sb, "CustomEffTime"), "2000");
  EXPECT_EQ(Get(sb, "bstyle"), "");

  // CustomEffBg of the effect's slide above 0 makes bstyle 4; bcolor comes
  // from opt_bcolor1 unless opt_bcolorStyle is 1.
  const std::string own = files.Write("own.kiv", "[main]\nopt_bstyle=1\nopt_bcolorStyle=2\nopt_bcolor1=7\n"
                                                 "[Slide1]\nCustomEffBg=2\n");
  String go;
  ASSERT_TRUE(ImportCustomEffect(doc.get(), U(own), how, go));
  // The style 1 of [main] gives way to 4 because the slide has CustomEffBg=2.
  EXPECT_EQ(Get(FindEffectSection(doc.get(), go), "bstyle"), "4");
  EXPECT_EQ(Get(FindEffectSection(doc.get(), go), "bcolor"), "7");
}

// wipe.kiv lies in the project's folder, so "C:\fx\wipe.kiv" can be found by its last component,
// while gone.kiv and missing.kiv exist nowhere. That gives reuse, a fresh import, a dropped entry
// and a replaced class in one run.
TEST(Conv2Transitions, CustomTransitionsOfAProject) {
  EffectFiles files;
  const std::string path = files.Write("wipe.kiv", kEffectFile);
  auto doc = Parse(
      "[main]\nobject TheEffect:AnEffect\n custom_count=3\n custom0=1," + path + "\n custom1=0," + path +
      "\n custom2=1,C:\\gone.kiv\nend\n"
      "[Slide1]\nobject TheEffect:AnEffect\n EffectClass=custom\n EffectParams=" + path + "\nend\n"
      "[Slide2]\nobject TheEffect:AnEffect\n EffectClass=custom\n EffectParams=C:\\fx\\wipe.kiv\nend\n"
      "[Slide3]\nobject TheEffect:AnEffect\n EffectClass=custom\n EffectParams=C:\\fx\\missing.kiv\nend\n"
      "[Slide4]\nobject TheEffect:AnEffect\n EffectClass=Custom\n EffectParams=C:\\fx\\missing.kiv\nend\n");
  TCustomEffectImport how;
  how.ProjectFileName = U(files.Dir + "/show.kiv");
  // Has to be in place before the conversion, whose messages about the missing files are checked
  // below.
  LogCapture log;
  ConvertCustomTransitions(doc.get(), false, how);
  TIniObject* t = Effect(Section(doc.get(), "main"));
  // Two entries naming one file import it twice.
  const std::vector<std::string> e0 = Fields(Get(t, "custom0")), e1 = Fields(Get(t, "custom1"));
  // The size is asserted before the fields are indexed. Each entry must be a check flag and a
  // GUID, the file path having been replaced.
  ASSERT_EQ(e0.size(), 2u);
  ASSERT_EQ(e1.size(), 2u);
  EXPECT_EQ(e0[0], "1");
  EXPECT_EQ(e1[0], "0");
  EXPECT_NE(e0[1], e1[1]);
  EXPECT_TRUE(FindEffectSection(doc.get(), U(e0[1])));
  EXPECT_TRUE(FindEffectSection(doc.get(), U(e1[1])));
  // The entry whose file is gone is dropped, with a line.
  EXPECT_FALSE(Has(t, "custom2"));
  EXPECT_TRUE(log.Contains("C:\\gone.kiv"));
  // A slide naming the globally imported file reuses its GUID; one naming
  // it differently imports it again (found beside the project).
  EXPECT_EQ(Get(Effect(Section(doc.get(), "Slide1")), "EffectParams"), e0[1]);
  const std::string g2 = Get(Effect(Section(doc.get(), "Slide2")), "EffectParams");
  EXPECT_NE(g2, e0[1]);
  EXPECT_TRUE(FindEffectSection(doc.get(), U(g2)));
  // A missing file gives a dissolve and a log line.
  EXPECT_EQ(Get(Effect(Section(doc.get(), "Slide3")), "EffectClass"), "dissolve");
  EXPECT_TRUE(log.Contains("missing.kiv"));
  // "custom" is compared with case: "Custom" is left alone.
  EXPECT_EQ(Get(Effect(Section(doc.get(), "Slide4")), "EffectClass"), "Custom");
  // Two from the global entries and one from Slide2. Slide1 reused a section, and the missing
  // files made none.
  EXPECT_EQ(CountEffectSections(doc.get()), 3);
}

// With true as second argument the project is itself the effect. Its Slide1 is turned into an
// effect section, objects included, and [main] gets a checked custom block that describes it.
TEST(Conv2Transitions, EffectSourceProject) {
  auto doc = Parse(
      "[main]\nCustomEffectName=Shutter\nopt_scr_width=800\nopt_scr_height=600\nopt_bstyle=2\nopt_bcolorStyle=0\n"
      "opt_bcolor1=5\nopt_bfn=b.png\nopt_synchpos1=2500\nobject TheEffect:AnEffect\nend\n"
      "[Slide1]\nCustomEffBg=0\nTransparentBg=1\nobject Image1:Image\nend\n");
  // A default import description is enough here, because the effect comes from the document itself
  // and not from a file.
  ConvertCustomTransitions(doc.get(), true, TCustomEffectImport{});
  EXPECT_FALSE(Section(doc.get(), "Slide1"));
  TIniObject* t = Effect(Section(doc.get(), "main"));
  // The TheEffect block was empty in the source, so its first object is the one the conversion
  // added.
  TIniObject* block = TIniList::FirstObject(t);
  ASSERT_TRUE(block);
  const String guid = TIniItem::GetName(block);
  EXPECT_EQ(block->IniClassName(), u"custom");
  TIniList* s = FindEffectSection(doc.get(), guid);
  ASSERT_TRUE(s);
  EXPECT_TRUE(TIniList::FindObject(s, u"Image1"));
  EXPECT_EQ(Get(s, "opt_scr_width"), "800");
  EXPECT_EQ(Get(s, "opt_scr_height"), "600");
  EXPECT_EQ(Get(s, "CustomEffTime"), "2500");
  struct Key { const char* key; const char* value; } keys[] = {
      {"caption", "Shutter"}, {"group", "GroupCustom"}, {"key", "checked"}, {"checked", "1"},
      {"bstyle", "2"},        {"bcolor", "5"},          {"bfn", "b.png"},   {"TransparentBg", "1"},
      {"CustomEffBg", "0"},
  };
  // The colour is 5, from opt_bcolor1, because opt_bcolorStyle is 0. Background keys land in the
  // block, while screen size and duration were checked in the effect section above.
  for (const Key& k : keys) EXPECT_EQ(Get(block, k.key), k.value) << k.key;
  // slide_1 repeats the block's own name, which ties the entry to its effect section.
  EXPECT_EQ(TIniList::ReadString(block, u"slide_1", u""), guid);
}

TEST(Conv2Transitions, UnknownClassesMakeNoNamelessBlocks) {
  // A class number no kind has: no EffectClass, a log line; at generation 25
  // neither it nor a custom reference without a GUID makes a custom block.
  LogCapture log;
  auto doc = Parse("[main]\n[Slide1]\nPers_Effect=1\nEffect_Class=25\n[Slide2]\n");
  TIniList* main = Section(doc.get(), "main");
  // The slide goes before the global step, in keeping with its need for the old keys of [main].
  ConvertSlideTransition(Section(doc.get(), "Slide1"), main);
  ConvertGlobalTransitions(main);
  EXPECT_FALSE(Has(Effect(Section(doc.get(), "Slide1")), "EffectClass"));
  EXPECT_TRUE(log.Contains("class 25"));
  TIniObject* b2 = AddBlockForTest(Section(doc.get(), "Slide2"));
  TIniList::WriteString(b2, u"EffectClass", u"custom");
  // An empty GUID stands for a custom reference that lost its target. Used as a block name it
  // would give a block nobody can refer to.
  TIniList::WriteString(b2, u"EffectParams", u"");
  ConvertTransitionBlocks(doc.get());
  TIniObject* t = Effect(main);
  for (TIniObject* o = TIniList::FirstObject(t); o; o = TIniList::NextObject(t, o))
    EXPECT_FALSE(IsObjectOfClass(o, u"custom")) << A(TIniItem::GetName(o));
  EXPECT_FALSE(Has(Effect(Section(doc.get(), "Slide1")), "ref"));
  // The two slides differ: without an EffectClass no ref is written at all, while a custom class
  // with empty parameters gives a ref that is present and empty.
  EXPECT_EQ(Get(Effect(Section(doc.get(), "Slide2")), "ref"), "");
}
