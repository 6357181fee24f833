/*
 * Checks that the built installer bundle, found under CORVALYNTH_BUILD_DIR or else the working
 * folder, has an executable main program and a Resources folder. It also checks that Info.plist
 * has entries for its name, its executable, its version and a ProductId key.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

std::string bundlePath() {
  const char* build = std::getenv("CORVALYNTH_BUILD_DIR");
  return std::string(build ? build : ".") + "/Corvalynth Installer.app";
}

TEST(Bundle, HasTheApplicationLayout) {
  const std::string contents = bundlePath() + "/Contents";
  struct stat info {};
  ASSERT_EQ(stat((contents + "/MacOS/Corvalynth Installer").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR));
  ASSERT_EQ(stat((contents + "/Resources").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));

  const std::string plist = test::readFile(contents + "/Info.plist");
  // Each entry is matched as exact text, so the plist must keep the newline and the tab between
  // key and string.
  for (const char* entry : {"<key>CFBundleName</key>\n\t<string>Corvalynth Installer</string>",
                            "<key>CFBundleExecutable</key>\n\t<string>Corvalynth Installer</string>",
                            "<key>CFBundleShortVersionString</key>\n\t<string>2.3.0</string>",
                            "<key>ProductId</key>"}) {
    EXPECT_NE(plist.find(entry), std::string::npos) << entry;
  }
}

}  // namespace
}  // namespace corvalynth
