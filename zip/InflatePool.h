#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvalynth {

// The threads that inflate archive members, one per core, shared by every
// extraction of the process, so that the members of the next bundle start
// while the largest member of this one is still inflating. Jobs run in the
// order posted. Made on first use; its threads end with the process.
class InflatePool {
 public:
  static InflatePool& shared();

  // The number of workers; each job is told which one runs it (0 to
  // workerCount() - 1), so that it can keep things per worker.
  std::size_t workerCount() const { return workers_.size(); }

  // Runs `job` on a worker. Without any worker (none could be started), on
  // the calling thread.
  void post(std::function<void(std::size_t worker)> job);

  ~InflatePool();

 private:
  InflatePool();
  void work(std::size_t worker);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(std::size_t)>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// Jobs whose end is awaited together.
class JobGroup {
 public:
  // Counts a job that is about to be posted.
  void add();
  // Called by each job when it ends.
  void done();
  // Returns once every added job is done.
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable allDone_;
  std::size_t outstanding_ = 0;
};

}  // namespace corvalynth
