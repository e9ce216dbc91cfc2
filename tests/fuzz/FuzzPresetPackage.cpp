// libFuzzer target: a preset package (".kivvc", a ZIP archive) of arbitrary
// bytes, extracted and read. Nothing may be written outside the package's
// folder: after each run the scratch folder holds only the package file and
// that folder.
#include <cstdio>
#include <set>

#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "export/presets/tqVideoPreset.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string& scratch = fuzz::ScratchFolder();
  const std::string package = scratch + "/p.kivvc";
  const std::string out = scratch + "/out/pkg";
  if (FILE* f = fopen(package.c_str(), "wb")) {
    if (Size) fwrite(Data, 1, Size, f);
    fclose(f);
  } else {
    abort();
  }
  ForceDirectories(Utf8ToUnicode(out));
  static const std::set<std::string> before = fuzz::FolderEntries(scratch);
  {
    TRefPtr<TKIVVideoPreset> preset =
        TRefPtr<TKIVVideoPreset>::Adopt(LoadPresetPackageInto(Utf8ToUnicode(package), Utf8ToUnicode(out)));
    if (preset) {
      preset->SavePropValues(nullptr);
      TRefPtr<TIniList> slide = TRefPtr<TIniList>::Adopt(preset->GetSlideSection(0));
      TRefPtr<TIniList> main = TRefPtr<TIniList>::Adopt(preset->GetSection(u"Main"));
    }
  }
  if (fuzz::FolderEntries(scratch) != before) abort();
  for (const std::string& name : fuzz::FolderEntries(scratch + "/out"))
    if (name != "." && name != ".." && name != "pkg") abort();
  DeleteFolderTree(Utf8ToUnicode(scratch + "/out"));
  return 0;
}
