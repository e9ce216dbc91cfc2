/*
 * Turns a styles text into one store per theme and answers requests for colours, states and icons
 * from it. The process-wide text is looked up and checked once, then parsed by each theme's store,
 * whose Setup works out the base colours before any state is read. A state request goes from a
 * section to a style object in the document and on to a cached state, whose index is written back
 * into that object. States build their box generator on first use and take shared views from it.
 * Items and states hold plain pointers to the store and its document, so they are usable only
 * while the store lives.
 */
#include "controls/tqControlStyles.h"

#include "controls/tqControlStylesUtils.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "core/io/zqFileStream.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqPathMacros.h"
#include "core/log/tqLog.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqUnicode.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "text/fonts/tqTextServices.h"

namespace {

constexpr TFColorA kWhite = 0xFFFFFFFFu;
constexpr TFColorA kBlack = 0xFF000000u;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a window into the same bytes, not a copy. ParseColorSteps relies on this when it
// turns the trimmed start back into an offset within the value.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int32_t HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "#RRGGBB", optionally followed by "," and a decimal alpha of 0 to 255.
bool ParseHexColor(std::string_view s, TFColorA& color) {
  // The colour is written only when the whole text is accepted, so a refused text leaves the
  // caller's variable as it was. "#102030" gives 0xFF102030 and "#102030,128" gives 0x80102030.
  if (s.size() < 7 || s[0] != '#') return false;
  uint32_t rgb = 0;
  for (size_t i = 1; i < 7; ++i) {
    const int32_t v = HexValue(s[i]);
    if (v < 0) return false;
    rgb = rgb << 4 | static_cast<uint32_t>(v);
  }
  uint32_t alpha = 255;
  std::string_view rest = Trim(s.substr(7));
  if (!rest.empty()) {
    if (rest[0] != ',') return false;
    rest = Trim(rest.substr(1));
    // At most three digits keeps the sum at 999 or less, so it cannot overflow before the test
    // against 255. A comma with nothing after it is refused.
    if (rest.empty() || rest.size() > 3) return false;
    alpha = 0;
    for (char c : rest) {
      if (!IsDigit(c)) return false;
      alpha = alpha * 10 + static_cast<uint32_t>(c - '0');
    }
    if (alpha > 255) return false;
  }
  color = alpha << 24 | rgb;
  return true;
}

// An optional "-", digits, and optionally "." with more digits; nothing else.
bool ParseLevel(std::string_view s, double& level) {
  // The scan comes before from_chars because that function also takes forms such as "1e5", "inf"
  // and "nan", which must stay free to be names of colours. "-0.5" passes; ".5" and "1." do not.
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  const size_t intStart = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  if (i == intStart) return false;
  if (i < s.size()) {
    if (s[i] != '.') return false;
    const size_t fracStart = ++i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == fracStart || i != s.size()) return false;
  }
  const auto result = std::from_chars(s.data(), s.data() + s.size(), level);
  // A number too large for a double reports an error here and is refused like any other text that
  // is no level.
  return result.ec == std::errc() && std::isfinite(level);
}

// A channel value clamped to a byte (no number gives 0).
uint32_t ClampChannel(double v) {
  if (!(v > 0)) return 0;
  if (v > 255) return 255;
  return static_cast<uint32_t>(v);
}

// The cache key of a scale: "%idx" for 1, else "%idx" and the scale in
// hundredths, rounded.
String IndexKey(float scale) {
  // Scale 1.5 gives "%idx150" and 0 gives "%idx0". Scales that round to the same hundredth share a
  // key, and so the state made for the first of them. The cast to an integer relies on SaneScale
  // having bounded the value.
  if (scale == 1.0f) return u"%idx";
  const double hundredths = std::nearbyint(static_cast<double>(scale) * 100.0);
  return u"%idx" + Utf8ToUnicode(std::to_string(static_cast<int64_t>(hundredths)));
}

// Scales that are no number or absurdly large are taken as unbound.
float SaneScale(float scale) {
  return std::isfinite(scale) && std::fabs(scale) < 1e6f ? scale : 0.0f;
}

// Each channel is mirrored and looked up in its own channel of the table: 255 reads entry 0, the
// min colour, and 0 reads entry 255, the max colour. The alpha of the entries is dropped in favour
// of the pixel's own.
TFColorA MapThroughLevels(TFColorA c, const TFColorA* levels) {
  const TFColorA b = levels[255 - BlueOf(c)], g = levels[255 - GreenOf(c)], r = levels[255 - RedOf(c)];
  return (c & 0xFF000000u) | (r & 0x00FF0000u) | (g & 0x0000FF00u) | (b & 0x000000FFu);
}

// A direct copy of an image's level 0 in 32 bits (alpha) or, unless
// always32 is set, 24 bits; nil when the image has no bitmap.
TDirectBitmap* CopyImagePixels(TImage* image, bool always32) {
  // The caller owns the copy and may change its pixels freely; the source image is left alone.
  if (!image) return nullptr;
  TDirectBitmap* source = image->GetDirectBitmap();
  if (!source || source->Width <= 0 || source->Height <= 0) return nullptr;
  const bool alpha = always32 || (source->PixelFormat && source->PixelFormat->HasAlpha);
  auto* copy = new TDirectBitmap(source->Width, source->Height, alpha ? pfA8R8G8B8() : pfR8G8B8());
  copy->CopyFrom(source);
  return copy;
}

// Hands the bitmap over: when no image can be made the bitmap is freed here, so the caller must
// not touch it after the call in either case.
TImage* ImageOfBitmap(TDirectBitmap* bitmap, const String& name) {
  TImage* image = CreateImageFromBitmap ? CreateImageFromBitmap(bitmap, true, name) : nullptr;
  if (!image) TRefObject::Free(bitmap);
  return image;
}

}  // namespace

// ===========================================================================
// Items and states

void TStyleItem::Cleanup() {
  Cache.clear();
  States.clear();
  TRefObject::Cleanup();
}

// Goes straight to the section found when the item was made, without looking the name up again.
// The state is not added to the item's own list.
TStyleState* TStyleItem::GetState(const String& stateName, float scale) {
  return Store ? Store->GetSectionState(Section, stateName, scale) : nullptr;
}

TStyleState::TStyleState(TStylesStore* store, float scale, TIniObject* object)
    : Store(store), Scale(scale), Object(object) {}

// Must run once the store's base colours are set, since they are the defaults here. Color and Fill
// are read before the font and the frame colour because both are derived from them.
void TStyleState::Load() {
  Color = Store->ReadColor(Object, u"color", Store->TextColor);
  Fill = Store->ReadColor(Object, u"fone", Store->FillColor);
  Font = Store->DefaultFont;
  Font.Color = FColorAToFColor(Color);
  Font.Color2 = FColorAToFColor(Fill);
  Font.SingleColor = true;
  FrameColor = Store->ReadColor(Object, u"framecolor", Color);
  Kind = TIniItem::ValueEquals(TIniList::FindValue(Object, u"typ"), u"9patch", true) ? skNinePatch : skBox;
}

double TStyleState::FrameWidth() const { return TIniItem::GetFloat(TIniList::FindValue(Object, u"frame"), 0); }

double TStyleState::Radius() const { return TIniItem::GetFloat(TIniList::FindValue(Object, u"round"), 0); }

TStageGenerator* TStyleState::MakeStage() {
  if (StageTried) return Stage.get();
  // Set before the work, so a nine-patch state does not get here twice and bad values are logged a
  // single time.
  StageTried = true;
  if (Kind != skBox) return nullptr;
  double frame = FrameWidth(), radius = Radius();
  String bad;
  // Infinite and NaN values are caught along with negative ones. Each bad value becomes 0 by
  // itself, so a bad radius does not cost the box a good frame.
  if (!std::isfinite(frame) || frame < 0) {
    bad = u"frame";
    frame = 0;
  }
  if (!std::isfinite(radius) || radius < 0 || radius > 100) {
    bad += bad.empty() ? u"round" : u", round";
    radius = 0;
  }
  if (!bad.empty()) GetDebugLog()->Add(u"A style state has a bad " + bad + u" value; it is drawn as if empty");
  // The box gets all its values before it is stored in Stage: views decide on their hit test from
  // the radius when they are created, and pictures are kept once rendered.
  auto box = MakeRef<TBoxGenerator>(Scale);
  box->Fill = Fill;
  box->FrameColor = FrameColor;
  box->FrameWidth = static_cast<float>(frame);
  box->Radius = static_cast<float>(radius);
  Stage = box;
  return Stage.get();
}

TStageView* TStyleState::GetView(int32_t width, int32_t height) {
  TStageGenerator* stage = MakeStage();
  return stage ? stage->GetView(width, height) : nullptr;
}

bool TStyleState::UpdateView(const TStyleState* state, TStageView*& view, int32_t width, int32_t height) {
  // The cast is needed because fetching a view may build the stage, although the state's style
  // values do not change. The new view is fetched before the old one is let go, so when both are
  // the same its count cannot drop to zero in between.
  TStageView* next = state ? const_cast<TStyleState*>(state)->GetView(width, height) : nullptr;
  if (next && next == view) {
    // GetView added a reference to a view the caller already holds, so the extra one is given
    // back.
    TRefObject::Release(next);
    return false;
  }
  TStageView* old = view;
  // The caller's pointer is replaced before the old view is freed, so it does not point at a dead
  // view at any time. Nil replaced by nil returns false.
  view = next;
  TRefObject::Free(old);
  return old != next;
}

// ===========================================================================
// The store

TStylesStore::TStylesStore(TStream* stream, const String& colorSection) {
  TByteString text;
  String reason;
  // An unreadable stream is no error here: the store is still built, over an empty document, and
  // the reason is dropped.
  if (!ReadStylesText(stream, text, reason)) text.Clear();
  Setup(text, colorSection);
}

TStylesStore::TStylesStore(const TByteString& text, const String& colorSection) { Setup(text, colorSection); }

// The order matters. The sections must exist before colours are looked up, and MinColor and
// MaxColor must be known before the other colours, which use them as defaults and as the two ends
// of every level number.
void TStylesStore::Setup(const TByteString& text, const String& colorSection) {
  Doc = MakeRef<TIniFile>();
  TIniParserParams params;
  params.SetText(text);
  TIniList::ParseText(Doc.get(), params, Doc.get());
  Colors = TIniFile::GetOrAddSection(Doc.get(), colorSection.empty() ? String(u"lightcolors") : colorSection);
  DefaultSection = TIniFile::GetOrAddSection(Doc.get(), u"default");
  DefObject = TIniList::FindObject(DefaultSection, u"def");
  if (!DefObject) DefObject = new TIniObject(DefaultSection, u"def", String());
  if (TFontUtils* fonts = FontUtils()) fonts->GetDefaultFont(DefaultFont);
  MinColor = GetColor(u"min", kWhite);
  MaxColor = GetColor(u"max", kBlack);
  TextColor = ReadColor(DefObject, u"color", MaxColor);
  FillColor = ReadColor(DefObject, u"fone", MinColor);
  // Dark means that the mean channel of the min colour is below 128. A min of 0xFF202020 sums to
  // 96, under the limit of 384.
  IsDark = RedOf(MinColor) + GreenOf(MinColor) + BlueOf(MinColor) < 3 * 128;
  // Entry i holds the colour of level i / 255, so entry 0 is the min colour and entry 255 the max
  // colour. The table is filled last because it needs both.
  for (int32_t i = 0; i < 256; ++i) Levels[i] = LevelColor(i / 255.0);
}

// Icons, states and items go before the document because they refer to it, and the plain pointers
// into it are cleared before it is released.
void TStylesStore::Cleanup() {
  Icons.reset();
  States.clear();
  Items.clear();
  Colors = DefaultSection = nullptr;
  DefObject = nullptr;
  Doc.reset();
  TRefObject::Cleanup();
}

TFColorA TStylesStore::LevelColor(double t) const {
  TFColorA result = 0;
  // Alpha is the fourth channel of the loop, so it is interpolated like the colours. From
  // 0xFFFFFFFF to 0xFF000000 at 0.5 a colour channel is 255 + round(-127.5) = 255 - 128 = 127,
  // giving 0xFF7F7F7F. Levels outside 0 to 1 run past the ends and are clamped per channel.
  for (int shift = 0; shift < 32; shift += 8) {
    const double from = static_cast<double>((MinColor >> shift) & 0xFF);
    const double to = static_cast<double>((MaxColor >> shift) & 0xFF);
    result |= ClampChannel(from + std::nearbyint((to - from) * t)) << shift;
  }
  return result;
}

// Tries a hex colour, then a level, then a name, in that order. The parameter steps counts the
// names already followed, and the same default is passed down the chain, so a chain that breaks
// anywhere gives the first caller's default.
TFColorA TStylesStore::ParseColorSteps(const TByteString& value, TFColorA def, int32_t steps) const {
  const std::string_view text =
      Trim(std::string_view(reinterpret_cast<const char*>(value.Bytes()), static_cast<size_t>(value.GetLength())));
  if (text.empty()) return def;
  TFColorA color = 0;
  // A text starting with "#" is not looked up as a name, even when it is malformed.
  if (text[0] == '#') return ParseHexColor(text, color) ? color : def;
  double level = 0;
  if (ParseLevel(text, level)) return LevelColor(level);
  // A name of the colour section; a chain of names that does not end (a
  // colour naming itself, two naming each other) gives the default.
  if (steps >= kMaxColorSteps) return def;
  // The name is passed as a range of the original bytes, so the offset of the trimmed text is
  // needed here.
  const int32_t start = static_cast<int32_t>(text.data() - reinterpret_cast<const char*>(value.Bytes()));
  TIniItem* item = TIniList::FindValueRaw(Colors, value, start, static_cast<int32_t>(text.size()));
  return item ? ParseColorSteps(item->RawValue(), def, steps + 1) : def;
}

TFColorA TStylesStore::ParseColor(const String& value, TFColorA def) const {
  return ParseColorSteps(TByteString::FromStr(value), def, 0);
}

TFColorA TStylesStore::GetColor(const String& name, TFColorA def) const {
  if (name.empty()) return def;
  // A key wins over a literal reading of the same text. The count starts at 1 because this look-up
  // has already followed one name.
  if (TIniItem* item = TIniList::FindValue(Colors, name)) return ParseColorSteps(item->RawValue(), def, 1);
  return ParseColor(name, def);
}

TFColorA TStylesStore::ReadColor(const TIniList* list, const String& key, TFColorA def) const {
  return ParseColorSteps(TIniItem::GetRawValue(TIniList::FindValue(list, key)), def, 0);
}

// Does not return nil on a store that is set up, since DefaultSection is the last resort. A hook
// that returns nil leaves the choice to the name itself.
TIniList* TStylesStore::FindStyleSection(const String& name) const {
  if (StyleSectionHook)
    if (TIniList* section = StyleSectionHook(this, name)) return section;
  if (!name.empty())
    if (TIniList* section = TIniFile::FindSection(Doc.get(), name)) return section;
  return DefaultSection;
}

TStyleItem* TStylesStore::GetItem(const String& name) {
  auto found = Items.find(name);
  if (found != Items.end()) return found->second.get();
  TRefPtr<TStyleItem> item = MakeRef<TStyleItem>();
  item->Name = name;
  item->Store = this;
  // The section is settled once per item. Changing StyleSectionHook later affects new names and
  // direct calls of GetStyleState, but not items already made.
  item->Section = FindStyleSection(name);
  // Taken before the move, after which the local reference is empty.
  TStyleItem* result = item.get();
  Items.emplace(name, std::move(item));
  return result;
}

TStyleState* TStylesStore::GetStyleState(const String& sectionName, const String& stateName, float scale) {
  return GetSectionState(FindStyleSection(sectionName), stateName, scale);
}

TIniObject* TStylesStore::FindStateObject(TIniList* section, const String& stateName) const {
  if (!section || stateName.empty()) return nullptr;
  // A key of the state's name refers to an object elsewhere: "section.object"
  // through the document, a bare name in the default section.
  if (TIniItem* reference = TIniList::FindValue(section, stateName)) {
    const String target = TIniItem::GetString(reference);
    if (target.empty()) return nullptr;
    TIniItem* hit = target.find(u'.') != String::npos ? TIniList::ResolvePath(Doc.get(), target, u'.', false)
                                                      : TIniList::FindObject(DefaultSection, target);
    // A reference that leads nowhere, or to something other than an object, gives nil. The
    // section's own object of that name is then not tried; GetSectionState goes on to its
    // fall-backs.
    return dynamic_cast<TIniObject*>(hit);
  }
  return TIniList::FindObject(section, stateName);
}

// Looks in the given section, then in the default one, and ends at DefObject, so a state always
// has an object. Names that lead to the same object share its states. For example, a first request
// at scale 0 stores index 0 under "%idx0"; one at 1.5 then binds that same state and writes 0
// under "%idx150"; one at 2 finds it bound already and makes state 1 under "%idx200".
TStyleState* TStylesStore::GetSectionState(TIniList* section, const String& stateName, float scale) {
  scale = SaneScale(scale);
  TIniObject* object = FindStateObject(section, stateName);
  if (!object && section != DefaultSection) object = FindStateObject(DefaultSection, stateName);
  if (!object) object = DefObject;

  // The index of the state in States is kept in the style object itself. The
  // text may already hold such keys: an index counts only when it names a
  // state of this very object.
  auto stateAt = [this, object](const TIniItem* item) -> TStyleState* {
    const int32_t index = TIniItem::GetInteger(item, -1);
    // The index may come from the text itself, so it is checked against both ends of the list
    // before use.
    if (index < 0 || static_cast<size_t>(index) >= States.size()) return nullptr;
    TStyleState* state = States[static_cast<size_t>(index)].get();
    return state->Object == object ? state : nullptr;
  };
  TIniItem* slot = TIniList::GetOrAddValue(object, IndexKey(scale));
  if (TStyleState* state = stateAt(slot)) return state;

  TIniItem* unbound = scale > 0 ? TIniList::GetOrAddValue(object, u"%idx0") : nullptr;
  if (unbound) {
    // A state first read before the window's scale was known takes it now.
    TStyleState* state = stateAt(unbound);
    // Only a state with scale 0 may be bound. One that already has a scale is in use at that scale
    // and must keep it.
    if (state && state->Scale == 0) {
      state->Scale = scale;
      TIniItem::SetInteger(slot, TIniItem::GetInteger(unbound, -1));
      return state;
    }
  }
  TRefPtr<TStyleState> state = MakeRef<TStyleState>(this, scale, object);
  state->Load();
  // The index is the position the state is about to take. Indexes written into objects stay right
  // because this code only appends to States until Cleanup.
  const int32_t index = static_cast<int32_t>(States.size());
  States.push_back(state);
  TIniItem::SetInteger(slot, index);
  // When the first request already has a scale, its state also becomes the answer for scale 0, so
  // a later caller without a scale gets it instead of a second state.
  if (unbound && TIniItem::GetRawValue(unbound).IsEmpty()) TIniItem::SetInteger(unbound, index);
  return state.get();
}

TImage* TStylesStore::GetIcon(const String& name, int32_t width, int32_t height, TFColorA color, int32_t angle) {
  TIniObject* object = TIniList::FindObject(TIniFile::FindSection(Doc.get(), u"icons"), name);
  if (!object || name.empty()) return nullptr;
  // One icon object serves all requests and is loaded anew for each, so it keeps no particular
  // icon between calls. Its callback holds a plain pointer to the store, which is why Cleanup
  // drops it first.
  if (!Icons) {
    Icons = MakeRef<TVectorIcon>();
    Icons->OnResolveColor = [this](const String& text, TFColorA& def) { return GetColor(text, def); };
  }
  if (!Icons->Load(object)) return nullptr;
  return Icons->Render(width, height, color, angle);
}

// Maps in either theme, unlike RecolorImage, which leaves images alone unless the store is dark.
TFColorA TStylesStore::RecolorColor(TFColorA color) const { return MapThroughLevels(color, Levels); }

TImage* TStylesStore::RecolorImage(TImage* image) {
  if (!image || !IsDark) return image;
  TDirectBitmap* copy = CopyImagePixels(image, false);
  // Every way out without a new image returns the one passed in, with the caller's reference
  // intact.
  if (!copy) return image;
  if (copy->BytesPerPixel() == 4) {
    for (auto& row : copy->Rows32)
      for (uint32_t& pixel : row) pixel = MapThroughLevels(pixel, Levels);
  } else {
    for (auto& row : copy->Rows24)
      for (TFColor& pixel : row) pixel = FColorAToFColor(MapThroughLevels(FColorToFColorA(pixel, 255), Levels));
  }
  TImage* result = ImageOfBitmap(copy, image->Params.FileName);
  if (!result) return image;
  // Released only after the file name was read from it and the new image exists.
  TRefObject::Release(image);
  return result;
}

// Works in two passes, because the greatest saturation of the whole image must be known before the
// first pixel changes. Saturation is the largest distance of a channel from the grey level, in
// which green counts twice.
TImage* TintImage(TImage* image, TFColorA color) {
  TDirectBitmap* copy = CopyImagePixels(image, true);
  if (!copy) return nullptr;
  auto greyOf = [](uint32_t p) { return (BlueOf(p) + 2 * GreenOf(p) + RedOf(p)) / 4; };
  auto saturationOf = [](uint32_t p, int32_t l) {
    return std::max({std::abs(BlueOf(p) - l), std::abs(GreenOf(p) - l), std::abs(RedOf(p) - l)});
  };
  int32_t most = 0;
  for (const auto& row : copy->Rows32)
    for (uint32_t pixel : row) most = std::max(most, saturationOf(pixel, greyOf(pixel)));
  for (auto& row : copy->Rows32)
    for (uint32_t& pixel : row) {
      const int32_t l = greyOf(pixel);
      int32_t s = saturationOf(pixel, l);
      // The most saturated pixel moves all the way to the colour.
      if (most > 0) s = s * (65536 / most) / 256;
      uint32_t out = pixel & 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        const int32_t target = static_cast<int32_t>((color >> shift) & 0xFF);
        // With pure red as the colour and pure blue as the most saturated pixel, l is 63 and s is
        // 192, which scales to 255. Red becomes 63 + 255 * 192 / 256 = 254 and blue 63 - 62 = 1.
        // Division truncates, so the result may stop one step short of the colour.
        out |= ClampChannel(l + s * (target - l) / 256) << shift;
      }
      pixel = out;
    }
  return ImageOfBitmap(copy, image->Params.FileName);
}

// ===========================================================================
// The light-theme hook

TIniList* LightThemeStyleSection(const TStylesStore* store, const String& name) {
  // Reads IsDark, so it is of use only after Setup. When the light section is missing the nil
  // result lets the store go on to the plain "btn" or "spdbtn".
  if (!store || store->IsDark) return nullptr;
  const char16_t* light = nullptr;
  if (SameTextIgnoreCase(name, u"btn"))
    light = u"light_btn";
  else if (SameTextIgnoreCase(name, u"spdbtn"))
    light = u"light_spdbtn";
  return light ? TIniFile::FindSection(store->Doc.get(), light) : nullptr;
}

TStyleSectionHook StyleSectionHook = LightThemeStyleSection;

// ===========================================================================
// The per-process stores

namespace {

// What the process keeps between calls. Stores and Tried are indexed by theme; the Tried flags
// tell a load that failed from one not yet attempted.
struct TStylesGlobals {
  TRefPtr<TStylesStore> Stores[2];
  bool Tried[2] = {false, false};
  bool TextTried = false;
  TByteString Text;
  String ProgramFolder;
};

TStylesGlobals& Globals() {
  static TStylesGlobals globals;
  return globals;
}

// The order must match stLightTheme and stDarkTheme, which are used as indexes.
const char16_t* const kColorSections[2] = {u"lightcolors", u"darkcolors"};

}  // namespace

bool ReadStylesText(TStream* stream, TByteString& text, String& reason) {
  // Cleared first and filled only at the end, so on failure the caller is left with an empty text
  // and not a partial one. The reason is written on failure only.
  text.Clear();
  TByteString bytes;
  const int32_t kind = ReadStreamText(bytes, stream, CP_UTF8);
  if (kind == rstFailed) {
    reason = u"it cannot be read";
    return false;
  }
  const uint8_t* data = bytes.Bytes();
  const size_t size = static_cast<size_t>(bytes.GetLength());
  if (size == 0) {
    reason = u"it is empty";
    return false;
  }
  if (std::memchr(data, 0, size)) {
    reason = u"it holds zero bytes, so it is no text";
    return false;
  }
  if (kind != rstUtf16 && !IsWellFormedUtf8(data, size)) {
    reason = u"it is not UTF-8 text";
    return false;
  }
  text = bytes;
  return true;
}

namespace {

// A name of the look-up as a path: macros expanded, "\\" read as "/", and
// relative to the program's folder (or the one given for it).
String StylesTextPath(const String& name) {
  const String& folder = Globals().ProgramFolder;
  if (folder.empty()) return ExpandPath(name);
  String path = name;
  // Done before the macros are expanded, so only the name's own separators are changed and not
  // those in a macro's value.
  for (char16_t& c : path)
    if (c == u'\\') c = u'/';
  ExpandFolderMacros(path, false);
  return ResolveRelativePath(IncludeTrailingPathDelimiter(folder), path, u'/');
}

}  // namespace

String FindStylesTextFile() {
  const String beside = StylesTextPath(u"styles.txt");
  if (FileExists(beside)) return beside;
  // Without a value for TQROOT the developer path would name a folder
  // "%TQROOT%" beside the program, which is not what it means: skipped.
  if (GetFolderMacroValue(u"%TQROOT%", false).empty()) return String();
  const String developer = StylesTextPath(u"%TQROOT%\\Src\\Composite\\Controls\\styles.txt");
  return FileExists(developer) ? developer : String();
}

const TByteString& StylesText() {
  TStylesGlobals& g = Globals();
  if (g.TextTried) return g.Text;
  // Set before the reading, so even a total failure is remembered and later calls return the empty
  // text without logging again.
  g.TextTried = true;
  const String file = FindStylesTextFile();
  if (!file.empty()) {
    TRefPtr<TStream> stream = TRefPtr<TStream>::Adopt(OpenStreamHook ? OpenStreamHook(file) : nullptr);
    // Stands when no stream was opened at all; ReadStylesText replaces it with its own reason
    // otherwise.
    String reason = u"it cannot be opened";
    if (stream && ReadStylesText(stream.get(), g.Text, reason)) return g.Text;
    GetDebugLog()->Add(u"Styles text " + file + u" is not used: " + reason + u"; the built-in styles are used");
  }
  TRefPtr<TStream> builtIn = TRefPtr<TStream>::Adopt(OpenStreamByName(kBuiltInStylesName));
  String reason = u"it is not in the program";
  if (!builtIn || !ReadStylesText(builtIn.get(), g.Text, reason))
    GetDebugLog()->Add(u"The built-in styles text is not used: " + reason);
  return g.Text;
}

TStylesStore* LoadStylesStore(int32_t theme) {
  if (theme != stLightTheme && theme != stDarkTheme) return nullptr;
  const TByteString& text = StylesText();
  if (text.IsEmpty()) return nullptr;
  // An exception while parsing is logged and becomes nil, so a theme that fails to load does not
  // stop the caller. A store that is returned belongs to the caller.
  try {
    return new TStylesStore(text, kColorSections[theme]);
  } catch (...) {
    LogSwallowedException(u"Loading the styles store", u"the theme has no styles");
    return nullptr;
  }
}

TStylesStore* GetStylesStore(int32_t theme) {
  if (theme != stLightTheme && theme != stDarkTheme) return nullptr;
  TStylesGlobals& g = Globals();
  if (!g.Tried[theme]) {
    // Marked before loading, so a failed theme stays nil until DoneControlStylesUnit. The pointer
    // returned is borrowed: the globals keep the reference.
    g.Tried[theme] = true;
    g.Stores[theme] = TRefPtr<TStylesStore>::Adopt(LoadStylesStore(theme));
  }
  return g.Stores[theme].get();
}

void SetStylesProgramFolder(const String& folder) { Globals().ProgramFolder = folder; }

// Resetting the flags along with the data makes the next request load everything afresh.
// ProgramFolder is kept.
void DoneControlStylesUnit() {
  TStylesGlobals& g = Globals();
  for (int32_t theme = 0; theme < 2; ++theme) {
    g.Stores[theme].reset();
    g.Tried[theme] = false;
  }
  g.TextTried = false;
  g.Text.Clear();
  DoneControlStylesUtilsUnit();
}
