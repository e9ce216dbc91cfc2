// What the encoder options panel computes for the parameter string: quality
// values and bit rates from the encoder settings file of an output kind
// (section "main"), frame-rate ratios, frame sizes from resolution texts,
// and output file names.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"

class TIniFile;

// "Intel_", "NVidia_", "AMD_" or empty, for a vendor kind and for the
// detected adapter.
String GpuVendorPrefixOfKind(int32_t kind);
String GetGpuVendorPrefix();

// Level 0 high, 1 medium, anything else low (motion blur: level 2 high).
int32_t GetVideoQualityPercent(const TIniFile* settings, int32_t level);
int32_t GetAudioBitrate(const TIniFile* settings, int32_t level);
int32_t GetMotionBlurFrames(const TIniFile* settings, int32_t level);
int32_t GetMotionBlurFade(const TIniFile* settings, int32_t level);

// The value of parameter field 13: a bit rate for the AVI kind, else a
// quality value times 10 (the quality-mode flag is then set in flags).
int32_t GetQualityValue(const TIniFile* settings, bool aviKind, const String& prefix, int32_t percent, int32_t width,
                        int32_t height, double fps, int32_t& flags);
// kbit/s for a quality percent at a size and frame rate.
int32_t EstimateBitrate(double percent, int32_t width, int32_t height, double fps);
void FrameRateToRatio(double fps, int32_t& numerator, int32_t& denominator);

// "1280x720 (HD)" gives "1280" and "720".
void SplitResolutionText(const String& text, String& widthText, String& heightText);
// 1920 and 1080 for texts that are not integers.
void ParseResolution(const String& widthText, const String& heightText, int32_t& width, int32_t& height);

// True when the output path may be used (its folder exists and does not lie
// in the source folder); it then gets the settings' "Ext".
bool ApplyOutputExt(const TIniFile* settings, const String& sourceFolder, String& outputPath);
// A free output name for a source file.
String MakeConvertedFileName(const String& outputFolder, const String& sourceFile, const String& excludedFolder,
                             const TIniFile* settings, bool convertedStyle);
