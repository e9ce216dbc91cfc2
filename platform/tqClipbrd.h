// The clipboard of the process, one object (Clipboard): its listeners hear of
// every change of content once, whether the system's notice or the check
// after our own copy sees it first; the text and image operations are the
// system unit's (win32/winClipbrd).
#pragma once

#include <cstdint>
#include <string>

#include "core/base/SysObj.h"
#include "core/threads/tqEvents.h"
#include "core/threads/tqTimer2.h"

class TImage;

// The event its listeners get (parameter 0).
inline constexpr uint32_t kClipboardChangedEvent = 1;
// The kinds GetFormatData reads.
enum : int32_t { cfkRichText = 0, cfkHTML = 1 };

class TClipbrd : public TEvents {
 public:
  TClipbrd();

  // Sends the change event when the sequence number moved; true then.
  bool CheckChanged();
  // Puts the text and has the change announced within one tick even when the
  // system says nothing.
  void SetText(const String& text);

  virtual String GetText() = 0;
  virtual void SetImage(TImage* image) = 0;
  // Nil when the clipboard holds no usable picture.
  virtual TImage* GetImage() = 0;
  virtual uint32_t GetSequenceNumber() = 0;
  virtual bool TextStartsWith(const String& text, bool ignoreCase) = 0;
  // Rich text or HTML as the bytes stand on the clipboard; false without.
  virtual bool GetFormatData(int32_t kind, std::string& data);

  bool AccessDenied() const { return AccessDenied_; }
  bool CheckPending() const { return CheckPending_; }

 protected:
  virtual void PutText(const String& text) = 0;
  // Must run in the constructors of descendants, once GetSequenceNumber works.
  void StartSequence();
  void Cleanup() override;

  bool AccessDenied_ = false;

 private:
  void OnTimer();

  TTimerLink Timer_;
  bool CheckPending_ = false;
  uint32_t LastSequence_ = 0;
};

// The process's clipboard; nil before the system unit made it.
extern TClipbrd* Clipboard;
