// Audio files encoded at test time through the loaded FFmpeg libraries.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "media/ffmpeg/FFMpegBind.h"
#include "tests/support/MediaFixtures.h"

namespace audiotest {

// Encodes interleaved 16-bit samples with the named encoder into a file of
// the named muxer; the encoder takes its input in sampleFormat (S16, S16P or
// FLTP). Empty on success, else the reason.
inline std::string EncodeAudioFile(const std::string& path, const char* encoder, const char* muxer,
                                   AVSampleFormat sampleFormat, const std::vector<int16_t>& samples, int rate,
                                   int channels) {
  if (!mediafixtures::EnsureFFmpeg()) return "FFmpeg not loaded";
  const AVCodec* codec = ff::avcodec_find_encoder_by_name(encoder);
  if (!codec) return std::string("no ") + encoder + " encoder";
  AVFormatContext* oc = nullptr;
  AVCodecContext* enc = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::string error;
  // Only records the text; the caller still has to leave the loop itself.
  auto fail = [&](const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ff::av_strerror(code, text, sizeof text);
    error = std::string(what) + ": " + text;
  };
  // One frame may yield no packet or several, so this reads until the encoder wants more input
  // (EAGAIN) or has been flushed (EOF). Both count as success.
  auto drain = [&](AVStream* st) {
    for (;;) {
      const int r = ff::avcodec_receive_packet(enc, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
      if (r < 0) return r;
      // Must use the stream's time base as it is now, since writing the header may have changed it
      // from 1/rate.
      ff::av_packet_rescale_ts(packet, enc->time_base, st->time_base);
      packet->stream_index = st->index;
      const int w = ff::av_interleaved_write_frame(oc, packet);
      if (w < 0) return w;
    }
  };
  int r = ff::avformat_alloc_output_context2(&oc, nullptr, muxer, path.c_str());
  // Nothing else is allocated yet, so this may return past the cleanup below.
  if (r < 0 || !oc) return fail(muxer, r), error;
  // Runs once; a break from it leads to the shared cleanup.
  do {
    enc = ff::avcodec_alloc_context3(codec);
    enc->sample_rate = rate;
    enc->sample_fmt = sampleFormat;
    ff::av_channel_layout_default(&enc->ch_layout, channels);
    enc->bit_rate = 192000;
    enc->time_base = {1, rate};
    if ((r = ff::avcodec_open2(enc, codec, nullptr)) < 0) {
      fail(encoder, r);
      break;
    }
    AVStream* st = ff::avformat_new_stream(oc, nullptr);
    // Has to follow avcodec_open2, which fills in parameters the muxer needs.
    ff::avcodec_parameters_from_context(st->codecpar, enc);
    st->time_base = enc->time_base;
    if ((r = ff::avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0 ||
        (r = ff::avformat_write_header(oc, nullptr)) < 0) {
      fail("header", r);
      break;
    }
    frame = ff::av_frame_alloc();
    packet = ff::av_packet_alloc();
    const int total = static_cast<int>(samples.size()) / channels;
    // Encoders that accept blocks of any length report 0 here, so 1024 is used.
    const int frameSize = enc->frame_size > 0 ? enc->frame_size : 1024;
    for (int at = 0; at < total && error.empty(); at += frameSize) {
      // The last block may be short: 2500 samples per channel in blocks of 1024 give 1024, 1024
      // and 452.
      frame->nb_samples = std::min(frameSize, total - at);
      frame->format = enc->sample_fmt;
      frame->sample_rate = rate;
      ff::av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
      if ((r = ff::av_frame_get_buffer(frame, 0)) < 0) {
        fail("frame", r);
        break;
      }
      for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frame->nb_samples; ++i) {
          // The source is interleaved: in stereo, at = 1024, i = 0, c = 1 reads index 2049. Planar
          // formats get one plane per channel, S16 stays interleaved in plane 0, and floats are
          // scaled to -1 up to just below 1.
          const int16_t v = samples[static_cast<size_t>(at + i) * channels + c];
          if (sampleFormat == AV_SAMPLE_FMT_S16P)
            reinterpret_cast<int16_t*>(frame->data[c])[i] = v;
          else if (sampleFormat == AV_SAMPLE_FMT_FLTP)
            reinterpret_cast<float*>(frame->data[c])[i] = v / 32768.0f;
          else
            reinterpret_cast<int16_t*>(frame->data[0])[i * channels + c] = v;
        }
      // Time is counted in samples per channel, matching the time base of 1/rate.
      frame->pts = at;
      if ((r = ff::avcodec_send_frame(enc, frame)) < 0 || (r = drain(st)) < 0) fail("encode", r);
      // Drops the buffer and resets the fields, which is why the loop sets them anew for each
      // block.
      ff::av_frame_unref(frame);
    }
    if (!error.empty()) break;
    // A null frame starts the flush; the packets still held back must be written before the
    // trailer.
    ff::avcodec_send_frame(enc, nullptr);
    if ((r = drain(st)) < 0 || (r = ff::av_write_trailer(oc)) < 0) fail("trailer", r);
  } while (false);
  if (frame) ff::av_frame_free(&frame);
  if (packet) ff::av_packet_free(&packet);
  if (enc) ff::avcodec_free_context(&enc);
  // The file handle is reached through oc, so it has to be closed before oc is freed.
  if (oc->pb) ff::avio_closep(&oc->pb);
  ff::avformat_free_context(oc);
  return error;
}

}  // namespace audiotest
