#include "host/sound/HostSound.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// ---- process-wide settings ----

std::mutex& SettingsLock() {
  static std::mutex m;
  return m;
}

std::string& DeviceNameSetting() {
  static std::string name = "default";
  return name;
}

std::shared_ptr<TSilentSoundTap>& TapSetting() {
  static std::shared_ptr<TSilentSoundTap> tap;
  return tap;
}

std::atomic<uint64_t> gSilentUnderruns{0};

std::shared_ptr<TSilentSoundTap> CurrentTap() {
  std::lock_guard<std::mutex> lk(SettingsLock());
  return TapSetting();
}

// ALSA writes its complaints (no card, unknown device) to standard error;
// a missing card is an expected state here, reported through IsSilent.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

void QuietAlsaOnce() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(QuietAlsaErrors); });
}

// ---- sinks: where a buffer's thread hands its frames ----

class TSink {
 public:
  virtual ~TSink() = default;
  // Hands the frames over, blocking while the device's queue is full. False
  // when the device failed for good.
  virtual bool Write(const int16_t* data, uint32_t frames) = 0;
  // Frames handed over and not heard yet.
  virtual int64_t Delay() = 0;
  // Discards what is queued.
  virtual void Drop() = 0;
  virtual bool IsSilent() const = 0;
};

// Consumes frames at real-time pace: the queue drains by the clock, and a
// write waits while the queue holds more than the latency.
class TSilentSink final : public TSink {
 public:
  TSilentSink(uint32_t rate, uint16_t channels)
      : Rate_(rate), Channels_(channels), Latency_(std::max<int64_t>(rate / 25, rate / 100 + 1)) {}

  bool Write(const int16_t* data, uint32_t frames) override {
    Clock::time_point now = Clock::now();
    if (!Running_ || Played(now) >= Written_) {
      // A running queue that ran dry is an underrun: the writer came late.
      if (Running_ && Written_ > Base_) gSilentUnderruns.fetch_add(1, std::memory_order_relaxed);
      // Empty queue: the device starts (again) from now.
      Running_ = true;
      Base_ = Written_;
      BaseTime_ = now;
    }
    for (;;) {
      int64_t excess = Written_ + frames - Played(now) - Latency_;
      if (excess <= 0) break;
      int64_t needed = Written_ + frames - Latency_ - Base_;
      auto at = BaseTime_ + std::chrono::nanoseconds((needed * 1000000000LL + Rate_ - 1) / Rate_);
      std::this_thread::sleep_until(at);
      now = Clock::now();
    }
    Written_ += frames;
    if (std::shared_ptr<TSilentSoundTap> tap = CurrentTap(); tap && *tap) (*tap)(data, frames, Channels_);
    return true;
  }

  int64_t Delay() override { return Written_ - Played(Clock::now()); }

  void Drop() override {
    Written_ = Played(Clock::now());
    Running_ = false;
  }

  bool IsSilent() const override { return true; }

 private:
  int64_t Played(Clock::time_point now) const {
    if (!Running_) return Written_;
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - BaseTime_).count();
    int64_t played = Base_ + static_cast<int64_t>(static_cast<double>(ns) * Rate_ / 1e9);
    return std::min(played, Written_);
  }

  const int64_t Rate_;
  const uint16_t Channels_;
  const int64_t Latency_;
  bool Running_ = false;
  int64_t Written_ = 0;
  int64_t Base_ = 0;
  Clock::time_point BaseTime_;
};

class TAlsaSink final : public TSink {
 public:
  // Nil when the device does not open or refuses the format.
  static std::unique_ptr<TSink> Open(const std::string& name, uint32_t rate, uint16_t channels) {
    QuietAlsaOnce();
    snd_pcm_t* pcm = nullptr;
    // Opening without blocking: a device that another program holds must
    // not hang the caller.
    if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
    if (snd_pcm_nonblock(pcm, 0) < 0 ||
        snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1,
                           100000) < 0) {
      snd_pcm_close(pcm);
      return nullptr;
    }
    return std::unique_ptr<TSink>(new TAlsaSink(pcm, channels));
  }

  ~TAlsaSink() override { snd_pcm_close(Pcm_); }

  bool Write(const int16_t* data, uint32_t frames) override {
    int failures = 0;
    while (frames > 0) {
      snd_pcm_sframes_t n = snd_pcm_writei(Pcm_, data, frames);
      if (n < 0) {
        if (n == -EAGAIN) continue;
        if (snd_pcm_recover(Pcm_, static_cast<int>(n), 1) < 0 || ++failures > 8) return false;
        continue;
      }
      data += static_cast<size_t>(n) * Channels_;
      frames -= static_cast<uint32_t>(n);
    }
    return true;
  }

  int64_t Delay() override {
    snd_pcm_sframes_t d = 0;
    if (snd_pcm_delay(Pcm_, &d) < 0) return 0;
    return std::max<int64_t>(d, 0);
  }

  void Drop() override {
    snd_pcm_drop(Pcm_);
    snd_pcm_prepare(Pcm_);
  }

  bool IsSilent() const override { return false; }

 private:
  TAlsaSink(snd_pcm_t* pcm, uint16_t channels) : Pcm_(pcm), Channels_(channels) {}

  snd_pcm_t* Pcm_;
  const uint16_t Channels_;
};

bool AlsaDeviceOpens(const std::string& name) {
  QuietAlsaOnce();
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
  snd_pcm_close(pcm);
  return true;
}

// Gain as a 16.16 factor.
int32_t GainQ16(int32_t level) {
  return static_cast<int32_t>(std::lround(SoundLevelToGain(level) * 65536.0));
}

// ---- the secondary buffer ----

class TSoundBuffer final : public IDirectSoundBuffer {
 public:
  TSoundBuffer(IDirectSound* device, const WAVEFORMATEX& format, uint32_t bytes, std::unique_ptr<TSink> sink)
      : Device_(device),
        Format_(format),
        Bytes_(bytes),
        Align_(format.nBlockAlign),
        Ring_(bytes, 0),
        Sink_(std::move(sink)),
        Silent_(Sink_->IsSilent()) {
    Device_->AddRef();
  }

  uint32_t AddRef() override { return ++Refs_; }
  uint32_t Release() override {
    uint32_t left = --Refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) override {
    std::lock_guard<std::mutex> lk(State_);
    int64_t played = PlayedFrames(Clock::now());
    if (playCursor) *playCursor = OffsetOf(played);
    if (writeCursor) *writeCursor = OffsetOf(Taken_);
    return DS_OK;
  }

  HRESULT GetStatus(uint32_t* status) override {
    if (!status) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lk(State_);
    *status = Playing_ ? (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING) : 0;
    return DS_OK;
  }

  HRESULT GetVolume(int32_t* volume) override {
    if (!volume) return DSERR_INVALIDPARAM;
    *volume = Volume_.load();
    return DS_OK;
  }

  HRESULT SetVolume(int32_t volume) override {
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    Volume_.store(volume);
    return DS_OK;
  }

  HRESULT Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1, void** region2,
               uint32_t* bytes2, uint32_t flags) override {
    if (!region1 || !bytes1) return DSERR_INVALIDPARAM;
    if (flags & DSBLOCK_FROMWRITECURSOR) {
      std::lock_guard<std::mutex> lk(State_);
      offset = OffsetOf(Taken_);
    }
    if (flags & DSBLOCK_ENTIREBUFFER) bytes = Bytes_;
    if (offset >= Bytes_ || bytes == 0 || bytes > Bytes_) return DSERR_INVALIDPARAM;
    uint32_t first = std::min(bytes, Bytes_ - offset);
    if (first < bytes && (!region2 || !bytes2)) return DSERR_INVALIDPARAM;
    {
      std::unique_lock<std::mutex> lk(Gate_);
      if (UserLocked_) return DSERR_INVALIDCALL;
      GateFree_.wait(lk, [&] { return !ThreadCopying_; });
      UserLocked_ = true;
    }
    *region1 = Ring_.data() + offset;
    *bytes1 = first;
    if (region2) *region2 = first < bytes ? Ring_.data() : nullptr;
    if (bytes2) *bytes2 = bytes - first;
    return DS_OK;
  }

  HRESULT Unlock(void* region1, uint32_t, void*, uint32_t) override {
    uint8_t* p = static_cast<uint8_t*>(region1);
    if (!p || p < Ring_.data() || p >= Ring_.data() + Bytes_) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lk(Gate_);
    if (!UserLocked_) return DSERR_INVALIDCALL;
    UserLocked_ = false;
    GateFree_.notify_all();
    return DS_OK;
  }

  HRESULT Play(uint32_t, uint32_t, uint32_t flags) override {
    if (!(flags & DSBPLAY_LOOPING)) return DSERR_INVALIDCALL;
    std::lock_guard<std::mutex> lk(State_);
    if (Playing_) return DS_OK;
    if (!Thread_.joinable()) {
      try {
        Thread_ = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        return DSERR_OUTOFMEMORY;
      }
    }
    Playing_ = true;
    Changed_.notify_all();
    return DS_OK;
  }

  HRESULT Stop() override {
    std::unique_lock<std::mutex> lk(State_);
    if (!Playing_) return DS_OK;
    Playing_ = false;
    Changed_.notify_all();
    // The thread finishes the block it is handing over, then drops the
    // device's queue and parks the cursors where the sound stopped.
    Changed_.wait(lk, [&] { return Idle_; });
    return DS_OK;
  }

  HRESULT Restore() override { return DS_OK; }

  bool IsSilent() override { return Silent_.load(); }

 private:
  ~TSoundBuffer() override {
    {
      std::lock_guard<std::mutex> lk(State_);
      Quit_ = true;
      Changed_.notify_all();
    }
    if (Thread_.joinable()) Thread_.join();
    Sink_.reset();
    Device_->Release();
  }

  uint32_t OffsetOf(int64_t frames) const {
    return static_cast<uint32_t>((frames * Align_) % static_cast<int64_t>(Bytes_));
  }

  // Under State_: frames heard since creation. Between two samples of the
  // device's delay the position moves on by the clock, but never past what
  // was handed over and never backwards.
  int64_t PlayedFrames(Clock::time_point now) {
    if (Playing_ && SampleValid_) {
      int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - SampleTime_).count();
      int64_t p = SampleTaken_ - SampleDelay_ +
                  static_cast<int64_t>(static_cast<double>(ns) * Format_.nSamplesPerSec / 1e9);
      p = std::min(p, SampleTaken_);
      LastPlayed_ = std::max(LastPlayed_, p);
    }
    return LastPlayed_;
  }

  void CopyBlock(int64_t fromFrame, uint32_t frames, std::vector<int16_t>& block) {
    {
      std::unique_lock<std::mutex> lk(Gate_);
      GateFree_.wait(lk, [&] { return !UserLocked_; });
      ThreadCopying_ = true;
    }
    uint8_t* out = reinterpret_cast<uint8_t*>(block.data());
    uint32_t want = frames * Align_;
    uint32_t at = OffsetOf(fromFrame);
    while (want > 0) {
      uint32_t n = std::min(want, Bytes_ - at);
      std::memcpy(out, Ring_.data() + at, n);
      out += n;
      want -= n;
      at = 0;
    }
    {
      std::lock_guard<std::mutex> lk(Gate_);
      ThreadCopying_ = false;
      GateFree_.notify_all();
    }
  }

  static void ApplyGain(std::vector<int16_t>& block, int32_t gain) {
    if (gain >= 65536) return;
    for (int16_t& s : block) s = static_cast<int16_t>((static_cast<int32_t>(s) * gain + 32768) >> 16);
  }

  // The buffer's thread: while playing, hands the ring's bytes from the
  // write cursor on to the device, one block of 10 ms at a time.
  void Run() {
    const uint32_t frames = std::max<uint32_t>(Format_.nSamplesPerSec / 100, 1);
    std::vector<int16_t> block(static_cast<size_t>(frames) * Format_.nChannels);
    for (;;) {
      int64_t from;
      {
        std::unique_lock<std::mutex> lk(State_);
        Changed_.wait(lk, [&] { return Quit_ || Playing_; });
        if (Quit_) break;
        Idle_ = false;
        from = Taken_;
      }
      CopyBlock(from, frames, block);
      ApplyGain(block, GainQ16(Volume_.load()));
      if (!Sink_->Write(block.data(), frames)) {
        // The card went away: go on silently so that the cursors keep moving.
        Sink_ = std::make_unique<TSilentSink>(Format_.nSamplesPerSec, Format_.nChannels);
        Silent_.store(true);
        Sink_->Write(block.data(), frames);
      }
      int64_t delay = Sink_->Delay();
      std::lock_guard<std::mutex> lk(State_);
      Taken_ = from + frames;
      SampleTaken_ = Taken_;
      SampleDelay_ = std::min<int64_t>(delay, Taken_);
      SampleTime_ = Clock::now();
      SampleValid_ = true;
      if (!Playing_ || Quit_) {
        // Stopped: what the device had not played yet is dropped and will be
        // taken from the ring again when playing resumes.
        int64_t played = std::max(PlayedFrames(SampleTime_), Taken_ - SampleDelay_);
        Sink_->Drop();
        Taken_ = played;
        LastPlayed_ = played;
        SampleValid_ = false;
        Idle_ = true;
        Changed_.notify_all();
      }
    }
    std::lock_guard<std::mutex> lk(State_);
    Idle_ = true;
    Changed_.notify_all();
  }

  std::atomic<uint32_t> Refs_{1};
  IDirectSound* Device_;
  const WAVEFORMATEX Format_;
  const uint32_t Bytes_;
  const uint32_t Align_;
  std::vector<uint8_t> Ring_;

  // The ring's bytes belong either to the holder of Lock or to the thread
  // copying a block out, never to both.
  std::mutex Gate_;
  std::condition_variable GateFree_;
  bool UserLocked_ = false;
  bool ThreadCopying_ = false;

  std::mutex State_;
  std::condition_variable Changed_;
  bool Playing_ = false;
  bool Quit_ = false;
  bool Idle_ = true;
  int64_t Taken_ = 0;  // frames handed to the device (the write cursor)
  int64_t SampleTaken_ = 0;
  int64_t SampleDelay_ = 0;
  Clock::time_point SampleTime_;
  bool SampleValid_ = false;
  int64_t LastPlayed_ = 0;

  std::atomic<int32_t> Volume_{DSBVOLUME_MAX};
  std::unique_ptr<TSink> Sink_;  // used by the thread once it runs
  std::atomic<bool> Silent_;
  std::thread Thread_;
};

// ---- the device ----

class TSoundDevice final : public IDirectSound {
 public:
  TSoundDevice(std::string name, bool silent) : Name_(std::move(name)), Silent_(silent) {}

  uint32_t AddRef() override { return ++Refs_; }
  uint32_t Release() override {
    uint32_t left = --Refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT SetCooperativeLevel(void*, uint32_t level) override {
    return level >= DSSCL_NORMAL && level <= 3 ? DS_OK : DSERR_INVALIDPARAM;
  }

  HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, void* outer) override {
    if (!buffer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer) return DSERR_NOAGGREGATION;
    if (!desc || desc->dwSize != sizeof(DSBUFFERDESC) || !desc->lpwfxFormat) return DSERR_INVALIDPARAM;
    const WAVEFORMATEX& f = *desc->lpwfxFormat;
    if (f.wFormatTag != WAVE_FORMAT_PCM || f.wBitsPerSample != 16 || f.nChannels < 1 || f.nChannels > 2 ||
        f.nSamplesPerSec < 1000 || f.nSamplesPerSec > 384000 || f.nBlockAlign != f.nChannels * 2)
      return DSERR_BADFORMAT;
    if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX ||
        desc->dwBufferBytes % f.nBlockAlign != 0)
      return DSERR_INVALIDPARAM;
    try {
      std::unique_ptr<TSink> sink;
      if (!Silent_) sink = TAlsaSink::Open(Name_, f.nSamplesPerSec, f.nChannels);
      // A device that opened for the probe may still refuse a second stream
      // or the rate: that buffer plays silently.
      if (!sink) sink = std::make_unique<TSilentSink>(f.nSamplesPerSec, f.nChannels);
      *buffer = new TSoundBuffer(this, f, desc->dwBufferBytes, std::move(sink));
    } catch (const std::bad_alloc&) {
      return DSERR_OUTOFMEMORY;
    }
    return DS_OK;
  }

  bool IsSilent() override { return Silent_; }
  std::string DeviceName() override { return Silent_ ? kSilentSoundDevice : Name_; }

 private:
  ~TSoundDevice() override = default;

  std::atomic<uint32_t> Refs_{1};
  const std::string Name_;
  const bool Silent_;
};

}  // namespace

HRESULT DirectSoundCreate8(const void* device, IDirectSound** ds, void* outer) {
  if (!ds) return DSERR_INVALIDPARAM;
  *ds = nullptr;
  if (device) return DSERR_INVALIDPARAM;
  if (outer) return DSERR_NOAGGREGATION;
  std::string name = GetSoundDeviceName();
  bool silent = name.empty() || name == kSilentSoundDevice || !AlsaDeviceOpens(name);
  try {
    *ds = new TSoundDevice(name, silent);
  } catch (const std::bad_alloc&) {
    return DSERR_OUTOFMEMORY;
  }
  return DS_OK;
}

HRESULT DirectSoundCreate(const void* device, IDirectSound** ds, void* outer) {
  return DirectSoundCreate8(device, ds, outer);
}

void SetSoundDeviceName(const std::string& name) {
  std::lock_guard<std::mutex> lk(SettingsLock());
  DeviceNameSetting() = name;
}

std::string GetSoundDeviceName() {
  std::lock_guard<std::mutex> lk(SettingsLock());
  return DeviceNameSetting();
}

uint64_t SilentSoundUnderruns() { return gSilentUnderruns.load(std::memory_order_relaxed); }

void SetSilentSoundTap(TSilentSoundTap tap) {
  std::shared_ptr<TSilentSoundTap> p;
  if (tap) p = std::make_shared<TSilentSoundTap>(std::move(tap));
  std::lock_guard<std::mutex> lk(SettingsLock());
  TapSetting() = std::move(p);
}

double SoundLevelToGain(int32_t level) {
  if (level >= DSBVOLUME_MAX) return 1.0;
  level = std::max(level, DSBVOLUME_MIN);
  return std::pow(10.0, level / 2000.0);
}
