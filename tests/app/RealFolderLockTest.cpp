// The single-instance lock file in the real "/tmp", shared by every account
// of the machine (see RealMachine.h).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <functional>

#include "foundation/process/StartupInfo.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/app/RealMachine.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

using test::RealFolders;

const std::string kLockFile = "/tmp/." + wideToUtf8(kSingleInstanceLockName);

// Something of the first account's at the lock's name that the second
// account cannot open: every start of the second account ends at once,
// saying which file and why, in the window start (on standard error here,
// where no display is) as in an unattended run.
TEST_F(RealFolders, ALockFileAnotherAccountPlantedIsReportedNotTakenForAnotherInstance) {
  const test::ScopedEnvironment noDisplay("DISPLAY", nullptr);
  const uid_t planter = test::musician().uid;
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"a file only its owner may write",
       [] {
         test::writeFile(kLockFile, "");
         ASSERT_EQ(::chmod(kLockFile.c_str(), 0600), 0);
       },
       "Permission denied"},
      {"a link", [] { ASSERT_EQ(::symlink("/opt/corvalynth/server.txt", kLockFile.c_str()), 0); },
       "it is a symbolic link"},
      {"a folder", [] { ASSERT_EQ(::mkdir(kLockFile.c_str(), 0700), 0); }, "it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::filesystem::remove_all(kLockFile);
    c.plant();
    ASSERT_EQ(::lchown(kLockFile.c_str(), planter, planter), 0);

    const std::string message = "Could not open the lock file " + kLockFile + ": " + c.reason;
    const test::ProgramResult window = machine->run(test::secondMusician(), {"--skipUpdate"});
    EXPECT_EQ(window.exitCode, 255) << window.output;
    EXPECT_NE(window.output.find(message), std::string::npos) << window.output;

    const test::ProgramResult quiet =
        machine->run(test::secondMusician(), {"--quiet", "install", "--plugins", "Echo Lane"});
    EXPECT_EQ(quiet.exitCode, 255) << quiet.output;
    EXPECT_NE(quiet.output.find(message), std::string::npos) << quiet.output;
    EXPECT_FALSE(boost::filesystem::exists("/usr/local/lib/vst3/Corvalynth/EchoLane.vst3"));
    EXPECT_TRUE(machine->server().requests().empty()) << "no self-update, no download";
  }
}

}  // namespace
}  // namespace corvalynth
