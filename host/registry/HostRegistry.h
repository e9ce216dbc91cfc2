// Stand-in for the Windows registry: a store of keys and values kept in
// files under the configuration folder, with the calls of advapi32 that the
// system uses, shaped like them (same arguments, results and error values).
//
// One file per root key ("HKEY_CURRENT_USER.reg" …) in
// $XDG_CONFIG_HOME/reeltune/registry (or ~/.config/… without the variable).
// A file is reread when another process has changed it and rewritten
// (temporary sibling, then rename) after every change, so a crash never
// leaves half a file. Names of keys and values compare ignoring ASCII case;
// value data are bytes, strings are UTF-16LE with their terminating zero as
// Windows stores them.
//
// HKEY_CLASSES_ROOT is a root of its own here, not a merged view of the
// machine's and the user's classes.
#pragma once

#include <cstdint>
#include <string>

using HKEY = std::uintptr_t;
using LSTATUS = std::int32_t;
using REGSAM = std::uint32_t;

inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;
inline constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;

// Results: the Win32 error codes, named with a REG_ prefix because the file
// API of the core library declares the file codes under their plain names.
inline constexpr LSTATUS REG_ERROR_SUCCESS = 0;
inline constexpr LSTATUS REG_ERROR_FILE_NOT_FOUND = 2;
inline constexpr LSTATUS REG_ERROR_ACCESS_DENIED = 5;
inline constexpr LSTATUS REG_ERROR_INVALID_HANDLE = 6;
inline constexpr LSTATUS REG_ERROR_INVALID_PARAMETER = 87;
inline constexpr LSTATUS REG_ERROR_ALREADY_EXISTS = 183;
inline constexpr LSTATUS REG_ERROR_MORE_DATA = 234;
inline constexpr LSTATUS REG_ERROR_NO_MORE_ITEMS = 259;
inline constexpr LSTATUS REG_ERROR_KEY_DELETED = 1018;
inline constexpr LSTATUS REG_ERROR_WRITE_FAULT = 29;

// Access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Value types.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;
inline constexpr std::uint32_t REG_QWORD = 11;

// Dispositions of RegCreateKeyExW.
inline constexpr std::uint32_t REG_CREATED_NEW_KEY = 1;
inline constexpr std::uint32_t REG_OPENED_EXISTING_KEY = 2;

// Format flag of RegSaveKeyExW (accepted; the stand-in has one format).
inline constexpr std::uint32_t REG_LATEST_FORMAT = 2;

// A name argument that is null means the empty name (the default value, or
// the key itself). Sub-key paths are separated by backslashes; empty parts
// are skipped.
LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, std::uint32_t options, REGSAM access, HKEY* result);
LSTATUS RegCreateKeyExW(HKEY key, const char16_t* subKey, std::uint32_t reserved, const char16_t* keyClass,
                        std::uint32_t options, REGSAM access, const void* security, HKEY* result,
                        std::uint32_t* disposition);
LSTATUS RegCloseKey(HKEY key);
// Deletes a key without sub-keys (REG_ERROR_ACCESS_DENIED when it has some).
LSTATUS RegDeleteKeyW(HKEY key, const char16_t* subKey);
// nameLength: in, the buffer size in characters including the terminating
// zero; out, the name's length without it. REG_ERROR_MORE_DATA when it does not
// fit. Sub-keys are enumerated in name order.
LSTATUS RegEnumKeyExW(HKEY key, std::uint32_t index, char16_t* name, std::uint32_t* nameLength,
                      std::uint32_t* reserved, char16_t* keyClass, std::uint32_t* classLength, void* lastWriteTime);
// Values are enumerated in the order they were first set. data may be null
// (only the size is returned).
LSTATUS RegEnumValueW(HKEY key, std::uint32_t index, char16_t* name, std::uint32_t* nameLength,
                      std::uint32_t* reserved, std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataLength);
LSTATUS RegQueryValueExW(HKEY key, const char16_t* name, std::uint32_t* reserved, std::uint32_t* type,
                         std::uint8_t* data, std::uint32_t* dataLength);
LSTATUS RegSetValueExW(HKEY key, const char16_t* name, std::uint32_t reserved, std::uint32_t type,
                       const std::uint8_t* data, std::uint32_t dataLength);
LSTATUS RegDeleteValueW(HKEY key, const char16_t* name);
// Writes the key and everything below it into a new file (its name in
// UTF-8, as the file system takes it) in the stand-in's text format;
// REG_ERROR_ALREADY_EXISTS when the file exists, as on Windows.
LSTATUS RegSaveKeyW(HKEY key, const char* fileName, const void* security);
LSTATUS RegSaveKeyExW(HKEY key, const char* fileName, const void* security, std::uint32_t flags);

// The folder of the store's files. Setting it (tests) drops what is loaded.
std::string RegGetStoreFolder();
void RegSetStoreFolder(const std::string& folder);
