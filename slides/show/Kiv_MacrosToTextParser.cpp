/*
 * Expands macros in a line of text and works out the values that stand in for them. Parse runs
 * three passes over its copy of the line, and each pass gets its values from OnMacro through Ask.
 * AnswerTextMacro has the parameters such a handler needs: it takes slide numbers and picture
 * sizes from the source and leaves the rest to TMacroImageFacts, which reads the image stream anew
 * on each request. The suffix table links these parts, because the parser, the handler and the
 * IPTC lookup all refer to its entries by position.
 */
#include "slides/show/Kiv_MacrosToTextParser.h"

#include <algorithm>
#include <exception>

#include "core/log/tqLog.h"
#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"

namespace {

// The length leaves out the closing zero and must change together with the text, because
// ReplaceMainImg erases exactly that many units.
const char16_t kMainImg[] = u"<%MainImg";
constexpr size_t kMainImgLength = 9;

// The order must be that of the ms positions. The assertion below compares only the counts, so two
// swapped entries would still compile and give each other's values.
const char16_t* const kSuffixes[] = {
    u".PathNameExt%>", u".FileNameExt%>", u".PathName%>", u".FileName%>", u".FolderPath%>",
    u".FolderName%>", u".Width%>", u".Height%>", u".Exif.Date%>", u".Exif.Time%>",
    u".Exif.Comment%>", u".Exif.Description%>", u".IPTC.DocumentTitle%>",
    u".IPTC.SpecialInstructions%>", u".IPTC.AuthorByline%>", u".IPTC.AuthorTitle%>", u".IPTC.City%>",
    u".IPTC.Sublocation%>", u".IPTC.ProvinceState%>", u".IPTC.Country%>", u".IPTC.OTR%>",
    u".IPTC.Headline%>", u".IPTC.Credits%>", u".IPTC.Source%>", u".IPTC.Copyright%>",
    u".IPTC.CaptionDescription%>", u".IPTC.CaptionWriter%>"};
static_assert(sizeof(kSuffixes) / sizeof(kSuffixes[0]) == TMTParser::msCount);

// Whether Pattern stands at Text[At], letter case ignored.
bool MatchesAt(const String& Text, size_t At, const String& Pattern) {
  if (At + Pattern.size() > Text.size()) return false;
  for (size_t k = 0; k < Pattern.size(); ++k)
    if (LowerCaseUnit(Text[At + k]) != LowerCaseUnit(Pattern[k])) return false;
  return true;
}

// Position of Pattern in Text from From on, letter case ignored; npos when
// there is none.
size_t FindIgnoreCase(const String& Text, const String& Pattern, size_t From) {
  // Refusing an empty pattern also keeps ReplaceSimple from looping: an empty macro with an empty
  // value would match at the same place for ever.
  if (Pattern.empty() || Text.size() < Pattern.size()) return String::npos;
  for (size_t i = From; i + Pattern.size() <= Text.size(); ++i)
    if (MatchesAt(Text, i, Pattern)) return i;
  return String::npos;
}

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Without leading and trailing blanks and control characters.
String Trim(const String& S) {
  size_t a = 0;
  size_t b = S.size();
  while (a < b && S[a] <= u' ') ++a;
  while (b > a && S[b - 1] <= u' ') --b;
  return S.substr(a, b - a);
}

// UTF-8 is tried first, so bytes valid in both encodings are read as UTF-8. A lone E9 byte is not
// valid UTF-8 and becomes é through Windows-1252.
String DecodeIptcText(const std::string& Bytes) {
  String text;
  const auto* p = reinterpret_cast<const uint8_t*>(Bytes.data());
  const auto n = static_cast<int32_t>(Bytes.size());
  if (TryUtf8ToUnicode(p, n, 0, n, text)) return text;
  return MultiByteToUnicode(p, n, 0, n, CP_WINDOWS_1252);
}

// Links a position in kSuffixes to its dataset number in IPTC record 2. Repeating decides in
// GetValue whether the text is left untrimmed.
struct TIptcSuffix {
  int32_t Position;
  uint16_t Dataset;
  bool Repeating;
};
const TIptcSuffix kIptcSuffixes[] = {
    {TMTParser::msIptcDocumentTitle, 5, false},       {TMTParser::msIptcSpecialInstructions, 40, false},
    {TMTParser::msIptcAuthorByline, 80, true},        {TMTParser::msIptcAuthorTitle, 85, true},
    {TMTParser::msIptcCity, 90, false},               {TMTParser::msIptcSublocation, 92, false},
    {TMTParser::msIptcProvinceState, 95, false},      {TMTParser::msIptcCountry, 101, false},
    {TMTParser::msIptcOTR, 103, false},               {TMTParser::msIptcHeadline, 105, false},
    {TMTParser::msIptcCredits, 110, false},           {TMTParser::msIptcSource, 115, false},
    {TMTParser::msIptcCopyright, 116, false},         {TMTParser::msIptcCaptionDescription, 120, false},
    {TMTParser::msIptcCaptionWriter, 122, true},
};

// With equal lengths the search can only succeed at 0, so this is a whole-text comparison. Two
// empty texts do not count as the same.
bool SameText(const String& a, const char16_t* b) {
  const String bs(b);
  return a.size() == bs.size() && FindIgnoreCase(a, bs, 0) == 0;
}

}  // namespace

TMTParser::TMTParser() {
  for (const char16_t* s : kSuffixes) Suffixes_.emplace_back(s);
}

// ReplaceMainImg indexes Suffixes_ up to msCount, so no line with a main-image macro may be parsed
// after this.
void TMTParser::Cleanup() {
  Suffixes_.clear();
  TRefObject::Cleanup();
}

String TMTParser::Ask(const String& Macro, int32_t Number) {
  String value;
  if (OnMacro) OnMacro(Macro, Number, value);
  return value;
}

// The simple macros go first, so one of them may supply an image number: with slide number 3,
// "<%MainImg<%SlideIndex%>.Width%>" becomes "<%MainImg3.Width%>" before the last pass reads it.
void TMTParser::Parse(String& Result, const String& Line) {
  Result = Line;
  ReplaceSimple(Result, u"<%SlideIndex%>");
  ReplaceSimple(Result, u"<%SlidesCount%>");
  ReplaceMainImg(Result);
  if (Result.empty()) Result = u" ";
}

// The handler gets Macro as passed in, not as spelled in the text; AnswerTextMacro relies on this,
// as it compares these two macros exactly.
void TMTParser::ReplaceSimple(String& Text, const String& Macro) {
  size_t at = FindIgnoreCase(Text, Macro, 0);
  while (at != String::npos) {
    Text.erase(at, Macro.size());
    const String value = Ask(Macro, 1);
    Text.insert(at, value);
    // The search goes on after the inserted value, never into it.
    at = FindIgnoreCase(Text, Macro, at + value.size());
  }
}

// For "C:/Pics/a.b.jpg" the last separator is at 7 and the last dot at 11. That gives "a.b.jpg",
// "C:/Pics/a.b", "a.b", "C:/Pics/" with its separator, and "Pics" for the five derived forms, in
// enum order.
String TMTParser::DerivePathPart(const String& Path, int32_t Position) {
  size_t last = String::npos;
  for (size_t i = Path.size(); i-- > 0;)
    if (IsSeparator(Path[i])) {
      last = i;
      break;
    }
  const size_t nameStart = last == String::npos ? 0 : last + 1;
  size_t dot = Path.rfind(u'.');
  // A dot in a folder name starts no extension: in "a.b/c" the dot at 1 lies before the name at 4.
  if (dot != String::npos && dot < nameStart) dot = String::npos;
  switch (Position) {
    case msFileNameExt: return Path.substr(nameStart);
    case msPathName: return dot == String::npos ? Path : Path.substr(0, dot);
    case msFileName: return dot == String::npos ? Path.substr(nameStart) : Path.substr(nameStart, dot - nameStart);
    case msFolderPath: return Path.substr(0, nameStart);
    case msFolderName: {
      if (last == String::npos) return String();
      size_t prev = String::npos;
      for (size_t i = last; i-- > 0;)
        if (IsSeparator(Path[i])) {
          prev = i;
          break;
        }
      const size_t from = prev == String::npos ? 0 : prev + 1;
      return Path.substr(from, last - from);
    }
    default: return Path;
  }
}

// Each round erases a prefix, finds the nearest suffix and replaces everything from the prefix's
// place to the suffix's end. "<%MainImg2.Width%>" shrinks to "2.Width%>", the suffix is found at
// 1, "2" is the number and units 0 to 9 are replaced.
void TMTParser::ReplaceMainImg(String& Text) {
  size_t from = 0;
  for (;;) {
    const size_t at = FindIgnoreCase(Text, kMainImg, from);
    if (at == String::npos) return;
    Text.erase(at, kMainImgLength);
    // The suffix that starts first, the earlier one on a tie.
    size_t best = String::npos;
    int32_t position = -1;
    for (size_t i = at; i < Text.size() && position < 0; ++i)
      for (int32_t k = 0; k < msCount; ++k) {
        const String& suffix = Suffixes_[static_cast<size_t>(k)];
        if (MatchesAt(Text, i, suffix)) {
          best = i;
          position = k;
          break;
        }
      }
    // No suffix from here on: no later prefix can have one either, so only
    // the prefixes go.
    if (position < 0) {
      for (size_t p = FindIgnoreCase(Text, kMainImg, at); p != String::npos; p = FindIgnoreCase(Text, kMainImg, p))
        Text.erase(p, kMainImgLength);
      return;
    }
    int32_t number = -1;
    // Text that is no number counts as none written, whatever the failed conversion left in the
    // variable.
    if (best > at && !TryStrToInt(Text.substr(at, best - at), number)) number = -1;
    String value;
    // These forms are cut from the full path here, so the handler is asked only for the path
    // itself.
    if (position >= msFileNameExt && position <= msFolderName)
      value = DerivePathPart(Ask(Suffixes_[msPathNameExt], number), position);
    else
      value = Ask(Suffixes_[static_cast<size_t>(position)], number);
    // Both macros receive the whole "date time" value and split it at the first space. Without a
    // space the date keeps everything and the time is empty.
    if (position == msExifDate || position == msExifTime) {
      const size_t space = value.find(u' ');
      if (position == msExifDate)
        value = value.substr(0, space);
      else
        value = space == String::npos ? String() : value.substr(space + 1);
    }
    const size_t end = best + Suffixes_[static_cast<size_t>(position)].size();
    Text.replace(at, end - at, value);
    from = at + value.size();
  }
}

uint16_t TMacroImageFacts::IptcDataset(const String& Suffix, bool& Repeating) {
  Repeating = false;
  for (const TIptcSuffix& s : kIptcSuffixes)
    if (SameText(Suffix, kSuffixes[s.Position])) {
      Repeating = s.Repeating;
      return s.Dataset;
    }
  return 0;
}

// The date is prepared first because it answers any suffix without a dataset. A suffix with a
// dataset that the file lacks gives an empty text, not the date.
String TMacroImageFacts::GetValue(const String& Suffix, TStream* Stream) {
  if (!Stream) return String();
  Exif.LoadFromStream(Stream);
  ReadIptc(Stream);
  String value = Exif.DateTimeOriginal;
  if (value.empty()) value = Exif.DateTimeDigitized;
  if (value.empty()) value = Exif.DateTime;
  if (SameText(Suffix, kSuffixes[TMTParser::msExifComment])) return Trim(Exif.UserComment);
  if (SameText(Suffix, kSuffixes[TMTParser::msExifDescription])) return Trim(Exif.ImageDescription);
  bool repeating = false;
  const uint16_t dataset = IptcDataset(Suffix, repeating);
  if (dataset == 0) return value;
  const std::string* bytes = Iptc.Find(2, dataset);
  if (!bytes) return String();
  const String text = DecodeIptcText(*bytes);
  return repeating ? text : Trim(text);
}

// The readers outlive one image, so old data and the old error are cleared before anything can
// return early.
void TMacroImageFacts::ReadIptc(TStream* Stream) {
  Iptc.Clear();
  IptcError.clear();
  const std::string header = ReadJpegHeaderBytes(Stream);
  if (header.empty()) return;
  std::string error;
  if (!HostReadJpegIptc(reinterpret_cast<const uint8_t*>(header.data()), header.size(), Iptc, error)) {
    Iptc.Clear();
    IptcError = Utf8ToUnicode(error);
  }
}

// Main-image macros arrive as the bare suffix. The derived file name forms have no branch, since
// the parser makes them from the path.
void AnswerTextMacro(TMacroSlideSource& Source, TMacroImageFacts& Facts, const String& Macro, int32_t Number,
                     String& Value) {
  Value.clear();
  if (Macro == u"<%SlideIndex%>") {
    // The index counts from 0 and the text from 1; widening first keeps the addition from
    // overflowing.
    Value = Utf8ToUnicode(std::to_string(static_cast<int64_t>(Source.SlideIndex()) + 1));
    return;
  }
  if (Macro == u"<%SlidesCount%>") {
    Value = Utf8ToUnicode(std::to_string(Source.SlidesCount()));
    return;
  }
  TMacroMainImage image;
  if (!Source.FindMainImage(Number, image)) return;
  if (SameText(Macro, kSuffixes[TMTParser::msPathNameExt])) {
    Value = image.FileName;
  } else if (SameText(Macro, kSuffixes[TMTParser::msWidth])) {
    Value = Utf8ToUnicode(std::to_string(image.Width));
  } else if (SameText(Macro, kSuffixes[TMTParser::msHeight])) {
    Value = Utf8ToUnicode(std::to_string(image.Height));
  } else if (image.IsImage) {
    // OpenStream hands over a new stream, and adopting it releases it when this block ends.
    TRefPtr<TStream> stream = TRefPtr<TStream>::Adopt(Source.OpenStream(image.FileName));
    if (stream) Value = Facts.GetValue(Macro, stream.get());
  }
}

std::string ReadJpegHeaderBytes(TStream* Stream, int64_t MaxBytes) {
  std::string bytes;
  if (!Stream) return bytes;
  try {
    const int64_t size = Stream->GetSize();
    const int64_t limit = std::min(size, MaxBytes);
    Stream->SetPosition(0);
    // Appends n bytes read at the end of what we have; false when the stream
    // or the limit ends first.
    auto take = [&](int64_t n) {
      if (n < 0 || static_cast<int64_t>(bytes.size()) + n > limit) return false;
      const size_t old = bytes.size();
      bytes.resize(old + static_cast<size_t>(n));
      const auto want = static_cast<int32_t>(n);
      // A short read takes back the growth, so a segment cut off by the stream's end leaves no
      // padding behind.
      if (Stream->ReadData(bytes.data(), static_cast<int32_t>(bytes.size()), static_cast<int32_t>(old), want) != want) {
        bytes.resize(old);
        return false;
      }
      return true;
    };
    if (!take(2) || static_cast<uint8_t>(bytes[0]) != 0xFF || static_cast<uint8_t>(bytes[1]) != 0xD8) return {};
    for (;;) {
      if (!take(2)) break;
      if (static_cast<uint8_t>(bytes[bytes.size() - 2]) != 0xFF) break;
      auto marker = static_cast<uint8_t>(bytes.back());
      while (marker == 0xFF) {  // fill bytes before a marker
        if (!take(1)) return bytes;
        marker = static_cast<uint8_t>(bytes.back());
      }
      if (marker == 0xD9) break;
      if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
      const size_t lengthAt = bytes.size();
      if (!take(2)) break;
      // The length is big-endian and counts its own two bytes: 00 10 means 16, so 14 more are
      // taken. A value below 2 cannot be valid and ends the walk.
      const int64_t length =
          (static_cast<uint8_t>(bytes[lengthAt]) << 8) | static_cast<uint8_t>(bytes[lengthAt + 1]);
      if (length < 2 || !take(length - 2)) break;
      if (marker == 0xDA) break;  // the first scan's header ends the metadata
    }
  } catch (const std::exception& e) {
    // A failing source: metadata readers get what was read so far.
    GetDebugLog()->Add(u"iptc: " + Utf8ToUnicode(e.what()));
  }
  return bytes;
}
