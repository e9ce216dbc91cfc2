// The list theme of the light colour scheme: a marked item gets a light-blue
// vertical gradient, a selected or marked item a thin blue frame with
// softened corners, and neighbouring marked items join into one framed
// block in which the selected item keeps a frame of its own. In the dark
// scheme the toolkit's plain theme stays in use.
#pragma once

#include <cstdint>

#include "controls/tqFrameListTheme.h"
#include "imaging/tqImage.h"

class TMyListTheme : public TListTheme {
 public:
  explicit TMyListTheme(TColorStyles* AStyles);

  // The cached gradients by [selected][focused], 64 pixels wide and as high
  // as the item they were made for (owned).
  TImage* Gradients[2][2] = {};

  // Disabled items take the 3D shadow colour as text colour (true);
  // enabled ones keep the font (false).
  bool GetItemFont(bool Focused, bool Enabled, uint32_t State, TFontParams& Font) override;
  void DrawItem(bool Focused, bool Enabled, uint32_t State, uint32_t PrevState, uint32_t NextState,
                TDrawSurfaceEx* Canvas, const TRect& R) override;

  // A colour of the scheme for an item: opaque for the selected item, half
  // transparent for one that is only marked; without the focus grey at half
  // that opacity; then through the store's colour mapping.
  TFColorA ItemColor(uint8_t Red, uint8_t Green, uint8_t Blue, bool Selected, bool Focused) const;

 protected:
  void Cleanup() override;

 private:
  TImage* Gradient(bool Selected, bool Focused, int32_t Height);
};

// Makes the light theme for a colour set; a dark set asks the factory that
// was installed before first.
TListTheme* CreateLightListTheme(TColorStyles* Styles);
// Installs CreateLightListTheme as the list-theme factory, keeping the one
// before it for dark colour sets. Calling it again changes nothing.
void InstallLightListTheme();
