// libFuzzer target: ZIP extraction of arbitrary bytes into a scratch folder.
// Nothing may be written outside that folder: after each run the folder's
// parent must hold no new entries.
#include <set>

#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "documents/zip/tqFileUnzipper.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string& scratch = fuzz::ScratchFolder();
  const std::string out = scratch + "/out/deeper";
  static const std::set<std::string> before = fuzz::FolderEntries(scratch);
  auto archive = fuzz::StreamOf(Data, Size);
  TRefPtr<TFileUnzipper> unzipper = MakeRef<TFileUnzipper>();
  unzipper->InputStream = archive.get();
  try {
    unzipper->ExtractAll(u"archive.zip", Utf8ToUnicode(out));
  } catch (const std::exception&) {
  }
  // Only "out" may have appeared beside the output folder's parent.
  std::set<std::string> after = fuzz::FolderEntries(scratch);
  after.erase("out");
  if (after != before) abort();
  const std::set<std::string> outer = fuzz::FolderEntries(scratch + "/out");
  for (const std::string& name : outer)
    if (name != "." && name != ".." && name != "deeper") abort();
  DeleteFolderTree(Utf8ToUnicode(scratch + "/out"));
  return 0;
}
