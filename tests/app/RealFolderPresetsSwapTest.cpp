// An update of a plug-in's factory presets on the real folders (see
// RealMachine.h) replaces them whole: what the new package no longer holds
// goes, and a package that cannot be used leaves them as they are, also
// where the data folder lies behind root's link ("/opt -> var/opt"); the new
// set is on the disk, file by file, before it takes the installed one's
// place; and what a killed unpacking left goes with the next install there.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <csignal>
#include <string>
#include <vector>

#include "tests/app/RealMachine.h"
#include "tests/app/SyscallTrace.h"
#include "tests/support/CaseTimeLimit.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipBuilder.h"

namespace corvalynth {
namespace {
namespace presets_swap {

namespace fs = boost::filesystem;
using test::RealFolders;

const std::string kPluginPresets = test::kRealDataFolder + "presets/echolane";
const std::string kFactoryPresets = kPluginPresets + "/Factory Presets";
const std::string kRetiredPreset = kFactoryPresets + "/Retired/Old Lead.cvlpreset";
const std::string kReleases = test::RealMachine::documentRoot() + "/files/releases/";
// The package name the release index gives the plug-in's presets.
const std::string kServedPresets = "files/releases/EchoLane-Presets-1.1.0.zip";

bool isReadOnly(const std::string& path) {
  struct statvfs info {};
  return ::statvfs(path.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

// A root for the program in which "/opt" is root's link to "var/opt", as on
// an ostree machine or where an administrator moved "/opt" to another disk
// (in the namespace "/opt" is a mount point, which cannot become a link): a
// tmpfs holding every top-level entry of the namespace's root, a folder as a
// recursive binding that keeps each mount's flags (what is read-only stays
// so), a link as the same link; and "var/opt" the case's fresh "/opt" bound
// again. The program runs in it through chroot; the case reads the same
// files as "/opt/corvalynth/…".
class RootWithLinkedOpt {
 public:
  RootWithLinkedOpt() {
    fs::create_directories(kTop);
    check(::mount("tmpfs", kTop, "tmpfs", MS_NODEV, "mode=0755"), "mounting the root");
    try {
      layOut();
    } catch (...) {
      ::umount2(kTop, MNT_DETACH);  // with every binding below it
      throw;
    }
  }
  ~RootWithLinkedOpt() {
    ::umount2(kTop, MNT_DETACH);
    ::rmdir(kTop);
  }
  RootWithLinkedOpt(const RootWithLinkedOpt&) = delete;
  RootWithLinkedOpt& operator=(const RootWithLinkedOpt&) = delete;

  // Runs the program as `account` in this root.
  test::ProgramResult run(const test::RealMachine& machine, const test::Account& account,
                          const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{kTop};
    for (const std::string& word : machine.commandAs(account, test::RealMachine::executable(), arguments)) {
      command.push_back(word);
    }
    return test::runInstallerProgram("/usr/sbin/chroot", command, test::caseTimeLimit());
  }

 private:
  static constexpr const char* kTop = "/srv/linked-opt-root";

  static void layOut() {
    for (fs::directory_iterator it("/"), end; it != end; ++it) {
      const std::string name = it->path().filename().string();
      const std::string inside = std::string(kTop) + "/" + name;
      if (name == "opt" || name == "srv") continue;
      if (fs::is_symlink(it->symlink_status())) {
        fs::create_symlink(fs::read_symlink(it->path()), inside);
      } else if (fs::is_directory(it->symlink_status())) {
        bind(it->path().string(), inside);
      }
    }
    // Of "/srv" the namespace's own folder only: the bundle, the launcher, the server's files.
    const std::string machine = fs::path(test::RealMachine::documentRoot()).parent_path().string();
    bind(machine, kTop + machine);
    fs::create_directories("/var/opt");
    bind("/opt", std::string(kTop) + "/var/opt");
    fs::create_symlink("var/opt", std::string(kTop) + "/opt");
  }

  static void check(int result, const std::string& what) {
    if (result != 0) throw std::runtime_error(what + ": " + std::strerror(errno));
  }

  static void bind(const std::string& from, const std::string& to) {
    fs::create_directories(to);
    check(::mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr), "binding " + from);
    if (isReadOnly(from) && !isReadOnly(to)) throw std::runtime_error(to + " is writable, " + from + " is not");
  }
};

// The earlier presets package: one preset that the current one no longer has.
void writeEarlierPackage(const std::string& path) {
  test::ZipBuilder()
      .file("Init.cvlpreset", "{\"version\": \"1.0.9\"}\n")
      .file("Bass/Deep Sub.cvlpreset", "{\"name\": \"Deep Sub\"}\n")
      .file("Retired/Old Lead.cvlpreset", "{\"name\": \"Old Lead\"}\n")
      .write(path);
}

// Root installs the plug-in with the earlier presets package; the server
// then serves the current one again.
void installEarlierPresetsAsRoot(test::RealMachine& machine) {
  writeEarlierPackage(kReleases + "Earlier.zip");
  machine.server().script(kServedPresets, R"({"body_file": "files/releases/Earlier.zip"})");
  const test::ProgramResult earlier = machine.run(test::rootAccount(), test::unattendedRun("install", "Echo Lane"));
  ASSERT_EQ(earlier.exitCode, 0) << earlier.output << machine.log();
  machine.server().clearScript();
}

// Appends root's update of the plug-in to a tracer's command line.
void appendRootsUpdate(test::RealMachine& machine, std::vector<std::string>& traced) {
  const std::string noLeakCheck = "ASAN_OPTIONS=" + test::sanitizerOptionsUnderTracer();
  for (const std::string& word : machine.commandAs(test::rootAccount(), test::RealMachine::executable(),
                                                   test::unattendedRun("install", "Echo Lane"), {noLeakCheck})) {
    traced.push_back(word);
  }
}

// An ordinary account's updates of the plug-in's factory presets go through
// the privileged copy: from the earlier package to the current one, the
// preset the current one no longer holds goes; a package with a damaged
// member ends the run with 1 and leaves the installed presets byte for byte.
// Alike where "/opt" is root's link to "var/opt" (the copy acts on the
// resolved path there) and where it is not.
TEST_F(RealFolders, TheCopyReplacesFactoryPresetsWholeAlsoWhereOptIsRootsLink) {
  const test::Account& account = test::musician();
  writeEarlierPackage(kReleases + "Earlier.zip");
  std::string damaged = test::readFile(kReleases + "EchoLane-Presets-1.0.0.zip");
  test::damageEntry(damaged, "Pads/Glass Air.cvlpreset");
  test::writeFile(kReleases + "Damaged.zip", damaged);
  const std::string current = test::readFile(kReleases + "EchoLane-Presets-1.1.0.zip");
  ASSERT_FALSE(current.empty());

  for (const bool linkedOpt : {false, true}) {
    SCOPED_TRACE(linkedOpt ? "/opt -> var/opt" : "/opt a folder");
    std::optional<RootWithLinkedOpt> root;
    if (linkedOpt) root.emplace();
    const auto install = [&](const std::string& served) {
      machine->server().clearScript();
      if (!served.empty()) {
        machine->server().script(kServedPresets, R"({"body_file": "files/releases/)" + served + R"("})");
      }
      const std::vector<std::string> arguments = test::unattendedRun("install", "Echo Lane");
      return root ? root->run(*machine, account, arguments) : machine->run(account, arguments);
    };
    if (linkedOpt) {
      ASSERT_TRUE(fs::is_symlink("/srv/linked-opt-root/opt"));
    }

    const test::ProgramResult earlier = install("Earlier.zip");
    ASSERT_EQ(earlier.exitCode, 0) << earlier.output << machine->log();
    ASSERT_TRUE(fs::is_regular_file(kRetiredPreset));
    EXPECT_EQ(test::ownershipOf(kRetiredPreset)->owner, 0u);

    const test::ProgramResult update = install("");
    EXPECT_EQ(update.exitCode, 0) << update.output << machine->log();
    EXPECT_FALSE(fs::exists(fs::symlink_status(kRetiredPreset))) << "the retired preset stayed";
    EXPECT_FALSE(fs::exists(fs::symlink_status(kFactoryPresets + "/Retired")));
    EXPECT_NE(test::readFile(kFactoryPresets + "/Init.cvlpreset").find("\"1.1.0\""), std::string::npos);
    EXPECT_EQ(test::ownershipOf(kFactoryPresets)->owner, 0u);

    const std::vector<std::string> installed = test::treeBelow(kPluginPresets);
    const test::ProgramResult refused = install("Damaged.zip");
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find("Pads/Glass Air.cvlpreset"), std::string::npos) << refused.output;
    EXPECT_EQ(test::treeBelow(kPluginPresets), installed);
  }
}

// The pid of a strace output line ("1234 fsync(…"), as text.
std::string pidOf(const std::string& line) {
  return line.substr(0, line.find(' '));
}

// Root's update of the factory presets writes the new set to the disk by
// itself before the swap: every file of it and its folders are written with
// fsync, with no sync of the whole file system on the way from its making to
// the swap; the names of the folder that holds them are written after the
// swap.
TEST_F(RealFolders, ReplacedFactoryPresetsAreWrittenFileByFileBeforeTheirSwap) {
  if (!fs::exists(test::kStrace)) GTEST_SKIP() << test::kStrace << " is missing";
  installEarlierPresetsAsRoot(*machine);
  if (HasFatalFailure()) return;

  const std::string output = "/tmp/presets-swap-trace";
  std::vector<std::string> traced{"-f", "-qq", "-y", "-o", output,
                                  "-e", "trace=mkdirat,renameat,renameat2,fsync,fdatasync,syncfs"};
  appendRootsUpdate(*machine, traced);
  const test::ProgramResult update = test::runInstallerProgram(test::kStrace, traced, test::caseTimeLimit());
  ASSERT_EQ(update.exitCode, 0) << update.output << machine->log();
  ASSERT_FALSE(fs::exists(kRetiredPreset));
  const test::SyscallTrace trace = test::SyscallTrace::read(output);

  const std::size_t swap = trace.find({"renameat2(", "\"Factory Presets\"", "RENAME_EXCHANGE"});
  ASSERT_NE(swap, std::string::npos) << "no swap of the factory presets";
  const std::string& swapLine = trace.lines[swap];
  const std::size_t nameStart = swapLine.find("\".tmp-") + 1;
  ASSERT_NE(nameStart, 0u) << swapLine;
  const std::string made = swapLine.substr(nameStart, swapLine.find('"', nameStart) - nameStart);
  const std::string madePath = kPluginPresets + "/" + made;
  // The new folder takes that name as soon as it is made and held.
  const std::size_t named = trace.find({"\"" + made + "\""});
  ASSERT_LT(named, swap);

  const std::string swapping = pidOf(swapLine);
  for (std::size_t i = named; i < swap; ++i) {
    const std::string& line = trace.lines[i];
    EXPECT_FALSE(pidOf(line) == swapping && line.find("syncfs(") != std::string::npos)
        << "a sync of the whole file system before the swap: " << line;
  }
  std::vector<std::string> written{madePath + ">"};
  for (fs::recursive_directory_iterator it(kFactoryPresets), end; it != end; ++it) {
    written.push_back(madePath + it->path().string().substr(kFactoryPresets.size()) + ">");
  }
  ASSERT_GT(written.size(), 3u);
  for (const std::string& path : written) {
    const std::size_t synced = trace.find({"fsync(", "<" + path});
    EXPECT_LT(synced, swap) << path << " is not written before the swap";
  }
  EXPECT_NE(trace.find({"fsync(", "<" + kPluginPresets + ">"}, swap), std::string::npos)
      << "the swap is never written";
}

// The entries of `folder` at the names the program gives what it fills.
std::vector<std::string> leftoversIn(const std::string& folder) {
  std::vector<std::string> found;
  for (fs::directory_iterator it(folder), end; it != end; ++it) {
    if (it->path().filename().string().starts_with(".tmp-")) found.push_back(it->path().string());
  }
  return found;
}

// An update of the factory presets killed while it unpacks (at the write of
// its first file) leaves its folder, held while it was filled, at a held
// name. The next install there removes it at once, though it changed a
// moment ago; a folder at such a name that a run still holds (its process
// not seen here: it runs in another PID namespace) stays.
TEST_F(RealFolders, AKilledUnpackingsFolderGoesWithTheNextInstallThereUnlessHeld) {
  if (!fs::exists(test::kStrace)) GTEST_SKIP() << test::kStrace << " is missing";
  installEarlierPresetsAsRoot(*machine);
  if (HasFatalFailure()) return;

  std::vector<std::string> traced{"-f", "-qq", "-o", "/dev/null", "-e", "trace=sync_file_range",
                                  "-e", "inject=sync_file_range:signal=SIGKILL:when=1"};
  appendRootsUpdate(*machine, traced);
  const test::ProgramResult killed = test::runInstallerProgram(test::kStrace, traced, test::caseTimeLimit());
  EXPECT_EQ(killed.exitCode, 128 + SIGKILL) << killed.output << machine->log();
  const std::vector<std::string> left = leftoversIn(kPluginPresets);
  ASSERT_EQ(left.size(), 1u) << "the run was ended while it unpacked\n" << machine->log();
  const std::string& abandoned = left.front();
  EXPECT_TRUE(abandoned.ends_with(".held")) << abandoned;
  EXPECT_FALSE(fs::is_empty(abandoned)) << abandoned;
  EXPECT_TRUE(fs::is_regular_file(kRetiredPreset)) << "the installed presets stayed as they were";

  const std::string held = kPluginPresets + "/.tmp-999999-0123456789abcdef.held";
  test::writeFile(held + "/Init.cvlpreset", "being unpacked");
  ASSERT_EQ(::chmod(held.c_str(), 0700), 0);
  test::ChildProcess holder({"/usr/bin/flock", "--exclusive", held, "/bin/sh", "-c", "echo held; exec sleep infinity"},
                            true);
  ASSERT_EQ(holder.readLine(test::caseTimeLimit()), std::optional<std::string>("held"));

  const test::ProgramResult next = machine->run(test::rootAccount(), test::unattendedRun("install", "Echo Lane"));
  EXPECT_EQ(next.exitCode, 0) << next.output << machine->log();
  EXPECT_FALSE(fs::exists(kRetiredPreset));
  EXPECT_FALSE(fs::exists(fs::symlink_status(abandoned))) << machine->log();
  EXPECT_EQ(test::readFile(held + "/Init.cvlpreset"), "being unpacked");
}

// Root's update of the factory presets is stopped while it unpacks (at the
// write of its first file). Meanwhile root's privileged copy, started in
// another PID namespace (as a container that shares the folders would run
// it: the unpacking's process is not seen there), copies a file into the
// plug-in's presets folder, which tidies what killed runs left there. The
// unpacking's folder stays, held by its run; once it goes on, the update
// ends well.
TEST_F(RealFolders, AnUnpackingHoldsItsFolderAgainstATidyingFromAnotherPidNamespace) {
  if (!fs::exists(test::kStrace)) GTEST_SKIP() << test::kStrace << " is missing";
  installEarlierPresetsAsRoot(*machine);
  if (HasFatalFailure()) return;

  // strace notes the stop in its output: "<pid> --- stopped by SIGSTOP ---".
  const std::string output = "/tmp/stopped-update-trace";
  std::vector<std::string> traced{test::kStrace, "-f", "-qq", "-o", output, "-e", "trace=sync_file_range",
                                  "-e", "inject=sync_file_range:signal=SIGSTOP:when=1"};
  appendRootsUpdate(*machine, traced);
  test::ChildProcess update(traced, true);
  const auto until = std::chrono::steady_clock::now() + test::caseTimeLimit();
  std::size_t stop = std::string::npos;
  test::SyscallTrace trace;
  while ((stop = (trace = test::SyscallTrace::read(output)).find({"--- stopped by SIGSTOP ---"})) ==
             std::string::npos &&
         !update.waitFor(std::chrono::milliseconds(20))) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the update never stopped";
  }
  ASSERT_NE(stop, std::string::npos) << update.readAll() << machine->log();
  const pid_t stopped = std::stoi(trace.lines[stop]);
  const std::vector<std::string> unpacking = leftoversIn(kPluginPresets);
  ASSERT_EQ(unpacking.size(), 1u) << machine->log();
  EXPECT_TRUE(unpacking.front().ends_with(".held")) << unpacking.front();
  EXPECT_FALSE(fs::is_empty(unpacking.front()));

  const auto replies =
      machine->sendToPrivilegedCopy(test::rootAccount(), {{"copy", test::kRealDataFolder + "server.txt",
                                                           kPluginPresets + "/Copied.txt"}},
                                    {}, {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--"});
  EXPECT_TRUE(replies.front().success) << replies.front().message;
  EXPECT_TRUE(fs::exists(kPluginPresets + "/Copied.txt"));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(unpacking.front()))) << "the tidying took the unpacking's folder";

  ASSERT_EQ(::kill(stopped, SIGCONT), 0);
  const std::optional<int> ended = update.waitFor(test::caseTimeLimit());
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, 0) << update.readAll() << machine->log();
  EXPECT_FALSE(fs::exists(kRetiredPreset));
  EXPECT_TRUE(leftoversIn(kPluginPresets).empty());
}

}  // namespace presets_swap
}  // namespace
}  // namespace corvalynth
