/*
 * Defines the effect manager factory hook, which starts out empty.
 */
#include "export/presets/PresetSeams.h"

std::function<TVCEffectManager*(TIniFile* project)> CreateProjectEffectManagerHook;
