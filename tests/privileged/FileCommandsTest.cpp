#include "privileged/FileCommands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/privileged/WithoutFileOverride.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipBuilder.h"

namespace corvalynth {
namespace {

// What a command came to, as the cases state it.
enum class CommandResult { success, failure, permissionDenied };

constexpr CommandResult kSuccess = CommandResult::success;
constexpr CommandResult kFailure = CommandResult::failure;
constexpr CommandResult kDenied = CommandResult::permissionDenied;
constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherAccount = 12345;
const std::wstring kUntrustedPackage =
    L"': the package is not a regular file of this account or the administrator, or others may change it.";

// The commands are written as wide words, like the messages they are
// compared with; `message` is left untouched when the command works.
CommandResult execute(const std::vector<std::wstring>& words, std::wstring& message) {
  Command command;
  for (const std::wstring& word : words) command.push_back(wideToUtf8(word));
  const std::optional<CommandFailure> failure = executeCommand(command);
  if (!failure) return kSuccess;
  message = failure->message;
  return failure->permissionDenied ? kDenied : kFailure;
}

struct Case {
  std::vector<std::wstring> command;
  CommandResult result;
  std::wstring message;
};

std::wstring wide(const std::string& text) {
  return utf8ToWide(text);
}

mode_t modeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::wstring message;
    EXPECT_EQ(execute(c.command, message), c.result) << wideToUtf8(formatWordList(c.command));
    EXPECT_EQ(message, c.message) << wideToUtf8(formatWordList(c.command));
  }
}

// Restores the current folder when it goes.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& folder) : saved_(boost::filesystem::current_path()) {
    boost::filesystem::current_path(folder);
  }
  ~CurrentFolder() { boost::filesystem::current_path(saved_); }

 private:
  boost::filesystem::path saved_;
};

class FileCommands : public ::testing::Test {
 protected:
  std::string path(const std::string& relative) const { return root.path("work/" + relative); }
  std::wstring wpath(const std::string& relative) const { return wide(path(relative)); }

  test::TempRoot root;
};

TEST_F(FileCommands, RefusedBrokenAndFailedCommandsSayWhy) {
  const std::wstring work = wide(root.path("work"));
  test::writeFile(path("file"), "x");
  test::writeFile(path("src/a.txt"), "new");
  test::writeFile(path("dst/a.txt"), "old");
  test::writeFile(path("broken.zip"), "not a zip");
  const std::wstring end = L"'. Please check installation folders.";
  expectCases({
      {{}, kFailure, L"Empty command received."},
      {{L"Create", L"/a/b/c"}, kFailure, L"Unknown command received: [Create, /a/b/c]"},
      {{L"create"}, kFailure, L"Broken create command received: [create]"},
      {{L"copy", L"/a/b/c"}, kFailure, L"Broken copy command received: [copy, /a/b/c]"},
      {{L"merge", L"/a", L"/b", L"/c"}, kFailure, L"Broken merge command received: [merge, /a, /b, /c]"},
      {{L"move"}, kFailure, L"Broken move command received: [move]"},
      {{L"unzip", L"/a", L"/b"}, kFailure, L"Broken unzip command received: [unzip, /a, /b]"},
      {{L"delete", L"/a", L""}, kFailure, L"Broken delete command received: [delete, /a, ]"},
      {{L"relax"}, kFailure, L"Broken relax command received: [relax]"},

      {{L"delete", L"relative/x"}, kFailure, L"Absolute path required, got: '\"relative/x\"" + end},
      {{L"relax", L"a&b\"c"}, kFailure, L"Absolute path required, got: '\"a&&b&\"c\"" + end},
      {{L"unzip", L"x.zip", L"", work}, kFailure, L"Absolute path required, got: '\"x.zip\"" + end},
      {{L"unzip", work + L"/file", L"", L"out"}, kFailure, L"Absolute path required, got: '\"out\"" + end},
      {{L"unzip", work + L"/missing.zip", L"", work}, kFailure,
       L"Source zip does not exist: '\"" + work + L"/missing.zip\"" + end},

      {{L"create", L"/Library/Foo"}, kFailure, L"Cannot create folder in root. Please check installation folders."},
      {{L"copy", work + L"/src", L"/Library"}, kFailure,
       L"Cannot copy files to root. Please check installation folders."},
      {{L"merge", work + L"/src", L"/a/b"}, kFailure,
       L"Cannot merge files to root. Please check installation folders."},
      {{L"move", work + L"/src", L"/"}, kFailure, L"Cannot move files to root. Please check installation folders."},
      {{L"unzip", work + L"/file", L"", L"/Library/Audio"}, kFailure,
       L"Cannot unzip into root. Please check installation folders."},
      {{L"delete", L"/Library/Audio/../../"}, kFailure,
       L"Cannot remove files from root. Please check installation folders."},
      {{L"relax", work + L"/./src"}, kFailure, L"Cannot set permissions in root. Please check installation folders."},

      {{L"create", work + L"/file"}, kFailure, L"Could not create directory '" + work + L"': File exists"},
      {{L"create", work + L"/file/sub"}, kFailure, L"Could not create directory '" + work + L"/file': Not a directory"},
      {{L"copy", work + L"/src", work + L"/dst"}, kFailure,
       L"Could not copy '" + work + L"/src' to '" + work + L"/dst': File exists"},
      {{L"copy", work + L"/missing", work + L"/x"}, kFailure,
       L"Could not copy '" + work + L"/missing' to '" + work + L"/x': No such file or directory"},
      {{L"move", work + L"/missing", work + L"/moved"}, kFailure,
       L"Could not move '" + work + L"/missing' to '" + work + L"/moved': No such file or directory"},
      {{L"unzip", work + L"/broken.zip", L"", work + L"/out"}, kFailure,
       L"Error when executing command: Unable to read zip file: '" + work + L"/broken.zip'"},
  });
  EXPECT_EQ(test::readFile(path("dst/a.txt")), "old");
  EXPECT_EQ(test::readFile(path("file")), "x");
}

TEST_F(FileCommands, SystemHomeAndHostFoldersAreNeverRemovedMovedOrOpenedUp) {
  // Deep enough for the root guard, yet folders the system, the user or every
  // host relies on; each written plainly and with a closing "/".
  const std::string home = root.home();
  const std::vector<std::string> protectedFolders = {
      root.path("usr/local/lib"), root.path("usr/lib"),       root.path("opt"),           root.path("var"),
      root.path("home"),          root.path("usr/lib/vst3"),  root.path("usr/local/lib/vst3"),
      root.path("usr/local/lib/vst"), home,                   home + "/.vst3",            home + "/.vst"};
  test::writeFile(path("spare/x"), "x");
  for (const std::string& folder : protectedFolders) {
    test::writeFile(folder + "/kept", "kept");
    ::chmod(folder.c_str(), 0755);
    for (const std::string& written : {folder, folder + "/"}) {
      const std::wstring refusal =
          L"Cannot change the system folder '" + wide(written) + L"'. Please check installation folders.";
      expectCases({
          {{L"delete", wide(written)}, kFailure, refusal},
          {{L"relax", wide(written)}, kFailure, refusal},
          {{L"create", wide(written)}, kFailure, refusal},
          {{L"move", wide(written), wpath("moved")}, kFailure, refusal},
          {{L"move", wpath("spare"), wide(written)}, kFailure, refusal},
      });
    }
    EXPECT_EQ(test::readFile(folder + "/kept"), "kept") << folder;
    EXPECT_EQ(modeOf(folder), 0755u) << folder;
  }
  // What lies inside them is the installer's to change.
  const std::string plugins = root.path("usr/local/lib/vst3/Corvalynth");
  expectCases({
      {{L"create", wide(plugins)}, kSuccess, L""},
      {{L"copy", wpath("spare"), wide(plugins + "/Echo.vst3")}, kSuccess, L""},
      {{L"move", wide(plugins + "/Echo.vst3"), wide(plugins + "/Moved.vst3")}, kSuccess, L""},
      {{L"delete", wide(plugins)}, kSuccess, L""},
  });
  EXPECT_FALSE(pathExists(plugins));
}

TEST_F(FileCommands, PermissionDeniedIsReportedAsSuch) {
  const std::wstring work = wide(root.path("work"));
  test::writeFile(path("locked/keep"), "keep");
  test::writeFile(path("src/a.txt"), "a");
  test::writeFile(path("owned"), "theirs");
  test::ZipBuilder().file("a.txt", "zipped").write(path("package.zip"));
  ::mkdir(path("ownedFolder").c_str(), 0755);
  ASSERT_EQ(::chown(path("owned").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(path("ownedFolder").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(path("locked").c_str(), 0555), 0);
  const std::wstring locked = work + L"/locked";

  const std::string skipped = test::runWithoutFileOverride([&] {
    expectCases({
        {{L"create", locked + L"/new"}, kDenied, L"Could not create directory '" + locked + L"': Permission denied"},
        {{L"create", work + L"/ownedFolder"}, kDenied,
         L"Could not set permissions on '" + work + L"': Operation not permitted"},
        {{L"copy", work + L"/src", locked + L"/new"}, kDenied,
         L"Could not copy '" + work + L"/src' to '" + locked + L"/new': Permission denied"},
        {{L"copy", work + L"/src", locked + L"/a/b"}, kDenied,
         L"Could not create directory '" + locked + L"/a': Permission denied"},
        {{L"merge", work + L"/src", locked + L"/new"}, kDenied,
         L"Could not merge '" + work + L"/src' to '" + locked + L"/new': Permission denied"},
        {{L"move", work + L"/src", locked + L"/moved"}, kDenied,
         L"Could not move '" + work + L"/src' to '" + locked + L"/moved': Permission denied"},
        {{L"delete", locked + L"/keep"}, kDenied, L"Could not delete '" + locked + L"/keep': Permission denied"},
        {{L"relax", work + L"/owned"}, kDenied,
         L"Could not set permissions on '" + work + L"/owned': Operation not permitted"},
    });
    std::wstring message;
    EXPECT_EQ(execute({L"unzip", work + L"/package.zip", L"", locked + L"/out"}, message), kDenied);
    EXPECT_TRUE(startsWith(message, L"Error when executing command: ")) << wideToUtf8(message);
    EXPECT_NE(message.find(L"Permission denied"), std::wstring::npos) << wideToUtf8(message);
  });
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  EXPECT_EQ(test::readFile(path("locked/keep")), "keep");
  EXPECT_EQ(modeOf(path("owned")), 0644u);
}

TEST_F(FileCommands, CreateMakesTheFolderAndRelaxesOnlyIt) {
  std::wstring message;
  ASSERT_EQ(execute({L"create", wpath("a/b/c/")}, message), kSuccess) << wideToUtf8(message);
  EXPECT_EQ(message, L"");
  EXPECT_EQ(modeOf(path("a/b/c")), 01777u);
  EXPECT_NE(modeOf(path("a/b")), 0777u);

  ::mkdir(path("existing").c_str(), 0700);
  ASSERT_EQ(execute({L"create", wpath("existing")}, message), kSuccess);
  EXPECT_EQ(modeOf(path("existing")), 01777u);
  EXPECT_NE(readLogFile().find(L":INFO] Executing command: [create, " + wpath("existing") + L"]\n"),
            std::wstring::npos);
}

TEST_F(FileCommands, CopyMergeAndMoveTrees) {
  test::writeFile(path("src/a.txt"), "new a");
  test::writeFile(path("src/sub/b.txt"), "new b");
  ASSERT_EQ(::symlink("/etc/hostname", path("src/link").c_str()), 0);
  test::writeFile(path("merged/sub/b.txt"), "old b");

  std::wstring message;
  ASSERT_EQ(execute({L"copy", wpath("src"), wpath("deep/copy")}, message), kSuccess) << wideToUtf8(message);
  EXPECT_EQ(test::readFile(path("deep/copy/sub/b.txt")), "new b");
  struct stat info {};
  ASSERT_EQ(::lstat(path("deep/copy/link").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));

  ASSERT_EQ(execute({L"merge", wpath("src"), wpath("merged")}, message), kSuccess) << wideToUtf8(message);
  EXPECT_EQ(test::readFile(path("merged/a.txt")), "new a");
  EXPECT_EQ(test::readFile(path("merged/sub/b.txt")), "old b");

  ASSERT_EQ(execute({L"move", wpath("deep/copy"), wpath("moved/here")}, message), kSuccess);
  EXPECT_FALSE(pathExists(path("deep/copy")));
  EXPECT_EQ(test::readFile(path("moved/here/a.txt")), "new a");
}

TEST_F(FileCommands, CopyAndMergeNeverGoThroughALink) {
  test::writeFile(path("src/a.txt"), "a");
  test::writeFile(path("elsewhere/kept.txt"), "kept");
  ASSERT_EQ(::symlink(path("elsewhere").c_str(), path("planted").c_str()), 0);
  ASSERT_EQ(::symlink(path("elsewhere").c_str(), path("linkedSource").c_str()), 0);
  const std::wstring work = wide(root.path("work"));
  const std::wstring loop = L"Too many levels of symbolic links";
  expectCases({
      {{L"copy", work + L"/src", work + L"/planted/"}, kFailure,
       L"Could not copy '" + work + L"/src' to '" + work + L"/planted/': " + loop},
      {{L"merge", work + L"/src", work + L"/planted"}, kFailure,
       L"Could not merge '" + work + L"/src' to '" + work + L"/planted': " + loop},
      {{L"copy", work + L"/linkedSource", work + L"/copy"}, kFailure,
       L"Could not copy '" + work + L"/linkedSource' to '" + work + L"/copy': " + loop},
  });
  EXPECT_FALSE(pathExists(path("elsewhere/a.txt")));
  EXPECT_FALSE(pathExists(path("copy")));
}

TEST_F(FileCommands, UnzipTakesTheEntriesUnderThePrefix) {
  test::ZipBuilder()
      .file("Echo.vst3/Contents/info.txt", "vst3")
      .file("Echo.component/Contents/info.txt", "au")
      .write(path("package.zip"));
  std::wstring message;
  ASSERT_EQ(execute({L"unzip", wpath("package.zip"), L"Echo.vst3", wpath("plugins/Echo.vst3")}, message),
            kSuccess)
      << wideToUtf8(message);
  EXPECT_EQ(test::readFile(path("plugins/Echo.vst3/Contents/info.txt")), "vst3");
  EXPECT_FALSE(pathExists(path("plugins/Echo.component")));
}

// Entries without a stored mode: code and its resources are writable only by
// their owner; presets of the data folder are shared with every account.
TEST_F(FileCommands, UnzipSharesOnlyDataFilesWithoutAStoredMode) {
  detail::reloadPaths();
  test::ZipBuilder().entry("Contents/Info.plist", "plist", 0).entry("lib/common.txt", "c", 0).write(path("package.zip"));
  struct Target {
    std::string folder;
    mode_t file;
    mode_t folderMode;
  };
  const std::string data = paths().dataFolder;
  for (const Target& t : {Target{root.path("usr/local/lib/vst3/Corvalynth/Echo.vst3"), 0644, 0755},
                          Target{data + "dependencies/CorvaRuntime", 0644, 0755},
                          Target{data + "Driftcell.core", 0644, 0755},
                          Target{data + "presets/echo/Factory Presets", 0666, 01777}}) {
    const mode_t saved = ::umask(0);
    std::wstring message;
    const CommandResult result = execute({L"unzip", wpath("package.zip"), L"", wide(t.folder)}, message);
    ::umask(saved);
    ASSERT_EQ(result, kSuccess) << wideToUtf8(message);
    EXPECT_EQ(modeOf(t.folder + "/Contents/Info.plist"), t.file) << t.folder;
    EXPECT_EQ(modeOf(t.folder + "/lib/common.txt"), t.file) << t.folder;
    EXPECT_EQ(modeOf(t.folder + "/lib"), t.folderMode) << t.folder;
  }
  detail::reloadPaths();
}

TEST_F(FileCommands, DeleteRemovesTreesAndLinksButNeverWhatLinksPointTo) {
  test::writeFile(path("tree/sub/file"), "x");
  test::writeFile(path("kept/file"), "kept");
  ASSERT_EQ(::symlink(path("kept").c_str(), path("link").c_str()), 0);
  std::wstring message;
  EXPECT_EQ(execute({L"delete", wpath("tree")}, message), kSuccess);
  EXPECT_EQ(execute({L"delete", wpath("link")}, message), kSuccess);
  EXPECT_EQ(execute({L"delete", wpath("missing/path")}, message), kSuccess);
  EXPECT_EQ(message, L"");
  EXPECT_FALSE(pathExists(path("tree")));
  EXPECT_FALSE(pathExists(path("link")));
  EXPECT_EQ(test::readFile(path("kept/file")), "kept");
}

TEST_F(FileCommands, RelaxOpensATreeWithoutFollowingLinks) {
  test::writeFile(path("tree/sub/file"), "x");
  test::writeFile(path("outside"), "y");
  ::chmod(path("tree/sub/file").c_str(), 0600);
  ::chmod(path("outside").c_str(), 0600);
  ASSERT_EQ(::symlink(path("outside").c_str(), path("tree/link").c_str()), 0);
  std::wstring message;
  ASSERT_EQ(execute({L"relax", wpath("tree")}, message), kSuccess) << wideToUtf8(message);
  EXPECT_EQ(modeOf(path("tree/sub/file")), 0777u);
  EXPECT_EQ(modeOf(path("tree/sub")), 01777u);
  EXPECT_EQ(modeOf(path("outside")), 0600u);
  EXPECT_EQ(execute({L"relax", wpath("missing")}, message), kSuccess);
}

TEST_F(FileCommands, RootGuardCountsElementsAndRefusesDotElements) {
  test::writeFile(path("precious"), "x");
  const std::wstring escape = wpath("a/../../../../../../../../../..");
  std::wstring message;
  EXPECT_EQ(execute({L"delete", escape}, message), kFailure);
  EXPECT_EQ(message, L"Cannot remove files from root. Please check installation folders.");
  EXPECT_EQ(test::readFile(path("precious")), "x");

  // Two levels below the root are refused also with a closing "/" or
  // doubled separators; the paths do not exist, so the delete that passes
  // finds nothing to do.
  for (const std::wstring refused : {L"/corvalynth-nonexistent/x", L"/corvalynth-nonexistent/x/",
                                     L"//corvalynth-nonexistent//x//"}) {
    message.clear();
    EXPECT_EQ(execute({L"delete", refused}, message), kFailure) << wideToUtf8(refused);
    EXPECT_EQ(message, L"Cannot remove files from root. Please check installation folders.");
  }
  message.clear();
  EXPECT_EQ(execute({L"delete", L"/corvalynth-nonexistent/x/y"}, message), kSuccess);
  EXPECT_EQ(message, L"");
}

// Outside the sandbox the data folder "/opt/corvalynth/" is two elements
// deep: create, merge and relax may reach it, no other command may, and no
// other two-element path passes. Only commands that fail before changing
// anything are run here (a merge makes its target's parent, "/opt", first):
// the real-folder tests create the data folder itself.
TEST_F(FileCommands, RootGuardLetsTheRealDataFolderThroughOnlyForCreateMergeAndRelax) {
  const auto quiet = test::restoringValueOf(logLevel);
  logLevel = 0;  // the log would go into the real data folder
  {
    test::ScopedEnvironment real("CORVALYNTH_ROOT", nullptr);
    detail::reloadPaths();
    ASSERT_EQ(paths().dataFolder, "/opt/corvalynth/");
    test::writeFile(path("file"), "x");
    const std::wstring missing = wpath("missing");
    const std::wstring checkFolders = L" Please check installation folders.";
    expectCases({
        {{L"merge", missing, L"/opt/corvalynth"}, kFailure,
         L"Could not merge '" + missing + L"' to '/opt/corvalynth': No such file or directory"},
        {{L"merge", missing, L"/opt/other/"}, kFailure, L"Cannot merge files to root." + checkFolders},
        {{L"copy", missing, L"/opt/corvalynth/"}, kFailure, L"Cannot copy files to root." + checkFolders},
        {{L"move", missing, L"/opt/corvalynth"}, kFailure, L"Cannot move files to root." + checkFolders},
        {{L"delete", L"/opt/corvalynth/"}, kFailure, L"Cannot remove files from root." + checkFolders},
        {{L"delete", L"/usr/bin/"}, kFailure, L"Cannot remove files from root." + checkFolders},
        {{L"delete", L"/etc/ssh/"}, kFailure, L"Cannot remove files from root." + checkFolders},
        {{L"create", L"/usr/bin/"}, kFailure, L"Cannot create folder in root." + checkFolders},
        {{L"create", L"/opt/corvalynth/../x"}, kFailure, L"Cannot create folder in root." + checkFolders},
        {{L"relax", L"/etc/ssh"}, kFailure, L"Cannot set permissions in root." + checkFolders},
        {{L"unzip", wpath("file"), L"", L"/opt/corvalynth"}, kFailure, L"Cannot unzip into root." + checkFolders},
    });
  }
  detail::reloadPaths();
}

TEST_F(FileCommands, UnzipUsesOnlyAPackageNoOtherAccountMayHaveChanged) {
  struct Package {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool trusted;
  };
  const Package packages[] = {
      {"own.zip", 0, 0644, true},
      {"theirs.zip", kOtherAccount, 0644, false},
      {"shared.zip", 0, 0666, false},
      {"group.zip", 0, 0664, false},
  };
  for (const Package& p : packages) {
    SCOPED_TRACE(p.name);
    test::ZipBuilder().file("a.txt", "zipped").write(path(p.name));
    ASSERT_EQ(::chown(path(p.name).c_str(), p.owner, p.owner), 0);
    ASSERT_EQ(::chmod(path(p.name).c_str(), p.mode), 0);
    const std::string out = std::string("out-") + p.name;
    std::wstring message;
    const CommandResult result = execute({L"unzip", wpath(p.name), L"", wpath(out)}, message);
    if (p.trusted) {
      EXPECT_EQ(result, kSuccess) << wideToUtf8(message);
      EXPECT_EQ(test::readFile(path(out + "/a.txt")), "zipped");
    } else {
      EXPECT_EQ(result, kFailure) << "never a request for administrator rights";
      EXPECT_EQ(message, L"Refusing to unpack '" + wpath(p.name) + kUntrustedPackage);
      EXPECT_FALSE(pathExists(path(out)));
    }
  }

  // A FIFO at the package's name is refused at once.
  ASSERT_EQ(::mkfifo(path("fifo.zip").c_str(), 0644), 0);
  std::wstring message;
  EXPECT_EQ(execute({L"unzip", wpath("fifo.zip"), L"", wpath("out-fifo")}, message), kFailure);
  EXPECT_EQ(message, L"Refusing to unpack '" + wpath("fifo.zip") + kUntrustedPackage);

  // The command client also trusts the account that started it.
  setStartingAccount(kOtherAccount);
  message.clear();
  EXPECT_EQ(execute({L"unzip", wpath("theirs.zip"), L"", wpath("out-started")}, message), kSuccess)
      << wideToUtf8(message);
  setStartingAccount(static_cast<uid_t>(-1));
}

TEST_F(FileCommands, NoCommandFollowsALinkOfAnotherAccountInASharedFolder) {
  test::writeFile(path("src/a.txt"), "a");
  test::ZipBuilder().file("a.txt", "zipped").write(path("package.zip"));
  ::mkdir(path("elsewhere").c_str(), 0755);
  test::writeFile(path("elsewhere/kept"), "kept");
  ::chmod(path("elsewhere/kept").c_str(), 0600);
  ::mkdir(path("shared").c_str(), 0777);
  ::chmod(path("shared").c_str(), 0777);
  ASSERT_EQ(::symlink(path("elsewhere").c_str(), path("shared/planted").c_str()), 0);
  ASSERT_EQ(::lchown(path("shared/planted").c_str(), kOtherAccount, kOtherAccount), 0);

  const std::wstring planted = wpath("shared/planted");
  const auto refusal = [](const std::wstring& target) {
    return L"Refusing to follow a symbolic link of another account on the way to '" + target + L"'.";
  };
  expectCases({
      {{L"create", planted + L"/new"}, kFailure, refusal(planted + L"/new")},
      {{L"copy", wpath("src"), planted + L"/copy"}, kFailure, refusal(planted + L"/copy")},
      {{L"merge", wpath("src"), planted + L"/merge"}, kFailure, refusal(planted + L"/merge")},
      {{L"move", wpath("src"), planted + L"/moved"}, kFailure, refusal(planted + L"/moved")},
      {{L"unzip", wpath("package.zip"), L"", planted + L"/out"}, kFailure, refusal(planted + L"/out")},
      {{L"unzip", wpath("package.zip"), L"", planted}, kFailure, refusal(planted)},
      {{L"delete", planted + L"/kept"}, kFailure, refusal(planted + L"/kept")},
      {{L"relax", planted + L"/kept"}, kFailure, refusal(planted + L"/kept")},
  });
  EXPECT_EQ(test::readFile(path("elsewhere/kept")), "kept");
  EXPECT_EQ(modeOf(path("elsewhere/kept")), 0600u);
  EXPECT_EQ(boost::filesystem::directory_iterator(path("elsewhere"))->path().filename(), "kept");
  EXPECT_EQ(test::readFile(path("src/a.txt")), "a");

  // The same link is followed when its owner is the folder's, and a link of
  // another account in a folder only its owner may write is the owner's
  // choice (a user-chosen plug-in folder).
  ASSERT_EQ(::chown(path("shared").c_str(), kOtherAccount, kOtherAccount), 0);
  ASSERT_EQ(::chmod(path("shared").c_str(), 0777), 0);
  std::wstring message;
  EXPECT_EQ(execute({L"create", planted + L"/new"}, message), kSuccess) << wideToUtf8(message);
  ASSERT_EQ(::chown(path("shared").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(path("shared").c_str(), 0755), 0);
  EXPECT_EQ(execute({L"unzip", wpath("package.zip"), L"", planted + L"/out"}, message), kSuccess)
      << wideToUtf8(message);
  EXPECT_EQ(test::readFile(path("elsewhere/out/a.txt")), "zipped");
}

TEST_F(FileCommands, RelativePathsAreCompletedOnlyWhereTheCommandAllowsIt) {
  ::mkdir(root.path("work").c_str(), 0755);
  std::wstring message;
  {
    CurrentFolder here(root.path("work"));
    ASSERT_EQ(execute({L"create", L"rel/dir"}, message), kSuccess) << wideToUtf8(message);
    ASSERT_EQ(execute({L"copy", L"rel", L"copied"}, message), kSuccess) << wideToUtf8(message);
    EXPECT_EQ(execute({L"delete", L"rel"}, message), kFailure);
    EXPECT_EQ(message, L"Absolute path required, got: '\"rel\"'. Please check installation folders.");
  }
  EXPECT_TRUE(pathExists(path("rel/dir")));
  EXPECT_TRUE(pathExists(path("copied/dir")));

  ::mkdir(path("gone").c_str(), 0755);
  CurrentFolder gone(path("gone"));
  ::rmdir(path("gone").c_str());
  expectCases({
      {{L"create", L"x/y"}, kFailure, L"fs::absolute failed on path: 'x/y'"},
      {{L"copy", L"x", wpath("y")}, kFailure,
       L"Error when executing command: boost::filesystem::current_path: No such file or directory"},
  });
}

}  // namespace
}  // namespace corvalynth
