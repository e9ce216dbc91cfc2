#include "core/io/zqTempFolders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/text/tqUnicode.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqFileUtilsEx.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace {

using testsupport::FileExists;
using testsupport::MakeTempDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string S(const String& s) { return UnicodeToUtf8(s); }

// Whether another holder could take the file exclusively now.
bool CanLockExclusively(const std::string& path) {
  try {
    TFileStream* s = new TFileStream(U(path), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    TRefObject::Free(s);
    return true;
  } catch (...) {
    return false;
  }
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(TempWorkFolders, ANewFolderIsHeldUnderAPrivateRoot) {
  const std::string root = S(GetTempRoot());
  ASSERT_EQ('/', root.back());
  EXPECT_EQ(S(GetTempFolder(true)) + "TESMAR_TEMP_ROOT1/", root);
  EXPECT_EQ(0700u, ModeOf(root.substr(0, root.size() - 1)));

  const std::string folder = S(CreateTempWorkFolder(true, false));
  ASSERT_EQ(root, folder.substr(0, root.size()));
  const std::string name = folder.substr(root.size(), folder.size() - root.size() - 1);
  EXPECT_EQ(38u, name.size());
  EXPECT_EQ('{', name.front());
  EXPECT_EQ('}', name.back());
  EXPECT_TRUE(DirectoryExists(U(folder)));
  const std::string lock = root + name + ".lock";
  EXPECT_TRUE(FileExists(lock));
  EXPECT_FALSE(CanLockExclusively(lock));
  EXPECT_TRUE(IsTempWorkFolderHeld(U(folder)));

  const std::string bracketed = S(CreateTempWorkFolder(false, true));
  const std::string bname = bracketed.substr(root.size());
  EXPECT_EQ(38u, bname.size());
  EXPECT_EQ('[', bname.front());
  EXPECT_EQ(']', bname.back());
  EXPECT_NE('/', bracketed.back());
  EXPECT_EQ(u"[AB]", MakeBracketedGuidName(u"{AB}"));

  // Released by name: folder and lock go, the folder is no longer held.
  WriteFile(folder + "content.txt", "x");
  EXPECT_TRUE(ReleaseTempWorkFolder(U(folder), nullptr));
  EXPECT_FALSE(FileExists(folder));
  EXPECT_FALSE(FileExists(lock));
  EXPECT_FALSE(IsTempWorkFolderHeld(U(folder)));
  EXPECT_FALSE(ReleaseTempWorkFolder(U(folder), nullptr));
  EXPECT_TRUE(ReleaseTempWorkFolder(U(bracketed), nullptr));
}

// Refuses to delete one file, as a file in use elsewhere would be.
class TBusyFileAPI : public TFileAPI {
 public:
  bool DeleteFile(const String& path) override {
    if (S(path).find("busy.bin") != std::string::npos) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return false;
    }
    return TFileAPI::DeleteFile(path);
  }
};

TEST(TempWorkFolders, StaleFoldersGoLiveOnesStay) {
  const std::string root = S(GetTempRoot());
  const std::string own = S(CreateTempWorkFolder(false, false));
  auto fabricate = [&](const std::string& name) {
    mkdir((root + name).c_str(), 0700);
    WriteFile(root + name + ".lock", "");
    WriteFile(root + name + "/data.bin", "left behind");
    return root + name;
  };
  const std::string stale = fabricate("stale");
  const std::string held = fabricate("held");
  const std::string busy = fabricate("busy");
  WriteFile(busy + "/busy.bin", "in use");
  // A link inside a stale folder goes as a link; what it points at stays.
  const std::string outside = MakeTempDir("outside");
  WriteFile(outside + "/keep.txt", "keep");
  ASSERT_EQ(0, symlink(outside.c_str(), (stale + "/link").c_str()));
  // Another holder of a lock (a running instance).
  TFileStream* otherHolder = new TFileStream(U(held + ".lock"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);

  TBusyFileAPI api;
  SetFileAPIClass(&api);
  EXPECT_EQ(1, RemoveStaleTempFolders(U(root)));
  SetFileAPIClass(nullptr);

  EXPECT_FALSE(FileExists(stale));
  EXPECT_FALSE(FileExists(stale + ".lock"));
  EXPECT_EQ("keep", ReadFile(outside + "/keep.txt"));
  EXPECT_TRUE(FileExists(held + "/data.bin"));
  EXPECT_TRUE(FileExists(own));
  EXPECT_TRUE(IsTempWorkFolderHeld(U(own)));
  // The tree that could not go keeps an unheld lock file for a later start.
  EXPECT_TRUE(FileExists(busy + "/busy.bin"));
  EXPECT_TRUE(FileExists(busy + ".lock"));
  EXPECT_TRUE(CanLockExclusively(busy + ".lock"));
  // A release without the lock that another holder keeps is refused.
  EXPECT_FALSE(ReleaseTempWorkFolder(U(held), nullptr));
  EXPECT_TRUE(FileExists(held + "/data.bin"));

  EXPECT_EQ(1, RemoveStaleTempFolders(U(root)));
  EXPECT_FALSE(FileExists(busy));
  EXPECT_FALSE(FileExists(busy + ".lock"));
  TRefObject::Free(otherHolder);
  EXPECT_EQ(1, RemoveStaleTempFolders(U(root)));
  EXPECT_FALSE(FileExists(held));
  EXPECT_TRUE(FileExists(own));
  EXPECT_EQ(0, RemoveStaleTempFolders(U(root + "missing")));
}

// ---- other processes ----

// The test program itself, run as a child that holds one work folder of the
// root in the given temporary folder until its standard input closes.
struct TChild {
  pid_t Pid = -1;
  int Input = -1;
  std::string Folder;
};

std::string SelfPath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TChild StartHolder(const std::string& tmp) {
  static int serial = 0;
  const std::string out = MakeTempDir("child") + "/folder-" + std::to_string(++serial);
  TChild child;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env = {"REELTUNE_TEMPFOLDER_CHILD=1", "REELTUNE_TEMPFOLDER_TMP=" + tmp,
                                  "REELTUNE_TEMPFOLDER_OUT=" + out};
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = SelfPath(), filter = "--gtest_filter=TempWorkFolderChild.HoldsAFolder";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  if (posix_spawn(&child.Pid, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) child.Pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  child.Input = fds[1];
  // The child names its folder once it holds it.
  for (int i = 0; i < 3000 && child.Pid > 0 && !FileExists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (FileExists(out)) child.Folder = ReadFile(out);
  return child;
}

int Finish(TChild& child) {
  if (child.Input >= 0) close(child.Input);
  child.Input = -1;
  int status = -1;
  if (child.Pid > 0) waitpid(child.Pid, &status, 0);
  child.Pid = -1;
  return status;
}

void Kill(TChild& child) {
  if (child.Pid > 0) kill(child.Pid, SIGKILL);
  Finish(child);
}

TEST(TempWorkFolderChild, HoldsAFolder) {
  const char* tmp = std::getenv("REELTUNE_TEMPFOLDER_TMP");
  const char* out = std::getenv("REELTUNE_TEMPFOLDER_OUT");
  if (!std::getenv("REELTUNE_TEMPFOLDER_CHILD") || !tmp || !out)
    GTEST_SKIP() << "runs only as the child process of the work-folder tests";
  setenv("TMPDIR", tmp, 1);
  const std::string folder = S(CreateTempWorkFolder(false, false));
  const std::string part = std::string(out) + ".part";
  WriteFile(part, folder);
  ASSERT_EQ(0, rename(part.c_str(), out));
  char c;
  while (read(0, &c, 1) > 0) {
  }
  // The process ends normally: its folders go with it.
}

TEST(TempWorkFolders, ProcessesKeepEachOthersFolders) {
  const std::string tmp = S(GetTempFolder(false));
  const std::string own = S(CreateTempWorkFolder(false, false));
  TChild a = StartHolder(tmp);
  ASSERT_FALSE(a.Folder.empty());
  TChild b = StartHolder(tmp);  // its start-up cleanup meets a's folder and ours
  ASSERT_FALSE(b.Folder.empty());
  EXPECT_TRUE(DirectoryExists(U(a.Folder)));
  EXPECT_TRUE(DirectoryExists(U(own)));
  EXPECT_EQ(S(GetTempRoot()), S(ExtractFilePath(U(a.Folder), true)));

  // A killed process leaves its folder; the next process removes it.
  Kill(a);
  EXPECT_TRUE(DirectoryExists(U(a.Folder)));
  TChild c = StartHolder(tmp);
  ASSERT_FALSE(c.Folder.empty());
  EXPECT_FALSE(FileExists(a.Folder));
  EXPECT_FALSE(FileExists(a.Folder + ".lock"));
  EXPECT_TRUE(DirectoryExists(U(b.Folder)));
  EXPECT_TRUE(DirectoryExists(U(own)));

  // A process that ends normally takes its folder along.
  const int status = Finish(b);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(FileExists(b.Folder));
  EXPECT_FALSE(FileExists(b.Folder + ".lock"));
  Finish(c);
  EXPECT_FALSE(FileExists(c.Folder));
  EXPECT_TRUE(DirectoryExists(U(own)));
}

TEST(TempWorkFolders, ARootThatIsALinkIsNotUsed) {
  // A temporary folder where someone planted the root as a link elsewhere.
  const std::string tmp = MakeTempDir("planted");
  const std::string elsewhere = MakeTempDir("elsewhere");
  ASSERT_EQ(0, symlink(elsewhere.c_str(), (tmp + "/TESMAR_TEMP_ROOT1").c_str()));
  TChild child = StartHolder(tmp);
  ASSERT_FALSE(child.Folder.empty());
  const std::string expected = tmp + "/TESMAR_TEMP_ROOT1-" + std::to_string(geteuid()) + "/";
  EXPECT_EQ(expected, child.Folder.substr(0, expected.size()));
  EXPECT_EQ(0700u, ModeOf(expected.substr(0, expected.size() - 1)));
  Finish(child);
  EXPECT_EQ(0u, [&] {
    TList* list = new TList();
    const int32_t n = ListFolder(U(elsewhere), list);
    list->FreeItems();
    TRefObject::Free(list);
    return static_cast<unsigned>(n);
  }());
}

TEST(TempWorkFolders, RootsOfOthersAreNeverUsed) {
  // Both shared names planted: the root as a link, the per-user fallback as a
  // link to a folder that looks like a root with a stale work folder.
  const std::string tmp = MakeTempDir("planted2");
  const std::string elsewhere = MakeTempDir("elsewhere2");
  mkdir((elsewhere + "/victim").c_str(), 0700);
  WriteFile(elsewhere + "/victim/data.txt", "keep");
  WriteFile(elsewhere + "/victim.lock", "");
  ASSERT_EQ(0, symlink(elsewhere.c_str(), (tmp + "/TESMAR_TEMP_ROOT1").c_str()));
  const std::string perUser = tmp + "/TESMAR_TEMP_ROOT1-" + std::to_string(geteuid());
  ASSERT_EQ(0, symlink(elsewhere.c_str(), perUser.c_str()));
  TChild child = StartHolder(tmp);
  ASSERT_FALSE(child.Folder.empty());
  EXPECT_EQ(perUser + "-", child.Folder.substr(0, perUser.size() + 1));
  EXPECT_EQ("keep", ReadFile(elsewhere + "/victim/data.txt"));
  EXPECT_TRUE(FileExists(elsewhere + "/victim.lock"));
  const std::string ownRoot = S(ExtractFilePath(U(child.Folder), false));
  EXPECT_EQ(0700u, ModeOf(ownRoot));
  Finish(child);
  // The one-off root goes with its process.
  EXPECT_FALSE(FileExists(ownRoot));
}

TEST(TempWorkFolders, OnlyWorkFoldersAreReleased) {
  const std::string root = S(GetTempRoot());
  const std::string tmp = root.substr(0, root.size() - std::string("TESMAR_TEMP_ROOT1/").size());
  // A folder beside the root, reached directly and by climbing out of it.
  const std::string victim = tmp + "victim-of-release";
  mkdir(victim.c_str(), 0700);
  WriteFile(victim + "/data.txt", "keep");
  for (const std::string& path : {victim, root + "../victim-of-release", root + "..", root + ".", root}) {
    EXPECT_FALSE(ReleaseTempWorkFolder(U(path), nullptr)) << path;
  }
  EXPECT_EQ("keep", ReadFile(victim + "/data.txt"));
  EXPECT_FALSE(FileExists(victim + ".lock"));
  EXPECT_TRUE(FileExists(root));

  // Lock names whose folder part is the root itself or its parent.
  const std::string dir = MakeTempDir("dotlocks");
  const std::string fake = dir + "/root";
  mkdir(fake.c_str(), 0700);
  WriteFile(dir + "/beside.txt", "keep");
  WriteFile(fake + "/inside.txt", "keep");
  for (const char* name : {"/.lock", "/..lock", "/...lock"}) WriteFile(fake + name, "");
  EXPECT_EQ(0, RemoveStaleTempFolders(U(fake)));
  EXPECT_EQ("keep", ReadFile(dir + "/beside.txt"));
  EXPECT_EQ("keep", ReadFile(fake + "/inside.txt"));
}

}  // namespace
