#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvalynth {

// The threads that inflate archive members, one per core, shared by every
// extraction of the process, so that the members of the next bundle start
// while the largest member of this one is still inflating. Jobs for large
// members run first, the largest first, whichever extraction posted them:
// so that the large member of the last bundle does not inflate alone at the
// end. The others run in the order posted. Made on first use; its threads
// end with the process.
class InflatePool {
 public:
  static InflatePool& shared();

  // The number of workers; each job is told which one runs it (0 to
  // workerCount() - 1), so that it can keep things per worker.
  std::size_t workerCount() const { return workers_.size(); }

  // Members of at least this many bytes are large.
  static constexpr std::uint64_t kLargeMember = std::uint64_t{4} << 20;

  // Runs `job`, for a member of `size` bytes, on a worker. Without any
  // worker (none could be started), on the calling thread.
  void post(std::function<void(std::size_t worker)> job, std::uint64_t size = 0);

  ~InflatePool();

 private:
  InflatePool();
  void work(std::size_t worker);

  std::mutex mutex_;
  std::condition_variable wake_;
  struct Queued {
    std::uint64_t rank;      // a large member's size, else 0
    std::uint64_t sequence;  // the order posted
    std::function<void(std::size_t)> job;
  };
  // Heap order: true when `a` runs after `b`.
  static bool runsAfter(const Queued& a, const Queued& b);
  // A heap: the highest rank on top, the earliest posted among equals.
  std::vector<Queued> jobs_;
  std::uint64_t posted_ = 0;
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
