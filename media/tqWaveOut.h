// Sound output: the abstract wave output with its looping output buffers, the
// program-wide output, and the channel that plays one audio source on a
// buffer from a thread of its own (filling, play and pause, volume, the
// played time, and a short fade-out at the end).
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "core/threads/tqMonitors.h"
#include "core/threads/zqThreads2.h"
#include "media/tqAudioSource.h"

class TWaveOutBuf;

class TWaveOut : public TRefObject {
 public:
  // The output format: 44,100 Hz in the standard mix format (16-bit signed
  // stereo).
  virtual void GetDefaultFormat(TAudioFormat& Format);
  // A new looping buffer of BufferBytes bytes (the caller owns it), or nil.
  virtual TWaveOutBuf* CreateBuffer(const TAudioFormat& Format, int32_t BufferBytes) = 0;
};

// The program-wide output, made on first use by the sound device's unit
// (CreateSystemWaveOut); nil means there is no sound output. The result is
// not a new reference: callers that keep it take their own.
TWaveOut* GetWaveOut();
// Installs an output (taking over the caller's reference) and frees the
// previous one; nil removes the output. No output is made on first use
// after this.
void SetWaveOut(TWaveOut* WaveOut);

// The fill callback: writes up to Count bytes into Buffer (BufferHigh its
// highest valid index) and answers how many it supplied.
using TWaveFillProc = std::function<int32_t(uint8_t* Buffer, int32_t BufferHigh, int32_t Count)>;

class TWaveOutBuf : public TRefObject {
 public:
  // Takes a reference on the output.
  TWaveOutBuf(TWaveOut* WaveOut, const TAudioFormat& Format, int32_t BufferBytes);

  TRefPtr<TWaveOut> WaveOut;
  TAudioFormat Format;
  int32_t BufferBytes = 0;
  int32_t BytesPerFrame = 0;
  TWaveFillProc FillProc;

  virtual float GetVolume() = 0;
  virtual void SetVolume(float Volume) = 0;
  // Fills the free part of the buffer; false when there is no fill
  // procedure or it supplied nothing.
  virtual bool Refill() = 0;
  virtual void Play() = 0;
  virtual void Stop() = 0;
  // Bytes played since the start, growing across the buffer's wraps.
  virtual int64_t GetPlayPosition() = 0;
  // The play position at which the sound will have faded out.
  virtual int64_t GetStopPosition(int32_t FadeMs);

 protected:
  void Cleanup() override;
};

// Plays one source on the output. Its thread keeps a two-second buffer
// filled, follows play and pause requests and the volume, samples the play
// position, and fades out and ends after Finish.
class TWaveOutChannel : public TActiveMonitor {
 public:
  // Takes over the caller's reference of Source. With an output the source
  // is converted to Format and a buffer of two seconds is made; when there
  // is a buffer the thread starts. Without either the channel plays nothing.
  TWaveOutChannel(TWaveOut* WaveOut, const TAudioFormat& Format, TAudioSource* Source);

  TWaveOut* WaveOutRef = nullptr;  // not owned
  TAudioFormat ChannelFormat;
  TRefPtr<TAudioSource> ChannelSource;  // freed by the thread when it ends
  int64_t ChannelBufferBytes = 0;
  TRefPtr<TWaveOutBuf> OutBuf;  // freed by the thread when it ends
  bool Started = false;
  bool Ready = false;
  bool Playing = false;
  TRefPtr<TEvent> WakeEvent;
  float ChannelVolume = 1.0f;
  int64_t PlayedBytes = 0;
  uint32_t SampleTime = 0;
  bool SampleValid = false;
  int32_t StopFadeMs = 0;

  void SetPlaying(bool Play);
  bool IsPlaying();
  void SetVolume(float Volume);
  // Milliseconds played, moving on smoothly between the thread's samples.
  uint32_t GetPlayTimeMs();
  // Returns when the thread has reached its first wait, when it was told to
  // stop, or at once when it never started.
  void WaitUntilReady();
  // The thread fades out over FadeMs, stops and ends.
  void Finish(int32_t FadeMs);
  void Terminate() override;

 protected:
  void Cleanup() override;

 private:
  void Execute();
  int32_t Fill(uint8_t* Buffer, int32_t BufferHigh, int32_t Count);
  void ApplyVolume(float Volume);
};

// The hidden window that the sound device's cooperative level is set on.
// The 3D layer makes it; DirectSound wants one, ALSA needs none, so without
// a factory the device gets no window.
class IDumbWindow : public TRefObject {
 public:
  // Creates the window when it does not exist yet and places it, hidden.
  virtual void SetBounds(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) = 0;
  // The native handle; nil until the window exists.
  virtual void* Handle() = 0;
};
using TDumbWindowFactory = IDumbWindow* (*)();
// Installed by the 3D layer at start; nil until then.
extern TDumbWindowFactory DumbWindowFactory;
// The handle of the output's hidden window, made once through the factory
// (placed at -16, -16 with right and bottom at 12); nil without a factory.
void* GetSoundWindowHandle();
