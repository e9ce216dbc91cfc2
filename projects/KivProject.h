// The editable project model: the settings document of a project together
// with its slides as objects, an effect manager bound to the project, a
// resource manager and an undo object. The project and each slide are
// option stores over their sections and add computed keys (section "virt")
// that never reach the file; a few stored keys are translated on the way
// (opt_bcolorStyle and bcolorStyle are stored plus one, Pers_EndAction as a
// word, AspectRatio read as the ratio name of the frame size).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "documents/ini/tqIni.h"
#include "documents/stores/tqOptionsStore.h"
#include "projects/KivEffManager.h"
#include "projects/KivUndoAbstract.h"
#include "projects/kivEffResourceUtils.h"

class TKivProject;
class TSlides;

// A start time that is not known.
inline constexpr int32_t kUnknownStart = -2147483647;

// Project events (NotifyProjectEvent).
enum : int32_t { peProjectChanged = 1, peCurrentSlide = 2, peSlideSelection = 3 };

class TSlide : public TItemOptionsStore {
 public:
  // A private section with the keys of a new slide.
  TSlide();

  TIniList* Section() const { return Section_.get(); }
  bool OwnsSection() const { return OwnsSection_; }
  TSlides* Slides = nullptr;
  int32_t Duration = 0;
  int32_t StartCache = kUnknownStart;
  int32_t Index = 0;
  bool Selected = false;
  int32_t CommentDuration = 0;
  bool Changed = false;
  int32_t SavedDuration = 0;
  int32_t SavedFull = 0;
  int32_t SavedTransition = 0;
  String UndoId;

  // Gives up the current section (a private one is freed); the new one
  // belongs to its document.
  void SetSection(TIniList* section);
  int32_t GetStart();
  void SetDuration(int32_t value);
  // The transition that brings this slide in; 0 outside a project.
  int32_t GetTransitionTime();
  // Duration plus the next slide's transition.
  int32_t GetFullDuration();
  void SetSelected(bool value);
  bool GetKeepDuration();
  void SetKeepDuration(bool value);
  String GetLinkedAudio();
  void SetLinkedAudio(const String& value);
  void SetScaleMode(int32_t value);
  TIniObject* GetRootObject();
  // The main image's file name without folder and extension.
  String GetMainImageName();
  TKivProject* Project() const;

  void WriteRawValue(const String& Section, const String& Key, const TByteString& Value) override;
  void ReadRawValue(const String& Section, const String& Key, TByteString& Value) override;

 protected:
  void Cleanup() override;

 private:
  TRefPtr<TIniList> Section_;
  bool OwnsSection_ = false;
};

class TSlides : public TRefObject {
 public:
  explicit TSlides(TKivProject* project) : Project(project) {}

  std::vector<TRefPtr<TSlide>> Items;
  TKivProject* Project;
  std::vector<int32_t> Starts;  // one per slide and the show's end
  int32_t SelectedCount = 0;
  int32_t CurrentIndex = 0;
  std::function<void(TSlides*)> OnCleared;
  std::function<void(int32_t index, bool selected)> OnSelectionChanged;

  int32_t GetCount() const { return static_cast<int32_t>(Items.size()); }
  TSlide* GetSlide(int32_t index) const;
  int32_t Add(TSlide* slide);
  TSlide* AddNew();
  // The list takes a reference of the slide.
  void Insert(int32_t index, TSlide* slide);
  void Clear(bool silent, bool dropLinkedMusic);
  int32_t GetCurrentIndex();
  void SetCurrent(int32_t index, bool exclusive);
  bool SelectAll(bool value);
  int32_t GetTransitionTime(int32_t index, bool noRepeat);
  bool GetSlideComment(int32_t index, String& fileName, int32_t& duration);
  void SetSlideComment(int32_t index, const String& fileName, int32_t duration);
  // The start times of the slides and the show's end.
  void RebuildStarts();
  // Forgets the cached starts of the slides from index on.
  void ForgetStarts(int32_t from);

 protected:
  void Cleanup() override;
};

class TPrjEffectmanagerData : public TEffectManagerData {
 public:
  explicit TPrjEffectmanagerData(TKivProject* project) : Project_(project) {}

  String GetFolder() override;
  int32_t GetSlideCount(int32_t show) override;
  TIniList* GetSlideSection(int32_t show, int32_t slide) override;
  TIniObject* GetRootEffect() override;
  TIniList* GetSection(const String& name, bool create) override;
  bool SaveToFile(const String& fileName) override;
  bool HasNextSlide(int32_t show, int32_t slide) override;
  void BeforeSlideChange(int32_t show, int32_t slide) override;
  void BeforeEffectsChange() override;
  void BeforeSectionChange(const String& sectionName) override;
  int32_t GetScreenWidth() override;
  int32_t GetScreenHeight() override;

 private:
  TKivProject* Project_;
};

// The autorecovery copy of the project being edited (process-wide; nothing
// in this system installs one).
class TAutoRecoveryWriter : public TRefObject {
 public:
  explicit TAutoRecoveryWriter(const String& fileName) : FileName(fileName) {}
  String FileName;
  std::function<uint32_t()> Clock;  // the system clock when unset
  // Saves a copy with [RecoveryData] when the option is on and, unless
  // forced, at least 420001 ms passed since the last save. True when written.
  bool Write(TIniFile* document, bool force);

 protected:
  void Cleanup() override;

 private:
  bool Started_ = false;
  uint32_t Last_ = 0;
  TRefPtr<TStream> File_;
};
TAutoRecoveryWriter* GetAutoRecoveryWriter();
// Takes over the caller's reference (nil removes the writer).
void SetAutoRecoveryWriter(TAutoRecoveryWriter* writer);

class TKivProject : public TIniOptionsStore {
 public:
  TKivProject();

  TIniFile* GetDocument() const { return Doc_.get(); }
  TRefPtr<TSlides> Slides;
  TRefPtr<TKIVEffectManagerImpl> EffectManager;
  TRefPtr<TKIVResourceManager> ResourceManager;
  TAbstractKivUndo* GetUndo() const { return Undo_.get(); }
  String ResourcesFolder;
  String FileName;
  bool Restoring = false;
  bool Silent = false;
  String Guid;
  uint32_t ChangeCount = 0;
  std::function<void(TKivProject*, bool mainChanged)> OnChange;
  std::function<void(TKivProject*, int32_t slide)> OnSlideSelect;

  void NewProject(bool withDissolve);
  // Installs undo (taking a reference); the previous object is handed to
  // the caller (nil when the same object is set again).
  TRefPtr<TAbstractKivUndo> SetUndo(TAbstractKivUndo* undo);
  void SetFileName(const String& name);
  String GetResourcesFolder();
  int32_t GetDefDuration();
  int32_t GetFullDefDuration();
  TIniObject* GetMusicObject();
  TIniList* GetTracksSection(bool announce);
  void WriteList(const String& prefix, const String& countKey, const std::vector<String>& list);
  void UndoChanged(TAbstractKivUndo* undo, bool flag);
  // A temporary file whose path goes with the project (deleted on clear).
  void SetTempFile(TStream* file, const String& path);
  void ClearTempFile();

  void WriteRawValue(const String& Section, const String& Key, const TByteString& Value) override;
  void ReadRawValue(const String& Section, const String& Key, TByteString& Value) override;

 protected:
  void Cleanup() override;

 private:
  TRefPtr<TIniFile> Doc_;
  TRefPtr<TAbstractKivUndo> Undo_;
  TRefPtr<TStream> TempFile_;
  String TempPath_;
  String TempResources_;
};

// Passes an event to the process-wide project event list unless the
// project is Silent.
void NotifyProjectEvent(TKivProject* project, int32_t code, void* data);
using TProjectEventHandler = std::function<void(TKivProject* project, int32_t code, void* data)>;
// Subscribes a handler (nothing in the program does); the id for Unsubscribe.
int32_t SubscribeProjectEvents(TProjectEventHandler handler);
void UnsubscribeProjectEvents(int32_t id);

// The ratio name of a frame size among "5-4,4-3,3-2,16-10,16-9,9-16,1-1";
// "Custom" when none fits.
String AspectRatioName(int32_t width, int32_t height);
// Whether a ratio name ("16-9") gives the frame's ratio within 1e-6.
bool RatioNameMatches(const String& name, int32_t width, int32_t height);
