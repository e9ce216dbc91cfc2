/*
 * Reads and checks the "|"-separated text that describes an encoding run, and builds the video
 * option line from its quality settings. The text is walked from left to right and each piece is
 * stored by its position; whole numbers pass through one strict parser, with a default for pieces
 * it rejects. The order of storing matters: the output kind decides how the page size is kept, and
 * the project name must be known before a frame rate can be looked up in that project. The
 * splitting, joining and number helpers are also open to other callers.
 */
#include "export/form/EncoderParams.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/base/zqTypes.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "export/seams/ExportSeams.h"
#include "media/tqVideoSource.h"

namespace {

// A project document is a small text; anything larger, or anything that is
// not a regular file (a FIFO or a device would block or never end), is not
// opened while parsing.
constexpr int64_t MaxProjectFileBytes = 64ll << 20;

bool IsReadableProjectFile(const String& fileName) {
  if (fileName.empty()) return false;
  struct stat st {};
  if (stat(UnicodeToUtf8(fileName).c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_size <= MaxProjectFileBytes;
}

// A field that is present but is not an integer gets def, not the target's earlier value. Only a
// field absent from the string leaves its target alone.
void StoreInt(const String& field, int32_t def, int32_t& target) {
  int32_t v = 0;
  target = ParseParamInt(field, v) ? v : def;
}

// Gives the next even number for an odd one: 853 becomes 854, and -3 becomes -2.
int32_t RaiseOdd(int32_t v) {
  // An odd INT32_MAX stays odd rather than overflowing.
  return (v & 1) && v < INT32_MAX ? v + 1 : v;
}

}  // namespace

// Writes value only on success, so a caller's preset default survives a failed parse.
bool ParseParamInt(const String& text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // An empty text, blanks alone or a sign alone end here, as no digit follows.
  if (i >= text.size()) return false;
  // Held in 64 bits so that 2147483648 fits: it is the magnitude of INT32_MIN and is turned down
  // at the end when no minus came before it. Leaving the loop once v passes that limit keeps a
  // long row of digits from overflowing.
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c - u'0');
    if (v > static_cast<int64_t>(INT32_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// Empty pieces are kept, so "a||b" gives three fields and a trailing separator adds an empty last
// one. Positions therefore stay fixed, and JoinParamFields with the same separator gives the text
// back.
std::vector<String> SplitParamFields(const String& text, char16_t separator) {
  std::vector<String> fields;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    fields.push_back(text.substr(start, at == String::npos ? String::npos : at - start));
    if (at == String::npos) break;
    start = at + 1;
  }
  return fields;
}

String JoinParamFields(const std::vector<String>& fields, char16_t separator) {
  String s;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) s += separator;
    s += fields[i];
  }
  return s;
}

std::vector<String> SplitParamList(const String& text) {
  // Needed because SplitParamFields would return one empty name here.
  if (text.empty()) return {};
  return SplitParamFields(text, u'?');
}

// Both results are zeroed first, so each early return reports "no rate".
void ProjectVideoRate(const String& projectFile, int32_t& numerator, int32_t& denominator) {
  numerator = 0;
  denominator = 0;
  if (!IsReadableProjectFile(projectFile)) return;
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  if (!doc->LoadFromFile(projectFile)) return;
  const String video = ProjectFirstVideoFileName(doc.get());
  if (video.empty()) return;
  TVideoParams params;
  GetVideoFileParams(params, video);
  // A file that gives no rate leaves both at 0 (the default record's 1/1
  // would read as one frame a second).
  if (!(params.FrameRate > 0) || params.RateNumerator <= 0 || params.RateDenominator <= 0) return;
  numerator = params.RateNumerator;
  denominator = params.RateDenominator;
}

void ParseEncoderParams(const String& text, TEncoderParams& p) {
  // The added bar closes the last field, so the loop needs no special case for it. An empty text
  // still stores field 0, as an empty list.
  const String s = text + u"|";
  int32_t field = 0;
  size_t start = 0;
  while (field < EncoderParamFieldCount) {
    const size_t bar = s.find(u'|', start);
    if (bar == String::npos) break;
    const String f = s.substr(start, bar - start);
    start = bar + 1;
    switch (field) {
      case 0: p.ProjectFiles = f; break;
      case 1: StoreInt(f, 0, p.OutputKind); break;
      case 2: p.OutputFiles = f; break;
      // OutputKind was stored two fields earlier. Kind 3 keeps the text as written and leaves
      // PageWidth unchanged; other kinds need a number. Field 4 works the same way.
      case 3:
        if (p.OutputKind == 3) p.PageWidthText = f;
        else StoreInt(f, 854, p.PageWidth);
        break;
      case 4:
        if (p.OutputKind == 3) p.PageHeightText = f;
        else StoreInt(f, 480, p.PageHeight);
        break;
      case 5: case 6: case 7: case 8: p.Reserved[field - 5] = f; break;
      // Rounded up after the default is applied, so 1279 is stored as 1280.
      case 9: StoreInt(f, 1920, p.FrameWidth); p.FrameWidth = RaiseOdd(p.FrameWidth); break;
      case 10: StoreInt(f, 1080, p.FrameHeight); p.FrameHeight = RaiseOdd(p.FrameHeight); break;
      case 11: p.AudioCodec = f; break;
      case 12: p.VideoCodec = f; break;
      case 13: StoreInt(f, 1300, p.VideoRate); break;
      case 14:
      // Each of the two fields falls back by itself, so "auto" in both reads the project twice.
      // ProjectFiles is already set, being field 0.
      case 15: {
        int32_t v = 0;
        if (ParseParamInt(f, v)) {
          (field == 14 ? p.RateNumerator : p.RateDenominator) = v;
        } else {
          int32_t num = 0, den = 0;
          ProjectVideoRate(p.ProjectFiles, num, den);
          (field == 14 ? p.RateNumerator : p.RateDenominator) = field == 14 ? num : den;
        }
        break;
      }
      case 16: StoreInt(f, 256, p.AudioBitRate); break;
      case 17: StoreInt(f, 44100, p.AudioSampleRate); break;
      case 18: StoreInt(f, 10, p.LengthLimit); break;
      case 19: StoreInt(f, 0, p.Flags); break;
      case 20: p.QualityTemplate = f; break;
      case 21: p.VideoOptions = f; break;
      case 22: p.CaptionNote = f; break;
      default: break;
    }
    ++field;
  }
}

bool CheckEncoderParams(const String& text, String& error) {
  // Fields are one more than the bars: 22 bars make 23 fields and pass, 23 bars fail.
  const int64_t fields = std::count(text.begin(), text.end(), u'|') + 1;
  if (fields <= EncoderParamFieldCount) {
    error.clear();
    return true;
  }
  error = u"The encoder parameter string has " + IntToStr(static_cast<int32_t>(std::min<int64_t>(fields, INT32_MAX))) +
          u" fields instead of " + IntToStr(EncoderParamFieldCount) +
          u"; a file name holding \"|\" would shift the codec and option fields.";
  return false;
}

String QualityValueText(int32_t rate) { return FloatToStrTrimmed(rate * 0.1, 1); }

String ApplyQualityTemplate(const String& qualityTemplate, const String& value) {
  static const String placeholder = u"%quality%";
  // The blank is added before the search, so it leads the result on every path: "-cq %quality%"
  // with "23.5" gives " -cq 23.5".
  String result = u" " + qualityTemplate;
  if (result.find(placeholder) == String::npos) return result + u" " + value;
  // Searching again from the start after each replacement ends only while a
  // replacement removes "%" signs; a value with two or more of them is put
  // in one pass from left to right instead.
  if (std::count(value.begin(), value.end(), u'%') < 2) {
    for (size_t at = result.find(placeholder); at != String::npos; at = result.find(placeholder))
      result.replace(at, placeholder.size(), value);
    return result;
  }
  // The search resumes behind the inserted value, so a placeholder inside the value itself is not
  // replaced again.
  for (size_t at = result.find(placeholder); at != String::npos; at = result.find(placeholder, at + value.size()))
    result.replace(at, placeholder.size(), value);
  return result;
}

// Lossless is tested first and wins when both flags are set. In quality mode, rate 235 with "-cq
// %quality%" and "-preset fast" gives " -cq 23.5 -preset fast". With neither flag the rate plays
// no part in the line.
String BuildVideoOptionLine(int32_t flags, int32_t rate, const String& qualityTemplate, const String& videoOptions) {
  if (flags & epLossless) return u"-crf 0 " + videoOptions;
  if (flags & epQualityMode) return ApplyQualityTemplate(qualityTemplate, QualityValueText(rate)) + u" " + videoOptions;
  return videoOptions;
}
