// The reader of the oldest project generation still opened (4.48, marker
// MinorVersion 1 to 9): it turns the flat numbered keys of such a project
// (objects as "Object<n>_<field>", comments as numbered lines, the show
// steered by "opt_" keys of [main]) into the nested object blocks of
// generation 10, in place. It only adds keys and blocks and rewrites values;
// the old keys stay beside the new ones.
//
// Every pixel position and size of a 4.48 project is relative to the slide
// area that the caller works out. Where a division has a divisor of 0 (an
// area of 0 x 0, an object or a line height of 0, a font size of 0) the key
// it would set keeps its old value, or stays unwritten: a converted document
// never carries "nan" or "inf". Counts read from the file are cut to what a
// real project can hold before anything is sized from them.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "imaging/tqColors.h"
#include "projects/converters/KivTextMeasure.h"
#include "slides/objects/tqKivShadowParams.h"

class TIniFile;
class TIniList;
class TIniObject;
class TStringList;

// The show's frame in pixels.
struct TSlideArea448 {
  int32_t Width = 0;
  int32_t Height = 0;
};

// One object group of a slide, in slide-area pixels.
struct TGroup {
  float Left = 0;
  float Top = 0;
  float Right = 0;
  float Bottom = 0;
};

// One comment style. Of Shadow only BlurSize (0) and SpreadIndex (0) are
// used. ShadowDistance holds the old shadow size in pixels until the style
// is measured, then the converted distance (NaN when the line height was 0:
// the distance is then not written).
struct TTextCommentParams {
  TInParams InParams;
  TShadowParams Shadow;
  TFColor ShadowColor;
  double ShadowOpacity = 100;
  bool ShadowEnable = false;
  double ShadowAngle = 45;
  double ShadowDistance = 0;
  TFColor TextColor;
  bool Blur = false;
};

// Anchor codes of comments: the names in this order, 0 "Left-Top" to
// 8 "Center".
extern const char16_t* const kCommentAnchorNames448[9];
extern const char16_t* const kCommentAlignNames448[3];

// A growing list of integers: 64 entries at the first addition, doubled
// when full; Init sets the capacity.
struct TSimpleIntList {
  std::vector<int32_t> Items;  // its size is the capacity
  int32_t Count = 0;
  void Init(int32_t capacity);
  int32_t Add(int32_t value);
  void Clear();
};

// ---- the reader and the slide pass ----------------------------------------

// Converts a document whose MinorVersion is below 10 (absent reads 0);
// anything newer is left untouched. fileName is the project file's name: a
// background picture not found under its stored name is looked for in its
// folder.
void Convert448To500(TIniFile* document, const String& fileName, int32_t areaWidth, int32_t areaHeight);
void ConvertSlide448(TIniFile* document, TIniList* slide, const TSlideArea448& area, bool notFullScreen,
                     const TTextCommentParams& style, int32_t anchor, float offset, const String& defaultComment,
                     const String& fileName, bool pauseEverySlide, bool pauseTimelessSlides);
// The background size of [main] ("opt_" keys, isSlide false) or of a slide.
void ConvertBackgroundSize448(TIniFile* document, TIniList* section, const TSlideArea448& area,
                              const String& fileName, bool isSlide);

// ---- objects of 4.48 slides ------------------------------------------------

// "R,G,B" of a COLORREF (0x00BBGGRR).
String ColorRefText448(int32_t colorRef);
// The Action text of a 4.48 click action and its argument.
String ActionText448(int32_t action, const String& argument);
void WriteObjectDefaults448(TIniFile* document, TIniList* slide, TIniObject* block, const String& prefix);
// The object's key point (and its scale and position); the given size is
// the measured size of a text.
void PlaceObject448(TIniFile* document, TIniList* slide, TIniObject* block, const String& prefix,
                    const std::vector<TGroup>& groups, const TSlideArea448& area, int32_t givenWidth,
                    int32_t givenHeight, bool inParent, bool wholePixels, bool useGivenSize);
void ConvertPicture448(TIniFile* document, TIniList* slide, TIniObject* block, const String& prefix,
                       const std::vector<TGroup>& groups, const TSlideArea448& area, bool notFullScreen);
void ConvertText448(TIniFile* document, TIniList* slide, TIniObject* block, const String& prefix,
                    const std::vector<TGroup>& groups, const TSlideArea448& area, bool hyperlink,
                    bool buttonCaption, bool notFullScreen);
void ConvertButton448(TIniFile* document, TIniList* slide, TIniObject* block, const String& prefix,
                      const std::vector<TGroup>& groups, const TSlideArea448& area, bool notFullScreen);

// ---- text comments ---------------------------------------------------------

// Reads a comment style from [main] ("opt_" keys; also writes the show-wide
// Comment_* keys, the offset and the automatic comment text) or from a slide
// (slideMode: the slide's own keys; offset and automatic text untouched).
void ReadCommentStyle448(TIniFile* document, TIniList* section, TTextCommentParams& style, int32_t& anchor,
                         float& offset, const TSlideArea448& area, bool slideMode, String& autoComment);
void WriteTextComment448(TIniList* slide, int32_t anchor, float offset, float lineHeightPercent, float aspect,
                         const TTextCommentParams& style, bool writeStyle, bool keepText, const String& objectName);
// The first "Text" block with IsComment=1, depth first, key points not
// entered; nil when there is none.
TIniObject* FindTextComment(TIniList* section);

// ---- show settings ---------------------------------------------------------

void ConvertMainSettings448(TIniFile* document);
String NavButtonName448(const String& name);
void ConvertNavButtons448(TStringList* list);
void ApplyMainImageDefaults(TIniFile* document);
// The block with the lowest ImageIndex (the last of equals), or nil.
TIniObject* FindMainImage(TIniList* slide);
// The number of key-point blocks directly in the block, and the first.
int32_t FindKeyPoints(TIniList* block, TIniObject*& first);
void SetMainImageScale(TIniList* slide, int32_t percent);
void ApplyGlobalShadow(TIniList* slide, TIniList* main);

// ---- synchronisation points ------------------------------------------------

void ConvertSyncPoints448(TIniFile* document);
// opt_timerint * 1000 + opt_TimerMs; 1000 when that is not above 0.
int64_t DefaultSlideDuration(TIniFile* document);
// The transition time into slide number slide (from 1), ms.
int64_t SlideEffectTime448(TIniFile* document, int32_t slide);
// The points of an advanced synchronisation (emptied when one is 0), at
// most slideCount of them.
void ReadSyncPoints448(TIniFile* document, int32_t slideCount, TSimpleIntList& list);
// opt_slidescount cut to what a project can hold.
int32_t SlideCount448(TIniFile* document);
