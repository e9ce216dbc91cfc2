// The decoder's own picture buffers: laid out as libavcodec lays out its
// buffers, zero when new, and decoding into them gives libavcodec's
// pictures, frame threads, size changes and cut files included.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/ffmpeg/FFMpegBind.h"
#include "media/ffmpeg/FFMpegFramePool.h"
#include "tests/support/MediaFixtures.h"

namespace {

class FFMpegFramePool : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps gtest from running the test body, so the ff:: calls below run
  // only once the fixture support has reported success.
  void SetUp() override { ASSERT_TRUE(mediafixtures::EnsureFFmpeg()); }
};

// Two pictures are equal when format, size and packed bytes agree, so the same bytes in another
// shape count as a difference. Bytes stays empty when no buffer size can be worked out for the
// frame.
struct TPicture {
  int Format = -1, Width = 0, Height = 0;
  std::vector<uint8_t> Bytes;  // the planes packed, without row padding
  bool operator==(const TPicture&) const = default;
};

// Every picture of the file's video stream, decoded on that many threads,
// into the pool's buffers or libavcodec's own.
std::vector<TPicture> DecodeAll(const std::string& path, int threads, bool pooled) {
  std::vector<TPicture> pictures;
  AVFormatContext* format = nullptr;
  // A clip that cannot be opened gives an empty list, and so does a failed codec setup further
  // down. Callers must check for pictures before they compare two results.
  if (ff::avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return pictures;
  auto pool = std::make_unique<TFFFramePool>();
  AVCodecContext* context = nullptr;
  AVPacket* packet = ff::av_packet_alloc();
  AVFrame* frame = ff::av_frame_alloc();
  const AVCodec* codec = nullptr;
  const int stream = ff::avformat_find_stream_info(format, nullptr) >= 0
                         ? ff::av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)
                         : -1;
  if (stream >= 0 && codec && (context = ff::avcodec_alloc_context3(codec)) &&
      ff::avcodec_parameters_to_context(context, format->streams[stream]->codecpar) >= 0) {
    // avcodec_open2 sets up the threads, so their number and kind have to be in the context before
    // it. The pool is attached before it too; without Attach the pool object exists but serves
    // nothing.
    context->thread_count = threads;
    if (threads > 1) context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (pooled) pool->Attach(context);
    if (ff::avcodec_open2(context, codec, nullptr) >= 0) {
      // Takes out what is ready until the decoder returns a negative code, whether it wants more
      // input, has ended or has failed. One packet may give no picture or several, because
      // reordering and frame threads delay the output.
      auto take = [&] {
        while (ff::avcodec_receive_frame(context, frame) >= 0) {
          TPicture p{frame->format, frame->width, frame->height, {}};
          const auto f = static_cast<AVPixelFormat>(frame->format);
          // Alignment 1 packs the rows tightly, so buffers with different row padding still
          // compare equal. A 5x3 YUV420P picture takes 15 + 2 * (3 * 2) = 27 bytes.
          const int size = ff::av_image_get_buffer_size(f, frame->width, frame->height, 1);
          if (size > 0) {
            p.Bytes.resize(static_cast<size_t>(size));
            ff::av_image_copy_to_buffer(p.Bytes.data(), size, frame->data, frame->linesize, f, frame->width,
                                        frame->height, 1);
          }
          pictures.push_back(std::move(p));
          ff::av_frame_unref(frame);
        }
      };
      while (ff::av_read_frame(format, packet) >= 0) {
        // The result is not checked: a cut or damaged file may hold packets the decoder refuses,
        // and decoding goes on with the next one. Draining after each packet keeps room for new
        // input.
        if (packet->stream_index == stream) ff::avcodec_send_packet(context, packet);
        ff::av_packet_unref(packet);
        take();
      }
      // A null packet tells the decoder that the input has ended. The pictures still held back for
      // reordering or by frame threads come out in the last take.
      ff::avcodec_send_packet(context, nullptr);
      take();
    }
  }
  ff::av_frame_free(&frame);
  ff::av_packet_free(&packet);
  // The context first: it calls into the pool up to its end.
  ff::avcodec_free_context(&context);
  pool.reset();
  ff::avformat_close_input(&format);
  return pictures;
}

}  // namespace

TEST_F(FFMpegFramePool, DecodingIntoThePoolGivesLibavcodecsPictures) {
  struct TCase {
    const char* Name;
    // Called inside the loop after the trace is set, so a fixture that fails to appear is reported
    // with its case name.
    const std::string& (*Clip)();
    int Threads;
  };
  const TCase cases[] = {
      {"H.264 with B-frames, frame threads", mediafixtures::H264Clip, 4},
      {"H.264, one thread", mediafixtures::H264Clip, 1},
      {"10-bit FFV1", mediafixtures::TenBitClip, 2},
      {"interlaced MPEG-2", mediafixtures::InterlacedMpeg2Clip, 3},
      {"MPEG-2 whose picture size changes", mediafixtures::SizeChangeTransportStream, 2},
      {"a cut transport stream", mediafixtures::TruncatedTransportStream, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string& clip = c.Clip();
    ASSERT_FALSE(clip.empty());
    const std::vector<TPicture> own = DecodeAll(clip, c.Threads, false);
    // Read between the two decodes, so buffers mapped up to the end of the first one do not count
    // for the second.
    const int64_t mappedBefore = FramePoolMappedBuffers();
    const std::vector<TPicture> pooled = DecodeAll(clip, c.Threads, true);
    // The pool served the decode (else this compares libavcodec with itself).
    EXPECT_GT(FramePoolMappedBuffers(), mappedBefore);
    // Two empty lists would have equal sizes and pass the loop without comparing a picture.
    ASSERT_FALSE(own.empty());
    ASSERT_EQ(own.size(), pooled.size());
    for (size_t i = 0; i < own.size(); ++i) ASSERT_TRUE(own[i] == pooled[i]) << "picture " << i;
  }
}

// Beside libavcodec's own buffer for the same frame: the same line sizes,
// planes at least as large, and nothing but zeros in a new buffer.
TEST_F(FFMpegFramePool, NewBuffersAreLaidOutAsLibavcodecsAndZero) {
  struct TCase {
    AVPixelFormat Format;
    int Width, Height;
  };
  const TCase cases[] = {
      {AV_PIX_FMT_YUV420P, 1920, 1080}, {AV_PIX_FMT_YUV420P, 853, 479}, {AV_PIX_FMT_YUV420P10LE, 1280, 720},
      {AV_PIX_FMT_YUV422P, 34, 18},     {AV_PIX_FMT_NV12, 100, 50},     {AV_PIX_FMT_GRAY8, 33, 17},
  };
  const AVCodec* codec = ff::avcodec_find_decoder(AV_CODEC_ID_H264);
  ASSERT_TRUE(codec);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(ff::av_get_pix_fmt_name(c.Format)) + " " + std::to_string(c.Width) + "x" +
                 std::to_string(c.Height));
    auto pool = std::make_unique<TFFFramePool>();
    AVCodecContext* context = ff::avcodec_alloc_context3(codec);
    ASSERT_TRUE(context);
    pool->Attach(context);
    ASSERT_GE(ff::avcodec_open2(context, codec, nullptr), 0);
    // No packet is decoded here, so the pixel format a stream would have given is set by hand
    // before the buffer callback is called directly.
    context->pix_fmt = c.Format;
    AVFrame* mine = ff::av_frame_alloc();
    AVFrame* theirs = ff::av_frame_alloc();
    // The buffer callbacks read format and size from the frame, so these must be set before the
    // request.
    for (AVFrame* f : {mine, theirs}) {
      f->format = c.Format;
      f->width = c.Width;
      f->height = c.Height;
    }
    const int64_t mappedBefore = FramePoolMappedBuffers();
    ASSERT_EQ(0, context->get_buffer2(context, mine, 0));
    EXPECT_GT(FramePoolMappedBuffers(), mappedBefore);
    ASSERT_EQ(0, ff::avcodec_default_get_buffer2(context, theirs, 0));
    // Goes over the unused slots as well: GRAY8 has one plane and NV12 two, and past them both
    // frames must have no buffer and the same line size.
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
      EXPECT_EQ(theirs->linesize[i], mine->linesize[i]) << "plane " << i;
      ASSERT_EQ(theirs->buf[i] != nullptr, mine->buf[i] != nullptr) << "plane " << i;
      if (!mine->buf[i]) continue;
      // The pool may give more than libavcodec does, but not less, and a plane must start at the
      // first byte of its buffer.
      EXPECT_GE(mine->buf[i]->size, theirs->buf[i]->size) << "plane " << i;
      EXPECT_EQ(mine->buf[i]->data, mine->data[i]);
      size_t nonZero = 0;
      // Looks at the whole buffer, row padding and tail included, and counts so that a failure
      // tells how much was dirty.
      for (size_t k = 0; k < mine->buf[i]->size; ++k) nonZero += mine->buf[i]->data[k] != 0;
      EXPECT_EQ(0u, nonZero) << "plane " << i;
    }
    // The frames go before the context and the pool, since mine still refers to a buffer that came
    // from the pool.
    ff::av_frame_free(&mine);
    ff::av_frame_free(&theirs);
    ff::avcodec_free_context(&context);
    pool.reset();
  }
}

// A stream that grows its picture gets buffers of the new size, while
// frames of the old size keep theirs.
TEST_F(FFMpegFramePool, APictureOfAnotherSizeGetsBuffersOfItsOwnSize) {
  const AVCodec* codec = ff::avcodec_find_decoder(AV_CODEC_ID_H264);
  ASSERT_TRUE(codec);
  auto pool = std::make_unique<TFFFramePool>();
  AVCodecContext* context = ff::avcodec_alloc_context3(codec);
  ASSERT_TRUE(context);
  pool->Attach(context);
  ASSERT_GE(ff::avcodec_open2(context, codec, nullptr), 0);
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  auto frameOf = [](int w, int h) {
    AVFrame* f = ff::av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    return f;
  };
  AVFrame* small = frameOf(64, 48);
  ASSERT_EQ(0, context->get_buffer2(context, small, 0));
  const size_t smallSize = small->buf[0]->size;
  // The first 64x48 frame stays alive through both turns. The second turn comes back to its size
  // after 1920x1080, so the pool has to change its layout in both directions.
  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{64, 48}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    AVFrame* mine = frameOf(w, h);
    AVFrame* theirs = frameOf(w, h);
    ASSERT_EQ(0, context->get_buffer2(context, mine, 0));
    ASSERT_EQ(0, ff::avcodec_default_get_buffer2(context, theirs, 0));
    EXPECT_EQ(theirs->linesize[0], mine->linesize[0]);
    EXPECT_GE(mine->buf[0]->size, theirs->buf[0]->size);
    ff::av_frame_free(&mine);
    ff::av_frame_free(&theirs);
  }
  // The first frame's buffer is still its own, of its size.
  EXPECT_EQ(smallSize, small->buf[0]->size);
  // Writing the full recorded size shows that the memory is still there after the size changes. It
  // may start at data[0] because the plane begins where its buffer begins.
  std::memset(small->data[0], 1, smallSize);
  ff::av_frame_free(&small);
  ff::avcodec_free_context(&context);
  pool.reset();
}
