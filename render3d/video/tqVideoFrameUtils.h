// Decoded video frames on the graphics device: the frame factory of a 3D
// screen (whose frames hold their pictures in plane textures, and which owns
// the video kernels), and the drawing of one frame, or two consecutive frames
// blended, as a quad: YUV to RGB on the device, field selection, chroma key
// with spill suppression, colour grading through two lookups. Also the two
// small conversions between RGB and video YUV that serve the key colour.
#pragma once

#include <cstdint>

#include "imaging/geometry/tqFloatTypes.h"
#include "render3d/draw/DrawManager3D3.h"
#include "render3d/screen/Dev3DApp2.h"
#include "render3d/video/YUVImage.h"
#include "render3d/video/tqVideoFrameExtractor.h"

class TVideoFrameFactory3D;

class TVideoFrame3D : public TVideoFrame {
 public:
  // The source's parameters, then an 8-bit picture of their size (RGBA when
  // the source gives RGB frames).
  TVideoFrame3D(TVideoSource* source, T3DScreen* screen);

  TVideoFrameFactory3D* Factory = nullptr;  // not counted
  T3DScreen* Screen = nullptr;
  TRefPtr<T3DYUV> YUV;

  // The source writes its current picture into YUV (locking and unlocking
  // the planes) and prepares the textures.
  bool ReadImage(TVideoSource* source) override;

 protected:
  void Cleanup() override;
};

class TVideoFrameFactory3D : public TVideoFrameFactory {
 public:
  // fullSet: all six kernels; otherwise only the plain one.
  TVideoFrameFactory3D(T3DScreen* screen, bool fullSet);

  T3DScreen* Screen = nullptr;  // not owned
  TRefPtr<TShader> PlainShader, FieldShader, KeyShader, BlendShader, LookupShader, CurveShader;

  TRefPtr<TVideoFrame> CreateFrame(TVideoSource* source) override;

 protected:
  void Cleanup() override;
};

struct TVideoDrawParams {
  float Opacity = 100;  // percent
  bool Antialiased = false;
  // 0 whole frame, 1 even lines (first field of a top-field-first frame),
  // 2 odd lines.
  uint8_t FieldMode = 0;
  // The picture area in texels of the Y plane; must not be empty.
  TFloatRect SourceRect;
  bool KeyEnabled = false;
  float KeyColor[3] = {0, 0, 0};  // R, G, B in 0..1
  float KeyTolerance = 0;
  TColorGradeParams Grading;
  uint8_t ColorStandard = 0;  // 1 BT.2020, 2 BT.601, others BT.709
  double BlendFactor = 0;     // weight of the second frame, 0..1
};

// The colour standard of TVideoDrawParams for a source's frames: BT.2020
// for BT.2020 streams, BT.601 for the frames the source decodes by it.
uint8_t VideoColorStandard(const TVideoParams& params);

// The vertex alpha of an opacity in percent: round(opacity x 2.55) in double
// precision, halves to even, low 8 bits.
uint8_t VideoOpacityAlpha(float opacity);

// Draws the frame (blended with second when it is not nil; both frames of
// the same factory) as a quad: texel (x, y) of the Y plane lands at origin +
// (x - anchor.x) axisX + (y - anchor.y) axisY. Without lookups a frame is
// drawn ungraded.
void DrawVideoFrame(TVideoFrame3D* frame, TVideoFrame3D* second, const T3DPoint& origin, TFloatPoint anchor,
                    const T3DPoint& axisX, const T3DPoint& axisY, const TVideoDrawParams& params);

// The key colour's conversions (bytes divided by 256, not 255).
T3DPoint RGBToVideoYUV(const float rgb[3]);
T3DPoint VideoYUVToRGB(const T3DPoint& yuv);
