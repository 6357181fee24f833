/*
 * Tests how the installer finds the disk image it runs from. It covers the words of an image's
 * file name, the choice among mounted images by mount point with a fallback to the special
 * edition's image, and the mount table matched to loop devices' backing files. As root, it also
 * checks a real loop mount.
 */
#include "app/DiskImage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "foundation/logging/Logging.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

using Words = std::vector<std::wstring>;

TEST(DiskImage, WordsOfTheImageName) {
  EXPECT_EQ(imageNameWords("/x/Corvalynth Installer (abc) [123].dmg"),
            (Words{L"Corvalynth", L"Installer", L"(abc)", L"[123]"}));
  EXPECT_EQ(imageNameWords("/x/Single.dmg"), (Words{L"Single"}));
  // Two blanks in a row give no empty word, and only the final .dmg is dropped, so "a.b" stays
  // whole.
  EXPECT_EQ(imageNameWords("/x/two  blanks.dmg"), (Words{L"two", L"blanks"}));
  EXPECT_EQ(imageNameWords("/x/a.b.dmg"), (Words{L"a.b"}));
}

TEST(DiskImage, FindsTheImageMountedWhereTheBundleLies) {
  test::TempRoot root;
  const std::vector<MountedImage> images = {
      {"/images/other.dmg", {"/Volumes/Other"}},
      {"/images/Corvalynth Installer (abc) [123].dmg", {"/Volumes/Corvalynth Installer"}},
      {"/images/second.dmg", {"/Volumes/Corvalynth Installer"}},
      {"/images/Corvalynth Installer (vj).dmg", {"/Volumes/VJ"}},
  };
  EXPECT_EQ(findMountedImagePath("/Volumes/Corvalynth Installer", images),
            "/images/Corvalynth Installer (abc) [123].dmg");  // the first of two with that mount point
  // An empty mount point matches nothing and logs nothing, as the empty log shows.
  EXPECT_EQ(findMountedImagePath("", images), "");
  EXPECT_EQ(readLogFile(), L"");

  // Copied out of the special edition's image while it is still attached.
  EXPECT_EQ(findMountedImagePath("/Applications", images), "/images/Corvalynth Installer (vj).dmg");
  // With no image mounted at /Applications, the search logs that and lists each image it saw. It
  // then takes the edition's image as a fallback.
  const std::wstring log = readLogFile();
  EXPECT_NE(log.find(L":INFO] Installer not run from a mount from what we can tell.\n"), std::wstring::npos);
  EXPECT_NE(log.find(L":INFO] \"/images/other.dmg\"\n"), std::wstring::npos);
  EXPECT_NE(log.find(L":INFO] Found mounted VJ DMG. Assuming we run from it.\n"), std::wstring::npos);

  // The same name in other letter case is not taken, so the fallback's match is case-sensitive.
  const std::vector<MountedImage> caseDiffers = {{"/i/corvalynth installer (VJ).dmg", {"/Volumes/x"}}};
  EXPECT_EQ(findMountedImagePath("/Applications", caseDiffers), "");
  EXPECT_EQ(findMountedImagePath("/Applications", {}), "");
}

TEST(DiskImage, MountTableAndLoopDevices) {
  // These are lines in the Linux mountinfo form: the third field is the device number, and the
  // fifth is the mount point with blanks written as \040.
  const std::string mountInfo =
      "22 28 0:21 / /proc rw - proc proc rw\n"
      "90 28 7:3 / /Volumes/Corvalynth\\040Installer ro - ext4 /dev/loop3 ro\n"
      "91 28 259:1 / /mnt/part rw - ext4 /dev/loop4p1 rw\n";
  // The map gives each device's number and backing file. The /proc line's 0:21 is not in it and
  // yields no image, while 7:9, mounted nowhere, still yields one with no mount points.
  const auto images = detail::mountedImagesFrom(
      mountInfo, {{"7:3", "/images/A (x).dmg"}, {"259:1", "/images/B.img"}, {"7:9", "/images/unmounted.img"}});
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].mountPoints, std::vector<std::string>{"/Volumes/Corvalynth Installer"});
  EXPECT_EQ(images[1].mountPoints, std::vector<std::string>{"/mnt/part"});
  EXPECT_TRUE(images[2].mountPoints.empty());
}

TEST(DiskImage, RealLoopMountedImage) {
  SKIP_UNLESS_ROOT("to attach a loop device");
  if (!boost::filesystem::exists("/dev/loop-control")) GTEST_SKIP() << "no /dev/loop-control to attach a loop device";
  test::TempRoot root;
  const std::string image = root.path("Corvalynth Installer (loop) [77].dmg");
  const std::string mountPoint = root.path("Volumes/Corvalynth Installer");
  boost::filesystem::create_directories(mountPoint);
  std::string output;
  // Any step this machine cannot do skips the test instead of failing it.
  if (test::runProgram({"truncate", "-s", "4M", image}) != 0 ||
      test::runProgram({"/sbin/mkfs.ext2", "-q", "-F", image}, &output) != 0) {
    GTEST_SKIP() << "cannot make a file system image here";
  }
  if (test::runProgram({"mount", "-o", "loop,ro", image, mountPoint}, &output) != 0) {
    GTEST_SKIP() << "this machine does not allow loop mounts";
  }
  const auto images = listMountedImages();
  const std::string found = findMountedImagePath(mountPoint, images);
  // Unmounts before checking, and -d frees the loop device too, so a failed expectation leaves no
  // mount behind.
  test::runProgram({"umount", "-d", mountPoint});
  EXPECT_EQ(found, image);
  EXPECT_EQ(imageNameWords(found), (Words{L"Corvalynth", L"Installer", L"(loop)", L"[77]"}));
}

}  // namespace
}  // namespace corvalynth
