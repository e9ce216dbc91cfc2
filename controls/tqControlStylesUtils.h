// Box stages: the pictures of style states. A state of kind box is a filled
// rectangle with an optional frame and rounded corners; its generator keeps
// the pictures already made per size as shared views, so every control of one
// style and size draws one image. Views answer hit tests by the image's alpha,
// so a round button is hit only inside its circle.
//
// Square boxes with whole-pixel frames are made with rectangle fills; the
// others go through the anti-aliased rasteriser of the text library.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "imaging/tqRects.h"
#include "imaging/tqColors.h"
#include "imaging/tqImage.h"

class TStageView;
class TDrawSurface;
class TDirectBitmap;

class TStageGenerator : public TRefObject {
 public:
  static constexpr int32_t kBucketCount = 64;

  explicit TStageGenerator(float scale) : Scale(scale) {}

  float Scale = 1;
  // Chains of live views by (width + height) mod 64; the views are not
  // counted here: a view's last release takes it out.
  TStageView* Buckets[kBucketCount] = {};

  // The view of that size with one more reference, made when there is none.
  TStageView* GetView(int32_t width, int32_t height);

  virtual TStageView* CreateView(int32_t width, int32_t height);
  // The picture of that size; nil when there is nothing to draw.
  virtual TImage* RenderImage(int32_t width, int32_t height) = 0;

  // How many pictures this generator rendered (tests look at sharing).
  int32_t RenderCount = 0;

 protected:
  void Cleanup() override;

 private:
  friend class TStageView;
  void Unlink(TStageView* view);
};

class TBoxGenerator : public TStageGenerator {
 public:
  explicit TBoxGenerator(float scale) : TStageGenerator(scale) {}

  TFColorA Fill = 0;
  TFColorA FrameColor = 0;
  float FrameWidth = 0;  // unscaled pixels
  float Radius = 0;      // unscaled corner radius

  TStageView* CreateView(int32_t width, int32_t height) override;
  TImage* RenderImage(int32_t width, int32_t height) override;
};

class TStageView : public TRefObject {
 public:
  TStageView(TStageGenerator* generator, int32_t width, int32_t height);

  TStageGenerator* Generator = nullptr;  // not counted; nil once it is gone
  TStageView* Next = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  TRect Bounds{};
  bool HitAll = false;

  // The generator's picture of the view's size, made on first use and kept;
  // nil for a box with nothing to draw. The view keeps the reference.
  TImage* GetImage();
  // False outside Bounds; inside true when HitAll, else when the image's
  // pixel there has an alpha above 127.
  bool HitTest(int32_t x, int32_t y);
  // Draws the picture at (x - Bounds.Left, y - Bounds.Top) within the clip.
  void Draw(TDrawSurface* surface, int32_t x, int32_t y, const TRect& clip);

 protected:
  void Cleanup() override;

 private:
  friend class TStageGenerator;
  TRefPtr<TImage> Image;
  bool Rendered = false;
};

// The frame bands' blend of a colour over a rectangle of a 24-bit or a
// premultiplied 32-bit bitmap (clipped to it): alpha 0 draws nothing, 255
// fills; otherwise the premultiplied colour goes over the pixels by
// 255 - alpha.
void BlendRect(TDirectBitmap* bitmap, const TRect& rect, TFColorA color);

// Frees the rasteriser the box pictures share.
void DoneControlStylesUtilsUnit();
