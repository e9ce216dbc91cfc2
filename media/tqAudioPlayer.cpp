/*
 * Plays music through the wave output and keeps a clock that follows the sound device. A channel
 * has the player open its name, first as a composite description and then as a stream, and feeds
 * the source to a wave channel. Pausing and seeking close that wave channel with a fade and open
 * another at the wanted time. ChannelLock guards the channel list, the volumes and the swap of
 * wave channels, while the clock has a mutex of its own.
 */
#include "media/tqAudioPlayer.h"

#include <algorithm>
#include <cmath>

#include "core/io/zqFileStream.h"
#include "core/time/zqClock.h"
#include "media/tqCompositeAudio.h"

namespace {

// The device is read for the first time after this long.
constexpr double kFirstSyncMs = 2000;
// Readings further apart than this take the device's time afresh.
constexpr double kResyncMs = 1000;
// A drift this large pulls the clock one millisecond per reading.
constexpr double kPullMs = 10;
// In milliseconds, about 11.6 days; GetTime moves this much from the elapsed time into
// ClockOffset, which leaves their sum unchanged.
constexpr int64_t kClockRebase = 1000000000;

constexpr int32_t kCloseFadeMs = 30;

}  // namespace

TMusicPlayerFactoryFunc MusicPlayerFactory = CreateAudioPlayer;

TMusicPlayer* CreateAudioPlayer() { return new TAudioPlayer(0); }

// ---- TMusicPlayer ----

void TMusicPlayer::SetVolume(float Volume) { MasterVolume = Volume; }

TStream* TMusicPlayer::OpenStream(const String& Name) {
  // An opener that returns nil is final: the name is not tried with OpenStreamByName.
  if (FileOpener) return FileOpener(Name);
  return OpenStreamByName(Name);
}

// ---- composite descriptions ----

TCompositeAudioSource* CreateCompositeSource(const String& Text, double PositionMs, int32_t SampleRate,
                                             TCompositeAudioSource::TOpenHook Opener) {
  if (!IsCompositeText(Text)) return nullptr;
  TRefPtr<TCompositeParams> params = MakeRef<TCompositeParams>();
  // Written as a negation so that a NaN position is refused too.
  if (!params->LoadFromText(Text) || !(PositionMs < params->Duration)) return nullptr;
  TRefPtr<TCompositeAudioSource> mixer = MakeRef<TCompositeAudioSource>(params->Duration, PositionMs, SampleRate);
  mixer->OpenHook = std::move(Opener);
  std::vector<TFloatPoint> points;
  for (int32_t i = 0; i < params->GetCount(); ++i) {
    TCompositeItem* item = params->GetItem(i);
    TSourceItem* added = mixer->AddItem(item->FileName, static_cast<uint32_t>(item->TimeLine),
                                        static_cast<uint32_t>(item->BeginTime), static_cast<uint32_t>(item->Duration));
    // An item that ended before the position is not added (reversed or not).
    if (!added) continue;
    if (item->Reverse) added->AddFilter(ReverseFilterKind, String());
    for (int32_t e = 0; e < item->Volumes->GetCount(); ++e) {
      points.clear();
      item->Volumes->GetItem(e)->GetPoints(points, 1000);
      if (!points.empty())
        added->AddVolumeList(points.data(), static_cast<int32_t>(points.size()) - 1,
                             static_cast<int32_t>(points.size()));
    }
  }
  return mixer.release();
}

// ---- TAudioPlayer ----

TAudioPlayer::TAudioPlayer(int32_t SampleRate) : ChannelLock(MakeRef<TCriticalSection>()) {
  PlayerWaveOut = TRefPtr<TWaveOut>::Share(GetWaveOut());
  if (PlayerWaveOut) {
    PlayerWaveOut->GetDefaultFormat(PlayerFormat);
    if (SampleRate > 0) PlayerFormat.SampleRate = SampleRate;
  }
  MasterVolume = 1.0f;
}

// The clock channel is finished before the output it plays on is let go.
void TAudioPlayer::Cleanup() {
  if (ClockChannel) {
    ClockChannel->Finish(1);
    ClockChannel.reset();
  }
  PlayerWaveOut.reset();
  ChannelLock.reset();
  TMusicPlayer::Cleanup();
}

int32_t TAudioPlayer::ChannelListCount() {
  TScopedLock<TCriticalSection> lock(*ChannelLock);
  return static_cast<int32_t>(ChannelList.size());
}

void TAudioPlayer::SetVolume(float Volume) {
  // Channels replace their wave channels on other threads: the volumes and
  // the wave channels are read and swapped under the list's lock.
  TScopedLock<TCriticalSection> lock(*ChannelLock);
  if (Volume == MasterVolume) return;
  MasterVolume = Volume;
  // ApplyVolume takes ChannelLock again, so the lock must be re-entrant on one thread.
  for (TAudioChannel* c : ChannelList) c->ApplyVolume();
}

TChannel* TAudioPlayer::CreateChannel(const String& Name, int32_t StartMs) {
  if (!IsAvailable()) return nullptr;
  // A file that does not open still gives a channel: its Play answers false and its GetTime stays
  // at StartMs.
  return new TAudioChannel(this, Name, StartMs);
}

TAudioSource* TAudioPlayer::OpenSource(const String& Name, double StartMs) {
  // The mixer keeps the player alive: its items may open while a finished
  // channel still fades out.
  TRefPtr<TAudioPlayer> self = TRefPtr<TAudioPlayer>::Share(this);
  TAudioSource* composite = CreateCompositeSource(
      Name, StartMs, PlayerFormat.SampleRate,
      [self](const String& fileName, double positionMs) { return self->OpenSource(fileName, positionMs); });
  if (composite) return composite;
  TStream* stream = OpenStream(Name);
  if (!stream) return nullptr;
  return OpenAudioSource(stream, Name, true, StartMs);
}

// The first call starts the clock. Up to 2000 ms it is plain system time; then the distance to the
// device's play time is stored in ClockSyncDelta, and later drift from it is corrected in small
// steps.
double TAudioPlayer::GetTime() {
  std::lock_guard<std::mutex> guard(ClockGuard_);
  if (ClockState == 0 && !ClockChannel) {
    // Set first, so without a usable output later calls go straight to the system clock and do not
    // try again.
    ClockState = -1;
    if (PlayerWaveOut) {
      ClockChannel = MakeRef<TWaveOutChannel>(PlayerWaveOut.get(), PlayerFormat, new TDumbSource(PlayerFormat));
      if (ClockChannel->Started) {
        ClockChannel->WaitUntilReady();
        ClockChannel->SetPlaying(true);
        ClockState = 1;
      } else {
        // A channel without a thread never advances: the system clock
        // alone is better than a clock pulled towards a standing device.
        ClockChannel.reset();
      }
    }
    // Taken after the wait for the device, which therefore does not count as elapsed time.
    ClockStart = GetClockMs();
  }
  double elapsed = static_cast<double>(GetClockMs() - ClockStart);
  if (!ClockChannel) return elapsed;
  if (ClockState == 1) {
    if (elapsed > kFirstSyncMs) {
      ClockSyncDelta = ClockChannel->GetPlayTimeMs() - elapsed;
      ClockLast = elapsed;
      ClockState = 2;
    }
    return elapsed;
  }
  if (elapsed > kClockRebase) {
    ClockStart += kClockRebase;
    ClockOffset += kClockRebase;
    elapsed -= kClockRebase;
  }
  const double t = elapsed + ClockOffset;
  // After a long gap the drift is accepted as the new distance instead of being worked off; the
  // returned time does not jump.
  if (t >= ClockLast + kResyncMs) {
    ClockSyncDelta = ClockChannel->GetPlayTimeMs() - t;
    ClockLast = t;
  } else {
    // The device's time on this clock's scale. With a delta of -51, a play time of 2437 gives
    // 2488; against t = 2500 that is 12 ms behind, so ClockOffset drops by 1 and the next reading
    // is pulled back.
    const double d = ClockChannel->GetPlayTimeMs() - ClockSyncDelta;
    if (std::fabs(t - d) >= kPullMs) ClockOffset += d < t ? -1 : 1;
  }
  // A pull backwards can put t below the last answer; repeating that answer keeps the clock from
  // running back.
  if (t < ClockLast) return ClockLast;
  ClockLast = t;
  return t;
}

// ---- TAudioChannel ----

TAudioChannel::TAudioChannel(TAudioPlayer* Player, const String& Name, int32_t AStartMs)
    : ChannelPlayer(Player), ChannelFile(Name) {
  TRefObject::AddRef(ChannelPlayer);
  {
    TScopedLock<TCriticalSection> lock(*ChannelPlayer->ChannelLock);
    // Listed before opening: a master volume change meanwhile finds no wave channel, and OpenAt
    // applies the current volume at its end.
    ChannelPlayer->ChannelList.push_back(this);
  }
  OpenAt(AStartMs);
  if (WaveChannel) WaveChannel->WaitUntilReady();
}

// The channel leaves the list first, so the player's SetVolume no longer reaches it. The player is
// released last, because CloseWave needs its lock.
void TAudioChannel::Cleanup() {
  {
    TScopedLock<TCriticalSection> lock(*ChannelPlayer->ChannelLock);
    auto& list = ChannelPlayer->ChannelList;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  CloseWave(kCloseFadeMs);
  TRefObject::Release(std::exchange(ChannelPlayer, nullptr));
  TChannel::Cleanup();
}

bool TAudioChannel::CloseWave(int32_t FadeMs) {
  TRefPtr<TWaveOutChannel> wave;
  {
    TScopedLock<TCriticalSection> lock(*ChannelPlayer->ChannelLock);
    // Only the pointer is taken under the lock; the fade is started outside it, so other channels
    // are not held up.
    wave = std::move(WaveChannel);
  }
  if (!wave) return false;
  bool wasPlaying = wave->IsPlaying();
  wave->Finish(FadeMs);
  return wasPlaying;
}

void TAudioChannel::OpenAt(int64_t T) {
  CloseWave(kCloseFadeMs);
  // Set before the source is opened, so GetTime answers T even when opening fails.
  StartMs = T;
  TAudioSource* source = ChannelPlayer->OpenSource(ChannelFile, static_cast<double>(T));
  if (!source) return;
  // Read before the source is handed to the wave channel; it is not touched afterwards.
  const double duration = source->DurationMs;
  TRefPtr<TWaveOutChannel> wave =
      MakeRef<TWaveOutChannel>(ChannelPlayer->PlayerWaveOut.get(), ChannelPlayer->PlayerFormat, source);
  // The swap and the volume share one lock, so no volume change can slip in between and miss the
  // new wave channel.
  TScopedLock<TCriticalSection> lock(*ChannelPlayer->ChannelLock);
  WaveChannel = std::move(wave);
  ApplyVolume();
  DurationMs = std::llround(duration);
}

void TAudioChannel::ApplyVolume() {
  TScopedLock<TCriticalSection> lock(*ChannelPlayer->ChannelLock);
  // Without a wave channel the volume is just remembered until OpenAt applies it.
  if (WaveChannel) WaveChannel->SetVolume(Volume * ChannelPlayer->MasterVolume);
}

void TAudioChannel::SetVolume(float AVolume) {
  TScopedLock<TCriticalSection> lock(*ChannelPlayer->ChannelLock);
  if (AVolume == Volume) return;
  Volume = AVolume;
  ApplyVolume();
}

bool TAudioChannel::IsPlaying() { return WaveChannel && WaveChannel->IsPlaying(); }

int32_t TAudioChannel::GetTime() {
  if (!WaveChannel) return static_cast<int32_t>(StartMs);
  // The play time counts from the wave channel's own start: opened at 60000 and played for 1500
  // ms, the channel is at 61500.
  return static_cast<int32_t>(StartMs + WaveChannel->GetPlayTimeMs());
}

bool TAudioChannel::Play() {
  if (!WaveChannel || WaveChannel->IsPlaying()) return false;
  WaveChannel->WaitUntilReady();
  WaveChannel->SetPlaying(true);
  return true;
}

bool TAudioChannel::Pause(int32_t FadeMs) {
  if (!IsPlaying()) return false;
  // Read before closing, since without a wave channel GetTime falls back to StartMs.
  const int32_t t = GetTime();
  CloseWave(FadeMs);
  // Reopening at t leaves a paused wave channel ready for Play. At or past the end just the time
  // is kept, and Play answers false until a Seek opens the file again.
  if (t < DurationMs)
    OpenAt(t);
  else
    StartMs = t;
  return true;
}

void TAudioChannel::Seek(int32_t Ms) {
  // Asked before OpenAt, which replaces the playing wave channel with a paused one.
  const bool wasPlaying = IsPlaying();
  OpenAt(Ms);
  if (wasPlaying) Play();
}
