// The undo object of a project model: editing code tells it what is about to
// change and asks it to commit a completed edit; it can then step between
// the committed states. TDumbUndo is the do-nothing object a new project
// starts with.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "projects/tqIniUndo.h"

class TAbstractKivUndo : public TRefObject {
 public:
  using TChangeEvent = std::function<void(TAbstractKivUndo* undo, bool mainChanged)>;
  using TListener = std::function<void(TAbstractKivUndo* undo, int32_t code)>;

  bool MainChanged = false;
  TRefPtr<TIniUndo> Engine;  // none in TDumbUndo
  std::vector<TListener> Listeners;
  TChangeEvent OnChange;  // set by the project

  virtual int32_t GetStateCount();
  virtual void Commit() = 0;
  virtual void RestoreState(int32_t index) = 0;
  virtual bool Undo() = 0;
  virtual bool Redo() = 0;
  virtual void MarkSectionChanged(const String& name) = 0;
  virtual void MarkSlideChanged(int32_t index) = 0;
  virtual void MarkAllSlidesChanged() = 0;

  void DoChange(bool mainChanged);
  // False without listeners.
  bool Notify(int32_t code);
  void MarkMainChanged() { MainChanged = true; }
  // Commit, listeners told with code 1; the engine's state index (-1
  // without one).
  int32_t CommitAndNotify();

 protected:
  // Listeners hear code 0, then go.
  void Cleanup() override;
};

class TDumbUndo : public TAbstractKivUndo {
 public:
  int32_t GetStateCount() override { return 0; }
  void Commit() override {}
  void RestoreState(int32_t) override {}
  bool Undo() override { return false; }
  bool Redo() override { return false; }
  void MarkSectionChanged(const String&) override {}
  void MarkSlideChanged(int32_t) override {}
  void MarkAllSlidesChanged() override {}
};
