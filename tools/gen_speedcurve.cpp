// Build-time generator of the project converter's speed-curve table: a
// 101 x 101 24-bit BMP (bottom-up rows, each padded to 304 bytes; 30,758
// bytes in all). Row r stands for the ease parameter a = r / 100 and column
// c for b = c / 100; the pixel's red byte is p = round(255 a) and its green
// byte q = round(255 (1 - b)), blue is 0. The converter makes the easing
// curve with the control points (p / 255, 0) and (1 - q / 255, 1).
//   gen_speedcurve <path>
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

std::string MakeBmp() {
  const int n = 101;
  const int stride = (n * 3 + 3) / 4 * 4;
  std::string bmp = "BM";
  Put32(bmp, 54 + stride * n);
  Put32(bmp, 0);
  Put32(bmp, 54);
  Put32(bmp, 40);
  Put32(bmp, n);
  Put32(bmp, n);  // bottom-up
  Put16(bmp, 1);
  Put16(bmp, 24);
  Put32(bmp, 0);  // BI_RGB
  Put32(bmp, stride * n);
  Put32(bmp, 2835);
  Put32(bmp, 2835);
  Put32(bmp, 0);
  Put32(bmp, 0);
  for (int row = n - 1; row >= 0; --row) {
    const int p = static_cast<int>(std::lround(255.0 * row / 100.0));
    for (int column = 0; column < n; ++column) {
      const int q = static_cast<int>(std::lround(255.0 * (1.0 - column / 100.0)));
      bmp.push_back(0);                       // blue
      bmp.push_back(static_cast<char>(q));    // green
      bmp.push_back(static_cast<char>(p));    // red
    }
    for (int pad = n * 3; pad < stride; ++pad) bmp.push_back(0);
  }
  return bmp;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_speedcurve <path>\n");
    return 2;
  }
  const std::string bmp = MakeBmp();
  FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  const bool ok = std::fwrite(bmp.data(), 1, bmp.size(), f) == bmp.size();
  if (std::fclose(f) != 0 || !ok) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
