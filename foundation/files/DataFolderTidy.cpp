#include "foundation/files/DataFolderTidy.h"

#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

std::mutex tidyMutex;
std::shared_future<void> tidyEnded;  // under tidyMutex; none before the first start

void runTidy(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    logWarning(L"Could not tidy the data folder: " + utf8ToWide(e.what()));
  }
}

}  // namespace

void startDataFolderTidy(std::function<void()> work) {
  awaitDataFolderTidy();
  const auto job = std::make_shared<std::function<void()>>(std::move(work));
  const auto ended = std::make_shared<std::promise<void>>();
  {
    const std::lock_guard lock(tidyMutex);
    tidyEnded = ended->get_future().share();
  }
  try {
    // Detached: a process that ends meanwhile (a fatal error) only leaves
    // the tidying to its next start.
    std::thread([job, ended] {
      runTidy(*job);
      ended->set_value();
    }).detach();
  } catch (const std::system_error&) {
    runTidy(*job);
    ended->set_value();
  }
}

void awaitDataFolderTidy() {
  std::shared_future<void> ended;
  {
    const std::lock_guard lock(tidyMutex);
    ended = tidyEnded;
  }
  if (ended.valid()) ended.wait();
}

}  // namespace corvalynth
