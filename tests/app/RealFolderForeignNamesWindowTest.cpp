// The windowed installer on the real folders (see RealMachine.h) where
// another account took the configuration's names first: the built program on
// a private X server, driven by real pointer clicks at the places of its
// label map.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>
#include <string>
#include <vector>

#include "tests/app/RealMachine.h"
#include "tests/app/RealMachineWindow.h"
#include "tests/support/TempRoot.h"
#include "tests/support/VirtualDisplay.h"

namespace corvalynth::foreignnames {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

const std::string kConfiguration = test::kRealDataFolder + "corvaLynth.conf";

// On a machine with no configuration yet, the second account, which never
// ran the installer with rights, made folders of its own at the
// configuration's name and at its draft's in the data folder every account
// may write to. Root's first window start, and the first account's through
// its privileged copy, save the configuration of the first-run screen: the
// folders go aside, unentered, the configuration is root's, and the next
// start is no first run.
TEST_F(RealFolders, AnotherAccountsFoldersAtTheConfigurationsNamesStopNoFirstRunsSave) {
  test::VirtualDisplay display;
  const test::Account& attacker = test::secondMusician();
  ASSERT_EQ(::chmod(test::kRealDataFolder.c_str(), 01777), 0);  // as the first run leaves it
  for (const test::Account* account : {&test::rootAccount(), &test::musician()}) {
    SCOPED_TRACE(account->name);
    fs::remove(kConfiguration);
    for (const char* name : {"corvaLynth.conf", ".corvaLynth.conf.new"}) {
      for (const std::string& aside : test::foreignAsidesOf(test::kRealDataFolder, name)) fs::remove_all(aside);
    }
    test::runAs(attacker, "cd " + test::kRealDataFolder +
                              " && for name in corvaLynth.conf .corvaLynth.conf.new; do [ -e $name ] || "
                              "{ mkdir -m 0700 $name && echo mine > $name/kept; }; done");

    auto window = test::startWindow(*machine, *account);
    ASSERT_TRUE(test::passTheFirstStartAsOffered(*window)) << "the first-run screen stays when it cannot save"
                                                           << window->diagnostics();
    const auto configuration = test::ownershipOf(kConfiguration);
    ASSERT_TRUE(configuration);
    EXPECT_TRUE(fs::is_regular_file(kConfiguration));
    EXPECT_EQ(configuration->owner, 0u);
    EXPECT_EQ(configuration->mode, 0644u);
    // Root writes the configuration itself; the copy stages a draft first.
    std::vector<std::string> setAside{"corvaLynth.conf"};
    if (account != &test::rootAccount()) setAside.push_back(".corvaLynth.conf.new");
    for (const std::string& name : setAside) {
      const std::string aside = test::foreignAsideOf(test::kRealDataFolder, name);
      EXPECT_EQ(test::readFile(aside + "/kept"), "mine\n") << name << " moved aside, unentered";
    }
    EXPECT_EQ(window->close(), 0) << window->diagnostics();

    window = test::startWindow(*machine, *account);
    ASSERT_TRUE(window->waitFor("label", "Update")) << window->diagnostics();
    EXPECT_TRUE(window->find("label", "Accept").empty()) << "a first run again";
    EXPECT_EQ(window->close(), 0) << window->diagnostics();
  }
}

}  // namespace
}  // namespace corvalynth::foreignnames
