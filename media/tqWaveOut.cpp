#include "media/tqWaveOut.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "media/tqDSWaveOut.h"

namespace {

struct TWaveOutSlot {
  std::mutex Lock;
  TRefPtr<TWaveOut> Output;
  bool Decided = false;  // made on first use, or set
};

// Left alive at exit on purpose: channels' threads may still hold buffers
// of the output while static objects go.
TWaveOutSlot& Slot() {
  static TWaveOutSlot* slot = new TWaveOutSlot;
  return *slot;
}

// A play position is never waited for longer than the fade plus this.
constexpr uint32_t kStopWaitSlackMs = 1000;
// The channel's thread looks at the play position at least this often (ms):
// a tenth of the two-second buffer, so that refills never run late.
constexpr uint32_t kRefillCheckMs = 100;
// The mixing rate of an output that names none: the CD rate that the
// sources and the mixer are made for.
constexpr int32_t kDefaultOutputRate = 44100;

}  // namespace

// ---- TWaveOut ----

void TWaveOut::GetDefaultFormat(TAudioFormat& Format) { Format = MakeMixFormat(kDefaultOutputRate); }

TWaveOut* GetWaveOut() {
  TWaveOutSlot& s = Slot();
  std::lock_guard<std::mutex> lk(s.Lock);
  if (!s.Decided) {
    s.Decided = true;
    s.Output = TRefPtr<TWaveOut>::Adopt(CreateSystemWaveOut());
  }
  return s.Output.get();
}

void SetWaveOut(TWaveOut* WaveOut) {
  TWaveOutSlot& s = Slot();
  // The old output goes outside the lock: its clean-up may take a while.
  TRefPtr<TWaveOut> old;
  {
    std::lock_guard<std::mutex> lk(s.Lock);
    if (s.Output.get() != WaveOut) {
      old = std::move(s.Output);
      s.Output = TRefPtr<TWaveOut>::Adopt(WaveOut);
    }
    s.Decided = true;
  }
}

// ---- TWaveOutBuf ----

TWaveOutBuf::TWaveOutBuf(TWaveOut* AWaveOut, const TAudioFormat& AFormat, int32_t ABufferBytes)
    : WaveOut(TRefPtr<TWaveOut>::Share(AWaveOut)),
      Format(AFormat),
      BufferBytes(ABufferBytes),
      BytesPerFrame(GetBytesPerFrame(AFormat)) {}

void TWaveOutBuf::Cleanup() {
  WaveOut.reset();
  TRefObject::Cleanup();
}

int64_t TWaveOutBuf::GetStopPosition(int32_t) { return GetPlayPosition(); }

// ---- TWaveOutChannel ----

TWaveOutChannel::TWaveOutChannel(TWaveOut* WaveOut, const TAudioFormat& Format, TAudioSource* Source)
    : WakeEvent(MakeRef<TEvent>()) {
  if (!WaveOut) {
    // The source was handed over: without an output it goes at once.
    TRefObject::Free(Source);
    return;
  }
  WaveOutRef = WaveOut;
  ChannelFormat = Format;
  ChannelSource = TRefPtr<TAudioSource>::Adopt(Source ? ConvertAudioSource(Source, Format) : nullptr);
  ChannelBufferBytes = int64_t{Format.SampleRate} * 2 * Format.Channels.Count * Format.BitsPerSample / 8;
  if (ChannelBufferBytes > 0 && ChannelBufferBytes <= INT32_MAX)
    OutBuf = TRefPtr<TWaveOutBuf>::Adopt(WaveOut->CreateBuffer(Format, static_cast<int32_t>(ChannelBufferBytes)));
  if (!OutBuf) return;
  Started = Start([this] { Execute(); });
  if (!Started) OutBuf.reset();
}

void TWaveOutChannel::Cleanup() {
  // What the thread did not free because it never ran.
  ChannelSource.reset();
  OutBuf.reset();
  WakeEvent.reset();
  TActiveMonitor::Cleanup();
}

void TWaveOutChannel::Terminate() {
  TMonitorLock guard(*this);
  TActiveMonitor::Terminate();
  WakeEvent->SetEvent();
}

void TWaveOutChannel::SetPlaying(bool Play) {
  TMonitorLock guard(*this);
  if (Play == Playing) return;
  Playing = Play;
  WakeEvent->SetEvent();
}

bool TWaveOutChannel::IsPlaying() {
  TMonitorLock guard(*this);
  return Playing;
}

void TWaveOutChannel::SetVolume(float Volume) {
  TMonitorLock guard(*this);
  ChannelVolume = Volume;
}

uint32_t TWaveOutChannel::GetPlayTimeMs() {
  int64_t played;
  uint32_t at;
  bool valid;
  {
    TMonitorLock guard(*this);
    played = PlayedBytes;
    at = SampleTime;
    valid = SampleValid;
  }
  const int64_t bitsPerSecond =
      int64_t{ChannelFormat.Channels.Count} * ChannelFormat.BitsPerSample * ChannelFormat.SampleRate;
  uint32_t t = bitsPerSecond > 0 ? static_cast<uint32_t>(played * 8000 / bitsPerSecond) : 0;
  if (valid) t += GetMsSinceStart() - at;
  return t;
}

void TWaveOutChannel::WaitUntilReady() {
  if (!Started) return;
  TMonitorLock guard(*this);
  while (!Ready && !Terminated()) Wait();
}

void TWaveOutChannel::Finish(int32_t FadeMs) {
  TMonitorLock guard(*this);
  StopFadeMs = FadeMs;
  Playing = false;
  Terminate();
}

int32_t TWaveOutChannel::Fill(uint8_t* Buffer, int32_t BufferHigh, int32_t Count) {
  int32_t done = 0;
  if (ChannelSource) {
    while (done < Count) {
      int32_t n = ChannelSource->Read(Buffer + done, BufferHigh - done, Count - done);
      if (n <= 0) break;
      done += n;
    }
  }
  // A source that ended (or has nothing now) is padded with silence.
  if (done < Count) std::memset(Buffer + done, 0, static_cast<size_t>(Count - done));
  return Count;
}

void TWaveOutChannel::ApplyVolume(float Volume) {
  Volume = std::max(Volume, 0.00001f);
  if (OutBuf->GetVolume() != Volume) OutBuf->SetVolume(Volume);
}

void TWaveOutChannel::Execute() {
  OutBuf->FillProc = [this](uint8_t* b, int32_t high, int32_t count) { return Fill(b, high, count); };
  float volume;
  {
    TMonitorLock guard(*this);
    volume = ChannelVolume;
  }
  ApplyVolume(volume);
  OutBuf->Refill();
  while (!Terminated()) {
    {
      TMonitorLock guard(*this);
      Ready = true;
      while (!Terminated() && !Playing) Wait();
    }
    if (Terminated()) break;
    OutBuf->Play();
    for (;;) {
      {
        TMonitorLock guard(*this);
        if (Terminated() || !Playing) break;
      }
      OutBuf->Refill();
      int64_t pos = OutBuf->GetPlayPosition();
      uint32_t t = GetMsSinceStart();
      bool volumeChanged;
      {
        TMonitorLock guard(*this);
        volumeChanged = ChannelVolume != volume;
        volume = ChannelVolume;
        PlayedBytes = pos;
        SampleTime = t;
        SampleValid = true;
        WakeEvent->ResetEvent();
      }
      if (volumeChanged) ApplyVolume(volume);
      WakeEvent->WaitFor(kRefillCheckMs);
    }
    int32_t fadeMs;
    {
      TMonitorLock guard(*this);
      fadeMs = StopFadeMs;
    }
    int64_t end = OutBuf->GetStopPosition(fadeMs);
    // Bounded: a device whose cursor stands still must not keep the thread.
    const uint32_t started = GetMsSinceStart();
    const uint32_t limit = static_cast<uint32_t>(std::max(fadeMs, 0)) + kStopWaitSlackMs;
    while (OutBuf->GetPlayPosition() < end && GetMsSinceStart() - started < limit) SysSleep(10);
    OutBuf->Stop();
    // A paused channel reports where the sound stopped, not the last sample
    // taken while playing (up to 100 ms older).
    int64_t stoppedAt = OutBuf->GetPlayPosition();
    TMonitorLock guard(*this);
    PlayedBytes = stoppedAt;
    SampleValid = false;
  }
  ChannelSource.reset();
  OutBuf.reset();
}

// ---- the hidden window ----

TDumbWindowFactory DumbWindowFactory = nullptr;

void* GetSoundWindowHandle() {
  static std::mutex lock;
  static IDumbWindow* window = nullptr;  // kept for the program's life
  std::lock_guard<std::mutex> lk(lock);
  if (!window && DumbWindowFactory) {
    window = DumbWindowFactory();
    if (window) window->SetBounds(-16, -16, 12, 12);
  }
  return window ? window->Handle() : nullptr;
}
