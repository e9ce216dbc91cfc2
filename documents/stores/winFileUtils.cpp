/*
 * Finds icon paths and display names for folders and file extensions from desktop.ini documents
 * and the registry. A folder's document is loaded first and then passed to the functions that read
 * its icon or name; an icon given only as a class id is looked up in the registry. Extension icons
 * go through a process-wide cache guarded by its own lock, with the registry read only on a miss.
 */
#include "documents/stores/winFileUtils.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "core/text/tqByteString.h"
#include "core/text/tqCaseFolding.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqFileUtilsEx.h"
#include "core/io/zqPathMacros.h"
#include "documents/stores/tqRegistry.h"

namespace {

const String kShellClassInfo = u".ShellClassInfo";

// Extension → icon path; entries are never removed.
struct TIconCache {
  // Find and Add do not take this lock themselves; the caller must hold it around both.
  std::mutex Lock;
  // Each slot holds an entry's index plus one, so 0 means an empty chain. The first entry has
  // index 0 and is stored as 1.
  std::vector<uint32_t> Heads = std::vector<uint32_t>(4096, 0);  // first entry + 1
  struct Entry {
    TByteString Key;
    String Value;
    int32_t Next = -1;
  };
  std::vector<Entry> Entries;
  int32_t Count = 0;

  bool Find(const TByteString& key, String& value) {
    // An empty slot gives -1 and the loop does not run; Next ends a chain with the same value.
    for (int32_t i = int32_t(Heads[key.HashIgnoreCase() & 0xFFF]) - 1; i >= 0; i = Entries[size_t(i)].Next)
      if (Entries[size_t(i)].Key.CompareIgnoreCase(key) == 0) {
        value = Entries[size_t(i)].Value;
        return true;
      }
    return false;
  }
  void Add(const TByteString& key, const String& value) {
    if (Entries.capacity() == 0) Entries.reserve(64);
    if (Entries.size() == Entries.capacity()) Entries.reserve(Entries.capacity() * 2);
    uint32_t& head = Heads[key.HashIgnoreCase() & 0xFFF];
    // The new entry goes to the front of its chain. Links are indexes, not pointers, so they stay
    // valid when the vector grows and moves its entries.
    Entries.push_back(Entry{key, value, int32_t(head) - 1});
    head = uint32_t(Entries.size());
    ++Count;
  }
};

TIconCache& Cache() {
  static TIconCache cache;
  return cache;
}

// 0xFFFF means not determined yet. Threads that meet it together each work out the letter and
// store it, so no lock is needed.
std::atomic<char16_t> DriveLetter{0xFFFF};

String ReadDefaultValue(HKEY root, const String& key) {
  TRefPtr<TRegistry> reg = TRefPtr<TRegistry>::Adopt(NewRegistry());
  if (!reg || !reg->OpenKey(root, key, false)) return String();
  return reg->ReadString(String(), String());
}

// The extension's key names a class, and that class holds the icon: if ".txt" has the default
// value "txtfile", the key read is "txtfile\DefaultIcon". Without a class the icon is looked for
// under the name itself.
String GetRegDefaultIcon(HKEY root, const String& prefix, const String& name) {
  TRefPtr<TRegistry> reg = TRefPtr<TRegistry>::Adopt(NewRegistry());
  if (!reg || !reg->OpenKey(root, prefix + ExtractFileExt(name), false)) return String();
  String className = reg->ReadString(String(), String());
  if (className.empty()) className = name;
  return ReadDefaultValue(root, prefix + className + u"\\DefaultIcon");
}

bool HasSeparator(const String& s) { return s.find(u'\\') != String::npos || s.find(u'/') != String::npos; }

// A file without a folder is one of the system's; quotes around it go.
String CompleteIconPath(const String& value) {
  // The last comma splits off the icon index, which is added back unchanged. A quoted
  // "shell32.dll" followed by ,3 loses its quotes and becomes
  // "%SystemRoot%/system32/shell32.dll,3".
  const size_t comma = value.rfind(u',');
  String file = comma == String::npos ? value : value.substr(0, comma);
  const String index = comma == String::npos ? String() : value.substr(comma);
  if (file.size() >= 2 && file.front() == u'"' && file.back() == u'"') file = file.substr(1, file.size() - 2);
  if (!HasSeparator(file)) file = String(u"%SystemRoot%") + PathDelim + u"system32" + PathDelim + file;
  return file + index;
}

}  // namespace

char16_t GetSystemDriveLetter() {
  char16_t letter = DriveLetter.load();
  if (letter == 0xFFFF) {
    const String windows = GetWindowsFolder(false);
    letter = windows.empty() ? PathDelim : windows[0];
    DriveLetter.store(letter);
  }
  return letter;
}

TIniFile* LoadDesktopIni(const String& Folder) {
  const String path = CombinePath(Folder, u"desktop.ini");
  if (!FileExists(path)) return nullptr;
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  if (!doc->LoadFromFile(path)) return nullptr;
  return doc.release();
}

TIniFile* LoadFolderDesktopIni(const String& Folder) {
  uint32_t attributes = 0;
  if (!GetFileAttr(Folder, attributes)) return nullptr;
  // Besides being a directory, the folder needs at least one of the attribute bits 1 and 4;
  // otherwise its desktop.ini is not read even if present.
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || !(attributes & 5)) return nullptr;
  return LoadDesktopIni(Folder);
}

// The first filled entry wins. IconResource is returned as it stands, while IconFile "x.dll" with
// IconIndex "2" is joined to "x.dll,2".
String GetDesktopIniIcon(TIniFile* Document) {
  String v = TIniFile::ReadString(Document, kShellClassInfo, u"IconResource", u"");
  if (!v.empty()) return v;
  v = TIniFile::ReadString(Document, kShellClassInfo, u"IconFile", u"");
  if (!v.empty()) {
    const String index = TIniFile::ReadString(Document, kShellClassInfo, u"IconIndex", u"");
    return index.empty() ? v : v + u"," + index;
  }
  v = TIniFile::ReadString(Document, kShellClassInfo, u"CLSID", u"");
  return v.empty() ? String() : GetClsidDefaultIcon(v);
}

String GetDesktopIniLocalizedName(TIniFile* Document) {
  const String v = TIniFile::ReadString(Document, kShellClassInfo, u"LocalizedResourceName", u"");
  if (v.empty() || v[0] != u'@') return v;
  // "@module,-N": a string resource of a Windows module. Linux modules have
  // no string resources, so the name is not found.
  return String();
}

String GetClsidDefaultIcon(const String& ClassId) {
  return ReadDefaultValue(HKEY_CLASSES_ROOT, u"\\CLSID\\" + ClassId + u"\\DefaultIcon");
}

String GetIconForExtension(const String& Extension) {
  TIconCache& cache = Cache();
  const TByteString key = TByteString::FromStr(Extension);
  {
    std::lock_guard<std::mutex> guard(cache.Lock);
    String cached;
    if (cache.Find(key, cached)) return cached;
  }
  // The lock is released while the registry is read, so other lookups need not wait for it.
  const String folded = CaseFoldRange(Extension, 1, static_cast<int32_t>(Extension.size()));
  String result = GetRegDefaultIcon(HKEY_CLASSES_ROOT, u"\\", folded);
  if (result.empty()) result = GetRegDefaultIcon(HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\Classes\\", folded);
  // An empty or one-character result is returned without being cached, so the next call reads the
  // registry again.
  if (result.size() <= 1) return result;
  result = CompleteIconPath(result);
  std::lock_guard<std::mutex> guard(cache.Lock);
  String cached;
  // Another thread may have added the same extension while the lock was free; the second check
  // keeps the entry single.
  if (!cache.Find(TByteString::FromStr(folded), cached)) cache.Add(TByteString::FromStr(folded), result);
  return result;
}
