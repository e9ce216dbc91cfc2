/*
 * Replaces %NAME% macros in paths and makes the result absolute. NormalizeIn drives the work:
 * ExpandIn finds each macro with FindNextMacro, ValueIn looks up its value, and
 * ResolveRelativePath joins what is still relative to the program's folder. Registered macros live
 * in one process-wide table whose lock is held only for short lookups and changes, never while a
 * path is expanded. The inner routines take the table as a parameter so that they can also run
 * while Table is still building it.
 */
#include "core/io/zqPathMacros.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "core/text/tqCaseFolding.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqFileUtilsEx.h"

namespace {

// Lock guards Entries. Entries are appended or given a new value but not removed, so an index from
// FindFolderMacro stays valid.
struct MacroTable {
  std::mutex Lock;
  std::vector<std::pair<String, String>> Entries;  // names with their percent signs
};

// Adds only the signs that are missing: "TEMP" and "%TEMP" both become "%TEMP%". The size test
// keeps a lone "%" from counting as both the opening and the closing sign; it becomes "%%".
String WithPercentSigns(const String& name) {
  String n = name;
  if (n.empty() || n.front() != u'%') n.insert(n.begin(), u'%');
  if (n.size() < 2 || n.back() != u'%') n += u'%';
  return n;
}

// Index in the table (its lock held), -1 when missing.
int32_t IndexOf(const MacroTable& t, const String& macro) {
  for (size_t i = 0; i < t.Entries.size(); ++i)
    if (SameTextIgnoreCase(t.Entries[i].first, macro)) return static_cast<int32_t>(i);
  return -1;
}

void NormalizeIn(String& path, MacroTable& table);
String ValueIn(const String& macro, bool withDelimiter, MacroTable& table);

MacroTable& Table() {
  // Lives to the end of the process. %LIBPATH% points at the product's
  // common folder when a product root is known (an environment variable
  // TQROOT) and that folder exists; it is worked out on the new table itself,
  // so that start-up never comes back here.
  static MacroTable* table = [] {
    auto* t = new MacroTable;
    String lib = u"%TQROOT%/VivA/Common";
    // If TQROOT has no value, the macro stays in the text, which then resolves to a path below the
    // program's folder; the existence test keeps such a path out of the table.
    NormalizeIn(lib, *t);
    lib = ExcludeTrailingPathDelimiter(lib);
    // No lock is needed: the table is not yet visible to others, and threads that call Table
    // meanwhile wait until this initialisation ends.
    if (DirectoryExists(lib)) t->Entries.emplace_back(u"%LIBPATH%", lib);
    return t;
  }();
  return *table;
}

// Copies the value while the lock is held, so the caller never refers into a vector that another
// thread may grow. The mutex is not recursive: don't call this with the lock held.
bool LookupIn(MacroTable& t, const String& name, String& value) {
  std::lock_guard<std::mutex> g(t.Lock);
  const int32_t i = IndexOf(t, WithPercentSigns(name));
  if (i < 0) return false;
  value = t.Entries[static_cast<size_t>(i)].second;
  return true;
}

String BuiltInMacroValue(const String& macro, bool& found) {
  found = true;
  // The position of a name here is its case number in the switch below, so both must change
  // together. A name that is not listed leaves index at the array size and reaches default.
  static const char16_t* const kNames[] = {u"%TEMP%",    u"%TARGETOS%",     u"%APPNAME%",
                                           u"%APPPATH%", u"%EXENAME%",      u"%APPDATA%",
                                           u"%LOCALAPPDATA%", u"%PROGRAMDATA%", u"%SYSTEMROOT%"};
  size_t index = 0;
  while (index < std::size(kNames) && !SameTextIgnoreCase(macro, kNames[index])) ++index;
  switch (index) {
    case 0:
      return GetTempFolder(false);
    case 1:
      return u"Linux64";
    case 2: {
      const String name = ExtractFileName(ExeFileName());
      return ChangeFileExt(name, String());
    }
    case 3:
      return ExtractFilePath(ExeFileName(), false);
    case 4:
      return ExeFileName();
    case 5:
      return GetAppDataFolder(2, false);
    case 6:
      return GetAppDataFolder(1, false);
    case 7:
      return GetAppDataFolder(0, false);
    case 8:
      return GetWindowsFolder(false);
    default:
      found = false;
      return String();
  }
}

bool ExpandIn(String& path, bool onlyAtStart, MacroTable& table) {
  bool replaced = false;
  int32_t position = 1;
  String macro;
  // The macro is fetched unfolded, because its length is needed below to find where it starts in
  // the path.
  while (FindNextMacro(path, position, macro, false, !onlyAtStart)) {
    const String value = ValueIn(macro, false, table);
    if (!value.empty()) {
      // position is 1-based and just past the closing sign. In "a/%X%/b" it is 6, so open is 5 - 3
      // = 2. With the value "vv" the path becomes "a/vv/b" and the search goes on at 5, the "/"
      // after the value.
      const size_t open = static_cast<size_t>(position - 1) - macro.size();
      path.replace(open, macro.size(), value);
      // Continue after the inserted value: values are never expanded again.
      position = static_cast<int32_t>(open + value.size()) + 1;
      replaced = true;
    }
    if (onlyAtStart) break;
  }
  return replaced;
}

// Built-in names come first, so registering "TEMP" does not change what %TEMP% expands to. A
// built-in with an empty value ends the search as well: neither the table nor the environment is
// asked. A bare name is wrapped in percent signs and passed through once more.
String ValueIn(const String& macro, bool withDelimiter, MacroTable& table) {
  if (macro.empty() || macro == u"%") return String();
  if (macro.front() != u'%' && macro.back() != u'%') return ValueIn(u"%" + macro + u"%", withDelimiter, table);
  bool found = false;
  String value = BuiltInMacroValue(macro, found);
  if (!found && !LookupIn(table, macro, value)) value = GetEnvironmentValue(macro);
  if (value.empty()) return value;
  return withDelimiter ? IncludeTrailingPathDelimiter(value) : ExcludeTrailingPathDelimiter(value);
}

// The order matters. Backslashes are converted before expansion, so a "\" inside a macro value is
// kept. Expansion comes before resolving, because "%APPDATA%/x" does not look rooted until its
// macro is replaced. With the program in /opt/app/bin, "..\Common\x" becomes "/opt/app/Common/x".
void NormalizeIn(String& path, MacroTable& table) {
  std::replace(path.begin(), path.end(), u'\\', PathDelim);
  ExpandIn(path, false, table);
  path = ResolveRelativePath(ExeFolder(), path, PathDelim);
}

}  // namespace

bool FindNextMacro(const String& text, int32_t& position, String& macro, bool fold, bool search) {
  const size_t from = position > 1 ? static_cast<size_t>(position - 1) : 0;
  size_t open = String::npos;
  if (search)
    open = text.find(u'%', from);
  else if (from == 0 && !text.empty() && text[0] == u'%')
    open = 0;
  // Percent signs pair up from left to right, whatever stands between them: in "5%/%A%" the first
  // macro is "%/%" and the search resumes at "A%".
  const size_t close = open == String::npos ? String::npos : text.find(u'%', open + 1);
  if (close == String::npos) {
    position = TextLength(text) + 1;
    return false;
  }
  macro = text.substr(open, close - open + 1);
  if (fold) macro = CaseFoldRange(macro, 1, TextLength(macro));
  // close is 0-based and position 1-based, hence the 2: for "%A%b" close is 2 and position becomes
  // 4, the "b".
  position = static_cast<int32_t>(close) + 2;
  return true;
}

const String& MainRootFolder() {
  static const String folder = u"%TQROOT%/VivA/Main/";
  return folder;
}

String ExpandPath(const String& path) {
  String p = path;
  NormalizePath(p);
  return p;
}

void NormalizePath(String& path) { NormalizeIn(path, Table()); }

bool ExpandFolderMacros(String& path, bool onlyAtStart) { return ExpandIn(path, onlyAtStart, Table()); }

String GetFolderMacroValue(const String& macro, bool withDelimiter) { return ValueIn(macro, withDelimiter, Table()); }

// Without normalise the value is stored as given, and the folder need not exist.
bool SetFolderMacro(const String& name, const String& value, bool normalise) {
  if (name.empty()) return false;
  String v = value;
  if (normalise) {
    // This must happen before the lock is taken: ExpandPath looks up registered macros and locks
    // the same mutex, so it would deadlock further down.
    v = ExcludeTrailingPathDelimiter(ExpandPath(value));
    if (!DirectoryExists(v)) return false;
  }
  MacroTable& t = Table();
  const String macro = WithPercentSigns(name);
  std::lock_guard<std::mutex> g(t.Lock);
  // Search and append share one lock, so two threads can't add the same name twice.
  int32_t i = IndexOf(t, macro);
  if (i < 0) {
    t.Entries.emplace_back(macro, String());
    i = static_cast<int32_t>(t.Entries.size()) - 1;
  }
  t.Entries[static_cast<size_t>(i)].second = v;
  return true;
}

// Sees registered macros only, not built-in names or environment variables.
bool LookupFolderMacro(const String& name, String& value) { return LookupIn(Table(), name, value); }

int32_t FindFolderMacro(const String& name, bool append) {
  MacroTable& t = Table();
  const String macro = WithPercentSigns(name);
  std::lock_guard<std::mutex> g(t.Lock);
  const int32_t i = IndexOf(t, macro);
  if (i >= 0 || !append) return i;
  // An empty entry still counts as registered, so ValueIn no longer asks the environment for that
  // name and the macro stays as written until it gets a value.
  t.Entries.emplace_back(macro, String());
  return static_cast<int32_t>(t.Entries.size()) - 1;
}

String ResolveRelativePath(const String& baseFolder, const String& path, char16_t separator) {
  if (separator != PathDelim) {
    String b = baseFolder, p = path;
    std::replace(b.begin(), b.end(), separator, PathDelim);
    std::replace(p.begin(), p.end(), separator, PathDelim);
    return ResolveRelativePath(b, p, PathDelim);
  }
  if (GetPathRootLength(path) > 0) return path;

  size_t skip = 0;
  int32_t steps = 0;
  // skip can't pass the end of path, since each step has matched three characters; at the end
  // itself compare sees an empty text and the loop stops.
  while (path.compare(skip, 3, u"../") == 0) {
    skip += 3;
    ++steps;
  }
  // Drops one surplus "/" after the steps, so "..//x" leaves "x".
  if (steps > 0 && skip < path.size() && path[skip] == PathDelim) ++skip;
  const String rest = path.substr(skip);

  // The folder reached after the steps up, with the "/" that closes it.
  String base;
  if (!baseFolder.empty()) {
    const String folder = ExcludeTrailingPathDelimiter(baseFolder);
    const bool rooted = GetPathRootLength(baseFolder) > 0;
    size_t cut = folder.size();
    bool ranOut = false;
    // Each step cuts the last folder name off. For "/opt/app/bin" and two steps, cut goes 12, 8, 4
    // and the base becomes "/opt/".
    for (int32_t k = 0; k < steps; ++k) {
      // At cut 0, cut - 1 would wrap around and rfind would search the whole text again.
      const size_t slash = cut == 0 ? String::npos : folder.rfind(PathDelim, cut - 1);
      if (slash == String::npos) {
        ranOut = true;
        break;
      }
      cut = slash;
    }
    if (ranOut && rooted) cut = 0;  // "/.." is "/"
    // A relative base that ran out stays empty: base "a" with "../x" gives "x".
    if (!ranOut || rooted) base = folder.substr(0, cut) + PathDelim;
  }
  if (!rest.empty()) return CombinePath(base, rest);
  // With nothing left to append, the closing "/" is removed, so "../" from "/opt/app" gives
  // "/opt"; a base of just "/" is kept as the root.
  return base.size() > 1 ? ExcludeTrailingPathDelimiter(base) : base;
}

String ResolveAppRelativePath(const String& path, char16_t separator) {
  return ResolveRelativePath(ExeFolder(), path, separator);
}

// With programFolder false the result depends on the process's current folder at the time of the
// call.
String ResolveFolderRelativePath(const String& path, bool programFolder, char16_t separator) {
  return ResolveRelativePath(programFolder ? ExeFolder() : GetCurrentFolder(true), path, separator);
}

bool IsRootPath(const String& path) {
  const int32_t root = GetPathRootLength(path);
  if (root == 0) return false;
  const int32_t length = TextLength(path);
  return length == root || (length == root + 1 && path.back() == PathDelim);
}

char16_t GetPathSeparator(const String&) { return PathDelim; }
