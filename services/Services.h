#pragma once

namespace corvalynth {

// Starts the process-wide services in their fixed order: heartbeat, task
// queues, file-watcher poll, resource folder, colours, graphics, the
// ModuleRegistry, the account session (loaded from its file), the cloud API
// client and the HTTP library. Reference-counted: only the first of nested
// calls sets up. A failing step passes its exception on and leaves the count
// at 0, so the next call runs every step again. Main thread, since the
// heartbeat and the poll are timers of the calling thread.
void initServices();
// Counts one initServices down; the call that reaches 0 stops the services.
void shutdownServices();

}  // namespace corvalynth
