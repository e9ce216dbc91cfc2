// One conversion step of a project text from an older generation, the
// factory hook that picks the step for a text, and the chain that runs the
// steps until the text has the generation a caller asks for.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"

class TIniFile;

// Answers a converter's questions: kind 0 the buttons folder (with a
// trailing backslash), kind 1 "1" for an effect's source project, "0"
// otherwise; other kinds leave the answer as it was. Each open carries its
// own answers, so opens on several threads do not mix them.
using TConverterServices = std::function<void(int32_t kind, String& answer)>;
// Opens another file for reading; the caller owns the stream.
using TConverterOpenStream = std::function<TStream*(const String& fileName)>;

class TKivConverter : public TRefObject {
 public:
  // The source stays owned by the caller and must outlive the converter.
  TKivConverter(TStream* source, const String& fileName, int32_t sourceVersion)
      : Source(source), FileName(fileName), SourceVersion(sourceVersion), TargetVersion(sourceVersion) {}

  TStream* Source;
  String FileName;
  int32_t SourceVersion;
  int32_t TargetVersion;
  TConverterOpenStream OpenStream;
  TConverterServices Services;
  // Set by the chain when the source is an intermediate text of its own.
  TRefPtr<TStream> OwnedSource;

  // Writes the converted text into the destination.
  virtual bool Convert(TStream* destination) = 0;
};

// A text written by a newer program: nothing to convert.
class TNewerVersionConverter : public TKivConverter {
 public:
  TNewerVersionConverter(TStream* source, const String& fileName, int32_t version)
      : TKivConverter(source, fileName, version) {}
  bool Convert(TStream*) override { return false; }
};

// The chain's stream opener: an existing file, read-only, shared for reading.
TStream* ConvertServicesOpenStream(const String& fileName);

// The internal version of a generation marker (minorversion); 0 for 0 or
// less, 1101 above the current generation.
int32_t KivGenerationVersion(int32_t minorVersion);

// Factory: (source stream, file name, services) -> converter or nil. A
// factory keeps the previous hook and passes texts it does not know to it.
using TKivConverterFactory =
    std::function<TKivConverter*(TStream* source, const String& fileName, const TConverterServices& services)>;
extern TKivConverterFactory KivConverterFactoryHook;

// The converter to load with, or nil; the caller owns it. An intermediate
// text that it reads is held by its OwnedSource.
TKivConverter* ConvertToVersion(TStream* source, int32_t requestedVersion, const String& fileName,
                                const TConverterServices& services);
// The parsed document (caller owns it) or nil.
TIniFile* LoadConvertedProject(TKivConverter* converter);
