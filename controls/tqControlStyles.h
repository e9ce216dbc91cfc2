// The styles store: the parsed styles text of one theme. The text (a settings
// document) holds a colour section per theme, vector icons, and per kind of
// control a section whose objects describe its states (fill, text and frame
// colour, frame width, corner radius). The store resolves colour values, finds
// a control's section with its fall-backs and hands out named styles
// (TStyleItem) and states at one scale (TStyleState). Each theme's store is
// made once per process and lives until DoneControlStylesUnit.
//
// The text is "styles.txt" beside the program, else the developer copy under
// %TQROOT% (only when that macro has a value), else the copy built into the
// program. A file is UTF-8 with or without a byte-order mark; one that cannot
// be read as such is logged once and the built-in copy is used instead.
//
// Colour values: "#RRGGBB" with an optional ",alpha"; a number, the level
// between the theme's min (0) and max (1), extrapolated and clamped; any other
// text names a key of the colour section, followed at most kMaxColorSteps
// times (a name that leads back to itself gives the caller's default); empty
// or malformed gives the caller's default.
//
// The toolkit runs on the user-interface thread only; nothing here locks.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "core/text/tqByteString.h"
#include "documents/ini/tqIni.h"
#include "imaging/tqColors.h"
#include "imaging/tqImage.h"
#include "text/vector/tqVectorIcon.h"

class TStageGenerator;
class TStageView;

class TStylesStore;
class TStyleState;

// Themes: index of the per-process stores.
enum : int32_t { stLightTheme = 0, stDarkTheme = 1 };

// Kinds of a state's picture (the "typ" key).
enum : uint8_t { skBox = 0, skNinePatch = 1 };

// How many names a colour value may pass through before it gives up.
inline constexpr int32_t kMaxColorSteps = 8;

// The name the built-in styles text carries in the resource table.
inline constexpr char16_t kBuiltInStylesName[] = u"RES:ControlStyles.txt";

// One named style: the section found for the name and the states the controls
// took from it.
class TStyleItem : public TRefObject {
 public:
  String Name;
  TStylesStore* Store = nullptr;  // not owned: the store owns the item
  TIniList* Section = nullptr;

  // The state of the item's section at a scale (owned by the store).
  TStyleState* GetState(const String& stateName, float scale);
  // The list the controls keep this item's states in; made on first use.
  std::vector<TRefPtr<TStyleState>>& GetStates() { return States; }
  // The objects made from this item and kept as long as it lives: the
  // per-class control styles and the control themes (one reference each);
  // each kind finds its own by its type.
  std::vector<TRefPtr<TRefObject>> Cache;

 protected:
  void Cleanup() override;

 private:
  std::vector<TRefPtr<TStyleState>> States;
};

// One state of a style at one scale (0: not yet bound to a scale).
class TStyleState : public TRefObject {
 public:
  TStyleState(TStylesStore* store, float scale, TIniObject* object);

  TStylesStore* Store = nullptr;  // not owned
  float Scale = 0;
  TIniObject* Object = nullptr;  // the style object, inside the store's document
  TFColorA Color = 0;            // "color": the text colour
  TFColorA FrameColor = 0;       // "framecolor", else the text colour
  TFColorA Fill = 0;             // "fone", else the store's fill colour
  TFontParams Font;              // the store's default font in Color over Fill
  uint8_t Kind = skBox;

  // Reads the object's colours, font and kind.
  void Load();
  // The box's frame width and corner radius ("frame", "round"), 0 when
  // missing or malformed; fractions allowed.
  double FrameWidth() const;
  double Radius() const;

  // The picture maker of the state, made on first use (nil for a nine-patch
  // state). A "frame" below 0 or a "round" outside 0..100 draws as if empty
  // and is logged once per state.
  TRefPtr<TStageGenerator> Stage;
  TStageGenerator* MakeStage();
  // The shared view of that size with one more reference; nil without a
  // stage.
  TStageView* GetView(int32_t width, int32_t height);
  // Puts the state's view of that size into view, releasing the one held;
  // false (the extra reference dropped) when it is the same view. A nil state
  // releases the held view (true when there was one).
  static bool UpdateView(const TStyleState* state, TStageView*& view, int32_t width, int32_t height);

 private:
  bool StageTried = false;
};

class TStylesStore : public TRefObject {
 public:
  // Parses the whole stream as ReadStylesText reads it (a stream that does
  // not read gives an empty document: every value its default); the theme's
  // colours come from the section colorSection ("lightcolors", "darkcolors").
  TStylesStore(TStream* stream, const String& colorSection);
  // The same over text already read.
  TStylesStore(const TByteString& text, const String& colorSection);

  TRefPtr<TIniFile> Doc;
  TIniList* Colors = nullptr;          // the colour section, made empty when missing
  TIniList* DefaultSection = nullptr;  // "default", made when missing
  TIniObject* DefObject = nullptr;     // "def" of "default", made when missing
  std::vector<TRefPtr<TStyleState>> States;
  TFColorA MinColor = 0;  // level 0, the background side
  TFColorA MaxColor = 0;  // level 1, the text side
  TFColorA TextColor = 0;
  TFColorA FillColor = 0;
  TFontParams DefaultFont;
  bool IsDark = false;
  TFColorA Levels[256] = {};

  // Per channel min + round((max - min) * t), ties to even, clamped.
  TFColorA LevelColor(double t) const;
  // The colour of a key of the colour section; a name that is no key is read
  // as a colour value itself ("#FF0000", "0.5").
  TFColorA GetColor(const String& name, TFColorA def) const;
  TFColorA ParseColor(const String& value, TFColorA def) const;
  // The colour value of a key of a list (a style object), def when missing.
  TFColorA ReadColor(const TIniList* list, const String& key, TFColorA def) const;
  // The hook's section first, then the section of that name, else "default".
  TIniList* FindStyleSection(const String& name) const;
  // The named style, made on first request and kept.
  TStyleItem* GetItem(const String& name);
  // A state of the section found for sectionName (owned by the store).
  TStyleState* GetStyleState(const String& sectionName, const String& stateName, float scale);
  // A state of a section of this store's document.
  TStyleState* GetSectionState(TIniList* section, const String& stateName, float scale);
  // The icon of the "icons" section fitted into width x height in the colour,
  // turned by angle degrees; nil when there is no such icon. The caller owns
  // the image.
  TImage* GetIcon(const String& name, int32_t width, int32_t height, TFColorA color, int32_t angle);
  // Takes the caller's reference of the image and gives one back: in the
  // light theme the image itself, in the dark theme a new image whose colour
  // channels c became channel c of Levels[255 - c] (white to min, black to
  // max); alpha is kept.
  TImage* RecolorImage(TImage* image);
  TFColorA RecolorColor(TFColorA color) const;

 protected:
  void Cleanup() override;

 private:
  void Setup(const TByteString& text, const String& colorSection);
  TFColorA ParseColorSteps(const TByteString& value, TFColorA def, int32_t steps) const;
  TIniObject* FindStateObject(TIniList* section, const String& stateName) const;

  std::unordered_map<String, TRefPtr<TStyleItem>> Items;
  TRefPtr<TVectorIcon> Icons;
};

// A new 32-bit copy of the image (the caller keeps its own) in which every
// pixel moves from its grey level towards the colour by its saturation,
// measured against the most saturated pixel; grey pixels keep their
// brightness, alpha is kept. Nil for a nil image.
TImage* TintImage(TImage* image, TFColorA color);

// The section a store looks at before its own for a name; nil for none.
using TStyleSectionHook = TIniList* (*)(const TStylesStore* store, const String& name);
// Holds LightThemeStyleSection from the start.
extern TStyleSectionHook StyleSectionHook;
// In the light theme "btn" and "spdbtn" are "light_btn" and "light_spdbtn"
// when those sections exist; nil otherwise.
TIniList* LightThemeStyleSection(const TStylesStore* store, const String& name);

// ---- the per-process stores ----

// The store of a theme, loaded on the first request; a load that failed is
// not tried again (nil then).
TStylesStore* GetStylesStore(int32_t theme);
// A new store of the theme from the styles text as looked up; nil when even
// the built-in text cannot be had.
TStylesStore* LoadStylesStore(int32_t theme);
// The file the styles text is read from: "styles.txt" in the program's
// folder, else the developer copy "%TQROOT%\Src\Composite\Controls\styles.txt"
// when that macro has a value; empty when neither exists.
String FindStylesTextFile();
// Reads a styles text: UTF-8 (a leading byte-order mark dropped), or UTF-16
// after its mark. False, with a one-line reason, when the stream cannot be
// read or its bytes are no text of that kind.
bool ReadStylesText(TStream* stream, TByteString& text, String& reason);
// The styles text every theme parses: the file's, else the built-in copy.
// Worked out once per process; a file that does not read is logged once.
const TByteString& StylesText();
// Resolves the look-up's relative names against this folder in place of the
// program's (empty: the program's folder again). For tools and tests; call
// before the first store is asked for, or after DoneControlStylesUnit.
void SetStylesProgramFolder(const String& folder);
// Frees both stores and forgets the text and what was tried.
void DoneControlStylesUnit();
