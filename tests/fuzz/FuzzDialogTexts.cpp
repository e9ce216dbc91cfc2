// libFuzzer target: what a dialog program answers and the texts the file
// dialogs split. The first byte chooses the dialog (open, several files,
// save, folder); the rest is the program's output, and also a filter text
// and an answer buffer of the drawn dialog. Besides not crashing: an
// accepted answer has at least one rooted path, only one where one was
// asked, and none with a zero or a line break; a refused one has a reason
// and no paths; no split piece is longer than its text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/text/tqUnicode.h"
#include "platformui/winVistaFileDialogs.h"
#include "platformui/winXPFileDialogs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  TItemDialogRequest r;
  switch (Data[0] & 3) {
    case 1:
      r.Flags = FOS_ALLOWMULTISELECT;
      break;
    case 2:
      r.Save = true;
      break;
    case 3:
      r.Flags = FOS_PICKFOLDERS;
      break;
  }
  const std::string output(reinterpret_cast<const char*>(Data + 1), Size - 1);
  std::vector<String> paths;
  String why;
  if (ParseDialogAnswer(output, r, paths, why)) {
    if (paths.empty() || !why.empty()) std::abort();
    if (paths.size() > 1 && !(r.Flags & FOS_ALLOWMULTISELECT)) std::abort();
    for (const String& p : paths)
      if (p.empty() || p[0] != u'/' || p.find_first_of(String(u"\n\0", 2)) != String::npos) std::abort();
  } else if (!paths.empty() || why.empty()) {
    std::abort();
  }

  const String text = Utf8ToUnicode(output);
  for (const TFileType& t : SplitFilterText(text)) {
    if (t.Pattern.empty() || t.Description.empty() || t.Pattern.size() > text.size()) std::abort();
    for (const std::string& p : DialogPatterns(t.Pattern, true))
      if (p.empty() || p.find_first_of("; ") != std::string::npos) std::abort();
  }
  std::vector<String> list;
  ParseClassicSelection(text, Data[0] & 4, list);
  for (const String& p : list)
    if (p.empty() || p.find(u'\0') != String::npos || p.size() > text.size() + 1) std::abort();
  return 0;
}
