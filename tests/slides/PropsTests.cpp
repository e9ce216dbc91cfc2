/*
 * Builds object blocks as ini text, loads them into object props and checks the values, key times
 * and child objects that result. Small string builders nest sub-objects in key points and key
 * points in an object; the fixture parses the text and loads the object it holds. Calculating for
 * a time fills one shared array of field values, so a direct read of that array refers to the time
 * asked for last. The reload tests load a second text into the same props and compare pointers to
 * see what was kept.
 */
#include <gtest/gtest.h>

#include "SlideTestUtil.h"
#include "slides/props/tqKivObjectProps.h"

using namespace slidetest;

namespace {

// An object block with key points; each key is "name:Class" lines already
// indented by the caller.
std::string Object(const std::string& header, const std::string& body) {
  // "end" follows the body directly, so a body that isn't empty must bring its own final newline.
  return "[S]\nobject " + header + "\n" + body + "end\n";
}

// Splits items at newlines and indents each line one level below the key point. The subs text goes
// in unchanged just before the key's end, so it must already be indented, as the result of Sub is.
std::string Key(const std::string& items, const std::string& subs = "") {
  std::string s = "  object K:KeyPoint\n";
  size_t start = 0;
  while (start < items.size()) {
    size_t end = items.find('\n', start);
    // The last line may lack a newline; start then moves past the end of the string and the loop
    // stops.
    if (end == std::string::npos) end = items.size();
    s += "    " + items.substr(start, end - start) + "\n";
    start = end + 1;
  }
  s += subs;
  return s + "  end\n";
}

// Works like Key but two spaces deeper, because its block sits inside a key point.
std::string Sub(const std::string& header, const std::string& items) {
  std::string s = "    object " + header + "\n";
  size_t start = 0;
  while (start < items.size()) {
    size_t end = items.find('\n', start);
    if (end == std::string::npos) end = items.size();
    s += "      " + items.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return s + "    end\n";
}

// Parses the text and loads the first object of section S, the section that Object writes. Doc
// stays reachable so that a test can look at what loading wrote back into it. The duration is in
// the same unit as the key times.
struct PropsFixture {
  TRefPtr<TIniFile> Doc;
  TRefPtr<TKivObjectProps> Props = MakeRef<TKivObjectProps>();
  explicit PropsFixture(const std::string& text, int32_t duration = 3000) {
    Doc = ParseIni(text);
    Props->Load(TIniList::FirstObject(TIniFile::FindSection(Doc.get(), u"S")), TKivObjectTiming{duration, 0, 0});
  }
  // Recalculates at t before it reads the field. Tests call it once for a time and then read other
  // fields of that time straight from Values.
  float At(double t, int32_t field) {
    Props->CalcValues(t, false);
    return Props->Values[field];
  }
};

}  // namespace

TEST(ObjectProps, TypeNames) {
  struct Case {
    const char16_t* Name;
    TKivObjectType Kind;
  };
  // Names match whatever their case, but only as a whole: "Texts" is unknown although it starts
  // with "Text". Empty names and names starting with a digit or a non-ASCII letter must come out
  // as unknown too.
  const Case cases[] = {{u"Image", pot_StaticImage},
                        {u"iMaGe", pot_StaticImage},
                        {u"Viewport", pot_MaskRoot},
                        {u"ViewPort", pot_MaskRoot},
                        {u"Text", pot_Text},
                        {u"RichText", pot_RichText},
                        {u"Texts", pot_Unknown},
                        {u"", pot_Unknown},
                        {u"\u00C4udio", pot_Unknown},
                        {u"1Box", pot_Unknown},
                        {u"maskcontent", pot_MaskContent}};
  for (const Case& c : cases) EXPECT_EQ(ParseObjectType(c.Name), c.Kind) << TByteString::FromStr(c.Name).ToUtf8();
  EXPECT_EQ(String(KivObjectTypeNames[pot_MaskRoot]), u"ViewPort");
  // The class name alone doesn't settle the kind: an Image with AnimEnable=1 loads as
  // pot_AniImage.
  PropsFixture ani(Object("O:Image", "  AnimEnable=1\n"));
  EXPECT_EQ(ani.Props->Kind, pot_AniImage);
}

TEST(ObjectProps, OpacityBetweenTwoKeys) {
  // Opacity runs from 0 to 100 over 1000, so time 250 gives 25. Before the first key and after the
  // last one the nearest key's value holds, as -200 and 2500 show.
  PropsFixture f(Object("O:Image", Key("Time=0\nOpacity=0\n") + Key("Time=1000\nOpacity=100\n")));
  ASSERT_EQ(f.Props->KeyCount(), 2);
  EXPECT_FLOAT_EQ(f.At(500, afOpacity), 50);
  EXPECT_FLOAT_EQ(f.At(-200, afOpacity), 0);
  EXPECT_FLOAT_EQ(f.At(250, afOpacity), 25);
  EXPECT_FLOAT_EQ(f.At(1000, afOpacity), 100);
  EXPECT_FLOAT_EQ(f.At(2500, afOpacity), 100);
  EXPECT_FLOAT_EQ(f.At(100, afOpacity), 10);  // and back again
  // Groups no key animates hold their defaults.
  EXPECT_FLOAT_EQ(f.Props->Values[afScaleX], 100);
  EXPECT_FLOAT_EQ(f.Props->Values[afFrameS], 100);
  EXPECT_FLOAT_EQ(f.Props->Values[afPosX], 0);
}

TEST(ObjectProps, ModifierDoublesPosX) {
  // At the midpoint PosX is 20 between 10 and 30, and the formula turns that into 40. PosY shares
  // the Position line but is no destination, so it stays at the plain mean of 7 and 9.
  PropsFixture f(Object("O:Image", Key("Time=0\nPosition=10,7\n", Sub("M:Mod", "fn=value*2\ndst=Pos.X")) +
                                       Key("Time=1000\nPosition=30,9\n")));
  EXPECT_FLOAT_EQ(f.At(500, afPosX), 40);
  EXPECT_FLOAT_EQ(f.Props->Values[afPosY], 8);
  // A broken formula leaves the value as it is.
  PropsFixture broken(Object(
      "O:Image", Key("Time=0\nPosition=10\n", Sub("M:Mod", "fn=value*\ndst=Pos.X")) + Key("Time=1000\nPosition=30\n")));
  EXPECT_FLOAT_EQ(broken.At(500, afPosX), 20);
  // A field getter reads another field's current value.
  PropsFixture follow(
      Object("O:Image", Key("Time=0\nOpacity=40\nPosition=0\n", Sub("M:Mod", "fn=Opacity+1\ndst=Pos.X")) +
                            Key("Time=1000\nOpacity=60\nPosition=0\n")));
  // Opacity is 50 halfway between 40 and 60, and the formula adds 1. Both positions are 0, so the
  // result can only come from the other field.
  EXPECT_FLOAT_EQ(follow.At(500, afPosX), 51);
}

TEST(ObjectProps, GroupTimeModifier) {
  // The Opacity group's time is squared: a quarter at the midpoint.
  PropsFixture f(Object(
      "O:Image", Key("Time=0\nOpacity=0\n", Sub("M:Mod", "fn=T*T\ndst=Opacity.T")) + Key("Time=1000\nOpacity=100\n")));
  // T is 0.5 here, its square is 0.25, and a quarter of the way from 0 to 100 is 25.
  EXPECT_FLOAT_EQ(f.At(500, afOpacity), 25);
  // A destination that names no group is ignored.
  PropsFixture ignored(Object(
      "O:Image", Key("Time=0\nOpacity=0\n", Sub("M:Mod", "fn=0\ndst=Nothing.X")) + Key("Time=1000\nOpacity=100\n")));
  EXPECT_TRUE(ignored.Props->Keys[0]->Mods.empty());
}

TEST(ObjectProps, KeyTimes) {
  // Covers how a stored time becomes a key time: the fraction of 1500.7 is cut off, a key without
  // Time counts as 0 from its origin, and origin names match in any case. With a duration of 5000
  // the second key therefore lands on 5000.
  PropsFixture f(Object("O:Image", Key("Time=1500.7\nOpacity=1\n") + Key("Opacity=2\nOrigin=SlideEnd\n") +
                                       Key("Time=10\nOrigin=nextEFFECTbegin\n")),
                 5000);
  ASSERT_EQ(f.Props->KeyCount(), 3);
  EXPECT_EQ(f.Props->Keys[0]->Time, 1500);
  EXPECT_EQ(f.Props->Keys[1]->Time, 5000);
  EXPECT_EQ(f.Props->Keys[2]->Time, 5010);  // the next effect begins at 5000 - 0
}

TEST(ObjectProps, OutOfOrderKeysAreSortedStably) {
  // The two keys at 1000 must keep their order in the text after sorting, so opacity 1 comes
  // before 3. Opacity serves as a label that tells which key ended up where.
  PropsFixture f(
      Object("O:Image", Key("Time=1000\nOpacity=1\n") + Key("Time=0\nOpacity=2\n") + Key("Time=1000\nOpacity=3\n")));
  ASSERT_EQ(f.Props->KeyCount(), 3);
  EXPECT_TRUE(f.Props->OrderRepaired);
  float v;
  f.Props->Keys[0]->GetValue(afOpacity, v);
  EXPECT_EQ(v, 2);
  f.Props->Keys[1]->GetValue(afOpacity, v);
  EXPECT_EQ(v, 1);
  f.Props->Keys[2]->GetValue(afOpacity, v);
  EXPECT_EQ(v, 3);
  // Index has to follow the sorted order, not the order in which the keys were read.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.Props->Keys[static_cast<size_t>(i)]->Index, i);
}

TEST(ObjectProps, KindsLimitTheGroups) {
  // Both keys carry the same values, so the time asked for doesn't matter: a field shows either
  // the key's value or, if the kind doesn't animate that group, its default.
  const std::string keys =
      Key("Time=0\nOpacity=0\nPosition=5\nZoom=50\n") + Key("Time=1000\nOpacity=0\nPosition=5\nZoom=50\n");
  for (const char* kind : {"O:Splitter", "O:MaskStencil", "O:MaskContent"}) {
    PropsFixture f(Object(kind, keys));
    EXPECT_FLOAT_EQ(f.At(500, afOpacity), 100) << kind;
    EXPECT_FLOAT_EQ(f.Props->Values[afPosX], 0) << kind;
  }
  // Audio sits in between: it ignores the opacity keys but takes the position.
  PropsFixture audio(Object("O:Audio", keys));
  EXPECT_FLOAT_EQ(audio.At(500, afOpacity), 100);
  EXPECT_FLOAT_EQ(audio.Props->Values[afPosX], 5);
  PropsFixture image(Object("O:Image", keys));
  EXPECT_FLOAT_EQ(image.At(500, afFrameS), 50);
  PropsFixture text(Object("O:Text", keys));
  EXPECT_FLOAT_EQ(text.At(500, afFrameS), 100);  // frame zoom is for pictures only
  EXPECT_FLOAT_EQ(text.Props->Values[afOpacity], 0);
}

TEST(ObjectProps, SingleKeysAndShortLists) {
  // A single key holds its value both before and after its time. Position has one number only, so
  // PosY stays 0.
  PropsFixture f(Object("O:Image", Key("Time=200\nPosition=12\nOpacity=30\n")));
  EXPECT_FLOAT_EQ(f.At(0, afPosX), 12);
  EXPECT_FLOAT_EQ(f.Props->Values[afPosY], 0);
  EXPECT_FLOAT_EQ(f.At(2000, afOpacity), 30);
  PropsFixture none(Object("O:Image", ""));
  EXPECT_FLOAT_EQ(none.At(100, afOpacity), 100);
  EXPECT_FLOAT_EQ(none.Props->Values[afScaleY], 100);
}

TEST(ObjectProps, SmoothedPathPassesThroughItsKeys) {
  // Smooth is a percentage: 100 becomes a Smoothing of 1 on the key.
  const std::string smooth = Sub("S:Mod", "fn=smooth\ndst=Pos.\nSmooth=100");
  PropsFixture f(Object("O:Image", Key("Time=0\nPosition=0,0\n", smooth) + Key("Time=1000\nPosition=100,50\n", smooth) +
                                       Key("Time=2000\nPosition=0,100\n", smooth)));
  EXPECT_FLOAT_EQ(f.Props->Keys[0]->Smoothing, 1);
  EXPECT_NEAR(f.At(0, afPosX), 0, 1e-4);
  EXPECT_NEAR(f.At(1000, afPosX), 100, 1e-4);
  EXPECT_NEAR(f.At(2000, afPosY), 100, 1e-4);
  // Between keys the path bends: tangents (next - previous) / 6, scaled by
  // the smoothing: c1 = 0 + 100 / 6, c2 = 100 - (0 - 0) / 6.
  EXPECT_NEAR(f.At(500, afPosX), (3 * 100.0 / 6 + 3 * 100 + 100) / 8, 1e-3);
  // Without smoothing the same keys are linear.
  PropsFixture linear(Object("O:Image", Key("Time=0\nPosition=0,0\n") + Key("Time=1000\nPosition=100,50\n") +
                                            Key("Time=2000\nPosition=0,100\n")));
  EXPECT_FLOAT_EQ(linear.At(500, afPosX), 50);
}

TEST(ObjectProps, ReloadReusesChildrenByGuid) {
  auto child = [](const char* guid, const char* name) {
    return std::string("  object ") + name + ":Image\n    GUID=" + guid + "\n  end\n";
  };
  PropsFixture f(Object("Slide:Frame", child("{A}", "a") + child("{B}", "b") + child("", "c")));
  ASSERT_EQ(f.Props->Children.size(), 3u);
  TKivObjectProps* a = f.Props->Children[0].get();
  TKivObjectProps* b = f.Props->Children[1].get();
  // The empty GUID was made and written back.
  TIniList* c = TIniList::FindObject(TIniList::FirstObject(TIniFile::FindSection(f.Doc.get(), u"S")), u"c");
  // A GUID in text form has 32 hex digits, 4 hyphens and 2 braces, which makes 38 characters.
  EXPECT_EQ(Str(c, "GUID").size(), 38u);
  EXPECT_EQ(f.Props->Children[2]->GUID.ToStr(), Str(c, "GUID"));

  TRefPtr<TIniFile> swapped =
      ParseIni(Object("Slide:Frame", child("{B}", "b") + child("{A}", "a") + child("{N}", "n")));
  f.Props->Load(TIniList::FirstObject(TIniFile::FindSection(swapped.get(), u"S")), TKivObjectTiming{3000, 0, 0});
  ASSERT_EQ(f.Props->Children.size(), 3u);
  // The same objects must come back in the new order, matched by GUID rather than by position,
  // with ParentIndex brought up to date.
  EXPECT_EQ(f.Props->Children[0].get(), b);
  EXPECT_EQ(f.Props->Children[1].get(), a);
  EXPECT_EQ(f.Props->Children[0]->ParentIndex, 0);

  // Many children go through the hash index.
  std::string many, reversed;
  for (int i = 0; i < 12; ++i) {
    const std::string g = "{G" + std::to_string(i) + "}";
    many += child(g.c_str(), "x");
  }
  for (int i = 11; i >= 0; --i) {
    const std::string g = "{G" + std::to_string(i) + "}";
    reversed += child(g.c_str(), "x");
  }
  PropsFixture m(Object("Slide:Frame", many));
  std::vector<TKivObjectProps*> before;
  for (auto& ch : m.Props->Children) before.push_back(ch.get());
  TRefPtr<TIniFile> rev = ParseIni(Object("Slide:Frame", reversed));
  m.Props->Load(TIniList::FirstObject(TIniFile::FindSection(rev.get(), u"S")), TKivObjectTiming{3000, 0, 0});
  ASSERT_EQ(m.Props->Children.size(), 12u);
  // The second text lists the children in reverse, so the child now at i is the one that was at 11
  // - i.
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(m.Props->Children[i].get(), before[11 - i]);
}

TEST(ObjectProps, ReloadReusesModifiersAndFilters) {
  const std::string text = Object("O:Image", Key("Time=0\nOpacity=0\n", Sub("M:Mod", "id={M1}\nfn=value\ndst=Opacity") +
                                                                            Sub("Invert:Filter", "id={F1}")) +
                                                 Key("Time=1000\nOpacity=100\n"));
  // With unchanged ids and revisions, a reload must keep the key, its modifier and its filter as
  // the same objects.
  PropsFixture f(text);
  TKivObjectMod* mod = f.Props->Keys[0]->Mods[0].get();
  TObjectFilter* filter = f.Props->Keys[0]->ColorFilter;
  ASSERT_TRUE(filter);
  TKivKeyFrame* key = f.Props->Keys[0].get();
  TRefPtr<TIniFile> again = ParseIni(text);
  f.Props->Load(TIniList::FirstObject(TIniFile::FindSection(again.get(), u"S")), TKivObjectTiming{3000, 0, 0});
  EXPECT_EQ(f.Props->Keys[0].get(), key);
  EXPECT_EQ(f.Props->Keys[0]->Mods[0].get(), mod);
  EXPECT_EQ(f.Props->Keys[0]->ColorFilter, filter);
  // A changed revision makes new ones. The old one is held so that the new
  // one cannot take its address.
  TRefPtr<TKivObjectMod> oldMod = TRefPtr<TKivObjectMod>::Share(mod);
  TRefPtr<TIniFile> edited =
      ParseIni(Object("O:Image", Key("Time=0\nOpacity=0\n", Sub("M:Mod", "id={M1}\n$rev=3\nfn=value\ndst=Opacity") +
                                                                Sub("Invert:Filter", "id={F1}\n$rev=1")) +
                                     Key("Time=1000\nOpacity=100\n")));
  f.Props->Load(TIniList::FirstObject(TIniFile::FindSection(edited.get(), u"S")), TKivObjectTiming{3000, 0, 0});
  EXPECT_NE(f.Props->Keys[0]->Mods[0].get(), mod);
  EXPECT_EQ(f.Props->Keys[0]->Mods[0]->Revision, 3);
  // Compared by revision, not by address: nothing here holds the old filter, so a new one might be
  // given the same address.
  EXPECT_EQ(f.Props->Keys[0]->ColorFilter->Revision, 1);
}

TEST(ObjectProps, TimingAndFactor) {
  PropsFixture f(Object("O:Image", Key("Time=0\nOpacity=0\n") + Key("Time=1001\nOpacity=100\n")));
  // A factor of 0 counts as 1 and leaves the key times as loaded.
  f.Props->SetTiming(TKivObjectTiming{3000, 0, 0}, 0);
  EXPECT_EQ(f.Props->TimeFactor, 1);
  EXPECT_EQ(f.Props->Keys[1]->Time, 1001);
  f.Props->SetTiming(TKivObjectTiming{6000, 0, 0}, 0.5);
  EXPECT_EQ(f.Props->Keys[1]->Time, 500);  // 500.5 rounds to even
  // The last key now lies at 500, so 250 is the midpoint and gives 50.
  EXPECT_FLOAT_EQ(f.At(250, afOpacity), 50);
  double first, length;
  f.Props->GetTimeRange(first, length);
  EXPECT_EQ(first, 0);
  // The range follows the scaled key times, not the object's duration of 6000.
  EXPECT_EQ(length, 500);
}

TEST(ObjectProps, SetValueWritesTheKeyPoint) {
  PropsFixture f(Object("O:Image", Key("Time=0\ngrps=1\nOpacity=10\n") + Key("Time=1000\nOpacity=20\n")));
  TKivKeyFrame* k = f.Props->Keys[0].get();
  k->SetValue(afOpacity, 12.3456789);
  // The text written back is rounded to six decimals.
  EXPECT_EQ(Str(k->Source.get(), "Opacity"), u"12.345679");
  k->SetValue(afPosY, 7.5);
  // The key had no Position, so the X part stays empty in front of the comma. Writing it also
  // raises grps from 1 to 3: the bit already set is kept and the bit of value 2 is added.
  EXPECT_EQ(Str(k->Source.get(), "Position"), u",7.5");
  EXPECT_EQ(Str(k->Source.get(), "grps"), u"3");
  float v;
  EXPECT_TRUE(k->GetValue(afPosY, v));
  EXPECT_EQ(v, 7.5f);
  EXPECT_NE(f.Props->ChangeCounter, f.Props->SeenCounter);
}

TEST(ObjectProps, FieldGetters) {
  TRefPtr<TKivObjectProps> p = MakeRef<TKivObjectProps>();
  // The numbers below are the start and length of a name within this string: 6 and 7 pick
  // "Opacity", 18 and 7 pick "Scale.Q". The last argument decides whether a bare group name such
  // as "Pos" is accepted; with false it must name a single field.
  const TByteString names = TByteString::FromUtf8("pos.x Opacity Pos Scale.Q Frame");
  EXPECT_TRUE(CreateFieldGetter(p.get(), names, 0, 5, false));
  EXPECT_TRUE(CreateFieldGetter(p.get(), names, 6, 7, false));
  EXPECT_FALSE(CreateFieldGetter(p.get(), names, 14, 3, false));
  EXPECT_TRUE(CreateFieldGetter(p.get(), names, 14, 3, true));
  EXPECT_FALSE(CreateFieldGetter(p.get(), names, 18, 7, false));
  EXPECT_TRUE(CreateFieldGetter(p.get(), names, 26, 5, true));
  p->Values[afPosX] = 42;
  TRefPtr<TCalcFunc> g = CreateFieldGetter(p.get(), names, 0, 5, false);
  TCalcStack s;
  // Calculate leaves the field's value on top of the stack, where a formula would pick it up.
  g->Calculate(s);
  EXPECT_EQ(s.Top, 42);
}
