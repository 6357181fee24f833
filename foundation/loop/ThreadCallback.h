#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/intrusive_ptr.hpp>

#include "sdk/src/common/util/EventSlot.h"

namespace corvalynth {

namespace detail {
class MainThreadCaller;
}

// Lets any thread ask for `event` to fire on the main thread (the thread that
// iterates GLib's default main context) soon, without waiting for it.
// Triggers coalesce: however many arrive before the main thread gets to it,
// `event` fires once; a trigger that arrives while it fires leads to one more
// firing. Construct, subscribe and destroy on the owner's thread.
class ThreadCallback : public EventTokenProvider {
 public:
  ThreadCallback();
  ~ThreadCallback();
  ThreadCallback(const ThreadCallback&) = delete;
  ThreadCallback& operator=(const ThreadCallback&) = delete;

  // From any thread; lock-free, and never fires `event` itself.
  void trigger();

  // Fired on the main thread. Its first handler is the callback's own.
  const boost::shared_ptr<Event<>> event;

 private:
  boost::intrusive_ptr<detail::MainThreadCaller> caller_;
};

}  // namespace corvalynth
