#pragma once

#include <boost/shared_ptr.hpp>
#include <list>
#include <string>

#include "foundation/tasks/Task.h"

namespace corvalynth {

// A task that can tell how far it is and what it is doing. Both are asked on
// the main thread while run() may be executing on a worker, so implementations
// read only atomics or data fixed at construction.
class InstallerTask : public Task {
 public:
  // Share of the work done, 0 to 1.
  virtual float progress() const = 0;
  // What the task is doing, for display while it runs; may be empty.
  virtual std::wstring statusText() const = 0;
  // Starts fetching what the task will need (its package), ahead of its run,
  // while other work goes on. Nothing for tasks that fetch nothing.
  virtual void fetchAhead() {}
  // Whoever submits this task reports its failure, with what the failure
  // means to it; the background executor then does not report it again.
  virtual bool submitterReportsFailure() const { return false; }
};

using InstallerTaskList = std::list<boost::shared_ptr<InstallerTask>>;

}  // namespace corvalynth
