#include "media/tqVideoSource.h"

#include <cmath>
#include <limits>
#include <vector>

#include "core/containers/tqHashUtils.h"
#include "core/io/winFileAPI.h"
#include "core/io/zqFileStream.h"
#include "core/io/zqFileUtilsEx.h"
#include "core/text/tqUnicode.h"
#include "core/threads/zqThreads2.h"
#include "core/time/zqDateTime.h"
#include "core/log/tqLog.h"

const TVideoParams DefaultVideoParams{};
const TVideoExtParams DefaultVideoExtParams{};

TVideoSourceFactoryFunc VideoSourceFactory = nullptr;
TVideoSourceSupportedFunc VideoSourceSupported = nullptr;

// ---- TVideoParams ----

double TVideoParams::DurationMs() const {
  if (!(FrameRate > 0)) return 0;
  return static_cast<double>(static_cast<int64_t>(FrameCount) * 1000) / FrameRate;
}

int64_t TVideoParams::DurationMsRounded() const {
  if (!(FrameRate > 0)) return 0;
  const double ms = (FrameCount / FrameRate) * 1000.0;
  if (!std::isfinite(ms)) return 0;
  return static_cast<int64_t>(std::nearbyint(ms));
}

// ---- TVideoSource ----

TSize TYUVImage::PlanePicture(int32_t, const TSysBitmap*) const { return TSize{}; }
void TYUVImage::PlaneEdgesWritten(int32_t) {}

bool TVideoSource::ReadFrameAt(double, TFrameInfo&) { return false; }

double TVideoSource::GetRangeFraction(double startMs, double endMs, double timeMs) {
  const double d = endMs - startMs;
  const double t = timeMs - startMs;
  if (d > 0 && t > 0 && d >= t) return t / d;
  return 0;
}

String TVideoSource::GetPixelFormatName() { return u"PF_BGRA8"; }

bool TVideoSource::IsHardwareDecoded() { return false; }

// ---- TFrameSource ----

TList* TFrameSource::GetOwnedObjects() {
  if (!OwnedObjects) OwnedObjects = MakeRef<TList>();
  return OwnedObjects.get();
}

void TFrameSource::Cleanup() {
  if (OwnedObjects) {
    // The list holds its items without owning them (TList has no owning
    // mode): they go by hand before the list.
    OwnedObjects->FreeItemsDetached();
    OwnedObjects.reset();
  }
  TVideoSource::Cleanup();
}

int64_t TFrameSource::TimeToFrame(double timeMs) {
  const double f = std::trunc(timeMs * Params.FrameRate * 0.001);
  if (!std::isfinite(f)) return 0;
  if (f >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (f <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}

double TFrameSource::GetFrameTime(int32_t index, bool& isLast) {
  if (!(Params.FrameRate > 0)) return 0;
  if (FrameDuration == 0) FrameDuration = 1000.0 / Params.FrameRate;
  const double t = index * FrameDuration;
  // The duration is a whole number of frames; compared within half a frame,
  // since frame times and duration are rounded differently and the last
  // frame's end can fall an ulp short of the duration.
  isLast = t + 1.5 * FrameDuration >= GetDurationMs();
  return t;
}

bool TFrameSource::ReadFrame(int32_t index, TFrameInfo& info) {
  info.Index = index;
  if (Params.FrameRate > 0) {
    info.Time = GetFrameTime(index, info.IsLast);
    bool ignored = false;
    info.NextTime = GetFrameTime(index + 1, ignored);
  } else {
    info.Time = 0;
    info.NextTime = 0;
    info.IsLast = true;
  }
  return DecodeFrame(index);
}

bool TFrameSource::ReadFrameAt(double timeMs, TFrameInfo& info) {
  CurrentIndex = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(TimeToFrame(timeMs))));
  return ReadNextFrame(info);
}

bool TFrameSource::ReadNextFrame(TFrameInfo& info) {
  const int32_t index = CurrentIndex;
  CurrentIndex = static_cast<int32_t>(static_cast<uint32_t>(index) + 1u);
  return ReadFrame(index, info);
}

// ---- the factory chain ----

namespace {

// The file's parameters cache: key -> slot. Entries are never removed; a
// changed file gets a new key through its new write time.
struct TVideoParamsCache {
  TIntHashList Keys;
  std::vector<TVideoParams> Slots;
  int32_t SlotCount = 0;
  TRefPtr<TSafeCriticalSection> Lock = MakeRef<TSafeCriticalSection>();
  TVideoParamsCache() { Keys.Init(); }
};

TVideoParamsCache& Cache() {
  static TVideoParamsCache cache;
  return cache;
}

struct TCacheLock {
  TCacheLock() { Cache().Lock->Enter(); }
  ~TCacheLock() { Cache().Lock->Leave(); }
};

std::string KeyOf(const String& fileName, const TFileParams& file) {
  return UnicodeToUtf8(fileName + u":" +
                       SystemTimeToText(file.LastWrite, u"DD.MM.YYYY", ttHours | ttMinutes | ttSeconds));
}

}  // namespace

std::string VideoParamsCacheKey(const String& fileName) {
  TFileParams file;
  if (!QueryFileParams(fileName, file)) file = TFileParams();
  return KeyOf(fileName, file);
}

void AddVideoParamsToCache(const std::string& key, const TVideoParams& params) {
  TVideoParamsCache& c = Cache();
  TCacheLock lock;
  if (c.Keys.IndexOf(key) >= 0) return;
  if (c.SlotCount >= static_cast<int32_t>(c.Slots.size())) c.Slots.resize(c.Slots.empty() ? 16 : c.Slots.size() * 2);
  c.Keys.SetValue(key, c.SlotCount);
  c.Slots[static_cast<size_t>(c.SlotCount)] = params;
  ++c.SlotCount;
}

bool FindVideoParamsInCache(const std::string& key, TVideoParams& params) {
  TVideoParamsCache& c = Cache();
  TCacheLock lock;
  const int32_t slot = c.Keys.GetValue(key, -1);
  if (slot < 0 || slot >= c.SlotCount) return false;
  params = c.Slots[static_cast<size_t>(slot)];
  return true;
}

TFrameSource* CreateVideoSourceEx(TStream* stream, bool ownsStream, const String& fileName,
                                  const TVideoExtParams& ext) {
  if (!VideoSourceFactory) return nullptr;
  if (VideoSourceSupported && !VideoSourceSupported(fileName)) {
    // A stream handed over goes with the refusal.
    if (ownsStream) TRefObject::Free(stream);
    return nullptr;
  }
  TFrameSource* source = VideoSourceFactory(stream, ownsStream, fileName, ext);
  if (source && !ext.ParamsOnly) {
    TFileParams file;
    if (!QueryFileParams(fileName, file)) file = TFileParams();
    AddVideoParamsToCache(KeyOf(fileName, file), source->Params);
  }
  return source;
}

TFrameSource* CreateVideoSource(TStream* stream, bool ownsStream, const String& fileName) {
  return CreateVideoSourceEx(stream, ownsStream, fileName, DefaultVideoExtParams);
}

void GetVideoFileParams(TVideoParams& params, const String& fileName) {
  params = DefaultVideoParams;
  TFileParams file;
  if (!QueryFileParams(fileName, file)) return;
  const std::string key = KeyOf(fileName, file);
  if (FindVideoParamsInCache(key, params)) return;
  bool unreadable = false;
  const auto open = [&fileName, &unreadable](const TVideoExtParams& ext) -> TFrameSource* {
    TStream* stream = nullptr;
    try {
      stream = new TFileStream(fileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    } catch (...) {
      LogSwallowedException(u"Opening " + fileName, u"its video parameters are the defaults");
      unreadable = true;
      return nullptr;
    }
    return CreateVideoSourceEx(stream, true, fileName, ext);
  };
  TVideoExtParams probe = DefaultVideoExtParams;
  probe.ParamsOnly = true;
  TRefPtr<TFrameSource> source = TRefPtr<TFrameSource>::Adopt(open(probe));
  // The first frame shown, not the first decoded, says whether a stream is
  // interlaced (and so whether its rate counts fields): an interlaced
  // stream, and one whose first packet gives no frame on its own, is opened
  // once more as a source that is read would open it.
  if ((!source && !unreadable) || (source && source->Params.Interlaced))
    source = TRefPtr<TFrameSource>::Adopt(open(DefaultVideoExtParams));
  if (!source) return;
  AddVideoParamsToCache(key, source->Params);
  params = source->Params;
}
