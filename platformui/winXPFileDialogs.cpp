#include "platformui/winXPFileDialogs.h"

#include <algorithm>

#include "core/base/zqTypes.h"
#include "core/io/winFileAPI.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "platformui/winVistaFileDialogs.h"

namespace {

// Until a drawn dialog is installed nothing can ask; the question is
// answered as cancelled, with a line in the log.
bool NoDrawnDialog(const char16_t* what) {
  GetDebugLog()->Add(String(u"file dialog: no dialog program and no drawn ") + what + u"; nothing was asked");
  return false;
}

// The text from At up to the next zero (or the end); At moves behind the
// zero.
String NextText(const String& Buffer, size_t& At) {
  const size_t end = Buffer.find(u'\0', At);
  const size_t stop = end == String::npos ? Buffer.size() : end;
  String s = Buffer.substr(At, stop - At);
  At = stop + 1;
  return s;
}

}  // namespace

String ClassicFilterBuffer(const String& Filter) {
  String s = Filter;
  for (char16_t& c : s)
    if (c == u'|') c = 0;
  s.append(2, u'\0');
  return s;
}

String ClassicFileBuffer(const String& FileName, int32_t MaxFile) {
  String s = FileName;
  s.append(2, u'\0');
  s.resize(size_t(std::max(MaxFile, 0)) + 2, u'\0');
  return s;
}

String ClassicDefaultExtension(const String& DefaultExt, const String& FileName) {
  return DefaultExt.empty() ? ExtractFileExt(FileName) : DefaultExt;
}

void ParseClassicSelection(const String& Buffer, bool Multiple, std::vector<String>& List) {
  size_t at = 0;
  const String first = NextText(Buffer, at);
  if (!Multiple || at >= Buffer.size() || Buffer[at] == u'\0') {
    if (!first.empty()) List.push_back(first);
    return;
  }
  const String folder = IncludeTrailingPathDelimiter(first);
  while (at < Buffer.size()) {
    const String name = NextText(Buffer, at);
    if (name.empty()) break;
    List.push_back(folder + ExtractFileName(name));
  }
}

String ClassicSelectionBuffer(const String& Folder, const std::vector<String>& Names) {
  String s;
  if (Names.size() == 1) {
    s = CombinePath(Folder, Names.front());
  } else {
    s = Folder;
    for (const String& n : Names) {
      s += u'\0';
      s += n;
    }
  }
  s.append(2, u'\0');
  return s;
}

bool RunClassicDialog(const TClassicDialogFunction& Function, HWND Owner, TDialogOptions Options,
                      const String& Filter, int32_t FilterIndex, const String& DefaultExt,
                      const String& InitialFolder, const String& Title, std::vector<String>& Results,
                      bool Preview, String& FileName) {
  Results.clear();
  const bool multiple = Options & DialogOption(doAllowMultiSelect);
  TClassicDialogRecord r;
  r.Owner = Owner;
  r.Filter = ClassicFilterBuffer(Filter);
  r.FilterIndex = FilterIndex;
  r.MaxFile = multiple ? kClassicMaxMultiple : kClassicMaxPath;
  r.File = ClassicFileBuffer(FileName, r.MaxFile);
  r.InitialDir = InitialFolder;
  r.DefExt = ClassicDefaultExtension(DefaultExt, FileName);
  r.Flags = ClassicDialogFlags(Options) | OFN_EXPLORER | OFN_NOREADONLYRETURN | OFN_ENABLEHOOK;
  if (Preview) {
    r.Flags |= OFN_ENABLETEMPLATE;
    r.TemplateName = kPreviewTemplateName;
  }
  r.Title = Title;
  if (!Function || !Function(r)) return false;
  ParseClassicSelection(r.File, multiple, Results);
  FileName = Results.empty() ? String() : Results.front();
  return true;
}

TDrawnFileDialogHook& DrawnFileDialogHook() {
  static TDrawnFileDialogHook hook;
  return hook;
}

TDrawnFolderDialogHook& DrawnFolderDialogHook() {
  static TDrawnFolderDialogHook hook;
  return hook;
}

bool ClassicSaveFileDialog(HWND Owner, TDialogOptions Options, const String& Filter, int32_t FilterIndex,
                           const String& DefaultExt, const String& InitialFolder, const String& Title,
                           std::vector<String>& Results, String& FileName) {
  auto save = [](TClassicDialogRecord& r) {
    const auto& hook = DrawnFileDialogHook();
    return hook ? hook(r, true) : NoDrawnDialog(u"dialog");
  };
  return RunClassicDialog(save, Owner, Options, Filter, FilterIndex, DefaultExt, InitialFolder, Title, Results,
                          false, FileName);
}

bool ClassicOpenFileDialog(HWND Owner, TDialogOptions Options, const String& Filter, int32_t FilterIndex,
                           const String& DefaultExt, const String& InitialFolder, const String& Title,
                           std::vector<String>& Results, bool Preview, String& FileName) {
  auto open = [](TClassicDialogRecord& r) {
    const auto& hook = DrawnFileDialogHook();
    return hook ? hook(r, false) : NoDrawnDialog(u"dialog");
  };
  return RunClassicDialog(open, Owner, Options, Filter, FilterIndex, DefaultExt, InitialFolder, Title, Results,
                          Preview, FileName);
}

bool BrowseForFolder(HWND Owner, const String& InitialFolder, const String& Title, String& Path) {
  Path.clear();
  const auto& hook = DrawnFolderDialogHook();
  if (!hook) return NoDrawnDialog(u"folder browser");
  String chosen;
  if (!hook(Owner, InitialFolder, Title, chosen) || chosen.empty()) return false;
  Path = chosen;
  return true;
}

namespace {

bool MatchesAny(const String& Name, const String& Patterns) {
  bool any = false;
  size_t at = 0;
  while (at <= Patterns.size()) {
    size_t end = Patterns.find_first_of(u"; ", at);
    if (end == String::npos) end = Patterns.size();
    const String p = Patterns.substr(at, end - at);
    at = end + 1;
    if (p.empty()) continue;
    any = true;
    if (MatchesFileMask(Name, p)) return true;
  }
  return !any;
}

String FolderErrorText(uint32_t Code) {
  switch (Code) {
    case ERROR_ACCESS_DENIED:
      return u"access denied";
    case ERROR_PATH_NOT_FOUND:
      return u"no such folder";
    case ERROR_DIRECTORY:
      return u"not a folder";
    default:
      return u"error " + IntToStr(int32_t(Code));
  }
}

}  // namespace

TFolderListing ListDialogFolder(const String& Folder, const String& Patterns, bool ShowHidden, bool FoldersOnly) {
  TFolderListing out;
  TFileAPI& api = FileAPIClass();
  TWin32FindData data;
  TFindHandle search = api.FindFirstFile(CombinePath(Folder, u"*"), data);
  if (!search) {
    const uint32_t code = TFileAPI::GetLastError();
    // An empty folder matches nothing, which is no error.
    if (code != ERROR_FILE_NOT_FOUND) out.Error = u"cannot read " + Folder + u": " + FolderErrorText(code);
    return out;
  }
  std::vector<TFolderEntry> folders, files;
  do {
    const String& name = data.FileName;
    if (name.empty() || name == u"." || name == u"..") continue;
    if (name[0] == u'.' && !ShowHidden) continue;
    if (data.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      folders.push_back({name, true});
    else if (!FoldersOnly && MatchesAny(name, Patterns))
      files.push_back({name, false});
  } while (api.FindNextFile(search, data));
  api.FindClose(search);
  auto byName = [](const TFolderEntry& a, const TFolderEntry& b) {
    const int32_t c = CompareUnicodeStrings(a.Name, b.Name, true);
    return c != 0 ? c < 0 : a.Name < b.Name;
  };
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  out.Entries = std::move(folders);
  out.Entries.insert(out.Entries.end(), files.begin(), files.end());
  return out;
}

String DialogDisplayName(const String& Name) {
  String s = Name;
  // PathFromOS keeps each byte that is no UTF-8 as 0xDC00 + byte.
  for (char16_t& c : s)
    if (c >= 0xDC80 && c <= 0xDCFF) c = 0xFFFD;
  return s;
}

TNameDecision DecideTypedName(const String& Folder, const String& Typed, const TClassicDialogRecord& Record,
                              bool Save) {
  TNameDecision d;
  if (Typed.empty()) {
    d.Why = u"no name was given";
    return d;
  }
  d.Path = !Typed.empty() && Typed[0] == u'/' ? Typed : CombinePath(Folder, Typed);
  if (DirectoryExists(d.Path)) {
    d.Action = TNameAction::EnterFolder;
    return d;
  }
  if (Save) d.Path = AddDefaultExtension(d.Path, Record.DefExt);
  const bool exists = FileExists(d.Path);
  if ((Record.Flags & OFN_PATHMUSTEXIST) && !DirectoryExists(ExtractFilePath(d.Path, false))) {
    d.Action = TNameAction::Refuse;
    d.Why = u"the folder " + ExtractFilePath(d.Path, false) + u" does not exist";
    return d;
  }
  if (!exists && (Record.Flags & OFN_FILEMUSTEXIST)) {
    d.Action = TNameAction::Refuse;
    d.Why = ExtractFileName(d.Path) + u" does not exist";
    return d;
  }
  d.Action = exists && Save && (Record.Flags & OFN_OVERWRITEPROMPT) ? TNameAction::ConfirmOverwrite
                                                                    : TNameAction::Accept;
  return d;
}

TRect PreviewPlacement(const TSize& Fitted, const TRect& Box) {
  const int32_t x = Box.Left + (Box.Width() - Fitted.Width) / 2;
  const int32_t y = Box.Top + (Box.Height() - Fitted.Height) / 2;
  return TRect{x, y, x + Fitted.Width, y + Fitted.Height};
}

String PreviewSizeText(int32_t Width, int32_t Height) {
  return u"(" + IntToStr(Width) + u"x" + IntToStr(Height) + u")";
}
