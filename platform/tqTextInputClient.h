// The link between a text editor the program draws and the form that gets
// the keyboard: the editor attaches its client to the form's controller
// while it has the focus; the controller chains itself into the client's
// notification, routes typed characters into it as text and places the
// input method's composition window.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"

// Character positions in either order; a caret when both are equal.
struct TTextRange {
  int32_t StartPos = 0;
  int32_t EndPos = 0;
};

inline TTextRange MakeTextRange(int32_t A, int32_t B) { return TTextRange{A, B}; }
inline TTextRange MakeTextRangeLen(int32_t Start, int32_t Count) { return TTextRange{Start, Start + Count}; }
inline int32_t RangeMin(const TTextRange& R) { return R.StartPos < R.EndPos ? R.StartPos : R.EndPos; }
inline int32_t RangeMax(const TTextRange& R) { return R.StartPos < R.EndPos ? R.EndPos : R.StartPos; }
inline int32_t RangeLength(const TTextRange& R) { return RangeMax(R) - RangeMin(R); }
inline bool SameRange(const TTextRange& A, const TTextRange& B) {
  return A.StartPos == B.StartPos && A.EndPos == B.EndPos;
}

class TTextInputClient;
// (client, kind, parameter)
using TTextInputNotifyEvent = std::function<void(TTextInputClient*, int32_t, int64_t)>;

// Notification kinds.
enum : int32_t {
  tnSelectionChanged = 0,
  tnKeyInputBegins = 1,  // the controller holds the client while it handles a key message
  tnKeyInputEnds = 2,
  tnKeyOffered = 3,      // a plain key is offered as text input (ProcessKey)
};

class TTextInputClient : public TRefObject {
 public:
  TTextRange Selection;
  TTextInputNotifyEvent OnNotify;
  int32_t PendingKey = 0;
  uint8_t PendingShift = 0;
  bool KeyAccepted = false;

  // True when someone listens.
  bool Notify(int32_t Kind, int64_t Param = 0);
  // Stores and notifies only when the range differs.
  virtual void SetSelection(const TTextRange& Range);
  // True when replaced.
  virtual bool ReplaceText(const String& Text, int32_t Start, int32_t Count) = 0;
  virtual void GetText(String& Text, int32_t Start, int32_t Count) = 0;
  virtual int32_t GetTextLength() = 0;
  // Replaces the selection; the caret then follows the inserted text.
  void InsertText(const String& Text);
};

// Installs the method, returning the one installed before (empty without a
// client).
TTextInputNotifyEvent InstallNotify(TTextInputClient* Client, TTextInputNotifyEvent Method);
// The caret command of a key (0 none): 1/2 character, 3/4 line, 5/6 word,
// 7/8 line start and end, 11/12 page, 13/14 text start and end.
int32_t KeyToCaretCommand(uint32_t Key, uint8_t Shift);
// True when the owner accepted the key as text input.
bool ProcessKey(TTextInputClient* Client, uint32_t Key, uint8_t Shift);
