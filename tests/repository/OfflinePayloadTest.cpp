/*
 * Tests finding and deploying an offline payload: a zip named .payload beside the app bundle in
 * the installer volume, whose entries are written into the download cache. The fixture lays out
 * the volume, bundle and payload paths under a temporary root, and logged matches whole info lines
 * of the log. The tests cover what deployment writes and removes, the deployed files' mode and
 * owner, a payload reached through a link, no payload, running from the installer copy, and a
 * damaged payload.
 */
#include "repository/OfflinePayload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipBuilder.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;

std::wstring wide(const std::string& text) {
  // Each byte becomes one wide character, which matches the log's text only for ASCII.
  return std::wstring(text.begin(), text.end());
}

class OfflinePayloadTest : public ::testing::Test {
 protected:
  bool logged(const std::string& line) const {
    // The prefix and the trailing newline make the line match whole, at info level.
    return readLogFile().find(L":INFO] " + wide(line) + L"\n") != std::wstring::npos;
  }

  test::TempRoot root;
  const std::string volume = root.path("Volumes/Corvalynth Installer");
  const std::string bundle = volume + "/Corvalynth Installer.app";
  const std::string payload = volume + "/.payload";
  const std::string cache = downloadCacheFolder();
};

TEST_F(OfflinePayloadTest, DeploysIntoTheCacheAndDropsStaleMetaFiles) {
  fs::create_directories(bundle);
  // Only entries in the archive replace cache files: the old index.json.meta is dropped, while
  // Other.zip.meta, with no entry of that name, stays.
  test::ZipBuilder().file("index.json", "{\"releases\": []}").file("Echo-1.0.0.zip", "zip").write(payload);
  test::writeFile(cache + "/index.json", "old index");
  test::writeFile(cache + "/index.json.meta", "old meta");
  test::writeFile(cache + "/Other.zip.meta", "kept");

  EXPECT_TRUE(detail::hasOfflinePayload(bundle));
  detail::deployOfflinePayload(bundle);
  EXPECT_EQ(test::readFile(cache + "/index.json"), "{\"releases\": []}");
  EXPECT_EQ(test::readFile(cache + "/Echo-1.0.0.zip"), "zip");
  EXPECT_FALSE(fs::exists(cache + "/index.json.meta"));
  EXPECT_TRUE(fs::exists(cache + "/Other.zip.meta"));
  EXPECT_TRUE(logged("Deploying payload from " + payload + " to \"" + cache + "\"")) << readLogFile();
}

// The cache's packages are used only when no other account may change them:
// deployed files are this account's own, whatever the archive stored and
// whoever left a file of the same name.
TEST_F(OfflinePayloadTest, DeployedFilesAreWritableOnlyByThisAccount) {
  fs::create_directories(bundle);
  // The archive stores one entry writable by all and one with no permissions; both must come out
  // as 0644.
  test::ZipBuilder().file("Echo-1.0.0.zip", "zip", 0666).file("Glass-1.0.0.zip", "zip", 0).write(payload);
  test::writeFile(cache + "/Echo-1.0.0.zip", "theirs");
  if (test::runsAsRoot()) {
    // Giving the existing file to another account needs root; otherwise it stays this account's
    // but is still made writable by all.
    ASSERT_EQ(::chown((cache + "/Echo-1.0.0.zip").c_str(), 12345, 12345), 0);
  }
  ASSERT_EQ(::chmod((cache + "/Echo-1.0.0.zip").c_str(), 0666), 0);
  detail::deployOfflinePayload(bundle);
  for (const char* name : {"/Echo-1.0.0.zip", "/Glass-1.0.0.zip"}) {
    struct stat info {};
    // lstat, so a link left at the name would be seen as a link and not as its target.
    ASSERT_EQ(::lstat((cache + name).c_str(), &info), 0) << name;
    // The mask keeps the setuid, setgid and sticky bits along with the permissions, so any of them
    // would fail the check.
    EXPECT_EQ(info.st_mode & 07777, 0644u) << name;
    EXPECT_EQ(info.st_uid, ::geteuid()) << name;
    EXPECT_EQ(test::readFile(cache + name), "zip") << name;
  }
  SKIP_UNLESS_ROOT("to give a file to another account");
}

TEST_F(OfflinePayloadTest, PayloadThroughALinkCounts) {
  fs::create_directories(bundle);
  const std::string elsewhere = root.path("elsewhere/payload.zip");
  fs::create_directories(fs::path(elsewhere).parent_path());
  test::ZipBuilder().file("index.json", "linked").write(elsewhere);
  fs::create_symlink(elsewhere, payload);
  EXPECT_TRUE(detail::hasOfflinePayload(bundle));
  detail::deployOfflinePayload(bundle);
  EXPECT_EQ(test::readFile(cache + "/index.json"), "linked");
}

TEST_F(OfflinePayloadTest, NoPayload) {
  fs::create_directories(bundle);
  EXPECT_FALSE(detail::hasOfflinePayload(bundle));
  // Only a file counts: a folder at the payload's name leaves hasOfflinePayload false, and
  // deployment logs the online-mode line without creating the cache folder.
  fs::create_directories(payload);  // a folder is no payload
  EXPECT_FALSE(detail::hasOfflinePayload(bundle));
  detail::deployOfflinePayload(bundle);
  EXPECT_TRUE(logged("No payload found, continuing in online mode.")) << readLogFile();
  EXPECT_FALSE(fs::exists(cache));

  PayloadDeployTask task;  // the running test program has no payload beside it
  task.execute();
  EXPECT_EQ(task.state(), TaskState::done);
}

TEST_F(OfflinePayloadTest, SkippedWhenRunningFromTheInstallerCopy) {
  const std::string copy = installerAppPath(paths());
  fs::create_directories(copy);
  // A payload is placed where the installer copy would find one, so only the skip keeps it out of
  // the cache.
  test::ZipBuilder().file("index.json", "x").write(paths().dataFolder + ".payload");
  const std::string linkToCopy = root.path("link.app");
  fs::create_symlink(copy, linkToCopy);
  // Both the copy's own path and a link to it must be recognised and skipped.
  for (const std::string& running : {copy, linkToCopy}) {
    EXPECT_FALSE(detail::hasOfflinePayload(running)) << running;
    detail::deployOfflinePayload(running);
  }
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_TRUE(logged("Skipping payload check since launched from corvaLynth folder")) << readLogFile();
}

TEST_F(OfflinePayloadTest, DamagedPayloadThrows) {
  fs::create_directories(bundle);
  test::writeFile(payload, "not a zip");
  try {
    detail::deployOfflinePayload(bundle);
    // Reached only if no exception was thrown.
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to read zip file: '" + payload + "'");
  }
}

}  // namespace
}  // namespace corvalynth
