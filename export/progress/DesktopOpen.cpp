/*
 * Builds argument arrays for the desktop's helper programs and starts them. An empty array stands
 * for a missing program or an empty target, and the starting functions turn it into false. Showing
 * a file falls back to opening its folder.
 */
#include "export/progress/DesktopOpen.h"

#include <unistd.h>

#include <cstdlib>

#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "export/seams/ExportSeams.h"
#include "host/process/HostProcess.h"

std::string FileUri(const String& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : UnicodeToUtf8(path)) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string FindProgramInPath(const std::string& name) { return HostFindProgram(name); }

std::vector<std::string> DesktopOpenArgv(const String& target) {
  const std::string tool = FindProgramInPath("xdg-open");
  if (tool.empty() || target.empty()) return {};
  std::string t = UnicodeToUtf8(target);
  // A relative name that looks like an option stays a name.
  if (t[0] == '-') t = "./" + t;
  return {tool, t};
}

// dbus-send splits an array argument at commas; FileUri writes a comma as %2C, so the path stays
// one element.
std::vector<std::string> ShowItemsArgv(const String& file) {
  const std::string tool = FindProgramInPath("dbus-send");
  if (tool.empty() || file.empty()) return {};
  return {tool,
          "--session",
          "--print-reply",
          "--dest=org.freedesktop.FileManager1",
          "--type=method_call",
          "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1.ShowItems",
          "array:string:" + FileUri(file),
          "string:"};
}

bool OpenWithDesktop(const String& target) {
  const auto argv = DesktopOpenArgv(target);
  return !argv.empty() && RunProcess(argv, false);
}

bool ShowInFileManager(const String& file) {
  const auto argv = ShowItemsArgv(file);
  // Unlike the plain open, this passes true, so a failed call leads to the folder fallback.
  if (!argv.empty() && RunProcess(argv, true)) return true;
  return OpenWithDesktop(ExtractFilePath(file, false));
}
