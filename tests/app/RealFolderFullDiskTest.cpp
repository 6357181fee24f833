// The unattended runs on full disks (see RealMachine.h: "/opt", with the data
// folder, and "/root", with root's download cache, plug-in list and session,
// are tmpfs mounts of the test's own, which it shrinks and fills).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/app/RealMachine.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

// Shrinks the tmpfs at `mountPoint` to what it holds and a little more, and
// fills that little with a file, so that no write there finds a free byte.
void fillTheDisk(const std::string& mountPoint) {
  SCOPED_TRACE(mountPoint);
  struct statvfs disk {};
  ASSERT_EQ(::statvfs(mountPoint.c_str(), &disk), 0);
  const unsigned long long used = (disk.f_blocks - disk.f_bfree) * disk.f_frsize;
  const std::string size = "size=" + std::to_string(used + (1 << 20));
  ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_REMOUNT | MS_NODEV, size.c_str()), 0)
      << std::strerror(errno);
  const int fd = ::open((mountPoint + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::vector<char> block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  EXPECT_EQ(errno, ENOSPC);
  ::close(fd);
}

// Removing plug-ins frees space, so it works on a full disk; what cannot be
// written there fails saying that the disk is full.
TEST_F(RealFolders, AFullDiskStopsInstallsWithItsReasonButNotUninstalls) {
  test::ProgramResult result = machine->run(test::rootAccount(), test::unattendedRun("install", "Echo Lane, Tide Bank"));
  ASSERT_EQ(result.exitCode, 0) << result.output << machine->log();
  fillTheDisk("/opt");
  fillTheDisk("/root");

  result = machine->run(test::rootAccount(), test::unattendedRun("install", "Glass Pad"));
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find("The disk is full (No space left on device)."), std::string::npos) << result.output;
  EXPECT_FALSE(fs::exists(test::kRealVst3Folder + "GlassPad.vst3"));

  // A session refresh gets past the plug-in list, and fails only at its own
  // file, saying why.
  result = machine->run(test::rootAccount(), {"--skipUpdate", "--quiet", "sync"});
  EXPECT_EQ(result.output.find("Could not load plugin information"), std::string::npos) << result.output;
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find("Could not write the session file: No space left on device: "
                               "\"/root/.local/share/corvalynth/session\""),
            std::string::npos)
      << result.output;

  result = machine->run(test::rootAccount(), test::unattendedRun("uninstall", "Echo Lane, Tide Bank"));
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(fs::exists(test::kRealVst3Folder + "EchoLane.vst3"));
  EXPECT_FALSE(fs::exists(test::kRealDataFolder + "banks/TideBank.bank"));
}

}  // namespace
}  // namespace corvalynth
