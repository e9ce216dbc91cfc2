/*
 * Exercises a folder change monitor against real folders below a temporary directory. The fixture
 * makes a fresh application, sets up the monitor unit, creates one monitor and counts its OnChange
 * calls. Those calls run while a test pumps the application's queue, so the tests change files,
 * pump, and then compare the count. An expected call is awaited with a deadline, while the absence
 * of a call is shown by pumping for a fixed time. Teardown drops the monitor and drains detached
 * watchers before the units are closed.
 */
#include "platform/win32/winFolderMonitorOld.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

class FolderMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    A = testsupport::FreshApplication();
    ASSERT_NE(A, nullptr);
    // CreateFolderMonitor is a variable that holds the stub while the unit is closed, so the unit
    // has to be set up before the monitor is made.
    InitWinFolderMonitorOldUnit();
    Dir = testsupport::MakeTempDir("folder-monitor");
    M = TRefPtr<TFolderChangeMonitor>::Adopt(CreateFolderMonitor(A));
    M->OnChange = [this](TFolderChangeMonitor* m) {
      EXPECT_EQ(m, M.get());
      ++Calls;
      // The hook runs within the monitor's own callback, which lets a test call back into the
      // monitor from there.
      if (InHandler) InHandler();
    };
  }
  void TearDown() override {
    // The application must still exist at this point, because the wait below runs its queue.
    M.reset();
    // Detached watchers end once their pending sends were run.
    EXPECT_TRUE(PumpUntil([] { return DetachedFolderWatcherCount() == 0; }));
    DoneWinFolderMonitorOldUnit();
    DoneWinApplicationUnit();
    // With an error code a failed cleanup does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  // Pumps the queue until the condition holds or the seconds have passed.
  bool PumpUntil(const std::function<bool()>& done, double seconds = 5) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) {
      A->ProcessMessages(0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Asked once more, since the last pass may have made the condition true just as the time ran
    // out.
    return done();
  }
  // Pumps for the given time whatever happens (for changes that must not come).
  void PumpFor(double seconds) { PumpUntil([] { return false; }, seconds); }
  String U(const std::string& path) { return Utf8ToUnicode(path); }

  TWinApplication* A = nullptr;
  std::string Dir;
  TRefPtr<TFolderChangeMonitor> M;
  int Calls = 0;
  std::function<void()> InHandler;
};

TEST_F(FolderMonitor, ABurstOfNewFilesGivesOneOrTwoCalls) {
  ASSERT_TRUE(M->Start(U(Dir), 0));
  EXPECT_TRUE(M->Active());
  EXPECT_EQ(M->Path(), U(Dir));
  for (int i = 0; i < 10; ++i) Touch(Dir + "/f" + std::to_string(i));
  ASSERT_TRUE(PumpUntil([&] { return Calls >= 1; }));
  PumpFor(1.0);  // many pauses: whatever was still queued has come by now
  EXPECT_GE(Calls, 1);
  EXPECT_LE(Calls, 2) << "the pause gathers a burst into at most two notifications";
  // Each kind of change is reported: a rename, a write, a delete.
  for (const auto& change : std::vector<std::function<void()>>{
           [&] { fs::rename(Dir + "/f0", Dir + "/g0"); },
           [&] { std::ofstream(Dir + "/f1", std::ios::app) << "more"; },
           [&] { fs::remove(Dir + "/f2"); },
       }) {
    // Late notifications of the previous change arrive here, before the count is read, so they are
    // not taken for the next one.
    PumpFor(0.3);
    const int before = Calls;
    change();
    EXPECT_TRUE(PumpUntil([&] { return Calls > before; }));
  }
}

TEST_F(FolderMonitor, StopInsideTheHandlerReturnsAndTheWatcherEndsAfterIt) {
  bool stoppedInside = false;
  InHandler = [&] {
    M->Stop();
    EXPECT_FALSE(M->Active());
    // The watcher waits for this very call, so Stop could not have waited.
    EXPECT_EQ(DetachedFolderWatcherCount(), 1);
    stoppedInside = true;
  };
  ASSERT_TRUE(M->Start(U(Dir), 0));
  Touch(Dir + "/a");
  ASSERT_TRUE(PumpUntil([&] { return stoppedInside; }));
  // Without this the first call after the second Start below would stop the monitor again.
  InHandler = nullptr;
  EXPECT_TRUE(PumpUntil([] { return DetachedFolderWatcherCount() == 0; })) << "the watcher ended by itself";
  const int calls = Calls;
  Touch(Dir + "/b");
  PumpFor(0.4);
  EXPECT_EQ(Calls, calls) << "nothing after Stop";
  // The monitor can be started again.
  ASSERT_TRUE(M->Start(U(Dir), 0));
  Touch(Dir + "/c");
  EXPECT_TRUE(PumpUntil([&] { return Calls > calls; }));
}

TEST_F(FolderMonitor, StartOnAMissingFolderFailsAndAnotherStartMovesTheWatch) {
  EXPECT_FALSE(M->Start(U(Dir + "/missing"), 0));
  EXPECT_FALSE(M->Active());
  Touch(Dir + "/plain-file");
  EXPECT_FALSE(M->Start(U(Dir + "/plain-file"), 0)) << "a file is no folder";
  const std::string first = Dir + "/one", second = Dir + "/two";
  fs::create_directory(first);
  fs::create_directory(second);
  ASSERT_TRUE(M->Start(U(first), 0));
  // Start on a running monitor needs no Stop in between; the new path replaces the old one.
  ASSERT_TRUE(M->Start(U(second), 0));
  EXPECT_EQ(M->Path(), U(second));
  Touch(first + "/x");
  PumpFor(0.4);
  EXPECT_EQ(Calls, 0) << "the first folder is no longer watched";
  Touch(second + "/x");
  EXPECT_TRUE(PumpUntil([&] { return Calls == 1; }));
}

TEST_F(FolderMonitor, ASubtreeWatchReportsFilesInFoldersThatAppearLater) {
  fs::create_directories(Dir + "/old/deeper");
  ASSERT_TRUE(M->Start(U(Dir), fmSubtree));
  Touch(Dir + "/old/deeper/a");
  ASSERT_TRUE(PumpUntil([&] { return Calls >= 1; })) << "a folder there at the start";
  PumpFor(0.3);
  int before = Calls;
  fs::create_directory(Dir + "/new");
  ASSERT_TRUE(PumpUntil([&] { return Calls > before; }));
  // Making the folder may give more than one call, so the count is taken after a quiet time;
  // otherwise a late one could pass for the report of the file.
  PumpFor(0.3);
  before = Calls;
  Touch(Dir + "/new/file");
  EXPECT_TRUE(PumpUntil([&] { return Calls > before; })) << "a folder made after the start";
  // Without the subtree flag a subfolder's files are not reported.
  ASSERT_TRUE(M->Start(U(Dir), 0));
  // The restart replaces the subtree watch on the same folder, and calls it may have left behind
  // run out before the count is taken.
  PumpFor(0.3);
  before = Calls;
  Touch(Dir + "/new/other");
  PumpFor(0.4);
  EXPECT_EQ(Calls, before);
}

TEST_F(FolderMonitor, AttributeChangesOnlyWithTheirFlag) {
  Touch(Dir + "/f");
  // The file is written before either watch starts, so the chmod is the only change made during a
  // round.
  for (const uint32_t flags : {0u, static_cast<uint32_t>(fmAttributes)}) {
    SCOPED_TRACE(flags);
    ASSERT_TRUE(M->Start(U(Dir), flags));
    const int before = Calls;
    ASSERT_EQ(chmod((Dir + "/f").c_str(), flags ? 0600 : 0644), 0);
    if (flags)
      EXPECT_TRUE(PumpUntil([&] { return Calls > before; }));
    else {
      PumpFor(0.4);
      EXPECT_EQ(Calls, before);
    }
  }
}

TEST_F(FolderMonitor, ADeletedFolderEndsItsWatcherWithOneLastCallAndALogLine) {
  // The line is written on the watcher's thread.
  std::mutex linesLock;
  std::vector<String> lines;
  auto* log = new TLog;
  log->Output = [&](const String& line) {
    std::lock_guard<std::mutex> g(linesLock);
    lines.push_back(line);
  };
  SetDebugLog(log);
  const std::string watched = Dir + "/watched";
  fs::create_directory(watched);
  ASSERT_TRUE(M->Start(U(watched), 0));
  fs::remove(watched);
  ASSERT_TRUE(PumpUntil([&] { return Calls >= 1; }));
  // The log line has its own wait, as it comes from another thread and need not be there when the
  // call is.
  const bool logged = PumpUntil([&] {
    std::lock_guard<std::mutex> g(linesLock);
    for (const String& l : lines)
      if (l.find(u"was deleted or moved") != String::npos) return true;
    return false;
  });
  // The log's lambda refers to locals of this test, so the default log is put back before they go
  // out of scope.
  SetDefaultDebugLog();
  EXPECT_TRUE(logged);
  PumpFor(0.3);
  EXPECT_EQ(Calls, 1);
  EXPECT_TRUE(M->Active()) << "active until Stop";
  // A folder of that name made again is not watched by the ended watcher.
  fs::create_directory(watched);
  Touch(watched + "/x");
  PumpFor(0.3);
  EXPECT_EQ(Calls, 1);
  M->Stop();
  EXPECT_FALSE(M->Active());
}

TEST_F(FolderMonitor, TheStubNeverStartsNorCalls) {
  // Closing the unit puts the stub back into the variable. TearDown closes the unit a second time,
  // so closing has to bear repetition.
  DoneWinFolderMonitorOldUnit();
  EXPECT_EQ(CreateFolderMonitor, &CreateFolderMonitorStub);
  auto stub = TRefPtr<TFolderChangeMonitor>::Adopt(CreateFolderMonitor(A));
  int calls = 0;
  stub->OnChange = [&](TFolderChangeMonitor*) { ++calls; };
  EXPECT_FALSE(stub->Start(U(Dir), fmSubtree | fmAttributes));
  EXPECT_FALSE(stub->Active());
  Touch(Dir + "/f");
  PumpFor(0.3);
  stub->Stop();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(stub->PauseMs, 100u);
}

}  // namespace
