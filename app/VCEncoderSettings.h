// The encoder settings files that come with the program: "encoder-hd.ini"
// (H.264) and "encoder-av1.ini" (AV1). They name the codecs and their
// FFmpeg options, fill the options' choice lists, give the numbers behind
// the quality and motion-blur levels and the defaults of the stored
// choices. Only read; keys are found without regard to case.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"

class TIniFile;

extern const char16_t* const EncoderSettingsHdName;   // "encoder-hd.ini"
extern const char16_t* const EncoderSettingsAv1Name;  // "encoder-av1.ini"

// The full name of the file of a format in a folder (with or without its
// trailing "/").
String EncoderSettingsFileName(const String& folder, bool av1);
// The file of a format, read from the folder; an empty document when it is
// missing or unreadable (every key then reads its default).
TRefPtr<TIniFile> LoadEncoderSettings(const String& folder, bool av1);

// A key of section "main", with the graphics vendor's prefix put before its
// name ("Intel_CodecV"); the default when the key is absent.
String ReadEncoderMain(const TIniFile* settings, const String& key, const String& def = String(),
                       const String& vendorPrefix = String());
// A key of section "Defaults" (the defaults of the stored choices).
String ReadEncoderDefault(const TIniFile* settings, const String& key, const String& def = String());
// A comma list of section "main" ("FPS", "AudRate", "SampleRate"): the
// entries with their blanks trimmed, empty entries left out.
std::vector<String> ReadEncoderList(const TIniFile* settings, const String& key);

// A frame-size preset: an object block of class "Preset" in section "main".
struct TEncoderSizePreset {
  String Name;      // the object's name; "Preset_" + Name is its label key
  String SizeText;  // "Sz", such as "1280x720 HD"
  int32_t Width = 1920;   // the size part of "Sz" (1920 x 1080 when not numbers)
  int32_t Height = 1080;
};
std::vector<TEncoderSizePreset> ReadEncoderSizePresets(const TIniFile* settings);
