// Two services of the project model: the project in which a custom
// transition is edited (one slide holding the transition's content, its key
// frames scaled to the wanted duration), and the refresh of the links
// between the clips of [Tracks] and the slides' video objects, through a
// section lookup that sees the slides' current sections.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "documents/ini/tqIni.h"
#include "projects/KivProject.h"

// A new project (owned by the caller) of one slide lasting duration ms with
// the content's keys and blocks, its timing scaled when the content names
// the duration it was made for ("CustomEffTime"); an undo object records
// state 0. The content itself is left as it was.
TKivProject* CreateEffectProject(TIniList* content, int32_t duration);

// Rescales the timing of an object tree in place: key points (from the
// slide's begin, or from the previous effect's end plus offset) by factor,
// rounded half to even; videos play 1/factor faster.
void ScaleKeyPoints(TIniList* list, double factor, int32_t offset);

class TCBWrapper : public TRefObject {
 public:
  explicit TCBWrapper(TKivProject* project) : Project_(TRefPtr<TKivProject>::Share(project)) {}
  // "SlideN" (N 1 .. slide count): the slide's current section; such a name
  // out of range: none; any other name: the document section, added when
  // missing.
  TIniList* GetSection(const String& name);

 protected:
  void Cleanup() override;

 private:
  TRefPtr<TKivProject> Project_;
};

// Brings MasterID and StartSlideIdx of the clips in [Tracks] in line with
// the slides' video clips; tells the undo object that "Tracks" changed when
// anything did.
bool RefreshTrackLinks(TKivProject* project);
