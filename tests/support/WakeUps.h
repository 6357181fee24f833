#pragma once

#include <chrono>

namespace corvalynth::test {

// The context switches (voluntary and involuntary) of every thread of this
// process so far, from /proc/self/task/*/status: each time a thread goes to
// sleep and is woken counts once, whatever the machine's load.
long processContextSwitches();

// The context switches of this process's other threads while the calling
// thread sleeps for `span` (its own sleep counts one switch, taken off).
long wakeUpsWhileSleeping(std::chrono::milliseconds span);

}  // namespace corvalynth::test
