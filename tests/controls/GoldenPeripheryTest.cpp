// The toolkit's framing and media controls drawn on a drawing frame form in
// the light and the dark theme at 96 and 144 dpi, headless and on a private
// X server, against the same golden pictures: a sunken and a raised border
// round two panels, a flat separator line, a bevel fitted round its child, a
// nine-patch box stretched over two sizes, a row of media buttons (plain,
// hot with the hover effect, pressed, disabled, and one of the small strip)
// and a position tracker with its track and thumb.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "controls/tqControlStyles.h"
#include "controls/tqDrawFrameForm.h"
#include "controls/tqFrameBorder.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqFrameMediaControls.h"
#include "controls/tqNinePatchUtils.h"
#include "controls/tqStdBevel.h"
#include "imaging/codecs/SysImageCodecs.h"
#include "surfaces/hostDrawForm.h"
#include "tests/controls/GoldenWindow.h"
#include "tests/controls/TextFixtures.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/XvfbServer.h"

namespace {

class TThemedTop : public framefix::TThemedControl {
 public:
  using TThemedControl::TThemedControl;
  void Paint(TDrawSurfaceEx* S) override { S->FillRect(TRect{0, 0, Width, Height}, Styles->DefFill); }
};

class TFilled : public TFrameControl {
 public:
  TFilled(TDrawFrame* F, TFColorA C) : TFrameControl(F), Color(C) {}
  TFColorA Color;
  void Paint(TDrawSurfaceEx* S) override { S->FillRect(TRect{0, 0, Width, Height}, Color); }
};

// A box drawn from a 12 x 12 nine-patch picture (a 3-pixel rim in the 3D
// shadow colour with a lighter inner line, a solid middle in the text
// fill), rendered at the control's size.
class TPatchBox : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
  TRefPtr<TImage> Image;
  void Paint(TDrawSurfaceEx* S) override {
    if (!Image || Image->Width() != Width || Image->Height() != Height) {
      TControlStyles* st = GetStyles();
      auto* b = new TDirectBitmap(12, 12, pfA8R8G8B8());
      b->FillRect(TRect{0, 0, 12, 12}, st->Shadow3D);
      b->FillRect(TRect{2, 2, 10, 10}, st->HiLight3D);
      b->FillRect(TRect{3, 3, 9, 9}, st->TxtFill);
      b->Rows32[0][0] = b->Rows32[0][11] = b->Rows32[11][0] = b->Rows32[11][11] = 0;  // cut corners
      T9PatchArray patches(1);
      patches[0].SetBitmap(b, 4, 4, 4, 4);
      TRefObject::Release(b);
      Image = TRefPtr<TImage>::Adopt(RenderNinePatchLayers(Width, Height, patches, 0, nullptr));
    }
    if (Image) S->DrawImage(Image.get(), TRect{0, 0, Width, Height}, 0, 0);
  }
};

constexpr int32_t kWidth = 200, kHeight = 132;  // at 96 dpi

void Place(TFrameControl* C, int32_t L, int32_t T, int32_t R, int32_t B) {
  C->SetBoundsRect(TRect{C->ScaleX(L), C->ScaleY(T), C->ScaleX(R), C->ScaleY(B)});
}

void PlaceAt(TFrameControl* C, int32_t L, int32_t T) { C->SetPosition(C->ScaleX(L), C->ScaleY(T)); }

TFrameControl* BuildScene(TDrawFrameForm* Form, TControlStyles* Styles) {
  auto* top = new TThemedTop(Form->RootFrame->InsertFrame(0), Styles);
  Place(top, 0, 0, kWidth, kHeight);
  // Borders over the whole of their panels.
  const struct {
    int32_t Style, Left;
  } borders[] = {{fbSunken, 6}, {fbRaised, 56}};
  for (const auto& b : borders) {
    auto* panel = new TFilled(top->CreateChildFrame(), Styles->TxtFill);
    Place(panel, b.Left, 6, b.Left + 44, 36);
    auto* border = new TFrameBorder(panel->CreateChildFrame());
    border->SetFitToParent(true);
    border->SetStyle(b.Style);
    border->SetSides(bdLeft | bdTop | bdRight | bdBottom);
    border->SetBorderWidth(border->ScaleX(2));
  }
  // A flat separator line along the bottom of a strip.
  auto* strip = new TFilled(top->CreateChildFrame(), Styles->DefFill);
  Place(strip, 106, 6, 194, 16);
  auto* line = new TFrameBorder(strip->CreateChildFrame());
  line->SetStyle(fbFlat);
  line->SetSides(bdBottom);
  line->BorderColor = Styles->Shadow3D;
  // A bevel fitted to its child.
  TFrameBevel* bevel = CreateFrameBevel(top->CreateChildFrame(), 15);
  bevel->FitChild = true;
  auto* child = new TFilled(bevel->CreateChildFrame(), Styles->SelFill);
  PlaceAt(bevel, 106, 22);
  child->SetSize(child->ScaleX(88), child->ScaleY(14));
  // Nine-patch boxes of two sizes.
  Place(new TPatchBox(top->CreateChildFrame()), 6, 42, 96, 72);
  Place(new TPatchBox(top->CreateChildFrame()), 106, 42, 126, 72);
  // Media buttons: plain, hot, pressed, disabled, and the small strip.
  for (int32_t i = 0; i < 4; ++i) {
    TFrameMediaButton* b = CreateMediaButton(top->CreateChildFrame(), mbWideStrip);
    b->SetImageIndex(i);
    PlaceAt(b, 6 + 26 * i, 80);
    if (i == 1) {
      b->SetHoverEffect(true);
      b->Hot = true;
    }
    if (i == 2) b->Pressed = true;
    if (i == 3) b->SetEnabled(false);
  }
  TFrameMediaButton* small = CreateMediaButton(top->CreateChildFrame(), 0);
  PlaceAt(small, 112, 82);
  // The tracker under them.
  TFrameMediaTracker* tracker = CreateMediaTracker(top->CreateChildFrame(), 1, 1);
  Place(tracker, 6, 106, 194, 124);
  tracker->SetPositionValue(0.4f);
  return top;
}

testsupport::TPicture DrawScene(int32_t Dpi, int32_t Theme, bool FromServer) {
  RegisterImageCodecs();  // the media pictures are BMP files
  auto styles = TRefPtr<TControlStyles>::Adopt(new TControlStyles(GetStylesStore(Theme), Dpi, Dpi));
  return goldenwin::DrawFormScene(Dpi, kWidth, kHeight, FromServer,
                                  [&](TDrawFrameForm* Form) { return BuildScene(Form, styles.get()); });
}

}  // namespace

GOLDEN_THEME_SCENE_TESTS(GoldenPeriphery, "Periphery", kWidth, 500, 400);
