// LoadFFmpeg and the process's hardware decoding device.
#include "media/ffmpeg/FFMpegDll2.h"

#include <mutex>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "core/io/zqPathMacros.h"
#include "media/ffmpeg/FFMpegBind.h"

String FFmpegPath = u"%TQROOT%/VivA/Common/%TargetOS%/LibAV";
TLibraryMask DefaultLibraryMask = 31;
String LoadedFFmpegPath;
TLibraryMask LoadedLibraryMask = 0;
std::atomic<bool> FFmpegLoaded{false};

std::atomic<bool> HWDecodingEnabled{true};
String HWDeviceName = u"vaapi";
AVHWDeviceType HWDeviceType = AV_HWDEVICE_TYPE_NONE;
AVPixelFormat HWPixelFormat = AV_PIX_FMT_NONE;
AVBufferRef* HWDeviceContext = nullptr;
std::atomic<bool> HWDecodingReady{false};
std::atomic<int32_t> HWUsers{0};

namespace {

// Set by the first SetupHWDecoding that runs past the load check.
bool HWSetupDone = false;

// Demuxers on worker threads ask for the libraries too; the load state is
// kept consistent under one lock (re-entered by SetupHWDecoding).
std::recursive_mutex& LoadLock() {
  static std::recursive_mutex lock;
  return lock;
}

void Log(const String& text) { GetDebugLog()->Add(text); }

// At the end of the process: drops the set-up's claim (and with the last
// claim the device).
struct TFinalRelease {
  ~TFinalRelease() { ReleaseHWDecoding(); }
};

}  // namespace

bool LoadFFmpeg(TLibraryMask mask) {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  if (FFmpegPath.empty()) return false;
  if (mask == 0) mask = DefaultLibraryMask;
  if (LoadedFFmpegPath != FFmpegPath) {
    if (!LoadedFFmpegPath.empty()) FFLoader()->Unload(AllLibrariesMask);
    LoadedFFmpegPath = FFmpegPath;
    LoadedLibraryMask = mask;
  } else if (FFmpegLoaded) {
    if ((mask & ~LoadedLibraryMask) == 0) return true;
    LoadedLibraryMask = static_cast<TLibraryMask>(LoadedLibraryMask | mask);
  } else {
    // The last attempt failed: a mask that holds the failed one fails again
    // without touching the disk.
    if ((LoadedLibraryMask & ~mask) == 0) return false;
    LoadedLibraryMask = mask;
  }
  FFLoader()->Folder = ExpandPath(LoadedFFmpegPath);
  FFmpegLoaded = FFLoader()->Load(LoadedLibraryMask);
  if (HWDecodingEnabled && FFmpegLoaded) SetupHWDecoding();
  return FFmpegLoaded;
}

AVPixelFormat HWSurfaceFormat(AVHWDeviceType type) {
  switch (type) {
    case AV_HWDEVICE_TYPE_CUDA:
      return AV_PIX_FMT_CUDA;
    case AV_HWDEVICE_TYPE_DXVA2:
      return AV_PIX_FMT_DXVA2_VLD;
    case AV_HWDEVICE_TYPE_VIDEOTOOLBOX:
      return AV_PIX_FMT_VIDEOTOOLBOX;
    case AV_HWDEVICE_TYPE_D3D11VA:
      return AV_PIX_FMT_D3D11;
    case AV_HWDEVICE_TYPE_VAAPI:
      return AV_PIX_FMT_VAAPI;
    default:
      return AV_PIX_FMT_NONE;
  }
}

String HWDeviceTypeText(AVHWDeviceType type) {
  switch (type) {
    case AV_HWDEVICE_TYPE_CUDA:
      return u"AV_HWDEVICE_TYPE_CUDA";
    case AV_HWDEVICE_TYPE_DXVA2:
      return u"AV_HWDEVICE_TYPE_DXVA2";
    case AV_HWDEVICE_TYPE_VIDEOTOOLBOX:
      return u"AV_HWDEVICE_TYPE_VIDEOTOOLBOX";
    case AV_HWDEVICE_TYPE_D3D11VA:
      return u"AV_HWDEVICE_TYPE_D3D11VA";
    case AV_HWDEVICE_TYPE_VAAPI:
      return u"AV_HWDEVICE_TYPE_VAAPI";
    default:
      return u"AV_HWDEVICE_TYPE_NONE";
  }
}

void SetupHWDecoding() {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  if (!LoadFFmpeg(0)) return;
  if (HWSetupDone) return;
  HWSetupDone = true;
  static TFinalRelease finalRelease;
  const int32_t users = ++HWUsers;
  if (users > 1 && HWDeviceContext) return;
  const std::string name = UnicodeToUtf8(HWDeviceName);
  HWDeviceType = ff::av_hwdevice_find_type_by_name(name.c_str());
  HWPixelFormat = HWSurfaceFormat(HWDeviceType);
  const int r = ff::av_hwdevice_ctx_create(&HWDeviceContext, HWDeviceType, nullptr, nullptr, 0);
  if (r < 0) Log(u"ffmpeg: Failed to create specified HW device.");
  bool ok = r >= 0;
  if (HWPixelFormat == AV_PIX_FMT_NONE) {
    ok = false;
    Log(u"ffmpeg: Cannot support \"" + HWDeviceName + u"\" in this example.");
  }
  HWDecodingReady = ok;
  if (!ok) Log(u"ffmpeg: no hardware decoding device, decoding in software.");
}

void FreeHWDevice() {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  if (!HWDeviceContext) return;
  ff::av_buffer_unref(&HWDeviceContext);
  HWDeviceContext = nullptr;
}

void AddHWUser() { ++HWUsers; }

void DropHWUser() {
  if (--HWUsers <= 0) {
    FreeHWDevice();
    HWDecodingReady = false;
  }
}

void ReleaseHWDecoding() {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  if (!HWSetupDone) return;
  HWSetupDone = false;
  DropHWUser();
}

void TCodecContextFree::operator()(AVCodecContext* context) const { ff::avcodec_free_context(&context); }

TCodecContextPtr NewSlotCodecContext(TFFDecoderSlot& slot, AVFormatContext* formatContext, int32_t streamIndex) {
  slot.StreamIndex = streamIndex;
  if (streamIndex < 0) return nullptr;
  const AVStream* stream = AVStreamAt(formatContext->streams, streamIndex);
  TCodecContextPtr ctx(ff::avcodec_alloc_context3(nullptr));
  if (!ctx || ff::avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0) return nullptr;
  ctx->pkt_timebase = stream->time_base;
  return ctx;
}

AVPixelFormat GetHWFormat(AVCodecContext*, const AVPixelFormat* formats) {
  for (const AVPixelFormat* p = formats; p && *p != AV_PIX_FMT_NONE; ++p)
    if (*p == HWPixelFormat) return *p;
  Log(u"ffmpeg: Failed to get HW surface format.");
  // Decode in software rather than not at all.
  for (const AVPixelFormat* p = formats; p && *p != AV_PIX_FMT_NONE; ++p) {
    const AVPixFmtDescriptor* d = ff::av_pix_fmt_desc_get(*p);
    if (d && (d->flags & AV_PIX_FMT_FLAG_HWACCEL) == 0) return *p;
  }
  return AV_PIX_FMT_NONE;
}
