/*
 * One step drains the queue, lays new items up to the look-ahead edge, updates them, starts the
 * streams they queued and frees the disposed ones. An item asks for its channel by a post to the
 * loader; the opened channel returns as a queue event and is matched to the item by Id. Comments
 * and synced sequences follow the show time, while a free-running sequence follows the raw clock
 * and survives seeks. Lock_ guards the clock base and the output against callers on other threads;
 * the item list has no lock and belongs to the player's thread while that runs.
 */
#include "engine/tqKivMusicPlayer2.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "core/time/zqClock.h"
#include "content/tqKivFileAccessor2.h"

namespace {

String Num(double v) { return Utf8ToUnicode(std::to_string(static_cast<int64_t>(std::llround(v)))); }

// Reports a part of a step that took more than 1 ms.
void ReportSlow(const char16_t* what, int64_t started) {
  const int64_t ms = GetClockMs() - started;
  if (ms > 1) EngineTrace(what + Num(static_cast<double>(ms)));
}

// The channel is handed back: a playing one is stopped, one not yet started
// is cancelled so that the loader does not open it.
void EndChannel(TKivMusicPlayer* player, TRefPtr<TKivChannel> channel) {
  // An empty reference is accepted, so a comment disposed twice hands its channel back once.
  if (!channel) return;
  // If the loader has opened the channel by now, the -1 matches no item in OnQueueEvent, since
  // item ids count up from 1, and the channel goes back for release.
  if (channel->Playing)
    channel->Stop();
  else
    channel->Id.store(-1);
  player->ReleaseChannel(std::move(channel));
}

}  // namespace

// ---- TPlayItem ----

TPlayItem::TPlayItem(TKivMusicPlayer* player) : Player(player), Id(player ? player->NextItemId() : 0) {}

// Only marks the item; it stays in the player's list until FreeDisposedItems, so a loop over the
// items can go on.
void TPlayItem::Dispose(bool) { Disposed = true; }

void TPlayItem::Cleanup() {
  // Forced, because a plain dispose would leave a free-running sequence holding its channels.
  Dispose(true);
  // The player's current pointers hold no reference and would dangle if they still named this
  // item.
  if (Player) Player->ForgetItem(this);
  TRefObject::Cleanup();
}

// ---- TPlayComment ----

TPlayComment::TPlayComment(TKivMusicPlayer* player, bool stopOnPause) : TPlayItem(player), StopOnPause(stopOnPause) {}

void TPlayComment::OpenChannel(const String& text, int32_t offsetMs, double start, double end) {
  Channel = MakeRef<TKivChannel>(Player->Operator());
  // The opened channel finds its way back to this item by this id.
  Channel->Id.store(Id);
  Channel->FileName = text;
  Channel->Offset = offsetMs;
  Channel->StartTime = start;
  Channel->EndTime.store(end);
  // Posted last: the loader's thread may read the fields as soon as the event is queued.
  Player->RequestChannel(Channel.get());
}

void TPlayComment::Dispose(bool force) {
  TPlayItem::Dispose(force);
  EndChannel(Player, std::move(Channel));
  Channel.reset();
}

void TPlayComment::ChannelReady(TKivChannel* channel) {
  // Set here on the player's thread, when the event arrives, so the update code reads the flag
  // without a lock.
  if (channel) channel->Ready = true;
  Ready = true;
}

void TPlayComment::Update(double showTime, bool running) {
  if (Disposed || !Ready || !Channel) return;
  // The end is read anew each time because the loader may have shortened it. The item goes 10 ms
  // early: with an end of 8000 it is disposed at 7990. Testing this before the start keeps a sound
  // whose time has passed from starting.
  if (showTime >= Channel->EndTime.load() - 10) {
    Dispose(false);
    return;
  }
  if (Channel->Playing) {
    // A held comment keeps its channel, so the branch below can start it again once the clock
    // runs.
    if (!running && StopOnPause) Channel->Stop();
  } else if (running && showTime >= Channel->StartTime) {
    // This only queues the stream; StartPending at the end of the step makes it sound.
    Channel->Start();
    Player->MakeCurrentComment(this);
  }
}

// ---- TPlaySequence ----

TPlaySequence::TPlaySequence(TKivMusicPlayer* player, TPlayList* playList, bool freeRunning)
    : TPlayItem(player), PlayList(playList), FreeRunning(freeRunning) {
  // With no entries no channel will ever arrive to set Ready, and the player would wait for this
  // item.
  Ready = !PlayList || PlayList->Count == 0;
}

void TPlaySequence::AddChannel(const TMusicItemInfo& entry, double lateness) {
  // Lateness is how far into the entry the sequence already is, 0 for one still to come.
  if (lateness > entry.Duration) return;
  auto channel = MakeRef<TKivChannel>(Player->Operator());
  channel->Id.store(Id);
  channel->FileName = entry.FileName;
  // An entry at 10000 lasting 30000 with Offset 0 and a lateness of 2500 is opened 2500 into the
  // file, starts at 12500 and still ends at 40000. The clamp keeps the conversion to int32_t
  // within range.
  channel->Offset = static_cast<int32_t>(std::clamp(std::trunc(entry.Offset + lateness), 0.0, 2147483647.0));
  channel->StartTime = entry.Start + lateness;
  channel->EndTime.store(entry.Start + entry.Duration);
  Channels.push_back(channel);
  Player->RequestChannel(channel.get());
}

// Works in sequence time, which Update derives from the show time or from the raw clock.
void TPlaySequence::Preload(double tau) {
  if (Disposed) return;
  int32_t last = INT32_MAX;
  if (!PlayList || PlayList->Count == 0) {
    // An empty list that does not repeat is finished at once; an empty repeating one stays, idle.
    if (!PlayList || !PlayList->Repeat) Dispose(true);
    return;
  }
  if (PlayList->Repeat) {
    // Entries of no length would repeat at the same moment without end.
    if (!(PlayList->TotalLength > 0)) return;
  } else {
    if (tau >= PlayList->TotalLength) {
      // Forced, since a free-running sequence ignores a plain dispose and would never leave the
      // list.
      Dispose(true);
      return;
    }
    last = PlayList->Count;
  }
  // NextEntry only moves forward, so an entry is opened at most once. For a repeating list of 3000
  // and 4000 ms, the entries at 0 and 3000 open at time 0, and the next round's first, at 7000,
  // once the time passes 2000. The scan stops at the first entry beyond the window, so entries
  // must be in order of Start.
  while (NextEntry < last) {
    const TMusicItemInfo entry = PlayList->GetEntry(NextEntry);
    if (!(entry.Start < tau + TKivMusicPlayer::kLookAheadMs)) break;
    // Entries already over, as after a seek into the list, are passed without opening a channel.
    if (entry.Start + entry.Duration > tau) {
      AddChannel(entry, std::max(tau - entry.Start, 0.0));
      EngineTrace(u"Preload " + entry.FileName);
      EngineTrace(u"Preload to time start " + Num(entry.Start));
    }
    ++NextEntry;
  }
  // Before the start, channels are only opened ahead; none is started or ended.
  if (!Started) return;
  const int64_t watch = GetClockMs();
  for (size_t i = 0; i < Channels.size();) {
    TKivChannel* c = Channels[i].get();
    if (tau >= c->EndTime.load()) {
      const int64_t t0 = GetClockMs();
      if (c->Playing) EngineTrace(u"Stop Channel: " + c->FileName + u"   IntTime: " + Num(tau));
      // The reference is moved out before the erase, and the index stays put because the next
      // channel slides into this place.
      TRefPtr<TKivChannel> held = std::move(Channels[i]);
      Channels.erase(Channels.begin() + static_cast<std::ptrdiff_t>(i));
      EndChannel(Player, std::move(held));
      EngineTrace(u"Release Channel Time " + Num(static_cast<double>(GetClockMs() - t0)));
      continue;
    }
    // A channel that opens late is tried again on later steps and starts as soon as it is ready.
    if (c->Ready && !c->Playing && tau >= c->StartTime) {
      c->Start();
      EngineTrace(u"Start Channel: " + c->FileName + u"   IntTime: " + Num(tau));
    }
    ++i;
  }
  ReportSlow(u"|||||||||||||||||||||||||| Watch Synch Time ", watch);
}

void TPlaySequence::Dispose(bool force) {
  // This is what lets free-running music play on through a seek, which disposes items without
  // force.
  if (FreeRunning && !force) return;
  if (!Disposed || !Channels.empty())
    EngineTrace(u"Finally sequence stop " + Num(Started && Player ? Player->Clock() - StartClock : 0));
  TPlayItem::Dispose(force);
  std::vector<TRefPtr<TKivChannel>> channels;
  // The list is emptied first, so a repeated dispose finds no channel to hand back twice.
  channels.swap(Channels);
  for (auto& c : channels) EndChannel(Player, std::move(c));
}

void TPlaySequence::ChannelReady(TKivChannel* channel) {
  if (channel) channel->Ready = true;
  // Judged over all channels held now, so the first of several to open does not make the sequence
  // ready.
  Ready = std::all_of(Channels.begin(), Channels.end(), [](const TRefPtr<TKivChannel>& c) { return c->Ready; });
}

void TPlaySequence::Update(double showTime, bool running) {
  if (Disposed) return;
  if (!Started) {
    if (showTime < StartTime) {
      // Opens what the first 5 s of the sequence need, so that it can start on time.
      Preload(Offset);
      return;
    }
    if (running) {
      Started = true;
      // Free-running time counts from this clock reading, so holding or moving the show clock does
      // not touch it.
      if (FreeRunning) StartClock = Player->Clock();
      EngineTrace(u"Sequence started at abs Time " + Num(showTime));
    }
    Preload(FreeRunning ? Offset : showTime - StartTime + Offset);
    // Taking over force-disposes the sequence before it, which ends the old round's music when a
    // new round begins.
    if ((running || !FreeRunning) && !Disposed) Player->MakeCurrentSequence(this);
    return;
  }
  if (!running && !FreeRunning) {
    for (auto& c : Channels)
      if (c->Playing) c->Stop();
    // Back to the unstarted state, so the next running step resumes from the show time: at 62000,
    // a sequence with StartTime 60000 and Offset 0 continues at 2000.
    Started = false;
    return;
  }
  Preload(FreeRunning ? Player->Clock() - StartClock + Offset : showTime - StartTime + Offset);
}

// ---- TKivMusicPlayer ----

TKivMusicPlayer::TKivMusicPlayer(TKivSourceImpl* source, bool ownsSource)
    : TKivThread(u"MusicPlayer"), Source_(source), OwnsSource_(ownsSource) {
  TMusicPlayer* output = nullptr;
  if (MusicPlayerFactory) {
    try {
      output = MusicPlayerFactory();
    } catch (...) {
      LogSwallowedException(u"Opening the audio output of the preview", u"the preview plays without sound");
    }
  }
  // An unavailable output is dropped here, so the clock falls back to the program clock.
  if (output && !output->IsAvailable()) {
    TRefObject::Free(output);
    output = nullptr;
  }
  Init(output);
}

TKivMusicPlayer::TKivMusicPlayer(TKivSourceImpl* source, bool ownsSource, TMusicPlayer* output)
    : TKivThread(u"MusicPlayer"), Source_(source), OwnsSource_(ownsSource) {
  Init(output);
}

void TKivMusicPlayer::Init(TMusicPlayer* output) {
  Lock_ = MakeRef<TSafeCriticalSection>();
  Output_ = TRefPtr<TMusicPlayer>::Adopt(output);
  // The loader gets a bare pointer to this accessor, so it must exist before the loader and
  // outlive it.
  if (auto* accessor = Source_ ? dynamic_cast<TKivFileAccessor*>(Source_->Accessor()) : nullptr)
    Accessor_ = accessor->Clone();
  else
    Accessor_ = NewDefaultFileAccessor();
  MusicSource_ = MakeRef<TKivMusicSource>(Source_);
  Loader_ = MakeRef<TMusicLoader>(Accessor_.get(), Output_.get(), Queue());
  Operator_ = MakeRef<TChannelOperator>();
  // A music in sync mode is laid round by round by Schedule; a first
  // sequence here would open the same music twice.
  if (!MusicSource_->SyncMode) {
    auto first = MakeRef<TPlaySequence>(this, MusicSource_->PlayList(), true);
    first->StartTime = 0;
    Items_.push_back(first);
    CurrentSequence_ = first.get();
  }
  // Comes last because it already schedules the first 5 s, and the new items need the operator,
  // the loader and the music source.
  SetTimeBase(0, false);
}

void TKivMusicPlayer::StopThreads() {
  // The loader goes first, so it posts no more opened channels while the player's thread is
  // ending.
  if (Loader_) Loader_->Stop();
  TKivThread::Stop();
}

void TKivMusicPlayer::Cleanup() {
  StopThreads();
  std::vector<TRefPtr<TPlayItem>> items;
  // The items go while the loader and the operator still exist, since their cleanup hands channels
  // back and calls ForgetItem. Items_ is already empty by then.
  items.swap(Items_);
  items.clear();
  CurrentSequence_ = nullptr;
  CurrentComment_ = nullptr;
  {
    TScopedLock<TSafeCriticalSection> lock(*Lock_);
    Output_.reset();
  }
  // The loader is released before the accessor it points to, and the operator after the items and
  // queued channels that name it.
  Loader_.reset();
  MusicSource_.reset();
  Accessor_.reset();
  Operator_.reset();
  if (OwnsSource_) TRefObject::Free(Source_);
  Source_ = nullptr;
  TKivThread::Cleanup();
}

bool TKivMusicPlayer::Start() {
  Loader_->Start();
  return TKivThread::Start();
}

void TKivMusicPlayer::Stop() {
  StopThreads();
  std::vector<TRefPtr<TPlayItem>> items;
  items.swap(Items_);
  items.clear();
  CurrentSequence_ = nullptr;
  CurrentComment_ = nullptr;
  TRefPtr<TMusicPlayer> output;
  {
    TScopedLock<TSafeCriticalSection> lock(*Lock_);
    // Only the move is done under the lock, so callers asking for the time do not wait while the
    // output closes.
    output = std::move(Output_);
  }
  if (output) {
    SleepMs(15);
    output.reset();
    SleepMs(15);
  }
}

void TKivMusicPlayer::Step() {
  Queue()->ProcessMessages();
  // Items see at most the last millisecond before the end: with a duration of 10000 the time stops
  // at 9999.
  const double t = std::min(CurrentTime(), Duration_ - 1);
  const bool running = ClockRunning_;  // changed only on this thread
  int64_t t0 = GetClockMs();
  if (running) {
    // Windows join without gap or overlap: at times 1000 and then 1005 the second one runs from
    // 6000 to 6005.
    Schedule(ScheduledUntil_, t + kLookAheadMs, false);
    ScheduledUntil_ = t + kLookAheadMs;
  }
  ReportSlow(u"+++++++++++++++++++ Main Synch Time ", t0);
  t0 = GetClockMs();
  // Updates may dispose items but add none; the disposed ones stay in the
  // list until the end of the step.
  std::vector<TPlayItem*> items;
  items.reserve(Items_.size());
  for (auto& item : Items_) items.push_back(item.get());
  for (TPlayItem* item : items)
    if (!item->Disposed) item->Update(t, running);
  Operator_->StartPending();
  ReportSlow(u"+++++++++++++++++++ Total Synch Time ", t0);
  t0 = GetClockMs();
  // Follows StartPending, which empties the operator's list; that list holds no references to keep
  // channels alive.
  FreeDisposedItems();
  ReportSlow(u"+++++++++++++++++++ Total Free and Pack Time ", t0);
  // A held player is ready once its items have their channels, or when it has no items.
  Ready.store(running || std::all_of(Items_.begin(), Items_.end(), [](const TRefPtr<TPlayItem>& i) { return i->Ready; }));
  if (StepSleepMs) SleepMs(StepSleepMs);
}

void TKivMusicPlayer::FreeDisposedItems() {
  // References are collected here and dropped on return, when Items_ is whole again, because an
  // item's cleanup calls back into the player.
  std::vector<TRefPtr<TPlayItem>> gone;
  for (size_t i = 0; i < Items_.size();) {
    if (Items_[i]->Disposed) {
      ForgetItem(Items_[i].get());
      gone.push_back(std::move(Items_[i]));
      Items_.erase(Items_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void TKivMusicPlayer::ForgetItem(TPlayItem* item) {
  if (item == CurrentComment_) {
    EngineTrace(u"Clear CurComment !!!!!!!!!!!");
    CurrentComment_ = nullptr;
  } else if (dynamic_cast<TPlayComment*>(item)) {
    EngineTrace(u"Dispose noncurrent channel !!!!!!!!!!!");
  }
  if (item == CurrentSequence_) {
    EngineTrace(u"Clear CurSequence");
    CurrentSequence_ = nullptr;
  }
  if (dynamic_cast<TPlaySequence*>(item)) EngineTrace(u"TPlaySequence.Disposed");
}

void TKivMusicPlayer::MakeCurrentSequence(TPlaySequence* sequence) {
  if (CurrentSequence_ == sequence) return;
  TPlaySequence* previous = CurrentSequence_;
  // Switched before the old sequence is disposed; that one stays in the list, marked, until the
  // end of the step.
  CurrentSequence_ = sequence;
  if (previous) previous->Dispose(true);
}

void TKivMusicPlayer::DisposeItems() {
  for (auto& item : Items_) item->Dispose(false);
}

void TKivMusicPlayer::OnQueueEvent(TRefObject*, uint32_t eventId, TEventParam param, bool& handled) {
  handled = true;
  switch (eventId) {
    case mlChannelOpened: {
      auto* container = dynamic_cast<TChannelContainer*>(param);
      if (!container || !container->Channel) return;
      TKivChannel* channel = container->Channel.get();
      EngineTrace(u"Receive Channel: " + channel->FileName);
      const int32_t id = channel->Id.load();
      for (auto& item : Items_)
        if (item->Id == id && !item->Disposed) {
          item->ChannelReady(channel);
          return;
        }
      // Nobody wants it any more: its stream is freed on the loader's thread.
      ReleaseChannel(std::move(container->Channel));
      return;
    }
    case mpRunClock:
      SetClockRunning(true);
      return;
    case mpHoldClock:
      SetClockRunning(false);
      return;
    case mpSetTime: {
      auto* data = dynamic_cast<TTimeData*>(param);
      if (!data) return;
      EngineTrace(u"Set Time " + Num(data->Position));
      if (data->Duration >= 0) {
        // Callers on other threads read the duration through CurrentTime.
        TScopedLock<TSafeCriticalSection> lock(*Lock_);
        Duration_ = data->Duration;
      }
      if (data->Position >= 0) SetTimeBase(data->Position, true);
      return;
    }
    default:
      handled = false;
  }
}

void TKivMusicPlayer::SetTimeBase(double position, bool disposeItems) {
  {
    TScopedLock<TSafeCriticalSection> lock(*Lock_);
    ClockRunning_ = false;
    // While the clock is held the base is the show time itself; while it runs, it is the clock
    // minus the show time.
    TimeBase_ = position;
  }
  // The old items are marked before Schedule adds the new ones, which would otherwise be disposed
  // with them.
  if (disposeItems) DisposeItems();
  ScheduledUntil_ = position + kLookAheadMs;
  Schedule(position, position + kLookAheadMs, true);
}

void TKivMusicPlayer::SetClockRunning(bool running) {
  TScopedLock<TSafeCriticalSection> lock(*Lock_);
  // Without this test a repeated call would turn the base around again and lose the position.
  if (ClockRunning_ == running) return;
  // The same subtraction serves both ways. Held at 2000 with the clock at 10000, the base becomes
  // 8000; holding again at clock 13000 gives 5000, the show time reached.
  TimeBase_ = ClockLocked() - TimeBase_;
  ClockRunning_ = running;
}

bool TKivMusicPlayer::ClockRunning() {
  TScopedLock<TSafeCriticalSection> lock(*Lock_);
  return ClockRunning_;
}

void TKivMusicPlayer::SetPlaying(bool playing) {
  // The exchange compares and stores in one step, so repeated equal requests post one event.
  if (RequestedPlaying_.exchange(playing) == playing) return;
  Queue()->PostEvent(playing ? mpRunClock : mpHoldClock, nullptr);
}

void TKivMusicPlayer::Seek(double position, double duration) {
  // Moving the position holds the clock, so the request must be off too, or the next
  // SetPlaying(true) would see no change and post nothing.
  if (position >= 0) RequestedPlaying_.store(false);
  Ready.store(false);
  if (duration >= 0) RequestedDuration.store(duration);
  TRefPtr<TTimeData> data = MakeRef<TTimeData>(position, duration);
  if (IsRunning() && !IsCurrentThread()) {
    Queue()->SendEvent(mpSetTime, data.get());
  } else {
    // No other thread processes the queue: this one is the player's thread.
    Queue()->PostEvent(mpSetTime, data.release());
    Queue()->ProcessMessages();
  }
}

double TKivMusicPlayer::ClockLocked() {
  // Lock_ must be held by the caller.
  return Output_ ? Output_->GetTime() : static_cast<double>(GetClockMs());
}

double TKivMusicPlayer::Clock() {
  TScopedLock<TSafeCriticalSection> lock(*Lock_);
  return ClockLocked();
}

double TKivMusicPlayer::CurrentTime() {
  TScopedLock<TSafeCriticalSection> lock(*Lock_);
  const double t = ClockRunning_ ? ClockLocked() - TimeBase_ : TimeBase_;
  return std::min(t, Duration_);
}

float TKivMusicPlayer::GetVolume() {
  TScopedLock<TSafeCriticalSection> lock(*Lock_);
  return Output_ ? Output_->MasterVolume : 0.0f;
}

void TKivMusicPlayer::SetVolume(float volume) {
  TScopedLock<TSafeCriticalSection> lock(*Lock_);
  if (Output_) Output_->SetVolume(volume);
}

void TKivMusicPlayer::RequestChannel(TKivChannel* channel) {
  if (!channel || !Loader_) return;
  // The container shares the channel, so it lives until the loader handles the event even if its
  // item is gone.
  Loader_->Queue()->PostEvent(mlOpenChannel, new TChannelContainer(channel));
}

void TKivMusicPlayer::ReleaseChannel(TRefPtr<TKivChannel> channel) {
  if (!channel) return;
  auto* container = new TChannelContainer(channel.get());
  // Dropped before the post, so that this thread does not end up releasing the last reference and
  // closing the sound here.
  channel.reset();
  if (Loader_)
    Loader_->Queue()->PostEvent(mlReleaseChannel, container);
  else
    TRefObject::Free(container);
}

// ---- scheduling ----

int32_t TKivMusicPlayer::SlideAt(double t) {
  // The result counts on through the rounds. With 3 slides of 10000 ms, time 65000 lies in round
  // 2, which starts at index 6; the walk ends at 6, the slide from 60000 to 70000.
  const int32_t n = MusicSource_->SlideCount();
  const double length = MusicSource_->ShowLength();
  if (n <= 0 || !(length > 0) || !std::isfinite(t)) return -1;
  // Whole rounds are skipped by division, so that at most one round of
  // slides is walked, however far the time is from the current slide.
  const double round = std::floor(t / length);
  if (round < 0) return -1;
  // Leaves room for three more rounds of indexes below the int32_t limit; the product is formed in
  // double and cannot wrap.
  if (round * n > INT32_MAX - 3.0 * n) return -1;
  const int32_t roundStart = static_cast<int32_t>(round) * n;
  int32_t i = std::clamp(CurrentSlide_, std::max(roundStart - 1, 0), roundStart + n);
  TKivSlideTime record;
  Source_->GetSlideTime(i, record);
  if (record.Start > t) {
    // The step count ends the walk even when the slide times never reach t.
    for (int32_t steps = 0; record.Start > t && steps <= n + 1; ++steps) {
      if (--i < 0) return -1;
      Source_->GetSlideTime(i, record);
    }
  } else {
    for (int32_t steps = 0; record.End <= t && steps <= n + 1; ++steps) Source_->GetSlideTime(++i, record);
  }
  return i;
}

TSlideMusicInfo* TKivMusicPlayer::SlideInfoAt(int32_t index, double& t0) {
  const int32_t n = MusicSource_->SlideCount();
  t0 = 0;
  if (n <= 0 || index < 0) return nullptr;
  TSlideMusicInfo* info = MusicSource_->SlideInfo(index % n);
  // With 3 slides and a show of 30000 ms, index 7 is slide 1 of round 2: 60000 plus that slide's
  // own start.
  if (info) t0 = static_cast<double>(index / n) * MusicSource_->ShowLength() + info->Time.Start;
  return info;
}

void TKivMusicPlayer::Schedule(double from, double to, bool seek) {
  if (!MusicSource_ || !MusicSource_->Enabled) return;
  const double length = MusicSource_->ShowLength();
  // A show of no length has no rounds to lay music on and no slide times.
  if (!(length > 0) || !std::isfinite(from) || !std::isfinite(to)) return;

  TPlayList* list = MusicSource_->PlayList();
  if (MusicSource_->SyncMode && list && list->Count > 0) {
    // A seek includes the round it lands in; otherwise that round was laid by an earlier window.
    // With rounds of 60000, a window from 59000 to 61000 adds round 1 only. A show that ends gets
    // music for round 0 alone.
    const double firstRound = std::trunc(from / length) + (seek ? 0 : 1);
    const double lastRound = Source_->ShowEnds() != 0 ? 0 : std::trunc(to / length);
    for (double r = std::max(firstRound, 0.0); r <= lastRound; ++r) {
      const double s = r * length;
      auto sequence = MakeRef<TPlaySequence>(this, list, false);
      if (from < s) {
        sequence->StartTime = s;
      } else {
        // Joins a round in progress: a seek to 70000 in rounds of 60000 starts at once, 10000 into
        // the list.
        sequence->Offset = from - s;
        sequence->StartTime = from;
      }
      Items_.push_back(sequence);
    }
  }

  const int32_t n = MusicSource_->SlideCount();
  if (n <= 0) return;
  CurrentSlide_ = std::max(SlideAt(from), 0);
  // A seek looks back one full round, because a sound may outlast its slide and still be due.
  // Otherwise the slide at the window's start is already done.
  const int32_t first = seek ? std::max(CurrentSlide_ - n, 0) : CurrentSlide_ + 1;
  const int32_t last = SlideAt(to);
  for (int32_t i = first; i <= last; ++i) {
    double t0 = 0;
    TSlideMusicInfo* info = SlideInfoAt(i, t0);
    if (!info || info->SoundText.empty()) continue;
    EngineTrace(u"New Comment begin " + info->SoundText);
    double skip = 0;
    if (from > t0) {
      skip = from - t0;
      t0 = from;
    }
    if (!(skip < info->SoundDuration)) continue;
    // A sound of 8000 ms from 2000, after a seek to 5000, skips 3000, starts at 5000 and still
    // ends at 10000.
    const double end = t0 + info->SoundDuration - skip;
    EngineTrace(u"~~~~~~~~~~~~~~~~~~~~~~~New Comment params " + Num(t0) + u" " + Num(skip) + u" " + Num(end));
    auto comment = MakeRef<TPlayComment>(this, true);
    Items_.push_back(comment);
    comment->OpenChannel(info->SoundText, static_cast<int32_t>(std::llround(skip)), t0, end);
  }
}
