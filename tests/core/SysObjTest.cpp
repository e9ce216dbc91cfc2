/*
 * Exercises the reference-counted base object, the report on objects still alive, and the
 * exception classes. Probes count their life-cycle calls into a struct owned by the test, which
 * can still be read once the probe is gone. The report covers whatever lives in the process, so
 * its tests run in a fixture that insists on an empty start and frees its own objects at the end.
 * Hooks and the environment variable are global, and the tests that set them clear them again.
 */
#include "core/base/SysObj.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <utility>
#include <vector>

#include "core/base/zqExceptions.h"
#include "tests/support/TestSupport.h"

namespace {

// Must outlive the probes that refer to it, because their destructor still writes here.
struct Counters {
  int Cleanups = 0;
  int BeforeDestructions = 0;
  int Destructions = 0;
};

class TProbe : public TRefObject {
 public:
  explicit TProbe(Counters& c, bool throwInCleanup = false) : C(c), Throw(throwInCleanup) {}
  ~TProbe() override { ++C.Destructions; }
  Counters& C;
  bool Throw;

 protected:
  // The base clean-up runs before the throw, so the exception leaves a base that has already done
  // its part.
  void Cleanup() override {
    ++C.Cleanups;
    TRefObject::Cleanup();
    if (Throw) throw TCommonException("boom");
  }
  void BeforeDestruction() override { ++C.BeforeDestructions; }
};

TEST(RefObject, LifeCycleAndReferences) {
  Counters c;
  auto* p = new TProbe(c);
  // A new object starts with one reference, which belongs to its creator.
  EXPECT_EQ(p->RefCount(), 1);
  EXPECT_EQ(p->Flags(), ofCreated | ofConstructed);
  EXPECT_EQ(p->InstanceSize(), sizeof(TProbe));

  // A free with an extra reference keeps the object without clean-up.
  EXPECT_EQ(TRefObject::AddRef(p), 2);
  TRefObject::Free(p);
  EXPECT_EQ(p->RefCount(), 1);
  // BeforeDestruction runs on each Free, even one that leaves a reference behind, so it reaches 2
  // below while Cleanup stays at 1.
  EXPECT_EQ(c.BeforeDestructions, 1);
  EXPECT_EQ(c.Cleanups, 0);
  EXPECT_EQ(c.Destructions, 0);

  // The next free cleans up once and releases.
  TRefObject::Free(p);
  EXPECT_EQ(c.BeforeDestructions, 2);
  EXPECT_EQ(c.Cleanups, 1);
  EXPECT_EQ(c.Destructions, 1);
}

TEST(RefObject, ReleaseResults) {
  Counters c;
  auto* p = new TProbe(c);
  TRefObject::AddRef(p);
  TRefObject::AddRef(p);
  // Release returns the references left: three become 2, 1 and 0. After the 0 the pointer is dead
  // and only the counters may be read.
  EXPECT_EQ(TRefObject::Release(p), 2);
  EXPECT_EQ(TRefObject::Release(p), 1);
  EXPECT_EQ(c.Cleanups, 0);
  EXPECT_EQ(TRefObject::Release(p), 0);
  EXPECT_EQ(c.Cleanups, 1);
  EXPECT_EQ(c.Destructions, 1);
  EXPECT_EQ(TRefObject::AddRef(nullptr), 0);
  TRefObject::Free(nullptr);  // nil-safe
}

TEST(RefObject, ExceptionInCleanupDoesNotEscape) {
  Counters c;
  size_t before = LiveObjectCount();
  auto* p = new TProbe(c, true);
  EXPECT_NO_THROW(TRefObject::Free(p));
  EXPECT_EQ(c.Cleanups, 1);
  EXPECT_EQ(c.Destructions, 1);
  // The throwing object must still leave the live list, or it would be reported as a leak later.
  EXPECT_EQ(LiveObjectCount(), before);
}

TEST(RefObject, SetNameCallsHookOnlyOnChange) {
  Counters c;
  std::vector<String> seen;
  // The hook captures a local by reference, so it has to be removed before the test returns.
  OnObjectRename = [&](TRefObject*, const String& n) { seen.push_back(n); };
  auto* p = new TProbe(c);
  p->SetName(u"a");
  p->SetName(u"a");
  p->SetName(u"b");
  TRefObject::Free(p);  // the name is cleared on release
  OnObjectRename = nullptr;
  // Setting the same name twice gives one entry; the empty string comes from the final release.
  EXPECT_EQ(seen, (std::vector<String>{u"a", u"b", u""}));
}

TEST(RefObject, HolderOwnsOneReference) {
  Counters c;
  {
    TRefPtr<TProbe> a = MakeRef<TProbe>(c);
    TRefPtr<TProbe> b = a;
    EXPECT_EQ(a->RefCount(), 2);
    // Moving into a holder of the base type hands the reference over: b ends up empty and the
    // count stays at 2.
    TRefPtr<TRefObject> base = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(a->RefCount(), 2);
    base.reset();
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(c.Cleanups, 0);
  }
  // The holder a gave up the last reference at the end of the block.
  EXPECT_EQ(c.Cleanups, 1);
}

TEST(RefObject, LiveListKeepsAllocationOrder) {
  Counters c;
  auto* a = new TProbe(c);
  auto* b = new TProbe(c);
  auto* d = new TProbe(c);
  // Holds only while nothing else allocates a TRefObject between these three.
  EXPECT_EQ(a->NextObject(), b);
  EXPECT_EQ(b->PrevObject(), a);
  EXPECT_EQ(b->NextObject(), d);
  TRefObject::Free(b);  // unlinks from the middle
  EXPECT_EQ(a->NextObject(), d);
  EXPECT_EQ(d->PrevObject(), a);
  EXPECT_EQ(d->NextObject(), nullptr);
  TRefObject::Free(a);
  TRefObject::Free(d);
}

// Distinct classes for the report's class table.
template <int N>
class TLeak : public TRefObject {
  char Pad[N % 7 + 1] = {};
};

// The comma fold creates the objects in index order, so TLeak<0> is the oldest. The tests on table
// order depend on this.
template <int... I>
void MakeLeaks(std::vector<TRefObject*>& out, std::integer_sequence<int, I...>) {
  (out.push_back(new TLeak<I>), ...);
}

class LeakReport : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body, since leftovers of other tests would spoil each
  // expected text.
  void SetUp() override { ASSERT_EQ(BuildMemoryLeakReport(), "") << "another test left objects alive"; }
  void TearDown() override {
    // The vector holds the one reference each object was created with.
    for (TRefObject* o : objects) TRefObject::Free(o);
  }
  std::vector<TRefObject*> objects;
};

// The padding makes its size differ from TOther's, so a mixed-up byte sum is noticed.
class TList : public TRefObject {
  char Pad[40] = {};
};
class TOther : public TRefObject {};

TEST_F(LeakReport, LinesNewestClassFirst) {
  Counters c;
  // A TList is both the oldest and the newest object, yet its line comes last: a class is placed
  // by its first live object, and the lines run from the latest such class back.
  objects = {new TList, new TOther, new TList};
  std::string expected = "TOther: 1 (" + std::to_string(sizeof(TOther)) + " bytes)\r\n" +
                         "TList: 2 (" + std::to_string(2 * sizeof(TList)) + " bytes)\r\n";
  EXPECT_EQ(BuildMemoryLeakReport(), expected);
}

TEST_F(LeakReport, MoreThan128ClassesEndWithEllipsis) {
  // The table takes 128 classes, oldest first, so TLeak<128> and TLeak<129> find no room and the
  // dots stand for them.
  MakeLeaks(objects, std::make_integer_sequence<int, 130>());
  objects.push_back(new TLeak<0>);  // a class already in the table is still counted
  std::string text = BuildMemoryLeakReport();
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(text.size() - 3), "...");
  size_t lines = 0;
  for (size_t p = 0; (p = text.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
  // The closing dots have no line break, so the breaks count exactly the class lines.
  EXPECT_EQ(lines, 128u);
  EXPECT_NE(text.find("TLeak<0>: 2 ("), std::string::npos);
  EXPECT_EQ(text.find("TLeak<128>"), std::string::npos);
  // Searching backwards from position 0 matches only at the very start of the text.
  EXPECT_EQ(text.rfind("TLeak<127>: 1 (", 0), 0u) << "the newest class comes first";
}

TEST_F(LeakReport, HookSeesEveryObject) {
  Counters c;
  objects = {new TOther, new TOther};
  int seen = 0;
  OnLeakReportObject = [&](TRefObject*) { ++seen; };
  BuildMemoryLeakReport();
  OnLeakReportObject = nullptr;
  // Called per object, not per class: both are of the same class.
  EXPECT_EQ(seen, 2);
}

TEST_F(LeakReport, FileFormatSwitchAndPlace) {
  std::string dir = testsupport::MakeTempDir("leak");
  std::string cwd = testsupport::MakeTempDir("leak-cwd");
  // An empty folder of its own makes a report dropped into the current folder detectable.
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  const std::string named = dir + "/report.txt";
  ASSERT_EQ(setenv("REELTUNE_LEAK_REPORT", named.c_str(), 1), 0);
  // No live object: no file.
  DisableMemLeakReport = false;
  // SetUp has already made sure that nothing is alive here.
  WriteMemoryLeakReport();
  EXPECT_FALSE(testsupport::FileExists(named));
  // Switched off: no file even with live objects.
  objects = {new TOther};
  DisableMemLeakReport = true;
  WriteMemoryLeakReport();
  EXPECT_FALSE(testsupport::FileExists(named));
  // On: the named file holds the header, an empty line and the report;
  // nothing lands in the current folder.
  DisableMemLeakReport = false;
  WriteMemoryLeakReport();
  DisableMemLeakReport = true;
  EXPECT_EQ(testsupport::ReadFile(named),
            "Memory Leaks\r\n\r\nTOther: 1 (" + std::to_string(sizeof(TOther)) + " bytes)\r\n");
  EXPECT_FALSE(testsupport::FileExists(cwd + "/memleaks.txt"));
  // Unnamed: the temporary folder's "memleaks.txt", never the current folder.
  unsetenv("REELTUNE_LEAK_REPORT");
  const char* temp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset and gives /tmp.
  EXPECT_EQ(MemoryLeakFileName(), std::string(temp && *temp ? temp : "/tmp") + "/memleaks.txt");
  ASSERT_EQ(chdir(testsupport::TempRoot().c_str()), 0);
}

TEST(LeakReportFile, UnwritableFolderGivesFalse) {
  std::string dir = testsupport::MakeTempDir("ro");
  // The folder "gone" is never created, so the file cannot be opened.
  ASSERT_EQ(setenv("REELTUNE_LEAK_REPORT", (dir + "/gone/report.txt").c_str(), 1), 0);
  EXPECT_FALSE(ShowMemoryLeakFile("x"));
  unsetenv("REELTUNE_LEAK_REPORT");
}

// Has no message of its own. While the base constructor runs, the dynamic type is still
// TCommonException, so the derived name can only be found after construction.
class EMyError : public TCommonException {};

TEST(CommonException, DefaultMessageNamesClass) {
  EXPECT_STREQ(EMyError().what(), "Tesmar Exception: \"EMyError\"");
  EXPECT_STREQ(TCommonException().what(), "Tesmar Exception: \"TCommonException\"");
  EXPECT_STREQ(TCommonException("given").what(), "given");
}

TEST(CommonException, SystemErrors) {
  EXPECT_EQ(GetSysErrorMessage(ENOENT), "No such file or directory");
  try {
    // Must throw; coming back from the call runs into FAIL.
    RaiseLastOsError(EACCES);
    FAIL();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode, EACCES);
    EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos);
  }
}

}  // namespace
