#include "media/ffmpeg/FFMpegFramePool.h"

#include <sys/mman.h>

#include <atomic>
#include <climits>

#include "media/ffmpeg/FFMpegBind.h"

namespace {

// The widest alignment libavcodec asks of picture rows and planes (its
// STRIDE_ALIGN with AVX-512); its own pools add it and 16 bytes to every
// plane for vector reads past the end, and so do these.
constexpr size_t PlaneAlign = 64;
constexpr size_t PlaneTail = 16 + PlaneAlign - 1;

std::atomic<int64_t> MappedBuffers{0};

void UnmapBuffer(void* opaque, uint8_t* data) { munmap(data, reinterpret_cast<size_t>(opaque)); }

}  // namespace

int64_t FramePoolMappedBuffers() { return MappedBuffers.load(); }

TFFFramePool::~TFFFramePool() { FreePools(); }

void TFFFramePool::FreePools() {
  for (AVBufferPool*& pool : Pools)
    if (pool) ff::av_buffer_pool_uninit(&pool);
  Format = -1;
  Width = Height = 0;
}

void TFFFramePool::Attach(AVCodecContext* context) {
  if (!context || !ff::av_buffer_pool_init || !ff::av_buffer_pool_get || !ff::av_buffer_pool_uninit ||
      !ff::av_buffer_create || !ff::avcodec_align_dimensions2 || !ff::av_image_fill_linesizes ||
      !ff::av_image_fill_plane_sizes || !ff::avcodec_default_get_buffer2 || !ff::av_pix_fmt_desc_get)
    return;
  context->opaque = this;
  context->get_buffer2 = GetBuffer;
}

AVBufferRef* TFFFramePool::MapBuffer(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  AVBufferRef* buffer =
      ff::av_buffer_create(static_cast<uint8_t*>(p), size, UnmapBuffer, reinterpret_cast<void*>(size), 0);
  if (!buffer) {
    munmap(p, size);
    return nullptr;
  }
  ++MappedBuffers;
  return buffer;
}

bool TFFFramePool::Configure(AVCodecContext* context, const AVFrame* frame) {
  if (frame->format == Format && frame->width == Width && frame->height == Height && Pools[0]) return true;
  // Frames of the old size keep their buffers; the old pools go once those
  // are back.
  FreePools();
  int w = frame->width, h = frame->height;
  int strideAlign[AV_NUM_DATA_POINTERS];
  ff::avcodec_align_dimensions2(context, &w, &h, strideAlign);
  const auto format = static_cast<AVPixelFormat>(frame->format);
  int lineSizes[4];
  // As libavcodec does: widen until every plane's rows are aligned, never
  // aligning one plane's rows alone (some decoders expect a chroma row to
  // be exactly half a luma row).
  for (;;) {
    if (ff::av_image_fill_linesizes(lineSizes, format, w) < 0) return false;
    bool unaligned = false;
    for (int i = 0; i < 4; ++i)
      if (strideAlign[i] > 0 && lineSizes[i] % strideAlign[i] != 0) unaligned = true;
    if (!unaligned) break;
    if (w > INT_MAX / 2) return false;
    w += w & ~(w - 1);
  }
  ptrdiff_t wide[4];
  for (int i = 0; i < 4; ++i) wide[i] = lineSizes[i];
  size_t sizes[4];
  if (ff::av_image_fill_plane_sizes(sizes, format, h, wide) < 0) return false;
  for (int i = 0; i < 4; ++i) {
    LineSizes[i] = lineSizes[i];
    if (sizes[i] == 0) continue;
    if (sizes[i] > static_cast<size_t>(INT_MAX) - PlaneTail) return false;
    Pools[i] = ff::av_buffer_pool_init(sizes[i] + PlaneTail, MapBuffer);
    if (!Pools[i]) return false;
  }
  Format = frame->format;
  Width = frame->width;
  Height = frame->height;
  return true;
}

int TFFFramePool::Fill(AVCodecContext* context, AVFrame* frame) {
  std::lock_guard<std::mutex> guard(Lock);
  if (!Configure(context, frame)) {
    FreePools();
    return 0;
  }
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    frame->data[i] = nullptr;
    frame->linesize[i] = 0;
  }
  frame->extended_data = frame->data;
  for (int i = 0; i < 4 && Pools[i]; ++i) {
    frame->linesize[i] = LineSizes[i];
    frame->buf[i] = ff::av_buffer_pool_get(Pools[i]);
    if (!frame->buf[i]) return -1;
    frame->data[i] = frame->buf[i]->data;
  }
  return 1;
}

int TFFFramePool::GetBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
  auto* pool = static_cast<TFFFramePool*>(context->opaque);
  const AVPixFmtDescriptor* d =
      frame->format >= 0 ? ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format)) : nullptr;
  const bool served = pool && d && context->codec_type == AVMEDIA_TYPE_VIDEO && !context->hw_frames_ctx &&
                      context->codec && (context->codec->capabilities & AV_CODEC_CAP_DR1) != 0 &&
                      (d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)) == 0 &&
                      frame->width > 0 && frame->height > 0;
  if (!served) return ff::avcodec_default_get_buffer2(context, frame, flags);
  const int filled = pool->Fill(context, frame);
  if (filled > 0) return 0;
  // A layout this pool cannot make is libavcodec's business.
  if (filled == 0) return ff::avcodec_default_get_buffer2(context, frame, flags);
  for (AVBufferRef*& b : frame->buf) ff::av_buffer_unref(&b);
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    frame->data[i] = nullptr;
    frame->linesize[i] = 0;
  }
  return AVERROR(ENOMEM);
}
