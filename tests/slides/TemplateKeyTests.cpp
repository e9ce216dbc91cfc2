#include "slides/project/tqTemplateIniUtils.h"

#include <gtest/gtest.h>

#include "SlideTestUtil.h"
#include "core/text/tqUnicode.h"

using slidetest::Obj;
using slidetest::ParseIni;

namespace {

String U(const char* s) { return Utf8ToUnicode(s); }
std::string U8(const String& s) { return UnicodeToUtf8(s); }

// Two blocks named Photo1: the first lacks KeyPoint2, the second has it, so
// a path through KeyPoint2 must go on to the second block.
const char* const kSlide =
    "[Slide1]\n"
    "Title=slide\n"
    "object Photo1:Image\n"
    "  ImageName=a.jpg\n"
    "  object KeyPoint1:KeyPoint\n"
    "    Opacity=40\n"
    "  end\n"
    "end\n"
    "object photo1:Image\n"
    "  ImageName=b.jpg\n"
    "  object KeyPoint2:KeyPoint\n"
    "    Opacity=70\n"
    "  end\n"
    "end\n"
    "object MainVideo:Video\n"
    "  FileName=clip.mp4\n"
    "end\n";

TEST(TemplatePaths, FindTable) {
  struct {
    const char* Path;
    const char* Value;  // the found item's value, nullptr for none
    const char* Name;   // and its name
  } cases[] = {
      {"Photo1:KeyPoint1:Opacity", "40", "Opacity"},
      {"PHOTO1:keypoint1:OPACITY", "40", "Opacity"},
      {"Photo1:KeyPoint2:Opacity", "70", "Opacity"},
      {"Photo1:ImageName", "a.jpg", "ImageName"},
      {"MainVideo:FileName", "clip.mp4", "FileName"},
      {"MainVideo", "Video", "MainVideo"},  // an object block: its value is the class
      {"Title", "slide", "Title"},
      {"Photo1:Missing", nullptr, nullptr},
      {"Nothing:Opacity", nullptr, nullptr},
      {"Photo1:KeyPoint1:Opacity:More", nullptr, nullptr},
  };
  TRefPtr<TIniFile> doc = ParseIni(kSlide);
  TIniList* slide = TIniFile::FindSection(doc.get(), u"Slide1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    TIniItem* item = FindByPath(slide, U(c.Path), false);
    if (!c.Value) {
      EXPECT_EQ(item, nullptr);
      continue;
    }
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(U8(TIniItem::GetString(item)), c.Value);
    EXPECT_EQ(U8(TIniItem::GetName(item)), c.Name);
  }
  EXPECT_EQ(FindByPath(slide, u"", false), slide);
  EXPECT_EQ(FindByPath(nullptr, u"a:b", true), nullptr);
  EXPECT_EQ(FindByPath(slide, u"Photo1:", false), TIniList::FirstObject(slide));
}

TEST(TemplatePaths, CreateMakesKeys) {
  TRefPtr<TIniFile> doc = ParseIni(kSlide);
  TIniList* slide = TIniFile::FindSection(doc.get(), u"Slide1");
  TIniObject* video = Obj(slide, "MainVideo");

  // "FileName" on a block: its item; a missing key is made there.
  EXPECT_EQ(FindByPath(video, u"FileName", false), TIniList::FindValue(video, u"FileName"));
  EXPECT_EQ(FindByPath(video, u"Duration", false), nullptr);
  TIniItem* made = FindByPath(video, u"Duration", true);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Parent(), video);
  EXPECT_EQ(FindByPath(video, u"Duration", true), made);

  // A path through a missing object makes a key named by the whole path.
  const int32_t before = slide->Count();
  TIniItem* odd = FindByPath(slide, u"Ghost:KeyPoint1:Opacity", true);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->Parent(), slide);
  EXPECT_EQ(U8(TIniItem::GetName(odd)), "Ghost:KeyPoint1:Opacity");
  EXPECT_EQ(slide->Count(), before + 1);

  // A key that the second of two blocks of one name holds is found, not
  // made again in the first.
  TIniItem* second = FindByPath(slide, u"Photo1:KeyPoint2:Opacity", false);
  ASSERT_NE(second, nullptr);
  const int32_t firstCount = TIniList::FirstObject(slide)->Count();
  EXPECT_EQ(FindByPath(slide, u"Photo1:KeyPoint2:Opacity", true), second);
  EXPECT_EQ(TIniList::FirstObject(slide)->Count(), firstCount);

  // Through an existing block the missing key is made inside the first one.
  TIniItem* inner = FindByPath(slide, u"Photo1:KeyPoint1:Zoom", true);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(U8(TIniItem::GetName(inner->Parent())), "KeyPoint1");

  // A key with a line break is refused, nothing is made.
  EXPECT_EQ(FindByPath(video, u"bad\nkey", true), nullptr);
}

TEST(TemplatePaths, ObjectAndValueForms) {
  TRefPtr<TIniFile> doc = ParseIni(kSlide);
  TIniList* slide = TIniFile::FindSection(doc.get(), u"Slide1");
  EXPECT_EQ(FindObjectByPath(slide, u"Photo1:KeyPoint1"), Obj(TIniList::FirstObject(slide), "KeyPoint1"));
  EXPECT_EQ(FindObjectByPath(slide, u"Photo1:KeyPoint2"), Obj(Obj(slide, "photo1"), "KeyPoint2"));
  EXPECT_EQ(FindObjectByPath(slide, u"Photo1:ImageName"), nullptr);
  EXPECT_EQ(FindObjectByPath(slide, u"Photo1:Nope"), nullptr);
  // The value form never hands out a block, whose value is its class name:
  // writing through it would change the object's class.
  EXPECT_EQ(FindValueByPath(slide, u"MainVideo", true), nullptr);
  EXPECT_EQ(U8(TIniList::FindObject(slide, u"MainVideo")->IniClassName()), "Video");
  TIniItem* v = FindValueByPath(slide, u"MainVideo:FileName", false);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(U8(TIniItem::GetString(v)), "clip.mp4");
  EXPECT_NE(FindValueByPath(slide, u"MainVideo:Volume", true), nullptr);
}

TEST(TemplatePaths, PlainKeyNames) {
  struct {
    const char* Text;
    bool Plain;
  } cases[] = {{"FileName", true}, {"", false}, {"\\Main\\Key", false}, {"a:b", false}, {":", false},
               {"a\\b", true},     {"x y", true}};
  for (const auto& c : cases) EXPECT_EQ(IsPlainKeyName(U(c.Text)), c.Plain) << c.Text;
}

TEST(TemplatePaths, SynchPositions) {
  TRefPtr<TIniFile> doc = ParseIni(
      "[Times]\n"
      "opt_synchpos1=4000\n"
      "opt_synchpos2=9000\n"
      "opt_synchpos4=12000\n"
      "opt_synchpos5=oops\n"
      "opt_synchpos6=100\n");
  TIniList* times = TIniFile::FindSection(doc.get(), u"Times");
  EXPECT_EQ(CountSynchPos(times), 2);
  EXPECT_EQ(CountSynchPos(nullptr), 0);
  struct {
    int32_t Index;
    int32_t Pos;
    int32_t Duration;
  } cases[] = {
      {0, 0, 0},         // the key with 0 is normally absent
      {1, 4000, 4000},   // so slide 1 lasts up to its position
      {2, 9000, 5000},
      {3, 0, 0},         // missing: 0, and a negative duration counts as 0
      {4, 12000, 12000},
      {5, 0, 0},         // no number
      {6, 100, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Index);
    EXPECT_EQ(GetSynchPos(times, c.Index), c.Pos);
    EXPECT_EQ(GetSlideDuration(times, c.Index), c.Duration);
  }
  TRefPtr<TIniFile> far = ParseIni("[Times]\nopt_synchpos1=-2147483648\nopt_synchpos2=2147483647\n");
  EXPECT_EQ(GetSlideDuration(TIniFile::FindSection(far.get(), u"Times"), 2), 2147483647);
  EXPECT_EQ(GetSlideDuration(times, -2147483647 - 1), 0);
}

TEST(TemplatePaths, DoubleHash) {
  struct {
    const char* Text;
    const char* Result;
  } cases[] = {
      {"Photo##.jpg", "Photo12.jpg"}, {"Photo#.jpg", "Photo#.jpg"}, {"Photo###.jpg", "Photo###.jpg"},
      {"##", "12"},                   {"a##b##", "a12b##"},        {"a#b##", "a#b##"},
      {"none", "none"},               {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(U8(ReplaceDoubleHash(U(c.Text), u"12")), c.Result) << c.Text;
}

TEST(TemplatePaths, Vocabulary) {
  EXPECT_EQ(TemplateKeyTypeNames().size(), size_t(ktAutoKey) + 1);
  EXPECT_EQ(U8(TemplateKeyTypeNames()[ktFont]), "Font");
  EXPECT_EQ(PropertyTypeNames().size(), size_t(ptAutoMainImage) + 1);
  EXPECT_EQ(U8(PropertyTypeNames()[ptOpenImage]), "OpenImage");
  EXPECT_EQ(PropertyTypeKeys(ptZoom), (std::vector<String>{u"ScaleX", u"ScaleY"}));
  EXPECT_TRUE(PropertyTypeKeys(ptAutoKey).empty());
  EXPECT_EQ(PropertyTypeKeys(ptShadow).size(), 7u);
  EXPECT_EQ(U8(PropertyTypeKeys(ptAutoMainImage).at(0)), "Picture");
  EXPECT_TRUE(PropertyTypeKeys(static_cast<TPropertyTypes>(40)).empty());
  EXPECT_EQ(KIVObjectTypeWords().size(), 11u);
  for (int32_t t = kivSlide; t < kivUnknown; ++t) {
    const auto type = static_cast<TKIVObjectTypes>(t);
    EXPECT_EQ(KIVObjectTypeOfWord(LowerCase(KIVObjectTypeWord(type))), type);
  }
  EXPECT_EQ(KIVObjectTypeOfWord(u"mainvideo"), kivMainVideo);
  EXPECT_EQ(KIVObjectTypeOfWord(u"VIDEOS"), kivUnknown);
  EXPECT_EQ(KIVObjectTypeWord(kivUnknown), String());
  EXPECT_EQ(TemplateFileKeys(), (std::vector<String>{u"ImageName", u"Picture", u"FileName"}));
  EXPECT_EQ(U8(PresetedMaskPrefixUpper), "PRESETEDMASK:");
  EXPECT_EQ(U8(LowerCase(PresetedMaskPrefixUpper)), U8(PresetedMaskPrefixLower));
}

}  // namespace
