#include "foundation/tasks/AheadWork.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>

#include "foundation/tasks/Task.h"

namespace corvalynth {

namespace {

// Enough threads that one waits for a bundle's largest member while the
// others unpack the next bundles; more would only unpack further ahead.
constexpr std::size_t kAheadThreads = 3;
constexpr std::size_t kMaxFinishedAhead = 16;
// Pieces that wait are looked at again whenever a task's end makes one
// ready (its package's download is such an end), and at the latest after
// this long.
constexpr std::chrono::milliseconds kReadyPoll{20};
// Pieces become ready about in the order queued (their packages download in
// that order): only the first ones of the queue are asked.
constexpr std::size_t kLookAhead = 16;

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

bool AheadWork::isDone() {
  const std::lock_guard lock(mutex_);
  return state_ == State::finished;
}

bool AheadWork::isTaken() {
  const std::lock_guard lock(mutex_);
  return state_ == State::taken;
}

bool AheadWork::isQueuedAndReady() {
  {
    const std::lock_guard lock(mutex_);
    if (state_ != State::queued) return false;
  }
  return ready_();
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

namespace {
std::atomic<AheadWorkers*> sharedWorkers{nullptr};
}  // namespace

AheadWorkers::AheadWorkers(std::size_t threads, std::size_t maxAhead) : maxAhead_(maxAhead) {
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { workLoop(); });
    } catch (const std::system_error&) {
      break;  // the tasks do their work themselves
    }
  }
  sharedWorkers = this;
  Task::setFinalStepListener(&AheadWorkers::taskEnded);
}

AheadWorkers::~AheadWorkers() {
  Task::setFinalStepListener(nullptr);
  sharedWorkers = nullptr;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void AheadWorkers::queue(const boost::shared_ptr<AheadWork>& work) {
  if (threads_.empty()) return;
  bool wasEmpty = false;
  {
    const std::lock_guard lock(mutex_);
    boost::shared_ptr<AheadWork>& sameKey = byKey_[work->key()];
    if (sameKey && !sameKey->isTaken()) return;
    sameKey = work;
    wasEmpty = queued_.empty();
    queued_.push_back(work);
  }
  // Workers with nothing queued sleep without looking; the others look by themselves.
  if (wasEmpty) changed_.notify_one();
}

void AheadWorkers::taskEnded() {
  AheadWorkers* workers = sharedWorkers.load();
  if (!workers) return;
  std::vector<boost::shared_ptr<AheadWork>> waiting;
  {
    const std::lock_guard lock(workers->mutex_);
    ++workers->taskEnds_;
    // A worker that is looking sees this end by the count; none idle, or
    // enough done ahead already, none to wake.
    if (workers->idleWorkers_ == 0 || workers->finishedAhead() >= workers->maxAhead_) return;
    waiting = workers->firstWaiting(kLookAhead);
  }
  // Waking a thread costs more than asking the pieces whether they are ready.
  for (const boost::shared_ptr<AheadWork>& work : waiting) {
    if (work->isQueuedAndReady()) {
      workers->changed_.notify_one();
      return;
    }
  }
}

boost::shared_ptr<AheadWork> AheadWorkers::takeReadyWork(std::unique_lock<std::mutex>& lock) {
  if (finishedAhead() >= maxAhead_) return nullptr;
  const std::vector<boost::shared_ptr<AheadWork>> waiting = firstWaiting(kLookAhead);
  if (waiting.empty()) return nullptr;
  // Asked without the lock: a piece's readiness may take its task's locks.
  lock.unlock();
  boost::shared_ptr<AheadWork> ready;
  for (const boost::shared_ptr<AheadWork>& work : waiting) {
    if (work->isQueuedAndReady()) {
      ready = work;
      break;
    }
  }
  lock.lock();
  if (!ready || stopping_) return nullptr;
  const auto found = std::find(queued_.begin(), queued_.end(), ready);
  if (found == queued_.end()) return nullptr;  // another worker took it meanwhile
  queued_.erase(found);
  {
    const std::lock_guard workLock(ready->mutex_);
    if (ready->state_ != AheadWork::State::queued) return nullptr;  // taken by its task
    ready->state_ = AheadWork::State::running;
  }
  begun_.push_back(ready);
  return ready;
}

std::vector<boost::shared_ptr<AheadWork>> AheadWorkers::firstWaiting(std::size_t count) {
  std::vector<boost::shared_ptr<AheadWork>> waiting;
  for (auto it = queued_.begin(); it != queued_.end() && waiting.size() < count;) {
    if ((*it)->isTaken()) {
      forget(*it);
      it = queued_.erase(it);
    } else {
      waiting.push_back(*it);
      ++it;
    }
  }
  return waiting;
}

void AheadWorkers::forget(const boost::shared_ptr<AheadWork>& work) {
  const auto known = byKey_.find(work->key());
  if (known != byKey_.end() && known->second == work) byKey_.erase(known);
}

std::size_t AheadWorkers::finishedAhead() {
  std::size_t finished = 0;
  for (auto it = begun_.begin(); it != begun_.end();) {
    if ((*it)->isTaken()) {
      forget(*it);
      it = begun_.erase(it);
      continue;
    }
    const std::lock_guard lock((*it)->mutex_);
    if ((*it)->state_ == AheadWork::State::finished) ++finished;
    ++it;
  }
  return finished;
}

void AheadWorkers::workLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const std::uint64_t seen = taskEnds_;
    const boost::shared_ptr<AheadWork> work = takeReadyWork(lock);
    if (stopping_) return;
    if (!work) {
      // Woken by a task's end that made a piece ready, a piece queued into
      // an empty queue, or a stop; pieces that wait are looked at again
      // after a while, idle workers sleep.
      ++idleWorkers_;
      const auto woken = [&] { return stopping_ || taskEnds_ != seen; };
      if (queued_.empty()) {
        changed_.wait(lock, [&] { return woken() || !queued_.empty(); });
      } else {
        changed_.wait_for(lock, kReadyPoll, woken);
      }
      --idleWorkers_;
      continue;
    }
    lock.unlock();
    try {
      work->work_();
    } catch (...) {
      // the work keeps its own outcome; nothing else to do here
    }
    {
      const std::lock_guard workLock(work->mutex_);
      work->state_ = work->withdrawn_ ? AheadWork::State::taken : AheadWork::State::finished;
    }
    work->finished_.notify_all();
    lock.lock();
  }
}

}  // namespace corvalynth
