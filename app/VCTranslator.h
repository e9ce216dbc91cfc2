// The converter's translator of user-interface texts: a key is looked up in
// its section of the current language document, then in section "Common",
// then the default written in the code is taken. The program settings store
// (ProgramTypes) installs a translator of its own later, which wins.
#pragma once

#include "core/base/SysObj.h"

class TVCTranslator : public TRefObject {
 public:
  // The text, "_Error_" being no text: a found "_Error_" counts as missing.
  String Translate(const String& section, const String& key, const String& def) const;
};

// Makes the translator and installs it as the process's translator (the
// module start of the converter's windows).
void InstallVCTranslator();
