/*
 * Runs the zip reader on archives built in memory and checks what it extracts, skips and rejects.
 * TMemoryZip hands the archive over through OpenInput and keeps the outputs in a map through
 * CreateOutput; a test sets further callbacks on Reader, calls ExtractAll, then looks at the
 * files, the skipped names or the error. The last test calls HostZipRelativePath directly and pins
 * down which entry names are accepted and how they are rewritten.
 */
#include "host/zip/HostZip.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/support/ZipFixture.h"

namespace {

using zipfixture::TEntry;

// A reader over an in-memory archive whose entries land in a map.
struct TMemoryZip {
  std::string Archive;
  std::map<std::string, std::shared_ptr<std::stringbuf>> Files;
  std::vector<std::string> Opened;
  THostZipReader Reader;

  // The callbacks capture this, so a copied or moved object would keep writing to the old one; the
  // tests build each instance in place.
  explicit TMemoryZip(std::string archive) : Archive(std::move(archive)) {
    Reader.ArchiveName = "package.zip";
    Reader.OutputFolder = "/out/";
    Reader.OpenInput = [this](const std::string& name) {
      Opened.push_back(name);
      return std::make_shared<std::stringbuf>(Archive, std::ios::in);
    };
    Reader.CreateOutput = [this](const std::string& path) {
      auto b = std::make_shared<std::stringbuf>(std::ios::out);
      // The map shares the buffer with the reader, so the bytes stay readable after the reader
      // lets go of its pointer.
      Files[path] = b;
      return b;
    };
  }
  // The marker keeps a file that was not created apart from one created empty, such as
  // dot/empty.txt.
  std::string File(const std::string& path) { return Files.count(path) ? Files[path]->str() : "<missing>"; }
};

TEST(HostZip, ExtractsStoredAndDeflatedEntriesAndSkipsEscapes) {
  const std::string big(100000, 'x');
  TMemoryZip z(zipfixture::Build({
      {"stored.txt", "plain bytes"},
      {"deep/er/deflated.bin", big, true},
      {"folder/", ""},
      {"../evil", "no"},
      {"/etc/abs", "no"},
      {"C:\\win\\drive.txt", "no"},
      {"..\\evil2", "no"},
      {"a/../../evil3", "no"},
      {"sub\\win.txt", "backslashes are separators", true},
      {"./dot//empty.txt", ""},
  }));
  std::vector<std::string> told;
  z.Reader.OnSkip = [&](const std::string& n) { told.push_back(n); };
  z.Reader.ExtractAll();
  EXPECT_EQ(z.Opened, std::vector<std::string>{"package.zip"});
  EXPECT_EQ(z.File("/out/stored.txt"), "plain bytes");
  EXPECT_EQ(z.File("/out/deep/er/deflated.bin"), big);
  EXPECT_EQ(z.File("/out/sub/win.txt"), "backslashes are separators");
  EXPECT_EQ(z.File("/out/dot/empty.txt"), "");
  // Ten entries give four files: five names are refused, and "folder/" gets no output stream.
  EXPECT_EQ(z.Files.size(), 4u);
  // Refused names are reported in archive order and as spelled in the archive, backslashes
  // included; "folder/" is not among them.
  const std::vector<std::string> skipped = {"../evil", "/etc/abs", "C:\\win\\drive.txt", "..\\evil2", "a/../../evil3"};
  EXPECT_EQ(z.Reader.Skipped(), skipped);
  EXPECT_EQ(told, skipped);
}

TEST(HostZip, Failures) {
  struct Case {
    std::string Archive;
    EHostZipError::TKind Kind;
    // Counts the streams made by the time of the error, the failing entry's included: 2 for ok.txt
    // plus bad.txt, 0 when the entry is refused before output starts.
    size_t FilesBefore;
  } cases[] = {
      {zipfixture::Build({{"ok.txt", "fine"}, {"bad.txt", "data with a wrong checksum", false, true}}),
       EHostZipError::Crc, 2},
      {zipfixture::Build({{"bad.bin", std::string(5000, 'q'), true, true}}), EHostZipError::Crc, 1},
      {zipfixture::Build({{"bz.bin", "BZh9", false, false, 12}}), EHostZipError::Unsupported, 0},
      {"this is not a zip archive at all", EHostZipError::Corrupt, 0},
      {"", EHostZipError::Corrupt, 0},
  };
  for (const Case& c : cases) {
    TMemoryZip z(c.Archive);
    std::vector<std::string> discarded;
    z.Reader.DiscardOutput = [&](const std::string& p) { discarded.push_back(p); };
    try {
      z.Reader.ExtractAll();
      ADD_FAILURE() << "no error for kind " << c.Kind;
    } catch (const EHostZipError& e) {
      EXPECT_EQ(e.Kind, c.Kind) << e.what();
    }
    EXPECT_EQ(z.Files.size(), c.FilesBefore);
    // The entry that failed after its stream was made is handed back.
    EXPECT_EQ(discarded.size(), c.Kind == EHostZipError::Crc ? 1u : 0u);
  }
  // A truncated archive is corrupt, not a crash.
  std::string good = zipfixture::Build({{"a.txt", std::string(3000, 'a'), true}});
  // The cuts lose the last byte, half the archive, and all but the first ten bytes.
  for (size_t cut : {good.size() - 1, good.size() / 2, size_t(10)}) {
    TMemoryZip z(good.substr(0, cut));
    EXPECT_THROW(z.Reader.ExtractAll(), EHostZipError) << cut;
  }
}

TEST(HostZip, DataBeyondTheDeclaredSizeIsNeverWritten) {
  // Four MiB of zeros deflate to a few KiB; the directory claims 10 bytes.
  std::string archive = zipfixture::Build({{"bomb.bin", std::string(4 << 20, '\0'), true}});
  // Writes 10 as a little-endian 32-bit number. The explicit length 4 is needed because the
  // literal contains zero bytes.
  auto declare10 = [&](size_t at) { archive.replace(at, 4, std::string("\x0a\0\0\0", 4)); };
  // The single entry's local header starts at byte 0, with its uncompressed size at offset 22; the
  // central record keeps the same field at offset 24. Both must agree on 10.
  declare10(22);                                                // local header
  declare10(archive.rfind(std::string("PK\x01\x02", 4)) + 24);  // central directory
  TMemoryZip z(archive);
  try {
    z.Reader.ExtractAll();
    ADD_FAILURE() << "the wrong size went unnoticed";
  } catch (const EHostZipError& e) {
    EXPECT_EQ(e.Kind, EHostZipError::Corrupt) << e.what();
  }
  EXPECT_LE(z.File("/out/bomb.bin").size(), 10u);
}

TEST(HostZip, ProviderErrorsPassUnchanged) {
  TMemoryZip z(zipfixture::Build({{"a.txt", "x"}}));
  // The return type is spelled out because a body that only throws would be deduced as void.
  z.Reader.CreateOutput = [](const std::string&) -> std::shared_ptr<std::streambuf> {
    throw std::logic_error("disk full");
  };
  EXPECT_THROW(z.Reader.ExtractAll(), std::logic_error);
  // So do the archive stream's own errors, which must not cross libzip.
  struct TThrowingBuf : std::stringbuf {
    using std::stringbuf::stringbuf;
    std::streamsize xsgetn(char*, std::streamsize) override { throw std::domain_error("read failed"); }
  };
  z.Reader.OpenInput = [&](const std::string&) { return std::make_shared<TThrowingBuf>(z.Archive, std::ios::in); };
  // CreateOutput still throws its plain logic_error, which would not satisfy this check;
  // domain_error proves that the read failure came through.
  EXPECT_THROW(z.Reader.ExtractAll(), std::domain_error);
}

TEST(HostZip, RelativePath) {
  struct Case {
    const char* Name;
    const char* Relative;  // nullptr: refused
  } cases[] = {
      {"a.txt", "a.txt"},        {"a/b/c", "a/b/c"},   {"a\\b", "a/b"},        {"./a//b/.", "a/b"},
      {"..", nullptr},           {"../a", nullptr},    {"a/..", nullptr},      {"a/../b", nullptr},
      {"/a", nullptr},           {"\\a", nullptr},     {"c:a", nullptr},       {"Z:/a", nullptr},
      {"", nullptr},             {".", nullptr},       {"a..b", "a..b"},       {"...", "..."},
  };
  // Empty and "." segments vanish, so "./a//b/." becomes "a/b", while a ".." segment refuses the
  // whole name even where "a/../b" would stay inside. "a..b" and "..." are ordinary names.
  for (const Case& c : cases) {
    std::string rel;
    bool ok = HostZipRelativePath(c.Name, rel);
    EXPECT_EQ(ok, c.Relative != nullptr) << c.Name;
    if (c.Relative) {
      EXPECT_EQ(rel, c.Relative) << c.Name;
    }
  }
  std::string rel;
  // The length 3 keeps the zero byte in the name; built from the bare literal, the string would
  // end at "a" and be accepted.
  EXPECT_FALSE(HostZipRelativePath(std::string("a\0b", 3), rel));
}

}  // namespace
