/*
 * Queues installer tasks and hands them, front first, to the wrapped executor on each call to run,
 * reporting each one that ends failed. Before each hand-over, every queued task not yet asked is
 * asked to fetch ahead. fetching_ counts those asked from the front of the queue.
 */
#include "app/AheadFetchingExecutor.h"

#include "foundation/logging/ErrorHandler.h"
#include "foundation/tasks/InstallerTask.h"

namespace corvalynth {

AheadFetchingExecutor::AheadFetchingExecutor(boost::shared_ptr<TaskExecutor> executor,
                                             boost::shared_ptr<ErrorHandler> errorHandler)
    : executor_(std::move(executor)), errorHandler_(std::move(errorHandler)) {}

void AheadFetchingExecutor::run(std::size_t count) {
  for (; count > 0 && !pending_.empty(); --count) {
    // Its own package first, so that those ahead queue behind it.
    for (; fetching_ < pending_.size(); ++fetching_) pending_[fetching_]->fetchAhead();
    const boost::shared_ptr<InstallerTask> task = pending_.front();
    pending_.pop_front();
    // The inner loop left fetching_ equal to the queue's former size, which is at least one, so
    // taking the front task lowers it by one.
    --fetching_;
    executor_->submit(task);
    if (task->state() == TaskState::failed) {
      errorHandler_->report(Severity::Recoverable, task->error().empty() ? Error(L"Task failed.") : task->error());
    }
  }
}

void AheadFetchingExecutor::cancelPending() {
  for (const auto& task : pending_) task->cancel();
  // Marking all of them as asked keeps run from starting their fetches.
  fetching_ = pending_.size();  // nothing more to fetch for them
  run(pending_.size());
}

}  // namespace corvalynth
