#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "foundation/tasks/Task.h"
#include "sdk/src/common/util/EventSlot.h"

namespace corvalynth {

namespace detail {
class TaskQueueCore;
}

// Runs its tasks one at a time, in the order they were queued, on one worker
// thread of its own, and hands every finished task back to the main thread,
// where the task's `finished` event fires.
//
// An auto-start queue starts its worker on enqueue and lets it end once the
// queue has run empty. A worker with nothing to run sleeps until enqueue,
// stop, abort or the end of an auto-start queue wakes it; idleSleepMs is kept
// for its owners to read but no longer makes an idle worker wake up.
//
// enqueue may be called from any thread; construction, destruction and the
// other operations normally happen on the owner's thread. A queue may also be
// destroyed by one of its own tasks: it then stops without waiting for itself.
class TaskQueue : public EventTokenProvider {
 public:
  TaskQueue(bool autoStart, std::int32_t idleSleepMs);
  // stop(false); deliveries not yet made are dropped without firing.
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  void enqueue(const boost::shared_ptr<Task>& task);
  // Starts the worker unless it runs; first waits for a worker that was told to
  // leave. Raises boost::thread_resource_error on that worker itself.
  void start();
  // Cancels every queued task, makes the worker leave and waits for it (its
  // current step completes first). With clear, also drops every queued and
  // undelivered task without firing its `finished` event. Raises
  // boost::thread_resource_error, after cancelling, on the queue's own worker.
  void stop(bool clear);
  // Cancels every queued task and tells the worker to leave, without waiting.
  void abort();
  void setAutoStart(bool autoStart);
  // A failed task then cancels the tasks queued behind it.
  void setAbortOnFailure(bool abortOnFailure);

  // From start (or an auto-start enqueue) until stop, abort or, for an
  // auto-start queue, the delivery that finds it empty: a worker runs.
  bool isStarted() const;
  bool autoStart() const;
  std::int32_t idleSleepMs() const;

 private:
  // The worker and any delivery in progress share the core, so neither outlives
  // what it uses when the queue goes away under them.
  boost::shared_ptr<detail::TaskQueueCore> core_;
};

}  // namespace corvalynth
