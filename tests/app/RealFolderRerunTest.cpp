// A rerun on the real folders, as root and as an ordinary account: the
// installed copies are checked ahead, against the packages already in the
// account's download cache, while the run asks the server whether they
// changed; an intact copy stays, and a file changed where it lies (one
// byte, same size and mode) is repaired, in a bundle of the system's VST3
// folder and in the factory presets of the data folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/app/RealMachine.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

using test::RealFolders;

ino_t inodeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

void changeOneByte(const std::string& path) {
  const std::string original = test::readFile(path);
  const off_t middle = static_cast<off_t>(original.size() / 2);
  const char changed = static_cast<char>(original[static_cast<std::size_t>(middle)] ^ 1);
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, &changed, 1, middle), 1);
  ::close(fd);
}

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
    const ino_t kept = inodeOf(file);
    run();
    EXPECT_EQ(inodeOf(file), kept) << "an intact copy stays";
    const std::string original = test::readFile(file);
    changeOneByte(file);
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
