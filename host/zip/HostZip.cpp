/*
 * Unpacks a ZIP archive with libzip, reading it from one C++ stream and writing each entry to
 * another. ExtractAll hands libzip a callback on TInputSource, turns entry names into paths with
 * HostZipRelativePath, and lets CopyEntry pump and check the data. An exception from the archive
 * stream is parked in TInputSource while libzip unwinds by error codes, so a failed libzip call is
 * followed by RaisePending before an EHostZipError is built from libzip's own error.
 */
#include "host/zip/HostZip.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <exception>
#include <ios>
#include <utility>
#include <vector>

namespace {

// The archive stream as a libzip source. Exceptions of the stream must not
// cross libzip's C frames: they are kept here and raised again afterwards.
struct TInputSource {
  std::shared_ptr<std::streambuf> Buf;
  int64_t Size = 0;
  // The read position as libzip sees it. Seeks change only this number; the stream itself is moved
  // at the next read.
  int64_t Offset = 0;
  zip_error_t Error;
  std::exception_ptr Pending;

  TInputSource() { zip_error_init(&Error); }
  ~TInputSource() { zip_error_fini(&Error); }

  // Minus one tells libzip that the command failed; it then fetches the code through
  // ZIP_SOURCE_ERROR.
  zip_int64_t Fail(int code) {
    zip_error_set(&Error, code, 0);
    return -1;
  }

  zip_int64_t Handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        Offset = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        // The stream may stand elsewhere, for instance at its end after ExtractAll measured the
        // size, so each read positions it first.
        if (Buf->pubseekpos(Offset, std::ios::in) != std::streampos(Offset)) return Fail(ZIP_ER_SEEK);
        // Caps one read at 1 GiB, which also keeps the unsigned length in the range of streamsize.
        // A short count is a valid answer, and 0 means the end.
        std::streamsize want = static_cast<std::streamsize>(std::min<zip_uint64_t>(len, 1u << 30));
        std::streamsize got = Buf->sgetn(static_cast<char*>(data), want);
        if (got < 0) return Fail(ZIP_ER_READ);
        Offset += got;
        return got;
      }
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &Error);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = static_cast<zip_uint64_t>(Size);
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&Error, data, len);
      case ZIP_SOURCE_FREE:
        // Nothing to free: the object lives on the stack of ExtractAll, not in libzip.
        return 0;
      case ZIP_SOURCE_SEEK: {
        // Works out the target from the seek arguments and refuses one outside 0 to Size; Offset
        // changes only on success.
        zip_int64_t to = zip_source_seek_compute_offset(static_cast<zip_uint64_t>(Offset),
                                                        static_cast<zip_uint64_t>(Size), data, len, &Error);
        if (to < 0) return -1;
        Offset = to;
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return Offset;
      case ZIP_SOURCE_ACCEPT_EMPTY:
        return 0;  // an empty file is no archive
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_SEEKABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ACCEPT_EMPTY);
      default:
        return Fail(ZIP_ER_OPNOTSUPP);
    }
  }

  static zip_int64_t Callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* self = static_cast<TInputSource*>(user);
    try {
      return self->Handle(data, len, cmd);
    } catch (...) {
      // C callback boundary: nothing may unwind through libzip. The error is
      // kept and raised again once libzip returns.
      if (!self->Pending) self->Pending = std::current_exception();
      return self->Fail(ZIP_ER_READ);
    }
  }

  // Returns normally when nothing is parked, so the caller can go on to its own error. Pending is
  // emptied before the throw, so one exception is not raised twice.
  void RaisePending() {
    if (Pending) std::rethrow_exception(std::exchange(Pending, nullptr));
  }
};

// Discards instead of closing, since the archive is only read and there are no changes to write
// back.
struct TArchive {
  zip_t* Zip = nullptr;
  ~TArchive() {
    if (Zip) zip_discard(Zip);
  }
};

struct TEntryFile {
  zip_file_t* File = nullptr;
  ~TEntryFile() {
    if (File) zip_fclose(File);
  }
};

std::string ErrorText(zip_error_t* e) {
  const char* s = zip_error_strerror(e);
  return s ? s : "unknown error";
}

// A stream may take less than it is offered: if 4 of 10 bytes go through, the next round offers
// the other 6. No progress at all is an error, as the loop would otherwise never end.
void WriteAll(std::streambuf& out, const char* data, std::streamsize n, const std::string& name) {
  while (n > 0) {
    std::streamsize put = out.sputn(data, n);
    if (put <= 0) throw EHostZipError(EHostZipError::Stream, "cannot write entry \"" + name + "\"");
    data += put;
    n -= put;
  }
}

bool IsDriveForm(const std::string& part) {
  return part.size() >= 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}


// Decompresses one entry into out and checks its CRC-32 and size.
void CopyEntry(zip_file_t* file, const zip_stat_t& st, const std::string& name, std::streambuf& out,
               std::vector<char>& buffer, TInputSource& input) {
  uLong crc = crc32(0L, Z_NULL, 0);
  zip_uint64_t total = 0;
  for (;;) {
    zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) {
      // A failure of the archive stream is the real cause, so it goes ahead of libzip's generic
      // read error.
      input.RaisePending();
      zip_error_t* e = zip_file_get_error(file);
      if (zip_error_code_zip(e) == ZIP_ER_CRC)
        throw EHostZipError(EHostZipError::Crc, "CRC-32 mismatch in ZIP entry \"" + name + "\"");
      throw EHostZipError(EHostZipError::Corrupt, "corrupt ZIP entry \"" + name + "\": " + ErrorText(e));
    }
    if (n == 0) break;
    // Data beyond the size the directory declares is refused before it is
    // written: a lying size must not let a small archive fill the disk.
    if ((st.valid & ZIP_STAT_SIZE) && static_cast<zip_uint64_t>(n) > st.size - total)
      throw EHostZipError(EHostZipError::Corrupt, "ZIP entry \"" + name + "\" has the wrong size");
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
    // The check above keeps total at or below st.size, so its subtraction cannot wrap: with size
    // 100 and total 90, 10 more bytes pass and 11 are refused.
    total += static_cast<zip_uint64_t>(n);
    WriteAll(out, buffer.data(), static_cast<std::streamsize>(n), name);
  }
  // libzip checks the CRC itself; checking again here keeps the guarantee
  // whatever the library version does for stored entries.
  if ((st.valid & ZIP_STAT_CRC) && crc != st.crc)
    throw EHostZipError(EHostZipError::Crc, "CRC-32 mismatch in ZIP entry \"" + name + "\"");
  // Only an entry that ended too early can fail here, as surplus data already threw in the loop.
  if ((st.valid & ZIP_STAT_SIZE) && total != st.size)
    throw EHostZipError(EHostZipError::Corrupt, "ZIP entry \"" + name + "\" has the wrong size");
}

}  // namespace

// Relative is filled only after every check has passed, so it is empty whenever the result is
// false. For example "a\.\b//c" gives "a/b/c", while "a/../b" is refused although it would stay
// inside the folder.
bool HostZipRelativePath(const std::string& EntryName, std::string& Relative) {
  Relative.clear();
  if (EntryName.empty() || EntryName.find('\0') != std::string::npos) return false;
  std::string name = EntryName;
  for (char& c : name)
    if (c == '\\') c = '/';
  // Tested after the backslashes are replaced, so a leading backslash counts as absolute too.
  if (name[0] == '/' || IsDriveForm(name)) return false;
  std::vector<std::string> parts;
  size_t start = 0;
  // With "a/", the last round starts at 2, the size of the name; it yields an empty part, which is
  // dropped, and moves start past the end.
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    parts.push_back(part);
  }
  if (parts.empty()) return false;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) Relative += '/';
    Relative += parts[i];
  }
  return true;
}

void THostZipReader::ExtractAll() {
  Skipped_.clear();
  if (!OpenInput || !CreateOutput) throw EHostZipError(EHostZipError::Stream, "no stream providers");
  // Declared before the archive and the entry file, and so destroyed after them: libzip still
  // calls back into it while they close.
  TInputSource input;
  input.Buf = OpenInput(ArchiveName);
  if (!input.Buf) throw EHostZipError(EHostZipError::Stream, "cannot open archive \"" + ArchiveName + "\"");
  std::streampos end = input.Buf->pubseekoff(0, std::ios::end, std::ios::in);
  if (end < 0) throw EHostZipError(EHostZipError::Stream, "archive stream cannot seek");
  input.Size = static_cast<int64_t>(end);

  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_function_create(&TInputSource::Callback, &input, &err);
  if (!src) {
    std::string msg = ErrorText(&err);
    zip_error_fini(&err);
    throw EHostZipError(EHostZipError::Stream, msg);
  }
  TArchive archive;
  archive.Zip = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!archive.Zip) {
    // The archive takes over the source only when opening succeeds; after a failure it is still
    // ours to free.
    zip_source_free(src);
    input.RaisePending();
    std::string msg = ErrorText(&err);
    zip_error_fini(&err);
    throw EHostZipError(EHostZipError::Corrupt, "corrupt ZIP archive \"" + ArchiveName + "\": " + msg);
  }
  zip_error_fini(&err);

  // Trailing slashes are dropped but a lone "/" stays, so "/out//" becomes "/out".
  std::string folder = OutputFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::vector<char> buffer(65536);
  zip_int64_t count = zip_get_num_entries(archive.Zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive.Zip, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
      input.RaisePending();
      throw EHostZipError(EHostZipError::Corrupt, "corrupt ZIP entry: " + ErrorText(zip_get_error(archive.Zip)));
    }
    std::string name = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "";
    // Folder entries are passed over before the path check, so they never appear in Skipped_, and
    // CreateOutput may get a path below a folder it was not told of.
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;  // a folder entry
    std::string relative;
    if (!HostZipRelativePath(name, relative)) {
      Skipped_.push_back(name);
      if (OnSkip) OnSkip(name);
      continue;
    }
    // Encryption, method and opening are all dealt with before CreateOutput runs, so an entry
    // refused here leaves no output behind.
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      throw EHostZipError(EHostZipError::Unsupported, "encrypted ZIP entry \"" + name + "\"");
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
      throw EHostZipError(EHostZipError::Unsupported, "unsupported compression method " +
                                                          std::to_string(st.comp_method) + " in ZIP entry \"" + name + "\"");

    TEntryFile file;
    file.File = zip_fopen_index(archive.Zip, static_cast<zip_uint64_t>(i), 0);
    if (!file.File) {
      input.RaisePending();
      throw EHostZipError(EHostZipError::Corrupt,
                          "cannot read ZIP entry \"" + name + "\": " + ErrorText(zip_get_error(archive.Zip)));
    }
    const std::string path = (folder == "/" ? "" : folder) + "/" + relative;
    std::shared_ptr<std::streambuf> out = CreateOutput(path);
    if (!out) throw EHostZipError(EHostZipError::Stream, "cannot create \"" + path + "\"");
    try {
      CopyEntry(file.File, st, name, *out, buffer, input);
      // Flushed inside the try block, so that a late write failure also discards the output.
      if (out->pubsync() != 0) throw EHostZipError(EHostZipError::Stream, "cannot write entry \"" + name + "\"");
    } catch (...) {
      // Our hold on the stream is dropped before DiscardOutput is told the path.
      out.reset();
      if (DiscardOutput) {
        try {
          DiscardOutput(path);
        } catch (...) {
          // The extraction's own error is the one to report.
        }
      }
      throw;
    }
  }
}
