/*
 * Checks how a transition's content becomes a one-slide project of a given duration, and how two
 * helpers treat the sections of a project. CreateEffectProject copies the content and scales the
 * copy by new time / CustomEffTime; ScaleKeyPoints is also tested alone for rounding, offsets and
 * nesting. The last tests look up slide sections through TCBWrapper and tie a track clip to the
 * video that shares its ClipGUID, with the undo object noting the changed section.
 */
#include <gtest/gtest.h>

#include <string>

#include "documents/ini/tqIni.h"
#include "projects/KivObjectUtils.h"
#include "projects/KivProject.h"
#include "projects/KivUndo.h"
#include "tests/projects/KivProjectTestUtil.h"

namespace {
using namespace kivtest;

// A parse error fails the test but the document is still returned, so the checks after it run on
// whatever was loaded.
TRefPtr<TIniFile> Doc(const std::string& text) {
  auto doc = MakeRef<TIniFile>();
  auto stream = MakeRef<TStringStream>(text);
  EXPECT_TRUE(doc->LoadFromStream(stream.get()));
  return doc;
}

// A transition's slide content made for 4000 ms.
const char* kContent =
    "[Content]\r\n"
    "CustomEffTime=4000\r\n"
    "object Container:Root\r\n"
    "  object Image1:Image\r\n"
    "    object KeyPoint1:KeyPoint\r\n"
    "      Origin=SlideBegin\r\n"
    "      Time=1000\r\n"
    "    end\r\n"
    "    object KeyPoint2:KeyPoint\r\n"
    "      Origin=PrevEffectEnd\r\n"
    "      Time=1000\r\n"
    "    end\r\n"
    "    object KeyPoint3:KeyPoint\r\n"
    "      Origin=SlideEnd\r\n"
    "      Time=1000\r\n"
    "    end\r\n"
    "  end\r\n"
    "  object Clip:Video\r\n"
    "    FPSMultiplier=1\r\n"
    "  end\r\n"
    "end\r\n";

// Follows the names one level at a time from the given list. The path needs at least one name:
// with none, the start list itself would be cast to TIniObject, whatever its real type.
TIniObject* Find(TIniList* list, const std::vector<String>& path) {
  TIniList* at = list;
  for (const String& name : path) at = TIniList::FindObject(at, name);
  return static_cast<TIniObject*>(at);
}

TEST(EffectProject, ContentIsScaledToTheDuration) {
  ProgramDouble program;
  auto source = Doc(kContent);
  TIniList* content = TIniFile::FindSection(source.get(), u"Content");
  // Taken before the project is made, so that the comparison further down can show that scaling
  // worked on a copy.
  const std::string before = DocText(source.get());
  TRefPtr<TKivProject> project = TRefPtr<TKivProject>::Adopt(CreateEffectProject(content, 2000));
  ASSERT_EQ(project->Slides->GetCount(), 1);
  TIniList* slide = project->Slides->GetSlide(0)->Section();
  EXPECT_EQ(slide, TIniFile::FindSection(project->GetDocument(), u"Slide1"));
  EXPECT_EQ(TIniList::ReadString(slide, u"CustomEffTime", u""), u"2000");
  EXPECT_EQ(project->Slides->GetSlide(0)->Duration, 2000);
  TIniObject* k1 = Find(slide, {u"Container", u"Image1", u"KeyPoint1"});
  TIniObject* k2 = Find(slide, {u"Container", u"Image1", u"KeyPoint2"});
  TIniObject* k3 = Find(slide, {u"Container", u"Image1", u"KeyPoint3"});
  ASSERT_TRUE(k1 && k2 && k3);
  // The factor is 2000 / 4000 = 0.5, so 1000 after the slide's begin becomes 500. The second point
  // is scaled alike, and its origin is rewritten from PrevEffectEnd to SlideBegin. The point
  // counted from SlideEnd keeps its 1000.
  EXPECT_EQ(TIniList::ReadString(k1, u"Time", u""), u"500");
  EXPECT_EQ(TIniList::ReadString(k2, u"Time", u""), u"500");
  EXPECT_EQ(TIniList::ReadString(k2, u"Origin", u""), u"SlideBegin");
  EXPECT_EQ(TIniList::ReadString(k3, u"Time", u""), u"1000");
  // The playback rate goes the other way, divided by the factor: 1 / 0.5 = 2, so the clip fits in
  // half the time.
  EXPECT_EQ(TIniList::ReadString(Find(slide, {u"Container", u"Clip"}), u"FPSMultiplier", u""), u"2");
  // The caller's content is left as it was.
  EXPECT_EQ(DocText(source.get()), before);
  // The project starts with state 0 of a working undo object.
  ASSERT_NE(project->GetUndo(), nullptr);
  EXPECT_EQ(project->GetUndo()->GetStateCount(), 1);
  // The end of the only slide is its synchronization position, equal to the requested duration.
  EXPECT_EQ(TIniFile::ReadString(project->GetDocument(), u"Times", u"opt_synchpos1", u""), u"2000");
  EXPECT_EQ(project->EffectManager->FindEffect(u"dissolve"), nullptr);
}

TEST(EffectProject, ContentWithoutItsTimeIsCopiedUnscaled) {
  ProgramDouble program;
  for (const char* time : {"", "0"}) {
    std::string text = kContent;
    // The first "4000" in the text is the value of CustomEffTime. With it empty or 0 no factor can
    // be formed, so times and rate stay as they are, while the slide still gets the new duration
    // 2000.
    text.replace(text.find("4000"), 4, time);
    auto source = Doc(text);
    TRefPtr<TKivProject> project =
        TRefPtr<TKivProject>::Adopt(CreateEffectProject(TIniFile::FindSection(source.get(), u"Content"), 2000));
    TIniList* slide = project->Slides->GetSlide(0)->Section();
    EXPECT_EQ(TIniList::ReadString(Find(slide, {u"Container", u"Image1", u"KeyPoint1"}), u"Time", u""), u"1000");
    EXPECT_EQ(TIniList::ReadString(Find(slide, {u"Container", u"Clip"}), u"FPSMultiplier", u""), u"1");
    EXPECT_EQ(TIniList::ReadString(slide, u"CustomEffTime", u""), u"2000");
  }
  // Without content the slide is an empty custom-effect slide.
  TRefPtr<TKivProject> empty = TRefPtr<TKivProject>::Adopt(CreateEffectProject(nullptr, 1500));
  TIniList* slide = empty->Slides->GetSlide(0)->Section();
  EXPECT_EQ(TIniList::ReadString(slide, u"CoverMode", u""), u"1");
  EXPECT_NE(TIniList::FindObject(slide, u"Root"), nullptr);
}

TEST(EffectProject, KeyPointTimesRoundHalfToEven) {
  struct Case {
    std::string time;
    double factor;
    int32_t offset;
    std::string origin, expected;
  } cases[] = {
      {"5", 0.5, 0, "SlideBegin", "2"},    {"7", 0.5, 0, "SlideBegin", "4"},     {"3", 0.5, 0, "slidebegin", "2"},
      {"1000", 0.5, 200, "PrevEffectEnd", "600"}, {"1", 0.5, 0, "PrevEffectEnd", "0"}, {"9", 0.5, 0, "Other", "9"},
  };
  // Halves go to the even neighbour: 5 * 0.5 = 2.5 gives 2, 7 * 0.5 = 3.5 gives 4. The offset is
  // added before scaling, (1000 + 200) * 0.5 = 600. Origins match in any letter case, and an
  // unknown one leaves the time alone.
  for (const auto& c : cases) {
    auto list = MakeRef<TIniSection>(false);
    auto* key = new TIniObject(list.get(), u"K", u"KeyPoint");
    TIniList::WriteString(key, u"Time", U(c.time));
    TIniList::WriteString(key, u"Origin", U(c.origin));
    // This inner point has an origin that would be scaled: if the walk went into key points, its
    // 100 would become 50.
    auto* inner = new TIniObject(key, u"Nested", u"KeyPoint");
    TIniList::WriteString(inner, u"Origin", u"SlideBegin");
    TIniList::WriteString(inner, u"Time", u"100");
    ScaleKeyPoints(list.get(), c.factor, c.offset);
    EXPECT_EQ(A(TIniList::ReadString(key, u"Time", u"")), c.expected) << c.time << " " << c.origin;
    EXPECT_EQ(TIniList::ReadString(inner, u"Time", u""), u"100");  // key points are not entered
  }
  // A zero factor leaves videos alone.
  auto list = MakeRef<TIniSection>(false);
  auto* video = new TIniObject(list.get(), u"V", u"Video");
  TIniList::WriteString(video, u"FPSMultiplier", u"1.5");
  // The rate is divided by the factor, which a factor of 0 does not allow, so the 1.5 must come
  // through unchanged.
  ScaleKeyPoints(list.get(), 0, 0);
  EXPECT_EQ(TIniList::ReadString(video, u"FPSMultiplier", u""), u"1.5");
}

TEST(EffectProject, WrapperSeesTheSlidesCurrentSections) {
  ProgramDouble program;
  auto project = MakeRef<TKivProject>();
  project->NewProject(false);
  project->Slides->AddNew();
  TSlide* second = project->Slides->AddNew();
  auto wrapper = MakeRef<TCBWrapper>(project.get());
  // Slide names count from 1 up to the number of slides, here 2, and match in any letter case.
  // Names outside that range give null instead of a new section.
  EXPECT_EQ(wrapper->GetSection(u"Slide3"), nullptr);
  EXPECT_EQ(wrapper->GetSection(u"Slide0"), nullptr);
  EXPECT_EQ(wrapper->GetSection(u"slide2"), second->Section());
  // The trailing letter makes this no slide name, so it is looked up as an ordinary section of the
  // document. Nothing in the test creates it; it is there once the wrapper has been asked.
  TIniList* odd = wrapper->GetSection(u"Slide2x");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd, TIniFile::FindSection(project->GetDocument(), u"Slide2x"));
  // The number is too large for 32 bits and must not wrap round to an existing slide.
  EXPECT_EQ(wrapper->GetSection(u"Slide99999999999999"), nullptr);
}

TEST(EffectProject, TrackLinksFollowThePrivateSections) {
  ProgramDouble program;
  auto project = MakeRef<TKivProject>();
  project->NewProject(false);
  auto undo = TRefPtr<TKivUndo>::Adopt(new TKivUndo(project.get(), true));
  // Set before the links are refreshed, because the checks below read the changes from this
  // object's ChangedSections.
  project->SetUndo(undo.get());
  TIniList* tracks = project->GetTracksSection(false);
  auto* clip = new TIniObject(tracks, u"Clip1", u"VideoClip");
  TIniList::WriteString(clip, u"ClipGUID", u"{C}");
  project->Slides->AddNew();
  TSlide* second = project->Slides->AddNew();
  auto* video = new TIniObject(second->GetRootObject(), u"V", u"Video");
  TIniList::WriteString(video, u"ClipGUID", u"{C}");
  TIniList::WriteString(video, u"GUID", u"{V}");
  // The clip and the video share the ClipGUID {C}. The clip therefore receives the video's GUID as
  // its MasterID, and the index of the video's slide counted from 0, so the second slide gives 1.
  EXPECT_TRUE(RefreshTrackLinks(project.get()));
  EXPECT_EQ(TIniList::ReadString(clip, u"MasterID", u""), u"{V}");
  EXPECT_EQ(TIniList::ReadString(clip, u"StartSlideIdx", u""), u"1");
  EXPECT_EQ(undo->ChangedSections, std::vector<String>{u"tracks"});
  // Emptied so that the last check sees only the second call. The links are already right by then,
  // so that call reports no change and marks no section.
  undo->ChangedSections.clear();
  EXPECT_FALSE(RefreshTrackLinks(project.get()));
  EXPECT_TRUE(undo->ChangedSections.empty());
}

}  // namespace
