/*
 * Finds colour profile files in the system's folders and reads the display's profile from the root
 * window. File lookups go through ResolveProfilePath, which searches the remembered folder list;
 * GetDisplayProfileName tries two standard file names that way. LoadDisplayColorProfile takes the
 * separate route over the window property's bytes and returns a profile without setting it as the
 * display profile.
 */
#include "imaging/tqColorSystem.h"

#include "core/io/zqFileUtils.h"
#include "core/io/zqFileUtilsEx.h"
#include "host/window/HostWindow.h"

TDisplayProfileNameFunc DisplayProfileNameHook = nullptr;

const std::vector<String>& GetColorDirectories() {
  // Built once, so a folder created later in the run is not noticed.
  static const std::vector<String>* folders = [] {
    auto* list = new std::vector<String>;
    const String user = GetSpecialFolder(CSIDL_LOCAL_APPDATA);
    for (const String& f : {user.empty() ? String() : IncludeTrailingPathDelimiter(user) + u"icc",
                            String(u"/usr/share/color/icc")})
      if (!f.empty() && DirectoryExists(f)) list->push_back(IncludeTrailingPathDelimiter(f));
    return list;
  }();
  return *folders;
}

String GetColorDirectory() {
  const auto& folders = GetColorDirectories();
  return folders.empty() ? String() : folders.front();
}

bool ResolveProfilePath(String& FileName) {
  if (FileName.empty()) return false;
  if (FileExists(FileName)) return true;
  // Only plain names are searched for, which keeps the lookup directly inside the profile folders.
  if (FileName.find(PathDelim) != String::npos || FileName == u"." || FileName == u"..") return false;
  for (const String& folder : GetColorDirectories()) {
    // The folders already end with the delimiter, so "sRGB.icc" becomes
    // "/usr/share/color/icc/sRGB.icc". FileName changes only when the file is found.
    const String path = folder + FileName;
    if (FileExists(path)) {
      FileName = path;
      return true;
    }
  }
  return false;
}

bool GetDisplayProfileName(String& FileName, uint32_t ProfileID) {
  FileName.clear();
  const uint32_t space = ProfileID == 0 ? LCS_sRGB : ProfileID;
  if (space != LCS_sRGB && space != LCS_WINDOWS_COLOR_SPACE) return false;
  // The first name is tried in all folders before the second.
  for (const char16_t* name : {u"sRGB.icc", u"sRGB Color Space Profile.icm"}) {
    String path = name;
    if (ResolveProfilePath(path)) {
      FileName = path;
      return true;
    }
  }
  return false;
}

bool GetDisplayProfileData(std::vector<uint8_t>& Data) {
  Data.clear();
  return HostGetRootWindowProperty("_ICC_PROFILE", Data) && !Data.empty();
}

TColorProfile* LoadDisplayColorProfile() {
  std::vector<uint8_t> data;
  if (!GetDisplayProfileData(data)) return nullptr;
  return ColorProfileFromData(data, u"_ICC_PROFILE");
}

void InstallColorSystem() { DisplayProfileNameHook = GetDisplayProfileName; }
