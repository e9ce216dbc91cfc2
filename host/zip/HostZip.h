// The platform's ZIP archive reader, as the document layer uses it: given an
// archive name, an output folder and two stream providers (one opening the
// archive, one creating the output stream of each entry from its path), it
// extracts every stored or deflated entry and checks each entry's CRC-32.
//
// Streams are the C++ library's std::streambuf, so that any stream can be
// presented to the reader through an adapter. An entry whose name would lead
// outside the output folder (an absolute name, a ".." part, a drive form) is
// skipped and never written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

class EHostZipError : public std::runtime_error {
 public:
  enum TKind { Corrupt, Unsupported, Crc, Stream };
  EHostZipError(TKind Kind, const std::string& Message) : std::runtime_error(Message), Kind(Kind) {}
  TKind Kind;
};

// Opens the archive for reading (seekable).
using THostZipOpenInput = std::function<std::shared_ptr<std::streambuf>(const std::string& ArchiveName)>;
// Creates the output stream of one entry at its path (output folder and the
// entry's relative name, "/"-separated).
using THostZipCreateOutput = std::function<std::shared_ptr<std::streambuf>(const std::string& EntryPath)>;

class THostZipReader {
 public:
  THostZipOpenInput OpenInput;
  THostZipCreateOutput CreateOutput;
  // Told of every entry that is skipped because it would leave the folder.
  std::function<void(const std::string& EntryName)> OnSkip;
  // Told of the output path of an entry whose extraction failed after its
  // stream was created (a CRC mismatch, corrupt data), once the stream is
  // released, so that no corrupt file is left looking whole.
  std::function<void(const std::string& EntryPath)> DiscardOutput;
  std::string ArchiveName;   // UTF-8
  std::string OutputFolder;  // UTF-8

  // Extracts every entry; raises EHostZipError for a corrupt archive, an
  // unsupported method or a CRC mismatch. Errors of the providers and of the
  // streams pass unchanged. Entries extracted before a failure stay.
  void ExtractAll();
  // Entries skipped by the last ExtractAll.
  const std::vector<std::string>& Skipped() const { return Skipped_; }

 private:
  std::vector<std::string> Skipped_;
};

// The entry's path below the output folder ("/"-separated, backslashes taken
// as separators, "." and empty parts dropped), or false when the name is
// absolute, has a drive form, a ".." part or a NUL, or names no file.
bool HostZipRelativePath(const std::string& EntryName, std::string& Relative);
