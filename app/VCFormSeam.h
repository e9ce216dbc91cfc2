// The least the program roles need of the drawn toolkit's form services
// until the toolkit provides them: the process-wide dark-mode flag that forms
// read when they pick their colours, and the factory that makes a role's main
// window. The window issues replace the factory with the real windows.
#pragma once

#include <functional>

#include "core/base/SysObj.h"

class TTqForm;

bool GetFormsDarkMode();
void SetFormsDarkMode(bool dark);

// Makes a role's main form with its caption, shown; the program ends when it
// is closed. Nil when no form could be made.
using TMainFormFactory = std::function<TTqForm*(const String& caption)>;
TMainFormFactory& MainFormFactory();
// The factory in force at start: an empty form of the window system.
TTqForm* MakeEmptyMainForm(const String& caption);
