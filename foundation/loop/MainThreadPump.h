#pragma once

#include <chrono>

namespace corvalynth {

// For a main thread that waits without a running main loop (the unattended
// mode): runs the main-thread calls that are due (finished tasks handed back
// by task queues, timers) and, when there are none, sleeps until one arrives
// or `limit` has passed. A thread that cannot take the main context, because
// another thread runs its loop, only sleeps.
void pumpMainThread(std::chrono::milliseconds limit);

}  // namespace corvalynth
