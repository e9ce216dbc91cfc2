// libFuzzer target: the "text/uri-list" and the text another program drops.
// Besides not crashing: every file is a rooted path without a zero character
// and never longer than the list; the lines of a text are never longer, all
// together, than the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/base/SysObj.h"
#include "core/text/tqUnicode.h"
#include "platformui/tqOsDragDrop.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string list(reinterpret_cast<const char*>(Data), Size);
  for (const String& file : FilesFromUriList(list)) {
    if (file.empty() || file[0] != u'/' || file.find(u'\0') != String::npos || file.size() > Size) std::abort();
  }
  const String text = Utf8ToUnicode(list);
  size_t total = 0;
  for (const String& line : SplitDroppedText(text)) {
    if (line.find_first_of(u"\r\n") != String::npos) std::abort();
    total += line.size();
  }
  if (total > text.size()) std::abort();
  return 0;
}
