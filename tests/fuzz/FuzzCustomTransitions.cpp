// libFuzzer target: a custom-transition file found beside an older project.
// The input is the transition file (itself a project of its generation),
// written beside one of a few fixed older projects that name it under a
// folder that does not exist here, globally and for a slide; the project is
// then opened in full, so the file is imported into an effect section,
// converted with the project's later steps and synchronised with the
// effect stores. The first byte picks the project.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/FuzzProjects.h"

namespace {

// Generation 21: custom entries in [main], a slide whose transition is the
// second of them; generation 23: the same after the transition blocks were
// made; and an effect source project, whose first slide becomes the effect.
const char* const kProjects[] = {
    "[main]\r\nMinorVersion=21\r\nopt_fx_enable=1\r\nopt_fx_custom_count=2\r\nopt_fx_custom0=C:\\fx\\fx.kiv\r\n"
    "opt_fx_custom1=D:\\other\\fx.kiv\r\nopt_synchpos1=3000\r\nopt_synchpos2=6000\r\n[Slide1]\r\nPers_Effect=1\r\n"
    "Effect_Class=18\r\nEffect_Type=1\r\nCustomEffBg=1\r\n[Slide2]\r\nPers_Effect=1\r\nEffect_Class=18\r\n"
    "Effect_Type=0\r\n",
    "[main]\r\nMinorVersion=23\r\nobject TheEffect:AnEffect\r\n custom_count=1\r\n custom0=1,C:\\fx\\fx.kiv\r\nend\r\n"
    "opt_synchpos1=3000\r\n[Slide1]\r\nobject TheEffect:AnEffect\r\n EffectClass=custom\r\n"
    "EffectParams=E:\\fx.kiv\r\nend\r\n",
    "[main]\r\nMinorVersion=21\r\nopt_fx_custom_count=1\r\nopt_fx_custom0=fx.kiv\r\nopt_synchpos1=2000\r\n"
    "[Slide1]\r\nPers_Effect=1\r\nEffect_Class=18\r\nEffect_Type=0\r\n",
};
constexpr size_t kProjectCount = sizeof kProjects / sizeof kProjects[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool ready = fuzz::SetUpProjectOpening();
  (void)ready;
  if (Size < 1) return 0;
  const std::string effect = fuzz::Bytes(Data + 1, Size - 1);
  if (fuzz::DeclaresHugeSlide(effect)) return 0;
  fuzz::WriteScratchFile("fx.kiv", effect);
  fuzz::WriteScratchFile("p.kiv", kProjects[Data[0] % kProjectCount]);
  fuzz::ForgetUserEffectStore();
  fuzz::OpenProject(fuzz::ProjectFolder() + "p.kiv", Data[0] & 8, Data[0] & 16);
  return 0;
}
