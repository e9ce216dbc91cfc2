// The file accessor of a show: every file a show names (slide images, video
// and audio files, cached text outlines, style and transition resources) is
// opened through it. It expands the path macros of a name, opens the file as
// a stream and hands out images: the first request for a name loads its
// bitmap store once, and every later request for that name from the same
// file source shares it while any image of it lives. Where an image cannot be
// found or decoded, a small placard naming the problem stands in.
//
// Locks, always taken in this order and never the other way round: the
// image-cache lock is never held while a handle's lock is taken (the handle
// is found under the cache lock, the lock is left, then the handle's lock is
// taken for the one-time load). The path-macro lock is a leaf.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "core/io/zqFileStream.h"
#include "core/threads/zqThreads2.h"
#include "imaging/tqImage.h"
#include "media/tqClipProps.h"
#include "slides/objects/tqKivHostServices.h"

// ---- path macros ----

struct TPathModifierItem {
  String Name;    // lower case, both percent signs included ("%styles%")
  String Folder;  // absolute, no trailing separator
  bool Keep = false;
};

struct TPathModifiersList {
  std::vector<TPathModifierItem> Items;
  int32_t Count = 0;
};

namespace TPathMacroList {
// Count and capacity to 0.
void Clear(TPathModifiersList& list);
// Appends; the new index, or -1.
int32_t Add(TPathModifiersList& list, const String& name, const String& folder, bool keep);
// Shifts the items from index up and stores the item there: the name in
// lower case, the folder with a folder macro at its start expanded, resolved
// against the program's folder, without a trailing separator. False when the
// index is outside 0..Count.
bool Insert(TPathModifiersList& list, int32_t index, const String& name, const String& folder, bool keep);
}  // namespace TPathMacroList

// The list a fresh process starts with: "%styles%" and "%effects%", each the
// program's folder first and the user's data folder (kept) second.
TPathModifiersList DefaultPathMacros();

// Expands the macros of a path against a list (see the .cpp for the rules).
// "\" becomes "/" in what comes back: this is the file seam through which
// stored path texts pass; the stored texts themselves stay as written.
String ExpandPathMacrosWith(const String& path, const TPathModifiersList& list);
// The same against the global list, under the path-macro lock.
void ExpandPathMacros(const String& path, String& expanded);
String ExpandPathMacros(const String& path);
// True when the file exists after ExpandPathMacros.
bool MacroFileExists(const String& path);
// Replaces the global list (a copy is kept).
void SetPathMacros(const TPathModifiersList& list);
TPathModifiersList GetPathMacros();

// ---- streams ----

// A file stream whose read errors read 0 bytes instead of raising, so that
// an image loader meets a short file rather than an exception.
class TFileStreamEx : public TFileStream {
 public:
  using TFileStream::TFileStream;
  int32_t ReadData(void* buffer, int32_t bufferLength, int32_t offset, int32_t count) override;
};

// ---- file sources ----

class TFileSource;
class TCallbackHandle;

// Given the source and a name, an image or nil.
using TImageProviderFunc = std::function<TImagePtr(TFileSource* source, const String& name)>;

// The orientation callback every new file source starts with (empty until
// the orientation unit installs its callback at start-up).
TImageLoadCallback& SourceOrientationCallback();

class TFileSource : public TRefObject {
 public:
  TFileSource();

  TRefPtr<TCriticalSection> Lock;  // around Open
  const uint32_t SourceId;
  // Handed to the image loaders with every image loaded from this source.
  TImageLoadCallback OrientationCallback;

  // Opens a file by name; nil when there is none. The caller owns it.
  virtual TStream* Open(const String& name) = 0;
  // Open under the source's lock, wrapped in a partial stream that owns the
  // file and reports copy progress; nil when there is none.
  TStream* OpenStream(const String& name);

  // Appends a provider; releasing the handle unregisters it.
  TRefPtr<TCallbackHandle> AddImageProvider(TImageProviderFunc provider);
  // The first provider's non-nil answer, or nil.
  TImagePtr FindProvidedImage(const String& name);
  int32_t ProviderCount();

  // The image of the name (see TFileAccessor::GetImage in the .cpp).
  TImagePtr GetImage(const String& name);

 protected:
  void Cleanup() override;

 private:
  friend class TCallbackHandle;
  // Guarded by the provider-registry lock (a leaf lock, see the .cpp).
  std::vector<TCallbackHandle*> Providers_;
  bool ProvidersGone_ = false;
};

// One registered provider. Calls run outside every accessor lock; releasing
// the handle waits for calls of it that are running, and it is never called
// afterwards (so a provider must not release its own handle from inside a
// call).
struct TProviderEntry;

class TCallbackHandle : public TRefObject {
 public:
  TCallbackHandle();
  TFileSource* Owner = nullptr;  // cleared when the source goes first
  std::shared_ptr<TProviderEntry> Entry;

 protected:
  void Cleanup() override;
};

// Opens disk files by name, path macros expanded.
class TRealFileSource : public TFileSource {
 public:
  // Names that never named a file (a double quote in them, or the prefixes
  // of vector-text keys) give nil; a name with "|" opens the part before
  // the first "|".
  TStream* Open(const String& name) override;
};

// True for names that never named a file on disk: they hold a double quote
// or begin "VectTxt2: " or "VectTextCache: ".
bool IsNeverFileName(const String& name);

// ---- the image cache ----

// Number of image handles alive in the global cache.
int32_t LiveImageHandleCount();
// The cache key of a name: the expanded name, compared exactly (so a.png and
// A.png are different pictures on a case-sensitive file system); recipe
// names of generated images are their own key.
String ImageCacheKey(const String& name);

// The error placard: two lines, each with one blank before and after.
struct TErrorImageText : public TRefObject {
  String Lines[2];
};
// The lines of the placard for a name.
void GetErrorImageLines(const String& name, bool found, bool isVideo, String& line1, String& line2);
// The placard image: the lines drawn in the default font at scale 0.5,
// (230, 230, 230) on (100, 100, 100); the store carries a TErrorImageText tag
// with its lines. Without a vectorizer the grey background alone. Nil only
// when not even that can be made.
TImagePtr MakeErrorImage(const String& name, bool found, bool isVideo);

// ---- the accessor ----

class TKivFileAccessor : public TFileAccessor {
 public:
  explicit TKivFileAccessor(TRefPtr<TFileSource> source);

  TRefPtr<TFileSource> Source;
  std::function<TStream*(const String& name)> OnMissingFile;
  std::function<void(const String& name, TStream*& stream)> OnStreamOpened;
  String FallbackFolder;

  // The caller owns the stream; nil when nothing opens it.
  TStream* OpenStream(const String& name);
  // The image of the name from the source; never nil unless not even the
  // error placard can be made.
  TImagePtr GetImage(const String& nameOrKey) override;
  bool ReadSourceFile(const String& name, std::string& bytes) override;
  TRefPtr<TRefObject> RegisterKeyLoader(TKeyLoaderFunc loader) override;
  TRefPtr<TCallbackHandle> AddImageProvider(TImageProviderFunc provider);

  // The name itself when it exists, else its macros expanded, else the
  // fallback folder joined with its file-name part; false (name unchanged)
  // when none exists.
  bool FindFile(String& name);
  // What FindFile finds, opened for reading (others may read, write and
  // delete); nil when nothing is found. The caller owns it.
  TFileStream* OpenFile(const String& name);
  // A new accessor over the same source with the same fallback folder (the
  // callbacks are not copied).
  TRefPtr<TKivFileAccessor> Clone();
  // The clip-file view of this accessor for media's clip sources.
  TRefPtr<IClipFileAccessor> ClipAccessor();

 protected:
  void Cleanup() override;
};

// ---- unit start and end ----

// Start: the default macro list, the image cache and the default accessor.
// Called once at program start (first use makes them too).
void InitFileAccessorUnit();
// End: frees the default accessor; the image cache only when no handle
// lives (else it stays for the images still out).
void DoneFileAccessorUnit();

// The default accessor over a real file source.
TKivFileAccessor* GetDefaultFileAccessor();
// A new accessor over a new real file source with the default accessor's
// fallback folder.
TRefPtr<TKivFileAccessor> NewDefaultFileAccessor();
