#include "foundation/tasks/TaskQueue.h"

#include <atomic>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <boost/throw_exception.hpp>
#include <deque>
#include <list>

#include "foundation/logging/CallbackBarrier.h"
#include "foundation/loop/ThreadCallback.h"

namespace corvalynth {

namespace detail {

namespace {
// The queue whose worker loop runs on this thread, if any.
thread_local const TaskQueueCore* queueOfThisWorker = nullptr;

[[noreturn]] void raiseJoiningItself() {
  boost::throw_exception(boost::thread_resource_error(
      static_cast<int>(boost::system::errc::resource_deadlock_would_occur), "boost thread: trying joining itself"));
}
}  // namespace

class TaskQueueCore : public boost::enable_shared_from_this<TaskQueueCore> {
 public:
  using Lock = boost::lock_guard<boost::mutex>;

  TaskQueueCore(bool autoStart, std::int32_t idleSleepMs) : autoStart_(autoStart), idleSleepMs_(idleSleepMs) {}

  Event<>& deliveryEvent() { return *threadCallback_.event; }
  void setAutoStart(bool autoStart) { autoStart_ = autoStart; }
  bool isStarted() const { return started_; }
  bool autoStart() const { return autoStart_; }
  std::int32_t idleSleepMs() const { return idleSleepMs_; }
  void setAbortOnFailure(bool abortOnFailure) { abortOnFailure_ = abortOnFailure; }

  void enqueue(const boost::shared_ptr<Task>& task) {
    bool mustStart = false;
    {
      Lock lock(mutex_);
      tasks_.push_back(task);
      if (autoStart_ && !started_) {
        mustStart = true;
      } else {
        worker_.interrupt();  // ends an idle sleep at once; nothing without a worker
      }
    }
    // Started outside the mutex: a leaving worker may still need it to end.
    if (mustStart) start();
  }

  void start() {
    {
      Lock lock(mutex_);
      if (started_) return;
      if (onOwnWorker()) raiseJoiningItself();
    }
    boost::lock_guard<boost::mutex> lifecycle(lifecycleMutex_);
    boost::thread previous;
    {
      Lock lock(mutex_);
      if (started_) return;
      previous = std::move(worker_);
    }
    if (previous.joinable()) previous.join();  // never two workers on one queue
    Lock lock(mutex_);
    started_ = true;
    try {
      worker_ = boost::thread([core = shared_from_this()]() mutable {
        core->runWorker();
        core.reset();  // the last owner may be this thread
      });
    } catch (...) {
      started_ = false;
      throw;
    }
  }

  void stop(bool clear) {
    if (onOwnWorker()) {
      cancelAllAndLeave();
      raiseJoiningItself();
    }
    boost::lock_guard<boost::mutex> lifecycle(lifecycleMutex_);
    boost::thread previous;
    {
      Lock lock(mutex_);
      cancelQueuedTasks();
      started_ = false;
      previous = std::move(worker_);
    }
    if (previous.joinable()) {
      previous.interrupt();
      previous.join();
    }
    if (clear) {
      Lock lock(mutex_);
      tasks_.clear();
      finishedTasks_.clear();
    }
  }

  void abort() {
    Lock lock(mutex_);
    cancelQueuedTasks();
    started_ = false;
    worker_.interrupt();
  }

  // The owning queue object is going away.
  void shutDown() {
    destroyed_ = true;
    if (!onOwnWorker()) {
      stop(false);
      return;
    }
    // A task of this queue let go of the queue: this thread cannot wait for
    // itself. It leaves after the current step and frees the core on its way.
    Lock lock(mutex_);
    cancelQueuedTasks();
    started_ = false;
    if (worker_.get_id() == boost::this_thread::get_id()) worker_.detach();
  }

  // Main thread: fires the finished events of the tasks that finished.
  void deliverFinished() {
    std::list<boost::shared_ptr<Task>> batch;
    {
      Lock lock(mutex_);
      batch.swap(finishedTasks_);
    }
    for (const boost::shared_ptr<Task>& task : batch) {
      if (destroyed_) return;  // a handler destroyed the queue
      task->finished.emit(*task);
    }
    Lock lock(mutex_);
    if (autoStart_ && tasks_.empty()) {
      started_ = false;  // an idle auto-start queue keeps no thread
      worker_.interrupt();
    }
  }

 private:
  bool onOwnWorker() const { return queueOfThisWorker == this; }

  void cancelQueuedTasks() {
    for (const boost::shared_ptr<Task>& task : tasks_) task->cancel();
  }

  void cancelAllAndLeave() {
    Lock lock(mutex_);
    cancelQueuedTasks();
    started_ = false;
  }

  void runWorker() {
    queueOfThisWorker = this;
    while (started_) {
      boost::shared_ptr<Task> current;
      bool moved = false;
      {
        Lock lock(mutex_);
        // Tested again under the mutex: a worker told to leave while it waited
        // for the mutex must not run the task that the next worker will run.
        if (!started_) break;
        moved = moveFinishedTasks();
        if (!tasks_.empty()) current = tasks_.front();
      }
      if (moved) threadCallback_.trigger();
      if (current) {
        boost::this_thread::disable_interruption uninterruptible;
        current->execute();
      } else {
        sleepIdle();
      }
    }
    queueOfThisWorker = nullptr;
  }

  // Under the mutex. Moves the final tasks at the front to finishedTasks_.
  bool moveFinishedTasks() {
    bool moved = false;
    while (!tasks_.empty()) {
      const TaskState state = tasks_.front()->state();
      if (!isFinal(state)) break;
      if (abortOnFailure_ && state == TaskState::failed) {
        for (const boost::shared_ptr<Task>& task : tasks_) {
          if (task->state() != TaskState::failed) task->cancel();
        }
      }
      finishedTasks_.push_back(std::move(tasks_.front()));
      tasks_.pop_front();
      moved = true;
    }
    return moved;
  }

  // Nothing arrives without an interruption (enqueue, stop, abort and the
  // delivery that lets an auto-start queue go all interrupt the worker), so an
  // idle worker sleeps until then instead of waking every idleSleepMs. An
  // interruption that came during a task step ends this sleep at once.
  void sleepIdle() {
    try {
      for (;;) boost::this_thread::sleep_for(boost::chrono::hours(24));
    } catch (const boost::thread_interrupted&) {
      // Woken for new work or to leave.
    }
  }

  std::atomic<bool> started_{false};
  boost::thread worker_;  // guarded by mutex_
  boost::mutex mutex_;
  boost::mutex lifecycleMutex_;  // serialises start and stop; never taken by the worker
  std::deque<boost::shared_ptr<Task>> tasks_;
  std::list<boost::shared_ptr<Task>> finishedTasks_;
  ThreadCallback threadCallback_;
  std::atomic<bool> autoStart_;
  const std::int32_t idleSleepMs_;
  std::atomic<bool> abortOnFailure_{false};
  std::atomic<bool> destroyed_{false};
};

}  // namespace detail

TaskQueue::TaskQueue(bool autoStart, std::int32_t idleSleepMs)
    : core_(boost::make_shared<detail::TaskQueueCore>(autoStart, idleSleepMs)) {
  boost::weak_ptr<detail::TaskQueueCore> weakCore = core_;
  core_->deliveryEvent().then(getToken(), [weakCore] {
    if (auto core = weakCore.lock()) core->deliverFinished();
  });
}

TaskQueue::~TaskQueue() {
  // A destructor: what the shut-down throws is logged, never passed on.
  callbackBarrier([&] {
    boost::this_thread::disable_interruption uninterruptible;
    core_->shutDown();
  });
}

void TaskQueue::enqueue(const boost::shared_ptr<Task>& task) {
  core_->enqueue(task);
}

void TaskQueue::start() {
  core_->start();
}

void TaskQueue::stop(bool clear) {
  core_->stop(clear);
}

void TaskQueue::abort() {
  core_->abort();
}

void TaskQueue::setAutoStart(bool autoStart) {
  core_->setAutoStart(autoStart);
}

bool TaskQueue::isStarted() const {
  return core_->isStarted();
}

bool TaskQueue::autoStart() const {
  return core_->autoStart();
}

std::int32_t TaskQueue::idleSleepMs() const {
  return core_->idleSleepMs();
}

void TaskQueue::setAbortOnFailure(bool abortOnFailure) {
  core_->setAbortOnFailure(abortOnFailure);
}

}  // namespace corvalynth
