// A folder its group may write, on the real folders (see RealMachine.h): it
// stays root's (or the account's) while no other account belongs to the
// group, listed in the group database or by its primary group. So the
// "root:staff 2775" folders of Debian machines installed before Debian 10
// take installs while "staff" is empty, and a member of either kind makes a
// group-writable folder another account's: root's runs and the launcher
// refuse it, and say which group and how to mend it. Root's run refuses an
// account's folder with the account's name.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/RealMachine.h"
#include "tests/app/SyscallTrace.h"
#include "tests/support/TempRoot.h"

namespace corvalynth::groups {
namespace {

namespace fs = boost::filesystem;

// A third account of the namespace's password database, added by a case:
// its primary group is the one the case names.
constexpr uid_t kBandUid = 61003;
const std::string kBand = "corvaband";

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Adds the account "corvaband" with the primary group `group`.
void addAccountWithPrimaryGroup(gid_t group) {
  test::writeFile("/etc/passwd", test::readFile("/etc/passwd") + kBand + ":x:" + std::to_string(kBandUid) + ":" +
                                     std::to_string(group) + "::/nonexistent:/bin/sh\n");
}

// Lists `member` in the group `name` of the group database.
void listMember(const std::string& name, const std::string& member) {
  const std::string group = test::readFile("/etc/group");
  const std::size_t line = group.starts_with(name + ":") ? 0 : group.find("\n" + name + ":") + 1;
  ASSERT_NE(line, std::string::npos + 1) << name;
  const std::size_t end = group.find('\n', line);
  const std::string members = group.substr(line, end - line).ends_with(":") ? member : "," + member;
  test::writeFile("/etc/group", group.substr(0, end) + members + group.substr(end));
}

// The refusal of a walk of root's that met `folder`, whose group `group` has
// the member `member`.
std::string groupRefusal(const std::string& folder, const std::string& group, const std::string& member) {
  return "'" + folder + "' on its way is not root's alone: its group '" + group + "' has the member '" + member +
         "' and may change it. Remove the group's write permission (chmod g-w '" + folder + "') or the member.";
}

// "/usr/local" as Debian machines first installed before Debian 10 keep it:
// a fresh one (over the namespace's own) with "lib" and "bin", each
// "root:staff 2775", and "staff" in the group database with no member. The
// namespace's own "/usr/local" shows again when the object goes.
class StaffsUsrLocal {
 public:
  StaffsUsrLocal() {
    if (!::getgrnam("staff")) test::writeFile("/etc/group", test::readFile("/etc/group") + "staff:x:50:\n");
    staff_ = ::getgrnam("staff")->gr_gid;
    mounted_ = ::mount("tmpfs", "/usr/local", "tmpfs", 0, "mode=0755") == 0;
    EXPECT_TRUE(mounted_) << "mounting a tmpfs over /usr/local";
    for (const std::string folder : {"/usr/local", "/usr/local/lib", "/usr/local/bin"}) {
      ::mkdir(folder.c_str(), 0755);
      EXPECT_EQ(::chown(folder.c_str(), 0, staff_), 0) << folder;
      EXPECT_EQ(::chmod(folder.c_str(), 02775), 0) << folder;
    }
  }
  ~StaffsUsrLocal() {
    if (mounted_) ::umount2("/usr/local", MNT_DETACH);
  }
  StaffsUsrLocal(const StaffsUsrLocal&) = delete;
  StaffsUsrLocal& operator=(const StaffsUsrLocal&) = delete;

  gid_t staff() const { return staff_; }

 private:
  gid_t staff_ = 0;
  bool mounted_ = false;
};

using Groups = test::RealFolders;

// With "/usr/local" and "/usr/local/lib" "root:staff 2775" and "staff"
// empty, root's unattended install and an approved account's install into
// the default folders end with 0 and install. Once "staff" has an ordinary
// member, listed in the group database or by its primary group, the next
// install (root's, the account's) ends with 1 before anything is written
// there, naming "/usr/local", the group and the member.
TEST_F(Groups, TheStaffGroupOfOlderMachinesTakesInstallsWhileNoOtherAccountBelongsToIt) {
  const StaffsUsrLocal usrLocal;
  const test::ProgramResult rootsRun = machine->run(test::rootAccount(), test::unattendedRun("install", "Echo Lane"));
  EXPECT_EQ(rootsRun.exitCode, 0) << rootsRun.output << machine->log();
  EXPECT_TRUE(fs::is_directory(test::kRealVst3Folder + "EchoLane.vst3"));
  const test::ProgramResult accountsRun = machine->run(test::musician(), test::unattendedRun("install", "Glass Pad"));
  EXPECT_EQ(accountsRun.exitCode, 0) << accountsRun.output << machine->log();
  EXPECT_TRUE(fs::is_directory(test::kRealVst3Folder + "GlassPad.vst3"));

  struct Case {
    bool listed;  // the member is listed in "staff", else it is its primary group
    const test::Account* account;
  };
  const Case cases[] = {{true, &test::rootAccount()}, {false, &test::musician()}};
  const std::string etcPasswd = test::readFile("/etc/passwd"), etcGroup = test::readFile("/etc/group");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed ? "a listed member" : "a primary member");
    const std::string member = c.listed ? test::secondMusician().name : kBand;
    if (c.listed) {
      listMember("staff", member);
    } else {
      addAccountWithPrimaryGroup(usrLocal.staff());
    }
    const test::ProgramResult result = machine->run(*c.account, test::unattendedRun("install", "Night Forge"));
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find(groupRefusal("/usr/local", "staff", member)), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(test::kRealVst3Folder + "NightForge.vst3"));
    test::writeFile("/etc/passwd", etcPasswd);
    test::writeFile("/etc/group", etcGroup);
  }
}

// How often root's unattended install of `plugins`, traced, opens the
// password database.
std::size_t passwordDatabaseOpens(const test::RealMachine& machine, const std::string& plugins) {
  const std::string output = "/tmp/trace-passwd.txt";
  std::vector<std::string> arguments{"-f", "-qq", "-o", output, "-e", "trace=open,openat", "/usr/bin/env", "-i"};
  const std::string noLeakCheck = "ASAN_OPTIONS=" + test::sanitizerOptionsUnderTracer();
  for (const std::string& entry : machine.environmentOf(test::rootAccount(), {noLeakCheck})) arguments.push_back(entry);
  arguments.push_back(test::RealMachine::executable());
  for (const std::string& argument : test::unattendedRun("install", plugins)) arguments.push_back(argument);
  const test::ProgramResult result = test::runInstallerProgram(test::kStrace, arguments);
  EXPECT_EQ(result.exitCode, 0) << result.output << machine.log();
  const test::SyscallTrace trace = test::SyscallTrace::read(output);
  return static_cast<std::size_t>(std::count_if(trace.lines.begin(), trace.lines.end(), [](const std::string& line) {
    return line.find("\"/etc/passwd\"") != std::string::npos;
  }));
}

// Below a "root:staff 2775" "/usr/local" each folder of every plug-in's way
// is judged by its group's members: the password database is read once per
// process, not for each folder judged (a directory service may list
// hundreds of thousands of accounts). An install of four plug-ins opens it
// no more often than an install of one.
TEST_F(Groups, ThePasswordDatabaseIsReadOncePerProcessBelowAStaffFolder) {
  if (!fs::exists(test::kStrace)) GTEST_SKIP() << test::kStrace << " is missing";
  const StaffsUsrLocal usrLocal;
  const std::size_t forOne = passwordDatabaseOpens(*machine, "Echo Lane");
  EXPECT_GE(forOne, 1u) << "the staff group's members were never looked for";
  EXPECT_EQ(passwordDatabaseOpens(*machine, "Glass Pad, Tide Bank, Night Forge, Echo Lane"), forOne);
  EXPECT_TRUE(fs::is_directory(test::kRealVst3Folder + "NightForge.vst3"));
}

// Root's own folder "root:root 0775" in a host's plug-in folder is refused
// by root's install, with the group's message, while another account has
// root's group as its primary group, and takes the install once none has.
// The same for an account's own build in its "0775" folder: the launcher is
// not given it while another account has the account's private group as its
// primary group, and is once the account alone has it.
TEST_F(Groups, AnAccountWhosePrimaryGroupItIsMakesAGroupWritableFolderAnothers) {
  const std::string etcPasswd = test::readFile("/etc/passwd");
  const std::string shared = "/usr/local/lib/vst/shared";
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 0775), 0);
  for (const bool another : {true, false}) {
    SCOPED_TRACE(another ? "another account in root's group" : "root alone");
    test::writeFile("/etc/passwd", etcPasswd);
    if (another) addAccountWithPrimaryGroup(0);
    const test::ProgramResult result = machine->run(
        test::rootAccount(), test::unattendedRun("install", "Echo Lane", {"--vst2Path", shared + "/Corvalynth"}));
    if (another) {
      EXPECT_EQ(result.exitCode, 1) << result.output;
      EXPECT_NE(result.output.find(groupRefusal(shared, "root", kBand)), std::string::npos) << result.output;
      EXPECT_FALSE(fs::exists(shared + "/Corvalynth"));
    } else {
      EXPECT_EQ(result.exitCode, 0) << result.output << machine->log();
      EXPECT_TRUE(fs::is_directory(shared + "/Corvalynth/EchoLane.vst"));
    }
  }

  const test::Account& account = test::musician();
  const std::string own = "/tmp/own";
  const std::string bundle = own + "/Corvalynth Installer.app";
  test::copyBundle(test::RealMachine::bundle(), bundle);
  const std::string owner = std::to_string(account.uid);
  run("chown -R " + owner + ":" + owner + " " + own + " && chmod 775 " + own);
  for (const bool another : {true, false}) {
    SCOPED_TRACE(another ? "another account in the private group" : "the account alone");
    test::writeFile("/etc/passwd", etcPasswd);
    if (another) addAccountWithPrimaryGroup(account.uid);
    const auto [result, named] = machine->runBundle(account, bundle, test::unattendedRun("install", "Glass Pad"));
    if (another) {
      EXPECT_NE(result.exitCode, 0) << result.output;
      const std::string refusal = "Launch failed: '" + own + "' could be changed by another account: its group '" +
                                  account.name + "' has the member '" + kBand + "' and may change it.";
      EXPECT_NE(machine->log().find(refusal), std::string::npos) << result.output << machine->log();
      EXPECT_EQ(named, std::vector<std::string>{});
    } else {
      EXPECT_EQ(result.exitCode, 0) << result.output << machine->log();
      EXPECT_EQ(named, std::vector<std::string>{test::bundleExecutable(bundle)});
    }
  }
}

// Root's install into a folder of an account's in a host's plug-in folder
// is refused with the owner's name: that account's run installs there.
TEST_F(Groups, RootsRunRefusesAnAccountsFolderAndSaysWhoseItIs) {
  const std::string theirs = "/usr/local/lib/vst/theirs";
  fs::create_directories(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), test::musician().uid, test::musician().uid), 0);
  const test::ProgramResult result = machine->run(
      test::rootAccount(), test::unattendedRun("install", "Echo Lane", {"--vst2Path", theirs + "/Corvalynth"}));
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find("'" + theirs +
                               "' on its way is not root's alone: another account owns it or may change it. Run the "
                               "installer as '" +
                               test::musician().name + "' to install there."),
            std::string::npos)
      << result.output;
  EXPECT_TRUE(fs::is_empty(theirs));
}

}  // namespace
}  // namespace corvalynth::groups
