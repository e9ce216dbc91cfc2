// The encoder parameter string: one line of "|"-separated fields that carries
// every setting of one encoding run (or of a batch of runs) from the options
// panel to the progress form, which hands most of them to the encoder. Also
// the video option line that the quality fields make.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"

// Flags of field 19.
enum : int32_t {
  epColorCorrection = 1,
  epFill = 2,
  epLineAveraging = 4,
  epFieldOrder = 8,
  epInterlaced = 16,
  epLossless = 32,
  epQualityMode = 64,
  epOption128 = 128,
  epOption256 = 256,
  epOption512 = 512,
  epNoHardware = 1024,
};

// Number of fields read; later ones are ignored.
constexpr int32_t EncoderParamFieldCount = 23;

// The parsed fields. A field missing from a short string keeps the value it
// had before parsing (0 or empty for a fresh record).
struct TEncoderParams {
  String ProjectFiles;  // 0, a "?" list
  int32_t OutputKind = 0;  // 1
  String OutputFiles;  // 2, a "?" list
  int32_t PageWidth = 0;  // 3 (kinds other than 3)
  int32_t PageHeight = 0;  // 4
  String PageWidthText;  // 3 (kind 3)
  String PageHeightText;  // 4
  String Reserved[4];  // 5..8
  int32_t FrameWidth = 0;  // 9, even
  int32_t FrameHeight = 0;  // 10, even
  String AudioCodec;  // 11
  String VideoCodec;  // 12
  int32_t VideoRate = 0;  // 13: kbit/s, or quality x 10 in quality mode
  int32_t RateNumerator = 0;  // 14
  int32_t RateDenominator = 0;  // 15
  int32_t AudioBitRate = 0;  // 16, kbit/s
  int32_t AudioSampleRate = 0;  // 17, Hz
  int32_t LengthLimit = 0;  // 18, seconds; 0 or less: whole project
  int32_t Flags = 0;  // 19
  String QualityTemplate;  // 20
  String VideoOptions;  // 21
  String CaptionNote;  // 22
};

// Stores the fields of the string into params; never fails. A frame-rate
// field that is not an integer (such as "auto") takes the rate of the first
// video of the project named by field 0, or 0 when there is none.
void ParseEncoderParams(const String& text, TEncoderParams& params);

// Whether a stored string can be run: false, with what is wrong in error,
// for a string of more than 23 fields (a name holding "|" shifts every field
// after it, so the codec and option fields would take file-name pieces).
// Shorter strings are valid: their missing fields keep earlier values.
bool CheckEncoderParams(const String& text, String& error);

// A decimal 32-bit integer: leading blanks and one sign allowed, nothing
// after the digits. False for anything else.
bool ParseParamInt(const String& text, int32_t& value);
// The text cut at every separator (an empty text is one empty field), and
// fields joined with one: the parameter string's fields at "|", its lists
// at "?".
std::vector<String> SplitParamFields(const String& text, char16_t separator = u'|');
String JoinParamFields(const std::vector<String>& fields, char16_t separator = u'|');
// Splits a "?" list (a single name is a list of one; empty gives none).
std::vector<String> SplitParamList(const String& text);
// The rate of the first video of the project file, (0, 0) when there is none.
void ProjectVideoRate(const String& projectFile, int32_t& numerator, int32_t& denominator);

// rate / 10 with at most one decimal: 230 gives "23", 235 "23.5".
String QualityValueText(int32_t rate);
// " " + template, with every "%quality%" replaced by the value, or the value
// appended after a blank when the template has none.
String ApplyQualityTemplate(const String& qualityTemplate, const String& value);
// The option line handed to the video encoder for these flags.
String BuildVideoOptionLine(int32_t flags, int32_t rate, const String& qualityTemplate, const String& videoOptions);
