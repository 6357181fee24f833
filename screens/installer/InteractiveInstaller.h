#pragma once

#include <boost/shared_ptr.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "screens/installer/InstallerContext.h"

namespace corvalynth {

// The windowed installer of a run without "--quiet". The first instance
// opens the installer window and runs the event loop until it closes; a
// second instance hands its arguments to the first over the instance channel
// and ends. Either way the executor is stopped before it returns: queued
// tasks are cancelled and a running one ends after its current step.
// `context` holds everything but the configuration, the session, the
// repository and the usage tester, which are made here.
void runInteractiveInstaller(ui::InstallerContext context);

// The second instance's part: opens the instance channel's write end, queues
// the arguments as one message and gives the first instance `wait` to take
// it; whatever was not delivered by then is dropped.
void forwardToFirstInstance(const std::vector<std::wstring>& arguments,
                            std::chrono::milliseconds wait = std::chrono::milliseconds(1000));

}  // namespace corvalynth
