// LoadFFmpeg and the process's hardware decoding device.
#include "media/ffmpeg/FFMpegDll2.h"

#include <mutex>

#include "core/io/zqPathMacros.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "media/ffmpeg/FFMpegBind.h"

String FFmpegPath = u"%TQROOT%/VivA/Common/%TargetOS%/LibAV";
TLibraryMask DefaultLibraryMask = 31;
String LoadedFFmpegPath;
TLibraryMask LoadedLibraryMask = 0;
std::atomic<bool> FFmpegLoaded{false};

std::atomic<bool> HWDecodingEnabled{true};
String HWDeviceName = u"vaapi";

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

// Never destroyed: TFinalRelease drops the set-up's claim at the end of the
// process, and a decoder still alive then must not find the state gone.
THWDeviceState& HWState() {
  static THWDeviceState* state = new THWDeviceState();
  return *state;
}

// At the end of the process: drops the set-up's claim (and with the last
// claim the device).
struct TFinalRelease {
  ~TFinalRelease() { ReleaseHWDecoding(); }
};

}  // namespace

AVBufferRef* THWDeviceState::NewContextRef() const { return Context ? ff::av_buffer_ref(Context.get()) : nullptr; }

// The device shares the load lock: SetupHWDecoding runs inside LoadFFmpeg.
THWDeviceAccess LockHWDevice() { return THWDeviceAccess(LoadLock(), HWState()); }

bool HWDeviceReady() { return LockHWDevice()->Ready; }

AVPixelFormat HWDevicePixelFormat() { return LockHWDevice()->PixelFormat; }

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
  // Demuxers allocate what a file's headers declare, so a few crafted bytes
  // can ask for gigabytes (a 193-byte WAV asked for 1.6 GB). No block of a
  // sane file comes near the cap: an 8K 4:4:4 frame of 16-bit samples is
  // 200 MB.
  if (FFmpegLoaded) ff::av_max_alloc(MaxFFmpegAllocation);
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
  THWDeviceAccess device = LockHWDevice();
  const int32_t users = ++device->Users;
  if (users > 1 && device->Context) return;
  const std::string name = UnicodeToUtf8(HWDeviceName);
  device->Type = ff::av_hwdevice_find_type_by_name(name.c_str());
  device->PixelFormat = HWSurfaceFormat(device->Type);
  AVBufferRef* context = nullptr;
  const int r = ff::av_hwdevice_ctx_create(&context, device->Type, nullptr, nullptr, 0);
  device->Context.reset(context);
  if (r < 0) Log(u"ffmpeg: Failed to create specified HW device.");
  bool ok = r >= 0;
  if (device->PixelFormat == AV_PIX_FMT_NONE) {
    ok = false;
    Log(u"ffmpeg: Cannot support \"" + HWDeviceName + u"\" as a hardware decoding device.");
  }
  device->Ready = ok;
  if (!ok) Log(u"ffmpeg: no hardware decoding device, decoding in software.");
}

void FreeHWDevice() { LockHWDevice()->Context.reset(); }

void AddHWUser() { ++LockHWDevice()->Users; }

void DropHWUser() {
  THWDeviceAccess device = LockHWDevice();
  if (--device->Users <= 0) {
    device->Context.reset();
    device->Ready = false;
  }
}

void ReleaseHWDecoding() {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  if (!HWSetupDone) return;
  HWSetupDone = false;
  DropHWUser();
}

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
  const AVPixelFormat wanted = HWDevicePixelFormat();
  for (const AVPixelFormat* p = formats; p && *p != AV_PIX_FMT_NONE; ++p)
    if (*p == wanted) return *p;
  Log(u"ffmpeg: Failed to get HW surface format.");
  // Decode in software rather than not at all.
  for (const AVPixelFormat* p = formats; p && *p != AV_PIX_FMT_NONE; ++p) {
    const AVPixFmtDescriptor* d = ff::av_pix_fmt_desc_get(*p);
    if (d && (d->flags & AV_PIX_FMT_FLAG_HWACCEL) == 0) return *p;
  }
  return AV_PIX_FMT_NONE;
}
