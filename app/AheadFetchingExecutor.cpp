#include "app/AheadFetchingExecutor.h"

#include "foundation/logging/ErrorHandler.h"
#include "foundation/tasks/InstallerTask.h"

namespace corvalynth {

AheadFetchingExecutor::AheadFetchingExecutor(boost::shared_ptr<TaskExecutor> executor,
                                             boost::shared_ptr<ErrorHandler> errorHandler)
    : executor_(std::move(executor)), errorHandler_(std::move(errorHandler)) {}

void AheadFetchingExecutor::run(std::size_t count) {
  for (; count > 0 && !pending_.empty(); --count) {
    const boost::shared_ptr<InstallerTask> task = pending_.front();
    pending_.pop_front();
    // Its own package first, so that those ahead queue behind it; a task
    // asked again keeps its first download.
    task->fetchAhead();
    for (const auto& ahead : pending_) ahead->fetchAhead();
    executor_->submit(task);
    if (task->state() == TaskState::failed) {
      errorHandler_->report(Severity::Recoverable, task->error().empty() ? Error(L"Task failed.") : task->error());
    }
  }
}

void AheadFetchingExecutor::cancelPending() {
  for (const auto& task : pending_) task->cancel();
  run(pending_.size());
}

}  // namespace corvalynth
