/*
 * Holds what the undo objects share: Commit is left to the derived class, while OnChange and the
 * listeners are called from here.
 */
#include "projects/KivUndoAbstract.h"

int32_t TAbstractKivUndo::GetStateCount() { return Engine ? Engine->StateCount() : 0; }

void TAbstractKivUndo::DoChange(bool mainChanged) {
  if (OnChange) OnChange(this, mainChanged);
}

bool TAbstractKivUndo::Notify(int32_t code) {
  if (Listeners.empty()) return false;
  // A listener may add others while it runs; those hear the next code.
  const std::vector<TListener> listeners = Listeners;
  for (const auto& listener : listeners)
    if (listener) listener(this, code);
  return true;
}

int32_t TAbstractKivUndo::CommitAndNotify() {
  // The commit comes first, so listeners already find the new state in the engine.
  Commit();
  Notify(1);
  return Engine ? Engine->StateIndex() : -1;
}

void TAbstractKivUndo::Cleanup() {
  Notify(0);
  Listeners.clear();
  OnChange = nullptr;
  Engine.reset();
  TRefObject::Cleanup();
}
