// The conversion builder: turns a video preset and a list of video files into
// the slideshow project that the encoder renders, one slide per file, each a
// copy of the preset's slide template with the file put in as the main clip
// and the preset's property values substituted into the slide's objects.
// TThreadVCBuilder runs it on a worker for the converter window's preview.
// Synchronize rules can call named sync functions kept in a registry.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "core/containers/tqStrings.h"
#include "core/threads/tqMonitors.h"
#include "documents/ini/tqIni.h"
#include "export/presets/tqVideoPreset.h"
#include "export/seams/ExportSeams.h"
#include "media/tqVideoSource.h"

// The message id the converter window passes to the worker.
constexpr uint32_t VCBuilderMessageId = 4097;

class TVideoConvertBuilder : public TRefObject {
 public:
  // Copies the list: texts are file paths; an entry's object, when it is a
  // TKIVVideoPreset, is that file's own preset (shared, not referenced).
  explicit TVideoConvertBuilder(TStringList* files);

  // A new project of count files from first (negative: 0; the count is cut
  // to what remains); nil for an empty list or a range that selects no file.
  TIniFile* Build(TKIVVideoPreset* preset, int32_t first, int32_t count);
  // The slide's length in ms: the file's, less the main clip's start, cut
  // to its "Duration", divided by its "FPSMultiplier"; at least 1.
  static int64_t GetSlideDuration(const TVideoParams& params, TIniList* slideSection);

  TStringList* Files() const { return Files_.get(); }

 protected:
  void Cleanup() override;

 private:
  TRefPtr<TStringList> Files_;
};

// Puts the file into the main clips, applies the preset's keys, puts the
// file back, applies the sync rules and gives every block a new "GUID".
void FillSlideContainer(const String& fileName, TIniList* container, TKIVVideoPreset* preset, int64_t durationMs);
// Every main clip ("Image"/"Video" with "ImageIndex" 1) of the block and its
// nested blocks gets the file (an image clip becomes a video first) and,
// when above 0, the duration.
void SetMainClipFile(TIniList* block, const String& fileName, int64_t durationMs);
// The first main clip, the block itself first, then depth first.
TIniList* FindMainClip(TIniList* block);
void ApplyKeyItem(TIniList* container, TVCKeyItem* key, TKIVVideoPreset* preset);
// The number of fields synchronized by the item and its children.
int32_t ApplySyncItem(TIniList* container, TVCSyncItem* item);
// Copies the "Filter" blocks of the source to the start of the destination.
bool SyncColorCorrection(TIniList* dest, TIniList* source);
// The container and every nested block get a new "GUID".
void RenewObjectGuids(TIniList* container);

// A sync function: true when it changed the destination block.
using TSyncFunction = std::function<bool(TIniList* dest, TIniList* source)>;

class TSyncFunctionItem : public TRefObject {
 public:
  TSyncFunctionItem(TSyncFunction function, String name) : Function(std::move(function)), Name(std::move(name)) {}
  TSyncFunction Function;
  String Name;
};

// The registry holds "VideoParams" (the clip keys) and "ColorCorrection"
// from the start.
void RegisterSyncFunction(const String& name, TSyncFunction function);
TSyncFunction FindSyncFunction(const String& name);

// Builds the latest request on a worker and posts the project (named by the
// request id) to the handler through a post box, at most one every 100 ms.
// The running worker holds a reference of its own: the owner calls Terminate
// before dropping its last reference.
class TThreadVCBuilder : public TActiveMonitor {
 public:
  // The post box comes from the platform layer (CreateAppPostBoxHook); the
  // worker starts at once.
  TThreadVCBuilder(uint32_t messageId, const TPostHandler& handler);
  // Replaces a request not yet taken; the id of the new one.
  String Request(TKIVVideoPreset* preset, TStringList* files);
  // Stops the worker after its current build and closes the post box.
  void Terminate() override;

  // The number of projects handed to the post box (for the pacing check).
  int32_t PostCount() const { return PostCount_.load(); }

 protected:
  void Cleanup() override;

 private:
  void Execute();
  void BuildAndPost(const String& id, TKIVVideoPreset* preset, TStringList* files);
  static void FreeFileList(TRefPtr<TStringList>& list);

  TRefPtr<TPostBox> PostBox_;
  uint32_t MessageId_;
  uint32_t LastPost_ = 0;
  bool Posted_ = false;
  TRefPtr<TKIVVideoPreset> PendingPreset_;
  TRefPtr<TStringList> PendingList_;
  String PendingId_;
  std::atomic<int32_t> PostCount_{0};
};
