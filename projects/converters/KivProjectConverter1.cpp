#include "projects/converters/KivProjectConverter1.h"

#include <cmath>
#include <vector>

#include "core/io/zqFileUtils.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqStringUtils.h"
#include "documents/ini/tqIni.h"
#include "projects/OpenKivProject.h"

TKivConverter1::TKivConverter1(TStream* source, const String& fileName, int32_t sourceVersion)
    : TKivConverter(source, fileName, sourceVersion) {
  TargetVersion = 1100;
}

void TKivConverter1::Cleanup() {
  Converted_.reset();
  TKivConverter::Cleanup();
}

bool TKivConverter1::Convert(TStream* destination) {
  if (!destination || !Source) return false;
  if (SourceVersion == TargetVersion) {
    Source->SetPosition(0);
    std::vector<uint8_t> buffer(65536);
    for (;;) {
      int32_t n = Source->Read(buffer.data(), static_cast<int32_t>(buffer.size()), static_cast<int32_t>(buffer.size()));
      if (n <= 0) break;
      if (destination->Write(buffer.data(), n, n) != n) return false;
    }
    Source->SetPosition(0);
    return true;
  }
  if (!Parsed_) {
    Parsed_ = true;
    Converted_ = MakeRef<TIniFile>();
    Source->SetPosition(0);
    Converted_->LoadFromStream(Source);
    Source->SetPosition(0);
    ConvertDocument(Converted_.get());
  }
  return TIniList::SaveToStream(Converted_.get(), destination, true);
}

void TKivConverter1::ConvertDocument(TIniFile* document) {
  if (!document) return;
  String path = TIniFile::ReadString(document, u"main", u"ProjectFilePath", u"");
  OldProjectFolder.clear();
  if (!path.empty()) {
    String normal = NormalizePathSeparators(path);
    size_t slash = normal.rfind(u'\\');
    OldProjectFolder = slash == String::npos ? String() : normal.substr(0, slash + 1);
  }
  String answer;
  if (Services) Services(0, answer);
  ButtonsFolder = answer;
  ModsFolder = (ButtonsFolder.size() > 8 ? ButtonsFolder.substr(0, ButtonsFolder.size() - 8) : String()) + u"Mods\\";
  String effectSource;
  if (Services) Services(1, effectSource);
  // The steps per generation plug in here; none is built yet, so an older
  // file only gets the fields every file gets.
  TIniFile::WriteString(document, u"main", u"PathToButtons", ButtonsFolder);
  TIniFile::WriteString(document, u"main", u"MinorVersion", u"34");
}

String NormalizePathSeparators(const String& text) {
  String out = text;
  for (char16_t& c : out)
    if (c == u'/') c = u'\\';
  return out;
}

namespace {

bool Exists(const String& name) {
  String unix = name;
  for (char16_t& c : unix)
    if (c == u'\\') c = u'/';
  return !name.empty() && FileExists(unix);
}

std::vector<String> Components(const String& path) {
  std::vector<String> parts;
  String cur;
  for (char16_t c : path) {
    if (c == u'\\') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

// The path of name relative to folder (both with "\"), or name itself when
// they share no first component (another drive, or no folder).
String RelativeTo(const String& name, const String& folder) {
  if (folder.empty()) return name;
  std::vector<String> a = Components(name), f = Components(folder);
  if (!f.empty() && f.back().empty()) f.pop_back();
  size_t common = 0;
  while (common < f.size() && common + 1 < a.size() && SameTextIgnoreCase(a[common], f[common])) ++common;
  if (common == 0) return name;
  String out;
  for (size_t i = common; i < f.size(); ++i) out += u"..\\";
  for (size_t i = common; i < a.size(); ++i) out += a[i] + (i + 1 < a.size() ? u"\\" : u"");
  return out;
}

}  // namespace

String RelocateFileName(const String& fileName, const String& projectFileName, const String& oldProjectFolder) {
  String n = NormalizePathSeparators(fileName);
  if (Exists(n)) return n;
  String project = NormalizePathSeparators(projectFileName);
  size_t slash = project.rfind(u'\\');
  String folder = slash == String::npos ? String() : project.substr(0, slash + 1);
  size_t last = n.rfind(u'\\');
  String c1 = folder + (last == String::npos ? n : n.substr(last + 1));
  if (Exists(c1)) return c1;
  String rel = RelativeTo(n, NormalizePathSeparators(oldProjectFolder));
  if (rel != n) {
    String c2 = folder + rel;
    if (Exists(c2)) return c2;
  }
  return n;
}

void FitScreenToRatio(int32_t screenWidth, int32_t screenHeight, double ratio, int32_t& width, int32_t& height) {
  width = screenWidth;
  height = screenHeight;
  if (!(ratio > 0) || screenHeight <= 0) return;
  float r = static_cast<float>(ratio);
  if (r < static_cast<float>(screenWidth) / static_cast<float>(screenHeight))
    width = static_cast<int32_t>(std::nearbyint(static_cast<float>(screenHeight) * r));
  else
    height = static_cast<int32_t>(std::nearbyint(static_cast<float>(screenWidth) / r));
}

// ---- start-up ----

#include <mutex>

#include "documents/ini/tqIniScanner.h"
#include "export/seams/ExportSeams.h"

void RegisterKivProjectConverters() {
  static std::once_flag once;
  std::call_once(once, [] {
    TKivConverterFactory previous = KivConverterFactoryHook;
    KivConverterFactoryHook = [previous](TStream* source, const String& fileName,
                                         const TConverterServices& services) -> TKivConverter* {
      String text;
      source->SetPosition(0);
      ScanIniValue(text, source, u"main", u"MinorVersion", u"0");
      source->SetPosition(0);
      int32_t minor = 0;
      if (!TryStrToInt(TrimSpaces(text), minor)) return nullptr;
      int32_t version = KivGenerationVersion(minor);
      if (version <= 0) return previous ? previous(source, fileName, services) : nullptr;
      if (version > 1100) return new TNewerVersionConverter(source, fileName, version);
      auto* c = new TKivConverter1(source, fileName, version);
      c->Services = services;
      return c;
    };
  });
  // The pipeline opens with the program's own version; "refused" is a file
  // of a newer generation. Installed on every call, so that a caller that
  // replaced the hook can put the real opener back.
  OpenProjectFileHook = [](const String& fileName, const String& buttonsFolder, const String& versionText,
                           bool& refused) -> TIniFile* {
    (void)versionText;  // the pipeline's text is the display version, not a generation
    bool converted = false;
    return OpenKivProjectFile(fileName, buttonsFolder, KivProgramVersionText(), false, refused, converted, true);
  };
}
