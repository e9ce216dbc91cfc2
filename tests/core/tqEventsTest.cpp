#include "core/threads/tqEvents.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using TCalls = std::vector<std::string>;

// A handler that records its calls and may run an action inside them.
class TRecHandler : public TEventHandler {
 public:
  TRecHandler(std::string name, TCalls* calls) : Name(std::move(name)), Calls(calls) {}
  std::string Name;
  TCalls* Calls;
  std::function<void(TRecHandler&, uint32_t)> Action;
  TRefObject* LastSender = nullptr;
  void HandleEvent(TRefObject* sender, uint32_t eventId, int64_t param) override {
    TEventHandler::HandleEvent(sender, eventId, param);
    LastSender = sender;
    Calls->push_back(Name + std::to_string(eventId));
    if (Action) Action(*this, eventId);
  }
};

class TCountingEvents : public TEvents {
 public:
  using TEvents::TEvents;
  int Changes = 0;

 protected:
  void Changed() override { ++Changes; }
};

// Three handlers registered for id 1 in the order a, b, c.
class ThreeHandlersTest : public testing::Test {
 protected:
  void SetUp() override {
    for (TRecHandler* h : {a.get(), b.get(), c.get()}) list->AddHandler(1, h);
  }
  TCalls calls;
  TRefPtr<TEvents> list = MakeRef<TEvents>(nullptr, 4);
  TRefPtr<TRecHandler> a = MakeRef<TRecHandler>("a", &calls);
  TRefPtr<TRecHandler> b = MakeRef<TRecHandler>("b", &calls);
  TRefPtr<TRecHandler> c = MakeRef<TRecHandler>("c", &calls);
};

}  // namespace

TEST(EventsTest, NewestFirstAndRemovalTakesTheNewest) {
  TCalls calls;
  TRefPtr<TEvents> list = MakeRef<TEvents>(nullptr, 8);
  TRefPtr<TRecHandler> a = MakeRef<TRecHandler>("a", &calls);
  TRefPtr<TRecHandler> b = MakeRef<TRecHandler>("b", &calls);
  list->AddHandlerMapped(3, 100, a.get());
  list->AddHandler(3, b.get());
  list->AddHandlerMapped(3, 101, a.get());
  EXPECT_TRUE(list->Notify(3, 0));
  EXPECT_EQ(calls, (TCalls{"a101", "b3", "a100"}));
  calls.clear();
  EXPECT_TRUE(list->RemoveHandler(3, a.get()));  // the newer one (101)
  list->Notify(3, 0);
  EXPECT_EQ(calls, (TCalls{"b3", "a100"}));
  EXPECT_FALSE(list->RemoveHandler(4, a.get()));
  EXPECT_FALSE(list->Notify(9, 0));
  EXPECT_FALSE(list->Notify(9, 0));  // the miss is cached; still false
}

TEST_F(ThreeHandlersTest, RemovalsDuringDispatch) {
  // c, called first, removes b (the next one): b is skipped; a removes itself after its call.
  c->Action = [&](TRecHandler&, uint32_t) { list->RemoveHandler(1, b.get()); };
  a->Action = [&](TRecHandler& self, uint32_t) {
    list->RemoveHandler(1, &self);
    list->AddHandler(1, b.get());  // added during the dispatch: not called now
  };
  list->Notify(1, 0);
  EXPECT_EQ(calls, (TCalls{"c1", "a1"}));
  calls.clear();
  c->Action = nullptr;
  list->Notify(1, 0);
  EXPECT_EQ(calls, (TCalls{"b1", "c1"}));
}

TEST_F(ThreeHandlersTest, NestedDispatchOnTheSameList) {
  int depth = 0;
  c->Action = [&](TRecHandler&, uint32_t) {
    if (depth++ == 0) list->Notify(1, 0);
  };
  list->Notify(1, 0);
  EXPECT_EQ(calls, (TCalls{"c1", "c1", "b1", "a1", "b1", "a1"}));

  // The inner dispatch removes the entry the outer one was about to visit:
  // the outer dispatch ends.
  calls.clear();
  depth = 0;
  b->Action = [&](TRecHandler&, uint32_t) { list->RemoveHandler(1, a.get()); };
  c->Action = [&](TRecHandler&, uint32_t) {
    if (depth++ == 0) {
      list->RemoveHandler(1, b.get());
      list->AddHandler(1, b.get());
      list->Notify(1, 0);
    }
  };
  list->Notify(1, 0);
  EXPECT_EQ(calls, (TCalls{"c1", "b1", "c1"}));
}

TEST(EventsTest, ReleasedHandlerLeavesAllItsLists) {
  TCalls calls;
  TRefPtr<TCountingEvents> lists[3] = {MakeRef<TCountingEvents>(nullptr, 4), MakeRef<TCountingEvents>(nullptr, 4),
                                       MakeRef<TCountingEvents>(nullptr, 4)};
  TRefPtr<TRecHandler> keep = MakeRef<TRecHandler>("k", &calls);
  auto* h = new TRecHandler("h", &calls);
  for (auto& l : lists) {
    l->AddHandlers({1, 2}, h);
    l->AddHandler(1, keep.get());
  }
  TRefObject::Free(h);
  for (auto& l : lists) {
    EXPECT_EQ(l->Count(), 1);
    EXPECT_EQ(l->Changes, 3 + 2);  // three additions, two removals
    l->Notify(1, 0);
    EXPECT_FALSE(l->Notify(2, 0));
  }
  EXPECT_EQ(calls, (TCalls{"k1", "k1", "k1"}));

  // RemoveHandlerAll takes one list's registrations and reports one change.
  EXPECT_TRUE(lists[0]->RemoveHandlerAll(keep.get()));
  EXPECT_EQ(lists[0]->Changes, 6);
  EXPECT_FALSE(lists[0]->RemoveHandlerAll(keep.get()));
  // A released list leaves the handler's chain: the handler goes cleanly later.
  lists[1].reset();
  calls.clear();
  lists[2]->Notify(1, 0);
  EXPECT_EQ(calls, (TCalls{"k1"}));
}

TEST(EventsTest, NotifyFromRestoresTheSenderAfterAnException) {
  TCalls calls;
  TRefPtr<TRefObject> owner = TRefPtr<TRefObject>::Adopt(new TEventHandler);
  TRefPtr<TRefObject> other = TRefPtr<TRefObject>::Adopt(new TEventHandler);
  TRefPtr<TEvents> list = MakeRef<TEvents>(owner.get(), 4);
  TRefPtr<TRecHandler> a = MakeRef<TRecHandler>("a", &calls);
  TRefPtr<TRecHandler> b = MakeRef<TRecHandler>("b", &calls);
  list->AddHandler(1, a.get());
  list->AddHandler(1, b.get());
  b->Action = [](TRecHandler&, uint32_t) { throw std::runtime_error("stop"); };
  EXPECT_THROW(list->NotifyFrom(other.get(), 1, 0), std::runtime_error);
  EXPECT_EQ(b->LastSender, other.get());
  EXPECT_EQ(calls, (TCalls{"b1"}));  // the exception ended the dispatch
  EXPECT_EQ(list->Sender(), owner.get());
}

TEST(EventsTest, EntryTableGrowsByDoublingAndReusesFreedEntries) {
  TCalls calls;
  TRefPtr<TEvents> list = MakeRef<TEvents>(nullptr, 4);
  TRefPtr<TRecHandler> a = MakeRef<TRecHandler>("a", &calls);
  EXPECT_EQ(list->EntryCapacity(), 0);
  for (uint32_t id = 0; id < 4; ++id) list->AddHandler(id, a.get());
  EXPECT_EQ(list->EntryCapacity(), 4);
  list->AddHandler(4, a.get());
  EXPECT_EQ(list->EntryCapacity(), 8);
  for (uint32_t id = 0; id < 5; ++id) list->RemoveHandler(id, a.get());
  for (uint32_t id = 10; id < 18; ++id) list->AddHandler(id, a.get());
  EXPECT_EQ(list->EntryCapacity(), 8);
  list->AddHandler(0x80000001u, a.get());  // beyond the id range: refused
  EXPECT_EQ(list->Count(), 8);
}

TEST(EventsTest, HandlerMayReleaseTheListDuringDispatch) {
  TCalls calls;
  auto* list = new TEvents(nullptr, 4);
  TRefPtr<TRecHandler> a = MakeRef<TRecHandler>("a", &calls);
  TRefPtr<TRecHandler> b = MakeRef<TRecHandler>("b", &calls);
  list->AddHandler(1, a.get());
  list->AddHandler(1, b.get());
  b->Action = [&](TRecHandler&, uint32_t) { TRefObject::Free(list); };
  EXPECT_TRUE(list->Notify(1, 0));
  EXPECT_EQ(calls, (TCalls{"b1", "a1"}));
}

// The sender is put back after the dispatch; that must not touch a list that
// a handler released meanwhile.
TEST(EventsTest, HandlerMayReleaseTheListDuringNotifyFrom) {
  TCalls calls;
  auto* list = new TEvents(nullptr, 4);
  TRefPtr<TRecHandler> a = MakeRef<TRecHandler>("a", &calls);
  TRefPtr<TRecHandler> other = MakeRef<TRecHandler>("o", &calls);
  list->AddHandler(1, a.get());
  a->Action = [&](TRecHandler&, uint32_t) { TRefObject::Free(list); };
  EXPECT_TRUE(list->NotifyFrom(other.get(), 1, 0));
  EXPECT_EQ(a->LastSender, other.get());
  EXPECT_EQ(calls, (TCalls{"a1"}));
}
