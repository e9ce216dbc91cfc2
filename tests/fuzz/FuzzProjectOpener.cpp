// libFuzzer target: a project file of any generation opened as the encoder
// opens it, in one open: the generation marker picks the converters, every
// step of the older generations runs, the result is parsed, the music items
// get their GUIDs and the effects are brought in line with the effect stores
// (or only the slides' effects updated). The first byte picks the services
// answer and the effect synchronisation; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/FuzzProjects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool ready = fuzz::SetUpProjectOpening();
  (void)ready;
  if (Size < 1) return 0;
  const std::string file = fuzz::Bytes(Data + 1, Size - 1);
  if (fuzz::DeclaresHugeSlide(file)) return 0;
  fuzz::WriteScratchFile("p.kiv", file);
  fuzz::ForgetUserEffectStore();
  fuzz::OpenProject(fuzz::ProjectFolder() + "p.kiv", Data[0] & 1, Data[0] & 2);
  return 0;
}
