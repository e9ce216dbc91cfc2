#include "platformui/winXPFileDialogs.h"

#include <algorithm>

#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"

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
