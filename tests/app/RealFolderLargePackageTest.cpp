// A package with megabytes of data, installed by an ordinary account on the
// real folders: the privileged copy unpacks it with its inflate pool, which
// reads each member whole, into the system's VST3 folder.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <string>

#include "tests/app/RealMachine.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Fixtures.h"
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

// Adds two samples of 1.5 MB to every bundle of the package, in place.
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
        for number in (1, 2):
            info = zipfile.ZipInfo(f"{bundle}/Contents/Resources/Large-{number}.smp")
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            size = 1500000 + number
            out.writestr(info, (bytes(range(256)) * (size // 256 + 2))[number:number + size])
os.replace(path + ".new", path)
)";
  std::string output;
  ASSERT_EQ(test::runProgram({test::pythonInterpreter(), "-c", script, package}, &output), 0) << output;
}

TEST_F(RealFolders, AnOrdinaryAccountInstallsALargePackageThroughThePrivilegedCopy) {
  enlargePackage(test::RealMachine::documentRoot() + "/files/releases/EchoLane-1.1.0.zip");
  const test::ProgramResult result = machine->run(test::musician(), test::unattendedRun("install", "Echo Lane"));
  ASSERT_EQ(result.exitCode, 0) << result.output << machine->log();

  const std::string resources = test::kRealVst3Folder + "EchoLane.vst3/Contents/Resources/";
  for (const int number : {1, 2}) {
    const std::string path = resources + "Large-" + std::to_string(number) + ".smp";
    EXPECT_TRUE(test::readFile(path) == sample(number, 1500000 + static_cast<std::size_t>(number))) << path;
    const auto owner = test::ownershipOf(path);
    ASSERT_TRUE(owner) << path;
    EXPECT_EQ(owner->owner, 0u) << "written by the privileged copy";
    EXPECT_EQ(owner->mode, 0644u);
  }
}

}  // namespace
}  // namespace corvalynth
