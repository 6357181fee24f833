#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <deque>

#include "foundation/tasks/TaskExecutor.h"

namespace corvalynth {

class ErrorHandler;

// Collects tasks and runs them, in the order submitted, through another
// executor, reporting each that failed, so that a failed download or
// extraction fails an unattended run. Before a task runs, the packages of
// all tasks collected behind it are asked for, in their order, after its own
// (the data loader fetches a few at once and starts them in that order), so
// that they come while this one unpacks or checks its installed copy; each
// task is asked to fetch once. A failed download is reported when its own
// task runs.
class AheadFetchingExecutor : public TaskExecutor {
 public:
  AheadFetchingExecutor(boost::shared_ptr<TaskExecutor> executor, boost::shared_ptr<ErrorHandler> errorHandler);

  void submit(const boost::shared_ptr<InstallerTask>& task) override { pending_.push_back(task); }
  void stop() override { executor_->stop(); }
  const InstallerTaskList& tasks() const override { return executor_->tasks(); }
  float progress() const override { return executor_->progress(); }

  std::size_t pendingCount() const { return pending_.size(); }

  // Runs the first `count` collected tasks.
  void run(std::size_t count);

  // Cancels the collected tasks, with their downloads begun ahead; each then
  // ends cancelled without running.
  void cancelPending();

 private:
  boost::shared_ptr<TaskExecutor> executor_;
  boost::shared_ptr<ErrorHandler> errorHandler_;
  std::deque<boost::shared_ptr<InstallerTask>> pending_;
  // How many of pending_, from its front, were asked to fetch.
  std::size_t fetching_ = 0;
};

}  // namespace corvalynth
