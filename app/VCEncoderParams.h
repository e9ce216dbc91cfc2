// The encoder options' stored choices and the encoder parameter string they
// make: the choices record (section "EncoderOptions_HD" of
// "EncoderSettings.ini", each missing key falling back to the active
// encoder settings file), the string of one conversion made from it, and
// the patch that puts a run's project, output and frame size into a stored
// string. The string is read by ParseEncoderParams (export/form).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/base/SysObj.h"

class TIniFile;

// The stored choices of the encoder options. Index fields hold positions in
// their lists (-1: the text is not in the list).
struct TEncoderOptionsValues {
  String PreviewLen;
  int32_t PresetIndex = 0;
  int32_t QualityIdx = 0;   // 0 high, 1 normal, 2 low
  int32_t FPSIdx = 0;       // 0 "Auto", then the "FPS" entries
  int32_t LowCompIdx = 0;   // 0 normal codec, 1 low compression
  int32_t MotionBlurIdx = 0;
  bool MotionBlur = false;
  bool HWAcc = false;
  bool PanScan = true;
  bool SizeLock = true;
  int32_t FPSCustIdx = 0;
  int32_t ModeIdx = 0;      // 0 quality, 1 bit rate
  String Quality;
  String VidRate;
  bool LossLess = false;
  bool FastDec = false;
  String MotionBlurFreq;
  String MotionBlurDecay;
  String AudRate;
  String SampleRate;
  bool ShowCustom = false;
  String Width;
  String Height;
  int32_t FormatIdx = 0;    // 0 H.264, 1 AV1
};

extern const char16_t* const EncoderOptionsSection;  // "EncoderOptions_HD"

// Reads the choices from the settings document (may be null: all defaults).
// The format is read first; a missing or unusable key then takes its
// default from the active file (AV1 or HD) as the options do; the frame-rate
// lists are those of the HD file.
TEncoderOptionsValues LoadEncoderOptions(const TIniFile* settings, const TIniFile* hdFile, const TIniFile* av1File);
// Writes every choice into the settings document's section, in the order
// the options keep them ("SampleRate" only while the format is not AV1).
void StoreEncoderOptions(TIniFile* settings, const TEncoderOptionsValues& values);

// A hardware encoder test: whether the codec opens for this setting.
struct THardwareTestRequest {
  String ProjectFile, VideoCodec, AudioCodec, Options, QualityPrefix, Ext;
  int32_t Width = 0, Height = 0, Value = 0, Num = 0, Den = 0, AudioRate = 0, SampleRate = 0, Flags = 0;
};
using THardwareTest = std::function<bool(const THardwareTestRequest&)>;
// Opens the codecs through the encoder without encoding, with the test file
// in a new work folder of this process.
bool RunHardwareTest(const THardwareTestRequest& request);

struct TEncoderParamsInput {
  TEncoderOptionsValues Options;
  const TIniFile* HdFile = nullptr;
  const TIniFile* Av1File = nullptr;
  String ProjectFile;      // the conversion project on disk (field 0)
  String OutputName;       // the output edit's text
  bool FolderMode = false; // one output per source: field 2 is a folder
  String WorkPath;         // a name containing it is a placeholder
  String DefaultOutputFolder;
  bool FastDecodingAllowed = true;
  bool MotionBlurAllowed = true;
  // The graphics vendor's prefix; detected from the adapter when not given.
  std::optional<String> VendorPrefix;
  THardwareTest HardwareTest = RunHardwareTest;
};

// The output name the string gets: the requested name when usable (its
// folder exists and it does not lie in the work path; a file name then
// gets the active file's "Ext"), else a free default name made from the
// project's "projectname" in the default output folder.
String ResolveEncoderOutputName(const TEncoderParamsInput& input, const TIniFile* settings);

// The parameter string of one conversion (23 fields). Writes the motion
// blur keys into the project file.
String MakeEncoderParams(const TEncoderParamsInput& input);

// Puts the project file, the output file and the frame size into fields 0,
// 2, 9 and 10 and the size part of field 22; every other field keeps its
// text, and a string too short for a field is left so there.
void PatchEncoderParams(String& params, const String& projectFile, const String& outputFile, int32_t width,
                        int32_t height);
