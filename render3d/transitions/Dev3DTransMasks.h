// Draw filters of slide transitions: for the time elapsed they make the
// geometry with which the draw manager combines the outgoing and the
// incoming slide. The cross-fade is one quad of uniform alpha; the shape
// masks and the mosaic are triangles whose vertices carry an alpha (255
// shows the incoming picture) with a soft edge along an S-curve; the movers
// slide the incoming picture in from one side. Geometry is worked out in
// the rectangle given at setup and mapped onto DrawRect.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "effects/tqTriController.h"

// How the draw manager orders the two slides around a filter: a mask over
// the outgoing slide, a flip that shows one slide per half, an exchange of
// two moving slides, a push that also moves the outgoing slide out.
enum class TDrawFilterOrder : uint8_t { Mask, Overturn, TwoSlides, Push };

class TDrawFilter : public TRefObject {
 public:
  float Duration = 0;
  double InvDuration = 0;
  float Time = 0;
  float SmoothWidth = 0;
  TRect Rect;
  bool Reverse = false;
  bool ExtendEdges = false;
  TRect DrawRect;

  double Progress() const { return Time * InvDuration; }

  virtual void Setup(const TRect& rect, float duration, float smoothWidth);
  virtual void SetTime(float time);
  // Draws for the current time; nothing without a controller.
  virtual void Draw(TEffController* controller) = 0;
  // The effects of the transitions library above answer their own order.
  virtual TDrawFilterOrder GetDrawOrder() const { return TDrawFilterOrder::Mask; }
};

class TAlphaFilter : public TDrawFilter {
 public:
  void Draw(TEffController* controller) override;
};

// The S-curve of the soft edges.
double EaseByte(float x);
extern float BandRadius[15];
extern float BandAlpha[15];
void InitEaseTables();

class TCommonFilter : public TDrawFilter {
 public:
  TCommonFilter(float cx, float cy) : CX(cx), CY(cy) {}

  float CX = 0, CY = 0;
  TFloatPoint Center;
  float MaxRadius = 0;
  std::function<void(const T3DPoint* points, int32_t highIndex)> OnTriangles;

  void Setup(const TRect& rect, float duration, float smoothWidth) override;
  void Draw(TEffController* controller) override;
  virtual void Prepare() = 0;
  virtual void DrawRing(float ri, float ro, float ai, float ao, int32_t band) = 0;

  // The soft edge: 255 inside r0, easing to 0 at r1.
  void DrawBands(float r0, float r1);

 protected:
  void EmitTriangle(T3DPoint a, T3DPoint b, T3DPoint c);
  void AddRect(float x1, float y1, float x2, float y2, float aTL, float aTR, float aBR, float aBL);
  void AddQuad(const T3DPoint& p1, const T3DPoint& p2, const T3DPoint& p3, const T3DPoint& p4);
};

// Distance from a point to a rectangle (0 inside).
float DistanceToRect(const TFloatPoint& p, const TRect& r);

class TCircleFilter : public TCommonFilter {
 public:
  TCircleFilter(float cx, float cy, bool reverse) : TCommonFilter(cx, cy) { Reverse = reverse; }
  float MinRadius = 0, MaxDist = 0;
  int32_t Segments = 128;
  void Prepare() override;
  void DrawRing(float ri, float ro, float ai, float ao, int32_t band) override;
};

class THLines : public TCommonFilter {
 public:
  using TCommonFilter::TCommonFilter;
  void Prepare() override;
  void DrawRing(float ri, float ro, float ai, float ao, int32_t band) override;
};

class TVLines : public TCommonFilter {
 public:
  using TCommonFilter::TCommonFilter;
  void Prepare() override;
  void DrawRing(float ri, float ro, float ai, float ao, int32_t band) override;
};

class TDiagLines : public TCommonFilter {
 public:
  TDiagLines(uint8_t mode, bool mirror) : TCommonFilter(0, 0), Mode(mode), Mirror(mirror) {}
  // count 8 or 10, direction 1 to 4.
  static TRefPtr<TDiagLines> CreateForEffect(int32_t count, int32_t direction);
  uint8_t Mode = 0;
  bool Mirror = false;
  float TopX = 0, BottomX = 0;
  void Prepare() override;
  void DrawRing(float ri, float ro, float ai, float ao, int32_t band) override;
};

class TRhombFilter : public TCommonFilter {
 public:
  using TCommonFilter::TCommonFilter;
  float Offset = 0;
  void Prepare() override;
  void DrawRing(float ri, float ro, float ai, float ao, int32_t band) override;
};

class TSquareFilter : public TCommonFilter {
 public:
  using TCommonFilter::TCommonFilter;
  double Aspect = 1;
  float Offset = 0;
  void Prepare() override;
  void DrawRing(float ri, float ro, float ai, float ao, int32_t band) override;
};

// Columns and rows of a mosaic at most.
inline constexpr int32_t MaxMosaicCells = 256;

class TRandomFilter : public TDrawFilter {
 public:
  TRandomFilter(int32_t cols, int32_t rows, int32_t seed) : Cols(cols), Rows(rows), Seed(seed) {}
  int32_t Cols = 0, Rows = 0;
  std::vector<std::vector<int32_t>> Cells;  // [column][row]
  int32_t Seed = 0;
  float Spread = 0;
  void Setup(const TRect& rect, float duration, float smoothWidth) override;
  void Draw(TEffController* controller) override;
};

// Direction: 1 in from the left, 2 from the right, 3 from the top, 4 from
// the bottom.
class TSlideFilter : public TDrawFilter {
 public:
  explicit TSlideFilter(int32_t direction) : Direction(direction) { ExtendEdges = true; }
  int32_t Direction = 0;
  void Draw(TEffController* controller) override;
};

// A push also moves the outgoing slide out (the draw manager tells it by
// class).
class TPushFilter : public TSlideFilter {
 public:
  using TSlideFilter::TSlideFilter;
  TDrawFilterOrder GetDrawOrder() const override { return TDrawFilterOrder::Push; }
};

// Time := Duration - Time, and the direction turned round.
void ReverseSlideFilter(TSlideFilter* filter);
