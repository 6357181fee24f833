/*
 * Checks the self-update's parts one by one: reading the version from a package's first
 * Info.plist, accepting a package's URL, swapping a new bundle in for the working copy, and
 * putting an old copy back. Helpers write bundle folders holding an Info.plist and, when asked, an
 * executable, or build ELF headers from this program's own with one field changed. The swap tests
 * fork a child, count renames through detail::afterRename and kill the child after a chosen one,
 * to check what is left on disk. Replacing detail::exchangeEntries with a function that always
 * fails drives the swap down its path without an exchange.
 */
#include "app/Updater.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <stdexcept>

#include "foundation/files/BundleInfo.h"
#include "foundation/logging/Logging.h"
#include "privileged/CommandClient.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipBuilder.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;

// The executable name and the short version string are the only keys written; the version tests
// read back CFBundleShortVersionString.
std::string infoPlist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleExecutable</key><string>Corvalynth Installer</string>"
         "<key>CFBundleShortVersionString</key><string>" +
         version + "</string></dict></plist>\n";
}

// A bundle folder with the given version and, optionally, its executable.
void writeBundle(const std::string& bundle, const std::string& version, bool withExecutable = true) {
  // Without an executable, the bundle can be used to check that a copy with no program is refused.
  test::writeFile(bundle + "/Contents/Info.plist", infoPlist(version));
  if (withExecutable) {
    const std::string executable = bundle + "/Contents/MacOS/Corvalynth Installer";
    test::writeFile(executable, "#!/bin/sh\nexit 0\n");
    ::chmod(executable.c_str(), 0755);
  }
}

// The first bytes of this program's own ELF header, changed by `change`.
std::string ownElfHead(const std::function<void(std::string&)>& change = {}) {
  // Reading this program's own header yields a file of this machine and this ELF class, so one
  // changed field is enough to make it foreign.
  std::string head(sizeof(Elf64_Ehdr), '\0');
  std::ifstream("/proc/self/exe", std::ios::binary).read(head.data(), static_cast<std::streamsize>(head.size()));
  if (change) change(head);
  return head;
}

void setMachine(std::string& head, std::uint16_t machine) {
  // e_machine is written in the byte order that EI_DATA states; for example EM_AARCH64, which is
  // 183, becomes the bytes 0xB7, 0x00 in a little-endian header.
  const bool littleEndian = head[EI_DATA] == ELFDATA2LSB;
  head[offsetof(Elf64_Ehdr, e_machine)] = static_cast<char>(littleEndian ? machine & 0xFF : machine >> 8);
  head[offsetof(Elf64_Ehdr, e_machine) + 1] = static_cast<char>(littleEndian ? machine >> 8 : machine & 0xFF);
}

// A bundle whose executable has these bytes.
void writeBundleWithExecutable(const std::string& bundle, const std::string& version, const std::string& bytes) {
  writeBundle(bundle, version);
  const std::string executable = bundle + "/Contents/MacOS/Corvalynth Installer";
  test::writeFile(executable, bytes);
  ::chmod(executable.c_str(), 0755);
}

// Sorted, so the expected lists do not depend on the order in which the directory is read.
std::vector<std::string> folderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder), end; it != end; ++it) names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// PackedVersion keeps one byte per part, so 2.4.1 is 0x020401; the second case shows that any
// Info.plist matches whatever its folder and letter case, and that the first one in the archive
// wins.
TEST(InstallerPackage, VersionOfTheFirstInfoPlist) {
  test::TempRoot root;
  struct Case {
    const char* name;
    test::ZipBuilder zip;
    PackedVersion version;
  };
  const std::vector<Case> cases = {
      {"bundle", test::ZipBuilder().file("Contents/Info.plist", infoPlist("2.4.1")), 0x020401},
      {"any folder and letter case, first wins",
       test::ZipBuilder()
           .file("Contents/Resources/readme.txt", "x")
           .file("Deep/Folder/INFO.PLIST", infoPlist("3.0.0"))
           .file("Contents/Info.plist", infoPlist("2.4.1")),
       0x030000},
      {"no property list", test::ZipBuilder().file("Contents/MacOS/x", "x"), 0},
      {"broken property list", test::ZipBuilder().file("Contents/Info.plist", "<plist><dict><key>"), 0},
      {"no version key", test::ZipBuilder().file("Contents/Info.plist", "<plist><dict></dict></plist>"), 0},
  };
  for (const Case& c : cases) {
    const std::string zip = root.path(std::string(c.name) + ".zip");
    c.zip.write(zip);
    EXPECT_EQ(installerPackageVersion(zip), c.version) << c.name;
  }
  // It starts with a zip's local header signature but holds no archive; this file and a missing
  // one both give 0.
  test::writeFile(root.path("cut.zip"), "PK\3\4 not really a zip");
  EXPECT_EQ(installerPackageVersion(root.path("cut.zip")), 0u);
  EXPECT_EQ(installerPackageVersion(root.path("missing.zip")), 0u);
}

TEST(InstallerPackage, TakenOnlyOverHttpsOrFromThisMachine) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"https://www.corvalynth.com/files/Corvalynth%20Installer.zip", true},
      {L"HTTPS://Example.com/x", true},
      {L"http://127.0.0.1:8080/files/x.zip", true},
      {L"http://localhost/files/x.zip", true},
      {L"http://[::1]:9/x", true},
      {L"http://www.corvalynth.com/files/x.zip", false},
      {L"http://127.0.0.1.example.com/x", false},
      {L"http://user@127.0.0.1/x", false},
      {L"http://localhost.evil/x", false},
      {L"ftp://127.0.0.1/x", false},
      {L"", false},
  };
  for (const auto& [url, trusted] : cases) EXPECT_EQ(isTrustedPackageUrl(url), trusted) << url;
}

// The swap's file commands run in this process (as root), as they do in a
// run of root's.
struct InstallerSwap : ::testing::Test {
  // The client runs the swap's file commands in this process.
  CommandClient client;
};
using InstallerRestore = InstallerSwap;

// The new copy goes in by rename only once it is complete and checked; any
// failure before leaves the working copy as it was.
TEST_F(InstallerSwap, KeepsTheWorkingCopyUnlessTheNewOneIsComplete) {
  struct Case {
    const char* name;
    // `fill` writes the unpacked bundle into the folder it is given; the first case throws
    // part-way to act as an unpacking failure.
    std::function<void(const std::string&)> fill;
  };
  const std::vector<Case> failures = {
      {"unpacking fails part-way",
       [](const std::string& folder) {
         writeBundle(folder, "2.4.0");
         throw std::runtime_error("Unable to read zip file: 'installer.update'");
       }},
      {"no executable", [](const std::string& folder) { writeBundle(folder, "2.4.0", false); }},
      {"other version inside", [](const std::string& folder) { writeBundle(folder, "2.5.0"); }},
      {"no Info.plist", [](const std::string& folder) { test::writeFile(folder + "/Contents/PkgInfo", "APPL"); }},
      {"a program for another machine",
       [](const std::string& folder) {
         // The first byte of e_machine is taken, and a machine other than this one is chosen, so
         // the bundle holds a program built for another machine.
         const auto ownMachine = static_cast<unsigned char>(ownElfHead()[offsetof(Elf64_Ehdr, e_machine)]);
         const std::uint16_t other = ownMachine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
         writeBundleWithExecutable(folder, "2.4.0", ownElfHead([&](std::string& head) { setMachine(head, other); }));
       }},
      {"a program of another class",
       [](const std::string& folder) {
         writeBundleWithExecutable(folder, "2.4.0", ownElfHead([](std::string& head) {
                                     // Flipping EI_CLASS between 32 and 64 bits makes the header
                                     // name the other ELF class while every other byte stays this
                                     // program's own.
                                     head[EI_CLASS] = head[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
                                   }));
       }},
      {"neither a program nor a script",
       [](const std::string& folder) { writeBundleWithExecutable(folder, "2.4.0", "MZ\x90\0 not for here"); }},
  };
  for (const Case& c : failures) {
    test::TempRoot root;
    const std::string data = root.path("data");
    // The expected version passed below is 0x020400; "other version inside" writes 2.5.0, so that
    // mismatch alone must make the swap fail.
    writeBundle(data + "/Corvalynth Installer.app", "2.3.0");
    EXPECT_FALSE(detail::installBundle(client, data + "/Corvalynth Installer.app", data + "/Corvalynth Installer.app",
                                       data + "/installer.old", 0x020400, c.fill))
        << c.name;
    // Nothing but the working copy is left in the folder, neither a part-made new copy nor
    // installer.old, and its version is still 2.3.0.
    EXPECT_EQ(folderNames(data), std::vector<std::string>{"Corvalynth Installer.app"}) << c.name;
    EXPECT_EQ(readBundleInfo(data + "/Corvalynth Installer.app").version, 0x020300u) << c.name;
    EXPECT_NE(readLogFile().find(L":WARN] "), std::wstring::npos) << c.name;
  }
}

TEST_F(InstallerSwap, MovesTheOldCopyAsideAndRenamesTheNewOneIn) {
  test::TempRoot root;
  const std::string data = root.path("data");
  // The existing copy may be the older spelling; the new one gets today's name.
  writeBundle(data + "/corvaLynth Installer.app", "2.3.0");
  // The target and the existing copy have different names here, so after the swap the older
  // spelling has to be gone from the folder.
  EXPECT_TRUE(detail::installBundle(client, data + "/Corvalynth Installer.app", data + "/corvaLynth Installer.app",
                                    data + "/installer.old", 0x020400,
                                    [](const std::string& folder) { writeBundle(folder, "2.4.0"); }));
  EXPECT_EQ(folderNames(data), (std::vector<std::string>{"Corvalynth Installer.app", "installer.old"}));
  EXPECT_EQ(readBundleInfo(data + "/Corvalynth Installer.app").version, 0x020400u);
  EXPECT_EQ(readBundleInfo(data + "/installer.old").version, 0x020300u);
  struct stat info {};
  ASSERT_EQ(::stat((data + "/Corvalynth Installer.app").c_str(), &info), 0);
  // The new copy ends up with mode 0755.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST_F(InstallerSwap, TakesAProgramForThisMachine) {
  test::TempRoot root;
  const std::string data = root.path("data");
  writeBundle(data + "/Corvalynth Installer.app", "2.3.0");
  EXPECT_TRUE(detail::installBundle(client, data + "/Corvalynth Installer.app", data + "/Corvalynth Installer.app",
                                    data + "/installer.old", 0x020400, [](const std::string& folder) {
                                      writeBundleWithExecutable(folder, "2.4.0", ownElfHead());
                                    }));
  EXPECT_EQ(readBundleInfo(data + "/Corvalynth Installer.app").version, 0x020400u);
}

TEST_F(InstallerSwap, PutsTheOldCopyBackWhenTheNewOneCannotTakeItsPlace) {
  test::TempRoot root;
  const std::string data = root.path("data");
  writeBundle(data + "/corvaLynth Installer.app", "2.3.0");
  // Something that cannot be replaced stands at the target.
  test::writeFile(data + "/Corvalynth Installer.app/leftover", "x");
  EXPECT_FALSE(detail::installBundle(client, data + "/Corvalynth Installer.app", data + "/corvaLynth Installer.app",
                                     data + "/installer.old", 0x020400,
                                     [](const std::string& folder) { writeBundle(folder, "2.4.0"); }));
  // The old copy is back under its own spelling, and the blocking folder is left where it was.
  EXPECT_EQ(folderNames(data), (std::vector<std::string>{"Corvalynth Installer.app", "corvaLynth Installer.app"}));
  EXPECT_EQ(readBundleInfo(data + "/corvaLynth Installer.app").version, 0x020300u);
}

// Runs `install` in a child process that is killed (SIGKILL) right after the
// `killAt`th rename of the swap. True when it was killed there, false when
// the swap ended with fewer renames.
bool killedAtRename(int killAt, const std::function<void()>& install) {
  // The kill ends only the forked child, so the test process survives to inspect the disk.
  const pid_t child = ::fork();
  if (child == 0) {
    int renames = 0;
    detail::afterRename = [&] {
      // The count starts at 1, so a `killAt` of 0 never matches and the child runs the whole swap.
      if (++renames == killAt) ::raise(SIGKILL);
    };
    install();
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  // Only a death by SIGKILL counts; a child that reached _exit(0) means the swap used fewer
  // renames than `killAt`.
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Every call fails with EINVAL, so installBundle has to move the old copy aside before the new one
// can take its name.
int unsupportedExchange(const char*, const char*) {
  errno = EINVAL;
  return -1;
}

// A kill at any point of the swap leaves a runnable copy, old or new, where
// the next start looks for it.
TEST_F(InstallerSwap, AKillAtAnyStepLeavesACopyInPlace) {
  for (const char* existingName : {"Corvalynth Installer.app", "corvaLynth Installer.app"}) {
    int kills = 0;
    // `killAt` rises until a run ends without a kill; then the finished swap must hold 2.4.0 at
    // the target and 2.3.0 in installer.old.
    for (int killAt = 1;; ++killAt) {
      SCOPED_TRACE(std::string(existingName) + ", killed after rename " + std::to_string(killAt));
      test::TempRoot root;
      const std::string data = root.path("data");
      const std::string target = data + "/Corvalynth Installer.app";
      const std::string existing = data + "/" + existingName;
      writeBundle(existing, "2.3.0");
      const bool killed = killedAtRename(killAt, [&] {
        detail::installBundle(client, target, existing, data + "/installer.old", 0x020400,
                              [](const std::string& folder) { writeBundle(folder, "2.4.0"); });
      });
      // After a kill the copy may still be under the existing name, so the check looks at the
      // target first and falls back to the existing name.
      const std::string copy = fs::exists(target) ? target : existing;
      EXPECT_NE(readBundleInfo(copy).version, 0u) << "no copy in place";
      EXPECT_TRUE(fs::exists(copy + "/Contents/MacOS/Corvalynth Installer"));
      if (!killed) {
        EXPECT_EQ(readBundleInfo(target).version, 0x020400u);
        EXPECT_EQ(readBundleInfo(data + "/installer.old").version, 0x020300u);
        break;
      }
      ++kills;
    }
    // At least one kill must have landed inside the swap, or the loop proved nothing about a kill
    // part-way.
    EXPECT_GE(kills, 1) << existingName;
  }
}

// Where two names cannot be exchanged, the old copy goes aside before the new
// one takes its name; a kill in between leaves no copy, and the next start
// puts the old one back.
TEST_F(InstallerSwap, WithoutAnExchangeTheOldCopyComesBackAfterAKill) {
  // The original exchangeEntries is put back when `exchange` goes out of scope, after both cases.
  const auto exchange = test::restoringValueOf(detail::exchangeEntries);
  detail::exchangeEntries = unsupportedExchange;
  for (const bool kill : {true, false}) {
    SCOPED_TRACE(kill ? "killed between the renames" : "not killed");
    test::TempRoot root;
    const std::string data = root.path("data");
    const std::string copy = data + "/Corvalynth Installer.app";
    writeBundle(copy, "2.3.0");
    ::chmod(copy.c_str(), 0755);
    // A `killAt` of 1 kills the child right after the old copy has gone aside; 0 lets the swap
    // finish.
    EXPECT_EQ(killedAtRename(kill ? 1 : 0, [&] {
                detail::installBundle(client, copy, copy, data + "/installer.old", 0x020400,
                                      [](const std::string& folder) { writeBundle(folder, "2.4.0"); });
              }),
              kill);
    EXPECT_EQ(fs::exists(copy), !kill);
    EXPECT_EQ(readBundleInfo(data + "/installer.old").version, 0x020300u);

    // After a kill, restoring brings 2.3.0 back and installer.old is gone; without a kill a copy
    // exists, so nothing is put back and installer.old stays.
    EXPECT_EQ(detail::restoreInstallerCopy(client, copy, data + "/corvaLynth Installer.app", data + "/installer.old"),
              kill);
    EXPECT_EQ(readBundleInfo(copy).version, kill ? 0x020300u : 0x020400u);
    EXPECT_EQ(fs::exists(data + "/installer.old"), !kill);
  }
}

// Only an intact old copy of root's that no other account may have changed
// becomes the copy again, and only when there is none.
TEST_F(InstallerRestore, PutsBackOnlyAnIntactOldCopyOfRootWhenThereIsNone) {
  struct Case {
    const char* name;
    std::function<void(const std::string& data)> prepare;
    // When it is set, the named entry must be gone after the restore, and the copy must hold
    // 2.3.0.
    const char* restoredFrom;  // nullptr: nothing is put back
    bool needsRoot = false;
  };
  const std::vector<Case> cases = {
      {"only installer.old", [](const std::string&) {}, "installer.old"},
      {"a copy is there",
       [](const std::string& data) { writeBundle(data + "/Corvalynth Installer.app", "2.2.0"); }, nullptr},
      {"the older spelling is there",
       [](const std::string& data) { writeBundle(data + "/corvaLynth Installer.app", "2.2.0"); }, nullptr},
      {"no executable",
       [](const std::string& data) { fs::remove(data + "/installer.old/Contents/MacOS/Corvalynth Installer"); },
       nullptr},
      {"writable by others",
       [](const std::string& data) { ::chmod((data + "/installer.old").c_str(), 0757); }, nullptr},
      {"a link to a copy",
       [](const std::string& data) {
         fs::rename(data + "/installer.old", data + "/elsewhere");
         fs::create_symlink(data + "/elsewhere", data + "/installer.old");
       },
       nullptr},
      {"another account's",
       [](const std::string& data) { ASSERT_EQ(::lchown((data + "/installer.old").c_str(), 12345, 12345), 0); },
       nullptr, true},
      {"only installer.old itself, not one an earlier build moved aside under a name of its own",
       [](const std::string& data) {
         fs::rename(data + "/installer.old", data + "/installer.old.Xy12Ab");
         writeBundle(data + "/installer.old", "2.3.0", false);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    // Changing a folder's owner needs root, so that case runs only as root.
    if (c.needsRoot && !test::runsAsRoot()) continue;
    SCOPED_TRACE(c.name);
    test::TempRoot root;
    const std::string data = root.path("data");
    // Every case starts from an intact 2.3.0 installer.old with mode 0755 and no copy; `prepare`
    // then spoils one thing.
    writeBundle(data + "/installer.old", "2.3.0");
    ::chmod((data + "/installer.old").c_str(), 0755);
    c.prepare(data);
    const std::string copy = data + "/Corvalynth Installer.app";
    const bool hadCopy = fs::exists(copy);
    EXPECT_EQ(detail::restoreInstallerCopy(client, copy, data + "/corvaLynth Installer.app", data + "/installer.old"),
              c.restoredFrom != nullptr);
    if (c.restoredFrom) {
      EXPECT_EQ(readBundleInfo(copy).version, 0x020300u);
      EXPECT_FALSE(fs::exists(data + "/" + c.restoredFrom));
    } else {
      EXPECT_EQ(fs::exists(copy), hadCopy);
      // symlink_status counts a link at installer.old as present, so the link case checks that the
      // link itself was left alone.
      EXPECT_TRUE(fs::exists(fs::symlink_status(data + "/installer.old")));
    }
  }
  // It comes after the loop, so every case that does not need root has already run.
  SKIP_UNLESS_ROOT("to give a folder to another account");
}

}  // namespace
}  // namespace corvalynth
