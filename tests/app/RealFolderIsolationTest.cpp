// The namespace of the real-folder tests as a case meets it: nothing a case
// runs, as an ordinary account through the privileged copy or as root
// itself, reaches the machine's own folders that the fresh mounts hide.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/RealMachine.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

// Where a namespace could keep the machine's folders that its fresh mounts
// hide: below "/mnt", where the copy makes folders for an account.
const std::vector<std::string> kKeptMachineFolders = {
    "/mnt/corvalynth-test/hidden_tmp",           "/mnt/corvalynth-test/hidden_opt",
    "/mnt/corvalynth-test/hidden_usr_local_lib", "/mnt/corvalynth-test/hidden_usr_local_bin",
    "/mnt/corvalynth-test/hidden_root",          "/mnt/corvalynth-test/hidden_home",
    "/mnt/corvalynth-test/hidden_etc",
};

// The mount points of this process's namespace ("\040" and the like decoded).
std::vector<std::string> mountPoints() {
  std::vector<std::string> points;
  std::istringstream lines(test::readFile("/proc/self/mountinfo"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    std::string decoded;
    for (std::size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        decoded += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        decoded += point[i];
      }
    }
    points.push_back(decoded);
  }
  return points;
}

TEST_F(RealFolders, NothingACaseRunsReachesTheMachinesOwnFolders) {
  const test::Account& account = test::musician();
  const std::string source = account.home + "/.cache/corvalynth/reach";
  test::runAs(account, "mkdir -p " + account.home + "/.cache/corvalynth && echo reach > " + source);
  std::vector<std::vector<std::string>> commands;
  std::vector<std::string> folders;
  std::vector<std::string> made;
  for (const std::string& kept : kKeptMachineFolders) {
    commands.push_back({"create", kept + "/corvalynth-test-made"});
    commands.push_back({"copy", source, kept + "/corvalynth-test-copied"});
    folders.insert(folders.end(), {"--folder", kept});
    made.insert(made.end(), {kept + "/corvalynth-test-made", kept + "/corvalynth-test-copied"});
    // Root's own process, as a case runs it.
    test::runAs(test::rootAccount(), "mkdir -p " + kept + "/corvalynth-test-by-root || true");
    made.push_back(kept + "/corvalynth-test-by-root");
  }
  machine->sendToPrivilegedCopy(account, commands, folders);

  for (const std::string& path : made) {
    const bool reached = fs::exists(fs::symlink_status(path)) && test::RealMachine::reachesMachineFolder(path);
    EXPECT_FALSE(reached) << path << " was made in a folder of the machine";
    if (reached) fs::remove_all(path);
  }
  for (const std::string& point : mountPoints()) {
    EXPECT_FALSE(test::RealMachine::reachesMachineFolder(point)) << point << " shows a folder of the machine";
  }
}

}  // namespace
}  // namespace corvalynth
