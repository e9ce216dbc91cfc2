/*
 * Recolours 32-bit bitmaps and alters plain values through chains of filters described by settings
 * nodes. CreateObjectFilter finds a node's name in a registry, makes the filter and has
 * LoadSettings bind the node and run Prepare, which turns the settings into the numbers
 * ProcessBitmap works with. Filters are linked through Next, and the ApplyChain functions run them
 * from the tail to the head. SetParamValue writes an edit to the node and raises the revision, so
 * that the next LoadSettings prepares again. Parameter descriptions are cached for the current
 * language under a lock.
 */
#include "filters/tqKivObjectFilters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/base/zqTypes.h"
#include "core/text/tqCaseFolding.h"
#include "documents/locale/tqLocal.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqColors.h"
#include "core/base/zqTypes.h"
#include "filters/tqKivColorHSL.h"

namespace {

constexpr double kPi = 3.141592653589793;

// The pixel rows a filter may touch: 32-bit pixels only, clipped to the bitmap.
bool LookupArea(TSysBitmap* bitmap, int32_t& width, int32_t& height) {
  if (!bitmap || bitmap->GetBytesPerPixel() != 4) return false;
  width = std::clamp(width, 0, bitmap->Width);
  // Width and height are clipped in the caller's variables, so its loops must use them after this
  // call; Rows may hold fewer rows than Height says.
  height = std::clamp(height, 0, std::min<int32_t>(bitmap->Height, static_cast<int32_t>(bitmap->Rows.size())));
  return width > 0 && height > 0;
}

// The curve filters make every row below the processed ones a copy of row 0.
void CopyRowZeroDown(TSysBitmap* bitmap, int32_t height) {
  const int32_t rows = std::min<int32_t>(bitmap->Height, static_cast<int32_t>(bitmap->Rows.size()));
  const size_t bytes = static_cast<size_t>(bitmap->Width) * 4;
  // Whole rows are copied, not just the processed width. With height 1, row 0 is computed once and
  // the rest of the bitmap repeats it.
  for (int32_t y = height; y < rows; ++y) std::memmove(bitmap->Row8(y), bitmap->Row8(0), bytes);
}

// Pixel bytes: blue 0, green 1, red 2, alpha 3; channel c of red-green-blue
// order is byte 2 - c.
inline uint8_t* Channel(uint8_t* pixel, int c) { return pixel + (2 - c); }

// ---- parameter caches ----

struct TParamCaches {
  // Guards the language and the four arrays; an empty array means that its list has not been built
  // for this language.
  std::mutex Lock;
  bool LanguageKnown = false;
  String Language;
  TFilterParamInfoArray BrightContrast, Levels, Colorization, HSL;
};

TParamCaches& Caches() {
  // Held by a pointer and not destroyed, so the caches stay usable while other static objects are
  // being destroyed at exit.
  static TParamCaches* caches = new TParamCaches;
  return *caches;
}

using TBuilder = void (*)(TFilterParamInfoArray&);

TFilterParamInfoArray CachedParams(TFilterParamInfoArray TParamCaches::*which, TBuilder build) {
  // Must come before the guard: it takes the same lock, and a std::mutex cannot be locked twice by
  // one thread.
  RefreshParamCaches();
  TParamCaches& c = Caches();
  std::lock_guard<std::mutex> guard(c.Lock);
  TFilterParamInfoArray& a = c.*which;
  if (a.empty()) build(a);
  // Answers a copy, made while the lock is still held, so a later clearing of the cache does not
  // touch the caller's list.
  return a;
}

void AddParam(TFilterParamInfoArray& a, const String& key, uint8_t kind, double mn, double mx, double def) {
  TFilterParamInfo info;
  InitFilterParamInfo(info, key, nullptr, kind, mn, mx, def);
  a.push_back(std::move(info));
}

// ---- registry ----

struct TFilterRegistry {
  TFilterInfo* Head = nullptr;
};

// The bare registry, without the built-in filters. RegisterObjectFilter has to use this one,
// because Registry calls it while its own static is being initialised and must not be entered
// again.
TFilterRegistry& RegistryNoInit() {
  static TFilterRegistry* r = new TFilterRegistry;
  return *r;
}

struct TFilterRegistryRelease {
  ~TFilterRegistryRelease() { FreeObjectFilterRegistry(); }
};

TFilterRegistry& Registry() {
  // Runs once, at the first lookup. Registration puts entries in front, so a filter registered
  // earlier lies behind the built-ins and one registered later lies before them, which decides
  // between equal names.
  static const bool builtins = [] {
    RegisterObjectFilter([] { return new TLevelsGenerator; }, u"Levels", nullptr);
    // Constructed after the first registration, so at exit it frees the entries before static
    // objects which that registration created are destroyed.
    static TFilterRegistryRelease release;
    RegisterObjectFilter([] { return new TColorizationGenerator; }, u"Colorization", nullptr);
    RegisterObjectFilter([] { return new TBrightContrastGenerator; }, u"BrightContrast", nullptr);
    RegisterObjectFilter([] { return new THSLGenerator; }, u"HSL", nullptr);
    RegisterObjectFilter([] { return new TColorMultiply; }, u"Colorisation2", nullptr);
    RegisterObjectFilter([] { return new TDoubleColorMultiply; }, u"Colorisation3", nullptr);
    RegisterObjectFilter([] { return new TInvertColor; }, u"Invert", nullptr);
    return true;
  }();
  (void)builtins;
  return RegistryNoInit();
}

}  // namespace

// ---- TObjectFilter ----

void TObjectFilter::Cleanup() {
  // Released iteratively: a long chain must not recurse once per filter.
  TObjectFilter* n = Next;
  Next = nullptr;
  while (n) {
    TObjectFilter* following = nullptr;
    // A count of 1 means the release below destroys this filter. Its tail is taken off first, so
    // its own Cleanup finds no Next and the loop carries on. With other holders the filter keeps
    // its tail, and the loop ends after giving up this one reference.
    if (n->RefCount() == 1) {
      following = n->Next;
      n->Next = nullptr;
    }
    TRefObject::Release(n);
    n = following;
  }
  Settings.reset();
  TRefObject::Cleanup();
}

TIniItem* TObjectFilter::Item(const String& name) const { return TIniList::FindValue(Settings.get(), name); }

int32_t TObjectFilter::ReadInt(const String& name, int32_t def) const { return TIniItem::GetInteger(Item(name), def); }

void TObjectFilter::ProcessBitmap(TSysBitmap*, int32_t, int32_t) {}
double TObjectFilter::Apply(double value) { return value; }
void TObjectFilter::ApplyIndexed(int32_t, double) {}
// The default is a filter that treats each channel by itself. TColorizationGenerator and
// THSLGenerator, whose results depend on several channels of the pixel, answer fkCube.
uint8_t TObjectFilter::GetKind() { return fkCurves; }
int32_t TObjectFilter::GetParamCount() { return 0; }
TFilterParamInfoArray TObjectFilter::GetParams() { return {}; }
String TObjectFilter::GetCaption() { return DisplayName; }

// Answers the stored text, or for a choice the caption at the same position as the stored value. A
// bad index, an unknown value or a value without a caption gives an empty string.
String TObjectFilter::GetParamValue(int32_t index) {
  const TFilterParamInfoArray params = GetParams();
  if (index < 0 || static_cast<size_t>(index) >= params.size()) return String();
  const TFilterParamInfo& p = params[static_cast<size_t>(index)];
  const String text = TIniItem::GetString(TIniList::FindValueRaw(Settings.get(), p.Key, 0, TByteString::MaxRange));
  if (p.Kind != fpkChoice) return text;
  for (size_t i = 0; i < p.Values.size(); ++i)
    if (p.Values[i] == text) return i < p.ValueCaptions.size() ? p.ValueCaptions[i] : String();
  return String();
}

// Answers 1 when the stored text changed and 0 otherwise. The numbers made by Prepare stay as they
// were until LoadSettings runs again.
int32_t TObjectFilter::SetParamValue(int32_t index, const String& text) {
  const TFilterParamInfoArray params = GetParams();
  if (!Settings || index < 0 || static_cast<size_t>(index) >= params.size()) return 0;
  const TFilterParamInfo& p = params[static_cast<size_t>(index)];
  String value = text;
  if (p.Kind == fpkChoice) {
    bool found = false;
    // Searched from the end, so among equal captions the last one with a value is taken.
    for (size_t i = p.ValueCaptions.size(); i-- > 0;)
      if (p.ValueCaptions[i] == text && i < p.Values.size()) {
        value = p.Values[i];
        found = true;
        break;
      }
    if (!found) return 0;
  }
  TIniItem* item = TIniList::GetOrAddValueRaw(Settings.get(), p.Key, 0, TByteString::MaxRange);
  // Storing the same text again is not a change and must not raise the revision, which would cause
  // a needless Prepare.
  if (!item || TIniItem::GetString(item) == value) return 0;
  if (!TIniItem::SetString(item, value)) return 0;
  BumpRevision();
  return 1;
}

bool TObjectFilter::LoadSettings(TIniList* node) {
  if (!node) return false;
  // A filter that already has an id accepts just the node with that id and its own revision;
  // otherwise it answers false and stays unchanged. Without an id it adopts the node it is given.
  if (!Id.IsEmpty()) {
    TIniItem* id = TIniList::FindValue(node, u"id");
    if (!id || !id->RawValue().Equals(Id)) return false;
    if (TIniItem::GetInt64(TIniList::FindValue(node, u"$rev"), 0) != Revision) return false;
    Settings = TRefPtr<TIniList>::Share(node);
  } else {
    if (DisplayName.empty()) DisplayName = TIniItem::GetName(node);
    TIniItem* id = TIniList::GetOrAddValue(node, u"id");
    // The new id is written into the node itself, so that a later load can recognise the node as
    // this filter's.
    if (id && id->RawValue().IsEmpty()) {
      TGUID guid;
      CreateGUID(guid);
      TIniItem::SetString(id, GUIDToString(guid));
    }
    Settings = TRefPtr<TIniList>::Share(node);
    Id = id ? id->RawValue() : TByteString();
    Revision = TIniItem::GetInt64(TIniList::FindValue(node, u"$rev"), 0);
  }
  // Read on each accepted load, outside the revision test, so switching a filter on or off needs
  // no new revision and no Prepare.
  Disabled = TIniItem::GetBool(TIniList::FindValue(node, u"Disable"), false);
  // The mark is one above the prepared revision, so that revision 0 is recorded as 1 and differs
  // from a mark of 0. A failing Prepare is noted in PrepareFailed, while the load still answers
  // true.
  if (Revision + 1 != PreparedRevision) {
    PreparedRevision = Revision + 1;
    PrepareFailed = !Prepare();
  }
  return true;
}

void TObjectFilter::BumpRevision() {
  if (!Settings) return;
  // Filter and node move together, so this filter still matches its node in LoadSettings, while
  // another filter loaded at the older revision no longer does.
  ++Revision;
  TIniItem::SetInt64(TIniList::GetOrAddValue(Settings.get(), u"$rev"), Revision);
}

// ---- linear filters ----

void TLinearGenerator::ProcessBitmap(TSysBitmap* bitmap, int32_t width, int32_t height) {
  if (!LookupArea(bitmap, width, height)) return;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* p = bitmap->Row8(y);
    for (int32_t x = 0; x < width; ++x, p += 4) {
      for (int c = 0; c < 3; ++c) {
        uint8_t* v = Channel(p, c);
        // The result is cut, not rounded: with brightness 51 and contrast 0, 100 * 1 + 51 gives
        // 151.
        const float r = static_cast<float>(*v) * Factor[c] + Offset[c];
        *v = r <= 0 ? 0 : r >= 255 ? 255 : static_cast<uint8_t>(static_cast<int32_t>(r));
      }
      // Alpha is made opaque, whatever it was.
      p[3] = 255;
    }
  }
  CopyRowZeroDown(bitmap, height);
}

bool TBrightContrastGenerator::Prepare() {
  const int32_t b = std::clamp(ReadInt(u"bright", 0), -100, 100);
  const int32_t c = std::clamp(ReadInt(u"contrast", 0), -100, 100);
  // Contrast sets the angle of the line: 0 gives pi/4 and slope 1, 50 gives a slope of about
  // 2.414, and -100 gives pi/2, where the slope is nearly 0 and each level ends at 127.
  const double angle = (100 - c) * kPi * 0.0025;
  const float a = static_cast<float>(angle);
  float k;
  if (std::fabs(a) > 0.001f) {
    // The cotangent of the double angle, so that contrast 0 gives exactly 1.
    k = static_cast<float>(std::cos(angle) / std::sin(angle));
    if (!(k > 0)) k = 0;
    if (k >= 10000) k = 10000;
  } else {
    // Contrast 100 makes the angle 0, where the cotangent would divide by zero; the steepest slope
    // is used instead.
    k = 10000;
  }
  // The term with 1 - k keeps the middle level 127.5 in place when brightness is 0: at contrast 50
  // the offset is about -180.3, so 100 becomes 61. Brightness is multiplied by the slope as well.
  const float d = (static_cast<float>(b) / 255.0f * k + (1 - k) * 0.5f) * 255.0f;
  for (int i = 0; i < 3; ++i) {
    Factor[i] = k;
    Offset[i] = d;
  }
  return true;
}

TFilterParamInfoArray TBrightContrastGenerator::GetParams() {
  return CachedParams(&TParamCaches::BrightContrast, [](TFilterParamInfoArray& a) {
    TFilterParamInfo info;
    const String bright = u"Brightness";
    // Built without AddParam, which would use the key as the caption; here the two differ.
    InitFilterParamInfo(info, u"Bright", &bright, fpkInteger, -100, 100, 0);
    a.push_back(info);
    AddParam(a, u"Contrast", fpkInteger, -100, 100, 0);
  });
}

bool TInvertColor::Prepare() {
  for (int i = 0; i < 3; ++i) {
    // Inversion as a linear filter: 200 becomes 255 - 200 = 55.
    Factor[i] = -1;
    Offset[i] = 255;
  }
  return true;
}

// ---- levels ----

void TLevelsGenerator::ProcessBitmap(TSysBitmap* bitmap, int32_t width, int32_t height) {
  if (!LookupArea(bitmap, width, height)) return;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* p = bitmap->Row8(y);
    for (int32_t x = 0; x < width; ++x, p += 4) {
      for (int c = 0; c < 3; ++c) {
        uint8_t* v = Channel(p, c);
        const double lo = OutRange[c][0], hi = OutRange[c][1];
        // With Min 50, Max 200 and Med 0, level 125 gives 75 / 150 = 0.5 and so 127. Level 230
        // gives 1.2, which passes the top and is limited to 255 below.
        const double t = std::clamp(static_cast<int32_t>(*v) - static_cast<int32_t>(InMin), 0, 255) * Scale[c];
        double r = lo + (hi - lo) * Power(t, Gamma[c]);
        // A negative scale (Max below Min) gives no real power: OutMin.
        if (!(r > lo)) r = lo;
        if (r > hi) r = hi;
        *v = static_cast<uint8_t>(static_cast<int32_t>(r));
      }
      p[3] = 255;
    }
  }
  CopyRowZeroDown(bitmap, height);
}

bool TLevelsGenerator::Prepare() {
  InMin = static_cast<uint8_t>(std::clamp(ReadInt(u"Min", 0), 0, 255));
  const int32_t med = std::clamp(ReadInt(u"Med", 0), -100, 100);
  const int32_t mx = std::clamp(ReadInt(u"Max", 255), 0, 255);
  // Equal Min and Max would divide by zero. With scale 1 they act as a threshold: levels up to Min
  // give 0 and those above give 255.
  const double scale = mx == InMin ? 1.0 : 1.0 / (mx - InMin);
  // Med 0 gives gamma 1, 50 gives 1/3 and lightens, -50 gives 3 and darkens. The value -100 would
  // divide by zero and takes the upper limit directly; 100 gives 0, which is raised to 0.1.
  double gamma = med == -100 ? 10.0 : (100.0 - med) / (med + 100.0);
  gamma = std::clamp(static_cast<float>(gamma), 0.1f, 10.0f);
  for (int c = 0; c < 3; ++c) {
    Scale[c] = scale;
    Gamma[c] = gamma;
    OutRange[c][0] = 0;
    OutRange[c][1] = 255;
  }
  return true;
}

TFilterParamInfoArray TLevelsGenerator::GetParams() {
  return CachedParams(&TParamCaches::Levels, [](TFilterParamInfoArray& a) {
    AddParam(a, u"Min", fpkInteger, 0, 255, 0);
    AddParam(a, u"Med", fpkInteger, -100, 100, 0);
    AddParam(a, u"Max", fpkInteger, 0, 255, 255);
  });
}

// ---- colourisations ----

bool TColorizationGenerator::Prepare() {
  Amount = static_cast<float>(std::clamp(ReadInt(u"Amount", 100), 0, 100)) * 0.01f;
  const TFColorA c = ByteStrToColor(TIniItem::GetRawValue(Item(u"Color")).ToUtf8());
  // Kept as blue, green, red, so that index i matches pixel byte i in the loops.
  Color[0] = BlueOf(c);
  Color[1] = GreenOf(c);
  Color[2] = RedOf(c);
  return true;
}

// A disabled filter does not count itself and answers for the filters linked after it.
uint8_t TColorizationGenerator::GetKind() { return Disabled ? FilterChainKind(Next) : static_cast<uint8_t>(fkCube); }

TFilterParamInfoArray TColorizationGenerator::GetParams() {
  return CachedParams(&TParamCaches::Colorization, [](TFilterParamInfoArray& a) {
    AddParam(a, u"Color", fpkColor, 0, 100, 0);
    AddParam(a, u"Amount", fpkInteger, 0, 100, 100);
  });
}

String TColorizationGenerator::GetCaption() {
  const String preset = TIniItem::GetString(Item(u"Preset"));
  if (preset.empty()) return DisplayName;
  return DisplayName + u": " + TranslateText(u"ColorCorrect", preset, preset);
}

// Answers 2 instead of 1 after a change, whether or not there was a preset to remove.
int32_t TColorizationGenerator::SetParamValue(int32_t index, const String& text) {
  const int32_t r = TObjectFilter::SetParamValue(index, text);
  if (r < 1) return r;
  // An edited value no longer matches the named preset, so the name is dropped and GetCaption
  // falls back to the plain display name.
  DeleteIniValue(Settings.get(), u"Preset");
  return r + 1;
}

namespace {

// Pixel bytes blue, green, red with the tint bytes of the same order.
template <class Mix>
void ForEachTinted(TSysBitmap* bitmap, int32_t width, int32_t height, Mix&& mix) {
  // Unlike the curve filters, this loop leaves the rows below the processed area as they are.
  if (!LookupArea(bitmap, width, height)) return;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* p = bitmap->Row8(y);
    for (int32_t x = 0; x < width; ++x, p += 4) {
      mix(p);
      p[3] = 255;
    }
  }
}

}  // namespace

void TColorizationGenerator::ProcessBitmap(TSysBitmap* bitmap, int32_t width, int32_t height) {
  // The amount as 0..256, so that 256 / 256 replaces the level fully with the tinted one.
  const int32_t a = static_cast<int32_t>(MathRound(Amount * 256.0));
  ForEachTinted(bitmap, width, height, [&](uint8_t* p) {
    // The weights sum to 68275, not 65536: white gives 265 (limited below).
    const int32_t l = (p[2] * 13933 + p[1] * 46871 + p[0] * 7471) >> 16;
    for (int i = 0; i < 3; ++i) {
      const int32_t v = p[i];
      // Luma 128 gives the tint itself and brighter pixels go beyond it: tint 200 gives 100 at
      // luma 64 and 200 at luma 128.
      const int32_t c = (Color[i] * l) >> 7;
      // An upper limit is enough: c is not negative and a is at most 256, so the mix cannot fall
      // below 0.
      p[i] = static_cast<uint8_t>(std::min(v + (c - v) * a / 256, 255));
    }
  });
}

void TColorMultiply::ProcessBitmap(TSysBitmap* bitmap, int32_t width, int32_t height) {
  const int32_t a = static_cast<int32_t>(MathRound(Amount * 256.0));
  ForEachTinted(bitmap, width, height, [&](uint8_t* p) {
    for (int i = 0; i < 3; ++i) {
      const int32_t v = p[i];
      const int32_t d = ((Color[i] * v) >> 8) - v;
      // Rounds down, where integer division would round towards 0: level 200 with tint 255 and
      // half amount has d = -1, and -0.5 becomes -1, giving 199.
      const int32_t r = v + static_cast<int32_t>(std::floor(a * d / 256.0));
      p[i] = static_cast<uint8_t>(std::clamp(r, 0, 255));
    }
  });
}

void TDoubleColorMultiply::ProcessBitmap(TSysBitmap* bitmap, int32_t width, int32_t height) {
  const int32_t a = static_cast<int32_t>(MathRound(Amount * 256.0));
  ForEachTinted(bitmap, width, height, [&](uint8_t* p) {
    for (int i = 0; i < 3; ++i) {
      const int32_t v = p[i];
      // Tint 128 leaves a level unchanged. The product is limited before the mix: level 200 with
      // tint 255 gives 398, held at 255, and half amount then gives 227; limiting just the mixed
      // value would give 255.
      const int32_t c = std::min((Color[i] * v) >> 7, 255);
      p[i] = static_cast<uint8_t>(std::clamp(v + (c - v) * a / 256, 0, 255));
    }
  });
}

// ---- HSL ----

bool THSLGenerator::Prepare() {
  // Degrees become steps of 256 to the circle, so 90 gives 64 and the ends give -128 and 128.
  HueShift = static_cast<int32_t>(MathRound(std::clamp(ReadInt(u"Hue", 0), -180, 180) / 360.0 * 256));
  SaturationShift = static_cast<int32_t>(MathRound(std::clamp(ReadInt(u"Saturation", 0), -100, 100) * 2.56));
  LightnessShift = static_cast<int32_t>(MathRound(std::clamp(ReadInt(u"Lightness", 0), -100, 100) * 2.56));
  return true;
}

uint8_t THSLGenerator::GetKind() { return Disabled ? FilterChainKind(Next) : static_cast<uint8_t>(fkCube); }

TFilterParamInfoArray THSLGenerator::GetParams() {
  return CachedParams(&TParamCaches::HSL, [](TFilterParamInfoArray& a) {
    AddParam(a, u"Hue", fpkInteger, -180, 180, 0);
    AddParam(a, u"Saturation", fpkInteger, -100, 100, 0);
    AddParam(a, u"Lightness", fpkInteger, -100, 100, 0);
  });
}

void THSLGenerator::ProcessBitmap(TSysBitmap* bitmap, int32_t width, int32_t height) {
  // The sign is taken out first because a negative base has no real power of 1.5. A setting of 50
  // gives f of about 0.354 and a factor of about 2.07; -100 gives f = -1 and factor 0, which is
  // grey.
  const float f = SaturationShift >= 0 ? static_cast<float>(Power(SaturationShift / 256.0, 1.5))
                                       : -static_cast<float>(Power(-SaturationShift / 256.0, 1.5));
  const float factor = static_cast<float>(Power(1.0 + f, 2.4));
  ForEachTinted(bitmap, width, height, [&](uint8_t* p) {
    // The variables start as red, green and blue, since the conversions work in place; HSLToRGB
    // turns them back in the same order.
    int32_t h = p[2], s = p[1], l = p[0];
    RGBToHSL(h, s, l);
    h += HueShift;
    // The shift is at most 128 either way, so one wrap brings the hue back into 0..255.
    if (h < 0) h += 256;
    if (h > 255) h -= 256;
    // Saturation is multiplied, not shifted, so grey pixels stay grey at any setting.
    s = std::clamp(static_cast<int32_t>(MathRound(static_cast<float>(s) * factor)), 0, 255);
    l = std::clamp(l + LightnessShift, 0, 255);
    HSLToRGB(h, s, l);
    p[2] = static_cast<uint8_t>(h);
    p[1] = static_cast<uint8_t>(s);
    p[0] = static_cast<uint8_t>(l);
  });
}

// ---- registry ----

void RegisterObjectFilter(TObjectFilterFactory filterClass, const String& name, const String* caption) {
  TFilterRegistry& r = RegistryNoInit();
  TFilterInfo* info = new TFilterInfo;
  info->FilterName = name;
  info->Caption = caption ? *caption : name;
  info->FilterClass = std::move(filterClass);
  // Put in front, so the newest of several equal names is found first.
  info->Next = r.Head;
  r.Head = info;
}

TObjectFilter* CreateObjectFilter(TIniList* node) {
  if (!node) return nullptr;
  const String name = TIniItem::GetName(node);
  for (TFilterInfo* e = Registry().Head; e; e = e->Next) {
    if (!SameTextIgnoreCase(e->FilterName, name)) continue;
    TObjectFilter* f = e->FilterClass();
    if (!f) return nullptr;
    // Set before LoadSettings, which would otherwise take the node's name as the display name.
    f->DisplayName = TranslateText(u"Objects", u"filter_" + name, e->Caption);
    // The filter is handed back even if its Prepare failed; PrepareFailed tells.
    f->LoadSettings(node);
    return f;
  }
  return nullptr;
}

void FreeObjectFilterRegistry() {
  TFilterRegistry& r = RegistryNoInit();
  TFilterInfo* e = r.Head;
  // The list is emptied before the entries are released. Once Registry has run, the built-ins do
  // not return after this, because its initialiser runs a single time.
  r.Head = nullptr;
  while (e) {
    TFilterInfo* next = e->Next;
    TRefObject::Release(e);
    e = next;
  }
}

void InitFilterParamInfo(TFilterParamInfo& info, const String& key, const String* caption, uint8_t kind,
                         double minValue, double maxValue, double defaultValue) {
  info.Key = TByteString::FromStr(key);
  const String c = caption ? *caption : key;
  // The translation name is formed from the caption, not the settings key: "filteropt_Brightness"
  // for the key "Bright".
  info.Caption = TranslateText(u"Objects", u"filteropt_" + c, c);
  info.Kind = kind;
  info.MinValue = minValue;
  info.MaxValue = maxValue;
  info.DefaultValue = defaultValue;
}

void RefreshParamCaches() {
  // Asked before the lock is taken; the answer serves as the mark of the current language.
  const String language = TranslateText(String(), String(), String());
  TParamCaches& c = Caches();
  std::lock_guard<std::mutex> guard(c.Lock);
  if (c.LanguageKnown && c.Language == language) return;
  c.LanguageKnown = true;
  c.Language = language;
  // The cached captions are translated texts, so a new language empties all four lists, and
  // CachedParams rebuilds each when it is next wanted.
  c.BrightContrast.clear();
  c.Levels.clear();
  c.Colorization.clear();
  c.HSL.clear();
}

// ---- chains ----

TObjectFilter* LinkFilterChain(TObjectFilter* filter, TObjectFilter* chain) {
  if (!filter) return chain;
  // Overwrites Next without releasing it, so the filter should come in detached. No reference is
  // added: the chain's reference passes to the filter.
  filter->Next = chain;
  return filter;
}

// Turns the links round in place without touching reference counts; the caller's old head pointer
// now names the tail.
TObjectFilter* ReverseFilterChain(TObjectFilter* chain) {
  TObjectFilter* head = nullptr;
  while (chain) {
    TObjectFilter* next = chain->Next;
    chain->Next = head;
    head = chain;
    chain = next;
  }
  return head;
}

// Splits off the rest of the chain with its reference, so the caller then has two chains to free.
TObjectFilter* DetachNextFilter(TObjectFilter*& filter) {
  if (!filter) return nullptr;
  TObjectFilter* next = filter->Next;
  filter->Next = nullptr;
  return next;
}

void FreeFilterChain(TObjectFilter*& chain) {
  TRefObject::Free(chain);
  chain = nullptr;
}

uint8_t FilterChainKind(TObjectFilter* chain) {
  uint8_t kind = fkNone;
  for (TObjectFilter* f = chain; f; f = f->Next) {
    if (f->Disabled) continue;
    kind = std::max(kind, f->GetKind());
    // One filter that needs a cube settles it for the whole chain. An empty or wholly disabled
    // chain gives fkNone.
    if (kind >= fkCube) break;
  }
  return kind;
}

TByteString FilterChainRevision(TObjectFilter* chain) {
  int64_t sum = 0;
  // Disabled filters count too: revisions 2, 0 and 3 give "5". A chain without edits gives an
  // empty string.
  for (TObjectFilter* f = chain; f; f = f->Next) sum += f->Revision;
  if (sum < 1) return TByteString();
  TByteStringBuilder b;
  b.InsertInt64(-1, sum);
  TByteString s;
  b.MoveTo(s);
  return s;
}

namespace {

// The filters of a chain from its tail to its head: the reading order. Short
// chains (all that key frames hold) recurse without allocating; a long one
// is listed first, so that it cannot exhaust the stack.
template <class Fn>
void ForEachInReadingOrder(TObjectFilter* chain, Fn&& fn, int32_t depth = 0) {
  if (!chain) return;
  // In a chain of 100 the first 64 recurse and the other 36 are listed and called from the tail;
  // the unwinding then calls the 64th down to the first, so the order is the same either way.
  if (depth < 64) {
    ForEachInReadingOrder(chain->Next, fn, depth + 1);
    fn(chain);
    return;
  }
  std::vector<TObjectFilter*> order;
  for (TObjectFilter* f = chain; f; f = f->Next) order.push_back(f);
  for (size_t i = order.size(); i-- > 0;) fn(order[i]);
}

}  // namespace

void ApplyChainToBitmap(TObjectFilter* chain, TSysBitmap* bitmap, int32_t width, int32_t height) {
  ForEachInReadingOrder(chain, [&](TObjectFilter* f) {
    // Each filter works on the result of the one before, so the order matters; width and height
    // are passed by value and each filter clips its own copy.
    if (!f->Disabled) f->ProcessBitmap(bitmap, width, height);
  });
}

void ApplyChainToDouble(TObjectFilter* chain, double& value) {
  ForEachInReadingOrder(chain, [&](TObjectFilter* f) {
    if (!f->Disabled && f->AppliesToValue) value = f->Apply(value);
  });
}

void ApplyChainToSingle(TObjectFilter* chain, float& value) {
  ForEachInReadingOrder(chain, [&](TObjectFilter* f) {
    // Narrowed to float after each filter, so a long chain can differ slightly from
    // ApplyChainToDouble.
    if (!f->Disabled && f->AppliesToValue) value = static_cast<float>(f->Apply(value));
  });
}

void ApplyChainIndexed(TObjectFilter* chain, int32_t index, double value) {
  ForEachInReadingOrder(chain, [&](TObjectFilter* f) {
    // Passes the value to filters marked WholeGroup, each getting the same unchanged value;
    // nothing comes back to the caller.
    if (!f->Disabled && f->WholeGroup) f->ApplyIndexed(index, value);
  });
}

bool DeleteIniValue(TIniList* list, const String& name) {
  TIniItem* item = TIniList::FindValue(list, name);
  if (!item) return false;
  // The reference is dropped just when Detach succeeded; true means the name was found, not that
  // the item was removed.
  if (TIniItem::Detach(item)) TRefObject::Release(item);
  return true;
}
