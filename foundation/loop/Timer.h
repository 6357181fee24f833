#pragma once

#include <cstdint>

#include "foundation/loop/EventSlotHolder.h"
#include "sdk/src/common/util/EventSlot.h"

struct _GSource;

namespace corvalynth {

// Fires `fired` after a number of milliseconds, once or repeatedly, from the
// main loop of the thread that started it (GLib's thread-default context, or
// the global default one, which the program's main thread iterates). Start,
// stop and destroy it on that thread. The timer may be destroyed, restarted
// or stopped from its own handlers.
class Timer {
  EventSlotHolder<Timer&> firedHolder_;

 public:
  Timer();
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Stops a scheduled timer, then schedules the first expiry intervalMs from
  // now, and further ones every intervalMs when `repeat` is set. Never fires
  // inside start.
  void start(std::int32_t intervalMs, bool repeat);
  void stop();

  // From start until stop (a fired one-shot timer stays held, inert).
  bool isScheduled() const { return source_ != nullptr; }

  EventSlot<Timer&>& fired;

 private:
  static int callout(void* timer);

  _GSource* source_ = nullptr;
  bool repeat_ = false;
};

}  // namespace corvalynth
