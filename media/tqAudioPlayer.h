// The music player of the show engine: the abstract player and channel the
// engine programs against, and their implementation on the wave output. A
// player has a music clock steered by the sound device, a master volume and
// channels; a channel plays one file or composite audio description from a
// given time and can pause, resume, seek and change its volume.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "core/threads/zqThreads2.h"
#include "media/tqAudioSource.h"
#include "media/tqCompositeAudioSource.h"
#include "media/tqWaveOut.h"

class TChannel;

class TMusicPlayer : public TRefObject {
 public:
  float MasterVolume = 1.0f;
  // Opens music files when set (the show's file accessor); nil by default.
  std::function<TStream*(const String& Name)> FileOpener;

  virtual bool IsAvailable() = 0;
  virtual void SetVolume(float Volume);
  // Milliseconds of the music clock.
  virtual double GetTime() = 0;
  // A new channel (the caller owns it), paused at StartMs; nil when there
  // is no sound.
  virtual TChannel* CreateChannel(const String& Name, int32_t StartMs) = 0;

  // FileOpener when set, else the program's streams by name; nil when the
  // file does not open. The caller owns the stream.
  TStream* OpenStream(const String& Name);
};

class TChannel : public TRefObject {
 public:
  virtual TMusicPlayer* GetPlayer() = 0;
  virtual String GetFileName() = 0;
  virtual float GetVolume() = 0;
  virtual void SetVolume(float Volume) = 0;
  virtual int32_t GetDuration() = 0;
  virtual int32_t GetTime() = 0;
  virtual void Seek(int32_t Ms) = 0;
  virtual bool Play() = 0;
  virtual bool Pause(int32_t FadeMs) = 0;
  virtual bool IsPlaying() = 0;
};

class TAudioChannel;

class TAudioPlayer : public TMusicPlayer {
 public:
  // The program-wide output; SampleRate above 0 replaces its rate.
  explicit TAudioPlayer(int32_t SampleRate = 0);

  TRefPtr<TWaveOut> PlayerWaveOut;  // nil without sound
  TAudioFormat PlayerFormat;
  std::vector<TAudioChannel*> ChannelList;  // live channels, not owned
  TRefPtr<TCriticalSection> ChannelLock;
  TRefPtr<TWaveOutChannel> ClockChannel;  // the silent clock channel
  int32_t ClockState = 0;                 // 0 not started, 1 started, 2 synchronised, -1 no output
  int64_t ClockStart = 0;
  double ClockOffset = 0;
  double ClockSyncDelta = 0;
  double ClockLast = 0;

  bool IsAvailable() override { return PlayerWaveOut != nullptr; }
  void SetVolume(float Volume) override;
  double GetTime() override;
  TChannel* CreateChannel(const String& Name, int32_t StartMs) override;
  // A composite description (nesting through this same routine) or a file
  // opened at StartMs; nil when neither opens.
  virtual TAudioSource* OpenSource(const String& Name, double StartMs);

  int32_t ChannelListCount();

 protected:
  void Cleanup() override;

 private:
  friend class TAudioChannel;
  std::mutex ClockGuard_;  // the clock's fields, read and written by GetTime
};

class TAudioChannel : public TChannel {
 public:
  // Takes a reference on the player, joins its list and opens at StartMs,
  // paused.
  TAudioChannel(TAudioPlayer* Player, const String& Name, int32_t StartMs);

  TAudioPlayer* ChannelPlayer = nullptr;
  String ChannelFile;
  int64_t StartMs = 0;     // where the current wave channel started
  int64_t DurationMs = 0;  // the source's duration, rounded
  TRefPtr<TWaveOutChannel> WaveChannel;
  float Volume = 1.0f;

  TMusicPlayer* GetPlayer() override { return ChannelPlayer; }
  String GetFileName() override { return ChannelFile; }
  float GetVolume() override { return Volume; }
  void SetVolume(float AVolume) override;
  int32_t GetDuration() override { return static_cast<int32_t>(DurationMs); }
  int32_t GetTime() override;
  void Seek(int32_t Ms) override;
  bool Play() override;
  bool Pause(int32_t FadeMs) override;
  bool IsPlaying() override;

  // The wave channel's volume: Volume x the player's master volume.
  void ApplyVolume();

 protected:
  void Cleanup() override;

 private:
  void OpenAt(int64_t T);
  bool CloseWave(int32_t FadeMs);
};

// The clock channel's source: reports every byte asked for as delivered and
// leaves the buffer untouched (the wave buffer's fill area starts zeroed and
// nothing else writes it), so it plays silence for ever.
class TDumbSource : public TAudioSource {
 public:
  explicit TDumbSource(const TAudioFormat& Format) : TAudioSource(Format, 0, 0) {}
  int32_t ReadData(void*, int32_t, int32_t Count) override { return Count; }
};

// A mixer over a composite audio description, from PositionMs, at the
// rate; its items open through Opener. Nil when the text is no description,
// does not load, or ends at or before PositionMs.
TCompositeAudioSource* CreateCompositeSource(const String& Text, double PositionMs, int32_t SampleRate,
                                             TCompositeAudioSource::TOpenHook Opener);

using TMusicPlayerFactoryFunc = TMusicPlayer* (*)();
// A TAudioPlayer at the output's default rate (the caller owns it).
TMusicPlayer* CreateAudioPlayer();
// The program-wide player factory: CreateAudioPlayer from the start.
extern TMusicPlayerFactoryFunc MusicPlayerFactory;
