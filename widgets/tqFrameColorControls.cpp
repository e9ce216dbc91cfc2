/*
 * Converts colours between RGB, HSB and HSL and provides the small controls of a colour dialog:
 * swatches, a new/old pair, a list of recent colours, a preset grid and a screen pipette. The
 * controls keep the colour as it was given and convert it to the display's profile just for
 * showing, while the pipette converts the other way, from screen to sRGB. Swatches sharing a
 * registry follow its one colour management flag and are refreshed together through Reapply. User
 * picks are reported by Changed after the new state is stored, so a listener can read it at once.
 */
#include "widgets/tqFrameColorControls.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "controls/tqFrameControlStyles.h"
#include "controls/tqFrameDragDropUtils.h"
#include "documents/locale/tqLocal.h"
#include "imaging/FastDIB.h"
#include "platform/tqCursors.h"
#include "platform/zqScreen.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqColorProfile.h"
#include "imaging/tqPixelFormat.h"
#include "widgets/tqFrameColorPalette.h"

namespace {

// Halves to even under the default rounding mode; NaN and values beyond
// the range are limited before the conversion so that it is always defined.
uint8_t RoundToByte(double V) {
  // Written as a negated test so that NaN also ends here as 0.
  if (!(V > 0)) return 0;
  const double R = std::nearbyint(V);
  return R >= 255 ? 255 : static_cast<uint8_t>(R);
}

// The three channel parts of a hue with chroma C; m is added by the caller.
void HueParts(double H, double C, double& R, double& G, double& B) {
  // X is the second strongest channel: it climbs from 0 to C across one 60 degree sector and falls
  // back across the next. For H = 30 and C = 1, Hp is 0.5 and X is 0.5, which gives R = 1, G =
  // 0.5, B = 0.
  double X = 0;
  if (H >= 0) {
    const double Hp = H / 60;
    X = C * (1 - std::fabs(Hp - 2 * std::trunc(Hp / 2) - 1));
  }
  R = G = B = 0;
  if (H == -1) return;
  if (H < 60) {
    R = C, G = X;
  } else if (H < 120) {
    R = X, G = C;
  } else if (H < 180) {
    G = C, B = X;
  } else if (H < 240) {
    G = X, B = C;
  } else if (H < 300) {
    R = X, B = C;
  } else if (H < 360) {
    R = C, B = X;
  }
  // NaN fails every test and keeps the zero parts.
}

// Writes the colour even without a hue: H = -1 leaves the parts at zero, so the three channels all
// become the grey M. The result tells whether there was a hue.
bool PartsToRGB(double H, double C, double M, TFColor& Color) {
  double R, G, B;
  HueParts(H, C, R, G, B);
  Color.R = RoundToByte((R + M) * 255);
  Color.G = RoundToByte((G + M) * 255);
  Color.B = RoundToByte((B + M) * 255);
  return H != -1;
}

// A full turn is the same red as 0, but HueParts would give zero parts for 360.
double NormalHue(double H) { return H >= 360 ? 0 : H; }

// A field's hue source: below 0 no hue, above 1 a full turn.
double HueOfSource(double T) {
  if (T < 0) return -1;
  if (T > 1) return 360;
  return T * 360;
}

}  // namespace

uint8_t UnitToByte(double V) { return RoundToByte(V * 255); }

double ClampUnit(double V) {
  if (!(V > 0)) return 0;
  return V > 1 ? 1 : V;
}

// Space 0 fixes one RGB channel, chosen by modes 0 to 2. Spaces 1 (HSB) and 2 (HSL) share mode 4
// for a fixed hue and mode 5 for a fixed saturation; a fixed third component is mode 6 in HSB and
// mode 7 in HSL.
bool ColorModeValid(int32_t Space, int32_t Mode) {
  switch (Mode) {
    case 0:
    case 1:
    case 2:
      return Space == 0;
    case 4:
    case 5:
      return Space == 1 || Space == 2;
    case 6:
      return Space == 1;
    case 7:
      return Space == 2;
    default:
      return false;
  }
}

double RGBToHue(const TFColor& Color, double& Chroma) {
  const uint8_t Max = std::max({Color.R, Color.G, Color.B});
  const uint8_t Min = std::min({Color.R, Color.G, Color.B});
  Chroma = (Max - Min) / 255.0;
  // The difference of two equal bytes is exactly zero, so this comparison is exact. A grey has no
  // hue, marked by -1, and must leave before the divisions by Chroma.
  if (Chroma == 0) return -1;
  const double R = Color.R / 255.0, G = Color.G / 255.0, B = Color.B / 255.0;
  double H;
  if (Color.R == Max) {
    // With red strongest the quotient runs from -1 to 1, and a negative one means a hue just below
    // the full turn. For (255, 0, 128) it is about -0.502, giving -30.1 and, after the correction,
    // 329.9 degrees.
    double Hp = (G - B) / Chroma;
    Hp = Hp - 6 * std::trunc(Hp / 6);
    H = 60 * Hp;
    if (H < 0) H += 360;
  } else if (Color.G == Max) {
    H = 60 * ((B - R) / Chroma + 2);
  } else {
    H = 60 * ((R - G) / Chroma + 4);
  }
  return H;
}

void RGBToHSB(const TFColor& Color, double& H, double& S, double& B) {
  double C;
  H = RGBToHue(Color, C);
  B = std::max({Color.R, Color.G, Color.B}) / 255.0;
  // Black has zero chroma, so the test also keeps B = 0 out of the division.
  S = C == 0 ? 0 : C / B;
}

void RGBToHSL(const TFColor& Color, double& H, double& S, double& L) {
  double C;
  H = RGBToHue(Color, C);
  const int32_t Max = std::max({Color.R, Color.G, Color.B});
  const int32_t Min = std::min({Color.R, Color.G, Color.B});
  L = (Max + Min) / 255.0 * 0.5;
  // Nonzero chroma puts L strictly between 0 and 1, so neither divisor below can be zero. For
  // (255, 128, 128) L is about 0.751 and C about 0.498; the last branch divides C by 2 * 0.249 and
  // gives S = 1.
  if (C == 0)
    S = 0;
  else if (L <= 0.5)
    S = C / (2 * L);
  else
    S = C / ((1 - L) * 2);
}

bool HSBToRGB(double H, double S, double B, TFColor& Color) {
  H = NormalHue(H);
  // The strongest channel must reach B, so the base added to the parts is B - C. For H = 120, S =
  // 0.5, B = 1 both C and the base are 0.5, which gives (128, 255, 128).
  const double C = S * B;
  return PartsToRGB(H, C, B - C, Color);
}

bool HSLToRGB(double H, double S, double L, TFColor& Color) {
  H = NormalHue(H);
  // Chroma is greatest at L = 0.5 and falls to zero at black and white. For L = 0.75 and S = 1, T
  // is 0.5 and C is 0.5, so the channels span 0.5 to 1, centred on L.
  const double T = 2 * L - 1;
  const double C = (1 - std::fabs(T)) * S;
  return PartsToRGB(H, C, L - C / 2, Color);
}

bool ColorAtPosition(double X, double Y, int32_t Space, int32_t Mode, double Value, TFColor& Color, double& H,
                     double& S, double& B) {
  // On an invalid pair the output parameters are left untouched.
  if (!ColorModeValid(Space, Mode)) return false;
  if (Space == 0) {
    // Value feeds the fixed channel; X and Y fill the other two in R, G, B order. With mode 1, X
    // is red and Y is blue.
    const uint8_t V = UnitToByte(Value), Xb = UnitToByte(X), Yb = UnitToByte(Y);
    if (Mode == 0)
      Color = MakeFColor(V, Xb, Yb);
    else if (Mode == 1)
      Color = MakeFColor(Xb, V, Yb);
    else
      Color = MakeFColor(Xb, Yb, V);
    RGBToHSB(Color, H, S, B);
    return true;
  }
  double Hue, Sat, Third;
  if (Mode == 4) {
    Hue = HueOfSource(Value), Sat = ClampUnit(X), Third = ClampUnit(Y);
  } else if (Mode == 5) {
    Hue = HueOfSource(X), Sat = ClampUnit(Value), Third = ClampUnit(Y);
  } else {
    Hue = HueOfSource(X), Sat = ClampUnit(Y), Third = ClampUnit(Value);
  }
  if (Space == 1) {
    // The components are returned as given, not recomputed from the rounded colour, so the hue
    // survives where saturation or brightness is zero.
    H = Hue, S = Sat, B = Third;
    HSBToRGB(Hue, Sat, Third, Color);
  } else {
    HSLToRGB(Hue, Sat, Third, Color);
    // H, S and B are HSB values in this space too, so they are derived from the finished colour; a
    // grey therefore reports hue -1.
    RGBToHSB(Color, H, S, B);
  }
  return true;
}

// ---------------------------------------------------------------------------
// The small controls of the colour dialog

namespace {

namespace fcc = tqFrameControls;

// The colour for display: converted to the display's profile when asked and
// the display is not sRGB.
TFColorA ShownColor(TFColorA C, bool Managed) {
  if (!Managed) return C;
  TColorProfile* display = GetDisplayColorProfile();
  if (!display || display == GetSRGBColorProfile()) return C;
  TFColor out{};
  TransformColor(display, out, FColorAToFColor(C));
  return FColorToFColorA(out, AlphaOf(C));
}

// Takes over B in either case: when no image comes back the bitmap is freed here, so the caller
// must not use it again.
TImage* WrapNewBitmap(TDirectBitmap* B) {
  TImage* image = CreateImageFromBitmap ? CreateImageFromBitmap(B, true, String()) : nullptr;
  if (!image) TRefObject::Free(B);
  return image;
}

// Compares addresses. A null Item would match an empty slot of a sparse list, so the searches
// through Cells test for null first.
template <class T>
int32_t IndexIn(const std::vector<T*>& List, const TRefObject* Item) {
  for (size_t i = 0; i < List.size(); ++i)
    if (List[i] == Item) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace

void TFrameColorPanelReg::Reapply() {
  // Iterates over a copy so that a change of Items during SetColor cannot upset the loop. Setting
  // a panel's own colour again repeats the conversion for display.
  const std::vector<TFrameColorPanel*> items = Items;
  for (TFrameColorPanel* p : items) p->SetColor(p->GetColor());
}

void TFrameColorPanelReg::Remove(TFrameColorPanel* Panel) {
  Items.erase(std::remove(Items.begin(), Items.end(), Panel), Items.end());
}

void TFrameColorPanelReg::Cleanup() {
  // Panels may outlive the registry, and their own Cleanup would otherwise call Remove on a freed
  // object.
  for (TFrameColorPanel* p : Items) p->Registry = nullptr;
  Items.clear();
  TRefObject::Cleanup();
}

TFrameColorPanel::TFrameColorPanel(TDrawFrame* AFrame, TFrameColorPanelReg* ARegistry)
    : TFrameControl(AFrame), Registry(ARegistry) {
  if (Registry) Registry->Items.push_back(this);
  Checker = new TFrameImage(CreateChildFrame());
  ColorPanel = new TFramePanel(CreateChildFrame());
  ColorPanel->MouseMode = 2;
  ColorPanel->GetEvents()->AddHandlers({fcc::fcClick, fcc::fcMouse}, this);
}

void TFrameColorPanel::Cleanup() {
  if (Registry) Registry->Remove(this);
  Registry = nullptr;
  TFrameControl::Cleanup();
}

void TFrameColorPanel::SetColor(TFColorA C) {
  // The unconverted colour is kept, so turning colour management on and off loses nothing; the
  // child panel alone gets the converted one.
  Color = C;
  ColorPanel->SetColor(ShownColor(C, Registry && Registry->ColorManaged));
}

void TFrameColorPanel::SetClickable(bool On) { ColorPanel->MouseMode = On ? 2 : 0; }

void TFrameColorPanel::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  // The inner panel receives the click, but listeners subscribe to the swatch, so the event is
  // fired again with the swatch as its source.
  if (Sender == ColorPanel && EventId == fcc::fcClick) {
    FireEvent(fcc::fcClick, Param);
    return;
  }
  TFrameControl::HandleEvent(Sender, EventId, Param);
}

void TFrameColorPanel::Resize() {
  TFrameControl::Resize();
  if (Width >= 1 && Height >= 1) {
    const int32_t cell = CheckerCell();
    TControlStyles* styles = GetStyles();
    // Forcing the alpha byte keeps the second checker colour opaque whatever the style store holds
    // there.
    const TFColorA other = styles && styles->Store ? (styles->Store->FillColor | 0xFF000000u) : 0xFFC0C0C0u;
    auto* b = new TDirectBitmap(Width, Height, pfA8R8G8B8());
    // Cells whose column and row numbers have the same parity are white. With a cell of 8, pixel
    // (9, 3) lies in column 1, row 0 and takes the other colour, while (9, 9) is white.
    for (int32_t y = 0; y < Height; ++y) {
      auto& row = b->Rows32[static_cast<size_t>(y)];
      for (int32_t x = 0; x < Width; ++x)
        row[static_cast<size_t>(x)] = ((x / cell) % 2) == ((y / cell) % 2) ? 0xFFFFFFFFu : other;
    }
    if (TImage* picture = WrapNewBitmap(b)) Checker->SetBitmap(picture, true, 0);
  }
  Checker->SetSize(Width, Height);
  ColorPanel->SetSize(Width, Height);
}

// ---------------------------------------------------------------------------

TColorSamplePanel::TColorSamplePanel(TDrawFrame* AFrame, TFColorA AColor, TFrameColorPanelReg* ARegistry)
    : TFrameControl(AFrame) {
  Bevel = CreateFrameBevel(CreateChildFrame(), 15);
  NewLabel = CreateFrameCaption(CreateChildFrame(), String());
  NewLabel->SetAlignment(caRight);
  NewLabel->SetText(u"New color:");
  OldLabel = CreateFrameCaption(CreateChildFrame(), String());
  OldLabel->SetAlignment(caRight);
  OldLabel->SetText(u"Old color:");
  NewSwatch = new TFrameColorPanel(CreateChildFrame(), ARegistry);
  NewSwatch->SetColor(AColor);
  NewSwatch->SetClickable(false);
  OldSwatch = new TFrameColorPanel(CreateChildFrame(), ARegistry);
  OldSwatch->SetColor(AColor);
  OldSwatch->GetEvents()->AddHandler(fcc::fcClick, this);
}

void TColorSamplePanel::Translate() {
  NewLabel->SetText(TranslateText(u"ColorForm", u"curcolor", u"New color:"));
  OldLabel->SetText(TranslateText(u"ColorForm", u"oldcolor", u"Old color:"));
  Layout();
}

void TColorSamplePanel::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  if (Sender == OldSwatch && EventId == fcc::fcClick) {
    // Clicking the old colour is the way back: it becomes the new colour again, and the change is
    // reported like any other.
    NewSwatch->SetColor(OldSwatch->GetColor());
    Changed(0);
    return;
  }
  TFrameControl::HandleEvent(Sender, EventId, Param);
}

void TColorSamplePanel::Layout() {
  const int32_t m = ScaleTruncated(this, 10), b = ScaleTruncated(this, 2), h = ScaleTruncated(this, 28),
                w0 = ScaleTruncated(this, 80);
  int32_t l = std::max(NewLabel->GetWidth(), OldLabel->GetWidth());
  // The swatch width gives way first, down to half its normal size, and the labels are narrowed
  // after that. At scale 1 with Width 200 and labels of 60, sw is 88, bx is max(80, 46) = 80, the
  // swatches span 84 to 172 and the labels 14 to 74.
  const int32_t sw = std::max(w0 / 2 + 4 * b, std::min(w0 + 4 * b, Width - l - 2 * m));
  l = std::min(l, Width - sw - 2 * m);
  const int32_t bx = std::max(2 * m + l, (Width - 2 * m - sw) / 2);
  Bevel->SetBoundsRect(TRect{bx, m, bx + sw + 4 * b, m + 2 * h + 4 * b});
  const int32_t sx = bx + 2 * b, sy = m + 2 * b;
  NewSwatch->SetBoundsRect(TRect{sx, sy, sx + sw, sy + h});
  OldSwatch->SetBoundsRect(TRect{sx, sy + h, sx + sw, sy + 2 * h});
  // In a very narrow panel l can turn negative; a label needs a width of at least zero.
  const int32_t labelW = std::max(l, 0);
  for (auto [label, top] : {std::pair{NewLabel, sy}, std::pair{OldLabel, sy + h}}) {
    // The height is asked for at the final width, so the label is centred on its swatch by the
    // height it will really have.
    const int32_t lh = label->GetHeight(labelW);
    const int32_t right = sx - m, y = top + (h - lh) / 2;
    label->SetBoundsRect(TRect{right - labelW, y, right, y + lh});
  }
}

void TColorSamplePanel::Resize() {
  TFrameControl::Resize();
  Layout();
}

int32_t TColorSamplePanel::GetHeight(int32_t) {
  // Must match the vertical sums in Layout: at scale 1 the bevel ends at 10 + 56 + 8 = 74, and the
  // lower margin makes 84. The width plays no part.
  return 2 * ScaleTruncated(this, 10) + 4 * ScaleTruncated(this, 2) + 2 * ScaleTruncated(this, 28);
}

// ---------------------------------------------------------------------------

TFrameColorList::TFrameColorList(TDrawFrame* AFrame) : TFrameControl(AFrame) {
  Registry = MakeRef<TFrameColorPanelReg>();
  Border = new TFrameBorder(CreateChildFrame());
  Border->SetStyle(fbFlat);
  Border->SetSides(bdLeft | bdTop | bdRight | bdBottom);
  InnerPanel = new TFramePanel(CreateChildFrame());
  InnerPanel->MouseMode = 0;
}

void TFrameColorList::Cleanup() {
  // These pointers refer to child controls, so emptying the list frees none of them.
  Items.clear();
  // Freeing the registry clears the link of every swatch still in it.
  Registry.reset();
  TFrameControl::Cleanup();
}

void TFrameColorList::SetMaxCount(int32_t N) {
  if (N == MaxCount) return;
  MaxCount = N;
  Layout();
}

void TFrameColorList::AddColor(TFColorA C) {
  auto* item = new TFrameColorPanel(CreateChildFrame(), Registry.get());
  item->SetColor(C);
  item->GetEvents()->AddHandler(fcc::fcClick, this);
  // The newest colour goes to the front, so the oldest falls off the end. With MaxCount 3 and
  // three items, the fourth pushes the oldest to index 3, where the loop takes it out of the list
  // before freeing it.
  Items.insert(Items.begin(), item);
  while (static_cast<int32_t>(Items.size()) > std::max(MaxCount, 0)) {
    TFrameColorPanel* dropped = Items[static_cast<size_t>(std::max(MaxCount, 0))];
    Items.erase(Items.begin() + std::max(MaxCount, 0));
    TRefObject::Free(dropped);
  }
  Layout();
  // The added colour becomes the selection without a Changed call. With MaxCount 0 the list is
  // empty and GetSelectedColor still answers 0 through its range check.
  SelectedIndex = 0;
}

void TFrameColorList::Clear() {
  // The list is emptied before the first item is freed, so nothing reached during the freeing can
  // find a stale pointer in it.
  for (TFrameColorPanel* item : std::exchange(Items, {})) TRefObject::Free(item);
  SelectedIndex = -1;
}

TFColorA TFrameColorList::GetSelectedColor() const {
  if (SelectedIndex < 0 || SelectedIndex >= static_cast<int32_t>(Items.size())) return 0;
  return Items[static_cast<size_t>(SelectedIndex)]->GetColor();
}

void TFrameColorList::SetColorManaged(bool On) {
  // The flag lives in the registry shared by the swatches; Reapply makes the ones already shown
  // take it up.
  if (!Registry || Registry->ColorManaged == On) return;
  Registry->SetColorManaged(On);
  Registry->Reapply();
}

void TFrameColorList::Layout() {
  TControlStyles* styles = GetStyles();
  const int32_t g = static_cast<int32_t>(std::trunc(2 * (styles ? styles->ScaleX : 1.0)));
  Border->SetBoundsRect(TRect{0, 0, Width, Height});
  const int32_t innerW = Width - 2 * g, innerH = Height - 2 * g;
  InnerPanel->SetBoundsRect(TRect{g, g, g + innerW, g + innerH});
  if (MaxCount <= 0) return;
  // The step stays fractional and the edges are rounded, so the rounding error does not pile up.
  // With innerW 100, g 2 and MaxCount 4 the step is 23.5, the edges are 0, 24, 47, 70 and 94, and
  // the last swatch ends exactly at the inner right edge, 102.
  const double step = static_cast<double>(innerW - (MaxCount - 1) * g) / MaxCount;
  for (size_t i = 0; i < Items.size(); ++i) {
    const int32_t x0 = static_cast<int32_t>(std::nearbyint(static_cast<double>(i) * step));
    const int32_t x1 = static_cast<int32_t>(std::nearbyint(static_cast<double>(i + 1) * step));
    const int32_t left = g + x0 + g * static_cast<int32_t>(i);
    Items[i]->SetBoundsRect(TRect{left, g, left + (x1 - x0), g + innerH});
  }
}

void TFrameColorList::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  if (EventId == fcc::fcClick && dynamic_cast<TFrameColorPanel*>(Sender) && Sender != this) {
    // The index is looked up at each click because AddColor shifts the items.
    SelectedIndex = IndexIn(Items, Sender);
    Changed(0);
    return;
  }
  TFrameControl::HandleEvent(Sender, EventId, Param);
}

void TFrameColorList::Resize() {
  TFrameControl::Resize();
  Layout();
}

// ---------------------------------------------------------------------------

const TFColor kPresetGridColors[TFrameColorSamplePanel::kCells] = {
    MakeFColor(255, 128, 128), MakeFColor(255, 255, 128), MakeFColor(128, 255, 128), MakeFColor(0, 255, 128),
    MakeFColor(128, 255, 255), MakeFColor(0, 128, 255),   MakeFColor(255, 128, 192), MakeFColor(255, 128, 255),
    MakeFColor(255, 0, 0),     MakeFColor(255, 255, 0),   MakeFColor(128, 255, 0),   MakeFColor(0, 255, 64),
    MakeFColor(0, 255, 255),   MakeFColor(0, 128, 192),   MakeFColor(128, 128, 192), MakeFColor(255, 0, 255),
    MakeFColor(128, 64, 64),   MakeFColor(255, 128, 64),  MakeFColor(0, 255, 0),     MakeFColor(0, 128, 128),
    MakeFColor(0, 64, 128),    MakeFColor(128, 128, 255), MakeFColor(128, 0, 64),    MakeFColor(255, 0, 128),
    MakeFColor(128, 0, 0),     MakeFColor(255, 128, 0),   MakeFColor(0, 128, 0),     MakeFColor(0, 128, 64),
    MakeFColor(0, 0, 255),     MakeFColor(0, 0, 160),     MakeFColor(128, 0, 128),   MakeFColor(128, 0, 255),
    MakeFColor(64, 0, 0),      MakeFColor(128, 64, 0),    MakeFColor(0, 64, 0),      MakeFColor(0, 64, 64),
    MakeFColor(0, 0, 128),     MakeFColor(0, 0, 64),      MakeFColor(64, 0, 64),     MakeFColor(64, 0, 128),
    MakeFColor(0, 0, 0),       MakeFColor(128, 128, 0),   MakeFColor(128, 128, 64),  MakeFColor(128, 128, 128),
    MakeFColor(64, 128, 128),  MakeFColor(192, 192, 192), MakeFColor(64, 0, 64),     MakeFColor(255, 255, 255),
};

void TFrameColorSamplePanelCaret::Paint(TDrawSurfaceEx* Surface) {
  TControlStyles* styles = GetStyles();
  const TFColorA dot = styles && styles->Store ? (styles->Store->MaxColor | 0xFF000000u) : 0xFF000000u;
  // Every other pixel along the four edges, in the phase of the styles'
  // checker so neighbouring frames line up.
  auto dotAt = [&](int32_t x, int32_t y) {
    if (((x + y) & 1) == 0) Surface->FillRect(TRect{x, y, x + 1, y + 1}, dot);
  };
  for (int32_t x = 0; x < Width; ++x) {
    dotAt(x, 0);
    if (Height > 1) dotAt(x, Height - 1);
  }
  // The corners belong to the horizontal edges, so this run leaves out the first and last rows.
  for (int32_t y = 1; y + 1 < Height; ++y) {
    dotAt(0, y);
    if (Width > 1) dotAt(Width - 1, y);
  }
}

TFrameColorSamplePanel::TFrameColorSamplePanel(TDrawFrame* AFrame) : TFrameControl(AFrame) {
  const double s = [this] {
    TControlStyles* styles = GetStyles();
    return styles ? styles->ScaleX : 1.0;
  }();
  // The sizes are fixed at construction, and halves round to even: at scale 1.5 they are 33, 30
  // and 16, the last from 16.5.
  CellWidth = static_cast<int32_t>(std::nearbyint(22 * s));
  CellHeight = static_cast<int32_t>(std::nearbyint(20 * s));
  Gap = static_cast<int32_t>(std::nearbyint(11 * s));
  TabStop = true;
}

void TFrameColorSamplePanel::Cleanup() {
  Cells.clear();
  Caret = nullptr;
  TFrameControl::Cleanup();
}

void TFrameColorSamplePanel::FillCell(TColorPanel* Cell) {
  Cell->SetColor(ShownColor(FColorToFColorA(Cell->CellColor, 255), ColorManaged));
}

void TFrameColorSamplePanel::SetCell(int32_t Column, int32_t Row, const TFColor& C) {
  if (Column < 0 || Column >= kColumns || Row < 0 || Row >= kRows) return;
  const size_t index = static_cast<size_t>(Row * kColumns + Column);
  // Cells is row-major and may have gaps: setting a later cell first fills the slots before it
  // with null, which the other methods have to expect. With 8 columns, column 3 of row 2 is index
  // 19.
  if (Cells.size() <= index) Cells.resize(index + 1, nullptr);
  TColorPanel* cell = Cells[index];
  if (!cell) {
    cell = new TColorPanel(CreateChildFrame());
    Cells[index] = cell;
    cell->SetSize(CellWidth, CellHeight);
    cell->MouseMode = 2;
    // Keys pressed while a cell is active arrive at the cell, so they are listened for there and
    // passed to HandleGridKey.
    cell->GetEvents()->AddHandlers({fcc::fcClick, fcc::fcKey}, this);
    TFrameBevel* bevel = CreateFrameBevel(cell->CreateChildFrame(), 15);
    bevel->SetBoundsRect(TRect{-2, -2, CellWidth + 2, CellHeight + 2});
    // A new cell has a size but no place yet; recolouring an existing one needs no layout.
    Layout();
  }
  cell->CellColor = C;
  FillCell(cell);
}

TColorPanel* TFrameColorSamplePanel::CellAt(int32_t Column, int32_t Row) const {
  if (Column < 0 || Column >= kColumns || Row < 0 || Row >= kRows) return nullptr;
  const size_t index = static_cast<size_t>(Row * kColumns + Column);
  return index < Cells.size() ? Cells[index] : nullptr;
}

TFColor TFrameColorSamplePanel::CellColor(int32_t Column, int32_t Row) const {
  TColorPanel* cell = CellAt(Column, Row);
  return cell ? cell->CellColor : TFColor{};
}

int32_t TFrameColorSamplePanel::SelectedIndex() const {
  // The selection is the toolkit's active child, not a field of its own. It can also be a child
  // that is no cell, which gives -1 as well.
  if (!ActiveChild) return -1;
  return IndexIn(Cells, ActiveChild);
}

bool TFrameColorSamplePanel::GetSelectedColor(TFColor& C) const {
  const int32_t i = SelectedIndex();
  if (i < 0) {
    C = TFColor{};
    return false;
  }
  C = Cells[static_cast<size_t>(i)]->CellColor;
  return true;
}

void TFrameColorSamplePanel::SetColorManaged(bool On) {
  if (On == ColorManaged) return;
  ColorManaged = On;
  for (TColorPanel* cell : Cells)
    if (cell) FillCell(cell);
}

void TFrameColorSamplePanel::Layout() {
  // What the grid does not need is split evenly on both sides, with half a gap around the outer
  // cells. With 8 columns of 22 + 11 and Width 284 the slack is 20, so the first cell starts at 10
  // + 5 = 15.
  const int32_t slackX = Width - (CellWidth + Gap) * kColumns;
  const int32_t slackY = Height - (CellHeight + Gap) * kRows;
  for (size_t i = 0; i < Cells.size(); ++i) {
    if (!Cells[i]) continue;
    const int32_t n = static_cast<int32_t>(i);
    Cells[i]->SetPosition(slackX / 2 + Gap / 2 + (n % kColumns) * (CellWidth + Gap),
                          slackY / 2 + Gap / 2 + (n / kColumns) * (CellHeight + Gap));
  }
  if (Caret && ActiveChild) Caret->SetBoundsRect(ActiveChild->GetBoundsRect());
}

void TFrameColorSamplePanel::Resize() {
  TFrameControl::Resize();
  Layout();
}

void TFrameColorSamplePanel::ActiveChildChanged() {
  TFrameControl::ActiveChildChanged();
  // The frame around the old cell goes in any case; a new one is made only if the active child is
  // really a cell.
  if (Caret) TRefObject::Free(std::exchange(Caret, nullptr));
  if (ActiveChild && IndexIn(Cells, ActiveChild) >= 0) {
    Caret = new TFrameColorSamplePanelCaret(CreateChildFrame());
    Caret->SetBoundsRect(ActiveChild->GetBoundsRect());
  }
}

bool TFrameColorSamplePanel::HandleGridKey(TKeyboardData& Key) {
  // Events of another kind are swallowed without effect, so that one key press does not act twice.
  if (Key.Kind != 1) {
    Key.Handled = true;
    return true;
  }
  // The value -2 means that no absolute target was chosen and delta applies to the current
  // selection.
  int32_t delta = 0, target = -2;
  switch (Key.Key) {
    case 32:
      Changed(0);
      Key.Handled = true;
      return true;
    case 35: target = kCells - 1; break;
    case 36: target = 0; break;
    case 37: delta = -1; break;
    case 38: delta = -kColumns; break;
    case 39: delta = 1; break;
    case 40: delta = kColumns; break;
    default: return false;
  }
  if (target == -2) target = SelectedIndex() + delta;
  // Steps past either end stop at the first or last cell. Without a selection the index is -1, so
  // a step of 1 goes to cell 0, and a step back is clamped there too.
  target = std::clamp(target, 0, kCells - 1);
  // An empty slot cannot be selected; the selection then stays, but the key still counts as
  // handled. Moving does not call Changed, which key 32 or a click does.
  if (static_cast<size_t>(target) < Cells.size() && Cells[static_cast<size_t>(target)])
    SetActiveChild(Cells[static_cast<size_t>(target)]);
  Key.Handled = true;
  return true;
}

void TFrameColorSamplePanel::KeyEvent(TKeyboardData& Key) {
  HandleGridKey(Key);
  TFrameControl::KeyEvent(Key);
}

void TFrameColorSamplePanel::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  auto* cell = dynamic_cast<TColorPanel*>(Sender);
  if (cell && IndexIn(Cells, cell) >= 0) {
    if (EventId == fcc::fcClick) {
      SetActiveChild(cell);
      Changed(0);
      return;
    }
    if (EventId == fcc::fcKey && Param) {
      HandleGridKey(*reinterpret_cast<TKeyboardData*>(static_cast<intptr_t>(Param)));
      return;
    }
  }
  TFrameControl::HandleEvent(Sender, EventId, Param);
}

// ---------------------------------------------------------------------------
// Pipette

namespace {

TSysBitmap* CaptureFromScreen(const TRect& Rect) { return GetScreen()->CaptureScreen(Rect); }

}  // namespace

// Can be replaced or set to null, in which case Sample picks the default colour. Sample frees the
// bitmap it returns.
TPipetteCaptureFunc PipetteCaptureProc = CaptureFromScreen;

int32_t PipetteIconSide(double Scale) {
  // The steps are 20 pixels times 1, 1.25, 1.5 and 2; a scale between them takes the lower step,
  // so 1.75 gives 30.
  if (Scale < 1.25) return 20;
  if (Scale < 1.5) return 25;
  if (Scale < 2.0) return 30;
  return 40;
}

TImage* MakePipetteIcon(int32_t Side) {
  // A diagonal eyedropper: black outline, light glass tube, bulb at the top
  // right, tip in the bottom-left corner.
  auto* b = new TDirectBitmap(Side, Side, pfA8R8G8B8());
  const double n = Side - 1;
  for (int32_t y = 0; y < Side; ++y)
    for (int32_t x = 0; x < Side; ++x) {
      // Distance from the diagonal from (0, n) to (n, 0) and place along it.
      const double along = (x + (n - y)) / (2 * n);
      const double across = std::fabs(x - (n - y)) / std::sqrt(2.0);
      const double bulbD = std::hypot(x - 0.8 * n, y - 0.2 * n);
      // The bulb is tested first and covers the tube's upper end. For Side 20, n is 19: the bulb's
      // radius is 3.23, the tube's half width 2.21, narrowing to 0.5 at the tip, and the light
      // core reaches 0.855 from the diagonal.
      TFColorA c = 0;
      if (bulbD <= 0.17 * n)
        c = 0xFF000000u;
      else if (along < 0.72 && across <= std::max(1.0, 0.09 * n) * (along < 0.12 ? along / 0.12 : 1.0) + 0.5)
        c = across <= 0.045 * n && along > 0.15 ? 0xFFE0F0FFu : 0xFF000000u;
      b->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)] = c;
    }
  return WrapNewBitmap(b);
}

TFramePipette::TFramePipette(TDrawFrame* AFrame) : TFrameControl(AFrame) {
  TControlStyles* styles = GetStyles();
  Icon = MakePipetteIcon(PipetteIconSide(styles ? styles->ScaleX : 1.0));
}

void TFramePipette::Cleanup() {
  TRefObject::Free(std::exchange(Pixel, nullptr));
  TRefObject::Free(std::exchange(Transform, nullptr));
  // Teardown can come in the middle of a drag, so the controls hidden for it are shown again
  // before the list is given up.
  ShowLinked(true);
  for (TFrameControl* c : std::exchange(Linked, {}))
    if (c->Events) c->Events->RemoveHandler(fcc::fcDestroying, this);
  TRefObject::Free(std::exchange(Icon, nullptr));
  TRefObject::Free(std::exchange(DragWindow, nullptr));
  TFrameControl::Cleanup();
}

void TFramePipette::Link(TFrameControl* Control) {
  // A second link of the same control is ignored, which keeps one handler and one list entry for
  // each.
  if (!Control || IndexIn(Linked, Control) >= 0) return;
  Linked.push_back(Control);
  Control->GetEvents()->AddHandler(fcc::fcDestroying, this);
}

void TFramePipette::ShowLinked(bool Visible) {
  for (TFrameControl* c : Linked) c->SetVisible(Visible);
}

void TFramePipette::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  if (EventId == fcc::fcDestroying && Sender != this) {
    const int32_t i = IndexIn(Linked, Sender);
    if (i >= 0) {
      Linked[static_cast<size_t>(i)]->GetEvents()->RemoveHandler(fcc::fcDestroying, this);
      // Forgetting the control here keeps ShowLinked from touching it after it is gone.
      Linked.erase(Linked.begin() + i);
      return;
    }
  }
  TFrameControl::HandleEvent(Sender, EventId, Param);
}

void TFramePipette::Paint(TDrawSurfaceEx* Surface) {
  if (Icon) Surface->DrawImage(Icon, TRect{0, 0, Icon->Width(), Icon->Height()}, (Width - Icon->Width()) / 2,
                               (Height - Icon->Height()) / 2);
}

void TFramePipette::Resize() {
  TFrameControl::Resize();
  if (!Bevel) {
    Bevel = CreateFrameBevel(CreateChildFrame(), 15);
    // The bevel covers the whole control, so it must let the mouse through to the pipette.
    Bevel->NoHit = true;
  }
  Bevel->SetBoundsRect(TRect{0, 0, Width, Height});
}

void TFramePipette::MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) {
  TFrameControl::MouseEvent(Mouse);
  namespace fu = tqDrawFrameUtils;
  // A pick starts with the press and is repeated on each move with the left button held. Release
  // takes no new sample, so PickedColor stays as the last one left it.
  if (Mouse.Kind == fu::fmMove && (Mouse.State & fu::fsLeft)) {
    Mouse.Cursor = crCross;
    Sample(true, Mouse.ScreenPos);
  } else if (Mouse.Kind == fu::fmDown && Mouse.Button == 1 && !Mouse.Captured) {
    Mouse.Cursor = crCross;
    Sample(true, Mouse.ScreenPos);
    ShowLinked(false);
  } else if (Mouse.Kind == fu::fmUp) {
    Sample(false, Mouse.ScreenPos);
    ShowLinked(true);
  }
}

void TFramePipette::MouseLeave(TDrawFrame* AFrame) {
  // Just the window is dropped; if the drag goes on, the next Sample makes it again.
  TRefObject::Free(std::exchange(DragWindow, nullptr));
  TFrameControl::MouseLeave(AFrame);
}

void TFramePipette::Sample(bool Active, const TPoint& ScreenPos) {
  if (!Active) {
    TRefObject::Free(std::exchange(DragWindow, nullptr));
    return;
  }
  if (!DragWindow) {
    TControlStyles* styles = GetStyles();
    const double s = styles ? styles->ScaleX : 1.0;
    DragWindow = new TDragForm(MakePipetteIcon(static_cast<int32_t>(std::nearbyint(20 * s))));
  }
  // The window's bottom-left corner sits on the pointer, so the pixel at the
  // pointer lies just outside it and the window never shows in a pick.
  const TPoint size = DragWindow->Size;
  // The position is the window's centre: with a 20 by 20 window and the pointer at (100, 100) it
  // is (110, 90).
  DragWindow->SetPosition(TPoint{ScreenPos.X + size.X / 2, ScreenPos.Y - size.Y / 2}, true);

  TSysBitmap* capture = PipetteCaptureProc
                            ? PipetteCaptureProc(TRect{ScreenPos.X, ScreenPos.Y, ScreenPos.X + 1, ScreenPos.Y + 1})
                            : nullptr;
  // Size and format are checked before the first pixel is read as 24-bit data; a failed capture
  // gives the default colour.
  if (capture && capture->Width >= 1 && capture->Height >= 1 && capture->PixelFormat == pfR8G8B8())
    PickedColor = capture->Row24(0)[0];
  else
    PickedColor = TFColor{};
  TColorProfile* display = GetDisplayColorProfile();
  if (ColorManaged && display && display != GetSRGBColorProfile()) {
    // The transform works on a bitmap in place, so the colour passes through a one-pixel one. Both
    // objects are kept for the following samples, since a drag takes many.
    if (!Pixel) Pixel = NewDibBitmap(1, 1, 24);
    if (!Transform) Transform = CreateColorTransform(display, GetSRGBColorProfile());
    if (Pixel && Transform) {
      Pixel->Row24(0)[0] = PickedColor;
      Transform->TransformBitmap(Pixel);
      PickedColor = Pixel->Row24(0)[0];
    }
  }
  TRefObject::Free(capture);
  Changed(0);
}
