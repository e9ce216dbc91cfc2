// Sound output in the shape of DirectSound, on ALSA.
//
// What the wave output needs of DirectSound: a device object that makes
// secondary buffers, and a looping secondary buffer with a play cursor and a
// write cursor, two-region Lock/Unlock, Play, Stop and a volume in hundredths
// of a decibel. Results are the HRESULT values DirectSound gives.
//
// Underneath, every playing buffer has a thread of its own that takes the
// buffer's bytes from the write cursor on, applies the volume and hands them
// to an ALSA PCM (signed 16-bit little-endian, interleaved). The play cursor
// is the frames handed over minus the device's delay. When no sound card
// opens (or the card fails while playing) the buffer plays on a silent
// device that consumes the data at real-time pace, so that the clocks built
// on the play cursor still advance.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

using HRESULT = int32_t;

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DSERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT DSERR_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
constexpr HRESULT DSERR_PRIOLEVELNEEDED = static_cast<HRESULT>(0x88780046u);
constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
constexpr HRESULT DSERR_BUFFERLOST = static_cast<HRESULT>(0x88780096u);

constexpr uint32_t DSSCL_NORMAL = 1;
constexpr uint32_t DSSCL_PRIORITY = 2;

constexpr uint32_t DSBCAPS_LOCSOFTWARE = 0x8;
constexpr uint32_t DSBCAPS_CTRLVOLUME = 0x80;
constexpr uint32_t DSBCAPS_GLOBALFOCUS = 0x8000;
constexpr uint32_t DSBCAPS_GETCURRENTPOSITION2 = 0x10000;

constexpr uint32_t DSBPLAY_LOOPING = 1;
constexpr uint32_t DSBSTATUS_PLAYING = 1;
constexpr uint32_t DSBSTATUS_LOOPING = 4;
constexpr uint32_t DSBLOCK_FROMWRITECURSOR = 1;
constexpr uint32_t DSBLOCK_ENTIREBUFFER = 2;

constexpr int32_t DSBVOLUME_MIN = -10000;
constexpr int32_t DSBVOLUME_MAX = 0;

constexpr uint16_t WAVE_FORMAT_PCM = 1;

// Buffers hold between these many bytes (DirectSound's limits).
constexpr uint32_t DSBSIZE_MIN = 4;
constexpr uint32_t DSBSIZE_MAX = 0x0FFFFFFF;

struct WAVEFORMATEX {
  uint16_t wFormatTag = 0;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
  uint16_t wBitsPerSample = 0;
  uint16_t cbSize = 0;
};

struct DSBUFFERDESC {
  uint32_t dwSize = 0;  // sizeof(DSBUFFERDESC), 40
  uint32_t dwFlags = 0;
  uint32_t dwBufferBytes = 0;
  uint32_t dwReserved = 0;
  WAVEFORMATEX* lpwfxFormat = nullptr;
  uint8_t guid3DAlgorithm[16] = {};
};

// Reference counting as COM objects do it: the creator holds the first
// reference; Release of the last one destroys the object.
class IDirectSoundBuffer {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  // Byte offsets inside the buffer: the play cursor (what is being heard) and
  // the write cursor (everything before it has gone to the device already).
  virtual HRESULT GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) = 0;
  virtual HRESULT GetStatus(uint32_t* status) = 0;
  // Hundredths of a decibel, DSBVOLUME_MIN..DSBVOLUME_MAX.
  virtual HRESULT GetVolume(int32_t* volume) = 0;
  virtual HRESULT SetVolume(int32_t volume) = 0;
  // Gives the bytes from offset on, as one region or, when the range wraps,
  // as two. The buffer stays locked (its thread cannot take data meanwhile)
  // until Unlock, which the same thread calls.
  virtual HRESULT Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1, void** region2,
                       uint32_t* bytes2, uint32_t flags) = 0;
  virtual HRESULT Unlock(void* region1, uint32_t bytes1, void* region2, uint32_t bytes2) = 0;
  // Only looping playback (DSBPLAY_LOOPING) is provided. Play after Stop goes
  // on where the play cursor stood.
  virtual HRESULT Play(uint32_t reserved, uint32_t priority, uint32_t flags) = 0;
  virtual HRESULT Stop() = 0;
  // Buffers are never lost here: nothing to restore.
  virtual HRESULT Restore() = 0;
  // Not DirectSound's: true when this buffer plays on the silent device.
  virtual bool IsSilent() = 0;

 protected:
  virtual ~IDirectSoundBuffer() = default;
};

class IDirectSound {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  // Any window (also none) and level is accepted: ALSA needs no window.
  virtual HRESULT SetCooperativeLevel(void* window, uint32_t level) = 0;
  // A looping secondary buffer of 16-bit PCM, one or two channels.
  virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, void* outer) = 0;
  // Not DirectSound's: true when no sound card opened and the device is the
  // silent one.
  virtual bool IsSilent() = 0;
  // Not DirectSound's: the ALSA device name in use ("silent" for the silent
  // device).
  virtual std::string DeviceName() = 0;

 protected:
  virtual ~IDirectSound() = default;
};

// The default device (device must be nil: no other device identifiers
// exist here). The device is the ALSA device named by SetSoundDeviceName when
// it opens, else the silent device; so the result is DS_OK unless the
// arguments are wrong.
HRESULT DirectSoundCreate8(const void* device, IDirectSound** ds, void* outer);
HRESULT DirectSoundCreate(const void* device, IDirectSound** ds, void* outer);

// The name given to the stand-in instead of the silent device.
inline constexpr const char* kSilentSoundDevice = "silent";

// The ALSA device that new devices open ("default" at start);
// kSilentSoundDevice chooses the silent device without trying ALSA.
void SetSoundDeviceName(const std::string& name);
std::string GetSoundDeviceName();

// An observer of what the silent device consumes: each block of 16-bit
// samples (after the volume) with its frame and channel counts, on the
// buffer's thread. Empty removes it. Meant for tests.
using TSilentSoundTap = std::function<void(const int16_t* samples, uint32_t frames, uint16_t channels)>;
void SetSilentSoundTap(TSilentSoundTap tap);
// How often the silent device's queue ran dry while playing, since the
// program started: a writer starved by a busy machine. A clock test means
// something only when this stayed unchanged.
uint64_t SilentSoundUnderruns();

// The gain factor of a DirectSound level (hundredths of a decibel).
double SoundLevelToGain(int32_t level);
