/*
 * Chains conversion steps until a project text reaches the requested generation, and parses the
 * result. ConvertToVersion asks KivConverterFactoryHook for a converter, runs it into memory and
 * asks again with the output. The converter it returns still has its own step to run, which
 * LoadConvertedProject does. Without a hook there is no converter and the result is nullptr.
 */
#include "projects/tqKivConverter.h"

#include <vector>

#include "core/io/winFileAPI.h"
#include "core/io/zqFileStream.h"
#include "documents/ini/tqIni.h"

TKivConverterFactory KivConverterFactoryHook;

TStream* ConvertServicesOpenStream(const String& fileName) {
  return new TFileStream(fileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

// Markers 10 to 34 index the table, which must therefore keep 25 entries: 10 gives 500, 22 gives
// 889, 34 gives 1100.
int32_t KivGenerationVersion(int32_t m) {
  static const int32_t table[] = {500, 558, 559, 560, 570, 600, 650, 700, 750, 752, 799, 800,
                                  889, 890, 891, 892, 893, 894, 895, 896, 897, 898, 899, 900, 1100};
  if (m <= 0) return 0;
  if (m <= 9) return 448;
  if (m <= 34) return table[m - 10];
  return 1101;
}

TKivConverter* ConvertToVersion(TStream* source, int32_t requestedVersion, const String& fileName,
                                const TConverterServices& services) {
  if (!source || !KivConverterFactoryHook) return nullptr;
  TRefPtr<TKivConverter> current = TRefPtr<TKivConverter>::Adopt(KivConverterFactoryHook(source, fileName, services));
  TRefPtr<TKivConverter> accepted;
  // Intermediate texts: each accepted step reads the previous one's output.
  std::vector<TRefPtr<TStream>> texts;
  for (int32_t guard = 0; current && guard < 64; ++guard) {
    // A newer text ends the chain at once, whatever version was requested.
    if (dynamic_cast<TNewerVersionConverter*>(current.get())) return current.release();
    // A step that overshoots is dropped and the last accepted one stands; if the first step
    // overshoots, the result is nullptr.
    if (current->TargetVersion > requestedVersion) break;
    if (accepted && current->TargetVersion == accepted->TargetVersion) break;
    current->OpenStream = ConvertServicesOpenStream;
    // The texts list ends with this function, so a converter that reads an intermediate text needs
    // its own reference to it.
    if (!texts.empty() && current->Source == texts.back().get()) current->OwnedSource = texts.back();
    accepted = current;
    if (accepted->TargetVersion == requestedVersion) break;
    // A step that only copies its text would hand the factory the same
    // generation again, which makes no progress: stop without the copy.
    if (accepted->SourceVersion == accepted->TargetVersion) break;
    auto out = TRefPtr<TStream>::Adopt(new TMemoryStream());
    if (!accepted->Convert(out.get())) break;
    // The factory gets the text at its start, not where Convert stopped writing.
    out->SetPosition(0);
    texts.push_back(out);
    current = TRefPtr<TKivConverter>::Adopt(KivConverterFactoryHook(out.get(), fileName, services));
  }
  return accepted.release();
}

TIniFile* LoadConvertedProject(TKivConverter* converter) {
  if (!converter || !converter->Source) return nullptr;
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  bool ok = false;
  // Equal versions need no conversion, so the source is parsed directly. A TNewerVersionConverter
  // starts with equal versions and takes this path too.
  if (converter->TargetVersion == converter->SourceVersion) {
    converter->Source->SetPosition(0);
    ok = doc->LoadFromStream(converter->Source);
  } else {
    auto out = MakeRef<TMemoryStream>();
    if (converter->Convert(out.get())) {
      out->SetPosition(0);
      ok = doc->LoadFromStream(out.get());
    }
  }
  return ok ? doc.release() : nullptr;
}
