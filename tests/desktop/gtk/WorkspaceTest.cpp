/*
 * Checks the GTK desktop services against a sandboxed desktop. Each test sets up a shell script as
 * the default handler for a private URL scheme and for folders. It then opens URLs, reveals paths
 * or moves files to the trash through GtkDesktopServices. The handler appends its argument count
 * and first argument to a records file named by an environment variable. The test pumps the main
 * loop until enough lines arrive, then compares them. Trash results are checked by reading the
 * Trash/files folder under the sandbox data home.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>
#include <sstream>

#include "desktop/gtk/GtkDesktopServices.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/desktop/gtk/DesktopSandbox.h"
#include "tests/support/MainLoop.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"

namespace corvalynth::platform {
namespace {

class WorkspaceTest : public ::testing::Test {
 protected:
  // The default application of the sandbox desktop for test URLs and folders
  // notes how many arguments it got and the first in $CORVALYNTH_TEST_RECORDS.
  // It stays the same for every test: GIO reads it once per process.
  void SetUp() override {
    const test::DesktopSandbox& desktop = test::desktopSandbox();
    const std::string handler = desktop.dataHome + "/handler.sh";
    // Each launch appends two lines, "$#" and then "$1". A launch that got one argument therefore
    // writes "1" followed by that argument. If a URL were split into several words, the count
    // would be above 1.
    test::writeFile(handler, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" >> \"$CORVALYNTH_TEST_RECORDS\"\n");
    ASSERT_EQ(chmod(handler.c_str(), 0755), 0);
    // The Exec line quotes the script path and passes %u, so the handler receives one URI, or for
    // a local folder its path, as one argument.
    test::writeFile(desktop.dataHome + "/applications/corvalynth-test-handler.desktop",
                    "[Desktop Entry]\nType=Application\nName=Test handler\nExec='" + handler +
                        "' %u\nMimeType=x-scheme-handler/x-corvalynth-test;inode/directory;\nNoDisplay=true\n");
    // The mimeapps.list in the config home makes the test handler the default for both the private
    // scheme and inode/directory.
    test::writeFile(desktop.configHome + "/mimeapps.list",
                    "[Default Applications]\nx-scheme-handler/x-corvalynth-test=corvalynth-test-handler.desktop\n"
                    "inode/directory=corvalynth-test-handler.desktop\n");
  }

  // Rereads the whole records file on every call, so polling sees lines that the separately
  // launched handler appends later.
  std::vector<std::string> recordedLines() const {
    std::istringstream text(test::readFile(records));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  // Returns the result of pumpMainLoopUntil: true once the file holds at least count lines.
  bool waitForLines(std::size_t count) const {
    return test::pumpMainLoopUntil([&] { return recordedLines().size() >= count; });
  }

  test::TempRoot root;
  GtkDesktopServices services{false};
  // Members are built in declaration order, so root exists before records takes a path from it,
  // and records exists before recordsSetting exports it.
  const std::string records = root.path("records");
  // Keeps CORVALYNTH_TEST_RECORDS set for the fixture's life, so the handler script knows where to
  // write.
  test::ScopedEnvironment recordsSetting{"CORVALYNTH_TEST_RECORDS", records};
};

TEST_F(WorkspaceTest, UrlsAndFoldersReachTheDefaultHandlerAsOneArgument) {
  // Text that is not a URL is expected to launch nothing. The expected records hold only two
  // launches in all, the URL and the folder.
  services.openUrl(L"not a URL at all");
  // The URL carries spaces, a semicolon, quotes and $(...). The later check that no file named
  // pwned exists shows these reached the handler as plain data.
  const std::wstring url = L"x-corvalynth-test://host/a%20b?q=1;touch%20pwned&r='$(id)'";
  services.openUrl(url);
  ASSERT_TRUE(waitForLines(2));

  const std::string folder = root.path("My Folder #1");
  const std::string file = root.path("file.txt");
  boost::filesystem::create_directories(folder);
  test::writeFile(file, "x");
  services.revealPath(file);
  services.revealPath(root.path("missing"));
  services.revealPath(folder);
  ASSERT_TRUE(waitForLines(4));

  // GIO hands a local folder over as its path.
  const std::vector<std::string> expected{"1", wideToUtf8(url), "1", folder};
  // Two launches, each with a count of 1. The URL arrives byte for byte as UTF-8, and the folder
  // path arrives with its space and '#'.
  EXPECT_EQ(recordedLines(), expected);
  EXPECT_FALSE(boost::filesystem::exists(root.path("pwned")));
}

TEST_F(WorkspaceTest, MoveToTrash) {
  const std::string file = root.path("old file.txt");
  const std::string folder = root.path("Old Data");
  test::writeFile(file, "x");
  test::writeFile(folder + "/inside", "y");
  EXPECT_TRUE(services.moveToTrash(file));
  EXPECT_TRUE(services.moveToTrash(folder));
  EXPECT_FALSE(services.moveToTrash(root.path("missing")));

  EXPECT_FALSE(boost::filesystem::exists(file));
  EXPECT_FALSE(boost::filesystem::exists(folder));
  const std::string trash = test::desktopSandbox().dataHome + "/Trash/files/";
  EXPECT_EQ(test::readFile(trash + "old file.txt"), "x");
  EXPECT_EQ(test::readFile(trash + "Old Data/inside"), "y");
}

}  // namespace
}  // namespace corvalynth::platform
