// Picture buffers for a software video decoder, laid out exactly as
// libavcodec lays out its own (same line sizes, same plane sizes, same
// padding) and, like its own, zero-filled when first made and reused without
// clearing. The difference is where the clearing happens: libavcodec fills
// a new buffer with zeros inside get_buffer2, which a frame-threaded decoder
// calls while the next packet waits for it, one thread after the other, so
// that the first frame of a clip waits for every thread's buffers to be
// written. Fresh anonymous pages are zero already: here a new buffer is
// mapped and its pages are first touched (and cleared by the kernel) by the
// thread that decodes into it, in parallel with the others.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "media/ffmpeg/FFMpegHeaders.h"

class TFFFramePool {
 public:
  TFFFramePool() = default;
  // Lets go of the pools; buffers still held by frames stay valid until
  // their frames let go of them.
  ~TFFFramePool();
  TFFFramePool(const TFFFramePool&) = delete;
  TFFFramePool& operator=(const TFFFramePool&) = delete;

  // Makes the decoder context (not yet opened) take its picture buffers from
  // this pool. The pool must outlive every call the context makes, so it is
  // freed only after the context.
  void Attach(AVCodecContext* context);

  // The get_buffer2 of an attached context; formats and decoders the pool
  // does not serve (hardware frames, palettes, decoders without direct
  // rendering) go to libavcodec's own.
  static int GetBuffer(AVCodecContext* context, AVFrame* frame, int flags);

 private:
  // 1 filled, 0 a layout left to libavcodec, -1 no memory.
  int Fill(AVCodecContext* context, AVFrame* frame);
  bool Configure(AVCodecContext* context, const AVFrame* frame);
  void FreePools();
  static AVBufferRef* MapBuffer(size_t size);

  std::mutex Lock;
  AVBufferPool* Pools[4] = {};
  int32_t LineSizes[4] = {};
  int32_t Format = -1, Width = 0, Height = 0;
};

// The number of picture buffers mapped by frame pools in this process.
int64_t FramePoolMappedBuffers();
