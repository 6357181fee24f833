#pragma once

#include <atomic>
#include <boost/make_shared.hpp>
#include <functional>
#include <string>

#include "foundation/tasks/InstallerTask.h"

namespace corvalynth::test {

// An installer task whose steps are given by a function of the step number
// (0 for the first run() call). Counts its run() calls.
class FakeTask : public InstallerTask {
 public:
  using Body = std::function<TaskState(FakeTask& self, int step)>;

  explicit FakeTask(Body body) : body_(std::move(body)) {}

  TaskState run() override { return body_(*this, runs++); }
  float progress() const override { return progressValue.load(); }
  std::wstring statusText() const override { return L""; }

  std::atomic<int> runs{0};
  std::atomic<float> progressValue{0.0f};

 private:
  Body body_;
};

inline boost::shared_ptr<FakeTask> makeTask(FakeTask::Body body) {
  return boost::make_shared<FakeTask>(std::move(body));
}

inline boost::shared_ptr<FakeTask> makeTask(TaskState result) {
  return makeTask([result](FakeTask&, int) { return result; });
}

// A task that fails with its own message.
inline boost::shared_ptr<FakeTask> makeFailingTask(const std::wstring& message) {
  return makeTask([message](FakeTask& self, int) {
    self.setError(Error(message));
    return TaskState::failed;
  });
}

}  // namespace corvalynth::test
