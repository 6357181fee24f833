#pragma once

#include <boost/shared_ptr.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace corvalynth {

// A piece of a task's work that may be done ahead of the task's turn, on one
// of the threads of `AheadWorkers`, once it is ready (its package fetched),
// or else by the task itself when its turn comes.
class AheadWork {
 public:
  // `ready` is asked on a worker while the work waits; `work` runs once,
  // on a worker or in runOrAwait.
  AheadWork(std::string key, std::function<bool()> ready, std::function<void()> work);

  // The work, done: here when no worker has begun it (a worker never will
  // then), or by the worker that has, waited for.
  void runOrAwait();
  // No worker begins it any more, and what one did is not kept waiting for
  // the task (a cancelled or ended task); runOrAwait still does it.
  void withdraw();

  const std::string& key() const { return key_; }
  // Whether a worker has done it (and its task has not yet taken it).
  bool isDone();

 private:
  friend class AheadWorkers;
  enum class State { queued, running, finished, taken };
  bool isQueuedAndReady();
  bool isTaken();

  const std::string key_;
  const std::function<bool()> ready_;
  const std::function<void()> work_;
  std::mutex mutex_;
  std::condition_variable finished_;
  State state_ = State::queued;
  bool withdrawn_ = false;
};

// A few threads that do queued ahead work, each taking the first queued piece
// that is ready. An idle worker is woken when a task's end makes a piece
// ready (one worker, and none when nothing became ready), and looks again now
// and then in any case. At most `maxAhead` pieces wait done for their task.
// Made on first use; its threads end with the process.
class AheadWorkers {
 public:
  static AheadWorkers& shared();

  // Queues the work, unless work of the same key is queued or not yet taken
  // by its task (two tasks on one place take their turns themselves).
  void queue(const boost::shared_ptr<AheadWork>& work);

  ~AheadWorkers();

 private:
  AheadWorkers(std::size_t threads, std::size_t maxAhead);
  void workLoop();
  // A task ended: wakes an idle worker if a queued piece is ready now.
  static void taskEnded();
  // The first ready piece of the queue's first pieces, taken from it; `lock`
  // (on mutex_) is let go while the pieces' readiness is asked.
  boost::shared_ptr<AheadWork> takeReadyWork(std::unique_lock<std::mutex>& lock);
  // The queue's first pieces not taken by their tasks, at most `count`; the
  // taken ones met on the way leave the queue. Under mutex_.
  std::vector<boost::shared_ptr<AheadWork>> firstWaiting(std::size_t count);
  // Lets go of a piece its task took. Under mutex_.
  void forget(const boost::shared_ptr<AheadWork>& work);
  std::size_t finishedAhead();

  const std::size_t maxAhead_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<boost::shared_ptr<AheadWork>> queued_;
  std::vector<boost::shared_ptr<AheadWork>> begun_;  // taken from the queue, not yet by their task
  std::unordered_map<std::string, boost::shared_ptr<AheadWork>> byKey_;  // the last piece queued with each key
  bool stopping_ = false;
  std::size_t idleWorkers_ = 0;
  std::uint64_t taskEnds_ = 0;  // seen by a worker before it looks, so that no end goes unseen
  std::vector<std::thread> threads_;
};

}  // namespace corvalynth
