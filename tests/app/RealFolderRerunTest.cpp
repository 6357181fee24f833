// A rerun on the real folders, as root and as an ordinary account: the
// installed copies are checked ahead, against the packages already in the
// account's download cache, while the run asks the server whether they
// changed; an intact copy stays, and a file changed where it lies (one
// byte, same size and mode) is repaired, in a bundle of the system's VST3
// folder and in the factory presets of the data folder.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/app/RealMachine.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

using test::RealFolders;

void expectRerunsKeepAndRepair(RealFolders& test, const test::Account& account) {
  const std::vector<std::string> install = test::unattendedRun("install", "Glass Pad");
  const auto run = [&] {
    const test::ProgramResult result = test.machine->run(account, install);
    EXPECT_EQ(result.exitCode, 0) << account.name << ": " << result.output << test.machine->log();
  };
  run();
  const std::string skin = test::kRealVst3Folder + "GlassPad.vst3/Contents/Resources/Skin.bin";
  const std::string preset = test::kRealDataFolder + "presets/glasspad/Factory Presets/Bass/Deep Sub.cvlpreset";
  for (const std::string& file : {skin, preset}) {
    SCOPED_TRACE(account.name + ": " + file);
    const ino_t kept = test::inodeOf(file);
    ASSERT_NE(kept, 0u);
    run();
    EXPECT_EQ(test::inodeOf(file), kept) << "an intact copy stays";
    const std::string original = test::readFile(file);
    ASSERT_TRUE(test::changeMiddleByte(file));
    run();
    EXPECT_EQ(test::readFile(file), original);
  }
}

TEST_F(RealFolders, RerunsKeepIntactCopiesAndRepairAChangedByteAsRoot) {
  expectRerunsKeepAndRepair(*this, test::rootAccount());
}

TEST_F(RealFolders, RerunsKeepIntactCopiesAndRepairAChangedByteAsAnOrdinaryAccount) {
  expectRerunsKeepAndRepair(*this, test::musician());
}

}  // namespace
}  // namespace corvalynth
