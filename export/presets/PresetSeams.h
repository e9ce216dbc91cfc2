// What the conversion builder needs of the project layer beyond the encoder
// core's seams: an effect manager over a project document that finds an
// effect by name ("quick" is always there) and records it as a slide's
// transition. The project layer installs the factory at start-up; without it
// the builder writes no transitions.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "export/seams/ExportSeams.h"

class TIniFile;

class TVCEffectManager : public TKIVEffectManager {
 public:
  // The effect of that name (borrowed), or nil.
  virtual TRefObject* FindEffect(const String& name) = 0;
  // Records the effect for the item of that kind (0: slides) at that 0-based
  // index; an index outside the project's items does nothing.
  virtual void SetSlideEffect(int32_t kind, int32_t index, TRefObject* effect, bool flag) = 0;
};

// Makes an effect manager working on the project document (the caller owns
// it), or nil.
extern std::function<TVCEffectManager*(TIniFile* project)> CreateProjectEffectManagerHook;
