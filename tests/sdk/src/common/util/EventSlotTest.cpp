/*
 * Checks how EventSlot delivers an emit to handlers that are registered with an owner handle, and
 * what happens when the handler list changes while an emit is running. The expectations show the
 * rules. Handlers run in connection order. A connect made during an emit waits in a pending list
 * until an outermost emit completes. A disconnect blanks entries at once, so later entries in the
 * same pass are skipped. Entries whose owner has expired are skipped and purged. Member handlers
 * tie their lifetime to an EventTokenProvider's token.
 */
#include "sdk/src/common/util/EventSlot.h"

#include <gtest/gtest.h>

#include <string>

namespace corvalynth {
namespace {

using Log = std::vector<std::string>;

// Each call yields a fresh owner. A handler stays subscribed only while some copy of this pointer
// lives, so dropping the last copy ends the subscription without a disconnect.
EventOwner makeOwner() {
  return boost::make_shared<int>(0);
}

TEST(EventSlot, HandlersRunInConnectionOrderWithArguments) {
  EventSlot<int, const std::string&> slot;
  Log log;
  auto owner = makeOwner();
  slot.connect(owner, [&](int n, const std::string& s) { log.push_back("a" + std::to_string(n) + s); });
  slot.connect(owner, [&](int n, const std::string& s) { log.push_back("b" + std::to_string(n) + s); });
  slot.emit(1, "x");
  EXPECT_EQ(log, (Log{"a1x", "b1x"}));
}

TEST(EventSlot, ConnectDuringEmitWaitsForTheNextOuterEmit) {
  EventSlot<int> slot;
  Log log;
  auto owner = makeOwner();
  bool connected = false;
  slot.connect(owner, [&](int depth) {
    log.push_back("first" + std::to_string(depth));
    if (!connected) {
      connected = true;
      slot.connect(owner, [&](int d) { log.push_back("late" + std::to_string(d)); });
      slot.emit(depth + 1);  // nested: walks the active list again, without the late one
    }
  });
  slot.connect(owner, [&](int depth) { log.push_back("second" + std::to_string(depth)); });
  // Trace: the outer emit(0) runs first0, which puts late in the pending list and emits 1. That
  // nested pass runs first1, because connected is already true, and then second1. The outer pass
  // then resumes with second0.
  slot.emit(0);
  EXPECT_EQ(log, (Log{"first0", "first1", "second1", "second0"}));
  log.clear();
  // The pending entry late was merged when emit(0) finished, so it now runs after the two older
  // handlers.
  slot.emit(5);
  EXPECT_EQ(log, (Log{"first5", "second5", "late5"}));
}

TEST(EventSlot, DisconnectDuringEmit) {
  EventSlot<> slot;
  Log log;
  auto self = makeOwner();
  auto later = makeOwner();
  slot.connect(self, [&] {
    log.push_back("self");
    slot.disconnect(self);   // finishes normally, never called again
    slot.disconnect(later);  // the later handler is skipped already in this emit
  });
  slot.connect(later, [&] { log.push_back("later"); });
  // The temporary returned by makeOwner() dies at the end of this statement, so this entry is dead
  // before the first emit.
  slot.connect(makeOwner(), [&] { log.push_back("dead"); });  // owner gone at once
  auto other = makeOwner();
  slot.connect(other, [&] { log.push_back("other"); });
  slot.emit();
  EXPECT_EQ(log, (Log{"self", "other"}));
  EXPECT_EQ(slot.handlerCount(), 1u);  // blanked and dead entries purged at the end
  slot.emit();
  EXPECT_EQ(log, (Log{"self", "other", "other"}));
}

TEST(EventSlot, DeadOwnersAreSkippedAndPurged) {
  EventSlot<> slot;
  Log log;
  auto keep = makeOwner();
  auto gone = makeOwner();
  slot.connect(gone, [&] { log.push_back("gone"); });
  slot.connect(keep, [&] { log.push_back("keep"); });
  // A default-constructed owner is treated like an expired one: its handler is never called and is
  // purged with the rest.
  slot.connect(EventOwner(), [&] { log.push_back("empty owner"); });
  gone.reset();
  // Expiry alone removes nothing; both dead entries stay counted until an emit or a disconnect
  // purges them.
  EXPECT_EQ(slot.handlerCount(), 3u);
  slot.emit();
  EXPECT_EQ(log, (Log{"keep"}));
  EXPECT_EQ(slot.handlerCount(), 1u);
}

TEST(EventSlot, DisconnectWhileIdleRemovesOwnerAndDeadEntries) {
  EventSlot<> slot;
  auto a = makeOwner();
  auto b = makeOwner();
  auto gone = makeOwner();
  slot.connect(a, [] {});
  slot.connect(gone, [] {});
  slot.connect(b, [] {});
  gone.reset();
  slot.disconnect(makeOwner());  // no subscriptions: only the dead entry goes
  EXPECT_EQ(slot.handlerCount(), 2u);
  slot.disconnect(a);
  EXPECT_EQ(slot.handlerCount(), 1u);
}

TEST(EventSlot, MergedEntriesComeLastAfterPurge) {
  EventSlot<> slot;
  Log log;
  auto owner = makeOwner();
  auto gone = makeOwner();
  slot.connect(owner, [&] {
    log.push_back("a");
    if (log.size() == 1) slot.connect(owner, [&] { log.push_back("c"); });
  });
  slot.connect(gone, [&] { log.push_back("gone"); });
  slot.connect(owner, [&] { log.push_back("b"); });
  gone.reset();
  // During this emit, a queues c as pending and gone is skipped. At the end, gone is purged and c
  // is appended, so the next pass runs a, b, c.
  slot.emit();
  log.clear();
  slot.emit();
  EXPECT_EQ(log, (Log{"a", "b", "c"}));
}

TEST(EventSlot, ThrowingHandlerLeavesTheSlotConsistent) {
  EventSlot<> slot;
  Log log;
  auto owner = makeOwner();
  bool thrown = false;
  slot.connect(owner, [&] {
    log.push_back("first");
    if (!thrown) {
      thrown = true;
      slot.connect(owner, [&] { log.push_back("pending"); });
      throw std::runtime_error("boom");
    }
  });
  slot.connect(owner, [&] { log.push_back("second"); });
  // The throw leaves the emit right after first, so second does not run and the newly connected
  // handler stays pending.
  EXPECT_THROW(slot.emit(), std::runtime_error);
  EXPECT_EQ(log, (Log{"first"}));
  log.clear();
  // The entry left pending by the failed emit becomes active after the next
  // completed emit.
  slot.emit();
  EXPECT_EQ(log, (Log{"first", "second"}));
  log.clear();
  slot.emit();
  EXPECT_EQ(log, (Log{"first", "second", "pending"}));
}

TEST(EventSlot, EmptyCallableThrowsBadFunctionCall) {
  EventSlot<> slot;
  auto owner = makeOwner();
  slot.connect(owner, std::function<void()>());
  // An empty std::function is stored like any other handler. Calling it throws, and the second
  // emit shows the slot runs and throws the same way again.
  EXPECT_THROW(slot.emit(), std::bad_function_call);
  EXPECT_THROW(slot.emit(), std::bad_function_call);  // still consistent
}

// Supplies the token that then() uses as the owner, so every handler bound to it stops once the
// Subscriber is destroyed.
struct Subscriber : EventTokenProvider {
  Log* log;
  explicit Subscriber(Log* l) : log(l) {}
  void onValue(int value) { log->push_back("value" + std::to_string(value)); }
  void onAny() { log->push_back("any"); }
};

TEST(EventSlot, MemberHandlersEndWithTheirTokenProvider) {
  EventSlot<int> slot;
  Log log;
  {
    Subscriber subscriber(&log);
    slot.then(subscriber.getToken(), &subscriber, &Subscriber::onValue);
    // onAny takes no parameter although the slot passes an int, so then() accepts a handler that
    // ignores the emitted arguments; the lambda on the next line is another such handler.
    slot.then(subscriber.getToken(), &subscriber, &Subscriber::onAny);
    slot.then(subscriber.getToken(), [&] { log.push_back("lambda"); });
    EXPECT_EQ(subscriber.getToken(), subscriber.getToken());  // one token, made once
    slot.emit(3);
  }
  slot.emit(4);  // the subscriber is gone: nothing runs, no disconnect needed
  EXPECT_EQ(log, (Log{"value3", "any", "lambda"}));
  // The entries tied to the destroyed subscriber's token were purged during emit(4), so none are
  // left.
  EXPECT_EQ(slot.handlerCount(), 0u);
}

TEST(EventSlot, DisconnectWithToken) {
  EventSlot<int> slot;
  Log log;
  Subscriber subscriber(&log);
  slot.then(subscriber.getToken(), &subscriber, &Subscriber::onValue);
  slot.disconnect(subscriber.getToken());
  slot.emit(1);
  EXPECT_TRUE(log.empty());
}

TEST(EventSlot, SharedEventCanBeHeldWeakly) {
  // Event<> is held as a shared object here: a weak handle can still reach it to emit, and after
  // reset nothing else keeps it alive.
  auto event = boost::make_shared<Event<>>();
  boost::weak_ptr<Event<>> weak = event;
  int calls = 0;
  auto owner = makeOwner();
  event->then(owner, [&] { ++calls; });
  if (auto strong = weak.lock()) strong->emit();
  event.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(calls, 1);
}

TEST(EventSlot, DisconnectAllDuringEmitSkipsTheRestAndPendingOnes) {
  EventSlot<> slot;
  Log log;
  auto owner = makeOwner();
  slot.connect(owner, [&] {
    log.push_back("first");
    slot.connect(owner, [&] { log.push_back("pending"); });
    // Removes every handler, including the pending one queued just before, so second is skipped in
    // this same pass.
    slot.disconnectAll();
  });
  slot.connect(owner, [&] { log.push_back("second"); });
  slot.emit();
  EXPECT_EQ(log, (Log{"first"}));
  EXPECT_EQ(slot.handlerCount(), 0u);

  // The slot stays usable after disconnectAll, and a handler connected now runs on the next emit.
  slot.connect(owner, [&] { log.push_back("new"); });
  slot.emit();
  EXPECT_EQ(log, (Log{"first", "new"}));
}

}  // namespace
}  // namespace corvalynth
