// A package with megabytes of data, installed on the real folders: by root
// with the program's own inflate pool, and by an ordinary account through
// the privileged copy's. The pool reads each member whole, and takes the
// large ones first.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <string>

#include "tests/app/RealMachine.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

// The bytes of an added sample: a byte ramp starting at `number`.
std::string sample(int number, std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t k = 0; k < size; ++k) data[k] = static_cast<char>((static_cast<std::size_t>(number) + k) % 256);
  return data;
}

// The added samples' sizes: two of 1.5 MB and one over the size the
// inflate pool takes first.
std::size_t sampleSize(int number) {
  return (number == 3 ? 5000000 : 1500000) + static_cast<std::size_t>(number);
}

// Adds the samples to every bundle of the package, in place.
void enlargePackage(const std::string& package) {
  const std::string script = R"(
import os, sys, zipfile
path = sys.argv[1]
with zipfile.ZipFile(path) as source:
    items = [(info, source.read(info)) for info in source.infolist()]
bundles = sorted({info.filename.split("/")[0] for info, _ in items if "/" in info.filename})
with zipfile.ZipFile(path + ".new", "w", zipfile.ZIP_DEFLATED) as out:
    for info, data in items:
        out.writestr(info, data)
    for bundle in bundles:
        for number in (1, 2, 3):
            info = zipfile.ZipInfo(f"{bundle}/Contents/Resources/Large-{number}.smp")
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            size = (5000000 if number == 3 else 1500000) + number
            out.writestr(info, (bytes(range(256)) * (size // 256 + 2))[number:number + size])
os.replace(path + ".new", path)
)";
  std::string output;
  ASSERT_EQ(test::runProgram({test::pythonInterpreter(), "-c", script, package}, &output), 0) << output;
}

void expectLargePackageInstalled(RealFolders& test, const test::Account& account) {
  // The catalogue is served to every later case of this process as well.
  const std::string package = test::RealMachine::documentRoot() + "/files/releases/EchoLane-1.1.0.zip";
  const test::ScopedRestore restore([package, original = test::readFile(package)] {
    test::writeFile(package, original);
  });
  enlargePackage(package);
  const test::ProgramResult result = test.machine->run(account, test::unattendedRun("install", "Echo Lane"));
  ASSERT_EQ(result.exitCode, 0) << result.output << test.machine->log();

  const std::string resources = test::kRealVst3Folder + "EchoLane.vst3/Contents/Resources/";
  for (const int number : {1, 2, 3}) {
    const std::string path = resources + "Large-" + std::to_string(number) + ".smp";
    EXPECT_TRUE(test::readFile(path) == sample(number, sampleSize(number))) << path;
    const auto owner = test::ownershipOf(path);
    ASSERT_TRUE(owner) << path;
    EXPECT_EQ(owner->owner, 0u) << "written by root or the privileged copy";
    EXPECT_EQ(owner->mode, 0644u);
  }
}

TEST_F(RealFolders, RootInstallsALargePackageWithItsOwnInflatePool) {
  expectLargePackageInstalled(*this, test::rootAccount());
}

TEST_F(RealFolders, AnOrdinaryAccountInstallsALargePackageThroughThePrivilegedCopy) {
  expectLargePackageInstalled(*this, test::musician());
}

}  // namespace
}  // namespace corvalynth
