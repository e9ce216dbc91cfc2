// The FFmpeg headers the media code is written against, and the feature gates
// that let the same code build with the headers of FFmpeg 5.1 and of FFmpeg 7.
// Only declarations and constants come from here: nothing links FFmpeg, every
// call goes through the function variables of FFMpegBind.h.
#pragma once

#include <cstdint>

#ifndef __STDC_CONSTANT_MACROS
#define __STDC_CONSTANT_MACROS
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/bprint.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/eval.h>
#include <libavutil/fifo.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
#if __has_include(<libpostproc/version_major.h>)
#include <libpostproc/version_major.h>
#elif __has_include(<libpostproc/version.h>)
#include <libpostproc/version.h>
#endif

// Exported by libavformat for its sibling libraries but declared only in its
// private headers; bound like the public functions, never called.
void avpriv_set_pts_info(AVStream* st, int pts_wrap_bits, unsigned int pts_num, unsigned int pts_den);
}

// Feature gates. A gated function of the binding lists exists only when its
// gate passes, and so does its variable. FFmpeg 7.1 is the generation the
// media code targets; the FFmpeg 5.1 headers of Debian 12 lack what 6.0 and
// later added, and 8.0 drops what 7 deprecated.
#define FF_AT_LEAST(lib, a, b, c) (LIB##lib##_VERSION_INT >= AV_VERSION_INT(a, b, c))
#define FF_GATE_LAVU_71 FF_AT_LEAST(AVUTIL, 59, 39, 100)
#define FF_GATE_LAVU_60 FF_AT_LEAST(AVUTIL, 58, 2, 100)
#define FF_GATE_LAVC_71 FF_AT_LEAST(AVCODEC, 61, 19, 100)
#define FF_GATE_LAVF_71 FF_AT_LEAST(AVFORMAT, 61, 7, 100)
#define FF_GATE_LAVFI_71 FF_AT_LEAST(AVFILTER, 10, 4, 100)
#define FF_GATE_LAVFI_60 FF_AT_LEAST(AVFILTER, 9, 3, 100)
// The packet side-data API with AVCodecParameters::coded_side_data (FFmpeg 7
// carries the display matrix there; 5.1 keeps it on the stream).
#define FF_GATE_PACKET_SIDE_DATA (LIBAVCODEC_VERSION_MAJOR >= 61)
#define FF_GATE_HAS_CLOSE (LIBAVCODEC_VERSION_MAJOR < 62)
#define FF_GATE_HAS_INIT_PACKET (LIBAVCODEC_VERSION_MAJOR < 62)
#define FF_GATE_HAS_STREAM_SIDE_DATA (LIBAVFORMAT_VERSION_MAJOR < 62)

// The gate macros of the binding lists: X(name) when the gate passes, nothing
// otherwise.
#if FF_GATE_LAVU_71
#define FF_LAVU_71(X, name) X(name)
#else
#define FF_LAVU_71(X, name)
#endif
#if FF_GATE_LAVU_60
#define FF_LAVU_60(X, name) X(name)
#else
#define FF_LAVU_60(X, name)
#endif
#if FF_GATE_LAVC_71
#define FF_LAVC_71(X, name) X(name)
#else
#define FF_LAVC_71(X, name)
#endif
#if FF_GATE_PACKET_SIDE_DATA
#define FF_LAVC_PACKET_SIDE_DATA(X, name) X(name)
#else
#define FF_LAVC_PACKET_SIDE_DATA(X, name)
#endif
#if FF_GATE_HAS_CLOSE
#define FF_LAVC_HAS_CLOSE(X, name) X(name)
#else
#define FF_LAVC_HAS_CLOSE(X, name)
#endif
#if FF_GATE_HAS_INIT_PACKET
#define FF_LAVC_HAS_INIT_PACKET(X, name) X(name)
#else
#define FF_LAVC_HAS_INIT_PACKET(X, name)
#endif
#if FF_GATE_LAVF_71
#define FF_LAVF_71(X, name) X(name)
#else
#define FF_LAVF_71(X, name)
#endif
#if FF_GATE_HAS_STREAM_SIDE_DATA
#define FF_LAVF_HAS_STREAM_SIDE_DATA(X, name) X(name)
#else
#define FF_LAVF_HAS_STREAM_SIDE_DATA(X, name)
#endif
#if FF_GATE_LAVFI_71
#define FF_LAVFI_71(X, name) X(name)
#else
#define FF_LAVFI_71(X, name)
#endif
#if FF_GATE_LAVFI_60
#define FF_LAVFI_60(X, name) X(name)
#else
#define FF_LAVFI_60(X, name)
#endif

// Frame flags: FFmpeg 7 keeps key frame and interlacing in AVFrame::flags, 5.1
// in fields of their own.
#ifdef AV_FRAME_FLAG_KEY
inline bool FFFrameIsKey(const AVFrame* f) { return (f->flags & AV_FRAME_FLAG_KEY) != 0; }
#else
inline bool FFFrameIsKey(const AVFrame* f) { return f->key_frame != 0; }
#endif
#ifdef AV_FRAME_FLAG_INTERLACED
inline bool FFFrameIsInterlaced(const AVFrame* f) { return (f->flags & AV_FRAME_FLAG_INTERLACED) != 0; }
inline bool FFFrameTopFieldFirst(const AVFrame* f) { return (f->flags & AV_FRAME_FLAG_TOP_FIELD_FIRST) != 0; }
#else
inline bool FFFrameIsInterlaced(const AVFrame* f) { return f->interlaced_frame != 0; }
inline bool FFFrameTopFieldFirst(const AVFrame* f) { return f->top_field_first != 0; }
#endif
