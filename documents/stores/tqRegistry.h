// A thin object over the registry calls (on Linux the file-backed stand-in
// of host/registry). It keeps one open key; the raw operations are virtual so
// that another implementation can take the place of the system's, and the
// program makes its registry objects through the replaceable RegistryFactory.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "host/registry/HostRegistry.h"

class TRegistry : public TRefObject {
 public:
  HKEY Key = 0;
  bool Opened = false;

  // Raw operations: each takes a key handle, passes a missing name as an
  // empty one and answers whether the call succeeded.
  virtual bool EnumKey(HKEY key, uint32_t index, String& name);
  virtual bool CreateKey(HKEY key, const String& subKey, REGSAM access, HKEY& newKey);
  virtual bool DeleteKey(HKEY key, const String& subKey);
  virtual bool OpenKeyEx(HKEY key, const String& subKey, REGSAM access, HKEY& newKey);
  virtual bool CloseKeyHandle(HKEY key);
  virtual bool SaveKey(HKEY key, const String& fileName);
  // nameLength: in, the buffer's size in characters; out, the name's length.
  virtual bool EnumValue(HKEY key, uint32_t index, char16_t* name, uint32_t& nameLength, uint32_t& type,
                         uint8_t* data, uint32_t& dataLength);
  virtual bool DeleteValue(HKEY key, const String& name);
  virtual bool QueryValue(HKEY key, const String& name, uint32_t& type, uint8_t* data, uint32_t& dataLength);
  virtual bool SetValue(HKEY key, const String& name, uint32_t type, const void* data, uint32_t dataLength);
  bool SetValue(HKEY key, const String& name, uint32_t type, const std::vector<uint8_t>& data) {
    return SetValue(key, name, type, data.data(), static_cast<uint32_t>(data.size()));
  }

  // Closes the open key, then opens SubKey under Root for reading or
  // writing; Opened tells whether that worked.
  bool OpenKey(HKEY Root, const String& SubKey, bool ForWrite);
  void CloseKey();
  // Data size of a value of the open key; -1 without a key or value.
  int64_t GetValueSize(const String& Name);
  // A string value of the open key without its terminating zero.
  bool ReadStringValue(const String& Name, String& Text);
  String ReadString(const String& Name, const String& Default);

 protected:
  void Cleanup() override;
};

// Access masks that OpenKey asks for.
inline constexpr REGSAM RegReadAccess = 0x20019;
inline constexpr REGSAM RegWriteAccess = 0x20006;

using TRegistryFactory = TRegistry* (*)();
// Makes a new TRegistry; replaceable (tests, other implementations).
extern TRegistryFactory RegistryFactory;
TRegistry* DefaultRegistryFactory();
// A new registry object from the factory (caller frees).
TRegistry* NewRegistry();
