// The clock and broom transitions: the slide image drawn through a soft
// wipe mask on the transition tile set, opaque where the hand or the broom
// has passed. The mask generators are made on the first frame from the
// rectangle of that moment; later frames only turn them.
#pragma once

#include "effects/ArrowGenerator.h"
#include "effects/BroomGenerator.h"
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

// The 3D layer's external effects that this library draws: the clock and
// the broom; nil for the others.
TRefPtr<TDrawFilter> CreateClockOrBroomEffect(const TExternalEffectArgs& args);
