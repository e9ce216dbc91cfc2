/*
 * Turns option descriptors into raw reads and writes. The typed getters and setters go through
 * GetOptionValue and SetOptionValue, which split the descriptor and call the virtual ReadRawValue
 * and WriteRawValue; the two stores at the end supply these for a settings document and for a
 * single item list. The control operations use a control's name as the descriptor and exchange its
 * value as text.
 */
#include "documents/stores/tqOptionsStore.h"

TControlNameHook ControlNameHook = nullptr;
TControlGetValueHook ControlGetValueHook = nullptr;
TControlSetValueHook ControlSetValueHook = nullptr;

namespace {

// An empty name, also the answer for no control or no hook, makes the control operations skip the
// control.
String ControlName(TFrameControl* Control) { return (Control && ControlNameHook) ? ControlNameHook(Control) : String(); }

String ControlValue(TFrameControl* Control) {
  return (Control && ControlGetValueHook) ? ControlGetValueHook(Control) : String();
}

bool IsBlankByte(uint8_t b) { return b < 33; }

}  // namespace

// ":View:Sort=name:1" splits into an empty field, "View", "Sort=name" and "1", which gives section
// View, key Sort, choice name and default 1. Parts is reset first, so nothing from an earlier call
// remains.
bool ParseOptionDescriptor(const String& Descriptor, TOptionDescriptor& Parts) {
  Parts = TOptionDescriptor();
  TCommaList fields;
  fields.InitStr(Descriptor, ':');
  const int32_t count = fields.GetCount();
  if (count != 3 && count != 4) return false;
  int32_t start = 0, length = 0;
  if (fields.GetFieldRange(0, start, length)) return false;
  fields.GetStr(Parts.Section, 1);
  TByteString key;
  fields.GetField(key, 2);
  if (count == 4) fields.GetField(Parts.Default, 3);
  int32_t eq = -1;
  // The first "=" splits the field, so a choice may contain "=" itself: "Mode=a=b" gives key
  // "Mode" and choice "a=b".
  for (int32_t i = 0; i < key.GetLength(); ++i)
    if (key.GetByte(i) == '=') {
      eq = i;
      break;
    }
  if (eq < 0) {
    Parts.Key = key.ToStr();
    return true;
  }
  // Blanks on both sides of the "=" are dropped; those at the end of the choice are not removed
  // here.
  int32_t keyEnd = eq;
  while (keyEnd > 0 && IsBlankByte(key.GetByte(keyEnd - 1))) --keyEnd;
  int32_t choiceStart = eq + 1;
  while (choiceStart < key.GetLength() && IsBlankByte(key.GetByte(choiceStart))) ++choiceStart;
  key.GetStr(Parts.Key, 0, keyEnd);
  key.CopyTo(Parts.Choice, choiceStart, TByteString::MaxRange, false);
  Parts.HasChoice = true;
  return true;
}

void TOptionsStore::GetOptionValue(const String& Descriptor, TByteString& Value) {
  Value.Clear();
  TOptionDescriptor d;
  if (!ParseOptionDescriptor(Descriptor, d)) return;
  TByteString raw;
  ReadRawValue(d.Section, d.Key, raw);
  // A stored empty value counts as not set. The default is returned as it stands, so for a choice
  // it has to be a yes/no value and not the choice's text.
  if (raw.IsEmpty()) {
    Value = d.Default;
  } else if (!d.HasChoice) {
    Value = raw;
  } else {
    // With ":View:Sort=name", a stored "name" reads as "1" and a stored "size" as "0".
    Value = TByteString::FromUtf8(raw.Equals(d.Choice) ? "1" : "0");
  }
}

void TOptionsStore::SetOptionValue(const String& Descriptor, const TByteString& Value) {
  TOptionDescriptor d;
  if (!ParseOptionDescriptor(Descriptor, d)) return;
  // For a choice the caller's value only says yes or no: true on ":View:Sort=name" stores "name"
  // under Sort, and false stores nothing.
  if (!d.HasChoice) {
    WriteRawValue(d.Section, d.Key, Value);
  } else if (Value.IsTrue()) {
    // Switching a choice off is done by switching another one on.
    WriteRawValue(d.Section, d.Key, d.Choice);
  }
}

// Calls the virtual two-argument form, so an override of that one also reaches the typed getters.
TByteString TOptionsStore::GetOptionValue(const String& Descriptor) {
  TByteString v;
  GetOptionValue(Descriptor, v);
  return v;
}

String TOptionsStore::GetOptionString(const String& Descriptor) { return GetOptionValue(Descriptor).ToStr(); }

int32_t TOptionsStore::GetOptionInteger(const String& Descriptor) { return GetOptionValue(Descriptor).ToInt(); }

bool TOptionsStore::GetOptionBool(const String& Descriptor) { return GetOptionValue(Descriptor).IsTrue(); }

void TOptionsStore::SetOptionString(const String& Descriptor, const String& Value) {
  SetOptionValue(Descriptor, TByteString::FromStr(Value));
}

void TOptionsStore::SetOptionInteger(const String& Descriptor, int32_t Value) {
  TByteString v;
  v.SetInt(Value);
  SetOptionValue(Descriptor, v);
}

void TOptionsStore::SetOptionBool(const String& Descriptor, bool Value) {
  SetOptionValue(Descriptor, TByteString::FromUtf8(Value ? "1" : "0"));
}

// A plain key without a default gets an empty value, which later reads as not set. A choice is
// written only when its default is true.
void TOptionsStore::SetOptionDefault(const String& Descriptor) {
  TOptionDescriptor d;
  if (!ParseOptionDescriptor(Descriptor, d)) return;
  SetOptionValue(Descriptor, d.Default);
}

void TOptionsStore::SaveControlValue(TFrameControl* Control) {
  String name = ControlName(Control);
  if (!name.empty()) SetOptionString(name, ControlValue(Control));
}

void TOptionsStore::LoadControlValue(TFrameControl* Control) {
  String name = ControlName(Control);
  if (!name.empty() && ControlSetValueHook) ControlSetValueHook(Control, GetOptionString(name));
}

void TOptionsStore::IsControlModified(TFrameControl* Control, bool& Modified) {
  String name = ControlName(Control);
  // Compares texts, with the descriptor's default standing in for an unset option, so a control
  // that shows the default does not count as modified.
  if (!name.empty() && GetOptionString(name) != ControlValue(Control)) Modified = true;
}

// ---- stores ------------------------------------------------------------------

void TIniOptionsStore::ReadRawValue(const String& Section, const String& Key, TByteString& Value) {
  Value = TIniItem::GetRawValue(TIniList::FindValue(TIniFile::FindSection(Document, Section), Key));
}

void TIniOptionsStore::WriteRawValue(const String& Section, const String& Key, const TByteString& Value) {
  // An empty key would turn into a plain line, not an option.
  if (!Document || Key.empty() || !TIniItem::IsSingleLine(Key)) return;
  // Writing creates a missing section or key, while reading only looks them up.
  TIniItem::SetRawValue(TIniList::GetOrAddValue(TIniFile::GetOrAddSection(Document, Section), Key), Value);
}

void TItemOptionsStore::ReadRawValue(const String& Section, const String& Key, TByteString& Value) {
  Value.Clear();
  // For a descriptor with a section the value stays empty, so GetOptionValue answers with the
  // descriptor's default.
  if (Section.empty()) Value = TIniItem::GetRawValue(TIniList::FindValue(Items, Key));
}

void TItemOptionsStore::WriteRawValue(const String& Section, const String& Key, const TByteString& Value) {
  if (!Items || !Section.empty() || Key.empty() || !TIniItem::IsSingleLine(Key)) return;
  TIniItem::SetRawValue(TIniList::GetOrAddValue(Items, Key), Value);
}
