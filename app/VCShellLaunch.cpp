/*
 * Runs stored command texts and opens files, folders and links on the desktop, without a shell in
 * between. ShellExecuteCommand splits a text at its commas, checks every command against a list of
 * denied words, then hands each to ShellExecuteChecked, which either starts a program or passes
 * the target to xdg-open. Result numbers steer the flow: the two "not found" results make
 * ShellExecuteCommand try again in the default folder. ShellOpenFile and ShowInExplorer go to the
 * opener directly, without the word check.
 */
#include "app/VCShellLaunch.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"
#include "host/process/HostProcess.h"
#include "platform/win32/winExec.h"

namespace {

// The command words that are never run.
const char16_t* const DeniedWords[] = {
    u">",       u"at",     u"attrib", u"call",     u"cmd",      u"command", u"copy",     u"del",
    u"deltree", u"erase",  u"for",    u"format",   u"fdisk",    u"runonce", u"move",     u"net",
    u"runas",   u"net1",   u"ren",    u"rename",   u"replace",  u"rmdir",   u"rd",       u"recover",
    u"regedit", u"rundll", u"qstart", u"start",    u"sys",      u"type",    u"xcopy",    u"regsrv",
    u"regedt32", u"regsvr32", u"rcp", u"ftp",      u"tftp",
};

const std::string Opener = "xdg-open";

bool IsLink(const String& text) {
  return text.find(u"://") != String::npos || text.rfind(u"mailto:", 0) == 0;
}

// Follows links, so a link to nowhere counts as missing; a folder counts as existing.
bool NameExists(const String& path) {
  struct stat st {};
  return !path.empty() && stat(UnicodeToUtf8(path).c_str(), &st) == 0;
}

String Unquoted(const String& text) {
  if (text.size() >= 2 && text.front() == u'"' && text.back() == u'"') return text.substr(1, text.size() - 2);
  return text;
}

// An absolute name, so that a file called "-x.mp4" is never read as an
// option of the opener.
String Absolute(const String& path) {
  if (!path.empty() && path[0] == u'/') return path;
  return GetCurrentFolder(true) + path;
}

void Say(const String& text) {
  // An empty hook silences the messages.
  if (ShellMessageHook()) ShellMessageHook()(text);
}

// Starts argv without a shell; the shell's result number.
int32_t Spawn(const std::vector<std::string>& argv) {
  pid_t pid = 0;
  int error = 0;
  // Success means only that the process started; what it does afterwards, or its exit code, is not
  // reported.
  if (HostSpawnProcess(argv, pid, &error)) {
    HostReapProcess(pid);
    return kShellStarted;
  }
  GetDebugLog()->Add(u"Shell: cannot start " + Utf8ToUnicode(argv[0]) + u": " + Utf8ToUnicode(std::strerror(error)));
  // Only ENOENT counts as not found. Other errors become "access denied", which does not lead
  // ShellExecuteCommand to its default folder.
  if (error == ENOENT) return kShellFileNotFound;
  return kShellAccessDenied;
}

int32_t OpenWithOpener(const String& target) {
  const int32_t result = Spawn({Opener, UnicodeToUtf8(target)});
  // Not found here means the opener, not the target. The result is changed so that
  // ShellExecuteCommand does not go looking for the target in the default folder.
  if (result == kShellFileNotFound) {
    Say(u"Cannot open " + target + u": the desktop's opener xdg-open is not installed (package xdg-utils).");
    return kShellNoAssociation;
  }
  return result;
}

}  // namespace

TShellMessageFunc& ShellMessageHook() {
  static TShellMessageFunc hook = [](const String& text) {
    std::fprintf(stderr, "reeltune: %s\n", UnicodeToUtf8(text).c_str());
    GetDebugLog()->Add(u"Shell: " + text);
  };
  return hook;
}

// Reduces a command to the bare name that the denied list is compared with. For
// "C:\Tools\Format.com" x, quotes included, the quoted part is taken, the folders go, then the
// extension, leaving Format; IsCommandAllowed lowers its case and finds it in the list.
String GetCommandWord(const String& command) {
  // A redirection anywhere in the text, parameters included, yields the list's own entry for it,
  // so the command is refused.
  if (command.find(u'>') != String::npos) return u">";
  const String text = TrimSpaces(command);
  String word;
  if (!text.empty() && text[0] == u'"') {
    const size_t close = text.find(u'"', 1);
    word = text.substr(1, close == String::npos ? String::npos : close - 1);
  } else {
    word = text.substr(0, text.find(u' '));
  }
  String clean;
  for (char16_t c : word)
    if (c != u'@' && c != u'"' && c != u'|') clean += c;
  // Stored texts may name Windows paths: both separators end a folder.
  const size_t slash = clean.find_last_of(u"/\\");
  if (slash != String::npos) clean.erase(0, slash + 1);
  const size_t dot = clean.rfind(u'.');
  if (dot != String::npos) clean.erase(dot);
  return clean;
}

bool IsCommandAllowed(const String& command) {
  const String word = LowerCase(GetCommandWord(command));
  for (const char16_t* denied : DeniedWords)
    if (word == denied) return false;
  return true;
}

// Splits at commas outside quotes. The text a.exe x, "b c.exe" "d" e gives a.exe with x, then "b
// c.exe" with "d e".
std::vector<TShellCommand> SplitShellCommands(const String& text) {
  std::vector<String> parts;
  String current;
  bool quoted = false;
  for (char16_t c : text) {
    if (c == u'"') quoted = !quoted;
    if (c == u',' && !quoted) {
      parts.push_back(TrimSpaces(current));
      current.clear();
    } else {
      current += c;
    }
  }
  parts.push_back(TrimSpaces(current));
  std::vector<TShellCommand> commands;
  for (const String& part : parts) {
    TShellCommand command;
    size_t end = 0;
    const bool quotedProgram = !part.empty() && part[0] == u'"';
    if (quotedProgram) {
      const size_t close = part.find(u'"', 1);
      end = close == String::npos ? part.size() : close + 1;
      command.Program = u"\"" + TrimSpaces(part.substr(1, (close == String::npos ? part.size() : close) - 1)) + u"\"";
    } else {
      // Without a blank find returns npos, the largest value, so the whole part is the program.
      end = std::min(part.find(u' '), part.size());
      command.Program = TrimSpaces(part.substr(0, end));
    }
    command.Parameters = TrimSpaces(part.substr(end));
    // Parameters with any quote in them lose their inner quotes and get one outer pair, which
    // ShellExecuteChecked later passes on as a single argument.
    if (command.Parameters.find(u'"') != String::npos) {
      String plain;
      for (char16_t c : command.Parameters)
        if (c != u'"') plain += c;
      command.Parameters = u"\"" + plain + u"\"";
    }
    // Empty parts are dropped, so a doubled or trailing comma adds no command.
    if (!command.Program.empty() && command.Program != u"\"\"") commands.push_back(command);
  }
  return commands;
}

int32_t ShellExecuteChecked(const String& file, const String& parameters, const String& folder) {
  const String program = Unquoted(file);
  if (program.empty()) return kShellFileNotFound;
  const bool hasFolder = program.find(u'/') != String::npos;
  const String path = hasFolder && program[0] != u'/' && !folder.empty()
                          ? IncludeTrailingPathDelimiter(folder) + program
                          : program;
  // Without parameters the name may be a document as well as a program: links and existing files
  // go to the opener, and only a bare name found nowhere is started as a program.
  if (parameters.empty()) {
    if (IsLink(program)) return OpenWithOpener(program);
    const String local = !hasFolder && !folder.empty() ? IncludeTrailingPathDelimiter(folder) + program : path;
    if (NameExists(local)) return OpenWithOpener(Absolute(local));
    if (!hasFolder) return Spawn({UnicodeToUtf8(program)});
    // Tells a missing file in an existing folder from a missing folder.
    return DirectoryExists(ExtractFilePath(path, false)) ? kShellFileNotFound : kShellPathNotFound;
  }
  // A bare name skips this test, since only the attempt to start it shows whether it can be found.
  if (hasFolder && !NameExists(path))
    return DirectoryExists(ExtractFilePath(path, false)) ? kShellFileNotFound : kShellPathNotFound;
  std::vector<std::string> argv{UnicodeToUtf8(path)};
  if (parameters.size() >= 2 && parameters.front() == u'"' && parameters.back() == u'"') {
    argv.push_back(UnicodeToUtf8(parameters.substr(1, parameters.size() - 2)));
  } else {
    // The x takes the program's place in the split and is skipped by starting at 1: -a b yields
    // the arguments -a and b.
    const std::vector<String> words = SplitCommandLine(u"x " + parameters);
    for (size_t i = 1; i < words.size(); ++i) argv.push_back(UnicodeToUtf8(words[i]));
  }
  return Spawn(argv);
}

void ShellExecuteCommand(const String& text, const String& defaultFolder) {
  if (text.empty()) return;
  const std::vector<TShellCommand> commands = SplitShellCommands(text);
  // The whole list is checked before anything starts, so one denied command stops those before it
  // too.
  for (const TShellCommand& command : commands)
    if (!IsCommandAllowed(command.Program + u" " + command.Parameters)) {
      Say(Utf8ToUnicode(ProhibitedCommandMessage));
      return;
    }
  for (const TShellCommand& command : commands) {
    int32_t r = ShellExecuteChecked(command.Program, command.Parameters, String());
    const bool notFound = r == kShellFileNotFound || r == kShellPathNotFound;
    if (!notFound || defaultFolder.empty()) continue;
    if (command.Parameters.empty()) {
      String p = command.Program;
      if (p.size() > 5) p = Unquoted(p);
      // The file name alone is tried in the default folder first, then the full relative name
      // below it: docs/a.pdf with /data tries /data/a.pdf, then /data/docs/a.pdf.
      r = ShellExecuteChecked(ExtractFileName(p), String(), defaultFolder);
      if (r == kShellFileNotFound || r == kShellPathNotFound)
        ShellExecuteChecked(IncludeTrailingPathDelimiter(defaultFolder) + p, String(), String());
    } else {
      ShellExecuteChecked(Unquoted(command.Program), command.Parameters, defaultFolder);
    }
  }
}

void ShellExecuteCommandSimple(const String& text) { ShellExecuteCommand(text, String()); }

int32_t ShellOpenFile(const String& path) {
  // A missing file is logged and returned as a result, but not sent to the message hook.
  if (!NameExists(path)) {
    GetDebugLog()->Add(u"Shell: cannot open " + path + u": it does not exist");
    return kShellFileNotFound;
  }
  return OpenWithOpener(Absolute(path));
}

int32_t ShowInExplorer(const String& path) {
  if (DirectoryExists(path)) return ShellOpenFile(path);
  // A file is shown by opening its folder, so the file itself need not exist; a bare name opens
  // the current folder.
  const String folder = ExtractFilePath(path, false);
  return ShellOpenFile(folder.empty() ? GetCurrentFolder(false) : folder);
}
