// The drop-shadow description of a slide object and the shadow picture the
// show engine makes from it. The parameters are plain data with a cached key
// text (the key by which the engine's shadow producer and the background
// image tasks know one shadow); every setter drops the key when its value
// changes.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "imaging/geometry/tqFloatTypes.h"
#include "imaging/tqColors.h"

class T3DDrawer;

struct TShadowParams {
  TFloatRect ShapeRect{0, 0, 0, 0};
  String PictureName;
  float BlurSize = 16;
  uint8_t ShapeAlpha = 255;
  TFloatPoint Inset{0, 0};
  int32_t SpreadIndex = 0;
  uint8_t Alpha1 = 255, Alpha2 = 255;
  uint8_t FillMode = 8;
  int32_t Level = 0;
  bool TextShadow = false;
  float Opacity = 100;

  void SetSize(float value);
  void SetSpreadIndex(int32_t value);
  void SetAlpha1(uint8_t value);
  void SetAlpha2(uint8_t value);
  void SetFillMode(uint8_t value);
  void SetShapeRect(const TFloatRect& value);
  void SetPadding(const TFloatPoint& value);
  void SetTextShadow(bool value);
  void SetShapeAlpha(uint8_t value);
  void SetImageName(const String& value);
  void SetOpacity(float value);
  void SetLevel(int32_t value);
  // "Shadow: " and the fields joined by ":", the picture name last (it may
  // hold colons); made on first use after a change.
  const String& GetKey() const;
  // Every field equal (the cached key aside).
  bool SameAs(const TShadowParams& other) const;

 private:
  mutable String Key_;
  void Drop() { Key_.clear(); }
};

// Where and how a shadow is drawn: the object's frame, the point of the
// frame where the shape's corner lies, the unscaled axes, and the offset,
// strength and colour of the shadow.
struct TShadowDrawArgs {
  TFloatFrame3D Frame;
  TFloatPoint Point{0, 0};
  T3DPoint U, V;
  float Distance = 0;
  double Angle = 0;  // degrees
  float Opacity = 100;
  TFColor Color;
  float Radius = 0;
};

// A shadow picture of an object's shape, made by the show engine's shadow
// producer.
class TShadow : public TRefObject {
 public:
  TShadowParams Params;  // what it was made from
  bool Shadow3D = false;
  // True when the shadow answers these parameters (it may bring itself to
  // them without being made again); false when a new one must be made.
  virtual bool Update(const TShadowParams& params) { return Params.SameAs(params); }
  virtual void Draw(T3DDrawer* drawer, const TShadowDrawArgs& args) = 0;
  virtual void Preload(T3DDrawer*) {}
};
