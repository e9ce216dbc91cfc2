// libFuzzer target: preset.xml of arbitrary bytes, then everything the
// converter does with a preset: effective values, saving and loading values,
// paths, clones, template accesses and applying the keys and sync rules to a
// slide container.
#include <memory>

#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "export/presets/tqVideoConverterBuilder.h"
#include "export/presets/tqVideoPreset.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// This fixture has the same container, "clip" and "copy" names and ImageIndex=1 that the fuzz
// target later builds by hand. The filter object "f" exists only here, so keep the two in step
// when changing either.
const char* const Template =
    "[Main]\r\nopt_repeat=loop\r\n[S]\r\nobject container:Container\r\n  object clip:Image\r\n    ImageIndex=1\r\n"
    "  end\r\n  object copy:Video\r\n    Mute=1\r\n  end\r\n  object f:Filter\r\n    id=1\r\n  end\r\nend\r\n";

// Visits the property tree depth first. The depth limit bounds the recursion, since the nesting
// comes from the input: nodes at depths 0 to 300 are visited, and one at 301 returns at once. A
// null property ends the branch, so a null root is accepted too.
void Walk(TVCPropItem* prop, int depth) {
  if (!prop || depth > 300) return;
  prop->GetValueText();
  prop->GetFullGuid();
  prop->FindChildByGuid(u"a");
  for (int32_t i = 0; i < prop->GetChildCount(); ++i) Walk(prop->GetChild(i), depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // The static initialiser runs once per process, so t.kiv is written before the first load and
  // shared by all later inputs. If it can't be opened, the run goes on without it.
  static const String folder = [] {
    const std::string dir = fuzz::ScratchFolder() + "/";
    FILE* f = fopen((dir + "t.kiv").c_str(), "wb");
    if (f) {
      fputs(Template, f);
      fclose(f);
    }
    return Utf8ToUnicode(dir);
  }();
  auto stream = fuzz::StreamOf(Data, Size);
  TRefPtr<TKIVVideoPreset> preset = TRefPtr<TKIVVideoPreset>::Adopt(LoadPresetXmlStream(stream.get(), folder));
  if (!preset) return 0;
  preset->GetName();
  Walk(preset->PropRoot.get(), 0);
  for (int32_t i = 0; i < preset->GetPropCount(); ++i) preset->FindKeyForProp(preset->GetProp(i));
  preset->FindPropByPath(u"Resolution");
  preset->FindPropByPath(u"Rotate:r90");
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TIniList* list = TIniFile::GetOrAddSection(doc.get(), u"V");
  // Saving comes first so that both loads, one for each value of the flag, read entries this
  // preset wrote itself.
  preset->SavePropValues(list);
  preset->LoadPropValues(list, true);
  preset->LoadPropValues(list, false);
  TRefPtr<TKIVVideoPreset> clone = TRefPtr<TKIVVideoPreset>::Adopt(preset->Clone());
  TRefPtr<TIniList> slide = TRefPtr<TIniList>::Adopt(preset->GetSlideSection(0));
  TRefPtr<TIniList> main = TRefPtr<TIniList>::Adopt(preset->GetSection(u"Main"));
  TRefPtr<TIniItem> source = TRefPtr<TIniItem>::Adopt(preset->GetSubstSource(u"clip"));
  // The keys and sync rules on a container of the template's kind.
  TRefPtr<TIniFile> project = MakeRef<TIniFile>();
  TIniList* section = TIniFile::GetOrAddSection(project.get(), u"Slide1");
  auto* container = new TIniObject(section, u"container", u"Container");
  auto* clip = new TIniObject(container, u"clip", u"Image");
  TIniList::WriteString(clip, u"ImageIndex", u"1");
  new TIniObject(container, u"copy", u"Video");
  // The clone was taken after the loads above, so it is the reloaded state that gets applied; the
  // original stands in when cloning gives null.
  FillSlideContainer(u"/x/clip.mp4", container, clone ? clone.get() : preset.get(), 1000);
  return 0;
}
