// The flush order of an unattended install on the real folders, traced by
// strace: as root, and as an ordinary account whose bundles the privileged
// copy unpacks and renames (strace -u keeps the elevation stand-in's
// set-user-id bit working under the tracer).
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <string>
#include <vector>

#include "tests/app/RealMachine.h"
#include "tests/app/SyscallTrace.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

TEST_F(RealFolders, AnInstallFlushesBeforeItsRenamesAsRootAndAsAnOrdinaryAccount) {
  if (!fs::exists(test::kStrace)) GTEST_SKIP() << test::kStrace << " is missing";
  for (const test::Account* account : {&test::rootAccount(), &test::musician()}) {
    SCOPED_TRACE(account->name);
    if (account != &test::rootAccount()) {
      machine.reset();  // fresh folders: nothing installed yet
      machine.emplace();
    }
    const std::string output = "/tmp/trace-" + account->name + ".txt";
    std::vector<std::string> arguments{"-f", "-qq", "-y", "-o", output, "-e", test::kFlushCalls};
    if (account->uid != 0) arguments.insert(arguments.end(), {"-u", account->name});
    const std::string noLeakCheck = "ASAN_OPTIONS=" + test::sanitizerOptionsUnderTracer();
    arguments.insert(arguments.end(), {"/usr/bin/env", "-i"});
    for (const std::string& entry : machine->environmentOf(*account, {noLeakCheck})) arguments.push_back(entry);
    arguments.push_back(test::RealMachine::executable());
    for (const std::string& argument : test::unattendedRun("install", "Echo Lane")) arguments.push_back(argument);

    const test::ProgramResult result = test::runInstallerProgram(test::kStrace, arguments);
    EXPECT_EQ(result.exitCode, 0) << result.output << machine->log();
    const test::SyscallTrace trace = test::SyscallTrace::read(output);
    test::expectFlushedBeforeRenames(trace, "EchoLane.vst3", "EchoLane-1.1.0.zip");
    EXPECT_TRUE(fs::is_directory(test::kRealVst3Folder + "EchoLane.vst3"));
    if (account->uid != 0) {
      // The bundle's files were written by the privileged copy.
      const auto owner = test::ownershipOf(test::kRealVst3Folder + "EchoLane.vst3");
      ASSERT_TRUE(owner);
      EXPECT_EQ(owner->owner, 0u);
    }
  }
}

}  // namespace
}  // namespace corvalynth
