/*
 * Announces clipboard changes by comparing sequence numbers, so a change noticed twice goes out
 * once; SetText arms a 100 ms timer whose tick makes the check and then switches the timer off.
 */
#include "platform/tqClipbrd.h"

TClipbrd* Clipboard = nullptr;

TClipbrd::TClipbrd() : TEvents(this, 16) {
  Timer_.SetOnTimer([this](TTimerEvent*) { OnTimer(); });
  Timer_.SetInterval(100);
}

// One behind the current number, so the first check reports a change; from 0 it wraps to
// 0xFFFFFFFF, which still differs.
void TClipbrd::StartSequence() { LastSequence_ = GetSequenceNumber() - 1; }

bool TClipbrd::CheckChanged() {
  const uint32_t now = GetSequenceNumber();
  if (now == LastSequence_) return false;
  LastSequence_ = now;
  Notify(kClipboardChangedEvent, 0);
  return true;
}

void TClipbrd::SetText(const String& text) {
  PutText(text);
  CheckPending_ = true;
  Timer_.SetEnabled(true);
}

bool TClipbrd::GetFormatData(int32_t, std::string& data) {
  data.clear();
  return false;
}

void TClipbrd::OnTimer() {
  if (CheckPending_) {
    CheckPending_ = false;
    CheckChanged();
  }
  Timer_.SetEnabled(false);
}

void TClipbrd::Cleanup() {
  Timer_.Done();
  if (Clipboard == this) Clipboard = nullptr;
  TEvents::Cleanup();
}
