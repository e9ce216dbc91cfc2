/*
 * Copies colours, fills and fonts out of a styles store into plain fields, and keeps one such set
 * per theme for all windows to share. Building a shared set runs Init twice: the base constructor
 * reads the store at scale 0, then the derived one works out its factors and reads it again at the
 * real scale.
 */
#include "controls/tqFrameControlStyles.h"

#include "imaging/tqBitmap.h"
#include "imaging/tqPixelFormat.h"

TColorStyles::TColorStyles(TStylesStore* store, float scale) : Store(TRefPtr<TStylesStore>::Share(store)) {
  Init(scale);
}

void TColorStyles::Cleanup() {
  // The states belong to the store, so these pointers go before the reference that may be the last
  // one holding it.
  DefState = TxtState = SelState = InfoState = nullptr;
  Store.reset();
  TRefObject::Cleanup();
}

void TColorStyles::Init(float scale) {
  TStylesStore* store = Store.get();
  DefState = store->GetStyleState(u"default", u"def", scale);
  TxtState = store->GetStyleState(u"txt", u"def", scale);
  SelState = store->GetStyleState(u"txt", u"sel", scale);
  InfoState = store->GetStyleState(u"default", u"info", scale);
  TStyleState* dlgState = store->GetStyleState(u"default", u"dlg", scale);

  // Order matters from here on: later colours are mixed from DefFill, SelFill, DefColor and
  // DlgFill, or take DefColor as an argument.
  DefFont = DefState->Font;
  TxtFont = TxtState->Font;
  SelFont = SelState->Font;
  DefFill = DefState->Fill;
  TxtFill = TxtState->Fill;
  SelFill = SelState->Fill;
  DefColor = DefState->FrameColor;
  TxtFrameColor = TxtState->FrameColor;
  SelColor = SelState->Color;
  Light3D = store->GetColor(u"3DLight", DefColor);
  HiLight3D = store->GetColor(u"3DHiLight", DefColor);
  Shadow3D = store->GetColor(u"3DShadow", DefColor);
  DkShadow3D = store->GetColor(u"3DDkShadow", DefColor);
  InfoFill = InfoState->Fill;
  DlgFill = dlgState->Fill;
  HotFill = store->LevelColor(store->IsDark ? -0.2 : 0.2);
  SelBlendFill = store->IsDark ? store->LevelColor(0.5) : BlendFColorA(SelFill, DefFill, kStyleMixWeight);

  // Dialog and dimmed texts: the selection's fill toned towards the text.
  const TFColor muted = BlendFColor(FColorAToFColor(SelFill), FColorAToFColor(DefColor), kStyleMixWeight);
  DlgFont = DefFont;
  DlgFont.Color = muted;
  DlgFont.Color2 = FColorAToFColor(DlgFill);
  DimFont = DefFont;
  DimFont.Color = muted;
}

TControlStyles::TControlStyles(TStylesStore* store, int32_t dpiX, int32_t dpiY) : TColorStyles(store, 0) {
  ScaleX = dpiX * (1.0 / 96);
  ScaleY = dpiY * (1.0 / 96);
  Init(static_cast<float>(ScaleX));
}

void TControlStyles::Cleanup() {
  Checker.reset();
  TColorStyles::Cleanup();
}

TImage* TControlStyles::GetChecker() {
  if (Checker) return Checker.get();
  constexpr int32_t kSide = 32;
  auto* bitmap = new TDirectBitmap(kSide, kSide, pfA8R8G8B8());
  const TFColorA dot = Store->LevelColor(1);
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x)
      bitmap->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)] = (x + y) % 2 == 0 ? dot : 0;
  TImage* image = CreateImageFromBitmap ? CreateImageFromBitmap(bitmap, true, String()) : nullptr;
  // The bitmap is released here and Checker stays empty, so the next request tries again.
  if (!image) {
    TRefObject::Free(bitmap);
    return nullptr;
  }
  Checker = TRefPtr<TImage>::Adopt(image);
  return image;
}

namespace {

TRefPtr<TControlStyles>& ThemeStyles(int32_t theme) {
  static TRefPtr<TControlStyles> styles[2];
  return styles[theme];
}

}  // namespace

TControlStyles* GetThemeControlStyles(int32_t theme, int32_t dpiX, int32_t dpiY) {
  // The value indexes a two-slot array, so other themes are turned away first. The pixel values
  // count only for the call that builds the set: if that came with 144, a later call with 96 still
  // gets a ScaleX of 1.5.
  if (theme != stLightTheme && theme != stDarkTheme) return nullptr;
  TRefPtr<TControlStyles>& styles = ThemeStyles(theme);
  if (!styles) {
    TStylesStore* store = GetStylesStore(theme);
    if (!store) return nullptr;
    styles = MakeRef<TControlStyles>(store, dpiX, dpiY);
  }
  return styles.get();
}

// GetThemeControlStyles hands out uncounted pointers, so none may be used after this.
void FreeThemeControlStyles() {
  ThemeStyles(stLightTheme).reset();
  ThemeStyles(stDarkTheme).reset();
}
