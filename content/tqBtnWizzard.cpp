/*
 * Turns a button theme in JSON into a bitmap for one state. RenderCustomKey splits the key, loads
 * the theme into a fresh generator and renders the state asked for. Loading fills the three states
 * first and then marks where Hot and Pressed differ from Normal; GetStateParams relies on these
 * marks to merge a state with Normal, and RenderState draws the merged values. Code that changes
 * Hot or Pressed directly has to update the marks too, or the change does not show.
 */
#include "content/tqBtnWizzard.h"

#include <cmath>

#include "core/text/tqByteString.h"
#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"
#include "documents/json/tqJSON.h"
#include "documents/json/tqJSONParser.h"
#include "imaging/SysImage.h"
#include "text/vector/tqRasterHelper.h"

namespace {

int32_t HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Stands in for a fill colour that is absent; one that is present but malformed goes through
// ParseThemeColor instead.
constexpr TFColorA kGrey = 0xFF808080u;

void LoadButtonStateParams(TButtonStateParams& p, TJSONItem* state) {
  TButtonStateParams r;
  TJSONItem* border = TJSONItem::FindPath(state, u"Border");
  TJSONItem* fill = TJSONItem::FindPath(state, u"FillColor");
  r.Radius = TJSONItem::GetFloat(TJSONItem::FindPath(border, u"Radius"), 0);
  r.Width = TJSONItem::GetFloat(TJSONItem::FindPath(border, u"Width"), 0);
  if (!std::isfinite(r.Radius)) r.Radius = 0;
  if (!std::isfinite(r.Width)) r.Width = 0;
  TJSONItem* color = TJSONItem::FindPath(border, u"Color");
  r.BorderColor = color ? ParseThemeColor(TJSONItem::GetString(color)) : 0;
  const int32_t type = TJSONItem::GetInteger(TJSONItem::FindPath(fill, u"FillType"), 0);
  // Clamped before narrowing: 257 would otherwise wrap to 1 and select a gradient, while 255 draws
  // solid.
  r.FillType = static_cast<uint8_t>(std::clamp(type, 0, 255));
  auto colorOf = [fill](const char16_t* name) {
    TJSONItem* c = TJSONItem::FindPath(fill, name);
    return c ? ParseThemeColor(TJSONItem::GetString(c)) : kGrey;
  };
  r.Color1 = colorOf(u"Color1");
  r.Color2 = colorOf(u"Color2");
  r.Color3 = colorOf(u"Color3");
  p = r;
}

}  // namespace

// The text has blue before red, the result red before blue: "FF0080C0" gives 0xFFC08000.
// Characters after the eighth are ignored.
TFColorA ParseThemeColor(const String& text) {
  uint32_t pairs[4] = {0, 0, 0, 0};  // alpha, blue, green, red
  for (size_t i = 0; i < 4; ++i) {
    if (text.size() < 2 * i + 2) break;
    const int32_t hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    if (hi >= 0 && lo >= 0) pairs[i] = uint32_t(hi * 16 + lo);
  }
  return pairs[0] << 24 | pairs[3] << 16 | pairs[2] << 8 | pairs[1];
}

bool ParseCustomBtnKey(const String& key, int32_t& state, String& theme) {
  const String prefix = u"CustomBtn:";
  if (key.compare(0, prefix.size(), prefix) != 0) return false;
  // Only the first colon after the prefix separates, so the colons inside the JSON stay in the
  // theme. Without one the theme is empty.
  const size_t colon = key.find(u':', prefix.size());
  const String field = key.substr(prefix.size(), colon == String::npos ? String::npos : colon - prefix.size());
  if (!TryStrToInt(field, state)) state = 0;
  theme = colon == String::npos ? String() : key.substr(colon + 1);
  return true;
}

TKivButtonGenerator::TKivButtonGenerator() {
  Hot = Normal;
  Pressed = Normal;
}

void TKivButtonGenerator::LoadFromText(const String& text) {
  TRefPtr<TJSONItem> root = TRefPtr<TJSONItem>::Adopt(ParseJSON(TByteString::FromStr(text)));
  // A root that is valid JSON but no object, such as an array, also leaves everything unchanged.
  if (!root || !TJSONItem::IsObject(root.get())) return;
  if (TJSONItem* name = TJSONItem::FindPath(root.get(), u"Name")) Name = TJSONItem::GetString(name);
  LoadButtonStateParams(Normal, TJSONItem::ForcePath(root.get(), u"None"));
  LoadButtonStateParams(Hot, TJSONItem::ForcePath(root.get(), u"Hot"));
  LoadButtonStateParams(Pressed, TJSONItem::ForcePath(root.get(), u"Pressed"));
  // Must follow all three loads, since each load clears the marks and the comparison needs the new
  // Normal.
  MarkDifferences(Hot, Normal);
  MarkDifferences(Pressed, Normal);
}

void TKivButtonGenerator::MarkDifferences(TButtonStateParams& s, const TButtonStateParams& n) {
  s.Differs[0] = s.Radius != n.Radius;
  s.Differs[1] = s.Width != n.Width;
  s.Differs[2] = !SameFColorA(s.BorderColor, n.BorderColor, false);
  // The fill counts as one unit: a single different colour marks the type and all three colours,
  // so a state never mixes its own gradient with parts of Normal's.
  const bool fill = s.FillType != n.FillType || s.Color1 != n.Color1 || s.Color2 != n.Color2 || s.Color3 != n.Color3;
  for (int32_t i = 3; i < 7; ++i) s.Differs[i] = fill;
}

// State 1 is Hot, 2 is Pressed and any other number Normal. Unmarked fields are read from Normal
// at call time, so a later edit of Normal shows through in them.
TButtonStateParams TKivButtonGenerator::GetStateParams(int32_t state) const {
  if (state != 1 && state != 2) return Normal;
  TButtonStateParams r = state == 1 ? Hot : Pressed;
  if (!r.Differs[0]) r.Radius = Normal.Radius;
  if (!r.Differs[1]) r.Width = Normal.Width;
  if (!r.Differs[2]) r.BorderColor = Normal.BorderColor;
  if (!r.Differs[3]) r.FillType = Normal.FillType;
  if (!r.Differs[4]) r.Color1 = Normal.Color1;
  if (!r.Differs[5]) r.Color2 = Normal.Color2;
  if (!r.Differs[6]) r.Color3 = Normal.Color3;
  return r;
}

TImagePtr TKivButtonGenerator::Render(int32_t state) const { return RenderState(GetStateParams(state)); }

TImagePtr TKivButtonGenerator::RenderState(const TButtonStateParams& p) {
  // Sizes beyond the design size draw nothing sensible: kept within it.
  const float r = static_cast<float>(std::clamp(400 * p.Radius * 0.5, 0.0, 200.0));
  // With the default 0.1 and 0.05, r is 20 and b is 5 pixels. The limit of 200 is half the
  // button's height.
  const float b = static_cast<float>(std::clamp(400 * p.Width * 0.25, 0.0, 200.0));
  TRefPtr<TRasterHelper> helper = MakeRef<TRasterHelper>();
  // Clears to the border's colour with alpha 0, so blending with a cleared pixel meets that colour
  // and not black.
  helper->NewFilledTarget(1202, 402, p.BorderColor & 0x00FFFFFFu);
  TPath path;
  // Square corners get the border as a filled ring and the fill as the rectangle inside it, so the
  // stroke below is skipped.
  if (r == 0) {
    helper->Color = p.BorderColor;
    TPath ring;
    AddFrameRectPath(ring, 0, 0, 1200, 400, b);
    helper->FillPath(ring, false);
    AddRectPath(path, b, b, 1200 - 2 * b, 400 - 2 * b);
  } else {
    // Inset by half the border, as the stroke runs along this path: with b = 5 it starts at 2.5
    // and the border covers 0 to 5.
    AddRoundRectPathQuad(path, b / 2, b / 2, 1200 - b, 400 - b, r);
  }
  TRefPtr<TLinearGradient> gradient;
  if (p.FillType >= 1 && p.FillType <= 4) {
    gradient = MakeRef<TLinearGradient>();
    gradient->AddStop(0, p.Color1);
    gradient->AddStop(1, p.Color2);
    // Types 2 and 4 put the third colour halfway between the other two.
    if (p.FillType == 2 || p.FillType == 4) gradient->AddStop(0.5f, p.Color3);
    if (p.FillType <= 2)
      gradient->SetLine(TFloatPoint{0, 0}, TFloatPoint{0, 400});
    else
      gradient->SetLine(TFloatPoint{0, 0}, TFloatPoint{1200, 0});
    gradient->Build(1.0f);
    helper->Gradient = gradient.get();
  } else {
    helper->Color = p.Color1;  // solid; unknown fill types too
  }
  helper->FillPath(path, false);
  // Detached before the local reference is dropped, and before the border is stroked in its plain
  // colour.
  helper->Gradient = nullptr;
  gradient.reset();
  helper->Color = p.BorderColor;
  if (r != 0 && b > 0) helper->StrokePath(path, b, true);
  TDirectBitmap* target = helper->ExtractTarget();
  return TImagePtr::Adopt(CreateImageFromBitmap(target, true, String()));
}

TRect TKivButtonGenerator::GetPatchRect(int32_t state) const {
  const TButtonStateParams& s = state == 1 ? Hot : state == 2 ? Pressed : Normal;
  // Border plus corner radius, so the corners stay outside the centre: the defaults give 5 + 20 =
  // 25 and the rectangle 25, 25, 1175, 375. At the cap of 200 the centre has no height.
  const double v = 400 * s.Width * 0.25 + 400 * s.Radius * 0.5;
  const int32_t m = std::isfinite(v) ? static_cast<int32_t>(std::nearbyint(std::clamp(v, 0.0, 200.0))) : 0;
  return TRect{m, m, 1200 - m, 400 - m};
}

TImagePtr TKivButtonGenerator::RenderCustomKey(const String& key) {
  int32_t state = 0;
  String theme;
  if (!ParseCustomBtnKey(key, state, theme)) return nullptr;
  // A separate generator keeps this object's own states untouched; if the theme is unusable, the
  // default look is rendered.
  TKivButtonGenerator g;
  g.LoadFromText(theme);
  return g.Render(state);
}
