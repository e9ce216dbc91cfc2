// Pinned fonts for the surface tests: DejaVu Sans and Liberation Sans (the
// metric twin of "Arial", regular and bold) through a private fontconfig
// configuration at 96 dpi, with the FreeType font services installed; and
// pictures kept for review.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <limits.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "text/fonts/ftFontFaces.h"
#include "text/fonts/ftFontUtils.h"
#include "text/fonts/ftTextElement.h"

namespace surfacetest {

inline const char* const kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
};

inline void PinFonts() {
  std::vector<std::string> files;
  for (const char* f : kFontFiles) {
    ASSERT_EQ(access(f, R_OK), 0) << f << " is missing (packages fonts-dejavu-core, fonts-liberation2)";
    files.push_back(f);
  }
  SetScreenDpi(96);
  ASSERT_TRUE(UsePrivateFontFiles(files));
  InstallFontServices();
}

inline void UnpinFonts() {
  UsePrivateFontFiles({});
  SetScreenDpi(0);
}

// Keeps pixels (blue | green << 8 | red << 16) as a BMP file in
// "screenshots" next to the test program, for review; answers the path.
inline std::string SaveReviewBmp(const std::vector<uint32_t>& Px, int32_t W, int32_t H, const std::string& Name) {
  char exe[PATH_MAX] = {0};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = n > 0 ? std::string(exe, size_t(n)) : std::string(".");
  dir = dir.substr(0, dir.rfind('/')) + "/screenshots";
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/" + Name;
  const uint32_t stride = (uint32_t(W) * 3 + 3u) & ~3u;
  const uint32_t size = 54 + stride * uint32_t(H);
  std::vector<uint8_t> b(size, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(W));
  put32(22, uint32_t(H));
  b[26] = 1;
  b[28] = 24;
  put32(34, stride * uint32_t(H));
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const uint32_t p = Px[size_t(y) * size_t(W) + size_t(x)];
      uint8_t* o = &b[54 + size_t(H - 1 - y) * stride + size_t(x) * 3];
      o[0] = uint8_t(p);
      o[1] = uint8_t(p >> 8);
      o[2] = uint8_t(p >> 16);
    }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return path;
}

}  // namespace surfacetest
