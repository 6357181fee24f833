#include "foundation/tasks/AheadWork.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "foundation/tasks/Task.h"

namespace corvalynth {

namespace {

// Enough threads that one waits for a bundle's largest member while the
// others unpack the next bundles; more would only unpack further ahead.
constexpr std::size_t kAheadThreads = 3;
constexpr std::size_t kMaxFinishedAhead = 16;
// A piece that waits looks again whenever a task ends (its package's
// download is one), and at the latest after this long.
constexpr std::chrono::milliseconds kReadyPoll{20};

}  // namespace

AheadWork::AheadWork(std::string key, std::function<bool()> ready, std::function<void()> work)
    : key_(std::move(key)), ready_(std::move(ready)), work_(std::move(work)) {}

void AheadWork::runOrAwait() {
  std::unique_lock lock(mutex_);
  if (state_ == State::running) finished_.wait(lock, [this] { return state_ != State::running; });
  if (state_ == State::finished) {
    state_ = State::taken;
    return;
  }
  state_ = State::taken;
  lock.unlock();
  work_();
}

void AheadWork::withdraw() {
  const std::lock_guard lock(mutex_);
  withdrawn_ = true;
  if (state_ != State::running) state_ = State::taken;
}

AheadWorkers& AheadWorkers::shared() {
  static AheadWorkers workers(kAheadThreads, kMaxFinishedAhead);
  return workers;
}

AheadWorkers::AheadWorkers(std::size_t threads, std::size_t maxAhead) : maxAhead_(maxAhead) {
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { workLoop(); });
    } catch (const std::system_error&) {
      break;  // the tasks do their work themselves
    }
  }
}

AheadWorkers::~AheadWorkers() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void AheadWorkers::queue(const boost::shared_ptr<AheadWork>& work) {
  if (threads_.empty()) return;
  {
    const std::lock_guard lock(mutex_);
    forgetTaken();
    const auto sameKey = [&](const boost::shared_ptr<AheadWork>& other) { return other->key() == work->key(); };
    if (std::any_of(queued_.begin(), queued_.end(), sameKey) || std::any_of(begun_.begin(), begun_.end(), sameKey)) {
      return;
    }
    queued_.push_back(work);
  }
  changed_.notify_all();
}

void AheadWorkers::forgetTaken() {
  const auto taken = [](const boost::shared_ptr<AheadWork>& work) {
    const std::lock_guard lock(work->mutex_);
    return work->state_ == AheadWork::State::taken;
  };
  std::erase_if(begun_, taken);
  std::erase_if(queued_, taken);
}

std::size_t AheadWorkers::finishedAhead() {
  forgetTaken();
  return static_cast<std::size_t>(std::count_if(begun_.begin(), begun_.end(), [](const auto& work) {
    const std::lock_guard lock(work->mutex_);
    return work->state_ == AheadWork::State::finished;
  }));
}

void AheadWorkers::workLoop() {
  while (true) {
    boost::shared_ptr<AheadWork> work;
    {
      std::unique_lock lock(mutex_);
      // Woken by a queued piece or a stop. While pieces wait for earlier
      // ones to be taken, it looks again now and then; idle, it sleeps.
      if (queued_.empty()) {
        changed_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
      } else {
        changed_.wait_for(lock, std::chrono::milliseconds(20),
                          [this] { return stopping_ || finishedAhead() < maxAhead_; });
      }
      if (stopping_) return;
      if (finishedAhead() >= maxAhead_ || queued_.empty()) continue;  // the count drops taken pieces first
      work = queued_.front();
      queued_.pop_front();
      begun_.push_back(work);
    }
    bool begin = false;
    while (true) {
      {
        const std::lock_guard lock(mutex_);
        if (stopping_) break;
      }
      const std::uint64_t seen = Task::finalSteps();
      const bool ready = work->ready_();
      {
        const std::lock_guard lock(work->mutex_);
        if (work->state_ != AheadWork::State::queued) break;  // taken by its task
        if (ready) {
          work->state_ = AheadWork::State::running;
          begin = true;
          break;
        }
      }
      Task::awaitFinalStep(seen, kReadyPoll);
    }
    if (!begin) continue;
    try {
      work->work_();
    } catch (...) {
      // the work keeps its own outcome; nothing else to do here
    }
    {
      const std::lock_guard lock(work->mutex_);
      work->state_ = work->withdrawn_ ? AheadWork::State::taken : AheadWork::State::finished;
    }
    work->finished_.notify_all();
  }
}

}  // namespace corvalynth
