// The FFmpeg library loader: the table of the libraries the system knows, by
// base name and major version, and the one loader of the process that loads
// them at run time and has the binding unit bind their functions. Which
// libraries are loaded, from which folder and when, is LoadFFmpeg's decision
// (FFMpegDll2).
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"

// The libraries the loader knows; the ordinal is the bit of the library mask.
enum class TLibrary : uint8_t {
  avUtil = 0,
  swScale = 1,
  swResample = 2,
  avCodec = 3,
  avFormat = 4,
  avFilter = 5,
  avDevice = 6,
  myUtil = 7,
  SDL2 = 8,
  libSoundTouch = 9,
  libMFX = 10,
};
constexpr int32_t LibraryCount = 11;

// Set over TLibrary: bit n stands for the library of ordinal n; bits 11 to 15
// mean nothing.
using TLibraryMask = uint16_t;
constexpr TLibraryMask AllLibrariesMask = 2047;
constexpr TLibraryMask LibraryBit(TLibrary library) {
  return static_cast<TLibraryMask>(1u << static_cast<unsigned>(library));
}

using TBindProc = void (*)(const String& path, void* handle);
using TUnbindProc = void (*)();

struct TLibInfo {
  void* Handle = nullptr;  // null while the library is not loaded
  String Name;             // base name ("avcodec"); empty: no file for it
  uint32_t Version = 0;    // the major version in the file name
  TBindProc BindProc = nullptr;
  TUnbindProc UnbindProc = nullptr;
  String CompanionName;  // loaded just before this library; empty when none
  uint32_t CompanionVersion = 0;
};

class TFFLoader : public TRefObject {
 public:
  // Fills the library table with the majors of the FFmpeg headers the build
  // sees (no handle anywhere).
  TFFLoader();

  TLibInfo Libraries[LibraryCount];
  // The library folder, already expanded; set by LoadFFmpeg before each load.
  String Folder;
  // Whether a library that Folder lacks is asked of the system loader's own
  // search by its file name (the platform's usual place for the FFmpeg
  // libraries). Tests switch it off to see a missing library fail.
  bool UseSystemSearch = true;
  // Every library path the loader tried to open, companions included, in
  // order (what a failed load did is visible here).
  std::vector<String> OpenAttempts;

  // Loads every library of the mask that is not loaded yet, in ordinal order,
  // and binds its functions; false at the first library that cannot be loaded
  // (those before it stay loaded and bound, it and those after stay unloaded).
  bool Load(TLibraryMask mask);
  // Accepted and ignored: no library is ever unloaded.
  void Unload(TLibraryMask mask);
  // Where the loader looks for a library file: Folder joined with the name
  // when the file exists there (or the system's search is switched off),
  // else the bare name for the system's search.
  String LibraryPath(const String& fileName) const;

  TLibInfo& Info(TLibrary library) { return Libraries[static_cast<int>(library)]; }
  const TLibInfo& Info(TLibrary library) const { return Libraries[static_cast<int>(library)]; }
  bool IsLoaded(TLibrary library) const { return Info(library).Handle != nullptr; }
};

// "lib" + name + ".so." + decimal version (the Linux file name of an FFmpeg
// library); empty when name is empty.
String LibraryFileName(const String& name, uint32_t version);

// The one loader of the process; made on first use, which also masks the
// floating-point exceptions for the whole process.
TFFLoader* FFLoader();

// Masks all six floating-point exceptions in the x87 control word and the SSE
// control register, so that FFmpeg code never raises them in the program.
void MaskFloatingPointExceptions();
