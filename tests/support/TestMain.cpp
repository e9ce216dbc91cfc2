// Every test program runs inside its own temporary folder: the current folder,
// HOME, TMPDIR and the XDG folders all point below it, so no test touches the
// real home folder or leaves files behind.
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/base/SysObj.h"
#include "tests/support/TestSupport.h"

namespace testsupport {
void SetTempRoot(const std::string& root);
}

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void RemoveTree(const std::string& root) { nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

void MakeDir(const std::string& path) { mkdir(path.c_str(), 0700); }

}  // namespace

int main(int argc, char** argv) {
  // Objects that tests leave alive on purpose must not produce a report file.
  DisableMemLeakReport = true;

  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/reeltune-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 2;
  }
  const std::string root = tmpl;
  testsupport::SetTempRoot(root);
  MakeDir(root + "/home");
  MakeDir(root + "/home/.config");
  MakeDir(root + "/home/.local");
  MakeDir(root + "/home/.local/share");
  MakeDir(root + "/home/Documents");
  MakeDir(root + "/tmp");
  MakeDir(root + "/cwd");
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/home/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/home/.local/share").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (root + "/home/Documents").c_str(), 1);
  setenv("TMPDIR", (root + "/tmp").c_str(), 1);
  unsetenv("REELTUNE_PROGRAMDATA");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  if (chdir((root + "/cwd").c_str()) != 0) {
    std::perror("chdir");
    return 2;
  }

  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (chdir("/") != 0) std::perror("chdir");
  if (!std::getenv("REELTUNE_KEEP_TEST_DIR")) RemoveTree(root);
  return rc;
}
