/*
 * Gives each custom effect of a store its own source document for its variant slides. The manager
 * makes the entries, and an entry builds its file name from the manager's folder and its own name.
 * Requests for sections pass through LoadSource, which opens that file or sets up a new document
 * and keeps it until Rename or Cleanup drops it. Entries that are references own no source and
 * pass variant requests and Save on to their definition. Save writes only a document that has been
 * loaded.
 */
#include "projects/KivEffManagerEx.h"

#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"
#include "documents/stores/tqVirtFileResSys.h"
#include "projects/KivObjectUtils.h"
#include "projects/OpenKivProject.h"
#include "projects/kivEffResourceUtils2.h"
#include "projects/tqKivProgram.h"

namespace {

void Log(const String& text) { GetDebugLog()->Add(u"user effects: " + text); }

// A name that can stand as one folder and file name inside the store.
bool IsPlainName(const String& name) {
  // "." and ".." hold no separator, so the loop below would let them through, yet as folder names
  // they mean the store folder itself or its parent.
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (c == u'/' || c == u'\\' || c == 0) return false;
  return true;
}

}  // namespace

TKIVUserEffectManager::TKIVUserEffectManager(TEffectManagerData* data, const String& folder)
    : TKIVEffectManagerImpl(data) {
  String f = folder;
  if (f.empty()) {
    const String store = GetUserEffectStoreFileName();
    const size_t cut = store.find_last_of(u"/\\");
    // The separator is kept: "/fx/store.ini" gives "/fx/". A store name without any separator
    // gives an empty folder.
    f = cut == String::npos ? String() : store.substr(0, cut + 1);
  }
  SetFolder(f);
}

TEffectProp* TKIVUserEffectManager::CreateEffectProp(TIniObject* item) { return new TUserEffectProp(item, this); }

// Only a usable name is cached. With folder "/fx/" and name "Wipe" the result is
// "/fx/wipe/wipe.effsrc". A name that is not plain gives an empty string and is tested and logged
// again on the next call.
String TUserEffectProp::SourceFileName() {
  if (!SourceName_.empty() || IsReference() || !Manager()) return SourceName_;
  const String name = LowerCase(GetName());
  if (!IsPlainName(name)) {
    Log(u"no source file for the effect name \"" + name + u"\"");
    return SourceName_;
  }
  const String folder = ConvertForwardSlashes(Manager()->GetFolder());
  SourceName_ = IncludeTrailingPathDelimiter(folder) + name + u"/" + name + u".effsrc";
  return SourceName_;
}

// On a normal return Source_ is set, whether the file was opened, was rejected or did not exist,
// so callers use it without a null check.
void TUserEffectProp::LoadSource() {
  if (Source_) return;
  const String file = SourceFileName();
  if (!file.empty() && FileExists(file)) {
    TIniFile* document = nullptr;
    try {
      bool newer = false, converted = false;
      document = OpenKivProjectFile(file, GetKivProgram()->ButtonsFolder, KivProgramVersionText(), false, newer,
                                    converted, false);
    } catch (...) {
      LogSwallowedException(u"opening the effect source " + file, u"a new document is used");
    }
    if (document) {
      Source_ = TRefPtr<TIniFile>::Adopt(document);
      return;
    }
    // The user's file stays as it is: Save refuses to write over it.
    Rejected_ = true;
    Log(u"the source " + file + u" could not be opened; editing a new one, the file is kept");
  } else if (!file.empty()) {
    // Loading already touches the disk: the first request for a section of an effect without a
    // source file creates its folder, even when the caller passes create as false.
    ForceDirectories(ExtractFilePath(file));
  }
  Source_ = MakeRef<TIniFile>();
  try {
    // Null content gives a project with the default custom effect slide. Only its [Main] is
    // copied, so the new source starts without variant sections, and the temporary project goes at
    // the end of the block.
    TRefPtr<TKivProject> project = TRefPtr<TKivProject>::Adopt(CreateEffectProject(nullptr, GetTime()));
    TIniList* main = TIniFile::GetOrAddSection(Source_.get(), u"Main");
    main->Assign(TIniFile::FindSection(project->GetDocument(), u"Main"));
  } catch (...) {
    LogSwallowedException(u"making a new effect source", u"the source starts empty");
  }
}

TIniFile* TUserEffectProp::SourceDocument() {
  if (IsReference()) return nullptr;
  LoadSource();
  return Source_.get();
}

TIniList* TUserEffectProp::GetVariantSection(int32_t index, bool create) {
  // For a reference the caller's create is not used: the definition is asked with true, and a
  // reference without a definition gives nullptr.
  if (IsReference()) {
    TEffectProp* d = Definition();
    return d ? d->GetVariantSection(index, true) : nullptr;
  }
  TIniItem* item = GetVariantItem(index);
  return item ? GetEffectSection(TIniItem::GetString(item), create) : nullptr;
}

TIniList* TUserEffectProp::GetEffectSection(const String& name, bool create) {
  if (IsReference()) return TEffectProp::GetEffectSection(name, true);
  LoadSource();
  // A variant whose item reads "3" has its slide in section "effect_3".
  const String full = u"effect_" + name;
  return create ? TIniFile::GetOrAddSection(Source_.get(), full) : TIniFile::FindSection(Source_.get(), full);
}

int32_t TUserEffectProp::GetTime() {
  // The block's own "time" wins as soon as the key exists. A value that is no number gives 0 and
  // does not fall back to the inherited time.
  if (!IsReference())
    if (TIniItem* own = TIniList::FindValue(Block(), u"time")) return StrToIntDefault(TIniItem::GetString(own), 0);
  return TEffectProp::GetTime();
}

bool TUserEffectProp::Save() {
  if (IsReference()) {
    TEffectProp* d = Definition();
    return d ? d->Save() : false;
  }
  if (!Source_) return false;
  const String file = SourceFileName();
  if (file.empty()) return false;
  if (Rejected_) {
    Log(u"not saved: " + file + u" could not be read and is not replaced");
    return false;
  }
  if (!FileExists(file)) ForceDirectories(ExtractFilePath(file));
  auto helper = MakeRef<TResEffectHelper>(Manager(), this, Manager()->GetFolder());
  // Both helper steps must come before SaveToFile, so that what they change in the source document
  // reaches the file.
  helper->GatherFiles();
  helper->RewriteNames();
  const bool saved = Source_->SaveToFile(file);
  if (!saved) Log(u"could not save " + file);
  const String version = TIniFile::ReadString(Source_.get(), u"Main", u"minorversion", u"");
  if (!version.empty()) SetValue(u"minorversion", version);
  return saved;
}

// The base class renames first, so the next SourceFileName builds its path from the new name. The
// loaded document is dropped, so edits not yet saved do not carry over, and the rejected mark goes
// too because it belonged to the old file.
void TUserEffectProp::Rename(const String& name, const String& kind) {
  TEffectProp::Rename(name, kind);
  SourceName_.clear();
  Source_.reset();
  Rejected_ = false;
}

void TUserEffectProp::Cleanup() {
  Source_.reset();
  TEffectProp::Cleanup();
}

// Must run before the store managers are made, since the hooks take effect only for later ones.
// The user store passes an empty folder, which the constructor replaces with the store file's own
// folder.
void InstallUserEffectManagers() {
  TKIVEffectManagerImpl::UserStoreManagerHook = [](TEffectManagerData* data) -> TKIVEffectManagerImpl* {
    return new TKIVUserEffectManager(data, String());
  };
  TKIVEffectManagerImpl::StoreManagerHook = [](TEffectManagerData* data,
                                              const String& folder) -> TKIVEffectManagerImpl* {
    return new TKIVUserEffectManager(data, folder);
  };
}
