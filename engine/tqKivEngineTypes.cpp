/*
 * Carries the engine's reports to its owner: PostEngineEvent packs them into a TKivEventData
 * posted under EventId_, and HandleOwnerEvent unpacks them and calls the owner's callbacks.
 */
#include "engine/tqKivEngineTypes.h"

#include "platform/tqApplication.h"

void TKivEventData::Cleanup() {
  if (OwnsObject) TRefObject::Free(std::exchange(Object, nullptr));
  TRefObject::Cleanup();
}

TCustomKivEngine::TCustomKivEngine(TPostEventList* ownerList) : TKivThread(u"KivEngine") {
  // Without an owner list the engine reports to the application's queue;
  // without either it reports nothing.
  TPostEventList* owner = ownerList;
  if (!owner) owner = Application();
  OwnerList_ = TRefPtr<TPostEventList>::Share(owner);
  if (OwnerList_) EventId_ = OwnerList_->RegisterHandler(TEventMethod(this, &TCustomKivEngine::HandleOwnerEvent));
}

void TCustomKivEngine::HandleOwnerEvent(TRefObject*, uint32_t id, TEventParam param) {
  auto* data = dynamic_cast<TKivEventData*>(param);
  if (id != EventId_ || !data) return;
  if (data->Kind == kePosition) {
    // Once a new request has raised Serial_ to 5, a queued position with serial 4 is dropped here;
    // so is one with fewer than four numbers.
    if (data->Ints.size() >= 4 && data->Ints[0] == Serial_ && OnPosition)
      OnPosition(this, data->Ints[1], data->Ints[2], data->Ints[3] != 0);
    return;
  }
  if (data->Kind == keFirstFrame && OnFirstFrame) OnFirstFrame(this);
  if (OnEvent) OnEvent(this, data);
}

void TCustomKivEngine::PostEngineEvent(int32_t kind, std::vector<int32_t> ints, TRefObject* object, bool owns) {
  if (!OwnerList_) {
    // Nobody will receive the object, so an owned one has to be freed here.
    if (owns) TRefObject::Free(object);
    return;
  }
  OwnerList_->PostEvent(EventId_, new TKivEventData(kind, std::move(ints), object, owns));
}

void TCustomKivEngine::Cleanup() {
  // The handler points at this engine, so it is removed before the list is let go.
  if (OwnerList_) OwnerList_->RemoveHandler(EventId_, TEventMethod(this, &TCustomKivEngine::HandleOwnerEvent));
  OwnerList_.reset();
  TKivThread::Cleanup();
}
