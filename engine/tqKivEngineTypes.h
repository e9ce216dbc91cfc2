// The part of the show engine that talks to its owner: numbered events
// posted on the owner's event list (the application queue: handled on the
// user-interface thread), position events filtered by the serial of the
// last position request.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/tqKivThreads.h"

// The parameter of an engine event.
class TKivEventData : public TRefObject {
 public:
  TKivEventData(int32_t kind, std::vector<int32_t> ints, TRefObject* object, bool ownsObject)
      : Kind(kind), Ints(std::move(ints)), Object(object), OwnsObject(ownsObject) {}
  int32_t Kind = 0;
  std::vector<int32_t> Ints;
  TRefObject* Object = nullptr;
  bool OwnsObject = false;

 protected:
  void Cleanup() override;
};

// Event kinds.
enum : int32_t { keFirstFrame = 1, kePosition = 2, keSnapshot = 14, keScreenParams = 17 };

class TCustomKivEngine : public TKivThread {
 public:
  // ownerList nil: the application queue. The engine's handler is
  // registered under a new id of that list.
  explicit TCustomKivEngine(TPostEventList* ownerList = nullptr);
  // The next position request's serial.
  int32_t NextSerial() { return ++Serial_; }
  int32_t Serial() const { return Serial_; }
  uint32_t EventId() const { return EventId_; }
  TPostEventList* OwnerList() const { return OwnerList_.get(); }

  std::function<void(TCustomKivEngine* sender)> OnFirstFrame;
  std::function<void(TCustomKivEngine* sender, int32_t position, int32_t length, bool ended)> OnPosition;
  std::function<void(TCustomKivEngine* sender, TKivEventData* data)> OnEvent;

  // The owner's handler: kind 1 to OnFirstFrame, kind 2 to OnPosition only
  // for the current serial (earlier requests' positions are dropped), every
  // other kind (1 included) to OnEvent.
  void HandleOwnerEvent(TRefObject* sender, uint32_t id, TEventParam param);

 protected:
  // Posts a TKivEventData; a closed owner list drops it.
  void PostEngineEvent(int32_t kind, std::vector<int32_t> ints, TRefObject* object = nullptr, bool owns = false);
  void Cleanup() override;

 private:
  TRefPtr<TPostEventList> OwnerList_;
  uint32_t EventId_ = 0;
  int32_t Serial_ = 0;
};
