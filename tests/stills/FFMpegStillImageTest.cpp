/*
 * Opens still pictures made in memory and checks their size, pixels, colour profile, rotation and
 * handling of the stream. OpenByName registers the image units, wraps the bytes in a stream and
 * lets the file name lead to a bitmap store; ExpectRamp then asks that store for level 0 and
 * compares it with the fixture's colour ramp. Other tests drive the decoder directly, in the order
 * Open, DecodeTiles, ComposeInto, Close. Files that are declined must leave the stream where it
 * was.
 */
#include "stills/FFMpegStillImage.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/text/tqUnicode.h"
#include "stills/FFMpegImageStore.h"
#include "stills/ImagingFFmpegUnits.h"
#include "imaging/tqBuiltInProfiles.h"
#include "imaging/tqColorProfile.h"
#include "tests/imaging/HeifBoxes.h"
#include "tests/stills/StillImageFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

// Keeps the caller's own reference to the stream beside the store, so that a test can count the
// references left once the store has let go of its own.
struct TOpened {
  TRefPtr<TBitmapStore> Store;
  TRefPtr<TStringStream> Stream;
};

TOpened OpenByName(const std::string& bytes, const String& name) {
  InitImagingFFmpegUnits();
  TOpened o;
  o.Stream = MakeRef<TStringStream>(bytes);
  TImageLoadCallback cb;
  o.Store = TRefPtr<TBitmapStore>::Adopt(LoadBitmapStore(o.Stream.get(), name, false, cb));
  return o;
}

// Level 0 against the ramp, within Tolerance (the lossy codecs).
void ExpectRamp(TBitmapStore* store, int w, int h, bool alpha, int tolerance) {
  // Asking for 32-bit pixels whatever the store's own format is lets one loop check pictures with
  // and without alpha.
  auto* b = dynamic_cast<TSysBitmap*>(store->GetBitmap(0, pfA8R8G8B8(), TSysBitmap::ClassInfo()));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->Width, w);
  ASSERT_EQ(b->Height, h);
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t p = b->Row32(y)[x];
      // Collects the largest error of any channel and asserts it once at the end, so a bad picture
      // gives one failure with its size rather than one for each pixel. Without alpha the top byte
      // must be exactly 255, with no tolerance.
      worst = std::max({worst, std::abs(static_cast<int>(p >> 16 & 0xFF) - stilltest::Red(x, w)),
                        std::abs(static_cast<int>(p >> 8 & 0xFF) - stilltest::Green(y, h)),
                        std::abs(static_cast<int>(p & 0xFF) - 64)});
      if (alpha) worst = std::max(worst, std::abs(static_cast<int>(p >> 24) - stilltest::Alpha(x)));
      else EXPECT_EQ(p >> 24, 255u);
    }
  EXPECT_LE(worst, tolerance);
}

}  // namespace

TEST(FFMpegStillImage, OpensEveryKindThroughTheRegistry) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    bool Alpha;
    // 0 for lossless files, 24 for lossy ones, and 255 to skip the pixel check altogether.
    int Tolerance;
  };
  // At this width alpha runs from 255 down to 255 - 2 * 47 = 161, so the ramp never reaches its
  // lower limit.
  const int w = 48, h = 32;
  std::vector<TCase> cases = {
      {"x.heic", stilltest::MakeHeif(heif_compression_HEVC, w, h, false), false, 24},
      {"a.heic", stilltest::MakeHeif(heif_compression_HEVC, w, h, true), true, 24},
      {"x.avif", stilltest::MakeHeif(heif_compression_AV1, w, h, false), false, 24},
      {"x.tif", stilltest::EncodeStill("tiff", AV_PIX_FMT_RGB24, w, h, false), false, 0},
      {"a.tiff", stilltest::EncodeStill("tiff", AV_PIX_FMT_RGBA, w, h, true), true, 0},
      {"x.webp", stilltest::EncodeStill("libwebp", AV_PIX_FMT_YUV420P, w, h, false), false, 255},
      {"x.psd", stilltest::MakePsd(w, h), false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The fixture makers return an empty string when an encoder is missing; this keeps that apart
    // from a failure to decode.
    ASSERT_FALSE(c.Bytes.empty()) << "fixture not made";
    TOpened o = OpenByName(c.Bytes, Utf8ToUnicode(c.Name));
    ASSERT_TRUE(o.Store);
    EXPECT_NE(dynamic_cast<TFFMpegBitmapStore*>(o.Store.get()), nullptr);
    EXPECT_EQ(o.Store->Params.Size.Width, w);
    EXPECT_EQ(o.Store->Params.Size.Height, h);
    EXPECT_EQ(o.Store->Params.PixelFormat, c.Alpha ? pfA8R8G8B8() : pfR8G8B8());
    // WebP is made from YUV here: only its size and format are checked.
    if (c.Tolerance < 255) ExpectRamp(o.Store.get(), w, h, c.Alpha, c.Tolerance);
  }
}

TEST(FFMpegStillImage, HeicIccProfileExact) {
  const std::vector<uint8_t> icc = BuiltInProfileData(u"AdobeRGB");
  ASSERT_FALSE(icc.empty());
  const std::string file = stilltest::MakeHeif(heif_compression_HEVC, 16, 16, false, icc);
  ASSERT_FALSE(file.empty());
  auto s = MakeRef<TStringStream>(file);
  TRefPtr<TFFMpegStillImageDecoder> d = MakeRef<TFFMpegStillImageDecoder>();
  ASSERT_TRUE(d->Open(s.get(), u"p.heic"));
  // The embedded profile must come back byte for byte, here from the decoder and below from the
  // store's Data.
  EXPECT_EQ(d->IccProfile, icc);
  // Either backend may read HEIF, so the expected one follows the same switch instead of being
  // fixed.
  EXPECT_EQ(d->Backend, StillImagesUseFFmpegForHeif() ? TStillImageBackend::FFmpeg : TStillImageBackend::Heif);
  TOpened o = OpenByName(file, u"p.heic");
  ASSERT_TRUE(o.Store);
  ASSERT_NE(o.Store->Data, nullptr);
  EXPECT_EQ(o.Store->Data->Data, icc);
}

TEST(FFMpegStillImage, DeclinedFilesKeepThePosition) {
  std::string garbage(4096, '\0');
  // A fixed pattern that wraps at 256 and starts 7, 138, 13, so each run sees the same bytes.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 131 + 7);
  for (const char16_t* name : {u"g.heic", u"g.avif", u"g.tif", u"g.webp", u"g.psd"}) {
    auto s = MakeRef<TStringStream>("pre" + garbage);
    // Starting behind a three-byte prefix catches a loader that rewinds to 0 instead of to where
    // it began.
    s->SetPosition(3);
    TImageLoadCallback cb;
    EXPECT_EQ(LoadFFMpegImage(s.get(), name, false, cb), nullptr);
    EXPECT_EQ(s->GetPosition(), 3);
  }
  // A cut-off HEIC is declined as well.
  const std::string heic = stilltest::MakeHeif(heif_compression_HEVC, 16, 16, false);
  ASSERT_FALSE(heic.empty());
  auto cut = MakeRef<TStringStream>(heic.substr(0, 40));
  TImageLoadCallback cb;
  EXPECT_EQ(LoadFFMpegImage(cut.get(), u"c.heic", false, cb), nullptr);
  EXPECT_EQ(cut->GetPosition(), 0);
}

TEST(FFMpegStillImage, LevelZeroDecodesOnce) {
  TOpened o = OpenByName(stilltest::MakeHeif(heif_compression_HEVC, 24, 16, false), u"once.heic");
  ASSERT_TRUE(o.Store);
  auto* store = dynamic_cast<TFFMpegBitmapStore*>(o.Store.get());
  ASSERT_NE(store, nullptr);
  // The file is only opened so far: decoder and stream stay with the store until level 0 is first
  // asked for.
  EXPECT_TRUE(store->Decoder);
  TBitmap* first = o.Store->GetBitmap(0, nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  // The second request must return the same bitmap, with the count still at 1, and by then decoder
  // and stream are released.
  EXPECT_EQ(o.Store->GetBitmap(0, nullptr, nullptr), first);
  EXPECT_EQ(store->DecodeCount, 1);
  EXPECT_FALSE(store->Decoder);
  EXPECT_FALSE(store->Stream);
  // The stream the store held is the caller's again alone.
  EXPECT_EQ(o.Stream->RefCount(), 1);
  // Level 1 is requested after the decoder is gone, so it has to be made without going back to the
  // file.
  EXPECT_NE(o.Store->GetBitmap(1, nullptr, nullptr), nullptr);
}

TEST(FFMpegStillImage, Rotation) {
  using namespace heiftest;
  struct TCase {
    std::string File;
    int Degrees;
  };
  // The box counts quarter turns anticlockwise while the result is in clockwise degrees, so 1
  // gives 270 and 3 gives 90. Only the low two bits count: 0xFD & 3 is 1, again 270. Of two boxes
  // the first wins, and a file without one, or too short, gives 0.
  const TCase cases[] = {
      {File(Ispe() + Irot(0)), 0},        {File(Ispe() + Irot(1)), 270},   {File(Ispe() + Irot(2)), 180},
      {File(Ispe() + Irot(3)), 90},       {File(Ispe() + Irot(0xFD)), 270}, {File(Ispe()), 0},
      {File(Irot(3) + Irot(1)), 90},      {"short", 0},
  };
  for (const TCase& c : cases) {
    auto s = MakeRef<TStringStream>(c.File);
    // Position 5 for the longer files, but 0 for the five-byte "short", as 5 % 5 is 0; this keeps
    // the start inside the data.
    s->SetPosition(5 % static_cast<int64_t>(c.File.size()));
    const int64_t at = s->GetPosition();
    EXPECT_EQ(ReadHeifRotation(s.get()), c.Degrees);
    EXPECT_EQ(s->GetPosition(), at);
  }
  const std::string dir = testsupport::MakeTempDir("rot");
  testsupport::WriteFile(dir + "/r.heic", File(Irot(1)));
  // The same bytes under another extension: with true the name decides and the result is 0, with
  // false the content is read and gives 270. A file that does not exist gives 0.
  testsupport::WriteFile(dir + "/r.jpg", File(Irot(1)));
  EXPECT_EQ(ReadHeifFileRotation(Utf8ToUnicode(dir + "/r.heic"), true), 270);
  EXPECT_EQ(ReadHeifFileRotation(Utf8ToUnicode(dir + "/r.jpg"), true), 0);
  EXPECT_EQ(ReadHeifFileRotation(Utf8ToUnicode(dir + "/r.jpg"), false), 270);
  EXPECT_EQ(ReadHeifFileRotation(Utf8ToUnicode(dir + "/none.heic"), true), 0);
  EXPECT_TRUE(IsHeifOrAvifFileName(u"A.AVIF"));
  EXPECT_FALSE(IsHeifOrAvifFileName(u"a.png"));
}

TEST(FFMpegStillImage, ComposeChecksTheTarget) {
  const std::string file = stilltest::EncodeStill("tiff", AV_PIX_FMT_RGB24, 20, 10, false);
  ASSERT_FALSE(file.empty());
  auto s = MakeRef<TStringStream>(file);
  TRefPtr<TFFMpegStillImageDecoder> d = MakeRef<TFFMpegStillImageDecoder>();
  ASSERT_TRUE(d->Open(s.get(), u"t.tif"));
  EXPECT_EQ(d->Backend, TStillImageBackend::FFmpeg);
  ASSERT_TRUE(d->DecodeTiles());
  // One column too narrow for the 20 x 10 picture, so composing must refuse it rather than write
  // into it.
  auto wrong = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(19, 10, pfR8G8B8()));
  EXPECT_FALSE(d->ComposeInto(wrong.get()));
  auto right = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(20, 10, pfR8G8B8()));
  EXPECT_TRUE(d->ComposeInto(right.get()));
  EXPECT_EQ(right->Row8(0)[2], stilltest::Red(0, 20));
  // Pixels are stored blue, green, red, so red is byte 2 of each. The last pixel of the row starts
  // at 19 * 3 = 57 and its red, at byte 59, is 255.
  EXPECT_EQ(right->Row8(9)[19 * 3 + 2], stilltest::Red(19, 20));
  d->Close();
  // A closed decoder refuses to decode, and opening a null stream fails without a crash.
  EXPECT_FALSE(d->DecodeTiles());
  EXPECT_FALSE(d->Open(nullptr, u"t.tif"));
}
