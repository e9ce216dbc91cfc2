// libFuzzer target: the transition, background, custom-transition, speed and
// colourisation steps of the older-generation converter. The text is a
// project document run through the steps in their table order; its first
// line is also used as a speed list and as a packed transition value of a
// fixed document, so that short inputs reach those field readers directly.
// Effect files are looked for beside a project in an empty scratch folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/zqTypes.h"
#include "documents/ini/tqIni.h"
#include "projects/converters/KivConvertSpeeds.h"
#include "projects/converters/KivConvertTransitions.h"
#include "projects/converters/KivProjectConverter1.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

TRefPtr<TIniFile> Parse(const std::string& text) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TRefPtr<TStringStream> stream = MakeRef<TStringStream>(text);
  doc->LoadFromStream(stream.get());
  return doc;
}

void RunSteps(TIniFile* doc, bool effectSource) {
  TIniList* main = TIniFile::FindSection(doc, u"main");
  if (main == doc) main = nullptr;
  for (int32_t n = 1; n <= 64; ++n) {
    TIniList* slide = TIniFile::FindSection(doc, u"Slide" + IntToStr(n));
    if (!slide || slide == doc) break;
    ConvertSlideTransition(slide, main);
    ConvertSlideBackground(slide);
  }
  ConvertGlobalTransitions(main);
  ConvertMainBackground(main);
  TCustomEffectImport how;
  how.ProjectFileName = Utf8ToUnicode(fuzz::ScratchFolder() + "/show.kiv");
  ConvertCustomTransitions(doc, effectSource, how);
  ConvertTransitionBlocks(doc);
  TRefPtr<TKivConverter1> converter = MakeRef<TKivConverter1>(nullptr, how.ProjectFileName, 1000);
  converter->ModsFolder = Utf8ToUnicode(fuzz::ScratchFolder() + "/Mods/");
  ConvertSpeedsStep(*converter, doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = fuzz::Bytes(data, size);
  RunSteps(Parse(text).get(), size > 0 && (data[0] & 1));

  std::string line = text.substr(0, text.find_first_of("\r\n"));
  if (line.size() > 512) line.resize(512);
  const std::string keyPoints =
      "  object a:KeyPoint\n   Time=0\n   Colorisation=" + line + "\n  end\n"
      "  object b:KeyPoint\n   Origin=SlideEnd\n   Time=-5\n  end\n"
      "  object c:KeyPoint\n   Origin=PrevEffectEnd\n  end\n";
  const std::string fixed =
      "[main]\nMinorVersion=20\nopt_fx_eff12=" + line + "\nopt_fx_broomoffset=" + line +
      "\nopt_fx_custom_count=2\nopt_fx_eff19=" + line + "\nopt_fx_custom0=" + line +
      "\n[Times]\nopt_synchpos1=" + line + "\n[Slide1]\nPers_Effect=1\nEffect_Class=" + line +
      "\nEffect_Type=" + line + "\nEffectCenterX=" + line +
      "\nobject Image1:Image\n PanSpeed=" + line + "\n ZoomSpeed=0;1;0;2;" + line + "\n" + keyPoints +
      "end\n[Slide2]\nobject TheEffect:AnEffect\n EffectClass=mosaic\n EffectParams=" + line + "\nend\n";
  TRefPtr<TIniFile> doc = Parse(fixed);
  // The speed step reads a Root: wrap the image as generation 23 does.
  if (TIniList* slide = TIniFile::FindSection(doc.get(), u"Slide1"); slide && slide != doc.get())
    if (TIniObject* image = TIniList::FindObject(slide, u"Image1")) {
      TRefPtr<TIniObject> hold = TRefPtr<TIniObject>::Share(image);
      TIniObject* root = new TIniObject(slide, u"Container", u"Root");
      TIniList::Insert(root, 0, image);
    }
  RunSteps(doc.get(), false);
  return 0;
}
