/*
 * Paints tabs, arrows and the page frame from plain fills and bevels, and works out where they go.
 * The strip and arrow rectangles both derive from the measured tab height, so they line up; the
 * page rectangle uses a fixed inset. State travels as a short string from StateName, and the
 * painters look only for its "s", so hot and bottom-side tabs get the same picture as plain ones.
 * Each image method wraps its painter's bitmap and yields nil when there is no colour set or no
 * area.
 */
#include "controls/tqSimpleTabControlTheme.h"

#include "controls/tqFrameControlStyles.h"
#include "controls/tqThemedControlUtils.h"
#include "imaging/tqPixelFormat.h"
#include "text/fonts/tqTextElement.h"

namespace {

TFrameControlTheme* CreateSimpleTabControlTheme() { return new TSimpleTabControlTheme(); }

bool HasLetter(const String& State, char16_t Letter) { return State.find(Letter) != String::npos; }

TImage* ToImage(TDirectBitmap* Bitmap) {
  return Bitmap ? CreateImageFromBitmap(Bitmap, true, String()) : nullptr;
}

constexpr TFColorA kOpaqueBlack = 0xFF000000u;

}  // namespace

const TControlThemeClass TSimpleTabControlTheme::ThemeClass{&TFrameTabControlTheme::ThemeClass,
                                                             CreateSimpleTabControlTheme};

void InstallSimpleTabControlTheme() { TabControlThemeClass = &TSimpleTabControlTheme::ThemeClass; }

void TSimpleTabControlTheme::GetFontParams(TFontParams& Font) {
  if (Styles) Font = Styles->DefFont;
}

int32_t TSimpleTabControlTheme::TabHeight(TFrameControl* Control) {
  if (!Control || !Control->Frame) return kDefaultTabHeight;
  TFontParams font;
  GetFontParams(font);
  const String sample = u"Wg";
  TFontMetrics m;
  // The text element is released when the if statement ends; if none can be made, the frame
  // measures the font directly. A font height of 16 gives a tab height of 20.
  if (TRefPtr<TTextElement> e =
          TRefPtr<TTextElement>::Adopt(Control->Frame->CreateTextElement(sample, 1, 2, font, 0)))
    m = e->GetFontMetrics();
  else
    Control->Frame->GetFontMetrics(m, font);
  return m.Height + 4;
}

TRect TSimpleTabControlTheme::StripRect(TFrameControl* Control, const TPoint& Size, bool ArrowsShown,
                                        int32_t TabPosition) {
  const int32_t th = TabHeight(Control);
  const int32_t h = th + 2;
  // With a tab height of 20 in a 300 x 200 control the strip is 22 high, so bottom tabs span
  // 178..200. The arrows take 40 off the right, which leaves the edge at 260.
  TRect r = TabPosition == 1 ? TRect{0, Size.Y - h, Size.X, Size.Y} : TRect{0, 0, Size.X, h};
  if (ArrowsShown) r.Right -= 2 * th;
  return r;
}

TRect TSimpleTabControlTheme::ArrowRect(TFrameControl* Control, const TPoint& Size, int32_t Index,
                                        int32_t TabPosition) {
  const int32_t s = TabHeight(Control);
  const int32_t top = TabPosition == 1 ? Size.Y - (s + 2) : 0;
  // Index 1 is the left one of the two squares: with tab height 20 and width 300 it starts at 260,
  // where StripRect ends the strip, and the other starts at 280.
  const int32_t left = Size.X - (Index == 1 ? 2 * s : s);
  return TRect{left, top, left + s, top + s};
}

TRect TSimpleTabControlTheme::PageRect(const TPoint& Size, int32_t TabPosition) {
  TRect r{0, 0, Size.X, Size.Y};
  if (TabPosition == 1)
    r.Bottom -= kPageStripInset;
  else
    r.Top += kPageStripInset;
  return TRect{r.Left + 6, r.Top + 4, r.Right - 6, r.Bottom - 6};
}

String TSimpleTabControlTheme::StateName(uint32_t Flags, int32_t TabPosition) {
  String s;
  if (TabPosition == 1) s += u'b';
  if (Flags & tsActive) s += u's';
  if (Flags & tsHot) s += u'h';
  return s;
}

TDirectBitmap* TSimpleTabControlTheme::StripBackgroundBitmap(int32_t StripHeight, const TPoint& Size) {
  if (!Styles || Size.X <= 0 || Size.Y <= 0) return nullptr;
  auto* bitmap = new TDirectBitmap(Size.X, Size.Y, pfA8R8G8B8());
  // The page frame starts below the strip whichever side the tabs are on.
  DrawBevelRect(bitmap, TRect{0, StripHeight, Size.X, Size.Y}, Styles->HiLight3D, Styles->Light3D,
                Styles->DefColor, Styles->Shadow3D, Styles->DefFill);
  return bitmap;
}

TImage* TSimpleTabControlTheme::StripBackground(const String&, int32_t StripHeight, const TPoint& Size,
                                                TPoint& Offset) {
  Offset = TPoint{0, 0};
  return ToImage(StripBackgroundBitmap(StripHeight, Size));
}

TDirectBitmap* TSimpleTabControlTheme::ArrowBitmap(const String& State, int32_t Index, const TPoint& Size) {
  if (!Styles || Size.X <= 0 || Size.Y <= 0) return nullptr;
  const int32_t w = Size.X, h = Size.Y;
  auto* bitmap = new TDirectBitmap(w, h, pfA8R8G8B8());
  // A 16 x 16 arrow gets a = 6 and b = 4. The pressed state raises them to 7 and 5 and trades the
  // bevel's light and shadow colours, so the button looks pushed in.
  int32_t a = w / 2 - w / 8, b = w / 4;
  if (HasLetter(State, u's')) {
    DrawBevel(bitmap, Styles->Shadow3D, Styles->DkShadow3D, Styles->HiLight3D, Styles->DefFill, Styles->DefFill);
    ++a;
    ++b;
  } else {
    DrawBevel(bitmap, Styles->DefFill, Styles->HiLight3D, Styles->DkShadow3D, Styles->Shadow3D, Styles->DefFill);
  }
  DrawArrowGlyph(bitmap, Index == 1 ? a - 1 : a, b, h / 2, kOpaqueBlack, Index != 1);
  return bitmap;
}

TImage* TSimpleTabControlTheme::ArrowImage(const String& State, int32_t Index, const TPoint& Size) {
  return ToImage(ArrowBitmap(State, Index, Size));
}

TDirectBitmap* TSimpleTabControlTheme::TabBitmap(const String& State, uint8_t EdgeKind, uint8_t CutEdges,
                                                 const TPoint& Size, TPoint& Offset) {
  Offset = TPoint{0, 0};
  if (!Styles || Size.X <= 0 || Size.Y <= 0) return nullptr;
  int32_t w = Size.X, h = Size.Y, bottom = h;
  if (HasLetter(State, u's')) {
    // The active tab stands 2 pixels higher, reaches 2 pixels over the page
    // frame and overlaps its neighbours by 2; a tab touching the strip's
    // left end does not grow past it.
    h += 4;
    bottom = h - 2;
    if (EdgeKind == tekFirstTouching) {
      Offset = TPoint{0, -2};
    } else {
      w += 4;
      Offset = TPoint{-2, -2};
    }
  }
  auto* bitmap = new TDirectBitmap(w, h, pfA8R8G8B8());
  auto fill = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1, TFColorA c) {
    // A tab too narrow for both edges gives an inverted inner span, such as 2..1 at width 3, which
    // is skipped.
    if (x0 < x1 && y0 < y1) bitmap->FillRect(TRect{x0, y0, x1, y1}, c);
  };
  int32_t innerLeft = 0, innerRight = w;
  // Three pixels in the corner stay untouched, which rounds it. A cut edge gets no side lines, and
  // the interior then starts at column 0.
  if (!(CutEdges & tceLeft)) {
    fill(0, 2, 1, bottom + 1, Styles->HiLight3D);
    fill(1, 1, 2, 2, Styles->HiLight3D);
    fill(1, 2, 2, bottom + 1, Styles->DefFill);
    innerLeft = 2;
  }
  if (!(CutEdges & tceRight)) {
    fill(w - 1, 2, w, bottom + 1, Styles->DefColor);
    fill(w - 2, 1, w - 1, 2, Styles->DefColor);
    fill(w - 2, 2, w - 1, bottom + 1, Styles->DkShadow3D);
    innerRight = w - 2;
  }
  fill(innerLeft, 0, innerRight, 1, Styles->HiLight3D);
  fill(innerLeft, 1, innerRight, h, Styles->DefFill);
  return bitmap;
}

TImage* TSimpleTabControlTheme::TabImage(const String& State, uint8_t EdgeKind, uint8_t CutEdges,
                                         const TPoint& Size, TPoint& Offset) {
  return ToImage(TabBitmap(State, EdgeKind, CutEdges, Size, Offset));
}
