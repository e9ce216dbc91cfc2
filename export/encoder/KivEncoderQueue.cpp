#include "export/encoder/KivEncoderQueue.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/base/zqTypes.h"
#include "core/log/tqLog.h"
#include "imaging/tqPixelFormat.h"

namespace {

constexpr int32_t StopFlagOffset = 0;
constexpr int32_t SeekOffset = 1;
constexpr int32_t SlotIndexOffset = 5;

void Log(const String& text) { GetDebugLog()->Add(text); }

}  // namespace

int32_t TRenderPool::RowStride(int32_t width) { return ((width * 3 - 1) / 4 + 1) * 4; }

int32_t TRenderPool::ClampSlotCount(int32_t asked) {
  if (asked > 2) return 3;
  if (asked < 2) return 1;
  return 2;
}

TRenderPool::TRenderPool(const TSize& frameSize, int32_t slotCount) : FrameSize_(frameSize), AskedSlots(slotCount) {}

int32_t TRenderPool::GetInt(int32_t offset) const {
  int32_t v = 0;
  if (Memory_) std::memcpy(&v, Memory_ + offset, sizeof v);
  return v;
}

void TRenderPool::SetInt(int32_t offset, int32_t value) {
  if (Memory_) std::memcpy(Memory_ + offset, &value, sizeof value);
}

void TRenderPool::Init(bool create) {
  const int32_t slots = ClampSlotCount(AskedSlots);
  if (FrameSize_.Width <= 0 || FrameSize_.Height <= 0) return;
  const int32_t stride = RowStride(FrameSize_.Width);
  const int64_t slotBytes = SlotBytes(FrameSize_);
  const int64_t size = slots * slotBytes + RenderPoolHeaderSize;
  if (size > INT32_MAX) return;  // the header and the other side count in 32 bits
  Memory_ = AllocMemory(size);
  if (!Memory_) return;
  MemorySize_ = size;
  SlotCount_ = slots;
  if (create) std::memset(Memory_, 0, RenderPoolHeaderSize);
  for (int32_t i = 0; i < slots; ++i) {
    uint8_t* base = Memory_ + RenderPoolHeaderSize + i * slotBytes;
    TScanLines rows(static_cast<size_t>(FrameSize_.Height));
    for (int32_t y = 0; y < FrameSize_.Height; ++y) rows[static_cast<size_t>(y)] = base + static_cast<int64_t>(y) * stride;
    Slots[i] = TRefPtr<TSysBitmap>::Adopt(new TSysBitmap(FrameSize_, pfR8G8B8(), rows, stride));
    if (create) {
      // Video-range black in the YUV reading: V 128, U 128, Y 16.
      for (int32_t y = 0; y < FrameSize_.Height; ++y) {
        uint8_t* p = rows[static_cast<size_t>(y)];
        for (int32_t x = 0; x < FrameSize_.Width; ++x, p += 3) {
          p[0] = 128;
          p[1] = 128;
          p[2] = 16;
        }
      }
      SetInt(SlotIndexOffset + 4 * i, -1);
    } else {
      for (int32_t y = 0; y < FrameSize_.Height; ++y) std::memset(rows[static_cast<size_t>(y)], 0, static_cast<size_t>(FrameSize_.Width) * 3);
    }
  }
  if (create) SetInt(SeekOffset, -1);
}

void TRenderPool::Cleanup() {
  for (auto& s : Slots) s.reset();
  TRefObject::Cleanup();
}

bool TRenderPool::StoppedLocked() const { return !Memory_ || Memory_[StopFlagOffset] != 0; }

bool TRenderPool::IsStopped() const {
  if (!Memory_) return true;
  return __atomic_load_n(Memory_ + StopFlagOffset, __ATOMIC_ACQUIRE) != 0;
}

void TRenderPool::Stop() {
  if (!Memory_) return;
  Lock();
  __atomic_store_n(Memory_ + StopFlagOffset, static_cast<uint8_t>(1), __ATOMIC_RELEASE);
  Unlock();
}

bool TRenderPool::FindFreeSlot(int32_t& slot) {
  const int32_t seek = GetInt(SeekOffset);
  if (seek == -1) {
    for (int32_t i = 0; i < SlotCount_; ++i)
      if (GetInt(SlotIndexOffset + 4 * i) == -1) {
        slot = i;
        return true;
      }
    return false;
  }
  WriteIndex_ = seek;
  Log(u"Seek found " + IntToStr(seek));
  SetInt(SeekOffset, -1);
  for (int32_t i = 0; i < SlotCount_; ++i) SetInt(SlotIndexOffset + 4 * i, -1);
  // Every slot is free now; when the seek names the frame in hand it is
  // stored in the first one instead of being dropped and rendered again.
  slot = 0;
  return true;
}

bool TRenderPool::WriteFrame(TBitmap* source, const TRect& target) {
  if (!Memory_ || SlotCount_ == 0 || !source) return false;
  const int32_t n = WriteIndex_;
  const int32_t slot = TakeFreeSlot();
  if (slot < 0) return false;
  if (WriteIndex_ == n) {
    Slots[slot]->CopyRect(target, source, TPoint{0, 0}, pmNoPremultiply);
    PublishSlot(slot);
  } else {
    Log(u"Skip frame " + IntToStr(n));
  }
  return true;
}

int32_t TRenderPool::TakeFreeSlot() {
  if (!Memory_ || SlotCount_ == 0) return -1;
  int32_t slot = -1;
  Lock();
  while (!StoppedLocked() && !FindFreeSlot(slot)) Wait();
  const bool stopped = StoppedLocked();
  Unlock();
  return stopped ? -1 : slot;
}

void TRenderPool::PublishSlot(int32_t slot) {
  if (!Memory_ || slot < 0 || slot >= SlotCount_) return;
  Lock();
  SetInt(SlotIndexOffset + 4 * slot, WriteIndex_);
  Unlock();
  ++WriteIndex_;
}

TRefPtr<TSysBitmap> TRenderPool::SlotView(int32_t slot, const TRect& rect) const {
  if (slot < 0 || slot >= SlotCount_ || !Slots[slot]) return nullptr;
  const int32_t left = std::max(0, rect.Left), top = std::max(0, rect.Top);
  const int32_t right = std::min(FrameSize_.Width, rect.Right), bottom = std::min(FrameSize_.Height, rect.Bottom);
  if (right <= left || bottom <= top) return nullptr;
  TSysBitmap* b = Slots[slot].get();
  TScanLines rows(static_cast<size_t>(bottom - top));
  for (int32_t y = top; y < bottom; ++y)
    rows[static_cast<size_t>(y - top)] = b->Row8(y) + static_cast<int64_t>(left) * 3;
  return TRefPtr<TSysBitmap>::Adopt(
      new TSysBitmap(TSize{right - left, bottom - top}, pfR8G8B8(), rows, RowStride(FrameSize_.Width)));
}

bool TRenderPool::SyncWriteIndex(int32_t& index) {
  const bool same = index == WriteIndex_;
  index = WriteIndex_;
  return same;
}

void TRenderPool::RequestSeek(int32_t index) {
  Lock();
  SetInt(SeekOffset, index);
  Log(u"seek idx " + IntToStr(index));
  Unlock();
  ReadIndex_ = index;
}

int32_t TRenderPool::FindFrameSlot(int32_t index) {
  int32_t found = -1;
  for (int32_t i = 0; i < SlotCount_; ++i) {
    const int32_t held = GetInt(SlotIndexOffset + 4 * i);
    if (held == index && found < 0) found = i;
    // A frame the reader has passed (a forward seek to a frame that was
    // already buffered lets the writer store it again) is never read: free
    // its slot, or it stays taken until the next seek.
    else if (held >= 0 && held < index)
      SetInt(SlotIndexOffset + 4 * i, -1);
  }
  return found;
}

bool TRenderPool::ReadFrame(int32_t index, TSysBitmap* target) {
  if (!target) return false;
  return ReadFrameInPlace(index, [target](TSysBitmap* frame) { target->CopyFrom(frame); });
}

bool TRenderPool::ReadFrameInPlace(int32_t index, const std::function<void(TSysBitmap* frame)>& read) {
  if (!Memory_ || SlotCount_ == 0 || !read) return false;
  const bool forward = index > ReadIndex_;
  if (ReadIndex_ != index) RequestSeek(index);
  Lock();
  int32_t slot = -1;
  while (!StoppedLocked() && (slot = FindFrameSlot(index)) < 0) Wait();
  if (StoppedLocked()) {
    Unlock();
    return false;
  }
  // A forward jump to a frame that was already buffered is served from the
  // buffer: the frames after it are buffered or still to come, so the
  // writer need not jump. Left pending, the writer would take it while the
  // slot is read without the lock, free every slot, and store new frames
  // into the one being read; the reader's freeing it afterwards would then
  // drop a frame it has not read yet and both sides would wait for good.
  if (forward && GetInt(SeekOffset) == index) SetInt(SeekOffset, -1);
  Unlock();
  read(Slots[slot].get());
  Lock();
  // Only the frame just read is freed: should the slot have been taken
  // meanwhile, it holds a frame still to be read.
  if (GetInt(SlotIndexOffset + 4 * slot) == index) SetInt(SlotIndexOffset + 4 * slot, -1);
  Unlock();
  ++ReadIndex_;
  return true;
}

// ---- TThreadRenderPool ----

TThreadRenderPool::TThreadRenderPool(const TSize& frameSize, int32_t slotCount)
    : TRenderPool(frameSize, slotCount), Monitor(MakeRef<TThreadMonitor>()) {
  Init(true);
}

uint8_t* TThreadRenderPool::AllocMemory(int64_t size) {
  Heap.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
  return Heap.get();
}

void TThreadRenderPool::Cleanup() {
  TRenderPool::Cleanup();
  Monitor.reset();
  Heap.reset();
}

// ---- TSharedRenderPool ----

TSharedRenderPool::TSharedRenderPool(const String& name, const TSize& frameSize, int32_t slotCount)
    : TRenderPool(frameSize, slotCount), Name(name) {
  Init(name.empty());
  if (name.empty() && Monitor_) Name = Monitor_->GetName();
}

uint8_t* TSharedRenderPool::AllocMemory(int64_t size) {
  Monitor_ = MakeRef<TSharedMonitor>();
  if (!Monitor_->Open(static_cast<int32_t>(size), Name)) {
    Monitor_.reset();
    return nullptr;
  }
  return static_cast<uint8_t*>(Monitor_->View());
}

void TSharedRenderPool::Lock() {
  if (Monitor_) Monitor_->Lock();
}
void TSharedRenderPool::Unlock() {
  if (Monitor_) Monitor_->Unlock();
}
void TSharedRenderPool::Wait() {
  if (Monitor_) Monitor_->Wait(SharedWaitInfinite);
}

void TSharedRenderPool::Cleanup() {
  TRenderPool::Cleanup();
  Monitor_.reset();
}
