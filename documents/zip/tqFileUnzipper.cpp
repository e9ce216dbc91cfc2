/*
 * Unpacks an archive by giving the platform's ZIP reader callbacks that open the archive, create
 * each entry's file, note skipped names and delete discarded output. ExtractAll normalises the
 * output folder first, because CreateOutputStream compares each path with OutputFolder_. Names
 * cross between the program's UTF-16 strings and the reader's UTF-8 in both directions.
 */
#include "documents/zip/tqFileUnzipper.h"

#include "core/log/tqLog.h"
#include "core/io/tqStreamUtils.h"
#include "core/text/tqUnicode.h"
#include "core/io/zqFileStream.h"
#include "core/io/zqFileUtils.h"
#include "host/zip/HostZip.h"

TStream* TFileUnzipper::OpenInput(const String& FileName) {
  if (InputStream) {
    // The extra reference makes both branches alike: the receiver gets a reference of its own to
    // give up.
    TRefObject::AddRef(InputStream);
    return InputStream;
  }
  return new TFileStream(FileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

std::shared_ptr<std::streambuf> TFileUnzipper::OpenInputStream(const std::string& ArchiveName) {
  return std::make_shared<TRuntimeStreamAdapter>(OpenInput(Utf8ToUnicode(ArchiveName)));
}

std::shared_ptr<std::streambuf> TFileUnzipper::CreateOutputStream(const std::string& EntryPath) {
  // The reader keeps entries inside the folder; this is checked once more
  // here, where the file is made.
  std::string relative;
  // OutputFolder_ ends in a slash, so with "/out/" a path such as "/outside/x" fails the prefix
  // test. The last comparison refuses a path whose checked relative form differs from what was
  // passed in.
  if (EntryPath.compare(0, OutputFolder_.size(), OutputFolder_) != 0 ||
      !HostZipRelativePath(EntryPath.substr(OutputFolder_.size()), relative) ||
      OutputFolder_ + relative != EntryPath)
    throw EUnzipError("ZIP entry outside the output folder: " + EntryPath);
  String path = Utf8ToUnicode(EntryPath);
  if (path.empty()) throw EUnzipError("ZIP entry name is not valid UTF-8: " + EntryPath);
  String folder = ExtractFilePath(path);
  // An entry may lie in a folder that does not exist yet.
  if (!folder.empty() && !DirectoryExists(folder)) ForceDirectories(folder);
  // An existing file of that name is replaced: afterwards it holds exactly
  // the entry's bytes.
  auto* file = new TFileStream(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  return std::make_shared<TRuntimeStreamAdapter>(file);
}

void TFileUnzipper::ExtractAll(const String& ArchiveFileName, const String& OutputFolder) {
  // Cleared before any check, so the list does not show names from an earlier call even when this
  // one throws.
  Skipped.clear();
  // An empty folder name would put every entry below the file-system root.
  if (OutputFolder.empty()) throw EUnzipError("ZIP extraction needs an output folder");
  OutputFolder_ = UnicodeToUtf8(OutputFolder);
  while (OutputFolder_.size() > 1 && OutputFolder_.back() == '/') OutputFolder_.pop_back();
  if (OutputFolder_ != "/") OutputFolder_ += '/';
  THostZipReader reader;
  reader.OpenInput = [this](const std::string& name) { return OpenInputStream(name); };
  reader.CreateOutput = [this](const std::string& path) { return CreateOutputStream(path); };
  reader.OnSkip = [this](const std::string& name) {
    Skipped.push_back(Utf8ToUnicode(name));
    DebugOutput(u"unzip: skipped an entry outside the output folder: " + Utf8ToUnicode(name));
  };
  reader.DiscardOutput = [](const std::string& path) { ForceDeleteFile(Utf8ToUnicode(path)); };
  reader.ArchiveName = UnicodeToUtf8(ArchiveFileName);
  reader.OutputFolder = OutputFolder_;
  try {
    reader.ExtractAll();
  } catch (const EHostZipError& e) {
    throw EUnzipError(e.what());
  }
}
