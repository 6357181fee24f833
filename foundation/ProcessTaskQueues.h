#pragma once

namespace corvalynth {

// The five process-wide task queues of the service set-up: three started ones
// that idle, waking every 15 ms, and two auto-start ones without a worker
// until something is queued. Each call replaces (stops and frees) any queues
// made before. Nothing queues tasks on them. Main thread only.
void createProcessTaskQueues();
// Stops them, dropping what they hold, and frees them.
void releaseProcessTaskQueues();

}  // namespace corvalynth
