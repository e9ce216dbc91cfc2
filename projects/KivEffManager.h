// Transition effects of a document (a project or one of the effect stores):
// the data sources over a document, the effect manager that lists, finds,
// copies and synchronises the effect definitions, and the entry object
// through which every definition and every slide transition is read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

#include "core/base/SysObj.h"
#include "export/seams/ExportSeams.h"

class TIniFile;
class TIniList;
class TIniObject;
class TIniItem;
class TKIVEffectManagerImpl;

// ---- data sources ----

class TEffectManagerData : public TRefObject {
 public:
  virtual String GetFolder() { return Folder_; }
  virtual void SetFolder(const String& text) { Folder_ = text; }
  virtual int32_t GetShowCount() { return 1; }
  virtual int32_t GetSlideCount(int32_t show) = 0;
  // "SlideN" (case-insensitive prefix): show 0, slide N-1 (-1 for a bad N).
  virtual bool ParseSlideSectionName(const String& name, int32_t& show, int32_t& slide);
  virtual TIniList* GetSlideSection(int32_t show, int32_t slide) = 0;
  // What GetSlideSection gives for slides 0..count-1, in one call.
  virtual void GetSlideSections(int32_t show, int32_t count, std::vector<TIniList*>& sections);
  virtual TIniObject* GetRootEffect() = 0;
  virtual TIniList* GetSection(const String& name, bool create) = 0;
  virtual bool SaveToFile(const String& fileName) = 0;
  virtual bool HasNextSlide(int32_t show, int32_t slide) = 0;
  virtual void BeforeSlideChange(int32_t /*show*/, int32_t /*slide*/) {}
  virtual void BeforeEffectsChange() {}
  virtual void BeforeSectionChange(const String& /*sectionName*/) {}
  virtual int32_t GetScreenWidth() = 0;
  virtual int32_t GetScreenHeight() = 0;

 private:
  String Folder_;
};

// Over one settings document that the caller keeps alive and owns.
class TIniEffectManagerData : public TEffectManagerData {
 public:
  explicit TIniEffectManagerData(TIniFile* document) : Document_(document) {}
  TIniFile* Document() const { return Document_; }

  int32_t GetSlideCount(int32_t show) override;
  TIniList* GetSlideSection(int32_t show, int32_t slide) override;
  void GetSlideSections(int32_t show, int32_t count, std::vector<TIniList*>& sections) override;
  TIniObject* GetRootEffect() override;
  TIniList* GetSection(const String& name, bool create) override;
  bool SaveToFile(const String& fileName) override;
  // Past the last slide only when [Main] "opt_repeat" reads 0; a missing or
  // non-numeric value reads as 2 here (other readers of the key differ).
  bool HasNextSlide(int32_t show, int32_t slide) override;
  int32_t GetScreenWidth() override;
  int32_t GetScreenHeight() override;

 private:
  TIniFile* Document_;
  // The root block is asked for on every name look-up; it is kept while it
  // still hangs in the document's [Main] section.
  TRefPtr<TIniList> Main_;
  TRefPtr<TIniObject> Root_;
};

// ---- entries ----

enum TEffectCheckState : int32_t { ecsNone = 0, ecsSingle = 1, ecsAll = 2 };

// Check state of a choice text ("0"/"1" per choice).
TEffectCheckState ChoiceTextState(const String& text);

class TEffectProp : public TRefObject {
 public:
  using TPropList = std::map<String, String>;

  TEffectProp(TIniObject* block, TKIVEffectManagerImpl* manager);

  TIniObject* Block() const { return Block_.get(); }
  TKIVEffectManagerImpl* Manager() const { return Manager_; }

  bool IsReference();
  String GetName();
  String GetKind();
  TIniItem* FindValue(const String& key, bool create);
  String GetValue(const String& key);
  bool SetValue(const String& key, const String& value);
  std::vector<String> GetKeys();
  std::vector<String> GetSectionFields();
  int32_t GetStdIndex();

  int32_t GetVariantCount();
  TIniItem* GetVariantItem(int32_t index);
  bool IsVariantChecked(int32_t index);
  virtual TIniList* GetVariantSection(int32_t index, bool create);
  // A free-standing copy of the variant slide with the user properties and
  // the background applied; the caller owns it.
  TIniList* BuildVariantSlide(int32_t index);

  TEffectCheckState GetCheckState();
  void SetCheckState(TEffectCheckState state);

  void ExportProps(TPropList& list);
  void ImportProps(const TPropList& list);
  void ApplyUserProps(TIniList* section);

  virtual TIniList* GetEffectSection(const String& name, bool create);
  virtual int32_t GetTime();
  virtual void Assign(TEffectProp* source, bool copyVariants);
  virtual bool Save() { return false; }
  virtual void ApplyBackground(TIniList* section);
  virtual void Rename(const String& name, const String& kind);
  void CopyFrom(TEffectProp* source, bool copyVariants);

  // The definition a reference names (nullptr for a definition or none).
  TEffectProp* Definition();

 protected:
  void Cleanup() override;

 private:
  enum { rsUnknown, rsReference, rsDefinition };
  void ReadKeys();
  int32_t VariantDigits(int32_t index, std::vector<int32_t>& digits, std::vector<TIniItem*>& values);

  TRefPtr<TIniObject> Block_;
  TKIVEffectManagerImpl* Manager_;
  int32_t RefState_ = rsUnknown;
  bool KeysRead_ = false;
  std::vector<String> Keys_;
};

// ---- manager ----

// The manager fills the pipeline's opaque effect-manager type.
class TKIVEffectManagerImpl : public TKIVEffectManager {
 public:
  // Takes ownership of the data source.
  explicit TKIVEffectManagerImpl(TEffectManagerData* data);

  TEffectManagerData* Data() const { return Data_.get(); }
  const String& Identifier() const { return Identifier_; }

  virtual int32_t GetSlideCount(int32_t show);
  virtual int32_t GetScreenWidth();
  virtual int32_t GetScreenHeight();
  virtual TEffectProp* CreateEffectProp(TIniObject* item);
  virtual void Changed();
  virtual void Reset();
  virtual bool DeleteEffect(TEffectProp* entry);

  int32_t GetEffectCount();
  TEffectProp* GetEffect(int32_t index);
  TEffectProp* FindEffect(const String& name);
  int32_t IndexOfEffect(const String& name);
  TIniObject* GetRootEffect();
  int32_t GetDefaultTime();
  String GetDefaultTimeText();
  void SetDefaultTime(const String& text);
  bool HasCheckedEffect();
  TEffectProp* GetSlideEffect(int32_t show, int32_t slide);
  int32_t GetSlideEffectTime(int32_t show, int32_t slide);
  TEffectProp* AddCustomEffect();
  String GetFolder();
  void SetFolder(const String& text);
  String GetEffectFolder(const String& name);
  void ApplyEffectToSlide(int32_t show, int32_t slide, TEffectProp* source, bool copyVariants);
  void UpdateSlideEffects();
  // With true every slide UpdateSlideEffects brings up to date takes the
  // general export / copy / import route (tests compare it with the short
  // route of the common definitions).
  void SetGeneralSlideUpdate(bool general) { GeneralSlideUpdate_ = general; }
  void InitCustomEffectSection(TIniList* section);

  // Bit 0: the project changed; bit 1: the store changed.
  static int32_t SynchronizeEffects(TKIVEffectManagerImpl* project, TKIVEffectManagerImpl* store);
  static String GetEffectStoreFileName();
  static String GetUserEffectStoreFileName();
  // Synchronises a project with the user store (saved back, atomically, when
  // it changed) and then with the shipped store (never written); then brings
  // the slides' transitions up to date. A missing store file is an empty
  // document and no file is created for it.
  void SynchronizeWithStores();

  // Makers of store managers; unset, a plain manager is made.
  static std::function<TKIVEffectManagerImpl*(TEffectManagerData* data)> UserStoreManagerHook;
  static std::function<TKIVEffectManagerImpl*(TEffectManagerData* data, const String& folder)> StoreManagerHook;

  // Number of managers made so far in this process.
  static int32_t CreatedCount() { return Counter_.load(); }

 protected:
  void Cleanup() override;

 private:
  // GetSlideEffect for a slide already known to be in range.
  TEffectProp* SlideEffectAt(int32_t show, int32_t slide);
  // The same for the slide's section (nullptr: none).
  TEffectProp* SlideEffectIn(int32_t show, int32_t slide, TIniList* section);
  // Whether the slide's entry has been made (and not dropped).
  bool HasSlideEntry(int32_t show, int32_t slide) const;
  TEffectProp* StandardEntry(int32_t index);
  int32_t DefinitionCount();

  TRefPtr<TEffectManagerData> Data_;
  std::vector<TRefPtr<TEffectProp>> Definitions_;
  std::vector<std::vector<TRefPtr<TEffectProp>>> Slides_;
  TRefPtr<TEffectProp> Standard_[3];
  String Identifier_;
  std::unordered_map<String, int32_t> NameIndex_;  // folded name -> first block
  TIniObject* IndexRoot_ = nullptr;
  int32_t IndexCount_ = -1;
  bool GeneralSlideUpdate_ = false;
  static std::atomic<int32_t> Counter_;
};
