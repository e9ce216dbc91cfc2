#include "media/ffmpeg/FFMpegVideoSource2.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "core/base/zqTypes.h"
#include "core/containers/tqHashUtils.h"
#include "core/io/tqFileCopyUtils.h"
#include "core/io/zqFileStream.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqFileUtilsEx.h"
#include "core/io/zqTempFolders.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "core/threads/zqThreads2.h"
#include "core/time/zqDateTime.h"
#include "imaging/tqPixelFormat.h"
#include "media/tqFileExtUtils.h"
#include "core/log/tqLog.h"

const char16_t* const FFmpegVideoExtensions =
    u"avi mpg mpeg mpe mp2 mov mp4 m4v mkv divx xvid 3gp wmv flv rm ram rmvb mts m2ts m2v m2t f4v webm ts mxf";

String VideoFiltersFolder;

namespace {

// Sources decoding on the graphics hardware at once: each holds decoder
// surfaces of the one device, and ten streams is what consumer devices
// sustain before they refuse new sessions.
constexpr int32_t MaxHardwareSlots = 10;
// The target of the first read: earlier than any frame, so that the very
// first frame is kept (the most negative 32-bit millisecond count but one).
constexpr int64_t FirstFrameTime = -2147483647;
constexpr int32_t EightCores = 8;
constexpr int32_t EightCoreDecodeThreads = 6;
// The decoder threads of a source whose frames go to an encoder, which
// needs them only as fast as x264 takes them. More add frame contexts, each
// with its own tables and pictures to fault in and zero, and delay the
// first frame (the decoder hands one out only once every thread has a
// packet: 170 ms at 1080p and 570 ms at 2160p on fifteen threads, 130 and
// 360 ms on eight). Four were too few for a high-rate 1080p stream on
// fifteen cores: competing with x264's threads for the processors, the
// decoder fell behind and the conversion took a quarter longer.
constexpr int32_t EncoderDecodeThreads = 8;
// Frames after a seek that may fail before a hardware source goes software.
constexpr int32_t MaxHardwareFailures = 5;
// The analysis pass shows every tenth frame: often enough to watch, rarely
// enough to cost nothing beside the analysis.
constexpr int32_t PreviewEveryFrames = 10;
// How far ahead a frame is still reached by decoding forward rather than by
// a seek: 0.1 s, less than any key-frame distance worth seeking over.
constexpr double ForwardDecodeWindowUs = 100000;
// The display interval a frame read by time is given: one frame at 30 fps.
constexpr double FrameByTimeIntervalMs = 1000.0 / 30;

std::atomic<int32_t> HardwareSlots{0};

TVideoSourceFactoryFunc PreviousFactory = nullptr;
TVideoSourceSupportedFunc PreviousSupported = nullptr;

void Log(const String& text) { GetDebugLog()->Add(text); }

// ---- transform files ----

struct TTransformCache {
  TIntHashList Keys;
  std::vector<String> Paths;
  int32_t Count = 0;
  TRefPtr<TSafeCriticalSection> Lock = MakeRef<TSafeCriticalSection>();
  std::mutex FolderLock;
  String Folder;
  TTransformCache() { Keys.Init(); }
};

TTransformCache& Transforms() {
  static TTransformCache cache;
  return cache;
}

struct TTransformLock {
  TTransformLock() { Transforms().Lock->Enter(); }
  ~TTransformLock() { Transforms().Lock->Leave(); }
};

bool FindTransform(const std::string& key, String& path) {
  TTransformCache& c = Transforms();
  TTransformLock lock;
  const int32_t slot = c.Keys.GetValue(key, -1);
  if (slot < 0 || slot >= c.Count) return false;
  path = c.Paths[static_cast<size_t>(slot)];
  return true;
}

// Stores the path unless the key is there already; the path stored first.
String AddTransform(const std::string& key, const String& path) {
  TTransformCache& c = Transforms();
  TTransformLock lock;
  const int32_t slot = c.Keys.GetValue(key, -1);
  if (slot >= 0 && slot < c.Count) return c.Paths[static_cast<size_t>(slot)];
  if (c.Count >= static_cast<int32_t>(c.Paths.size())) c.Paths.resize(c.Paths.empty() ? 16 : c.Paths.size() * 2);
  c.Paths[static_cast<size_t>(c.Count)] = path;
  c.Keys.SetValue(key, c.Count);
  ++c.Count;
  return path;
}

// The full path of the video with its size and modification time, so that
// two files of one name, or a file and its later version, never share a
// transform file.
std::string TransformKey(const String& fileName) {
  String path = fileName;
  if (GetPathRootLength(path) == 0) path = CombinePath(GetCurrentFolder(false), path);
  TFileParams file;
  if (!QueryFileParams(path, file)) file = TFileParams();
  return UnicodeToUtf8(path) + "|" + std::to_string(file.Size) + "|" +
         UnicodeToUtf8(
             SystemTimeToText(file.LastWrite, u"YYYY-MM-DD", ttHours | ttMinutes | ttSeconds | ttMilliseconds));
}

String MainValue(TIniFile* filters, const char16_t* key) {
  return filters ? TIniFile::ReadString(filters, u"Main", key, String()) : String();
}

const char16_t* StabilizationKey(int32_t strength) {
  if (strength == 1) return u"StabilizationStrong";
  if (strength == 2) return u"StabilizationTripod";
  return u"StabilizationMedium";
}

String CodecClassOf(int32_t codecId) {
  switch (codecId) {
    case AV_CODEC_ID_MPEG2VIDEO:
      return u"MPEG2";
    case AV_CODEC_ID_MPEG4:
      return u"MPEG4";
    case AV_CODEC_ID_H264:
      return u"H264";
    case AV_CODEC_ID_VP9:
      return u"VP9";
    case AV_CODEC_ID_HEVC:
      return u"HEVC";
    default:
      return u"OTHER";
  }
}

int32_t TruncToIndex(double value) {
  if (!std::isfinite(value)) return 0;
  if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

String VideoFiltersFileName() {
  const String folder = VideoFiltersFolder.empty() ? ExeFolder() : IncludeTrailingPathDelimiter(VideoFiltersFolder);
  return folder + u"videofilters.ini";
}

// ---- hardware slots and threads ----

bool AcquireHardwareSlot() {
  if (HardwareSlots.fetch_add(1) + 1 > MaxHardwareSlots) {
    HardwareSlots.fetch_sub(1);
    return false;
  }
  return true;
}

void ReleaseHardwareSlot() { HardwareSlots.fetch_sub(1); }

int32_t HardwareSlotsInUse() { return HardwareSlots.load(); }

int32_t VideoDecodeThreadCount(bool hardwareCodec, bool multiThreaded, int32_t processors, bool forEncoder) {
  int32_t count = hardwareCodec && multiThreaded ? processors : 1;
  // On an eight-core machine two cores stay free for drawing, sound and the
  // other sources of a show.
  if (count == EightCores) count = EightCoreDecodeThreads;
  if (forEncoder) count = std::min(count, EncoderDecodeThreads);
  return count;
}

// ---- transform files ----

String GetTransformFolder() {
  TTransformCache& c = Transforms();
  std::lock_guard<std::mutex> lock(c.FolderLock);
  if (c.Folder.empty() || !DirectoryExists(c.Folder)) c.Folder = CreateTempWorkFolder(true, false);
  return c.Folder;
}

String GetTransformFileName(const String& fileName) {
  const std::string key = TransformKey(fileName);
  String path;
  if (FindTransform(key, path)) return path;
  // The lock is not held while the folder is made and the GUID drawn.
  TGUID guid;
  CreateGUID(guid);
  path = GetTransformFolder() + GUIDToString(guid) + u".trf";
  return AddTransform(key, path);
}

String EscapeFilterPath(const String& path) {
  String out;
  out.reserve(path.size() + 8);
  for (char16_t c : path) {
    switch (c) {
      case u':':
        out += u"\\\\:";
        break;
      case u'\\':
        out += u"\\\\\\\\";
        break;
      case u'\'':
        out += u"\\\\\\'";
        break;
      case u',':
      case u';':
      case u'[':
      case u']':
        out += u'\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

String AppendEscapedFilterPath(const String& prefix, const String& path) { return prefix + EscapeFilterPath(path); }

// ---- TVideoSource2 ----

TVideoSource2::TVideoSource2(TStream* stream, bool ownsStream, const String& fileName, const TVideoExtParams& ext)
    : FileName(fileName), Stream(stream), OwnsStream(ownsStream) {
  if (ownsStream) OwnedStream = TRefPtr<TStream>::Adopt(stream);
  try {
    StreamStart = Stream ? Stream->GetPosition() : 0;
  } catch (...) {
    LogSwallowedException(u"Reading the start position of " + fileName, u"the source starts at 0");
    StreamStart = 0;
  }
  MultiThreaded = ext.MultiThreaded;
  ForEncoder = ext.ForEncoder;
  ParamsOnly = ext.ParamsOnly;
  DoStabilize = ext.DoStabilize;
  FilterString = ext.FilterString;
  DoDenoise = ext.DoDenoise;
  StabilizeStrength = ext.StabilizeStrength;
  Zoom = ext.Zoom;
  DenoiseStrength = ext.DenoiseStrength;
  UseHardware = ext.UseHardware && !DoStabilize && !DoDenoise && FilterString.empty() && AcquireHardwareSlot();
  Filters = MakeRef<TIniFile>();
  Filters->LoadFromFile(VideoFiltersFileName());
  while (Stream && !OpenDecoder(Stream, FileName)) {
    FreeDecoder();
    if (!UseHardware) {
      OwnedStream.reset();
      Stream = nullptr;
      break;
    }
    // Hardware was asked for: once more in software.
    ReleaseHardwareSlot();
    UseHardware = false;
    try {
      Stream->SetPosition(StreamStart);
    } catch (...) {
      LogSwallowedException(u"Rewinding " + FileName, u"the software decoder opens from where the stream is");
    }
  }
}

void TVideoSource2::Cleanup() {
  Filters.reset();
  YUVConvertor.reset();
  BitmapConvertor.reset();
  RGBAConvertor.reset();
  FreeDecoder();
  OwnedStream.reset();
  Stream = nullptr;
  if (UseHardware) ReleaseHardwareSlot();
  UseHardware = false;
  TFrameSource::Cleanup();
}

void TVideoSource2::FreeDecoder() { Decoder.reset(); }

String TVideoSource2::BuildFilterString() {
  if (!FilterString.empty()) return FilterString;
  const String denoise = MainValue(Filters.get(), DenoiseStrength == 1 ? u"DenoiseStrong" : u"DenoiseMedium");
  const String zoom = u":zoom=" + IntToStr(Zoom);
  if (DoStabilize) {
    const String transform = GetTransformFileName(FileName);
    if (FileExists(transform)) {
      // Each source reads its own copy, so that a new analysis of the video
      // cannot change the file under an open filter.
      String input = transform;
      try {
        const String copy = CreateTempWorkFolder(true, false) + ExtractFileName(transform);
        if (CopyFileWithOptions(transform, copy, true, true, false) == fcCopied) input = copy;
      } catch (...) {
        LogSwallowedException(u"Copying the transform file " + transform, u"the file itself is read");
      }
      String text =
          MainValue(Filters.get(), StabilizationKey(StabilizeStrength)) + zoom + u":input=" + EscapeFilterPath(input);
      if (DoDenoise) text += u", " + denoise;
      return text;
    }
  }
  return DoDenoise ? denoise : String();
}

bool TVideoSource2::OpenDecoder(TStream* stream, const String& fileName) {
  Decoder = MakeRef<TFFMpegVideo>();
  Decoder->SetFilterString(BuildFilterString());
  if (!Decoder->Open(stream, fileName)) return false;
  // Without a decoding device the decoder decodes in software: the source
  // neither holds a slot for it nor says it decodes on the hardware.
  if (UseHardware && (!HWDeviceReady() || !Decoder->WantsHardware())) {
    ReleaseHardwareSlot();
    UseHardware = false;
  }
  Decoder->SetRequestHW(UseHardware);
  Decoder->SetRequestedThreads(VideoDecodeThreadCount(Decoder->IsHardwareCodec(), MultiThreaded, GetProcessorCount(), ForEncoder));
  Decoder->SetFirstFrameOnly(ParamsOnly);
  DecodedIndex = -1;
  HoldsOpeningFrame = false;
  bool ok = false;
  if (Decoder->ReadNextFrame(FirstFrameTime) && Decoder->HasFrameInfo()) {
    ok = Decoder->OutFrame() && Decoder->FrameFormat() != AV_PIX_FMT_NONE;
    if (ok) {
      FirstFrameDecoded = true;
      HoldsOpeningFrame = Decoder->FrameTime() != AV_NOPTS_VALUE;
      Params.Interlaced = Decoder->Interlaced();
      Params.TopFieldFirst = Decoder->TopFieldFirst();
      DecodedIndex = 0;
    }
  }
  const TVideoStreamInfo& info = Decoder->VideoInfo();
  Params.Rotation = info.Rotation;
  Params.Mirrored = info.Mirrored;
  Params.IsRGB = info.HasAlpha;
  Params.IsBT2020 = info.ColorSpace == AVCOL_SPC_BT2020_NCL || info.ColorSpace == AVCOL_SPC_BT2020_CL;
  Params.YUVMatrix = static_cast<uint8_t>(ColorStandardOf(info.ColorSpace, info.Width, info.Height));
  Params.Is10Bit = info.PixelFormat == AV_PIX_FMT_YUV420P10LE || info.PixelFormat == AV_PIX_FMT_P010LE;
  Params.Width = info.Width;
  Params.Height = info.Height;
  switch (AspectClass(info.DisplayAspect)) {
    case 1:
      Params.AspectKind = 2;  // 16:9
      break;
    case 2:
      Params.AspectKind = 1;  // 4:3
      break;
    default:
      Params.AspectKind = 0;
  }
  const int32_t n = info.FrameRate.num, d = info.FrameRate.den;
  if (n != 0 && d != 0) {
    Params.FrameRate = static_cast<double>(n) / d;
    FrameDurationUs = static_cast<double>(static_cast<int64_t>(d) * AV_TIME_BASE) / n;
    FramesPerUs = 1 / FrameDurationUs;
  } else {
    Params.FrameRate = 0;
    FrameDurationUs = 0;
    FramesPerUs = 0;
  }
  Params.RateNumerator = n;
  Params.RateDenominator = d;
  Params.FrameCount = static_cast<int32_t>(Decoder->FrameCount());
  Params.CodecClass = CodecClassOf(info.CodecID);
  Params.LoopDurationMs = 0;
  return ok;
}

void TVideoSource2::FillFrameInfo(TFrameInfo& info) {
  // Reading by time moves the decoder: the index it holds follows its frame.
  DecodedIndex = Decoder->FrameTime() != AV_NOPTS_VALUE && FramesPerUs > 0
                     ? TruncToIndex((FrameDurationUs * 0.5 + static_cast<double>(Decoder->FrameTime())) * FramesPerUs)
                     : -1;
  info.Index = -1;
  info.Time = static_cast<double>(Decoder->FrameTime()) / 1000;
  info.NextTime = info.Time + FrameByTimeIntervalMs;
  info.IsLast = false;
}

bool TVideoSource2::ReadFrameAt(double timeMs, TFrameInfo& info) {
  if (!Decoder) return false;
  // To the nearest microsecond, as the frame times are: a time given at a
  // frame's start (k / rate) is not taken for the frame before.
  const double us = std::round(timeMs * 1000);
  if (!std::isfinite(us) || std::fabs(us) > 9.2e18) return false;
  const int64_t t = static_cast<int64_t>(us);
  // The length of a frame: the stream's own rate; the container's duration
  // per frame only without one (it is rounded, and too long by the rounding).
  int64_t f = static_cast<int64_t>(FrameDurationUs);
  if (f < 1)
    f = Decoder->FrameCount() > 0
            ? static_cast<int64_t>(static_cast<uint32_t>(Decoder->FileDuration() / Decoder->FrameCount()))
            : 0;
  // The first frame that ends after the time is the one that shows then (a
  // frame that starts exactly one frame earlier ends at the time itself).
  const int64_t target = f > 0 ? t - f + 1 : t;
  // A read at the start right after opening asks for the frame the opening
  // already decoded. Seeking there would flush the frame threads' work in
  // flight and decode the same frames again from the key frame.
  if (std::exchange(HoldsOpeningFrame, false) && (t == 0 || target <= Decoder->FrameTime())) {
    FillFrameInfo(info);
    return true;
  }
  int64_t seekAt = t;
  int32_t count = 0;
  int64_t previous = 0;
  bool ok;
  for (;;) {
    if (!Decoder->SeekFrom(seekAt)) return false;
    count = 0;
    previous = 0;
    do {
      if (count > 0) previous = Decoder->FrameTime();
      ok = Decoder->ReadNextFrame(target);
      if (!ok) break;
      ++count;
      if (t == 0) break;
    } while (!Decoder->EOFReached() && Decoder->FrameTime() < target);
    // The seek landed after the time (see TFFMpegVideo::SeekToFrame): again
    // from further back.
    const bool landedAfter = ok ? count == 1 && Decoder->FrameTime() > t : count == 0;
    if (!landedAfter || !FFEarlierSeekTime(t, seekAt)) break;
  }
  if (ok && !Decoder->EOFReached() && count > 1 && Decoder->FrameTime() > t) {
    // Overshot: decode again from the seek point up to the frame before.
    ok = Decoder->SeekFrom(seekAt);
    while (ok && !Decoder->EOFReached() && count > 1) {
      ok = Decoder->ReadNextFrame(previous);
      if (ok) --count;
    }
  }
  if (ok)
    FillFrameInfo(info);
  else
    DecodedIndex = -1;
  return ok;
}

bool TVideoSource2::ReadNextFrame(TFrameInfo& info) {
  if (!Decoder) return false;
  HoldsOpeningFrame = false;
  if (!Decoder->ReadNextFrame(0)) {
    DecodedIndex = -1;
    return false;
  }
  FillFrameInfo(info);
  return true;
}

bool TVideoSource2::SeekToIndex(int32_t& index) {
  FailureCount = 0;
  HoldsOpeningFrame = false;
  auto holdsFrame = [this] { return Decoder->OutFrame() != nullptr; };
  const int64_t time = static_cast<int64_t>(index * FrameDurationUs);
  bool ok = Decoder->SeekToFrame(time);
  if ((!ok || !holdsFrame()) && !Decoder->EOFReached()) ok = Decoder->SeekToFrame(time + 1);
  if ((!ok || !holdsFrame()) && Decoder->EOFReached() && Decoder->FrameTime() != AV_NOPTS_VALUE) {
    // Past the end: the last frame decoded answers, and later requests past
    // it are limited to it.
    index = TruncToIndex((FrameDurationUs * 0.5 + static_cast<double>(Decoder->FrameTime())) * FramesPerUs);
    ok = Decoder->SeekToFrame(static_cast<int64_t>(index * FrameDurationUs));
    if (ok) LastIndexLimit = index;
  }
  if (ok && holdsFrame() && Decoder->FrameTime() != AV_NOPTS_VALUE) {
    DecodedIndex = TruncToIndex((FrameDurationUs * 0.5 + static_cast<double>(Decoder->FrameTime())) * FramesPerUs);
    return true;
  }
  DecodedIndex = -1;
  return false;
}

bool TVideoSource2::DecodeFrame(int32_t index) {
  if (!Decoder) return false;
  if (index < 0) index = 0;
  if (LastIndexLimit > 0 && index > LastIndexLimit) index = LastIndexLimit;
  const int32_t window = TruncToIndex(ForwardDecodeWindowUs * FramesPerUs);
  bool result = false;
  bool sought = true;
  // Forward steps need a known position.
  if (DecodedIndex >= 0 && DecodedIndex <= index && index <= static_cast<int64_t>(DecodedIndex) + window) {
    sought = false;
    result = true;
    while (result && index > DecodedIndex) {
      HoldsOpeningFrame = false;
      ++DecodedIndex;
      result = Decoder->ReadNextFrame(0);
    }
    if (!result) {
      DecodedIndex = -1;
      // Ran into the end: the seek below finds the last frame.
      sought = Decoder->EOFReached();
    }
  }
  if (sought) result = SeekToIndex(index);
  if (!result && !Decoder->IsEndOfStream() && FirstFrameDecoded && UseHardware &&
      ++FailureCount > MaxHardwareFailures) {
    Log(u"ffmpeg: hardware decoding keeps failing; decoding in software");
    FreeDecoder();
    ReleaseHardwareSlot();
    UseHardware = false;
    FirstFrameDecoded = false;
    try {
      Stream->SetPosition(StreamStart);
    } catch (...) {
      LogSwallowedException(u"Rewinding " + FileName, u"no software decoder; the frame is not decoded");
      return false;
    }
    if (OpenDecoder(Stream, FileName)) return DecodeFrame(index);
  }
  return result;
}

bool TVideoSource2::GetYUVImage(TYUVImage* image) {
  if (!Decoder || !Decoder->OutFrame()) return false;
  const bool ok = IsRGBAPixelFormat(Decoder->FrameFormat())
                      ? FrameToRGBAImage(image, Decoder->OutFrame(), Decoder->FrameFormat(), RGBAConvertor)
                      : FrameToYUVImage(image, Decoder->OutFrame(), Decoder->FrameFormat(), YUVConvertor);
  if (ok) image->Commit();
  return ok;
}

bool TVideoSource2::GetBitmap(TSysBitmap* bitmap) {
  if (!Decoder || !Decoder->OutFrame()) return false;
  // A source that asked for threads converts large frames in bands too.
  return FrameToBitmap24(bitmap, Decoder->OutFrame(), Decoder->FrameFormat(), BitmapConvertor,
                         MultiThreaded ? GetProcessorCount() : 1);
}

String TVideoSource2::GetPixelFormatName() {
  const int32_t format = Decoder ? Decoder->FrameFormat() : AV_PIX_FMT_NONE;
  switch (format) {
    case AV_PIX_FMT_NONE:
      return u"None";
    case AV_PIX_FMT_YUV420P:
      return u"YUV420P";
    case AV_PIX_FMT_YUVJ420P:
      return u"YUVJ420P";
    case AV_PIX_FMT_NV12:
      return u"NV12";
    case AV_PIX_FMT_YUV420P10LE:
      return u"YUV420P10LE";
    case AV_PIX_FMT_P010LE:
      return u"YUVP010LE";
    default:
      return u"Unknown #" + IntToStr(format);
  }
}

bool TVideoSource2::IsHardwareDecoded() { return UseHardware; }

// ---- the factory ----

TFrameSource* CreateFFmpegVideoSource(TStream* stream, bool ownsStream, const String& fileName,
                                      const TVideoExtParams& ext) {
  if (!stream) return nullptr;
  int64_t start = 0;
  try {
    start = stream->GetPosition();
  } catch (...) {
    LogSwallowedException(u"Reading the start position of " + fileName, u"a later factory starts at 0");
  }
  TRefPtr<TVideoSource2> source = MakeRef<TVideoSource2>(stream, ownsStream, fileName, ext);
  if (source->Decoder) return source.release();
  source.reset();
  // An owned stream went with the failed source.
  if (PreviousFactory && !ownsStream) {
    try {
      stream->SetPosition(start);
    } catch (...) {
      LogSwallowedException(u"Rewinding " + fileName, u"no other factory tries it");
      return nullptr;
    }
    return PreviousFactory(stream, ownsStream, fileName, ext);
  }
  return nullptr;
}

bool IsFFmpegVideoFile(const String& fileName) {
  if (IndexOfFileExt(fileName, FFmpegVideoExtensions) >= 0) return true;
  return PreviousSupported ? PreviousSupported(fileName) : true;
}

void RegisterFFmpegVideoSource() {
  static std::once_flag once;
  std::call_once(once, [] {
    PreviousFactory = VideoSourceFactory;
    PreviousSupported = VideoSourceSupported;
    VideoSourceFactory = CreateFFmpegVideoSource;
    VideoSourceSupported = IsFFmpegVideoFile;
  });
}

// ---- the analysis pass ----

bool RunStabilizationAnalysis(const String& fileName, const String& transformPath, const String& filterPrefix,
                              int32_t previewWidth, int32_t previewHeight, int32_t firstFrame, int32_t lastFrame,
                              double startTimeMs, const TStabilizationProgress& progress) {
  TVideoExtParams options = DefaultVideoExtParams;
  options.FilterString = AppendEscapedFilterPath(filterPrefix, transformPath);
  TRefPtr<TFrameSource> frames = TRefPtr<TFrameSource>::Adopt(CreateVideoSourceEx(
      new TFileStream(fileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), true, fileName, options));
  if (!frames) return false;
  TVideoSource2* source = dynamic_cast<TVideoSource2*>(frames.get());
  if (!source) throw EInvalidCast("Invalid class typecast");
  TRefPtr<TSysBitmap> preview;
  TFFConvertorCache convertor;
  bool goOn = true;
  int32_t n = lastFrame - firstFrame + 1;
  if (n <= 0 || n > source->Params.FrameCount) n = source->Params.FrameCount;
  int32_t count = 0;
  while (goOn && !source->Decoder->IsEndOfStream() && count <= n) {
    TFrameInfo info;
    if (count == 0) {
      source->DecodeFrame(static_cast<int32_t>(FirstFrameTime));
      if (firstFrame > 0) source->ReadFrameAt(startTimeMs, info);
    } else {
      source->ReadNextFrame(info);
    }
    ++count;
    if (!preview && previewWidth > 0 && previewHeight > 0)
      preview = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(previewWidth, previewHeight, GetPixelFormat(u"R8G8B8")));
    if (progress) {
      if (count % PreviewEveryFrames == 0 && preview && source->Decoder->OutFrame())
        FrameToBitmap24(preview.get(), source->Decoder->OutFrame(), source->Decoder->FrameFormat(), convertor);
      goOn = progress(n > 0 ? static_cast<double>(count) / n : 1.0, preview.get());
    }
  }
  // Closing the filter graph makes the analysis filter finish the file.
  frames.reset();
  return goOn;
}
