// The converter of project files of older generations (1 to 33) into the
// current one, and the path and screen helpers its steps share.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "projects/tqKivConverter.h"

class TIniFile;

class TKivConverter1 : public TKivConverter {
 public:
  TKivConverter1(TStream* source, const String& fileName, int32_t sourceVersion);

  bool FullScreenFixedSize = false;
  String ButtonsFolder;
  String ModsFolder;
  String OldProjectFolder;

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
// Every "/" and "\" becomes "\".
String NormalizePathSeparators(const String& text);
// The largest frame of the ratio (width / height) inside the screen.
void FitScreenToRatio(int32_t screenWidth, int32_t screenHeight, double ratio, int32_t& width, int32_t& height);

// Registers the converter factory (keeping the previous one) and the
// project opener of the export pipeline; call once at start-up.
void RegisterKivProjectConverters();
