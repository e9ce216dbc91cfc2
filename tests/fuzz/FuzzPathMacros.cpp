// libFuzzer target: path texts through the path-macro expansion (fixed
// macros, a list with kept and existing items, unknown macros) and the
// image-cache key.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/text/tqUnicode.h"
#include "content/tqKivFileAccessor2.h"

namespace {

const TPathModifiersList& List() {
  static const TPathModifiersList list = [] {
    TPathModifiersList l;
    const String folder = Utf8ToUnicode(fuzz::ScratchFolder());
    TPathMacroList::Add(l, u"%m%", folder + u"/kept", true);
    TPathMacroList::Add(l, u"%m%", folder, false);
    TPathMacroList::Add(l, u"%x%", u"%m%\\x", false);
    return l;
  }();
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const String path = Utf8ToUnicode(fuzz::Bytes(Data, Size));
  const String expanded = ExpandPathMacrosWith(path, List());
  if (expanded.find(u'\\') != String::npos && expanded.find(u'|') == String::npos) abort();
  ExpandPathMacros(path);
  ImageCacheKey(path);
  IsNeverFileName(path);
  String a, b;
  GetErrorImageLines(path, Size % 2 == 0, Size % 3 == 0, a, b);
  return 0;
}
