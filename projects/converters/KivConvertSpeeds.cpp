/*
 * Turns the packed speed lists and colourisation of key points into blocks of their own.
 * ConvertSpeedsStep works out the duration and transitions of each slide and keeps them in the
 * converter; SortKeyPoints uses them to put an object's key points in time order into
 * converter.KeyPoints, and AddSpeedObject picks from that list by the indexes of a segment. The
 * timing must therefore be set before a section is converted, and an object's key points sorted
 * before its lists are read. The curve table is loaded on first use and shared by all conversions.
 */
#include "projects/converters/KivConvertSpeeds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "core/io/tqStream.h"
#include "core/io/zqResourceTable.h"
#include "core/log/tqLog.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqStringUtils.h"
#include "documents/ini/tqIni.h"
#include "imaging/tqBitmapLoader.h"
#include "projects/converters/KivConvertTools.h"
#include "projects/converters/KivProjectConverter1.h"
#include "slides/project/tqKivUtils.h"

using namespace kivconv;

namespace {

constexpr int32_t kTableSide = 101;

// The speed-curve table, decoded once from the built-in bitmap: p and q of
// row r, column c at [r * 101 + c].
struct TSpeedTable {
  // Zero entries give the control points (0, 0) and (1, 1), the straight line, so a table that did
  // not load needs no special case in the lookup.
  std::array<uint8_t, kTableSide * kTableSide> P{}, Q{};
  bool Loaded = false;
};

const TSpeedTable& SpeedTable() {
  static TSpeedTable table;
  static std::once_flag once;
  // Runs once even with several threads. The early returns count as done too, so a missing table
  // is logged a single time and not looked for again.
  std::call_once(once, [] {
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!FindResourceData(u"KivSpeedCurves", RT_RCDATA, data, size)) {
      GetDebugLog()->Add(u"Project converter: the speed-curve table is missing; speeds become straight lines");
      return;
    }
    TRefPtr<TStringStream> stream = MakeRef<TStringStream>(std::string(reinterpret_cast<const char*>(data), size));
    TRefPtr<TDirectBitmap> bitmap = TRefPtr<TDirectBitmap>::Adopt(LoadBmpFromStream(stream.get(), false));
    const int32_t bpp = bitmap ? bitmap->BytesPerPixel() : 0;
    // Three bytes per pixel are the minimum because bytes 1 and 2 of each pixel are read below.
    if (!bitmap || bitmap->Width != kTableSide || bitmap->Height != kTableSide || bpp < 3) {
      GetDebugLog()->Add(u"Project converter: the speed-curve table does not load; speeds become straight lines");
      return;
    }
    // Pixels are blue, green, red (and alpha) in memory; row 0 is the top.
    for (int32_t y = 0; y < kTableSide; ++y)
      for (int32_t x = 0; x < kTableSide; ++x) {
        const uint8_t* px = bitmap->GetPixelAddress(x, y);
        if (!px) continue;
        table.P[y * kTableSide + x] = px[2];
        table.Q[y * kTableSide + x] = px[1];
      }
    table.Loaded = true;
  });
  return table;
}

String Trimmed(const String& s) { return TrimSpaces(s); }

// Numbers of the speed lists: "." or "," as the point (older files carry
// the decimal sign of the locale they were written in), any locale.
double ListFloat(const String& raw, double def) {
  String t = Trimmed(raw);
  for (char16_t& c : t)
    if (c == u',') c = u'.';
  double v = 0;
  return TryStrToFloat(t, v) && std::isfinite(v) ? v : def;
}

// Parsed in 32 bits but returned in 64, so that the index arithmetic on skip, segment number and
// field position in Speeds cannot overflow.
int64_t ListInt(const String& raw, int64_t def) {
  int32_t v = 0;
  return TryStrToInt(Trimmed(raw), v) ? v : def;
}

int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Ties an old list to its new form: Key names the list, Property is the part of the speed block's
// dst before ".t", and Bit is the one cleared in grps.
struct TSpeedKey {
  const char16_t* Key;
  const char16_t* Property;
  int32_t Bit;
  TSpeedKind Kind;
};

constexpr TSpeedKey kSpeedKeys[] = {
    {u"PanSpeed", u"Pos", 2, TSpeedKind::Pan},
    {u"RotateSpeed", u"Angle", 8, TSpeedKind::Rotate},
    {u"ZoomSpeed", u"Scale", 4, TSpeedKind::Zoom},
};

const TSpeedKey& KeyOf(TSpeedKind kind) {
  for (const TSpeedKey& k : kSpeedKeys)
    if (k.Kind == kind) return k;
  return kSpeedKeys[0];
}

void Speeds(TKivConverter1& converter, TIniList* object, TIniList* presets, int32_t depth) {
  // Nesting deeper than any program writes is a damaged file; stopping there
  // keeps the stack bounded.
  if (depth > 200) return;
  for (TIniObject* child : ChildObjects(object)) {
    if (IsKeyPoint(child)) continue;
    // The from and to of a segment are indexes into this sorted list. The recursive call below
    // fills the list with other objects' key points, so the child's own lists must be finished
    // before it.
    SortKeyPoints(converter, child);
    for (const TSpeedKey& key : kSpeedKeys) {
      if (!HasKey(child, key.Key)) continue;
      const std::vector<String> f = SplitFields(ReadStr(child, key.Key), u';');
      // The first field says how many fields to skip, then come the segment count and four fields
      // per segment: from, to, a, b. In "0;1;0;2;0.5;0.5" nothing is skipped, one segment follows,
      // and its fields start at index 2: key points 0 to 2 with a = b = 0.5.
      const int64_t skip = ListInt(f[0], 0);
      const int64_t count = f.size();
      if (skip >= 0 && skip + 1 < count) {
        const int64_t segments = ListInt(f[skip + 1], 0);
        for (int64_t j = 0; j < segments; ++j) {
          const int64_t at = skip + 2 + 4 * j;
          if (at + 1 >= count) break;  // no from and to: the list ends here
          const int64_t from = ListInt(f[at], 0), to = ListInt(f[at + 1], 0);
          // Missing ease fields read as 0. That is not the straight line, which needs b = 1, so
          // such a segment still gets a speed block.
          const double a = at + 2 < count ? ListFloat(f[at + 2], 0) : 0;
          const double b = at + 3 < count ? ListFloat(f[at + 3], 0) : 0;
          if (from >= to) continue;
          if (std::fabs(a) <= 1e-6 && std::fabs(b - 1) <= 1e-6) continue;  // the straight line
          TRefPtr<TCubicBezier> curve = SpeedCurveFromTable(a, b);
          AddSpeedObject(converter, presets, Saturate(from), Saturate(to), key.Kind, *curve);
        }
      }
      DeleteKey(child, key.Key);
    }
    Speeds(converter, child, presets, depth + 1);
  }
  // The list holds bare pointers into the tree, so it is not left filled for later steps that may
  // delete those blocks.
  converter.KeyPoints.clear();
}

void Colorisation(TIniList* object, int32_t depth) {
  if (depth > 200) return;
  for (TIniObject* child : ChildObjects(object)) {
    if (!IsKeyPoint(child)) {
      Colorisation(child, depth + 1);
      continue;
    }
    if (!HasKey(child, u"Colorisation")) continue;
    const std::vector<String> f = SplitFields(ReadStr(child, u"Colorisation"), u',');
    int32_t v[4] = {0, 0, 0, 0};
    // All four fields must be whole numbers; otherwise no filter is made and the old key is just
    // removed.
    bool ok = f.size() == 4;
    for (size_t i = 0; ok && i < 4; ++i) ok = TryStrToInt(Trimmed(f[i]), v[i]);
    if (ok) {
      TIniObject* filter = AddBlock(child, u"Colorization", u"Filter");
      // The old amount counts in tenths: "255,128,0,500" becomes Amount 50 and Color #FF8000. Only
      // the low byte of each colour value is used.
      SetInt(filter, u"Amount", static_cast<int64_t>(std::nearbyint(v[3] / 10.0)));
      SetStr(filter, u"Color", u"#" + IntToHex(v[0] & 0xFF, 2) + IntToHex(v[1] & 0xFF, 2) + IntToHex(v[2] & 0xFF, 2));
      SetStr(filter, u"Preset", u"Custom");
    }
    DeleteKey(child, u"Colorisation");
  }
}

// The transition time of a slide at generation 28; effect is the [main]
// transition block.
int32_t TransitionTime(TIniList* slide, const TIniList* effect) {
  TIniObject* b = GetEffectObject(slide, false);
  if (!b) return 2000;
  const String ref = TIniItem::GetString(TIniList::GetOrAddValue(b, u"ref"));
  // "default" takes the time from [main]'s transition block, "quick" takes no time at all, and any
  // other ref uses the slide's own time.
  if (SameTextIgnoreCase(ref, u"default")) return ReadInt(effect, u"time", 2000);
  if (SameTextIgnoreCase(ref, u"quick")) return 0;
  return ReadInt(b, u"time", 2000);
}

void ConvertSection(TKivConverter1& converter, TIniList* section, TIniList* presets) {
  TIniObject* root = GetRootObject(section);
  ConvertSpeeds(converter, root, presets);
  ConvertColorisation(root);
}

}  // namespace

bool SpeedCurveEntry(int32_t row, int32_t column, uint8_t& p, uint8_t& q) {
  if (row < 0 || row >= kTableSide || column < 0 || column >= kTableSide) return false;
  const TSpeedTable& t = SpeedTable();
  p = t.P[row * kTableSide + column];
  q = t.Q[row * kTableSide + column];
  return true;
}

int64_t KeyPointTime(const TKivConverter1& converter, const TIniList* keyPoint) {
  const int64_t time = ReadInt(keyPoint, u"Time", 0);
  // With InTransition 1000, SlideDuration 5000 and OutTransition 2000, a Time of 500 means 1500
  // from PrevEffectEnd, 5500 from NextEffectBegin and 7500 from SlideEnd. Any other origin counts
  // from 0.
  const String origin = ReadStr(keyPoint, u"Origin");
  if (SameTextIgnoreCase(origin, u"PrevEffectEnd")) return time + converter.InTransition;
  if (SameTextIgnoreCase(origin, u"NextEffectBegin")) return time + converter.SlideDuration;
  if (SameTextIgnoreCase(origin, u"SlideEnd"))
    return time + static_cast<int64_t>(converter.SlideDuration) + converter.OutTransition;
  return time;
}

void SortKeyPoints(TKivConverter1& converter, TIniList* object) {
  std::vector<std::pair<int64_t, TIniObject*>> points;
  for (TIniObject* o : ChildObjects(object))
    if (IsKeyPoint(o)) points.emplace_back(KeyPointTime(converter, o), o);
  std::stable_sort(points.begin(), points.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  converter.KeyPoints.clear();
  for (const auto& p : points) converter.KeyPoints.push_back(p.second);
}

void ConvertSpeeds(TKivConverter1& converter, TIniList* object, TIniList* presets) {
  Speeds(converter, object, presets, 0);
}

TRefPtr<TCubicBezier> SpeedCurveFromTable(double a, double b) {
  // The integer part, taken on a value already inside the table so that no
  // huge or non-finite parameter reaches the conversion.
  auto index = [](double v, int32_t plus) {
    if (!std::isfinite(v)) v = 0;
    // The row is the whole part of 99 a and the column that of 99 b plus 1: a = b = 0.5 gives row
    // 49 and column 50. For a = 0, b = 1 this is row 0, column 100, the straight line.
    v = std::clamp(v * 99, -1.0, 101.0);
    return std::clamp(static_cast<int32_t>(v) + plus, 0, kTableSide - 1);
  };
  uint8_t p = 0, q = 0;
  SpeedCurveEntry(index(a, 0), index(b, 1), p, q);
  TRefPtr<TCubicBezier> curve = MakeRef<TCubicBezier>();
  curve->Points.P0 = {0, 0};
  // An entry of p = 51 puts the first control point at x = 0.2, and q = 51 puts the second at x =
  // 0.8; their heights are fixed at 0 and 1.
  curve->Points.P1 = {static_cast<float>(p / 255.0), 0};
  curve->Points.P2 = {static_cast<float>(1 - q / 255.0), 1};
  curve->Points.P3 = {1, 1};
  return curve;
}

void AddSpeedObject(TKivConverter1& converter, TIniList* presets, int32_t from, int32_t to, TSpeedKind kind,
                    const TCubicBezier& curve) {
  const TSpeedKey& key = KeyOf(kind);
  const int64_t size = converter.KeyPoints.size();
  // Only the speed block needs an existing start point; the clearing of bits below has limits of
  // its own.
  if (from >= 0 && from < size) {
    TIniObject* kp = converter.KeyPoints[from];
    // x1 is the first control point's x in percent, x2 the second one's distance from 100: x
    // values of 0.2 and 0.8 give 20 and 20, and the straight line gives 0 and 0.
    const int32_t x1 = RoundHalfEven(curve.Points.P1.X * 100.0f);
    const int32_t x2 = RoundHalfEven(100.0f - curve.Points.P2.X * 100.0f);
    std::vector<TIniObject*> list = ChildObjects(presets);
    // Only the first three presets are compared, and the first match wins. Both values may differ
    // by 1, so x1 = 20 matches a preset with 19 to 21.
    if (list.size() > 3) list.resize(3);
    String preset;
    for (TIniObject* p : list) {
      const int64_t px1 = ReadInt(p, u"x1", 0), px2 = ReadInt(p, u"x2", 0);
      if (std::llabs(px1 - x1) < 2 && std::llabs(px2 - x2) < 2) {
        preset = ReadStr(p, u"Preset");
        break;
      }
    }
    TIniObject* first = list.empty() ? nullptr : list[0];
    // The first preset is the template whether or not it matches: the block takes its class and
    // copies of its items, and then dst, x1 and x2 are overwritten.
    TIniObject* speed = AddBlock(kp, u"Speed", first ? first->IniClassName() : String());
    for (int32_t i = 0; first && i < first->Count(); ++i) {
      TIniItem* copy = first->Item(i)->Clone();
      if (TIniList::Add(speed, copy) < 0) TRefObject::Release(copy);
    }
    SetStr(speed, u"dst", String(key.Property) + u".t");
    SetInt(speed, u"x1", x1);
    SetInt(speed, u"x2", x2);
    // The template's own Preset name was copied as well; left in place, it would name a preset
    // whose curve this block does not have.
    if (preset.empty())
      DeleteKey(speed, u"Preset");
    else
      SetStr(speed, u"Preset", preset);
  }
  // grps is a bit set: the bit is cleared, so that a key point inside two
  // segments of one kind does not lose another kind's bit.
  const int64_t first = std::max<int64_t>(static_cast<int64_t>(from) + 1, 0);
  // A segment from 1 to 4 marks the points 2 and 3. Both ends keep their bit, and a segment
  // between neighbours marks nothing.
  const int64_t last = std::min<int64_t>(static_cast<int64_t>(to) - 1, size - 1);
  for (int64_t i = first; i <= last; ++i) {
    TIniObject* kp = converter.KeyPoints[i];
    // A missing grps reads as 255, all bits set: a Pan segment makes it 253, and a Zoom segment
    // over the same point then 249.
    SetInt(kp, u"grps", ReadInt(kp, u"grps", 255) & ~key.Bit);
  }
}

void ConvertColorisation(TIniList* object) { Colorisation(object, 0); }

void ConvertSpeedsStep(TKivConverter1& converter, TIniFile* document) {
  if (!document) return;
  String mods = converter.ModsFolder + u"mods.ini";
  for (char16_t& c : mods)
    if (c == u'\\') c = u'/';
  TRefPtr<TIniFile> presetsDocument = MakeRef<TIniFile>();
  presetsDocument->LoadFromFile(mods);
  TIniList* presetsSection = TIniFile::FindSection(presetsDocument.get(), u"Speed");
  TIniList* presets = presetsSection && presetsSection != presetsDocument.get()
                          ? TIniList::FindObject(presetsSection, u"Speed")
                          : nullptr;
  TIniList* times = TIniFile::FindSection(document, u"times");
  if (!times || times == document) times = TIniFile::GetOrAddSection(document, u"times");
  TIniList* main = TIniFile::FindSection(document, u"main");
  const TIniList* effect = main && main != document ? GetEffectObject(main, false) : nullptr;

  const std::vector<TIniList*> slides = Slides(document);
  int64_t previousEnd = 0;
  for (size_t i = 0; i < slides.size(); ++i) {
    // The key holds the end of the slide on the show's time line, so the duration is the
    // difference from the end before: 5000 and 12000 give 5000 and 7000.
    const int64_t end = ReadInt(times, u"opt_synchpos" + IntToStr(static_cast<int32_t>(i + 1)), 0);
    converter.SlideDuration = Saturate(end - previousEnd);
    previousEnd = end;
    // The transition out of one slide is the transition into the next, so InTransition takes over
    // the old OutTransition before the next line replaces it. The last slide has none after it.
    converter.InTransition = i == 0 ? TransitionTime(slides[0], effect) : converter.OutTransition;
    converter.OutTransition = i + 1 < slides.size() ? TransitionTime(slides[i + 1], effect) : 0;
    ConvertSection(converter, slides[i], presets);
  }
  for (TIniList* section : AllSections(document)) {
    const String name = TIniItem::GetName(section);
    if (name.size() >= 5 && SameTextIgnoreCase(name.substr(0, 5), u"slide")) continue;
    // With both transitions 0, PrevEffectEnd falls on 0 here, and NextEffectBegin and SlideEnd
    // both fall on the section's end.
    converter.SlideDuration = ReadInt(section, u"CustomEffTime", 2000);
    converter.InTransition = converter.OutTransition = 0;
    ConvertSection(converter, section, presets);
  }
  converter.KeyPoints.clear();
}
