#pragma once

#include <functional>
#include <utility>

#include "sdk/src/common/util/EventSlot.h"

namespace corvalynth {

// An event slot that tells its owner whenever a handler connects, so that a
// timer behind it runs only while someone listens.
template <typename... Args>
class WatchedEventSlot : public EventSlot<Args...> {
 public:
  template <typename... A>
  void then(A&&... args) {
    EventSlot<Args...>::then(std::forward<A>(args)...);
    if (onConnect) onConnect();
  }
  void connect(const EventOwner& owner, std::function<void(Args...)> fn) {
    EventSlot<Args...>::connect(owner, std::move(fn));
    if (onConnect) onConnect();
  }

  std::function<void()> onConnect;
};

}  // namespace corvalynth
