/*
 * Counts the variants an effect's flags allow, copies effects, and releases what effects and
 * filters hold, with small helpers for time records.
 */
#include "filters/tqKivEffects.h"

TKivEffect::TKivEffect(int32_t kind) : Kind(kind) {}

void TKivEffect::SetSmoothLine(double value) { SmoothLine = value < 0.1 ? MinSmoothLine : value; }

int32_t TKivEffect::CountVariants() const {
  auto count = [this](size_t first, size_t n) {
    int32_t c = 0;
    for (size_t i = first; i < first + n; ++i) c += Flag(i) ? 1 : 0;
    return c;
  };
  switch (Kind) {
    case ekDissolve:
    case ekMosaic:
    case ekCustom:
      return Flag(0) ? 1 : 0;
    case ekHourHand:
      // Both groups need a set flag: one of the first two and three of the next nine give 3
      // variants, while an empty group makes the product 0.
      return count(0, 2) * count(2, 9);
    case ekShapes:
      return count(0, 2) * count(2, 3);
    case ekGates:
    case ekPage:
      return count(0, 8);
    case ekPush:
    case ekSlide:
    case ekFlip:
    case ekSwap:
      return count(0, 4);
    case ekCurling:
      return count(0, 2) * count(2, 8);
    default:
      return 0;
  }
}

TRefPtr<TKivEffect> TKivEffect::Clone() const {
  // Fields are carried over one by one, so a new field must be added here too.
  auto r = MakeRef<TKivEffect>(Kind);
  r->SmoothLine = SmoothLine;
  r->VariantCount = VariantCount;
  r->IntParams = IntParams;
  r->FloatParams = FloatParams;
  r->Flags = Flags;
  r->Name = Name;
  // The copy holds the same node, so a change inside it shows in both effects.
  r->Settings = Settings;
  return r;
}

void TKivEffect::Cleanup() {
  Settings.reset();
  TRefObject::Cleanup();
}

void TKivFilter::Cleanup() {
  DrawFilter.reset();
  Effect.reset();
  TRefObject::Cleanup();
}

double FloatRectBottom(const TDoubleRect& rect) { return rect.Top + rect.Height; }
double FloatRectRight(const TDoubleRect& rect) { return rect.Left + rect.Width; }

double* IncFloat(double& value, double delta) {
  value += delta;
  return &value;
}
