// Version numbers read from version texts, the copy of the user's slide
// styles and transitions from an earlier version's folders when settings
// are imported, and the two process-wide paths (shadow settings file, wave
// cache folder).
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"

// Reads the dot-separated numbers of a text into numbers[0..highIndex];
// the number of components read. Leading blanks are skipped; a blank after
// something was read, or any character but a digit or ".", ends the text.
// A number too large for 32 bits stays at the largest value.
int32_t ParseVersionNumbers(const String& text, int32_t* numbers, int32_t highIndex);
// major * 100 + minor, the minor divided by 10 while it is 100 or more
// ("11.012" gives 1112, "10.125" 1012, "9" 900).
int32_t VersionToNumber(const String& text);

// 1. With "userstyles_v9.ini" in the styles folder: the folder is copied
//    (attributes and times kept, files overwritten) into the destination's
//    "Slide Styles", where "userstyles_v9.ini" is renamed to "styles.ini"
//    (never over an existing one). 2. With "effectuser.ini" in the effects
//    folder: that folder is copied into the destination's "Transitions".
// True when either part succeeded.
bool CopyImportedStylesAndEffects(const String& stylesFolder, const String& effectsFolder,
                                  const String& destinationFolder);

// The shadow settings file: "ozr_shadows.ini" in the user's configuration
// folder until the program settings give their data folder.
String GetShadowSettingsFile();
void SetShadowSettingsFolder(const String& userDataFolder);
// The wave cache folder (with a trailing separator): "Tesmar-WaveCache" in
// the user's local data folder until the program settings choose a folder.
String GetWaveCacheFolder();
void SetWaveCacheBaseFolder(const String& folder);

// The wave cache worker slot: told to stop and released at shutdown, under
// the worker monitors' lock. Nothing in this system fills it.
class TWaveCacheWorker : public TRefObject {
 public:
  virtual void Terminate() = 0;
};
void SetWaveCacheWorker(TRefPtr<TWaveCacheWorker> worker);
// Program end: stops the worker and resets the two paths.
void DoneVersionUtilsUnit();
