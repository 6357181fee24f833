/*
 * Checks that openFolderPath opens an existing folder by walking its path, and that makeFolderPath
 * creates the missing folders along the way. Both can either follow or refuse symbolic links, and
 * both report failure through a boost error_code. A folder counts as reached only when a fresh
 * file can be created through the descriptor that comes back. The making test sets the umask
 * around its calls, so modes with and without the mask can be compared exactly.
 */
#include "foundation/files/FolderWalk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/files/FileDescriptor.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

// The folder the walk reached: a file made in it shows which one it is.
bool madeIn(int folder, const std::string& name) {
  // O_EXCL makes creation fail if the name already exists, and an invalid folder descriptor makes
  // openat fail, so only a usable folder yields true.
  const FileDescriptor file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  return file.get() >= 0;
}

TEST(FolderWalk, ARefusingWalkReachesOnlyTheFolderThePathNames) {
  test::TempRoot root;
  test::writeFile(root.path("real/inside/kept"), "kept");
  test::writeFile(root.path("file"), "file");
  ASSERT_EQ(::symlink(root.path("real").c_str(), root.path("link").c_str()), 0);

  struct Case {
    std::string path;
    LinksOnTheWay links;
    int error;  // 0: reached
  };
  const Case cases[] = {
      {root.path("real/inside"), LinksOnTheWay::refuse, 0},
      {root.path("link/inside"), LinksOnTheWay::follow, 0},
      {root.path("link/inside"), LinksOnTheWay::refuse, ELOOP},
      {root.path("link"), LinksOnTheWay::refuse, ELOOP},
      {root.path("file/inside"), LinksOnTheWay::refuse, ENOTDIR},
      {root.path("missing/inside"), LinksOnTheWay::follow, ENOENT},
  };
  // Only reached cases take a number, so made-0 goes into real/inside and made-1 goes through the
  // followed link.
  int n = 0;
  for (const Case& c : cases) {
    boost::system::error_code error;
    const FileDescriptor folder(openFolderPath(c.path, c.links, error));
    EXPECT_EQ(error.value(), c.error) << c.path;
    if (c.error == 0) {
      EXPECT_TRUE(madeIn(folder.get(), "made-" + std::to_string(n++))) << c.path;
    }
  }
  // made-1 was created through link/inside with links followed, so it must turn up as an empty
  // file in real/inside.
  EXPECT_TRUE(test::readFile(root.path("real/inside/made-1")) == "");
}

TEST(FolderWalk, AMakingWalkMakesWhatIsMissingWithTheMode) {
  test::TempRoot root;
  test::writeFile(root.path("file"), "file");
  // With a mask of 022, the masked request 0777 becomes 0755, while the exact request keeps 01777,
  // sticky bit included.
  const mode_t savedMask = ::umask(022);
  boost::system::error_code error;
  const FileDescriptor exact(makeFolderPath(root.path("a/b/c"), LinksOnTheWay::refuse, {01777, true}, error));
  const FileDescriptor masked(makeFolderPath(root.path("a/d"), LinksOnTheWay::refuse, {0777, false}, error));
  ::umask(savedMask);
  ASSERT_TRUE(exact);
  ASSERT_TRUE(masked);
  struct stat info {};
  // Masking with 07777 drops the file-type bits; a/b was made on the way to a/b/c and carries the
  // same exact mode.
  for (const auto& [folder, mode] : {std::pair{"a/b/c", 01777u}, std::pair{"a/b", 01777u}, std::pair{"a/d", 0755u}}) {
    ASSERT_EQ(::lstat(root.path(folder).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode) << folder;
  }
  EXPECT_TRUE(madeIn(exact.get(), "x"));
  EXPECT_TRUE(test::readFile(root.path("a/b/c/x")) == "");

  const FileDescriptor onAFile(makeFolderPath(root.path("file"), LinksOnTheWay::refuse, {0777, false}, error));
  EXPECT_EQ(error, boost::system::errc::file_exists);
  const FileDescriptor belowAFile(makeFolderPath(root.path("file/x"), LinksOnTheWay::refuse, {0777, false}, error));
  EXPECT_EQ(error, boost::system::errc::not_a_directory);
}

}  // namespace
}  // namespace corvalynth
