// Selection frames drawn from stretched nine-patch pictures: a soft focus
// ring and a translucent selection body, tinted in the selection colour
// (mixed a little towards the dark shadow) while the list is active and in
// the 3D shadow colour while it is not.
//
// The pictures form one process-wide set of six entries, built on first use
// from two masks drawn in code. A rendering is kept only as the last one
// made: cells of one size and state that paint one after another share it,
// a cell of another size or state renders anew. Each entry remembers the
// colour it was tinted with, so a change of colour retints only that entry.
//
// User-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "controls/tqFrameControlStyles.h"
#include "controls/tqFrameListTheme.h"
#include "controls/tqNinePatchUtils.h"
#include "imaging/tqImage.h"
#include "widgets/tqSelectionCtrl.h"

// Entries of the set: none, focus ring (mask A), body at 200/256, body,
// body at 100/256, and the ring over the faint body (for hover).
inline constexpr int32_t kSelectionEntryCount = 6;
// Masks are 7 wide and 256 high; every entry keeps 3 pixels on all sides.
inline constexpr int32_t kSelectionMaskWidth = 7;
inline constexpr int32_t kSelectionMaskHeight = 256;
inline constexpr int32_t kSelectionInset = 3;

// A rendered selection with the key it was made for.
struct TSelectionBitmap {
  TRefPtr<TImage> Image;
  String Key;
};

struct TSelectionImageSet {
  std::array<T9Patch, kSelectionEntryCount> Entries;
  std::array<std::optional<TFColorA>, kSelectionEntryCount> TintedWith;
  bool MaskALoaded = false;
  TSelectionBitmap LastRendered;
  int32_t RenderCount = 0;  // renderings made so far
};

// The set, built when needed (never nil).
TSelectionImageSet* GetSelectionImageSet();
// The entry for a state.
int32_t SelectionEntryIndex(bool Hover, bool Focused, bool Selected);
// The colour a frame is tinted with.
TFColorA SelectionTintColor(TColorStyles* Styles, bool Active);
// The key of a rendering: colour as signed decimal, width, height, entry.
String SelectionKey(TFColorA Color, int32_t Width, int32_t Height, int32_t Entry);
// Gives every pixel of the patch the colour's blue, green and red, keeping
// its alpha.
void TintNinePatch(T9Patch& Patch, TFColorA Color);

// Makes Holder show the state; true when its bitmap changed.
bool RenderSelection(TSelectionBitmap& Holder, int32_t Width, int32_t Height, bool Active, bool Hover, bool Focused,
                     bool Selected, TColorStyles* Styles);

class TKivSelection : public TVirtualSelection {
 public:
  explicit TKivSelection(TDrawFrame* AFrame) : TVirtualSelection(AFrame) {}

  TSelectionBitmap Rendered;
  TListTheme* ItemTheme = nullptr;  // the styles' list theme, looked up once

  void SetActive(bool Value) override;
  void Paint(TDrawSurfaceEx* Surface) override;

 protected:
  void Cleanup() override;
};

// Builds the image set first.
TFrameControl* CreateKivSelection(TDrawFrame* AFrame, const TPoint& Position, const TPoint& Size);

// Installs CreateKivSelection as the selection-frame factory.
void InstallKivSelectionTheme();
// The start-up order of the frames: the plain-fill factory, then the
// nine-patch one, which stays.
void InstallSelectionFrames();
// Frees the image set, the last rendering and the thumbnails' shadow cache.
void DoneKivSelectionTheme();
