/*
 * Computes the values that the encoder options need from a settings document, a frame size and a
 * frame rate. Quality levels are looked up as percentages, and a percentage then becomes either an
 * estimated bit rate or a point on the encoder's quality range. The remaining helpers turn frame
 * rates and resolution texts into number pairs and choose output names, looking at the disk for
 * existing folders and files.
 */
#include "export/form/QualityPresets.h"

#include <cmath>

#include "core/base/zqTypes.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqFileUtilsEx.h"
#include "documents/ini/tqIni.h"
#include "export/form/EncoderParams.h"
#include "export/seams/ExportSeams.h"

namespace {

// Without a settings document the default stands in, so the lookups below accept a null one.
int32_t ReadMain(const TIniFile* settings, const String& key, int32_t def) {
  return settings ? TIniFile::ReadInteger(settings, u"main", key, def) : def;
}

String ReadMainText(const TIniFile* settings, const String& key) {
  return settings ? TIniFile::ReadString(settings, u"main", key, String()) : String();
}

String WithExt(const String& base, const String& ext) { return ext.empty() ? base : base + u"." + ext; }

}  // namespace

String GpuVendorPrefixOfKind(int32_t kind) {
  switch (kind) {
    case 0: return u"Intel_";
    case 1: return u"NVidia_";
    case 2: return u"AMD_";
    default: return String();
  }
}

String GetGpuVendorPrefix() { return GpuVendorPrefixOfKind(GetGpuVendorKind()); }

int32_t GetVideoQualityPercent(const TIniFile* s, int32_t level) {
  if (level == 0) return ReadMain(s, u"QualityVidHigh", 100);
  if (level == 1) return ReadMain(s, u"QualityVidMedium", 71);
  return ReadMain(s, u"QualityVidLow", 43);
}

int32_t GetAudioBitrate(const TIniFile* s, int32_t level) {
  if (level == 0) return ReadMain(s, u"QualityAudHigh", 256);
  if (level == 1) return ReadMain(s, u"QualityAudMedium", 192);
  return ReadMain(s, u"QualityAudLow", 128);
}

int32_t GetMotionBlurFrames(const TIniFile* s, int32_t level) {
  return level == 2 ? ReadMain(s, u"MotionBlurFreqHigh", 30) : ReadMain(s, u"MotionBlurFreqNorm", 10);
}

int32_t GetMotionBlurFade(const TIniFile* s, int32_t level) {
  return level == 2 ? ReadMain(s, u"MotionBlurDecayHigh", 30) : ReadMain(s, u"MotionBlurDecayNorm", 10);
}

// The factor is linear in two pieces that meet at 50 percent: 2000 at 0, 6000 at 50 and 12000 at
// 100. For 71 percent at 1280x720 and 30 fps it is 8520, and the result is 9984.
int32_t EstimateBitrate(double percent, int32_t width, int32_t height, double fps) {
  const double factor = percent < 50 ? 2000 + percent / 50 * 4000 : 6000 + (percent - 50) / 50 * 6000;
  const double kbps = static_cast<double>(width) * height * fps * factor / 23592960.0;
  // Converting a double outside the 32-bit range, or one that is not a number, is undefined, so
  // such results become 0.
  if (!std::isfinite(kbps) || kbps >= 2147483647.0 || kbps <= -2147483648.0) return 0;
  return static_cast<int32_t>(std::nearbyint(kbps));
}

// Moves from the first end of the range to the second as percent goes from 0 to 100, in tenths.
// With the ends 34 and 20, 71 percent gives 340 - 99 = 241, meaning quality 24.1. The AVI branch
// returns before flags is touched.
int32_t GetQualityValue(const TIniFile* settings, bool aviKind, const String& prefix, int32_t percent, int32_t width,
                        int32_t height, double fps, int32_t& flags) {
  if (aviKind) return EstimateBitrate(percent, width, height, fps);
  flags |= epQualityMode;
  const String range = ReadMainText(settings, prefix + u"QualityRange");
  const std::vector<String> parts = SplitParamFields(range, u',');
  int32_t first = 34, second = 20;
  // Each end falls back separately: "30" alone gives 30 and 20, and an empty range gives 34 and
  // 20.
  if (!range.empty() && !parts.empty() && !ParseParamInt(parts[0], first)) first = 34;
  if (parts.size() < 2 || !ParseParamInt(parts[1], second)) second = 20;
  const double step = static_cast<double>(percent) * (static_cast<double>(second) - first) * 0.1;
  return static_cast<int32_t>(static_cast<int64_t>(first) * 10 + static_cast<int64_t>(std::trunc(step)));
}

// The three whole rates become their 1001-based forms, so 24 gives 24000/1001. Others keep two
// decimals: 25 gives 2500/100 and 29.97 gives 2997/100. The comparison is exact, so 23.976 gives
// 2398/100.
void FrameRateToRatio(double fps, int32_t& numerator, int32_t& denominator) {
  if (fps == 24 || fps == 30 || fps == 60) {
    numerator = static_cast<int32_t>(fps) * 1000;
    denominator = 1001;
    return;
  }
  numerator = static_cast<int32_t>(std::nearbyint(fps * 100));
  denominator = 100;
}

// A text without "x", such as "Auto", goes whole into widthText with an empty height;
// ParseResolution then turns the pair into 1920 and 1080.
void SplitResolutionText(const String& text, String& widthText, String& heightText) {
  const size_t blank = text.find(u' ');
  const String part = blank == String::npos ? text : text.substr(0, blank);
  const size_t x = part.find(u'x');
  if (x == String::npos) {
    widthText = part;
    heightText.clear();
    return;
  }
  widthText = part.substr(0, x);
  heightText = part.substr(x + 1);
}

void ParseResolution(const String& widthText, const String& heightText, int32_t& width, int32_t& height) {
  if (!ParseParamInt(widthText, width)) width = 1920;
  if (!ParseParamInt(heightText, height)) height = 1080;
}

// outputPath is changed only when the result is true.
bool ApplyOutputExt(const TIniFile* settings, const String& sourceFolder, String& outputPath) {
  const String folder = ExtractFilePath(outputPath, true);
  if (folder.empty() || !DirectoryExists(folder)) return false;
  // An empty sourceFolder must skip the search, since an empty text is found in any path.
  if (!sourceFolder.empty() && outputPath.find(sourceFolder) != String::npos) return false;
  outputPath = ChangeFileExt(outputPath, ReadMainText(settings, u"Ext"));
  return true;
}

String MakeConvertedFileName(const String& outputFolder, const String& sourceFile, const String& excludedFolder,
                             const TIniFile* settings, bool convertedStyle) {
  const String ext = ReadMainText(settings, u"Ext");
  const String sourceName = ChangeFileExt(ExtractFileName(sourceFile), String());
  String base;
  if (!outputFolder.empty() && DirectoryExists(outputFolder) &&
      (excludedFolder.empty() || outputFolder.find(excludedFolder) == String::npos)) {
    // The folder is joined as it stands, so outputFolder has to end with its own delimiter.
    base = outputFolder + sourceName;
  } else if (ExtractFilePath(sourceFile, true) == GetTempFolder(true)) {
    base = GetMediaFolder(3, true) + sourceName;
  } else {
    base = ChangeFileExt(sourceFile, String());
  }
  if (convertedStyle) base += u".converted";
  String name = WithExt(base, ext);
  // The number goes before the extension: "clip.converted.mp4" is followed by "clip.converted
  // (2).mp4", then "(3)".
  for (int32_t n = 2; FileExists(name) && n < 1000000; ++n) name = WithExt(base + u" (" + IntToStr(n) + u")", ext);
  return name;
}
