// The working undo object of a project model: it keeps the slide objects and
// [Times] in step with the document and passes the document's states to the
// snapshot engine.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "projects/KivProject.h"
#include "projects/KivUndoAbstract.h"

class TKivUndo : public TAbstractKivUndo {
 public:
  // A file-backed engine over the project's document (memory for tests).
  explicit TKivUndo(TKivProject* project, bool inMemory = false);

  TKivProject* Project;
  std::function<void(TKivUndo*, int32_t stateIndex)> OnRestored;
  std::vector<String> ChangedSections;  // case-folded, sorted
  bool SlidesBound = false;

  void Commit() override;
  void RestoreState(int32_t index) override;
  bool Undo() override;
  bool Redo() override;
  void MarkSectionChanged(const String& name) override;
  void MarkSlideChanged(int32_t index) override;
  void MarkAllSlidesChanged() override;

  // The slides whose durations were kept (KFSD) against a changed following
  // transition; their indexes.
  std::vector<int32_t> KeepDurations();

 protected:
  void Cleanup() override;

 private:
  void SlidesToDocument();
  void SlidesFromDocument();
  void ReloadModel();
  void ClearMarks();
};

// Replaces the document sections prefix + first ... prefix + oldLast by the
// listed sections in list order, reusing a document section whose "undoid"
// matches and moving or making the others; sections no longer used go.
void ReplaceNumberedSections(TIniFile* document, const String& prefix, int32_t first, int32_t oldLast,
                             const std::vector<TIniList*>& list);
