/*
 * Turns an item's state into a font and a frame colour and paints the item's background from them.
 * GetItemColors is the one place that decides: the font, style and background methods all go
 * through it, and its result also tells DrawItemBackground whether to paint at all. Colours are
 * read from the colour set at each call, except TextColor, which is taken once in the constructor.
 * GetListTheme finds or makes the theme for a set, and the cache of the style item "list" then
 * holds its reference.
 */
#include "controls/tqFrameListTheme.h"

TCreateListThemeHook CreateListThemeHook = CreateDefaultListTheme;

TListTheme::TListTheme(TColorStyles* AStyles) : Styles(AStyles) {
  if (Styles) TextColor = FColorToFColorA(Styles->TxtFont.Color, 255);
}

// FrameColor is set only when the result is true, and without Styles even Font stays as it came
// in. The disabled case is tested before the state, so a disabled item has a background even when
// it is neither selected nor hot.
bool TListTheme::GetItemColors(bool Focused, bool Enabled, uint32_t State, TFontParams& Font,
                               TFColor& FrameColor) {
  if (!Styles) return false;
  if (!Enabled) {
    Font = Styles->TxtFont;
    Font.Color = FColorAToFColor(Styles->Light3D);
    // A frame equal to the background makes DrawItemBackground stop after the fill, so disabled
    // items show no border.
    FrameColor = Font.Color2;
    return true;
  }
  if ((State & (lsSelected | lsHot)) == 0) {
    Font = Styles->TxtFont;
    return false;
  }
  if (Focused) {
    Font = Styles->SelFont;
  } else {
    // Without the focus the selection is only hinted: halfway to the shadow.
    Font = Styles->TxtFont;
    Font.Color2 = AverageFColor(Font.Color2, FColorAToFColor(Styles->Shadow3D));
  }
  if ((State & lsHot) && !(State & lsSelected))
    Font.Color2 = AverageFColor(Font.Color2, FColorAToFColor(Styles->TxtFill));
  // 64 of 256 is a quarter of the way: a channel of 200 in the background and 0 in the text gives
  // about 150.
  FrameColor = BlendFColor(Font.Color2, Font.Color, kListFrameMix);
  return true;
}

bool TListTheme::GetItemStyle(bool Focused, bool Enabled, uint32_t State, TFontParams& Font) {
  TFColor frame;
  return GetItemColors(Focused, Enabled, State, Font, frame);
}

void TListTheme::DrawItemBackground(bool Focused, bool Enabled, uint32_t State, uint32_t Join,
                                    TDrawSurfaceEx* Canvas, const TRect& R) {
  if (!Canvas) return;
  TFontParams font;
  TFColor frame;
  if (!GetItemColors(Focused, Enabled, State, font, frame)) return;
  const TFColor back = font.Color2;
  Canvas->FillRect(R, FColorToFColorA(back, 255));
  if (SameFColor(frame, back)) return;
  const TFColorA c = FColorToFColorA(frame, 255);
  const int32_t h = R.Bottom - R.Top;
  // The pieces of the frame do not overlap. For an item from 0 to 20 the top line is row 0, the
  // sides are rows 1 to 18 and the bottom line is row 19; when joined, the sides take row 0 as
  // well.
  if ((Join & (lsSelected | lsHot)) == 0) {
    Canvas->FillRect(TRect{R.Left, R.Top, R.Right, R.Top + 1}, c);
    Canvas->FillRect(TRect{R.Left, R.Top + 1, R.Left + 1, R.Top + 1 + (h - 2)}, c);
    Canvas->FillRect(TRect{R.Right - 1, R.Top + 1, R.Right, R.Top + 1 + (h - 2)}, c);
  } else {
    // The block goes on from the item above: no line between them.
    Canvas->FillRect(TRect{R.Left, R.Top, R.Left + 1, R.Top + (h - 1)}, c);
    Canvas->FillRect(TRect{R.Right - 1, R.Top, R.Right, R.Top + (h - 1)}, c);
  }
  Canvas->FillRect(TRect{R.Left, R.Bottom - 1, R.Right, R.Bottom}, c);
}

bool TListTheme::GetItemFont(bool Focused, bool Enabled, uint32_t State, TFontParams& Font) {
  return GetItemStyle(Focused, Enabled, State, Font);
}

void TListTheme::DrawItem(bool Focused, bool Enabled, uint32_t State, uint32_t PrevState, uint32_t,
                          TDrawSurfaceEx* Canvas, const TRect& R) {
  DrawItemBackground(Focused, Enabled, State, PrevState, Canvas, R);
}

int32_t TListTheme::ItemHeight(TDrawFrame* Frame) {
  if (!Frame || !Styles) return 0;
  TFontParams font = Styles->TxtFont;
  // The call is virtual, so a derived theme's own font is the one measured.
  GetItemStyle(false, true, 0, font);
  TFontMetrics m;
  Frame->GetFontMetrics(m, font);
  return Padding.Top + Padding.Bottom + m.Height;
}

TListTheme* CreateDefaultListTheme(TColorStyles* Styles) { return new TListTheme(Styles); }

TListTheme* GetListTheme(TColorStyles* Styles) {
  if (!Styles) return nullptr;
  TStyleItem* item = Styles->FindStyle(u"list");
  if (!item) return nullptr;
  // Colour sets of one store share its style items, so a theme serves only
  // the set it was made for.
  for (const TRefPtr<TRefObject>& o : item->Cache)
    if (auto* theme = dynamic_cast<TListTheme*>(o.get()))
      if (theme->Styles == Styles) return theme;
  // The hook must return a theme whose Styles is this set; otherwise the search above misses it
  // and each call adds another one to the cache.
  TListTheme* theme = CreateListThemeHook ? CreateListThemeHook(Styles) : nullptr;
  if (!theme) return nullptr;
  item->Cache.push_back(TRefPtr<TRefObject>::Adopt(theme));
  return theme;
}
