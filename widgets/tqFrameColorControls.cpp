#include "widgets/tqFrameColorControls.h"

#include <algorithm>
#include <cmath>

namespace {

// Halves to even under the default rounding mode; NaN and values beyond
// the range are limited before the conversion so that it is always defined.
uint8_t RoundToByte(double V) {
  if (!(V > 0)) return 0;
  const double R = std::nearbyint(V);
  return R >= 255 ? 255 : static_cast<uint8_t>(R);
}

// The three channel parts of a hue with chroma C; m is added by the caller.
void HueParts(double H, double C, double& R, double& G, double& B) {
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

bool PartsToRGB(double H, double C, double M, TFColor& Color) {
  double R, G, B;
  HueParts(H, C, R, G, B);
  Color.R = RoundToByte((R + M) * 255);
  Color.G = RoundToByte((G + M) * 255);
  Color.B = RoundToByte((B + M) * 255);
  return H != -1;
}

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
  if (Chroma == 0) return -1;
  const double R = Color.R / 255.0, G = Color.G / 255.0, B = Color.B / 255.0;
  double H;
  if (Color.R == Max) {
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
  S = C == 0 ? 0 : C / B;
}

void RGBToHSL(const TFColor& Color, double& H, double& S, double& L) {
  double C;
  H = RGBToHue(Color, C);
  const int32_t Max = std::max({Color.R, Color.G, Color.B});
  const int32_t Min = std::min({Color.R, Color.G, Color.B});
  L = (Max + Min) / 255.0 * 0.5;
  if (C == 0)
    S = 0;
  else if (L <= 0.5)
    S = C / (2 * L);
  else
    S = C / ((1 - L) * 2);
}

bool HSBToRGB(double H, double S, double B, TFColor& Color) {
  H = NormalHue(H);
  const double C = S * B;
  return PartsToRGB(H, C, B - C, Color);
}

bool HSLToRGB(double H, double S, double L, TFColor& Color) {
  H = NormalHue(H);
  const double T = 2 * L - 1;
  const double C = (1 - std::fabs(T)) * S;
  return PartsToRGB(H, C, L - C / 2, Color);
}

bool ColorAtPosition(double X, double Y, int32_t Space, int32_t Mode, double Value, TFColor& Color, double& H,
                     double& S, double& B) {
  if (!ColorModeValid(Space, Mode)) return false;
  if (Space == 0) {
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
    H = Hue, S = Sat, B = Third;
    HSBToRGB(Hue, Sat, Third, Color);
  } else {
    HSLToRGB(Hue, Sat, Third, Color);
    RGBToHSB(Color, H, S, B);
  }
  return true;
}
