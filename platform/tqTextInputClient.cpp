/*
 * Passes selection changes, typed text and offered keys to a text-input client whose text lives in
 * a derived class. A single replaceable handler hears of them through Notify, and it answers a key
 * offer through the client's own fields, not a return value.
 */
#include "platform/tqTextInputClient.h"

#include <utility>

#include "platform/tqKeys.h"

bool TTextInputClient::Notify(int32_t Kind, int64_t Param) {
  if (!OnNotify) return false;
  // A copy: the handler may install another one.
  auto handler = OnNotify;
  handler(this, Kind, Param);
  return true;
}

void TTextInputClient::SetSelection(const TTextRange& Range) {
  // The ends are compared as ordered, so turning {2, 5} into {5, 2} counts as a change.
  if (SameRange(Range, Selection)) return;
  Selection = Range;
  Notify(tnSelectionChanged);
}

void TTextInputClient::InsertText(const String& Text) {
  // Read before the replacement, which may move the selection. "abc" over {5, 2} replaces 3
  // characters from 2 and puts the caret at 5.
  const int32_t start = RangeMin(Selection);
  if (!ReplaceText(Text, start, RangeLength(Selection))) return;
  const int32_t caret = start + static_cast<int32_t>(Text.size());
  SetSelection(MakeTextRange(caret, caret));
}

TTextInputNotifyEvent InstallNotify(TTextInputClient* Client, TTextInputNotifyEvent Method) {
  if (!Client) return {};
  return std::exchange(Client->OnNotify, std::move(Method));
}

int32_t KeyToCaretCommand(uint32_t Key, uint8_t Shift) {
  const bool ctrl = (Shift & ssCtrl) != 0;
  switch (Key) {
    case 33: return 11;  // Page Up
    case 34: return 12;  // Page Down
    case 35: return ctrl ? 14 : 8;  // End
    case 36: return ctrl ? 13 : 7;  // Home
    case 37: return ctrl ? 5 : 1;   // Left
    case 38: return ctrl ? 9 : 3;   // Up
    case 39: return ctrl ? 6 : 2;   // Right
    case 40: return ctrl ? 10 : 4;  // Down
    default: return 0;
  }
}

bool ProcessKey(TTextInputClient* Client, uint32_t Key, uint8_t Shift) {
  if (!Client || (Shift & ssCtrl) || Key == 9 || Key == 13 || Key == 27 || KeyToCaretCommand(Key, Shift) != 0)
    return false;
  Client->PendingKey = static_cast<int32_t>(Key);
  Client->PendingShift = Shift;
  // Cleared before the offer, so an earlier answer cannot pass for this one.
  Client->KeyAccepted = false;
  if (!Client->Notify(tnKeyOffered)) return false;
  return Client->KeyAccepted;
}
