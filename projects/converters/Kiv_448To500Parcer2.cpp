/*
 * Turns a document below generation 10 into generation 10 by editing its sections in place.
 * Convert448To500 reads the show's comment style from [main] and passes it to ConvertSlide448 for
 * the numbered slides, where flat object keys become image, text and button blocks with a key
 * point. The remaining settings of [main] follow last, because their steps are chosen by the old
 * MinorVersion. Sizes and positions become percentages of the area given by the caller. A quotient
 * with a zero divisor travels on as NaN until a float writer drops it, so such a key keeps its
 * earlier value.
 */
#include "projects/converters/Kiv_448To500Parcer2.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/base/zqTypes.h"
#include "core/containers/tqStrings.h"
#include "core/io/zqFileUtils.h"
#include "core/text/tqCaseFolding.h"
#include "documents/ini/tqIni.h"
#include "imaging/codecs/SysImageFileSize.h"
#include "content/KivTextTypes.h"
#include "slides/objects/tqKivPropTexts.h"
#include "slides/project/tqKivUtils.h"

// Ordered by anchor code, so the index of a name here equals the code AnchorCode gives for it:
// Left-Top 0, Top 1, up to Center 8.
const char16_t* const kCommentAnchorNames448[9] = {u"Left-Top",     u"Top",    u"Right-Top",   u"Right", u"Right-Bottom",
                                                   u"Bottom",       u"Left-Bottom", u"Left",  u"Center"};
// The index is the alignment number. AlignIndex turns a word into it and WriteTextComment448 turns
// it back into the word, so the order must not change.
const char16_t* const kCommentAlignNames448[3] = {u"Left", u"Center", u"Right"};

namespace {

// Counts read from a 4.48 file (slides, objects, lines, groups, buttons)
// are trusted up to the larger of this and the number of items that could
// hold them; beyond that they are no real project and only cost time and
// memory.
constexpr int32_t kCountFloor = 1000;

// Marks a value that cannot be computed. It survives further arithmetic, so a formula needs no
// check of its own before its result reaches PutFloat or PutFloatPair.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// a / b, NaN for a divisor of 0 (what is NaN is never written).
double Div(double a, double b) { return b == 0 ? kNaN : a / b; }
float DivF(float a, float b) { return b == 0 ? std::numeric_limits<float>::quiet_NaN() : a / b; }

// The IEEE quotient without dividing by 0: +inf, -inf or NaN there, so that
// comparisons of ratios keep their meaning for empty sides.
float Quotient(float n, float d) {
  // A width of 100 with height 0 gives +inf and so counts as wider than an area with ratio 1.78.
  // For 0 by 0 the result is NaN, and a "<=" test with NaN is false, so such a side takes the "not
  // narrower" branch.
  if (d != 0) return n / d;
  if (n > 0) return std::numeric_limits<float>::infinity();
  if (n < 0) return -std::numeric_limits<float>::infinity();
  return std::numeric_limits<float>::quiet_NaN();
}

// A count of 5000 gives 1000 when 40 items are present and 3000 when 3000 are present; a negative
// count gives 0, so the result can be used as a size directly.
int32_t Bound(int32_t count, int32_t present) {
  if (count <= 0) return 0;
  return std::min(count, std::max(present, kCountFloor));
}

// Nearest integer, halves to even, kept in the 32-bit range (0 for NaN).
int32_t RoundToInt32(double v) {
  // Infinities saturate to the matching end of the range, while NaN fails both comparisons and
  // ends as 0.
  if (!std::isfinite(v)) return v > 0 ? INT32_MAX : v < 0 ? INT32_MIN : 0;
  v = std::nearbyint(v);
  // The limits are compared as doubles before the cast, since converting a double outside the
  // range of int32_t is undefined behaviour.
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The decimal text is plain ASCII, so widening it character by character gives the right UTF-16
// text.
String Num(int64_t v) {
  const std::string s = std::to_string(v);
  return String(s.begin(), s.end());
}

String Str(const TIniList* list, const String& key, const String& def = String()) {
  return TIniList::ReadString(list, key, def);
}
int32_t Int(const TIniList* list, const String& key, int32_t def) {
  return TIniItem::GetInteger(TIniList::FindValue(list, key), def);
}
bool Bool(const TIniList* list, const String& key, bool def) { return TIniList::ReadBool(list, key, def); }

// The other Put helpers end here, so every value they write is stored as text.
void PutStr(TIniList* list, const String& key, const String& value) { TIniList::WriteString(list, key, value); }
// Takes 64 bits so that summed times, such as the positions written by ConvertSyncPoints448, are
// not cut to 32 bits.
void PutInt(TIniList* list, const String& key, int64_t value) { PutStr(list, key, Num(value)); }
void PutBool(TIniList* list, const String& key, bool value) { PutStr(list, key, value ? u"1" : u"0"); }
// The settings document's float text; a value that is not finite is not
// written (the key keeps what it had).
void PutFloat(TIniList* list, const String& key, double value) {
  if (std::isfinite(value)) PutStr(list, key, FloatToStrTrimmed(value, 16));
}
// The property float text (at most 6 decimals).
void PutPropFloat(TIniList* list, const String& key, double value) {
  if (std::isfinite(value)) PutStr(list, key, FloatToValueText(value));
}
// Two floats joined by ","; nothing when either is not finite.
void PutFloatPair(TIniList* list, const String& key, double a, double b) {
  if (std::isfinite(a) && std::isfinite(b))
    PutStr(list, key, FloatToStrTrimmed(a, 16) + u"," + FloatToStrTrimmed(b, 16));
}

TIniList* MainSection(TIniFile* document) { return TIniFile::GetOrAddSection(document, u"main"); }
TIniList* SlideSection(TIniFile* document, int32_t n) { return TIniFile::FindSection(document, u"slide" + Num(n)); }

// Serves as the "present" argument of Bound for slide counts; without a document or a section list
// it is 0, which leaves the fixed floor as the limit.
int32_t SectionCount(TIniFile* document) {
  return document && document->Sections() ? TObjectList::GetCount(document->Sections()) : 0;
}

bool IsClassIgnoreCase(const TIniObject* block, const char16_t* className) {
  return block && SameTextIgnoreCase(block->IniClassName(), className);
}

// The COLORREF 0x00BBGGRR as a colour record.
TFColor ColorRefColor(int32_t colorRef) {
  // The unsigned copy makes the shifts well defined for negative numbers too, and the top byte is
  // ignored. The value 16711680 (0xFF0000) gives R 0, G 0, B 255.
  const uint32_t c = static_cast<uint32_t>(colorRef);
  TFColor color;
  color.R = static_cast<uint8_t>(c & 0xFF);
  color.G = static_cast<uint8_t>((c >> 8) & 0xFF);
  color.B = static_cast<uint8_t>((c >> 16) & 0xFF);
  return color;
}

String ColorIntText(const TFColor& c) { return Num(c.R) + u"," + Num(c.G) + u"," + Num(c.B); }

// "Bold", "Italic", "Underline", "StrikeOut" of the set bits, joined by ",".
String StyleWords(uint8_t style) {
  // Bit 0 is Bold and bit 3 StrikeOut, the same order as the style keys in ConvertText448. A style
  // of 5 gives "Bold,Underline" and 0 gives an empty text.
  static const char16_t* const words[4] = {u"Bold", u"Italic", u"Underline", u"StrikeOut"};
  String out;
  for (int b = 0; b < 4; ++b)
    if (style & (1 << b)) {
      if (!out.empty()) out += u",";
      out += words[b];
    }
  return out;
}

// The index of the word among "Left", "Center", "Right" without case; 1
// when none matches.
uint8_t AlignIndex(const String& word) {
  // Counts through the whole name table, so a missing or misspelt word ends as Center.
  for (uint8_t i = 0; i < 3; ++i)
    if (SameTextIgnoreCase(word, kCommentAlignNames448[i])) return i;
  return 1;
}

// The anchor code of a 4.48 anchor name (compared with case); 1 (top
// centre) for any other text.
int32_t AnchorCode(const String& name) {
  // "Top" has no entry because its code is the fallback value 1.
  static const struct {
    const char16_t* Name;
    int32_t Code;
  } codes[] = {{u"Left", 7},     {u"Right", 3},       {u"Bottom", 5},       {u"Center", 8},
               {u"Left-Top", 0}, {u"Right-Top", 2}, {u"Right-Bottom", 4}, {u"Left-Bottom", 6}};
  for (const auto& c : codes)
    if (name == c.Name) return c.Code;
  return 1;
}

// Extra line height * 140 / font size, to a whole number; NaN for a font
// size of 0.
double LineSpacingOf(int32_t extraHeight, int32_t fontSize) {
  // An extra height of 3 at font size 18 gives 420 / 18 = 23.33, so 23. Callers must test the
  // result for being finite before they turn it into an integer.
  return std::nearbyint(Div(static_cast<double>(extraHeight) * 140.0, fontSize));
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Stored names may use backslashes; the file functions called here get the "/" form, while the key
// in the document keeps its original text.
String UnixPath(const String& name) {
  String out = name;
  for (char16_t& c : out)
    if (c == u'\\') c = u'/';
  return out;
}

String Quoted(const String& text) { return u"\"" + text + u"\""; }

// A run-app name gets double quotes unless it is empty or has them.
void QuoteRunApp(TIniList* list, const String& key) {
  const String value = Str(list, key);
  if (!value.empty() && value.front() != u'"') PutStr(list, key, Quoted(value));
}

// The show-wide part of a slide's transition time.
int64_t ShowEffectTime448(TIniList* main) {
  // The time counts when effects are enabled and at least one effect numbered from 2 to k has a
  // value. With k = 3 that is opt_fx_eff2 or opt_fx_eff3; opt_fx_eff1 alone gives 0.
  if (!Bool(main, u"opt_fx_enable", true)) return 0;
  const int64_t t = Int(main, u"opt_fx_time", 0);
  int32_t k = Int(main, u"opt_fx_neweffectscount", 0);
  // The older count is asked when the newer one is missing or 0.
  if (k == 0) k = Int(main, u"opt_fx_effectscount", 0);
  if (k < 2 || !main) return 0;
  // Any of opt_fx_eff2 .. opt_fx_eff<k> with a value: only keys that stand
  // in the section can have one, so walk those instead of up to k.
  static const String prefix = u"opt_fx_eff";
  for (int32_t index = 0; index < main->Count(); ++index) {
    const TIniItem* item = main->Item(index);
    if (!item || !item->IsValue()) continue;
    const String name = TIniItem::GetName(item);
    if (name.size() <= prefix.size() || !SameTextIgnoreCase(name.substr(0, prefix.size()), prefix)) continue;
    const String digits = name.substr(prefix.size());
    // Ten digits fit easily in the 64-bit sum below, so the length limit rules out overflow. A
    // leading zero is refused because "02" is a different key from the "2" meant here. The size
    // test above guarantees that there is a first digit.
    if (digits.size() > 10 || digits[0] == u'0') continue;
    int64_t j = 0;
    bool ok = true;
    for (char16_t c : digits) {
      if (c < u'0' || c > u'9') {
        ok = false;
        break;
      }
      j = j * 10 + (c - u'0');
    }
    if (!ok || j < 2 || j > k) continue;
    // The key the reader would see under that name.
    if (!Str(main, prefix + digits).empty()) return t;
  }
  return 0;
}

// A slide replaces the show's time when UsePersonal and Pers_Effect are set and it has an effect
// class. Its missing EffectTime then counts as 0 and does not fall back to the show's time. A null
// slide gets the show's time.
int64_t SlideOwnEffectTime(TIniList* slide, int64_t showTime) {
  if (slide && Bool(slide, u"UsePersonal", false) && Bool(slide, u"Pers_Effect", false) &&
      Int(slide, u"Effect_Class", -1) != -1)
    return Int(slide, u"EffectTime", 0);
  return showTime;
}

}  // namespace

// ---- TSimpleIntList ---------------------------------------------------------

void TSimpleIntList::Init(int32_t capacity) {
  // Items.size() is the capacity and Count the used part, so the zeros beyond Count are not
  // entries. A negative capacity is taken as 0.
  Items.assign(static_cast<size_t>(std::max(capacity, 0)), 0);
  Count = 0;
}

int32_t TSimpleIntList::Add(int32_t value) {
  // Storage starts at 64 entries and doubles when full, which keeps repeated adding cheap. The
  // empty case needs its own branch because doubling 0 would leave no room for the write below.
  if (Items.empty())
    Items.resize(64);
  else if (static_cast<size_t>(Count) >= Items.size())
    Items.resize(Items.size() * 2);
  Items[static_cast<size_t>(Count)] = value;
  return Count++;
}

// Also asks for the memory to be released; a later Add starts again from an empty list.
void TSimpleIntList::Clear() {
  Items.clear();
  Items.shrink_to_fit();
  Count = 0;
}

// ---- the reader -------------------------------------------------------------

void Convert448To500(TIniFile* document, const String& fileName, int32_t areaWidth, int32_t areaHeight) {
  if (!document) return;
  // The last step writes 10 here, so running the conversion a second time changes nothing. The
  // lookup does not add [main], which keeps a document that is passed over untouched.
  if (Int(TIniFile::FindSection(document, u"main"), u"MinorVersion", 0) >= 10) return;
  TIniList* main = MainSection(document);
  if (!main) return;
  const TSlideArea448 area{areaWidth, areaHeight};

  const bool fullScreen = Bool(main, u"opt_scr_full", false);
  const bool synchOff = Int(main, u"opt_synch", 0) == 0;
  const bool timer = Bool(main, u"opt_usetimer", false);
  const bool advanced = Bool(main, u"opt_advsynch", false);
  // Without synchronisation and timer every slide is made to pause. With a timer, but neither
  // basic nor advanced synchronisation, just the slides whose own time is 0 do. The two flags
  // exclude each other.
  const bool pauseEvery = synchOff && !timer;
  const bool pauseTimeless = timer && synchOff && !advanced;
  ConvertBackgroundSize448(document, main, area, fileName, false);

  TRefPtr<TStringList> lines = MakeRef<TStringList>();
  TTextCommentParams style;
  // The style holds a plain pointer to this list and each slide refills it, so the list must
  // outlive the slide loop.
  style.InParams.Lines = lines.get();
  int32_t anchor = 1;
  float offset = 0;
  String defaultComment;
  // Has to run before the loop, which needs the style, anchor, offset and default comment filled
  // in here. The line list is still empty, so the measuring inside yields a line height but no
  // block size.
  ReadCommentStyle448(document, main, style, anchor, offset, area, false, defaultComment);

  if (synchOff && !advanced) PutInt(main, u"opt_synchpermitcontrol", 1);

  // Slides are numbered from 1 and the walk ends at the first number without a section;
  // opt_slidescount is not consulted here.
  for (int32_t n = 1;; ++n) {
    TIniList* slide = TIniFile::FindSection(document, u"Slide" + Num(n));
    if (!slide) break;
    TKivSlideConverter::ConvertShowPic(slide, !fullScreen);
    ConvertSlide448(document, slide, area, !fullScreen, style, anchor, offset, defaultComment, fileName, pauseEvery,
                    pauseTimeless);
  }

  // Drops the borrowed pointer before the list is released, so the style is not left pointing at
  // freed memory.
  style.InParams.Lines = nullptr;
  lines.reset();
  // Runs while MinorVersion still holds the old number, because the steps inside are selected by
  // it. Writing 10 first would skip the upgrades for older generations.
  ConvertMainSettings448(document);
  PutInt(main, u"MinorVersion", 10);
}

void ConvertSlide448(TIniFile* document, TIniList* slide, const TSlideArea448& area, bool notFullScreen,
                     const TTextCommentParams& style, int32_t anchor, float offset, const String& defaultComment,
                     const String& fileName, bool pauseEverySlide, bool pauseTimelessSlides) {
  if (!slide) return;
  // Must come before UsePersonal is read below, so that a slide forced to pause is handled as a
  // personal one in the rest of the method.
  if (pauseEverySlide) {
    PutInt(slide, u"UsePersonal", 1);
    PutStr(slide, u"Pers_EndAction", u"pause");
  }

  const int32_t comments = Bound(Int(slide, u"CommentsCount", 0), slide->Count());
  TTextCommentParams own = style;  // the copy shares the line list
  if (TStringList* lines = own.InParams.Lines) {
    // The list still holds the lines of the previous slide, as all slides share it.
    lines->Clear();
    // An automatic comment takes the place of the slide's own lines. Even so, the comment block is
    // written further down just for slides with a CommentsCount above 0.
    if (!defaultComment.empty())
      lines->Add(defaultComment);
    else
      for (int32_t i = 1; i <= comments; ++i) lines->Add(Str(slide, u"Comment" + Num(i)));
  }

  const bool usePersonal = Bool(slide, u"UsePersonal", false);
  int32_t width = 0, height = 0, lineHeight = 0;
  MeasureTextBlock(own.InParams, width, height, lineHeight);

  if (comments > 0) {
    int32_t code = anchor;
    if (usePersonal && Bool(slide, u"Pers_TxtFont", false)) {
      // In slide mode the reader leaves the offset alone and clears the text argument, so both go
      // to throwaway variables and the show's offset and default comment stay in force.
      float unusedOffset = offset;
      String unusedText;
      ReadCommentStyle448(document, slide, own, code, unusedOffset, area, true, unusedText);
    }
    // The line height as a percentage of the area: 27 pixels in a height of 1080 give 2.5. An area
    // height of 0 gives NaN, which the writers then leave out.
    const float percent = static_cast<float>(Div(static_cast<double>(lineHeight) * 100.0, area.Height));
    const float aspect = DivF(static_cast<float>(area.Width), static_cast<float>(area.Height));
    WriteTextComment448(slide, code, offset, percent, aspect, own, true, false, u"TextComment");
  }

  if (usePersonal) ConvertBackgroundSize448(document, slide, area, fileName, true);

  if (usePersonal && pauseTimelessSlides && Bool(slide, u"Pers_Timing", false) && Int(slide, u"Time", 0) == 0 &&
      Int(slide, u"TimeMS", 0) == 0) {
    PutStr(slide, u"Pers_EndAction", u"pause");
    // While Pers_Timing stays set, ConvertSyncPoints448 later counts this as 4000 ms, so it has to
    // be stored before the main settings are converted.
    PutInt(slide, u"Time", 4);
  }

  // The list is indexed from 0 while the keys start at Group1_. An object's Group value is an
  // index into this list, so Group 0 means the Group1_ keys.
  std::vector<TGroup> groups(static_cast<size_t>(Bound(Int(slide, u"GroupsCount", 0), slide->Count())));
  for (size_t i = 0; i < groups.size(); ++i) {
    const String g = u"Group" + Num(static_cast<int64_t>(i) + 1) + u"_";
    const float l = ParseFloatValueText(Str(slide, g + u"Left"));
    const float t = ParseFloatValueText(Str(slide, g + u"Top"));
    const float w = static_cast<float>(Int(slide, g + u"Width", 0));
    const float h = static_cast<float>(Int(slide, g + u"Height", 0));
    TGroup& group = groups[i];
    // Left and Top are percentages of the space the group leaves free. With an area 1000 wide, a
    // group 200 wide and Left 50, the left edge is 800 * 50 / 100 = 400 and the right edge 600;
    // Left 100 puts the group flush right.
    group.Left = (static_cast<float>(area.Width) - w) * l / 100.0f;
    group.Right = group.Left + w;
    group.Top = (static_cast<float>(area.Height) - h) * t / 100.0f;
    group.Bottom = group.Top + h;
  }

  // The count is bounded before the blocks are added, so the limit rests on the items the slide
  // holds at this point.
  const int32_t objects = Bound(Int(slide, u"ObjectsCount", 0), slide->Count());
  // Each kind is numbered on its own from 0, giving Image0, Text0, Button0. An object of another
  // style is passed over and uses up no number.
  int32_t images = 0, texts = 0, buttons = 0;
  for (int32_t n = 1; n <= objects; ++n) {
    const String prefix = u"object" + Num(n) + u"_";
    const String kind = Str(slide, prefix + u"Style");
    if (kind == u"Picture") {
      auto* block = new TIniObject(slide, u"Image" + Num(images++), u"Image");
      ConvertPicture448(document, slide, block, prefix, groups, area, notFullScreen);
    } else if (kind == u"Text" || kind == u"Hyperlink") {
      auto* block = new TIniObject(slide, u"Text" + Num(texts++), u"Text");
      ConvertText448(document, slide, block, prefix, groups, area, kind == u"Hyperlink", false, notFullScreen);
    } else if (kind == u"Button") {
      auto* block = new TIniObject(slide, u"Button" + Num(buttons++), u"Button");
      ConvertButton448(document, slide, block, prefix, groups, area, notFullScreen);
    }
  }
}

void ConvertBackgroundSize448(TIniFile*, TIniList* section, const TSlideArea448& area, const String& fileName,
                              bool isSlide) {
  if (!section) return;
  // The slide keys are bname and bsize, the show's are opt_bname and opt_bsize; the rest of the
  // method is the same for both.
  const String prefix = isSlide ? u"" : u"opt_";
  const String stored = Str(section, prefix + u"bname");
  String path = UnixPath(stored);
  if (path.empty() || !FileExists(path)) {
    // Next to the project file under its own name. Stored names were
    // written on Windows, so both separators end a folder.
    size_t last = String::npos;
    for (size_t i = 0; i < fileName.size(); ++i)
      if (IsSeparator(fileName[i])) last = i;
    const String folder = last == String::npos ? fileName : fileName.substr(0, last + 1);
    size_t cut = String::npos;
    for (size_t i = 0; i < stored.size(); ++i)
      if (IsSeparator(stored[i])) cut = i;
    // A stored "C:\Pics\sky.jpg" that is not found is looked up as "sky.jpg" in the folder of the
    // project file. The result is used for measuring and is not written back to the document.
    path = UnixPath(folder + (cut == String::npos ? stored : stored.substr(cut + 1)));
  }
  uint16_t w = 0, h = 0;
  GetImageFileSize(path, w, h);
  // Both sides start at 0, so a side that is still 0 means no usable size was read. The size then
  // gets a fixed 10, and the test also protects the divisions below.
  if (w == 0 || h == 0) {
    PutFloat(section, prefix + u"bsize", 10);
    return;
  }
  // An area of 0 x 0 gives no size: the key keeps what it had.
  if (area.Width == 0 || area.Height == 0) return;
  const float fw = w, fh = h, aw = static_cast<float>(area.Width), ah = static_cast<float>(area.Height);
  // Picks the smaller of the two percentages. A 400 by 300 picture in an area of 1600 by 900 has
  // ratio 1.33 against 1.78 and gets 400 / 1600 = 25; a 1000 by 200 picture gets 200 / 900 = 22.2.
  float size = fw / fh <= aw / ah ? fw / aw * 100.0f : fh / ah * 100.0f;
  if (size < 5) size = 5;
  PutFloat(section, prefix + u"bsize", size);
}

// ---- objects ----------------------------------------------------------------

String ColorRefText448(int32_t colorRef) { return ColorIntText(ColorRefColor(colorRef)); }

// The second argument is used by the actions with a target: number 6 with "3" gives GoToSlide(3).
// Numbers outside 1 to 12, including the 0 read for a missing key, give an empty text.
String ActionText448(int32_t action, const String& d) {
  switch (action) {
    case 1: return u"Exit";
    case 2: return u"NextSlide";
    case 3: return u"PrevSlide";
    case 4: return u"Help";
    case 5: return u"GoToFirstSlide";
    case 6: return u"GoToSlide(" + d + u")";
    case 7: return u"Pause";
    case 8: return u"OpenWebsite('" + d + u"')";
    case 9: return u"WriteEmail('" + d + u"')";
    case 10: return u"RunApp('" + d + u"')";
    case 11: return u"Print";
    case 12: return u"RunAppAndExit('" + d + u"')";
    default: return String();
  }
}

// Has to be called before the specific converters write their own values, because they replace
// some of these, such as ShadowColor, ShadowDistance, TranspForClick and FitMode. The GUID is new
// on each call, so two conversions of one project differ in it.
void WriteObjectDefaults448(TIniFile*, TIniList* slide, TIniObject* block, const String& prefix) {
  if (!block) return;
  PutStr(block, u"GUID", NewGuidText());
  PutStr(block, u"FitMode", u"PlaceInto");
  PutStr(block, u"PosMode", u"Percent");
  PutStr(block, u"CenterMode", u"Percent");
  PutInt(block, u"DeltaTime1", 0);
  PutInt(block, u"DeltaTime2", 0);
  PutInt(block, u"TranspForClick", 0);
  PutInt(block, u"PerspectiveCorrection", 0);
  PutStr(block, u"ShadowColor", u"0,0,0");
  PutInt(block, u"ShadowDistance", 0);
  PutInt(block, u"ShadowAngle", 45);
  PutStr(block, u"Action", ActionText448(Int(slide, prefix + u"action", 0), Str(slide, prefix + u"action_dop")));
}

// Writes the block's key point with scale and position. There are three cases: pictures and
// buttons use their stored size, free texts the measured size passed in, and a caption relates its
// measured size to the stored size of its button.
void PlaceObject448(TIniFile*, TIniList* slide, TIniObject* block, const String& prefix,
                    const std::vector<TGroup>& groups, const TSlideArea448& area, int32_t givenWidth,
                    int32_t givenHeight, bool inParent, bool wholePixels, bool useGivenSize) {
  if (!block) return;
  const int32_t g = Int(slide, prefix + u"Group", -1);
  float x = static_cast<float>(Int(slide, prefix + u"Left", 0));
  float y = static_cast<float>(Int(slide, prefix + u"Top", 0));
  int32_t w, h;
  if (useGivenSize && !inParent) {
    w = givenWidth;
    h = givenHeight;
  } else {
    w = Int(slide, prefix + u"Width", 0);
    h = Int(slide, prefix + u"Height", 0);
  }
  // Members of a group are stored relative to its corner, so the corner is added. With the default
  // of -1, or an index beyond the list, the coordinates are taken as relative to the area.
  if (g >= 0 && static_cast<size_t>(g) < groups.size()) {
    x += groups[static_cast<size_t>(g)].Left;
    y += groups[static_cast<size_t>(g)].Top;
  }

  auto* key = new TIniObject(block, u"KeyPoint1", u"KeyPoint");
  PutInt(key, u"Time", 0);
  PutStr(key, u"Origin", u"SlideBegin");
  PutInt(key, u"Opacity", 100);
  PutInt(key, u"Angle", 0);

  const double W = area.Width, H = area.Height;
  if (!inParent) {
    // b <= a with a = W / H and b = w / h in singles.
    const bool narrower = Quotient(static_cast<float>(w), static_cast<float>(h)) <=
                          Quotient(static_cast<float>(area.Width), static_cast<float>(area.Height));
    double scale;
    if (!useGivenSize) {
      // Takes the larger share of the area. An object of 200 by 300 in 1600 by 900 is narrower and
      // gets 300 / 900 = 33.3 percent; one of 800 by 100 is wider and gets 800 / 1600 = 50
      // percent.
      scale = narrower ? Div(h * 100.0, H) : Div(w * 100.0, W);
    } else {
      // A measured text is scaled by its height in both cases, and FitMode records which side was
      // the tighter one.
      scale = Div(h * 100.0, H);
      PutStr(block, u"FitMode", narrower ? u"PlaceInto" : u"Cover");
    }
    PutFloat(key, u"ScaleX", scale);
    PutFloat(key, u"ScaleY", scale);
    double cx = static_cast<double>(x) + w / 2.0;
    double cy = static_cast<double>(y) + h / 2.0;
    // For shows that are not full screen the centre is put on a whole pixel, with halves going to
    // the even number under the default rounding mode: 500.5 becomes 500.
    if (wholePixels) {
      cx = std::nearbyint(cx);
      cy = std::nearbyint(cy);
    }
    // Positions run from -100 to 100 with 0 in the middle of the area. An object at x 400 and 200
    // wide in a width of 1600 has its centre at 500, which gives 31.25 * 2 - 100 = -37.5. If one
    // side of the area is 0, neither coordinate is written.
    PutFloatPair(key, u"Position", Div(cx * 100.0, W) * 2 - 100, Div(cy * 100.0, H) * 2 - 100);
  } else {
    // A caption inside its button: w, h the button's size.
    const bool narrower = Quotient(static_cast<float>(givenWidth), static_cast<float>(givenHeight)) <=
                          Quotient(static_cast<float>(w), static_cast<float>(h));
    PutStr(block, u"FitMode", narrower ? u"PlaceInto" : u"Cover");
    // The scale is relative to the button and not to the area: a text 20 high in a button 40 high
    // gives 50. The stored Left and Top belong to the button, so the caption sits at its centre.
    const double scale = Div(givenHeight * 100.0, h);
    PutFloat(key, u"ScaleX", scale);
    PutFloat(key, u"ScaleY", scale);
    PutStr(key, u"Position", u"0,0");
  }
  PutStr(key, u"CenterPos", u"0,0");
}

void ConvertPicture448(TIniFile* document, TIniList* slide, TIniObject* block, const String& prefix,
                       const std::vector<TGroup>& groups, const TSlideArea448& area, bool notFullScreen) {
  if (!block) return;
  WriteObjectDefaults448(document, slide, block, prefix);
  // A transparent picture gets no shadow, even when its shadow key is set.
  PutBool(block, u"ShadowEnable",
          Bool(slide, prefix + u"PictureShadow", false) && !Bool(slide, prefix + u"Transparent", false));
  // Widened before multiplying so that a large stored length cannot overflow. Both divisions cut
  // the fraction: a length of 17 gives 68 / 9 = 7, and the distance is then 3.
  const int64_t size = 4 * static_cast<int64_t>(Int(slide, prefix + u"PictureShadowLength", 0)) / 9;
  PutInt(block, u"ShadowSize", size);
  PutInt(block, u"ShadowDistance", size / 2);
  // The factor is 100 / 255, so the stored range of 0 to 255 becomes a percentage; the default of
  // 255 gives 100.
  PutFloat(block, u"ShadowOpacity", Int(slide, prefix + u"PictureShadowOpacity", 255) * 0.39215686274509803);
  PutInt(block, u"Antialiased", notFullScreen ? 0 : 1);
  PutInt(block, u"SimpleBlure", 0);
  PutStr(block, u"ImageName", Str(slide, prefix + u"PictureFN"));
  PlaceObject448(document, slide, block, prefix, groups, area, 0, 0, false, notFullScreen, false);
}

// Serves plain texts, hyperlinks and button captions. The flags choose where text and colours come
// from, and buttonCaption also makes the size relative to the parent button.
void ConvertText448(TIniFile* document, TIniList* slide, TIniObject* block, const String& prefix,
                    const std::vector<TGroup>& groups, const TSlideArea448& area, bool hyperlink,
                    bool buttonCaption, bool notFullScreen) {
  if (!block) return;
  WriteObjectDefaults448(document, slide, block, prefix);
  PutBool(block, u"TranspForClick", buttonCaption);
  PutBool(block, u"ShadowEnable", !Bool(slide, prefix + u"HideShadow", true));
  PutInt(block, u"ShadowOpacity", 100);
  PutInt(block, u"ShadowSize", 0);
  PutStr(block, u"ShadowColor", ColorRefText448(Int(slide, prefix + u"Shd_Color", 0)));

  String text;
  if (hyperlink || buttonCaption) {
    text = Quoted(Str(slide, prefix + u"Caption"));
    PutStr(block, u"TextColor", ColorRefText448(Int(slide, prefix + u"Lnk_Color", 0)));
    PutStr(block, u"TextColorHover", ColorRefText448(Int(slide, prefix + u"Lnk_moved_Color", 0)));
    PutStr(block, u"TextColorClick", ColorRefText448(Int(slide, prefix + u"Lnk_clicked_Color", 0)));
    // Must follow the link colours, since it replaces the TextColor just written when the button
    // has its own font colour.
    if (buttonCaption && !Bool(slide, prefix + u"Def_font_color", true))
      PutStr(block, u"TextColor", ColorRefText448(Int(slide, prefix + u"Font_Color", 0)));
  } else {
    const int32_t count = Bound(Int(slide, prefix + u"TextCount", 0), slide ? slide->Count() : 0);
    String joined;
    for (int32_t i = 1; i <= count; ++i) {
      // Uses the separator that SplitQuotedText cuts at, so the measuring below sees the same
      // lines again: "A" and "B" are stored as "A^&B" within quotes.
      if (i > 1) joined += u"^&";
      joined += Str(slide, prefix + u"Text" + Num(i));
    }
    text = Quoted(joined);
    PutStr(block, u"TextColor", ColorRefText448(Int(slide, prefix + u"Font_Color", 0)));
  }
  PutStr(block, u"Text", text);

  String face = Str(slide, prefix + u"Font_Name", u"Arial");
  // The first face is a bitmap font on Windows and the second a scalable one. The change comes
  // before both the writing and the measuring, so the stored size belongs to the stored face.
  if (face == u"MS Sans Serif") face = u"Microsoft Sans Serif";
  PutStr(block, u"FontName", face);
  const int32_t fontSize = Int(slide, prefix + u"Font_Size", 10);
  PutFloat(block, u"FontSize", fontSize);
  uint8_t styleBits = 0;
  static const char16_t* const styleKeys[4] = {u"Font_Style_Bold", u"Font_Style_Italic", u"Font_Style_Underline",
                                               u"Font_Style_StrikeOut"};
  for (int b = 0; b < 4; ++b)
    if (Bool(slide, prefix + styleKeys[b], false)) styleBits |= static_cast<uint8_t>(1 << b);
  PutStr(block, u"FontStyle", StyleWords(styleBits));
  const String align = Str(slide, prefix + u"Comm_Align", u"center");
  PutStr(block, u"TextAlign", align);
  const double spacing = LineSpacingOf(Int(slide, prefix + u"Comm_Height", 0), fontSize);
  if (std::isfinite(spacing)) PutInt(block, u"LineSpacing", RoundToInt32(spacing));

  int32_t tw = 0, th = 0, lh = 0;
  // The style is read back from the property written a few lines above, so FontStyle has to be in
  // the block before this call.
  MeasureCommentText(tw, th, lh, fontSize, text, face, ReadFontStyleProp(TIniList::FindValue(block, u"FontStyle")),
                     AlignIndex(align));
  // One pixel as a share of the line height, divided by 3: a line height of 20 gives 0.05 * 100 /
  // 3 = 1.67. With a line height of 0 nothing is written and the default distance of 0 stays.
  PutFloat(block, u"ShadowDistance", Div(1, lh) * 100 / 3);
  PutFloat(block, u"MaxVisibleWidth", Div(tw * 100.0, area.Width));
  PutFloat(block, u"MaxVisibleHeight", Div(th * 100.0, area.Height));
  PutStr(block, u"BitmapSize", Num(tw) + u"," + Num(th));
  PutInt(block, u"AutoFontQuality", 1);
  PlaceObject448(document, slide, block, prefix, groups, area, tw, th, buttonCaption, notFullScreen, true);
}

void ConvertButton448(TIniFile* document, TIniList* slide, TIniObject* block, const String& prefix,
                      const std::vector<TGroup>& groups, const TSlideArea448& area, bool notFullScreen) {
  if (!block) return;
  WriteObjectDefaults448(document, slide, block, prefix);
  PutInt(block, u"ShadowEnable", 1);
  PutInt(block, u"ShadowSize", 5);
  PutInt(block, u"ShadowOpacity", 30);
  PutStr(block, u"Filtering", u"Nearest");
  PutStr(block, u"Theme", Bool(slide, prefix + u"Transparent", false) ? u"Transparent" : u"Silver");
  // The width in percent of the height: 120 by 40 gives 300. A missing height counts as 1, while a
  // stored 0 leaves the key out.
  PutFloat(block, u"BtnMinWidth", Div(Int(slide, prefix + u"Width", 0) * 100.0, Int(slide, prefix + u"Height", 1)));
  PutInt(block, u"BtnOffsetX", 0);
  PlaceObject448(document, slide, block, prefix, groups, area, 0, 0, false, notFullScreen, false);
  // The caption is a child block built from the same object keys as the button, so it finds the
  // button's Width and Height under the same prefix.
  auto* caption = new TIniObject(block, u"Text1", u"Text");
  ConvertText448(document, slide, caption, prefix, groups, area, false, true, notFullScreen);
}

// ---- text comments ----------------------------------------------------------

void ReadCommentStyle448(TIniFile*, TIniList* section, TTextCommentParams& style, int32_t& anchor, float& offset,
                         const TSlideArea448& area, bool slideMode, String& autoComment) {
  // With slideMode off the method reads the opt_ keys of [main] and also writes the Comment_ keys.
  // With it on, it reads the slide's own keys, fills the style and anchor, and returns before any
  // writing.
  autoComment.clear();
  String position;
  bool hide;
  int32_t shadowColor, shadowSize;
  if (!slideMode) {
    position = Str(section, u"opt_compos");
    hide = Bool(section, u"opt_hideshadow", true);
    shadowColor = Int(section, u"opt_shadowColor", 0);
    shadowSize = Int(section, u"opt_shadowSize", 0);
    static const char16_t* const automatic[5] = {u"<%MainImg.FileName%>", u"<%MainImg.FileNameExt%>",
                                                 u"<%MainImg.PathName%>", u"<%MainImg.PathNameExt%>",
                                                 u"<%SlideIndex%>"};
    const int32_t kind = Int(section, u"opt_setcommentstyle", -1);
    // The range test keeps a missing or unknown style number from indexing past the five entries;
    // the automatic text then stays empty.
    if (Int(section, u"opt_setcomment", 0) == 1 && kind >= 0 && kind < 5) autoComment = automatic[kind];
  } else {
    position = Str(section, u"comm_position");
    hide = Bool(section, u"shadow_hide", true);
    shadowColor = Int(section, u"shadow_Color", 0);
    shadowSize = Int(section, u"shadow_Size", 0);
  }
  style.ShadowEnable = !hide;
  style.ShadowColor = ColorRefColor(shadowColor);
  // A provisional value in pixels; it is replaced by a percentage once the line height is known.
  style.ShadowDistance = shadowSize;
  anchor = AnchorCode(position);

  const String p = slideMode ? u"" : u"opt_";
  const String face = Str(section, p + u"font.name", u"Arial");
  const int32_t fontSize = Int(section, p + u"font.size", 18);
  style.InParams.Font.Name = face;
  style.InParams.Font.Size = static_cast<float>(fontSize);
  style.InParams.Font.Style = ReadFontStyleKey(section, p + u"font.style");
  style.InParams.Align = AlignIndex(Str(section, p + u"comm_align"));
  const double spacing = LineSpacingOf(Int(section, p + u"comm_height", 0), fontSize);
  // The style needs a number, so a font size of 0 gives 0 here. The Comment_LinesSpacing key is
  // left out in that case.
  style.InParams.LineSpacing = std::isfinite(spacing) ? RoundToInt32(spacing) : 0;
  const int32_t textColor = Int(section, p + u"font.color", 0);
  style.TextColor = ColorRefColor(textColor);

  style.ShadowAngle = 45;
  style.Shadow.SetSize(0);
  style.ShadowOpacity = 100;
  style.Shadow.SetSpreadIndex(0);
  style.Blur = false;

  int32_t w = 0, h = 0, lineHeight = 0;
  // Needs the font set above. The block width and height are ignored here, as the lines may be
  // those of no particular slide.
  MeasureTextBlock(style.InParams, w, h, lineHeight);
  // A shadow size of 2 with a line height of 20 gives 0.1 * 100 / 3 = 3.33.
  style.ShadowDistance = Div(shadowSize, lineHeight) * 100 / 3;

  if (slideMode) return;
  // The offset uses the same scale as key point positions, where the area spans 200 units. The
  // default of 5 pixels in a width of 1000 gives 1.
  offset = static_cast<float>(Div(Int(section, u"opt_comm_offset", 5), area.Width) * 200);
  // ConvertMainSettings448 copies this value to opt_defcomment1 when the project has no list of
  // default comments, so it has to be written first.
  PutStr(section, u"opt_defcomment", autoComment);
  PutStr(section, u"Comment_FontName", face);
  PutInt(section, u"Comment_FontColor", textColor);
  PutInt(section, u"Comment_Blur", 0);
  PutStr(section, u"Comment_Align", Str(section, u"opt_comm_align", u"center"));
  if (std::isfinite(spacing)) PutInt(section, u"Comment_LinesSpacing", style.InParams.LineSpacing);
  PutStr(section, u"Comment_FontStyle", StyleWords(style.InParams.Font.Style));
  PutFloat(section, u"Comment_LineHeight", Div(lineHeight, area.Height) * 100);
  PutFloat(section, u"Comment_Offset", offset);
  PutBool(section, u"Comment_Shadow", style.ShadowEnable);
  PutInt(section, u"Comment_ShadowSize", 0);
  PutStr(section, u"Comment_ShadowColor",
         FloatToValueText(style.ShadowColor.R) + u"," + FloatToValueText(style.ShadowColor.G) + u"," +
             FloatToValueText(style.ShadowColor.B));
  PutInt(section, u"Comment_ShadowOpacity", 100);
  PutFloat(section, u"Comment_ShadowDistance", style.ShadowDistance);
  PutInt(section, u"Comment_ShadowAngle", 45);
  PutInt(section, u"Comment_ShadowSpreadIndex", 0);
}

void WriteTextComment448(TIniList* slide, int32_t anchor, float offset, float lineHeightPercent, float aspect,
                         const TTextCommentParams& style, bool writeStyle, bool keepText, const String& objectName) {
  if (!slide) return;
  // Reuses a comment block that is found, so its other properties survive. A new block gets the
  // defaults and has its style written whatever the caller asked for, since it would otherwise
  // have no font or position.
  TIniObject* block = FindTextComment(slide);
  if (!block) {
    block = new TIniObject(slide, objectName, u"TextComment");
    PutStr(block, u"GUID", NewGuidText());
    PutStr(block, u"FitMode", u"Cover");
    PutStr(block, u"PosMode", u"Percent");
    PutStr(block, u"CenterMode", u"Percent");
    PutInt(block, u"DeltaTime1", 0);
    PutInt(block, u"DeltaTime2", 0);
    writeStyle = true;
  }
  PutBool(block, u"SimpleBlure", style.Blur);
  PutInt(block, u"AutoFontQuality", 1);
  TStringList* lines = style.InParams.Lines;
  if (!keepText) {
    // A value is one line: the lines are joined by "^&", the line break of
    // the stored texts of this generation, which the later text step turns
    // into real line breaks.
    String text;
    const int32_t n = lines ? lines->GetCount() : 0;
    for (int32_t i = 0; i < n; ++i) {
      if (i > 0) text += u"^&";
      text += lines->Get(i);
    }
    PutStr(block, u"Text", Quoted(text));
  }

  int32_t w = 0, h = 0, lh = 0;
  MeasureTextBlock(style.InParams, w, h, lh);
  // The percentage of the frame height that one measured pixel stands for. With 2.5 percent per
  // line and a line height of 25 this is 0.1, so a block 50 high takes 5 percent.
  const float s = DivF(lineHeightPercent, static_cast<float>(lh));
  const float visibleHeight = static_cast<float>(h) * s;
  // Dividing by the aspect turns a share of the frame height into a share of its width: 30 percent
  // of the height at 16:9 is about 16.9 percent of the width.
  PutFloat(block, u"MaxVisibleWidth", DivF(static_cast<float>(w) * s, aspect));
  PutFloat(block, u"MaxVisibleHeight", visibleHeight);
  PutStr(block, u"BitmapSize", Num(w) + u"," + Num(h));

  if (writeStyle) {
    PutBool(block, u"ShadowEnable", style.ShadowEnable);
    PutFloat(block, u"ShadowSize", style.Shadow.BlurSize);
    PutStr(block, u"ShadowColor", ColorIntText(style.ShadowColor));
    PutFloat(block, u"ShadowOpacity", style.ShadowOpacity);
    PutFloat(block, u"ShadowDistance", style.ShadowDistance);
    PutFloat(block, u"ShadowAngle", style.ShadowAngle);
    PutInt(block, u"ShadowSpreadIndex", style.Shadow.SpreadIndex);
    PutStr(block, u"TextColor", ColorIntText(style.TextColor));
    PutStr(block, u"FontName", style.InParams.Font.Name);
    PutStr(block, u"FontStyle", StyleWords(style.InParams.Font.Style));
    // The limit keeps an alignment number above 2 inside the table of three words.
    PutStr(block, u"TextAlign", kCommentAlignNames448[std::min<uint8_t>(style.InParams.Align, 2)]);
    PutInt(block, u"LineSpacing", style.InParams.LineSpacing);
  }

  // The first key point of an existing block is reused and changed; any further ones stay as they
  // are.
  TIniObject* key = nullptr;
  for (TIniObject* o = TIniList::FirstObject(block); o; o = TIniList::NextObject(block, o))
    if (IsClassIgnoreCase(o, u"keypoint")) {
      key = o;
      break;
    }
  if (!key) key = new TIniObject(block, u"KeyPoint1", u"KeyPoint");
  PutInt(key, u"Time", 0);
  PutStr(key, u"Origin", u"SlideBegin");
  PutInt(key, u"Angle", 0);
  PutInt(key, u"Opacity", 100);
  // Both axes get the same value, so the text keeps its proportions.
  PutFloat(key, u"ScaleX", visibleHeight);
  PutFloat(key, u"ScaleY", visibleHeight);
  // Without writeStyle the position of an existing comment is kept and just its size follows the
  // new text.
  if (writeStyle) {
    TFloatPoint position, center;
    TextCommentAnchor(anchor, offset, position, center);
    PutFloatPair(key, u"Position", position.X, position.Y);
    PutFloatPair(key, u"CenterPos", center.X, center.Y);
  }
}

TIniObject* FindTextComment(TIniList* section) {
  if (!section) return nullptr;
  // The section's own blocks first, then what they hold.
  for (TIniObject* o = TIniList::FirstObject(section); o; o = TIniList::NextObject(section, o))
    if (IsClassIgnoreCase(o, u"Text") && Bool(o, u"IsComment", false)) return o;
  for (TIniObject* o = TIniList::FirstObject(section); o; o = TIniList::NextObject(section, o))
    if (!IsClassIgnoreCase(o, u"KeyPoint"))
      if (TIniObject* found = FindTextComment(o)) return found;
  return nullptr;
}

// ---- show settings ----------------------------------------------------------

String NavButtonName448(const String& name) {
  static const struct {
    const char16_t* Old;
    const char16_t* New;
  } names[] = {{u"First slide", u"home"}, {u"Next slide", u"backward"}, {u"Previous slide", u"forward"},
               {u"Pause", u"pause"},      {u"Print", u"print"},         {u"Help", u"help"},
               {u"Exit", u"exit"}};
  for (const auto& n : names)
    if (name == n.Old) return n.New;
  // Names without an entry end here, including the "Error" that ConvertMainSettings448 puts in for
  // a missing button. The list therefore keeps its length and order.
  return u"forward";
}

void ConvertNavButtons448(TStringList* list) {
  if (!list) return;
  for (int32_t i = 0; i < list->GetCount(); ++i) list->Put(i, NavButtonName448(list->Get(i)));
}

namespace {

// Class and type of the transition numbers of the oldest files.
void OldEffect448(int32_t effect, int32_t& effectClass, String& effectType) {
  // The old effect number is the index, from 0 to 14: effect 6 gives class 9, type "1". Entries
  // must keep their places. Other numbers give -1 and "-1", the pair that stands for no effect.
  static const struct {
    int32_t Class;
    const char16_t* Type;
  } table[] = {{0, u"1"}, {1, u"1"}, {7, u"1"}, {7, u"2"}, {7, u"3"}, {7, u"4"}, {9, u"1"}, {9, u"2"},
               {9, u"3"}, {9, u"4"}, {6, u"1"}, {6, u"2"}, {3, u"1"}, {3, u"2"}, {2, u"1"}};
  if (effect >= 0 && effect < static_cast<int32_t>(std::size(table))) {
    effectClass = table[effect].Class;
    effectType = table[effect].Type;
  } else {
    effectClass = -1;
    effectType = u"-1";
  }
}

}  // namespace

void ConvertMainSettings448(TIniFile* document) {
  TIniList* main = MainSection(document);
  if (!main) return;
  // Read once at the start; the tests below compare against this old generation to decide which
  // upgrades still apply.
  const int32_t g = Int(main, u"MinorVersion", 0);
  // These show-wide values serve twice: as defaults for keys a slide lacks, and as the values a
  // slide is compared with to see whether its settings are personal at all.
  const int32_t timerInt = Int(main, u"opt_timerint", 1);
  const int32_t timerMs = Int(main, u"opt_TimerMs", 0);
  const String bstyle = Str(main, u"opt_bstyle", u"1");
  const String bname = Str(main, u"opt_bname", u"0");
  const int32_t bcolor1 = Int(main, u"opt_bcolor1", 0);
  const int32_t bcolor2 = Int(main, u"opt_bcolor2", 0);
  const int32_t bcolorStyle = Int(main, u"opt_bcolorstyle", 1);

  // This step must precede the next one, which reads both keys again. A missing length becomes 17
  // * 1.5555 = 26 after rounding, and then 26 / 350 = 7.43 percent.
  if (g < 7) {
    PutInt(main, u"opt_MainShadowLength",
           static_cast<int64_t>(std::nearbyint(Int(main, u"opt_MainShadowLength", 17) * 1.5555)));
    PutInt(main, u"opt_MainShadowOffSet", 2);
  }
  if (g < 10) {
    const int32_t length = Int(main, u"opt_MainShadowLength", 17);
    const int32_t offset = Int(main, u"opt_MainShadowOffSet", 10);
    const int32_t opacity = Int(main, u"opt_MainShadowOpacity", 130);
    // These three replace the shadow values that ReadCommentStyle448 wrote earlier. The default
    // opacity of 130 gives 130 / 2.55 = 51 after rounding.
    PutInt(main, u"Comment_ShadowOpacity", static_cast<int64_t>(std::nearbyint(opacity / 2.55)));
    PutPropFloat(main, u"Comment_ShadowSize", static_cast<float>(length) / 350.0f * 100.0f);
    PutPropFloat(main, u"Comment_ShadowDistance", static_cast<float>(offset) / 550.0f * 100.0f);
  }
  PutInt(main, u"opt_usemusic", 1);
  if (g < 2) {
    // The single music file of the first generations becomes a list with one entry; an empty name
    // leaves the list keys alone.
    const String music = Str(main, u"opt_music");
    if (!music.empty()) {
      PutInt(main, u"opt_usemusic", 1);
      PutInt(main, u"opt_music_count", 1);
      PutStr(main, u"opt_music1", music);
    }
  }
  if (g < 9) QuoteRunApp(main, u"opt_runapponexitfn");
  // The -1 tells a missing count from a stored 0, so a project that deliberately has no default
  // comments keeps its 0.
  if (Int(main, u"opt_defcomment_count", -1) == -1) {
    PutInt(main, u"opt_defcomment_count", 1);
    PutStr(main, u"opt_defcomment1", Str(main, u"opt_defcomment"));
  }
  if (Int(main, u"opt_fx_mosaic_dx", -1) == -1) {
    PutInt(main, u"opt_fx_mosaic_dx", 8);
    PutInt(main, u"opt_fx_mosaic_dy", 8);
    PutInt(main, u"opt_fx_mosaic_sc", 10);
  }
  // Takes the larger count, so 3 and 5 give 5. ShowEffectTime448 reads the result when the
  // synchronisation points are computed below.
  PutInt(main, u"opt_fx_neweffectscount",
         std::max(Int(main, u"opt_fx_effectscount", 0), Int(main, u"opt_fx_neweffectscount", 0)));

  PutInt(main, u"opt_nav_viewscale", 9);
  PutStr(main, u"opt_nav_schema", u"Sky style");
  PutInt(main, u"opt_nav_showbg", 1);
  PutInt(main, u"opt_nav_hue", 0);
  PutStr(main, u"opt_nav_offset", u"1.5");
  PutInt(main, u"opt_nav_fadein", 400);
  PutInt(main, u"opt_nav_hidefadeout", 800);

  {
    TRefPtr<TStringList> buttons = MakeRef<TStringList>();
    const int32_t count = Bound(Int(main, u"opt_cpbuttons_count", 0), main->Count());
    for (int32_t i = 1; i <= count; ++i) buttons->Add(Str(main, u"opt_cpbutton" + Num(i), u"Error"));
    ConvertNavButtons448(buttons.get());
    // The new keys are numbered from 1 like the old ones, and the count is the bounded one, so it
    // matches the entries written.
    PutInt(main, u"opt_newnavbuttons_count", buttons->GetCount());
    for (int32_t i = 0; i < buttons->GetCount(); ++i)
      PutStr(main, u"opt_newnavbutton" + Num(i + 1), buttons->Get(i));
  }

  const int32_t slides = SlideCount448(document);
  for (int32_t i = 1; i <= slides; ++i) {
    TIniList* slide = SlideSection(document, i);
    if (!slide || !Bool(slide, u"UsePersonal", false)) continue;
    // Before generation 8 a personal slide is first taken as personal in all three respects. The
    // comparisons further down then clear the flags for settings that equal those of the show.
    if (g < 8) {
      PutInt(slide, u"Pers_Timing", 1);
      PutInt(slide, u"Pers_Fon", 1);
      PutInt(slide, u"Pers_Effect", 1);
    }
    if (g < 9) QuoteRunApp(slide, u"RunAppFN");
    int32_t c = Int(slide, u"Effect_Class", -1);
    String t = Str(slide, u"Effect_Type", u"-1");
    if (g < 6 && c == -1 && t == u"-1") {
      // Fills c and t as well as the keys, so the test for "no effect" below sees the translated
      // effect and not the missing one.
      OldEffect448(Int(slide, u"Effect", -1), c, t);
      PutInt(slide, u"Effect_Class", c);
      PutStr(slide, u"Effect_Type", t);
    }
    // Read after the step above, so below generation 8 it starts as 1. From generation 8 on the
    // value is written back as it was, or as 0 when missing.
    int32_t p = Int(slide, u"Pers_Timing", 0);
    if (g < 8) {
      // A slide without its own times reads the show's as defaults, so it compares equal and loses
      // the flag.
      if (Int(slide, u"Time", timerInt) == timerInt && Int(slide, u"TimeMs", timerMs) == timerMs) p = 0;
      const String sstyle = Str(slide, u"bstyle", bstyle);
      if (sstyle == bstyle) {
        // Styles 1 and 2 are compared by picture name and style 3 by both colours and the colour
        // style. A slide with any other style keeps its background as personal.
        const bool samePicture = (sstyle == u"1" || sstyle == u"2") && Str(slide, u"bname", bname) == bname;
        const bool sameColours = sstyle == u"3" && Int(slide, u"bcolor1", bcolor1) == bcolor1 &&
                                 Int(slide, u"bcolor2", bcolor2) == bcolor2 &&
                                 Int(slide, u"bcolorstyle", bcolorStyle) == bcolorStyle;
        if (samePicture || sameColours) PutInt(slide, u"Pers_Fon", 0);
      }
      if (c == -1 && t == u"-1") PutInt(slide, u"Pers_Effect", 0);
    }
    PutInt(slide, u"Pers_Timing", p);
  }

  // Has to follow the slide loop, because the durations depend on the Pers_Timing and Pers_Effect
  // flags settled there.
  if (g < 10) ConvertSyncPoints448(document);
  ApplyMainImageDefaults(document);
}

TIniObject* FindMainImage(TIniList* slide) { return slide ? FindMainImageObject(slide, nullptr, -1) : nullptr; }

// Counts the direct key point blocks and returns the first through the argument, or null when
// there are none. The two callers below go on when the count is exactly 1, so an image with
// several key points is left unchanged.
int32_t FindKeyPoints(TIniList* block, TIniObject*& first) {
  first = nullptr;
  int32_t count = 0;
  for (TIniObject* o = TIniList::FirstObject(block); o; o = TIniList::NextObject(block, o))
    if (IsClassIgnoreCase(o, u"KeyPoint")) {
      if (!first) first = o;
      ++count;
    }
  return count;
}

void SetMainImageScale(TIniList* slide, int32_t percent) {
  TIniObject* image = FindMainImage(slide);
  TIniObject* key = nullptr;
  if (!image || FindKeyPoints(image, key) != 1) return;
  // Replaces the scale of that key point outright; it is not multiplied with the earlier value.
  PutInt(key, u"ScaleX", percent);
  PutInt(key, u"ScaleY", percent);
}

void ApplyGlobalShadow(TIniList* slide, TIniList* main) {
  TIniObject* image = FindMainImage(slide);
  TIniObject* key = nullptr;
  if (!image || FindKeyPoints(image, key) != 1) return;
  static const char16_t* const keys[] = {u"ShadowEnable",  u"ShadowSize",  u"ShadowColor",      u"ShadowOpacity",
                                         u"ShadowDistance", u"ShadowAngle", u"ShadowSpreadIndex"};
  for (const char16_t* k : keys) {
    // Copies the raw bytes without decoding them, so opt_global_ShadowSize arrives in ShadowSize
    // exactly as stored.
    const TByteString value = TIniItem::GetRawValue(TIniList::FindValue(main, String(u"opt_global_") + k));
    TIniItem::SetRawValue(TIniList::GetOrAddValue(image, k), value);
  }
}

void ApplyMainImageDefaults(TIniFile* document) {
  TIniList* main = TIniFile::FindSection(document, u"main");
  if (!main) return;
  const int32_t percent = Int(main, u"opt_scrpercent", 100);
  const bool shadow = Int(main, u"opt_Shadow", 0) == 1;
  const int32_t slides = SlideCount448(document);
  for (int32_t i = 1; i <= slides; ++i) {
    TIniList* slide = SlideSection(document, i);
    if (!slide) break;
    // A percentage of 100 or more leaves the image scale as it is.
    if (percent < 100) SetMainImageScale(slide, percent);
    if (shadow) ApplyGlobalShadow(slide, main);
  }
}

// ---- synchronisation points -------------------------------------------------

int32_t SlideCount448(TIniFile* document) {
  // A stored count of 100000 in a document with 50 sections gives 1000, which also bounds the
  // duration list and the number of position keys written later.
  return Bound(Int(TIniFile::FindSection(document, u"main"), u"opt_slidescount", 0), SectionCount(document));
}

int64_t DefaultSlideDuration(TIniFile* document) {
  TIniList* main = TIniFile::FindSection(document, u"main");
  // Widened before multiplying so that a large number of seconds cannot overflow. 5 seconds and
  // 500 ms give 5500; a sum of 0 or less gives one second, so the default is always positive.
  const int64_t d = static_cast<int64_t>(Int(main, u"opt_timerint", 1)) * 1000 + Int(main, u"opt_TimerMs", 0);
  return d > 0 ? d : 1000;
}

int64_t SlideEffectTime448(TIniFile* document, int32_t slide) {
  return SlideOwnEffectTime(SlideSection(document, slide), ShowEffectTime448(TIniFile::FindSection(document, u"main")));
}

void ReadSyncPoints448(TIniFile* document, int32_t slideCount, TSimpleIntList& list) {
  // Emptied first, so each early return leaves an empty list, which the caller takes as a sign to
  // use the slide times.
  list.Clear();
  TIniList* main = TIniFile::FindSection(document, u"main");
  const int32_t m = Int(main, u"opt_synch_count", 0);
  if (m <= 0 || !main) return;
  // Only the points that can be kept are stored: the count comes from the
  // file and is cut to the slides before anything is reserved.
  const int32_t keep = std::min(m, std::max(slideCount, 0));
  list.Init(keep);
  // A point that is missing reads 0. More points than the section has
  // items means some are missing, without looking at each.
  bool zero = m > main->Count();
  // All points are checked, also those beyond the slides, though just the first keep are stored.
  // With 10 points and 8 slides, 8 are kept, but a 0 at point 10 still rejects the whole list.
  for (int32_t i = 1; !zero && i <= m; ++i) {
    const int32_t v = Int(main, u"opt_synchpos" + Num(i), 0);
    if (v == 0)
      zero = true;
    else if (i <= keep)
      list.Add(v);
  }
  if (zero || slideCount < 1) list.Clear();
}

void ConvertSyncPoints448(TIniFile* document) {
  TIniList* main = MainSection(document);
  if (!main) return;
  const int32_t synch = Int(main, u"opt_synch", 0);
  const bool advanced = Bool(main, u"opt_advsynch", false);
  PutInt(main, u"opt_syncmode", synch != 0 ? 1 : 0);

  const int32_t n = SlideCount448(document);
  std::vector<int64_t> durations(static_cast<size_t>(n), 0);
  const int64_t defaultDuration = DefaultSlideDuration(document);

  TSimpleIntList points;
  // The old positions must be read here, before the loop at the end overwrites the same
  // opt_synchpos keys.
  if (synch > 0 && advanced) ReadSyncPoints448(document, n, points);
  if (synch > 0 && advanced && points.Count > 0) {
    // Points are times from the start of the show, so the differences are the slide lengths: 3000
    // and 7000 give 3000 and 4000. The list holds at most n points, which keeps the index inside
    // durations.
    for (int32_t i = 0; i < points.Count; ++i)
      durations[static_cast<size_t>(i)] =
          static_cast<int64_t>(points.Items[static_cast<size_t>(i)]) -
          (i > 0 ? static_cast<int64_t>(points.Items[static_cast<size_t>(i - 1)]) : 0);
    // The last slide gets the default length in place of any point stored for it. Points were
    // found, so n is at least 1 and the index is valid.
    durations[static_cast<size_t>(n - 1)] = defaultDuration;
  } else {
    const int64_t showEffect = ShowEffectTime448(main);
    for (int32_t i = 1; i <= n; ++i) {
      TIniList* slide = SlideSection(document, i);
      int64_t d = defaultDuration;
      if (slide && Bool(slide, u"UsePersonal", false) && Bool(slide, u"Pers_Timing", false))
        d = static_cast<int64_t>(Int(slide, u"Time", 1)) * 1000 + Int(slide, u"TimeMs", 0);
      durations[static_cast<size_t>(i - 1)] = d + SlideOwnEffectTime(slide, showEffect);
    }
  }

  // The two counts differ by one: opt_synch_count leaves out the end of the last slide, while
  // opt_synch_pointscount covers all n positions written below.
  PutInt(main, u"opt_synch_count", n > 0 ? n - 1 : 0);
  PutInt(main, u"opt_synch_pointscount", n);
  int64_t sum = 0;
  for (int32_t i = 1; i <= n; ++i) {
    // Each position is the end time of its slide: lengths of 3000, 4000 and 5000 give 3000, 7000
    // and 12000.
    sum += durations[static_cast<size_t>(i - 1)];
    PutInt(main, u"opt_synchpos" + Num(i), sum);
  }
  points.Clear();
}
