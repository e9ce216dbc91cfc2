// libFuzzer target: ZIP extraction of arbitrary bytes into a scratch folder.
// Nothing may be written outside that folder: after each run the folder's
// parent must hold no new entries.
#include <dirent.h>

#include <set>

#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "documents/zip/tqFileUnzipper.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string& scratch = fuzz::ScratchFolder();
  const std::string out = scratch + "/out/deeper";
  static const std::set<std::string> before = Entries(scratch);
  auto archive = fuzz::StreamOf(Data, Size);
  TRefPtr<TFileUnzipper> unzipper = MakeRef<TFileUnzipper>();
  unzipper->InputStream = archive.get();
  try {
    unzipper->ExtractAll(u"archive.zip", Utf8ToUnicode(out));
  } catch (const std::exception&) {
  }
  // Only "out" may have appeared beside the output folder's parent.
  std::set<std::string> after = Entries(scratch);
  after.erase("out");
  if (after != before) abort();
  const std::set<std::string> outer = Entries(scratch + "/out");
  for (const std::string& name : outer)
    if (name != "." && name != ".." && name != "deeper") abort();
  DeleteFolderTree(Utf8ToUnicode(scratch + "/out"));
  return 0;
}
