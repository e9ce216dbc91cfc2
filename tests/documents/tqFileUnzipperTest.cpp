/*
 * Checks the unzipper by building small archives in temporary folders, extracting them and looking
 * at what reached the disk. The main concerns are that nothing is written outside the output
 * folder, whatever path an entry carries, and that a failed extraction throws but keeps the files
 * finished before it. ListTree lists the whole work folder, so a stray file shows up by name.
 */
#include "documents/zip/tqFileUnzipper.h"

#include <dirent.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "core/text/tqUnicode.h"
#include "core/io/zqFileUtils.h"
#include "documents/xml/tqDOM.h"
#include "documents/xml/tqXMLAnalyzer.h"
#include "core/io/zqFileStream.h"
#include "tests/support/ZipFixture.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFile;
using zipfixture::TEntry;

String U(const std::string& s) { return Utf8ToUnicode(s); }

// Every path below a folder, relative to it.
void ListTree(const std::string& root, const std::string& rel, std::set<std::string>& out) {
  // The first rel is "/" and deeper ones end in "/", so names come out as "/out/a". A folder that
  // can't be opened adds nothing, and a link is listed but not followed, since its type is not
  // DT_DIR.
  DIR* d = opendir((root + rel).c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    out.insert(rel + n);
    if (e->d_type == DT_DIR) ListTree(root, rel + n + "/", out);
  }
  closedir(d);
}

TEST(FileUnzipper, ExtractsIntoTheFolderOnly) {
  const std::string work = testsupport::MakeTempDir("unzip");
  const std::string big(300000, 'z');
  // The order matters: the four paths that lead outside come before bad.txt, so they have been
  // passed over when the checksum error ends the run, and after.txt shows that nothing later is
  // extracted.
  testsupport::WriteFile(work + "/package.kivvc",
                         zipfixture::Build({
                             {"preset.xml", "<root><template/></root>", true},
                             {"a/b/deep.txt", "two folders down"},
                             {"big.bin", big, true},
                             {"../evil", "must not appear"},
                             {"/tmp/evil-abs", "must not appear"},
                             {"..\\evil-win", "must not appear"},
                             {"C:/evil-drive", "must not appear"},
                             {"bad.txt", "wrong checksum", false, true},
                             {"after.txt", "never reached"},
                         }));
  auto unzipper = MakeRef<TFileUnzipper>();
  try {
    unzipper->ExtractAll(U(work + "/package.kivvc"), U(work + "/out"));
    ADD_FAILURE() << "the wrong CRC-32 went unnoticed";
  } catch (const EUnzipError& e) {
    EXPECT_NE(std::string(e.what()).find("CRC"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadFile(work + "/out/a/b/deep.txt"), "two folders down");
  EXPECT_EQ(ReadFile(work + "/out/big.bin"), big);
  std::set<std::string> tree;
  // Listed from work, one level above the output folder, because "../evil" would land there.
  ListTree(work, "/", tree);
  // The entries before the failure stay, the corrupt one is removed, and
  // nothing lies outside "out".
  const std::set<std::string> expected = {"/package.kivvc", "/out",          "/out/preset.xml", "/out/a",
                                          "/out/a/b",       "/out/a/b/deep.txt", "/out/big.bin"};
  EXPECT_EQ(tree, expected);
  EXPECT_FALSE(FileExists(testsupport::TempRoot() + "/evil"));
  EXPECT_FALSE(FileExists("/tmp/evil-abs"));
  EXPECT_EQ(unzipper->Skipped.size(), 4u);

  // The preset extracted this way loads.
  auto s = TRefPtr<TFileStream>::Adopt(OpenReadFileStream(U(work + "/out/preset.xml")));
  ASSERT_TRUE(s);
  auto root = TRefPtr<TNamedXMLElement>::Adopt(NewXMLElement(u"root"));
  ASSERT_EQ(LoadXML(s.get(), root.get()), xlSuccess);
  // LoadXML puts the document's own root below the element it is given, hence two steps down.
  EXPECT_TRUE(root->FindChild(u"root")->FindChild(u"template"));
}

TEST(FileUnzipper, ReplacesLongerFilesAndReadsAGivenStream) {
  const std::string work = testsupport::MakeTempDir("unzip");
  ForceDirectories(U(work + "/out"));
  // Longer than the new content on purpose: written over without truncation, the file would read
  // "short" followed by 9995 "#".
  testsupport::WriteFile(work + "/out/same.txt", std::string(10000, '#'));
  auto archive = MakeRef<TStringStream>(zipfixture::Build({{"same.txt", "short", true}}));
  auto unzipper = MakeRef<TFileUnzipper>();
  unzipper->InputStream = archive.get();
  // With a stream given, the archive name is never opened.
  unzipper->ExtractAll(U(work + "/no-such-archive.zip"), U(work + "/out/"));
  EXPECT_EQ(ReadFile(work + "/out/same.txt"), "short");
  // The unzipper still exists here, so it holds no counted reference to the stream; the caller
  // must keep the stream alive during the extraction.
  EXPECT_EQ(archive->RefCount(), 1);
}

TEST(FileUnzipper, Failures) {
  const std::string work = testsupport::MakeTempDir("unzip");
  auto unzipper = MakeRef<TFileUnzipper>();
  EXPECT_THROW(unzipper->ExtractAll(U(work + "/missing.zip"), U(work + "/out")), EFileOpenError);
  testsupport::WriteFile(work + "/junk.zip", "PK\x03\x04 but nothing more");
  EXPECT_THROW(unzipper->ExtractAll(U(work + "/junk.zip"), U(work + "/out")), EUnzipError);
  testsupport::WriteFile(work + "/method.zip", zipfixture::Build({{"x.bin", "data", false, false, 14}}));
  EXPECT_THROW(unzipper->ExtractAll(U(work + "/method.zip"), U(work + "/out")), EUnzipError);
  // The providers refuse a path outside the folder even when asked directly.
  testsupport::WriteFile(work + "/ok.zip", zipfixture::Build({{"ok.txt", "ok"}}));
  unzipper->ExtractAll(U(work + "/ok.zip"), U(work + "/out"));
  EXPECT_EQ(ReadFile(work + "/out/ok.txt"), "ok");
  // This path starts with the output folder's text, so comparing prefixes alone would let it
  // through; the ".." has to be noticed.
  EXPECT_THROW(unzipper->CreateOutputStream(work + "/out/../escape.txt"), EUnzipError);
  EXPECT_THROW(unzipper->CreateOutputStream(work + "/elsewhere.txt"), EUnzipError);
  EXPECT_FALSE(FileExists(work + "/escape.txt"));
}

TEST(FileUnzipper, EmptyOutputFolderIsRefused) {
  const std::string work = testsupport::MakeTempDir("unzip");
  // An empty folder joined with "/" and the entry name would be a path in the file system root.
  // The process id keeps the name from meeting a file of a parallel run.
  const std::string probe = "reeltune-unzip-probe-" + std::to_string(getpid()) + ".txt";
  testsupport::WriteFile(work + "/ok.zip", zipfixture::Build({{probe, "must not reach the root"}}));
  auto unzipper = MakeRef<TFileUnzipper>();
  EXPECT_THROW(unzipper->ExtractAll(U(work + "/ok.zip"), String()), EUnzipError);
  // The result is kept and the file removed before the check, so that a failing run leaves nothing
  // in the root.
  const bool atRoot = FileExists("/" + probe);
  if (atRoot) std::remove(("/" + probe).c_str());
  EXPECT_FALSE(atRoot);
}

}  // namespace
