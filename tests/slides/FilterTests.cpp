/*
 * Runs picture filters built from ini text over small bitmaps and compares pixels, gamma numbers
 * and bookkeeping such as ids and revisions. A test parses a section, hands one of its objects to
 * CreateObjectFilter, then lets the filter, or a chain joined by LinkFilterChain, rewrite a bitmap
 * in place. The parsed file has to outlive the nodes taken from it, so it is kept in a local or in
 * the fixture. Chains are raw pointers that a test gives to FreeFilterChain at the end, while a
 * single filter sits in a counted pointer.
 */
#include <gtest/gtest.h>

#include "SlideTestUtil.h"
#include "documents/locale/tqLocal.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "filters/tqKivColorHSL.h"
#include "filters/tqKivObjectFilters.h"

using namespace slidetest;

namespace {

using FilterPtr = TRefPtr<TObjectFilter>;

// A filter made from one "object <name>:Filter" block with the given items.
struct FilterFixture {
  // Node points into this tree, so Doc must live as long as the fixture. Members are destroyed in
  // reverse order, which releases Filter before the tree goes.
  TRefPtr<TIniFile> Doc;
  TIniObject* Node = nullptr;
  FilterPtr Filter;
  FilterFixture(const char* name, const std::string& items) {
    // The closing "end" is added here, so the last item in items must bring its own newline.
    Doc = ParseIni(std::string("[S]\nobject ") + name + ":Filter\n" + items + "end\n");
    Node = Obj(TIniFile::FindSection(Doc.get(), u"S"), name);
    Filter = FilterPtr::Adopt(CreateObjectFilter(Node));
  }
};

// A one-row ramp of 256 grey levels (plus extra rows that the curve filters
// fill from row 0).
TRefPtr<TSysBitmap> Ramp(int32_t rows = 1) {
  TRefPtr<TSysBitmap> b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(256, rows, pfA8R8G8B8()));
  // Alpha stays 0: x = 50 stores 0x00323232. An alpha of 255 seen after a filter has run therefore
  // comes from the filter.
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < 256; ++x) b->Row32(y)[x] = static_cast<uint32_t>(x * 0x010101);
  return b;
}

// Makes one row as wide as the list and stores the colours as given, alpha included, so a test can
// also feed in a pixel with alpha 0.
TRefPtr<TSysBitmap> Pixels(std::initializer_list<TFColorA> colors) {
  TRefPtr<TSysBitmap> b =
      TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(static_cast<int32_t>(colors.size()), 1, pfA8R8G8B8()));
  int32_t x = 0;
  for (TFColorA c : colors) b->Row32(0)[x++] = c;
  return b;
}

}  // namespace

TEST(ColorFilters, ChainActsInReadingOrder) {
  // Levels (Min 100) then Invert: 50 -> 0 -> 255; Invert first would give 205 -> 134.
  TRefPtr<TIniFile> doc = ParseIni("[S]\nobject Levels:Filter\nMin=100\nend\nobject Invert:Filter\nend\n");
  TIniList* s = TIniFile::FindSection(doc.get(), u"S");
  TObjectFilter* chain = nullptr;
  chain = LinkFilterChain(CreateObjectFilter(Obj(s, "Levels")), chain);
  // A newly linked filter becomes the head and the earlier ones hang behind it at Next. The list
  // is thus stored last to first, although it acts first to last.
  chain = LinkFilterChain(CreateObjectFilter(Obj(s, "Invert")), chain);
  TRefPtr<TSysBitmap> ramp = Ramp(3);
  // The height passed is 1 while the bitmap has 3 rows. Row 2 began as 0x00323232 at x = 50, so
  // finding 0xFFFFFFFF there proves that it was written too.
  ApplyChainToBitmap(chain, ramp.get(), 256, 1);
  EXPECT_EQ(ramp->Row32(0)[50], 0xFFFFFFFFu);
  EXPECT_EQ(ramp->Row32(0)[255], 0xFF000000u);
  EXPECT_EQ(ramp->Row32(2)[50], 0xFFFFFFFFu);  // later rows copy row 0
  // Reversing makes another filter the head, so the returned pointer has to replace the old one
  // before the chain is used or freed.
  chain = ReverseFilterChain(chain);
  EXPECT_EQ(chain->GetKind(), fkCurves);
  // Takes the pointer by reference and clears it, so the variable cannot be used to reach freed
  // filters.
  FreeFilterChain(chain);
  EXPECT_EQ(chain, nullptr);
}

TEST(ColorFilters, ChainKind) {
  TRefPtr<TIniFile> doc = ParseIni("[S]\nobject Levels:Filter\nend\nobject HSL:Filter\nDisable=1\nend\n");
  TIniList* s = TIniFile::FindSection(doc.get(), u"S");
  TObjectFilter* chain = LinkFilterChain(CreateObjectFilter(Obj(s, "Levels")), nullptr);
  chain = LinkFilterChain(CreateObjectFilter(Obj(s, "HSL")), chain);
  // The HSL filter at the head is disabled and leaves the answer to Levels. Enabled, it raises the
  // kind of the chain to 3; with both filters disabled the kind is 0, the same as for no chain.
  EXPECT_EQ(FilterChainKind(chain), 2);
  EXPECT_EQ(chain->GetKind(), 2);  // a disabled cube filter answers for the rest
  chain->Disabled = false;
  EXPECT_EQ(FilterChainKind(chain), 3);
  EXPECT_EQ(FilterChainKind(nullptr), 0);
  chain->Next->Disabled = true;
  chain->Disabled = true;
  EXPECT_EQ(FilterChainKind(chain), 0);
  FreeFilterChain(chain);
}

TEST(ColorFilters, BrightnessContrast) {
  struct Case {
    const char* Items;
    int In;
    int Out;
  };
  // Contrast -100 flattens the ramp to 127, and 100 turns it into a step between 127 and 128.
  // Brightness is added and held at the top, so 200 with Bright=500 gives 255. A value that is not
  // a number leaves the ramp as it was.
  const Case cases[] = {
      {"Contrast=-100\n", 0, 127},  {"Contrast=-100\n", 255, 127}, {"Contrast=100\n", 127, 0},
      {"Contrast=100\n", 128, 255}, {"Contrast=0\n", 77, 77},      {"Bright=20\n", 100, 120},
      {"Bright=500\n", 200, 255},   {"contrast=x\n", 33, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Items) + std::to_string(c.In));
    FilterFixture f("BrightContrast", c.Items);
    ASSERT_TRUE(f.Filter);
    TRefPtr<TSysBitmap> ramp = Ramp();
    f.Filter->ProcessBitmap(ramp.get(), 256, 1);
    // In the ramp the column equals the input level, so column In holds the output for In.
    EXPECT_EQ(RedOf(ramp->Row32(0)[c.In]), c.Out);
    EXPECT_EQ(AlphaOf(ramp->Row32(0)[c.In]), 255);
  }
}

TEST(ColorFilters, LevelsGammaAndScale) {
  struct Case {
    const char* Items;
    double Gamma;
    double Scale;
  };
  // The three Med cases fit 10^(-Med / 100): 100 gives 0.1, -100 gives 10. Scale is 1 over the
  // width of the input range, 1/255 by default; with Min equal to Max that would divide by zero,
  // and 1 is used instead.
  const Case cases[] = {{"Med=100\n", 0.1, 1 / 255.0},
                        {"Med=-100\n", 10, 1 / 255.0},
                        {"Med=0\n", 1, 1 / 255.0},
                        {"Min=40\nMax=40\n", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Items);
    FilterFixture f("Levels", c.Items);
    auto* levels = dynamic_cast<TLevelsGenerator*>(f.Filter.get());
    ASSERT_TRUE(levels);
    EXPECT_NEAR(levels->Gamma[0], c.Gamma, 1e-6);
    EXPECT_NEAR(levels->Scale[1], c.Scale, 1e-12);
  }
  // Max below Min: every value gives the output minimum.
  FilterFixture f("Levels", "Min=200\nMax=100\nMed=30\n");
  TRefPtr<TSysBitmap> ramp = Ramp();
  f.Filter->ProcessBitmap(ramp.get(), 256, 1);
  for (int x : {0, 150, 255}) EXPECT_EQ(GreenOf(ramp->Row32(0)[x]), 0) << x;
}

TEST(ColorFilters, Colourisations) {
  FilterFixture f("Colorization", "Color=#808080\nAmount=100\n");
  TRefPtr<TSysBitmap> px = Pixels({MakeFColorA(255, 0, 0, 255), MakeFColorA(255, 255, 255, 255)});
  f.Filter->ProcessBitmap(px.get(), 2, 1);
  // The tint is a neutral grey, so what remains is brightness: 0.2126 * 255 = 54.2, the Rec. 709
  // weight of red, stored as 54 in the three channels.
  EXPECT_EQ(px->Row32(0)[0], MakeFColorA(54, 54, 54, 255));
  EXPECT_EQ(px->Row32(0)[1], MakeFColorA(255, 255, 255, 255));
  EXPECT_EQ(f.Filter->GetKind(), fkCube);

  FilterFixture half("Colorisation2", "Color=#FF0000\nAmount=50\n");
  px = Pixels({MakeFColorA(200, 200, 200, 0)});
  half.Filter->ProcessBitmap(px.get(), 1, 1);
  // Red: 200 + floor(128 * ((255*200>>8) - 200) / 256) = 199; green: 200 - 100.
  EXPECT_EQ(px->Row32(0)[0], MakeFColorA(199, 100, 100, 255));

  FilterFixture twice("Colorisation3", "Color=#FF8000\n");
  px = Pixels({MakeFColorA(100, 100, 100, 255)});
  twice.Filter->ProcessBitmap(px.get(), 1, 1);
  // The numbers fit twice the tint times the grey, shifted by 8: 2*255*100 >> 8 = 199, 2*128*100
  // >> 8 = 100, and 0 for blue.
  EXPECT_EQ(px->Row32(0)[0], MakeFColorA(199, 100, 0, 255));
}

TEST(ColorFilters, HueSaturationLightness) {
  FilterFixture f("HSL", "Hue=180\n");
  auto* hsl = dynamic_cast<THSLGenerator*>(f.Filter.get());
  ASSERT_TRUE(hsl);
  // The hue circle has 256 steps here, so 180 degrees become 180 * 256 / 360 = 128. Hue 200 then
  // wraps: 200 + 128 - 256 = 72.
  EXPECT_EQ(hsl->HueShift, 128);
  // A colour of hue 200 turns to hue 72.
  int32_t r = 200, g = 255, b = 128;
  // Converts in place: the variables enter as hue, saturation and lightness and leave as red,
  // green and blue.
  HSLToRGB(r, g, b);
  TRefPtr<TSysBitmap> px =
      Pixels({MakeFColorA(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 255)});
  int32_t h0 = r, s0 = g, l0 = b;
  // Converting back first shows that rounding to bytes moved the hue by 1 at most, which is the
  // tolerance used after the filter too.
  RGBToHSL(h0, s0, l0);
  EXPECT_NEAR(h0, 200, 1);
  f.Filter->ProcessBitmap(px.get(), 1, 1);
  const TFColorA c = px->Row32(0)[0];
  int32_t h1 = RedOf(c), s1 = GreenOf(c), l1 = BlueOf(c);
  RGBToHSL(h1, s1, l1);
  EXPECT_NEAR(h1, 72, 1);

  // Exact HSL rules on known colours.
  struct Case {
    int R, G, B, H, S, L;
  };
  // L = 255 / 2 = 127.5 chooses the formula below 128, so S = 255; the
  // stored L is 128 (half to even).
  const Case cases[] = {{255, 0, 0, 0, 255, 128},    {0, 255, 0, 85, 255, 128},  {128, 128, 128, 0, 0, 128},
                        {255, 255, 0, 42, 255, 128}, {0, 0, 255, 170, 255, 128}, {100, 50, 50, 0, 85, 75},
                        {200, 100, 50, 14, 153, 125}};
  // For {200, 100, 50}, L = (200 + 50) / 2 = 125, S = 255 * 150 / 250 = 153, and the hue is 42.5 *
  // (100 - 50) / 150 = 14.2, stored as 14.
  for (const Case& k : cases) {
    int32_t a = k.R, bb = k.G, cc = k.B;
    RGBToHSL(a, bb, cc);
    EXPECT_EQ(a, k.H) << k.R << "," << k.G << "," << k.B;
    EXPECT_EQ(bb, k.S);
    EXPECT_EQ(cc, k.L);
  }
  // With saturation 0 the hue of 10 plays no part and the lightness becomes the grey level.
  int32_t gh = 10, gs = 0, gl = 77;
  HSLToRGB(gh, gs, gl);
  EXPECT_EQ(gh, 77);
  EXPECT_EQ(gl, 77);
}

TEST(ColorFilters, RevisionText) {
  TRefPtr<TIniFile> doc = ParseIni("[S]\nobject Levels:Filter\n$rev=2\nend\nobject Invert:Filter\n$rev=3\nend\n");
  TIniList* s = TIniFile::FindSection(doc.get(), u"S");
  TObjectFilter* chain = LinkFilterChain(CreateObjectFilter(Obj(s, "Levels")), nullptr);
  chain = LinkFilterChain(CreateObjectFilter(Obj(s, "Invert")), chain);
  // Revisions are added up, 2 + 3 = 5. A sum of 0 gives an empty text rather than "0".
  EXPECT_EQ(FilterChainRevision(chain).ToUtf8(), "5");
  chain->Revision = 0;
  chain->Next->Revision = 0;
  EXPECT_TRUE(FilterChainRevision(chain).IsEmpty());
  FreeFilterChain(chain);
}

TEST(ColorFilters, EmptyIdGetsAGuidAndReloadKeepsTheFilter) {
  FilterFixture f("Invert", "id=\n");
  const String id = Str(f.Node, "id");
  // 38 characters are 32 hex digits, 4 hyphens and 2 braces. The id is read from the node, so the
  // new one was written back there and not just kept in the filter.
  EXPECT_EQ(id.size(), 38u);
  EXPECT_EQ(id[0], u'{');
  EXPECT_EQ(f.Filter->Id.ToStr(), id);
  const int64_t prepared = f.Filter->PreparedRevision;
  EXPECT_TRUE(f.Filter->LoadSettings(f.Node));
  // Loading the same unchanged node again leaves the prepared revision as it was.
  EXPECT_EQ(f.Filter->PreparedRevision, prepared);
  // An edit elsewhere bumps "$rev": the filter refuses the node, unchanged.
  TIniItem::SetInteger(TIniList::GetOrAddValue(f.Node, u"$rev"), 7);
  EXPECT_FALSE(f.Filter->LoadSettings(f.Node));
  EXPECT_EQ(f.Filter->Revision, 0);
  // Another node's id is refused too.
  TRefPtr<TIniFile> other = ParseIni("[S]\nobject Invert:Filter\nid={X}\nend\n");
  // This node has no "$rev", so the id is what makes the filter refuse it.
  EXPECT_FALSE(f.Filter->LoadSettings(Obj(TIniFile::FindSection(other.get(), u"S"), "Invert")));
}

TEST(ColorFilters, ParameterEditsBumpTheRevisionAndDropThePreset) {
  FilterFixture f("Colorization", "Amount=40\nPreset=Sepia\n$rev=4\n");
  EXPECT_EQ(f.Filter->GetCaption(), f.Filter->DisplayName + u": Sepia");
  EXPECT_EQ(f.Filter->GetParamValue(1), u"40");
  // Parameter 1 is Amount. Setting the value it already has returns 0 and keeps the preset; the
  // real change to 60 returns 2, removes "Preset" and moves "$rev" from 4 to 5.
  EXPECT_EQ(f.Filter->SetParamValue(1, u"40"), 0);
  EXPECT_TRUE(TIniList::FindValue(f.Node, u"Preset"));
  EXPECT_EQ(f.Filter->SetParamValue(1, u"60"), 2);
  EXPECT_FALSE(TIniList::FindValue(f.Node, u"Preset"));
  EXPECT_EQ(Str(f.Node, "$rev"), u"5");
  // Indexes outside the parameter list are harmless: reading gives an empty text and setting
  // returns 0.
  EXPECT_EQ(f.Filter->GetParamValue(7), u"");
  EXPECT_EQ(f.Filter->SetParamValue(-1, u"1"), 0);
  // The next load accepts the node and prepares again.
  EXPECT_TRUE(f.Filter->LoadSettings(f.Node));
  EXPECT_FLOAT_EQ(dynamic_cast<TColorizationGenerator*>(f.Filter.get())->Amount, 0.6f);
}

TEST(ColorFilters, ParamDescriptionsFollowTheLanguage) {
  FilterFixture f("HSL", "");
  TFilterParamInfoArray p = f.Filter->GetParams();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].Key.ToUtf8(), "Hue");
  EXPECT_EQ(p[0].MinValue, -180);
  EXPECT_EQ(p[0].Caption, u"Hue");
  String language = u"English";
  // An empty section and key ask for the name of the language. The lambda reads language by
  // reference, so changing the variable switches the captions at the next GetParams call.
  Translator() = [&](String& out, const String& section, const String& key, const String& def) {
    if (section.empty() && key.empty())
      out = language;
    else
      out = language == u"German" && key == u"filteropt_Hue" ? u"Farbton" : def;
  };
  EXPECT_EQ(f.Filter->GetParams()[0].Caption, u"Hue");
  language = u"German";
  EXPECT_EQ(f.Filter->GetParams()[0].Caption, u"Farbton");
  // The translator is shared state and refers to a local of this test, so it must be taken out
  // before the test returns.
  Translator() = nullptr;
  EXPECT_EQ(f.Filter->GetParams()[0].Caption, u"Hue");
}

TEST(ColorFilters, UnknownNamesAndNilChains) {
  TRefPtr<TIniFile> doc = ParseIni("[S]\nobject Blur:Filter\nend\n");
  EXPECT_EQ(CreateObjectFilter(Obj(TIniFile::FindSection(doc.get(), u"S"), "Blur")), nullptr);
  EXPECT_EQ(CreateObjectFilter(nullptr), nullptr);
  double d = 3;
  ApplyChainToDouble(nullptr, d);
  // Without a chain the call must return before it touches the bitmap, which is null as well.
  ApplyChainToBitmap(nullptr, nullptr, 1, 1);
  EXPECT_EQ(d, 3);
  // A long chain is applied and released without deep recursion.
  TObjectFilter* chain = nullptr;
  // The count is even, so the inversions cancel out and the pixel must come back unchanged. One
  // stack frame per filter could overflow the stack at this length.
  for (int i = 0; i < 200000; ++i) chain = LinkFilterChain(new TInvertColor, chain);
  TRefPtr<TSysBitmap> px = Pixels({MakeFColorA(10, 20, 30, 255)});
  ApplyChainToBitmap(chain, px.get(), 1, 1);
  EXPECT_EQ(px->Row32(0)[0], MakeFColorA(10, 20, 30, 255));
  FreeFilterChain(chain);
}
