// Writes a registry key's default value (a REG_SZ text) into the registry
// stand-in, for tests of what the program reads from there.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "documents/stores/tqRegistry.h"

namespace testsupport {

inline void SetRegistryDefault(HKEY root, const String& key, const String& value) {
  TRefPtr<TRegistry> reg = TRefPtr<TRegistry>::Adopt(NewRegistry());
  HKEY k = 0;
  ASSERT_TRUE(reg->CreateKey(root, key, KEY_ALL_ACCESS, k));
  std::vector<uint8_t> bytes;
  for (char16_t c : value) bytes.insert(bytes.end(), {uint8_t(c & 0xFF), uint8_t(c >> 8)});
  bytes.insert(bytes.end(), {0, 0});
  ASSERT_TRUE(reg->SetValue(k, String(), REG_SZ, bytes));
  reg->CloseKeyHandle(k);
}

}  // namespace testsupport
