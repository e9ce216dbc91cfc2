/*
 * Rewrites the geometry of slide objects into the form of newer projects, mostly pixels into
 * percentages. The fit-mode and button passes walk down from the frame, handing each object's
 * pixel size to its children as their parent size, and correct the key points on the way. The
 * crop, border and aspect passes treat each object by itself. Sizes come from stored values, image
 * files or a button theme; an unknown size is 0 x 0, and key points that depend on it are not
 * rescaled.
 */
#include "projects/converters/KivConvertGeometry.h"

#include <cmath>

#include "core/text/tqCaseFolding.h"
#include "documents/ini/tqIni.h"
#include "imaging/codecs/SysImageFileSize.h"
#include "projects/converters/KivConvertTools.h"
#include "projects/converters/KivProjectConverter1.h"
#include "content/tqButtonGenerator2.h"
#include "slides/objects/tqKivPropTexts.h"

using namespace kivconv;

namespace {

enum { fmNone = 0, fmPlaceInto = 1, fmCover = 2 };
enum { pmAbsolute = 0, pmPercent = 1 };

// A missing or unknown mode reads as PlaceInto, so only an explicit "None" or "Cover" is treated
// differently.
int32_t FitModeIndex(const TIniList* o) {
  String v = ReadStr(o, u"FitMode");
  if (SameTextIgnoreCase(v, u"None")) return fmNone;
  if (SameTextIgnoreCase(v, u"Cover")) return fmCover;
  return fmPlaceInto;
}

int32_t PosModeIndex(const TIniList* o) {
  return SameTextIgnoreCase(ReadStr(o, u"PosMode"), u"Absolute") ? pmAbsolute : pmPercent;
}

TPixelSize PairOf(const TIniList* o, const String& key) {
  TIntPair p = ReadIntPairProp(TIniList::FindValue(o, key), TIntPair{0, 0});
  return TPixelSize{p.A, p.B};
}

// ScaleX and ScaleY of a key point (100 when absent) times a factor, in
// single precision; a result that is not finite keeps the old value.
void ScaleKeyPoint(TIniList* kp, float factor, bool scaleFirst, float divisor) {
  for (const char16_t* key : {u"ScaleX", u"ScaleY"}) {
    float v = Single(ReadFloat(kp, key, 100));
    SetFloat(kp, key, scaleFirst ? v * factor / divisor : factor * v / divisor);
  }
}

std::vector<TIniObject*> KeyPointsOf(const TIniList* o) {
  std::vector<TIniObject*> out;
  for (TIniObject* c : ChildObjects(o))
    if (IsKeyPoint(c)) out.push_back(c);
  return out;
}

// The walk runs to its end, but the test is no longer called after the first hit.
bool HasBlock(TIniList* list, const std::function<bool(TIniObject*)>& test) {
  bool found = false;
  WalkBlocks(list, false, [&](TIniObject* o) { found = found || test(o); });
  return found;
}

void FitWalk(TKivConverter1& cv, TIniList* list, TPixelSize parent, bool top, int depth) {
  // Bounds the recursion; objects nested deeper stay as they are.
  if (depth > 200) return;
  for (TIniObject* o : ChildObjects(list)) {
    if (IsKeyPoint(o)) continue;
    // Both modes must be read before the lines below overwrite them, as the key point corrections
    // depend on the old values.
    const int32_t fit = FitModeIndex(o), pos = PosModeIndex(o);
    if (fit == fmNone) SetStr(o, u"FitMode", u"PlaceInto");
    SetStr(o, u"PosMode", u"Percent");
    // Only an object directly on the slide sets this flag, and nothing here clears it.
    if (fit == fmNone && top) cv.FullScreenFixedSize = true;
    TPixelSize s = GetObjectPixelSize(cv, o);
    if (parent.Width != 0 && s.Height != 0 && parent.Height != 0) {
      for (TIniObject* kp : KeyPointsOf(o)) {
        if (fit == fmNone) {
          float rO = float(s.Width) / float(s.Height), rP = float(parent.Width) / float(parent.Height);
          // The scale becomes relative to the side that limits the fit. A 400 x 300 object in a
          // 1600 x 900 parent is limited by height, so a scale of 100 becomes 300 * 100 / 900 =
          // 33.3.
          if (rP >= rO) ScaleKeyPoint(kp, float(s.Height), false, float(parent.Height));
          else ScaleKeyPoint(kp, float(s.Width), false, float(parent.Width));
        }
        if (pos == pmAbsolute) {
          TIniItem* item = TIniList::FindValue(kp, u"Position");
          TCommaList f = TIniItem::GetList(item, ',');
          double x = 0, y = 0;
          // Anything but exactly two fields counts as position 0,0.
          if (f.GetCount() == 2) {
            x = f.GetFloat(0, 0);
            y = f.GetFloat(1, 0);
          }
          // Half the parent's side counts as 100: x = 400 in a parent 1600 wide gives 50.
          String text = FloatListText({x / parent.Width * 200, y / parent.Height * 200});
          if (!text.empty()) SetStr(kp, u"Position", text);
        }
      }
    }
    FitWalk(cv, o, s, false, depth + 1);
  }
}

void ButtonWalk(TKivConverter1& cv, TIniList* list, TPixelSize parent, int depth) {
  if (depth > 200) return;
  for (TIniObject* o : ChildObjects(list)) {
    if (IsKeyPoint(o)) continue;
    TPixelSize s = GetObjectPixelSize(cv, o);
    // A button is not rescaled itself, but its children are still visited with the button's size
    // as their parent.
    if (!IsClass(o, u"button") && s.Height != 0 && parent.Height != 0) {
      const int32_t fit = FitModeIndex(o);
      float rO = float(s.Width) / float(s.Height), rP = float(parent.Width) / float(parent.Height);
      // In both cases the width decides the fit. Multiplying by rP / rO restates the scale against
      // the height fit: a 200 x 100 object placed into a 100 x 100 parent goes from 100 to 50.
      if ((fit == fmPlaceInto && rP < rO) || (fit == fmCover && rP >= rO))
        for (TIniObject* kp : KeyPointsOf(o)) ScaleKeyPoint(kp, rP, true, rO);
    }
    ButtonWalk(cv, o, s, depth + 1);
  }
}

}  // namespace

// Classes not named here are measured by their image file; without a name or an existing file the
// size stays empty.
TPixelSize GetObjectPixelSize(const TKivConverter1& cv, const TIniList* o) {
  if (IsClass(o, u"button")) return GetButtonPixelSize(cv, o);
  if (IsClass(o, u"box") || IsClass(o, u"frame")) return PairOf(o, u"Size");
  if (IsClass(o, u"text") || IsClass(o, u"textcomment")) return PairOf(o, u"BitmapSize");
  String name = ReadStr(o, u"ImageName");
  if (name.empty()) return TPixelSize{};
  String file = RelocateFileName(name, cv.FileName, cv.OldProjectFolder);
  if (!ConverterFileExists(file)) return TPixelSize{};
  uint16_t w = 0, h = 0;
  GetImageFileSize(HostFileName(file), w, h);
  return TPixelSize{w, h};
}

// The theme's btn.ini supplies the height. Without it the height is 0 and the width comes out as 0
// too, so the button counts as unknown in size.
TPixelSize GetButtonPixelSize(const TKivConverter1& cv, const TIniList* button) {
  String theme = ReadStr(button, u"Theme", u"crystal");
  auto ini = MakeRef<TIniFile>();
  String file = NormalizePathSeparators(cv.ButtonsFolder + theme + u"\\btn.ini");
  float h0 = 0;
  if (ConverterFileExists(file) && ini->LoadFromFile(HostFileName(file))) {
    TIniItem* entry = TIniList::FindValue(TIniFile::FindSection(ini.get(), u"NormalState"), u"RightBottom");
    if (entry) h0 = float(ParseBtnIniString(TIniItem::GetString(entry)).Bottom);
  }
  TIniObject* t = FirstChildOfClass(button, u"text");
  TPixelSize ts = PairOf(t, u"BitmapSize");
  TIniObject* first = t ? TIniList::FirstObject(t) : nullptr;
  float sx = Single(ReadFloat(first, u"ScaleX", 50));
  float offX = Single(ReadFloat(button, u"BtnOffsetX", 100));
  float minW = Single(ReadFloat(button, u"BtnMinWidth", 100));
  int32_t a = RoundHalfEven(h0 * minW / 100.0f);
  int32_t width = std::max(a, RoundHalfEven(h0));
  if (ts.Height != 0) {
    float r = float(ts.Width) / float(ts.Height);
    float q = float(RoundHalfEven(h0 * (100.0f - sx) / 100.0f));
    // The width is the largest of the minimum width, the height and this sum. With h0 = 40, text
    // scale 50, offset 100 and a 300 x 100 text, q is 20 and b = 40 + 20 * 3 = 100, giving a
    // button of 100 x 40.
    int32_t b = RoundHalfEven(h0 * offX / 100.0f + (h0 - q) * r);
    width = std::max(width, b);
  }
  return TPixelSize{width, RoundHalfEven(h0)};
}

void ConvertFitModes(TKivConverter1& cv, TIniList* slide) {
  if (!slide) return;
  // Without such an object the slide is left untouched; with one, the walk covers all its objects.
  if (!HasBlock(slide, [](TIniObject* o) { return FitModeIndex(o) == fmNone || PosModeIndex(o) == pmAbsolute; }))
    return;
  FitWalk(cv, slide, TPixelSize{cv.FrameWidth, cv.FrameHeight}, true, 0);
}

// The fit modes stay as they are and nothing marks the slide as done, so a second run would scale
// the key points again.
void ConvertButtonFitting(TKivConverter1& cv, TIniList* slide) {
  if (!slide || !HasBlock(slide, [](TIniObject* o) { return IsClass(o, u"button"); })) return;
  ButtonWalk(cv, slide, TPixelSize{cv.FrameWidth, cv.FrameHeight}, 0);
}

void ConvertCropAndBorder(TKivConverter1& cv, TIniList* slide) {
  WalkBlocks(slide, false, [&](TIniObject* o) {
    if (!IsClass(o, u"image") && !IsClass(o, u"mainimage")) return;
    TPixelSize s = GetObjectPixelSize(cv, o);
    // Pixels cannot be converted without a size, so fixed defaults replace both values.
    if (s.Width < 1 || s.Height < 1) {
      SetStr(o, u"BorderWidth", u"3.4");
      SetStr(o, u"CropRect", u"0,0,0,0");
      return;
    }
    std::vector<double> r = ReadFloatList(o, u"CropRect");
    // A malformed rectangle counts as all zeros, which means no crop and leaves the key alone.
    if (r.size() != 4) r.assign(4, 0);
    const double h = s.Height, w = s.Width;
    if (r[0] != 0 || r[1] != 0 || r[2] != 0 || r[3] != 0) {
      // Edges in pixels become margins in percent of the height, horizontal ones too. For an 800 x
      // 400 image, 80,40,720,380 becomes 20,10,20,5.
      String text = FloatListText({r[0] / h * 100, r[1] / h * 100, (w - r[2]) / h * 100, (h - r[3]) / h * 100});
      if (!text.empty()) SetStr(o, u"CropRect", text);
    }
    // A missing border reads as 20 pixels and is written out: at a height of 400 it becomes 5.
    SetFloat(o, u"BorderWidth", ReadInt(o, u"BorderWidth", 20) / h * 100);
  });
}

void ConvertSixFieldCropRects(TIniList* section) {
  WalkBlocks(section, false, [](TIniObject* o) {
    if (!IsClass(o, u"Image")) return;
    TIniItem* item = TIniList::FindValue(o, u"CropRect");
    TCommaList f = TIniItem::GetList(item, ',');
    // Fields 4, 1, 5 and 3, counted from 0, are kept: "1,2,3,4,5,6" becomes "5,2,6,4". The result
    // has four fields, so another run passes it by.
    if (!item || f.GetCount() != 6) return;
    String a, b, c, d;
    f.GetStr(a, 4);
    f.GetStr(b, 1);
    f.GetStr(c, 5);
    f.GetStr(d, 3);
    TIniItem::SetString(item, a + u"," + b + u"," + c + u"," + d);
  });
}

void ConvertAspectParams(TIniList* root) {
  WalkBlocks(root, false, [](TIniObject* o) {
    if (!IsClass(o, u"video") && !IsClass(o, u"image")) return;
    TCommaList f = TIniItem::GetList(TIniList::FindValue(o, u"AspectParams"), ',');
    auto field = [&](int32_t i, double def) {
      double v = f.GetFloat(i, def);
      return std::isfinite(v) ? v : def;
    };
    const double aspect = field(0, 0), z = field(1, 100), ox = field(2, 0), oy = field(3, 0);
    // Written even when AspectParams is absent, then as 0. As the old key is deleted next, a
    // second run would lose the aspect.
    SetFloat(o, u"Aspect", aspect);
    DeleteKey(o, u"AspectParams");
    // The negated comparison keeps zero and negative zooms away from the division below.
    if (!ReadBool(o, u"EnableAspect", false) || !(z > 1e-6)) return;
    if (std::fabs(z - 100) <= 1e-6 && std::fabs(ox) <= 1e-6 && std::fabs(oy) <= 1e-6) return;
    for (TIniObject* kp : KeyPointsOf(o)) {
      // The new zoom is the reciprocal in percent: 200 becomes 50.
      SetFloat(kp, u"Zoom", 10000.0f / Single(z));
      SetFloat(kp, u"OffsX", Single(ox));
      SetFloat(kp, u"OffsY", Single(oy));
    }
  });
}
