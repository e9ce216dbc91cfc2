// Test helper, not part of the product: writes a bitmap as a PNG so that a
// reviewer can look at what a test drew. The files go to the folder named by
// REELTUNE_TEST_PNG_DIR when it is set (so they outlive the test run), else
// into "png" below the test's own folder.
#pragma once

#include <png.h>

#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "imaging/tqBitmap.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

// Writes an RGBA PNG whose rows FillRow makes (Width * 4 bytes each).
inline bool WritePngFile(const std::string& path, int32_t Width, int32_t Height,
                         const std::function<void(int32_t y, uint8_t* rgba)>& FillRow) {
  if (Width < 1 || Height < 1) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  std::vector<uint8_t> row(static_cast<size_t>(Width) * 4);
  if (info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(Width), static_cast<png_uint_32>(Height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < Height; ++y) {
      FillRow(y, row.data());
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return ok;
}

// RGBA rows of a 24-bit or 32-bit bitmap ("R8G8B8" / "A8R8G8B8" layouts).
inline bool WritePng(TBitmap* B, const std::string& name) {
  if (!B || B->Width < 1 || B->Height < 1) return false;
  const int32_t bpp = B->BytesPerPixel();
  if (bpp != 3 && bpp != 4) return false;
  const char* env = std::getenv("REELTUNE_TEST_PNG_DIR");
  const std::string dir = env && *env ? std::string(env) : TempRoot() + "/png";
  ::mkdir(dir.c_str(), 0755);
  std::vector<uint32_t> px(static_cast<size_t>(B->Width));
  std::vector<TFColor> px24(static_cast<size_t>(B->Width));
  return WritePngFile(dir + "/" + name + ".png", B->Width, B->Height, [&](int32_t y, uint8_t* row) {
    if (bpp == 4) {
      B->ReadPixels32(px.data(), 0, 0, y, B->Width);
      for (int32_t x = 0; x < B->Width; ++x) {
        const uint32_t c = px[static_cast<size_t>(x)];
        uint8_t* d = &row[static_cast<size_t>(x) * 4];
        d[0] = static_cast<uint8_t>(c >> 16);
        d[1] = static_cast<uint8_t>(c >> 8);
        d[2] = static_cast<uint8_t>(c);
        d[3] = static_cast<uint8_t>(c >> 24);
      }
    } else {
      B->ReadPixels24(px24.data(), 0, 0, y, B->Width);
      for (int32_t x = 0; x < B->Width; ++x) {
        const TFColor& c = px24[static_cast<size_t>(x)];
        uint8_t* d = &row[static_cast<size_t>(x) * 4];
        d[0] = c.R;
        d[1] = c.G;
        d[2] = c.B;
        d[3] = 255;
      }
    }
  });
}

}  // namespace testsupport
