// Resources of Windows modules (".dll", ".exe" loaded as data) and icons
// extracted through the Windows shell. Neither exists on Linux: there is no
// loader for PE resources and no shell that extracts icons from files, so a
// module source never opens, every lookup answers "not found" and requests
// pass on to the resource-source factory they replace. The classes keep the
// design's shape so that callers need no special case.
#pragma once

#include "documents/stores/tqResUtils.h"
#include "imaging/tqImage.h"

class TWinResSource : public TResSource {
 public:
  void* Module = nullptr;  // never set here
  bool OwnsModule = false;

  // False: no module can be held.
  bool Open(const String& AFileName, void* AModule, bool Own);
  void Close();
  TResList* ListResources(const TResType& Type, int32_t Limit) override;
  TByteDynArray ReadResource(const TResType& Type, const String& Name) override;

 protected:
  void Cleanup() override;
};

// Always nil: modules cannot be loaded as resource data.
void* LoadModuleAsData(const String& FileName);
// The resource-source factory for ".dll" and ".exe" names: since no module
// loads, the answer is always that of the factory it replaced (nil without).
TResSource* OpenWinResSource(const String& FileName);
// Puts OpenWinResSource into ResourceSourceFactory, keeping the previous one.
void InstallWinResSourceFactory();
void UninstallWinResSourceFactory();
// Nil: there is no shell icon extraction.
TImage* ExtractShellIcon(const String& ResourcePath, int32_t Width, int32_t Height);
TImage* ExtractShellIconBitmap(const String& FileName, int32_t Index, int32_t Width, int32_t Height);
