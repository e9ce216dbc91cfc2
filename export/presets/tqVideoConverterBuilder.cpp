/*
 * Builds a slide project from a list of media files and a preset, either directly or on a worker
 * thread that posts the result. For each file the preset's slide template is copied, its main clip
 * is pointed at the file, and the preset's keys and sync items are applied before the blocks get
 * new GUIDs. Sync fields may name functions kept in a process-wide, locked registry. The worker
 * holds a single pending request, which a newer one replaces, and works on it outside the lock.
 */
#include "export/presets/tqVideoConverterBuilder.h"

#include <climits>
#include <cmath>
#include <mutex>
#include <vector>

#include "core/base/zqTypes.h"
#include "core/containers/tqHashLists.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqCaseFolding.h"
#include "core/time/zqClock.h"
#include "export/presets/PresetSeams.h"
#include "export/presets/tqTemplatePaths.h"
#include "media/tqClipProps.h"

namespace {

// Empty for a list that is not an object block, such as a plain section, so IsMainClip turns those
// down.
String ClassOf(TIniList* block) {
  auto* object = dynamic_cast<TIniObject*>(block);
  return object ? object->IniClassName() : String();
}

// The main clip is an Image or Video block whose ImageIndex is 1; a missing index counts as 0.
bool IsMainClip(TIniList* block) {
  const String cls = ClassOf(block);
  if (!SameTextIgnoreCase(cls, u"Image") && !SameTextIgnoreCase(cls, u"Video")) return false;
  return TIniItem::GetInteger(TIniList::FindValue(block, u"ImageIndex"), 0) == 1;
}

// The block and its nested blocks, depth first (the block itself first);
// kept on an explicit stack, since template files can nest deeply.
std::vector<TIniList*> BlocksDepthFirst(TIniList* block) {
  std::vector<TIniList*> order, stack;
  if (block) stack.push_back(block);
  while (!stack.empty()) {
    TIniList* b = stack.back();
    stack.pop_back();
    order.push_back(b);
    std::vector<TIniList*> children;
    // Children can only be walked forwards, so they are gathered first and pushed in reverse; the
    // first child is then popped first. A block A holding B and C gives A, B, whatever B holds,
    // then C.
    for (TIniObject* o = TIniList::FirstObject(b); o; o = TIniList::NextObject(b, o)) children.push_back(o);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return order;
}

// "1280x720" as width and height; the defaults for a field that is not a
// number.
int32_t SizeField(const String& text, int index, int32_t def) {
  // Without an "x" the whole text is the width and the height takes its default.
  const size_t x = text.find(u'x');
  const String field = index == 0 ? text.substr(0, x) : (x == String::npos ? String() : text.substr(x + 1));
  if (field.empty()) return def;
  const TByteString bytes = TByteString::FromStr(field);
  const int32_t bad = INT32_MIN;
  const int32_t v = bytes.ToIntDef(bad);
  return v == bad ? def : v;
}

int32_t IntOfText(const String& text, int32_t def) {
  if (text.empty()) return def;
  return TByteString::FromStr(text).ToIntDef(def);
}

// Maps a name to one sync function. Lock guards the table, since lookups may come from the worker
// as well as from other threads.
class TSyncFunctionList {
 public:
  // The built-in functions go in while the registry is being constructed, so they are there for
  // the first lookup.
  TSyncFunctionList() {
    Register(u"VideoParams", [](TIniList* d, TIniList* s) { return SyncClipProperties(d, s); });
    Register(u"ColorCorrection", SyncColorCorrection);
  }
  ~TSyncFunctionList() {
    if (Hash) Hash->Clear(true);
  }
  void Register(const String& name, TSyncFunction function) {
    std::lock_guard<std::mutex> g(Lock);
    if (!Hash) Hash = MakeRef<THashList>(251);
    TKeyItem* key = Hash->Get(name);
    auto* item = new TSyncFunctionItem(std::move(function), name);
    // A second registration under a name replaces the first, which keeps the key at the single
    // item that Find requires.
    if (key->Count() > 0) {
      TRefObject::Free(key->GetItem(0));
      key->SetItem(0, item);
    } else {
      key->Add(item);
    }
  }
  // The function is returned by value and Lock is released on return, so a sync function runs
  // unlocked and may itself use the registry.
  TSyncFunction Find(const String& name) {
    std::lock_guard<std::mutex> g(Lock);
    TKeyItem* key = nullptr;
    if (!Hash || !Hash->Find(name, key) || !key || key->Count() != 1) return nullptr;
    auto* item = dynamic_cast<TSyncFunctionItem*>(key->GetItem(0));
    return item ? item->Function : nullptr;
  }

 private:
  std::mutex Lock;
  TRefPtr<THashList> Hash;
};

TSyncFunctionList& SyncRegistry() {
  // A local static is constructed on first use, once even with several threads, so registering
  // does not depend on the order of static initialisation.
  static TSyncFunctionList registry;
  return registry;
}

// The clip's rotation plus the angle of the preset's chosen "Rotate" choice.
int32_t OutputAngle(const TVideoParams& params, TKIVVideoPreset* preset) {
  // The sum is not brought back below 360; the caller takes it modulo 180. A clip turned by 90
  // with a choice of 90 gives 180, which leaves width and height unswapped.
  int32_t angle = params.Rotation;
  if (TVCPropItem* rotate = preset ? preset->FindPropByPath(u"Rotate") : nullptr)
    if (TVCPropItem* choice = rotate->FindChildByGuid(rotate->GetValueText()))
      angle += IntOfText(choice->GetAttribute(u"value"), 0);
  return angle;
}

}  // namespace

// ---- Slide contents ----

TIniList* FindMainClip(TIniList* block) {
  for (TIniList* b : BlocksDepthFirst(block))
    if (IsMainClip(b)) return b;
  return nullptr;
}

void SetMainClipFile(TIniList* block, const String& fileName, int64_t durationMs) {
  // Changes every main clip, not only the first one that FindMainClip would give.
  for (TIniList* b : BlocksDepthFirst(block)) {
    if (!IsMainClip(b)) continue;
    // The conversion comes first because it writes an empty FileName and Duration, which the lines
    // below then fill.
    if (SameTextIgnoreCase(ClassOf(b), u"Image")) ConvertImageObjectToVideo(b, String(), String());
    TIniList::WriteString(b, u"FileName", fileName);
    // A duration of 0 or less means "leave Duration as it is"; FillSlideContainer relies on this
    // in its second call.
    if (durationMs > 0) TIniList::WriteString(b, u"Duration", Int64ToStr(durationMs));
  }
}

void RenewObjectGuids(TIniList* container) {
  for (TIniList* b : BlocksDepthFirst(container)) TIniList::WriteString(b, u"GUID", NewGuidText());
}

// Applies one preset key, then its children. The value comes from the property the key's GUID
// names, else from the key's fixed value, else from the item at "sourcepath". A property with an
// empty value leaves the target unchanged, without trying the other two.
void ApplyKeyItem(TIniList* container, TVCKeyItem* key, TKIVVideoPreset* preset) {
  if (!container || !key) return;
  const String guid = key->GetGuid();
  TVCPropItem* prop = !guid.empty() && preset ? preset->FindPropByPath(guid) : nullptr;
  if (prop) {
    const String subtype = prop->GetSubtype();
    if (SameTextIgnoreCase(subtype, u"enum") || SameTextIgnoreCase(subtype, u"checkbox")) {
      // For a property with fixed choices, the key must name the choice it belongs to; one that
      // names none is skipped along with its children.
      const String gate = key->GetAttribute(u"enum");
      // The key and its whole subtree apply only to that choice.
      if (gate.empty() || !SameTextIgnoreCase(gate, prop->GetValueText())) return;
    }
  }
  const String name = key->GetName();
  TIniItem* target = nullptr;
  // The name ":" means the container itself. Other names are paths, and a missing key is created
  // here even if no value turns up for it.
  if (name == u":")
    target = container;
  else if (!name.empty())
    target = ResolveTemplatePath(container, name, true);
  if (target) {
    const String fixed = key->GetValue();
    const String sourcePath = key->GetAttribute(u"sourcepath");
    if (prop) {
      const String value = prop->GetValueText();
      if (!value.empty()) TIniItem::SetString(target, value);
    } else if (!fixed.empty()) {
      TIniItem::SetString(target, fixed);
    } else if (!sourcePath.empty() && preset) {
      // The source comes with a reference that is given back at the end of this branch, so its
      // content is copied into the target rather than moved.
      TRefPtr<TIniItem> source = TRefPtr<TIniItem>::Adopt(preset->GetSubstSource(sourcePath));
      auto* sourceBlock = dynamic_cast<TIniList*>(source.get());
      auto* targetBlock = dynamic_cast<TIniList*>(target);
      // Plain item to plain item copies the value; a plain item into a block is stored there under
      // its own name; a block into a block fills the nested block of the same name. A block meant
      // for a plain item is ignored.
      if (source && !sourceBlock && !targetBlock) {
        TIniItem::SetRawValue(target, source->RawValue());
      } else if (source && !sourceBlock && targetBlock) {
        TIniItem::SetRawValue(TIniList::GetOrAddValue(targetBlock, TIniItem::GetName(source.get())), source->RawValue());
      } else if (sourceBlock && targetBlock) {
        const String blockName = TIniItem::GetName(sourceBlock);
        TIniList* nested = TIniList::FindObject(targetBlock, blockName);
        if (!nested && TIniItem::IsSingleLine(blockName)) nested = new TIniObject(targetBlock, blockName, ClassOf(sourceBlock));
        if (nested) {
          nested->Assign(sourceBlock);
          // These are renewed because Assign has just filled the block from the source, whose
          // identifiers must not appear twice. Blocks without such keys do not gain them.
          if (TIniItem* id = TIniList::FindValue(nested, u"id")) TIniItem::SetString(id, NewGuidText());
          if (TIniItem* g = TIniList::FindValue(nested, u"GUID")) TIniItem::SetString(g, NewGuidText());
        }
      }
    }
  }
  // Children get the same container, not the target just resolved, so their names are also paths
  // from the container.
  for (const auto& child : key->Children) ApplyKeyItem(container, child.get(), preset);
}

// Returns how many fields were synchronised, counting the children's. If either block is missing,
// this item's own fields are skipped but its children still run.
int32_t ApplySyncItem(TIniList* container, TVCSyncItem* item) {
  if (!item) return 0;
  int32_t count = 0;
  const String fields = item->GetFields();
  TIniList* source = fields.empty() ? nullptr : ResolveTemplateObject(container, item->GetEffectiveSource());
  TIniList* dest = fields.empty() ? nullptr : ResolveTemplateObject(container, item->GetEffectiveDest());
  if (source && dest) {
    size_t start = 0;
    for (;;) {
      const size_t bar = fields.find(u'|', start);
      const String field = fields.substr(start, bar == String::npos ? String::npos : bar - start);
      // A registered function takes precedence over an item of the same name, and is counted only
      // when it reports success.
      if (TSyncFunction function = FindSyncFunction(field)) {
        if (function(dest, source)) ++count;
      } else if (TIniItem* destItem = ResolveTemplateItem(dest, field, true)) {
        // A fixed value in the sync item overrides the source field, which is then not looked up.
        if (!item->GetValue().empty()) {
          TIniItem::SetString(destItem, item->GetValue());
          ++count;
        } else {
          // A field missing from the source is created there as well, and the new key's value is
          // what gets copied.
          TIniItem* sourceItem = ResolveTemplateItem(source, field, true);
          TIniItem::SetRawValue(destItem, TIniItem::GetRawValue(sourceItem));
          ++count;
        }
      }
      if (bar == String::npos) break;
      start = bar + 1;
    }
  }
  for (const auto& child : item->Children) count += ApplySyncItem(container, child.get());
  return count;
}

bool SyncColorCorrection(TIniList* dest, TIniList* source) {
  if (!dest || !source) return false;
  // Taken first: the destination may be the source itself, and the copies
  // are filters too.
  std::vector<TIniObject*> filters;
  for (TIniObject* o = TIniList::FirstObject(source); o; o = TIniList::NextObject(source, o))
    if (SameTextIgnoreCase(o->IniClassName(), u"Filter")) filters.push_back(o);
  std::vector<TRefPtr<TIniObject>> copies;
  for (TIniObject* f : filters) {
    auto copy = MakeRef<TIniObject>(nullptr, TIniItem::GetName(f), f->IniClassName());
    copy->Assign(f);
    TIniList::WriteString(copy.get(), u"id", NewGuidText());
    copies.push_back(std::move(copy));
  }
  // Inserting at k = 0, 1, 2 puts the copies at the head of the destination in their source order,
  // ahead of what was there.
  int32_t k = 0;
  for (auto& copy : copies) {
    TIniObject* c = copy.get();
    if (TIniList::Insert(dest, k, c)) {
      // The reference is handed over only once the insertion has worked; a copy that was refused
      // is freed with the vector.
      copy.release();
      ++k;
    }
  }
  return k > 0;
}

// The steps depend on their order: file and duration go in first so that keys can override the
// duration, syncs run once the file name is final, and GUIDs are renewed last so that blocks added
// on the way get one too.
void FillSlideContainer(const String& fileName, TIniList* container, TKIVVideoPreset* preset, int64_t durationMs) {
  if (!container) return;
  SetMainClipFile(container, fileName, durationMs);
  if (preset)
    for (int32_t i = 0; i < preset->GetKeyCount(); ++i) ApplyKeyItem(container, preset->GetKey(i), preset);
  // A key may have changed the file name.
  SetMainClipFile(container, fileName, 0);
  // Syncs copy between blocks, so they must see the values that the keys and the restored file
  // name leave behind.
  if (preset)
    for (int32_t i = 0; i < preset->GetSyncCount(); ++i) ApplySyncItem(container, preset->GetSync(i));
  RenewObjectGuids(container);
}

// ---- Registry ----

void RegisterSyncFunction(const String& name, TSyncFunction function) { SyncRegistry().Register(name, std::move(function)); }

TSyncFunction FindSyncFunction(const String& name) { return SyncRegistry().Find(name); }

// ---- The builder ----

TVideoConvertBuilder::TVideoConvertBuilder(TStringList* files) : Files_(MakeRef<TStringList>()) {
  if (files) Files_->Assign(files);
}

void TVideoConvertBuilder::Cleanup() {
  Files_.reset();
  TRefObject::Cleanup();
}

// Gives the playing time of a slide in milliseconds. For a 10000 ms file with StartVideoTime 2000,
// Duration 5000 and FPSMultiplier 2, the smaller of 5000 and 8000 is halved to 2500. Without a
// main clip the file's full length counts.
int64_t TVideoConvertBuilder::GetSlideDuration(const TVideoParams& params, TIniList* slideSection) {
  int64_t d = params.DurationMsRounded();
  if (TIniList* clip = FindMainClip(slideSection)) {
    const int64_t start = TIniItem::GetInteger(TIniList::FindValue(clip, u"StartVideoTime"), 0);
    // The default -1 marks a missing Duration, in which case the rest of the file after the start
    // is used.
    const int32_t duration = TIniItem::GetInteger(TIniList::FindValue(clip, u"Duration"), -1);
    d = duration >= 0 ? std::min<int64_t>(duration, d - start) : d - start;
    if (TIniItem* fps = TIniList::FindValue(clip, u"FPSMultiplier")) {
      double m = TIniItem::GetFloat(fps, 0);
      // A zero, negative or unreadable multiplier would divide by nothing
      // sound: it counts as 1.
      if (!(m > 0) || !std::isfinite(m)) m = 1;
      const double q = std::nearbyint(static_cast<double>(d) / m);
      // A tiny multiplier can push the quotient beyond 64 bits, where the conversion is undefined,
      // hence the limits.
      d = q >= 1e15 ? static_cast<int64_t>(1e15) : q <= -1e15 ? -1 : static_cast<int64_t>(q);
    }
  }
  // At least 1 ms, so the running total in Build grows with each slide.
  return d < 1 ? 1 : d;
}

// Makes a project from count files starting at first, and hands its reference to the caller. A
// negative first means 0; an empty list, a first beyond the end or a count below 1 gives nil.
TIniFile* TVideoConvertBuilder::Build(TKIVVideoPreset* preset, int32_t first, int32_t count) {
  const int32_t n = Files_->GetCount();
  if (n == 0) return nullptr;
  if (first < 0) first = 0;
  if (first >= n || count <= 0) return nullptr;
  // Compared with n - first rather than by adding, so a count of INT32_MAX, as the worker passes,
  // cannot overflow. With 5 files, first 3 and count 10 leave 2.
  if (count > n - first) count = n - first;

  TRefPtr<TIniFile> project = MakeRef<TIniFile>();
  TIniFile::WriteInteger(project.get(), u"Times", u"opt_slidescount", count);
  String sizeText;
  if (TVCPropItem* res = preset ? preset->FindPropByPath(u"Resolution") : nullptr) sizeText = res->GetValueText();
  TRefPtr<TVCEffectManager> effects;
  if (CreateProjectEffectManagerHook) effects = TRefPtr<TVCEffectManager>::Adopt(CreateProjectEffectManagerHook(project.get()));
  int64_t total = 0;
  TKIVVideoPreset* lastPreset = preset;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t index = first + i;
    const String file = Files_->Get(index);
    TVideoParams params;
    GetVideoFileParams(params, file);
    const int64_t durationMs = params.DurationMsRounded();
    TKIVVideoPreset* filePreset = dynamic_cast<TKIVVideoPreset*>(Files_->GetObject(index));
    // A file without a preset of its own uses the common one.
    if (!filePreset) filePreset = preset;
    // The Main section is later taken from the preset of the last file handled, not from the
    // common one.
    lastPreset = filePreset;
    // The first file settles the frame size for the whole project: its preset's resolution if
    // there is one, else the common preset's.
    if (i == 0) {
      if (TVCPropItem* res = filePreset ? filePreset->FindPropByPath(u"Resolution") : nullptr) {
        const String value = res->GetValueText();
        if (!value.empty()) sizeText = value;
      }
      // Without a fixed resolution the video's own size is used, with the sides exchanged for a
      // quarter turn: 1920x1080 at 90 or 270 degrees gives "1080x1920".
      if (sizeText.empty() || SameTextIgnoreCase(sizeText, u"Auto")) {
        const int32_t angle = OutputAngle(params, filePreset);
        sizeText = angle % 180 == 90 ? IntToStr(params.Height) + u"x" + IntToStr(params.Width)
                                     : IntToStr(params.Width) + u"x" + IntToStr(params.Height);
      }
    }
    TIniList* section = TIniFile::GetOrAddSection(project.get(), u"Slide" + IntToStr(i + 1));
    section->Clear();
    if (filePreset) {
      TRefPtr<TIniList> slideTemplate = TRefPtr<TIniList>::Adopt(filePreset->GetSlideSection(0));
      if (slideTemplate) section->Assign(slideTemplate.get());
    }
    // Written after the template was assigned, so slides made from one template do not share an
    // ID.
    TIniList::WriteString(section, u"SlideID", NewGuidText());
    if (TIniObject* container = TIniList::FindObject(section, u"container"))
      FillSlideContainer(file, container, filePreset, durationMs);
    // The index is the slide's position in this project, not the file's place in the list.
    if (effects) effects->SetSlideEffect(0, i, effects->FindEffect(u"quick"), true);
    // Each sync position is the end of its slide on the common time line: slides of 3000 and 5000
    // ms store 3000 and 8000.
    total += GetSlideDuration(params, section);
    TIniFile::WriteString(project.get(), u"Times", u"opt_synchpos" + IntToStr(i + 1), Int64ToStr(total));
  }
  // The manager works on the project document, so it is dropped before the document is completed
  // and handed out.
  effects.reset();

  TRefPtr<TIniList> main = TRefPtr<TIniList>::Adopt(lastPreset ? lastPreset->GetSection(u"Main") : nullptr);
  if (main) {
    TIniList* target = TIniFile::GetOrAddSection(project.get(), u"Main");
    target->Assign(main.get());
    main.reset();
    // These follow the Assign so that they replace whatever the preset's Main section held.
    TIniFile::WriteString(project.get(), u"Main", u"CreationTool", GetProgData()->VersionText());
    TIniFile::WriteString(project.get(), u"Main", u"ProgramID", u"VideoConverter");
    TIniFile::WriteInteger(project.get(), u"Main", u"opt_scr_width", SizeField(sizeText, 0, 1920));
    TIniFile::WriteInteger(project.get(), u"Main", u"opt_scr_height", SizeField(sizeText, 1, 1080));
  }
  // The output is named after the first file of the list even when first is higher: "clip.avi"
  // gives "clip.converted.avi" in the same folder.
  const String firstFile = Files_->Get(0);
  TIniFile::WriteString(project.get(), u"Main", u"opt_vidmp4fn",
                        ExtractFilePath(firstFile, true) + ChangeFileExt(ExtractFileName(firstFile), String()) +
                            u".converted" + ExtractFileExt(firstFile));
  return project.release();
}

// ---- The worker ----

TThreadVCBuilder::TThreadVCBuilder(uint32_t messageId, const TPostHandler& handler) : MessageId_(messageId) {
  if (CreateAppPostBoxHook) PostBox_ = TRefPtr<TPostBox>::Adopt(CreateAppPostBoxHook(handler));
  if (!PostBox_) GetDebugLog()->Add(u"The conversion builder has no post box: previews are not delivered");
  // The lock is held across Start, so the new thread waits at the Lock in Execute until the
  // constructor is through.
  Lock();
  Start([this] { Execute(); });
  Leave();
}

// Frees the presets attached to the entries along with the list, giving back the references that
// Request took for them.
void TThreadVCBuilder::FreeFileList(TRefPtr<TStringList>& list) {
  if (list) list->ClearObjects(true);
  list.reset();
}

void TThreadVCBuilder::Cleanup() {
  PendingPreset_.reset();
  FreeFileList(PendingList_);
  if (PostBox_) PostBox_->Close();
  PostBox_.reset();
  TActiveMonitor::Cleanup();
}

// Replaces a request that the worker has not yet picked up, so only the newest is built. The
// common preset is cloned, which lets the caller go on editing it; the files' presets are shared
// by reference. The returned id becomes the name of the posted project, so the receiver can tell
// which request it answers.
String TThreadVCBuilder::Request(TKIVVideoPreset* preset, TStringList* files) {
  TMonitorLock lock(*this);
  PendingPreset_.reset();
  FreeFileList(PendingList_);
  PendingPreset_ = TRefPtr<TKIVVideoPreset>::Adopt(preset ? preset->Clone() : nullptr);
  PendingList_ = MakeRef<TStringList>();
  if (files)
    for (int32_t i = 0; i < files->GetCount(); ++i) {
      // Only the files' own presets travel with the request, each with a
      // reference of its own.
      auto* filePreset = dynamic_cast<TKIVVideoPreset*>(files->GetObject(i));
      TRefObject::AddRef(filePreset);
      // An entry that was not added has no owner for the reference just taken, so it is given back
      // here.
      if (PendingList_->AddObject(files->Get(i), filePreset) < 0) TRefObject::Free(filePreset);
    }
  PendingId_ = NewGuidText();
  return PendingId_;
}

void TThreadVCBuilder::Terminate() {
  TActiveMonitor::Terminate();
  if (PostBox_) PostBox_->Close();
}

// Takes the pending request under the lock and builds after leaving it, so Request is not held up
// by a long build.
void TThreadVCBuilder::Execute() {
  while (!Terminated()) {
    String id;
    TRefPtr<TKIVVideoPreset> preset;
    TRefPtr<TStringList> list;
    Lock();
    while (!Terminated()) {
      id = std::move(PendingId_);
      // A moved-from string has unspecified content, so it is cleared; otherwise an old id could
      // be taken for a new request.
      PendingId_.clear();
      preset = std::move(PendingPreset_);
      list = std::move(PendingList_);
      // All three parts are needed. An incomplete request, such as one made without a preset, is
      // dropped before waiting again.
      if (!id.empty() && preset && list) break;
      preset.reset();
      FreeFileList(list);
      id.clear();
      Wait();
    }
    const bool stop = Terminated();
    Leave();
    if (!stop && !id.empty()) BuildAndPost(id, preset.get(), list.get());
    preset.reset();
    FreeFileList(list);
  }
}

void TThreadVCBuilder::BuildAndPost(const String& id, TKIVVideoPreset* preset, TStringList* files) {
  TRefPtr<TIniFile> project;
  // A failed build is logged and costs only this preview; Execute goes on with the next request.
  try {
    TRefPtr<TVideoConvertBuilder> builder = MakeRef<TVideoConvertBuilder>(files);
    // Build clamps -1 and INT32_MAX to the whole list.
    project = TRefPtr<TIniFile>::Adopt(builder->Build(preset, -1, INT32_MAX));
  } catch (const std::exception& e) {
    GetDebugLog()->Add(u"Building the preview project failed: " + Utf8ToUnicode(e.what()));
    return;
  }
  // An empty file list gives no project, and then nothing is posted for that id.
  if (!project || Terminated()) return;
  static_cast<TRefObject*>(project.get())->SetName(id);
  // At most one post every 100 ms: wait out the rest since the last one.
  if (Posted_) {
    // Unsigned subtraction stays right when the 32-bit clock wraps: from 4294967290 to 10 is 16
    // ms, which leaves 84 to sleep.
    const uint32_t elapsed = static_cast<uint32_t>(GetClockMs()) - LastPost_;
    if (elapsed < 100) SleepMs(100 - elapsed);
  }
  if (PostBox_) {
    ++PostCount_;
    PostBox_->Post(MessageId_, project.release());  // a refused project is released by the box
  }
  // Counted from when the post was handed over, so that the receiver never
  // sees two within 100 ms however late this thread ran.
  Posted_ = true;
  LastPost_ = static_cast<uint32_t>(GetClockMs());
}
