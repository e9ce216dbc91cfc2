/*
 * Holds the working model of an open project: a settings document, slide objects over its
 * sections, and the effect, resource and undo objects tied to both. Option reads and writes pass
 * through the ReadRawValue and WriteRawValue overrides, which compute the "virt" keys and
 * translate a few stored ones before the base store sees them. Slide start times are sums of the
 * durations before them, cached per slide and forgotten when a duration or the order changes.
 * Comment audio lives in the project's music object and is loaded, edited and saved back on each
 * access. Changes reach the project through the undo object's callback, which then drives
 * listeners, autorecovery and the effect manager.
 */
#include "projects/KivProject.h"

#include <cmath>
#include <map>
#include <mutex>

#include "core/base/zqTypes.h"
#include "core/io/tqFileCopyUtils.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqTempFolders.h"
#include "core/log/tqLog.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"
#include "core/time/zqClock.h"
#include "documents/locale/tqLocal.h"
#include "documents/stores/tqVirtFileResSys.h"
#include "projects/tqKivMusicUtils.h"
#include "projects/tqKivProgram.h"
#include "projects/tqKivProjectFile.h"
#include "slides/project/tqKivUtils.h"

namespace {

bool Same(const String& a, const char16_t* b) { return SameTextIgnoreCase(a, b); }

// Decides whether the "virt" durations include transition time. It is read afresh on each call, so
// a changed option applies to the next read or write.
bool FullDurationOption() { return GetKivProgram()->GetOptionBool(u":Main:sav_showfullslideduration:0"); }

TByteString Bytes(const String& s) { return TByteString::FromStr(s); }

// A stored number shifted by delta; an empty text stays empty and a text
// that is no number is passed through.
TByteString Shifted(const TByteString& value, int32_t delta) {
  if (value.IsEmpty()) return value;
  int32_t n = 0;
  // The parse result is checked because texts that are not numbers have to survive a read and a
  // write unchanged.
  if (!TryStrToInt(value.ToStr(), n)) return value;
  return Bytes(IntToStr(n + delta));
}

// Looks at the list's own objects only, not at objects nested in them, and returns the first match
// in list order, or null.
TIniObject* FindDirectOfClass(TIniList* list, const char16_t* className) {
  for (TIniObject* o = TIniList::FirstObject(list); o; o = TIniList::NextObject(list, o))
    if (IsObjectOfClass(o, className)) return o;
  return nullptr;
}

// The position in this table is the number shown for Pers_EndAction and the word is what gets
// stored, so reordering entries would change the meaning of existing projects. For example, 2 is
// stored as "pause".
const char16_t* const kEndActions[] = {u"", u"timer", u"pause", u"loop"};

// ---- project events ----

struct TProjectEvents {
  // Guards both the handler map and the id counter.
  std::mutex Lock;
  std::map<int32_t, TProjectEventHandler> Handlers;
  int32_t Next = 1;
};
TProjectEvents& ProjectEvents() {
  // A function-local static is built on first use, and the language makes that thread-safe, so
  // subscribing does not depend on the start-up order of other globals.
  static TProjectEvents events;
  return events;
}

std::mutex& RecoveryLock() {
  static std::mutex m;
  return m;
}
TRefPtr<TAutoRecoveryWriter>& RecoverySlot() {
  static TRefPtr<TAutoRecoveryWriter> writer;
  return writer;
}

}  // namespace

// A null project counts as not silent, so its event still goes out. Handlers run in ascending id
// order, which is the order of subscription.
void NotifyProjectEvent(TKivProject* project, int32_t code, void* data) {
  if (project && project->Silent) return;
  std::vector<TProjectEventHandler> handlers;
  {
    // The handlers are copied under the lock and called after it is released. The mutex is not
    // recursive, so a handler that subscribes or unsubscribes would otherwise deadlock. In return,
    // a handler removed by another thread meanwhile may still get this one event.
    auto& events = ProjectEvents();
    std::lock_guard<std::mutex> guard(events.Lock);
    for (auto& [id, handler] : events.Handlers) handlers.push_back(handler);
  }
  for (auto& handler : handlers) handler(project, code, data);
}

int32_t SubscribeProjectEvents(TProjectEventHandler handler) {
  auto& events = ProjectEvents();
  std::lock_guard<std::mutex> guard(events.Lock);
  // Ids count up from 1 and erasing a handler does not free its id, so a late unsubscribe cannot
  // hit a newer handler.
  const int32_t id = events.Next++;
  events.Handlers.emplace(id, std::move(handler));
  return id;
}

void UnsubscribeProjectEvents(int32_t id) {
  auto& events = ProjectEvents();
  std::lock_guard<std::mutex> guard(events.Lock);
  events.Handlers.erase(id);
}

// ---- ratios ----

bool RatioNameMatches(const String& name, int32_t width, int32_t height) {
  // Exactly one dash is required, which also rules out signs: "-16-9" has two dashes and is
  // refused.
  const size_t dash = name.find(u'-');
  if (dash == String::npos || name.find(u'-', dash + 1) != String::npos) return false;
  double a = 0, b = 0;
  if (!TryStrToFloat(name.substr(0, dash), a) || !TryStrToFloat(name.substr(dash + 1), b)) return false;
  // A zero divisor gives ratio 0 instead of a division by zero, on the name's side as on the
  // frame's.
  const double q = b == 0 ? 0 : a / b;
  const double frame = height == 0 ? 0 : static_cast<double>(width) / height;
  // 1920 by 1080 and "16-9" both give 1.777..., so they match. 1366 by 768 gives about 1.7786,
  // which is off by nearly 0.001 and does not match.
  return std::fabs(q - frame) < 1e-6;
}

String AspectRatioName(int32_t width, int32_t height) {
  // The ratios in this list all differ by far more than the tolerance, so at most one name can fit
  // and the order does not matter. 1680 by 1050 gives 1.6 and so "16-10".
  for (const char16_t* name : {u"5-4", u"4-3", u"3-2", u"16-10", u"16-9", u"9-16", u"1-1"})
    if (RatioNameMatches(name, width, height)) return name;
  return u"Custom";
}

// ---- autorecovery ----

bool TAutoRecoveryWriter::Write(TIniFile* document, bool force) {
  if (!document || !GetKivProgram()->GetOptionBool(u":Main:sav_autorecovery:1")) return false;
  const uint32_t now = Clock ? Clock() : SystemTickMs();
  // The first call only starts the interval and writes nothing.
  if (!Started_) {
    Started_ = true;
    Last_ = now;
    return false;
  }
  // Unsigned differences stay right when the 32-bit clock wraps.
  if (!force && now - Last_ < 420001u) return false;
  // The time is taken before the write is tried, so a failed save also waits for the next interval
  // instead of being retried on every change.
  Last_ = now;
  // The recovery marks go into a copy, so the document being edited does not pick up a
  // RecoveryData section.
  auto copy = MakeRef<TIniFile>();
  copy->Assign(document);
  TIniFile::WriteString(copy.get(), u"RecoveryData", u"IsRecoveredProject", u"1");
  TIniFile::WriteString(copy.get(), u"RecoveryData", u"OriginalFN", GetKivProgram()->EditedFileName);
  try {
    // The stream is made at the first save and kept open for the later ones. When it cannot be
    // created File_ stays empty, so a later save tries again.
    if (!File_) {
      TStream* stream = CreateStreamHook ? CreateStreamHook(FileName, true) : nullptr;
      if (!stream) {
        GetDebugLog()->Add(u"autorecovery: cannot create " + FileName);
        return false;
      }
      File_ = TRefPtr<TStream>::Adopt(stream);
    }
    // Each save overwrites the file from its beginning and then cuts it at the end of the new
    // text. Without the cut, 900 bytes written over 1000 would leave 100 bytes of the previous
    // copy at the end.
    File_->SetPosition(0);
    if (!TIniList::SaveToStream(copy.get(), File_.get(), true)) return false;
    File_->SetSize(File_->GetPosition());
    return true;
  } catch (...) {
    // UndoChanged calls this in the middle of handling an edit, so an exception here must not stop
    // the edit from being processed.
    LogSwallowedException(u"writing the autorecovery copy", u"the copy is skipped");
    return false;
  }
}

void TAutoRecoveryWriter::Cleanup() {
  File_.reset();
  TRefObject::Cleanup();
}

TAutoRecoveryWriter* GetAutoRecoveryWriter() {
  std::lock_guard<std::mutex> guard(RecoveryLock());
  // The pointer comes without a reference of its own. It stays valid only while the writer is
  // installed or something else holds a reference to it.
  return RecoverySlot().get();
}

void SetAutoRecoveryWriter(TAutoRecoveryWriter* writer) {
  // Declared before the guard so that it is destroyed after it: the previous writer's release, and
  // any cleanup that causes, runs with the lock already free.
  TRefPtr<TAutoRecoveryWriter> old;
  std::lock_guard<std::mutex> guard(RecoveryLock());
  old = std::move(RecoverySlot());
  RecoverySlot() = TRefPtr<TAutoRecoveryWriter>::Adopt(writer);
}

// ---- TSlide ----

TSlide::TSlide() {
  Section_ = TRefPtr<TIniList>::Adopt(new TIniSection(false));
  OwnsSection_ = true;
  // Items is the inherited raw pointer to the same section that Section_ keeps alive. The two have
  // to change together, as SetSection and Cleanup do.
  Items = Section_.get();
  TKivProgram* program = GetKivProgram();
  for (const auto& [key, value] : NewSlideKeys(program->GetOptionBool(u":Main:sav_slide_scalekeyframes:1")))
    TIniList::WriteString(Section_.get(), key, value);
  if (program->GetOptionBool(u":Main:sav_keepslideduration:0")) TIniList::WriteString(Section_.get(), u"KFSD", u"1");
}

void TSlide::Cleanup() {
  Section_.reset();
  Items = nullptr;
  TItemOptionsStore::Cleanup();
}

// A slide outside a list has no project. Callers here test for null and fall back to zero, an
// empty text or no notification.
TKivProject* TSlide::Project() const { return Slides ? Slides->Project : nullptr; }

void TSlide::SetSection(TIniList* section) {
  // The document keeps its section; the slide holds a reference so that a
  // section the undo engine takes out of the document stays valid until the
  // slides are bound again.
  Section_ = TRefPtr<TIniList>::Share(section);
  OwnsSection_ = false;
  Items = section;
}

int32_t TSlide::GetStart() {
  // The cached value counts only inside a list. ForgetStarts resets it to kUnknownStart whenever
  // an earlier slide's duration or the order changes.
  if (Slides && StartCache != kUnknownStart) return StartCache;
  // Summed in 64 bits and clamped, so that many long slides cannot overflow the 32-bit result.
  // With durations of 5000 and 3000 before it, the third slide starts at 8000.
  int64_t sum = 0;
  if (Slides)
    for (int32_t i = 0; i < Index && i < Slides->GetCount(); ++i) sum += Slides->GetSlide(i)->Duration;
  const int32_t start = static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN + 1, INT32_MAX));
  if (Slides) StartCache = start;
  return start;
}

void TSlide::SetDuration(int32_t value) {
  if (value == Duration) return;
  const int32_t old = Duration;
  Duration = value;
  // A slide's own start does not depend on its own duration, so only the slides after it lose
  // their cached starts.
  if (Slides) Slides->ForgetStarts(Index + 1);
  // The first duration given to a slide that had none becomes the saved baseline, and changing one
  // nonzero duration to another leaves the baseline alone. Going from 0 to 5000 with a next
  // transition of 2000 saves a full time of 7000. The repeat option is ignored here, so a last
  // slide adds nothing.
  if (old == 0) {
    SavedDuration = value;
    SavedFull = value + (Slides ? Slides->GetTransitionTime(Index + 1, true) : 0);
    SavedTransition = GetTransitionTime();
  }
}

int32_t TSlide::GetTransitionTime() {
  TKivProject* project = Project();
  if (!project || !project->EffectManager) return 0;
  return project->EffectManager->GetSlideEffectTime(0, Index);
}

// Passing false lets the last slide of a repeating show count the first slide's transition, since
// that is the one that follows it.
int32_t TSlide::GetFullDuration() { return Duration + (Slides ? Slides->GetTransitionTime(Index + 1, false) : 0); }

void TSlide::SetSelected(bool value) {
  if (value == Selected) return;
  Selected = value;
  // A slide outside a list only keeps the flag; TSlides::Insert counts it when it joins. Inside a
  // list the counter is updated before the callbacks, so listeners see the new total.
  if (!Slides) return;
  Slides->SelectedCount += value ? 1 : -1;
  if (Slides->OnSelectionChanged) Slides->OnSelectionChanged(Index, value);
  TKivProject* project = Project();
  if (project && project->OnSlideSelect) project->OnSlideSelect(project, Index);
  NotifyProjectEvent(project, peSlideSelection, this);
}

bool TSlide::GetKeepDuration() { return GetOptionBool(u"::KFSD:0"); }
void TSlide::SetKeepDuration(bool value) { SetOptionBool(u"::KFSD:0", value); }
String TSlide::GetLinkedAudio() { return GetOptionString(u"::LinkedAudio:"); }
void TSlide::SetLinkedAudio(const String& value) { SetOptionString(u"::LinkedAudio:", value); }
void TSlide::SetScaleMode(int32_t value) { SetOptionInteger(u"::ScaleMode:0", value); }

TIniObject* TSlide::GetRootObject() { return ::GetRootObject(Section_.get()); }

String TSlide::GetMainImageName() {
  TIniObject* root = FindDirectOfClass(Section_.get(), u"Root");
  if (!root) return String();
  // A slide without a project is still looked up, only with no Tracks section to help resolve the
  // image.
  TKivProject* project = Project();
  TIniList* tracks = project ? TIniFile::FindSection(project->GetDocument(), u"Tracks") : nullptr;
  const String file = GetMainImageFileName(root, tracks);
  return ExtractStoredFileTitle(file);
}

void TSlide::ReadRawValue(const String& Section, const String& Key, TByteString& Value) {
  if (Same(Section, u"virt")) {
    // The "virt" section is answered entirely here, and an unknown key in it reads as empty.
    Value.Clear();
    if (Same(Key, u"duration")) {
      Value = Bytes(IntToStr(FullDurationOption() ? GetFullDuration() : Duration));
    } else if (Same(Key, u"audiofn")) {
      String name;
      int32_t duration = 0;
      // Reading the name also remembers the comment's duration. A later write of "audiofn" passes
      // it on, because that key carries the name alone.
      if (Slides && Slides->GetSlideComment(Index, name, duration)) CommentDuration = duration;
      Value = Bytes(name);
    }
    return;
  }
  TItemOptionsStore::ReadRawValue(Section, Key, Value);
  // Translation applies only to the slide's own keys; values in a named section are returned as
  // the base store gave them.
  if (!Section.empty()) return;
  if (Same(Key, u"Pers_EndAction")) {
    if (Value.IsEmpty()) return;
    const String word = Value.ToStr();
    TByteString shown;
    // The stored word becomes its position in kEndActions, so "loop" reads as 3. A word not in the
    // table reads as empty.
    for (int32_t i = 0; i < 4; ++i)
      if (SameTextIgnoreCase(word, kEndActions[i])) {
        shown = Bytes(IntToStr(i));
        break;
      }
    Value = shown;
  } else if (Same(Key, u"SlideID")) {
    // An empty stored ID stands for the main image's name, so it follows the image when that
    // changes.
    if (Value.IsEmpty()) Value = Bytes(GetMainImageName());
  } else if (Same(Key, u"bcolorStyle")) {
    // Undoes the shift made on writing: a style of 3 is stored as 4 and reads as 3 again.
    Value = Shifted(Value, -1);
  }
}

void TSlide::WriteRawValue(const String& Section, const String& Key, const TByteString& Value) {
  if (Same(Section, u"virt")) {
    if (Same(Key, u"duration")) {
      int32_t v = Value.ToIntDef(0);
      // The reverse of the read: with a next transition of 2000, an entered 7000 becomes a
      // duration of 5000. A result of zero or less is ignored and the old duration stays.
      if (FullDurationOption()) v -= Slides ? Slides->GetTransitionTime(Index + 1, false) : 0;
      if (v > 0) SetDuration(v);
    } else if (Same(Key, u"audiofn")) {
      String current;
      int32_t duration = 0;
      if (Slides) Slides->GetSlideComment(Index, current, duration);
      const String name = Value.ToStr();
      // Only a name that really differs is written, so putting back the current one does not mark
      // the project as changed.
      if (name != current && Slides) Slides->SetSlideComment(Index, name, CommentDuration);
    }
    return;
  }
  // Writes to any other named section are dropped; only the slide's own keys go on to the base
  // store.
  if (!Section.empty()) return;
  if (Same(Key, u"Pers_EndAction")) {
    int32_t index = -1;
    // Anything that is not a number from 0 to 3 is treated as 0, which is stored as an empty text.
    if (!TryStrToInt(Value.ToStr(), index) || index < 0 || index > 3) index = 0;
    TItemOptionsStore::WriteRawValue(Section, Key, Bytes(kEndActions[index]));
  } else if (Same(Key, u"SlideID")) {
    const String main = GetMainImageName();
    const String text = Value.ToStr();
    // Text equal to the image name is stored as empty, so the ID goes on following the image. An
    // empty text stores the current name itself, which then stays when the image changes.
    TItemOptionsStore::WriteRawValue(Section, Key, text.empty() ? Bytes(main) : text == main ? TByteString() : Value);
  } else if (Same(Key, u"bcolorStyle")) {
    TItemOptionsStore::WriteRawValue(Section, Key, Shifted(Value, 1));
  } else {
    TItemOptionsStore::WriteRawValue(Section, Key, Value);
  }
}

// ---- TSlides ----

TSlide* TSlides::GetSlide(int32_t index) const {
  // Returns null for an index out of range, and the comment methods and the effect data class rely
  // on that instead of checking bounds themselves.
  return index >= 0 && index < GetCount() ? Items[static_cast<size_t>(index)].get() : nullptr;
}

int32_t TSlides::Add(TSlide* slide) {
  const int32_t index = GetCount();
  Insert(index, slide);
  return index;
}

TSlide* TSlides::AddNew() {
  auto slide = MakeRef<TSlide>();
  Add(slide.get());
  return slide.get();
}

void TSlides::ForgetStarts(int32_t from) {
  for (int32_t i = std::max(from, 0); i < GetCount(); ++i) Items[static_cast<size_t>(i)]->StartCache = kUnknownStart;
}

void TSlides::Insert(int32_t index, TSlide* slide) {
  if (!slide) return;
  // Out-of-range positions are moved to the nearest end, so -1 inserts first and a large index
  // appends.
  index = std::clamp(index, 0, GetCount());
  Items.insert(Items.begin() + index, TRefPtr<TSlide>::Share(slide));
  slide->Slides = this;
  slide->StartCache = kUnknownStart;
  // Counts a selection made before the slide joined, when SetSelected had no list to update.
  if (slide->Selected) ++SelectedCount;
  // Every slide from the insertion point on has moved, so its Index has to be right before its
  // start or transition is asked for; both are worked out from Index.
  for (int32_t i = index; i < GetCount(); ++i) Items[static_cast<size_t>(i)]->Index = i;
  ForgetStarts(index + 1);
  if (Project && Project->EffectManager) Project->EffectManager->Reset();
}

void TSlides::RebuildStarts() {
  // One entry more than there are slides: durations 5000 and 3000 give 0, 5000 and 8000, the last
  // being the show's end. An empty list gives a single 0.
  Starts.assign(Items.size() + 1, 0);
  int64_t sum = 0;
  for (size_t i = 0; i < Items.size(); ++i) {
    Starts[i] = static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
    sum += Items[i]->Duration;
  }
  Starts[Items.size()] = static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

namespace {
// The project's music block loaded with the slides' start times and links.
void LoadSlideTracks(TSlides* slides, TTrackListAuto& tracks, TIniObject* music) {
  // The starts are rebuilt first because the sync times are taken from them. The last entry, the
  // show's end, is left out so that there is one time per slide. Times and links are set before
  // the music object is loaded.
  slides->RebuildStarts();
  std::vector<int32_t> times(slides->Starts.begin(), slides->Starts.end() - 1);
  tracks.SetSyncTimes(times);
  for (int32_t i = 0; i < slides->GetCount(); ++i) tracks.SetSlideLink(i, slides->GetSlide(i)->GetLinkedAudio());
  tracks.LoadFromObject(music, false);
}
}  // namespace

void TSlides::Clear(bool silent, bool dropLinkedMusic) {
  RebuildStarts();
  if (dropLinkedMusic && Project) {
    // This has to happen while the slides are still in the list, since their links are what the
    // track list is loaded with. The music object is saved only when something was unlinked.
    TIniObject* music = Project->GetMusicObject();
    auto tracks = MakeRef<TTrackListAuto>();
    LoadSlideTracks(this, *tracks, music);
    if (tracks->Unlink(true) > 0) {
      tracks->SaveToObject(music);
      if (Project->GetUndo()) Project->GetUndo()->MarkMainChanged();
    }
  }
  // Slides may outlive the list through other references, so the back pointer is cut to keep them
  // from calling into it.
  for (auto& slide : Items) slide->Slides = nullptr;
  SelectedCount = 0;
  Items.clear();
  if (!silent && OnCleared) OnCleared(this);
}

int32_t TSlides::GetCurrentIndex() {
  if (Items.empty()) return -1;
  // Clear leaves CurrentIndex as it was, so the stored value is brought back into range here
  // before use.
  CurrentIndex = std::clamp(CurrentIndex, 0, GetCount() - 1);
  return CurrentIndex;
}

void TSlides::SetCurrent(int32_t index, bool exclusive) {
  if (Items.empty()) return;
  index = std::clamp(index, 0, GetCount() - 1);
  // Nothing happens when the slide is already current and selected, even if exclusive is set;
  // other selected slides then stay selected.
  if (index == CurrentIndex && GetSlide(index)->Selected) return;
  CurrentIndex = index;
  if (exclusive)
    for (auto& slide : Items) slide->SetSelected(false);
  // In exclusive mode the event is sent after the old selection is gone and before the new slide
  // is selected. Without exclusive the selection is not touched at all.
  NotifyProjectEvent(Project, peCurrentSlide, GetSlide(index));
  if (exclusive) GetSlide(index)->SetSelected(true);
}

bool TSlides::SelectAll(bool value) {
  if (Items.empty()) return false;
  // Each slide whose flag changes sends its own callbacks and event.
  for (auto& slide : Items) slide->SetSelected(value);
  return true;
}

int32_t TSlides::GetTransitionTime(int32_t index, bool noRepeat) {
  if (index < 0 || Items.empty()) return 0;
  // An index past the last slide stands for what follows the show: the first slide's transition
  // when it repeats and noRepeat is false, otherwise nothing.
  if (index < GetCount()) return GetSlide(index)->GetTransitionTime();
  if (!noRepeat && Project &&
      SameTextIgnoreCase(Project->GetOptionString(u"::opt_repeat:Close"), u"repeat"))
    return GetSlide(0)->GetTransitionTime();
  return 0;
}

bool TSlides::GetSlideComment(int32_t index, String& fileName, int32_t& duration) {
  // The results are reset first, so a caller gets an empty name and 0 on every failing path.
  fileName.clear();
  duration = 0;
  if (!Project || !GetSlide(index)) return false;
  auto tracks = MakeRef<TTrackListAuto>();
  LoadSlideTracks(this, *tracks, Project->GetMusicObject());
  TTrackFileList* comments = nullptr;
  if (!tracks->GetComments(comments, false) || !comments) return false;
  for (const TTrackFile& file : comments->Files)
    if (file.SlideIndex == index) {
      fileName = file.FileName;
      duration = file.Duration;
      return true;
    }
  return false;
}

void TSlides::SetSlideComment(int32_t index, const String& fileName, int32_t duration) {
  TSlide* slide = GetSlide(index);
  if (!Project || !slide) return;
  TIniObject* music = Project->GetMusicObject();
  auto tracks = MakeRef<TTrackListAuto>();
  LoadSlideTracks(this, *tracks, music);
  TTrackFileList* comments = nullptr;
  // Passing true asks for the comment list to be made when there is none, since a first comment
  // may be about to be added.
  tracks->GetComments(comments, true);
  if (!comments) return;
  bool changed = false;
  int32_t record = -1;
  for (int32_t r = 0; r < comments->Count(); ++r)
    if (comments->Files[static_cast<size_t>(r)].SlideIndex == index) {
      record = r;
      break;
    }
  String& links = tracks->SlideLinks[static_cast<size_t>(index)];
  if (record >= 0 && fileName.empty()) {
    // The GUID is taken out of the slide's links before the record that holds it is deleted.
    const String guid = comments->Files[static_cast<size_t>(record)].GUID;
    if (!guid.empty())
      if (const size_t at = links.find(guid); at != String::npos) links.erase(at, guid.size());
    comments->Delete(record);
    comments->LinkedCount = std::max(comments->LinkedCount - 1, 0);
    changed = true;
  } else if (record >= 0) {
    // Replacing the file keeps the record with its start and volume but renews its GUID.
    TTrackFile& file = comments->Files[static_cast<size_t>(record)];
    file.FileName = fileName;
    file.Duration = duration;
    tracks->RenewGUID(comments, record);
    changed = true;
  } else if (!fileName.empty()) {
    const int32_t r = comments->AddFile();
    TTrackFile& file = comments->Files[static_cast<size_t>(r)];
    file.SlideIndex = index;
    // A new comment begins where its slide begins, at full volume.
    file.Start = slide->GetStart();
    file.Volume = 100;
    file.FileName = fileName;
    file.Duration = duration;
    ++comments->LinkedCount;
    tracks->HasLinked = true;
    tracks->RenewGUID(comments, r);
    // Sorting can move the record, so r and file must not be used after it; the GUID is renewed
    // before for that reason.
    comments->SortByStart();
    changed = true;
  }
  // The links are written back to the slide even when nothing changed, while the music object is
  // saved and undo told only after a real change.
  slide->SetLinkedAudio(tracks->SlideLinks[static_cast<size_t>(index)]);
  if (changed) {
    tracks->SaveToObject(music);
    if (Project->GetUndo()) Project->GetUndo()->MarkMainChanged();
  }
}

void TSlides::Cleanup() {
  // The callbacks are dropped first so that no listener is called while the list is being taken
  // apart.
  OnCleared = nullptr;
  OnSelectionChanged = nullptr;
  Clear(true, false);
  TRefObject::Cleanup();
}

// ---- TPrjEffectmanagerData ----

String TPrjEffectmanagerData::GetFolder() {
  // Before the resources folder is known there is no folder: an empty one
  // joined with "Transitions" would name a folder at the file system's root.
  if (Project_->ResourcesFolder.empty()) return String();
  return IncludeTrailingPathDelimiter(Project_->ResourcesFolder) + u"Transitions/";
}

// The show number is ignored throughout this class; a project has just one show.
int32_t TPrjEffectmanagerData::GetSlideCount(int32_t) { return Project_->Slides ? Project_->Slides->GetCount() : 0; }

TIniList* TPrjEffectmanagerData::GetSlideSection(int32_t, int32_t slide) {
  TSlide* s = Project_->Slides ? Project_->Slides->GetSlide(slide) : nullptr;
  return s ? s->Section() : nullptr;
}

TIniObject* TPrjEffectmanagerData::GetRootEffect() {
  TIniList* main = TIniFile::GetOrAddSection(Project_->GetDocument(), u"Main");
  // The effect is made on first request with a time of 2000, so callers get an object and not
  // null. Later calls find it by its name.
  if (TIniObject* effect = TIniList::FindObject(main, u"TheEffect")) return effect;
  auto* effect = new TIniObject(main, u"TheEffect", u"AnEffect");
  TIniList::WriteString(effect, u"time", u"2000");
  return effect;
}

TIniList* TPrjEffectmanagerData::GetSection(const String& name, bool create) {
  return create ? TIniFile::GetOrAddSection(Project_->GetDocument(), name)
                : TIniFile::FindSection(Project_->GetDocument(), name);
}

bool TPrjEffectmanagerData::SaveToFile(const String& fileName) { return Project_->GetDocument()->SaveToFile(fileName); }

bool TPrjEffectmanagerData::HasNextSlide(int32_t, int32_t slide) {
  if (slide + 1 < GetSlideCount(0)) return true;
  return TIniFile::ReadInteger(Project_->GetDocument(), u"Main", u"opt_repeat", 2) == 0;
}

void TPrjEffectmanagerData::BeforeSlideChange(int32_t, int32_t slide) {
  if (Project_->GetUndo()) Project_->GetUndo()->MarkSlideChanged(slide);
}

void TPrjEffectmanagerData::BeforeEffectsChange() {
  TAbstractKivUndo* undo = Project_->GetUndo();
  if (!undo) return;
  undo->MarkSectionChanged(u"Main");
  // Effects is looked up without being created, so announcing a change does not itself add a
  // section.
  if (TIniFile::FindSection(Project_->GetDocument(), u"Effects")) undo->MarkSectionChanged(u"Effects");
}

void TPrjEffectmanagerData::BeforeSectionChange(const String& sectionName) {
  if (Project_->GetUndo()) Project_->GetUndo()->MarkSectionChanged(sectionName);
}

int32_t TPrjEffectmanagerData::GetScreenWidth() {
  return TIniFile::ReadInteger(Project_->GetDocument(), u"Main", u"opt_scr_width", 1920);
}

int32_t TPrjEffectmanagerData::GetScreenHeight() {
  return TIniFile::ReadInteger(Project_->GetDocument(), u"Main", u"opt_scr_height", 1080);
}

// ---- TKivProject ----

TKivProject::TKivProject() {
  Doc_ = MakeRef<TIniFile>();
  Document = Doc_.get();
  Guid = NewGuidText();
  // The slide list, the effect data and the two callbacks made here all point back at the project
  // without holding a reference, which is why Cleanup lets go of them.
  Slides = MakeRef<TSlides>(this);
  auto dumb = MakeRef<TDumbUndo>();
  SetUndo(dumb.get());
  EffectManager = TRefPtr<TKIVEffectManagerImpl>::Adopt(new TKIVEffectManagerImpl(new TPrjEffectmanagerData(this)));
  ResourceManager = MakeRef<TKIVResourceManager>([this] { return GetResourcesFolder(); });
}

void TKivProject::Cleanup() {
  ClearTempFile();
  // The parts that work on the document are released before the document is. Clearing the list
  // also detaches slides that something else still holds, and SetUndo(nullptr) removes the
  // callback from an undo object that lives on.
  if (Slides) Slides->Clear(true, false);
  Slides.reset();
  SetUndo(nullptr).reset();
  EffectManager.reset();
  ResourceManager.reset();
  Document = nullptr;
  Doc_.reset();
  TIniOptionsStore::Cleanup();
}

TRefPtr<TAbstractKivUndo> TKivProject::SetUndo(TAbstractKivUndo* undo) {
  if (undo == Undo_.get()) return nullptr;
  TRefPtr<TAbstractKivUndo> old = std::move(Undo_);
  // The callback captures this project, so it is removed from the old object before that is handed
  // back; later changes there no longer reach the project.
  if (old) old->OnChange = nullptr;
  Undo_ = TRefPtr<TAbstractKivUndo>::Share(undo);
  if (Undo_) Undo_->OnChange = [this](TAbstractKivUndo* u, bool flag) { UndoChanged(u, flag); };
  return old;
}

void TKivProject::SetFileName(const String& name) {
  // A name that SameFileName treats as equal leaves the present spelling in place.
  if (!SameFileName(name, FileName)) FileName = name;
}

String TKivProject::GetResourcesFolder() {
  // Each call also refreshes the ResourcesFolder field, which GetFolder of the effect data reads
  // directly. A file "show.ext" gives "show.resources".
  if (!FileName.empty()) {
    ResourcesFolder = ChangeFileExt(FileName, u".resources");
  } else {
    // The temporary folder is made once and reused while the project has no file name. If making
    // it fails the path stays empty, and the next call tries again.
    if (TempResources_.empty()) {
      try {
        TempResources_ = ExcludeTrailingPathDelimiter(CreateTempWorkFolder(false, false));
      } catch (...) {
        LogSwallowedException(u"making the project's resources folder", u"the project has none");
      }
    }
    ResourcesFolder = TempResources_;
  }
  return ResourcesFolder;
}

int32_t TKivProject::GetDefDuration() { return GetOptionInteger(u"::DefDuration:5000"); }

int32_t TKivProject::GetFullDefDuration() { return GetDefDuration() + EffectManager->GetDefaultTime(); }

TIniObject* TKivProject::GetMusicObject() {
  TIniList* main = TIniFile::GetOrAddSection(Doc_.get(), u"Main");
  // The object is created when missing, so callers can use the result without a null test.
  if (TIniObject* music = FindDirectOfClass(main, u"Music")) return music;
  return new TIniObject(main, u"Music", u"Music");
}

TIniList* TKivProject::GetTracksSection(bool announce) {
  if (announce && Undo_) Undo_->MarkSectionChanged(u"Tracks");
  return TIniFile::GetOrAddSection(Doc_.get(), u"Tracks");
}

void TKivProject::WriteList(const String& prefix, const String& countKey, const std::vector<String>& list) {
  TIniList* main = TIniFile::GetOrAddSection(Doc_.get(), u"Main");
  // Items are numbered from 1, so "home" goes to opt_newnavbutton1 with a count of 3.
  // Higher-numbered keys from a longer earlier list stay in place, so the count is what bounds the
  // list.
  TIniList::WriteString(main, countKey, IntToStr(static_cast<int32_t>(list.size())));
  for (size_t i = 0; i < list.size(); ++i)
    TIniList::WriteString(main, prefix + IntToStr(static_cast<int32_t>(i + 1)), list[i]);
}

void TKivProject::SetTempFile(TStream* file, const String& path) {
  // The earlier file has to be deleted first, because its path is overwritten below. The stream's
  // reference passes to the project.
  ClearTempFile();
  TempFile_ = TRefPtr<TStream>::Adopt(file);
  TempPath_ = path;
}

void TKivProject::ClearTempFile() {
  // The stream is released before the delete, since an open file may refuse to be deleted. The
  // path is forgotten even if deleting fails, so it is not tried again.
  TempFile_.reset();
  if (!TempPath_.empty()) {
    try {
      ForceDeleteFile(TempPath_);
    } catch (...) {
      LogSwallowedException(u"deleting the project's temporary file", u"it stays");
    }
    TempPath_.clear();
  }
}

void TKivProject::UndoChanged(TAbstractKivUndo*, bool flag) {
  // The current slide is selected and announced first, then the change is counted and OnChange
  // called, and the general project event goes out last. GetCurrentIndex keeps the index in range,
  // so the slide is not null.
  if (Slides && Slides->GetCount() > 0) {
    const int32_t index = Slides->GetCurrentIndex();
    TSlide* slide = Slides->GetSlide(index);
    slide->SetSelected(true);
    NotifyProjectEvent(this, peCurrentSlide, slide);
  }
  if (flag) ++ChangeCount;
  if (OnChange) OnChange(this, flag);
  if (TAutoRecoveryWriter* writer = GetAutoRecoveryWriter()) writer->Write(Doc_.get(), false);
  // While Restoring is set the effect manager is left alone; whoever sets the flag is responsible
  // for resetting it.
  if (!Restoring && EffectManager) EffectManager->Reset();
  NotifyProjectEvent(this, peProjectChanged, nullptr);
}

void TKivProject::ReadRawValue(const String& Section, const String& Key, TByteString& Value) {
  if (Same(Section, u"virt")) {
    Value.Clear();
    if (Same(Key, u"virtdefduration")) {
      int32_t v = GetDefDuration();
      if (FullDurationOption()) v += EffectManager->GetDefaultTime();
      Value = Bytes(IntToStr(v));
    } else if (Same(Key, u"screenmodevirt")) {
      // Mode 0 is full screen, 1 a window with a border and 2 one without. With neither key stored
      // the defaults give 0.
      int32_t mode = 2;
      if (GetOptionInteger(u"::opt_scr_full:1") == 1)
        mode = 0;
      else if (GetOptionInteger(u"::opt_withoutborder:0") == 0)
        mode = 1;
      Value = Bytes(IntToStr(mode));
    }
    return;
  }
  const String section = Section.empty() ? String(u"Main") : Section;
  TIniOptionsStore::ReadRawValue(section, Key, Value);
  if (Same(Key, u"opt_bcolorStyle")) {
    Value = Shifted(Value, -1);
  } else if (Same(Key, u"AspectRatio")) {
    const int32_t w = GetOptionInteger(u"::opt_scr_width:1920");
    const int32_t h = GetOptionInteger(u"::opt_scr_height:1080");
    const String name = Value.ToStr();
    // A missing name is worked out from the frame size. A stored name that no longer fits reads as
    // "Custom": "16-9" with a 1024 by 768 frame, for example. The stored text itself is not
    // changed.
    if (name.empty())
      Value = Bytes(AspectRatioName(w, h));
    else if (name != u"Custom" && !RatioNameMatches(name, w, h))
      Value = Bytes(u"Custom");
  }
}

void TKivProject::WriteRawValue(const String& Section, const String& Key, const TByteString& Value) {
  if (Same(Section, u"virt")) {
    if (Same(Key, u"virtdefduration")) {
      const int32_t v = Value.ToIntDef(0);
      // Zero, negative and non-numeric input leaves the default duration as it was.
      if (v <= 0) return;
      int32_t d = v;
      if (FullDurationOption()) {
        // With a default transition of 2000, an entered 7000 stores 5000.
        d = v - EffectManager->GetDefaultTime();
        if (d < 3) d = 2;
      }
      SetOptionInteger(u"::DefDuration:5000", d);
    } else if (Same(Key, u"screenmodevirt")) {
      switch (Value.ToIntDef(-1)) {
        case 0:
          // Full screen leaves the border key alone, so the earlier choice of border is still
          // stored.
          SetOptionInteger(u"::opt_scr_full:1", 1);
          break;
        case 1:
          SetOptionInteger(u"::opt_scr_full:1", 0);
          SetOptionInteger(u"::opt_withoutborder:0", 0);
          break;
        case 2:
          SetOptionInteger(u"::opt_scr_full:1", 0);
          SetOptionInteger(u"::opt_withoutborder:0", 1);
          break;
        // Unknown modes, and texts that are not numbers, change neither key.
        default:
          break;
      }
    }
    return;
  }
  const String section = Section.empty() ? String(u"Main") : Section;
  TIniOptionsStore::WriteRawValue(section, Key, Same(Key, u"opt_bcolorStyle") ? Shifted(Value, 1) : Value);
}

void TKivProject::NewProject(bool withDissolve) {
  ClearTempFile();
  TKivProgram* program = GetKivProgram();
  // Header and option defaults, in the order of a new project file; the
  // defaults are the stored forms.
  InitNewProject(Doc_.get(), program->CreationTool(),
                 program->Version + program->Build + u" " + program->PreRelease, program->ButtonsFolder);
  TIniList* main = TIniFile::GetOrAddSection(Doc_.get(), u"Main");
  TIniList::WriteString(main, u"projectname", TranslateText(u"Messages", u"DefaultProjectName", u""));
  WriteList(u"opt_newnavbutton", u"opt_newnavbuttons_count", {u"home", u"pause", u"print"});
  WriteList(u"opt_cpbutton_def", u"opt_cpbuttons_def_count", {u"help", u"exit", u"backward", u"forward"});
  // Without a file name, GetResourcesFolder switches to the temporary folder.
  FileName.clear();

  // The named effects come from the project itself, else the main store,
  // else the user store.
  auto load = [](const String& fileName) {
    auto doc = MakeRef<TIniFile>();
    // A missing store file gives an empty document, so the lookups below simply find nothing and
    // need no special case.
    if (!fileName.empty() && FileExists(fileName)) doc->LoadFromFile(fileName);
    return doc;
  };
  // These documents are declared before the managers built on them, so they are also destroyed
  // after them.
  auto storeDoc = load(TKIVEffectManagerImpl::GetEffectStoreFileName());
  auto userDoc = load(TKIVEffectManagerImpl::GetUserEffectStoreFileName());
  auto makeManager = [](TIniFile* doc) {
    auto* data = new TIniEffectManagerData(doc);
    TKIVEffectManagerImpl* manager = TKIVEffectManagerImpl::UserStoreManagerHook
                                         ? TKIVEffectManagerImpl::UserStoreManagerHook(data)
                                         : new TKIVEffectManagerImpl(data);
    return TRefPtr<TKIVEffectManagerImpl>::Adopt(manager);
  };
  auto store = makeManager(storeDoc.get());
  auto user = makeManager(userDoc.get());
  std::vector<String> names;
  if (withDissolve) names.push_back(u"dissolve");
  names.push_back(u"default");
  // The document has just been given new contents, so the manager is reset before any effect is
  // looked up in it.
  EffectManager->Reset();
  for (const String& name : names) {
    if (TEffectProp* own = EffectManager->FindEffect(name)) {
      own->SetCheckState(ecsAll);
      continue;
    }
    TEffectProp* source = store->FindEffect(name);
    if (!source) source = user->FindEffect(name);
    if (!source) {
      GetDebugLog()->Add(u"new project: no effect named " + name);
      continue;
    }
    // A new entry of that name takes the definition with its variant slides.
    new TIniObject(EffectManager->GetRootEffect(), source->GetName(), source->GetKind());
    // The reset makes the manager take in the entry just added; only then can FindEffect return it
    // as the target of the copy.
    EffectManager->Reset();
    if (TEffectProp* added = EffectManager->FindEffect(name)) {
      added->CopyFrom(source, true);
      added->SetCheckState(ecsAll);
    }
  }
  String time = store->GetDefaultTimeText();
  if (time.empty()) time = user->GetDefaultTimeText();
  // Without any store the project keeps the time its root effect was made
  // with rather than an empty one.
  if (!time.empty()) EffectManager->SetDefaultTime(time);
}
