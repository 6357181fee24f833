/*
 * Tests SettingsFile, which keeps an account's switches as JSON in userDataFolder and falls back
 * to a shared file in dataFolder only for keys the account never set. getBool reads the account's
 * file and then, if the key is unset there, the shared one, returning the given default when
 * neither yields a valid boolean. setBool writes only the account's file, replacing it through a
 * new file. The changed signal fires when detail::pollFileWatchers sees either file change.
 * TempRoot sandboxes home and the data paths, as the expected paths show.
 */
#include "foundation/settings/SettingsFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <boost/filesystem/operations.hpp>
#include <optional>

#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boost::filesystem::create_directories(paths().dataFolder);
    boost::filesystem::create_directories(paths().userDataFolder);
  }

  test::TempRoot root;
  // These members are declared after root, so they are built once the sandbox exists.
  std::string file = paths().userDataFolder + "installer.conf";  // the account's
  std::string shared = paths().dataFolder + "installer.conf";    // earlier versions', every account's
};

TEST_F(SettingsFileTest, LivesInTheAccountsFolderUnderItsGroupName) {
  const SettingsFile settings(L"installer");
  EXPECT_EQ(settings.path(), root.home() + "/.local/share/corvalynth/installer.conf");
  EXPECT_EQ(settings.sharedPath(), root.path("opt/corvalynth/installer.conf"));
}

// A switch the account never set is read from the shared file of earlier
// versions, which a change never writes: the account's own file takes it.
TEST_F(SettingsFileTest, TheSharedFileOnlyAnswersWhatTheAccountNeverSet) {
  test::writeFile(shared, R"({"showPreviewVersions": "true", "update": {"beta": "true"}})");
  const std::string sharedBefore = test::readFile(shared);
  SettingsFile settings(L"installer");
  EXPECT_TRUE(settings.getBool(L"showPreviewVersions", false));

  // An account file that is broken, or lacks the key, leaves the shared file to answer.
  test::writeFile(file, "not json");
  EXPECT_TRUE(settings.getBool(L"showPreviewVersions", false));
  test::writeFile(file, R"({"other": "false"})");
  EXPECT_TRUE(settings.getBool(L"showPreviewVersions", false));

  // setBool keeps the account file's existing "other" member, and update.beta, which the account
  // still lacks, comes from the shared file.
  settings.setBool(L"showPreviewVersions", false);
  EXPECT_FALSE(settings.getBool(L"showPreviewVersions", true));
  EXPECT_TRUE(settings.getBool(L"update.beta", false));
  EXPECT_EQ(test::readFile(shared), sharedBefore);
  EXPECT_EQ(test::readFile(file), "{\n    \"other\": \"false\",\n    \"showPreviewVersions\": \"false\"\n}\n");
}

// The shared file of earlier versions is a default only as the
// installation owner's small regular file of one name (here the sandbox's
// owner, root's on the real folders): any account may put a file at that
// name in the data folder, open to every account. Each other file is
// ignored, with a line in the log, however large it claims to be.
TEST_F(SettingsFileTest, TheSharedFileCountsOnlyAsTheOwnersSmallFileOfOneName) {
  const std::string on = R"({"showPreviewVersions": "true"})";
  const std::string elsewhere = paths().dataFolder + "elsewhere.conf";
  const struct {
    const char* what;
    std::function<void()> plant;
    bool needsRoot;
  } cases[] = {
      {"another account's", [&] { test::writeFile(shared, on), (void)::chown(shared.c_str(), 61001, 61001); }, true},
      {"others may write it", [&] { test::writeFile(shared, on), (void)::chmod(shared.c_str(), 0666); }, false},
      {"larger than 64 KiB", [&] { test::writeFile(shared, on + std::string(65 * 1024, ' ')); }, false},
      {"a sparse 512 MiB", [&] { test::writeFile(shared, on), (void)::truncate(shared.c_str(), off_t{512} << 20); },
       false},
      {"a link", [&] { test::writeFile(elsewhere, on), (void)::symlink(elsewhere.c_str(), shared.c_str()); }, false},
      {"two names", [&] { test::writeFile(elsewhere, on), (void)::link(elsewhere.c_str(), shared.c_str()); }, false},
  };
  test::writeFile(shared, on);
  // Baseline: a plain file written by the sandbox's owner is accepted.
  EXPECT_TRUE(SettingsFile(L"installer").getBool(L"showPreviewVersions", false)) << "the owner's file";
  for (const auto& ignored : cases) {
    SCOPED_TRACE(ignored.what);
    if (ignored.needsRoot && ::geteuid() != 0) continue;
    // Both names are cleared before each case, so one case's file cannot leak into the next.
    boost::filesystem::remove(shared);
    boost::filesystem::remove(elsewhere);
    ignored.plant();
    const SettingsFile settings(L"installer");
    EXPECT_FALSE(settings.getBool(L"showPreviewVersions", false));
    EXPECT_FALSE(settings.getBool(L"showPreviewVersions", false));
    EXPECT_NE(readLogFile().find(L":WARN] Ignoring the shared settings file '" + utf8ToWide(shared) + L"': "),
              std::wstring::npos);
  }
}

TEST_F(SettingsFileTest, ReadsBooleansAndFallsBackToTheDefault) {
  // The unclosed brackets exceed the depth limit, so the whole file is refused, including the
  // valid key that comes before them.
  const std::string tooDeep = R"({"showPreviewVersions": "1", "a": )" + std::string(200000, '[');
  struct Case {
    const char* contents;  // null: no file
    const wchar_t* key;
    std::optional<bool> value;  // none: the default
  };
  const Case cases[] = {
      {nullptr, L"showPreviewVersions", std::nullopt},
      {"{}", L"showPreviewVersions", std::nullopt},
      {"not json", L"showPreviewVersions", std::nullopt},
      {tooDeep.c_str(), L"showPreviewVersions", std::nullopt},
      {R"({"showPreviewVersions": "1"})", L"showPreviewVersions", true},
      {R"({"showPreviewVersions": "true"})", L"showPreviewVersions", true},
      {R"({"showPreviewVersions": true})", L"showPreviewVersions", true},
      {R"({"showPreviewVersions": "true  "})", L"showPreviewVersions", true},
      {R"({"showPreviewVersions": "0"})", L"showPreviewVersions", false},
      {R"({"showPreviewVersions": false})", L"showPreviewVersions", false},
      {R"({"showPreviewVersions": "yes"})", L"showPreviewVersions", std::nullopt},
      {R"({"showPreviewVersions": ""})", L"showPreviewVersions", std::nullopt},
      {R"({"showPreviewVersions": {"a": "1"}})", L"showPreviewVersions", std::nullopt},
      {R"({"other": "true"})", L"showPreviewVersions", std::nullopt},
      {R"({"update": {"beta": "true"}})", L"update.beta", true},
      {"{\"gr\xC3\xBC\xC3\x9F\": \"true\"}", L"gr\u00fc\u00df", true},
  };
  SettingsFile settings(L"installer");
  for (const Case& c : cases) {
    if (c.contents) {
      test::writeFile(file, c.contents);
    } else {
      unlink(file.c_str());
    }
    // Checking both defaults shows whether a value came from the file or is the default passed in.
    for (bool fallback : {false, true}) {
      EXPECT_EQ(settings.getBool(c.key, fallback), c.value.value_or(fallback))
          << (c.contents ? c.contents : "(no file)") << " default " << fallback;
    }
  }
}

TEST_F(SettingsFileTest, WritesPrettyJsonOfStringsKeepingOtherMembers) {
  SettingsFile settings(L"installer");
  // setBool recreates the missing folder as 0700 and writes the file as 0644.
  boost::filesystem::remove(paths().userDataFolder);
  settings.setBool(L"showPreviewVersions", true);
  EXPECT_EQ(test::readFile(file), "{\n    \"showPreviewVersions\": \"true\"\n}\n");
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);  // only the account changes it
  ASSERT_EQ(stat(paths().userDataFolder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // A dotted key becomes a nested object; every value is stored as a string.
  settings.setBool(L"update.beta", false);
  settings.setBool(L"showPreviewVersions", false);
  EXPECT_EQ(test::readFile(file),
            "{\n"
            "    \"showPreviewVersions\": \"false\",\n"
            "    \"update\": {\n"
            "        \"beta\": \"false\"\n"
            "    }\n"
            "}\n");
  EXPECT_FALSE(settings.getBool(L"showPreviewVersions", true));
  EXPECT_FALSE(settings.getBool(L"update.beta", true));
}

TEST_F(SettingsFileTest, FileThatIsNoJsonObjectIsReplacedByTheNewSwitch) {
  // Text that is no JSON object, even empty text or a scalar, is dropped and replaced by a file
  // holding only the new key.
  for (const char* contents : {"not json", "{\"open\": ", "\"just text\"", "42", ""}) {
    test::writeFile(file, contents);
    SettingsFile(L"installer").setBool(L"k", true);
    EXPECT_EQ(test::readFile(file), "{\n    \"k\": \"true\"\n}\n") << contents;
  }
}

// The file is replaced by a rename: no reader or crash meets half a file, a
// link in its place is not written through, and a failure keeps the old file.
TEST_F(SettingsFileTest, RewritesThroughANewFile) {
  const std::string outside = root.path("outside.json");
  test::writeFile(outside, "{}");
  // The account's file starts as a link to a file outside; after the write it is a regular file,
  // and the outside file is untouched.
  ASSERT_EQ(symlink(outside.c_str(), file.c_str()), 0);
  SettingsFile settings(L"installer");
  settings.setBool(L"a", true);
  struct stat info {};
  ASSERT_EQ(lstat(file.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(test::readFile(outside), "{}");

  // A key through a member that holds a value cannot be written as JSON.
  const std::string before = test::readFile(file);
  // "a" already holds "true", so "a.b" would need a value with children; the call throws and the
  // file stays as it was.
  EXPECT_ANY_THROW(settings.setBool(L"a.b", true));
  EXPECT_EQ(test::readFile(file), before);

  std::vector<std::string> names;
  DIR* folder = opendir(paths().userDataFolder.c_str());
  while (dirent* entry = readdir(folder)) names.push_back(entry->d_name);
  closedir(folder);
  std::sort(names.begin(), names.end());
  // Only the settings file is left, so the write left no temporary file behind, neither after
  // success nor after the throw.
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "installer.conf"}));
}

TEST_F(SettingsFileTest, AnAccountFolderThatCannotBeMadeWritesNothingAndWarns) {
  boost::filesystem::remove_all(paths().userDataFolder);
  // A regular file sits where the folder belongs, so the folder cannot be created; setBool does
  // not throw.
  test::writeFile(withoutClosingSlashes(paths().userDataFolder), "a file in its place");
  SettingsFile(L"installer").setBool(L"a", true);
  EXPECT_EQ(test::readFile(withoutClosingSlashes(paths().userDataFolder)), "a file in its place");
  // The shared file is not used as a fallback target.
  EXPECT_FALSE(boost::filesystem::exists(shared));
  EXPECT_NE(readLogFile().find(L":WARN] Could not write settings file '" + utf8ToWide(file) + L"': "),
            std::wstring::npos);
}

TEST_F(SettingsFileTest, ChangedFiresWhenTheWatcherSeesTheFileChange) {
  auto settings = boost::make_shared<SettingsFile>(L"installer");
  int changes = 0;
  auto owner = boost::make_shared<int>(0);
  settings->changed.connect(owner, [&](SettingsFile& changed) {
    EXPECT_EQ(&changed, settings.get());
    ++changes;
  });
  // Polling when nothing has changed fires nothing.
  detail::pollFileWatchers();
  EXPECT_EQ(changes, 0);

  settings->setBool(L"showPreviewVersions", true);  // this process
  detail::pollFileWatchers();
  // The process's own write is reported once, and polling again does not report it a second time.
  EXPECT_EQ(changes, 1);
  detail::pollFileWatchers();
  EXPECT_EQ(changes, 1);

  test::writeFile(file, "{}");  // another process, at another time
  // A fixed modification time, different from the last one seen, makes the rewrite count as a
  // change.
  const timespec times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  detail::pollFileWatchers();
  EXPECT_EQ(changes, 2);

  test::writeFile(shared, "{}");  // the shared file, which answers what the account never set
  detail::pollFileWatchers();
  // A change to the shared file also fires, because it can alter what getBool returns.
  EXPECT_EQ(changes, 3);

  // Its owner may let it go from the handler.
  settings->changed.connect(owner, [&](SettingsFile&) { settings.reset(); });
  // Slots run in the order they were connected: the counting one first, then the reset, and this
  // one must not run once the settings are destroyed.
  settings->changed.connect(owner, [&](SettingsFile&) { ADD_FAILURE() << "called after destruction"; });
  const timespec later[2] = {{2000, 0}, {2000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
  detail::pollFileWatchers();
  // The count rose once, from the first handler, before the reset stopped delivery.
  EXPECT_EQ(changes, 4);
  EXPECT_FALSE(settings);
}

}  // namespace
}  // namespace corvalynth
