/*
 * Runs the JPEG loader, its byte stream and the ICC profile reader over files encoded in memory.
 * Most loader tests take the same path: MakeJpeg builds the bytes, LoaderFor reads the header,
 * Decode returns a bitmap that the test adopts, and the pixels are compared with a direct libjpeg
 * decode. Failures show up in two ways, which the tests keep apart: a bad header raises while
 * loading, a fault met later makes Decode return null. Progress tests replace the loader's clock
 * so that reports do not depend on real time.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "imaging/codecs/tqJpegPas.h"
#include "imaging/codecs/tqjstream.h"
#include "tests/imaging/CodecTestFiles.h"

using namespace codectest;

namespace {

TRefPtr<TJpegLoader> LoaderFor(const Bytes& File) {
  TRefPtr<TJpegLoader> l = MakeRef<TJpegLoader>();
  // The helper's reference to the stream ends with this statement, while decoding comes later, so
  // the loader has to take the bytes now. INT32_MAX is more than the stream holds and so means all
  // of it.
  l->LoadFromStream(StreamOf(File).get(), INT32_MAX);
  return l;
}

// Largest and mean absolute difference of two pixel arrays of equal size.
std::pair<int, double> Difference(const uint8_t* A, const uint8_t* B, size_t N) {
  int most = 0;
  double sum = 0;
  for (size_t i = 0; i < N; ++i) {
    const int d = std::abs(int(A[i]) - int(B[i]));
    most = std::max(most, d);
    sum += d;
  }
  // Empty input gives a mean of 0 instead of a division by zero.
  return {most, N ? sum / double(N) : 0.0};
}

// The bitmap's rows as one array, top row first.
Bytes RowsOf(TSysBitmap* B) {
  Bytes out;
  // Copies only Width * BytesPerPixel of each row, so padding between rows stays out and the
  // result compares directly with tightly packed pixels.
  for (int y = 0; y < B->Height; ++y) out.insert(out.end(), B->Row8(y), B->Row8(y) + size_t(B->Width) * B->BytesPerPixel());
  return out;
}

// A clock that moves a second on every reading, so every progress call
// passes the half-second gate.
uint32_t FastClockTime = 0;
// The counter runs on from test to test, so only the difference between two readings means
// anything.
uint32_t FastClock() { return FastClockTime += 1000; }

}  // namespace

TEST(JStream, SizeSeekAndRead) {
  TJStream s;
  EXPECT_TRUE(s.SetSize(10));
  EXPECT_EQ(s.Size, 10);
  // Each byte holds its own index, so a value read back tells the position it came from.
  for (int i = 0; i < 10; ++i) s.Data[size_t(i)] = uint8_t(i);
  s.Seek(7);
  uint8_t buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 3);  // only what is left
  EXPECT_EQ(buf[0], 7);
  EXPECT_EQ(s.Read(buf, 8), 0);
  EXPECT_EQ(s.Read(buf, 0), 0);
  // Seeking clamps at both ends: -5 becomes 0 and, below, 99 becomes the size, 10.
  s.Seek(-5);
  EXPECT_EQ(s.Position, 0);
  s.Seek(99);
  EXPECT_EQ(s.Position, 10);
  EXPECT_TRUE(s.SetSize(4));  // the data never shrinks
  EXPECT_EQ(s.Size, 4);
  EXPECT_GE(s.Data.size(), 10u);
  // The position stood at 10 and is pulled back to the new end; otherwise it would lie outside the
  // stream.
  EXPECT_EQ(s.Position, 4);
  // Size 0 is the exception to the rule above: here the storage is given up as well.
  EXPECT_TRUE(s.SetSize(0));
  EXPECT_EQ(s.Size, 0);
  EXPECT_TRUE(s.Data.empty());
  // 2 GiB and more is refused, not wrapped into a negative size.
  EXPECT_FALSE(s.SetSize(int64_t(1) << 31));
  EXPECT_EQ(s.Size, 0);
}

TEST(JpegLoader, HeaderFields) {
  struct Case {
    const char* Name;
    TJpegSpec Spec;
    bool Grey, Cmyk, NotDecodable, Progressive;
  };
  // The four-component file still loads and reports its size; it is only marked as not decodable.
  // The decode that refuses such a file is tested further down.
  const Case cases[] = {
      {"baseline", {64, 48, 3, false}, false, false, false, false},
      {"progressive", {64, 48, 3, true}, false, false, false, true},
      {"greyscale", {40, 30, 1, false}, true, false, false, false},
      {"cmyk", {33, 17, 4, false}, false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRefPtr<TJpegLoader> l = LoaderFor(MakeJpeg(c.Spec));
    int32_t w, h;
    l->GetSize(w, h);
    EXPECT_EQ(w, c.Spec.Width);
    EXPECT_EQ(h, c.Spec.Height);
    EXPECT_EQ(l->Data->Grayscale, c.Grey);
    EXPECT_EQ(l->Data->CMYK, c.Cmyk);
    EXPECT_EQ(l->Data->NotDecodable, c.NotDecodable);
    EXPECT_EQ(l->Progressive, c.Progressive);
  }
  TRefPtr<TJpegLoader> empty = MakeRef<TJpegLoader>();
  // Starting from 1 shows that GetSize really writes the zeros when nothing was loaded.
  int32_t w = 1, h = 1;
  empty->GetSize(w, h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(empty->Decode(0), nullptr);
}

TEST(JpegLoader, TakesOnlyTheCountAskedFor) {
  const Bytes file = MakeJpeg({20, 10});
  Bytes withTail = file;
  withTail.insert(withTail.end(), 50, 0xAB);
  // The file begins at position 4 and has 50 foreign bytes behind it, so a loader that rewound the
  // stream or read to its end would fail the size or position check.
  TRefPtr<TMemoryStream> s = StreamOf(withTail, 4);
  TRefPtr<TJpegLoader> l = MakeRef<TJpegLoader>();
  l->LoadFromStream(s.get(), int64_t(file.size()));
  EXPECT_EQ(l->Data->Data->Size, int32_t(file.size()));
  EXPECT_EQ(s->GetPosition(), 4 + int64_t(file.size()));
  TRefPtr<TDibBitmap> b = TRefPtr<TDibBitmap>::Adopt(l->Decode(7));  // at most 1/8
  ASSERT_TRUE(b);
  // The scale is a power of two and stops at 3, so 7 acts as 1/8. Sizes round up: 20 / 8 = 2.5
  // gives 3, 10 / 8 = 1.25 gives 2.
  EXPECT_EQ(b->Width, 3);
  EXPECT_EQ(b->Height, 2);
}

TEST(JpegLoader, RejectedHeaderRaises) {
  Bytes notJpeg = {0xFF, 0xD8, 0xFF, 0xD9};  // start and end of image, no frame
  TRefPtr<TJpegLoader> l = MakeRef<TJpegLoader>();
  try {
    l->LoadFromStream(StreamOf(notJpeg).get(), INT32_MAX);
    FAIL() << "no exception";
  } catch (const EJpegError& e) {
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // number open.
    EXPECT_EQ(std::string(e.what()).rfind("JPEG error #", 0), 0u) << e.what();
  }
}

TEST(JpegLoader, PixelsMatchLibjpeg) {
  const Bytes file = MakeJpeg({200, 120, 3, false});
  TRefPtr<TJpegLoader> l = LoaderFor(file);
  // Scales 0 to 3 stand for 1, 1/2, 1/4 and 1/8, so the 200 x 120 picture goes down to 25 x 15.
  for (unsigned scale = 0; scale < 4; ++scale) {
    SCOPED_TRACE(scale);
    TRefPtr<TDibBitmap> b = TRefPtr<TDibBitmap>::Adopt(l->Decode(uint8_t(scale)));
    ASSERT_TRUE(b);
    // The argument of Decode holds for that one call; the loader's own Scale must not keep it.
    EXPECT_EQ(l->Scale, 0) << "the scale is restored";
    EXPECT_EQ(b->PixelFormat, pfR8G8B8());
    // The same settings straight through libjpeg give the same bytes; its
    // accurate DCT in RGB order differs only a little once swapped.
    TPlainImage fast = PlainDecode(file, JDCT_IFAST, JCS_EXT_BGR, 1u << scale);
    ASSERT_EQ(b->Width, fast.Width);
    ASSERT_EQ(b->Height, fast.Height);
    EXPECT_EQ(RowsOf(b.get()), fast.Pixels);
    TPlainImage exact = PlainDecode(file, JDCT_ISLOW, JCS_RGB, 1u << scale);
    for (size_t i = 0; i < exact.Pixels.size(); i += 3) std::swap(exact.Pixels[i], exact.Pixels[i + 2]);
    Bytes ours = RowsOf(b.get());
    auto [most, mean] = Difference(ours.data(), exact.Pixels.data(), ours.size());
    // These limits allow for the rounding of the two DCT methods. Swapped channels or shifted rows
    // would be expected to go well beyond them.
    EXPECT_LE(most, 16);
    EXPECT_LT(mean, 1.5);
  }
}

TEST(JpegLoader, ProgressiveScanByScanGivesTheSamePicture) {
  // Neither 97 nor 61 is a multiple of 8, so the blocks at the right and bottom edges are only
  // partly used.
  const Bytes file = MakeJpeg({97, 61, 3, true});
  TRefPtr<TJpegLoader> l = LoaderFor(file);
  ASSERT_TRUE(l->Progressive);
  TRefPtr<TDibBitmap> whole = TRefPtr<TDibBitmap>::Adopt(l->Decode(0));
  l->ProgressiveDisplay = true;
  std::vector<int> stages;
  l->OnProgress = [&](TJpegLoader*, int32_t Stage, uint8_t, bool, const TRect&, const String&) {
    stages.push_back(Stage);
  };
  // The second decode uses the same loader, so it also shows that the stored file can be read
  // again from its start.
  TRefPtr<TDibBitmap> scans = TRefPtr<TDibBitmap>::Adopt(l->Decode(0));
  ASSERT_TRUE(whole && scans);
  EXPECT_EQ(RowsOf(whole.get()), RowsOf(scans.get()));
  // Without the fast clock no report from stage 1 is counted on; only the first and last are
  // certain.
  ASSERT_GE(stages.size(), 2u);
  EXPECT_EQ(stages.front(), 0);
  EXPECT_EQ(stages.back(), 2);
}

TEST(JpegLoader, ProgressReports) {
  const Bytes file = MakeJpeg({160, 160, 3, true});
  TRefPtr<TJpegLoader> l = LoaderFor(file);
  l->Clock = FastClock;
  struct Report {
    int Stage, Percent;
    bool Redraw;
    TRect Rect;
  };
  std::vector<Report> reports;
  l->OnProgress = [&](TJpegLoader* Sender, int32_t Stage, uint8_t Percent, bool Redraw, const TRect& R,
                      const String& Message) {
    EXPECT_EQ(Sender, l.get());
    EXPECT_TRUE(Message.empty());
    reports.push_back({Stage, Percent, Redraw, R});
  };
  TRefPtr<TDibBitmap> b = TRefPtr<TDibBitmap>::Adopt(l->Decode(0));
  ASSERT_TRUE(b);
  // The opening report, at least one from the middle and the closing one; the loop below relies on
  // the first and last being special.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front().Stage, 0);
  EXPECT_EQ(reports.front().Percent, 0);
  EXPECT_EQ(reports.back().Stage, 2);
  EXPECT_EQ(reports.back().Percent, 100);
  EXPECT_FALSE(reports.back().Redraw) << "no palette was built";
  // Starting at -1 lets a first middle report of 0 percent pass the strictly rising check.
  int last = -1;
  for (size_t i = 1; i + 1 < reports.size(); ++i) {
    const Report& r = reports[i];
    EXPECT_EQ(r.Stage, 1);
    EXPECT_GT(r.Percent, last) << "only changed percentages are reported";
    EXPECT_LE(r.Percent, 100);
    last = r.Percent;
    EXPECT_EQ(r.Rect.Left, 0);
    EXPECT_EQ(r.Rect.Right, 160);
    // Redraw is asked for only once the rectangle covers at least 4 rows; a thinner strip reports
    // progress alone.
    EXPECT_EQ(r.Redraw, r.Rect.Bottom - r.Rect.Top >= 4);
  }
}

TEST(JpegLoader, HandlerExceptionLeavesTheDecoderCleanly) {
  const Bytes file = MakeJpeg({160, 160, 3, true});
  // Throws once from each stage: at the start, while rows are being decoded and at the end. The
  // exception has to reach the caller of Decode with the scale already put back to 0.
  for (int stage : {0, 1, 2}) {
    SCOPED_TRACE(stage);
    TRefPtr<TJpegLoader> l = LoaderFor(file);
    // Without this clock the half-second gate could hold back the stage 1 report, and nothing
    // would be thrown.
    l->Clock = FastClock;
    l->OnProgress = [stage](TJpegLoader*, int32_t Stage, uint8_t, bool, const TRect&, const String&) {
      if (Stage == stage) throw std::runtime_error("stop");
    };
    // Free takes the result so that a bitmap returned by mistake would be released and not leaked.
    EXPECT_THROW(TRefObject::Free(l->Decode(1)), std::runtime_error);
    EXPECT_EQ(l->Scale, 0);
    // The loader still works afterwards.
    l->OnProgress = nullptr;
    TRefPtr<TDibBitmap> b = TRefPtr<TDibBitmap>::Adopt(l->Decode(1));
    EXPECT_TRUE(b);
  }
}

TEST(JpegLoader, PaletteMode) {
  const Bytes file = MakeJpeg({64, 64, 3, false});
  TRefPtr<TJpegLoader> l = LoaderFor(file);
  l->PaletteMode = true;
  bool redraw = false;
  l->OnProgress = [&](TJpegLoader*, int32_t Stage, uint8_t, bool Redraw, const TRect&, const String&) {
    // Only the closing report counts here, since earlier ones may ask for a redraw for their own
    // rows.
    if (Stage == 2) redraw = Redraw;
  };
  TRefPtr<TDibBitmap> b = TRefPtr<TDibBitmap>::Adopt(l->Decode(0));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->BytesPerPixel(), 1);
  EXPECT_GE(l->PaletteCount, 2);
  EXPECT_LE(l->PaletteCount, 236);
  EXPECT_TRUE(redraw) << "a palette was built";
  // Mapped through the palette the picture stays close to the plain decode.
  TPlainImage plain = PlainDecode(file, JDCT_IFAST, JCS_EXT_BGR);
  double sum = 0;
  for (int y = 0; y < b->Height; ++y)
    for (int x = 0; x < b->Width; ++x) {
      const uint8_t i = b->Row8(y)[x];
      // Stops the test before an index past the used entries could read the palette.
      ASSERT_LT(i, l->PaletteCount);
      const TFColor c = l->Palette[i];
      const uint8_t* p = plain.Pixels.data() + (size_t(y) * 64 + x) * 3;
      sum += std::abs(c.B - p[0]) + std::abs(c.G - p[1]) + std::abs(c.R - p[2]);
    }
  // The mean error per channel over 64 x 64 pixels. The limit is wide because a palette of at most
  // 236 colours can only approximate the picture.
  EXPECT_LT(sum / (64.0 * 64 * 3), 24.0);
}

TEST(JpegLoader, GreyscaleIsQuantized) {
  TRefPtr<TJpegLoader> l = LoaderFor(MakeJpeg({80, 60, 1, false}));
  // PaletteMode is not set: a one-component file gets a palette without it. The loop below then
  // requires equal B, G and R in each entry.
  TRefPtr<TDibBitmap> b = TRefPtr<TDibBitmap>::Adopt(l->Decode(0));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->BytesPerPixel(), 1);
  EXPECT_GE(l->PaletteCount, 2);
  EXPECT_LE(l->PaletteCount, 236);
  for (int i = 0; i < l->PaletteCount; ++i) {
    EXPECT_EQ(l->Palette[size_t(i)].B, l->Palette[size_t(i)].G);
    EXPECT_EQ(l->Palette[size_t(i)].G, l->Palette[size_t(i)].R);
  }
}

TEST(JpegLoader, GreyOutputOfAColourFile) {
  TRefPtr<TJpegLoader> l = LoaderFor(MakeJpeg({48, 32, 3, false}));
  // Turns a three-component file into one byte per pixel, again with a limited palette.
  l->GrayscaleOutput = true;
  TRefPtr<TDibBitmap> b = TRefPtr<TDibBitmap>::Adopt(l->Decode(0));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->BytesPerPixel(), 1);
  EXPECT_LE(l->PaletteCount, 236);
}

TEST(JpegLoader, DecoderErrorsGiveNil) {
  // A later scan naming a component the frame does not have is a fatal
  // error that only decoding meets: the header still reads.
  Bytes file = MakeJpeg({64, 64, 3, true});
  const size_t first = FindMarker(file, 0xDA);
  // Searching from first + 2 steps over the marker just found; otherwise the same scan would be
  // returned again.
  const size_t second = FindMarker(file, 0xDA, first + 2);
  ASSERT_NE(second, std::string::npos);
  // Counted from the marker's 0xFF: two marker bytes, two length bytes and one component count put
  // the selector at offset 5.
  file[second + 5] = 0x77;  // the first component selector of that scan
  TRefPtr<TJpegLoader> l = LoaderFor(file);
  int32_t w, h;
  l->GetSize(w, h);
  EXPECT_EQ(w, 64);
  // Both ways of decoding, direct and scan by scan, must turn the fatal error into null plus
  // LastError and not raise it.
  for (bool buffered : {false, true}) {
    l->ProgressiveDisplay = buffered;
    EXPECT_EQ(l->Decode(0), nullptr);
    EXPECT_EQ(UnicodeToUtf8(l->LastError).rfind("JPEG error #", 0), 0u);
  }
  // Four components fit no output depth: refused, not written past the rows.
  TRefPtr<TJpegLoader> cmyk = LoaderFor(MakeJpeg({16, 16, 4, false}));
  EXPECT_EQ(cmyk->Decode(0), nullptr);
}

TEST(JpegLoader, OversizedHeadersAreRefusedBeforeDecoding) {
  struct Case {
    uint16_t W, H;
    bool Accepted;
  };
  // 8192 x 8192 is the largest size accepted here, and a single column more is refused.
  const Case cases[] = {{65535, 65535, false}, {8193, 8192, false}, {8192, 8192, true}, {300, 200, true}};
  const Bytes small = MakeJpeg({16, 16, 3, false});
  const size_t sof = FindMarker(small, 0xC0);
  ASSERT_NE(sof, std::string::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.W);
    Bytes file = small;
    // The frame header stores the height before the width, high byte first: 8193 is written as
    // 0x20, 0x01. Only the size is patched; the scan data remains that of a 16 x 16 picture, which
    // is enough because nothing is decoded.
    file[sof + 5] = uint8_t(c.H >> 8);
    file[sof + 6] = uint8_t(c.H);
    file[sof + 7] = uint8_t(c.W >> 8);
    file[sof + 8] = uint8_t(c.W);
    TLogCapture log;
    TRefPtr<TJpegLoader> l = MakeRef<TJpegLoader>();
    if (c.W > 65500) {
      // Beyond the format's own limit the decoder refuses the header itself.
      EXPECT_THROW(l->LoadFromStream(StreamOf(file).get(), INT32_MAX), EJpegError);
      continue;
    }
    l->LoadFromStream(StreamOf(file).get(), INT32_MAX);
    int32_t w, h;
    l->GetSize(w, h);
    // This refusal does not raise: the load returns, the size reads as 0 and exactly one message
    // is logged.
    EXPECT_EQ(w != 0, c.Accepted);
    EXPECT_EQ(log.Count("JPEG image too large"), c.Accepted ? 0 : 1);
  }
}

TEST(JpegIcc, MarkerWalk) {
  const Bytes profile = SrgbProfile();
  // Differs from the real profile, so the result shows which of two segments was taken.
  const Bytes other = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes plain = MakeJpeg({16, 16});
  TJpegSpec withIcc{16, 16};
  withIcc.App2 = {IccSegment(profile)};
  TJpegSpec twoSegments{16, 16};
  twoSegments.App2 = {IccSegment(other), IccSegment(profile)};
  TJpegSpec shortSegment{16, 16};
  shortSegment.App2 = {Bytes(15, 0)};  // under the 16 bytes of a profile segment
  Bytes filled = MakeJpeg(withIcc);
  // Two extra fill bytes before the first marker after start of image.
  filled.insert(filled.begin() + 2, {0xFF, 0xFF});

  struct Case {
    const char* Name;
    Bytes File;
    Bytes Expected;
    const char* Log;
    int LogCount;
  };
  const Case cases[] = {
      {"none", plain, {}, "", 0},
      {"one APP2", MakeJpeg(withIcc), profile, "", 0},
      {"two APP2: the first", MakeJpeg(twoSegments), other, "", 0},
      {"fill bytes", filled, profile, "Error: duplicate $FF encountered at ", 2},
      {"segment under 16 bytes", MakeJpeg(shortSegment), {}, "", 0},
      {"not a JPEG", {0xFF, 0xD9, 0xFF, 0xD8}, {}, "", 0},
      {"no marker", {0x12, 0x34}, {}, "Error: marker expected at 0", 1},
      {"cut off", {0xFF, 0xD8}, {}, "Jpeg Marker expected", 1},
      {"empty", {}, {}, "Jpeg Marker expected", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TLogCapture log;
    EXPECT_EQ(ReadJpegIccProfile(StreamOf(c.File).get()), c.Expected);
    EXPECT_EQ(ReadJpegIccProfile(c.File.data(), int64_t(c.File.size())), c.Expected);
    if (c.LogCount) {
      // The stream and the memory overload each walk the file once, hence the factor 2: the fill
      // byte case logs 2 messages per walk, 4 in all.
      EXPECT_EQ(log.Count(c.Log), 2 * c.LogCount) << "both walks log";
    }
  }
  // The fill bytes are reported at their offsets.
  TLogCapture log;
  ReadJpegIccProfile(filled.data(), int64_t(filled.size()));
  // Start of image fills offsets 0 and 1 and the first 0xFF sits at 2, so the repeats are at 3 and
  // 4, the latter being the marker's own 0xFF.
  EXPECT_EQ(log.Count("encountered at 3"), 1);
  EXPECT_EQ(log.Count("encountered at 4"), 1);
}
