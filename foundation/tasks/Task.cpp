/*
 * Runs a task's steps and turns any exception that escapes a step into the failed state with an
 * Error. execute performs one step: it marks the task running, skips run() once cancelled, sets
 * the resulting state, and calls a process-wide listener whenever that state is final.
 * runUntilDone repeats execute while the state stays running. The constructor connects onFinished
 * to `finished`, so a cancel that the step's result did not reflect still ends as cancelled when
 * the event fires.
 */
#include "foundation/tasks/Task.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>
#include <boost/thread/thread.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <system_error>

#include "foundation/logging/SystemError.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

// The errno value an exception carries, or 0.
int systemErrorNumberOf(const std::exception& e) {
  // Only the system and generic categories carry an errno value; a code from any other category
  // counts as 0 even when it is nonzero.
  if (const auto* boostError = dynamic_cast<const boost::system::system_error*>(&e)) {
    const boost::system::error_code& code = boostError->code();
    const bool fromSystem =
        code.category() == boost::system::system_category() || code.category() == boost::system::generic_category();
    return fromSystem ? code.value() : 0;
  }
  if (const auto* standardError = dynamic_cast<const std::system_error*>(&e)) {
    const std::error_code& code = standardError->code();
    const bool fromSystem = code.category() == std::system_category() || code.category() == std::generic_category();
    return fromSystem ? code.value() : 0;
  }
  return 0;
}

// A write that found the disk full is no mystery: its own text (the
// system's reason and, from the file-system library, the file) says so.
Error errorOf(const std::exception& e) {
  // A disk-full number, as isDiskFull judges it, gives an Error holding only the what() text;
  // anything else is wrapped with that text under the Error key.
  if (isDiskFull(systemErrorNumberOf(e))) return Error(utf8ToWide(e.what()));
  return Error(L"Unexpected error.", {{L"Error", utf8ToWide(e.what())}});
}

}  // namespace

Task::Task() {
  // Connected first, so every other handler of `finished` sees the final state.
  finished.then(boost::shared_from_raw(this), this, &Task::onFinished);
}

// The copy takes only the state and the error; cancellation starts false, and no onFinished
// handler is connected.
Task::Task(const Task& other) : boost::enable_shared_from_raw(), state_(other.state()), error_(other.error_) {}

Task::~Task() = default;

void Task::cancel() {
  cancelled_ = true;
}

void Task::onFinished(Task&) {
  // Once cancel() was called, this overrides whatever final state the steps left, done or failed
  // included.
  if (cancelled_) state_ = TaskState::cancelled;
}

namespace {

std::atomic<void (*)()> finalStepListener{nullptr};

void announceFinalStep() {
  if (void (*listener)() = finalStepListener.load()) listener();
}

}  // namespace

void Task::setFinalStepListener(void (*listener)()) {
  finalStepListener = listener;
}

void Task::execute() {
  state_ = TaskState::running;
  // Starts as cancelled, so a task cancelled before this step reports cancelled without run()
  // being called.
  TaskState result = TaskState::cancelled;
  bool threw = false;
  if (!cancelled_) {
    try {
      result = run();
    } catch (const std::exception& e) {
      error_ = errorOf(e);
      threw = true;
    } catch (const boost::exception& e) {
      error_ = Error(L"Unexpected error: ", {{L"Error", utf8ToWide(boost::diagnostic_information(e, true))}});
      threw = true;
    } catch (...) {
      error_ = Error(L"Unexpected error");
      threw = true;
    }
  }
  // A throw wins over a cancel, and a cancel over what run() returned: a task cancelled mid-run
  // that returns done ends cancelled.
  state_ = threw ? TaskState::failed : cancelled_ ? TaskState::cancelled : result;
  if (isFinal(state_)) announceFinalStep();
}

void Task::runUntilDone(std::chrono::milliseconds pause) {
  runUntilDone([pause] {
    try {
      boost::this_thread::sleep_for(boost::chrono::milliseconds(pause.count()));
    } catch (const boost::thread_interrupted&) {
      // A worker being interrupted still finishes the task it is running.
    }
  });
}

void Task::runUntilDone(const std::function<void()>& waitBetweenSteps) {
  execute();
  // Loops only while the state is running; a step that returns pending also ends the loop.
  while (state() == TaskState::running) {
    waitBetweenSteps();
    execute();
  }
}

}  // namespace corvalynth
