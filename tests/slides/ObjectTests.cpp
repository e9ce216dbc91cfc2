/*
 * Tests how objects are loaded, activated, drawn, committed and reloaded, using an object that
 * counts its draws. The fixture swaps in a factory that makes such recorders for kinds the model
 * does not know and passes other kinds to the factory it replaced, so the swap must happen before
 * a show is loaded. The tests build shows from INI text and read flags and counters after an
 * update, a draw or a reload.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "ObjectTestUtil.h"
#include "core/log/tqLog.h"

using namespace objtest;

namespace {

// An object that records its drawing; kind "Thing" (unknown to the
// object model) is made as one by the test factory.
class TRecorder : public TKivObject {
 public:
  using TKivObject::TKivObject;
  // Static, so it runs on across tests; compare it with a value read at the start of the test.
  static inline int32_t Alive = 0;
  int32_t Draws = 0;
  bool Throw = false;
  void InitDefaults() override { ++Alive; }
  void DrawSelf(T3DDrawer*) override {
    // Counted before the throw, so a failed draw still shows as one.
    ++Draws;
    if (Throw) throw std::runtime_error("broken picture");
  }

 protected:
  void Cleanup() override {
    --Alive;
    TKivObject::Cleanup();
  }
};

TKivObjectFactoryFunc SavedFactory = nullptr;

TRefPtr<TKivObject> TestFactory(TKivObjectType kind, TKivObject* owner, TKivObjectProps* props) {
  if (kind == pot_Unknown) return TKivObject::Create<TRecorder>(owner, props);
  return SavedFactory ? SavedFactory(kind, owner, props) : nullptr;
}

class Objects : public ::testing::Test {
 protected:
  void SetUp() override { SavedFactory = InstallSlideObjectFactory(&TestFactory); }
  void TearDown() override { InstallSlideObjectFactory(SavedFactory); }
};

TRecorder* Rec(TShow& s, int32_t i) { return dynamic_cast<TRecorder*>(s.Child(i)); }

}  // namespace

TEST_F(Objects, CommonKeysTable) {
  struct Case {
    const char* Items;
    bool Back, Front;
    uint8_t Fit;
  };
  const Case cases[] = {
      {"HideMode=3\n", true, true, fmPlaceInto},
      {"HideMode=2\n", true, false, fmPlaceInto},
      {"HideMode=1\n", false, true, fmPlaceInto},
      {"HideMode=0\nFitMode=cover\n", false, false, fmCover},
      {"FitMode=NONE\n", false, false, fmNone},
      {"FitMode=Stretch\n", false, false, fmPlaceInto},
  };
  // HideMode acts as two bits: 2 hides the back and 1 the front, so 3 hides both. Fit names ignore
  // case, and an unknown name gives fmPlaceInto.
  for (const auto& c : cases) {
    TShow s(400, 200);
    s.Load(Slide(Object("A:Thing", c.Items)));
    TKivObject* o = s.Child(0);
    ASSERT_NE(nullptr, o) << c.Items;
    EXPECT_EQ(c.Back, o->HideBack) << c.Items;
    EXPECT_EQ(c.Front, o->HideFront) << c.Items;
    EXPECT_EQ(c.Fit, o->FitMode) << c.Items;
  }
}

TEST_F(Objects, BooleansAndDefaults) {
  TShow s(400, 200);
  s.Load(Slide(Object("A:Thing", "ShadowEnable=yes\nTranspForClick=1\nShadowDistance=4\nAction=NextSlide\n") +
               Object("B:Thing", "")));
  TKivObject* a = s.Child(0);
  TKivObject* b = s.Child(1);
  EXPECT_FALSE(a->ShadowEnable);  // not "1" or "0": the default
  EXPECT_TRUE(a->TranspForClick);
  EXPECT_FLOAT_EQ(4, a->ShadowDistance);
  EXPECT_EQ(akNextSlide, a->GetActionInfo().Kind);
  EXPECT_EQ(u"A", a->Name);
  EXPECT_FLOAT_EQ(59, b->ShadowOpacity);
  EXPECT_DOUBLE_EQ(45, b->ShadowAngle);
  EXPECT_EQ(fmPlaceInto, b->FitMode);
  EXPECT_EQ(pmPercent, b->PosMode);
  EXPECT_TRUE(b->TreeNode);
}

TEST_F(Objects, ActiveUntilTheEndOfItsRange) {
  struct Case {
    const char* Items;
    double T;
    bool Active;
  };
  const Case cases[] = {
      {"", 3000, true},
      {"DeltaTime2=0.001\n", 3000, false},
      {"DeltaTime1=500\n", 499.9, false},
      {"DeltaTime1=500\n", 500, true},
  };
  // The slide lasts 3000, and both ends of the range belong to it. A DeltaTime2 of 0.001 moves the
  // end to 2999.999, so 3000 falls outside; a DeltaTime1 of 500 moves the start, so 499.9 is too
  // early and 500 is not.
  for (const auto& c : cases) {
    TShow s(400, 200);
    s.Load(Slide(Object("A:Thing", c.Items, "Time=0\n")));
    s.Frame(c.T);
    EXPECT_EQ(c.Active, s.Child(0)->Active) << c.Items << " at " << c.T;
  }
}

TEST_F(Objects, NestedOpacityZeroDrawsNothingButCommits) {
  TShow s(400, 200);
  s.Load(Slide(Object("A:Thing", "NestedOpacity=1\n", "Time=0\nOpacity=0\n", Object("Kid:Thing", ""))));
  TOffscreen off(400, 200);
  s.Root->Update(0, false, true);
  TRecorder* a = Rec(s, 0);
  // Set after the update and with no CommitState call, so it is the drawing that has to clear it.
  a->Changed = true;
  off.Render(s.Root.get());
  EXPECT_EQ(0, a->Draws);
  EXPECT_EQ(0, dynamic_cast<TRecorder*>(a->GetChild(0))->Draws);
  EXPECT_FALSE(a->Changed);
  EXPECT_FALSE(a->IsChanged());
}

TEST_F(Objects, UnknownKindLeavesAGapAndFailingDrawIsContained) {
  TShow s(400, 200);
  // RichText is not pot_Unknown, so it goes to the saved factory and ends up without an object.
  // The properties keep three entries while the tree has two, so B is child 1 but property entry
  // 2.
  s.Load(Slide(Object("A:Thing", "") + Object("M:RichText", "") + Object("B:Thing", "")));
  ASSERT_EQ(2, s.Root->GetChildCount());
  TRecorder* a = Rec(s, 0);
  TRecorder* b = Rec(s, 1);
  EXPECT_EQ(nullptr, s.Props->Children[1]->OwnerObject);
  EXPECT_EQ(nullptr, s.Root->GetChild(2));
  EXPECT_EQ(nullptr, s.Root->GetChild(-1));
  EXPECT_EQ(-1, s.Root->IndexInOwner());
  EXPECT_EQ(1, b->IndexInOwner());
  a->Throw = true;
  a->Changed = true;
  TOffscreen off(400, 200);
  s.Root->Update(0, false, true);
  std::vector<String> lines;
  TLog* log = new TLog();
  log->Output = [&](const String& line) { lines.push_back(line); };
  SetDebugLog(log);
  EXPECT_NO_THROW(off.Render(s.Root.get()));
  // The sink writes to the local lines, so the default log comes back before the assertion, which
  // on failure would return with the sink still installed.
  SetDefaultDebugLog();
  ASSERT_EQ(1u, lines.size());  // dropped, but not without a line
  EXPECT_NE(String::npos, lines[0].find(u"\"A\""));
  EXPECT_NE(String::npos, lines[0].find(u"broken picture"));
  EXPECT_EQ(1, a->Draws);
  EXPECT_FALSE(a->Changed);  // committed all the same
  EXPECT_EQ(1, b->Draws);    // and the others drawn
}

TEST_F(Objects, ReloadReusesObjectsAndReleasesDroppedOnes) {
  const int32_t before = TRecorder::Alive;
  {
    TShow s(400, 200);
    const std::string both = Slide(Object("A:Thing", "GUID={A}\n") + Object("B:Thing", "GUID={B}\n"));
    s.Load(both);
    TKivObject* b = s.Child(1);
    EXPECT_EQ(before + 2, TRecorder::Alive);
    s.Load(both);
    EXPECT_EQ(b, s.Child(1));  // the same object, loaded again
    EXPECT_EQ(before + 2, TRecorder::Alive);
    // B moves from index 1 to 0 here, so getting the same object back shows that reuse does not go
    // by position.
    s.Load(Slide(Object("B:Thing", "GUID={B}\n")));
    EXPECT_EQ(b, s.Child(0));
    EXPECT_EQ(1, s.Root->GetChildCount());
    EXPECT_EQ(before + 1, TRecorder::Alive);
  }
  EXPECT_EQ(before, TRecorder::Alive);
}

TEST_F(Objects, SettersMarkOnlyRealChanges) {
  TShow s(400, 200);
  s.Load(Slide(Object("A:Thing", "")));
  TKivObject* a = s.Child(0);
  // Starts from cleared flags, so a later mark comes from a setter and not from loading.
  s.Frame(0);
  a->SetShadowDistance(a->ShadowDistance);
  a->SetShadowAngle(a->ShadowAngle);
  a->SetShadowEnable(a->ShadowEnable);
  EXPECT_FALSE(a->Changed);
  a->SetShadowAngle(10);
  EXPECT_TRUE(a->Changed);
  EXPECT_TRUE(s.Root->IsChanged());
  s.Frame(0);
  EXPECT_FALSE(s.Root->IsChanged());
}

TEST_F(Objects, KeyTimesOfTheSubtreeOnce) {
  TShow s(400, 200);
  // Object writes a single key point, so the second, K2, is passed through inner with its own
  // indentation. A and its child both have a key at 100, which must come out once.
  s.Load(Slide(Object("A:Thing", "", "Time=100\n", Object("Kid:Thing", "", "Time=100\n") +
                                                         "    object K2:KeyPoint\n      Time=250\n    end\n")));
  std::vector<double> times;
  s.Root->CollectKeyTimes(times);
  EXPECT_EQ((std::vector<double>{100, 250}), times);
}
