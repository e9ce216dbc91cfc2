// Video presets: one kind of conversion, read from a preset package (a ZIP
// archive "*.kivvc" holding "preset.xml" and a template settings document).
// A preset keeps three trees built from its XML: the properties the user may
// set (with their values), the substitution keys that carry property values
// into the template's slide, and the synchronize rules between object blocks
// of that slide. The template document itself stays on disk and is read anew
// on every template access.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "documents/ini/tqIni.h"
#include "documents/xml/tqDOM.h"

class TKIVVideoPreset;

// One property (or one choice or item of a property).
class TVCPropItem : public TRefObject {
 public:
  TVCPropItem(TVCPropItem* parent, TKIVVideoPreset* owner) : Parent(parent), Owner(owner) {}

  virtual String GetAttribute(const String& name) = 0;

  String GetGuid() { return GetAttribute(u"guid"); }
  String GetCaption() { return GetAttribute(u"caption"); }
  String GetSubtype() { return GetAttribute(u"subtype"); }
  int32_t GetChildCount() const { return static_cast<int32_t>(Children.size()); }
  TVCPropItem* GetChild(int32_t index) const;
  // The first child whose guid equals the text ignoring case; nil when none.
  TVCPropItem* FindChildByGuid(const String& guid) const;
  // The effective value: a "list" joins its children's effective values
  // with the separator (default ","); otherwise the stored value; the
  // "default" attribute when that is empty.
  String GetValueText();
  void SetValue(const String& text) { Value = text; }
  const String& GetValue() const { return Value; }
  // The guids from the top of the tree joined by ":".
  String GetFullGuid();

  TVCPropItem* Parent;
  TKIVVideoPreset* Owner;
  std::vector<TRefPtr<TVCPropItem>> Children;

 protected:
  void Cleanup() override;
  String Value;
};

class TXMLVCPropItem : public TVCPropItem {
 public:
  TXMLVCPropItem(TVCPropItem* parent, TKIVVideoPreset* owner, TXMLElement* element);
  String GetAttribute(const String& name) override;
  TXMLElement* Element;  // part of the preset's template tree
};

// One substitution key.
class TVCKeyItem : public TRefObject {
 public:
  explicit TVCKeyItem(TVCKeyItem* parent) : Parent(parent) {}

  virtual String GetAttribute(const String& name) = 0;

  String GetGuid() { return GetAttribute(u"guid"); }
  String GetName() { return GetAttribute(u"name"); }
  String GetValue() { return GetAttribute(u"value"); }
  int32_t GetChildCount() const { return static_cast<int32_t>(Children.size()); }
  TVCKeyItem* GetChild(int32_t index) const;
  // This key or a descendant (depth first, itself first) whose "guid" is
  // exactly the text.
  TVCKeyItem* FindByGuid(const String& guid);

  TVCKeyItem* Parent;
  std::vector<TRefPtr<TVCKeyItem>> Children;

 protected:
  void Cleanup() override;
};

class TXMLVCKeyItem : public TVCKeyItem {
 public:
  TXMLVCKeyItem(TVCKeyItem* parent, TXMLElement* element);
  String GetAttribute(const String& name) override;
  TXMLElement* Element;
};

// One synchronize rule.
class TVCSyncItem : public TRefObject {
 public:
  TVCSyncItem(TVCSyncItem* parent, TKIVVideoPreset* owner) : Parent(parent), Owner(owner) {}

  virtual String GetFields() = 0;

  const String& GetSource() const { return Source; }
  const String& GetDest() const { return Dest; }
  const String& GetValue() const { return Value; }
  // The own path, else the nearest ancestor's.
  String GetEffectiveSource() const;
  String GetEffectiveDest() const;
  int32_t GetChildCount() const { return static_cast<int32_t>(Children.size()); }
  TVCSyncItem* GetChild(int32_t index) const;

  TVCSyncItem* Parent;
  TKIVVideoPreset* Owner;
  std::vector<TRefPtr<TVCSyncItem>> Children;
  String Source, Dest, Value;

 protected:
  void Cleanup() override;
};

class TXMLVCSyncItem : public TVCSyncItem {
 public:
  TXMLVCSyncItem(TVCSyncItem* parent, TKIVVideoPreset* owner, TXMLElement* element);
  String GetFields() override;
  TXMLElement* Element;
};

class TKIVVideoPreset : public TRefObject {
 public:
  TRefPtr<TVCPropItem> PropRoot;
  TRefPtr<TVCKeyItem> KeyRoot;
  TRefPtr<TVCSyncItem> SyncRoot;

  virtual String GetName() = 0;
  // A new independent preset holding the effective values as its own.
  virtual TKIVVideoPreset* Clone() = 0;
  // The item at the path in the subst section's "container" block of the
  // template, with a reference for the caller; nil when missing.
  virtual TIniItem* GetSubstSource(const String& path) = 0;
  // The template section of the slide at that position, referenced; nil
  // when the slide or its "sectionlink" is missing.
  virtual TIniList* GetSlideSection(int32_t index) = 0;
  // The template section of that name, referenced; nil when missing.
  virtual TIniList* GetSection(const String& name) = 0;

  int32_t GetPropCount() const;
  TVCPropItem* GetProp(int32_t index) const;
  int32_t GetKeyCount() const;
  TVCKeyItem* GetKey(int32_t index) const;
  int32_t GetSyncCount() const;
  TVCSyncItem* GetSync(int32_t index) const;

  // Guids joined by ":" from the top; the root for an empty path; nil when a
  // segment finds no child or there are no properties.
  TVCPropItem* FindPropByPath(const String& path) const;
  // The first key (depth first) whose "guid" is the property's full guid.
  TVCKeyItem* FindKeyForProp(TVCPropItem* prop) const;
  // Clears the list and writes one object block per property that has a
  // value or default to save (nested for its children).
  void SavePropValues(TIniList* list) const;
  // Sets the values from such a list; with skipMarker a stored "NoDefine"
  // (any case) leaves the property as it is.
  void LoadPropValues(const TIniList* list, bool skipMarker) const;

 protected:
  void Cleanup() override;
};

class TXMLVideoPreset : public TKIVVideoPreset {
 public:
  // Takes over the caller's reference of the template element.
  TXMLVideoPreset(const String& folder, TXMLElement* templateElement);

  String GetName() override;
  TKIVVideoPreset* Clone() override;
  TIniItem* GetSubstSource(const String& path) override;
  TIniList* GetSlideSection(int32_t index) override;
  TIniList* GetSection(const String& name) override;

  // Rebuilds the property tree from another element (the same one does
  // nothing).
  void SetPropertiesElement(TXMLElement* element);
  // The template document, loaded anew; nil when its "filename" is missing,
  // leads out of the preset's folder, or does not load.
  TIniFile* LoadTemplateDocument();

  const String& Folder() const { return Folder_; }
  TXMLElement* TemplateElement() const { return Template_.get(); }

 protected:
  void Cleanup() override;

 private:
  String Folder_;
  TRefPtr<TXMLElement> Template_;
  TXMLElement* Properties_ = nullptr;
};

// Loads "<folder>/<name>.kivvc": extracts it into a new folder of a work
// folder and reads its "preset.xml". Nil for a missing or broken package.
TKIVVideoPreset* LoadPresetPackage(const String& name, const String& folder);
// Extracts a package into a folder that exists and reads its preset.xml.
TKIVVideoPreset* LoadPresetPackageInto(const String& packageFile, const String& folder);
// Reads a preset.xml; nil when it does not parse or has no top-level
// "template".
TKIVVideoPreset* LoadPresetXml(const String& fileName);
// The same from a stream whose files lie in folder.
TKIVVideoPreset* LoadPresetXmlStream(TStream* stream, const String& folder);

// Whether a relative name stays inside its folder: not empty, not rooted,
// no ".." part ("\" counts as a delimiter).
bool IsNameInsideFolder(const String& name);

// One package of the "PresetList" folder.
struct TPresetListEntry {
  String Name;         // the file name without extension
  String DisplayName;  // translated "PresetName", else Name
  TRefPtr<TIniList> Section;  // its section of the catalog
};

struct TPresetList {
  String Folder;  // with trailing delimiter
  TRefPtr<TIniFile> Catalog;
  std::vector<TPresetListEntry> Entries;  // by file name
};

// The "PresetList" folder beside the program (through the program data).
String PresetListFolder();
// The packages of a folder (PresetListFolder when empty) with the catalog
// "presetlist.data"; nothing is written back. Empty when the folder does not
// exist.
TPresetList ListVideoPresets(const String& folder = String());
