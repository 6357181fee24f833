#include "zip/InflatePool.h"

#include <algorithm>
#include <system_error>

namespace corvalynth {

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

void InflatePool::post(std::function<void(std::size_t)> job) {
  if (workers_.empty()) {
    job(0);
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void InflatePool::work(std::size_t worker) {
  while (true) {
    std::function<void(std::size_t)> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, with nothing left to do
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job(worker);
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
