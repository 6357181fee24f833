// The shared settings file of earlier versions ("installer.conf" in the data
// folder, open to every account) on the real folders (see RealMachine.h):
// another account's file there turns nothing on for an account that never
// chose, however large; root's is still read as the default.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/app/RealMachine.h"
#include "tests/app/RealMachineWindow.h"
#include "tests/support/TempRoot.h"
#include "tests/support/VirtualDisplay.h"

namespace corvalynth::sharedsettingswindow {
namespace {

using test::RealFolders;

const std::string kSharedSettings = test::kRealDataFolder + "installer.conf";
constexpr char kPreview[] = "1.2.0 - Preview";

// The account's update screen, once it lists the releases: whether it
// lists the preview release.
bool showsPreviews(const test::RealMachine& machine, const test::Account& account) {
  const auto window = test::startWindow(machine, account);
  EXPECT_TRUE(test::openUpdateScreen(*window)) << window->diagnostics();
  EXPECT_TRUE(window->waitFor("label", "1.0.0")) << window->diagnostics();
  const bool shown = !window->find("label", kPreview).empty();
  EXPECT_EQ(window->close(), 0) << window->diagnostics();
  return shown;
}

// The second account's small file, and its sparse file of 512 MiB, each
// turn no preview on for the first account, whose window says in the log
// that it ignored them; root's small file does.
TEST_F(RealFolders, OnlyRootsSharedSettingsFileTurnsPreviewsOn) {
  test::VirtualDisplay display;
  const test::Account& account = test::musician();
  const test::Account& other = test::secondMusician();
  const test::ProgramResult installed = machine->run(account, test::unattendedRun("install", "Echo Lane"));
  ASSERT_EQ(installed.exitCode, 0) << installed.output << machine->log();
  {
    auto window = test::startWindow(*machine, account);
    ASSERT_TRUE(test::passTheFirstStart(*window)) << window->diagnostics();
    EXPECT_EQ(window->close(), 0) << window->diagnostics();
  }
  const std::string on = R"({"showPreviewVersions": "true"})";
  const std::string ignored = "Ignoring the shared settings file '" + kSharedSettings + "': ";
  for (const bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "small");
    test::writeFile(kSharedSettings, on);
    ASSERT_EQ(::chown(kSharedSettings.c_str(), other.uid, other.uid), 0);
    if (sparse) {
      ASSERT_EQ(::truncate(kSharedSettings.c_str(), off_t{512} << 20), 0);
    }
    const std::size_t logged = machine->log().size();
    EXPECT_FALSE(showsPreviews(*machine, account));
    EXPECT_NE(machine->log().find(ignored, logged), std::string::npos) << machine->log().substr(logged);
    ASSERT_EQ(::unlink(kSharedSettings.c_str()), 0);
  }
  test::writeFile(kSharedSettings, on);
  ASSERT_EQ(::chmod(kSharedSettings.c_str(), 0644), 0);
  EXPECT_TRUE(showsPreviews(*machine, account));
}

}  // namespace
}  // namespace corvalynth::sharedsettingswindow
