/*
 * Runs inflate jobs on one process-wide set of threads, one per reported core and at least one.
 * All threads take jobs from one heap under one mutex. A worker frees its member buffers after two
 * idle seconds. JobGroup lets a caller wait for its own jobs: add() before each post, done() at
 * the end of each job, then wait().
 */
#include "zip/InflatePool.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "zip/WholeMembers.h"

namespace corvalynth {

namespace {
constexpr std::chrono::seconds kIdleBeforeRelease{2};
}  // namespace

bool InflatePool::runsAfter(const Queued& a, const Queued& b) {
  // A max-heap on this order puts the highest rank on top. Ranks 8 MiB and 0 give the 8 MiB job
  // first. Between equal ranks, the job with the larger sequence runs after, so the earliest
  // posted is popped first.
  return a.rank != b.rank ? a.rank < b.rank : a.sequence > b.sequence;
}

InflatePool& InflatePool::shared() {
  static InflatePool pool;
  return pool;
}

InflatePool::InflatePool() {
  const std::size_t count = std::max(1u, std::thread::hardware_concurrency());
  for (std::size_t worker = 0; worker < count; ++worker) {
    try {
      workers_.emplace_back([this, worker] { work(worker); });
    } catch (const std::system_error&) {
      break;  // fewer threads do the work
    }
  }
}

InflatePool::~InflatePool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void InflatePool::post(std::function<void(std::size_t)> job, std::uint64_t size) {
  if (workers_.empty()) {
    job(0);
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    // Sizes under 4 MiB all rank 0. A 1 MiB job and a 3 MiB job keep their posted order, and a 5
    // MiB job goes ahead of both.
    jobs_.push_back({size >= kLargeMember ? size : 0, posted_++, std::move(job)});
    std::push_heap(jobs_.begin(), jobs_.end(), runsAfter);
  }
  wake_.notify_one();
}

void InflatePool::work(std::size_t worker) {
  bool holdsBuffers = false;
  while (true) {
    std::function<void(std::size_t)> job;
    {
      std::unique_lock lock(mutex_);
      auto ready = [this] { return stopping_ || !jobs_.empty(); };
      // A worker keeps its buffers while installs keep it busy, and frees
      // them once it has been idle a while.
      if (holdsBuffers && !wake_.wait_for(lock, kIdleBeforeRelease, ready)) {
        lock.unlock();
        releaseWholeMemberBuffers();
        holdsBuffers = false;
        continue;
      }
      wake_.wait(lock, ready);
      // A stopping pool still drains queued jobs before its workers return.
      if (jobs_.empty()) return;  // stopping, with nothing left to do
      std::pop_heap(jobs_.begin(), jobs_.end(), runsAfter);
      job = std::move(jobs_.back().job);
      jobs_.pop_back();
    }
    job(worker);
    holdsBuffers = true;
  }
}

void JobGroup::add() {
  const std::lock_guard lock(mutex_);
  ++outstanding_;
}

void JobGroup::done() {
  const std::lock_guard lock(mutex_);
  if (--outstanding_ == 0) allDone_.notify_all();
}

void JobGroup::wait() {
  std::unique_lock lock(mutex_);
  allDone_.wait(lock, [this] { return outstanding_ == 0; });
}

}  // namespace corvalynth
