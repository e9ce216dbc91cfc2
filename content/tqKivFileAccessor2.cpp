/*
 * Turns the names used by a show into open streams and shared images. An accessor hands a request
 * to its file source; for an image the source looks in a process-wide cache by key and source id,
 * then asks its registered providers, then decodes the opened file, and at last falls back to an
 * error placard. Each image holds a reference to its cache handle, and a handle takes itself out
 * of the cache when its last reference goes. The macro list, the cache and the default accessor
 * are made on first use, each under its own lock.
 */
#include "content/tqKivFileAccessor2.h"

#include "content/tqTextProducer2.h"

#include <algorithm>
#include <mutex>
#include <condition_variable>
#include <unordered_map>

#include "core/io/tqStreamUtils.h"
#include "core/io/winFileAPI.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqPathMacros.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "documents/stores/tqVirtFileResSys.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/tqColors.h"
#include "imaging/tqPixelFormat.h"
#include "imaging/zqLoadCallBack.h"

namespace {

// Whether an image name is a file of the task (a rooted path, as projects
// hold them once rebased) rather than a producer's key or the preview name
// the audio objects ask for, which an image loader answers.
bool NamesPictureFile(const String& name) {
  if (name.empty() || name[0] != u'/') return false;
  static const String preview = u".AUDIOPREVIEW";
  const String upper = UpperCase(name);
  // The size test has to come first: for a name shorter than the suffix the unsigned subtraction
  // would wrap round.
  return !(upper.size() >= preview.size() && upper.compare(upper.size() - preview.size(), preview.size(), preview) == 0);
}

// ---- path macros ----

String BackslashToSlash(String s) {
  std::replace(s.begin(), s.end(), u'\\', u'/');
  return s;
}

// The path-macro lock and the global list.
std::recursive_mutex& MacroLock() {
  static std::recursive_mutex lock;
  return lock;
}

TPathModifiersList*& MacroListSlot() {
  static TPathModifiersList* list = nullptr;
  return list;
}

// Call with the macro lock held, as the null test and the creation are two steps. Once
// DoneFileAccessorUnit has emptied the slot, a later call builds the default list again.
TPathModifiersList& GlobalMacros() {
  TPathModifiersList*& slot = MacroListSlot();
  if (!slot) slot = new TPathModifiersList(DefaultPathMacros());
  return *slot;
}

// The part of a path before its first "|".
String HeadBeforeBar(const String& path) {
  const size_t bar = path.find(u'|');
  return bar == String::npos ? path : path.substr(0, bar);
}

// The fixed macros: the rest after the macro and its following separator,
// split at the first "|", the head resolved through the virtual folders.
String ExpandFixedMacro(const String& folded, const String& rest) {
  // For "%styles%/Dark\a.png|x" the rest is "Dark\a.png|x": the head becomes "Slide
  // Styles/Dark/a.png" and is resolved, while the tail "|x" is put back untouched. "%store%" adds
  // no folder of its own.
  const size_t bar = rest.find(u'|');
  String head = bar == String::npos ? rest : rest.substr(0, bar);
  const String tail = bar == String::npos ? String() : rest.substr(bar);
  head = BackslashToSlash(head);
  if (folded == u"%styles%") head = u"Slide Styles/" + head;
  else if (folded == u"%effects%") head = u"Transitions/" + head;
  return BackslashToSlash(ResolveVirtualPath(head)) + tail;
}

}  // namespace

// ---- TPathMacroList ----

namespace TPathMacroList {

void Clear(TPathModifiersList& list) {
  list.Items.clear();
  list.Items.shrink_to_fit();
  list.Count = 0;
}

// Insert raises Count, so Count - 1 read after it is the index of the new item.
int32_t Add(TPathModifiersList& list, const String& name, const String& folder, bool keep) {
  return Insert(list, list.Count, name, folder, keep) ? list.Count - 1 : -1;
}

bool Insert(TPathModifiersList& list, int32_t index, const String& name, const String& folder, bool keep) {
  if (index < 0 || index > list.Count) return false;
  // Items.size() acts as the capacity and Count as the number in use, growing 8, 16, 32. Entries
  // from Count on are blank spares, so loops over the list must stop at Count and not at the
  // vector's end.
  if (static_cast<int32_t>(list.Items.size()) <= list.Count) {
    const size_t capacity = std::max<size_t>(8, list.Items.size() * 2);
    list.Items.resize(capacity);
  }
  TPathModifierItem item;
  item.Name = LowerCase(name);
  String path = BackslashToSlash(folder);
  // Folder macros are expanded before the path is resolved against the program's folder, so that
  // resolving sees the real start of the path.
  ExpandFolderMacros(path, true);
  path = ResolveAppRelativePath(path, u'/');
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
  item.Folder = path;
  item.Keep = keep;
  // Runs from the top down so that no item is overwritten before it has moved: inserting at 1
  // among three items copies 2 to 3, then 1 to 2. The growth step above ensures that slot Count
  // exists.
  for (int32_t i = list.Count; i > index; --i) list.Items[static_cast<size_t>(i)] = list.Items[static_cast<size_t>(i - 1)];
  list.Items[static_cast<size_t>(index)] = std::move(item);
  ++list.Count;
  return true;
}

}  // namespace TPathMacroList

TPathModifiersList DefaultPathMacros() {
  TPathModifiersList list;
  TPathMacroList::Add(list, u"%styles%", u"All\\Themes", false);
  TPathMacroList::Add(list, u"%styles%", u"%LOCALAPPDATA%\\Tesmar\\Styles", true);
  TPathMacroList::Add(list, u"%effects%", u"All\\Effects", false);
  TPathMacroList::Add(list, u"%effects%", u"%LOCALAPPDATA%\\Tesmar\\Effects", true);
  return list;
}

// Scans for "%...%" tokens from the start. The fixed macros end the scan and
// give the rest of the path after them resolved as a store path (whatever
// stood before them is dropped). Other tokens are tried against the list in
// order: a candidate whose part before "|" exists wins at once; one whose
// item has Keep is taken but a later existing candidate replaces it. An
// unknown token stays as written.
String ExpandPathMacrosWith(const String& path, const TPathModifiersList& list) {
  String result = path;
  size_t pos = 0;
  while (pos < result.size()) {
    const size_t open = result.find(u'%', pos);
    if (open == String::npos) break;
    const size_t close = result.find(u'%', open + 1);
    if (close == String::npos) break;
    // The token keeps both percent signs and is folded to lower case, the form in which Insert
    // stores names, so a plain comparison is enough.
    const String folded = LowerCase(result.substr(open, close - open + 1));
    if (folded == u"%store%" || folded == u"%styles%" || folded == u"%effects%") {
      // The macro and the one character after it (its separator) go.
      const size_t restStart = std::min(result.size(), close + 2);
      return ExpandFixedMacro(folded, result.substr(restStart));
    }
    bool chosen = false;
    String chosenText;
    // An unknown token is skipped with its closing percent sign, which is therefore not taken as
    // the opening of another token: in "a%b%c%" the scan goes on at "c".
    size_t resume = close + 1;
    const String before = result.substr(0, open);
    const String after = result.substr(close + 1);
    for (int32_t i = 0; i < list.Count; ++i) {
      const TPathModifierItem& item = list.Items[static_cast<size_t>(i)];
      if (item.Name != folded) continue;
      String candidate = before + item.Folder + after;
      // Only the part before the bar names a file, so "pic.png|2" counts as existing when
      // "pic.png" does.
      const bool exists = FileExists(BackslashToSlash(HeadBeforeBar(candidate)));
      // If no candidate exists, the last item with Keep wins, since each one overwrites the choice
      // before it.
      if (exists || item.Keep) {
        chosen = true;
        chosenText = std::move(candidate);
        // The scan goes on behind the inserted folder. Percent signs inside the folder are thus
        // not expanded again, and a folder holding its own macro name cannot loop forever.
        resume = open + item.Folder.size();
        if (exists) break;
      }
    }
    if (chosen) result = std::move(chosenText);
    pos = resume;
  }
  // Slashes are changed only before the first bar; what follows may be more than a path and is
  // kept as written.
  const size_t bar = result.find(u'|');
  if (bar == String::npos) return BackslashToSlash(result);
  return BackslashToSlash(result.substr(0, bar)) + result.substr(bar);
}

void ExpandPathMacros(const String& path, String& expanded) {
  // Held through the whole expansion, its file checks included, so that SetPathMacros cannot
  // replace the list in the middle of a scan.
  std::lock_guard<std::recursive_mutex> guard(MacroLock());
  expanded = ExpandPathMacrosWith(path, GlobalMacros());
}

String ExpandPathMacros(const String& path) {
  String expanded;
  ExpandPathMacros(path, expanded);
  return expanded;
}

bool MacroFileExists(const String& path) { return FileExists(ExpandPathMacros(path)); }

void SetPathMacros(const TPathModifiersList& list) {
  std::lock_guard<std::recursive_mutex> guard(MacroLock());
  GlobalMacros() = list;
}

TPathModifiersList GetPathMacros() {
  std::lock_guard<std::recursive_mutex> guard(MacroLock());
  // The returned copy is made before the guard lets go, so the caller can read it without the
  // lock.
  return GlobalMacros();
}

// ---- TFileStreamEx ----

int32_t TFileStreamEx::ReadData(void* buffer, int32_t bufferLength, int32_t offset, int32_t count) {
  try {
    return TFileStream::ReadData(buffer, bufferLength, offset, count);
  } catch (const std::exception& e) {
    GetDebugLog()->Add(u"File accessor: read error in " + FileName() + u": " + Utf8ToUnicode(e.what()));
    return 0;
  }
}

// ---- the image cache ----

namespace {

class TImageHandle;

struct TImageCache {
  // Handles by cache key, one for each source that asked for the key. The pointers own nothing;
  // TImageHandle::Cleanup removes its own entry.
  std::unordered_map<String, std::vector<TImageHandle*>> Lists;
};

// Must be recursive: ReleaseHandle holds it while dropping the last reference, and the handle's
// Cleanup then takes it again on the same thread.
std::recursive_mutex& CacheLock() {
  static std::recursive_mutex lock;
  return lock;
}

// Raised when GetImage lists a new handle and lowered in the handle's Cleanup, both under the
// cache lock. DoneFileAccessorUnit reads it to decide whether the cache may be deleted.
std::atomic<int32_t> LiveHandles{0};

TImageCache*& CacheSlot() {
  static TImageCache* cache = nullptr;
  return cache;
}

// Under the cache lock.
TImageCache& Cache() {
  TImageCache*& slot = CacheSlot();
  if (!slot) slot = new TImageCache();
  return *slot;
}

// Sources are told apart by number and not by address, so a new source that reuses the memory of a
// freed one does not pick up its cached images.
std::atomic<uint32_t> SourceCounter{0};

class TImageHandle : public TRefObject {
 public:
  TImageHandle(const String& key, uint32_t sourceId) : Key(key), SourceId(sourceId) {}

  // Guards Loaded and Store during the one-time load. Requests for the same key and source wait
  // here, while loads of other pictures go on.
  TRefPtr<TCriticalSection> Lock = MakeRef<TCriticalSection>();
  const String Key;
  TRefPtr<TBitmapStore> Store;
  // Set after a failed load too, so it means that loading was tried, not that it worked.
  bool Loaded = false;
  const uint32_t SourceId;

 protected:
  // Runs under the cache lock: every release of a handle happens there.
  void Cleanup() override {
    std::lock_guard<std::recursive_mutex> guard(CacheLock());
    // Reads the slot directly because Cache() would create a new cache where none is left.
    if (TImageCache* cache = CacheSlot()) {
      auto it = cache->Lists.find(Key);
      if (it != cache->Lists.end()) {
        auto& list = it->second;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        if (list.empty()) cache->Lists.erase(it);
      }
    }
    --LiveHandles;
    Store.reset();
    Lock.reset();
    TRefObject::Cleanup();
  }
};

void ReleaseHandle(TRefPtr<TImageHandle>& handle) {
  // The lock must cover the drop of the last reference. Otherwise GetImage on another thread could
  // find the listed pointer and share a handle that is already being destroyed.
  std::lock_guard<std::recursive_mutex> guard(CacheLock());
  handle.reset();
}

// An image over the store of a cache handle; holds one reference to it.
class TKivImage : public TImage {
 public:
  explicit TKivImage(TImageHandle* handle) : TImage(handle->Store.get()), Handle_(TRefPtr<TImageHandle>::Share(handle)) {}

  // The copy shares the handle and so the same store; the handle stays in the cache until the
  // original and all its clones are gone.
  TImage* Clone() override { return new TKivImage(Handle_.get()); }

 protected:
  void Cleanup() override {
    ReleaseHandle(Handle_);
    TImage::Cleanup();
  }

 private:
  TRefPtr<TImageHandle> Handle_;
};

const char16_t* const RecipePrefixes[] = {u"Text: ",        u"Shadow: ",   u"Button: ",
                                          u"CustomBtn:",    u"PresetedMask:", u"VectTxt2: ",
                                          u"VectTextCache: "};

bool StartsWith(const String& s, const char16_t* prefix) {
  const String p(prefix);
  return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

}  // namespace

int32_t LiveImageHandleCount() { return LiveHandles.load(); }

// Recipe names skip the macro expansion, which would alter their text: "Text: a\b" would turn into
// "Text: a/b" and share a key with a different text.
String ImageCacheKey(const String& name) {
  for (const char16_t* prefix : RecipePrefixes)
    if (StartsWith(name, prefix)) return name;
  if (name.find(u'"') != String::npos) return name;
  return ExpandPathMacros(name);
}

// Narrower than the list of recipe prefixes: a name such as "Text: abc" is not refused here and is
// still looked up as a file.
bool IsNeverFileName(const String& name) {
  return name.find(u'"') != String::npos || StartsWith(name, u"VectTxt2: ") || StartsWith(name, u"VectTextCache: ");
}

// ---- error image ----

void GetErrorImageLines(const String& name, bool found, bool isVideo, String& line1, String& line2) {
  const char16_t* first = isVideo ? (found ? u"Video load error:" : u"Video not found")
                                  : (found ? u"Image load error:" : u"Image not found");
  line1 = u" " + String(first) + u" ";
  line2 = u" " + ExtractLastName(name) + u" ";
}

TImagePtr MakeErrorImage(const String& name, bool found, bool isVideo) {
  TRefPtr<TErrorImageText> text = MakeRef<TErrorImageText>();
  GetErrorImageLines(name, found, isVideo, text->Lines[0], text->Lines[1]);
  const TFColorA back = MakeFColorA(100, 100, 100, 255);
  TImagePtr image;
  // The lines in the default font at half its size, light grey on grey.
  TRefPtr<TSimpleVectorText> vector =
      MakeRef<TSimpleVectorText>(DefaultTextFont(), std::vector<String>{text->Lines[0], text->Lines[1]});
  if (vector->Vectorizer) {
    TRefPtr<TTextProducer2> producer = MakeRef<TTextProducer2>();
    producer->SetVectorText(vector.get(), true);
    producer->Align = ta_Left;
    image = TImagePtr::Adopt(
        producer->Produce(MakeFColorA(230, 230, 230, 255), back, 0.5, false, false, TFloatPoint{0, 0}, name));
  }
  if (!image) {
    // No vectorizer installed: the grey background of the same size alone
    // (about 36 pixels a line, 20 a character).
    const size_t chars = std::max(text->Lines[0].size(), text->Lines[1].size());
    // For a missing "b.png" the longer line is " Image not found " with 17 characters, which gives
    // 340 by 80 pixels. The clamp limits the width to 4000 however long the file name is.
    const int32_t width = static_cast<int32_t>(std::clamp<size_t>(chars, 1, 200) * 20);
    const int32_t height = 2 * 40;
    TSysBitmap* bitmap = NewSysBitmap(width, height, pfA8R8G8B8());
    if (!bitmap) return nullptr;
    bitmap->FillRect(TRect{0, 0, width, height}, back);
    image = TImagePtr::Adopt(WrapBitmapAsImage(bitmap, true, name));
  }
  if (!image || !image->Store) return nullptr;
  // The tag goes on the store and not on the image, because GetImage keeps only the placard's
  // store. release() gives up the local reference in favour of the tag.
  image->Store->AddTag(text.release());
  return image;
}

// ---- TFileSource ----

// No lock is held while the provider runs: a call is counted in and out
// under the entry's mutex, and the handle's release waits until the count
// is back at 0.
struct TProviderEntry {
  // Guards the other members. The entry is held by shared_ptr, so a search that has copied it can
  // still lock it after the callback handle is gone.
  std::mutex Lock;
  std::condition_variable Idle;
  int32_t Calls = 0;
  bool Alive = true;
  TImageProviderFunc Func;
};

namespace {

// Guards the links between sources and their provider handles; nothing is
// called while it is held.
std::mutex& ProviderRegistryLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

TImageLoadCallback& SourceOrientationCallback() {
  static TImageLoadCallback* callback = new TImageLoadCallback;  // lives for the process, as the sources may
  return *callback;
}

// The orientation callback is copied here, so one installed later reaches only the sources created
// after it.
TFileSource::TFileSource()
    : Lock(MakeRef<TCriticalSection>()),
      SourceId(SourceCounter.fetch_add(1) + 1),
      OrientationCallback(SourceOrientationCallback()) {}

void TFileSource::Cleanup() {
  {
    std::lock_guard<std::mutex> guard(ProviderRegistryLock());
    // Clearing Owner keeps handles that outlive the source from reaching into its provider list
    // when they are released.
    for (TCallbackHandle* h : Providers_) h->Owner = nullptr;
    Providers_.clear();
    ProvidersGone_ = true;
  }
  Lock.reset();
  TRefObject::Cleanup();
}

TStream* TFileSource::OpenStream(const String& name) {
  TStream* raw = nullptr;
  // Covers only Open itself; wrapping and later reading of the stream happen outside the lock.
  Lock->Enter();
  try {
    raw = Open(name);
  } catch (const std::exception& e) {
    GetDebugLog()->Add(u"File accessor: cannot open " + name + u": " + Utf8ToUnicode(e.what()));
    raw = nullptr;
  }
  Lock->Leave();
  if (!raw) return nullptr;
  try {
    auto* partial = new TPartialStream(raw, 0, raw->GetSize(), true);
    partial->SetProgressHandler(
        [](TPartialStream* sender) {
          const int64_t size = sender->GetSize();
          // Position 65536 of 262144 reports 0.25. An empty stream reports 1, which also avoids a
          // division by zero.
          CallLoadCallback(size > 0 ? static_cast<float>(sender->GetPosition()) / static_cast<float>(size) : 1.0f);
        },
        32768);
    return partial;
  } catch (const std::exception& e) {
    GetDebugLog()->Add(u"File accessor: cannot wrap " + name + u": " + Utf8ToUnicode(e.what()));
    TRefObject::Free(raw);
    return nullptr;
  }
}

TRefPtr<TCallbackHandle> TFileSource::AddImageProvider(TImageProviderFunc provider) {
  TRefPtr<TCallbackHandle> handle = MakeRef<TCallbackHandle>();
  // Set without the entry's lock, as no other thread can reach the handle before it is listed
  // below.
  handle->Entry->Func = std::move(provider);
  std::lock_guard<std::mutex> guard(ProviderRegistryLock());
  if (!ProvidersGone_) {
    handle->Owner = this;
    // The list does not keep the handle alive. The caller must hold on to the returned reference,
    // since dropping it unregisters the provider at once.
    Providers_.push_back(handle.get());
  }
  return handle;
}

int32_t TFileSource::ProviderCount() {
  std::lock_guard<std::mutex> guard(ProviderRegistryLock());
  return static_cast<int32_t>(Providers_.size());
}

TImagePtr TFileSource::FindProvidedImage(const String& name) {
  // The entries are copied under the registry lock and called outside every
  // lock: a provider may itself ask accessors for pictures (a shadow asks
  // for its text) on any thread.
  std::vector<std::shared_ptr<TProviderEntry>> entries;
  {
    std::lock_guard<std::mutex> guard(ProviderRegistryLock());
    entries.reserve(Providers_.size());
    for (TCallbackHandle* h : Providers_) entries.push_back(h->Entry);
  }
  for (const auto& entry : entries) {
    TImageProviderFunc func;
    {
      std::lock_guard<std::mutex> guard(entry->Lock);
      // The provider may have been released since the entries were copied. Testing Alive and
      // raising Calls under one lock means that a release either sees this call and waits for it,
      // or has already closed the entry.
      if (!entry->Alive || !entry->Func) continue;
      func = entry->Func;
      ++entry->Calls;
    }
    TImagePtr image;
    try {
      image = func(this, name);
    } catch (...) {
      // The count must come down on an exception too, or the release of the handle would wait
      // forever.
      std::lock_guard<std::mutex> guard(entry->Lock);
      if (--entry->Calls == 0) entry->Idle.notify_all();
      throw;
    }
    {
      std::lock_guard<std::mutex> guard(entry->Lock);
      if (--entry->Calls == 0) entry->Idle.notify_all();
    }
    // Providers are asked in the order they were added, and the first image ends the search.
    if (image) return image;
  }
  return nullptr;
}

TCallbackHandle::TCallbackHandle() : Entry(std::make_shared<TProviderEntry>()) {}

void TCallbackHandle::Cleanup() {
  {
    std::lock_guard<std::mutex> guard(ProviderRegistryLock());
    // The owner cannot vanish during this step: its own Cleanup needs the same registry lock
    // before it clears Owner.
    if (TFileSource* owner = std::exchange(Owner, nullptr)) {
      auto& list = owner->Providers_;
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
  }
  {
    // Waits for running calls; none starts afterwards.
    std::unique_lock<std::mutex> wait(Entry->Lock);
    // Closing the entry comes before the wait. Searches that still hold a copy of it then skip it,
    // so the count can only fall.
    Entry->Alive = false;
    Entry->Idle.wait(wait, [&] { return Entry->Calls == 0; });
    Entry->Func = nullptr;
  }
  TRefObject::Cleanup();
}

// Works in three steps: find or add the handle under the cache lock, load its store once under the
// handle's lock, then wrap the store in an image. The key serves the cache only; providers and
// loaders receive the name as it was given.
TImagePtr TFileSource::GetImage(const String& name) {
  const String key = ImageCacheKey(name);
  TRefPtr<TImageHandle> handle;
  {
    std::lock_guard<std::recursive_mutex> guard(CacheLock());
    std::vector<TImageHandle*>& list = Cache().Lists[key];
    for (TImageHandle* h : list)
      if (h->SourceId == SourceId) {
        // Sharing a listed pointer needs the cache lock, under which last references are dropped
        // as well; a handle found here is therefore still alive.
        handle = TRefPtr<TImageHandle>::Share(h);
        break;
      }
    if (!handle) {
      handle = MakeRef<TImageHandle>(key, SourceId);
      list.push_back(handle.get());
      ++LiveHandles;
    }
  }
  // The cache lock is left before the handle's lock is taken.
  handle->Lock->Enter();
  // A thread that waited while another one loaded the same picture finds Loaded set and uses that
  // store.
  if (!handle->Loaded) {
    bool found = false;
    try {
      // Providers come before the disk, so a generated image can answer for its key and no file is
      // opened for it.
      if (TImagePtr provided = FindProvidedImage(name)) {
        handle->Store = TRefPtr<TBitmapStore>::Share(provided->Store);
      } else if (TStream* stream = OpenStream(name)) {
        // Separates a file that opened but could not be decoded from one that did not open; the
        // report and the placard are worded by it.
        found = true;
        TImageLoadCallback callback = OrientationCallback;
        handle->Store = TRefPtr<TBitmapStore>::Adopt(LoadBitmapStore(stream, name, true, callback));
      }
    } catch (const std::exception& e) {
      GetDebugLog()->Add(u"File accessor: cannot load " + name + u": " + Utf8ToUnicode(e.what()));
      handle->Store.reset();
    }
    if (!handle->Store) {
      // Only rooted picture paths are reported as missing; a failed key still gets a placard, but
      // no report.
      if (NamesPictureFile(name))
        ReportMissingFile(u"picture", name, found ? u"not a picture this program can read" : u"no such file");
      if (TImagePtr error = MakeErrorImage(name, found, false)) handle->Store = TRefPtr<TBitmapStore>::Share(error->Store);
    }
    // Store progress is passed to the global load callback, and true is returned whatever that
    // callback answers.
    if (handle->Store)
      handle->Store->OnProgress = [](float progress) {
        CallLoadCallback(progress);
        return true;
      };
    // A failed load is not tried again while the handle lives.
    handle->Loaded = true;
  }
  handle->Lock->Leave();
  TImagePtr result;
  // The image must take its own reference before the local one is dropped, or the handle would be
  // cleaned up and the loaded store lost.
  if (handle->Store) result = TImagePtr::Adopt(new TKivImage(handle.get()));
  // Dropped by hand and not left to the destructor, because the release has to happen under the
  // cache lock. Without a store this is where the handle may go, and a later request then tries
  // the load again.
  ReleaseHandle(handle);
  return result;
}

// ---- TRealFileSource ----

TStream* TRealFileSource::Open(const String& name) {
  if (IsNeverFileName(name)) return nullptr;
  const size_t bar = name.find(u'|');
  // The part before the first bar holds no bar itself, so this goes one level deep: "/a/b.png|2"
  // opens "/a/b.png".
  if (bar != String::npos) return Open(name.substr(0, bar));
  const String path = ExpandPathMacros(name);
  if (path.empty() || !FileExists(path)) return nullptr;
  try {
    return new TFileStreamEx(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             OPEN_EXISTING);
  } catch (const std::exception& e) {
    GetDebugLog()->Add(u"File accessor: cannot open " + path + u": " + Utf8ToUnicode(e.what()));
    return nullptr;
  }
}

// ---- TKivFileAccessor ----

TKivFileAccessor::TKivFileAccessor(TRefPtr<TFileSource> source) : Source(std::move(source)) {}

void TKivFileAccessor::Cleanup() {
  Source.reset();
  OnMissingFile = nullptr;
  OnStreamOpened = nullptr;
  TFileAccessor::Cleanup();
}

TStream* TKivFileAccessor::OpenStream(const String& name) {
  TStream* stream = Source ? Source->OpenStream(name) : nullptr;
  // The stream is passed by reference, so the callback may swap it. If it sets it to null,
  // OnMissingFile is asked next; a stream from OnMissingFile does not pass through OnStreamOpened.
  if (stream && OnStreamOpened) OnStreamOpened(name, stream);
  if (!stream && OnMissingFile) return OnMissingFile(name);
  return stream;
}

TImagePtr TKivFileAccessor::GetImage(const String& nameOrKey) {
  if (!Source) return MakeErrorImage(nameOrKey, false, false);
  return Source->GetImage(nameOrKey);
}

bool TKivFileAccessor::ReadSourceFile(const String& name, std::string& bytes) {
  bytes.clear();
  // Adopting the stream frees it on every way out, exceptions included.
  TRefPtr<TStream> stream = TRefPtr<TStream>::Adopt(OpenStream(name));
  if (!stream) return false;
  try {
    const int64_t size = stream->GetSize();
    if (size < 0 || size > (int64_t(1) << 31)) return false;
    bytes.resize(static_cast<size_t>(size));
    stream->SetPosition(0);
    const int32_t got = stream->Read(bytes.data(), static_cast<int32_t>(bytes.size()), static_cast<int32_t>(bytes.size()));
    // A read that stops early leaves just the bytes that arrived, and a negative count leaves
    // none; the result is true in both cases.
    bytes.resize(static_cast<size_t>(std::max(got, 0)));
    return true;
  } catch (const std::exception& e) {
    GetDebugLog()->Add(u"File accessor: cannot read " + name + u": " + Utf8ToUnicode(e.what()));
    bytes.clear();
    return false;
  }
}

TRefPtr<TCallbackHandle> TKivFileAccessor::AddImageProvider(TImageProviderFunc provider) {
  // Without a source the caller still gets a handle to hold and release, but the provider is not
  // registered and will not be called.
  if (!Source) return MakeRef<TCallbackHandle>();
  return Source->AddImageProvider(std::move(provider));
}

TRefPtr<TRefObject> TKivFileAccessor::RegisterKeyLoader(TKeyLoaderFunc loader) {
  // An empty loader answers null, so the search moves on to the next provider.
  return AddImageProvider([loader = std::move(loader)](TFileSource*, const String& name) -> TImagePtr {
    return loader ? loader(name) : nullptr;
  });
}

bool TKivFileAccessor::FindFile(String& name) {
  if (name.empty()) return false;
  // The literal name is tried before its expansion, so a file whose real name contains percent
  // signs is found as it is.
  if (!IsNeverFileName(name) && FileExists(name)) return true;
  const String expanded = ExpandPathMacros(name);
  if (!IsNeverFileName(name) && FileExists(expanded)) {
    name = expanded;
    return true;
  }
  if (!FallbackFolder.empty()) {
    // Only the last part of the name is kept: "/old/a.png" with the fallback folder "/show" is
    // looked for as "/show/a.png".
    const String bare = ExtractLastName(name);
    if (!bare.empty()) {
      const String candidate = CombinePath(BackslashToSlash(FallbackFolder), bare);
      if (FileExists(candidate)) {
        name = candidate;
        return true;
      }
    }
  }
  return false;
}

TFileStream* TKivFileAccessor::OpenFile(const String& name) {
  // FindFile rewrites its argument, so it works on a copy. This way goes straight to the disk and
  // uses neither the source nor the two callbacks.
  String path = name;
  if (!FindFile(path)) return nullptr;
  try {
    return new TFileStreamEx(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             OPEN_EXISTING);
  } catch (const std::exception& e) {
    GetDebugLog()->Add(u"File accessor: cannot open " + path + u": " + Utf8ToUnicode(e.what()));
    return nullptr;
  }
}

TRefPtr<TKivFileAccessor> TKivFileAccessor::Clone() {
  // Sharing the source means sharing its id, so both accessors get the same cached images.
  TRefPtr<TKivFileAccessor> copy = MakeRef<TKivFileAccessor>(Source);
  copy->FallbackFolder = FallbackFolder;
  return copy;
}

namespace {

// Media's view of an accessor: the clip sources open their files here.
class TClipAccessorAdapter : public IClipFileAccessor {
 public:
  // Holds a reference, so the accessor lives as long as a clip source keeps this view.
  explicit TClipAccessorAdapter(TKivFileAccessor* accessor) : Accessor_(TRefPtr<TKivFileAccessor>::Share(accessor)) {}
  TStream* OpenStream(const String& FileName) override { return Accessor_->OpenStream(FileName); }
  bool LocateFile(String& FileName) override { return Accessor_->FindFile(FileName); }
  TStream* OpenFileFromDisk(const String& FileName) override { return Accessor_->OpenFile(FileName); }

 protected:
  void Cleanup() override {
    Accessor_.reset();
    IClipFileAccessor::Cleanup();
  }

 private:
  TRefPtr<TKivFileAccessor> Accessor_;
};

}  // namespace

TRefPtr<IClipFileAccessor> TKivFileAccessor::ClipAccessor() { return MakeRef<TClipAccessorAdapter>(this); }

// ---- unit start and end ----

namespace {

std::mutex& DefaultLock() {
  static std::mutex lock;
  return lock;
}

TKivFileAccessor*& DefaultSlot() {
  static TKivFileAccessor* accessor = nullptr;
  return accessor;
}

// The caller must hold the default lock. The slot owns the new accessor until DoneFileAccessorUnit
// takes it out.
TKivFileAccessor* DefaultLocked() {
  TKivFileAccessor*& slot = DefaultSlot();
  if (!slot) slot = new TKivFileAccessor(MakeRef<TRealFileSource>());
  return slot;
}

}  // namespace

// The locks are taken one after another and never nested. The default source copies the
// orientation callback when it is made, so the callback has to be installed before this to be
// picked up there.
void InitFileAccessorUnit() {
  {
    std::lock_guard<std::recursive_mutex> guard(MacroLock());
    GlobalMacros();
  }
  {
    std::lock_guard<std::recursive_mutex> guard(CacheLock());
    Cache();
  }
  std::lock_guard<std::mutex> guard(DefaultLock());
  DefaultLocked();
}

void DoneFileAccessorUnit() {
  TKivFileAccessor* old = nullptr;
  {
    std::lock_guard<std::mutex> guard(DefaultLock());
    // The slot is emptied under the lock but the accessor is freed after it, so its cleanup does
    // not run with the default lock held.
    old = std::exchange(DefaultSlot(), nullptr);
  }
  TRefObject::Free(old);
  {
    std::lock_guard<std::recursive_mutex> guard(CacheLock());
    // A handle still alive looks for its entry in the cache when it is released. The count cannot
    // rise between test and delete, as handles are added under this same lock.
    if (LiveHandles.load() == 0) delete std::exchange(CacheSlot(), nullptr);
  }
  std::lock_guard<std::recursive_mutex> guard(MacroLock());
  delete std::exchange(MacroListSlot(), nullptr);
}

// Adds no reference: the slot stays the owner, and a caller that keeps the pointer past
// DoneFileAccessorUnit needs a reference of its own.
TKivFileAccessor* GetDefaultFileAccessor() {
  std::lock_guard<std::mutex> guard(DefaultLock());
  return DefaultLocked();
}

TRefPtr<TKivFileAccessor> NewDefaultFileAccessor() {
  // The new source has its own id, so pictures loaded here are cached apart from those of the
  // default accessor.
  TRefPtr<TKivFileAccessor> accessor = MakeRef<TKivFileAccessor>(MakeRef<TRealFileSource>());
  accessor->FallbackFolder = GetDefaultFileAccessor()->FallbackFolder;
  return accessor;
}
