// Small pieces the styled-control tests share: a top control that hands its
// tree a given TControlStyles, counters of a control's clicks and changes,
// a surface that records the fills and images drawn on it, a store of the
// built-in styles text and a small picture with soft edges.
#pragma once

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "controls/tqFrameControlStyles.h"
#include "controls/tqFrameControls.h"
#include "core/io/zqFileStream.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqImage.h"
#include "imaging/tqPixelFormat.h"

namespace framefix {

class TStyledTop : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
  TControlStyles* Styles = nullptr;
  TControlStyles* GetStyles() override { return Styles; }
};

class TClickCounter : public TEventHandler {
 public:
  int32_t Clicks = 0;
  void HandleEvent(TRefObject*, uint32_t Id, int64_t) override { Clicks += Id == tqFrameControls::fcClick; }
};

// Records the fills and images a paint draws and where; draws nothing.
class TImageRecordingSurface : public TDrawSurfaceEx {
 public:
  struct TDraw {
    TImage* Image;
    TRect Clip;
    int32_t X, Y;
  };
  std::vector<TDraw> Images;
  std::vector<std::pair<TRect, TFColorA>> Fills;
  bool RectVisible(const TRect&) override { return true; }
  void FillRect(const TRect& R, TFColorA C) override { Fills.emplace_back(R, C); }
  void DrawText(TTextElement*, const TPoint&, const TRect&) override {}
  void DrawImage(TImage* I, const TRect& C, int32_t X, int32_t Y) override { Images.push_back({I, C, X, Y}); }
  void DrawImageEx(TImage*, const TRect&, tqDrawSurface::TImageDrawParams&) override {}
};

// Counts a control's change events (event 1).
class TChangeCounter : public TEventHandler {
 public:
  int32_t Changes = 0;
  void HandleEvent(TRefObject*, uint32_t Id, int64_t) override { Changes += Id == tqFrameControls::fcChanged; }
};

// A store of the built-in styles text of its own (not the process's, which
// tests further on expect to find as they left it).
inline TRefPtr<TStylesStore> BuiltInStore(int32_t Theme) {
  TRefPtr<TStream> stream = TRefPtr<TStream>::Adopt(OpenStreamByName(kBuiltInStylesName));
  return MakeRef<TStylesStore>(stream.get(), Theme == stDarkTheme ? u"darkcolors" : u"lightcolors");
}

// A 32 x 32 picture: a disc shaded from orange to blue with a soft edge, on
// transparency (straight alpha, as "A8R8G8B8" holds it).
inline TImage* DiscImage() {
  auto* b = new TDirectBitmap(32, 32, pfA8R8G8B8());
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      const double d = std::hypot(x + 0.5 - 16, y + 0.5 - 16);
      const auto a = static_cast<uint32_t>(std::clamp((15.5 - d) * 128.0, 0.0, 255.0));
      b->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)] =
          a << 24 | static_cast<uint32_t>(255 - x * 6) << 16 | 128u << 8 | static_cast<uint32_t>(60 + y * 6);
    }
  return CreateImageFromBitmap(b, true, String());
}

}  // namespace framefix
