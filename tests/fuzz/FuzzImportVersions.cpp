// libFuzzer target: what the settings import reads from earlier versions'
// folders: a "Version" file's first line against the running version, and
// folder names sorted by their versions.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "app/ImportSettings.h"
#include "core/text/tqUnicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const std::string path = "/tmp/fuzz-import-version-" + std::to_string(getpid());
  const std::string bytes = fuzz::Bytes(Data, Size);
  if (FILE* f = fopen(path.c_str(), "wb")) {
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  const std::string line = ReadFirstLine(Utf8ToUnicode(path));
  if (line.size() > 1024 || line.find_first_of("\r\n") != std::string::npos) abort();
  const String text = Utf8ToUnicode(bytes);
  IsNewerVersion(text.substr(0, 32), Utf8ToUnicode(path));
  // The names of sibling folders, one a line.
  std::vector<String> names;
  size_t start = 0;
  while (start <= text.size() && names.size() < 64) {
    size_t end = text.find(u'\n', start);
    if (end == String::npos) end = text.size();
    names.push_back(u"/parent/" + text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<String> sorted = names;
  SortByVersion(sorted);
  if (sorted.size() != names.size()) abort();
  if (ToSectionName(text).size() != text.size()) abort();
  return 0;
}
