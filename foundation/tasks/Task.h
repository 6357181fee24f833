#pragma once

#include <atomic>
#include <boost/smart_ptr/enable_shared_from_raw.hpp>
#include <chrono>
#include <cstdint>
#include <functional>

#include "sdk/src/common/util/EventSlot.h"
#include "sdk/src/common/util/error/Error.h"

namespace corvalynth {

enum class TaskState : std::int32_t {
  pending = 0,
  running = 1,  // also the result of a step with more to do
  done = 2,
  failed = 3,
  cancelled = 4,
};

inline bool isFinal(TaskState state) {
  return state == TaskState::done || state == TaskState::failed || state == TaskState::cancelled;
}

// A unit of work run in steps. Subclasses implement run(); executors call
// execute() until the state is final and then fire `finished`.
class Task : public boost::enable_shared_from_raw {
 public:
  Task();
  Task(const Task& other);
  Task& operator=(const Task&) = delete;
  virtual ~Task();

  virtual void cancel();

  // One step, with exceptions turned into the failed state. Never fires `finished`.
  void execute();
  // Steps until the state is not running, sleeping `pause` between steps.
  void runUntilDone(std::chrono::milliseconds pause = std::chrono::milliseconds(100));
  // The same, calling `waitBetweenSteps` between steps.
  void runUntilDone(const std::function<void()>& waitBetweenSteps);

  TaskState state() const { return state_.load(); }
  const Error& error() const { return error_; }
  void setError(Error error) { error_ = std::move(error); }
  bool isCancelled() const { return cancelled_.load(); }

  // Called on the thread of every step that ends a task (in a final state),
  // for whoever waits for other tasks without being called back; one at a
  // time, null for none.
  static void setFinalStepListener(void (*listener)());

  // One bounded piece of work; returns the next state. Callers use execute().
  virtual TaskState run() = 0;

  EventSlot<Task&> finished;

 private:
  void onFinished(Task& task);

  std::atomic<TaskState> state_{TaskState::pending};
  Error error_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace corvalynth
