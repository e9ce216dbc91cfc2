// The music player of the preview: plays the music and the slide sounds of a
// show in step with it and gives the show engine its clock. A step-loop
// thread (5 ms steps) looks 5 s ahead on the show's time line, makes a play
// item for every sound that starts in that window, has the music loader open
// the items' channels ahead of time and starts and stops the channels when
// the show time reaches them. The show time is the audio output's clock
// minus a base, so the sound card's clock drives the show.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/threads/zqThreads2.h"
#include "media/tqAudioPlayer.h"
#include "engine/tqKivMusicLoader2.h"
#include "engine/tqKivMusicSource2.h"
#include "engine/tqKivThreads.h"

class TKivFileAccessor;
class TKivMusicPlayer;

// Events of the player's queue (2, the opened channel, is the loader's).
enum : uint32_t {
  mpRunClock = 10,
  mpHoldClock = 11,
  mpSetTime = 12,  // a TTimeData
};

// Position and duration in ms; a negative value leaves that value as it is.
class TTimeData : public TRefObject {
 public:
  TTimeData(double position, double duration) : Position(position), Duration(duration) {}
  double Position = 0;
  double Duration = 0;
};

// One scheduled sound. Touched only on the player's thread.
class TPlayItem : public TRefObject {
 public:
  explicit TPlayItem(TKivMusicPlayer* player);

  TKivMusicPlayer* Player = nullptr;  // not owned
  int32_t Id = 0;
  bool Ready = false;
  bool Disposed = false;

  virtual void Dispose(bool force);
  virtual void ChannelReady(TKivChannel* channel) = 0;
  virtual void Update(double showTime, bool running) = 0;

 protected:
  // A forced dispose; the player forgets the item.
  void Cleanup() override;
};

// A slide's sound.
class TPlayComment : public TPlayItem {
 public:
  TPlayComment(TKivMusicPlayer* player, bool stopOnPause);

  TRefPtr<TKivChannel> Channel;
  bool StopOnPause = true;

  // A channel of the sound from offsetMs, due from start to end (show time),
  // requested from the loader.
  void OpenChannel(const String& text, int32_t offsetMs, double start, double end);
  void Dispose(bool force) override;
  void ChannelReady(TKivChannel* channel) override;
  void Update(double showTime, bool running) override;
};

// One run of the main music's play list.
class TPlaySequence : public TPlayItem {
 public:
  TPlaySequence(TKivMusicPlayer* player, TPlayList* playList, bool freeRunning);

  std::vector<TRefPtr<TKivChannel>> Channels;
  TPlayList* PlayList = nullptr;  // the music source's
  int32_t NextEntry = 0;
  bool Started = false;
  bool FreeRunning = false;
  double StartClock = 0;
  double StartTime = 0;  // show time at which the sequence begins
  double Offset = 0;     // sequence time at that moment

  // Opens the entries due in the next 5 s of sequence time; when started,
  // ends the channels that are over and starts those that are due.
  void Preload(double sequenceTime);
  // A channel of the entry from lateness ms in; nothing when the entry is
  // over by then.
  void AddChannel(const TMusicItemInfo& entry, double lateness);
  // A free-running sequence goes on playing unless forced.
  void Dispose(bool force) override;
  void ChannelReady(TKivChannel* channel) override;
  void Update(double showTime, bool running) override;
};

class TKivMusicPlayer : public TKivThread {
 public:
  static constexpr double kLookAheadMs = 5000;
  static constexpr double kNoDuration = 2147483647.0;

  // The output comes from the program's player factory; it is kept only when
  // it reports itself available.
  TKivMusicPlayer(TKivSourceImpl* source, bool ownsSource);
  // The given output (its reference passes to the player; nil: none).
  TKivMusicPlayer(TKivSourceImpl* source, bool ownsSource, TMusicPlayer* output);

  // The loader's thread, then the player's.
  bool Start() override;
  // Both threads end; the items and the output go.
  void Stop() override;
  // One turn: queued events, schedule, item updates, channel starts, clean
  // up; then sleeps StepSleepMs.
  void Step() override;
  uint32_t StepSleepMs = 5;

  // ---- for the caller's thread ----
  // Posts 10 (playing) or 11 when it changes.
  void SetPlaying(bool playing);
  // Moves the show position (position >= 0) and sets the duration
  // (duration >= 0); returns once the player's thread has done so. Before
  // the thread runs, the caller is the player's only thread and it is done
  // at once.
  void Seek(double position, double duration);
  void SetDuration(double duration) { Seek(-2147483647.0, duration); }
  // The show time, at most the duration.
  double CurrentTime();
  // The output's time in ms; without one the program clock.
  double Clock();
  float GetVolume();
  void SetVolume(float volume);
  std::atomic<bool> Ready{false};
  std::atomic<double> RequestedDuration{0};
  bool RequestedPlaying() const { return RequestedPlaying_.load(); }

  // ---- for the items (player's thread) ----
  void RequestChannel(TKivChannel* channel);
  // Hands the reference to the loader, which lets the channel go.
  void ReleaseChannel(TRefPtr<TKivChannel> channel);
  int32_t NextItemId() { return ++NextItemId_; }
  TChannelOperator* Operator() const { return Operator_.get(); }
  void MakeCurrentSequence(TPlaySequence* sequence);
  void MakeCurrentComment(TPlayComment* comment) { CurrentComment_ = comment; }
  void ForgetItem(TPlayItem* item);

  // Makes the items of the sounds that start in the window.
  void Schedule(double from, double to, bool seek);
  // The slide index (counting rounds) playing at t; -1 before the first.
  int32_t SlideAt(double t);
  TSlideMusicInfo* SlideInfoAt(int32_t index, double& t0);

  // ---- state, for tests ----
  const std::vector<TRefPtr<TPlayItem>>& Items() const { return Items_; }
  TPlaySequence* CurrentSequence() const { return CurrentSequence_; }
  TPlayComment* CurrentComment() const { return CurrentComment_; }
  TMusicLoader* Loader() const { return Loader_.get(); }
  TKivMusicSource* MusicSource() const { return MusicSource_.get(); }
  TMusicPlayer* Output() const { return Output_.get(); }
  double Duration() const { return Duration_; }
  double ScheduledUntil() const { return ScheduledUntil_; }
  bool ClockRunning();
  int32_t CurrentSlide() const { return CurrentSlide_; }

 protected:
  void OnQueueEvent(TRefObject* sender, uint32_t eventId, TEventParam param, bool& handled) override;
  void Cleanup() override;

 private:
  void Init(TMusicPlayer* output);
  void SetTimeBase(double position, bool disposeItems);
  void SetClockRunning(bool running);
  void DisposeItems();
  void FreeDisposedItems();
  void StopThreads();
  double ClockLocked();

  TKivSourceImpl* Source_ = nullptr;
  bool OwnsSource_ = false;
  TRefPtr<TKivFileAccessor> Accessor_;
  TRefPtr<TKivMusicSource> MusicSource_;
  TRefPtr<TMusicPlayer> Output_;  // under Lock_ once the threads run
  int32_t NextItemId_ = 0;
  TRefPtr<TMusicLoader> Loader_;
  TRefPtr<TChannelOperator> Operator_;
  std::vector<TRefPtr<TPlayItem>> Items_;
  TPlaySequence* CurrentSequence_ = nullptr;
  TPlayComment* CurrentComment_ = nullptr;
  int32_t CurrentSlide_ = 0;
  std::atomic<bool> RequestedPlaying_{false};
  TRefPtr<TSafeCriticalSection> Lock_;
  bool ClockRunning_ = false;  // changed on the player's thread, under Lock_
  double TimeBase_ = 0;        // under Lock_
  double ScheduledUntil_ = 0;
  double Duration_ = kNoDuration;
};
