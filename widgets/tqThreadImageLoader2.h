// Thumbnails made off the user-interface thread. A request pool keeps the
// pending requests in the order they will be served, merges repeated
// requests of one key and answers icon requests from its cache; one worker
// makes one picture at a time (resampled file pictures, folder pictures,
// icons, a grey fallback) and posts each result to the user-interface thread,
// at most ten a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "core/base/SysObj.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqImage.h"
#include "imaging/tqRects.h"
#include "platform/tqAppPostman.h"

// w x h fitted into the box keeping its aspect: the side that limits the
// scale takes the box's length, the other one is rounded (half to even) and
// never exceeds the box.
TSize FitSize(int32_t W, int32_t H, int32_t BoxW, int32_t BoxH);
// FitSize with each side at least 1.
TSize FitSize1(const TSize& Size, const TSize& Box);

// One request and its result.
class TThreadImageData : public TRefObject {
 public:
  String Key;       // the requester's identity of the request
  String FileName;  // a path, or an icon name for an icon request
  bool FromFile = true;
  TSize Size;                 // the box the picture must fit
  TImage* Picture = nullptr;  // held; nil until made
  TSize SourceSize;           // of the image the picture was made from; 0 x 0 otherwise

 protected:
  void Cleanup() override;
};

// The worker: one pending-request slot guarded by the monitor. Start it with
// Start() once it is built.
class TThreadImageLoader : public TAppPostMonitor {
 public:
  // Runs on the user-interface thread with each finished request; the
  // request stays the post box's (take a reference to keep it).
  using THandler = std::function<void(uint32_t MessageId, TThreadImageData* Request)>;

  explicit TThreadImageLoader(THandler Handler, uint32_t MessageId = 0);

  // Any thread: fills the pending slot (a request not yet started is
  // overwritten) and wakes the worker.
  void SetTask(const String& Key, const String& FileName, const TSize& Size, bool FromFile);
  // Nothing pending and nothing being made.
  bool IsIdle();
  // Closes the post box and sets the stop flag; the worker stops after the
  // picture it is making.
  void Terminate() override;

  uint32_t MessageId = 0;
  // Least time between two posts.
  static constexpr std::chrono::milliseconds PostInterval{100};

 protected:
  void HandleMessage(uint32_t Message, TRefObject* Param) override;
  void Execute() override;
  void Cleanup() override;

 private:
  THandler Handler_;
  TThreadImageData* Pending_ = nullptr;  // owned
  bool Busy_ = false;
  bool Posted_ = false;
  std::chrono::steady_clock::time_point LastPost_;
};

// Makes the picture of one request on the calling thread (the worker's
// procedure for one request); Stop is polled between the folder's files.
void LoadThreadImage(TThreadImageData* Request, const std::function<bool()>& Stop);

// The pending requests in serving order, one per key.
class TImageTaskPool : public TRefObject {
 public:
  bool Paused = false;

  virtual void SetPaused(bool Value);
  // A pending key gets the new size, file name and flag (and moves to the
  // front when urgent); else a new request goes first when urgent, last
  // otherwise. Always true.
  virtual bool Add(const String& Key, const String& FileName, const TSize& Size, bool FromFile, bool Urgent);
  // Hands the first pending request to an idle loader; true when it did.
  virtual bool Feed(TThreadImageLoader* Loader);
  // A cached picture of the icon for the box (no new reference); nil here.
  virtual TImage* FindCached(const String& IconName, const TSize& Size);
  // Drops the pending request of the key; false when there is none.
  bool Remove(const String& Key);

  int32_t PendingCount() const { return static_cast<int32_t>(Pending_.size()); }
  // The request that will be served at position Index (no new reference).
  TThreadImageData* PendingAt(int32_t Index) const;

 protected:
  // Removes the first request from list and table; the caller owns it.
  TThreadImageData* TakeFirst();
  void FreePending();
  void Cleanup() override;

  std::vector<TThreadImageData*> Pending_;  // owned
  std::unordered_map<String, TThreadImageData*> Table_;
};

// The pool with its loader and the cache of finished icon pictures.
class TImageTaskPoolEx : public TImageTaskPool {
 public:
  // On the user-interface thread, with every finished request (borrowed).
  using TResultCallback = std::function<void(uint32_t MessageId, TThreadImageData* Request)>;

  explicit TImageTaskPoolEx(TResultCallback Callback);

  TThreadImageLoader* Loader = nullptr;  // owned
  TResultCallback OnResult;

  void SetPaused(bool Value) override;
  bool Add(const String& Key, const String& FileName, const TSize& Size, bool FromFile, bool Urgent) override;
  bool Feed(TThreadImageLoader* Loader) override;
  // The first cached picture of the icon whose width equals the box's width
  // or whose height equals its height.
  TImage* FindCached(const String& IconName, const TSize& Size) override;
  // Feeds the own loader when it is idle and the pool not paused.
  void FeedIdle();

 protected:
  void Cleanup() override;

 private:
  void HandleResult(uint32_t MessageId, TThreadImageData* Request);
  std::unordered_map<String, std::vector<TImage*>> Results_;  // each held
};

// A new pool (the caller owns it) with a started loader, not paused.
TImageTaskPoolEx* CreateImageTaskPool(TImageTaskPoolEx::TResultCallback Callback);

// The three built-in pictures (200 x 200, straight alpha), drawn in code:
// made by InstallThumbnailPictures, freed by DoneThumbnailPictures. Each
// getter gives no new reference and nil before the install.
void InstallThumbnailPictures();
void DoneThumbnailPictures();
TImage* GenericThumbnailPicture();
TImage* FolderBackPicture();
TImage* FolderFrontPicture();

// The icon of a path by its kind (folder, picture, video or other file),
// drawn in code at Side x Side; nil for a side below 1.
TImage* FileKindIcon(const String& Path, int32_t Side);
// A named icon: the built-in kinds "folder", "picture", "video" and "file",
// else the icon service's; nil when there is none.
TImage* NamedIcon(const String& Name, int32_t Side);
// The fitted, resampled (and colour-managed) picture of an image for a box;
// nil when resizing fails.
TImage* ResampleImage(TImage* Image, const TSize& Box);
// The folder picture for a box: back, up to two slanted pictures of the
// folder's images, front; nil without the built-in pictures.
TImage* MakeFolderPicture(const String& Folder, const TSize& Box, const std::function<bool()>& Stop);

// Images larger than this on either side, or with more pixels than the
// square of it, are not turned into thumbnails.
constexpr int32_t MaxThumbnailSourceSide = 32768;
constexpr int64_t MaxThumbnailSourcePixels = int64_t{1} << 28;

// The process-wide colour-management switch of thumbnails (on at start).
extern bool ThumbnailColorManagement;
