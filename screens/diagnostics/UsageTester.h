#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "foundation/loop/Timer.h"
#include "foundation/tasks/TaskQueue.h"
#include "sdk/src/common/util/EventSlot.h"

namespace corvalynth {
class Task;
}

namespace corvalynth::ui {

// The names of the running processes that have a file open or mapped.
using ProcessLister = std::function<std::vector<std::wstring>(const std::string& path)>;

// Finds, over and over, which running programs have the installed core's
// executable open: the hosts that have the maker's plug-ins loaded. Each test
// runs on the tester's own queue (one worker, started with the tester) and
// then pauses; its result is published on the main thread, and the next test
// starts one pause later. Main thread only.
class UsageTester : public EventTokenProvider {
 public:
  // `lister` looks at the processes (the system's by default); `pause` is
  // both the pause after each test on the worker and the wait before the
  // next one. Starts the first test at once.
  explicit UsageTester(ProcessLister lister = {}, std::chrono::milliseconds pause = std::chrono::milliseconds(1000));
  ~UsageTester();
  UsageTester(const UsageTester&) = delete;
  UsageTester& operator=(const UsageTester&) = delete;

  // The process names of the last finished test; empty before the first.
  const std::vector<std::wstring>& getPrograms() const { return programs; }

  // Fired after every finished test, changed or not.
  EventSlot<const std::vector<std::wstring>&> programsChanged;

 private:
  void startTest();
  void onTestFinished(Task& task);

  ProcessLister lister_;
  std::chrono::milliseconds pause_;
  TaskQueue queue;
  Timer timer;
  std::vector<std::wstring> programs;
};

// The file that is tested: the executable of the core bundle in the data
// folder, "Driftcell.core/Contents/MacOS/Driftcell".
std::string usageTestedFile();

// The processes of this machine that have the file open (an open descriptor)
// or mapped (a loaded library), by their short names in process-id order,
// "<unknown>" where the name cannot be read; at most the first 4096
// processes that use it. Names are neither sorted nor merged.
std::vector<std::wstring> findProcessesUsing(const std::string& path);

}  // namespace corvalynth::ui
