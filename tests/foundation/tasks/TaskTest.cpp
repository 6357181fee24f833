/*
 * Drives Task through ScriptedTask, whose run takes one scripted step per call and repeats the
 * last one forever. The tests check the move from pending through running to a final state,
 * cancellation winning over a step's result, the conversion of thrown exceptions into errors, the
 * pause runUntilDone takes between steps, what a copy keeps, and how shared_from_raw shares
 * ownership. Each test calls execute or runUntilDone directly, with no queue involved.
 */
#include "foundation/tasks/Task.h"

#include <gtest/gtest.h>

#include <boost/exception/info.hpp>
#include <boost/filesystem/exception.hpp>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <system_error>

namespace corvalynth {
namespace {

// A task whose steps are scripted.
class ScriptedTask : public Task {
 public:
  std::deque<std::function<TaskState()>> steps;
  int runs = 0;

  TaskState run() override {
    ++runs;
    auto step = steps.front();
    // The last step is never popped, so any further run repeats it.
    if (steps.size() > 1) steps.pop_front();
    return step();
  }
};

auto returns(TaskState state) {
  return [state] { return state; };
}

boost::shared_ptr<ScriptedTask> makeTask(std::initializer_list<std::function<TaskState()>> steps) {
  auto task = boost::make_shared<ScriptedTask>();
  task->steps.assign(steps);
  return task;
}

TEST(Task, StartsPendingAndStepsToDone) {
  auto task = makeTask({returns(TaskState::running), returns(TaskState::done)});
  EXPECT_EQ(task->state(), TaskState::pending);
  task->execute();
  EXPECT_EQ(task->state(), TaskState::running);
  task->execute();
  EXPECT_EQ(task->state(), TaskState::done);
  EXPECT_TRUE(task->error().empty());
  // Pins the underlying value of cancelled at 4.
  EXPECT_EQ(static_cast<int>(TaskState::cancelled), 4);
}

TEST(Task, CancelledBeforeFirstStepNeverRuns) {
  auto task = makeTask({returns(TaskState::done)});
  task->cancel();
  task->execute();
  EXPECT_EQ(task->state(), TaskState::cancelled);
  // execute on a task cancelled while pending never calls run.
  EXPECT_EQ(task->runs, 0);
  EXPECT_TRUE(task->error().empty());
}

TEST(Task, CancelDuringTheLastStepWins) {
  auto task = boost::make_shared<ScriptedTask>();
  task->steps = {[&] {
    // Cancels during the final step. The done result it returns is overridden.
    task->cancel();
    return TaskState::done;
  }};
  task->execute();
  EXPECT_EQ(task->state(), TaskState::cancelled);
}

TEST(Task, CancelAfterDoneIsSeenByEveryFinishedHandler) {
  auto task = makeTask({returns(TaskState::done)});
  std::vector<TaskState> seen;
  auto owner = boost::make_shared<int>(0);
  task->finished.connect(owner, [&](Task& t) { seen.push_back(t.state()); });
  task->execute();
  EXPECT_EQ(task->state(), TaskState::done);
  task->cancel();
  task->finished.emit(*task);
  // The cancel after done is applied before the handlers run, so the only state they see is
  // cancelled.
  EXPECT_EQ(seen, std::vector<TaskState>{TaskState::cancelled});
}

struct BoostOnly : boost::exception {};
struct Both : std::runtime_error, boost::exception {
  Both() : std::runtime_error("both kinds") {}
};
using ErrorDetail = boost::error_info<struct ErrorDetailTag, std::string>;

TEST(Task, ExceptionsBecomeUnexpectedErrors) {
  // The UTF-8 text in what() comes out as the matching wide character.
  auto standard = makeTask({[]() -> TaskState { throw std::runtime_error("disk gone \xC3\xA9"); }});
  standard->execute();
  EXPECT_EQ(standard->state(), TaskState::failed);
  EXPECT_EQ(standard->error().fields,
            (Error::Fields{{L"Message", L"Unexpected error."}, {L"Error", L"disk gone \u00e9"}}));

  // A type that is both kinds is handled as a standard exception: the fixed message plus what().
  auto both = makeTask({[]() -> TaskState { throw Both(); }});
  both->execute();
  EXPECT_EQ(both->error().value(L"Message"), L"Unexpected error.");
  EXPECT_EQ(both->error().value(L"Error"), L"both kinds");

  // A boost-only exception gets a message ending in ": ", with its diagnostic information,
  // including the attached detail, in the Error field.
  auto boostOnly = makeTask({[]() -> TaskState { throw BoostOnly() << ErrorDetail("detail text"); }});
  boostOnly->execute();
  EXPECT_EQ(boostOnly->state(), TaskState::failed);
  EXPECT_EQ(boostOnly->error().value(L"Message"), L"Unexpected error: ");
  EXPECT_NE(boostOnly->error().value(L"Error").find(L"detail text"), std::wstring::npos);

  // For any other thrown type there is only a message without a period, and no Error field.
  auto integer = makeTask({[]() -> TaskState { throw 42; }});
  integer->execute();
  EXPECT_EQ(integer->state(), TaskState::failed);
  EXPECT_EQ(integer->error().fields, (Error::Fields{{L"Message", L"Unexpected error"}}));
  // The record names the place that caught the exception.
  const std::wstring text = integer->error().toText();
  // The text starts with the place in Task.cpp where the exception was caught and ends with the
  // message.
  EXPECT_EQ(text.rfind(L"[ foundation/tasks/Task.cpp:", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with(L" ]\nUnexpected error\n")) << text;
}

// A write refused for lack of space says so, and where, instead of
// "Unexpected error."; other system errors stay unexpected.
TEST(Task, ADiskFullErrorKeepsItsOwnText) {
  const auto failWith = [](std::function<void()> thrower) {
    auto task = makeTask({[thrower]() -> TaskState {
      thrower();
      return TaskState::done;
    }});
    task->execute();
    EXPECT_EQ(task->state(), TaskState::failed);
    return task->error().value(L"Message");
  };
  // Lack of space keeps the operation, the system's reason and the quoted path.
  EXPECT_EQ(failWith([] {
              throw boost::filesystem::filesystem_error("Could not write", "/data/list",
                                                        boost::system::error_code(ENOSPC, boost::system::system_category()));
            }),
            L"Could not write: No space left on device: \"/data/list\"");
  // A full quota is kept in the same way, as the operation and the reason.
  EXPECT_EQ(failWith([] { throw std::system_error(EDQUOT, std::generic_category(), "saving"); }),
            L"saving: Disk quota exceeded");
  // Other system errors, such as permission denied, stay unexpected.
  EXPECT_EQ(failWith([] { throw std::system_error(EACCES, std::generic_category(), "saving"); }),
            L"Unexpected error.");
}

TEST(Task, FailedStepKeepsItsOwnError) {
  auto task = boost::make_shared<ScriptedTask>();
  task->steps = {[&] {
    task->setError(Error(L"Could not fetch X."));
    return TaskState::failed;
  }};
  task->execute();
  EXPECT_EQ(task->state(), TaskState::failed);
  EXPECT_EQ(task->error().value(L"Message"), L"Could not fetch X.");
}

TEST(Task, RunUntilDoneSleepsBetweenSteps) {
  auto task = makeTask({returns(TaskState::running), returns(TaskState::running), returns(TaskState::done)});
  const auto start = std::chrono::steady_clock::now();
  task->runUntilDone();
  EXPECT_EQ(task->runs, 3);
  EXPECT_EQ(task->state(), TaskState::done);
  // The two pauses between three steps add up to at least 200 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST(Task, RunUntilDoneStopsAtPending) {
  auto task = makeTask({returns(TaskState::pending)});
  task->runUntilDone();
  // A pending result ends the loop after one run.
  EXPECT_EQ(task->runs, 1);
  EXPECT_EQ(task->state(), TaskState::pending);
}

TEST(Task, CopyHasStateAndErrorButNoHandlersOrCancel) {
  auto task = boost::make_shared<ScriptedTask>();
  task->steps = {[&] {
    task->setError(Error(L"failed here"));
    return TaskState::failed;
  }};
  int calls = 0;
  auto owner = boost::make_shared<int>(0);
  task->finished.connect(owner, [&](Task&) { ++calls; });
  task->execute();
  task->cancel();

  // Copied after the task has failed, got a handler and been cancelled.
  ScriptedTask copy(*task);
  EXPECT_EQ(copy.state(), TaskState::failed);
  EXPECT_EQ(copy.error().value(L"Message"), L"failed here");
  // The cancel flag is not copied.
  EXPECT_FALSE(copy.isCancelled());
  EXPECT_EQ(copy.finished.handlerCount(), 0u);
  copy.finished.emit(copy);
  // Emitting on the copy leaves its state unchanged, so nothing on the copy reacts to the finished
  // event.
  EXPECT_EQ(copy.state(), TaskState::failed);  // no cancellation handler on a copy
  // The original's handler is not called through the copy.
  EXPECT_EQ(calls, 0);
}

TEST(Task, SelfReferenceSharesTheOwnersLifetime) {
  boost::weak_ptr<ScriptedTask> weak;
  {
    auto task = makeTask({returns(TaskState::done)});
    weak = task;
    // Neither pointer orders before the other, so both use the make_shared control block.
    auto self = boost::shared_from_raw(task.get());
    EXPECT_EQ(self.get(), task.get());
    EXPECT_FALSE(self.owner_before(task) || task.owner_before(self));  // one control block
  }
  // The self pointer went out of scope with the task, so nothing kept the task alive.
  EXPECT_TRUE(weak.expired());

  // Owned through a plain shared pointer too.
  boost::shared_ptr<ScriptedTask> plain(new ScriptedTask);
  plain->steps = {returns(TaskState::done)};
  plain->cancel();
  plain->execute();
  plain->finished.emit(*plain);
  // The cancel before execute holds, and emitting finished leaves the task cancelled.
  EXPECT_EQ(plain->state(), TaskState::cancelled);
}

}  // namespace
}  // namespace corvalynth
