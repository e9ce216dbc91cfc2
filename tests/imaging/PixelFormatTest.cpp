#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "imaging/SysPixelFormat.h"
#include "imaging/tqPixelFormat.h"

namespace {

std::vector<TPixelFormat*> StandardFormats() {
  return {pfY8(),     pfA8(),     pfY16(),     pfR8G8B8(),   pfA8R8G8B8(), pfA16R16G16B16(), pfB8G8R8(),
          pfA8B8G8R8(), pfB5G6R5(), pfB5G5R5X1(), pfX8B8G8R8(), pfA8r8g8b8(), pfA8b8g8r8()};
}

// Converts pixels with the system's converter for the pair.
std::vector<uint8_t> Convert(TPixelFormat* target, TPixelFormat* source, const std::vector<uint8_t>& pixels) {
  const int32_t count = static_cast<int32_t>(pixels.size()) / source->BytesPerPixel;
  std::vector<uint8_t> out(static_cast<size_t>(count) * target->BytesPerPixel);
  GetConverter(target, source)->ConvertPixels(out.data(), pixels.data(), count);
  return out;
}

std::vector<uint8_t> Bgra(std::initializer_list<TFColorA> colors) {
  std::vector<uint8_t> v;
  for (TFColorA c : colors)
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(c >> (8 * i)));
  return v;
}

TFColorA PixelAt(const std::vector<uint8_t>& bgra, size_t i) {
  TFColorA c;
  std::memcpy(&c, bgra.data() + 4 * i, 4);
  return c;
}

TEST(PixelFormats, StandardFormatsFromTheirNames) {
  struct Case {
    TPixelFormat* format;
    const char* name;
    int bits, bytes;
    bool color, grey, alpha, premul, bitChannels;
  } cases[] = {
      {pfY8(), "Y8", 8, 1, false, true, false, false, false},
      {pfA8(), "A8", 8, 1, false, false, true, false, false},
      {pfY16(), "Y16", 16, 2, false, true, false, false, false},
      {pfR8G8B8(), "R8G8B8", 24, 3, true, false, false, false, false},
      {pfA8R8G8B8(), "A8R8G8B8", 32, 4, true, false, true, false, false},
      {pfA16R16G16B16(), "A16R16G16B16", 64, 8, true, false, true, false, false},
      {pfB8G8R8(), "B8G8R8", 24, 3, true, false, false, false, false},
      {pfA8B8G8R8(), "A8B8G8R8", 32, 4, true, false, true, false, false},
      {pfB5G6R5(), "B5G6R5", 16, 2, true, false, false, false, true},
      {pfB5G5R5X1(), "B5G5R5X1", 16, 2, true, false, false, false, true},
      {pfX8B8G8R8(), "X8B8G8R8", 32, 4, true, false, false, false, false},
      {pfA8r8g8b8(), "A8r8g8b8", 32, 4, true, false, true, true, false},
      {pfA8b8g8r8(), "A8b8g8r8", 32, 4, true, false, true, true, false},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.format, nullptr) << c.name;
    EXPECT_EQ(c.format->Name, c.name);
    EXPECT_EQ(c.format, GetPixelFormat(String(c.name, c.name + std::strlen(c.name)))) << c.name;
    EXPECT_EQ(c.format->BitsPerPixel, c.bits) << c.name;
    EXPECT_EQ(c.format->BytesPerPixel, c.bytes) << c.name;
    EXPECT_EQ(c.format->HasColor, c.color) << c.name;
    EXPECT_EQ(c.format->HasGrey, c.grey) << c.name;
    EXPECT_EQ(c.format->HasAlpha, c.alpha) << c.name;
    EXPECT_EQ(c.format->Premultiplied, c.premul) << c.name;
    EXPECT_EQ(c.format->HasBitChannels, c.bitChannels) << c.name;
  }
  EXPECT_NE(pfA8R8G8B8(), pfA8r8g8b8());
}

TEST(PixelFormats, MalformedNamesGiveFormatsWithoutParts) {
  for (const char* name : {"8R8", "A8Q8", "A0R8", "", "A8R8G8B8C8", "A33", "A32R32G32B32"}) {
    auto* f = FindOrCreatePixelFormat(name);
    EXPECT_EQ(f->PartCount, 0) << name;
    EXPECT_EQ(f->BitsPerPixel, 0) << name;
    EXPECT_FALSE(f->HasColor || f->HasAlpha || f->HasGrey) << name;
  }
  // A pending letter without a width is replaced by the next one.
  auto* f = FindOrCreatePixelFormat("AR8");
  ASSERT_EQ(f->PartCount, 1);
  EXPECT_EQ(f->Parts[0].Kind, pkR);
}

TEST(PixelFormats, PartsRunFromTheLeastSignificantBits) {
  auto* f = CommonPixelFormatOf(pfA8R8G8B8());
  ASSERT_EQ(f->PartCount, 4);
  EXPECT_EQ(f->Parts[0].Kind, pkB);
  EXPECT_EQ(f->Parts[3].Kind, pkAY);
  EXPECT_EQ(f->Parts[3].Letter, 'A');
}

TEST(PixelFormats, ConcurrentLookupsMakeEachNameOnce) {
  std::vector<std::thread> threads;
  std::vector<TPixelFormat*> seen(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &seen] {
      for (int i = 0; i < 200; ++i) {
        TPixelFormat* f = GetPixelFormat(u"X4R4G4B4");
        GetConverter(pfA8R8G8B8(), f);
        seen[static_cast<size_t>(t)] = f;
      }
    });
  for (auto& th : threads) th.join();
  for (TPixelFormat* f : seen) EXPECT_EQ(f, seen[0]);
  TPixelFormat* f = seen[0];
  EXPECT_EQ(GetConverter(pfA8R8G8B8(), f), GetConverter(pfA8R8G8B8(), f));
}

TEST(PixelConverters, RegisteredAndGenericChoices) {
  EXPECT_NE(dynamic_cast<TRGBAToRGB*>(GetConverter(pfR8G8B8(), pfA8R8G8B8())), nullptr);
  EXPECT_NE(dynamic_cast<TDirectConvertor*>(GetConverter(pfA8R8G8B8(), pfA8R8G8B8())), nullptr);
  EXPECT_NE(dynamic_cast<TByteConvertor*>(GetConverter(pfB8G8R8(), pfA8R8G8B8())), nullptr);
  EXPECT_NE(dynamic_cast<TBitConvertor*>(GetConverter(pfB8G8R8(), pfB5G6R5())), nullptr);
  EXPECT_NE(dynamic_cast<TBGRAToPremulBGRA*>(GetConverter(pfA8r8g8b8(), pfA8R8G8B8())), nullptr);
  EXPECT_EQ(GetConverter(nullptr, pfA8()), nullptr);
}

TEST(PixelConverters, ByteConversionExamples) {
  const std::vector<uint8_t> rgb = {1, 2, 3};  // blue, green, red
  EXPECT_EQ(Convert(pfA8R8G8B8(), pfR8G8B8(), rgb), (std::vector<uint8_t>{1, 2, 3, 255}));
  EXPECT_EQ(Convert(pfB8G8R8(), pfA8R8G8B8(), {1, 2, 3, 4}), (std::vector<uint8_t>{3, 2, 1}));
  EXPECT_EQ(Convert(pfA8R8G8B8(), pfY8(), {77}), (std::vector<uint8_t>{0, 0, 0, 77}));
  EXPECT_EQ(Convert(pfA8(), pfA8R8G8B8(), {1, 2, 3, 4}), (std::vector<uint8_t>{4}));
  EXPECT_EQ(Convert(pfR8G8B8(), pfY8(), {77}), (std::vector<uint8_t>{77, 77, 77}));
  EXPECT_EQ(Convert(pfA8B8G8R8(), pfX8B8G8R8(), {1, 2, 3, 4}), (std::vector<uint8_t>{1, 2, 3, 255}));
  // 16-bit channels: widened by repeating the byte, narrowed to the top byte.
  EXPECT_EQ(Convert(pfY16(), pfY8(), {0x80}), (std::vector<uint8_t>{0x80, 0x80}));
  EXPECT_EQ(Convert(pfA8(), pfY16(), {0x12, 0xAB}), (std::vector<uint8_t>{0xAB}));
}

TEST(PixelConverters, FiveSixFiveExamples) {
  // All bits set: the registered converter shifts, the generic one widens to
  // all ones.
  EXPECT_EQ(Convert(pfR8G8B8(), GetPixelFormat(u"R5G6B5"), {0xFF, 0xFF}), (std::vector<uint8_t>{248, 252, 248}));
  EXPECT_EQ(Convert(pfB8G8R8(), GetPixelFormat(u"R5G6B5"), {0xFF, 0xFF}), (std::vector<uint8_t>{255, 255, 255}));
  EXPECT_EQ(Convert(pfR8G8B8(), GetPixelFormat(u"X1R5G5B5"), {0xFF, 0x7F}), (std::vector<uint8_t>{248, 248, 248}));
  // The standard 16-bit formats have blue in the low bits, red in the top
  // five (the layout of "R5G6B5" and "X1R5G5B5"), as 16-bit DIBs do.
  EXPECT_EQ(Convert(pfB5G6R5(), pfR8G8B8(), {255, 0, 0}), (std::vector<uint8_t>{0x1F, 0x00}));
  EXPECT_EQ(Convert(pfB5G6R5(), pfR8G8B8(), {0, 0, 255}), (std::vector<uint8_t>{0x00, 0xF8}));
  EXPECT_EQ(Convert(pfB5G5R5X1(), pfR8G8B8(), {0, 0, 255}), (std::vector<uint8_t>{0x00, 0x7C}));
  EXPECT_EQ(Convert(pfR8G8B8(), pfB5G6R5(), {0x00, 0xF8}), (std::vector<uint8_t>{0, 0, 255}));
  // Grey into the two-byte formats: the grey in every channel's width.
  EXPECT_EQ(Convert(pfB5G6R5(), pfY8(), {255}), (std::vector<uint8_t>{0xFF, 0xFF}));
  EXPECT_EQ(Convert(pfB5G5R5X1(), pfA8(), {255}), (std::vector<uint8_t>{0xFF, 0x7F}));
  EXPECT_EQ(Convert(pfB5G6R5(), pfY8(), {0x84}), (std::vector<uint8_t>{0x30, 0x84}));
}

TEST(PixelConverters, PremultipliedValues) {
  // Colour 255 with alpha 128 becomes 128 and comes back as 255; alpha 0
  // becomes all zero and is copied back unchanged.
  auto pm = Convert(pfA8r8g8b8(), pfA8R8G8B8(), {255, 255, 255, 128, 9, 9, 9, 0, 10, 20, 30, 255});
  EXPECT_EQ(pm, (std::vector<uint8_t>{128, 128, 128, 128, 0, 0, 0, 0, 10, 20, 30, 255}));
  EXPECT_EQ(Convert(pfA8R8G8B8(), pfA8r8g8b8(), pm),
            (std::vector<uint8_t>{255, 255, 255, 128, 0, 0, 0, 0, 10, 20, 30, 255}));
  // Invalid premultiplied data (colour above alpha) is capped, not wrapped.
  EXPECT_EQ(Convert(pfA8R8G8B8(), pfA8r8g8b8(), {200, 0, 0, 100}), (std::vector<uint8_t>{255, 0, 0, 100}));
  // A premultiplied source into a format without alpha gives the straight
  // colour, like a straight source does.
  EXPECT_EQ(Convert(pfR8G8B8(), pfA8r8g8b8(), {64, 64, 64, 128}), (std::vector<uint8_t>{128, 128, 128}));
}

TEST(PixelConverters, PremultipliedRoundTripsStayWithinOneLevel) {
  for (int a = 127; a <= 255; ++a)
    for (int c = 0; c <= 255; ++c) {
      const auto straight = Bgra({MakeFColorA(static_cast<uint8_t>(c), 0, static_cast<uint8_t>(255 - c),
                                              static_cast<uint8_t>(a))});
      for (auto [pm, st] : {std::pair{pfA8r8g8b8(), pfA8R8G8B8()}, std::pair{pfA8b8g8r8(), pfA8R8G8B8()},
                            std::pair{pfA8r8g8b8(), pfA8B8G8R8()}}) {
        auto back = Convert(pfA8R8G8B8(), st, Convert(st, pm, Convert(pm, st, Convert(st, pfA8R8G8B8(), straight))));
        const TFColorA got = PixelAt(back, 0);
        ASSERT_LE(std::abs(RedOf(got) - c), 1) << "alpha " << a << " " << pm->Name << "/" << st->Name;
        ASSERT_LE(std::abs(BlueOf(got) - (255 - c)), 1);
        ASSERT_EQ(AlphaOf(got), a);
      }
    }
}

// Runs a block at one vector level (0 plain, 1 SSE2, 2 AVX2, 3 AVX-512 where
// the processor has it; higher levels are lowered to the processor's) and
// puts the limit back.
struct TSimdLevel {
  int32_t Saved;
  explicit TSimdLevel(int32_t Level) : Saved(SetImagingSimdLimit(Level)) {}
  ~TSimdLevel() { SetImagingSimdLimit(Saved); }
};

// The plain code's restored pixel: alpha 0 and 255 kept, every other colour
// through UnpremulChannel.
void UnpremulReference(uint8_t* d, const uint8_t* s) {
  const uint32_t a = s[3];
  for (int k = 0; k < 3; ++k) d[k] = a == 0 || a == 255 ? s[k] : UnpremulChannel(s[k], a);
  d[3] = s[3];
}

// Converts Count pixels of premultiplied BGRA from Source at one level into
// a buffer one byte off any alignment and compares them, byte for byte, with
// the plain formula; the bytes after the run must stay untouched.
void ExpectRestoredLikeThePlainCode(const uint8_t* Source, int32_t Count, int32_t Level, const std::string& What) {
  const size_t n = static_cast<size_t>(Count) * 4;
  std::vector<uint8_t> want(n), got(n + 3 + 32, 0xA5);
  for (int32_t i = 0; i < Count; ++i) UnpremulReference(&want[4 * static_cast<size_t>(i)], Source + 4 * i);
  {
    TSimdLevel level(Level);
    GetConverter(pfA8R8G8B8(), pfA8r8g8b8())->ConvertPixels(got.data() + 3, Source, Count);
  }
  for (size_t i = n + 3; i < got.size(); ++i) ASSERT_EQ(got[i], 0xA5) << What << ": wrote past the run";
  if (std::memcmp(got.data() + 3, want.data(), n) == 0) return;
  for (size_t i = 0; i < n; ++i)
    ASSERT_EQ(got[i + 3], want[i]) << What << ": pixel " << i / 4 << " byte " << i % 4 << " of "
                                   << int(Source[i - i % 4]) << "," << int(Source[i - i % 4 + 1]) << ","
                                   << int(Source[i - i % 4 + 2]) << " alpha " << int(Source[i - i % 4 + 3]);
}

TEST(PixelConverters, RestoringEveryColourAndAlphaMatchesThePlainCodeAtEveryLevel) {
  // Every colour and alpha pair in each channel (colours above the alpha too,
  // which are capped), in two orders: the alpha changing slowest (whole vector
  // blocks of alpha 0 or 255, kept as they are) and fastest (every block mixes
  // alpha 0 and 255 with others). Runs of many lengths and starts, so that the
  // tails of every vector width run, from a source one byte off alignment.
  for (bool alphaFastest : {false, true}) {
    std::vector<uint8_t> src(65536 * 4 + 1);
    uint8_t* p = src.data() + 1;
    for (uint32_t i = 0; i < 65536; ++i) {
      const uint32_t a = alphaFastest ? i & 255 : i >> 8, c = alphaFastest ? i >> 8 : i & 255;
      p[4 * i] = static_cast<uint8_t>(c);
      p[4 * i + 1] = static_cast<uint8_t>(255 - c);
      p[4 * i + 2] = static_cast<uint8_t>(c * 7);
      p[4 * i + 3] = static_cast<uint8_t>(a);
    }
    struct TRun {
      int32_t Start, Count;
    } runs[] = {{0, 65536}, {3, 65533}, {5, 4099}, {1, 31}, {0, 17}, {7, 15}, {2, 9},
                {0, 8},     {1, 7},     {0, 5},    {9, 4},  {4, 3},  {6, 1}};
    for (int32_t level : {0, 1, 2, 3})
      for (const TRun& r : runs)
        ExpectRestoredLikeThePlainCode(p + 4 * r.Start, r.Count, level,
                                       std::string(alphaFastest ? "alpha fastest" : "alpha slowest") + " level " +
                                           std::to_string(level) + " start " + std::to_string(r.Start) + " count " +
                                           std::to_string(r.Count));
  }
}

TEST(PixelConverters, RestoringFindsOneTranslucentPixelAmongKeptOnes) {
  // Runs that are all alpha 0 and 255 are copied whole; one translucent pixel
  // at any place of such a run must still be restored.
  const uint8_t kept[][4] = {{10, 20, 30, 255}, {40, 50, 60, 0}};
  for (int32_t count : {1, 4, 7, 8, 9, 16, 23, 40})
    for (int32_t at = 0; at < count; ++at)
      for (int background : {0, 1, 2}) {
        std::vector<uint8_t> src(static_cast<size_t>(count) * 4);
        for (int32_t i = 0; i < count; ++i) {
          const uint8_t* k = kept[background == 2 ? i % 2 : background];
          std::copy(k, k + 4, &src[4 * static_cast<size_t>(i)]);
        }
        const uint8_t translucent[4] = {100, 7, 128, 129};
        std::copy(translucent, translucent + 4, &src[4 * static_cast<size_t>(at)]);
        for (int32_t level : {1, 2, 3})
          ExpectRestoredLikeThePlainCode(src.data(), count, level,
                                         "count " + std::to_string(count) + " at " + std::to_string(at) +
                                             " background " + std::to_string(background) + " level " +
                                             std::to_string(level));
      }
}

// The largest error a channel of this many bits adds to an 8-bit value that
// passes through it.
int Quantum(int bits) { return bits >= 8 ? 0 : (1 << (8 - bits)) - 1; }

int ChannelBits(TPixelFormat* f, uint8_t kind) {
  for (const TPixelPart& p : CommonPixelFormatOf(f)->Parts)
    if (p.Kind == kind) return p.Bits;
  return 0;
}

bool GreyIntoColorIsRegistered(TPixelFormat* s, TPixelFormat* t) {
  return (s == pfA8() || s == pfY8()) &&
         (t == pfB8G8R8() || t == pfR8G8B8() || t == pfB5G6R5() || t == pfB5G5R5X1());
}

// Every pair of standard formats on opaque, transparent and half-transparent
// pixels: straight pixels go into the source format, through the pair's
// converter and back to "A8R8G8B8"; nothing is written beyond the run.
TEST(PixelConverters, EveryPairOfStandardFormats) {
  const TFColorA table[] = {MakeFColorA(200, 100, 50, 255), MakeFColorA(10, 20, 30, 0),
                            MakeFColorA(255, 128, 0, 128), MakeFColorA(90, 180, 250, 191)};
  const auto pixels = Bgra({table[0], table[1], table[2], table[3]});
  const int n = 4;
  for (TPixelFormat* s : StandardFormats())
    for (TPixelFormat* t : StandardFormats()) {
      const auto src = Convert(s, pfA8R8G8B8(), pixels);
      std::vector<uint8_t> dst(static_cast<size_t>(n * t->BytesPerPixel + 16), 0xCD);
      GetConverter(t, s)->ConvertPixels(dst.data(), src.data(), n);
      for (size_t i = static_cast<size_t>(n * t->BytesPerPixel); i < dst.size(); ++i)
        ASSERT_EQ(dst[i], 0xCD) << s->Name << " -> " << t->Name << ": wrote past the run";
      dst.resize(static_cast<size_t>(n * t->BytesPerPixel));
      const auto back = Convert(pfA8R8G8B8(), t, dst);
      const bool kindAInBoth = ChannelBits(s, pkAY) && ChannelBits(t, pkAY);
      const bool premul = s->Premultiplied || t->Premultiplied;
      for (int i = 0; i < n; ++i) {
        const TFColorA in = table[i], out = PixelAt(back, static_cast<size_t>(i));
        const std::string what = s->Name + " -> " + t->Name + " pixel " + std::to_string(i);
        // The alpha (or grey, the same kind) survives when both have one.
        if (kindAInBoth) EXPECT_EQ(AlphaOf(out), AlphaOf(in)) << what;
        else EXPECT_EQ(AlphaOf(out), 255) << what;
        const uint8_t kinds[3] = {pkR, pkG, pkB};
        const uint8_t want[3] = {RedOf(in), GreenOf(in), BlueOf(in)};
        const uint8_t got[3] = {RedOf(out), GreenOf(out), BlueOf(out)};
        for (int k = 0; k < 3; ++k) {
          if (!t->HasColor) {
            EXPECT_EQ(got[k], 0) << what;
          } else if (!s->HasColor) {
            // Grey into colour: the registered converters copy the value.
            if (GreyIntoColorIsRegistered(s, t)) EXPECT_NEAR(got[k], AlphaOf(in), Quantum(ChannelBits(t, kinds[k]))) << what;
            else EXPECT_EQ(got[k], 0) << what;
          } else if (premul && AlphaOf(in) == 0) {
            // The colour of a transparent pixel is gone once premultiplied.
          } else {
            const int tol = std::max(Quantum(ChannelBits(s, kinds[k])), Quantum(ChannelBits(t, kinds[k]))) +
                            (premul && AlphaOf(in) < 255 && ChannelBits(s, pkAY) ? 1 : 0);
            EXPECT_NEAR(got[k], want[k], tol) << what << " channel " << k;
          }
        }
      }
    }
}

}  // namespace
