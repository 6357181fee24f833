#include "privileged/FileCommands.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "privileged/CommandScope.h"
#include "privileged/RootOwnedFolders.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/privileged/WithoutFileOverride.h"
#include "tests/support/NeedsRoot.h"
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
  SKIP_UNLESS_ROOT("to give a file to another account");
  const std::wstring work = wide(root.path("work"));
  const std::string data = withoutClosingSlashes(paths().dataFolder);  // the one folder create opens up
  test::writeFile(path("locked/keep"), "keep");
  test::writeFile(path("src/a.txt"), "a");
  test::writeFile(path("owned"), "theirs");
  test::ZipBuilder().file("a.txt", "zipped").write(path("package.zip"));
  boost::filesystem::create_directories(data);
  ASSERT_EQ(::chown(path("owned").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(data.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(path("locked").c_str(), 0555), 0);
  const std::wstring locked = work + L"/locked";

  const std::string skipped = test::runWithoutFileOverride([&] {
    expectCases({
        {{L"create", locked + L"/new"}, kDenied, L"Could not create directory '" + locked + L"': Permission denied"},
        // Root goes through no folder of another account's, and says whose it is.
        {{L"create", wide(data)}, kFailure,
         L"Cannot change '" + wide(data) + L"': '" + wide(data) +
             L"' on its way is not root's alone: another account owns it or may change it. Run the installer as '" +
             wide(::getpwuid(kNobody)->pw_name) + L"' to install there."},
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

// Only the data folder and its shared presets are opened to every account;
// every other folder made is its owner's to change.
TEST_F(FileCommands, CreateOpensOnlyTheDataFolderAndItsPresets) {
  const std::string data = withoutClosingSlashes(paths().dataFolder);
  const test::ScopedRestore umask([saved = ::umask(077)] { ::umask(saved); });  // as pkexec may pass it on
  std::wstring message;
  ASSERT_EQ(execute({L"create", wpath("a/b/c/")}, message), kSuccess) << wideToUtf8(message);
  EXPECT_EQ(message, L"");
  EXPECT_EQ(modeOf(path("a/b/c")), 0755u);
  EXPECT_EQ(modeOf(path("a/b")), 0755u);

  ::mkdir(path("existing").c_str(), 0700);
  ASSERT_EQ(execute({L"create", wpath("existing")}, message), kSuccess);
  EXPECT_EQ(modeOf(path("existing")), 0700u);
  EXPECT_NE(readLogFile().find(L":INFO] Executing command: [create, " + wpath("existing") + L"]\n"),
            std::wstring::npos);

  for (const std::string& shared : {data, data + "/presets/echo"}) {
    ASSERT_EQ(execute({L"create", wide(shared)}, message), kSuccess) << wideToUtf8(message);
    EXPECT_EQ(modeOf(shared), 01777u) << shared;
  }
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

// Root's own merge walks past a folder of another account's in its target,
// unentered, and its copy refuses to go into one: what root writes there
// that account could change under it.
TEST_F(FileCommands, RootsCopyAndMergeGoIntoNoFolderOfAnotherAccount) {
  SKIP_UNLESS_ROOT("to give a file to another account");
  test::writeFile(path("src/theirs/a.txt"), "a");
  test::writeFile(path("src/own.txt"), "own");
  ::mkdir(path("merged").c_str(), 0755);
  ::mkdir(path("merged/theirs").c_str(), 0700);
  ASSERT_EQ(::chown(path("merged/theirs").c_str(), kOtherAccount, kOtherAccount), 0);
  std::wstring message;
  ASSERT_EQ(execute({L"merge", wpath("src"), wpath("merged")}, message), kSuccess) << wideToUtf8(message);
  EXPECT_EQ(test::readFile(path("merged/own.txt")), "own");
  EXPECT_FALSE(pathExists(path("merged/theirs/a.txt")));
  EXPECT_NE(readLogFile().find(L"Leaving out '" + wpath("merged/theirs") + L"': it belongs to another account."),
            std::wstring::npos);

  ::mkdir(path("copied").c_str(), 0700);
  ASSERT_EQ(::chown(path("copied").c_str(), kOtherAccount, kOtherAccount), 0);
  EXPECT_EQ(execute({L"copy", wpath("src/theirs"), wpath("copied")}, message), kFailure);
  EXPECT_FALSE(pathExists(path("copied/a.txt")));
}

// A move puts in place only what is root's (or a trusted account's) at the
// source's name: never another account's folder at the core's staging name
// of the data folder, nor root's file with a second name there, which
// another account could have given it (every account adds names to the
// data folder). Root's file with a second name in a folder only root may
// write is root's doing, and moves.
TEST_F(FileCommands, AMovePutsInPlaceOnlyWhatIsRootsAtTheSourcesName) {
  SKIP_UNLESS_ROOT("to give the staged folder to another account");
  detail::reloadPaths();
  const std::string data = withoutClosingSlashes(paths().dataFolder);
  std::wstring message;
  ASSERT_EQ(execute({L"create", wide(data)}, message), kSuccess) << wideToUtf8(message);
  ASSERT_EQ(modeOf(data), 01777u);
  const std::string core = data + "/Driftcell.core";
  const std::string staged = data + "/.Driftcell.core.installing";
  test::writeFile(core + "/Contents/Info.plist", "installed");
  test::writeFile(staged + "/Contents/Info.plist", "theirs");
  for (const std::string& entry : {staged, staged + "/Contents", staged + "/Contents/Info.plist"}) {
    ASSERT_EQ(::chown(entry.c_str(), kOtherAccount, kOtherAccount), 0);
  }
  const std::string draft = data + "/.corvaLynth.conf.new";
  test::writeFile(draft, "draft");
  test::writeFile(path("closed/a.txt"), "a");
  ::mkdir(path("names").c_str(), 0700);
  ASSERT_EQ(::link(draft.c_str(), path("names/draft").c_str()), 0);
  ASSERT_EQ(::link(path("closed/a.txt").c_str(), path("names/a").c_str()), 0);
  expectCases({
      {{L"move", wide(staged), wide(core)}, kFailure, L"Cannot change '" + wide(staged) + L"': it belongs to another account."},
      {{L"move", wide(draft), wide(data + "/corvaLynth.conf")}, kFailure,
       L"Cannot change '" + wide(draft) + L"': it has a second name (a hard link), which another account may have made."},
      {{L"move", wpath("closed/a.txt"), wpath("closed/b.txt")}, kSuccess, L""},
  });
  EXPECT_EQ(test::readFile(core + "/Contents/Info.plist"), "installed");
  EXPECT_EQ(test::readFile(staged + "/Contents/Info.plist"), "theirs");
  EXPECT_FALSE(pathExists(data + "/corvaLynth.conf"));
  EXPECT_EQ(test::readFile(path("closed/b.txt")), "a");
  detail::reloadPaths();
}

// Before a command on a plug-in's factory presets root claims their folders:
// what another account could have put at the factory presets' name goes
// aside, unentered, a second name of root's 0666 preset file too (the
// plug-in's folder takes every account's names). Root's folder stays.
TEST_F(FileCommands, ClaimingTheFactoryPresetsSetsAsideASecondNameOfRootsFile) {
  detail::reloadPaths();
  const std::string presets = paths().dataFolder + "presets";
  const std::string plugin = presets + "/echo";
  const std::string factory = plugin + "/Factory Presets";
  test::writeFile(plugin + "/Held/Init", "init");
  for (const std::string& shared : {presets, plugin}) ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chmod((plugin + "/Held/Init").c_str(), 0666), 0);
  ASSERT_EQ(::link((plugin + "/Held/Init").c_str(), factory.c_str()), 0);

  boost::system::error_code error;
  claimRootOwnedFolderOf(factory + "/Init.cvlpreset", error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_FALSE(pathExists(factory));
  std::vector<std::string> aside;
  for (boost::filesystem::directory_iterator it(plugin), end; it != end; ++it) {
    if (it->path().filename().string().rfind(".Factory Presets.foreign-", 0) == 0) aside.push_back(it->path().string());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::readFile(aside.front()), "init");

  ASSERT_EQ(::mkdir(factory.c_str(), 01777), 0);
  claimRootOwnedFolderOf(factory + "/Init.cvlpreset", error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_TRUE(boost::filesystem::is_directory(factory));
  detail::reloadPaths();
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
    const mode_t saved = ::umask(077);
    std::wstring message;
    const CommandResult result = execute({L"unzip", wpath("package.zip"), L"", wide(t.folder)}, message);
    ::umask(saved);
    ASSERT_EQ(result, kSuccess) << wideToUtf8(message);
    EXPECT_EQ(modeOf(t.folder + "/Contents/Info.plist"), t.file) << t.folder;
    EXPECT_EQ(modeOf(t.folder + "/lib/common.txt"), t.file) << t.folder;
    EXPECT_EQ(modeOf(t.folder + "/lib"), t.folderMode) << t.folder;
    EXPECT_EQ(modeOf(t.folder), t.folderMode) << t.folder;
  }
  detail::reloadPaths();
}

// A folder an unzip makes takes the target's name only once whole: a
// package that fails partway, or that holds nothing under the prefix (which
// is damaged), leaves nothing at that name, nor the folder it was built in
// beside it.
TEST_F(FileCommands, AnUnzipPutsOnlyAWholeFolderAtTheTargetsName) {
  test::ZipBuilder()
      .file("Echo.vst3/Contents/info.txt", "vst3")
      .link("Echo.vst3/Contents/escape", "../../../outside")
      .write(path("unsafe.zip"));
  test::ZipBuilder().file("Echo.vst3/Contents/info.txt", "vst3").write(path("package.zip"));
  ASSERT_EQ(::mkdir(path("plugins").c_str(), 0755), 0);
  std::wstring message;
  EXPECT_EQ(execute({L"unzip", wpath("unsafe.zip"), L"Echo.vst3", wpath("plugins/Echo.vst3")}, message), kFailure);
  EXPECT_NE(message.find(L"Unsafe link"), std::wstring::npos) << wideToUtf8(message);
  EXPECT_EQ(execute({L"unzip", wpath("package.zip"), L"Echo.component", wpath("plugins/Echo.component")}, message),
            kFailure);
  EXPECT_EQ(message, L"The package '" + wpath("package.zip") + L"' is damaged: it holds no 'Echo.component'.");
  EXPECT_TRUE(boost::filesystem::is_empty(path("plugins")));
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
  EXPECT_EQ(modeOf(path("tree/sub/file")), 0666u);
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
  SKIP_UNLESS_ROOT("to give a file to another account");
  struct Package {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool trusted;
  };
  // Root's group has no member but root; "nobody" is a member of its own.
  const Package packages[] = {
      {"own.zip", 0, 0, 0644, true},
      {"theirs.zip", kOtherAccount, kOtherAccount, 0644, false},
      {"shared.zip", 0, 0, 0666, false},
      {"group.zip", 0, kNobody, 0664, false},
      {"rootsgroup.zip", 0, 0, 0664, true},
  };
  for (const Package& p : packages) {
    SCOPED_TRACE(p.name);
    test::ZipBuilder().file("a.txt", "zipped").write(path(p.name));
    ASSERT_EQ(::chown(path(p.name).c_str(), p.owner, p.group), 0);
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

  // The command client also trusts the account that started it (and reads
  // with its rights: the sandbox must let that account in).
  ASSERT_EQ(::chmod(root.base().c_str(), 0711), 0);
  setStartingAccount(kOtherAccount);
  message.clear();
  EXPECT_EQ(execute({L"unzip", wpath("theirs.zip"), L"", wpath("out-started")}, message), kSuccess)
      << wideToUtf8(message);
  setStartingAccount(static_cast<uid_t>(-1));
}

TEST_F(FileCommands, NoCommandFollowsALinkOfAnotherAccountInASharedFolder) {
  SKIP_UNLESS_ROOT("to give a file to another account");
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
  // Root goes only through what root alone can change: its walk refuses the
  // folder that others may write before it meets the link.
  const auto notRootsAlone = [](const std::wstring& target, const std::string& entry) {
    return L"Cannot change '" + target + L"': '" + wide(entry) +
           L"' on its way is not root's alone: another account owns it or may change it.";
  };
  const auto refusal = [&](const std::wstring& target) { return notRootsAlone(target, path("shared")); };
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

  // Nor does it follow the link when its owner owns the folder too, nor a
  // link of another account in a folder only root may write.
  ASSERT_EQ(::chown(path("shared").c_str(), kOtherAccount, kOtherAccount), 0);
  ASSERT_EQ(::chmod(path("shared").c_str(), 0755), 0);
  expectCases({{{L"create", planted + L"/new"}, kFailure, notRootsAlone(planted + L"/new", path("shared"))}});
  ASSERT_EQ(::chown(path("shared").c_str(), 0, 0), 0);
  expectCases({{{L"unzip", wpath("package.zip"), L"", planted + L"/out"}, kFailure,
                notRootsAlone(planted + L"/out", path("shared/planted"))}});
  EXPECT_EQ(boost::filesystem::directory_iterator(path("elsewhere"))->path().filename(), "kept");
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

// Where a link leads, not how the path is written, decides whether it is
// a protected folder, in every process: a link (of whoever it is, in a
// folder only its owner may write) does not carry a command to one.
TEST_F(FileCommands, ProtectedFoldersAreComparedWhereThePathLeads) {
  test::writeFile(root.path("usr/local/lib/kept"), "kept");
  ::chmod(root.path("usr/local/lib").c_str(), 0755);
  ::mkdir(root.path("work").c_str(), 0755);
  ASSERT_EQ(::symlink(root.path("usr/local").c_str(), path("local").c_str()), 0);
  std::vector<std::string> throughs{path("local/lib"), path("local/lib/")};
  if (test::runsAsRoot()) {
    ::mkdir(root.path("home").c_str(), 0755);
    ::mkdir(root.path("home/bob").c_str(), 0755);
    ASSERT_EQ(::chown(root.path("home/bob").c_str(), kOtherAccount, kOtherAccount), 0);
    ASSERT_EQ(::symlink(root.path("usr/local").c_str(), root.path("home/bob/local").c_str()), 0);
    ASSERT_EQ(::lchown(root.path("home/bob/local").c_str(), kOtherAccount, kOtherAccount), 0);
    throughs.push_back(root.path("home/bob/local/lib"));
  }
  const auto refusal = [](const std::string& written) {
    return L"Cannot change the system folder '" + wide(written) + L"'. Please check installation folders.";
  };
  for (const std::string& through : throughs) {
    expectCases({
        {{L"delete", wide(through)}, kFailure, refusal(through)},
        {{L"relax", wide(through)}, kFailure, refusal(through)},
        {{L"create", wide(through)}, kFailure, refusal(through)},
        {{L"move", wide(through), wpath("moved")}, kFailure, refusal(through)},
    });
  }
  // A link at the path's end is what delete removes: the link, not the
  // protected folder it points to.
  ASSERT_EQ(::symlink(root.path("usr/local/lib").c_str(), path("lib").c_str()), 0);
  std::wstring message;
  EXPECT_EQ(execute({L"delete", wpath("lib")}, message), kSuccess) << wideToUtf8(message);
  EXPECT_EQ(test::readFile(root.path("usr/local/lib/kept")), "kept");
  EXPECT_EQ(modeOf(root.path("usr/local/lib")), 0755u);
  SKIP_UNLESS_ROOT("to give a link to another account");
}

// The privileged copy (a process limited as the command-client role limits
// itself) changes only what lies inside the installer's folders, and reads
// only from them and from the folders of the starting account it was told.
class LimitedCommands : public FileCommands {
 protected:
  void SetUp() override { detail::reloadPaths(); }
  void TearDown() override {
    stopLimitingCommands();
    setConfiguredFoldersReader({});
    setConfigurationTextReader({});
    detail::reloadPaths();
  }
  static std::wstring outsideChange(const std::string& written) {
    return L"Cannot change '" + wide(written) +
           L"': it lies outside the installation folders. Please check installation folders.";
  }
  static std::wstring outsideRead(const std::string& written) {
    return L"Cannot read '" + wide(written) +
           L"': it lies outside the installation folders. Please check installation folders.";
  }
};

TEST_F(LimitedCommands, ActOnlyInsideTheInstallersFolders) {
  SKIP_UNLESS_ROOT("to give a file to another account");
  const std::string data = withoutClosingSlashes(paths().dataFolder);
  ASSERT_EQ(data, root.path("opt/corvalynth"));
  const std::string hosts = root.path("usr/local/lib/vst3");  // the repair scan's folder
  const std::string vst3 = hosts + "/Corvalynth";             // a default plug-in folder
  const std::string named = path("named");                    // named by the starting process
  const std::string cache = path("cache/corvalynth");         // the starting account's, to read from
  const std::string theirs = path("theirs/corvaLynth");       // named to read from, another account's
  const std::string secrets = root.path("etc/ssh");           // named to read from, not the program's
  const std::string outside = path("outside");
  test::writeFile(cache + "/draft/a.txt", "draft");
  test::ZipBuilder().file("a.txt", "zipped").write(cache + "/package.zip");
  test::writeFile(theirs + "/a.txt", "theirs");
  ASSERT_EQ(::chown(theirs.c_str(), kOtherAccount, kOtherAccount), 0);
  test::writeFile(outside + "/a.txt", "outside");
  test::writeFile(root.path("usr/local/bin/tool"), "tool");
  test::writeFile(root.path("etc/ssh/x"), "host key");
  test::writeFile(root.path("root/.ssh/x"), "root's key");
  test::writeFile(hosts + "/Tuttipak.vst3/Contents/info.txt", "old product");
  test::writeFile(hosts + "/readme.txt", "another vendor's");
  test::writeFile(root.home() + "/.vst3/EchoLane.vst3/Contents/info.txt", "duplicate");
  ::mkdir(data.c_str(), 0755);

  limitCommandsToInstallationFolders({named, root.path("usr/local/lib")}, {cache, theirs, secrets});
  EXPECT_TRUE(commandsAreLimited());
  EXPECT_NE(readLogFile().find(L":WARN] Ignoring the installation folder '" + wide(root.path("usr/local/lib")) +
                               L"': it is not an absolute path, has \".\" or \"..\" elements, or is a system folder."),
            std::wstring::npos)
      << "a system folder is never one of the installer's";
  EXPECT_NE(readLogFile().find(L":WARN] Ignoring the folder to read from '" + wide(secrets) +
                               L"': it is not an absolute path of the program's own folder of an account."),
            std::wstring::npos);

  const std::string bin = root.path("usr/local/bin");
  expectCases({
      {{L"delete", wide(bin)}, kFailure, outsideChange(bin)},
      {{L"delete", wide(bin + "/")}, kFailure, outsideChange(bin + "/")},
      {{L"delete", wide(bin + "/tool")}, kFailure, outsideChange(bin + "/tool")},
      {{L"relax", wide(bin)}, kFailure, outsideChange(bin)},
      {{L"create", wide(bin + "/new")}, kFailure, outsideChange(bin + "/new")},
      {{L"delete", wide(root.path("etc/ssh/x"))}, kFailure, outsideChange(root.path("etc/ssh/x"))},
      {{L"delete", wide(root.path("root/.ssh/x"))}, kFailure, outsideChange(root.path("root/.ssh/x"))},
      {{L"delete", wide(root.path("usr/local/lib/x"))}, kFailure, outsideChange(root.path("usr/local/lib/x"))},
      // Sources: only the installer's folders and the account's own.
      {{L"copy", wide(outside + "/a.txt"), wide(vst3 + "/a.txt")}, kFailure, outsideRead(outside + "/a.txt")},
      {{L"copy", wide(root.path("etc/ssh/x")), wide(data + "/x")}, kFailure, outsideRead(root.path("etc/ssh/x"))},
      {{L"merge", wide(root.path("root/.ssh")), wide(data)}, kFailure, outsideRead(root.path("root/.ssh"))},
      {{L"merge", wide(theirs), wide(data)}, kFailure, outsideRead(theirs)},
      {{L"move", wide(outside + "/a.txt"), wide(vst3 + "/a.txt")}, kFailure, outsideChange(outside + "/a.txt")},
      {{L"move", wide(cache + "/draft"), wide(vst3 + "/draft")}, kFailure, outsideChange(cache + "/draft")},
      // Targets.
      {{L"copy", wide(cache + "/draft"), wide(outside + "/copy")}, kFailure, outsideChange(outside + "/copy")},
      {{L"unzip", wide(cache + "/package.zip"), L"", wide(outside + "/out")}, kFailure,
       outsideChange(outside + "/out")},
      {{L"delete", wide(cache + "/draft")}, kFailure, outsideChange(cache + "/draft")},
      // A managed folder itself is made and merged into, never removed or opened up.
      {{L"delete", wide(named)}, kFailure, outsideChange(named)},
      {{L"relax", wide(named)}, kFailure, outsideChange(named)},
      {{L"move", wide(cache + "/draft"), wide(named)}, kFailure, outsideChange(cache + "/draft")},
      // In a host's folder the repair scan only removes bundles.
      {{L"delete", wide(hosts + "/readme.txt")}, kFailure, outsideChange(hosts + "/readme.txt")},
      {{L"create", wide(hosts + "/New.vst3")}, kFailure, outsideChange(hosts + "/New.vst3")},
      {{L"unzip", wide(cache + "/package.zip"), L"", wide(hosts + "/New.vst3")}, kFailure,
       outsideChange(hosts + "/New.vst3")},
  });
  EXPECT_EQ(test::readFile(bin + "/tool"), "tool");
  EXPECT_EQ(test::readFile(root.path("etc/ssh/x")), "host key");
  EXPECT_EQ(test::readFile(root.path("root/.ssh/x")), "root's key");
  EXPECT_EQ(test::readFile(outside + "/a.txt"), "outside");
  EXPECT_EQ(test::readFile(hosts + "/readme.txt"), "another vendor's");
  for (const std::string& absent : {vst3 + "/a.txt", data + "/x", data + "/a.txt", outside + "/copy",
                                    outside + "/out", hosts + "/New.vst3", root.path("usr/local/bin/new")}) {
    EXPECT_FALSE(pathExists(absent)) << absent;
  }
  EXPECT_TRUE(pathExists(cache + "/draft/a.txt"));

  expectCases({
      {{L"create", wide(vst3)}, kSuccess, L""},
      {{L"create", wide(named)}, kSuccess, L""},
      {{L"copy", wide(cache + "/draft"), wide(vst3 + "/Echo.vst3")}, kSuccess, L""},
      {{L"move", wide(vst3 + "/Echo.vst3"), wide(vst3 + "/Moved.vst3")}, kSuccess, L""},
      {{L"merge", wide(cache + "/draft"), wide(data)}, kSuccess, L""},
      {{L"copy", wide(data + "/a.txt"), wide(data + "/b.txt")}, kSuccess, L""},
      {{L"unzip", wide(cache + "/package.zip"), L"", wide(named + "/Echo.vst3")}, kSuccess, L""},
      {{L"relax", wide(named + "/Echo.vst3")}, kSuccess, L""},
      {{L"delete", wide(vst3 + "/Moved.vst3")}, kSuccess, L""},
      {{L"delete", wide(hosts + "/Tuttipak.vst3")}, kSuccess, L""},
      {{L"delete", wide(root.home() + "/.vst3/EchoLane.vst3")}, kSuccess, L""},
  });
  EXPECT_EQ(test::readFile(data + "/b.txt"), "draft");
  EXPECT_EQ(test::readFile(named + "/Echo.vst3/a.txt"), "zipped");
  EXPECT_FALSE(pathExists(vst3 + "/Moved.vst3"));
  EXPECT_FALSE(pathExists(hosts + "/Tuttipak.vst3"));
  EXPECT_FALSE(pathExists(root.home() + "/.vst3/EchoLane.vst3"));
}

// Root serving another account reads for it only what that account may
// read: sources and packages are opened with its rights and judged where
// they were found. A FIFO is refused without waiting, and what is copied
// to the configuration has a size bound.
TEST_F(LimitedCommands, ReadOnlyWhatTheStartingAccountMayRead) {
  SKIP_UNLESS_ROOT("to read with another account's rights");
  ASSERT_EQ(::chmod(root.base().c_str(), 0711), 0);
  const std::string data = withoutClosingSlashes(paths().dataFolder);
  const std::string shared = data + "/presets";  // where an ordinary account's copy may write
  const std::string cache = path("cache/corvalynth");
  test::writeFile(cache + "/draft", "{}");
  test::writeFile(cache + "/secret/key", "root's");
  test::ZipBuilder().file("key", "root's").write(cache + "/secret.zip");
  test::writeFile(shared + "/private/key", "root's");
  test::writeFile(shared + "/public", "everyone's");
  ASSERT_EQ(::mkfifo((cache + "/pipe").c_str(), 0644), 0);
  for (const std::string& theirs : {cache, cache + "/draft", cache + "/pipe"}) {
    ASSERT_EQ(::chown(theirs.c_str(), kOtherAccount, kOtherAccount), 0);
  }
  for (const std::string& only : {cache + "/secret/key", cache + "/secret.zip"}) {
    ASSERT_EQ(::chmod(only.c_str(), 0600), 0);
  }
  ASSERT_EQ(::chmod((shared + "/private").c_str(), 0700), 0);
  test::writeFile(cache + "/big", "");
  ASSERT_EQ(::truncate((cache + "/big").c_str(), off_t{300} << 20), 0);
  setStartingAccount(kOtherAccount);
  limitCommandsToInstallationFolders({}, {cache});
  // The program reads a configuration's folders with the configuration's own
  // parser; the draft here names none.
  setConfigurationTextReader([](const std::string&) { return std::vector<std::string>{}; });

  const auto cannotRead = [](const std::string& source) {
    return L"Cannot read '" + wide(source) + L"': Permission denied";
  };
  const std::string staged = data + "/.corvaLynth.conf.new";
  expectCases({
      {{L"copy", wide(cache + "/secret/key"), wide(shared + "/a")}, kFailure, cannotRead(cache + "/secret/key")},
      {{L"copy", wide(cache + "/secret"), wide(shared + "/b")}, kFailure, cannotRead(cache + "/secret/key")},
      {{L"merge", wide(shared + "/private"), wide(shared + "/c")}, kFailure, cannotRead(shared + "/private")},
      {{L"move", wide(shared + "/private/key"), wide(shared + "/private/d")}, kFailure,
       cannotRead(shared + "/private/key")},
      {{L"unzip", wide(cache + "/secret.zip"), L"", wide(shared + "/e")}, kFailure, cannotRead(cache + "/secret.zip")},
      {{L"copy", wide(cache + "/pipe"), wide(shared + "/f")}, kFailure,
       L"Could not copy '" + wide(cache + "/pipe") + L"' to '" + wide(shared + "/f") + L"': Operation not supported"},
      {{L"copy", wide(cache + "/big"), wide(staged)}, kFailure,
       L"Could not copy '" + wide(cache + "/big") + L"' to '" + wide(staged) + L"': File too large"},
      {{L"copy", wide(cache + "/draft"), wide(staged)}, kSuccess, L""},
      {{L"move", wide(shared + "/public"), wide(shared + "/moved")}, kSuccess, L""},
  });
  setStartingAccount(static_cast<uid_t>(-1));
  for (const char* absent : {"/a", "/b/secret/key", "/c/key", "/private/d", "/e/key", "/f"}) {
    EXPECT_FALSE(pathExists(shared + absent)) << absent;
  }
  EXPECT_EQ(test::readFile(staged), "{}");
  EXPECT_EQ(test::readFile(shared + "/moved"), "everyone's");
}

// The configuration's folders count from the command after they were read,
// and stay for the rest of the process (a change of folders removes the
// plug-ins from the folders of before it); a bundle directly in the folder a
// configured folder lies in may be removed (the repair scan's folder).
TEST_F(LimitedCommands, TheConfigurationsFoldersCountOnceRead) {
  std::vector<std::string> configured{path("configured/Corvalynth")};
  setConfiguredFoldersReader([&] { return configured; });
  limitCommandsToInstallationFolders({}, {});
  test::writeFile(path("configured/Stray.vst3/Contents/info.txt"), "duplicate");
  test::writeFile(path("configured/notes.txt"), "notes");
  expectCases({
      {{L"create", wpath("configured/Corvalynth/Echo.vst3")}, kSuccess, L""},
      {{L"delete", wpath("configured/Stray.vst3")}, kSuccess, L""},
      {{L"delete", wpath("configured/notes.txt")}, kFailure, outsideChange(path("configured/notes.txt"))},
      {{L"create", wpath("chosen/Echo.vst3")}, kFailure, outsideChange(path("chosen/Echo.vst3"))},
  });
  configured = {path("chosen"), root.path("usr/local"), "relative/folder", path("chosen/../..")};
  expectCases({
      {{L"create", wpath("chosen/Echo.vst3")}, kSuccess, L""},
      {{L"delete", wpath("configured/Corvalynth/Echo.vst3")}, kSuccess, L""},
      {{L"create", wide(root.path("usr/local/x"))}, kFailure, outsideChange(root.path("usr/local/x"))},
      {{L"create", wide(root.path("x/y/z"))}, kFailure, outsideChange(root.path("x/y/z"))},
  });
  EXPECT_EQ(test::readFile(path("configured/notes.txt")), "notes");
}

// A link of another account on the way is refused by the privileged copy in
// any folder, also in one only that account may write: "/home/bob/hosts"
// pointing into the parent of a managed folder must not reach it. Links of
// trusted accounts are followed, and the path is judged where it leads.
TEST_F(LimitedCommands, PathsThroughLinksAreJudgedWhereTheyLead) {
  SKIP_UNLESS_ROOT("to give a file to another account");
  const std::string vst3 = root.path("usr/local/lib/vst3/Corvalynth");
  test::writeFile(vst3 + "/Echo.vst3/Contents/info.txt", "installed");
  test::writeFile(root.path("usr/local/lib/vst3/Tuttipak.vst3/Contents/info.txt"), "old");
  test::writeFile(root.path("usr/local/bin/tool"), "tool");
  ::mkdir(root.path("home").c_str(), 0755);
  ::mkdir(root.path("home/bob").c_str(), 0755);
  ASSERT_EQ(::chown(root.path("home/bob").c_str(), kOtherAccount, kOtherAccount), 0);
  const std::string bobs = root.path("home/bob/hosts");
  ASSERT_EQ(::symlink(root.path("usr/local/lib/vst3").c_str(), bobs.c_str()), 0);
  ASSERT_EQ(::lchown(bobs.c_str(), kOtherAccount, kOtherAccount), 0);
  ::mkdir(root.path("work").c_str(), 0755);
  ASSERT_EQ(::symlink(vst3.c_str(), path("plugins").c_str()), 0);  // this account's: trusted
  ASSERT_EQ(::symlink(root.path("usr/local/bin").c_str(), (vst3 + "/bin").c_str()), 0);
  limitCommandsToInstallationFolders({}, {});

  const auto foreign = [](const std::string& written) {
    return L"Refusing to follow a symbolic link of another account on the way to '" + wide(written) + L"'.";
  };
  expectCases({
      {{L"delete", wide(bobs + "/Corvalynth/Echo.vst3")}, kFailure, foreign(bobs + "/Corvalynth/Echo.vst3")},
      {{L"delete", wide(bobs + "/Tuttipak.vst3")}, kFailure, foreign(bobs + "/Tuttipak.vst3")},
      {{L"copy", wide(bobs + "/Corvalynth/Echo.vst3"), wide(vst3 + "/Copy.vst3")}, kFailure,
       foreign(bobs + "/Corvalynth/Echo.vst3")},
      // A trusted link inside a managed folder that leads out of it.
      {{L"delete", wide(vst3 + "/bin/tool")}, kFailure, outsideChange(vst3 + "/bin/tool")},
      {{L"create", wide(vst3 + "/bin")}, kFailure, outsideChange(vst3 + "/bin")},
  });
  EXPECT_TRUE(pathExists(vst3 + "/Echo.vst3/Contents/info.txt"));
  EXPECT_TRUE(pathExists(root.path("usr/local/lib/vst3/Tuttipak.vst3")));
  EXPECT_EQ(test::readFile(root.path("usr/local/bin/tool")), "tool");

  expectCases({
      {{L"delete", wpath("plugins/Echo.vst3")}, kSuccess, L""},
      {{L"delete", wide(vst3 + "/bin")}, kSuccess, L""},  // the link itself
  });
  EXPECT_FALSE(pathExists(vst3 + "/Echo.vst3"));
  EXPECT_EQ(test::readFile(root.path("usr/local/bin/tool")), "tool");
}

// A copy that serves an ordinary account changes nothing that a third
// account could have named: root's file with a second name in a folder every
// account may add names to (sticky or not), nor anything beyond root's link
// with a second name there. In a folder only root may write the second names
// are root's doing, and the copy goes on through them.
TEST_F(LimitedCommands, AServedAccountsCopyChangesNothingAThirdAccountCouldHaveNamed) {
  SKIP_UNLESS_ROOT("to serve another account as the privileged copy does");
  const std::string vst3 = root.path("usr/local/lib/vst3/Corvalynth");
  const std::string shared = vst3 + "/shared", closed = vst3 + "/closed";
  test::writeFile(shared + "/preset", "shared");
  test::writeFile(closed + "/preset", "closed");
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::symlink(closed.c_str(), (shared + "/link").c_str()), 0);
  ASSERT_EQ(::symlink(closed.c_str(), (closed + "/link").c_str()), 0);
  ::mkdir(root.path("names").c_str(), 0700);
  int names = 0;
  for (const std::string& entry : {shared + "/preset", closed + "/preset", shared + "/link", closed + "/link"}) {
    ASSERT_EQ(::link(entry.c_str(), root.path("names/" + std::to_string(++names)).c_str()), 0) << entry;
  }
  const test::ScopedRestore served([] { setStartingAccount(static_cast<uid_t>(-1)); });
  setStartingAccount(kOtherAccount);
  limitCommandsToInstallationFolders({}, {});

  const std::wstring secondName = L"it has a second name (a hard link), which another account may have made.";
  expectCases({
      {{L"delete", wide(shared + "/preset")}, kFailure, L"Cannot change '" + wide(shared + "/preset") + L"': " + secondName},
      {{L"delete", wide(shared + "/link/preset")}, kFailure,
       L"Refusing to follow a symbolic link on the way to '" + wide(shared + "/link/preset") + L"': " + secondName},
      {{L"delete", wide(closed + "/link/preset")}, kSuccess, L""},
  });
  EXPECT_EQ(test::readFile(shared + "/preset"), "shared");
  EXPECT_FALSE(pathExists(closed + "/preset"));
}

// The machine's own folders are outside whatever the sandbox holds. Only
// paths that do not exist are given to commands here: a regression must not
// cost the machine its folders.
TEST_F(LimitedCommands, TheMachinesSystemFoldersAreOutside) {
  limitCommandsToInstallationFolders({}, {});
  for (const char* written : {"/usr/local/bin", "/usr/local/bin/", "/usr/local/bin/x", "/etc/ssh/x", "/root/.ssh/x",
                              "/usr/local/sbin/x", "/var/lib/x", "/boot/x/y"}) {
    for (const bool itself : {false, true}) {
      const std::optional<std::string> location = commandLocation(written, itself);
      ASSERT_TRUE(location) << written;
      for (const ScopeUse use : {ScopeUse::read, ScopeUse::change, ScopeUse::makeFolder, ScopeUse::remove}) {
        EXPECT_FALSE(isInScope(*location, use)) << written << " " << static_cast<int>(use);
      }
    }
  }
  const std::string vst3 = root.path("usr/local/lib/vst3/Corvalynth");
  const std::string probe = "/usr/local/bin/corvalynth-probe-that-does-not-exist";
  ASSERT_FALSE(pathExists(probe));
  expectCases({
      {{L"delete", wide(probe)}, kFailure, outsideChange(probe)},
      {{L"delete", L"/etc/ssh/corvalynth-probe"}, kFailure, outsideChange("/etc/ssh/corvalynth-probe")},
      {{L"delete", L"/root/.ssh/corvalynth-probe"}, kFailure, outsideChange("/root/.ssh/corvalynth-probe")},
      {{L"copy", L"/etc/ssh/corvalynth-probe", wide(vst3 + "/stolen")}, kFailure,
       outsideRead("/etc/ssh/corvalynth-probe")},
  });
  EXPECT_FALSE(pathExists(vst3));
}

}  // namespace
}  // namespace corvalynth
