// The transitions that the 3D layer's external effects ask for. The clock
// and broom draw the slide image through a soft wipe mask on the transition
// tile set, opaque where the hand or the broom has passed; their mask
// generators are made on the first frame from the rectangle of that moment.
// The roll, the overturn and the two slides move the slide images
// themselves, cell by cell, with the 3D tile operations.
#pragma once

#include <vector>

#include "effects/ArrowGenerator.h"
#include "effects/BroomGenerator.h"
#include "effects/RollTriangles3.h"
#include "render3d/transitions/Dev3DTransEffects.h"

class TClockEffect : public TDrawFilter {
 public:
  // The pivot as fractions of the rectangle; Mirror turns the hand
  // anticlockwise (the mask mirrored about the rectangle's vertical middle).
  TClockEffect(float centerX, float centerY, bool mirror) : CenterX(centerX), CenterY(centerY), Mirror(mirror) {}

  TRefPtr<TArrow> Arrow;
  float CenterX = 0.5f, CenterY = 0.5f;
  bool Mirror = false;
  TMultiTile* Tiles = nullptr;  // during a frame only

  void Draw(TEffController* controller) override;

 protected:
  void Cleanup() override;

 private:
  void Triangle(const TMaskVertex* a, const TMaskVertex* b, const TMaskVertex* c);
};

class TBroomEffect : public TDrawFilter {
 public:
  // Directions 1 to 8; 9 to 16 play direction - 8 backwards. Distance: how
  // far the pivot lies outside the rectangle.
  TBroomEffect(int32_t direction, float distance);

  TRefPtr<TBroom> Broom;
  float Distance = 0;
  int32_t Direction = 0;
  float AngleStart = 0, AngleSpan = 0;
  TMultiTile* Tiles = nullptr;  // during a frame only

  void Draw(TEffController* controller) override;

 protected:
  void Cleanup() override;

 private:
  void Triangle(const TMaskVertex* a, const TMaskVertex* b, const TMaskVertex* c);
};

// The page lies rolled at one side (Kind 14: Directions 1 to 4 at the left,
// top, right and bottom) or corner (Kind 15: top left, top right, bottom
// right, bottom left) and unrolls across the area; Directions 5 to 8 play
// backwards, rolling the page up. The
// part that has turned over is drawn over the rest, as the image seen from
// behind or, with ShadeBack, in BackColor darkened by the roll's shade.
class TRollEffect2 : public TDrawFilter {
 public:
  TRollEffect2(int32_t kind, int32_t direction);

  int32_t Kind = 14, Direction = 1;
  TRefPtr<TRoller3> Roller;
  TRefPtr<T2DSeparator> BackPieces, FacePieces;
  bool FullTurn = false;  // wrap the page round the roll by 2 pi, not pi
  int32_t Radius = 2;     // pixels, at least 2
  bool ShadeBack = false;
  uint32_t BackColor = 0;  // blue in the low byte, then green, red
  bool Spiral = false;
  float Depth = 0;
  float RangeStart = 0, RangeEnd = 0;  // the roll line at progress 0 and 1
  std::vector<int32_t> ColumnMap, RowMap;
  TEffController* Controller = nullptr;  // during a frame only

  void Draw(TEffController* controller) override;

  // The roller mode of a kind and direction; 0 for none.
  static int32_t RollerMode(int32_t kind, int32_t direction);
  // The strip width on the roll for a radius.
  static int32_t StepForRadius(int32_t radius);
  // BackColor's bytes times the rounded shade, shr 8, opaque.
  static uint32_t ShadedColor(uint32_t color, float shade);

 protected:
  void Cleanup() override;

 private:
  bool Prepare(TEffController* controller);
  void DrawCell(T2DSeparator* pieces, int32_t column, int32_t row, bool back);
};

// Ease(x) = 2x^2 below 0.5, else 1 - 2(1 - x)^2, in single precision.
float OverturnEase(float x);

// The slide turns over about its vertical (Directions 1, 2, 5, 6) or
// horizontal (3, 4, 7, 8) middle line in perspective, over black; 5 to 8
// turn about the middle in depth, 1 to 4 swing backwards only. The drawer
// hands the outgoing slide in the first half and the incoming one in the
// second.
class TOverturnEffect : public TDrawFilter {
 public:
  TOverturnEffect(int32_t direction, float depth, bool centred, bool eased);

  TEffTile* Tile = nullptr;  // during a frame only
  int32_t Direction = 1;
  bool Eased = false;
  float Depth = 0;

  void Draw(TEffController* controller) override;
  TDrawFilterOrder GetDrawOrder() const override { return TDrawFilterOrder::Overturn; }

  // The turning angle of the current frame.
  double Angle() const;
  bool AboutVerticalLine() const { return Direction == 1 || Direction == 2 || Direction == 5 || Direction == 6; }
  // The turned slide's corners (top and bottom of the right edge, then of
  // the left, for a vertical line; left and right edges' bottom and top for
  // a horizontal one) for bounds B at angle Theta.
  void TurningQuad(const TRect& B, double Theta, T3DPointInfo* Q) const;
  // 255 face-on down to 100 edge-on.
  static uint8_t Shade(double Theta);
};

// The outgoing and incoming slides move apart and back together in depth,
// each tilted and shifted sideways (Directions 1 and 2) or up and down (3
// and 4), with a fading reflection below the sideways moves. The drawer
// calls Draw twice a frame, the slide further away first.
class TTwoSlidesEffect : public TDrawFilter {
 public:
  TTwoSlidesEffect(int32_t direction, float depth, float shift, float tiltDegrees);

  TEffTile* Tile = nullptr;  // during a frame only
  int32_t Direction = 1;
  float Depth = 0, Shift = 0, Tilt = 0;  // Tilt in radians
  int32_t CallCount = 0;  // its parity tells the first and second call of a frame

  void Draw(TEffController* controller) override;
  TDrawFilterOrder GetDrawOrder() const override { return TDrawFilterOrder::TwoSlides; }

  // A point of the slide at phase T with the move (MX, MY), Height the
  // signed height of the frame's vector: T * |Height| * Depth deep, tilted
  // about the edge away from the move, shifted by Shift * sin(pi T).
  T3DPointInfo Transform(const TPointInfo& P, double T, float MX, float MY, float Height) const;
};

// Every cell of the controller filled opaque black.
void FillCellsBlack(TEffController* controller);

// The 3D layer's external effects: the clock, the broom, the roll, the
// overturn and the two slides; nil for a roll of a kind or direction that
// names no roller mode.
TRefPtr<TDrawFilter> CreateTransitionEffect(const TExternalEffectArgs& args);
