// Test helper, not part of the product: compares a picture a test drew with
// a committed PNG under tests/<library>/golden/, channel by channel within a
// tolerance. A golden that does not exist yet is written from the picture,
// reported, and the test is skipped: the developer looks at the new file
// and commits it. The test program names its golden folder with the
// definition REELTUNE_GOLDEN_DIR (reeltune_golden_images in
// tests/CMakeLists.txt).
//
// Pictures are rows of 0x00RRGGBB, as HostReadPixels gives them: the
// headless back buffer of a drawn form (ReadBackBuffer) or the window read
// back from the X server.
#pragma once

#include <png.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "surfaces/tqDrawForm.h"
#include "tests/support/PngDump.h"

namespace testsupport {

struct TPicture {
  int32_t Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;  // 0x00RRGGBB, rows top down
};

// The software back buffer of a drawn form (empty without one).
inline TPicture ReadBackBuffer(TDrawForm* Form) {
  TPicture p;
  auto* drawer = Form && Form->Surface ? dynamic_cast<TSysDevDrawer*>(Form->Surface->Drawer) : nullptr;
  TSysBitmap* b = drawer ? drawer->BackBuffer : nullptr;
  if (!b || b->Width < 1 || b->Height < 1) return p;
  p.Width = b->Width;
  p.Height = b->Height;
  p.Pixels.resize(static_cast<size_t>(p.Width) * p.Height);
  std::vector<TFColor> row(static_cast<size_t>(p.Width));
  for (int32_t y = 0; y < p.Height; ++y) {
    b->ReadPixels24(row.data(), 0, 0, y, p.Width);
    for (int32_t x = 0; x < p.Width; ++x) {
      const TFColor& c = row[static_cast<size_t>(x)];
      p.Pixels[static_cast<size_t>(y) * p.Width + x] = uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | c.B;
    }
  }
  return p;
}

inline bool ReadPngFile(const std::string& Path, TPicture& Out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, Path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  Out.Width = static_cast<int32_t>(image.width);
  Out.Height = static_cast<int32_t>(image.height);
  Out.Pixels.resize(static_cast<size_t>(Out.Width) * Out.Height);
  for (size_t i = 0; i < Out.Pixels.size(); ++i)
    Out.Pixels[i] = uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
  return true;
}

inline bool WritePicture(const std::string& Path, const TPicture& P) {
  return WritePngFile(Path, P.Width, P.Height, [&](int32_t y, uint8_t* row) {
    for (int32_t x = 0; x < P.Width; ++x) {
      const uint32_t c = P.Pixels[static_cast<size_t>(y) * P.Width + x];
      row[x * 4] = uint8_t(c >> 16);
      row[x * 4 + 1] = uint8_t(c >> 8);
      row[x * 4 + 2] = uint8_t(c);
      row[x * 4 + 3] = 255;
    }
  });
}

enum class TGoldenOutcome { Match, Differs, Written, Unreadable };

struct TGoldenResult {
  TGoldenOutcome Outcome = TGoldenOutcome::Differs;
  std::string Path;
  std::string Message;  // where and how much it differs, or what was written
};

// Compares with "<golden folder>/<Name>.png". On a difference the picture is
// also written beside the test's files (see PngDump) for a look.
inline TGoldenResult CompareWithGolden(const std::string& Name, const TPicture& Picture, int Tolerance) {
  TGoldenResult r;
#ifdef REELTUNE_GOLDEN_DIR
  r.Path = std::string(REELTUNE_GOLDEN_DIR) + "/" + Name + ".png";
#else
  r.Path = TempRoot() + "/" + Name + ".png";
#endif
  TPicture golden;
  if (!FileExists(r.Path)) {
    ::mkdir(r.Path.substr(0, r.Path.rfind('/')).c_str(), 0755);
    r.Outcome = WritePicture(r.Path, Picture) ? TGoldenOutcome::Written : TGoldenOutcome::Unreadable;
    r.Message = "no golden yet: wrote " + r.Path + "; look at it and commit it";
    return r;
  }
  if (!ReadPngFile(r.Path, golden)) {
    r.Outcome = TGoldenOutcome::Unreadable;
    r.Message = "the golden " + r.Path + " does not read as a PNG";
    return r;
  }
  if (golden.Width != Picture.Width || golden.Height != Picture.Height) {
    r.Message = "size " + std::to_string(Picture.Width) + "x" + std::to_string(Picture.Height) + ", golden " +
                std::to_string(golden.Width) + "x" + std::to_string(golden.Height);
  } else {
    int64_t off = 0;
    int worst = 0;
    size_t first = 0;
    for (size_t i = 0; i < golden.Pixels.size(); ++i) {
      int d = 0;
      for (int shift : {16, 8, 0})
        d = std::max(d, std::abs(int((golden.Pixels[i] >> shift) & 255) - int((Picture.Pixels[i] >> shift) & 255)));
      if (d > Tolerance) {
        if (off++ == 0) first = i;
        worst = std::max(worst, d);
      }
    }
    if (off == 0) {
      r.Outcome = TGoldenOutcome::Match;
      return r;
    }
    char where[160];
    std::snprintf(where, sizeof where, "%lld pixels beyond %d, worst %d, first at (%d, %d): %06X, golden %06X",
                  static_cast<long long>(off), Tolerance, worst, int(first % golden.Width), int(first / golden.Width),
                  Picture.Pixels[first], golden.Pixels[first]);
    r.Message = where;
  }
  const char* env = std::getenv("REELTUNE_TEST_PNG_DIR");
  const std::string dir = env && *env ? std::string(env) : TempRoot() + "/png";
  ::mkdir(dir.c_str(), 0755);
  const std::string mine = dir + "/" + Name + ".actual.png";
  if (WritePicture(mine, Picture)) r.Message += "; drawn: " + mine;
  return r;
}

}  // namespace testsupport

// Fails, passes or (for a golden just written) skips the current test.
#define EXPECT_MATCHES_GOLDEN(Name, Picture, Tolerance)                                  \
  do {                                                                                   \
    const auto golden_ = testsupport::CompareWithGolden(Name, Picture, Tolerance);      \
    if (golden_.Outcome == testsupport::TGoldenOutcome::Written) GTEST_SKIP() << golden_.Message; \
    EXPECT_EQ(testsupport::TGoldenOutcome::Match, golden_.Outcome) << Name << ": " << golden_.Message; \
  } while (0)
