// Shared pieces of the fuzz targets that open whole projects: the process's
// folders moved into the scratch folder (the opener's effect synchronisation
// reads and writes the user's effect store), the project opener registered,
// and a bound on the slide numbers an input may declare.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "documents/stores/tqVirtFileResSys.h"
#include "projects/KivEffManager.h"
#include "projects/OpenKivProject.h"
#include "projects/converters/KivProjectConverter1.h"
#include "tests/fuzz/FuzzSupport.h"

namespace fuzz {

inline void WriteScratchFile(const std::string& name, const std::string& bytes) {
  FILE* f = fopen((ScratchFolder() + "/" + name).c_str(), "wb");
  if (!f) abort();
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// The scratch folder with its trailing "/", holding the files a seed may
// name: a 400 x 200 picture, a button theme 40 high.
inline const std::string& ProjectFolder() {
  static const std::string folder = [] {
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x01\x90\0\0\0\xc8\x08\x06\0\0\0\0\0\0\0", 33);
    WriteScratchFile("a.png", png);
    std::error_code error;
    std::filesystem::create_directories(ScratchFolder() + "/Buttons/crystal", error);
    WriteScratchFile("Buttons/crystal/btn.ini", "[NormalState]\r\nRightBottom=rb.png,0,0,10,40\r\n");
    return ScratchFolder() + "/";
  }();
  return folder;
}

// For the converter's relocation only names inside the scratch folder
// exist.
inline bool OnlyScratchFilesExist() {
  static const String folderBack = NormalizePathSeparators(Utf8ToUnicode(ProjectFolder()));
  SetRelocateFileProbe([](const String& name) {
    String n = NormalizePathSeparators(name);
    if (n.compare(0, folderBack.size(), folderBack) != 0 || n.find(u"..") != String::npos) return false;
    std::string path = UnicodeToUtf8(HostFileName(n));
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    fclose(f);
    return true;
  });
  return true;
}

// Home, configuration, data and program-data folders inside the scratch
// folder, the store folders too; the opener registered. Aborts
// when the user's effect store would still lie outside.
inline bool SetUpProjectOpening() {
  const std::string root = ScratchFolder();
  for (const char* sub : {"/home", "/home/.config", "/home/.local", "/home/.local/share", "/programdata"})
    mkdir((root + sub).c_str(), 0700);
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/home/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/home/.local/share").c_str(), 1);
  setenv("REELTUNE_PROGRAMDATA", (root + "/programdata").c_str(), 1);
  // The store folders, whose "Transitions" folder holds the effect stores.
  mkdir((root + "/store").c_str(), 0700);
  mkdir((root + "/store/Transitions").c_str(), 0700);
  SetVirtualFolders(Utf8ToUnicode(root + "/store"), 0);
  RegisterKivProjectConverters();
  OnlyScratchFilesExist();
  const std::string store = UnicodeToUtf8(TKIVEffectManagerImpl::GetUserEffectStoreFileName());
  if (store.compare(0, root.size(), root) != 0) {
    fprintf(stderr, "the user's effect store %s lies outside the scratch folder\n", store.c_str());
    abort();
  }
  return true;
}

// Each input starts from no user effect store: what one open synchronised
// into it must not carry over into the next.
inline void ForgetUserEffectStore() {
  unlink(UnicodeToUtf8(TKIVEffectManagerImpl::GetUserEffectStoreFileName()).c_str());
}

// The project opened as the encoder opens it (the whole chain: generation
// converters, music GUIDs, effects), also saved and parsed again; nil when
// it does not open.
inline TRefPtr<TIniFile> OpenProject(const std::string& file, bool servicesFlag, bool loadEffects) {
  bool isNewer = false, wasConverted = false;
  TRefPtr<TIniFile> doc = TRefPtr<TIniFile>::Adopt(
      OpenKivProjectFile(Utf8ToUnicode(file), Utf8ToUnicode(ProjectFolder() + "Buttons/"), KivProgramVersionText(),
                         servicesFlag, isNewer, wasConverted, loadEffects));
  if (!doc) return doc;
  auto text = MakeRef<TStringStream>();
  TIniFile::SaveToStream(doc.get(), text.get(), false);
  text->SetPosition(0);
  auto again = MakeRef<TIniFile>();
  again->LoadFromStream(text.get());
  return doc;
}

// A show declaring a slide numbered past this is skipped: missing slides up
// to the highest one present are made as sections, so a few bytes stand for
// a show of that many slides (the bound itself is covered by the tests), and
// every input would spend seconds on long but finite work.
constexpr long kMaxDeclaredSlide = 5000;

inline bool DeclaresHugeSlide(const std::string& text) {
  std::string l = text;
  for (char& c : l)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  for (size_t at = l.find("slide"); at != std::string::npos; at = l.find("slide", at + 1)) {
    long n = 0;
    for (size_t i = at + 5; i < l.size() && l[i] >= '0' && l[i] <= '9' && n <= kMaxDeclaredSlide; ++i)
      n = n * 10 + (l[i] - '0');
    if (n > kMaxDeclaredSlide) return true;
  }
  return false;
}

}  // namespace fuzz
