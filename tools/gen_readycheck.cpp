// Build-time generator of the encoder form's "ready" picture: a 64 x 64
// 32-bit BMP (bottom-up, straight alpha) of a green disc with a white check
// mark, edges smoothed by 4 x 4 supersampling. Drawn with arithmetic only.
//   gen_readycheck <path>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (i * 8) & 0xFF));
}
void Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

// Distance from p to the segment a-b.
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

std::string MakeBmp() {
  const int n = 64;
  std::string bmp = "BM";
  Put32(bmp, 54 + n * n * 4);
  Put32(bmp, 0);
  Put32(bmp, 54);
  Put32(bmp, 40);
  Put32(bmp, n);
  Put32(bmp, n);  // bottom-up
  Put16(bmp, 1);
  Put16(bmp, 32);
  Put32(bmp, 0);  // BI_RGB
  Put32(bmp, n * n * 4);
  Put32(bmp, 2835);
  Put32(bmp, 2835);
  Put32(bmp, 0);
  Put32(bmp, 0);
  for (int row = n - 1; row >= 0; --row) {
    for (int x = 0; x < n; ++x) {
      double disc = 0, check = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          const double px = x + (sx + 0.5) / 4, py = row + (sy + 0.5) / 4;
          if (std::hypot(px - 32, py - 32) <= 30) disc += 1.0 / 16;
          const double d = std::fmin(SegmentDistance(px, py, 18, 33, 28, 43), SegmentDistance(px, py, 28, 43, 47, 22));
          if (d <= 4) check += 1.0 / 16;
        }
      check = std::fmin(check, disc);
      // Green (46, 160, 67) under white.
      const double r = 46 + (255 - 46) * check, g = 160 + (255 - 160) * check, b = 67 + (255 - 67) * check;
      bmp.push_back(static_cast<char>(std::lround(b)));
      bmp.push_back(static_cast<char>(std::lround(g)));
      bmp.push_back(static_cast<char>(std::lround(r)));
      bmp.push_back(static_cast<char>(std::lround(255 * disc)));
    }
  }
  return bmp;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_readycheck <path>\n");
    return 2;
  }
  const std::string data = MakeBmp();
  FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok ? 0 : 1;
}
