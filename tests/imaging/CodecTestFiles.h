// Image files made by the codec tests: JPEGs written with libjpeg, the sRGB
// profile of Little CMS, BMP files, raw deflate, graphics containers and PNG
// headers. Everything is built in memory at test time.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>
#include <zlib.h>

namespace codectest {

using Bytes = std::vector<uint8_t>;

// The length comes from the iterators, so zero bytes inside the data are kept.
inline std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// ---- JPEG ----

struct TJpegSpec {
  TJpegSpec(int W = 64, int H = 48, int C = 3, bool P = false, int Q = 90)
      : Width(W), Height(H), Components(C), Progressive(P), Quality(Q) {}
  int Width = 64, Height = 48;
  int Components = 3;  // 1 grey, 3 colour, 4 CMYK
  bool Progressive = false;
  int Quality = 90;
  std::vector<Bytes> App2;  // raw APP2 payloads, in order
};

// A smooth picture with some detail, like a photograph; Components bytes a
// pixel (RGB order for 3).
inline Bytes PhotoPixels(int W, int H, int Components) {
  // Widening W first makes the whole product size_t arithmetic, not int.
  Bytes p(size_t(W) * H * Components);
  uint32_t seed = 12345;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // A fixed seed and unsigned wrap-around give the same picture on every run, so results can
      // be compared between calls.
      seed = seed * 1103515245u + 12345u;
      // Four bits of the state give -8 to 7, one value shared by all channels of the pixel.
      const int noise = int((seed >> 16) & 15) - 8;
      for (int c = 0; c < Components; ++c) {
        // Channel 0 rises from left to right, channel 1 from top to bottom, and the others form a
        // 16-pixel checkerboard of 60 and 180. The tests on W and H avoid dividing by zero in an
        // image one pixel wide or high.
        int v = (c == 0 ? x * 255 / (W > 1 ? W - 1 : 1)
                 : c == 1 ? y * 255 / (H > 1 ? H - 1 : 1)
                          : ((x / 16 + y / 16) % 2) * 120 + 60) +
                noise;
        if (Components == 4 && c == 3) v = 40 + noise;
        // Limiting has to come before the cast: 255 + 7 = 262 would otherwise wrap to 6.
        p[(size_t(y) * W + x) * Components + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  return p;
}

// Pixels must hold Width * Height * Components bytes without row padding, top row first. The
// standard libjpeg error handler ends the process on a fatal error, so no return code is checked
// here.
inline Bytes WriteJpeg(const TJpegSpec& Spec, const Bytes& Pixels) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error handler has to be in place before the create call, which may already report through
  // it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  // Given a null buffer, libjpeg allocates one and enlarges it as needed; it is released with free
  // below.
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = JDIMENSION(Spec.Width);
  c.image_height = JDIMENSION(Spec.Height);
  c.input_components = Spec.Components;
  c.in_color_space = Spec.Components == 1 ? JCS_GRAYSCALE : Spec.Components == 4 ? JCS_CMYK : JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. Quality and progression come
  // afterwards because this call would overwrite them.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, Spec.Quality, TRUE);
  if (Spec.Progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  // libjpeg takes extra markers only between the start of compression and the first scanline.
  for (const Bytes& a : Spec.App2) jpeg_write_marker(&c, JPEG_APP0 + 2, a.data(), unsigned(a.size()));
  const size_t stride = size_t(Spec.Width) * Spec.Components;
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(Pixels.data() + c.next_scanline * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  // The pointer and size are final only after jpeg_finish_compress, and the bytes are copied
  // before the buffer is freed.
  Bytes file(out, out + outSize);
  jpeg_destroy_compress(&c);
  free(out);
  return file;
}

inline Bytes MakeJpeg(const TJpegSpec& Spec) { return WriteJpeg(Spec, PhotoPixels(Spec.Width, Spec.Height, Spec.Components)); }

// An APP2 payload: "ICC_PROFILE\0", sequence number, count, profile bytes.
inline Bytes IccSegment(const Bytes& Profile, int Sequence = 1, int Count = 1) {
  // Sequence counts from 1, and the pieces of a split profile share one Count. These 14 bytes
  // count towards the 65533 a JPEG marker can carry, leaving at most 65519 for the profile.
  Bytes s = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, uint8_t(Sequence), uint8_t(Count)};
  s.insert(s.end(), Profile.begin(), Profile.end());
  return s;
}

inline Bytes SrgbProfile() {
  cmsHPROFILE p = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  // The first call, without a buffer, only reports the size; the second fills the buffer.
  cmsSaveProfileToMem(p, nullptr, &size);
  Bytes b(size);
  cmsSaveProfileToMem(p, b.data(), &size);
  cmsCloseProfile(p);
  return b;
}

// Offset of the first marker 0xFF Marker at or after From; npos if none.
inline size_t FindMarker(const Bytes& F, uint8_t Marker, size_t From = 2) {
  // Starting at 2 skips the start-of-image marker. This is a plain byte scan that does not follow
  // segment lengths, so a matching pair inside a payload counts too.
  for (size_t i = From; i + 1 < F.size(); ++i)
    if (F[i] == 0xFF && F[i + 1] == Marker) return i;
  return std::string::npos;
}

struct TPlainImage {
  int Width = 0, Height = 0, Components = 0;
  Bytes Pixels;  // top row first
};

// The file decoded directly with libjpeg.
inline TPlainImage PlainDecode(const Bytes& F, J_DCT_METHOD Dct, J_COLOR_SPACE Out, unsigned ScaleDenom = 1) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  // libjpeg reads straight from F without copying it, so F has to stay alive until the decoder is
  // destroyed.
  jpeg_mem_src(&d, F.data(), (unsigned long)F.size());
  jpeg_read_header(&d, TRUE);
  // These settings go between the two calls: reading the header resets them to defaults, and
  // starting the decoder fixes the output size from them. A 64 x 48 file with ScaleDenom 2 comes
  // out as 32 x 24.
  d.dct_method = Dct;
  d.out_color_space = Out;
  d.scale_num = 1;
  d.scale_denom = ScaleDenom;
  jpeg_start_decompress(&d);
  TPlainImage img{int(d.output_width), int(d.output_height), d.output_components, {}};
  img.Pixels.resize(size_t(img.Width) * img.Height * img.Components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = img.Pixels.data() + size_t(d.output_scanline) * img.Width * img.Components;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return img;
}

// ---- BMP ----

inline void PutLe16(Bytes& B, uint32_t V) {
  // Low byte first, and bits above 16 are dropped: 0x4D42 is stored as 42 4D, the letters BM.
  B.push_back(uint8_t(V));
  B.push_back(uint8_t(V >> 8));
}
inline void PutLe32(Bytes& B, uint32_t V) {
  PutLe16(B, V & 0xFFFF);
  PutLe16(B, V >> 16);
}

// Pixel(x, y) gives 0xAARRGGBB; Height < 0 writes a top-down file. 24 or 32
// bits.
template <class PixelFunc>
Bytes MakeBmp(int W, int H, int Bits, PixelFunc Pixel) {
  const int rows = H < 0 ? -H : H;
  // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits need 9 bytes, and (72 + 31) / 32
  // * 4 gives 12.
  const int stride = ((W * Bits + 31) / 32) * 4;
  Bytes b;
  PutLe16(b, 0x4D42);
  // The pixels start at 54, after a 14-byte file header and a 40-byte info header.
  PutLe32(b, uint32_t(54 + stride * rows));
  PutLe32(b, 0);
  PutLe32(b, 54);
  PutLe32(b, 40);
  PutLe32(b, uint32_t(W));
  PutLe32(b, uint32_t(H));
  PutLe16(b, 1);
  PutLe16(b, uint16_t(Bits));
  PutLe32(b, 0);
  PutLe32(b, uint32_t(stride * rows));
  PutLe32(b, 2835);
  PutLe32(b, 2835);
  PutLe32(b, 0);
  PutLe32(b, 0);
  for (int r = 0; r < rows; ++r) {
    // A positive height stores the bottom row first, so r = 0 asks for y = rows - 1. Pixel is
    // given y counted from the top in both cases.
    const int y = H > 0 ? rows - 1 - r : r;
    size_t start = b.size();
    for (int x = 0; x < W; ++x) {
      const uint32_t p = Pixel(x, y);
      b.push_back(uint8_t(p));
      b.push_back(uint8_t(p >> 8));
      b.push_back(uint8_t(p >> 16));
      if (Bits == 32) b.push_back(uint8_t(p >> 24));
    }
    while (b.size() - start < size_t(stride)) b.push_back(0);
  }
  return b;
}

// ---- deflate and the container ----

inline Bytes RawDeflate(const Bytes& In) {
  z_stream z{};
  // Negative window bits select raw deflate, without the zlib header and checksum.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, uLong(In.size())) + 16);
  z.next_in = const_cast<Bytef*>(In.data());
  z.avail_in = uInt(In.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  // The output has room for the worst case, so one call must finish the stream; anything else is
  // an error.
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline void PutText(Bytes& B, const std::string& T) {
  // The length is a 16-bit byte count, so T may hold at most 65535 bytes.
  PutLe16(B, uint16_t(T.size()));
  B.insert(B.end(), T.begin(), T.end());
}

using TFields = std::vector<std::pair<std::string, std::string>>;

// Writes the four magic bytes, the number of fields, each key and value with its length, then the
// payload. The payload has no length of its own and runs to the end.
inline Bytes MakeContainer(const TFields& Fields, const Bytes& Payload) {
  Bytes b = {'T', 'Q', 'G', 'F'};
  PutLe16(b, uint16_t(Fields.size()));
  for (const auto& [k, v] : Fields) {
    PutText(b, k);
    PutText(b, v);
  }
  b.insert(b.end(), Payload.begin(), Payload.end());
  return b;
}

inline TFields StandardFields(int W, int H) {
  return {{"File", "picture.bmp"}, {"Width", std::to_string(W)}, {"Height", std::to_string(H)}, {"OriginalSize", "1234"}};
}

// ---- PNG ----

inline uint32_t Crc(const uint8_t* P, size_t N) { return uint32_t(crc32(0, P, uInt(N))); }

inline void PutBe32(Bytes& B, uint32_t V) {
  for (int s = 24; s >= 0; s -= 8) B.push_back(uint8_t(V >> s));
}

inline void PutChunk(Bytes& B, const char* Type, const Bytes& Data) {
  PutBe32(B, uint32_t(Data.size()));
  // The checksum covers the type and the data but not the length, so start is taken after the
  // length is written.
  const size_t start = B.size();
  B.insert(B.end(), Type, Type + 4);
  B.insert(B.end(), Data.begin(), Data.end());
  PutBe32(B, Crc(B.data() + start, B.size() - start));
}

// Signature and header chunk only (enough for the size readers), or a whole
// 8-bit RGB image of one grey value when Complete is set.
inline Bytes MakePng(uint32_t W, uint32_t H, bool Complete = false) {
  Bytes b = {137, 80, 78, 71, 13, 10, 26, 10};
  Bytes ihdr;
  PutBe32(ihdr, W);
  PutBe32(ihdr, H);
  // Bit depth 8, colour type 2 (RGB), then the standard compression and filter methods and no
  // interlacing.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  PutChunk(b, "IHDR", ihdr);
  if (Complete) {
    Bytes raw;
    for (uint32_t y = 0; y < H; ++y) {
      // Every PNG row begins with its filter type, 0 for none, so a row takes 1 + 3 * W bytes.
      raw.push_back(0);
      for (uint32_t x = 0; x < W * 3; ++x) raw.push_back(128);
    }
    uLongf n = compressBound(uLong(raw.size()));
    Bytes z(n);
    // n goes in as the capacity and comes back as the bytes used. PNG wants the zlib wrapper that
    // compress adds, so RawDeflate would not do here.
    compress(z.data(), &n, raw.data(), uLong(raw.size()));
    z.resize(n);
    PutChunk(b, "IDAT", z);
    PutChunk(b, "IEND", {});
  }
  return b;
}

}  // namespace codectest

#include "core/io/tqStream.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"

namespace codectest {

// Installs itself as the debug log and keeps its lines until destroyed.
class TLogCapture {
 public:
  TLogCapture() {
    TLog* log = new TLog();
    // The callback holds this object's address, which is why copying is deleted and the object
    // must stay in place while installed.
    log->Output = [this](const String& s) { Lines.push_back(UnicodeToUtf8(s)); };
    SetDebugLog(log);
  }
  // The default log is put back while Lines still exists, since members are destroyed after this
  // body. An earlier custom log is not restored.
  ~TLogCapture() { SetDefaultDebugLog(); }
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;
  // Counts lines, not occurrences: a line that contains Text twice adds 1.
  int Count(const std::string& Text) const {
    int n = 0;
    for (const std::string& l : Lines) n += l.find(Text) != std::string::npos;
    return n;
  }
  std::vector<std::string> Lines;
};

// The stream is left at the first byte of B, behind Prefix filler bytes, so a reader that assumes
// its data begins at position 0 is caught.
inline TRefPtr<TMemoryStream> StreamOf(const Bytes& B, size_t Prefix = 0) {
  TRefPtr<TMemoryStream> s = MakeRef<TMemoryStream>();
  Bytes all(Prefix, 0x55);
  all.insert(all.end(), B.begin(), B.end());
  if (!all.empty()) s->Write(all.data(), int32_t(all.size()), int32_t(all.size()));
  s->SetPosition(int64_t(Prefix));
  return s;
}

}  // namespace codectest
