#include "projects/OpenKivProject.h"

#include <vector>

#include "core/io/winFileAPI.h"
#include "core/io/zqFileStream.h"
#include "core/log/tqLog.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "export/presets/tqTemplatePaths.h"
#include "projects/KivEffManager.h"
#include "projects/tqKivConverter.h"

String KivProgramVersionText() { return u"12.0" + String(u"0"); }

int32_t RequestedKivVersion(const String& versionText) {
  String t = versionText;
  size_t dot = t.find(u'.');
  if (dot != String::npos) t.erase(dot, 1);
  int32_t v = 0;
  return !t.empty() && TryStrToInt(t, v) && TrimSpaces(t) == t ? v : -1;
}

namespace {

// Every block nested in the music block of [Main] (found by its class
// name), at any depth, gets a new "GUID" when it has none or an empty one:
// tracks and slides refer to music items by them.
void GiveMusicBlockGuids(TIniFile* doc) {
  TIniList* main = TIniFile::FindSection(doc, u"Main");
  if (!main) return;
  TIniList* music = nullptr;
  for (int32_t i = 0, n = TObjectList::GetCount(main->Objects()); i < n && !music; ++i) {
    auto* o = dynamic_cast<TIniObject*>(TObjectList::GetObject(main->Objects(), i));
    if (o && SameTextIgnoreCase(o->IniClassName(), u"Music")) music = o;
  }
  // A worklist rather than recursion: nesting comes from the file.
  std::vector<TIniList*> pending;
  if (music) pending.push_back(music);
  while (!pending.empty()) {
    TIniList* block = pending.back();
    pending.pop_back();
    for (int32_t i = 0, n = TObjectList::GetCount(block->Objects()); i < n; ++i) {
      auto* o = dynamic_cast<TIniObject*>(TObjectList::GetObject(block->Objects(), i));
      if (!o) continue;
      if (TIniList::ReadString(o, u"GUID", u"").empty()) TIniList::WriteString(o, u"GUID", NewGuidText());
      pending.push_back(o);
    }
  }
}

}  // namespace

namespace TOpenKivProjectFile {

TIniFile* OpenStream(TStream* stream, const String& fileName, const String& buttonsFolder,
                     const String& versionText, bool servicesFlag, bool& isNewer, bool& wasConverted,
                     bool loadEffects) {
  isNewer = false;
  wasConverted = false;
  if (!stream) return nullptr;
  int32_t requested = RequestedKivVersion(versionText);
  if (requested < 1100) {
    DebugOutput(u"projects: version text \"" + versionText + u"\" asks for no current generation; not opened: " +
                fileName);
    return nullptr;
  }
  // The answers travel with this open, not in process-wide values.
  TConverterServices services = [buttonsFolder, servicesFlag](int32_t kind, String& answer) {
    if (kind == 0) answer = buttonsFolder;
    else if (kind == 1) answer = servicesFlag ? u"1" : u"0";
  };
  auto converter = TRefPtr<TKivConverter>::Adopt(ConvertToVersion(stream, requested, fileName, services));
  if (!converter) return nullptr;
  auto doc = TRefPtr<TIniFile>::Adopt(LoadConvertedProject(converter.get()));
  isNewer = dynamic_cast<TNewerVersionConverter*>(converter.get()) != nullptr;
  wasConverted = converter->SourceVersion < converter->TargetVersion;
  converter.reset();
  if (!doc) return nullptr;
  GiveMusicBlockGuids(doc.get());
  auto effects = TRefPtr<TKIVEffectManagerImpl>::Adopt(new TKIVEffectManagerImpl(new TIniEffectManagerData(doc.get())));
  if (loadEffects) effects->SynchronizeWithStores();  // also updates the slides
  else effects->UpdateSlideEffects();
  return doc.release();
}

}  // namespace TOpenKivProjectFile

TIniFile* OpenKivProjectFile(const String& fileName, const String& buttonsFolder, const String& versionText,
                             bool servicesFlag, bool& isNewer, bool& wasConverted, bool loadEffects) {
  isNewer = false;
  wasConverted = false;
  auto stream = TRefPtr<TFileStream>::Adopt(new TFileStream(fileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  return TOpenKivProjectFile::OpenStream(stream.get(), fileName, buttonsFolder, versionText, servicesFlag, isNewer,
                                         wasConverted, loadEffects);
}
