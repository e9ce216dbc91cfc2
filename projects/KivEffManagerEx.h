// The store managers of the effect stores: the custom effects of a store
// keep their variant slides in a source project of their own,
// "<store folder>/<name>/<name>.effsrc", whose sections "effect_" + variant
// identifier are the variant slides. An entry opens its source on the first
// request for one of its sections and writes it only through Save, after
// gathering the files its slides use into the store folder.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "documents/ini/tqIni.h"
#include "projects/KivEffManager.h"

class TKIVUserEffectManager : public TKIVEffectManagerImpl {
 public:
  // Takes ownership of the data source; an empty folder is the folder of
  // the user effect store.
  TKIVUserEffectManager(TEffectManagerData* data, const String& folder);
  TEffectProp* CreateEffectProp(TIniObject* item) override;
};

class TUserEffectProp : public TEffectProp {
 public:
  TUserEffectProp(TIniObject* block, TKIVEffectManagerImpl* manager) : TEffectProp(block, manager) {}

  // "<folder>/<name>/<name>.effsrc", the name case-folded; worked out once.
  String SourceFileName();
  // The source document, loaded on first use (nil for a reference).
  TIniFile* SourceDocument();
  // True when an existing source file could not be opened: the entry then
  // works on a new document and Save never writes over that file.
  bool SourceRejected() const { return Rejected_; }

  TIniList* GetVariantSection(int32_t index, bool create) override;
  TIniList* GetEffectSection(const String& name, bool create) override;
  int32_t GetTime() override;
  // False when nothing was written (no source loaded, a rejected source, a
  // failed save).
  bool Save() override;
  void Rename(const String& name, const String& kind) override;

 protected:
  void Cleanup() override;

 private:
  void LoadSource();
  String SourceName_;
  TRefPtr<TIniFile> Source_;
  bool Rejected_ = false;
};

// Start-up: both store-manager hooks make a TKIVUserEffectManager.
void InstallUserEffectManagers();
