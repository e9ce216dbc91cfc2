// Option descriptors and option stores. A descriptor names an option as
// ":" Section ":" Key, optionally followed by ":" Default; a Key of the form
// Key=Value reads a multiple-choice value as a yes/no option for that one
// choice. Option panels give each control its descriptor as its name, and an
// option store reads and writes the raw values behind the descriptors.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/text/tqByteString.h"
#include "documents/ini/tqIni.h"

// A program-drawn control of the control toolkit; only pointers pass here.
class TFrameControl;

// Seams that the control toolkit fills at start: a control's name, which
// carries its descriptor, and the value text of its options property (read
// to save and compare, written to load). Without them no control has a name,
// so the control operations below do nothing.
using TControlNameHook = String (*)(TFrameControl* Control);
using TControlGetValueHook = String (*)(TFrameControl* Control);
using TControlSetValueHook = void (*)(TFrameControl* Control, const String& Value);
extern TControlNameHook ControlNameHook;
extern TControlGetValueHook ControlGetValueHook;
extern TControlSetValueHook ControlSetValueHook;

// The parts of a descriptor. False for an invalid one (not 3 or 4 fields, or
// a first field that is not empty).
struct TOptionDescriptor {
  String Section;
  String Key;
  bool HasChoice = false;  // Key=Value
  TByteString Choice;      // the value after "=" (leading blanks removed)
  TByteString Default;     // empty when there is none
};
bool ParseOptionDescriptor(const String& Descriptor, TOptionDescriptor& Parts);

class TOptionsStore : public TRefObject {
 public:
  virtual void SaveControlValue(TFrameControl* Control);
  virtual void LoadControlValue(TFrameControl* Control);
  // Sets Modified when the stored value differs from the control's; never
  // clears it.
  virtual void IsControlModified(TFrameControl* Control, bool& Modified);
  virtual void WriteRawValue(const String& Section, const String& Key, const TByteString& Value) = 0;
  virtual void ReadRawValue(const String& Section, const String& Key, TByteString& Value) = 0;
  // The option's value text (UTF-8); empty for an invalid descriptor.
  virtual void GetOptionValue(const String& Descriptor, TByteString& Value);
  // Stores the value; nothing for an invalid descriptor.
  virtual void SetOptionValue(const String& Descriptor, const TByteString& Value);

  TByteString GetOptionValue(const String& Descriptor);
  String GetOptionString(const String& Descriptor);
  int32_t GetOptionInteger(const String& Descriptor);
  bool GetOptionBool(const String& Descriptor);
  void SetOptionString(const String& Descriptor, const String& Value);
  void SetOptionInteger(const String& Descriptor, int32_t Value);
  void SetOptionBool(const String& Descriptor, bool Value);
  void SetOptionDefault(const String& Descriptor);
};

// Over a settings document: sections and keys; an empty section means the
// document's leading keys. The document belongs to whoever sets it.
class TIniOptionsStore : public TOptionsStore {
 public:
  TIniFile* Document = nullptr;
  void WriteRawValue(const String& Section, const String& Key, const TByteString& Value) override;
  void ReadRawValue(const String& Section, const String& Key, TByteString& Value) override;
};

// Over one item list: keys only; descriptors with a section read empty and
// write nothing. The list belongs to whoever sets it.
class TItemOptionsStore : public TOptionsStore {
 public:
  TIniList* Items = nullptr;
  void WriteRawValue(const String& Section, const String& Key, const TByteString& Value) override;
  void ReadRawValue(const String& Section, const String& Key, TByteString& Value) override;
};
