/*
 * Turns a preset's XML template into trees of properties, substitution keys and sync rules, and
 * finds, unpacks and lists the packages such templates come in. A package is extracted to a work
 * folder, its preset.xml is parsed, and the template element passes to a TXMLVideoPreset, which
 * builds the trees from it. The items go on reading attributes from that element, so it must
 * outlive them, while entered values live in the property items and travel to and from ini blocks
 * found by guid. The slide document is not cached: each request for a section loads it again from
 * the preset's folder.
 */
#include "export/presets/tqVideoPreset.h"

#include <algorithm>

#include "core/base/zqTypes.h"
#include "core/containers/tqLists.h"
#include "core/io/tqStream.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqFileUtilsEx.h"
#include "core/io/zqTempFolders.h"
#include "core/log/tqLog.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqUnicode.h"
#include "documents/locale/tqLocal.h"
#include "documents/xml/tqXMLAnalyzer.h"
#include "documents/zip/tqFileUnzipper.h"
#include "export/presets/tqTemplatePaths.h"
#include "export/seams/ExportSeams.h"

namespace {

template <class T>
T* ChildAt(const std::vector<TRefPtr<T>>& children, int32_t index) {
  return index >= 0 && index < static_cast<int32_t>(children.size()) ? children[static_cast<size_t>(index)].get()
                                                                      : nullptr;
}

// The next sibling is looked up from the current one after f returns, so f must not remove the
// element it is given.
template <class F>
void ForEachChildElement(TXMLElement* element, const String& name, F&& f) {
  if (!element) return;
  for (TXMLElement* c = element->FindChild(name); c; c = element->FindNextChild(name, c)) f(c);
}

// Only direct "prop" children count at each level, so the item tree mirrors the nesting of the
// XML, in document order. The recursion passes the new child as parent, which is what GetFullGuid
// later climbs.
void BuildPropChildren(TVCPropItem* item, TXMLElement* element, TKIVVideoPreset* owner) {
  ForEachChildElement(element, u"prop", [&](TXMLElement* c) {
    auto child = MakeRef<TXMLVCPropItem>(item, owner, c);
    BuildPropChildren(child.get(), c, owner);
    item->Children.push_back(std::move(child));
  });
}

void BuildKeyChildren(TVCKeyItem* item, TXMLElement* element) {
  ForEachChildElement(element, u"key", [&](TXMLElement* c) {
    auto child = MakeRef<TXMLVCKeyItem>(item, c);
    BuildKeyChildren(child.get(), c);
    item->Children.push_back(std::move(child));
  });
}

void BuildSyncChildren(TVCSyncItem* item, TXMLElement* element, TKIVVideoPreset* owner) {
  ForEachChildElement(element, u"sync", [&](TXMLElement* c) {
    auto child = MakeRef<TXMLVCSyncItem>(item, owner, c);
    BuildSyncChildren(child.get(), c, owner);
    item->Children.push_back(std::move(child));
  });
}

// The default that SavePropValues stores for a property without value.
String SavedDefault(TVCPropItem* prop) {
  // The default attribute wins. Without it a choice falls back on its first child: an enum or list
  // stores that child's guid, a checkbox the child's "value" attribute.
  String def = prop->GetAttribute(u"default");
  if (!def.empty()) return def;
  const String subtype = prop->GetSubtype();
  TVCPropItem* first = prop->GetChild(0);
  if (!first) return def;
  if (SameTextIgnoreCase(subtype, u"enum") || SameTextIgnoreCase(subtype, u"list")) return first->GetGuid();
  if (SameTextIgnoreCase(subtype, u"checkbox")) return first->GetAttribute(u"value");
  return def;
}

// Writes the block of one property into the list; false (and no block)
// when it has nothing to save.
bool SaveProp(TIniList* list, TVCPropItem* prop) {
  const String guid = prop->GetGuid();
  String subtype = prop->GetSubtype();
  if (subtype.empty()) subtype = u"propitem";
  // A guid or subtype that cannot stand on one line cannot be stored.
  if (!TIniItem::IsSingleLine(guid) || !TIniItem::IsSingleLine(subtype)) return false;
  // The block goes into the list before it is known to be needed, because the children's blocks
  // nest inside it; it is taken out again below if nothing was written.
  auto* block = new TIniObject(list, guid, subtype);
  bool wrote = false;
  const String value = prop->GetValue();
  String def;
  // With no value the default is written twice, as "default" and as "value". A checkbox without a
  // default whose first child has value "1" gives default=1 and value=1; one set to "0" gives only
  // value=0.
  if (value.empty()) {
    def = SavedDefault(prop);
    if (!def.empty()) wrote |= TIniList::WriteString(block, u"default", def);
  }
  const String stored = value.empty() ? def : value;
  if (!stored.empty()) wrote |= TIniList::WriteString(block, u"value", stored);
  // The |= does not short-circuit, so every child is saved even when an earlier write succeeded.
  // One child with something to save is enough to keep the parent's block.
  for (const auto& child : prop->Children) wrote |= SaveProp(block, child.get());
  if (!wrote) {
    TIniItem::Detach(block);
    TRefObject::Free(block);
  }
  return wrote;
}

void LoadProp(TVCPropItem* prop, const TIniList* block, bool skipMarker) {
  const String text = block ? TIniItem::GetRawValue(TIniList::FindValue(block, u"Value")).ToStr() : String();
  // A missing block gives empty text, which clears the property instead of leaving it alone. Only
  // the text "NoDefine" with skipMarker set keeps the current value; without skipMarker that text
  // is stored like any other.
  if (!skipMarker || !SameTextIgnoreCase(text, u"NoDefine")) prop->SetValue(text);
  // Children are visited even without a block, so a whole branch absent from the list is cleared
  // too.
  for (const auto& child : prop->Children)
    LoadProp(child.get(), block ? TIniList::FindObject(block, child->GetGuid()) : nullptr, skipMarker);
}

// Copies what GetValueText yields, so a default in the source becomes a set value in the target:
// an empty property with default "10" arrives as "10". An empty result leaves the target's own
// value.
void CopyEffectiveValues(TVCPropItem* source, TVCPropItem* target) {
  if (!source || !target) return;
  const String value = source->GetValueText();
  if (!value.empty()) target->SetValue(value);
  // Children are paired by position, not by guid, so both trees must come from the same XML
  // layout; surplus children on either side are passed over.
  const size_t n = std::min(source->Children.size(), target->Children.size());
  for (size_t i = 0; i < n; ++i) CopyEffectiveValues(source->Children[i].get(), target->Children[i].get());
}

TVCKeyItem* FindKeyDepthFirst(TVCKeyItem* key, const String& guid) {
  if (!key) return nullptr;
  // The comparison is exact here, while FindChildByGuid ignores case. A parent is tested before
  // its children, so the outermost match on a branch wins.
  if (key->GetGuid() == guid) return key;
  for (const auto& child : key->Children)
    if (TVCKeyItem* found = FindKeyDepthFirst(child.get(), guid)) return found;
  return nullptr;
}

TXMLElement* FirstSlide(TXMLElement* templateElement) {
  TXMLElement* body = templateElement ? templateElement->FindChild(u"body") : nullptr;
  return body ? body->FindChild(u"slide") : nullptr;
}

}  // namespace

// ---- Property items ----

void TVCPropItem::Cleanup() {
  Children.clear();
  TRefObject::Cleanup();
}

TVCPropItem* TVCPropItem::GetChild(int32_t index) const { return ChildAt(Children, index); }

TVCPropItem* TVCPropItem::FindChildByGuid(const String& guid) const {
  for (const auto& child : Children)
    if (SameTextIgnoreCase(child->GetGuid(), guid)) return child.get();
  return nullptr;
}

// A list ignores its own Value and joins its children's texts, each with its own default applied.
// The separator is added only once there is text before it: "", "b", "" gives "b,", and "a", "",
// "c" gives "a,,c". The item's default is used only when the final text is empty.
String TVCPropItem::GetValueText() {
  String result;
  if (SameTextIgnoreCase(GetSubtype(), u"list")) {
    String separator = GetAttribute(u"separator");
    if (separator.empty()) separator = u",";
    for (const auto& child : Children) {
      if (!result.empty()) result += separator;
      result += child->GetValueText();
    }
  } else {
    result = Value;
  }
  if (result.empty()) result = GetAttribute(u"default");
  return result;
}

// Joins the guids from the top down with colons; an ancestor path that is empty adds neither text
// nor colon. Under a root without guid, "b" inside "a" gives "a:b", the form FindPropByPath takes
// apart.
String TVCPropItem::GetFullGuid() {
  if (!Parent) return GetGuid();
  const String parentGuid = Parent->GetFullGuid();
  return parentGuid.empty() ? GetGuid() : parentGuid + u":" + GetGuid();
}

TXMLVCPropItem::TXMLVCPropItem(TVCPropItem* parent, TKIVVideoPreset* owner, TXMLElement* element)
    : TVCPropItem(parent, owner), Element(element) {}

String TXMLVCPropItem::GetAttribute(const String& name) { return Element ? Element->GetAttribute(name) : String(); }

// ---- Key items ----

void TVCKeyItem::Cleanup() {
  Children.clear();
  TRefObject::Cleanup();
}

TVCKeyItem* TVCKeyItem::GetChild(int32_t index) const { return ChildAt(Children, index); }

TVCKeyItem* TVCKeyItem::FindByGuid(const String& guid) { return FindKeyDepthFirst(this, guid); }

TXMLVCKeyItem::TXMLVCKeyItem(TVCKeyItem* parent, TXMLElement* element) : TVCKeyItem(parent), Element(element) {}

String TXMLVCKeyItem::GetAttribute(const String& name) { return Element ? Element->GetAttribute(name) : String(); }

// ---- Sync items ----

void TVCSyncItem::Cleanup() {
  Children.clear();
  TRefObject::Cleanup();
}

TVCSyncItem* TVCSyncItem::GetChild(int32_t index) const { return ChildAt(Children, index); }

// The nearest item upward with a source decides, starting with this one, so a group can state it
// once for its children. Empty when no ancestor has one.
String TVCSyncItem::GetEffectiveSource() const {
  for (const TVCSyncItem* s = this; s; s = s->Parent)
    if (!s->Source.empty()) return s->Source;
  return String();
}

// Resolved independently of the source: an item may have its own dest and still inherit its
// source.
String TVCSyncItem::GetEffectiveDest() const {
  for (const TVCSyncItem* s = this; s; s = s->Parent)
    if (!s->Dest.empty()) return s->Dest;
  return String();
}

TXMLVCSyncItem::TXMLVCSyncItem(TVCSyncItem* parent, TKIVVideoPreset* owner, TXMLElement* element)
    : TVCSyncItem(parent, owner), Element(element) {
  if (element) {
    // These three are copied once, so they can differ from the XML afterwards, whereas GetFields
    // reads the element at each call.
    Source = element->GetAttribute(u"source");
    Dest = element->GetAttribute(u"dest");
    Value = element->GetAttribute(u"value");
  }
}

String TXMLVCSyncItem::GetFields() { return Element ? Element->GetAttribute(u"fields") : String(); }

// ---- Presets ----

void TKIVVideoPreset::Cleanup() {
  PropRoot.reset();
  KeyRoot.reset();
  SyncRoot.reset();
  TRefObject::Cleanup();
}

// A preset that lacks a part has no root for it; the count is then 0 and the lookup nil, so
// callers can loop without testing for the root.
int32_t TKIVVideoPreset::GetPropCount() const { return PropRoot ? PropRoot->GetChildCount() : 0; }
TVCPropItem* TKIVVideoPreset::GetProp(int32_t index) const { return PropRoot ? PropRoot->GetChild(index) : nullptr; }
int32_t TKIVVideoPreset::GetKeyCount() const { return KeyRoot ? KeyRoot->GetChildCount() : 0; }
TVCKeyItem* TKIVVideoPreset::GetKey(int32_t index) const { return KeyRoot ? KeyRoot->GetChild(index) : nullptr; }
int32_t TKIVVideoPreset::GetSyncCount() const { return SyncRoot ? SyncRoot->GetChildCount() : 0; }
TVCSyncItem* TKIVVideoPreset::GetSync(int32_t index) const { return SyncRoot ? SyncRoot->GetChild(index) : nullptr; }

// Walks one level per segment: "a:b" looks for "a" below the root, then "b" below "a". A segment
// that is not found ends the walk with nil, and an empty path returns the root itself.
TVCPropItem* TKIVVideoPreset::FindPropByPath(const String& path) const {
  TVCPropItem* item = PropRoot.get();
  size_t start = 0;
  while (item && !path.empty()) {
    const size_t colon = path.find(u':', start);
    const String segment = path.substr(start, colon == String::npos ? String::npos : colon - start);
    item = item->FindChildByGuid(segment);
    if (colon == String::npos) break;
    start = colon + 1;
  }
  return item;
}

TVCKeyItem* TKIVVideoPreset::FindKeyForProp(TVCPropItem* prop) const {
  if (!prop || !KeyRoot) return nullptr;
  const String guid = prop->GetFullGuid();
  // The search starts at the root's children because the root stands for the "subst" element and
  // is not a key of its own.
  for (const auto& key : KeyRoot->Children)
    if (TVCKeyItem* found = FindKeyDepthFirst(key.get(), guid)) return found;
  return nullptr;
}

void TKIVVideoPreset::SavePropValues(TIniList* list) const {
  if (!list) return;
  // The old content goes even when the preset has no properties, so no values of another preset
  // stay behind.
  list->Clear();
  if (!PropRoot) return;
  for (const auto& prop : PropRoot->Children) SaveProp(list, prop.get());
}

// A nil list sets every property to empty text, which lets the "default" attributes show through
// in GetValueText again.
void TKIVVideoPreset::LoadPropValues(const TIniList* list, bool skipMarker) const {
  if (!PropRoot) return;
  for (const auto& prop : PropRoot->Children)
    LoadProp(prop.get(), list ? TIniList::FindObject(list, prop->GetGuid()) : nullptr, skipMarker);
}

// Takes over the caller's reference to the element. Properties come from the body, keys and sync
// rules from its first slide only; a part that is absent leaves its root nil.
TXMLVideoPreset::TXMLVideoPreset(const String& folder, TXMLElement* templateElement)
    : Folder_(folder), Template_(TRefPtr<TXMLElement>::Adopt(templateElement)) {
  TXMLElement* body = Template_ ? Template_->FindChild(u"body") : nullptr;
  if (!body) return;
  if (TXMLElement* properties = body->FindChild(u"properties")) SetPropertiesElement(properties);
  TXMLElement* slide = body->FindChild(u"slide");
  if (!slide) return;
  if (TXMLElement* subst = slide->FindChild(u"subst")) {
    KeyRoot = MakeRef<TXMLVCKeyItem>(nullptr, subst);
    BuildKeyChildren(KeyRoot.get(), subst);
  }
  if (TXMLElement* sync = slide->FindChild(u"synchronize")) {
    SyncRoot = MakeRef<TXMLVCSyncItem>(nullptr, this, sync);
    BuildSyncChildren(SyncRoot.get(), sync, this);
  }
}

void TXMLVideoPreset::Cleanup() {
  // The trees point into the template element: they go first.
  TKIVVideoPreset::Cleanup();
  Template_.reset();
}

void TXMLVideoPreset::SetPropertiesElement(TXMLElement* element) {
  // Setting the same element again must not rebuild the tree, since new items would lose the
  // values entered so far.
  if (element == Properties_ && PropRoot) return;
  PropRoot.reset();
  Properties_ = element;
  if (!element) return;
  PropRoot = MakeRef<TXMLVCPropItem>(nullptr, this, element);
  BuildPropChildren(PropRoot.get(), element, this);
}

String TXMLVideoPreset::GetName() { return Template_ ? Template_->GetAttribute(u"name") : String(); }

TKIVVideoPreset* TXMLVideoPreset::Clone() {
  if (!Template_) return nullptr;
  TXMLElement* copy = Template_->NewSame();
  copy->Assign(Template_.get());
  auto* clone = new TXMLVideoPreset(Folder_, copy);
  // Values are held by the items and not by the XML, so copying the element alone would lose them.
  // Keys and sync rules need no such step: the constructor rebuilds them from the copied element.
  const int32_t n = std::min(GetPropCount(), clone->GetPropCount());
  for (int32_t i = 0; i < n; ++i) CopyEffectiveValues(GetProp(i), clone->GetProp(i));
  return clone;
}

// A check of the text alone, with both slashes as separators on any system. "a/../b" fails on its
// second part, while "a..b/c" passes because only a part that is exactly ".." is refused.
bool IsNameInsideFolder(const String& name) {
  if (name.empty() || name[0] == u'/' || name[0] == u'\\') return false;
  size_t start = 0;
  // The bound includes size() so that the part after the last separator is examined too; for "a/"
  // that is an empty part, which passes.
  while (start <= name.size()) {
    size_t end = name.find_first_of(u"/\\", start);
    if (end == String::npos) end = name.size();
    const String part = name.substr(start, end - start);
    if (part == u".." || part.find(u'\0') != String::npos) return false;
    // A drive form ("C:") would leave the folder on the system it came from.
    if (start == 0 && part.size() >= 2 && part[1] == u':') return false;
    start = end + 1;
  }
  return true;
}

TIniFile* TXMLVideoPreset::LoadTemplateDocument() {
  if (!Template_) return nullptr;
  String name = Template_->GetAttribute(u"filename");
  if (!IsNameInsideFolder(name)) {
    if (!name.empty()) GetDebugLog()->Add(u"Preset template outside its package refused: " + name);
    return nullptr;
  }
  // Done after the check, so that a name written with backslashes also opens where only "/"
  // separates folders. The name is appended directly, so Folder_ has to end in a delimiter.
  std::replace(name.begin(), name.end(), u'\\', u'/');
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  if (!doc->LoadFromFile(Folder_ + name)) return nullptr;
  // The caller receives the reference and must release it; the callers in this class do so with
  // Adopt.
  return doc.release();
}

TIniItem* TXMLVideoPreset::GetSubstSource(const String& path) {
  TXMLElement* slide = FirstSlide(Template_.get());
  TXMLElement* subst = slide ? slide->FindChild(u"subst") : nullptr;
  if (!subst) return nullptr;
  TRefPtr<TIniFile> doc = TRefPtr<TIniFile>::Adopt(LoadTemplateDocument());
  if (!doc) return nullptr;
  TIniList* section = TIniFile::FindSection(doc.get(), subst->GetAttribute(u"section"));
  TIniObject* container = TIniList::FindObject(section, u"container");
  TIniItem* item = ResolveTemplatePath(container, path, false);
  // The document is released on return, so the item needs a reference of its own to survive it.
  // The caller has to release that reference.
  TRefObject::AddRef(item);
  return item;
}

TIniList* TXMLVideoPreset::GetSlideSection(int32_t index) {
  if (index < 0 || !Template_) return nullptr;
  TXMLElement* body = Template_->FindChild(u"body");
  TXMLElement* slide = body ? body->FindChild(u"slide") : nullptr;
  // Index 0 is the first slide and takes no step, index 2 takes two. Running out of slides leaves
  // nil, which ends in a nil result below.
  for (int32_t i = 0; slide && i < index; ++i) slide = body->FindNextChild(u"slide", slide);
  TXMLElement* link = slide ? slide->FindChild(u"sectionlink") : nullptr;
  if (!link) return nullptr;
  TRefPtr<TIniFile> doc = TRefPtr<TIniFile>::Adopt(LoadTemplateDocument());
  if (!doc) return nullptr;
  TIniList* section = TIniFile::FindSection(doc.get(), link->GetAttribute(u"section"));
  TRefObject::AddRef(section);
  return section;
}

TIniList* TXMLVideoPreset::GetSection(const String& name) {
  TRefPtr<TIniFile> doc = TRefPtr<TIniFile>::Adopt(LoadTemplateDocument());
  if (!doc) return nullptr;
  TIniList* section = TIniFile::FindSection(doc.get(), name);
  TRefObject::AddRef(section);
  return section;
}

// ---- Loading ----

TKIVVideoPreset* LoadPresetXmlStream(TStream* stream, const String& folder) {
  if (!stream) return nullptr;
  // A throwaway parent for the parser to fill; the template is then looked up as its child.
  TRefPtr<TXMLElement> root = TRefPtr<TXMLElement>::Adopt(NewXMLElement(u"root"));
  if (LoadXML(stream, root.get()) != xlSuccess) return nullptr;
  if (!root->FindChild(u"template")) return nullptr;
  TXMLElement* templateElement = root->FindChild(u"template");
  // The preset owns the template element from here on.
  TRefObject::AddRef(templateElement);
  // The reference above must be taken before this step, or the element could go away with the
  // root. It is the very one the preset's constructor adopts.
  root->ExtractChild(u"template", true);
  return new TXMLVideoPreset(folder, templateElement);
}

TKIVVideoPreset* LoadPresetXml(const String& fileName) {
  TRefPtr<TStream> stream = TRefPtr<TStream>::Adopt(OpenStreamHook ? OpenStreamHook(fileName) : nullptr);
  if (!stream) return nullptr;
  // The XML's own folder becomes the preset's folder, so the template's "filename" is looked up
  // relative to the XML.
  return LoadPresetXmlStream(stream.get(), ExtractFilePath(fileName, true));
}

// The folder must remain after loading, because the preset reads its slide document from there on
// demand. A failed extraction is logged and gives nil; files already written are not removed here.
TKIVVideoPreset* LoadPresetPackageInto(const String& packageFile, const String& folder) {
  const String target = IncludeTrailingPathDelimiter(folder);
  try {
    TRefPtr<TFileUnzipper> unzipper = MakeRef<TFileUnzipper>();
    unzipper->ExtractAll(packageFile, target);
  } catch (const std::exception& e) {
    GetDebugLog()->Add(u"Preset package " + packageFile + u" could not be extracted: " + Utf8ToUnicode(e.what()));
    return nullptr;
  }
  const String xml = target + u"preset.xml";
  if (!FileExists(xml)) return nullptr;
  return LoadPresetXml(xml);
}

TKIVVideoPreset* LoadPresetPackage(const String& name, const String& folder) {
  // The name is a file name of the folder, never a path.
  if (name.empty() || name.find_first_of(u"/\\") != String::npos || name == u"." || name == u"..") return nullptr;
  const String package = IncludeTrailingPathDelimiter(folder) + name + u".kivvc";
  if (!FileExists(package)) return nullptr;
  String work;
  try {
    work = CreateTempWorkFolder(true, true);
  } catch (const std::exception& e) {
    GetDebugLog()->Add(u"No work folder for preset package " + package + u": " + Utf8ToUnicode(e.what()));
    return nullptr;
  }
  // Each load gets a fresh subfolder, so loading the same package twice does not overwrite files
  // that an earlier preset still reads.
  const String target = IncludeTrailingPathDelimiter(work + NewGuidText());
  if (!ForceDirectories(target)) return nullptr;
  return LoadPresetPackageInto(package, target);
}

// ---- The preset list ----

String PresetListFolder() {
  return IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(GetProgData()->ProgramFolder()) + u"PresetList");
}

TPresetList ListVideoPresets(const String& folder) {
  TPresetList result;
  result.Folder = folder.empty() ? PresetListFolder() : IncludeTrailingPathDelimiter(folder);
  if (!DirectoryExists(result.Folder)) return result;
  result.Catalog = MakeRef<TIniFile>();
  // The result is not checked, since the catalog only adds details: the package files decide what
  // is listed, and a section is added in memory for each one that has none.
  result.Catalog->LoadFromFile(result.Folder + u"presetlist.data");
  TRefPtr<TList> files = MakeRef<TList>();
  try {
    ListFolderMask(result.Folder, u"*.kivvc", files.get());
  } catch (const std::exception& e) {
    // The listing goes on after a failure with whatever files were collected, possibly none.
    GetDebugLog()->Add(u"Preset folder " + result.Folder + u" could not be listed: " + Utf8ToUnicode(e.what()));
  }
  std::vector<String> names;
  for (int32_t i = 0; i < files->Count(); ++i) {
    auto* info = dynamic_cast<TFileInfo*>(files->GetItem(i));
    if (!info || info->Params.IsFolder) continue;
    names.push_back(ChangeFileExt(info->Params.Name, String()));
  }
  files->FreeItems();
  // Sorts by file name, not by the translated display name, so the order stays the same in every
  // language and does not depend on how the folder was read.
  std::sort(names.begin(), names.end());
  for (const String& name : names) {
    TIniList* section = TIniFile::GetOrAddSection(result.Catalog.get(), name);
    if (!section) continue;
    const String key = TIniList::ReadString(section, u"PresetName", String());
    TPresetListEntry entry;
    entry.Name = name;
    entry.DisplayName = key.empty() ? name : TranslateText(u"PresetList", key, name);
    // The entry shares the catalog's own section, so a change made through the entry shows in the
    // catalog.
    entry.Section = TRefPtr<TIniList>::Share(section);
    result.Entries.push_back(std::move(entry));
  }
  return result;
}
