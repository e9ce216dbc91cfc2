// The look of list items: how high an item is, which font and colours it
// takes in each state and how its background and frame are painted. One
// theme serves every list of one colour set; it is kept among the objects of
// the colour set's style "list" and made through a replaceable factory, so
// that a richer theme (one that wraps this one) can take its place.
//
// Item states: bit 0 the item is selected, bit 1 it is marked (hot). The
// join flags of the background are the state of the item above: a
// highlighted item under another one continues its block.
//
// User-interface thread only; nothing here raises.
#pragma once

#include <cstdint>

#include "controls/tqDrawFrames.h"
#include "controls/tqFrameControlStyles.h"
#include "core/base/SysObj.h"
#include "imaging/tqColors.h"
#include "imaging/tqRects.h"
#include "surfaces/tqDrawSurface.h"

// Item state bits.
enum : uint32_t { lsSelected = 1, lsHot = 2 };

// The item's text inside the item, in unscaled pixels.
inline constexpr TRect kListItemPadding{6, 3, 6, 3};
// How far the frame colour of a highlighted item is mixed towards its text
// colour (of 256).
inline constexpr int32_t kListFrameMix = 64;

class TListTheme : public TRefObject {
 public:
  explicit TListTheme(TColorStyles* AStyles);

  // Not referenced: the colour set owns the store that keeps this theme, so
  // a reference would keep both alive for ever. Everything that depends on
  // the set is read from it at each call.
  TColorStyles* Styles = nullptr;
  TRect Padding = kListItemPadding;
  TFColorA TextColor = 0;  // the "txt" style's text colour

  // The font of an item in a state; true when the item has a background of
  // its own.
  virtual bool GetItemStyle(bool Focused, bool Enabled, uint32_t State, TFontParams& Font);
  virtual void DrawItemBackground(bool Focused, bool Enabled, uint32_t State, uint32_t Join,
                                  TDrawSurfaceEx* Canvas, const TRect& R);
  // What the list controls call: the item's font from the font it would
  // have, and the whole item with its neighbours' states (the previous one
  // joins the blocks). This theme ignores the incoming font and the next
  // state; a richer theme may use them.
  virtual bool GetItemFont(bool Focused, bool Enabled, uint32_t State, TFontParams& Font);
  virtual void DrawItem(bool Focused, bool Enabled, uint32_t State, uint32_t PrevState, uint32_t NextState,
                        TDrawSurfaceEx* Canvas, const TRect& R);

  // The font and the frame colour of an item; true when a background is
  // painted (its colour is the font's second colour).
  bool GetItemColors(bool Focused, bool Enabled, uint32_t State, TFontParams& Font, TFColor& FrameColor);
  // Padding top and bottom plus the text height of the item font in the
  // frame; 0 without a frame.
  int32_t ItemHeight(TDrawFrame* Frame);
};

// Makes the theme of a colour set; starts as CreateDefaultListTheme.
using TCreateListThemeHook = TListTheme* (*)(TColorStyles* Styles);
extern TCreateListThemeHook CreateListThemeHook;
TListTheme* CreateDefaultListTheme(TColorStyles* Styles);

// The colour set's theme, made through the hook on first request and kept
// in the style item "list"; nil for a nil set or a hook that made nothing.
// Not the caller's.
TListTheme* GetListTheme(TColorStyles* Styles);
