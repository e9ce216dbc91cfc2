/*
 * Brings settings over from sibling folders of the data folder. Run gathers and sorts the
 * candidates and passes them to the dialog behind ImportSettingsDialogHook, whose answer comes
 * back through Finish, possibly after Run has returned. Finish hands a chosen folder to CopyFrom,
 * which filters entries through AcceptEntry and then lets MigrateStyleFolders merge the old style
 * folders. Run's exits lead to OnDone, directly or through Finish, so the owner can wait for that
 * one callback. SourceFolder, TargetFolder and BetaMarker carry state between these steps and must
 * be set before the copy starts.
 */
#include "app/ImportSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/containers/tqLists.h"
#include "core/io/winFileAPI.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqFileUtilsEx.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "projects/tqKivSource2.h"
#include "projects/tqKivVersionUtils.h"

namespace {

String Joined(const String& folder, const String& name) { return IncludeTrailingPathDelimiter(folder) + name; }

// Bytes as code units: only the digits of a version text matter, and any
// byte must survive without a decoding error.
String BytesAsText(const std::string& bytes) {
  String text;
  text.reserve(bytes.size());
  for (const unsigned char c : bytes) text.push_back(static_cast<char16_t>(c));
  return text;
}

bool IsLinkEntry(TFileInfo* entry) { return (entry->Params.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

}  // namespace

TImportSettingsDialog& ImportSettingsDialogHook() {
  static TImportSettingsDialog hook;
  return hook;
}

std::string ReadFirstLine(const String& file) {
  // Non-blocking, so that a pipe of that name cannot hold the start-up.
  const int fd = open(OSPathOf(file).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::string();
  struct stat st;
  std::string bytes;
  // The type is checked on the open descriptor, so it is that of the very file being read; a
  // folder or a pipe gives an empty result.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[1024];
    size_t got = 0;
    // read may return fewer bytes than asked for, so it is repeated until the buffer is full or
    // the file ends.
    while (got < sizeof buffer) {
      const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
      if (n < 0) {
        got = 0;  // a read error gives nothing, as a file that cannot be opened
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.assign(buffer, got);
  }
  close(fd);
  const size_t end = bytes.find_first_of("\r\n");
  if (end != std::string::npos) bytes.resize(end);
  return bytes;
}

bool IsNewerVersion(const String& versionTitle, const String& versionFile) {
  if (!FileExists(versionFile)) return false;
  const int32_t current = VersionToNumber(versionTitle);
  const int32_t found = VersionToNumber(BytesAsText(ReadFirstLine(versionFile)));
  // A 0 on either side means no usable number and counts as not newer; an equal version is not
  // newer either, so its folder stays on offer.
  return current != 0 && found != 0 && found > current;
}

void SortByVersion(std::vector<String>& list) {
  struct TKeyed {
    String Key, Text;
  };
  std::vector<TKeyed> keyed;
  keyed.reserve(list.size());
  for (const String& path : list) {
    // The sort key comes from the last path part alone. "X 12" gets the key "X 12 Beta 1000000"
    // and so lands after "X 12 Beta 3", while a Developer folder's empty key sorts before the
    // others.
    const String name = ExtractLastPathPart(path);
    String key;
    if (name.find(u"Developer") != String::npos)
      key.clear();
    else if (name.find(u"Beta") == String::npos)
      key = name + u" Beta 1000000";
    else
      key = name;
    keyed.push_back({key, path});
  }
  // Stable, so that folders with equal keys, such as several Developer ones, keep the order they
  // came in.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const TKeyed& a, const TKeyed& b) { return CompareNatural(a.Key, b.Key, false) < 0; });
  for (size_t i = 0; i < list.size(); ++i) list[i] = keyed[i].Text;
}

String ToSectionName(const String& text) {
  String result = text;
  for (char16_t& c : result) {
    if (c == u'[')
      c = u'<';
    else if (c == u']')
      c = u'>';
  }
  return result;
}

void MigrateStyleFolders(const String& source) {
  const String ini = Joined(source, u"ozr.ini");
  if (!FileExists(ini)) return;
  const String newFolder = GetDocumentsFolder(false, true) + u"Vistrelle/Styles and Transitions";
  // An existing new folder may already hold the user's styles, so nothing is merged into it.
  if (DirectoryExists(newFolder)) return;
  auto options = MakeRef<TIniFile>();
  if (!options->LoadFromFile(ini)) return;
  const String styles = TIniFile::ReadString(options.get(), u"Main", u"SlideStylesFolder", u"");
  const String effects = TIniFile::ReadString(options.get(), u"Main", u"EffectsFolder", u"");
  if (styles.empty() || !DirectoryExists(styles) || effects.empty() || !DirectoryExists(effects)) return;
  // A source that names the combined folder already uses the new layout and has no separate
  // folders to merge.
  if (!TIniFile::ReadString(options.get(), u"Main", u"StylesAndEffectsFolder", u"").empty()) return;
  try {
    CopyImportedStylesAndEffects(styles, effects, newFolder);
  } catch (...) {
    LogSwallowedException(u"Merging the imported style folders", u"the import goes on without them");
  }
}

void TKivImportSettings::Run(const String& dataFolder, const String& versionTitle, const String& betaMarker) {
  Candidates_.clear();
  // An options file here means the folder is already set up; importing would overwrite it.
  if (FileExists(Joined(dataFolder, u"ozr.ini"))) {
    if (OnDone) OnDone(this);
    return;
  }
  BetaMarker = betaMarker;
  // The trailing delimiter has to go first, or the path extraction would give the data folder
  // itself instead of its parent.
  const String parent = ExtractFilePath(ExcludeTrailingPathDelimiter(dataFolder), false);
  if (!parent.empty()) {
    TRefPtr<TList> entries = MakeRef<TList>();
    try {
      ListFolder(IncludeTrailingPathDelimiter(parent), entries.get());
    } catch (...) {
      LogSwallowedException(u"Listing the folders to import from", u"nothing is offered");
    }
    for (int32_t i = 0; i < entries->Count(); ++i) {
      TFileInfo* entry = entries->ItemAs<TFileInfo>(i);
      // A linked folder would take the copy to wherever it points.
      if (!entry || !entry->Params.IsFolder || IsLinkEntry(entry)) continue;
      const String folder = Joined(parent, entry->Params.Name);
      if (ExcludeTrailingPathDelimiter(folder) == ExcludeTrailingPathDelimiter(dataFolder)) continue;
      if (FileExists(Joined(folder, u"ozr.ini"))) Candidates_.push_back(folder);
    }
    entries->FreeItems();
  }
  // Walks backwards so that an erase does not shift the entries still to be checked.
  for (size_t i = Candidates_.size(); i-- > 0;)
    if (IsNewerVersion(versionTitle, Joined(Candidates_[i], u"Version")))
      Candidates_.erase(Candidates_.begin() + static_cast<ptrdiff_t>(i));
  SortByVersion(Candidates_);
  const TImportSettingsDialog& dialog = ImportSettingsDialogHook();
  if (Candidates_.empty() || !dialog) {
    Finish(String());
    return;
  }
  // Set on the dialog path alone; Finish copies nothing while this is empty.
  TargetFolder = dataFolder;
  // The dialog outlives this call; the reference keeps the object for its
  // answer even when the store went first.
  TRefPtr<TKivImportSettings> self = TRefPtr<TKivImportSettings>::Share(this);
  dialog(Candidates_, [self](const String& chosen) { self->Finish(chosen); });
}

// Ends the import in either case: an empty source skips the copy, and OnDone still runs so that
// the settings get loaded.
void TKivImportSettings::Finish(const String& source) {
  if (!source.empty() && !TargetFolder.empty()) CopyFrom(source, TargetFolder);
  if (OnDone) OnDone(this);
}

void TKivImportSettings::CopyFrom(const String& source, const String& target) {
  TRefPtr<TFileCopier> copier = MakeRef<TFileCopier>();
  copier->KeepAttributes = true;
  copier->KeepTimes = true;
  copier->Overwrite = true;
  copier->OnFilter = [this](TFileCopier* c, const String& folder, TFileInfo* entry) {
    return AcceptEntry(c, folder, entry);
  };
  // AcceptEntry compares paths against SourceFolder, so it must be set before CopyFolder starts
  // calling the filter.
  SourceFolder = source;
  // What could not be copied stays behind; the settings load all the same.
  copier->CopyFolder(source, target);
  MigrateStyleFolders(source);
}

bool TKivImportSettings::AcceptEntry(TFileCopier*, const String& folder, TFileInfo* entry) {
  if (!entry) return false;
  const String& name = entry->Params.Name;
  // Never a link (its target may lie anywhere) and never a name that leads
  // out of the folder.
  if (IsLinkEntry(entry) || name.empty() || name == u"." || name == u".." || name.find(u'/') != String::npos)
    return false;
  const String full = LowerCase(IncludeTrailingPathDelimiter(folder) + name);
  // The skipped names match directly under the source and without regard to case: "/s/Old/Version"
  // is left out, but "/s/Old/Sub/Version" is copied.
  const String src = LowerCase(ExcludeTrailingPathDelimiter(SourceFolder)) + u"/";
  for (const char16_t* skipped : {u"convertedimages", u"videotestcache", u"sample project", u"montavo", u"version"})
    if (full == src + skipped) return false;
  // The toolbar layout is kept between betas of the same version: with the marker "12.0 Beta", a
  // source path containing "12.0 beta" passes. A release build has an empty marker and leaves the
  // file behind.
  if (full == src + u"toolbar.ini") return !BetaMarker.empty() && full.find(LowerCase(BetaMarker)) != String::npos;
  return true;
}
