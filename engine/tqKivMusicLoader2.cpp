/*
 * Opens and frees sound streams on the loader's thread and starts them in groups. The loader
 * answers an open request by posting the channel back to the player's queue. A started channel
 * waits in its operator until StartPending plays all waiting streams in one loop.
 */
#include "engine/tqKivMusicLoader2.h"

#include <string>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "core/time/zqClock.h"
#include "projects/MusicConverterUtils.h"
#include "content/tqKivFileAccessor2.h"

namespace {

String Ms(int64_t start) { return Utf8ToUnicode(std::to_string(GetClockMs() - start)); }

}  // namespace

// ---- TKivChannel ----

void TKivChannel::Start() {
  // Does nothing before the channel is ready or when it is already started, so a channel enters
  // the operator once per start.
  if (!Ready || Playing) return;
  Playing = true;
  if (Operator) Operator->Add(this);
}

void TKivChannel::Stop() {
  if (!Playing) return;
  Playing = false;
  // Still waiting means that this start never reached the stream, so leaving the list is enough
  // and no pause is needed.
  if (Operator && Operator->IndexOf(this) >= 0) {
    Operator->Remove(this);
    return;
  }
  const int64_t t0 = GetClockMs();
  if (Stream) Stream->Pause(0);
  Stopped = true;
  EngineTrace(u"+++++++++++++++++++ Channel " + FileName + u" Stop Time " + Ms(t0));
}

void TKivChannel::Cleanup() {
  // A channel waiting in the operator is playing, so its owner still holds
  // it: the operator (the player's thread's) is never touched here.
  if (Stream) {
    const int64_t t0 = GetClockMs();
    // Stop has already paused a stopped channel; only one that is still playing is paused before
    // its stream goes.
    if (Playing && !Stopped) Stream->Pause(0);
    Stream.reset();
    EngineTrace(u"+++++++++++++++++++ Destroy Channel " + FileName + u" Time " + Ms(t0));
  }
  TRefObject::Cleanup();
}

// ---- TChannelOperator ----

void TChannelOperator::StartPending() {
  for (int32_t i = 0; i < Count(); ++i) {
    auto* channel = ItemAs<TKivChannel>(i);
    // A channel whose sound could not be opened has no stream. It is skipped, but the Clear below
    // removes it from the list as well.
    if (!channel || !channel->Stream) continue;
    const int64_t t0 = GetClockMs();
    channel->Stream->Play();
    channel->Stopped = false;
    EngineTrace(u"+++++++++++++++++++ Play Channel " + channel->FileName + u" Time " + Ms(t0));
  }
  Clear();
}

// ---- TMusicLoader ----

TMusicLoader::TMusicLoader(TKivFileAccessor* accessor, TMusicPlayer* output, TThreadEventList* playerQueue)
    : TKivThread(u"MusicLoader"), Output_(output), PlayerQueue_(playerQueue), Accessor_(accessor) {
  if (Output_) {
    // The output may open files on its own threads and outlive the loader:
    // the opener holds the accessor, not the loader.
    TRefPtr<TKivFileAccessor> held = TRefPtr<TKivFileAccessor>::Share(accessor);
    Output_->FileOpener = [held](const String& name) { return OpenStreamWith(held.get(), name); };
  }
}

void TMusicLoader::Cleanup() {
  TKivThread::Cleanup();
}

TStream* TMusicLoader::OpenStreamWith(TKivFileAccessor* accessor, const String& name) {
  if (!accessor) return nullptr;
  // The prefix selects OpenFile and is cut off first; other names go to OpenStream unchanged.
  // Without an accessor the result is null.
  if (name.compare(0, LoadFromDiskPrefix.size(), LoadFromDiskPrefix) == 0)
    return accessor->OpenFile(name.substr(LoadFromDiskPrefix.size()));
  return accessor->OpenStream(name);
}

void TMusicLoader::Step() {
  Queue()->ProcessMessages();
  if (StepSleepMs) SleepMs(StepSleepMs);
}

void TMusicLoader::OnQueueEvent(TRefObject*, uint32_t eventId, TEventParam param, bool& handled) {
  auto* container = dynamic_cast<TChannelContainer*>(param);
  // Events with another kind of parameter stay unhandled.
  if (!container) return;
  handled = true;
  if (eventId == mlOpenChannel) {
    if (container->Channel) OpenChannel(container->Channel.get());
  } else if (eventId == mlReleaseChannel) {
    container->Channel.reset();  // the last reference frees the stream here
  }
}

void TMusicLoader::OpenChannel(TKivChannel* channel) {
  // A channel with a negative Id is not opened, yet it is still posted back below.
  if (channel->Id.load() >= 0 && Output_) {
    TChannel* stream = nullptr;
    try {
      stream = Output_->CreateChannel(channel->FileName, channel->Offset);
    } catch (...) {
      LogSwallowedException(u"Opening the sound " + channel->FileName, u"the channel stays silent");
    }
    if (!stream) EngineTrace(u"+++++++++++++++++++ Channel Create ERROR");
    channel->Stream = TRefPtr<TChannel>::Adopt(stream);
  }
  if (channel->Stream) {
    // The end is only ever brought forward: a sound of 30000 with Offset 5000 and StartTime 10000
    // lasts 25000, so an EndTime of 60000 becomes 35000, while one of 20000 stays.
    const double length = static_cast<double>(channel->Stream->GetDuration()) - channel->Offset;
    if (channel->StartTime + length < channel->EndTime.load()) channel->EndTime.store(channel->StartTime + length);
  }
  // Posted after a failure too, so the player gets an answer and finds the channel without a
  // stream.
  if (PlayerQueue_) PlayerQueue_->PostEvent(mlChannelOpened, new TChannelContainer(channel));
}
