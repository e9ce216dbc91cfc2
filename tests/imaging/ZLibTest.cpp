/*
 * Checks the zlib wrappers and TInflator against data compressed on the spot, so no stored samples
 * are needed. Deflate produces raw or zlib-wrapped bytes, StreamOf puts them in a memory stream,
 * and TInflator unpacks that stream into another one whose contents are compared with the input.
 * Failures are recognised by exception type and, for decompression errors, by message text, which
 * InflateRaw hands back as a string. The wrapped form goes through the plain inflate calls
 * instead, where the test itself sets up and ends the z_stream.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/io/tqStream.h"
#include "imaging/zqZLib.h"
#include "imaging/zqZlibUnpack.h"

namespace {

// About 3 MB of mixed data: random runs, repeated text and zeros.
std::vector<uint8_t> MixedData() {
  std::vector<uint8_t> d;
  std::mt19937 rng(7);
  const std::string text = "The quick brown fox jumps over the lazy dog. ";
  while (d.size() < 3'000'000) {
    // Each pass adds exactly 50,000 bytes, so the size picks the next kind: 0 gives random, 50,000
    // text, 100,000 zeros, 150,000 random again. After 60 passes the size is exactly 3,000,000.
    // The fixed seed makes the data the same on every run.
    switch (d.size() / 50'000 % 3) {
      case 0:
        for (int i = 0; i < 50'000; ++i) d.push_back(static_cast<uint8_t>(rng()));
        break;
      case 1:
        for (int i = 0; i < 50'000; ++i) d.push_back(static_cast<uint8_t>(text[static_cast<size_t>(i) % text.size()]));
        break;
      default: d.insert(d.end(), 50'000, 0); break;
    }
  }
  d.resize(3'000'000);
  return d;
}

// Compresses with the deflate wrappers; windowBits -15 gives raw deflate.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in, int windowBits) {
  // Zeroed fields make zlib use its default allocators; they must be set before the init call.
  z_stream s{};
  EXPECT_EQ(CheckCompressResult(ZDeflateInit2(s, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY)), Z_OK);
  // A buffer of the bound's size lets a single Z_FINISH call complete the stream, which is why
  // Z_STREAM_END is expected below.
  std::vector<uint8_t> out(deflateBound(&s, static_cast<uLong>(in.size())));
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(CheckCompressResult(ZDeflate(s, Z_FINISH)), Z_STREAM_END);
  out.resize(s.total_out);
  EXPECT_EQ(ZDeflateEnd(s), Z_OK);
  return out;
}

// The caller owns the returned stream and takes it over with Adopt. It is rewound so that reading
// starts at the first byte.
TMemoryStream* StreamOf(const std::vector<uint8_t>& bytes) {
  auto* m = new TMemoryStream;
  m->Write(bytes.data(), static_cast<int32_t>(bytes.size()), static_cast<int32_t>(bytes.size()));
  m->SetPosition(0);
  return m;
}

std::vector<uint8_t> Contents(TMemoryStream* m) {
  return std::vector<uint8_t>(m->Memory(), m->Memory() + m->GetSize());
}

// Inflates raw deflate bytes with TInflator; returns the message of the
// exception raised, or "" and the output.
std::string InflateRaw(const std::vector<uint8_t>& compressed, std::vector<uint8_t>* out = nullptr) {
  TRefPtr<TMemoryStream> src = TRefPtr<TMemoryStream>::Adopt(StreamOf(compressed));
  TRefPtr<TMemoryStream> dst = MakeRef<TMemoryStream>();
  TRefPtr<TInflator> inflator = MakeRef<TInflator>();
  try {
    inflator->Inflate(src.get(), dst.get());
  } catch (const EZDecompressionError& e) {
    return e.Message();
  }
  // After a successful run the inflator must hold no buffered data. On an error the function has
  // already returned, leaving *out untouched.
  EXPECT_TRUE(inflator->InBuf.empty() && inflator->OutBuf.empty());
  if (out) *out = Contents(dst.get());
  return "";
}

TEST(ZLib, ResultChecks) {
  for (int code : {0, 1, 2}) {
    EXPECT_EQ(CheckDecompressResult(code), code);
    EXPECT_EQ(CheckCompressResult(code), code);
  }
  struct Case {
    int code;
    const char* text;
  } cases[] = {{-1, "file error"},   {-2, "stream error"},        {-3, "data error"},
               {-4, "insufficient memory"}, {-5, "buffer error"}, {-6, "incompatible version"},
               {-7, ""}};
  // Code -7 has no text yet must still raise, so the negative code decides, not the presence of a
  // message.
  for (const Case& c : cases) {
    try {
      CheckDecompressResult(c.code);
      ADD_FAILURE() << c.code;
    } catch (const EZDecompressionError& e) {
      EXPECT_EQ(e.Message(), c.text);
    }
    EXPECT_THROW(CheckCompressResult(c.code), EZCompressionError);
  }
  EXPECT_EQ(ZLibResultText(1), "stream end");
  EXPECT_EQ(ZLibResultText(2), "need dictionary");
  EXPECT_EQ(ZLibResultText(3), "");
  // Comparing addresses shows that both calls return the same string object.
  EXPECT_EQ(&ZLibVersion(), &ZLibVersion());
  EXPECT_EQ(ZLibVersion(), zlibVersion());
}

TEST(ZLib, RoundTripOfThreeMegabytes) {
  const std::vector<uint8_t> data = MixedData();
  const std::vector<uint8_t> raw = Deflate(data, -15);
  std::vector<uint8_t> back;
  int progress = 0;
  {
    TRefPtr<TMemoryStream> src = TRefPtr<TMemoryStream>::Adopt(StreamOf(raw));
    TRefPtr<TMemoryStream> dst = MakeRef<TMemoryStream>();
    TRefPtr<TInflator> inflator = MakeRef<TInflator>();
    inflator->OnProgress = [&](TInflator*) { ++progress; };
    inflator->Inflate(src.get(), dst.get());
    back = Contents(dst.get());
  }
  EXPECT_TRUE(back == data);
  EXPECT_GT(progress, 0);

  // With the zlib header through the plain inflate entry points.
  const std::vector<uint8_t> wrapped = Deflate(data, 15);
  z_stream s{};
  ASSERT_EQ(CheckDecompressResult(ZInflateInit2(s, 15)), Z_OK);
  // One spare byte lets output that is too long show up in total_out.
  std::vector<uint8_t> out(data.size() + 1);
  s.next_in = const_cast<Bytef*>(wrapped.data());
  s.avail_in = static_cast<uInt>(wrapped.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(CheckDecompressResult(ZInflate(s, Z_FINISH)), Z_STREAM_END);
  EXPECT_EQ(s.total_out, data.size());
  out.resize(s.total_out);
  EXPECT_TRUE(out == data);
  EXPECT_EQ(ZInflateReset(s), Z_OK);
  EXPECT_EQ(ZInflateEnd(s), Z_OK);
}

TEST(ZLib, BadInputRaisesTheRightError) {
  const std::vector<uint8_t> data = MixedData();
  std::vector<uint8_t> raw = Deflate(std::vector<uint8_t>(data.begin(), data.begin() + 200'000), -15);
  EXPECT_EQ(InflateRaw({}), "buffer error");
  // Half the stream ends before the final block is complete, so input runs out as it does for the
  // empty stream.
  EXPECT_EQ(InflateRaw(std::vector<uint8_t>(raw.begin(), raw.begin() + static_cast<long>(raw.size() / 2))),
            "buffer error");
  // In 0x07 the lowest bit marks the final block and the next two bits, both 1, give type 3.
  EXPECT_EQ(InflateRaw({0x07, 0x00, 0x00}), "data error");  // reserved block type

  // A zlib stream whose check value is wrong.
  std::vector<uint8_t> wrapped = Deflate(std::vector<uint8_t>(data.begin(), data.begin() + 1000), 15);
  // The last byte belongs to the trailing Adler-32, so the data itself still unpacks. The
  // 2000-byte output has ample room for its 1000 bytes, so inflating gets as far as the check.
  wrapped.back() ^= 0xFF;
  z_stream s{};
  ASSERT_EQ(ZInflateInit(s), Z_OK);
  std::vector<uint8_t> out(2000);
  s.next_in = wrapped.data();
  s.avail_in = static_cast<uInt>(wrapped.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  try {
    CheckDecompressResult(ZInflate(s, Z_FINISH));
    ADD_FAILURE() << "no error";
  } catch (const EZDecompressionError& e) {
    EXPECT_EQ(e.Message(), "data error");
  }
  // Placed after the catch so the inflate state is released whether or not the error was raised.
  ZInflateEnd(s);
}

TEST(ZLib, TrailingBytesAfterTheStream) {
  const std::vector<uint8_t> data(100'000, 'x');
  std::vector<uint8_t> raw = Deflate(data, -15);
  const size_t end = raw.size();
  raw.insert(raw.end(), 70'000, 0x5A);
  TRefPtr<TMemoryStream> src = TRefPtr<TMemoryStream>::Adopt(StreamOf(raw));
  TRefPtr<TMemoryStream> dst = MakeRef<TMemoryStream>();
  MakeRef<TInflator>()->Inflate(src.get(), dst.get());
  EXPECT_TRUE(Contents(dst.get()) == data);
  EXPECT_GE(src->GetPosition(), static_cast<int64_t>(end));
  // The source is read in blocks, so its position may pass the end of the deflate data, but by no
  // more than one buffer.
  EXPECT_LE(src->GetPosition(), static_cast<int64_t>(end) + TInflator::BufferSize);
}

// A destination that accepts nothing, and a source that fails.
class TFullStream : public TMemoryStream {
 public:
  // Reporting 0 bytes written must end the inflation with an error.
  int32_t WriteData(const void*, int32_t, int32_t, int32_t) override { return 0; }
};
class TBrokenStream : public TMemoryStream {
 public:
  int32_t ReadData(void*, int32_t, int32_t, int32_t) override { throw EStreamReadError("broken"); }
};

TEST(ZLib, FailingStreams) {
  const std::vector<uint8_t> raw = Deflate(std::vector<uint8_t>(1000, 'y'), -15);
  TRefPtr<TMemoryStream> src = TRefPtr<TMemoryStream>::Adopt(StreamOf(raw));
  TRefPtr<TFullStream> full = MakeRef<TFullStream>();
  try {
    MakeRef<TInflator>()->Inflate(src.get(), full.get());
    ADD_FAILURE() << "no error";
  } catch (const EZDecompressionError& e) {
    EXPECT_EQ(e.Message(), "buffer error");
  }
  TRefPtr<TBrokenStream> broken = MakeRef<TBrokenStream>();
  TRefPtr<TMemoryStream> dst = MakeRef<TMemoryStream>();
  // The source's own exception must come through unchanged, not turned into EZDecompressionError.
  EXPECT_THROW(MakeRef<TInflator>()->Inflate(broken.get(), dst.get()), EStreamReadError);
}

}  // namespace
