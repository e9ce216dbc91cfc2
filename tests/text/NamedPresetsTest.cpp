/*
 * Checks how named presets are found in two documents, the second of which takes precedence.
 * FindPresetText looks up one field of a preset by section and name, and GetGlyphStylePreset
 * parses such a preset's data as JSON when the name is not a built-in style. The installed stores
 * are shared by the whole process, so the fixture removes them after each test.
 */
#include "text/vector/tqNamedPresets.h"

#include <gtest/gtest.h>

#include <string>

#include "core/io/tqStream.h"
#include "text/vector/tqTextTransformUtils.h"

namespace {

// Uses EXPECT because a fatal googletest assertion needs a function returning void; a document
// that fails to load is reported and the test goes on.
TRefPtr<TIniFile> Document(const std::string& text) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TRefPtr<TStringStream> s = MakeRef<TStringStream>(text);
  EXPECT_TRUE(doc->LoadFromStream(s.get()));
  return doc;
}

// Installs two preset documents for one test and takes them away after.
class PresetStoresFixture : public ::testing::Test {
 protected:
  // The position in Stores decides precedence: 1 is asked before 0. Either document may be nil.
  // The installed stores outlive the local reference, as the tests fetch them again afterwards.
  void Install(TRefPtr<TIniFile> store0, TRefPtr<TIniFile> store1) {
    TRefPtr<TPresetStores> s = MakeRef<TPresetStores>();
    s->Stores[0] = store0;
    s->Stores[1] = store1;
    SetPresetStores(s.get());
  }
  // Without this the presets would stay visible to later tests that expect a name to be unknown.
  void TearDown() override { SetPresetStores(nullptr); }
};

// The word after "object" is what a lookup matches; "name" is an ordinary field. Broken has JSON
// that never closes, and Nameless has good data but no name.
const char* const Store0 =
    "[TextGlyphStyle]\n"
    "object Wave:preset\n"
    "  name=Wave\n"
    "  data={\"sm\":1,\"kf\":[0],\"par\":{\"pan0\":{\"y\":100}}}\n"
    "end\n"
    "object Only0:preset\n"
    "  name=Only0\n"
    "  data={\"kf\":[0]}\n"
    "end\n"
    "object Broken:preset\n"
    "  name=Broken\n"
    "  data={\"kf\":[0\n"
    "end\n"
    "object Nameless:preset\n"
    "  data={\"kf\":[0]}\n"
    "end\n";

// Wave differs from the first store's in both name and data, so each result tells which document
// answered.
const char* const Store1 =
    "[TextGlyphStyle]\n"
    "object Wave:preset\n"
    "  name=Wave 1\n"
    "  data={\"kf\":[0],\"par\":{\"pan0\":{\"x\":-50}}}\n"
    "end\n"
    "object Empty:preset\n"
    "end\n";

TEST(NamedPresets, WithoutStoresEveryLookupIsEmpty) {
  SetPresetStores(nullptr);
  // The old text must not survive a lookup that finds nothing.
  String text = u"stale";
  FindPresetText(GetPresetStores().get(), text, u"TextGlyphStyle", u"Wave", pfData);
  EXPECT_EQ(text, u"");
  // Even with the flag that asks for creation, no stores means no section.
  EXPECT_EQ(GetPresetSection(nullptr, 0, u"TextGlyphStyle", true), nullptr);
  EXPECT_EQ(IndexOfPreset(nullptr, u"Wave"), -1);
  EXPECT_EQ(GetPresetObject(nullptr, 0), nullptr);
  EXPECT_EQ(PresetFieldName(2), u"");
  EXPECT_EQ(PresetFieldName(-1), u"");
}

// Going through the rows, the preset is chosen first and the field read afterwards, so a missing
// field gives an empty text just as a missing preset does.
TEST_F(PresetStoresFixture, TheSecondStoreAnswersFirst) {
  Install(Document(Store0), Document(Store1));
  TRefPtr<TPresetStores> s = GetPresetStores();
  struct Case {
    const char16_t* Preset;
    int32_t Field;
    const char16_t* Want;
  };
  const Case cases[] = {
      {u"Wave", pfName, u"Wave 1"},            // in both: store 1
      {u"wave", pfName, u"Wave 1"},            // names ignore case
      {u"Only0", pfName, u"Only0"},            // only in store 0
      {u"Empty", pfName, u""},                 // store 1 has it without fields: store 0 is not asked
      {u"Wave", 2, u""},                       // no such field
      {u"Missing", pfData, u""},
      {u"Nameless", pfName, u""},
  };
  for (const Case& c : cases) {
    String text = u"stale";
    FindPresetText(s.get(), text, u"TextGlyphStyle", c.Preset, c.Field);
    EXPECT_EQ(text, c.Want) << UnicodeToUtf8(c.Preset) << " " << c.Field;
  }
  String other;
  FindPresetText(s.get(), other, u"OtherKind", u"Wave", pfName);
  EXPECT_EQ(other, u"");

  TIniList* section = FindPresetSection(s.get(), 0, u"TextGlyphStyle");
  // Positions follow the order in the document: Wave is 0, Only0 is 1.
  EXPECT_EQ(IndexOfPreset(section, u"Only0"), 1);
  EXPECT_EQ(GetPresetObject(section, 1), TIniList::FindObject(section, u"Only0"));
  EXPECT_EQ(GetPresetObject(section, 9), nullptr);
  EXPECT_EQ(FindPresetSection(s.get(), 2, u"TextGlyphStyle"), nullptr);
  EXPECT_EQ(FindPresetSection(s.get(), 0, u"NewKind"), nullptr);
  // The last argument creates a missing section in the document. The order of these checks
  // matters: the plain search fails before this call and succeeds after it.
  EXPECT_NE(GetPresetSection(s.get(), 0, u"NewKind", true), nullptr);
  EXPECT_NE(FindPresetSection(s.get(), 0, u"NewKind"), nullptr);
}

TEST_F(PresetStoresFixture, NamedGlyphStyles) {
  Install(Document(Store0), Document(Store1));
  // Starts at 0, a valid built-in index, so the -1 below shows that a named style is marked as not
  // built in.
  int32_t index = 0;
  TRefPtr<TJSONItem> wave = TRefPtr<TJSONItem>::Adopt(GetGlyphStylePreset(u"Wave", false, index));
  EXPECT_EQ(index, -1);
  ASSERT_TRUE(wave);
  TRefPtr<TGlyphAnimator> a = MakeRef<TGlyphAnimator>(wave.get());
  a->Evaluate(0.5);
  // Halfway from -50 to rest. The first store's Wave would move y instead and leave x at 0.
  EXPECT_FLOAT_EQ(a->Values[goPan][0], -25);  // store 1's data
  EXPECT_EQ(a->Smoothing, gsLinear);          // its data carry no "sm"

  // Data with key times but no "par" still count as a usable style.
  TRefPtr<TJSONItem> only = TRefPtr<TJSONItem>::Adopt(GetGlyphStylePreset(u"Only0", false, index));
  EXPECT_TRUE(only);
  // Data that do not parse, and a preset without a name, are unavailable.
  EXPECT_EQ(GetGlyphStylePreset(u"Broken", false, index), nullptr);
  EXPECT_EQ(GetGlyphStylePreset(u"Nameless", false, index), nullptr);
  EXPECT_EQ(GetGlyphStylePreset(u"Empty", false, index), nullptr);
  // A built-in name is never looked up.
  TRefPtr<TJSONItem> fade = TRefPtr<TJSONItem>::Adopt(GetGlyphStylePreset(u"Fade", false, index));
  EXPECT_TRUE(fade);
  // The failed lookups before this one leave -1, so 0 comes from Fade itself.
  EXPECT_EQ(index, 0);
}

// With no second document the first one answers, hence "Wave" and not "Wave 1".
TEST_F(PresetStoresFixture, AMissingDocumentIsSkipped) {
  Install(Document(Store0), nullptr);
  String text;
  FindPresetText(GetPresetStores().get(), text, u"TextGlyphStyle", u"Wave", pfName);
  EXPECT_EQ(text, u"Wave");
}

}  // namespace
