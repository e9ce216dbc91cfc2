/*
 * Wraps the registry calls as yes/no answers and manages one open key. The raw operations work on
 * whatever handle they are given, while GetValueSize and the string readers use Key, which is
 * valid only while Opened is true. So OpenKey comes first; a string read then asks for the size
 * and fetches the data with a second query.
 */
#include "documents/stores/tqRegistry.h"

#include "core/text/tqUnicode.h"

// The design looks RegSaveKeyExW up in advapi32 at start because old systems
// lack it; the stand-in always has it, so SaveKey calls it directly.

bool TRegistry::EnumKey(HKEY key, uint32_t index, String& name) {
  String buffer(260, u'\0');
  uint32_t length = static_cast<uint32_t>(buffer.size());
  LSTATUS rc = RegEnumKeyExW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
  if (rc == REG_ERROR_MORE_DATA) {
    // The first buffer has 260 characters, so the one retry is made with 16384. The length is set
    // again because the call uses it for input and output.
    buffer.assign(buffer.size() >= 260 ? 16384 : buffer.size() + 1, u'\0');
    length = static_cast<uint32_t>(buffer.size());
    rc = RegEnumKeyExW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
  }
  // The end of the list and a real error both answer false, so a caller counting index up from 0
  // stops at either.
  if (rc != REG_ERROR_SUCCESS) return false;
  name = buffer.substr(0, length);
  return true;
}

// The new handle belongs to the caller, who must pass it to CloseKeyHandle; Key and Opened do not
// track it. The same holds for OpenKeyEx.
bool TRegistry::CreateKey(HKEY key, const String& subKey, REGSAM access, HKEY& newKey) {
  return RegCreateKeyExW(key, subKey.c_str(), 0, nullptr, 0, access, nullptr, &newKey, nullptr) == REG_ERROR_SUCCESS;
}

bool TRegistry::DeleteKey(HKEY key, const String& subKey) { return RegDeleteKeyW(key, subKey.c_str()) == REG_ERROR_SUCCESS; }

bool TRegistry::OpenKeyEx(HKEY key, const String& subKey, REGSAM access, HKEY& newKey) {
  return RegOpenKeyExW(key, subKey.c_str(), 0, access, &newKey) == REG_ERROR_SUCCESS;
}

bool TRegistry::CloseKeyHandle(HKEY key) { return RegCloseKey(key) == REG_ERROR_SUCCESS; }

bool TRegistry::SaveKey(HKEY key, const String& fileName) {
  return RegSaveKeyExW(key, UnicodeToUtf8(fileName).c_str(), nullptr, REG_LATEST_FORMAT) == REG_ERROR_SUCCESS;
}

// Both lengths are buffer sizes on entry and are overwritten, so they must be set again before
// each call.
bool TRegistry::EnumValue(HKEY key, uint32_t index, char16_t* name, uint32_t& nameLength, uint32_t& type,
                          uint8_t* data, uint32_t& dataLength) {
  return RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &dataLength) == REG_ERROR_SUCCESS;
}

bool TRegistry::DeleteValue(HKEY key, const String& name) { return RegDeleteValueW(key, name.c_str()) == REG_ERROR_SUCCESS; }

bool TRegistry::QueryValue(HKEY key, const String& name, uint32_t& type, uint8_t* data, uint32_t& dataLength) {
  return RegQueryValueExW(key, name.c_str(), nullptr, &type, data, &dataLength) == REG_ERROR_SUCCESS;
}

bool TRegistry::SetValue(HKEY key, const String& name, uint32_t type, const void* data, uint32_t dataLength) {
  return RegSetValueExW(key, name.c_str(), 0, type, static_cast<const uint8_t*>(data), dataLength) ==
         REG_ERROR_SUCCESS;
}

bool TRegistry::OpenKey(HKEY Root, const String& SubKey, bool ForWrite) {
  // The old key is closed before the new one is tried, so a failed open leaves no key open.
  CloseKey();
  HKEY opened = 0;
  Opened = OpenKeyEx(Root, SubKey, ForWrite ? RegWriteAccess : RegReadAccess, opened);
  Key = Opened ? opened : 0;
  return Opened;
}

void TRegistry::CloseKey() {
  if (Opened) CloseKeyHandle(Key);
  Opened = false;
  Key = 0;
}

int64_t TRegistry::GetValueSize(const String& Name) {
  // The 64-bit result keeps -1 apart from every 32-bit size; 0 means a value that exists without
  // data.
  if (!Opened) return -1;
  uint32_t type = 0, size = 0;
  if (!QueryValue(Key, Name, type, nullptr, size)) return -1;
  return size;
}

bool TRegistry::ReadStringValue(const String& Name, String& Text) {
  Text.clear();
  int64_t size = GetValueSize(Name);
  if (size < 0) return false;
  // Fewer than 3 bytes leave no room for a character before the terminating zero. The value still
  // counts as read, so ReadString returns empty text and not the default.
  if (size < 3) return true;
  // Room for an odd byte as well, so that such a value is not refused.
  String buffer(static_cast<size_t>((size + 1) / 2), u'\0');
  uint32_t type = 0, length = static_cast<uint32_t>(size);
  if (!QueryValue(Key, Name, type, reinterpret_cast<uint8_t*>(buffer.data()), length)) return false;
  // 8 bytes hold 3 characters and the zero, and 8 / 2 - 1 is 3. With 7 bytes the buffer still has
  // 4 characters, and 2 are returned.
  Text = buffer.substr(0, static_cast<size_t>(size / 2 - 1));
  return true;
}

String TRegistry::ReadString(const String& Name, const String& Default) {
  String text;
  return ReadStringValue(Name, text) ? text : Default;
}

void TRegistry::Cleanup() {
  CloseKey();
  TRefObject::Cleanup();
}

TRegistry* DefaultRegistryFactory() { return new TRegistry(); }

TRegistryFactory RegistryFactory = DefaultRegistryFactory;

// Answers nil when the factory has been set to null.
TRegistry* NewRegistry() { return RegistryFactory ? RegistryFactory() : nullptr; }
