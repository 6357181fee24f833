#include "foundation/files/FileSystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <boost/filesystem/operations.hpp>
#include <ctime>
#include <optional>

#include "foundation/files/AccountIdentity.h"
#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FolderWalk.h"
#include "foundation/files/Paths.h"
#include "foundation/files/Permissions.h"
#include "foundation/files/RemoveTree.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::string linkTarget(const std::string& path) {
  char buffer[256] = {};
  ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
  return n < 0 ? "" : std::string(buffer, static_cast<std::size_t>(n));
}

TEST(FileSystem, CountPathElements) {
  const std::pair<std::string, unsigned> cases[] = {
      {"/Library/Audio/Plug-Ins", 3}, {"/", 0},           {"", 0},        {"Plug-Ins/VST", 2},
      {"/Library/", 1},               {"/Applications", 1}, {"//Library//Audio//", 2}, {"/opt/corvalynth/", 2},
  };
  for (const auto& [path, count] : cases) EXPECT_EQ(countPathElements(path), count) << path;
}

TEST(FileSystem, RelativePath) {
  EXPECT_EQ(relativePath("/a/b", "/a/b/c/d", false), "c/d");
  EXPECT_EQ(relativePath("/a/b", "/a/x", false), "../x");
  EXPECT_EQ(relativePath("/a/b", "/a/x", true), "");
  EXPECT_EQ(relativePath("/a/b", "/a/b", false), ".");
  EXPECT_EQ(relativePath("/a/./b/", "/a/b/c/../d", true), "d");
  EXPECT_EQ(relativePath("/a/b", "/a/b/c", true), "c");
}

class FileSystemTree : public ::testing::Test {
 protected:
  test::TempRoot root;
  std::string source = root.path("source");
  std::string target = root.path("target");

  void SetUp() override {
    test::writeFile(source + "/a.txt", "new a");
    test::writeFile(source + "/sub/b.txt", "new b");
    chmod((source + "/sub/b.txt").c_str(), 04755);
    ASSERT_EQ(symlink("../a.txt", (source + "/sub/link").c_str()), 0);
  }
};

TEST_F(FileSystemTree, CopyCopiesLinksAsLinksAndDropsSetIdBits) {
  boost::system::error_code error;
  copyPath(source, target, error, false);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(test::readFile(target + "/a.txt"), "new a");
  EXPECT_EQ(test::readFile(target + "/sub/b.txt"), "new b");
  EXPECT_EQ(modeOf(target + "/sub/b.txt"), 0755u);
  EXPECT_EQ(linkTarget(target + "/sub/link"), "../a.txt");
}

TEST_F(FileSystemTree, CopyOverExistingFiles) {
  test::writeFile(target + "/sub/b.txt", "old b");
  boost::system::error_code error;
  copyPath(source, target, error, true);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(test::readFile(target + "/sub/b.txt"), "old b");  // kept
  EXPECT_EQ(test::readFile(target + "/a.txt"), "new a");      // added

  copyPath(source, root.path("other"), error, false);
  ASSERT_FALSE(error);
  test::writeFile(root.path("third/a.txt"), "old a");
  copyPath(source, root.path("third"), error, false);
  EXPECT_EQ(error, boost::system::errc::file_exists);
  EXPECT_EQ(test::readFile(root.path("third/a.txt")), "old a");
}

TEST_F(FileSystemTree, CopyNeverWritesThroughALinkInTheTarget) {
  const std::string outside = root.path("outside");
  test::writeFile(outside + "/b.txt", "outside");
  test::writeFile(target + "/a.txt", "x");
  ASSERT_EQ(symlink(outside.c_str(), (target + "/sub").c_str()), 0);
  boost::system::error_code error;
  copyPath(source, target, error, true);
  EXPECT_FALSE(error);
  EXPECT_EQ(test::readFile(outside + "/b.txt"), "outside");
  EXPECT_FALSE(boost::filesystem::exists(outside + "/link"));
  copyPath(source, target, error, false);
  EXPECT_TRUE(error);
}

TEST_F(FileSystemTree, CopyOfAMissingSourceFails) {
  boost::system::error_code error;
  copyPath(root.path("missing"), target, error, false);
  EXPECT_EQ(error, boost::system::errc::no_such_file_or_directory);
}

// A sparse file keeps its holes.
TEST_F(FileSystemTree, CopyKeepsHoles) {
  const std::string sparse = source + "/sparse";
  constexpr off_t kEnd = off_t{64} << 20;
  {
    const FileDescriptor file(::open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_EQ(::pwrite(file.get(), "end", 3, kEnd), 3);
  }
  boost::system::error_code error;
  copyPath(source, target, error, false);
  ASSERT_FALSE(error) << error.message();
  struct stat info {};
  ASSERT_EQ(::stat((target + "/sparse").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, kEnd + 3);
  EXPECT_LT(info.st_blocks * 512, off_t{1} << 20) << "the holes were written out";
  EXPECT_EQ(test::readFile(target + "/sparse").substr(static_cast<std::size_t>(kEnd)), "end");
}

// Root serving another account reads each entry of the source with that
// account's rights, and names the one it could not read.
TEST_F(FileSystemTree, CopyReadsWithTheServedAccountsRights) {
  SKIP_UNLESS_ROOT("to read with another account's rights");
  ASSERT_EQ(::chmod(root.base().c_str(), 0711), 0);
  test::writeFile(source + "/sub/secret", "secret");
  ASSERT_EQ(::chmod((source + "/sub/secret").c_str(), 0600), 0);
  setStartingAccount(12345);
  boost::system::error_code error;
  const FileDescriptor in(openAsAccount(AT_FDCWD, source, kReadFlags, error));
  const FileDescriptor folder(::open(root.path("").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::optional<std::string> unreadable;
  copyOpenSource(in.get(), folder.get(), "copy", CopyOptions{}, error, &unreadable);
  setStartingAccount(static_cast<uid_t>(-1));
  EXPECT_EQ(error, boost::system::errc::permission_denied);
  EXPECT_EQ(unreadable, std::optional<std::string>("sub/secret"));
  EXPECT_FALSE(pathExists(root.path("copy"))) << "the partial copy stayed";
}

// The paths below `folder`, relative to it, sorted.
std::vector<std::string> treeOf(const std::string& folder) {
  std::vector<std::string> paths;
  for (boost::filesystem::recursive_directory_iterator it(folder), end; it != end; ++it) {
    paths.push_back(it->path().string().substr(folder.size() + 1));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A copy that fails removes what it made, and leaves what stood in the
// target before; a merge keeps what it copied.
TEST_F(FileSystemTree, AFailedCopyRemovesWhatItMade) {
  test::writeFile(target + "/old.txt", "old");
  test::writeFile(target + "/sub/kept", "kept");
  const std::vector<std::string> before = treeOf(target);
  // The last of the five entries the copy comes to is refused: the others
  // are copied by then, whatever order the folders list them in.
  int entries = 0;
  CopyOptions options;
  options.entryPlan = [&](const std::string&, const struct stat*) {
    return CopiedEntry{++entries == 5 ? CopiedEntry::refuse : CopiedEntry::copy};
  };
  const FileDescriptor in(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const FileDescriptor folder(::open(root.path("").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  boost::system::error_code error;
  for (const char* name : {"new", "target"}) {
    entries = 0;
    copyOpenSource(in.get(), folder.get(), name, options, error);
    EXPECT_EQ(error, boost::system::errc::operation_not_permitted) << name;
    EXPECT_EQ(entries, 5) << name;
  }
  EXPECT_FALSE(pathExists(root.path("new")));
  EXPECT_EQ(treeOf(target), before);

  options.skipExisting = true;
  entries = 0;
  copyOpenSource(in.get(), folder.get(), "target", options, error);
  EXPECT_EQ(error, boost::system::errc::operation_not_permitted);
  EXPECT_EQ(treeOf(target).size(), before.size() + 2) << "the merge took back what it copied";
}

// Makes `levels` nested folders "d" below `top` (made too); returns the deepest.
std::string makeNestedFolders(const std::string& top, int levels) {
  boost::filesystem::create_directories(top);
  FileDescriptor folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string deepest = top;
  for (int i = 0; i < levels; ++i) {
    EXPECT_EQ(::mkdirat(folder.get(), "d", 0755), 0);
    folder.reset(::openat(folder.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    deepest += "/d";
  }
  return deepest;
}

// A copy goes as deep as a removal does: a tree at the limit is copied and
// removed whole, a deeper one is refused as too deep and nothing of it stays.
TEST(FileSystem, TreesDeeperThanTheLimitAreRefusedAsTooDeep) {
  test::TempRoot root;
  const std::string source = root.path("source");
  const std::string deepest = makeNestedFolders(source, kMaxFolderTreeDepth - 1);
  test::writeFile(deepest + "/file", "deepest");
  boost::system::error_code error;
  copyPath(source, root.path("copy"), error, false);
  ASSERT_FALSE(error) << error.message();
  removeTree(root.path("copy"), error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_FALSE(pathExists(root.path("copy")));

  makeNestedFolders(deepest, 1);
  copyPath(source, root.path("copy"), error, false);
  EXPECT_EQ(error, boost::system::errc::too_many_symbolic_link_levels);  // the code callers know
  EXPECT_EQ(error.message(), "The folder tree is too deep (more than 256 levels)");
  EXPECT_FALSE(pathExists(root.path("copy")));
  removeTree(source, error);
  EXPECT_EQ(error.message(), "The folder tree is too deep (more than 256 levels)");
}

TEST_F(FileSystemTree, RelaxPermissions) {
  const std::string plain = source + "/a.txt";
  chmod(plain.c_str(), 0644);
  relaxPermissions(plain);
  EXPECT_EQ(modeOf(plain), 0666u);  // data: read and write for everybody, never run

  // Code (a set-user-id program, anything with an execute bit) keeps its mode.
  for (const mode_t mode : {04755, 04700, 02644, 0700, 0744}) {
    chmod((source + "/sub/b.txt").c_str(), mode);
    relaxPermissions(source + "/sub/b.txt");
    EXPECT_EQ(modeOf(source + "/sub/b.txt"), mode);
  }

  // A link is left alone, and so is what it points to.
  chmod(plain.c_str(), 0600);
  relaxPermissions(source + "/sub/link");
  EXPECT_EQ(modeOf(plain), 0600u);
  EXPECT_TRUE(readLogFile().empty());
}

TEST_F(FileSystemTree, RelaxPermissionsReportsFailures) {
  const std::string missing = root.path("missing");
  relaxPermissions(missing);
  EXPECT_NE(readLogFile().find(L":WARN] Could not set permissions on '" + utf8ToWide(missing) +
                               L"': No such file or directory\n"),
            std::wstring::npos);

  boost::system::error_code error;
  tryRelaxPermissions(missing, error);
  EXPECT_EQ(error, boost::system::errc::no_such_file_or_directory);
  tryRelaxPermissions(source + "/a.txt", error);
  EXPECT_FALSE(error);
}

TEST_F(FileSystemTree, RelaxRecursiveDoesNotDescendIntoLinks) {
  const std::string outside = root.path("outside");
  test::writeFile(outside + "/secret", "s");
  chmod((outside + "/secret").c_str(), 0600);
  ASSERT_EQ(symlink(outside.c_str(), (source + "/out").c_str()), 0);
  chmod((source + "/sub").c_str(), 0700);
  boost::system::error_code error;
  relaxPermissionsRecursive(source, error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(modeOf(source + "/sub"), 01777u);  // sticky: no account renames another's entries
  EXPECT_EQ(modeOf(source + "/a.txt"), 0666u);
  EXPECT_EQ(modeOf(outside + "/secret"), 0600u);
}

TEST(FileSystem, WriteFileAtomicallyReplacesWithoutFollowingLinks) {
  test::TempRoot root;
  const std::string file = root.path("data/settings.conf");
  writeFileAtomically(file, "first", kSharedFileMode);
  writeFileAtomically(file, "second", kSharedFileMode);
  EXPECT_EQ(test::readFile(file), "second");
  EXPECT_EQ(modeOf(file), 0666u);

  const std::string victim = root.path("victim");
  test::writeFile(victim, "keep");
  const std::string link = root.path("data/link.conf");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  writeFileAtomically(link, "new", kOwnerFileMode);
  EXPECT_EQ(test::readFile(victim), "keep");
  EXPECT_EQ(test::readFile(link), "new");

  EXPECT_THROW(writeFileAtomically(file + "/below-a-file", "x", kOwnerFileMode), boost::filesystem::filesystem_error);
  EXPECT_EQ(test::readFile(file), "second");
  EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(root.path("data")), {}), 2);  // no temporary left
}

TEST(FileSystem, WriteFileReplacing) {
  test::TempRoot root;
  const std::string file = root.path("folder/file");
  test::writeFile(file, "old");
  // The mode is the one asked for, whatever the umask.
  const mode_t savedMask = umask(0);
  boost::system::error_code error;
  writeFileReplacing(file, "new", kOwnerFileMode, error);
  umask(savedMask);
  EXPECT_FALSE(error);
  EXPECT_EQ(test::readFile(file), "new");
  EXPECT_EQ(modeOf(file), 0644u);
  writeFileReplacing(file, "private", kPrivateFileMode, error);
  EXPECT_EQ(modeOf(file), 0600u);
  writeFileReplacing(file, "shared", kSharedFileMode, error);
  EXPECT_FALSE(error);
  EXPECT_EQ(modeOf(file), 0666u);

  // A folder in its place cannot be replaced: an error, and nothing left over.
  boost::filesystem::create_directories(root.path("folder/sub/x"));
  writeFileReplacing(root.path("folder/sub"), "data", kOwnerFileMode, error);
  EXPECT_TRUE(error);
  EXPECT_TRUE(boost::filesystem::is_directory(root.path("folder/sub/x")));
  EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(root.path("folder")),
                          boost::filesystem::directory_iterator()),
            2);
}

// Sets the modification time of a path (not followed) `age` back.
void changedAgo(const std::string& path, std::chrono::seconds age) {
  const struct timespec then {::time(nullptr) - static_cast<time_t>(age.count()), 0};
  const struct timespec times[2] = {then, then};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// What a process that ended before it was done left at a name of the form
// the program makes (".tmp-<pid>-<16 hexadecimal digits>") is removed once
// it has not changed for an hour and no run holds it: a process not seen
// here may run in another PID namespace that shares the folder. What a live
// process left stays, and so does another program's work at a name that
// only looks alike. At a held name (".held" after it), which only an entry
// its run holds is given, it goes as soon as nobody holds it, whatever its
// age and process number; one that is held stays.
TEST(FileSystem, RemoveStaleTemporaryFiles) {
  using std::chrono::hours;
  using std::chrono::minutes;
  test::TempRoot root;
  const std::string folder = root.path("data");
  const pid_t gone = test::startProcess({"true"});
  ASSERT_EQ(test::waitProcess(gone), 0);
  const std::string dead = ".tmp-" + std::to_string(gone) + "-";
  struct Case {
    std::string name;
    bool isFolder;
    std::chrono::seconds age;
    bool removed;
  };
  const Case cases[] = {
      {dead + "0123456789abcdef", false, hours(2), true},
      {dead + "fedcba9876543210", true, hours(2), true},
      // Changed a minute ago: its run may go on where it is not seen.
      {dead + "00112233445566aa", false, minutes(1), false},
      {dead + "00112233445566bb", true, minutes(1), false},
      {".tmp-" + std::to_string(::getpid()) + "-0123456789abcdef", false, hours(2), false},
      {dead + "0123456789abcd01.held", true, minutes(1), true},
      {".tmp-" + std::to_string(::getpid()) + "-0123456789abcd02.held", true, minutes(1), true},
      {dead + "0123456789abcd03.helds", true, hours(2), false},
      // Other programs' names.
      {".tmp-31999-1", true, hours(2), false},
      {dead + "1", true, hours(2), false},
      {dead + "0123456789ABCDEF", false, hours(2), false},
      {dead + "0123456789abcdef0", false, hours(2), false},
      {".tmp-0" + std::to_string(gone) + "-0123456789abcdef", false, hours(2), false},
      {dead + "x", false, hours(2), false},
      {dead, false, hours(2), false},
  };
  for (const Case& c : cases) {
    const std::string path = folder + "/" + c.name;
    test::writeFile(c.isFolder ? path + "/Contents/file" : path, "x");
    if (c.isFolder) changedAgo(path + "/Contents", c.age);
    changedAgo(path, c.age);
  }
  // One whose run holds it (in another PID namespace, say), and another
  // account's (where the test can make one), stay.
  const std::string held = folder + "/" + dead + "aabbccddeeff0011";
  test::writeFile(held + "/Contents/file", "x");
  changedAgo(held, hours(2));
  const FileDescriptor holder(::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(holder);
  ASSERT_TRUE(markInUse(holder.get()));
  const std::string heldName = folder + "/" + dead + "aabbccddeeff0022.held";
  test::writeFile(heldName + "/Contents/file", "x");
  const FileDescriptor heldNameHolder(::open(heldName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(markInUse(heldNameHolder.get()));
  const std::string others = folder + "/" + dead + "5555555555555555";
  boost::filesystem::create_directories(others);
  if (test::runsAsRoot()) {
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
  }
  changedAgo(others, hours(2));

  removeStaleTemporaryFiles(folder);
  for (const Case& c : cases) {
    EXPECT_EQ(boost::filesystem::exists(folder + "/" + c.name), !c.removed) << c.name;
  }
  EXPECT_TRUE(boost::filesystem::exists(held + "/Contents/file"));
  EXPECT_TRUE(boost::filesystem::exists(heldName + "/Contents/file"));
  EXPECT_EQ(boost::filesystem::exists(others), test::runsAsRoot());
  SKIP_UNLESS_ROOT("to give a folder to another account");
}

TEST(FileSystem, ReadWholeFile) {
  test::TempRoot root;
  std::string large(200'000, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  test::writeFile(root.path("large"), large);
  test::writeFile(root.path("empty"), "");
  boost::system::error_code error;
  EXPECT_EQ(readWholeFile(root.path("large"), error), large);  // more than one read's worth
  EXPECT_FALSE(error);
  EXPECT_EQ(readWholeFile(root.path("empty"), error), "");
  EXPECT_FALSE(error);

  EXPECT_EQ(readWholeFile(root.path("missing"), error), "");
  EXPECT_EQ(error.value(), ENOENT);
  EXPECT_EQ(readWholeFile(root.root(), error), "");
  EXPECT_EQ(error.value(), EISDIR);
  // A FIFO is refused at once, with or without a writer.
  ASSERT_EQ(::mkfifo(root.path("fifo").c_str(), 0666), 0);
  EXPECT_EQ(readWholeFile(root.path("fifo"), error), "");
  EXPECT_EQ(error.value(), EINVAL);
}

// The data folder as a run leaves it: data files, downloads, the installer's
// update and server address, an installed bundle and a dependency. Data files
// get read and write for everybody and no execute bit; code and the folders
// that hold it stay writable only by their owner, and a second name of
// another file (a hard link another account planted) is left alone.
TEST(FileSystem, RelaxingTheDataFolderOpensDataButNoCode) {
  test::TempRoot root;
  detail::reloadPaths();
  const std::string data = paths().dataFolder;
  struct Entry {
    std::string path;
    mode_t mode;
    mode_t relaxed;
  };
  const std::vector<Entry> files = {
      {"session", 0644, 0666},
      {"presets/echo/Factory Presets/Init.cvlpreset", 0644, 0666},
      {"presets/echo/Factory Presets/Bass/Deep.cvlpreset", 0600, 0666},
      {"presets/echo/linked", 0640, 0640},
      {"dependencies/Runtime.installed", 0644, 0644},
      {"server.txt", 0644, 0644},
      {"installer.update", 0644, 0644},
      {"cache/Echo.zip", 0644, 0644},
      {"cache/Echo.zip.meta", 0644, 0644},
      {"Driftcell.core/Contents/Info.plist", 0644, 0644},
      {"Driftcell.core/Contents/MacOS/Driftcell", 0755, 0755},
      {"dependencies/Runtime/lib/libruntime.dylib", 0755, 0755},
      {"dependencies/Runtime/share/README.txt", 0644, 0644},
      {"banks/Tide.bank/Contents/Resources/01.smp", 0644, 0644},
      {"tool", 0700, 0700},
      {"marked", 04644, 04644},
  };
  for (const Entry& file : files) {
    test::writeFile(data + file.path, "x");
    ASSERT_EQ(::chmod((data + file.path).c_str(), file.mode), 0);
  }
  ASSERT_EQ(::link((data + "presets/echo/linked").c_str(), root.path("script").c_str()), 0);
  const std::vector<Entry> folders = {
      {"cache", 0755, 01777},
      // Opened to every account by earlier runs: back to its owner only.
      {"dependencies", 01777, 0755},
      {"presets/echo", 02755, 03777},
      {"dependencies/Runtime", 0755, 0755},
      {"Driftcell.core", 0755, 0755},
      {"banks/Tide.bank/Contents", 0755, 0755},
  };
  for (const Entry& folder : folders) ASSERT_EQ(::chmod((data + folder.path).c_str(), folder.mode), 0);

  // As the whole folder and entry by entry, the way a start relaxes it.
  for (const std::string& start : {data, data + "cache", data + "dependencies", data + "server.txt"}) {
    boost::system::error_code error;
    relaxPermissionsRecursive(start, error);
    EXPECT_FALSE(error) << start << ": " << error.message();
  }
  for (const Entry& entry : files) EXPECT_EQ(modeOf(data + entry.path), entry.relaxed) << entry.path;
  for (const Entry& entry : folders) EXPECT_EQ(modeOf(data + entry.path), entry.relaxed) << entry.path;
}

TEST(FileSystem, PathChecksLookAtThePathItself) {
  test::TempRoot root;
  const std::string file = root.path("file");
  test::writeFile(file, "x");
  ASSERT_EQ(symlink(file.c_str(), root.path("link").c_str()), 0);
  ASSERT_EQ(symlink(root.path("nowhere").c_str(), root.path("dangling").c_str()), 0);
  struct Case {
    std::string path;
    bool exists;
  };
  const Case cases[] = {
      {file, true}, {root.path("link"), true}, {root.path("dangling"), true},
      {root.path("missing"), false}, {file + "/below-a-file", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pathExists(c.path), c.exists) << c.path;
    EXPECT_EQ(isMissing(c.path), !c.exists) << c.path;
  }

  EXPECT_TRUE(isSameFile(root.path("link"), file));
  EXPECT_TRUE(isSameFile(root.root() + "/./file", file));
  test::writeFile(root.path("other"), "x");
  EXPECT_FALSE(isSameFile(root.path("other"), file));
  EXPECT_FALSE(isSameFile(root.path("dangling"), root.path("dangling")));
}

// Where a path leads: links are followed (those of untrusted accounts only
// when asked, and so a trusted account's link with a second name in a folder
// another account may write, which that account may have made), ".." steps
// back from where the walk has got to, and what does not exist is taken as
// written; a path without links comes back as written, a link at its end
// followed.
TEST(FileSystem, ResolvePathFollowsLinksAsAsked) {
  SKIP_UNLESS_ROOT("to give a link to another account");
  test::TempRoot root;
  const std::string r = root.root();
  boost::filesystem::create_directories(root.path("real/sub"));
  ASSERT_EQ(symlink(root.path("real").c_str(), root.path("mine").c_str()), 0);
  ASSERT_EQ(symlink("real/sub", root.path("relative").c_str()), 0);
  ASSERT_EQ(symlink(root.path("real").c_str(), root.path("theirs").c_str()), 0);
  ASSERT_EQ(lchown(root.path("theirs").c_str(), 12345, 12345), 0);
  ASSERT_EQ(symlink(root.path("loop").c_str(), root.path("loop").c_str()), 0);
  // Root's link named twice: in root's folder, and in root's sticky folder
  // every account may add names to.
  ASSERT_EQ(symlink(root.path("real").c_str(), root.path("twice").c_str()), 0);
  boost::filesystem::create_directories(root.path("shared"));
  ASSERT_EQ(::chmod(root.path("shared").c_str(), 01777), 0);
  ASSERT_EQ(::link(root.path("twice").c_str(), root.path("shared/twice").c_str()), 0);
  struct Case {
    std::string path;
    std::optional<std::string> any;      // LinkTrust::anyLink
    std::optional<std::string> trusted;  // LinkTrust::trustedOnly
  };
  const Case cases[] = {
      {r + "/real//sub/", r + "/real/sub", r + "/real/sub"},
      {r + "/real/sub/new", r + "/real/sub/new", r + "/real/sub/new"},
      {r + "/mine", r + "/real", r + "/real"},
      {r + "/theirs", r + "/real", std::nullopt},
      {r + "/mine/sub/", r + "/real/sub", r + "/real/sub"},
      {r + "//mine/./missing/x", r + "/real/missing/x", r + "/real/missing/x"},
      {r + "/relative/..", r + "/real", r + "/real"},
      {r + "/mine/sub/../../mine", r + "/real", r + "/real"},
      {r + "/theirs/sub", r + "/real/sub", std::nullopt},
      {r + "/twice/sub", r + "/real/sub", r + "/real/sub"},
      {r + "/shared/twice/sub", r + "/real/sub", std::nullopt},
      {r + "/loop/x", std::nullopt, std::nullopt},
      {"/", "/", "/"},
      {"relative/path", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    boost::system::error_code error;
    EXPECT_EQ(resolvePath(c.path, LinkTrust::anyLink, error), c.any) << c.path;
    EXPECT_EQ(resolvePath(c.path, LinkTrust::trustedOnly, error), c.trusted) << c.path;
    if (!c.trusted) {
      EXPECT_TRUE(error) << c.path;
    }
  }
  boost::system::error_code error;
  EXPECT_EQ(resolvePath(r + "/shared/twice", LinkTrust::trustedOnly, error), std::nullopt);
  EXPECT_EQ(error.value(), EMLINK) << "a second name is told from another account's link";
  EXPECT_EQ(resolvePath(r + "/theirs", LinkTrust::trustedOnly, error), std::nullopt);
  EXPECT_EQ(error.value(), ELOOP);
}

// In a folder that others may write to, the links that another account may
// have planted are removed: another account's (unless it owns the folder),
// and root's own link when another account could have given it a second
// name there. Root's links with one name stay, and so do the links in a
// folder only root may write, whatever their names.
TEST(FileSystem, RemovingForeignLinksTakesOnlyWhatAnotherAccountMayHavePlanted) {
  SKIP_UNLESS_ROOT("to give a link to another account");
  test::TempRoot root;
  const std::string shared = root.path("shared");
  boost::filesystem::create_directories(shared + "/closed");
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  boost::filesystem::create_directories(root.path("names"));
  int secondNames = 0;
  const auto link = [&](const std::string& name, uid_t owner, bool secondName) {
    const std::string path = shared + "/" + name;
    EXPECT_EQ(::symlink("/etc", path.c_str()), 0) << name;
    EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0) << name;
    if (secondName) {
      EXPECT_EQ(::link(path.c_str(), root.path("names/" + std::to_string(++secondNames)).c_str()), 0) << name;
    }
    return path;
  };
  const std::string rootsLink = link("roots", 0, false);
  const std::string othersLink = link("others", 12345, false);
  const std::string rootsLinkNamedTwice = link("rootsTwice", 0, true);
  const std::string inClosedFolder = link("closed/rootsTwice", 0, true);

  boost::system::error_code error;
  EXPECT_FALSE(checkLinksOnPath(rootsLinkNamedTwice + "/passwd", error));
  EXPECT_EQ(error.value(), EMLINK);
  EXPECT_FALSE(checkLinksOnPath(othersLink + "/passwd", error));
  EXPECT_EQ(error.value(), ELOOP);
  removeForeignLinks(shared);
  EXPECT_TRUE(boost::filesystem::is_symlink(rootsLink));
  EXPECT_FALSE(boost::filesystem::is_symlink(othersLink));
  EXPECT_FALSE(boost::filesystem::is_symlink(rootsLinkNamedTwice));
  EXPECT_TRUE(boost::filesystem::is_symlink(inClosedFolder));
  EXPECT_TRUE(checkLinksOnPath(inClosedFolder + "/passwd", error)) << error.message();
  EXPECT_TRUE(checkLinksOnPath(rootsLink + "/passwd", error)) << error.message();
}

}  // namespace
}  // namespace corvalynth
