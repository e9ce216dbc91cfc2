/*
 * Checks file streams and the open and create functions above them: names that lead to files or
 * resources, sharing, error types, copying, and sizes beyond 32 bits. Most tests make a temporary
 * folder, open a stream in it and compare the bytes on disk with what was written. Hold owns the
 * raw pointers the open functions return, and inner scopes close one stream before the same file
 * is opened again. Failures show up in two ways: the open functions return null, while
 * constructors and stream operations throw.
 */
#include "core/io/zqFileStream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/text/tqUnicode.h"
#include "core/io/zqFileUtils.h"
#include "tests/support/TestSupport.h"

namespace {

String U(const std::string& s) { return Utf8ToUnicode(s); }

// Takes over the reference the caller was given instead of adding one, so the stream closes when
// the result goes out of scope. Null is accepted and tests as false.
TRefPtr<TStream> Hold(TStream* s) { return TRefPtr<TStream>::Adopt(s); }

// Returns the whole contents wherever the stream stood, and leaves the position at the end. An
// empty stream skips the read.
std::string ReadAll(TStream* s) {
  std::string out(static_cast<size_t>(s->GetSize()), '\0');
  s->SetPosition(0);
  if (!out.empty()) s->ReadAnsiChars(out, 1, static_cast<int32_t>(out.size()));
  return out;
}

TEST(StreamsByName, CreateHookWritesWhatOpenHookReads) {
  const std::string dir = testsupport::MakeTempDir("byname");
  const String name = U(dir + "/doc.txt");
  {
    auto out = Hold(CreateStreamHook(name, true));
    ASSERT_TRUE(out);
    out->WriteAnsiText("first version, long");
  }
  {
    // Rewriting with createNew false keeps old bytes until the size is set.
    auto out = Hold(CreateStreamHook(name, false));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetPosition(), 0);
    out->WriteAnsiText("second");
    // "second" covers just the first six bytes of the old text; without this cut the file would
    // read "secondversion, long".
    out->SetSize(out->GetPosition());
  }
  auto in = Hold(OpenStreamHook(name));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->GetPosition(), 0);
  EXPECT_EQ(ReadAll(in.get()), "second");
  EXPECT_FALSE(OpenStreamHook(U(dir + "/missing.txt")));
}

// The prefix and the resource name ignore case, and the part from the first dot on is dropped. A
// missing resource and an empty one both give no stream. Without the exact prefix and its colon,
// the name is an ordinary file.
TEST(StreamsByName, ResourceNames) {
  const std::string dir = testsupport::MakeTempDir("res");
  // The names under test are relative, so the working directory must be where the decoy files lie.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // Files that look like the short or wrong-prefix names, to see which way
  // each name goes.
  testsupport::WriteFile(dir + "/RES", "file RES");
  testsupport::WriteFile(dir + "/REX:Styles", "file REX");
  struct Case {
    const char* name;
    const char* contents;  // nullptr: no stream
  };
  const Case cases[] = {
      {"res:Styles", "style resource\n"},
      {"RES:Styles.txt", "style resource\n"},
      {"Res:STYLES.anything.else", "style resource\n"},
      {"RES:\xC3\xBCN\xC3\x8F", "style resource\n"},  // folded beyond ASCII
      {"RES:", nullptr},                              // no resource with the empty name
      {"RES:Blank", nullptr},                         // empty resource
      {"RES:Nothing", nullptr},
      {"RES", "file RES"},
      {"REX:Styles", "file REX"},
  };
  for (const Case& c : cases) {
    auto s = Hold(OpenStreamByName(U(c.name)));
    if (!c.contents) {
      EXPECT_FALSE(s) << c.name;
      continue;
    }
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(ReadAll(s.get()), c.contents) << c.name;
  }
  // Resource names are not special when creating.
  auto created = Hold(CreateStreamByName(u"RES:new", true));
  EXPECT_TRUE(created);
  EXPECT_TRUE(testsupport::FileExists(dir + "/RES:new"));
}

TEST(FileStream, OpenForReadFailsQuietly) {
  const std::string dir = testsupport::MakeTempDir("open");
  EXPECT_EQ(OpenReadFileStream(U(dir + "/missing")), nullptr);
  EXPECT_EQ(OpenReadFileStream(U(dir)), nullptr);
  const String name = U(dir + "/locked");
  testsupport::WriteFile(dir + "/locked", "x");
  {
    // Share mode 0 refuses any second open, even from the same process. The helper reports that as
    // null and the constructor as an exception; once the scope ends, the same open succeeds.
    auto exclusive = MakeRef<TFileStream>(name, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    EXPECT_EQ(OpenReadFileStream(name), nullptr);
    EXPECT_THROW(MakeRef<TFileStream>(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), EFileOpenError);
  }
  auto s = Hold(OpenReadFileStream(name));
  EXPECT_TRUE(s);
}

TEST(FileStream, OpenErrorCarriesTheName) {
  const std::string path = testsupport::MakeTempDir("err") + "/none/x.bin";
  try {
    MakeRef<TFileStream>(U(path), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    FAIL();
  } catch (const EFileOpenError& e) {
    // The message is the bare path. As the folder is missing and not just the file, the code is
    // the path error.
    EXPECT_EQ(e.Message(), path);
    EXPECT_EQ(e.ErrorCode, ERROR_PATH_NOT_FOUND);
  }
}

TEST(FileStream, WriteStreamDispositions) {
  const std::string dir = testsupport::MakeTempDir("disp");
  testsupport::WriteFile(dir + "/f", std::string(100, 'a'));
  const String name = U(dir + "/f");
  {
    auto s = Hold(OpenWriteFileStream(name, false));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetSize(), 100);
    EXPECT_EQ(s->GetPosition(), 0);
    s->SetPosition(50);
    s->SetSize(10);
    // Shrinking does not pull the position back: it stays at 50 in a file of 10 bytes. Clear
    // resets both.
    EXPECT_EQ(s->GetPosition(), 50);
    EXPECT_EQ(s->GetSize(), 10);
    s->Clear();
    EXPECT_EQ(s->GetSize(), 0);
    EXPECT_EQ(s->GetPosition(), 0);
  }
  testsupport::WriteFile(dir + "/f", std::string(100, 'a'));
  auto s = Hold(OpenWriteFileStream(name, true));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->GetSize(), 0);
  // Missing folders are not created, even when a new file is asked for.
  EXPECT_EQ(OpenWriteFileStream(U(dir + "/no/such/folder/f"), true), nullptr);
}

TEST(FileStream, ErrorsBecomeStreamErrors) {
  const std::string dir = testsupport::MakeTempDir("map");
  testsupport::WriteFile(dir + "/r", "abc");
  // The raw pointer is kept beside the owner because Close, IsOpen and FileName are called on the
  // file class, while Hold returns the base type. It stays valid as long as s lives.
  TFileStream* raw = OpenReadFileStream(U(dir + "/r"));
  ASSERT_TRUE(raw);
  auto s = Hold(raw);
  EXPECT_THROW(s->SetPosition(-1), EStreamSeekError);
  // The stream was opened for reading only, so writing and resizing fail, each with its own stream
  // error type.
  EXPECT_THROW(s->WriteByte(1), EStreamWriteError);
  EXPECT_THROW(s->SetSize(1), EStreamError);
  // After Close the object remains usable as an empty shell: it has no name, reads and queries
  // throw, but Clear does nothing and does not throw.
  raw->Close();
  EXPECT_FALSE(raw->IsOpen());
  EXPECT_TRUE(raw->FileName().empty());
  uint8_t b[4];
  EXPECT_THROW(s->ReadData(b, 4, 0, 4), EStreamReadError);
  EXPECT_THROW(s->GetPosition(), EStreamError);
  EXPECT_THROW(s->GetSize(), EStreamError);
  EXPECT_NO_THROW(s->Clear());
  try {
    s->WriteByte(1);
    FAIL();
  } catch (const EStreamWriteError& e) {
    // The file error's message travels with the stream error.
    EXPECT_EQ(e.Message(), FileErrorMessage(ERROR_INVALID_HANDLE));
  }
}

TEST(FileStream, FailedResizeKeepsThePosition) {
  // A stream that cannot change the length raises and still reads and writes
  // where it stood, so no later byte lands in the wrong place.
  const std::string dir = testsupport::MakeTempDir("resize");
  testsupport::WriteFile(dir + "/r", "0123456789");
  auto s = Hold(OpenReadFileStream(U(dir + "/r")));
  ASSERT_TRUE(s);
  s->SetPosition(3);
  EXPECT_THROW(s->SetSize(100), EStreamError);
  EXPECT_EQ(s->GetPosition(), 3);
  EXPECT_EQ(s->ReadByte(), '3');
  // Clear normally moves to 0, as the dispositions test shows. Here it fails, so the position must
  // stay at 4, just after the byte read above.
  EXPECT_THROW(s->Clear(), EStreamError);
  EXPECT_EQ(s->GetPosition(), 4);
  EXPECT_EQ(s->ReadByte(), '4');
  EXPECT_EQ(s->GetSize(), 10);
}

// Takes at most one byte per write, as a full disk might.
class TShortFileStream : public TFileStream {
 public:
  using TFileStream::TFileStream;
  // Counts of 0 and 1 pass through unchanged, so only larger writes come out short.
  int32_t WriteData(const void* b, int32_t len, int32_t off, int32_t count) override {
    return TFileStream::WriteData(b, len, off, count > 1 ? 1 : count);
  }
};

TEST(FileStream, CopyFrom) {
  const std::string dir = testsupport::MakeTempDir("copy");
  auto src = MakeRef<TMemoryStream>();
  std::string data(5000000, '\0');
  // The first term alone repeats every 256 bytes. The shifted term changes every 4096, so
  // neighbouring blocks differ and a block copied twice or out of order would show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 12));
  src->WriteAnsiText(data);
  src->SetPosition(0);

  auto out = Hold(OpenWriteFileStream(U(dir + "/big"), true));
  ASSERT_TRUE(out);
  // The request is far larger than the source; the copy stops at its end and returns the bytes
  // actually moved.
  EXPECT_EQ(out->CopyFrom(src.get(), 1LL << 40), 5000000);
  EXPECT_EQ(testsupport::ReadFile(dir + "/big"), data);

  src->SetPosition(100);
  auto small = Hold(OpenWriteFileStream(U(dir + "/small"), true));
  // Copying starts at the source's current position, so this takes bytes 100 to 199.
  EXPECT_EQ(small->CopyFrom(src.get(), 100), 100);
  EXPECT_EQ(testsupport::ReadFile(dir + "/small"), data.substr(100, 100));

  // A closed stream copies nothing and reads nothing.
  auto closed = MakeRef<TFileStream>();
  src->SetPosition(7);
  EXPECT_EQ(closed->CopyFrom(src.get(), 100), 0);
  // The source must not be read before the target is known to be open, or its bytes would be lost.
  EXPECT_EQ(src->GetPosition(), 7);
}

TEST(FileStream, ShortWriteDuringCopyIsAnError) {
  const std::string dir = testsupport::MakeTempDir("short");
  auto src = MakeRef<TStringStream>("abcdef");
  auto out = MakeRef<TShortFileStream>(U(dir + "/s"), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  EXPECT_THROW(out->CopyFrom(src.get(), 6), EStreamWriteError);
  // The disk itself full: every byte is written or the copy raises.
  if (access("/dev/full", W_OK) == 0) {
    // This device accepts an open but fails writes as if no space were left.
    auto full = MakeRef<TFileStream>(u"/dev/full", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    // The failed copy above may have used up the source. With nothing left to copy, no write would
    // be tried and nothing would throw.
    src->SetPosition(0);
    EXPECT_THROW(full->CopyFrom(src.get(), 6), EStreamWriteError);
  }
}

TEST(FileStream, LargeFilePositionsAndSizes) {
  const std::string dir = testsupport::MakeTempDir("large");
  const String name = U(dir + "/sparse.bin");
  const int64_t fourGiB = 4LL << 30;
  {
    TRefPtr<TFileStream> s = TRefPtr<TFileStream>::Adopt(TFileStream::CreateReadWrite(name));
    // A sparse file: setting the size allocates nothing.
    s->SetSize(fourGiB + 4096);
    EXPECT_EQ(s->GetSize(), fourGiB + 4096);
    EXPECT_EQ(s->GetPosition(), 0);
    s->SetPosition(fourGiB + 10);
    EXPECT_EQ(s->GetPosition(), fourGiB + 10);
    s->WriteCardinal(0xA1B2C3D4);
    // A cardinal takes four bytes, so 10 past the 4 GiB mark becomes 14.
    EXPECT_EQ(s->GetPosition(), fourGiB + 14);
    s->SetPosition(fourGiB - 1);
    s->WriteByte(0x5A);
    // The byte at 4 GiB - 1 moves the position to exactly 4 GiB, leaving the 4096 bytes added
    // above it. The write also crosses the edge of 32-bit offsets.
    EXPECT_EQ(s->GetRemaining(), 4096);
  }
  auto s = Hold(OpenReadFileStream(name));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->GetSize(), fourGiB + 4096);
  s->SetPosition(fourGiB + 10);
  EXPECT_EQ(s->ReadCardinal(), 0xA1B2C3D4u);
  s->SetPosition(fourGiB - 1);
  EXPECT_EQ(s->ReadByte(), 0x5A);
  // This byte was never written; a hole in a sparse file reads as zero.
  EXPECT_EQ(s->ReadByte(), 0);
  // Exactly 4 GiB - 1 bytes: the size that once looked like an error.
  auto w = Hold(OpenWriteFileStream(name, false));
  w->SetSize(fourGiB - 1);
  // That size is 0xFFFFFFFF, which would turn into -1 if it passed through a signed 32-bit value.
  EXPECT_EQ(w->GetSize(), fourGiB - 1);
}

TEST(FileStream, LoadFromFile) {
  const std::string dir = testsupport::MakeTempDir("load");
  testsupport::WriteFile(dir + "/in", "0123456789");
  auto in = Hold(OpenReadFileStream(U(dir + "/in")));
  in->SetPosition(3);
  auto mem = MakeRef<TMemoryStream>();
  mem->LoadFromStream(in.get());
  EXPECT_EQ(mem->GetSize(), 10);
  // Loading takes the whole source, not just the part after position 3, and then puts the source
  // back where it stood.
  EXPECT_EQ(in->GetPosition(), 3);
  auto out = Hold(OpenWriteFileStream(U(dir + "/out"), true));
  out->LoadFromStream(mem.get());
  EXPECT_EQ(testsupport::ReadFile(dir + "/out"), "0123456789");
}

TEST(FreeAndNil, ClearsTheVariable) {
  TMemoryStream* s = new TMemoryStream();
  // The result tells whether there was an object to free. A second call on the cleared variable is
  // harmless and returns false.
  EXPECT_TRUE(FreeAndNilObject(s));
  EXPECT_EQ(s, nullptr);
  EXPECT_FALSE(FreeAndNilObject(s));
}

}  // namespace
