// Extracts every entry of a ZIP archive into a folder, through the platform's
// ZIP reader and the program's own file streams. Preset packages are unpacked
// this way before their XML is read.
#pragma once

#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "core/base/zqExceptions.h"

class TFileUnzipper : public TRefObject {
 public:
  // When set, the archive is read from it instead of from the file; it is
  // neither taken over nor released.
  TStream* InputStream = nullptr;

  // Extracts all entries into OutputFolder (created as needed). Failures of
  // the reader (EUnzipError: a corrupt archive, an unsupported method, a
  // CRC-32 mismatch) and of file creation reach the caller; entries
  // extracted before stay, the file of the failing entry is removed. Entries whose names would leave the folder are
  // skipped and listed in Skipped. An empty OutputFolder raises EUnzipError.
  void ExtractAll(const String& ArchiveFileName, const String& OutputFolder);
  // InputStream with one more reference, else the file opened for reading
  // (EFileOpenError when it is missing).
  virtual TStream* OpenInput(const String& FileName);
  // The two stream providers the reader calls.
  std::shared_ptr<std::streambuf> OpenInputStream(const std::string& ArchiveName);
  std::shared_ptr<std::streambuf> CreateOutputStream(const std::string& EntryPath);

  std::vector<String> Skipped;

 private:
  std::string OutputFolder_;
};

// The reader's failures.
class EUnzipError : public TCommonException {
 public:
  using TCommonException::TCommonException;
};
