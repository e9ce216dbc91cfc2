// The music loader of the preview: the music player describes each sound it
// wants as a TKivChannel and hands it over; the loader's thread opens it on
// the audio output, trims the channel to the sound's real length and hands
// it back. Sounds are opened and closed only on the loader's thread;
// channels due together start together through a TChannelOperator.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/base/SysObj.h"
#include "core/containers/tqLists.h"
#include "core/io/tqStream.h"
#include "media/tqAudioPlayer.h"
#include "engine/tqKivThreads.h"

class TKivFileAccessor;
class TChannelOperator;

// Events of the loader's queue and of the player's.
enum : uint32_t {
  mlOpenChannel = 1,     // loader: open (a TChannelContainer)
  mlChannelOpened = 2,   // player: opened (a TChannelContainer)
  mlReleaseChannel = 3,  // loader: let go (a TChannelContainer)
};

class TKivChannel : public TRefObject {
 public:
  explicit TKivChannel(TChannelOperator* op) : Operator(op) {}

  TChannelOperator* Operator = nullptr;  // not owned
  // Made and freed on the loader's thread; read by the player only once the
  // channel is ready.
  TRefPtr<TChannel> Stream;
  bool Stopped = false;
  // The owning play item; -1 cancels the channel (the loader then does not
  // open it).
  std::atomic<int32_t> Id{0};
  bool Ready = false;
  bool Playing = false;
  String FileName;
  int32_t Offset = 0;
  double StartTime = 0;
  // Shortened by the loader to the sound's real end; read by the player at
  // every step.
  std::atomic<double> EndTime{0};

  // Ready and not playing: playing, and waits in the operator.
  void Start();
  // Playing: not any more; taken off the operator when it waits there, else
  // its stream is stopped.
  void Stop();

 protected:
  void Cleanup() override;
};

// One channel reference crossing between the two threads.
class TChannelContainer : public TRefObject {
 public:
  explicit TChannelContainer(TKivChannel* channel) : Channel(TRefPtr<TKivChannel>::Share(channel)) {}
  TRefPtr<TKivChannel> Channel;
};

// Channels told to play in the current player step whose streams have not
// started yet (no references held).
class TChannelOperator : public TList {
 public:
  // Plays every waiting stream, then empties the list.
  void StartPending();
};

class TMusicLoader : public TKivThread {
 public:
  // With an output, the output's files are opened through the accessor
  // (OpenStream). Nothing is owned.
  TMusicLoader(TKivFileAccessor* accessor, TMusicPlayer* output, TThreadEventList* playerQueue);

  // "LoadFromDisk:" (exact case) and a path: the path from disk; any other
  // name through the show's files. Nil when nothing opens; the caller owns
  // the stream.
  static TStream* OpenStreamWith(TKivFileAccessor* accessor, const String& name);
  TStream* OpenStream(const String& name) { return OpenStreamWith(Accessor_, name); }

  // Handles the queued events, then sleeps StepSleepMs.
  void Step() override;
  uint32_t StepSleepMs = 10;

 protected:
  void OnQueueEvent(TRefObject* sender, uint32_t eventId, TEventParam param, bool& handled) override;
  void Cleanup() override;

 private:
  void OpenChannel(TKivChannel* channel);

  TMusicPlayer* Output_ = nullptr;
  TThreadEventList* PlayerQueue_ = nullptr;
  TKivFileAccessor* Accessor_ = nullptr;
};
