/*
 * Asks the user for files or a folder through an external dialog program and turns its output into
 * checked paths. ItemSaveDialog and ItemOpenDialog pack their parameters into a request and pass
 * it to RunItemDialog, which takes the answer from the installed hook or from a program found at
 * that moment. For a program, DialogProgramArgs builds the arguments, RunProgram runs it while
 * messages are still handled, and ParseDialogAnswer accepts or refuses the text. A save path gets
 * its default extension last, after a question of its own if that makes the name of an existing
 * file.
 */
#include "platformui/winVistaFileDialogs.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/io/winFileAPI.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "host/process/HostProcess.h"
#include "platform/tqApplication.h"
#include "platformui/winXPFileDialogs.h"

namespace {

// How long one wait for the program's output lasts before the message loop
// runs again: short enough that the windows keep painting smoothly.
constexpr int kPollIntervalMs = 10;

String Text(const std::string& s) { return Utf8ToUnicode(s); }

void LogDialog(const String& why) { GetDebugLog()->Add(u"file dialog: " + why); }

String ProgramName(const TDialogProgram& p) {
  return p.Kind == TDialogProgramKind::KDialog ? String(u"kdialog") : String(u"zenity");
}

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The types in the order the program shows them: the preselected one first.
std::vector<const TFileType*> OrderedTypes(const TItemDialogRequest& r) {
  std::vector<const TFileType*> out;
  const int32_t n = int32_t(r.Types.size());
  // TypeIndex counts from 1, and a value out of range means the first type. With three types and
  // TypeIndex 2, first is 1 and the types come out in the order 2, 1, 3.
  const int32_t first = (r.TypeIndex >= 1 && r.TypeIndex <= n) ? r.TypeIndex - 1 : 0;
  if (n > 0) out.push_back(&r.Types[size_t(first)]);
  for (int32_t i = 0; i < n; ++i)
    if (i != first) out.push_back(&r.Types[size_t(i)]);
  return out;
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string s;
  for (const auto& p : parts) {
    if (!s.empty()) s += separator;
    s += p;
  }
  return s;
}

// What the program ran into; Output is what it wrote.
struct TProgramRun {
  bool Started = false;
  int Error = 0;
  // Starts at -1, so a run without a result is taken neither for confirmed (0) nor for cancelled
  // (1).
  int ExitCode = -1;
  bool TooLong = false;
  bool Abandoned = false;  // the application ended while the dialog was open
  std::string Output;
};

// Runs the program while the message loop goes on: the owner takes no
// input, the other windows paint. The output is read as it comes, so that a
// large answer never blocks the program on a full pipe.
TProgramRun RunProgram(const std::vector<std::string>& Argv, HWND Owner) {
  TProgramRun run;
  pid_t pid = 0;
  int fd = -1;
  if (!HostSpawnProcessOutput(Argv, pid, fd, &run.Error)) return run;
  run.Started = true;
  // Only an owner that was enabled is disabled here and enabled again at the end; one that
  // something else had disabled must stay so. This follows a successful start, so a failed one
  // leaves the owner as it was.
  const bool disable = Owner && HostIsWindowEnabled(Owner);
  if (disable) HostEnableWindow(Owner, false);
  bool open = true, ended = false;
  // The run is over when the process has ended and its output is closed. Either can come first:
  // output still in the pipe after the exit is read in later rounds.
  while (!ended || open) {
    if (open) {
      char buf[4096];
      for (;;) {
        // Takes all that is there now. The descriptor has to be non-blocking: EAGAIN is what
        // leaves this inner loop while the program is silent, and a read that blocked would stop
        // the message loop.
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
          // Checked before appending, so Output never passes the bound of 1048576 bytes: with
          // 1048570 held, a read of 10 more refuses the whole answer.
          if (run.Output.size() + size_t(n) > kMaxDialogAnswerBytes) {
            // Nothing of an answer this long is used; the program is asked
            // to end and its further output is not read.
            run.TooLong = true;
            HostTerminateProcess(pid);
            close(fd);
            open = false;
            break;
          }
          run.Output.append(buf, size_t(n));
          continue;
        }
        // Zero bytes read means the end of the output, not a pause in it.
        if (n == 0) {
          close(fd);
          open = false;
        } else if (errno == EINTR) {
          continue;
        } else if (errno != EAGAIN) {
          close(fd);
          open = false;
        }
        break;
      }
    }
    // Not asked again once the end was reported, since an ended process can be collected only
    // once.
    if (!ended) {
      const int state = HostTryWaitProcess(pid, run.ExitCode);
      ended = state != 0;
    }
    if (ended && !open) break;
    TApplication* app = Application();
    if (app) {
      // Handlers run in here and may end the application or destroy the owner, so both are looked
      // at again afterwards.
      app->HandleMessages();
      // The flag lets the program be asked to end only once. The loop still goes on until it has
      // ended and its output is closed.
      if (app->GetTerminated() && !run.Abandoned) {
        run.Abandoned = true;
        HostTerminateProcess(pid);
      }
    }
    // Once the output is closed the descriptor is -1, which poll ignores, so the call is a plain
    // 10 ms pause between two looks at the process. While it is open, new output ends the wait
    // early.
    pollfd p{open ? fd : -1, POLLIN, 0};
    poll(&p, 1, kPollIntervalMs);
  }
  if (disable && HostIsWindow(Owner)) HostEnableWindow(Owner, true);
  return run;
}

}  // namespace

// Reads the text two fields at a time, so a pair that is left out does not shift the ones after
// it. In "A||B|*.b" the first pair has an empty pattern and is skipped, reading goes on at "B",
// and the result is the one type B with "*.b".
std::vector<TFileType> SplitFilterText(const String& Filter) {
  std::vector<TFileType> types;
  size_t at = 0;
  while (at < Filter.size()) {
    const size_t bar = Filter.find(u'|', at);
    TFileType t;
    t.Description = Filter.substr(at, bar == String::npos ? String::npos : bar - at);
    if (bar == String::npos) {
      at = Filter.size();
    } else {
      const size_t next = Filter.find(u'|', bar + 1);
      t.Pattern = Filter.substr(bar + 1, next == String::npos ? String::npos : next - bar - 1);
      at = next == String::npos ? Filter.size() : next + 1;
    }
    if (t.Pattern.empty()) continue;
    if (t.Description.empty()) t.Description = t.Pattern;
    types.push_back(std::move(t));
  }
  return types;
}

TDialogAnswerHook& DialogAnswerHook() {
  static TDialogAnswerHook hook;
  return hook;
}

TDialogProgram FindDialogProgram() {
  TDialogProgram p;
  if (std::string z = HostFindProgram("zenity"); !z.empty()) {
    p.Kind = TDialogProgramKind::Zenity;
    p.Path = std::move(z);
  } else if (std::string k = HostFindProgram("kdialog"); !k.empty()) {
    p.Kind = TDialogProgramKind::KDialog;
    p.Path = std::move(k);
  }
  return p;
}

bool ItemDialogsAvailable() {
  // A scripted answer needs neither a display nor a program, so it is looked at first.
  if (DialogAnswerHook()) return true;
  return HostDisplay() == HostDisplayKind::X11 && FindDialogProgram().Kind != TDialogProgramKind::Missing;
}

std::vector<std::string> DialogPatterns(const String& Pattern, bool CaseBlind) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= Pattern.size()) {
    size_t end = Pattern.find_first_of(u"; ", at);
    if (end == String::npos) end = Pattern.size();
    String p = Pattern.substr(at, end - at);
    at = end + 1;
    // Two separators in a row leave an empty piece: "*.mp4; *.avi" splits into "*.mp4", "" and
    // "*.avi", and only the two patterns are kept.
    if (p.empty()) continue;
    // The desktop takes the dot literally, so "*.*" would hide a name such as "Makefile".
    if (p == u"*.*") p = u"*";
    // A pattern that already has a bracket set is left as it is, since putting sets inside a set
    // would change its meaning.
    if (CaseBlind && p.find(u'[') == String::npos) {
      String blind;
      for (char16_t c : p) {
        if (!IsAsciiLetter(c)) {
          blind += c;
          continue;
        }
        // The two cases of an ASCII letter differ only in bit 0x20: "M" is 0x4D and "m" is 0x6D.
        const char16_t lower = c | 0x20, upper = char16_t(c & ~0x20);
        blind += u'[';
        blind += lower;
        blind += upper;
        blind += u']';
      }
      p = std::move(blind);
    }
    out.push_back(UnicodeToUtf8(p));
  }
  return out;
}

std::vector<std::string> DialogProgramArgs(const TDialogProgram& Program, const TItemDialogRequest& Request) {
  const bool folder = Request.Flags & FOS_PICKFOLDERS;
  const bool multiple = !Request.Save && !folder && (Request.Flags & FOS_ALLOWMULTISELECT);
  const std::string title = UnicodeToUtf8(Request.Title);
  // The trailing delimiter lets the name be appended directly, and without a name it marks the
  // path as a folder to open in: "/v/" and "a.mp4" give "/v/a.mp4".
  const std::string dir = Request.Folder.empty() ? std::string() : OSPathOf(IncludeTrailingPathDelimiter(Request.Folder));
  const std::string start = dir + OSPathOf(Request.Name);
  std::vector<std::string> a{Program.Path};
  if (Program.Kind == TDialogProgramKind::KDialog) {
    if (!title.empty()) a.insert(a.end(), {"--title", title});
    if (multiple) a.insert(a.end(), {"--multiple", "--separate-output"});
    a.push_back(folder ? "--getexistingdirectory" : Request.Save ? "--getsavefilename" : "--getopenfilename");
    // The start place is a positional argument with the filter after it, so it must be filled even
    // when nothing is known; otherwise the filter would be read as the start.
    a.push_back(start.empty() ? std::string(".") : start);
    if (!folder) {
      std::vector<std::string> lines;
      for (const TFileType* t : OrderedTypes(Request))
        lines.push_back(UnicodeToUtf8(t->Description) + " (" + Joined(DialogPatterns(t->Pattern, false), " ") + ")");
      if (!lines.empty()) a.push_back(Joined(lines, "\n"));
    }
    return a;
  }
  a.push_back("--file-selection");
  if (Request.Save) {
    a.push_back("--save");
    if (Request.Flags & FOS_OVERWRITEPROMPT) a.push_back("--confirm-overwrite");
  }
  if (folder) a.push_back("--directory");
  // The separator is set to a line break because ParseDialogAnswer splits at line breaks.
  if (multiple) a.insert(a.end(), {"--multiple", "--separator=\n"});
  if (!title.empty()) a.push_back("--title=" + title);
  if (!start.empty()) a.push_back("--filename=" + start);
  if (!folder)
    for (const TFileType* t : OrderedTypes(Request))
      a.push_back("--file-filter=" + UnicodeToUtf8(t->Description) + " | " +
                  Joined(DialogPatterns(t->Pattern, true), " "));
  return a;
}

std::vector<std::string> ReplaceQuestionArgs(const TDialogProgram& Program, const String& Path) {
  const std::string text = UnicodeToUtf8(DialogDisplayName(ExtractFileName(Path))) + " already exists. Replace it?";
  if (Program.Kind == TDialogProgramKind::KDialog) return {Program.Path, "--warningyesno", text};
  // The name is shown as it is, not read as markup.
  return {Program.Path, "--question", "--no-markup", "--text=" + text};
}

// Paths is emptied at once and filled only when each line has passed, so a refused answer never
// leaves part of a selection behind.
bool ParseDialogAnswer(const std::string& Output, const TItemDialogRequest& Request, std::vector<String>& Paths,
                       String& Why) {
  Paths.clear();
  if (Output.find('\0') != std::string::npos) {
    Why = u"the answer holds a zero byte";
    return false;
  }
  std::string text = Output;
  // Takes off just one line end. A second one leaves an empty last line, which is refused further
  // down.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.empty()) {
    Why = u"the answer names no file";
    return false;
  }
  std::vector<std::string> lines;
  // Runs while at is not past the end, so the last line needs no line break: "/a\n/b" gives "/a"
  // and "/b", then at is 6 with a size of 5 and the loop stops.
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  const bool folder = Request.Flags & FOS_PICKFOLDERS;
  const bool multiple = !Request.Save && !folder && (Request.Flags & FOS_ALLOWMULTISELECT);
  if (lines.size() > 1 && !multiple) {
    Why = u"a name holds a line break";
    return false;
  }
  std::vector<String> paths;
  for (const std::string& line : lines) {
    // A line break inside a name leaves a piece that is not an absolute
    // path, or (what only exists can be opened) a path of nothing.
    struct stat st{};
    // lstat looks at the entry itself, so a link whose target is gone still counts as existing. A
    // save path is not looked up, because the file may be yet to be made.
    if (line.empty() || line[0] != '/' || (!Request.Save && lstat(line.c_str(), &st) != 0)) {
      Why = u"a name holds a line break or names nothing: " + PathFromOS(line);
      return false;
    }
    paths.push_back(PathFromOS(line));
  }
  Paths = std::move(paths);
  return true;
}

String AddDefaultExtension(const String& Path, const String& DefaultExt) {
  // Leading dots are stripped, so "mp4" and ".mp4" both add ".mp4".
  String ext = DefaultExt;
  while (!ext.empty() && ext.front() == u'.') ext.erase(0, 1);
  if (ext.empty() || Path.empty() || Path.back() == u'/') return Path;
  // Only the last component counts: "/dir.d/clip" has no extension and becomes "/dir.d/clip.mp4".
  const String name = ExtractFileName(Path);
  // A leading dot starts a hidden name, not an extension.
  const size_t dot = name.rfind(u'.');
  // Any dot after the first character counts as an extension, so "a.b" stays as it is while
  // ".notes" becomes ".notes.mp4".
  if (dot != String::npos && dot > 0) return Path;
  return Path + u"." + ext;
}

TItemDialogRequest MakeItemDialogRequest(bool Save, uint32_t Flags, const String& Filter, int32_t FilterIndex,
                                         const String& Title, const String& DefaultExt, const String& InitialFolder,
                                         const String& FileName) {
  TItemDialogRequest r;
  r.Save = Save;
  r.Flags = Flags;
  r.Types = SplitFilterText(Filter);
  r.TypeIndex = FilterIndex;
  r.Title = Title;
  r.DefaultExt = DefaultExt;
  const bool hasFolder = FileName.find(u'/') != String::npos;
  // An initial folder wins even if it turns out not to exist; the folder in the file name is used
  // only when no initial folder was given.
  const String folder = !InitialFolder.empty() ? InitialFolder : hasFolder ? ExtractFilePath(FileName, true) : String();
  // A folder that does not exist is not given: the dialog opens where it
  // would by itself.
  if (!folder.empty() && DirectoryExists(folder)) r.Folder = folder;
  if (!FileName.empty()) r.Name = ExtractFileName(FileName);
  return r;
}

// Returns true only with at least one path. Results is emptied in any case, while FileName is
// written only on success.
bool RunItemDialog(HWND Owner, const TItemDialogRequest& Request, std::vector<String>* Results, String& FileName) {
  if (Results) Results->clear();
  std::vector<String> paths;
  bool ok = false;
  if (const TDialogAnswerHook& hook = DialogAnswerHook()) {
    ok = hook(Request, paths);
  } else {
    const TDialogProgram program = FindDialogProgram();
    if (program.Kind == TDialogProgramKind::Missing) {
      LogDialog(u"neither zenity nor kdialog is on the path; nothing was asked");
      return false;
    }
    const TProgramRun run = RunProgram(DialogProgramArgs(program, Request), Owner);
    const String name = ProgramName(program);
    String why;
    if (!run.Started) {
      LogDialog(name + u" could not be started: " + Text(std::strerror(run.Error)));
    } else if (run.TooLong) {
      LogDialog(u"the answer of " + name + u" is longer than " + Text(std::to_string(kMaxDialogAnswerBytes)) +
                u" bytes; it was not used");
    } else if (run.Abandoned) {
      LogDialog(u"the program ended while " + name + u" was open; nothing was chosen");
    } else if (run.ExitCode == 0) {
      ok = ParseDialogAnswer(run.Output, Request, paths, why);
      if (!ok) LogDialog(u"the answer of " + name + u" was refused: " + why);
    } else if (run.ExitCode != 1) {
      // Exit code 1 is the user's cancel and needs no line in the log; any other code but 0 does.
      LogDialog(name + u" ended with exit code " + Text(std::to_string(run.ExitCode)) + u"; nothing was chosen");
    }
    // The program confirmed the name as typed; the name with the default
    // extension is another file, which must not be replaced unasked.
    if (ok && Request.Save && (Request.Flags & FOS_OVERWRITEPROMPT) && paths.size() == 1) {
      // Works out the final name in the same way as the loop near the end. If "clip" was confirmed
      // and the extension is "mp4", the question is about "clip.mp4", and only when that file
      // exists.
      const String full = AddDefaultExtension(paths.front(), Request.DefaultExt);
      if (full != paths.front() && FileExists(full)) {
        const TProgramRun asked = RunProgram(ReplaceQuestionArgs(program, full), Owner);
        // No, a failed start and an abandoned question all count as not confirmed, which makes the
        // whole dialog answer as cancelled.
        ok = asked.Started && !asked.Abandoned && asked.ExitCode == 0;
      }
    }
    // The dialog was a window of another process, so the owner is made active again here. It is
    // checked first because messages handled meanwhile may have destroyed it.
    if (Owner && HostIsWindow(Owner)) HostSetActiveWindow(Owner);
  }
  if (!ok || paths.empty()) return false;
  if (Request.Save)
    for (String& p : paths) p = AddDefaultExtension(p, Request.DefaultExt);
  if (Results) *Results = paths;
  FileName = paths.front();
  return true;
}

bool ItemSaveDialog(HWND Owner, TDialogOptions Options, const String& Filter, int32_t FilterIndex,
                    const String& Title, const String& DefaultExt, const String& InitialFolder,
                    std::vector<String>& Results, String& FileName) {
  const TItemDialogRequest r = MakeItemDialogRequest(true, ItemDialogFlags(Options), Filter, FilterIndex, Title,
                                                     DefaultExt, InitialFolder, FileName);
  return RunItemDialog(Owner, r, &Results, FileName);
}

bool ItemOpenDialog(HWND Owner, TDialogOptions Options, uint32_t ExtraFlags, const String& Filter,
                    int32_t FilterIndex, const String& Title, const String& DefaultExt,
                    const String& InitialFolder, std::vector<String>& Results, bool Preview, String& FileName) {
  uint32_t flags = ItemDialogFlags(Options) | ExtraFlags;
  // Carried in the flags, so a scripted answer can see that a preview was wanted.
  if (Preview) flags |= FOS_FORCEPREVIEWPANEON;
  const TItemDialogRequest r =
      MakeItemDialogRequest(false, flags, Filter, FilterIndex, Title, DefaultExt, InitialFolder, FileName);
  return RunItemDialog(Owner, r, &Results, FileName);
}
