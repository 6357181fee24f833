#include "foundation/loop/Timer.h"

#include <glib.h>

#include <algorithm>

#include "foundation/logging/CallbackBarrier.h"

namespace corvalynth {

Timer::Timer() : fired(firedHolder_.slot()) {}

Timer::~Timer() {
  stop();
}

void Timer::start(std::int32_t intervalMs, bool repeat) {
  stop();
  repeat_ = repeat;
  source_ = g_timeout_source_new(static_cast<guint>(std::max(intervalMs, 0)));
  g_source_set_callback(source_, &Timer::callout, this, nullptr);
  GMainContext* context = g_main_context_ref_thread_default();
  g_source_attach(source_, context);
  g_main_context_unref(context);
}

void Timer::stop() {
  if (!source_) return;
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
}

int Timer::callout(void* data) {
  Timer& timer = *static_cast<Timer*>(data);
  // A handler may free the timer or start it anew (which detaches this
  // source), so nothing of the timer is read once the handlers run; what is
  // returned concerns only the source being dispatched.
  const gboolean keep = timer.repeat_ ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  callbackBarrier([&timer] { timer.firedHolder_.emit(timer); });
  return keep;
}

}  // namespace corvalynth
