/*
 * Holds the settings of a shadow together with a text key that identifies them. Setters ignore an
 * unchanged value; a real change through Store empties the cached key, and GetKey builds it again
 * on the next request. SameAs compares the fields directly and does not need the key.
 */
#include "slides/objects/tqKivShadowParams.h"

#include "core/text/tqStringUtils.h"
#include "slides/objects/tqKivPropTexts.h"

namespace {

template <class T>
void Store(T& field, const T& value, String& key) {
  // An equal value leaves the key in place, so repeated assignments cost no rebuild.
  if (field == value) return;
  field = value;
  key.clear();
}

bool SameRect(const TFloatRect& a, const TFloatRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

}  // namespace

void TShadowParams::SetSize(float v) { Store(BlurSize, v, Key_); }
void TShadowParams::SetSpreadIndex(int32_t v) { Store(SpreadIndex, v, Key_); }
void TShadowParams::SetAlpha1(uint8_t v) { Store(Alpha1, v, Key_); }
void TShadowParams::SetAlpha2(uint8_t v) { Store(Alpha2, v, Key_); }
void TShadowParams::SetFillMode(uint8_t v) { Store(FillMode, v, Key_); }
void TShadowParams::SetTextShadow(bool v) { Store(TextShadow, v, Key_); }
void TShadowParams::SetShapeAlpha(uint8_t v) { Store(ShapeAlpha, v, Key_); }
void TShadowParams::SetImageName(const String& v) { Store(PictureName, v, Key_); }
void TShadowParams::SetOpacity(float v) { Store(Opacity, v, Key_); }
void TShadowParams::SetLevel(int32_t v) { Store(Level, v, Key_); }

void TShadowParams::SetShapeRect(const TFloatRect& v) {
  if (SameRect(ShapeRect, v)) return;
  ShapeRect = v;
  Drop();
}

void TShadowParams::SetPadding(const TFloatPoint& v) {
  if (Inset.X == v.X && Inset.Y == v.Y) return;
  Inset = v;
  Drop();
}

// Returns a reference to the cached string, so a later setter call changes what the caller sees.
// An empty Key_ means "not built"; a built one is never empty because of its prefix.
const String& TShadowParams::GetKey() const {
  if (!Key_.empty()) return Key_;
  String k = u"Shadow: ";
  auto add = [&k](const String& s) {
    k += s;
    k += u':';
  };
  add(FloatToValueText(BlurSize));
  add(IntToStr(SpreadIndex));
  add(IntToStr(Alpha1));
  add(IntToStr(Alpha2));
  add(IntToStr(FillMode));
  add(IntToStr(Level));
  add(TextShadow ? u"1" : u"0");
  add(IntToStr(ShapeAlpha));
  add(FloatToValueText(Opacity));
  add(FloatToValueText(Inset.X));
  add(FloatToValueText(Inset.Y));
  add(FloatToValueText(ShapeRect.Left));
  add(FloatToValueText(ShapeRect.Top));
  add(FloatToValueText(ShapeRect.Right));
  add(FloatToValueText(ShapeRect.Bottom));
  // The name comes last because it is free text: a colon in it cannot be mistaken for a separator
  // between the numeric fields before it.
  k += PictureName;
  Key_ = k;
  return Key_;
}

// Compares the same fields that GetKey writes. A new setting has to be added to both, and its
// setter has to empty the key.
bool TShadowParams::SameAs(const TShadowParams& o) const {
  return SameRect(ShapeRect, o.ShapeRect) && PictureName == o.PictureName && BlurSize == o.BlurSize &&
         ShapeAlpha == o.ShapeAlpha && Inset.X == o.Inset.X && Inset.Y == o.Inset.Y && SpreadIndex == o.SpreadIndex &&
         Alpha1 == o.Alpha1 && Alpha2 == o.Alpha2 && FillMode == o.FillMode && Level == o.Level &&
         TextShadow == o.TextShadow && Opacity == o.Opacity;
}
