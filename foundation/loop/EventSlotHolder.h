#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "sdk/src/common/util/EventSlot.h"

namespace corvalynth {

// Keeps an event slot on the heap for an object that a handler of that very
// slot may destroy (a timer's owner freed from its own tick, a watcher from
// its own change). An emit in progress keeps the slot alive; destroying the
// holder drops every handler, so none is called after its object is gone.
template <typename... Args>
class EventSlotHolder {
 public:
  EventSlotHolder() : slot_(boost::make_shared<EventSlot<Args...>>()) {}
  ~EventSlotHolder() { slot_->disconnectAll(); }
  EventSlotHolder(const EventSlotHolder&) = delete;
  EventSlotHolder& operator=(const EventSlotHolder&) = delete;

  EventSlot<Args...>& slot() const { return *slot_; }

  // Touches nothing of the holder once the first handler has run.
  void emit(Args... args) const {
    const boost::shared_ptr<EventSlot<Args...>> keep = slot_;
    keep->emit(args...);
  }

 private:
  boost::shared_ptr<EventSlot<Args...>> slot_;
};

}  // namespace corvalynth
