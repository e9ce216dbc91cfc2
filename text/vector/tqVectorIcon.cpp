/*
 * Reads an icon's size and path layers from a settings object and fills them into a new bitmap.
 * Load must have succeeded before Render, which divides by Size. Render works out one scale and
 * quarter turn for the icon, then sets LayerScale and LayerOffset for each layer before filling
 * it. The helper's transform reads these members while a path is drawn, so one icon can't serve
 * two renders at once.
 */
#include "text/vector/tqVectorIcon.h"

#include <algorithm>
#include <cmath>

#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "imaging/tqImage.h"

namespace {

// The two comma-separated numbers of a key, each defaulting on its own.
TFloatPoint ReadPair(const TIniList* Obj, const String& Key, float Default) {
  TCommaList list = TIniItem::GetList(TIniList::FindValue(Obj, Key), ',');
  return TFloatPoint{static_cast<float>(list.GetFloat(0, Default)), static_cast<float>(list.GetFloat(1, Default))};
}

}  // namespace

TVectorIcon::TVectorIcon() { Helper = MakeRef<TRasterHelper>(); }

void TVectorIcon::Cleanup() {
  Layers.clear();
  LayerCount = 0;
  Helper.reset();
  TRefObject::Cleanup();
}

TFColorA TVectorIcon::ResolveColor(const String& Text, TFColorA& DefaultColor) const {
  if (OnResolveColor) return OnResolveColor(Text, DefaultColor);
  return ByteStrToColorDef(UnicodeToUtf8(Text), DefaultColor);
}

bool TVectorIcon::Load(const TIniList* Obj) {
  // Only the counts are reset; the layer objects stay in Layers and are filled again below.
  for (int32_t i = 0; i < LayerCount; ++i) Layers[static_cast<size_t>(i)]->Path.Count = 0;
  LayerCount = 0;
  Size = ReadPair(Obj, u"size", 1);
  ColorText = TIniList::ReadString(Obj, u"color", String());
  // Written as a negated test so that a size that is no number is refused as well.
  if (!(Size.X > 0 && Size.Y > 0)) return false;
  for (TIniObject* o = TIniList::FirstObject(Obj); o; o = TIniList::NextObject(Obj, o)) {
    if (o->IniClassName() != u"vl") continue;
    const String path = TIniList::ReadString(o, u"path", String());
    if (path.empty()) continue;
    if (static_cast<size_t>(LayerCount) >= Layers.size()) Layers.push_back(MakeRef<TIconLayer>());
    TIconLayer& layer = *Layers[static_cast<size_t>(LayerCount)];
    ++LayerCount;
    layer.Path.Count = 0;
    if (ParseSvgPath(path, layer.Path, 1) != 0) {
      --LayerCount;  // the slot is given back
      continue;
    }
    // A reused slot still holds the previous layer's settings, so all three are assigned again,
    // with defaults for missing keys.
    layer.ColorText = TIniList::ReadString(o, u"color", String());
    layer.Pos = ReadPair(o, u"pos", 0);
    layer.Scale = ReadPair(o, u"scale", 1);
  }
  return LayerCount > 0;
}

TImage* TVectorIcon::Render(int32_t Width, int32_t Height, TFColorA& DefaultColor, int32_t Angle) {
  // The smaller ratio keeps the proportions: a 24 x 24 icon in 48 x 30 is scaled by 1.25 to 30 x
  // 30.
  const float s = std::min(static_cast<float>(Width) / Size.X, static_cast<float>(Height) / Size.Y);
  const float DW = Size.X * s, DH = Size.Y * s;
  // Sizes that round to nothing (or are no number at all) have no target.
  if (!(DW >= 0.5f && DH >= 0.5f && DW < 65536.0f && DH < 65536.0f)) return nullptr;
  const int32_t IW = static_cast<int32_t>(std::nearbyint(DW)), IH = static_cast<int32_t>(std::nearbyint(DH));
  // Still needed after the test above, because nearbyint rounds 0.5 to the even 0 in the default
  // rounding mode.
  if (IW < 1 || IH < 1) return nullptr;
  const TFColorA background = ClearAlpha(ResolveColor(ColorText, DefaultColor));
  // Angles below -360 would give a negative quarter: it is taken modulo 4.
  const int32_t q = (((Angle + 360) / 90) % 4 + 4) % 4;
  const bool swap = q == 1 || q == 3;
  if (swap)
    Helper->NewFilledTarget(IH, IW, background);
  else
    Helper->NewFilledTarget(IW, IH, background);
  if (swap)
    Helper->Transform = [this](const TFloatPoint& P) {
      // Reads the members at call time, so one transform installed here serves every layer of the
      // loop below.
      return TFloatPoint{P.Y * LayerScale.Y + LayerOffset.Y, P.X * LayerScale.X + LayerOffset.X};
    };
  else
    Helper->Transform = [this](const TFloatPoint& P) {
      return TFloatPoint{P.X * LayerScale.X + LayerOffset.X, P.Y * LayerScale.Y + LayerOffset.Y};
    };
  float sx = s, sy = s;
  float ox = std::trunc((static_cast<float>(IW) - DW) * 0.5f), oy = std::trunc((static_cast<float>(IH) - DH) * 0.5f);
  // A mirrored axis takes a negative scale and counts from the far edge. For q = 1 a 24 x 24 icon
  // at scale 1 sends the point (0, 0) to (24, 0), a clockwise quarter turn.
  if (q == 2 || q == 3) {
    sx = -s;
    ox = static_cast<float>(IW) - ox;
  }
  if (q == 1 || q == 2) {
    sy = -s;
    oy = static_cast<float>(IH) - oy;
  }
  for (int32_t i = 0; i < LayerCount; ++i) {
    const TIconLayer& layer = *Layers[static_cast<size_t>(i)];
    LayerScale = TFloatPoint{layer.Scale.X * sx, layer.Scale.Y * sy};
    // The layer position is in icon units, so it goes through the same scale and mirroring as the
    // path itself.
    LayerOffset = TFloatPoint{layer.Pos.X * sx + ox, layer.Pos.Y * sy + oy};
    Helper->Color = ResolveColor(layer.ColorText, DefaultColor);
    Helper->FillPath(layer.Path, false);
  }
  // The transform captures this icon, so it is taken out of the helper once the layers are drawn.
  Helper->ResetTransform();
  TDirectBitmap* target = Helper->ExtractTarget();
  return target ? CreateImageFromBitmap(target, true, String()) : nullptr;
}

String& DefaultStyleText() {
  static String text;
  return text;
}
