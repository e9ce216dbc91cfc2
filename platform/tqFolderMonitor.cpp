/*
 * Holds the queue reference common to folder monitors and supplies a stub whose Start fails at
 * once, which is what the factory pointer creates until it is pointed elsewhere.
 */
#include "platform/tqFolderMonitor.h"

TFolderChangeMonitor::TFolderChangeMonitor(TPostEventListEx* queue) : Queue_(TRefPtr<TPostEventListEx>::Share(queue)) {}

void TFolderChangeMonitor::Cleanup() {
  Queue_.reset();
  TRefObject::Cleanup();
}

bool TFolderMonitorStub::Start(const String&, uint32_t) { return false; }

void TFolderMonitorStub::Stop() {}

TFolderChangeMonitor* CreateFolderMonitorStub(TPostEventListEx* queue) {
  return new TFolderMonitorStub(queue);
}

TCreateFolderMonitor CreateFolderMonitor = &CreateFolderMonitorStub;
