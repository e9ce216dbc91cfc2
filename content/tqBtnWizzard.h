// Buttons from theme parameters: a small JSON text gives, per state, the
// border (corner radius, width, colour) and the fill (solid or a two- or
// three-colour gradient); each state renders as a rounded rectangle at the
// design size of 1,200 x 400 (images of 1,202 x 402), which the button
// producer cuts into nine patches.
#pragma once

#include <cstdint>

#include "slides/objects/tqKivHostServices.h"

struct TButtonStateParams {
  double Radius = 0.1;  // fraction: pixels = 400 * Radius * 0.5
  double Width = 0.05;  // fraction: pixels = 400 * Width * 0.25
  TFColorA BorderColor = 0xFF808080u;
  uint8_t FillType = 0;  // 0 solid, 1/2 vertical 2/3 colours, 3/4 horizontal; above 4 solid
  TFColorA Color1 = 0xFF808080u, Color2 = 0xFF808080u, Color3 = 0xFF808080u;
  // Hover and click: Radius, Width, BorderColor, FillType, Color1-3 differ
  // from the normal state.
  bool Differs[7] = {false, false, false, false, false, false, false};
};

// Eight hexadecimal digits: alpha, blue, green, red; a malformed or missing
// pair gives 0.
TFColorA ParseThemeColor(const String& Text);
// "CustomBtn:" state ":" theme text; false without the prefix. A malformed
// state gives 0; the theme text is the whole rest.
bool ParseCustomBtnKey(const String& Key, int32_t& State, String& Theme);

class TKivButtonGenerator : public TButtonGenerator {
 public:
  TKivButtonGenerator();
  String Name;
  TButtonStateParams Normal, Hot, Pressed;

  // Text that is not valid JSON leaves the states as they were; a missing
  // state object reads as an empty one.
  void LoadFromText(const String& Text);
  static void MarkDifferences(TButtonStateParams& State, const TButtonStateParams& Normal);
  TButtonStateParams GetStateParams(int32_t State) const;
  TImagePtr Render(int32_t State) const;
  static TImagePtr RenderState(const TButtonStateParams& Params);
  // The centre area of the nine-patch layout of a state's own values.
  TRect GetPatchRect(int32_t State) const;
  static TSize GetButtonSize() { return TSize{1200, 400}; }

  TImagePtr RenderCustomKey(const String& Key) override;
};
