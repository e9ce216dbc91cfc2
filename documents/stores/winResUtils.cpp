/*
 * Passes resource requests on to the factory that held the ResourceSourceFactory hook before,
 * while module lookups and icon extraction answer with nothing.
 */
#include "documents/stores/winResUtils.h"

namespace {
TResSourceFactory PreviousFactory = nullptr;
}

bool TWinResSource::Open(const String& AFileName, void* AModule, bool Own) {
  Close();
  Module = AModule;
  if (Module) {
    FileName = AFileName;
    OwnsModule = Own;
  }
  return Module != nullptr;
}

void TWinResSource::Close() {
  Module = nullptr;
  OwnsModule = false;
  FileName.clear();
}

void TWinResSource::Cleanup() {
  Close();
  TResSource::Cleanup();
}

TResList* TWinResSource::ListResources(const TResType&, int32_t) { return nullptr; }

TByteDynArray TWinResSource::ReadResource(const TResType&, const String&) { return {}; }

void* LoadModuleAsData(const String&) { return nullptr; }

TResSource* OpenWinResSource(const String& FileName) {
  return PreviousFactory ? PreviousFactory(FileName) : nullptr;
}

void InstallWinResSourceFactory() {
  // A second install would store OpenWinResSource as its own predecessor, and the next request
  // would then call itself without end.
  if (ResourceSourceFactory == OpenWinResSource) return;
  PreviousFactory = ResourceSourceFactory;
  ResourceSourceFactory = OpenWinResSource;
}

void UninstallWinResSourceFactory() {
  // When another factory has taken the hook since, it may still pass requests on to this one, so
  // both pointers stay as they are.
  if (ResourceSourceFactory != OpenWinResSource) return;
  ResourceSourceFactory = PreviousFactory;
  PreviousFactory = nullptr;
}

TImage* ExtractShellIcon(const String& ResourcePath, int32_t Width, int32_t Height) {
  String file;
  int32_t index = 0;
  ParseResourcePath(ResourcePath, file, index);
  return ExtractShellIconBitmap(file, index, Width, Height);
}

TImage* ExtractShellIconBitmap(const String&, int32_t, int32_t, int32_t) { return nullptr; }
