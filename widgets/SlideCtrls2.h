// The thumbnail item of the converter's file list: a picture with a soft
// drop shadow and, below it, a one-line centred caption. Its geometry comes
// from a theme control (margins, caption font, caption switch). The item
// loads nothing itself: when its size changes it asks its owner, through
// callbacks, for a picture of the right size, and the owner answers later
// with SetPicture. Drop shadows are rendered once per picture size and
// shared through a process-wide cache.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "controls/tqFrameCaption.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqFrameControls.h"
#include "controls/tqNinePatchUtils.h"
#include "imaging/tqImage.h"
#include "widgets/tqImageCache.h"
#include "widgets/tqThreadImageLoader2.h"

class TFrameListView;

// Draws nothing: holds the item's margins (unscaled), caption font and
// caption switch.
class TSlideTheme : public TFrameControl {
 public:
  explicit TSlideTheme(TDrawFrame* AFrame);

  int32_t MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
  TFontParams CaptionFont;
  bool ShowCaption = true;

  // For an item of W x H, through the item's scale and frame.
  TSize CaptionSize(TFrameControl* Item, int32_t W);
  TRect CaptionRect(TFrameControl* Item, int32_t W, int32_t H);
  TRect PictureArea(TFrameControl* Item, int32_t W, int32_t H);
};

using TSlideThemeFactory = TSlideTheme* (*)(TControlStyles* Styles, TDrawFrame* AFrame);
// A theme with the colour set's default font and margins 6, 8, 6, 8.
TSlideTheme* CreateDefaultSlideTheme(TControlStyles* Styles, TDrawFrame* AFrame);
// The factory items made without one use (installed by InstallSlideCtrls).
extern TSlideThemeFactory DefaultSlideThemeFactory;

// Shadows by picture size: sizes with both sides below 1024 are kept; every
// rendering is also found by its bitmap size in an image cache while it
// lives, so each size is rendered once.
class TShadowCache : public TRefObject {
 public:
  TShadowCache();
  // A new reference to the shadow of a w x h picture (its offset to the
  // picture's corner in Offset); nil for a side below 1.
  TImage* GetShadow(int32_t W, int32_t H, TPoint& Offset);
  int32_t RenderCount = 0;  // renderings made so far
  int32_t KeptCount() const { return static_cast<int32_t>(Kept_.size()); }

 protected:
  void Cleanup() override;

 private:
  TImage* Render(int32_t W, int32_t H);
  TRefPtr<TImageCache> Rendered_;
  std::unordered_map<uint32_t, TImage*> Kept_;  // (w << 16) | h, each held
  T9Patch Source_;
};

// Made by InstallSlideCtrls, freed by DoneSlideCtrls; nil outside.
TShadowCache* GetShadowCache();
// Installs the default theme factory and the shadow cache.
void InstallSlideCtrls();
void DoneSlideCtrls();

class TFrameSlideItem : public TFrameControl {
 public:
  using TPictureCallback = std::function<void(TFrameSlideItem* Item, const String& Key, const TSize& Size)>;
  using TVisibleCallback = std::function<bool(TFrameSlideItem* Item)>;

  TFrameSlideItem(TFrameListView* AOwnerListView, TDrawFrame* AFrame, TSlideThemeFactory AThemeFactory = nullptr);

  TSlideTheme* Theme = nullptr;  // a child control
  TSlideThemeFactory ThemeFactory = nullptr;
  String Caption;
  TImage* Picture = nullptr;  // owned
  TSize SourceSize;
  TImage* Shadow = nullptr;  // owned reference
  TPoint ShadowOffset;
  TSize ShadowSize;
  String Key;
  TFrameCaption* CaptionControl = nullptr;  // a child control, made on first need
  TFrameListView* OwnerListView = nullptr;
  TPictureCallback OnRequestPicture;
  TPictureCallback OnCancelRequest;
  TVisibleCallback OnIsVisible;

  virtual void SetKey(const String& AKey);
  virtual String GetKey();
  virtual TFrameSlideItem* Clone(TDrawFrame* AFrame);
  // Asks the owner for a picture of the picture area's size; false when
  // the current one already holds all its source has for this size.
  virtual bool RequestPicture(bool Force);

  // Takes the image when forced or when it was made for a box at least as
  // large as the picture area; a refused image stays the caller's.
  bool SetPicture(TImage* Image, const TSize& BoxSize, const TSize& ASourceSize, bool Force);
  void SetCaption(const String& Text);
  void SetFont(const TFontParams& Font);
  void Assign(TFrameSlideItem* Other);
  TRect GetPictureRect();
  TRect GetPictureArea();
  TRect GetCaptionRect();
  bool IsOnScreen();

  void Moved() override;
  void Paint(TDrawSurfaceEx* Surface) override;
  void Resize() override;
  void GetFontParams(TFontParams& Font) override;
  bool PtInControl(int32_t PX, int32_t PY) override;

 protected:
  void Cleanup() override;

 private:
  TSize FittedSize();
  void UpdateCaptionAndShadow();
  void UpdateIfVisible();
};
