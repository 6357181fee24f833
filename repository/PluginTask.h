#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "foundation/InstallerTask.h"

namespace corvalynth {

// The base of the tasks that install or remove a plug-in's files.
class PluginTask : public InstallerTask {
 public:
  // Empty when the task's result is present on disk, otherwise one sentence
  // naming what is missing. Works on a task that never ran; never throws.
  virtual std::wstring missingText() const = 0;
};

using PluginTaskList = std::vector<boost::shared_ptr<PluginTask>>;

}  // namespace corvalynth
