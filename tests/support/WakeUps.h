#pragma once

#include <chrono>

namespace corvalynth::test {

// The voluntary context switches of every thread of this process so far,
// from /proc/self/task/*/status: each time a thread goes to sleep and is
// woken counts once, whatever the machine's load (preemptions of a running
// thread, which depend on the load, do not count).
long processContextSwitches();

// Whether the process's own threads are all there is to count: the thread
// sanitizer's runtime has a background thread that wakes by itself.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kWakeUpsCountable = false;
#else
inline constexpr bool kWakeUpsCountable = true;
#endif

// The context switches of this process's other threads while the calling
// thread sleeps for `span` (its own sleep counts one switch, taken off),
// counted from the moment they all sleep.
long wakeUpsWhileSleeping(std::chrono::milliseconds span);

// The processor time this process uses while the calling thread sleeps for
// `span`: a thread that spins instead of sleeping never switches, so it
// shows here and not in the wake-ups.
std::chrono::microseconds busyTimeWhileSleeping(std::chrono::milliseconds span);

}  // namespace corvalynth::test
