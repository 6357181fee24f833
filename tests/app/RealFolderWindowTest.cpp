// The windowed installer on the real folders, as an ordinary account: the
// built program on a private X server, in the private mount namespace of
// RealMachine.h, driven by real pointer clicks at the places of its label map.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <memory>
#include <thread>

#include "tests/app/ProgramWindow.h"
#include "tests/app/RealMachine.h"
#include "tests/support/VirtualDisplay.h"
#include "ui/widgets/LabelMap.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

constexpr char kLabelMap[] = "/tmp/labels.txt";

// The program's window as the account starts it from its desktop.
std::unique_ptr<test::ProgramWindow> startWindow(const test::RealMachine& machine, const test::Account& account) {
  const std::vector<std::string> environment{std::string(ui::kLabelMapVariable) + "=" + kLabelMap,
                                             "GDK_BACKEND=x11", "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"};
  return std::make_unique<test::ProgramWindow>(
      machine.commandAs(account, test::RealMachine::executable(), {"--skipUpdate"}, environment), kLabelMap,
      [&machine] { return machine.log(); });
}

// First start: licence, formats (VST added to VST3), a plug-in installed by
// clicks into the system's folders through the elevation launcher, quit;
// the second start goes straight to the main list, which knows the plug-in.
TEST_F(RealFolders, AnOrdinaryAccountInstallsInTheWindowAndStartsAgain) {
  test::VirtualDisplay display;
  const test::Account& account = test::musician();
  auto window = startWindow(*machine, account);
  const auto shows = [&](const std::string& text) {
    return [&window, text] { return !window->find("label", text).empty(); };
  };
  const auto gone = [&](const std::string& text) {
    return [&window, text] { return window->find("label", text).empty(); };
  };

  const auto accept = window->waitFor("label", "Accept");
  ASSERT_TRUE(accept);
  ASSERT_TRUE(window->clickUntil(*accept, gone("Accept")));
  ASSERT_TRUE(window->waitFor("label", "VST3 plugins are installed in /usr/local/lib/vst3/Corvalynth"));
  const auto vst = window->waitFor("label", "VST");
  ASSERT_TRUE(vst);
  ASSERT_TRUE(window->clickUntil(*vst, shows("VST plugins are installed in /usr/local/lib/vst/Corvalynth")));
  const auto done = window->waitFor("label", "Done");
  ASSERT_TRUE(done);
  ASSERT_TRUE(window->clickUntil(*done, gone("Done")));

  const auto updateTab = window->waitFor("label", "Update");
  ASSERT_TRUE(updateTab);
  ASSERT_TRUE(window->waitFor("label", "Echo Lane"));
  const auto inTabRow = [tab = *updateTab](const test::MappedText& entry) {
    return entry.y > tab.y - 5 && entry.y < tab.y + 5;
  };
  const auto installTab = window->waitFor("label", "Install", inTabRow);
  ASSERT_TRUE(installTab);
  ASSERT_TRUE(window->clickUntil(*installTab, [&] { return !window->find("link", "selectNone").empty(); }));
  ASSERT_TRUE(window->clickUntil(*window->waitFor("link", "selectNone"), shows("Select plugins to install.")));
  ASSERT_TRUE(window->clickUntil(*window->waitFor("label", "Echo Lane"), shows("1 plugins selected for installation.")));
  window->screenshot("real-folders-chosen");
  const auto installButton =
      window->waitFor("label", "Install", [tab = *updateTab](const test::MappedText& entry) { return entry.y > tab.y + 100; });
  ASSERT_TRUE(installButton);
  ASSERT_TRUE(window->clickUntil(*installButton, gone("1 plugins selected for installation.")));
  ASSERT_TRUE(window->waitFor("label", "Done!"));
  window->screenshot("real-folders-installed");
  for (const char* installed :
       {"/usr/local/lib/vst3/Corvalynth/EchoLane.vst3", "/usr/local/lib/vst/Corvalynth/EchoLane.vst",
        "/opt/corvalynth/Driftcell.core", "/opt/corvalynth/dependencies/CorvaRuntime"}) {
    EXPECT_TRUE(fs::is_directory(installed)) << installed << window->diagnostics();
  }
  // The configuration is root's, which every account reads and only root
  // changes: the privileged copy wrote it.
  const auto configuration = test::ownershipOf("/opt/corvalynth/corvaLynth.conf");
  ASSERT_TRUE(configuration);
  EXPECT_EQ(configuration->owner, 0u);
  EXPECT_EQ(configuration->mode, 0644u);
  EXPECT_EQ(window->close(), 0) << window->diagnostics();

  // Started again: no licence, no formats; the main list at once.
  window = startWindow(*machine, account);
  ASSERT_TRUE(window->waitFor("label", "Update"));
  ASSERT_TRUE(window->waitFor("label", "Echo Lane"));
  EXPECT_TRUE(window->find("label", "Accept").empty());
  // The list fades in after it is laid out: the sample for a person to look
  // at is taken once it has.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  window->screenshot("real-folders-second-start");
  EXPECT_EQ(window->close(), 0) << window->diagnostics();
}

}  // namespace
}  // namespace corvalynth
