/*
 * Takes the text after a file name's last dot and counts through the list's words until one
 * matches.
 */
#include "media/tqFileExtUtils.h"

#include "core/text/tqCaseFolding.h"

int32_t IndexOfFileExt(const String& fileName, const String& list) {
  const size_t slash = fileName.rfind(u'/');
  const size_t nameStart = slash == String::npos ? 0 : slash + 1;
  const size_t dot = fileName.rfind(u'.');
  // In a.b/c the last dot belongs to a directory, and in "name." nothing follows it, so both give
  // -1.
  if (dot == String::npos || dot < nameStart || dot + 1 >= fileName.size()) return -1;
  const String ext = fileName.substr(dot + 1);
  int32_t index = 0;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && list[i] == u' ') ++i;
    if (i >= list.size()) break;
    size_t end = list.find(u' ', i);
    if (end == String::npos) end = list.size();
    if (SameTextIgnoreCase(list.substr(i, end - i), ext)) return index;
    ++index;
    i = end;
  }
  return -1;
}
