// Render pools: up to three frame slots in one block of memory behind a
// 17-byte header, handing rendered frames from the render thread (writer) to
// the encoder thread (reader). The writer stores frames in increasing order
// into free slots and waits when all are taken; the reader takes frames by
// index, waits until the wanted one is there, and asks the writer to jump
// (a seek) when it wants one out of order. A stop wakes and releases both.
//
// Layout (little-endian): byte 0 stop flag; bytes 1..4 seek request (-1
// none); bytes 5 + 4 i slot i's frame index (-1 free); from byte 17 the
// slots, "R8G8B8" rows (V, U, Y bytes) padded to multiples of 4 bytes. The
// header fields sit at odd offsets and are read and written with memcpy.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/base/SysObj.h"
#include "core/threads/tqMonitors.h"
#include "export/encoder/SysSharedMonitor.h"
#include "imaging/SysBitmap.h"

constexpr int32_t RenderPoolHeaderSize = 17;
constexpr int32_t RenderPoolMaxSlots = 3;

class TRenderPool : public TRefObject {
 public:
  // ((width x 3 - 1) div 4 + 1) x 4.
  static int32_t RowStride(int32_t width);
  static int64_t SlotBytes(const TSize& frameSize) { return static_cast<int64_t>(RowStride(frameSize.Width)) * frameSize.Height; }
  // 3 above 2, 1 below 2, else 2.
  static int32_t ClampSlotCount(int32_t asked);

  // Writer side: stores the source (from its origin, into the target
  // rectangle of a free slot) as the frame of the write index. False when
  // the pool is stopped.
  bool WriteFrame(TBitmap* source, const TRect& target);
  // Writer side, in place: waits for a free slot (taking a seek the reader
  // asked for, as WriteFrame does) and gives its number, or -1 when the pool
  // is stopped. The writer draws into the slot (SlotView), then hands it
  // over with PublishSlot; a slot not published stays free, and nothing but
  // the writer writes into a free slot, so its pixels stay as they were.
  int32_t TakeFreeSlot();
  // Stores the taken slot as the frame of the write index.
  void PublishSlot(int32_t slot);
  // A view of rect (clipped to the frame) of the slot's rows, sharing them.
  TRefPtr<TSysBitmap> SlotView(int32_t slot, const TRect& rect) const;
  // True when the write index equals index; index is then set to the write
  // index in any case.
  bool SyncWriteIndex(int32_t& index);
  // Reader side: copies frame index into target, waiting for it. False
  // when the pool is stopped.
  bool ReadFrame(int32_t index, TSysBitmap* target);
  // The same in place: read gets the slot holding the frame (valid only
  // during the call, made without the lock) instead of a copy of it.
  bool ReadFrameInPlace(int32_t index, const std::function<void(TSysBitmap* frame)>& read);
  bool IsStopped() const;
  void Stop();

  int32_t SlotCount() const { return SlotCount_; }
  int64_t MemorySize() const { return MemorySize_; }
  uint8_t* Memory() const { return Memory_; }
  const TSize& FrameSize() const { return FrameSize_; }
  int32_t WriteIndex() const { return WriteIndex_; }
  int32_t ReadIndex() const { return ReadIndex_; }
  TSysBitmap* SlotBitmap(int32_t slot) const { return Slots[slot].get(); }
  // Header fields (take the lock for a consistent view).
  int32_t SlotIndex(int32_t slot) const { return GetInt(5 + 4 * slot); }
  int32_t SeekRequest() const { return GetInt(1); }

  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // Gives the lock up, waits until another party takes it, takes it back.
  virtual void Wait() = 0;

 protected:
  TRenderPool(const TSize& frameSize, int32_t slotCount);
  // The common construction; called by the subclasses' constructors, where
  // AllocMemory is theirs.
  void Init(bool create);
  virtual uint8_t* AllocMemory(int64_t size) = 0;
  void Cleanup() override;

 private:
  int32_t GetInt(int32_t offset) const;
  void SetInt(int32_t offset, int32_t value);
  bool StoppedLocked() const;
  bool FindFreeSlot(int32_t& slot);
  int32_t FindFrameSlot(int32_t index);
  void RequestSeek(int32_t index);

  TSize FrameSize_;
  int32_t AskedSlots = 0;
  uint8_t* Memory_ = nullptr;
  int64_t MemorySize_ = 0;
  int32_t SlotCount_ = 0;
  TRefPtr<TSysBitmap> Slots[RenderPoolMaxSlots];
  int32_t WriteIndex_ = 0;
  int32_t ReadIndex_ = 0;
};

// The monitor of the thread pool: a TMonitor with no behaviour of its own.
class TThreadMonitor : public TMonitor {};

// Two threads of one process: heap memory and a TThreadMonitor.
class TThreadRenderPool : public TRenderPool {
 public:
  TThreadRenderPool(const TSize& frameSize, int32_t slotCount);

  void Lock() override { Monitor->Enter(); }
  void Unlock() override { Monitor->Leave(); }
  void Wait() override { Monitor->Wait(); }

 protected:
  uint8_t* AllocMemory(int64_t size) override;
  void Cleanup() override;

 private:
  TRefPtr<TThreadMonitor> Monitor;
  std::unique_ptr<uint8_t[]> Heap;
};

// Two processes: the pool in named shared memory under a TSharedMonitor.
class TSharedRenderPool : public TRenderPool {
 public:
  // An empty name creates a new pool (and a new name); a given name opens
  // the existing pool of that name. SlotCount() is 0 when that failed.
  TSharedRenderPool(const String& name, const TSize& frameSize, int32_t slotCount);

  const String& GetName() const { return Name; }
  TSharedMonitor* Monitor() const { return Monitor_.get(); }

  void Lock() override;
  void Unlock() override;
  void Wait() override;

 protected:
  uint8_t* AllocMemory(int64_t size) override;
  void Cleanup() override;

 private:
  String Name;
  TRefPtr<TSharedMonitor> Monitor_;
};
