/*
 * Draws list items from cached gradient images and one-pixel frames, and plugs the theme that does
 * so into the list-theme factory hook. Once installed, CreateLightListTheme either builds a
 * TMyListTheme or passes a dark colour set to the factory that was there before. DrawItem takes
 * its fill from Gradient, and both get their colours through ItemColor, so selection, focus and
 * recolouring are settled in one place.
 */
#include "widgets/tqFrameListThemeEx.h"

#include "imaging/tqBitmap.h"
#include "text/vector/tqRasterHelper.h"

namespace {

// Stays null when no factory was set before installation; a dark colour set then gets TMyListTheme
// as well.
TCreateListThemeHook PreviousListThemeHook = nullptr;
constexpr int32_t kGradientWidth = 64;

struct TRgb {
  uint8_t R, G, B;
};
constexpr TRgb kTop{220, 235, 252}, kMiddle{209, 229, 252}, kBottom{194, 220, 252};
constexpr TRgb kFrame{125, 162, 206}, kCorner{175, 199, 227};

}  // namespace

TMyListTheme::TMyListTheme(TColorStyles* AStyles) : TListTheme(AStyles) {}

// In integer steps, kTop without the focus becomes grey 707 / 3 = 235, with alpha 255 / 2 = 127
// when selected and 128 / 2 = 64 when only marked.
TFColorA TMyListTheme::ItemColor(uint8_t Red, uint8_t Green, uint8_t Blue, bool Selected, bool Focused) const {
  uint32_t alpha = Selected ? 255 : 128;
  if (!Focused) {
    const uint8_t grey = static_cast<uint8_t>((uint32_t(Red) + Green + Blue) / 3);
    Red = Green = Blue = grey;
    alpha /= 2;
  }
  const TFColorA c = MakeFColorA(Red, Green, Blue, static_cast<uint8_t>(alpha));
  return Styles && Styles->Store ? Styles->Store->RecolorColor(c) : c;
}

bool TMyListTheme::GetItemFont(bool, bool Enabled, uint32_t, TFontParams& Font) {
  if (Enabled || !Styles) return false;
  Font.Color = FColorAToFColor(Styles->Shadow3D);
  return true;
}

// Each pair of states has one slot, rebuilt when the height differs, so a returned image is valid
// only until the next call for that pair with another height.
TImage* TMyListTheme::Gradient(bool Selected, bool Focused, int32_t Height) {
  TImage*& slot = Gradients[Selected][Focused];
  if (slot && slot->Height() == Height) return slot;
  FreeAndNilIfAssigned(slot);
  auto* bitmap = new TDirectBitmap(kGradientWidth, Height, pfA8R8G8B8());
  const TRect all{0, 0, kGradientWidth, Height};
  const auto colour = [&](const TRgb& c) { return ItemColor(c.R, c.G, c.B, Selected, Focused); };
  // The halves meet at Height / 2; at an odd height such as 21 the lower one gets the extra row,
  // 11 against 10.
  FillGradientRect(bitmap, TRect{0, 0, kGradientWidth, Height / 2}, all, colour(kTop), colour(kMiddle));
  FillGradientRect(bitmap, TRect{0, Height / 2, kGradientWidth, Height}, all, colour(kMiddle), colour(kBottom));
  slot = ImageFromBitmap(bitmap, true, TProgressCallback());
  return slot;
}

void TMyListTheme::DrawItem(bool Focused, bool Enabled, uint32_t State, uint32_t PrevState, uint32_t NextState,
                            TDrawSurfaceEx* Canvas, const TRect& R) {
  const int32_t w = R.Right - R.Left, h = R.Bottom - R.Top;
  if (!Canvas || w <= 0 || h <= 0 || !Enabled) return;
  const bool selected = (State & lsSelected) != 0, marked = (State & lsHot) != 0;
  if (marked && w > 2) {
    if (TImage* g = Gradient(selected, Focused, h)) {
      tqDrawSurface::TImageDrawParams p;
      tqDrawSurface::InitImageDrawParams(p);
      p.Offset = TFloatPoint{float(R.Left + 1), float(R.Top)};
      // Only the width is stretched, since the image already has the item's height: an item 202
      // wide scales the 64 pixels by 200 / 64 = 3.125. The outer columns are left for the frame.
      tqDrawSurface::SetImageDrawAxes(p, TFloatPoint{float(w - 2) / kGradientWidth, 0}, TFloatPoint{0, 1});
      Canvas->DrawImageEx(g, TRect{R.Left + 1, R.Top, R.Left + 1 + (w - 2), R.Bottom}, p);
    }
  }
  if (!selected && !marked) return;
  const TFColorA frame = ItemColor(kFrame.R, kFrame.G, kFrame.B, selected, Focused);
  const TFColorA corner = ItemColor(kCorner.R, kCorner.G, kCorner.B, selected, Focused);
  // A boundary inside a block of marked items is drawn once: by the
  // selected item when it is one of the two, else by the lower item.
  const bool top = selected || !(PrevState & lsSelected);
  // For three marked items with the middle one selected, the first draws only its top, the middle
  // one both edges and the last only its bottom.
  const bool bottom = selected || NextState == 0;
  const auto pixel = [&](int32_t x, int32_t y) { Canvas->FillRect(TRect{x, y, x + 1, y + 1}, corner); };
  if (top) {
    Canvas->FillRect(TRect{R.Left + 1, R.Top, R.Right - 1, R.Top + 1}, frame);
    pixel(R.Left + 1, R.Top + 1);
    pixel(R.Right - 2, R.Top + 1);
  }
  if (bottom) {
    Canvas->FillRect(TRect{R.Left + 1, R.Bottom - 1, R.Right - 1, R.Bottom}, frame);
    pixel(R.Left + 1, R.Bottom - 2);
    pixel(R.Right - 2, R.Bottom - 2);
  }
  // The sides stop short of a drawn edge, which leaves the outermost corner pixel empty and rounds
  // the frame. Where an edge is left out they run the full height and join the neighbour's.
  const int32_t y0 = top ? R.Top + 1 : R.Top, y1 = bottom ? R.Bottom - 1 : R.Bottom;
  Canvas->FillRect(TRect{R.Left, y0, R.Left + 1, y1}, frame);
  Canvas->FillRect(TRect{R.Right - 1, y0, R.Right, y1}, frame);
}

void TMyListTheme::Cleanup() {
  for (auto& row : Gradients)
    for (TImage*& g : row) FreeAndNilIfAssigned(g);
  TListTheme::Cleanup();
}

TListTheme* CreateLightListTheme(TColorStyles* Styles) {
  if (Styles && Styles->Store && Styles->IsDark() && PreviousListThemeHook)
    if (TListTheme* theme = PreviousListThemeHook(Styles)) return theme;
  return new TMyListTheme(Styles);
}

void InstallLightListTheme() {
  // Without this test a second call would store CreateLightListTheme as its own predecessor, and a
  // dark colour set would make it call itself without end.
  if (CreateListThemeHook == CreateLightListTheme) return;
  PreviousListThemeHook = CreateListThemeHook;
  CreateListThemeHook = CreateLightListTheme;
}
