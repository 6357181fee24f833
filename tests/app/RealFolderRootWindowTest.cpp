// Root's window on the real folders (see RealMachine.h) installs only
// through folders root alone can change, whatever folder the configuration
// names: the built program on a private X server, driven by real pointer
// clicks at the places of its label map.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/ProgramWindow.h"
#include "tests/app/RealMachine.h"
#include "tests/support/TempRoot.h"
#include "tests/support/VirtualDisplay.h"
#include "ui/widgets/LabelMap.h"

namespace corvalynth::rootwindow {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

constexpr char kLabelMap[] = "/tmp/labels.txt";

// The names below `folder`, sorted.
std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> entries;
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) entries.push_back(it->path().string());
  std::sort(entries.begin(), entries.end());
  return entries;
}

// An ordinary account's privileged copy accepts a configuration whose VST3
// folder, in the data folder (open to every account), does not exist yet.
// The account then makes that folder's parent its own, with the VST3 folder
// a link to a system folder. Root's window install of a plug-in makes,
// removes and renames nothing in the system folder, and the run says which
// folder stopped it.
TEST_F(RealFolders, RootsWindowInstallsNothingThroughAFolderAnAccountMadeOnTheWay) {
  test::VirtualDisplay display;
  const test::Account& account = test::musician();
  const test::ProgramResult first = machine->run(account, test::unattendedRun("install", "Echo Lane"));
  ASSERT_EQ(first.exitCode, 0) << first.output << machine->log();
  const std::string place = test::kRealDataFolder + "A-place";
  const std::string draft = account.home + "/.cache/corvalynth/configuration";
  test::writeFile(draft, "{\"vst3_enabled\": \"true\", \"vst3_path\": \"" + place + "/vst3\"}\n");
  ASSERT_EQ(::chown(draft.c_str(), account.uid, account.uid), 0);
  const auto replies =
      machine->sendToPrivilegedCopy(account, {{"copy", draft, test::kRealDataFolder + "corvaLynth.conf"}});
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_TRUE(replies[0].success) << replies[0].message;
  test::runAs(account, "mkdir " + place + " && ln -s /etc/cron.d " + place + "/vst3");
  fs::create_directories("/etc/cron.d/.GlassPad.vst3.replaced");
  const std::vector<std::string> before = listing("/etc/cron.d");

  test::ProgramWindow window(machine->commandAs(test::rootAccount(), test::RealMachine::executable(), {"--skipUpdate"},
                                                {std::string(ui::kLabelMapVariable) + "=" + kLabelMap,
                                                 "GDK_BACKEND=x11", "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"}),
                             kLabelMap, [this] { return machine->log(); });
  const auto shows = [&](const std::string& text) {
    return [&window, text] { return !window.find("label", text).empty(); };
  };
  const auto updateTab = window.waitFor("label", "Update");
  ASSERT_TRUE(updateTab) << window.diagnostics();
  ASSERT_TRUE(window.waitFor("label", "Glass Pad"));
  const auto installTab = window.waitFor("label", "Install", [tab = *updateTab](const test::MappedText& entry) {
    return entry.y > tab.y - 5 && entry.y < tab.y + 5;
  });
  ASSERT_TRUE(installTab);
  ASSERT_TRUE(window.clickUntil(*installTab, [&] { return !window.find("link", "selectNone").empty(); }));
  ASSERT_TRUE(window.clickUntil(*window.waitFor("link", "selectNone"), shows("Select plugins to install.")));
  ASSERT_TRUE(window.clickUntil(*window.waitFor("label", "Glass Pad"), shows("1 plugins selected for installation.")));
  const auto installButton = window.waitFor(
      "label", "Install", [tab = *updateTab](const test::MappedText& entry) { return entry.y > tab.y + 100; });
  ASSERT_TRUE(installButton);
  const std::string refusal =
      "'" + place + "' on its way is not root's alone: another account owns it or may change it.";
  EXPECT_TRUE(window.clickUntil(*installButton, [&] { return machine->log().find(refusal) != std::string::npos; }))
      << window.diagnostics();
  window.screenshot("real-folders-root-refused");
  EXPECT_EQ(listing("/etc/cron.d"), before);
  EXPECT_EQ(window.close(), 0) << window.diagnostics();
}

}  // namespace
}  // namespace corvalynth::rootwindow
