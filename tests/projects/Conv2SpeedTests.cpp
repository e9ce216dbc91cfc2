#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "core/io/zqResourceTable.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "projects/converters/KivConvertSpeeds.h"
#include "projects/converters/KivProjectConverter1.h"
#include "tests/support/TestSupport.h"

namespace {

String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string A(const String& s) { return UnicodeToUtf8(s); }

TRefPtr<TIniFile> Parse(const std::string& text) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TRefPtr<TStringStream> stream = MakeRef<TStringStream>(text);
  EXPECT_TRUE(doc->LoadFromStream(stream.get()));
  return doc;
}

TRefPtr<TKivConverter1> Converter(const std::string& modsFolder = "/nonexistent/Mods/") {
  TRefPtr<TKivConverter1> c = MakeRef<TKivConverter1>(nullptr, u"/p/show.kiv", 1000);
  c->ModsFolder = U(modsFolder);
  return c;
}

std::string Get(const TIniList* list, const char* key, const char* def = "<none>") {
  return A(TIniList::ReadString(list, U(key), U(def)));
}
bool Has(const TIniList* list, const char* key) { return TIniList::FindValue(list, U(key)) != nullptr; }
TIniList* Section(TIniFile* doc, const char* name) { return TIniFile::FindSection(doc, U(name)); }
TIniObject* Block(TIniList* list, const char* name) { return TIniList::FindObject(list, U(name)); }
TIniObject* Speed(TIniList* keyPoint) { return Block(keyPoint, "Speed"); }

// An image object under the Root of a slide, with key points k1, k2, ...
// given as "key=value" lines.
std::string Slide(int number, const std::string& ref, const std::string& imageKeys,
                  const std::vector<std::string>& keyPoints) {
  std::string s = "[Slide" + std::to_string(number) + "]\nobject TheEffect:AnEffect\n ref=" + ref +
                  "\n time=2000\nend\nobject Container:Root\n object Image1:Image\n" + imageKeys;
  for (size_t i = 0; i < keyPoints.size(); ++i)
    s += "  object k" + std::to_string(i + 1) + ":KeyPoint\n" + keyPoints[i] + "  end\n";
  return s + " end\nend\n";
}

TIniObject* KeyPoint(TIniFile* doc, const char* slide, const char* name) {
  return Block(Block(Block(Section(doc, slide), "Container"), "Image1"), name);
}

// x1 and x2 of the speed block of ease parameters a, b as the table gives
// them (the values of the table are its own; these tests check the wiring).
void TableX(double a, double b, int& x1, int& x2) {
  TRefPtr<TCubicBezier> c = SpeedCurveFromTable(a, b);
  x1 = static_cast<int>(std::nearbyint(c->Points.P1.X * 100.0f));
  x2 = static_cast<int>(std::nearbyint(100.0f - c->Points.P2.X * 100.0f));
}

}  // namespace

TEST(Conv2Speeds, SpeedCurveTableLayout) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  ASSERT_TRUE(FindResourceData(u"KivSpeedCurves", RT_RCDATA, data, size));
  ASSERT_EQ(size, 30758u);
  auto u32 = [&](size_t at) { return data[at] | data[at + 1] << 8 | data[at + 2] << 16 | uint32_t(data[at + 3]) << 24; };
  EXPECT_EQ(data[0], 'B');
  EXPECT_EQ(data[1], 'M');
  EXPECT_EQ(u32(2), 30758u);
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(18), 101u);
  EXPECT_EQ(u32(22), 101u);
  EXPECT_EQ(data[28], 24);
  // Every entry is reachable and the table holds more than one value.
  uint8_t p = 0, q = 0, p0 = 0, q0 = 0;
  ASSERT_TRUE(SpeedCurveEntry(0, 0, p0, q0));
  bool varies = false;
  for (int r = 0; r <= 100; ++r)
    for (int c = 0; c <= 100; ++c) {
      ASSERT_TRUE(SpeedCurveEntry(r, c, p, q));
      varies = varies || p != p0 || q != q0;
    }
  EXPECT_TRUE(varies);
  EXPECT_FALSE(SpeedCurveEntry(101, 0, p, q));
  EXPECT_FALSE(SpeedCurveEntry(0, -1, p, q));
}

TEST(Conv2Speeds, SpeedCurveFromTableIndexing) {
  // The curve runs from (0, 0) to (1, 1) with its control points from the
  // entry at row int(a * 99), column int(b * 99) + 1, clamped.
  struct Case { double a, b; int row, column; } cases[] = {
      {0, 1, 0, 100}, {0.5, 0.5, 49, 50}, {1, 0, 99, 1}, {-3, -3, 0, 0}, {7, 7, 100, 100},
      {NAN, INFINITY, 0, 1}, {0.999, 0.0101, 98, 1}, {1e300, -1e300, 100, 0},
  };
  for (const Case& c : cases) {
    TRefPtr<TCubicBezier> curve = SpeedCurveFromTable(c.a, c.b);
    uint8_t p = 0, q = 0;
    ASSERT_TRUE(SpeedCurveEntry(c.row, c.column, p, q));
    EXPECT_FLOAT_EQ(curve->Points.P1.X, static_cast<float>(p / 255.0)) << c.a << " " << c.b;
    EXPECT_FLOAT_EQ(curve->Points.P2.X, static_cast<float>(1 - q / 255.0)) << c.a << " " << c.b;
    EXPECT_EQ(curve->Points.P1.Y, 0);
    EXPECT_EQ(curve->Points.P2.Y, 1);
    EXPECT_EQ(curve->Points.P0.X, 0);
    EXPECT_EQ(curve->Points.P3.X, 1);
    EXPECT_EQ(curve->Points.P3.Y, 1);
  }
}

TEST(Conv2Speeds, KeyPointTimesAndOrder) {
  auto c = Converter();
  c->InTransition = 2000;
  c->SlideDuration = 5000;
  c->OutTransition = 1000;
  auto doc = Parse(
      "[s]\nobject o:Image\n object a:KeyPoint\n  Origin=PrevEffectEnd\n  Time=0\n end\n"
      " object b:KeyPoint\n  Origin=SlideBegin\n  Time=500\n end\n object x:Text\n end\n"
      " object c:KeyPoint\n  Origin=slideend\n  Time=-100\n end\n object d:KeyPoint\n  Origin=NextEffectBegin\n end\n"
      " object e:KeyPoint\n  Time=500\n end\n object f:KeyPoint\n  Origin=Other\n  Time=2000\n end\nend\n");
  TIniObject* o = Block(Section(doc.get(), "s"), "o");
  EXPECT_EQ(KeyPointTime(*c, Block(o, "a")), 2000);
  EXPECT_EQ(KeyPointTime(*c, Block(o, "c")), 5900);
  EXPECT_EQ(KeyPointTime(*c, Block(o, "d")), 5000);
  SortKeyPoints(*c, o);
  std::string order;
  for (TIniObject* k : c->KeyPoints) order += A(TIniItem::GetName(k));
  EXPECT_EQ(order, "beafdc");  // equal times keep document order
}

TEST(Conv2Speeds, SpeedListsOfASlide) {
  const std::string dir = testsupport::MakeTempDir("conv2mods");
  std::ofstream(dir + "/mods.ini") << "[Speed]\nobject Speed:SpeedList\n"
                                      " object p1:Ease\n  x1=90\n  x2=90\n  Preset=Far\n  extra=1\n end\n"
                                      " object p2:Ease2\n  x1=XX1\n  x2=XX2\n  Preset=Near\n end\n"
                                      " object p3:Ease3\n  x1=0\n  x2=0\n  Preset=Third\n end\n"
                                      " object p4:Ease4\n  x1=XX1\n  x2=XX2\n  Preset=Fourth\n end\nend\n";
  int x1 = 0, x2 = 0;
  TableX(0.5, 0.5, x1, x2);
  {
    // Presets "within 2": the second preset is one off in both values.
    std::string text;
    std::ifstream in(dir + "/mods.ini");
    text.assign(std::istreambuf_iterator<char>(in), {});
    for (auto [from, to] : {std::pair<std::string, int>{"XX1", x1 + 1}, {"XX2", x2 - 1}})
      for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), std::to_string(to));
    std::ofstream(dir + "/mods.ini") << text;
  }
  struct Case {
    const char* list;
    int speedIn;  // key point (1-based, document order) that gets the block, 0: none
    std::vector<int> grps;  // per key point, -1: no key
  } cases[] = {
      {"0;1;0;2;0;1", 0, {-1, -1, -1}},                // the straight line
      {"0;1;0;2;0.5;0.5", 3, {-1, 253, -1}},           // first in time order is k3
      {"0;1;0;2;0,5;0,5", 3, {-1, 253, -1}},           // decimal commas
      {"2;x;y;1;0;1;0.5;0.5", 3, {-1, -1, -1}},        // two skipped fields, segment 0 -> 1
      {"0;1;1;0;0.5;0.5", 0, {-1, -1, -1}},            // from > to
      {"0;1;0;5;0.5;0.5", 3, {253, 253, -1}},          // to beyond the key points: no marks past the end
      {"0;1;5;9;0.5;0.5", 0, {-1, -1, -1}},            // from beyond: nothing at all
      {"0;1;-4;2;0.5;0.5", 0, {-1, 253, 253}},         // from before the first: marks, no block
      {"0;2;0;2;0.5;0.5;0;2;0.2;0.9", 3, {-1, 253, -1}},  // two segments, one bit cleared once
      {"0;2000000000;0;1", 3, {-1, -1, -1}},           // a count the list does not hold; a, b default 0
      {"0;2000000000;0", 0, {-1, -1, -1}},
      {"-7;1;0;2;0.5;0.5", 0, {-1, -1, -1}},
      {"2147483647;1", 0, {-1, -1, -1}},
      {"", 0, {-1, -1, -1}},
      {"0;1;0;2147483647;0.5;0.5", 3, {253, 253, -1}},
  };
  for (const Case& cs : cases) {
    // Document order k1 (t 3000), k2 (t 1000), k3 (t 0): time order k3, k2, k1.
    auto doc = Parse("[main]\nobject TheEffect:AnEffect\n time=2000\nend\n[Times]\nopt_synchpos1=5000\n" +
                     Slide(1, "default", std::string("  PanSpeed=") + cs.list + "\n",
                           {"   Time=3000\n", "   Time=1000\n", "   Time=0\n"}));
    auto c = Converter(dir + "/");
    ConvertSpeedsStep(*c, doc.get());
    TIniObject* image = Block(Block(Section(doc.get(), "Slide1"), "Container"), "Image1");
    EXPECT_FALSE(Has(image, "PanSpeed")) << cs.list;
    for (int k = 1; k <= 3; ++k) {
      TIniObject* kp = KeyPoint(doc.get(), "Slide1", ("k" + std::to_string(k)).c_str());
      EXPECT_EQ(Speed(kp) != nullptr, k == cs.speedIn) << cs.list << " k" << k;
      const int want = cs.grps[k - 1];
      EXPECT_EQ(Get(kp, "grps"), want < 0 ? "<none>" : std::to_string(want)) << cs.list << " k" << k;
    }
    if (cs.speedIn) {
      TIniObject* s = Speed(KeyPoint(doc.get(), "Slide1", ("k" + std::to_string(cs.speedIn)).c_str()));
      EXPECT_EQ(Get(s, "dst"), "Pos.t") << cs.list;
      // The block takes the first preset's class and content.
      EXPECT_EQ(A(s->IniClassName()), "Ease") << cs.list;
      EXPECT_EQ(Get(s, "extra"), "1") << cs.list;
    }
  }

  // The preset whose x1 and x2 are less than 2 away names the block.
  auto doc = Parse("[Times]\nopt_synchpos1=5000\n" +
                   Slide(1, "quick", "  RotateSpeed=0;1;0;1;0.5;0.5\n  ZoomSpeed=0;1;0;2;0.5;0.5\n",
                         {"   Time=0\n", "   Time=1\n", "   Time=2\n"}));
  auto c = Converter(dir + "/");
  ConvertSpeedsStep(*c, doc.get());
  TIniObject* k1 = KeyPoint(doc.get(), "Slide1", "k1");
  std::vector<TIniObject*> speeds;
  for (TIniObject* o = TIniList::FirstObject(k1); o; o = TIniList::NextObject(k1, o)) speeds.push_back(o);
  ASSERT_EQ(speeds.size(), 2u);
  EXPECT_EQ(Get(speeds[0], "dst"), "Angle.t");
  EXPECT_EQ(Get(speeds[1], "dst"), "Scale.t");
  for (TIniObject* s : speeds) {
    EXPECT_EQ(Get(s, "x1"), std::to_string(x1));
    EXPECT_EQ(Get(s, "x2"), std::to_string(x2));
    EXPECT_EQ(Get(s, "Preset"), "Near");
  }
  EXPECT_EQ(Get(KeyPoint(doc.get(), "Slide1", "k2"), "grps"), "251");  // the zoom bit
}

TEST(Conv2Speeds, PresetsMissing) {
  auto doc = Parse("[Times]\nopt_synchpos1=5000\n" +
                   Slide(1, "default", "  PanSpeed=0;1;0;1;0.3;0.7\n", {"   Time=0\n", "   Time=1\n"}));
  auto c = Converter();
  ConvertSpeedsStep(*c, doc.get());
  TIniObject* s = Speed(KeyPoint(doc.get(), "Slide1", "k1"));
  ASSERT_TRUE(s);
  EXPECT_EQ(A(s->IniClassName()), "");
  EXPECT_FALSE(Has(s, "Preset"));
  int x1 = 0, x2 = 0;
  TableX(0.3, 0.7, x1, x2);
  EXPECT_EQ(Get(s, "x1"), std::to_string(x1));
  EXPECT_EQ(Get(s, "x2"), std::to_string(x2));
}

TEST(Conv2Speeds, TransitionsAroundASlide) {
  // Two key points whose order tells the transition time: k1 just before a
  // boundary by one origin, k2 at it by another. The block lands in the
  // earlier one.
  auto run = [](const std::string& ref1, const std::string& ref2, const std::string& mainTime) {
    auto doc = Parse("[main]\nobject TheEffect:AnEffect\n" + mainTime + "end\n[Times]\nopt_synchpos1=5000\n"
                     "opt_synchpos2=9000\n" +
                     Slide(1, ref1, "  PanSpeed=0;1;0;1;0.5;0.5\n",
                           {"   Origin=SlideEnd\n   Time=-1\n", "   Origin=NextEffectBegin\n"}) +
                     Slide(2, ref2, "  PanSpeed=0;1;0;1;0.5;0.5\n",
                           {"   Origin=PrevEffectEnd\n   Time=-1\n", "   Origin=SlideBegin\n"}));
    auto c = Converter();
    ConvertSpeedsStep(*c, doc.get());
    std::string out;
    for (const char* s : {"Slide1", "Slide2"})
      out += Speed(KeyPoint(doc.get(), s, "k1")) ? "1" : Speed(KeyPoint(doc.get(), s, "k2")) ? "2" : "-";
    return out;
  };
  // A quick second transition: slide 1 has OutTransition 0, slide 2
  // InTransition 0 (the "-1" key points come first).
  EXPECT_EQ(run("default", "quick", " time=2000\n"), "11");
  // Otherwise both last 2,000 ms; "default" takes [main]'s time.
  EXPECT_EQ(run("default", "fade", " time=2000\n"), "22");
  EXPECT_EQ(run("default", "default", " time=0\n"), "11");
  EXPECT_EQ(run("QUICK", "Default", ""), "22");
}

TEST(Conv2Speeds, IncomingTransitionOrdersKeyPoints) {
  // PrevEffectEnd 0 sorts after SlideBegin 500 with a 2,000 ms incoming
  // transition.
  auto doc = Parse("[main]\nobject TheEffect:AnEffect\n time=2000\nend\n[Times]\nopt_synchpos1=5000\n" +
                   Slide(1, "default", "  PanSpeed=0;1;0;1;0.5;0.5\n",
                         {"   Origin=PrevEffectEnd\n   Time=0\n", "   Origin=SlideBegin\n   Time=500\n"}));
  auto c = Converter();
  ConvertSpeedsStep(*c, doc.get());
  EXPECT_FALSE(Speed(KeyPoint(doc.get(), "Slide1", "k1")));
  EXPECT_TRUE(Speed(KeyPoint(doc.get(), "Slide1", "k2")));
  // The slide's transition block got the missing ref as an empty key only
  // when it had none.
  EXPECT_EQ(Get(TIniList::FindObject(Section(doc.get(), "Slide1"), u"TheEffect"), "ref"), "default");
}

TEST(Conv2Speeds, OtherSectionsAndRoots) {
  auto doc = Parse(
      "[main]\nx=1\n[Times]\nopt_synchpos1=1000\n[effect_{E}]\nCustomEffTime=3000\nobject Container:Root\n"
      " object i:Image\n  PanSpeed=0;1;0;1;0.5;0.5\n  object a:KeyPoint\n   Origin=NextEffectBegin\n   Time=-1\n  end\n"
      "  object b:KeyPoint\n   Time=2998\n  end\n end\nend\n[Slideshow]\nobject Container:Root\n object i:Image\n"
      "  PanSpeed=0;1;0;1;0.5;0.5\n end\nend\n[help]\nobject j:Image\n PanSpeed=0;1;0;1;0.5;0.5\nend\n");
  auto c = Converter();
  ConvertSpeedsStep(*c, doc.get());
  // The effect section's duration is its CustomEffTime: a is at 2999.
  TIniObject* i = Block(Block(Section(doc.get(), "effect_{E}"), "Container"), "i");
  EXPECT_FALSE(Speed(Block(i, "a")));
  EXPECT_TRUE(Speed(Block(i, "b")));
  // Every section without a Root gets an empty one, [main] and [Times] too.
  for (const char* s : {"main", "Times", "help"}) {
    TIniObject* root = TIniList::FindObjectOfClass(Section(doc.get(), s), u"Container", u"Root");
    ASSERT_TRUE(root) << s;
    EXPECT_EQ(root->Count(), 0) << s;
  }
  // A block outside the Root is not converted; a section whose name begins
  // with "slide" is not taken as another section.
  EXPECT_TRUE(Has(Block(Section(doc.get(), "help"), "j"), "PanSpeed"));
  EXPECT_TRUE(Has(Block(Block(Section(doc.get(), "Slideshow"), "Container"), "i"), "PanSpeed"));
}

TEST(Conv2Speeds, Colorisation) {
  auto doc = Parse(
      "[s]\nobject o:Image\n object k1:KeyPoint\n  Colorisation=255,0,128,500\n end\n"
      " object k2:KeyPoint\n  Colorisation=255,0,128\n end\n object k3:KeyPoint\n  Colorisation=300,-1,16,15\n end\n"
      " object k4:KeyPoint\n  Colorisation=1,2,x,4\n end\n object k5:KeyPoint\n  Colorisation=1,2,3,25\n end\n"
      " object inner:Text\n  object k6:KeyPoint\n   Colorisation=0,0,0,1000\n  end\n end\nend\n"
      "object k7:KeyPoint\n Colorisation=1,1,1,1\n object n:Image\n  object k8:KeyPoint\n   Colorisation=1,1,1,10\n"
      "  end\n end\nend\n");
  ConvertColorisation(Section(doc.get(), "s"));
  TIniObject* o = Block(Section(doc.get(), "s"), "o");
  struct Case { const char* kp; const char* color; const char* amount; } cases[] = {
      {"k1", "#FF0080", "50"}, {"k2", nullptr, nullptr}, {"k3", "#2CFF10", "2"},
      {"k4", nullptr, nullptr}, {"k5", "#010203", "2"},  // 2.5 to even
  };
  for (const Case& cs : cases) {
    TIniObject* kp = Block(o, cs.kp);
    EXPECT_FALSE(Has(kp, "Colorisation")) << cs.kp;
    TIniObject* f = TIniList::FindObjectOfClass(kp, u"Colorization", u"Filter");
    EXPECT_EQ(f != nullptr, cs.color != nullptr) << cs.kp;
    if (!f || !cs.color) continue;
    EXPECT_EQ(Get(f, "Color"), cs.color) << cs.kp;
    EXPECT_EQ(Get(f, "Amount"), cs.amount) << cs.kp;
    EXPECT_EQ(Get(f, "Preset"), "Custom") << cs.kp;
  }
  EXPECT_TRUE(Block(Block(Block(o, "inner"), "k6"), "Colorization"));
  // A key point's own blocks are not entered.
  TIniObject* k7 = Block(Section(doc.get(), "s"), "k7");
  EXPECT_TRUE(Block(k7, "Colorization"));
  EXPECT_TRUE(Has(Block(Block(k7, "n"), "k8"), "Colorisation"));
}
