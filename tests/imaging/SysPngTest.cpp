/*
 * Checks PNG reading at two levels: TPNGObject, which parses chunks, decodes the image and raises
 * typed exceptions, and the bitmap store above it, which turns the decoded image into a bitmap and
 * reports failure by a null store or a blank bitmap. Valid files are written with libpng and the
 * pixels are compared with libpng's own decode. Malformed ones are made by splitting a good file
 * into chunks, changing some and joining them again. The last tests cover pixel conversion, device
 * objects, growing arrays, the deflate wrappers and the registered loaders.
 */
#include "imaging/codecs/SysPng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "imaging/codecs/SysPngLoader.h"
#include "imaging/codecs/SysPngTypes.h"
#include "imaging/tqBuiltInProfiles.h"
#include "imaging/tqColorProfile.h"
#include "imaging/tqImage.h"
#include "tests/imaging/PngTestSupport.h"
#include "tests/support/TestSupport.h"

using pngtest::TPngSpec;

namespace {

TRefPtr<TStringStream> StreamOf(const std::string& bytes) { return MakeRef<TStringStream>(bytes); }

// The store is adopted, so it is freed with the returned pointer. The flag false leaves the stream
// with this function, which drops its own reference on return.
TRefPtr<TBitmapStore> OpenStore(const std::string& bytes, const String& name = u"x.png") {
  auto s = StreamOf(bytes);
  TImageLoadCallback cb;
  return TRefPtr<TBitmapStore>::Adopt(LoadPngStore(s.get(), name, false, cb));
}

// The components wrap at 256 through the casts. As 37 is odd, i * 37 gives a different red for
// each of up to 256 entries, so a mixed-up index changes the colour.
std::vector<png_color> FullPalette(int entries) {
  std::vector<png_color> p;
  for (int i = 0; i < entries; ++i)
    p.push_back(png_color{static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i * 11), static_cast<png_byte>(i * 5 + 3)});
  return p;
}

// The store's level 0 as "A8R8G8B8" pixels.
std::vector<std::vector<uint32_t>> StorePixels(TBitmapStore* store) {
  // Asking for 32-bit pixels lets 24-bit and alpha stores be compared with the same reference. A
  // missing bitmap gives no rows, which differs from the reference of a real image. A successful
  // call also makes the store drop its decoded image, so a test that patches that image has to do
  // it first.
  auto* b = dynamic_cast<TSysBitmap*>(store->GetBitmap(0, pfA8R8G8B8(), TSysBitmap::ClassInfo()));
  std::vector<std::vector<uint32_t>> rows;
  if (!b) return rows;
  for (int y = 0; y < b->Height; ++y) rows.emplace_back(b->Row32(y), b->Row32(y) + b->Width);
  return rows;
}

// Loads the bytes and expects an exception of type E, or derived from it, whose text contains
// messagePart. The order of the handlers matters: the general one comes second, so it reports only
// exceptions of another type.
template <class E>
void ExpectRaises(const std::string& bytes, const std::string& messagePart) {
  auto s = StreamOf(bytes);
  TPNGObject png;
  try {
    png.LoadFromStream(s.get());
    ADD_FAILURE() << "no exception, wanted " << messagePart;
  } catch (const E& e) {
    EXPECT_NE(std::string(e.what()).find(messagePart), std::string::npos) << e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "other exception: " << e.what();
  }
}

TPngSpec Spec(int w, int h, int type, int depth, bool interlaced = false) {
  TPngSpec s;
  s.Width = w;
  s.Height = h;
  s.ColorType = type;
  s.BitDepth = depth;
  s.Interlaced = interlaced;
  // The seed depends on size, type and depth but not on interlacing, so both variants of a layout
  // carry the same samples.
  s.Rows = pngtest::Pattern(w, h, type, depth, static_cast<unsigned>(w * 31 + type * 7 + depth));
  // One entry for each value the depth can express, for example 16 at 4 bits, so no sample can
  // point past the palette.
  if (type == PNG_COLOR_TYPE_PALETTE) s.Palette = FullPalette(1 << depth);
  return s;
}

}  // namespace

// Every standard layout decodes to the pixels libpng gives for the file.
TEST(SysPng, DecodesLikeLibpng) {
  struct TCase {
    const char* Name;
    int Type, Depth;
    bool Interlaced;
    int W, H;
    int ZlibBuffer;
  };
  // Many widths leave a packed row ending inside a byte: 37 pixels at 1 bit take 5 bytes with 3
  // bits unused. The tiny interlaced images have empty passes: 3 by 2 has no pixels in Adam7
  // passes 2, 3 and 5, and 1 by 1 has them only in the first.
  const TCase cases[] = {
      {"grey1", 0, 1, false, 37, 11, 0},      {"grey2", 0, 2, false, 33, 9, 0},
      {"grey4", 0, 4, false, 31, 7, 0},       {"grey8", 0, 8, false, 29, 13, 0},
      {"grey16", 0, 16, false, 17, 5, 0},     {"rgb8", 2, 8, false, 41, 23, 0},
      {"rgb16", 2, 16, false, 19, 6, 0},      {"rgba8", 6, 8, false, 40, 30, 0},
      {"rgba16", 6, 16, false, 21, 9, 0},     {"greyalpha8", 4, 8, false, 15, 15, 0},
      {"greyalpha16", 4, 16, false, 14, 3, 0}, {"palette1", 3, 1, false, 23, 4, 0},
      {"palette2", 3, 2, false, 22, 5, 0},    {"palette4", 3, 4, false, 21, 6, 0},
      {"palette8", 3, 8, false, 20, 7, 0},    {"adam7-rgba8", 6, 8, true, 37, 29, 0},
      {"adam7-grey2", 0, 2, true, 13, 11, 0}, {"adam7-palette4", 3, 4, true, 9, 10, 0},
      {"adam7-rgb16", 2, 16, true, 3, 2, 0},  {"adam7-1x1", 6, 8, true, 1, 1, 0},
      {"split-idat", 2, 8, false, 64, 40, 100}, {"split-adam7", 6, 8, true, 50, 30, 64},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPngSpec s = Spec(c.W, c.H, c.Type, c.Depth, c.Interlaced);
    s.ZlibBuffer = c.ZlibBuffer;
    const std::string file = pngtest::WritePng(s);
    // Makes sure that the small buffer really split the data, since otherwise these cases would
    // not test inflating across chunk borders.
    if (c.ZlibBuffer) {
      int idats = 0;
      for (const auto& ch : pngtest::Split(file)) idats += ch.Name == "IDAT";
      ASSERT_GT(idats, 5);
    }
    auto store = OpenStore(file);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Params.Size.Width, c.W);
    EXPECT_EQ(store->Params.Size.Height, c.H);
    // A palette image counts as having alpha even when, as here, it has no tRNS chunk.
    const bool alpha = c.Type == 3 || c.Type == 4 || c.Type == 6;
    EXPECT_EQ(store->Params.PixelFormat, alpha ? pfA8R8G8B8() : pfR8G8B8());
    EXPECT_EQ(StorePixels(store.get()), pngtest::ReadBgra(file));
  }
}

// Palette images with partial transparency: the colours and alpha libpng
// gives, except that the last fully transparent index becomes four zero
// bytes (pixels libpng shows with alpha 0 are compared by alpha only).
TEST(SysPng, PaletteWithTransparencyLikeLibpng) {
  for (bool interlaced : {false, true}) {
    TPngSpec s = Spec(23, 9, 3, 4, interlaced);
    // Eight values for 16 entries: by the PNG standard the remaining entries are opaque. Indexes 1
    // and 4 have alpha 0; index 4 is the last of them and loses its colour, while index 1 keeps
    // it.
    s.Trans = {255, 0, 128, 10, 0, 200, 255, 77};
    const std::string file = pngtest::WritePng(s);
    auto store = OpenStore(file);
    ASSERT_TRUE(store);
    auto ours = StorePixels(store.get());
    auto theirs = pngtest::ReadBgra(file);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t y = 0; y < ours.size(); ++y)
      for (size_t x = 0; x < ours[y].size(); ++x) {
        if ((theirs[y][x] >> 24) == 0) EXPECT_EQ(ours[y][x] >> 24, 0u);
        else EXPECT_EQ(ours[y][x], theirs[y][x]) << x << "," << y;
      }
  }
}

// The same image interlaced and not decodes to the same pixels.
TEST(SysPng, InterlacedMatchesPlain) {
  TPngSpec plain = Spec(19, 17, 0, 2, false);
  // A copy, so that both files hold the same samples. At 2 bits, interlacing moves pixels to other
  // bit positions within their bytes, which the decoder has to undo.
  TPngSpec adam = plain;
  adam.Interlaced = true;
  auto a = OpenStore(pngtest::WritePng(plain));
  auto b = OpenStore(pngtest::WritePng(adam));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(StorePixels(a.get()), StorePixels(b.get()));
}

TEST(SysPng, PaletteTransparency) {
  // Values 255, 0, 0: index 2 is the transparent index (four zero bytes),
  // index 1 gets alpha 0 but keeps its colour.
  TPngSpec s;
  s.Width = 3;
  s.Height = 1;
  s.ColorType = 3;
  s.BitDepth = 8;
  s.Palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  s.Trans = {255, 0, 0};
  s.Rows = {{0, 1, 2}};
  auto store = OpenStore(pngtest::WritePng(s));
  ASSERT_TRUE(store);
  auto px = StorePixels(store.get());
  ASSERT_EQ(px.size(), 1u);
  // Palette entries are red, green, blue: 10, 20, 30 are 0x0A, 0x14, 0x1E, below the alpha byte
  // 0xFF.
  EXPECT_EQ(px[0][0], 0xFF0A141Eu);
  EXPECT_EQ(px[0][1], 0x0028323Cu);
  EXPECT_EQ(px[0][2], 0u);

  // One value of 128 (one transparent colour): converted fully opaque.
  s.Trans = {255, 128};
  store = OpenStore(pngtest::WritePng(s));
  ASSERT_TRUE(store);
  px = StorePixels(store.get());
  EXPECT_EQ(px[0][1], 0xFF28323Cu);
}

// An RGB image with a transparent colour shows that colour transparent (not
// a blank picture), in "A8R8G8B8"; 16-bit keys compare all 16 bits.
TEST(SysPng, RgbKeyColour) {
  for (int depth : {8, 16}) {
    SCOPED_TRACE(depth);
    TPngSpec s;
    s.Width = 3;
    s.Height = 1;
    s.ColorType = 2;
    s.BitDepth = depth;
    if (depth == 8) {
      // The last pixel differs from the key by 1 in blue only, so it must stay opaque.
      s.Rows = {{1, 2, 3, 9, 9, 9, 1, 2, 4}};
      s.TransColor.red = 1;
      s.TransColor.green = 2;
      s.TransColor.blue = 3;
    } else {
      // Samples are two bytes, high byte first. The second pixel is 0x0100, 0x0200, 0x0301 and
      // differs from the key only in the low byte of blue. Both reduce to 010203 at 8 bits, so the
      // key has to be compared before the low bytes are dropped.
      s.Rows = {{1, 0, 2, 0, 3, 0, 1, 0, 2, 0, 3, 1, 9, 9, 9, 9, 9, 9}};
      s.TransColor.red = 0x0100;
      s.TransColor.green = 0x0200;
      s.TransColor.blue = 0x0300;
    }
    s.HasTransColor = true;
    auto store = OpenStore(pngtest::WritePng(s));
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Params.PixelFormat, pfA8R8G8B8());
    auto px = StorePixels(store.get());
    ASSERT_EQ(px.size(), 1u);
    EXPECT_EQ(px[0][0] >> 24, 0u);
    EXPECT_EQ(px[0][1] >> 24, 255u);
    EXPECT_EQ(px[0][2] >> 24, 255u);
    EXPECT_EQ(px[0][1] & 0xFFFFFF, depth == 8 ? 0x090909u : 0x010203u);
  }
}

TEST(SysPng, GammaTable) {
  TPngSpec s = Spec(16, 2, 2, 8);
  s.Gamma = 0.45455;  // gAMA 45,455: practically the identity
  auto file = pngtest::WritePng(s);
  ASSERT_NE(pngtest::Find(pngtest::Split(file), "gAMA"), -1);
  {
    auto st = StreamOf(file);
    TPNGObject png;
    png.LoadFromStream(st.get());
    // The exponent is 1 / (0.45455 * 2.2), very close to 1, so rounding may move an entry by one
    // step at most.
    for (int i = 0; i < 256; ++i) EXPECT_NEAR(png.GammaTable[i], i, 1) << i;
  }
  // gAMA 1.0 (100,000): exponent 1 / 2.2 of every colour sample.
  s.Gamma = 1.0;
  file = pngtest::WritePng(s);
  auto st = StreamOf(file);
  TPNGObject png;
  png.LoadFromStream(st.get());
  // At 128 the formula gives about 186.4, so the table holds 186; the ends 0 and 255 map to
  // themselves.
  for (int i : {0, 1, 64, 128, 255})
    EXPECT_EQ(png.GammaTable[i], static_cast<int>(std::nearbyint(std::pow(i / 255.0, 1 / 2.2) * 255))) << i;
  const uint8_t* line = png.GetScanline(0);
  // Scanlines hold blue first and already have the table applied, so byte 0 belongs to the third
  // file sample and byte 2 to the first.
  EXPECT_EQ(line[0], png.GammaTable[s.Rows[0][2]]);
  EXPECT_EQ(line[2], png.GammaTable[s.Rows[0][0]]);
  // Without gAMA the table is the identity.
  TPNGObject plain;
  for (int i = 0; i < 256; ++i) EXPECT_EQ(plain.GammaTable[i], i);
}

TEST(SysPng, IccProfile) {
  const std::vector<uint8_t> adobe = BuiltInProfileData(u"AdobeRGB");
  ASSERT_FALSE(adobe.empty());
  const std::string icc(adobe.begin(), adobe.end());
  TPngSpec s = Spec(4, 4, 2, 8);
  s.Icc = icc;
  const std::string file = pngtest::WritePng(s);
  ASSERT_GE(pngtest::Find(pngtest::Split(file), "iCCP"), 0);
  auto st = StreamOf(file);
  auto bytes = ReadPngIccProfile(st.get());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), icc);
  auto store = OpenStore(file);
  ASSERT_TRUE(store);
  ASSERT_NE(store->Data, nullptr);
  EXPECT_EQ(store->Data->Data, std::vector<uint8_t>(icc.begin(), icc.end()));

  // A profile that inflates beyond the bound is no profile.
  std::string huge(static_cast<size_t>(PngMaxInflatedText) + 10, 'x');
  uLongf size = compressBound(static_cast<uLong>(huge.size()));
  std::string z(size, '\0');
  // compress takes the buffer size in size and puts the real length there, which the next line
  // uses to cut off the spare room.
  compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(huge.data()), huge.size());
  z.resize(size);
  auto chunks = pngtest::Split(pngtest::WritePng(Spec(4, 4, 2, 8)));
  // The chunk starts with the profile name, its terminating zero and compression method 0, so the
  // length 5 has to be given: a plain literal would end at the first zero. The position right
  // after IHDR puts it before the image data.
  chunks.insert(chunks.begin() + 1, {"iCCP", std::string("big\0\0", 5) + z});
  auto big = StreamOf(pngtest::Join(chunks));
  EXPECT_TRUE(ReadPngIccProfile(big.get()).empty());
  // No iCCP: empty.
  auto none = StreamOf(pngtest::WritePng(Spec(4, 4, 2, 8)));
  EXPECT_TRUE(ReadPngIccProfile(none.get()).empty());
}

// Patched copies raise the reader's exceptions.
TEST(SysPng, MalformedFiles) {
  TPngSpec spec = Spec(20, 10, 2, 8);
  // 610 raw bytes written through a 64-byte buffer give several IDAT chunks, which the test with a
  // chunk between them needs.
  spec.ZlibBuffer = 64;
  const std::string good = pngtest::WritePng(spec);
  const auto chunks = pngtest::Split(good);
  const int ihdr = pngtest::Find(chunks, "IHDR"), idat = pngtest::Find(chunks, "IDAT");
  ASSERT_EQ(ihdr, 0);
  ASSERT_GT(idat, 0);

  // Each change works on a copy, so the cases are independent of each other and the good chunk
  // list stays as it is.
  auto patched = [&](const std::function<void(std::vector<pngtest::TChunkBytes>&)>& f) {
    auto c = chunks;
    f(c);
    return pngtest::Join(c);
  };

  ExpectRaises<EPNGIHDRNotFirst>(
      patched([](auto& c) { std::swap(c[0], c[1]); }), "(IHDR chunk is not the first)");
  // In IHDR the width is at byte 0 and the height at 4, followed by depth at 8, colour type at 9,
  // compression at 10, filter at 11 and interlace at 12. 65536 is the first side that is too long.
  ExpectRaises<EPNGSizeExceeds>(patched([&](auto& c) { pngtest::Patch32(c[0].Data, 0, 65536); }),
                                "65535 pixels length");
  ExpectRaises<EPNGSizeExceeds>(patched([&](auto& c) { pngtest::Patch32(c[0].Data, 4, 65536); }),
                                "65535 pixels length");
  ExpectRaises<EPNGUnknownInterlace>(patched([&](auto& c) { c[0].Data[12] = 2; }), "unknown interlace");
  ExpectRaises<EPNGUnknownCompression>(patched([&](auto& c) { c[0].Data[10] = 1; }), "unknown compression");
  // A capital first letter marks a chunk as critical, so a reader that doesn't know it must not go
  // on. The ancillary "abCd" in the ChunkList test is kept instead.
  ExpectRaises<EPNGUnknownCriticalChunk>(
      patched([&](auto& c) { c.insert(c.begin() + 1, {"ABCD", "xyz"}); }), "unknown critical part");
  // 770 bytes are no multiple of 3. The 771 bytes of the next case are, but they make 257 entries,
  // one more than a palette may have.
  ExpectRaises<EPNGInvalidPalette>(
      patched([&](auto& c) { c.insert(c.begin() + 1, {"PLTE", std::string(770, '\1')}); }), "invalid palette");
  ExpectRaises<EPNGInvalidPalette>(
      patched([&](auto& c) { c.insert(c.begin() + 1, {"PLTE", std::string(771, '\1')}); }), "invalid palette");
  ExpectRaises<EPNGZLIBError>(patched([&](auto& c) {
                                // The first two bytes of the image data are the zlib header. 0xFF
                                // names a method other than deflate and 0xFFFF is no multiple of
                                // 31, so inflating fails at once.
                                c[static_cast<size_t>(idat)].Data[0] = '\xFF';
                                c[static_cast<size_t>(idat)].Data[1] = '\xFF';
                              }),
                              "\r\n Description: data error");
  // IDAT chunks have to follow each other directly. The text chunk after the first one breaks the
  // run, although the rest of the data is still in the file.
  ExpectRaises<EPNGMissingMultipleIDAT>(
      patched([&](auto& c) { c.insert(c.begin() + idat + 1, {"tEXt", std::string("a\0b", 3)}); }),
      "missing image parts");
  ExpectRaises<EPNGNoImageData>(patched([&](auto& c) {
                                  std::erase_if(c, [](const auto& x) { return x.Name == "IDAT"; });
                                }),
                                "contains no data");
  // Removes the closing IEND chunk, so the file stops after complete image data.
  ExpectRaises<EPngUnexpectedEnd>(patched([&](auto& c) { c.pop_back(); }), "unexpected end");
  ExpectRaises<EPNGInvalidFileHeader>(std::string("GIF89a") + good.substr(6), "not a valid");
  ExpectRaises<EPngInvalidIHDR>(patched([&](auto& c) { c[0].Data.resize(12); }), "(ihdr)");
  // Colour-type and depth pairs outside the standard.
  for (auto [type, depth] : {std::pair{2, 4}, {5, 8}, {3, 16}, {6, 1}, {0, 3}, {4, 4}})
    ExpectRaises<EPngInvalidIHDR>(patched([&](auto& c) {
                                    c[0].Data[8] = static_cast<char>(depth);
                                    c[0].Data[9] = static_cast<char>(type);
                                  }),
                                  "(ihdr)");
  // A palette image without palette.
  {
    TPngSpec p = Spec(4, 4, 3, 8);
    auto pc = pngtest::Split(pngtest::WritePng(p));
    std::erase_if(pc, [](const auto& x) { return x.Name == "PLTE"; });
    ExpectRaises<EPNGInvalidPalette>(pngtest::Join(pc), "invalid palette");
  }
  // 65,535 is a valid side; the pixel bound refuses the area before
  // anything is allocated.
  ExpectRaises<EPNGSizeExceeds>(patched([&](auto& c) {
                                  // 65,535 squared is 4,294,836,225 pixels, while the bound is
                                  // 8192 squared. Each side alone would pass.
                                  pngtest::Patch32(c[0].Data, 0, 65535);
                                  pngtest::Patch32(c[0].Data, 4, 65535);
                                }),
                                "more than 67,108,864 pixels");
  {
    // 65535 by 10 is 655,350 pixels, within the bound. The image data still holds rows of 20
    // pixels, 610 bytes where the new header calls for 1,966,060, and loading must accept that
    // shortfall without an exception.
    auto st = StreamOf(patched([&](auto& c) { pngtest::Patch32(c[0].Data, 0, 65535); }));
    TPNGObject png;
    EXPECT_NO_THROW(png.LoadFromStream(st.get()));
    EXPECT_EQ(png.GetWidth(), 65535);
  }
  // A filter method of 1 in the header is accepted.
  {
    auto st = StreamOf(patched([&](auto& c) { c[0].Data[11] = 1; }));
    TPNGObject png;
    EXPECT_NO_THROW(png.LoadFromStream(st.get()));
  }
}

// A zlib stream that asks for a preset dictionary can never be inflated: the
// decoder must give up instead of asking zlib again for ever.
TEST(SysPng, PresetDictionaryIsRefused) {
  auto chunks = pngtest::Split(pngtest::WritePng(Spec(8, 8, 2, 8)));
  const int idat = pngtest::Find(chunks, "IDAT");
  ASSERT_GT(idat, 0);
  std::string& z = chunks[static_cast<size_t>(idat)].Data;
  // 0x78 0xBB: deflate with a 32 KB window and the FDICT flag, then the
  // dictionary's Adler-32 before the compressed data.
  z = std::string("\x78\xBB\x12\x34\x56\x78", 6) + z.substr(2);
  const std::string file = pngtest::Join(chunks);
  // The time limit turns an endless loop into a test failure.
  testsupport::ExpectEndsWithin(10, "decoding a stream that asks for a dictionary",
                                [&] { ExpectRaises<EPNGZLIBError>(file, "need dictionary"); });
}

TEST(SysPng, ChunkList) {
  auto chunks = pngtest::Split(pngtest::WritePng(Spec(4, 4, 2, 8)));
  // Each insertion goes right after IHDR, so the chunks end up in reverse order: zTXt, tIME, tEXt,
  // abCd, cHRM. The reader keeps the unknown abCd but drops cHRM.
  chunks.insert(chunks.begin() + 1, {"cHRM", std::string(32, '\1')});
  chunks.insert(chunks.begin() + 1, {"abCd", "kept"});
  chunks.insert(chunks.begin() + 1, {"tEXt", std::string("Title\0Hello", 11)});
  // The year takes two bytes, high byte first: 0x07E9 is 2025. Then follow month 12, day 27 and
  // the time 02:03:04.
  chunks.insert(chunks.begin() + 1, {"tIME", std::string("\x07\xE9\x0C\x1B\x02\x03\x04", 7)});
  {
    uLongf size = 64;
    std::string z(size, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>("zipped"), 6);
    z.resize(size);
    // Keyword, terminating zero and compression method 0, then the compressed text.
    chunks.insert(chunks.begin() + 1, {"zTXt", std::string("Note\0\0", 6) + z});
  }
  auto st = StreamOf(pngtest::Join(chunks));
  TPNGObject png;
  png.LoadFromStream(st.get());
  for (const auto& c : png.Chunks.Items) EXPECT_NE(c->NameText(), "cHRM");
  bool unknownKept = false;
  for (const auto& c : png.Chunks.Items)
    if (c->NameText() == "abCd") unknownKept = std::string(c->Data.begin(), c->Data.begin() + c->DataSize) == "kept";
  EXPECT_TRUE(unknownKept);
  auto* text = png.Chunks.ItemFromClass<TChunktEXt>();
  ASSERT_NE(text, nullptr);
  bool sawPlain = false, sawZip = false;
  for (const auto& c : png.Chunks.Items) {
    // The zTXt cast comes first, so a compressed chunk is never judged by the plain text branch,
    // even if its class derives from the other one.
    if (auto* z = dynamic_cast<TChunkzTXt*>(c.get())) {
      sawZip = z->Keyword == "Note" && z->Text == "zipped";
    } else if (auto* t = dynamic_cast<TChunktEXt*>(c.get())) {
      sawPlain = t->Keyword == "Title" && t->Text == "Hello";
    }
  }
  EXPECT_TRUE(sawPlain);
  EXPECT_TRUE(sawZip);
  auto* time = png.Chunks.ItemFromClass<TChunktIME>();
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->Year, 2025);
  EXPECT_EQ(time->Month, 12);
  EXPECT_EQ(time->Second, 4);
  EXPECT_EQ(png.GetTransparencyMode(), 0);
}

// A chunk length far beyond the file allocates only what the file holds.
TEST(SysPng, HugeChunkLengthIsBounded) {
  auto chunks = pngtest::Split(pngtest::WritePng(Spec(4, 4, 2, 8)));
  std::string file = pngtest::Join({chunks[0]});
  // The length claims 2,147,483,632 bytes but only five follow the type. The small first letter
  // makes the chunk ancillary, so the error comes from the read and not from an unknown critical
  // chunk.
  pngtest::Put32(file, 0x7FFFFFF0u);
  file += "teXt";
  file += "short";
  auto st = StreamOf(file);
  TPNGObject png;
  EXPECT_THROW(png.LoadFromStream(st.get()), EStreamReadError);
}

TEST(SysPng, PaletteItemOutOfRange) {
  TPngSpec s;
  s.Width = 2;
  s.Height = 1;
  s.ColorType = 3;
  s.BitDepth = 8;
  s.Palette = {{1, 2, 3}, {4, 5, 6}};
  s.Rows = {{0, 1}};
  auto chunks = pngtest::Split(pngtest::WritePng(s));
  auto st = StreamOf(pngtest::Join(chunks));
  TPNGObject png;
  png.LoadFromStream(st.get());
  auto* plte = png.Chunks.ItemFromClass<TChunkPLTE>();
  ASSERT_NE(plte, nullptr);
  EXPECT_EQ(plte->GetPaletteItem(1).Blue, 6);
  try {
    // With two entries the valid indexes are 0 and 1, so 2 is the first one refused.
    plte->GetPaletteItem(2);
    ADD_FAILURE();
  } catch (const EPngError& e) {
    EXPECT_STREQ(e.what(), "There is no such palette entry.");
  }
  // Pixels with index 1 patched to 5 in the decoded image: the conversion
  // raises, and the store delivers a blank bitmap of its size.
  png.GetScanline(0)[1] = 5;
  auto target = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(2, 1, pfA8R8G8B8()));
  EXPECT_THROW(CopyPngToBitmap(&png, target.get()), EPngError);
}

TEST(SysPngTypes, Conversion) {
  // Two-bit grey: levels 0, 85, 170, 255.
  TPngSpec s;
  s.Width = 4;
  s.Height = 1;
  s.ColorType = 0;
  s.BitDepth = 2;
  s.Rows = {{0x1B}};  // 0, 1, 2, 3
  auto st = StreamOf(pngtest::WritePng(s));
  TPNGObject png;
  png.LoadFromStream(st.get());
  EXPECT_EQ(ChoosePngPixelFormat(&png, false), pfR8G8B8());
  EXPECT_EQ(ChoosePngPixelFormat(&png, true), pfA8R8G8B8());
  auto t24 = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(4, 1, pfR8G8B8()));
  ASSERT_TRUE(CopyPngToBitmap(&png, t24.get()));
  const uint8_t* row = t24->Row8(0);
  // The leftmost pixel sits in the highest bits: 0x1B is 00 01 10 11, which gives the levels 0,
  // 85, 170 and 255 in all three colour bytes.
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(row[i * 3 + c], i * 85);
  // A target of the wrong size or format is refused and left alone.
  auto wrong = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(3, 1, pfR8G8B8()));
  wrong->FillRect(TRect{0, 0, 3, 1}, 0xFF123456u);
  EXPECT_FALSE(CopyPngToBitmap(&png, wrong.get()));
  // Still the blue byte of the fill colour, so the refused copy wrote nothing here.
  EXPECT_EQ(wrong->Row8(0)[0], 0x56);
  auto a8 = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(4, 1, pfA8()));
  EXPECT_FALSE(CopyPngToBitmap(&png, a8.get()));
  EXPECT_FALSE(CopyPngToBitmap(&png, nullptr));
  // RGBA into "R8G8B8" is refused too.
  auto rgba = StreamOf(pngtest::WritePng(Spec(4, 1, 6, 8)));
  TPNGObject png2;
  png2.LoadFromStream(rgba.get());
  auto t = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(4, 1, pfR8G8B8()));
  EXPECT_FALSE(CopyPngToBitmap(&png2, t.get()));
  // A direct bitmap target works as well.
  auto direct = MakeRef<TDirectBitmap>(4, 1, pfA8R8G8B8());
  EXPECT_TRUE(CopyPngToBitmap(&png2, direct.get()));

  uint8_t dest[8];
  const uint8_t table[4] = {10, 20, 30, 40};
  const uint8_t src[2] = {0xE4, 0x1B};  // 3 2 1 0, 0 1 2 3
  UnpackIndexedRow(dest, src, table, 2, 8);
  // 0xE4 is 11 10 01 00, read from the high bits down as indexes 3, 2, 1, 0 and looked up as 40,
  // 30, 20, 10.
  EXPECT_EQ(std::vector<uint8_t>(dest, dest + 8), (std::vector<uint8_t>{40, 30, 20, 10, 10, 20, 30, 40}));
}

TEST(SysPngTypes, DeviceObjectsAndArrays) {
  HDC* dc = NewDeviceContext();
  TBitmapInfo info;
  info.Header.Width = 5;
  info.Header.Height = 3;
  info.Header.BitCount = 24;
  uint8_t* bits = nullptr;
  HBITMAP* bmp = NewDibSection(dc, info, 0, &bits, nullptr, 0);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(dc->Bitmap, bmp);
  // 5 pixels of 3 bytes are 15, rounded up to a multiple of 4. The rows run bottom-up, so image
  // row 0 starts 32 bytes into the buffer.
  EXPECT_EQ(bmp->Stride, 16);
  ASSERT_NE(bmp->View, nullptr);
  EXPECT_EQ(bmp->View->PixelFormat, pfR8G8B8());
  // Row 0 of the image is the last row of the buffer.
  EXPECT_EQ(bmp->View->Row8(0), bits + 2 * 16);
  auto* pal = new HPALETTE;
  // The call returns the object selected before: null the first time, the palette itself the
  // second. Without a device context it returns null.
  EXPECT_EQ(SelectDeviceObject(dc, pal), nullptr);
  EXPECT_EQ(SelectDeviceObject(dc, pal), pal);
  EXPECT_EQ(SelectDeviceObject(nullptr, pal), nullptr);
  // The context goes first, while bitmap and palette are still selected in it; both are then
  // released by calls of their own.
  DeleteDeviceContext(dc);
  DeleteImageObject(bmp);
  TRefObject::Free(pal);
  info.Header.BitCount = 4;
  HBITMAP* four = NewDibSection(nullptr, info, 0, nullptr, nullptr, 0);
  // A 4-bit section gets no bitmap view, so callers have to check View before using it.
  EXPECT_EQ(four->View, nullptr);
  DeleteImageObject(four);

  TCountedByteArray bytes;
  EXPECT_EQ(GrowByteArray(bytes, 3, 16), 0);
  EXPECT_EQ(bytes.Items.size(), 16u);
  // The result is the old length, 3, while storage grows in whole steps of 16, so 20 bytes get
  // room for 32.
  EXPECT_EQ(GrowByteArray(bytes, 20, 16), 3);
  EXPECT_EQ(bytes.Items.size(), 32u);
  TCountedIntegerArray ints;
  // Unlike the byte version this returns the highest index, 1 for two elements. Appending returns
  // the index of the new element.
  EXPECT_EQ(GrowIntegerArray(ints, 2, 4), 1);
  EXPECT_EQ(AppendInteger(ints, 77, 4), 2);
  EXPECT_EQ(ints.Items[2], 77);

  // The deflate entry points work with Debian's zlib (no hard-wired version).
  z_stream z{};
  ASSERT_EQ(PngDeflateInit2Default(z, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  const char text[] = "abcabcabcabc";
  uint8_t out[64];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text));
  z.avail_in = sizeof text;
  z.next_out = out;
  z.avail_out = sizeof out;
  // The output buffer has room for the whole result, so a single call with Z_FINISH reaches the
  // end of the stream.
  EXPECT_EQ(PngDeflate(z, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(PngDeflateEnd(z), Z_OK);
  z_stream z2{};
  EXPECT_EQ(PngDeflateInit(z2, 6, ZLIB_VERSION, static_cast<int32_t>(sizeof(z_stream))), Z_OK);
  EXPECT_EQ(PngDeflateEnd(z2), Z_OK);
}

TEST(SysPngTypes, EmbeddedImage) {
  const std::string& image = PngEmbeddedImage();
  ASSERT_FALSE(image.empty());
  auto st = StreamOf(image);
  TPNGObject png;
  png.LoadFromStream(st.get());
  EXPECT_EQ(png.GetWidth(), 256);
  EXPECT_EQ(png.GetHeight(), 256);
  EXPECT_EQ(png.GetHeader()->ColorType, 6);
  EXPECT_EQ(png.InterlaceMethod, 0);
  const auto chunks = pngtest::Split(image);
  for (const char* name : {"pHYs", "iCCP", "cHRM"}) EXPECT_GE(pngtest::Find(chunks, name), 0) << name;
  // The temporary store lives until the end of the full expression, and StorePixels returns copies
  // of the rows, so nothing points into a freed bitmap.
  EXPECT_EQ(StorePixels(OpenStore(image).get()), pngtest::ReadBgra(image));
}

TEST(SysPngLoader, Store) {
  RegisterPngLoaders();
  RegisterPngLoaders();  // once is enough
  const std::string file = pngtest::WritePng(Spec(10, 6, 6, 16));
  // A PNG named ".bmp" opens through this loader.
  {
    auto s = StreamOf(file);
    TImageLoadCallback cb;
    auto store = TRefPtr<TBitmapStore>::Adopt(LoadBitmapStore(s.get(), u"pic.bmp", false, cb));
    ASSERT_TRUE(store);
    EXPECT_NE(dynamic_cast<TPngBitmapStore*>(store.get()), nullptr);
    EXPECT_EQ(store->Params.PixelFormat, pfA8R8G8B8());
  }
  // Level 0 twice: the cached bitmap; the decoded image is gone after the
  // first request. The 16-bit samples give their high bytes.
  auto store = OpenStore(file);
  ASSERT_TRUE(store);
  auto* png = dynamic_cast<TPngBitmapStore*>(store.get());
  ASSERT_NE(png, nullptr);
  EXPECT_NE(png->Image, nullptr);
  TBitmap* first = store->GetBitmap(0, nullptr, nullptr);
  EXPECT_EQ(png->Image, nullptr);
  // The decoded image is already gone, so the same pointer can only come from the bitmap the store
  // has kept.
  EXPECT_EQ(store->GetBitmap(0, nullptr, nullptr), first);
  EXPECT_EQ(StorePixels(store.get()), pngtest::ReadBgra(file));
  // Smaller levels come by halving.
  TBitmap* half = store->GetBitmap(1, nullptr, nullptr);
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->Width, 5);

  // A corrupt file gives no store and leaves the stream where it was.
  std::string bad = file;
  // Signature, chunk length and chunk type take 16 bytes and the width 4 more, so byte 20 is the
  // high byte of the height.
  bad[20] = '\x7F';  // height 0x7Fxxxxxx: beyond the side limit
  auto s = StreamOf("xyz" + bad);
  s->SetPosition(3);
  TImageLoadCallback cb;
  EXPECT_EQ(LoadPngStore(s.get(), u"x.png", false, cb), nullptr);
  EXPECT_EQ(s->GetPosition(), 3);
  // Owned stream: released by the loader that takes it.
  auto owned = new TStringStream(file);
  // The extra reference keeps the stream alive, so that its count can still be read after the
  // loader has given up the one it took over. It is down to 1 while the store still exists.
  TRefObject::AddRef(owned);
  auto taken = TRefPtr<TBitmapStore>::Adopt(LoadPngStore(owned, u"x.png", true, cb));
  EXPECT_TRUE(taken);
  EXPECT_EQ(owned->RefCount(), 1);
  TRefObject::Free(owned);
}

TEST(SysPngLoader, PaletteConversionFailureGivesBlankBitmap) {
  TPngSpec s;
  s.Width = 2;
  s.Height = 1;
  s.ColorType = 3;
  s.BitDepth = 8;
  s.Palette = {{1, 2, 3}};
  s.Rows = {{0, 0}};
  std::string file = pngtest::WritePng(s);
  auto store = OpenStore(file);
  ASSERT_TRUE(store);
  auto* png = dynamic_cast<TPngBitmapStore*>(store.get());
  // Patched before the first bitmap is requested, because the conversion runs then. It fails on
  // index 9, and the store answers with a zeroed 2 by 1 bitmap. Unlike after a success, the
  // decoded image is kept.
  png->Image->GetScanline(0)[1] = 9;  // beyond the one-entry palette
  auto px = StorePixels(store.get());
  ASSERT_EQ(px.size(), 1u);
  EXPECT_EQ(px[0], (std::vector<uint32_t>{0, 0}));
  EXPECT_NE(png->Image, nullptr);
}

TEST(SysPngLoader, ColorProfileLoader) {
  RegisterPngLoaders();
  TPngSpec s = Spec(2, 2, 2, 8);
  auto chunks = pngtest::Split(pngtest::WritePng(s));
  // Arbitrary text is enough: the bytes must come back unchanged, without being checked as a
  // profile.
  const std::string icc = "not really a profile but bytes";
  uLongf size = 128;
  std::string z(size, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(icc.data()), icc.size());
  z.resize(size);
  chunks.insert(chunks.begin() + 1, {"iCCP", std::string("p\0\0", 3) + z});
  auto st = StreamOf(pngtest::Join(chunks));
  TRefPtr<TColorProfile> p = TRefPtr<TColorProfile>::Adopt(LoadColorProfile(st.get(), u"a.png"));
  ASSERT_TRUE(p);
  EXPECT_EQ(std::string(p->Data.begin(), p->Data.end()), icc);
}
