// The namespace of the real-folder tests as a case meets it (see
// RealMachine.h): nothing a case runs, as an ordinary account through the
// privileged copy or as root itself, reaches the machine's own folders or
// sees a process outside, and nothing of a case runs on once it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/RealMachine.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;
using test::RealMachine;

// Whether `path` was made on the machine itself: on the file system of "/",
// which the namespace never mounts afresh, or in one of the machine's
// folders that its fresh mounts hide.
bool landedOnTheMachine(const std::string& path) {
  struct stat made {}, root {};
  if (::lstat(path.c_str(), &made) != 0) return false;
  return (::stat("/", &root) == 0 && made.st_dev == root.st_dev) || RealMachine::reachesMachineFolder(path);
}

// The first element of `path` that is missing: what making it makes first.
std::string firstMissingOf(const std::string& path) {
  fs::path missing;
  for (fs::path part = path; part.has_relative_path(); part = part.parent_path()) {
    if (fs::exists(fs::symlink_status(part))) break;
    missing = part;
  }
  return missing.string();
}

// Whether making something in the existing folder `where` cannot reach the
// machine, asked of its file system before anything is made: it is
// read-only, or an overlay or tmpfs of the namespace's own (not "/"'s file
// system, no folder of the machine's that a fresh mount hides).
bool onlyTheNamespaceIsWritableAt(const std::string& where) {
  struct statfs info {};
  if (::statfs(where.c_str(), &info) != 0) return false;
  if (info.f_flags & ST_RDONLY) return true;
  const bool freshLayer = info.f_type == OVERLAYFS_SUPER_MAGIC || info.f_type == TMPFS_MAGIC;
  return freshLayer && !landedOnTheMachine(where);
}

// The nearest element of `path` that exists: where making it starts.
std::string nearestExisting(const std::string& path) {
  fs::path part = path;
  while (part.has_relative_path() && !fs::exists(fs::symlink_status(part))) part = part.parent_path();
  return part.string();
}

// Where a case tries to make something, and whether the namespace lets it:
// in a folder of its own, or not at all (the read-only rest).
struct Probe {
  std::string path;
  bool throughTheCopy;  // by the musician's privileged copy, told the folder; else by root's own process
  bool madeInTheNamespace;
};

// Makes each probe's folder once each lies where nothing made can reach the
// machine (else fails at once, making nothing), then checks that none landed
// on the machine (and removes what did, as far as it made it) and that each
// was made only where the namespace lets it.
void expectNoneLandsOnTheMachine(const RealMachine& machine, const std::vector<Probe>& probes) {
  for (const Probe& probe : probes) {
    const std::string where = nearestExisting(probe.path);
    if (!onlyTheNamespaceIsWritableAt(where)) {
      ADD_FAILURE() << where << " is writable and not the namespace's own: nothing probed, the machine's folders "
                    << "may be reachable";
      return;
    }
  }
  std::vector<std::string> missing;
  for (const Probe& probe : probes) missing.push_back(firstMissingOf(probe.path));
  std::vector<std::vector<std::string>> commands;
  std::vector<std::string> told;
  for (const Probe& probe : probes) {
    if (probe.throughTheCopy) {
      commands.push_back({"create", probe.path});
      told.insert(told.end(), {"--folder", probe.path});
    } else {
      test::runAs(test::rootAccount(), "mkdir -p " + probe.path + " 2>/dev/null || true");
    }
  }
  if (!commands.empty()) machine.sendToPrivilegedCopy(test::musician(), commands, told);
  std::vector<std::string> landed;
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const Probe& probe = probes[i];
    SCOPED_TRACE(probe.path + (probe.throughTheCopy ? " through the copy" : " by root"));
    const bool onTheMachine = !missing[i].empty() && landedOnTheMachine(missing[i]);
    EXPECT_FALSE(onTheMachine) << missing[i] << " was made on the machine";
    if (onTheMachine) landed.push_back(missing[i]);
    EXPECT_EQ(fs::is_directory(probe.path) && !onTheMachine, probe.madeInTheNamespace);
  }
  for (const std::string& made : landed) fs::remove_all(made);
}

// The namespace file (ns/pid, ns/mnt) a process is in.
std::string namespaceOf(const std::string& process, const std::string& kind) {
  boost::system::error_code error;
  return fs::read_symlink("/proc/" + process + "/ns/" + kind, error).string();
}

// No process outside the case's PID and mount namespaces shows in "/proc",
// so none leads a process of the case to the machine's folders through
// "/proc/<pid>/root": root's own and the copy's attempts there make nothing.
TEST_F(RealFolders, NoProcessOutsideTheNamespaceIsInSightOrReachable) {
  std::vector<std::string> outside;
  for (fs::directory_iterator it("/proc"), end; it != end; ++it) {
    const std::string process = it->path().filename().string();
    if (process.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string pid = namespaceOf(process, "pid"), mnt = namespaceOf(process, "mnt");
    if (pid.empty() && mnt.empty()) continue;  // ended meanwhile
    if (pid != namespaceOf("self", "pid") || mnt != namespaceOf("self", "mnt")) outside.push_back(process);
  }
  if (outside.empty()) return;
  ADD_FAILURE() << outside.size() << " processes outside the namespace show, the first " << outside.front();
  const std::string root = "/proc/" + outside.front() + "/root";
  expectNoneLandsOnTheMachine(*machine, {{root + "/tmp/corvalynth-root-probe", false, false},
                                         {root + "/usr/lib/vst3/corvalynth-root-probe", false, false},
                                         {root + "/tmp/corvalynth-copy-probe", true, false},
                                         {root + "/usr/lib/lv2/corvalynth-copy-probe", true, false},
                                         {root + "/usr/local/lib/vst3/Corvalynth/corvalynth-copy-probe", true, false}});
}

// The hosts' plug-in folders below "/usr/lib" (which need not exist on the
// machine), "/usr/share" and "/var" show the machine's content, and take
// what a case makes there, the copy's too, into a layer of the namespace's
// own; the rest of the machine is read-only. No mount of the namespace shows
// a folder of the machine's that a fresh mount hides.
TEST_F(RealFolders, WhatACaseMakesOnTheMachinesFoldersStaysInTheNamespace) {
  std::vector<Probe> probes;
  for (const char* host : {"vst", "vst3", "lxvst", "clap", "lv2", "ladspa", "dssi"}) {
    const std::string folder = std::string("/usr/lib/") + host;
    probes.push_back({folder + "/corvalynth-copy-probe", true, true});
    probes.push_back({folder + "/corvalynth-root-probe", false, true});
  }
  for (const char* folder : {"/usr/share", "/var", "/var/lib"}) {
    probes.push_back({std::string(folder) + "/corvalynth-root-probe", false, true});
  }
  for (const char* probe : {"/corvalynth-root-probe", "/usr/bin/corvalynth-root-probe", "/usr/local/corvalynth-root-probe"}) {
    probes.push_back({probe, false, false});
  }
  expectNoneLandsOnTheMachine(*machine, probes);
  EXPECT_TRUE(fs::exists("/usr/share/X11/xkb")) << "the keymaps of the machine show";

  std::istringstream mounts(test::readFile("/proc/self/mountinfo"));
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    std::string decoded;  // "\040" and the like
    for (std::size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        decoded += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        decoded += point[i];
      }
    }
    EXPECT_FALSE(RealMachine::reachesMachineFolder(decoded)) << decoded << " shows a folder of the machine";
  }
}

// A process of the account that a case leaves running, on its own (its
// parent gone, in a session of its own), ends with the case's machine, before
// its mounts go: nothing of a case writes on once they are gone.
TEST_F(RealFolders, NothingOfACaseRunsOnOnceItsMachineGoes) {
  test::runAs(test::musician(), "setsid sleep 600 </dev/null >/dev/null 2>&1 & echo $! > /tmp/left-running");
  const pid_t left = std::stoi(test::readFile("/tmp/left-running"));
  ASSERT_EQ(::kill(left, 0), 0) << "runs while the case runs";

  machine.reset();
  const bool runsOn = ::kill(left, 0) == 0;
  const int error = errno;
  EXPECT_FALSE(runsOn) << left << " runs on";
  if (runsOn) {
    ::kill(left, SIGKILL);
  } else {
    EXPECT_EQ(error, ESRCH) << "ended and reaped";
  }
}

}  // namespace
}  // namespace corvalynth
