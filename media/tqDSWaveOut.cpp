/*
 * Plays sound through a looping device buffer used as a ring. Refill asks FreeBytes how much has
 * been played, has FillProc fill Scratch with that much, and WriteBytes copies it in at WritePos,
 * which then moves on modulo the buffer size. Position reads go through ReadCursors, which turns
 * the device's cursor within the ring into a running byte count. A buffer must pass Init before
 * its other methods use DSBuffer, and the owner has to keep calling Refill while it plays, since
 * the device loops over whatever the ring holds.
 */
#include "media/tqDSWaveOut.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/zqTypes.h"
#include "core/threads/zqThreads2.h"
#include "core/time/zqClock.h"

namespace {

// A write that the device keeps refusing is given up after this many tries
// 10 ms apart, so that a broken device cannot hold the channel's thread.
constexpr int kWriteTries = 300;

}  // namespace

// Device levels are hundredths of a decibel; 600 of them count as one
// halving of the amplitude (6 dB; exactly it is 6.02 dB).
constexpr double kLevelsPerHalving = 600.0;

// Zero and NaN both end at DSBVOLUME_MIN: 1.0 / 0 is infinite, so the level is minus infinity, and
// the negated comparison catches it before lround. Example: 0.5 gives -600, 0.25 gives -1200.
int32_t VolumeToDSLevel(float Volume) {
  float f = std::isnan(Volume) ? 0.0f : std::clamp(Volume, 0.0f, 1.0f);
  double level = -kLevelsPerHalving * std::log2(1.0 / f);  // -infinity for 0
  if (!(level > DSBVOLUME_MIN)) return DSBVOLUME_MIN;
  return std::clamp(static_cast<int32_t>(std::lround(level)), DSBVOLUME_MIN, DSBVOLUME_MAX);
}

// The inverse: -600 gives 2^-1 = 0.5. The lowest level gives exactly 0 instead of a tiny factor,
// so silence survives the round trip.
float DSLevelToVolume(int32_t Level) {
  if (Level >= 0) return 1.0f;
  if (Level > DSBVOLUME_MIN) return static_cast<float>(std::exp2(Level / kLevelsPerHalving));
  return 0.0f;
}

// ---- TDSWaveOut ----

TDSWaveOut::TDSWaveOut() {
  IDirectSound* device = nullptr;
  if (DirectSoundCreate8(nullptr, &device, nullptr) != DS_OK || !device) {
    device = nullptr;
    if (DirectSoundCreate(nullptr, &device, nullptr) != DS_OK) device = nullptr;
  }
  Device.reset(device);
  if (Device) Device->SetCooperativeLevel(GetSoundWindowHandle(), DSSCL_PRIORITY);
}

void TDSWaveOut::Cleanup() {
  Device.reset();
  TWaveOut::Cleanup();
}

// The caller owns the returned reference; when Init fails, the smart pointer drops the half-made
// buffer.
TWaveOutBuf* TDSWaveOut::CreateBuffer(const TAudioFormat& Format, int32_t BufferBytes) {
  if (!Device) return nullptr;
  TRefPtr<TDSWaveOutBuf> b = MakeRef<TDSWaveOutBuf>(this, Format, BufferBytes);
  if (!b->Init(Device.get())) return nullptr;
  return b.release();
}

TWaveOut* CreateSystemWaveOut() {
  BeginTimerResolution(1);
  TRefPtr<TDSWaveOut> w = MakeRef<TDSWaveOut>();
  if (!w->HasDevice()) return nullptr;
  return w.release();
}

// ---- TDSWaveOutBuf ----

TDSWaveOutBuf::TDSWaveOutBuf(TDSWaveOut* AWaveOut, const TAudioFormat& AFormat, int32_t ABufferBytes)
    : TWaveOutBuf(AWaveOut, AFormat, ABufferBytes) {}

bool TDSWaveOutBuf::Init(IDirectSound* Device) {
  if (BufferBytes <= 0 || BytesPerFrame <= 0) return false;
  VolumeCache = -1;
  // As large as the whole ring, because FreeBytes can ask for up to one frame less than that.
  Scratch.assign(static_cast<size_t>(BufferBytes), 0);
  WaveFmt.wFormatTag = WAVE_FORMAT_PCM;
  WaveFmt.nChannels = static_cast<uint16_t>(Format.Channels.Count);
  WaveFmt.nSamplesPerSec = static_cast<uint32_t>(Format.SampleRate);
  WaveFmt.wBitsPerSample = static_cast<uint16_t>(Format.BitsPerSample);
  WaveFmt.nAvgBytesPerSec = static_cast<uint32_t>(Format.Channels.Count * Format.SampleRate * Format.BitsPerSample / 8);
  WaveFmt.nBlockAlign = static_cast<uint16_t>(BytesPerFrame);
  WaveFmt.cbSize = 0;
  DSBUFFERDESC desc;
  desc.dwSize = sizeof(desc);
  // SetVolume needs CTRLVOLUME, and GLOBALFOCUS keeps the buffer audible while another window has
  // the focus.
  desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_LOCSOFTWARE;
  desc.dwBufferBytes = static_cast<uint32_t>(BufferBytes);
  desc.lpwfxFormat = &WaveFmt;
  IDirectSoundBuffer* buffer = nullptr;
  const bool made = Device->CreateSoundBuffer(&desc, &buffer, nullptr) == DS_OK && buffer;
  DSBuffer.reset(buffer);
  return made;
}

void TDSWaveOutBuf::Cleanup() {
  // Stop comes first because it calls through DSBuffer. After a failed Init, IsPlaying is still
  // false, so Stop returns without touching the null pointer.
  Stop();
  DSBuffer.reset();
  TWaveOutBuf::Cleanup();
}

String TDSWaveOutBuf::DSErrorText(HRESULT Error) {
  switch (Error) {
    case DSERR_INVALIDPARAM:
      return u"DSERR_INVALIDPARAM";
    case DSERR_INVALIDCALL:
      return u"DSERR_INVALIDCALL";
    case DSERR_PRIOLEVELNEEDED:
      return u"DSERR_PRIOLEVELNEEDED";
    case DSERR_BUFFERLOST:
      return u"DSERR_BUFFERLOST";
    default:
      return u"Unknown DSERR_ERROR = $" + IntToHex(static_cast<uint32_t>(Error), 8);
  }
}

float TDSWaveOutBuf::GetVolume() {
  // A negative cache means the level is not known yet. A failed query is not cached, so the next
  // call asks the device again.
  if (VolumeCache >= 0) return VolumeCache;
  int32_t level = 0;
  if (DSBuffer->GetVolume(&level) != DS_OK) return 0;
  VolumeCache = DSLevelToVolume(level);
  return VolumeCache;
}

void TDSWaveOutBuf::SetVolume(float Volume) {
  VolumeCache = std::isnan(Volume) ? 0.0f : std::clamp(Volume, 0.0f, 1.0f);
  DSBuffer->SetVolume(VolumeToDSLevel(VolumeCache));
}

bool TDSWaveOutBuf::ReadCursors(uint32_t& Play, uint32_t& Write) {
  if (DSBuffer->GetCurrentPosition(&Play, &Write) != DS_OK) return false;
  // A cursor lower than last time counts as one wrap: in a 1000-byte buffer, going from 900 to 100
  // makes the running position 1100. Two wraps between calls would count as one, so the cursors
  // must be read at least once per pass of the buffer.
  if (Play < LastPlayPos) WrapBytes += BufferBytes;
  LastPlayPos = Play;
  return true;
}

int32_t TDSWaveOutBuf::FreeBytes() {
  uint32_t play = 0, write = 0;
  if (!ReadCursors(play, write)) return 0;
  // One frame always stays between the write position and the play cursor.
  int32_t free = static_cast<int32_t>(play) / BytesPerFrame * BytesPerFrame - WritePos;
  // The free stretch runs over the buffer's end: with play at 40, WritePos at 100 and 400 bytes,
  // -60 becomes 340.
  if (free < 1) free += BufferBytes;
  if (free <= BytesPerFrame) return 0;
  if (free + BytesPerFrame > BufferBytes) free -= BytesPerFrame;
  return free;
}

bool TDSWaveOutBuf::LockRange(uint32_t Offset, uint32_t Count, void*& P1, uint32_t& N1, void*& P2, uint32_t& N2) {
  P1 = P2 = nullptr;
  N1 = N2 = 0;
  HRESULT hr = DSBuffer->Lock(Offset, Count, &P1, &N1, &P2, &N2, 0);
  if (hr == DS_OK) return true;
  LastError = hr;
  ErrorText = DSErrorText(hr);
  return false;
}

bool TDSWaveOutBuf::WriteBytes(const uint8_t* Data, int32_t Count) {
  void* p1;
  void* p2;
  uint32_t n1, n2;
  // The lock hands back two regions when the range crosses the end of the ring. Giving up, after
  // about 3 seconds, leaves WritePos unchanged.
  for (int tries = 0; !LockRange(static_cast<uint32_t>(WritePos), static_cast<uint32_t>(Count), p1, n1, p2, n2);) {
    if (++tries >= kWriteTries) return false;
    SysSleep(10);
  }
  std::memcpy(p1, Data, n1);
  if (n1 < static_cast<uint32_t>(Count) && p2) std::memcpy(p2, Data + n1, std::min<uint32_t>(n2, Count - n1));
  WritePos = (WritePos + Count) % BufferBytes;
  DSBuffer->Unlock(p1, n1, p2, n2);
  return true;
}

// False means that FillProc is missing or has no more data, or that the write was given up; a full
// ring is still true.
bool TDSWaveOutBuf::Refill() {
  if (!FillProc) return false;
  int32_t free = FreeBytes();
  if (free <= 0) return true;
  int32_t n = FillProc(Scratch.data(), free - 1, free);
  if (n <= 0) return false;
  // Only whole frames are written, which keeps WritePos on a frame boundary: 10 bytes of 4-byte
  // frames become 8.
  n = std::min(n, free) / BytesPerFrame * BytesPerFrame;
  if (n <= 0) return true;
  return WriteBytes(Scratch.data(), n);
}

void TDSWaveOutBuf::Play() {
  if (IsPlaying) return;
  HRESULT hr;
  // A lost buffer must be restored before it can play; any other error ends the loop and leaves
  // IsPlaying false.
  while ((hr = DSBuffer->Play(0, 0, DSBPLAY_LOOPING)) == DSERR_BUFFERLOST) {
    DSBuffer->Restore();
    SysSleep(10);
  }
  IsPlaying = hr == DS_OK;
}

void TDSWaveOutBuf::Stop() {
  if (!IsPlaying) return;
  DSBuffer->Stop();
  IsPlaying = false;
}

int64_t TDSWaveOutBuf::GetPlayPosition() {
  uint32_t play = 0, write = 0;
  if (!ReadCursors(play, write)) play = 0;
  return static_cast<int64_t>(play) + WrapBytes;
}

int64_t TDSWaveOutBuf::GetStopPosition(int32_t FadeMs) {
  if (!Refill()) return GetPlayPosition();
  if (FadeMs <= 0) return GetPlayPosition();
  uint32_t play = 0, write = 0;
  if (!ReadCursors(play, write)) return GetPlayPosition();
  const int64_t playPos = static_cast<int64_t>(play) + WrapBytes;
  // What is written but not handed to the device yet runs from the write
  // cursor (on a whole frame) to WritePos.
  int32_t start = (static_cast<int32_t>(write) + BytesPerFrame - 1) / BytesPerFrame * BytesPerFrame;
  if (start >= BufferBytes) start -= BufferBytes;
  int32_t length = WritePos - start;
  // The stretch wraps: from 900 to 100 in a 1000-byte buffer is 200 bytes.
  if (length < 0) length += BufferBytes;
  const int64_t fadeBytes = int64_t{FadeMs} * Format.SampleRate * BytesPerFrame / 1000;
  if (length > 0) {
    void* p1;
    void* p2;
    uint32_t n1, n2;
    if (LockRange(static_cast<uint32_t>(start), static_cast<uint32_t>(length), p1, n1, p2, n2)) {
      // A level from 2^30 down to 0 over the fade, per 16-bit sample;
      // everything after the fade is silence.
      int64_t level = int64_t{1} << 30;
      // This is 2^30 divided by the fade's 16-bit samples: 100 ms of 16-bit stereo at 44100 Hz is
      // 8820 samples, so the step is 121739. The starting level, shifted right by 16, is 16384,
      // which the division by 16384 makes a factor of 1.
      const int64_t step = (int64_t{1} << 31) * 1000 / (int64_t{FadeMs} * Format.SampleRate * BytesPerFrame);
      auto fade = [&](void* region, uint32_t bytes) {
        int16_t* s = static_cast<int16_t*>(region);
        for (uint32_t i = 0; i < bytes / 2; ++i) {
          if (level > 0) {
            s[i] = static_cast<int16_t>((level >> 16) * s[i] / 16384);
            level -= step;
          } else {
            s[i] = 0;
          }
        }
      };
      if (p1) fade(p1, n1);
      // The level carries over from the first region, so the fade runs on smoothly across the
      // wrap.
      if (p2) fade(p2, n2);
      DSBuffer->Unlock(p1, n1, p2, n2);
    }
  }
  return playPos + fadeBytes;
}
