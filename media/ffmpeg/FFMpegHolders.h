// Owning holders of the FFmpeg objects the media code makes: each frees its
// object with FFmpeg's own function when it goes, so that no path of a
// decoder frees by hand. The free functions are bound at run time; a holder
// whose library is no longer bound lets its object go unfreed rather than
// call through a null function.
#pragma once

#include <cstdint>
#include <memory>

#include "media/ffmpeg/FFMpegHeaders.h"

struct TCodecContextFree {
  void operator()(AVCodecContext* context) const;
};
struct TFrameFree {
  void operator()(AVFrame* frame) const;
};
struct TPacketFree {
  void operator()(AVPacket* packet) const;
};
struct TFilterGraphFree {
  void operator()(AVFilterGraph* graph) const;
};
struct TFilterInOutFree {
  void operator()(AVFilterInOut* inOut) const;
};
struct TSwsContextFree {
  void operator()(SwsContext* context) const;
};
struct TSwrContextFree {
  void operator()(SwrContext* context) const;
};
struct TBufferRefFree {
  void operator()(AVBufferRef* buffer) const;
};
// Memory of av_malloc.
struct TAVMemoryFree {
  void operator()(void* memory) const;
};
// A demuxer's format context (avformat_close_input).
struct TFormatContextFree {
  void operator()(AVFormatContext* context) const;
};
// An I/O context over our own stream, with the buffer it holds (FFmpeg may
// have replaced the one it was given).
struct TIOContextFree {
  void operator()(AVIOContext* context) const;
};

using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextFree>;
using TFramePtr = std::unique_ptr<AVFrame, TFrameFree>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketFree>;
using TFilterGraphPtr = std::unique_ptr<AVFilterGraph, TFilterGraphFree>;
using TFilterInOutPtr = std::unique_ptr<AVFilterInOut, TFilterInOutFree>;
using TSwsContextPtr = std::unique_ptr<SwsContext, TSwsContextFree>;
using TSwrContextPtr = std::unique_ptr<SwrContext, TSwrContextFree>;
using TBufferRefPtr = std::unique_ptr<AVBufferRef, TBufferRefFree>;
using TAVMemoryPtr = std::unique_ptr<uint8_t, TAVMemoryFree>;
using TFormatContextPtr = std::unique_ptr<AVFormatContext, TFormatContextFree>;
using TIOContextPtr = std::unique_ptr<AVIOContext, TIOContextFree>;
