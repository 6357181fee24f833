/*
 * Checks how the program's path table is built inside a sandboxed root and how the user data home
 * follows XDG_DATA_HOME. It also covers the plug-in folder defaults for each format key and the
 * rules for reading a server address from a server.txt file. Several tests call
 * detail::reloadPaths after changing the environment or the data folder, because paths() otherwise
 * hands back the table already built. The server file tests check both the parsed address and the
 * fallback used when the file is missing, unsuitable or writable by others.
 */
#include "foundation/files/Paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/logging/Logging.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

TEST(Paths, EverySystemPathLiesUnderTheSandboxRoot) {
  test::TempRoot root;
  // The real account's data home must not leak into the sandbox.
  test::ScopedEnvironment dataHome("XDG_DATA_HOME", "/elsewhere/share");
  // Rebuild the table so it reflects this sandbox and the overridden variable rather than the one
  // built before.
  detail::reloadPaths();
  const Paths& p = paths();
  EXPECT_EQ(p.dataFolder, root.root() + "/opt/corvalynth/");
  EXPECT_EQ(p.systemSupportFolder, root.root() + "/opt/");
  EXPECT_EQ(p.homeFolder, root.home());
  EXPECT_EQ(p.userPresetsFolder, root.home() + "/.local/share/corvalynth/presets");
  EXPECT_EQ(p.serverUrl, kDefaultServerUrl);
  EXPECT_EQ(homeFolder(p), root.home());
  EXPECT_EQ(vst3Folder(p), root.root() + "/usr/local/lib/vst3/Corvalynth");
  EXPECT_EQ(vst2Folder(p), root.root() + "/usr/local/lib/vst/Corvalynth");
  EXPECT_EQ(auFolder(p), root.root() + "/usr/local/lib/au/Corvalynth");
  EXPECT_EQ(aaxFolder(p), root.root() + "/usr/local/lib/aax/Corvalynth");
  EXPECT_EQ(banksFolder(p), p.dataFolder + "banks");
  EXPECT_EQ(installerAppPath(p), p.dataFolder + "Corvalynth Installer.app");
  EXPECT_EQ(legacyInstallerAppPath(p), p.dataFolder + "corvaLynth Installer.app");
  EXPECT_EQ(affiliateFilePath(p), root.home() + "/.local/share/corvalynth/affiliate");
  EXPECT_EQ(factoryPresetsFolder(p, L"Delay"), p.dataFolder + "presets/Delay/Factory Presets");
  EXPECT_EQ(oldDataFolderPath(), root.home() + "/.local/share/corvaLynth/");
  EXPECT_EQ(systemPath("/tmp/x"), root.root() + "/tmp/x");
  // paths() hands back the same object on each call.
  EXPECT_EQ(&paths(), &p);
}

// Null, empty and relative values all fall back to the home folder plus /.local/share; only an
// absolute value is used as it stands.
TEST(Paths, UserDataHomeFollowsXdgWhenItIsAbsolute) {
  EXPECT_EQ(userDataHome("/home/ann", nullptr), "/home/ann/.local/share");
  EXPECT_EQ(userDataHome("/home/ann", ""), "/home/ann/.local/share");
  EXPECT_EQ(userDataHome("/home/ann", "relative/share"), "/home/ann/.local/share");
  EXPECT_EQ(userDataHome("/home/ann", "/data/ann"), "/data/ann");
}

TEST(Paths, EveryFormatKeyHasOneDefaultFolder) {
  for (const char* key : {"au", "vst2", "vst3", "aax"}) {
    const PluginFolderDefault& entry = pluginFolderDefault(key);
    // rfind with a start position of 0 can only match at the front, so this asserts that the
    // folder starts with the prefix.
    EXPECT_EQ(std::string(entry.folder).rfind("/usr/local/lib/", 0), 0u) << key;
    EXPECT_EQ(std::string(entry.previousFolder).rfind("/Library/", 0), 0u) << key;
  }
  EXPECT_TRUE(pluginFolderDefault("vst3").offered);
  EXPECT_TRUE(pluginFolderDefault("vst2").offered);
  EXPECT_FALSE(pluginFolderDefault("au").offered);
  EXPECT_FALSE(pluginFolderDefault("aax").offered);
  // An unknown key throws std::out_of_range instead of returning some default entry.
  EXPECT_THROW(pluginFolderDefault("driftcell"), std::out_of_range);
}

TEST(Paths, ServerFileRules) {
  test::TempRoot root;
  const std::string file = root.path("server.txt");
  const std::wstring fallback = L"https://fallback.example/";
  struct Case {
    std::string content;
    std::wstring expected;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", L"http://127.0.0.1:8080/"},
      {"http://127.0.0.1:8080/", L"http://127.0.0.1:8080/"},
      {"https://a.example/x\r\nhttps://ignored/\n", L"https://a.example/x/"},
      {"https://b.example/\n", L"https://b.example/"},
      {" spaced ", L" spaced /"},
      {"\nhttps://second-line/", L""},
      {"", L""},
  };
  for (const auto& c : cases) {
    test::writeFile(file, c.content);
    EXPECT_EQ(detail::readServerUrl(file, fallback), c.expected) << c.content;
  }
  EXPECT_EQ(detail::readServerUrl(root.path("missing.txt"), fallback), fallback);
}

TEST(Paths, ServerFileCountsOnlyWhenNoOtherAccountMayHaveWrittenIt) {
  test::TempRoot root;
  const std::string file = root.path("server.txt");
  const std::wstring fallback = L"https://fallback.example/";
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool refused;
  };
  // "nobody" (65534) is a member of its own group.
  for (const Case& c : {Case{"this account's", ::geteuid(), ::getegid(), 0644, false},
                        Case{"another account's", 12345, 12345, 0644, true},
                        Case{"writable by all", ::geteuid(), ::getegid(), 0666, true},
                        Case{"writable by a group with another member", ::geteuid(), 65534, 0664, true}}) {
    // Rows for which test::mayGiveTo is false are skipped, so without privileges only some of them
    // run.
    if (!test::mayGiveTo(c.owner, c.group)) continue;
    test::writeFile(file, "http://127.0.0.1:8080/\n");
    ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    bool refused = false;
    // The optional out-parameter reports whether the file was rejected for its owner, group or
    // mode; in that case the fallback is returned.
    EXPECT_EQ(detail::readServerUrl(file, fallback, &refused), c.refused ? fallback : L"http://127.0.0.1:8080/")
        << c.name;
    EXPECT_EQ(refused, c.refused) << c.name;
  }

  // A FIFO is no server address, and reading it does not wait for a writer.
  ::unlink(file.c_str());
  ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
  // The FIFO has no writer, so getting past this call shows that the read does not block, and
  // nothing from it is taken as an address.
  EXPECT_EQ(detail::readServerUrl(file, fallback), fallback);

  // The program's own record says so in the log.
  SKIP_UNLESS_ROOT("to give a file to another account or group");
  // As root only: a data-folder server.txt owned by another account must be ignored when the table
  // is rebuilt, and a warning must be logged.
  test::writeFile(paths().dataFolder + "server.txt", "http://127.0.0.1:1234\n");
  ASSERT_EQ(::chown((paths().dataFolder + "server.txt").c_str(), 12345, 12345), 0);
  detail::reloadPaths();
  EXPECT_NE(paths().serverUrl, L"http://127.0.0.1:1234/");
  EXPECT_NE(readLogFile().find(L":WARN] Ignoring \"server.txt\": it belongs to another account or others may change "
                               L"it.\n"),
            std::wstring::npos);
}

TEST(Paths, ServerFileInTheDataFolderIsReadOnce) {
  test::TempRoot root;
  test::writeFile(paths().dataFolder + "server.txt", "http://127.0.0.1:1234\n");
  detail::reloadPaths();
  // A server.txt in the data folder is read by reloadPaths and gains its trailing slash.
  EXPECT_EQ(paths().serverUrl, L"http://127.0.0.1:1234/");
}

TEST(Paths, BundlePathFromExecutable) {
  EXPECT_EQ(detail::bundlePathFromExecutable("/Applications/Corvalynth Installer.app/Contents/MacOS/Corvalynth Installer"),
            "/Applications/Corvalynth Installer.app");
  // The cut is made at the last /Contents/MacOS/, and a path without that part comes back
  // unchanged.
  EXPECT_EQ(detail::bundlePathFromExecutable("/a/Contents/MacOS/b.app/Contents/MacOS/x"), "/a/Contents/MacOS/b.app");
  EXPECT_EQ(detail::bundlePathFromExecutable("/usr/bin/tool"), "/usr/bin/tool");
}

TEST(Paths, JoinPutsOneSeparator) {
  EXPECT_EQ(joinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(joinPath("/a", "b"), "/a/b");
  EXPECT_EQ(joinPath("", "b"), "b");
  // A leading slash on the second part is dropped, and an empty first part adds no separator.
  EXPECT_EQ(joinPath("/a", "/b"), "/a/b");
}

}  // namespace
}  // namespace corvalynth
