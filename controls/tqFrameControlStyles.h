// Colour sets and control styles: the handful of states, fills, fonts and 3D
// border colours every control needs, read once from a styles store and kept
// as fields (TColorStyles), and with them a window's scale factors, its
// device's pixels per inch / 96 (TControlStyles). One TControlStyles per theme
// is shared by every window of that theme: the first window's factors hold
// for all of them.
#pragma once

#include <cstdint>

#include "controls/tqControlStyles.h"
#include "core/base/SysObj.h"
#include "imaging/tqColors.h"
#include "imaging/tqImage.h"

// The weight by which the dialog text and the light selection blend mix
// their two colours (of 256).
inline constexpr int32_t kStyleMixWeight = 96;

class TColorStyles : public TRefObject {
 public:
  TColorStyles(TStylesStore* store, float scale);

  TRefPtr<TStylesStore> Store;
  // States of the store at the set's scale (owned by the store).
  TStyleState* DefState = nullptr;   // "default" / "def"
  TStyleState* TxtState = nullptr;   // "txt" / "def"
  TStyleState* SelState = nullptr;   // "txt" / "sel"
  TStyleState* InfoState = nullptr;  // "default" / "info"
  TFontParams DefFont, TxtFont, SelFont, DlgFont, DimFont;
  TFColorA DefFill = 0, TxtFill = 0, SelFill = 0;
  TFColorA DefColor = 0, TxtFrameColor = 0, SelColor = 0;
  TFColorA Light3D = 0, HiLight3D = 0, Shadow3D = 0, DkShadow3D = 0;
  TFColorA InfoFill = 0;
  TFColorA DlgFill = 0;
  TFColorA HotFill = 0;
  TFColorA SelBlendFill = 0;

  // Reads every field from the store, states at the scale.
  void Init(float scale);
  TStyleItem* FindStyle(const String& name) { return Store->GetItem(name); }
  bool IsDark() const { return Store->IsDark; }

 protected:
  void Cleanup() override;
};

class TControlStyles : public TColorStyles {
 public:
  // The store's states taken over for the scale dpiX / 96.
  TControlStyles(TStylesStore* store, int32_t dpiX, int32_t dpiY);

  double ScaleX = 1;
  double ScaleY = 1;

  // 32 x 32 with alpha: level 1 where x + y is even, transparent elsewhere;
  // made on first request and kept (not the caller's).
  TImage* GetChecker();

 protected:
  void Cleanup() override;

 private:
  TRefPtr<TImage> Checker;
};

// The control styles of a theme's windows, made by the first request with
// that window's pixels per inch and shared from then on; nil when the theme
// has no store. Not the caller's.
TControlStyles* GetThemeControlStyles(int32_t theme, int32_t dpiX, int32_t dpiY);
// Drops both themes' control styles (before DoneControlStylesUnit).
void FreeThemeControlStyles();
