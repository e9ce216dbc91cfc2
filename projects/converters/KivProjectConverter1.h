// The converter of project files of older generations (1 to 33) into the
// current one, and the path and screen helpers its steps share.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "projects/tqKivConverter.h"

class TIniFile;
class TIniObject;

class TKivConverter1 : public TKivConverter {
 public:
  TKivConverter1(TStream* source, const String& fileName, int32_t sourceVersion);

  bool FullScreenFixedSize = false;
  String ButtonsFolder;
  String ModsFolder;
  String OldProjectFolder;
  // The frame size (W, H) of the conversion: the screen fitted to the
  // project's ratio for full-screen projects, else the stored size.
  int32_t FrameWidth = 0;
  int32_t FrameHeight = 0;
  // The document is an effect's source project (services kind 1 said "1").
  bool EffectSource = false;
  // Retiming of key points: the key points of the object being retimed and
  // the durations around the current slide, in ms.
  std::vector<TIniObject*> KeyPoints;
  int32_t InTransition = 0;
  int32_t OutTransition = 0;
  int32_t SlideDuration = 0;

  // Copies the text at the current generation; otherwise parses it once,
  // converts the document and writes it as UTF-8 with a byte-order mark.
  bool Convert(TStream* destination) override;
  // Runs the conversion steps on a parsed document.
  void ConvertDocument(TIniFile* document);
  TIniFile* Converted() const { return Converted_.get(); }

 protected:
  void Cleanup() override;

 private:
  TRefPtr<TIniFile> Converted_;
  bool Parsed_ = false;
};

// A file name of an older project moved with its project: relative to the
// old project folder it is taken relative to the project file's folder.
String RelocateFileName(const String& fileName, const String& projectFileName, const String& oldProjectFolder);
// Whether a file exists, as RelocateFileName asks it (names with "\";
// the default probe reads them as "/" paths). Tests install their own;
// returns the probe it replaced, nil restores the default.
using TRelocateProbe = std::function<bool(const String& name)>;
TRelocateProbe SetRelocateFileProbe(TRelocateProbe probe);
// Whether the converter may read the file: the probe's answer (by default
// an existing regular file; devices and pipes are never read).
bool ConverterFileExists(const String& name);
// The name in the form this system's file layer opens ("\" as "/").
String HostFileName(const String& name);
// RelocateFileName for a name that is written back: a file that was found
// in the form that opens here, a missing one as it was stored.
String RelocateStoredFileName(const String& fileName, const String& projectFileName, const String& oldProjectFolder);
// Every "/" and "\" becomes "\".
String NormalizePathSeparators(const String& text);
// The largest frame of the ratio (width / height) inside the screen.
void FitScreenToRatio(int32_t screenWidth, int32_t screenHeight, double ratio, int32_t& width, int32_t& height);

// Generation 26: the slide count and sync positions move from [main] to
// [Times]; obsolete [main] keys deleted.
void ConvertTimesSection(TIniFile* document);

// Registers the converter factory (keeping the previous one) and the
// project opener of the export pipeline; call once at start-up.
void RegisterKivProjectConverters();
