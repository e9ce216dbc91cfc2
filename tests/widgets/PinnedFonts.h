// Text measured and drawn by the FreeType services on one pinned font file,
// so that sizes and pictures do not depend on the machine's fonts; the
// services are left as they were found.
#pragma once

#include <gtest/gtest.h>

#include "text/fonts/ftFontFaces.h"
#include "text/fonts/ftFontUtils.h"

namespace editfix {

class TPinnedFonts {
 public:
  TPinnedFonts() {
    HadFonts = FontUtils() != nullptr;
    EXPECT_TRUE(UsePrivateFontFiles({"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}));
    InstallFontUtils();
  }
  ~TPinnedFonts() {
    if (!HadFonts) SetFontUtils(nullptr);
    UsePrivateFontFiles({});
  }
  TPinnedFonts(const TPinnedFonts&) = delete;
  TPinnedFonts& operator=(const TPinnedFonts&) = delete;

 private:
  bool HadFonts = false;
};

}  // namespace editfix
