// The pinned fonts of the text tests: DejaVu Sans (regular, bold, oblique),
// Liberation Sans and Droid Sans Fallback through a private fontconfig configuration, so that
// results never depend on the machine's font set; 96 dpi; the FreeType font
// services installed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/text/tqUnicode.h"
#include "imaging/tqColors.h"
#include "text/fonts/ftFontFaces.h"
#include "text/fonts/ftFontUtils.h"
#include "text/fonts/ftTextElement.h"

namespace fonttest {

inline const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const std::string kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
inline const std::string kDejaVuOblique = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf";
inline const std::string kDroid = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
inline const std::string kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

inline bool Exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// Pins the fonts for every test of a suite.
class PinnedFonts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const std::string& f : {kDejaVu, kDejaVuBold, kDejaVuOblique, kLiberation, kDroid})
      ASSERT_TRUE(Exists(f)) << f << " is missing (packages fonts-dejavu-core, fonts-liberation2, fonts-droid-fallback)";
    SetScreenDpi(96);
    ASSERT_TRUE(UsePrivateFontFiles({kDejaVu, kDejaVuBold, kDejaVuOblique, kLiberation, kDroid}));
    InstallFontServices();
  }
  static void TearDownTestSuite() {
    UsePrivateFontFiles({});
    SetScreenDpi(0);
  }
};

inline TFontParams Font(const String& name, float size, uint8_t style = 0, bool single = true) {
  TFontParams f;
  MakeFontParams(f, name, size, style, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), single);
  return f;
}

}  // namespace fonttest
