// Shell information about folders and file types, answered the way the
// Windows shell does: a customized folder's icon and display name from its
// "desktop.ini", a file type's icon from the registry's "DefaultIcon"
// entries (the registry stand-in here), cached per extension. Icons come as
// resource paths (a file, a comma and a signed index).
#pragma once

#include "core/base/SysObj.h"
#include "documents/ini/tqIni.h"

// There are no drive letters here: the first character of the Windows
// folder when SYSTEMROOT names one, else "/", the root of the file tree.
char16_t GetSystemDriveLetter();
// "desktop.ini" of the folder as a settings document (caller frees), or nil.
TIniFile* LoadDesktopIni(const String& Folder);
// Only for a folder with the read-only or the system attribute (on Linux:
// a folder without owner write permission).
TIniFile* LoadFolderDesktopIni(const String& Folder);
// "IconResource", else "IconFile" with ",IconIndex", else the CLSID's
// default icon; empty when none.
String GetDesktopIniIcon(TIniFile* Document);
// "LocalizedResourceName" when it is a plain name. A reference to a string
// resource of a module ("@module,-N") gives an empty name: modules hold no
// such resources on Linux.
String GetDesktopIniLocalizedName(TIniFile* Document);
// The default value of "\CLSID\<id>\DefaultIcon" under HKEY_CLASSES_ROOT.
String GetClsidDefaultIcon(const String& ClassId);
// The icon path of a file type (extension with its dot), cached.
String GetIconForExtension(const String& Extension);
