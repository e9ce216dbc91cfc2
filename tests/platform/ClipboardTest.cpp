/*
 * Exercises the clipboard unit on stores held in memory: change events, text, nested opens, raw
 * formats and the conversion of bitmaps to clipboard blocks and PNG. The fixture makes a fresh
 * application, starts the unit on a store and hangs a counting handler on the global Clipboard.
 * Tests then either write through Clipboard and inspect the store, or fill the store and read
 * through Clipboard. Change events arrive only while messages are pumped, so tests that count them
 * pump first. The PNG test at the end needs no fixture, since it goes from a bitmap to bytes and
 * back through the reader.
 */
#include "platform/win32/winClipbrd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "core/io/tqStream.h"
#include "imaging/codecs/SysPng.h"
#include "imaging/tqImage.h"
#include "tests/support/FreshApplication.h"

namespace {

// Counts the change events of the clipboard.
class TCounter : public TEventHandler {
 public:
  int Changes = 0;
  // Checks the sender and arguments of each event as well as counting it, so a stray event fails
  // whichever test is running.
  void HandleEvent(TRefObject* sender, uint32_t eventId, int64_t param) override {
    EXPECT_EQ(sender, Clipboard);
    EXPECT_EQ(eventId, kClipboardChangedEvent);
    EXPECT_EQ(param, 0);
    ++Changes;
  }
};

// A store whose changes nobody announces: only the check after our own copy
// sees them.
class TSilentStore : public TClipboardStore {
 public:
  void Set(const TClipFormats& formats) override {
    Formats = formats;
    // The sequence number is the one trace a change leaves here; if it stayed at 7, a comparison
    // of numbers would find nothing new.
    ++Seq;
  }
  // Leaves data untouched when the format is absent. A format stored with no bytes still counts as
  // present and returns true.
  bool Get(const std::string& format, std::vector<uint8_t>& data) override {
    const auto it = Formats.find(format);
    if (it == Formats.end()) return false;
    data = it->second;
    return true;
  }
  uint32_t Sequence() override { return Seq; }
  TClipFormats Formats;
  uint32_t Seq = 7;
};

// Builds the 40 header bytes alone; callers append masks, colour table and pixels with the
// operator below. A sizeImage of 0 leaves the pixel size to be worked out from width, height and
// bit count.
std::vector<uint8_t> Header(int32_t w, int32_t h, uint16_t bits, uint32_t compression, uint32_t sizeImage = 0) {
  TBitmapInfoHeader hd;
  hd.Width = w;
  hd.Height = h;
  hd.BitCount = bits;
  hd.Compression = compression;
  hd.SizeImage = sizeImage;
  std::vector<uint8_t> out(40);
  // The struct is copied as it lies in memory, so its layout has to match the 40 bytes of the
  // block header exactly.
  std::memcpy(out.data(), &hd, 40);
  return out;
}

// Takes the left side by value so that chained sums keep extending one buffer. A braced list
// cannot be an operand, which is why the call sites spell out the vector type.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> Zeros(size_t n) { return std::vector<uint8_t>(n); }

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application has to exist before the unit starts. If it is null the assertion leaves
    // SetUp here and Start is not run.
    A = testsupport::FreshApplication();
    ASSERT_NE(A, nullptr);
    Start(nullptr);
  }
  void TearDown() override {
    Counter.reset();
    DoneWinClipbrdUnit();
    FreeSharedTimer();
    DoneWinApplicationUnit();
  }
  // May be called again in the middle of a test to move the unit to another store; null selects
  // the in-process one. The handler is added after the initialisation, because it must hang on the
  // Clipboard that this start leaves in place.
  void Start(TClipboardStore* store) {
    Counter.reset();
    InitWinClipbrdUnit(store);
    Counter = MakeRef<TCounter>();
    Clipboard->AddHandler(kClipboardChangedEvent, Counter.get());
  }
  // The cast is unchecked and relies on the unit having put a TClipboard behind the global
  // pointer. Tests need it for Open, Close and the open counts.
  TClipboard* C() { return static_cast<TClipboard*>(Clipboard); }
  bool PumpUntil(const std::function<bool()>& done, double seconds = 5) {
    return testsupport::PumpUntil(A, done, seconds);
  }
  // The condition never holds, so pumping runs for the whole time given.
  void PumpFor(double seconds) { PumpUntil([] { return false; }, seconds); }

  TWinApplication* A = nullptr;
  TRefPtr<TCounter> Counter;
};

TEST_F(ClipboardTest, EachCopyIsOneChangeWhoeverSeesItFirst) {
  TSilentStore silent;
  struct Case {
    const char* name;
    TClipboardStore* store;
    std::function<void()> copy;
  };
  const Case cases[] = {
      {"our copy, announced by the store", nullptr, [] { Clipboard->SetText(u"h\u00e9llo \u2603"); }},
      {"our copy, seen by the check only", &silent, [] { Clipboard->SetText(u"quiet"); }},
      {"another program's copy", nullptr,
       [] {
         // A joined thread plays the other program: the data is in the store before the wait
         // begins, yet the change did not come through Clipboard.
         std::thread([] {
           InProcessClipboardStore()->Set({{kClipTextFormat, {'o', 't', 'h', 'e', 'r'}}});
         }).join();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.store);
    // Lets events left over from the start or the previous case arrive before the count is set to
    // zero, so that they are not taken for this copy.
    PumpFor(0.3);
    Counter->Changes = 0;
    c.copy();
    EXPECT_TRUE(PumpUntil([&] { return Counter->Changes >= 1; }));
    PumpFor(0.5);  // the timer's tick and the notice have both come by now
    EXPECT_EQ(Counter->Changes, 1);
    // The check that our own copy asks for must be used up by now; one still pending could report
    // the same change again.
    EXPECT_FALSE(Clipboard->CheckPending());
  }
  // Depends on the order of the cases: the last one runs on the in-process store, so Clipboard
  // reads from there. It also moves the unit off the local silent store, which is destroyed before
  // TearDown runs.
  EXPECT_EQ(Clipboard->GetText(), u"other");
  EXPECT_EQ(silent.Formats[kClipTextFormat], (std::vector<uint8_t>{'q', 'u', 'i', 'e', 't'}));
}

TEST_F(ClipboardTest, TextIsReadUpToItsFirstZeroAndComparedAtItsStart) {
  // The length is given because a string built from the bare literal would stop at the zero and
  // lose "cd".
  Clipboard->SetText(String(u"ab\0cd", 5));
  std::vector<uint8_t> raw;
  ASSERT_TRUE(InProcessClipboardStore()->Get(kClipTextFormat, raw));
  EXPECT_EQ(raw.size(), 5u) << "put whole";
  EXPECT_EQ(Clipboard->GetText(), u"ab");
  Clipboard->SetText(u"Stra\u00dfe 12");
  struct Case {
    String text;
    bool ignoreCase, expected;
  };
  // The clipboard holds "Straße 12", so "Straße 123" is one character too long to be its start.
  // The sharp s is the same in both spellings; only the other letters differ in case.
  for (const Case& c : {Case{u"Stra\u00dfe", false, true}, Case{u"STRA\u00dfE", false, false},
                        Case{u"STRA\u00dfE", true, true}, Case{u"Stra\u00dfe 123", true, false},
                        Case{u"", false, true}}) {
    EXPECT_EQ(Clipboard->TextStartsWith(c.text, c.ignoreCase), c.expected)
        << std::string(c.text.begin(), c.text.end()) << " " << c.ignoreCase;
  }
  // Removes the text format altogether. An empty prefix matched above because there was text; with
  // none, even the empty prefix gives false.
  InProcessClipboardStore()->Set({});
  EXPECT_EQ(Clipboard->GetText(), u"");
  EXPECT_FALSE(Clipboard->TextStartsWith(u"", false)) << "no text at all";
}

TEST_F(ClipboardTest, NestedOpensReachTheStoreOnceAndWriteAtTheLastClose) {
  const uint32_t before = Clipboard->GetSequenceNumber();
  const int32_t opens = C()->StoreOpens();
  ASSERT_TRUE(C()->Open());
  ASSERT_TRUE(C()->Open());
  Clipboard->SetText(u"inner");
  EXPECT_EQ(Clipboard->GetText(), u"inner") << "what we wrote is what we read while open";
  C()->Close();
  EXPECT_EQ(C()->OpenCount(), 1);
  EXPECT_EQ(Clipboard->GetSequenceNumber(), before) << "nothing reached the store yet";
  C()->Close();
  // The count must stay at zero rather than go to -1, or the next Open would not be seen as the
  // outermost one.
  C()->Close();  // one too many: nothing
  EXPECT_EQ(C()->OpenCount(), 0);
  EXPECT_EQ(Clipboard->GetSequenceNumber(), before + 1);
  // Two opens, a write and a read in between add up to a single open of the store, since the inner
  // calls share the one already held.
  EXPECT_EQ(C()->StoreOpens(), opens + 1);
  EXPECT_FALSE(Clipboard->AccessDenied());
}

TEST_F(ClipboardTest, RichTextAndHTMLReadBackRaw) {
  const std::string html = "Version:0.9\r\nStartHTML:00000097\r\n<!--StartFragment--><b>x</b><!--EndFragment-->";
  std::vector<uint8_t> htmlBytes(html.begin(), html.end());
  // Two trailing zeros show whether the reader treats the block as a zero-terminated string; it
  // must hand over the full length.
  htmlBytes.push_back(0);
  htmlBytes.push_back(0);
  const std::string rtf = "{\\rtf1 x}";
  InProcessClipboardStore()->Set({{kClipHtmlFormat, htmlBytes}, {kClipRtfFormat, {rtf.begin(), rtf.end()}}});
  std::string data;
  ASSERT_TRUE(Clipboard->GetFormatData(cfkHTML, data));
  EXPECT_EQ(data, std::string(htmlBytes.begin(), htmlBytes.end())) << "header, markers and zero bytes as they stand";
  ASSERT_TRUE(Clipboard->GetFormatData(cfkRichText, data));
  EXPECT_EQ(data, rtf);
  EXPECT_FALSE(Clipboard->GetFormatData(2, data));
  InProcessClipboardStore()->Set({{kClipHtmlFormat, {}}});
  EXPECT_FALSE(Clipboard->GetFormatData(cfkHTML, data)) << "an empty block";
}

TEST_F(ClipboardTest, PicturesAreWrittenWithTheirTablesAndReadBack) {
  struct Case {
    int32_t bits;
    bool masks;
    uint32_t headerSize;
  };
  // The header size covers what stands before the pixels. 8 bits add 256 colours of 4 bytes, 1 bit
  // adds 2 colours (40 + 8 = 48), and masks add three 4-byte values (40 + 12 = 52).
  for (const Case& c : {Case{8, false, 40 + 1024}, Case{32, true, 52}, Case{24, false, 40}, Case{1, false, 48}}) {
    SCOPED_TRACE(c.bits);
    auto dib = TRefPtr<TFastDIB>::Adopt(new TFastDIB);
    ASSERT_TRUE(c.masks ? dib->SetSizeEx(nullptr, 5, 3, c.bits, 8, 8, 8) : dib->SetSize(5, 3, c.bits));
    // Fills each row to its full stride, padding included, because the blocks are compared byte
    // for byte. Rows start at 0, 31 and 62, so swapped rows would show.
    for (int32_t r = 0; r < dib->AbsHeight; ++r)
      for (int32_t i = 0; i < dib->Stride; ++i) dib->Rows[size_t(r)][i] = uint8_t(r * 31 + i);
    if (c.bits == 8) dib->Info.Colors[200] = TRGBQuad{1, 2, 3, 0};
    // Taken while dib still owns the bitmap: the release below leaves dib null, so everything read
    // from it has to come first.
    const std::vector<uint8_t> block = DibToClipboard(dib.get());
    EXPECT_EQ(DibHeaderSize(dib->Header), c.headerSize);
    // At 24 bits a row of 5 pixels is 15 bytes padded to 16, so the block is 40 + 16 * 3 = 88
    // bytes.
    ASSERT_EQ(block.size(), c.headerSize + size_t(dib->Stride) * 3);
    // Through the clipboard: set as a picture, read back whole.
    TImage* image = ImageFromBitmap(WrapFastDIB(dib.release(), true), true, {});
    ASSERT_NE(image, nullptr);
    Clipboard->SetImage(image);
    // Freed before the store is read, so what follows cannot depend on the image staying alive.
    // GetImage below likewise returns an image that the caller frees.
    TRefObject::Free(image);
    std::vector<uint8_t> file;
    ASSERT_TRUE(InProcessClipboardStore()->Get(kClipBmpFormat, file));
    // The store holds a BMP file: 14 bytes of file header, then the block unchanged.
    ASSERT_EQ(file.size(), 14 + block.size());
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 14, file.end()), block);
    auto back = TRefPtr<TFastDIB>::Adopt(DibFromClipboard(block.data(), block.size()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(DibToClipboard(back.get()), block);
    TImage* got = Clipboard->GetImage();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->Width(), 5);
    EXPECT_EQ(got->Height(), 3);
    TRefObject::Free(got);
  }
}

TEST_F(ClipboardTest, ASizeImageOfZeroIsTheRowStepTimesTheHeight) {
  // 3 pixels of 24 bits: 9 bytes padded to 12 a row.
  std::vector<uint8_t> pixels(24);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i + 1);
  const std::vector<uint8_t> block = Header(3, 2, 24, BI_RGB) + pixels;
  auto dib = TRefPtr<TFastDIB>::Adopt(DibFromClipboard(block.data(), block.size()));
  ASSERT_NE(dib, nullptr);
  // Rows follow the order of the block, so Rows[1] is the second stored row, bytes 12 to 23 of the
  // pixels.
  EXPECT_EQ(std::memcmp(dib->Rows[1], pixels.data() + 12, 12), 0);
  // The block needs 40 + 12 * 2 = 64 bytes; with 63 it has to be refused.
  const std::vector<uint8_t> cut(block.begin(), block.end() - 1);
  EXPECT_EQ(DibFromClipboard(cut.data(), cut.size()), nullptr);
}

TEST_F(ClipboardTest, BadPictureBlocksGiveNil) {
  // A full table of 256 entries of 4 bytes, so that the 8-bit cases using it fail for the reason
  // they name and not for a missing table.
  const std::vector<uint8_t> table8 = Zeros(1024);
  // Most blocks carry enough bytes to leave only the named reason for refusal. The masks case has
  // 4 bytes where three masks need 12. The small block claims 0x08000001 rows of 4 bytes but a
  // size image of 4, so the claimed size alone must not be believed. The lowest height has no
  // positive counterpart in 32 bits, so it cannot simply be negated.
  const struct {
    const char* name;
    std::vector<uint8_t> block;
  } cases[] = {
      {"shorter than the header", Zeros(39)},
      {"header only, no pixels", Header(4, 4, 24, BI_RGB)},
      {"a size image beyond the block", Header(2, 1, 24, BI_RGB, 4096) + Zeros(8)},
      {"no width", Header(0, 4, 24, BI_RGB) + Zeros(64)},
      {"no height", Header(4, 0, 24, BI_RGB) + Zeros(64)},
      {"negative width", Header(-4, 4, 24, BI_RGB) + Zeros(64)},
      {"bit count 7", Header(4, 4, 7, BI_RGB) + Zeros(4096)},
      {"bit count 0", Header(4, 4, 0, BI_RGB) + Zeros(4096)},
      {"unknown compression", Header(4, 4, 24, 9) + Zeros(4096)},
      {"run-length data at 24 bits", Header(4, 4, 24, BI_RLE8) + Zeros(4096)},
      {"masks at 24 bits", Header(4, 4, 24, BI_BITFIELDS) + Zeros(4096)},
      {"masks missing", Header(1, 1, 32, BI_BITFIELDS) + Zeros(4)},
      {"colour table cut off", Header(1, 1, 8, BI_RGB) + Zeros(100)},
      {"sides whose product overflows", Header(0x7FFFFFFF, 0x7FFFFFFF, 32, BI_RGB) + Zeros(64)},
      {"a huge picture claimed by a small block", Header(1, 0x08000001, 24, BI_RGB, 4) + Zeros(4)},
      {"a huge run-length picture", Header(0xFFFF, 0xFFFF, 8, BI_RLE8) + table8 + std::vector<uint8_t>{0, 1}},
      {"a tall run-length picture from a few bytes", Header(4, 0x00FFFFFE, 4, BI_RLE4) + Zeros(64) + std::vector<uint8_t>{0, 1}},
      {"the lowest height", Header(4, int32_t(0x80000000u), 8, BI_RGB) + table8 + Zeros(64)},
      {"a run past the row", Header(4, 1, 8, BI_RLE8) + table8 + std::vector<uint8_t>{9, 1, 0, 1}},
      {"a skip past the picture", Header(4, 2, 8, BI_RLE8) + table8 + std::vector<uint8_t>{0, 2, 1, 5, 0, 1}},
      {"a literal past the data", Header(8, 1, 8, BI_RLE8) + table8 + std::vector<uint8_t>{0, 8, 1, 2}},
      {"runs without their end", Header(4, 2, 8, BI_RLE8) + table8 + std::vector<uint8_t>{4, 1}},
      {"run-length top-down", Header(4, -1, 8, BI_RLE8) + table8 + std::vector<uint8_t>{4, 1, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DibFromClipboard(c.block.data(), c.block.size()), nullptr);
    // The same block goes through the store as well, with a file header put before it, so that
    // GetImage has to refuse it too.
    InProcessClipboardStore()->Set({{kClipBmpFormat, BmpFileFromDib(c.block)}});
    EXPECT_EQ(Clipboard->GetImage(), nullptr);
  }
  // Whole run-length pictures are read.
  const std::vector<uint8_t> rle8 = Header(4, 2, 8, BI_RLE8) + table8 + std::vector<uint8_t>{4, 7, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1};
  auto dib = TRefPtr<TFastDIB>::Adopt(DibFromClipboard(rle8.data(), rle8.size()));
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->Rows[0][3], 7);
  EXPECT_EQ(dib->Rows[1][2], 3);
  // Has the wrong signature and is shorter than the 14-byte file header.
  const std::vector<uint8_t> notBmp = {'X', 'Y', 0, 0};
  InProcessClipboardStore()->Set({{kClipBmpFormat, notBmp}});
  EXPECT_EQ(Clipboard->GetImage(), nullptr);
}

}  // namespace

namespace {

// Our PNG of a picture, read back by the PNG reader, holds the picture's
// colours: palette pictures their indices and table, the others red, green
// and blue whatever the bit count and masks.
TEST(ClipboardPng, PicturesOfEveryBitCountReadBackWhole) {
  struct Case {
    int32_t bits;
    bool masks;
  };
  for (const Case c : {Case{8, false}, Case{4, false}, Case{16, false}, Case{24, false}, Case{32, false},
                       Case{32, true}}) {
    // Tells the two 32-bit cases apart: 320 is without masks, 321 with them.
    SCOPED_TRACE(c.bits * 10 + c.masks);
    auto dib = TRefPtr<TFastDIB>::Adopt(new TFastDIB);
    ASSERT_TRUE(c.masks ? dib->SetSizeEx(nullptr, 5, 3, 32, 8, 8, 8) : dib->SetSize(5, 3, c.bits));
    // Pixel (x, y) of the image, top row 0, gets colour x + 5y.
    auto colour = [](int x, int y) {
      // The fields run blue, green, red, reserved. Pixel (4, 2) gets blue 32, green 72 and red
      // 166.
      return TRGBQuad{uint8_t(8 * x), uint8_t(40 + 16 * y), uint8_t(200 - 8 * x - y), 0};
    };
    for (int y = 0; y < 3; ++y) {
      // A positive height means the rows are stored bottom-up, so image row 0 is Rows[2].
      uint8_t* row = dib->Rows[size_t(dib->Header.Height > 0 ? 2 - y : y)];
      for (int x = 0; x < 5; ++x) {
        const TRGBQuad q = colour(x, y);
        const int i = x + 5 * y;
        switch (c.bits) {
          case 4:
            // The even pixel takes the high half of the byte and the odd one the low half. Or-ing
            // relies on the new bitmap starting at zero. The 15 indices, 0 to 14, fit in 4 bits.
            row[x / 2] |= uint8_t(x % 2 ? i & 0x0F : (i << 4) & 0xF0);
            dib->Info.Colors[i] = q;
            break;
          case 8:
            row[x] = uint8_t(i);
            dib->Info.Colors[i] = q;
            break;
          case 16: {
            // Five bits a colour with red on top: for pixel (4, 2) red 20, green 9 and blue 4 give
            // 0x5124.
            const uint16_t v = uint16_t(((q.Red >> 3) << 10) | ((q.Green >> 3) << 5) | (q.Blue >> 3));
            std::memcpy(row + 2 * x, &v, 2);
            break;
          }
          case 24:
            row[3 * x] = q.Blue;
            row[3 * x + 1] = q.Green;
            row[3 * x + 2] = q.Red;
            break;
          default: {
            const uint32_t v = uint32_t(q.Red) << 16 | uint32_t(q.Green) << 8 | q.Blue;
            std::memcpy(row + 4 * x, &v, 4);
          }
        }
      }
    }
    const std::vector<uint8_t> png = PngFromDib(dib.get());
    ASSERT_FALSE(png.empty());
    auto stream = MakeRef<TStringStream>(std::string(png.begin(), png.end()));
    TPNGObject reader;
    ASSERT_NO_THROW(reader.LoadFromStream(stream.get()));
    ASSERT_EQ(reader.GetWidth(), 5);
    ASSERT_EQ(reader.GetHeight(), 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        TRGBQuad want = colour(x, y);
        // Five bits widen to eight, rounded.
        auto five = [](uint8_t v) { return uint8_t(((v >> 3) * 255 + 15) / 31); };
        if (c.bits == 16) want = TRGBQuad{five(want.Blue), five(want.Green), five(want.Red), 0};
        // Scanlines count from the top, unlike the bitmap's rows, so y is used as it is. Their
        // colour bytes come blue first.
        const uint8_t* line = reader.GetScanline(y);
        TRGBQuad got;
        if (c.bits <= 8) {
          const int i = c.bits == 8 ? line[x] : (x % 2 ? line[x / 2] & 15 : line[x / 2] >> 4);
          EXPECT_EQ(i, x + 5 * y);
          got = reader.GetHeader()->Palette[i];
        } else {
          got = TRGBQuad{line[3 * x], line[3 * x + 1], line[3 * x + 2], 0};
        }
        EXPECT_EQ(got.Red, want.Red) << x << "," << y;
        EXPECT_EQ(got.Green, want.Green) << x << "," << y;
        EXPECT_EQ(got.Blue, want.Blue) << x << "," << y;
      }
  }
}

}  // namespace
