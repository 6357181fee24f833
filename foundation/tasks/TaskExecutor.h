#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/owner_less.hpp>
#include <boost/weak_ptr.hpp>
#include <chrono>
#include <set>

#include "foundation/logging/ErrorHandler.h"
#include "foundation/tasks/InstallerTask.h"
#include "foundation/tasks/TaskQueue.h"
#include "sdk/src/common/util/EventSlot.h"

namespace corvalynth {

// Where installation work is submitted, so that the same logic runs in the
// windowed installer and in the unattended mode.
class TaskExecutor {
 public:
  virtual ~TaskExecutor() = default;

  virtual void submit(const boost::shared_ptr<InstallerTask>& task) = 0;
  virtual void stop() = 0;
  // Submitted tasks whose finished event has not fired yet.
  virtual const InstallerTaskList& tasks() const = 0;
  virtual float progress() const = 0;
};

// Runs each task to its end inside submit and fires its `finished` event on
// the calling thread before returning. Failures are left to the submitters'
// handlers. submit is for the main thread: between two steps of a task it
// runs the main-thread calls (pumpMainThread), so the finished tasks of other
// queues are handed back and released while it waits, and it goes on as soon
// as one of them ends.
class ImmediateTaskExecutor : public TaskExecutor {
 public:
  // `pause`: the longest wait between two steps of a task that is not
  // finished yet.
  explicit ImmediateTaskExecutor(std::chrono::milliseconds pause = std::chrono::milliseconds(100)) : pause_(pause) {}

  void submit(const boost::shared_ptr<InstallerTask>& task) override;
  void stop() override {}
  const InstallerTaskList& tasks() const override;  // always empty
  float progress() const override { return 1.0f; }

 private:
  std::chrono::milliseconds pause_;
};

// Runs the tasks on a task queue of its own; their `finished` events fire on
// the main thread, where each failed task is reported to the error handler
// with Severity::Recoverable. submit, tasks and progress are for the main
// thread.
class BackgroundTaskExecutor : public TaskExecutor {
 public:
  explicit BackgroundTaskExecutor(boost::shared_ptr<ErrorHandler> errorHandler);

  void submit(const boost::shared_ptr<InstallerTask>& task) override;
  // Cancels every queued task and waits for the worker.
  void stop() override;
  const InstallerTaskList& tasks() const override { return trackedTasks_; }
  // The mean progress of the tracked tasks; 0 when there are none.
  float progress() const override;

  const boost::shared_ptr<TaskQueue>& queue() const { return queue_; }

 private:
  void onTaskFinished(Task& task);

  // Destroyed in reverse order: the token first, so that nothing is reported
  // once the executor is going.
  boost::shared_ptr<ErrorHandler> errorHandler_;
  boost::shared_ptr<TaskQueue> queue_;
  InstallerTaskList trackedTasks_;
  // Tasks subscribed to, so that a task submitted again keeps one subscription.
  std::set<boost::weak_ptr<InstallerTask>, boost::owner_less<boost::weak_ptr<InstallerTask>>> subscribed_;
  EventTokenProvider token_;
};

}  // namespace corvalynth
