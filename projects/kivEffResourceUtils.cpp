/*
 * Hashes and compares file names without regard to letter case, and at cleanup empties the
 * manager's two lists, freeing objects through the owning one alone.
 */
#include "projects/kivEffResourceUtils.h"

#include "core/text/tqCaseFolding.h"

uint32_t THashFileList::HashKey(const String& key) {
  uint32_t h = 0;
  for (char16_t unit : key) {
    h = (h << 4) + (CaseFoldChar(unit) & 0xFF);
    const uint32_t g = h & 0xF0000000u;
    // Bits 28 to 31 are mixed into bits 4 to 7 and cleared, so the next shift loses nothing.
    if (g != 0) h = (h ^ (g >> 24)) & 0x0FFFFFFFu;
  }
  return h;
}

bool THashFileList::SameKey(const String& a, const String& b) { return SameTextIgnoreCase(a, b); }

TKIVResourceManager::TKIVResourceManager(TFolderFunc folderCallback)
    : OwnedFiles(MakeRef<THashFileList>()), Files(MakeRef<THashFileList>()), FolderCallback(std::move(folderCallback)) {}

void TKIVResourceManager::Cleanup() {
  if (OwnedFiles) OwnedFiles->Clear(true);
  if (Files) Files->Clear(false);
  OwnedFiles.reset();
  Files.reset();
  FolderCallback = nullptr;
  TRefObject::Cleanup();
}
