// The wave output on the sound device (the DirectSound-shaped stand-in of
// host/sound): a device, and looping secondary buffers that are refilled up
// to one frame before the play cursor, with the play position tracked across
// wraps and a fade-out written into what is still to be played.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/sound/HostSound.h"
#include "media/tqWaveOut.h"

// Drops the one reference a device or buffer of the sound stand-in was made
// with.
struct TSoundRelease {
  template <class T>
  void operator()(T* object) const {
    object->Release();
  }
};
template <class T>
using TSoundPtr = std::unique_ptr<T, TSoundRelease>;

class TDSWaveOut : public TWaveOut {
 public:
  // Opens the default device and sets the cooperative level on the output's
  // hidden window.
  TDSWaveOut();

  TSoundPtr<IDirectSound> Device;

  bool HasDevice() const { return Device != nullptr; }
  TWaveOutBuf* CreateBuffer(const TAudioFormat& Format, int32_t BufferBytes) override;

 protected:
  void Cleanup() override;
};

class TDSWaveOutBuf : public TWaveOutBuf {
 public:
  TDSWaveOutBuf(TDSWaveOut* WaveOut, const TAudioFormat& Format, int32_t BufferBytes);

  WAVEFORMATEX WaveFmt;
  TSoundPtr<IDirectSoundBuffer> DSBuffer;
  bool IsPlaying = false;
  float VolumeCache = -1;
  int32_t WritePos = 0;
  std::vector<uint8_t> Scratch;
  int64_t LastPlayPos = 0;
  int64_t WrapBytes = 0;
  HRESULT LastError = DS_OK;
  String ErrorText;

  // Makes the device buffer; false when the device refuses it.
  bool Init(IDirectSound* Device);

  float GetVolume() override;
  void SetVolume(float Volume) override;
  bool Refill() override;
  void Play() override;
  void Stop() override;
  int64_t GetPlayPosition() override;
  int64_t GetStopPosition(int32_t FadeMs) override;

  // The text of a lock failure.
  static String DSErrorText(HRESULT Error);

 protected:
  void Cleanup() override;

 private:
  // The cursors, with the wrap tracking of the play cursor; false when the
  // device could not tell.
  bool ReadCursors(uint32_t& Play, uint32_t& Write);
  int32_t FreeBytes();
  bool WriteBytes(const uint8_t* Data, int32_t Count);
  bool LockRange(uint32_t Offset, uint32_t Count, void*& P1, uint32_t& N1, void*& P2, uint32_t& N2);
};

// The volume level in hundredths of a decibel for a factor (-600 per
// halving, limited to -10,000..0), and back.
int32_t VolumeToDSLevel(float Volume);
float DSLevelToVolume(int32_t Level);

// The program's output: raises the timer resolution to 1 ms, then a
// TDSWaveOut when it has a device, else nil.
TWaveOut* CreateSystemWaveOut();
