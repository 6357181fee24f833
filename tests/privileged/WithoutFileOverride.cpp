#include "tests/privileged/WithoutFileOverride.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <thread>

#include "tests/support/NeedsRoot.h"

namespace corvalynth::test {

namespace {

// Clears the capabilities from the calling thread's effective set only: the
// permitted set keeps them, so a started program regains them even under
// "no new privileges".
bool dropFileCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    data[capability / 32].effective &= ~(1u << (capability % 32));
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

// True when this thread is now refused by a folder without write permission.
bool permissionsApply() {
  const std::string probe = (boost::filesystem::temp_directory_path() /
                             boost::filesystem::unique_path("corvalynth-probe-%%%%%%%%")).string();
  if (::mkdir(probe.c_str(), 0555) != 0) return false;
  const bool refused = ::mkdir((probe + "/x").c_str(), 0755) != 0 && errno == EACCES;
  ::rmdir((probe + "/x").c_str());
  ::rmdir(probe.c_str());
  return refused;
}

}  // namespace

std::string runWithoutFileOverride(const std::function<void()>& body) {
  if (!runsAsRoot()) return needsRoot("to take root's file capabilities away and see permissions refused");
  std::string reason;
  std::thread thread([&] {
    if (!dropFileCapabilities()) {
      reason = "the capabilities of a thread could not be changed here";
    } else if (!permissionsApply()) {
      reason = "permissions are not enforced here even without CAP_DAC_OVERRIDE";
    } else {
      body();
    }
  });
  thread.join();
  return reason;
}

}  // namespace corvalynth::test
