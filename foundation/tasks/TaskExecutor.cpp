#include "foundation/tasks/TaskExecutor.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include "foundation/loop/MainThread.h"
#include "foundation/loop/MainThreadPump.h"

namespace corvalynth {

void ImmediateTaskExecutor::submit(const boost::shared_ptr<InstallerTask>& task) {
  // A task that is not finished waits for work of other queues (its
  // download); their finished tasks are handed back here, which also wakes
  // the wait as soon as one ends.
  task->runUntilDone([this] { pumpMainThread(pause_); });
  task->finished.emit(*task);
  // A task that found its download finished never waited: what the other
  // queues handed back meanwhile is delivered now, so that they let go of
  // their finished tasks.
  pumpMainThread(std::chrono::milliseconds(0));
}

const InstallerTaskList& ImmediateTaskExecutor::tasks() const {
  static const InstallerTaskList none;
  return none;
}

BackgroundTaskExecutor::BackgroundTaskExecutor(boost::shared_ptr<ErrorHandler> errorHandler)
    : errorHandler_(std::move(errorHandler)), queue_(boost::make_shared<TaskQueue>(true, 1000)) {}

void BackgroundTaskExecutor::submit(const boost::shared_ptr<InstallerTask>& task) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  // One subscription per task, also when it is submitted again: each finished
  // event then reports once and removes one entry.
  std::erase_if(subscribed_, [](const boost::weak_ptr<InstallerTask>& known) { return known.expired(); });
  if (subscribed_.insert(task).second) {
    task->finished.then(token_.getToken(), this, &BackgroundTaskExecutor::onTaskFinished);
  }
  trackedTasks_.push_back(task);
  queue_->enqueue(task);
}

void BackgroundTaskExecutor::stop() {
  queue_->stop(false);
}

float BackgroundTaskExecutor::progress() const {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  if (trackedTasks_.empty()) return 0.0f;
  float sum = 0.0f;
  for (const boost::shared_ptr<InstallerTask>& task : trackedTasks_) sum += task->progress();
  return sum / static_cast<float>(trackedTasks_.size());
}

void BackgroundTaskExecutor::onTaskFinished(Task& task) {
  auto entry = std::find_if(trackedTasks_.begin(), trackedTasks_.end(),
                            [&](const boost::shared_ptr<InstallerTask>& tracked) { return tracked.get() == &task; });
  const bool reportedBySubmitter = entry != trackedTasks_.end() && (*entry)->submitterReportsFailure();
  if (task.state() == TaskState::failed && !reportedBySubmitter) {
    errorHandler_->report(Severity::Recoverable, task.error());
  }
  if (entry != trackedTasks_.end()) trackedTasks_.erase(entry);
}

}  // namespace corvalynth
