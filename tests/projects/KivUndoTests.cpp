/*
 * Runs the undo object against a real project: edit slides or [Main], mark what changed, Commit,
 * then step back and forth and compare both the slide objects and the document's sections. A state
 * is only trusted here when two sides agree: the values written to [Times], and each slide
 * pointing at the very section the document holds under its number. Most tests begin with Start,
 * which leaves one committed state numbered 0, so the first later Commit makes state 1. The last
 * test leaves the undo object out and calls ReplaceNumberedSections on a small document directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/ini/tqIni.h"
#include "projects/KivProject.h"
#include "projects/KivUndo.h"
#include "tests/projects/KivProjectTestUtil.h"

namespace {
using namespace kivtest;

// Members are built top down and destroyed bottom up, so program exists before the project is
// made, and the fixture drops its reference to undo before the one to project.
struct KivUndoProject : ::testing::Test {
  ProgramDouble program;
  TRefPtr<TKivProject> project = MakeRef<TKivProject>();
  TRefPtr<TKivUndo> undo;
  TIniFile* doc() { return project->GetDocument(); }

  // A new project of slides of the given durations with a working undo
  // object and its first state.
  void Start(const std::vector<int32_t>& durations) {
    // The slides are added and timed before the undo object is installed, so it cannot have heard
    // of these edits; the Mark calls below name them by hand.
    project->NewProject(false);
    for (int32_t d : durations) project->Slides->AddNew()->SetDuration(d);
    undo = TRefPtr<TKivUndo>::Adopt(new TKivUndo(project.get(), true));
    project->SetUndo(undo.get());
    undo->MarkAllSlidesChanged();
    undo->MarkMainChanged();
    undo->Commit();
  }
  std::string Times(const char16_t* key) { return A(TIniFile::ReadString(doc(), u"Times", key, u"<none>")); }
  // Compares section pointers, not contents: a slide holding an equal copy would fail. Slide
  // indexes start at 0 and section numbers at 1, so slide 0 must hold [Slide1].
  void ExpectBound() {
    for (int32_t i = 0; i < project->Slides->GetCount(); ++i)
      EXPECT_EQ(project->Slides->GetSlide(i)->Section(),
                TIniFile::FindSection(doc(), U("Slide" + std::to_string(i + 1))))
          << i;
  }
};

TEST_F(KivUndoProject, FirstCommitAfterInstallationIsStateZero) {
  int32_t changes = 0;
  // Set before Start, so a [Main] change reported by NewProject would be counted as well as the
  // one from the first Commit.
  project->OnChange = [&](TKivProject*, bool main) { changes += main ? 1 : 0; };
  Start({5000, 3000});
  EXPECT_EQ(undo->GetStateCount(), 1);
  EXPECT_EQ(undo->Engine->Store()->GetSize(), 0);
  EXPECT_EQ(Times(u"opt_slidescount"), "2");
  // Positions are running end times: 5000, then 5000 + 3000 = 8000.
  EXPECT_EQ(Times(u"opt_synchpos1"), "5000");
  EXPECT_EQ(Times(u"opt_synchpos2"), "8000");
  EXPECT_TRUE(undo->SlidesBound);
  ExpectBound();
  EXPECT_FALSE(project->Slides->GetSlide(0)->OwnsSection());
  EXPECT_FALSE(project->Slides->GetSlide(0)->UndoId.empty());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(project->ChangeCount, 1u);
  EXPECT_FALSE(undo->Undo());
  EXPECT_FALSE(undo->Redo());
}

TEST_F(KivUndoProject, UndoOfADurationRestoresTimesAndRebindsTheSlides) {
  Start({5000, 3000, 2000});
  // Starts at -1 because 0 is the state expected later; a callback that never ran stays visible.
  int32_t restoredAt = -1;
  undo->OnRestored = [&](TKivUndo*, int32_t state) { restoredAt = state; };
  // No Mark call follows. With the undo object installed, SetDuration alone has to be enough for
  // Commit to record a new state.
  project->Slides->GetSlide(0)->SetDuration(4000);
  undo->Commit();
  EXPECT_EQ(Times(u"opt_synchpos1"), "4000");
  EXPECT_EQ(undo->GetStateCount(), 2);

  ASSERT_TRUE(undo->Undo());
  EXPECT_EQ(Times(u"opt_synchpos1"), "5000");
  // Later slides shift too: 4000 + 3000 + 2000 = 9000 in state 1, and 5000 + 3000 + 2000 = 10000
  // in state 0.
  EXPECT_EQ(Times(u"opt_synchpos3"), "10000");
  EXPECT_EQ(project->Slides->GetSlide(0)->Duration, 5000);
  EXPECT_EQ(restoredAt, 0);
  EXPECT_FALSE(project->Restoring);
  ExpectBound();

  ASSERT_TRUE(undo->Redo());
  EXPECT_EQ(project->Slides->GetSlide(0)->Duration, 4000);
  EXPECT_EQ(Times(u"opt_synchpos3"), "9000");
  ExpectBound();
  // Only states 0 and 1 exist, so an index out of range must leave the current state as it is.
  undo->RestoreState(7);
  EXPECT_EQ(project->Slides->GetSlide(0)->Duration, 4000);
}

TEST_F(KivUndoProject, FewerSlidesRebuildTheSlideObjects) {
  Start({5000});
  TSlide* added = project->Slides->AddNew();
  added->SetDuration(1500);
  TIniList::WriteString(added->Section(), u"SlideID", u"second");
  // The SlideID was written straight into the section, past the slide object, so the slide is
  // marked explicitly. The index is 0-based: 1 means [Slide2].
  undo->MarkSlideChanged(1);
  undo->Commit();
  ASSERT_EQ(project->Slides->GetCount(), 2);
  EXPECT_EQ(TIniFile::ReadString(doc(), u"Slide2", u"SlideID", u""), u"second");
  ExpectBound();

  ASSERT_TRUE(undo->Undo());
  EXPECT_EQ(project->Slides->GetCount(), 1);
  EXPECT_EQ(TIniFile::FindSection(doc(), u"Slide2"), nullptr);
  ExpectBound();
  ASSERT_TRUE(undo->Redo());
  ASSERT_EQ(project->Slides->GetCount(), 2);
  // The slide is fetched again rather than through added, because the undo took that slide out of
  // the list.
  EXPECT_EQ(project->Slides->GetSlide(1)->Duration, 1500);
  EXPECT_EQ(TIniList::ReadString(project->Slides->GetSlide(1)->Section(), u"SlideID", u""), u"second");
  ExpectBound();
}

TEST_F(KivUndoProject, SlideOrderChangeIsUndone) {
  Start({1000, 2000, 3000});
  TIniList::WriteString(project->Slides->GetSlide(0)->Section(), u"SlideID", u"first");
  undo->MarkSlideChanged(0);
  undo->Commit();
  // Move the first slide to the end.
  TRefPtr<TSlide> moved = project->Slides->Items.front();
  // The reference in moved keeps the slide alive while it is out of the list. Two slides remain,
  // so inserting at 2 appends, giving durations 2000, 3000, 1000.
  project->Slides->Items.erase(project->Slides->Items.begin());
  project->Slides->Insert(2, moved.get());
  // Every slide now has another number, so marking one would not cover the move.
  undo->MarkAllSlidesChanged();
  undo->Commit();
  EXPECT_EQ(TIniFile::ReadString(doc(), u"Slide3", u"SlideID", u""), u"first");
  EXPECT_EQ(Times(u"opt_synchpos1"), "2000");
  ASSERT_TRUE(undo->Undo());
  EXPECT_EQ(TIniFile::ReadString(doc(), u"Slide1", u"SlideID", u""), u"first");
  EXPECT_EQ(project->Slides->GetSlide(0)->Duration, 1000);
  ExpectBound();
}

TEST_F(KivUndoProject, KeptDurationFollowsTheNextTransition) {
  // The first commit saves 5000 + 1000 = 6000 for slide 1, its duration plus the next transition.
  // When that transition grows to 2000, the duration becomes 6000 - 2000 = 4000, but not less than
  // the slide's own transition, hence 4500 in the second case. With NoKeptDurations set it stays
  // 5000.
  struct Case {
    int32_t ownTransition;
    bool keepOff;
    int32_t expected;
  } cases[] = {{0, false, 4000}, {4500, false, 4500}, {0, true, 5000}};
  for (const auto& c : cases) {
    project = MakeRef<TKivProject>();
    program.program.NoKeptDurations = c.keepOff;
    project->NewProject(false);
    TSlide* first = project->Slides->AddNew();
    TSlide* second = project->Slides->AddNew();
    TIniList::WriteString(first->Section(), u"KFSD", u"1");
    if (c.ownTransition) SetSlideTransition(first->Section(), c.ownTransition);
    SetSlideTransition(second->Section(), 1000);
    first->SetDuration(5000);
    second->SetDuration(3000);
    undo = TRefPtr<TKivUndo>::Adopt(new TKivUndo(project.get(), true));
    project->SetUndo(undo.get());
    undo->MarkAllSlidesChanged();
    undo->Commit();
    EXPECT_EQ(project->Slides->GetSlide(0)->SavedFull, 6000);

    // Only slide 2 is edited and marked, yet slide 1's duration and end time must follow in the
    // same Commit.
    SetSlideTransition(project->Slides->GetSlide(1)->Section(), 2000);
    undo->MarkSlideChanged(1);
    undo->Commit();
    EXPECT_EQ(project->Slides->GetSlide(0)->Duration, c.expected) << c.ownTransition << " " << c.keepOff;
    EXPECT_EQ(Times(u"opt_synchpos1"), std::to_string(c.expected));
  }
  program.program.NoKeptDurations = false;
}

TEST_F(KivUndoProject, RestoreRebuildsTheSectionsMarkedChanged) {
  Start({2000});
  TIniFile::WriteString(doc(), u"Main", u"opt_repeat", u"Repeat");
  undo->MarkMainChanged();
  undo->Commit();
  // An edit announced but never committed is rebuilt from the state, not
  // kept because its identifier still matches.
  TIniFile::WriteString(doc(), u"Main", u"opt_repeat", u"Stop");
  undo->MarkSectionChanged(u"MAIN");
  // The name is recorded in lower case, whatever case the caller used.
  EXPECT_EQ(undo->ChangedSections, std::vector<String>{u"main"});
  // State 1 is already the current one, so this checks that restoring it still does work when a
  // section is marked.
  undo->RestoreState(1);
  EXPECT_EQ(TIniFile::ReadString(doc(), u"Main", u"opt_repeat", u""), u"Repeat");
  EXPECT_TRUE(undo->ChangedSections.empty());
  undo->RestoreState(0);
  EXPECT_EQ(TIniFile::ReadString(doc(), u"Main", u"opt_repeat", u""), u"Close");
  EXPECT_EQ(project->ChangeCount, 4u);  // two commits that changed [Main], two restores
}

TEST(ReplaceNumberedSections, ReordersReusesAndDrops) {
  auto doc = MakeRef<TIniFile>();
  auto text = MakeRef<TStringStream>(std::string(
      "[Main]\r\n[Slide1]\r\nundoid=a\r\n[Slide2]\r\nundoid=b\r\n[Slide3]\r\nundoid=c\r\n[Times]\r\n"));
  ASSERT_TRUE(doc->LoadFromStream(text.get()));
  TIniList* a = TIniFile::FindSection(doc.get(), u"Slide1");
  TIniList* c = TIniFile::FindSection(doc.get(), u"Slide3");
  auto fresh = MakeRef<TIniSection>(false);
  TIniList::WriteString(fresh.get(), u"k", u"private");
  // The list gives the new order: c becomes [Slide1], a becomes [Slide2], and b, not listed, is
  // dropped. The section from outside the document gets an empty [Slide3]; its k value must not
  // appear.
  ReplaceNumberedSections(doc.get(), u"Slide", 1, 3, {c, a, fresh.get()});
  EXPECT_EQ(DocText(doc.get()),
            "[Main]\r\n[Slide1]\r\nundoid=c\r\n[Slide2]\r\nundoid=a\r\n[Slide3]\r\n[Times]\r\n");
  // The sections are renumbered in place, so pointers taken before the call still name the same
  // objects.
  EXPECT_EQ(TIniFile::FindSection(doc.get(), u"Slide1"), c);
  EXPECT_EQ(TIniFile::FindSection(doc.get(), u"Slide2"), a);

  // Fewer slides: the section past the list goes.
  ReplaceNumberedSections(doc.get(), u"Slide", 1, 3, {c});
  EXPECT_EQ(DocText(doc.get()), "[Main]\r\n[Slide1]\r\nundoid=c\r\n[Times]\r\n");
}

}  // namespace
