#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>

namespace corvalynth {

class TaskQueue;

// The five process-wide task queues of the service set-up: three started ones
// that idle, waking every 15 ms, and two auto-start ones without a worker
// until something is queued. Each call replaces (stops and frees) any queues
// made before. Nothing queues tasks on them. Main thread only.
void createProcessTaskQueues();
// Stops them, dropping what they hold, and frees them.
void releaseProcessTaskQueues();

// Queue `index` (0 to 4) of the five, or null while they are not made.
boost::shared_ptr<TaskQueue> processTaskQueue(std::size_t index);

}  // namespace corvalynth
