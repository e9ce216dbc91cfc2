// File-backed registry stand-in; see HostRegistry.h.
//
// File format (UTF-8 text, LF line ends):
//   REELTUNE REGISTRY 1
//   [Software\Classes\.txt]
//   @=1:74007800740000000000
//   "Name"=4:01000000
// A bracketed line names a key by its path from the root; the lines below it
// are its values: "@" for the default value or a quoted name, then the type
// in decimal and the data in hexadecimal. Characters outside printable ASCII
// and the format's own signs are written as "%" and four hex digits of their
// UTF-16 code unit. Lines that do not parse are skipped.
#include "host/registry/HostRegistry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Longest key or value name, in characters (the Windows limit for values).
constexpr size_t kMaxNameLength = 16383;
// Largest value the stand-in keeps.
constexpr size_t kMaxDataLength = 16u * 1024 * 1024;
// Deepest key below a root (the Windows limit). Keys are written and freed
// recursively, so a hand-edited file must not nest them without end.
constexpr size_t kMaxKeyDepth = 512;

// Folds a to z alone, independent of the locale: 'a' is 97 and becomes 65, while a letter such as
// U+00E9 stays as it is, so accented names still differ by case.
char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

// Orders names by their folded UTF-16 units, a shorter name before a longer one that it begins.
// The sub-key map uses this order, so it is also the order in which RegEnumKeyExW lists keys.
struct CaseLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      char16_t x = FoldAscii(a[i]), y = FoldAscii(b[i]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

bool SameName(const std::u16string& a, const std::u16string& b) {
  CaseLess less;
  return !less(a, b) && !less(b, a);
}

// The empty name is the key's default value. Type is stored and handed back without
// interpretation, and Data is raw bytes.
struct Value {
  std::u16string Name;
  uint32_t Type = REG_NONE;
  std::vector<uint8_t> Data;
};

// A node of the key tree. Subs owns the sub-keys, so erasing an entry frees its whole branch.
// Values keeps insertion order, which RegEnumValueW's index relies on, and names in it are unique
// because the writers look with FindValue before they append.
struct Key {
  std::u16string Name;
  std::map<std::u16string, std::unique_ptr<Key>, CaseLess> Subs;
  std::vector<Value> Values;

  Value* FindValue(const std::u16string& name) {
    for (auto& v : Values)
      if (SameName(v.Name, name)) return &v;
    return nullptr;
  }
  Key* FindSub(const std::u16string& name) {
    auto it = Subs.find(name);
    return it == Subs.end() ? nullptr : it->second.get();
  }
  Key* GetOrAddSub(const std::u16string& name) {
    // The map finds an existing key whatever its case, so the spelling of the first creation stays
    // in Name and later spellings do not replace it.
    auto& slot = Subs[name];
    if (!slot) {
      slot = std::make_unique<Key>();
      slot->Name = name;
    }
    return slot.get();
  }
};

// The tree of one root key together with the state of its file when last read or written. Refresh
// compares Exists, Stamp and Size with the file to decide whether the tree still holds; clearing
// Loaded forces a reread.
struct Hive {
  Key Root;
  bool Loaded = false;
  bool Exists = false;
  struct timespec Stamp {};
  off_t Size = 0;
};

// A handle keeps the root and the path of names instead of a Key pointer, because a reread of the
// hive frees every Key. The path is walked again at each call.
struct Handle {
  HKEY Root = 0;
  std::vector<std::u16string> Path;
  REGSAM Access = 0;
};

// Lock guards the other fields. The public functions take it before they touch the store.
struct Store {
  std::mutex Lock;
  std::string Folder;  // the folder the hives were loaded from
  std::string FixedFolder;
  // While false, the folder is worked out from the environment at each use, so a changed variable
  // takes effect at the next call.
  bool HasFixedFolder = false;
  std::map<HKEY, Hive> Hives;
  std::map<HKEY, Handle> Handles;
  HKEY NextHandle = 0x1000;
};

Store& TheStore() {
  static Store store;
  return store;
}

const char* RootName(HKEY root) {
  switch (root) {
    case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
    case HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
    case HKEY_USERS: return "HKEY_USERS";
    case HKEY_CURRENT_CONFIG: return "HKEY_CURRENT_CONFIG";
    // The null result doubles as the test for a predefined root key: GetHandle and RegCloseKey
    // tell roots from opened handles by it.
    default: return nullptr;
  }
}

std::string DefaultFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // A relative XDG_CONFIG_HOME is ignored. With it unset and HOME=/home/u the result is
  // /home/u/.config/reeltune/registry.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.config";
  }
  return base + "/reeltune/registry";
}

std::string CurrentFolder(Store& s) { return s.HasFixedFolder ? s.FixedFolder : DefaultFolder(); }

// --- text form ------------------------------------------------------------

bool IsPlain(char16_t c) {
  // The excluded signs are those that give a line its structure. Writer and reader share this
  // test, so whatever is written bare is accepted bare.
  return c >= 0x20 && c < 0x7F && c != u'%' && c != u'"' && c != u'[' && c != u']' && c != u'=' && c != u'\\';
}

void AppendEscaped(std::string& out, const std::u16string& text) {
  static const char hex[] = "0123456789ABCDEF";
  for (char16_t c : text) {
    if (IsPlain(c)) {
      out += char(c);
    } else {
      out += '%';
      // Four digits, highest first: U+00E9 gives %00E9. A character outside the 16-bit range is
      // two code units and so becomes two escapes.
      for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 15];
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reverses AppendEscaped and is strict: a bare character that should have been escaped, a cut
// escape or a bad digit fails the whole name. The length limit counts the decoded units, not the
// characters in the file.
bool Unescape(const std::string& text, std::u16string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%') {
      if (!IsPlain(char16_t(static_cast<unsigned char>(c)))) return false;
      out += char16_t(c);
      continue;
    }
    // Four digits must follow the sign. For "%0041" the size is 5 and i is 0, so 4 is still
    // inside; "%004" fails here.
    if (i + 4 >= text.size()) return false;
    unsigned v = 0;
    for (int k = 1; k <= 4; ++k) {
      int d = HexDigit(text[i + k]);
      if (d < 0) return false;
      v = v * 16 + unsigned(d);
    }
    out += char16_t(v);
    i += 4;
  }
  return out.size() <= kMaxNameLength;
}

// path: the key's escaped path, extended for each sub-key and put back.
void WriteKey(std::string& out, const Key& key, std::string& path, bool isTop) {
  // The top key has an empty path, so its line would be "[]"; it is left out when there are no
  // values to put under it. Sub-keys get their line even without values, otherwise an empty key
  // would be lost at the next reread.
  if (!isTop || !key.Values.empty()) {
    out += '[';
    out += path;
    out += "]\n";
  }
  static const char hex[] = "0123456789ABCDEF";
  for (const Value& v : key.Values) {
    if (v.Name.empty()) {
      out += '@';
    } else {
      out += '"';
      AppendEscaped(out, v.Name);
      out += '"';
    }
    out += '=';
    out += std::to_string(v.Type);
    out += ':';
    for (uint8_t b : v.Data) {
      out += hex[b >> 4];
      out += hex[b & 15];
    }
    out += '\n';
  }
  const size_t length = path.size();
  for (const auto& [name, sub] : key.Subs) {
    if (length) path += '\\';
    AppendEscaped(path, sub->Name);
    WriteKey(out, *sub, path, false);
    // Cuts the separator and the sub-key's name off again, so the next sibling starts from this
    // key's own path.
    path.resize(length);
  }
}

// Paths are written relative to the key given, so the text of a sub-key reads as if that key were
// a root. SaveHive passes the hive's root, RegSaveKeyExW whatever key it was called with.
std::string KeyText(const Key& key) {
  std::string out = "REELTUNE REGISTRY 1\n";
  std::string path;
  WriteKey(out, key, path, true);
  return out;
}

// Expects a line that is not empty and begins with "@" or a quote, which ParseText has checked. On
// false the value may be half filled and must be dropped.
bool ParseValueLine(const std::string& line, Value& value) {
  size_t eq;
  if (line[0] == '@') {
    eq = 1;
    value.Name.clear();
  } else {
    // The first quote after the opening one ends the name, since a quote inside a name is stored
    // as an escape.
    size_t close = line.find('"', 1);
    if (close == std::string::npos) return false;
    if (!Unescape(line.substr(1, close - 1), value.Name)) return false;
    eq = close + 1;
  }
  if (eq >= line.size() || line[eq] != '=') return false;
  size_t colon = line.find(':', eq + 1);
  // At least one digit and at most ten, as many as the largest 32-bit type, 4294967295, needs.
  if (colon == std::string::npos || colon == eq + 1 || colon - eq - 1 > 10) return false;
  unsigned long type = 0;
  for (size_t i = eq + 1; i < colon; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    type = type * 10 + unsigned(line[i] - '0');
  }
  if (type > 0xFFFFFFFFul) return false;
  value.Type = uint32_t(type);
  size_t hexLen = line.size() - colon - 1;
  // Two digits make a byte: "01000000" has 8 digits and gives the 4 bytes 01 00 00 00. Nothing
  // after the colon is valid and means empty data.
  if (hexLen % 2 != 0 || hexLen / 2 > kMaxDataLength) return false;
  value.Data.resize(hexLen / 2);
  for (size_t i = 0; i < value.Data.size(); ++i) {
    int hi = HexDigit(line[colon + 1 + 2 * i]), lo = HexDigit(line[colon + 2 + 2 * i]);
    if (hi < 0 || lo < 0) return false;
    value.Data[i] = uint8_t(hi * 16 + lo);
  }
  return true;
}

void ParseText(const std::string& text, Key& root) {
  // Values before the first bracketed line belong to the root. The heading line begins with
  // neither "[", "@" nor a quote, so it is passed over like any unknown line.
  Key* current = &root;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // Accepts a file that an editor saved with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '[') {
      // Until the path has parsed there is no current key. The values below a bad key line are
      // thus dropped instead of landing in the key before it.
      current = nullptr;
      if (line.back() != ']') continue;
      std::string path = line.substr(1, line.size() - 2);
      std::vector<std::u16string> parts;
      size_t p = 0;
      bool ok = true;
      // The bound includes path.size() so that a trailing backslash yields an empty last part and
      // is refused: in "A\" the second round starts at 2, finds the end at 2 and fails. An empty
      // path skips the loop and names the root.
      while (ok && p <= path.size() && !path.empty()) {
        size_t sep = path.find('\\', p);
        if (sep == std::string::npos) sep = path.size();
        std::u16string part;
        if (sep == p || parts.size() == kMaxKeyDepth || !Unescape(path.substr(p, sep - p), part) ||
            part.find(u'\\') != std::u16string::npos)
          ok = false;
        else parts.push_back(std::move(part));
        p = sep + 1;
      }
      if (!ok) continue;
      // Keys are added after the whole path was accepted, so a bad line leaves no half-built
      // branch.
      Key* k = &root;
      for (const auto& part : parts) k = k->GetOrAddSub(part);
      current = k;
      continue;
    }
    if (!current || (line[0] != '@' && line[0] != '"')) continue;
    Value v;
    if (!ParseValueLine(line, v)) continue;
    // A repeated name replaces the earlier value in its old place, which keeps names unique.
    if (Value* old = current->FindValue(v.Name)) *old = std::move(v);
    else current->Values.push_back(std::move(v));
  }
}

// --- files ----------------------------------------------------------------

bool MakeFolders(const std::string& folder) {
  std::string path;
  size_t pos = 0;
  // Makes each leading part in turn: "/a/b" tries "/a", then "/a/b". The empty part before the
  // first slash is skipped.
  while (pos <= folder.size()) {
    size_t sep = folder.find('/', pos);
    if (sep == std::string::npos) sep = folder.size();
    path = folder.substr(0, sep);
    if (!path.empty() && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    pos = sep + 1;
  }
  // EEXIST is also reported for a plain file of that name, so the end result is checked to be a
  // folder.
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than asked; the loop goes on with the rest.
    done += size_t(n);
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, size_t(n));
  }
  close(fd);
  return true;
}

// root must be a predefined root key, as RootName gives null for others. Handles meet this because
// their Root comes from GetHandle or from another handle.
std::string HivePath(const std::string& folder, HKEY root) { return folder + "/" + RootName(root) + ".reg"; }

// Brings the hive up to date with its file.
Hive& Refresh(Store& s, HKEY root) {
  std::string folder = CurrentFolder(s);
  // The loaded hives belong to the old folder once the setting or the environment names another
  // one, so they are all dropped.
  if (folder != s.Folder) {
    s.Hives.clear();
    s.Folder = folder;
  }
  Hive& hive = s.Hives[root];
  std::string path = HivePath(folder, root);
  struct stat st;
  bool exists = stat(path.c_str(), &st) == 0;
  // A missing file counts as unchanged while it stays missing; otherwise modification time, to the
  // nanosecond, and size must both match. This is how changes by other processes are noticed.
  if (hive.Loaded && exists == hive.Exists &&
      (!exists || (st.st_mtim.tv_sec == hive.Stamp.tv_sec && st.st_mtim.tv_nsec == hive.Stamp.tv_nsec &&
                   st.st_size == hive.Size)))
    return hive;
  // Frees the old tree: any Key pointer into this hive obtained before a Refresh may dangle after
  // it.
  hive.Root = Key();
  hive.Exists = exists;
  if (exists) {
    // The stamp was taken before the file is read. If the file is replaced in between, the next
    // call sees a different stamp and reads again.
    hive.Stamp = st.st_mtim;
    hive.Size = st.st_size;
    std::string text;
    if (ReadWholeFile(path, text)) ParseText(text, hive.Root);
  }
  hive.Loaded = true;
  return hive;
}

// Rewrites the hive's file; on failure the hive is reread from the file at
// the next call, so the change that could not be kept is dropped.
LSTATUS SaveHive(Store& s, HKEY root) {
  // Relies on Refresh having run under the same lock, which set s.Folder and loaded the hive that
  // the caller changed.
  Hive& hive = s.Hives[root];
  std::string path = HivePath(s.Folder, root);
  // The temporary file lies in the same folder, so rename replaces the hive in one step and
  // readers see the old or the new text, not a part. The process id keeps two programs from
  // writing the same temporary file.
  std::string temp = path + ".tmp" + std::to_string(getpid());
  bool ok = MakeFolders(s.Folder);
  if (ok) {
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ok = fd >= 0;
    if (ok) {
      // The data is forced to disk before the rename, so that the new name does not come to stand
      // for unwritten contents after a crash.
      ok = WriteAll(fd, KeyText(hive.Root)) && fsync(fd) == 0;
      ok = (close(fd) == 0) && ok;
    }
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
  }
  struct stat st;
  if (ok && stat(path.c_str(), &st) == 0) {
    // Recording the new file's state keeps the next Refresh from rereading what was just written.
    hive.Exists = true;
    hive.Stamp = st.st_mtim;
    hive.Size = st.st_size;
    return REG_ERROR_SUCCESS;
  }
  hive.Loaded = false;
  return REG_ERROR_WRITE_FAULT;
}

// --- handles --------------------------------------------------------------

bool SplitPath(const char16_t* subKey, std::vector<std::u16string>& parts) {
  // A null path means the key itself and adds no parts. Parts are appended to what the vector
  // holds, which lets callers extend a handle's path directly.
  if (!subKey) return true;
  std::u16string part;
  for (const char16_t* p = subKey;; ++p) {
    if (*p == u'\\' || *p == 0) {
      // Empty parts are skipped, so leading, trailing and doubled backslashes do not matter:
      // "\Software\\Classes\" gives Software and Classes.
      if (!part.empty()) {
        if (part.size() > kMaxNameLength) return false;
        parts.push_back(part);
      }
      part.clear();
      if (*p == 0) break;
    } else {
      part += *p;
    }
  }
  return true;
}

// Null and the empty string both name the default value.
std::u16string NameOf(const char16_t* name) { return name ? std::u16string(name) : std::u16string(); }

// Finds the handle's record; a predefined root key is its own handle.
bool GetHandle(Store& s, HKEY key, Handle& out) {
  if (RootName(key)) {
    out = Handle{key, {}, KEY_ALL_ACCESS};
    return true;
  }
  auto it = s.Handles.find(key);
  if (it == s.Handles.end()) return false;
  // The caller gets a copy, so it may extend the path or change the access without touching the
  // stored handle.
  out = it->second;
  return true;
}

// count lets RegDeleteKeyW stop one part short, at the parent. The result is null as soon as a
// part is missing.
Key* Walk(Key* k, const std::vector<std::u16string>& path, size_t count) {
  for (size_t i = 0; k && i < count; ++i) k = k->FindSub(path[i]);
  return k;
}

Key* Resolve(Store& s, const Handle& h) { return Walk(&Refresh(s, h.Root).Root, h.Path, h.Path.size()); }

HKEY NewHandle(Store& s, Handle h) {
  HKEY id = s.NextHandle++;
  s.Handles[id] = std::move(h);
  return id;
}

// Copies name and data out the way RegEnumValueW and RegQueryValueExW do.
LSTATUS CopyData(const Value& v, uint32_t* type, uint8_t* data, uint32_t* dataLength) {
  if (type) *type = v.Type;
  // Without a length there is nowhere to report a size, so asking for data as well is an error;
  // asking for the type alone is fine.
  if (!dataLength) return data ? REG_ERROR_INVALID_PARAMETER : REG_ERROR_SUCCESS;
  uint32_t size = uint32_t(v.Data.size());
  // Lengths are in bytes. A buffer that is too small gets no data but the needed size comes back;
  // a null buffer asks for the size and succeeds.
  if (data && *dataLength < size) {
    *dataLength = size;
    return REG_ERROR_MORE_DATA;
  }
  if (data && size) std::memcpy(data, v.Data.data(), size);
  *dataLength = size;
  return REG_ERROR_SUCCESS;
}

LSTATUS CopyName(const std::u16string& name, char16_t* buffer, uint32_t* length) {
  if (!buffer || !length) return REG_ERROR_INVALID_PARAMETER;
  // The length passed in counts the closing zero, the one handed back does not: "Name" needs 5 and
  // returns 4. When the buffer is too small the length is left as it was.
  if (*length < name.size() + 1) return REG_ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
  buffer[name.size()] = 0;
  *length = uint32_t(name.size());
  return REG_ERROR_SUCCESS;
}

// Runs fn(store, handle, key) under the store's lock for an existing key
// opened with the access asked for.
template <class Fn>
LSTATUS WithKey(HKEY key, REGSAM need, Fn&& fn) {
  Store& s = TheStore();
  // The mutex is held while fn runs and is not recursive, so fn must not call a public Reg
  // function that locks it again.
  std::lock_guard<std::mutex> guard(s.Lock);
  Handle h;
  if (!GetHandle(s, key, h)) return REG_ERROR_INVALID_HANDLE;
  // Every bit of need must be granted; a need of 0 lets any valid handle through.
  if ((h.Access & need) != need) return REG_ERROR_ACCESS_DENIED;
  Key* k = Resolve(s, h);
  // The handle is still valid but its path leads nowhere, for example after the key was deleted
  // through another handle or by another process.
  if (!k) return REG_ERROR_KEY_DELETED;
  return fn(s, h, k);
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, uint32_t, REGSAM access, HKEY* result) {
  if (!result) return REG_ERROR_INVALID_PARAMETER;
  *result = 0;
  return WithKey(key, 0, [&](Store& s, Handle h, Key*) {
    // h is this call's own copy, so the sub-key's path is built onto the parent's. A null or empty
    // subKey opens the same key again under the new access.
    if (!SplitPath(subKey, h.Path)) return REG_ERROR_INVALID_PARAMETER;
    if (!Resolve(s, h)) return REG_ERROR_FILE_NOT_FOUND;
    h.Access = access;
    *result = NewHandle(s, std::move(h));
    return REG_ERROR_SUCCESS;
  });
}

LSTATUS RegCreateKeyExW(HKEY key, const char16_t* subKey, uint32_t, const char16_t*, uint32_t, REGSAM access,
                        const void*, HKEY* result, uint32_t* disposition) {
  if (!result) return REG_ERROR_INVALID_PARAMETER;
  *result = 0;
  return WithKey(key, 0, [&](Store& s, Handle h, Key* k) {
    std::vector<std::u16string> parts;
    // The same depth limit as in ParseText; a deeper key would be written and then skipped at the
    // next reread.
    if (!SplitPath(subKey, parts) || h.Path.size() + parts.size() > kMaxKeyDepth) return REG_ERROR_INVALID_PARAMETER;
    bool created = false;
    for (const auto& part : parts) {
      Key* sub = k->FindSub(part);
      if (!sub) {
        // The right to create is that of the parent handle, not the access asked for. The check
        // fails at the first missing part, before anything was added, so a refusal leaves the tree
        // unchanged.
        if (!(h.Access & KEY_CREATE_SUB_KEY)) return REG_ERROR_ACCESS_DENIED;
        sub = k->GetOrAddSub(part);
        created = true;
      }
      k = sub;
      h.Path.push_back(part);
    }
    // The file is written once for the whole path, and not at all when every part existed.
    if (created) {
      LSTATUS rc = SaveHive(s, h.Root);
      if (rc != REG_ERROR_SUCCESS) return rc;
    }
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    h.Access = access;
    *result = NewHandle(s, std::move(h));
    return REG_ERROR_SUCCESS;
  });
}

LSTATUS RegCloseKey(HKEY key) {
  if (RootName(key)) return REG_ERROR_SUCCESS;
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.Lock);
  // Closing drops the record alone; keys and files are untouched. A second close of the same
  // handle is an invalid handle.
  return s.Handles.erase(key) ? REG_ERROR_SUCCESS : REG_ERROR_INVALID_HANDLE;
}

LSTATUS RegDeleteKeyW(HKEY key, const char16_t* subKey) {
  return WithKey(key, 0, [&](Store& s, Handle h, Key*) {
    if (!SplitPath(subKey, h.Path)) return REG_ERROR_INVALID_PARAMETER;
    if (h.Path.empty()) return REG_ERROR_ACCESS_DENIED;  // a root key cannot go
    // The parent is looked up afresh from the root because Refresh may have rebuilt the tree. With
    // a null subKey the path is the handle's own, so the handle's key itself is deleted.
    Key* parent = Walk(&Refresh(s, h.Root).Root, h.Path, h.Path.size() - 1);
    Key* victim = parent ? parent->FindSub(h.Path.back()) : nullptr;
    if (!victim) return REG_ERROR_FILE_NOT_FOUND;
    // A key with sub-keys is refused, so a branch has to be deleted from its leaves upwards. Its
    // values go with it.
    if (!victim->Subs.empty()) return REG_ERROR_ACCESS_DENIED;
    parent->Subs.erase(h.Path.back());
    return SaveHive(s, h.Root);
  });
}

LSTATUS RegEnumKeyExW(HKEY key, uint32_t index, char16_t* name, uint32_t* nameLength, uint32_t*, char16_t*,
                      uint32_t*, void*) {
  return WithKey(key, KEY_ENUMERATE_SUB_KEYS, [&](Store&, const Handle&, Key* k) {
    // The index counts in sorted order at the moment of the call: deleting key 0 moves key 1 to 0.
    // A caller that deletes while listing should ask for index 0 again or go from the end down.
    if (index >= k->Subs.size()) return REG_ERROR_NO_MORE_ITEMS;
    auto it = k->Subs.begin();
    std::advance(it, index);
    return CopyName(it->second->Name, name, nameLength);
  });
}

LSTATUS RegEnumValueW(HKEY key, uint32_t index, char16_t* name, uint32_t* nameLength, uint32_t*, uint32_t* type,
                      uint8_t* data, uint32_t* dataLength) {
  return WithKey(key, KEY_QUERY_VALUE, [&](Store&, const Handle&, Key* k) {
    if (index >= k->Values.size()) return REG_ERROR_NO_MORE_ITEMS;
    const Value& v = k->Values[index];
    // The name is copied first. If the data buffer then proves too small, nameLength already holds
    // the name's length and must be set again before a retry.
    LSTATUS rc = CopyName(v.Name, name, nameLength);
    return rc != REG_ERROR_SUCCESS ? rc : CopyData(v, type, data, dataLength);
  });
}

LSTATUS RegQueryValueExW(HKEY key, const char16_t* name, uint32_t*, uint32_t* type, uint8_t* data,
                         uint32_t* dataLength) {
  return WithKey(key, KEY_QUERY_VALUE, [&](Store&, const Handle&, Key* k) {
    Value* v = k->FindValue(NameOf(name));
    // A caller can ask with a null buffer for the size and then again for the data; the lock is
    // released in between, so the value may have grown and the second call can still return
    // REG_ERROR_MORE_DATA.
    return v ? CopyData(*v, type, data, dataLength) : REG_ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS RegSetValueExW(HKEY key, const char16_t* name, uint32_t, uint32_t type, const uint8_t* data,
                       uint32_t dataLength) {
  // The same limit that ParseValueLine applies, so a value accepted here is not skipped when the
  // file is read back. Null data is allowed with length 0 and stores an empty value.
  if (dataLength > kMaxDataLength || (dataLength && !data)) return REG_ERROR_INVALID_PARAMETER;
  std::u16string valueName = NameOf(name);
  if (valueName.size() > kMaxNameLength) return REG_ERROR_INVALID_PARAMETER;
  return WithKey(key, KEY_SET_VALUE, [&](Store& s, const Handle& h, Key* k) {
    Value* v = k->FindValue(valueName);
    if (!v) {
      k->Values.push_back(Value{valueName, type, {}});
      // Taken after the append, which may have moved the whole array.
      v = &k->Values.back();
    }
    v->Type = type;
    v->Data.assign(data, data + dataLength);
    // Each change rewrites the hive's whole file before the call returns, so success means the
    // value is in the file.
    return SaveHive(s, h.Root);
  });
}

LSTATUS RegDeleteValueW(HKEY key, const char16_t* name) {
  std::u16string valueName = NameOf(name);
  return WithKey(key, KEY_SET_VALUE, [&](Store& s, const Handle& h, Key* k) {
    for (auto it = k->Values.begin(); it != k->Values.end(); ++it) {
      if (SameName(it->Name, valueName)) {
        k->Values.erase(it);
        // Returns at once: the erase made the iterator invalid, and names are unique, so there is
        // no second match.
        return SaveHive(s, h.Root);
      }
    }
    return REG_ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS RegSaveKeyExW(HKEY key, const char* fileName, const void*, uint32_t) {
  if (!fileName || !*fileName) return REG_ERROR_INVALID_PARAMETER;
  std::string text;
  LSTATUS rc = WithKey(key, 0, [&](Store&, const Handle&, Key* k) {
    // The text is built under the lock and written after it is released, so a slow disk does not
    // hold up other registry calls.
    text = KeyText(*k);
    return REG_ERROR_SUCCESS;
  });
  if (rc != REG_ERROR_SUCCESS) return rc;
  // O_EXCL refuses an existing file instead of overwriting it. It also means that the unlink after
  // a failed write removes a file this call made.
  int fd = open(fileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? REG_ERROR_ALREADY_EXISTS : REG_ERROR_ACCESS_DENIED;
  bool ok = WriteAll(fd, text);
  ok = (close(fd) == 0) && ok;
  if (!ok) {
    unlink(fileName);
    return REG_ERROR_WRITE_FAULT;
  }
  return REG_ERROR_SUCCESS;
}

LSTATUS RegSaveKeyW(HKEY key, const char* fileName, const void* security) {
  return RegSaveKeyExW(key, fileName, security, 0);
}

std::string RegGetStoreFolder() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.Lock);
  // The folder the next access will use, which can differ from s.Folder until Refresh has run.
  return CurrentFolder(s);
}

void RegSetStoreFolder(const std::string& folder) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.FixedFolder = folder;
  // An empty folder returns to the one worked out from the environment.
  s.HasFixedFolder = !folder.empty();
  // Loaded trees are dropped without being saved; nothing is lost, as each change was written when
  // it was made. Open handles stay and lead to the same paths in the new folder.
  s.Hives.clear();
  s.Folder.clear();
}
