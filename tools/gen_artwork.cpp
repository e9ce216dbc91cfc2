// Build-time generator of the imaging artwork that the program embeds in its
// resource table:
//   gen_artwork png <path>  the 256 x 256 RGBA picture (colour type 6, not
//                           interlaced, with pHYs, iCCP and cHRM chunks)
//   gen_artwork bmp <path>  the 58 x 187 film-strip sprocket image, a 32-bit
//                           opaque BMP with one column of holes in each half
//   gen_artwork ico <path>  the program's icon: a 32 x 32 film reel (a disc
//                           with five holes, soft-edged alpha), one 32-bit
//                           entry of an ICO file
// Both are drawn here, with nothing but arithmetic.
#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Put32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (i * 8) & 0xFF));
}
void Put32LE(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (i * 8) & 0xFF));
}
void Put16LE(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

void Chunk(std::string& png, const char* name, const std::string& data) {
  Put32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(name, 4) + data;
  png += body;
  Put32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

std::string Deflate(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 9) != Z_OK)
    return std::string();
  out.resize(size);
  return out;
}

// Coverage of a disc of radius r at (cx, cy) for the pixel centre (x, y).
double Disc(double x, double y, double cx, double cy, double r) {
  return std::clamp(r - std::hypot(x - cx, y - cy) + 0.5, 0.0, 1.0);
}

// Coverage of a rounded rectangle.
double RoundRect(double x, double y, double l, double t, double r, double b, double radius) {
  const double qx = std::max({l + radius - x, x - (r - radius), 0.0});
  const double qy = std::max({t + radius - y, y - (b - radius), 0.0});
  const double d = std::hypot(qx, qy) - radius;
  const double inside = std::min({x - l, r - x, y - t, b - y});
  if (qx == 0 && qy == 0) return std::clamp(inside + 0.5, 0.0, 1.0);
  return std::clamp(0.5 - d, 0.0, 1.0);
}

// A tile with a blue-to-violet gradient and a white double note.
std::string MakePng() {
  const int w = 256, h = 256;
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);  // filter: none
    for (int x = 0; x < w; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const double tile = RoundRect(px, py, 8, 8, 248, 248, 40);
      const double t = (px + py) / 512.0;
      double r = 40 + 120 * t, g = 90 - 40 * t, b = 200 + 40 * t;
      // The note: two heads, two stems and a beam.
      double note = std::max(Disc(px, py, 92, 178, 24), Disc(px, py, 172, 158, 24));
      note = std::max(note, RoundRect(px, py, 104, 70, 116, 180, 3));
      note = std::max(note, RoundRect(px, py, 184, 50, 196, 160, 3));
      double beam = 0;
      if (px >= 104 && px <= 196) {
        const double top = 70 - (px - 104) * 20.0 / 92.0;
        beam = std::clamp(std::min(py - top, top + 26 - py) + 0.5, 0.0, 1.0);
      }
      note = std::max(note, beam);
      r = r + (255 - r) * note;
      g = g + (255 - g) * note;
      b = b + (255 - b) * note;
      raw.push_back(static_cast<char>(std::lround(r)));
      raw.push_back(static_cast<char>(std::lround(g)));
      raw.push_back(static_cast<char>(std::lround(b)));
      raw.push_back(static_cast<char>(std::lround(255 * tile)));
    }
  }
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  Put32(ihdr, w);
  Put32(ihdr, h);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  Chunk(png, "IHDR", ihdr);
  std::string phys;
  Put32(phys, 3780);  // 96 dpi
  Put32(phys, 3780);
  phys.push_back(1);
  Chunk(png, "pHYs", phys);
  // The sRGB profile of Little CMS, compressed.
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::string icc(size, '\0');
  cmsSaveProfileToMem(profile, icc.data(), &size);
  cmsCloseProfile(profile);
  Chunk(png, "iCCP", std::string("sRGB\0\0", 6) + Deflate(icc));
  std::string chrm;
  for (uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) Put32(chrm, v);
  Chunk(png, "cHRM", chrm);
  Chunk(png, "IDAT", Deflate(raw));
  Chunk(png, "IEND", std::string());
  return png;
}

// Dark film with rounded light holes, one column in each half.
std::string MakeBmp() {
  const int w = 58, h = 187;
  std::string bmp = "BM";
  const uint32_t imageSize = static_cast<uint32_t>(w * h * 4);
  Put32LE(bmp, 14 + 40 + imageSize);
  Put32LE(bmp, 0);
  Put32LE(bmp, 14 + 40);
  Put32LE(bmp, 40);
  Put32LE(bmp, w);
  Put32LE(bmp, h);  // bottom-up
  Put16LE(bmp, 1);
  Put16LE(bmp, 32);
  Put32LE(bmp, 0);
  Put32LE(bmp, imageSize);
  Put32LE(bmp, 3780);
  Put32LE(bmp, 3780);
  Put32LE(bmp, 0);
  Put32LE(bmp, 0);
  const double pitch = 187.0 / 6.0;
  for (int row = h - 1; row >= 0; --row) {
    for (int x = 0; x < w; ++x) {
      const double px = x + 0.5, py = row + 0.5;
      const int half = x < w / 2 ? 0 : 1;
      const double cx = half == 0 ? 14.5 : 43.5;
      const double k = std::floor(py / pitch);
      const double cy = (k + 0.5) * pitch;
      const double hole = RoundRect(px, py, cx - 7, cy - 9, cx + 7, cy + 9, 3);
      // A faint edge line between film and picture.
      const bool edge = (half == 0 && x == w / 2 - 2) || (half == 1 && x == w / 2 + 1);
      const double film = edge ? 52 : 24;
      const uint8_t v = static_cast<uint8_t>(std::lround(film + (236 - film) * hole));
      bmp.push_back(static_cast<char>(v));
      bmp.push_back(static_cast<char>(v));
      bmp.push_back(static_cast<char>(v));
      bmp.push_back(0);  // readers take an all-zero alpha as opaque
    }
  }
  return bmp;
}

// A film reel on a transparent ground: a blue disc with five round holes
// and a hub, its edges antialiased through the alpha.
std::string MakeIco() {
  const int n = 32;
  std::string ico;
  Put16LE(ico, 0);
  Put16LE(ico, 1);  // an icon, not a cursor
  Put16LE(ico, 1);
  const uint32_t dibSize = 40 + n * n * 4 + n * 4;  // pixels and the AND mask
  ico.push_back(static_cast<char>(n));
  ico.push_back(static_cast<char>(n));
  ico.push_back(0);
  ico.push_back(0);
  Put16LE(ico, 1);
  Put16LE(ico, 32);
  Put32LE(ico, dibSize);
  Put32LE(ico, 6 + 16);
  Put32LE(ico, 40);
  Put32LE(ico, n);
  Put32LE(ico, 2 * n);  // colour and mask stacked
  Put16LE(ico, 1);
  Put16LE(ico, 32);
  for (int i = 0; i < 6; ++i) Put32LE(ico, 0);
  auto cover = [](double d) { return std::clamp(0.5 - d, 0.0, 1.0); };  // d: signed distance to the edge
  for (int row = n - 1; row >= 0; --row) {
    for (int x = 0; x < n; ++x) {
      const double px = x + 0.5 - n / 2.0, py = row + 0.5 - n / 2.0;
      double a = cover(std::hypot(px, py) - 15.0);
      for (int k = 0; k < 5; ++k) {
        const double t = k * 2.0 * 3.14159265358979 / 5.0;
        a *= 1.0 - cover(std::hypot(px - 8.5 * std::sin(t), py + 8.5 * std::cos(t)) - 4.0);
      }
      a *= 1.0 - cover(std::hypot(px, py) - 1.5);
      const uint8_t alpha = static_cast<uint8_t>(std::lround(255 * a));
      ico.push_back(static_cast<char>(200));  // blue
      ico.push_back(static_cast<char>(120));  // green
      ico.push_back(static_cast<char>(40));   // red
      ico.push_back(static_cast<char>(alpha));
    }
  }
  ico.append(size_t(n) * 4, '\0');  // the mask: all shown, the alpha decides
  return ico;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gen_artwork png|bmp|ico <path>\n");
    return 2;
  }
  const std::string kind = argv[1];
  const std::string data = kind == "png" ? MakePng() : kind == "bmp" ? MakeBmp() : kind == "ico" ? MakeIco() : std::string();
  if (data.empty()) return 1;
  FILE* f = std::fopen(argv[2], "wb");
  if (!f) return 1;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok ? 0 : 1;
}
