/*
 * Keeps five process-wide task queues in a file-level array, made and released together on the
 * main thread. processTaskQueue hands out shared pointers, so a caller's copy keeps its queue
 * alive after release.
 */
#include "foundation/tasks/ProcessTaskQueues.h"

#include <array>
#include <boost/make_shared.hpp>

#include "foundation/loop/MainThread.h"
#include "foundation/tasks/TaskQueue.h"

namespace corvalynth {

namespace {
std::array<boost::shared_ptr<TaskQueue>, 5> processQueues;
}

void createProcessTaskQueues() {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  // Stops any earlier set before its slots are overwritten.
  releaseProcessTaskQueues();
  for (std::size_t i = 0; i < processQueues.size(); ++i) {
    // Slots 0 to 2 are started at once; slots 3 and 4 are only set to auto-start.
    if (i < 3) {
      processQueues[i] = boost::make_shared<TaskQueue>(false, 15);
      processQueues[i]->start();
    } else {
      processQueues[i] = boost::make_shared<TaskQueue>(false, 1000);
      processQueues[i]->setAutoStart(true);
    }
  }
}

void releaseProcessTaskQueues() {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  for (std::size_t i = 0; i < processQueues.size(); ++i) {
    if (!processQueues[i]) continue;
    // Only slots 3 and 4 had auto-start set, so only they clear it before stop(true).
    if (i >= 3) processQueues[i]->setAutoStart(false);
    processQueues[i]->stop(true);
  }
  // Slots are reset only after every queue has been stopped.
  for (boost::shared_ptr<TaskQueue>& queue : processQueues) queue.reset();
}

boost::shared_ptr<TaskQueue> processTaskQueue(std::size_t index) {
  return index < processQueues.size() ? processQueues[index] : nullptr;
}

}  // namespace corvalynth
