// Drop shadows of slide objects. A shadow image is named by a key made of
// its parameters ("Shadow: " and fourteen fields, then the shape's image
// name, which may itself hold ":"); the show's image provider turns the key
// back into parameters and the generator paints the shape (a rectangle, an
// alpha gradient or the alpha of an image) black into a padded bitmap and
// hands it to the shadow producer, which blurs it and reshapes its edge
// with the shadow's contour. TKivShadow is the shadow
// a slide object holds: it fetches its image by key, knows whether it is
// still current and places the (larger, reduced) image under the object.
#pragma once

#include <cstdint>
#include <vector>

#include "effects/zqShadowProducer2.h"
#include "slides/objects/tqKivHostServices.h"
#include "slides/objects/tqKivShadowParams.h"

// ---- parameters and key ----

// The image name of a shape without image (a plain or gradient rectangle).
inline constexpr char16_t kNoShadowImage[] = u"N\\A";

// The fourteen parameter fields after "Shadow: ", joined by ":".
String ShadowParamText(const TShadowParams& Params);
// "Shadow: " + ShadowParamText + ":" + the image name.
String GetShadowKey(const TShadowParams& Params);
// Fills Params from a key. Malformed numbers fall back: rectangle, paddings
// and size 0, background alpha 255, fill mode 8, the rest 0; the part shadow
// flag is set only by "1". Fields the key does not carry are left alone.
void ParseShadowKey(const String& Key, TShadowParams& Params);
// Equal parameter texts (the image name is not compared) and equal RectShape.
bool SameShadow(const TShadowParams& A, bool RectShapeA, const TShadowParams& B, bool RectShapeB);
// Scales the shape and its padding to about 40,000 padded pixels: right,
// bottom and the paddings are multiplied and rounded (ties to even), left
// and top stay. A shape of no (or no finite) area is left alone.
void ScaleShadowToArea(TShadowParams& Params);
// Halves Width and Height until the area is at most 700,000 and each side at
// most 10,000 (never below one pixel); answers the factor 2^Count. Sizes that
// are not finite are left alone (factor 1).
int32_t ReduceShadowSize(float& Width, float& Height, int32_t& Count);

// ---- the generator ----

// Black with a per-pixel alpha over the whole bitmap ("A8R8G8B8"): modes 0-7
// run from Alpha1 to Alpha2 in eight directions, 8 is solid Alpha1, others
// leave the bitmap alone. Rows go from the bottom up, each followed by the
// global load callback; a stop ends the fill.
void FillShadowGradient(TSysBitmap* Bitmap, uint8_t Alpha1, uint8_t Alpha2, uint8_t FillMode);

class TKivShadowGenerator : public TShadowGenerator {
 public:
  // Stop is asked after every row of the blur (false: stop).
  explicit TKivShadowGenerator(TProgressFunc Stop);
  // One producer for all shadows of this generator: each shadow sets its
  // blur, colour and contour before it renders.
  TRefPtr<TShadowProducer> Producer;

  // The shape of one shadow before the blur: black with the shape's alpha,
  // the size of the shape and its padding, reduced by ReduceShadowSize. Nil
  // for a shape of no area or a missing shape image.
  TRefPtr<TSysBitmap> MakeShapeBitmap(const TShadowParams& Params, TFileAccessor* Accessor);
  // The shadow image of one shape: the shape blurred by the size (reduced
  // with the shape) and reshaped by the contour of SpreadIndex; larger than
  // the shape by the blur's margin on every side. Nil for a shape of no
  // area, a missing shape image, a shadow too large to make, or a stop (a
  // stopped shadow is never handed out as a finished one).
  TImagePtr MakeShadow(const TShadowParams& Params, TFileAccessor* Accessor);
  // One shadow per glyph image, in a shadow list attached as a tag to a
  // 16 x 16 carrier image (the result); nil when stopped.
  TImagePtr MakePartShadows(const TShadowParams& Params, const std::vector<TImagePtr>& Glyphs);
  // Parses the key; a part-shadow key whose image carries text glyphs takes
  // MakePartShadows, any other MakeShadow.
  TImagePtr MakeShadowKey(const String& Key, TFileAccessor* Accessor) override;
};

// ---- the shadow of an object ----

class TKivShadow;

// The glyph shadows of a per-glyph text, attached to the carrier image.
class TShadowList : public TRefObject {
 public:
  std::vector<TRefPtr<TKivShadow>> Items;
};

// Where a shadow image goes under its shape.
struct TShadowPlacement {
  TImagePtr Image;
  TFloatPoint Offset{0, 0};
  float Scale = 1;
};

// What TKivShadow::Draw hands to the drawer.
struct TShadowDrawPlan {
  bool Visible = false;
  T3DPoint Origin, AxisA, AxisB;
  TFloatPoint Anchor{0, 0};
};

class TKivShadow : public TShadow {
 public:
  bool Scaled = false;   // made from the parameters scaled to 40,000 pixels
  bool RectShape = false;
  TImagePtr Image;
  std::vector<TRefPtr<TKivShadow>> Parts;  // glyph shadows of a per-glyph text
  float DistanceScale = 1;

  // The shadow of an image, text or button object: its alpha is the shape
  // when the image has alpha and a name (and RectShape is clear); the blur
  // size is multiplied by Factor for the key.
  static TRefPtr<TKivShadow> CreateForImage(TImage* ObjectImage, const String& Name, const TShadowParams& Params,
                                            float Factor, TFileAccessor* Accessor, bool RectShape = false);
  // The shadow of a box or video: always about 40,000 pixels, stretched
  // when drawn.
  static TRefPtr<TKivShadow> AssignScaled(const TShadowParams& Params, TFileAccessor* Accessor);

  bool Update(const TShadowParams& Params) override;
  void Draw(T3DDrawer* Drawer, const TShadowDrawArgs& Args) override;
  void Preload(T3DDrawer* Drawer) override;
  // The draw of Args as origin, anchor and axes (DistanceScale taken from
  // Args.Radius); not visible without image or opacity.
  TShadowDrawPlan PlanDraw(const TShadowDrawArgs& Args);
  TShadowPlacement GetPlacement(int32_t ShapeWidth, int32_t ShapeHeight) const;

 protected:
  void Cleanup() override;
};

// P moved by Distance × Factor × 0.01 × √(|A.xy| × |B.xy|) in the direction
// Angle (degrees): in the screen's axes, or with Shadow3D along the
// normalised A and B.
T3DPoint GetShadowOffsetPoint(const T3DPoint& P, const T3DPoint& A, const T3DPoint& B, double Angle,
                              double Distance, double Factor, bool Shadow3D);
