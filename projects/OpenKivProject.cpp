/*
 * Turns a project stream into a settings document ready for use. OpenKivProjectFile opens the file
 * and hands it to OpenStream, which checks the requested version, runs the converter, parses its
 * result, assigns the music GUIDs and then updates the effects. Both flags are taken from the
 * converter, so they are set even when parsing gives no document.
 */
#include "projects/OpenKivProject.h"

#include "core/io/winFileAPI.h"
#include "core/io/zqFileStream.h"
#include "core/log/tqLog.h"
#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "projects/KivEffManager.h"
#include "projects/tqKivConverter.h"
#include "slides/project/tqKivUtils.h"

String KivProgramVersionText() { return u"12.0" + String(u"0"); }

int32_t RequestedKivVersion(const String& versionText) {
  String t = versionText;
  size_t dot = t.find(u'.');
  if (dot != String::npos) t.erase(dot, 1);
  int32_t v = 0;
  // Surrounding blanks or a second dot are refused: "12.0.1" becomes "120.1" and gives -1, which
  // OpenStream rejects as too low.
  return !t.empty() && TryStrToInt(t, v) && TrimSpaces(t) == t ? v : -1;
}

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
    // Other kinds leave the answer as it was passed in.
    if (kind == 0) answer = buttonsFolder;
    else if (kind == 1) answer = servicesFlag ? u"1" : u"0";
  };
  auto converter = TRefPtr<TKivConverter>::Adopt(ConvertToVersion(stream, requested, fileName, services));
  if (!converter) return nullptr;
  auto doc = TRefPtr<TIniFile>::Adopt(LoadConvertedProject(converter.get()));
  // The converter's type and versions must be read before it is released below.
  isNewer = dynamic_cast<TNewerVersionConverter*>(converter.get()) != nullptr;
  wasConverted = converter->SourceVersion < converter->TargetVersion;
  converter.reset();
  if (!doc) return nullptr;
  AssignMusicGUIDs(doc.get());  // tracks and slides refer to music items by them
  auto effects = TRefPtr<TKIVEffectManagerImpl>::Adopt(new TKIVEffectManagerImpl(new TIniEffectManagerData(doc.get())));
  if (loadEffects) effects->SynchronizeWithStores();  // also updates the slides
  else effects->UpdateSlideEffects();
  // The caller takes ownership here. The effect manager built on the document is destroyed on
  // return, while the document lives on.
  return doc.release();
}

}  // namespace TOpenKivProjectFile

TIniFile* OpenKivProjectFile(const String& fileName, const String& buttonsFolder, const String& versionText,
                             bool servicesFlag, bool& isNewer, bool& wasConverted, bool loadEffects) {
  // Cleared here as well, because opening the stream may raise before OpenStream gets to do it.
  isNewer = false;
  wasConverted = false;
  auto stream = TRefPtr<TFileStream>::Adopt(new TFileStream(fileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  return TOpenKivProjectFile::OpenStream(stream.get(), fileName, buttonsFolder, versionText, servicesFlag, isNewer,
                                         wasConverted, loadEffects);
}
