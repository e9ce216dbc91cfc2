/*
 * Sends the going-away event at most once, setting the flag first so a handler's repeated call
 * does nothing.
 */
#include "viewer/tqPreviewHost.h"

void TPreviewHost::GoAway() {
  if (Gone_) return;
  Gone_ = true;
  Events->Notify(this, phGoingAway, nullptr);
}
