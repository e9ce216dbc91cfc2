// Still pictures made at test time: HEIC and AVIF with libheif's encoders,
// TIFF and WebP as one frame through the loaded FFmpeg encoders, and a PSD
// written by hand. Every picture is a left-to-right red ramp over a
// top-to-bottom green ramp with blue 64 and, with alpha, alpha 255 - 2x.
#pragma once

#include <libheif/heif.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "media/ffmpeg/FFMpegBind.h"
#include "tests/support/MediaFixtures.h"

namespace stilltest {

inline uint8_t Red(int x, int w) { return static_cast<uint8_t>(x * 255 / std::max(w - 1, 1)); }
inline uint8_t Green(int y, int h) { return static_cast<uint8_t>(y * 255 / std::max(h - 1, 1)); }
inline uint8_t Alpha(int x) { return static_cast<uint8_t>(255 - std::min(2 * x, 255)); }

inline heif_error WriteToString(heif_context*, const void* data, size_t size, void* userdata) {
  static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Empty when the encoder is missing.
inline std::string MakeHeif(heif_compression_format format, int w, int h, bool alpha,
                            const std::vector<uint8_t>& icc = {}) {
  std::string out;
  if (!heif_have_encoder_for_format(format)) return out;
  heif_context* ctx = heif_context_alloc();
  heif_encoder* enc = nullptr;
  heif_image* img = nullptr;
  if (heif_context_get_encoder_for_format(ctx, format, &enc).code == heif_error_Ok &&
      heif_image_create(w, h, heif_colorspace_RGB, alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                        &img)
              .code == heif_error_Ok &&
      heif_image_add_plane(img, heif_channel_interleaved, w, h, 8).code == heif_error_Ok) {
    int stride = 0;
    uint8_t* p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* px = p + y * stride + x * (alpha ? 4 : 3);
        px[0] = Red(x, w);
        px[1] = Green(y, h);
        px[2] = 64;
        if (alpha) px[3] = Alpha(x);
      }
    if (!icc.empty()) heif_image_set_raw_color_profile(img, "prof", icc.data(), icc.size());
    heif_encoder_set_lossy_quality(enc, 90);
    heif_writer writer{1, WriteToString};
    if (heif_context_encode_image(ctx, img, enc, nullptr, nullptr).code == heif_error_Ok)
      heif_context_write(ctx, &writer, &out);
  }
  if (img) heif_image_release(img);
  if (enc) heif_encoder_release(enc);
  heif_context_free(ctx);
  return out;
}

// One frame through an FFmpeg image encoder; its packet is the whole file.
inline std::string EncodeStill(const char* encoder, AVPixelFormat format, int w, int h, bool alpha) {
  std::string out;
  if (!mediafixtures::EnsureFFmpeg()) return out;
  const AVCodec* codec = ff::avcodec_find_encoder_by_name(encoder);
  if (!codec) return out;
  AVCodecContext* c = ff::avcodec_alloc_context3(codec);
  c->width = w;
  c->height = h;
  c->pix_fmt = format;
  c->time_base = AVRational{1, 25};
  AVFrame* f = ff::av_frame_alloc();
  AVPacket* pkt = ff::av_packet_alloc();
  if (ff::avcodec_open2(c, codec, nullptr) >= 0) {
    f->width = w;
    f->height = h;
    f->format = format;
    if (ff::av_frame_get_buffer(f, 0) >= 0) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uint8_t* px = f->data[0] + y * f->linesize[0] + x * (alpha ? 4 : 3);
          px[0] = Red(x, w);
          px[1] = Green(y, h);
          px[2] = 64;
          if (alpha) px[3] = Alpha(x);
        }
      f->pts = 0;
      if (ff::avcodec_send_frame(c, f) >= 0 && ff::avcodec_send_frame(c, nullptr) >= 0)
        while (ff::avcodec_receive_packet(c, pkt) >= 0) {
          out.append(reinterpret_cast<const char*>(pkt->data), static_cast<size_t>(pkt->size));
          ff::av_packet_unref(pkt);
        }
    }
  }
  ff::av_packet_free(&pkt);
  ff::av_frame_free(&f);
  ff::avcodec_free_context(&c);
  return out;
}

inline void Put16(std::string& s, int v) {
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v));
}
inline void Put32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (i * 8)));
}

// An uncompressed 8-bit RGB PSD.
inline std::string MakePsd(int w, int h) {
  std::string s = "8BPS";
  Put16(s, 1);
  s.append(6, '\0');
  Put16(s, 3);
  Put32(s, static_cast<uint32_t>(h));
  Put32(s, static_cast<uint32_t>(w));
  Put16(s, 8);
  Put16(s, 3);  // RGB
  Put32(s, 0);  // colour mode data
  Put32(s, 0);  // image resources
  Put32(s, 0);  // layers and masks
  Put16(s, 0);  // raw image data
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) s.push_back(static_cast<char>(c == 0 ? Red(x, w) : c == 1 ? Green(y, h) : 64));
  return s;
}

}  // namespace stilltest
