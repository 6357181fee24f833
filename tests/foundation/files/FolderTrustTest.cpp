#include "foundation/files/FolderTrust.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FolderWalk.h"
#include "foundation/files/InstallationOwner.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

constexpr uid_t kOther = 12345;
// "nobody" (65534), whose primary group "nogroup" (65534) is no private
// group of its own; "daemon" (1), whose primary group "daemon" (1) is.
constexpr uid_t kNobodysAccount = 65534;
constexpr gid_t kNobodysGroup = 65534;
constexpr uid_t kDaemon = 1;
constexpr gid_t kDaemonsGroup = 1;

// An access ACL entry as the kernel stores it.
struct AclEntry {
  std::uint16_t tag;
  std::uint16_t permissions;
  std::uint32_t id;
};
constexpr std::uint16_t kOwner = 0x01, kUser = 0x02, kOwningGroup = 0x04, kGroup = 0x08, kMask = 0x10,
                        kOthers = 0x20;
constexpr std::uint32_t kNoId = 0xffffffff;

// Sets the access ACL of `path`: its owner rwx, the owning group
// `owningGroup` (r-x unless given) and others r-x, then `named` (sorted by
// tag and id) and the mask. False where the file system keeps no ACLs.
bool setAcl(const std::string& path, const std::vector<AclEntry>& named, std::uint16_t mask,
            std::uint16_t owningGroup = 5) {
  std::vector<AclEntry> entries{{kOwner, 7, kNoId}};
  for (const AclEntry& entry : named) {
    if (entry.tag == kUser) entries.push_back(entry);
  }
  entries.push_back({kOwningGroup, owningGroup, kNoId});
  for (const AclEntry& entry : named) {
    if (entry.tag == kGroup) entries.push_back(entry);
  }
  entries.push_back({kMask, mask, kNoId});
  entries.push_back({kOthers, 5, kNoId});
  std::string bytes(sizeof(std::uint32_t) + entries.size() * sizeof(AclEntry), '\0');
  const std::uint32_t version = 2;
  std::memcpy(bytes.data(), &version, sizeof version);
  std::memcpy(bytes.data() + sizeof version, entries.data(), entries.size() * sizeof(AclEntry));
  return ::setxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0;
}

bool changeableOnlyBy(const std::string& path, const std::vector<uid_t>& accounts) {
  const FileDescriptor entry(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  return entry && isChangeableOnlyBy(entry.get(), accounts);
}

// Runs `judge` in a child process that sees `passwd` and `group` as the
// machine's account databases (bound over "/etc/passwd" and "/etc/group" in
// a mount namespace of its own) and returns what it returned; nothing where
// the namespace cannot be made. The files are written below `folder`.
std::optional<std::string> withAccountDatabases(const std::string& folder, const std::string& passwd,
                                                const std::string& group, const std::function<std::string()>& judge) {
  const std::string passwdFile = folder + "/passwd", groupFile = folder + "/group";
  test::writeFile(passwdFile, passwd);
  test::writeFile(groupFile, group);
  int channel[2];
  if (::pipe(channel) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(passwdFile.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(groupFile.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(2);
    }
    detail::forgetAccountDatabases();  // what the test process read before
    const std::string answer = judge();
    const bool written = ::write(channel[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(channel[1]);
  std::string answer;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(got));
  ::close(channel[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return answer;
}

class FolderTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ROOT("to give a file to another account or group");
  }

  // A folder (or, with `file`, a file) at `name` with the owner, group and mode.
  std::string make(const std::string& name, uid_t owner, gid_t group, mode_t mode, bool file = false) {
    const std::string path = root.path(name);
    if (file) {
      test::writeFile(path, "x");
    } else {
      EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    }
    EXPECT_EQ(::chown(path.c_str(), owner, group), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path;
  }

  test::TempRoot root;
};

// Who may change an entry: its owner must be root or one of the accounts,
// and nobody else may write it by its mode (a group only with no member
// beside them) or ACL (as the mask limits it); a folder others may write
// counts only when it is sticky and root's; a link by its owner alone.
TEST_F(FolderTrust, OnlyTheAccountsOwnAndMayWriteWhatTheyAloneCanChange) {
  struct Case {
    std::string path;
    std::vector<uid_t> accounts;
    bool expected;
  };
  const std::string other = make("other", kOther, kOther, 0755);
  const std::string stickyOfRoot = make("stickyOfRoot", 0, 0, 01777);
  const std::string stickyOfOther = make("stickyOfOther", kOther, kOther, 01777);
  const std::string rootsGroup = make("rootsGroup", 0, 0, 0664, true);
  const std::string strangersGroup = make("strangersGroup", 0, kNobodysGroup, 0664, true);
  const std::string privateGroup = make("privateGroup", kDaemon, kDaemonsGroup, 0775);
  ASSERT_EQ(::symlink("other", root.path("linkOfOther").c_str()), 0);
  ASSERT_EQ(::lchown(root.path("linkOfOther").c_str(), kOther, kOther), 0);
  ASSERT_EQ(::symlink("other", root.path("linkOfRoot").c_str()), 0);
  const Case cases[] = {
      {make("plain", 0, 0, 0755), {}, true},
      {other, {}, false},
      {other, {kOther}, true},
      {make("everyone", 0, 0, 0777), {}, false},
      {make("everyoneFile", 0, 0, 0666, true), {}, false},
      {stickyOfRoot, {}, true},
      {stickyOfOther, {}, false},
      {stickyOfOther, {kOther}, false},
      {rootsGroup, {}, true},
      {strangersGroup, {}, false},
      {strangersGroup, {kNobodysAccount}, false},
      {privateGroup, {kDaemon}, true},
      {privateGroup, {kOther}, false},
      {root.path("linkOfRoot"), {}, true},
      {root.path("linkOfOther"), {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(changeableOnlyBy(c.path, c.accounts), c.expected) << c.path;

  const std::string named = make("named", 0, 0, 0755);
  const std::string masked = make("masked", 0, 0, 0755);
  const std::string group = make("group", 0, 0, 0755);
  const std::string owningGroup = make("owningGroup", 0, kNobodysGroup, 0755);
  const std::string owningGroupWrites = make("owningGroupWrites", 0, kNobodysGroup, 0755);
  if (!setAcl(named, {{kUser, 7, kOther}}, 7)) GTEST_SKIP() << "no ACLs on this file system";
  ASSERT_TRUE(setAcl(masked, {{kUser, 7, kOther}}, 5));
  ASSERT_TRUE(setAcl(group, {{kGroup, 7, kNobodysGroup}}, 7));
  ASSERT_TRUE(setAcl(owningGroup, {{kUser, 5, kOther}}, 7));
  ASSERT_EQ(::chmod(owningGroup.c_str(), 0775), 0);  // the mask: the owning group's own entry stays r-x
  // The owning group's entry writes, and "nogroup" has "nobody" as a member.
  ASSERT_TRUE(setAcl(owningGroupWrites, {{kUser, 5, kOther}}, 7, 7));
  const Case acls[] = {
      {named, {}, false},
      {named, {kOther}, true},
      {masked, {}, true},
      {group, {}, false},
      {owningGroup, {}, true},
      {owningGroupWrites, {}, false},
  };
  for (const Case& c : acls) EXPECT_EQ(changeableOnlyBy(c.path, c.accounts), c.expected) << c.path;
}

// A group may write what stays root's (or an account's) only when no other
// account belongs to it: none that the group database lists in it, none whose
// primary group it is. An empty group passes (root's "staff" of older Debian
// machines); a member that nobody can look up, or a group nobody can, makes
// the entry another's. The refusal tells the group and a member.
TEST_F(FolderTrust, AGroupsMembersAreThoseItListsAndThoseWhosePrimaryGroupItIs) {
  constexpr uid_t kAlice = 2001, kBob = 2002, kCarol = 2003, kDave = 2004, kErin = 2005;
  constexpr gid_t kAlicesGroup = 2001, kDavesGroup = 2004, kStaff = 50, kAudio = 29, kRootListed = 60, kGhosts = 61,
                  kNoSuchGroup = 2006;
  const std::string passwd =
      "root:x:0:0::/root:/bin/sh\n"
      "alice:x:2001:2001::/:/bin/sh\n"
      "bob:x:2002:2001::/:/bin/sh\n"  // primary member of alice's private group
      "carol:x:2003:0::/:/bin/sh\n"   // primary member of root's group
      "dave:x:2004:2004::/:/bin/sh\n"
      "erin:x:2005:2005::/:/bin/sh\n";
  const std::string group =
      "root:x:0:\n"
      "audio:x:29:dave\n"
      "staff:x:50:\n"
      "rootlisted:x:60:root\n"
      "ghosts:x:61:nosuchaccount\n"
      "alice:x:2001:\n"
      "dave:x:2004:\n"
      "erin:x:2005:\n";
  struct Case {
    std::string path;
    std::vector<uid_t> accounts;
    OthersAccess::Way way;
    std::string group;
    std::string member;
  };
  using Way = OthersAccess::Way;
  const Case cases[] = {
      {make("staff", 0, kStaff, 02775), {}, Way::none, "", ""},
      {make("rootListed", 0, kRootListed, 0775), {}, Way::none, "", ""},
      {make("rootsGroup", 0, 0, 0775), {}, Way::group, "root", "carol"},
      {make("rootsGroupFile", 0, 0, 0664, true), {kCarol}, Way::none, "", ""},
      {make("listed", 0, kAudio, 0775), {}, Way::group, "audio", "dave"},
      {make("listedAllowed", 0, kAudio, 0775), {kDave}, Way::none, "", ""},
      {make("alices", kAlice, kAlicesGroup, 0775), {kAlice}, Way::group, "alice", "bob"},
      {make("alicesWithBob", kAlice, kAlicesGroup, 0775), {kAlice, kBob}, Way::none, "", ""},
      {make("daves", kDave, kDavesGroup, 0775), {kDave}, Way::none, "", ""},
      {make("erinsInDavesGroup", kErin, kDavesGroup, 0775), {kErin}, Way::group, "dave", "dave"},
      {make("ghosts", 0, kGhosts, 0775), {}, Way::group, "ghosts", "nosuchaccount"},
      {make("noSuchGroup", 0, kNoSuchGroup, 0775), {}, Way::group, "2006", ""},
      {make("notGroupWritable", 0, kAudio, 0755), {}, Way::none, "", ""},
      {make("erins", kErin, kErin, 0755), {}, Way::owner, "", ""},
      {make("everyone", 0, kStaff, 0777), {}, Way::everyone, "", ""},
  };
  const std::optional<std::string> answer = withAccountDatabases(root.base(), passwd, group, [&] {
    std::string lines;
    for (const Case& c : cases) {
      const FileDescriptor entry(::open(c.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      const OthersAccess access = othersAccess(entry.get(), c.accounts);
      lines += c.path + " " + std::to_string(static_cast<int>(access.way)) + " " + access.group + " " + access.member + " " +
               (isChangeableOnlyBy(entry.get(), c.accounts) ? "alone" : "others") + "\n";
    }
    return lines;
  });
  if (!answer) GTEST_SKIP() << "no mount namespace of its own for the account databases";
  std::string expected;
  for (const Case& c : cases) {
    expected += c.path + " " + std::to_string(static_cast<int>(c.way)) + " " + c.group + " " + c.member + " " +
                (c.way == Way::none ? "alone" : "others") + "\n";
  }
  EXPECT_EQ(*answer, expected);

  OthersAccess access;
  access.way = Way::group;
  access.group = "staff";
  access.member = "bob";
  EXPECT_EQ(groupMayChange("/usr/local", access),
            "its group 'staff' has the member 'bob' and may change it. Remove the group's write permission "
            "(chmod g-w '/usr/local') or the member.");
}

// Each entry of the account databases is read once per process: what
// changes in them meanwhile counts from the next process on. A read that
// fails (here a line longer than any buffer the look-up grows to) is not
// kept: its judgement counts the group as another's, and the next judgement
// reads again.
TEST_F(FolderTrust, TheAccountDatabasesAreReadOncePerProcessAndAFailedReadIsNot) {
  const std::string staffs = make("staffs", 0, 50, 02775), daves = make("daves", 0, 2004, 0775),
                    rootListed = make("rootListed", 0, 60, 0775);
  const std::string unreadable = "long:x:7:" + std::string(std::size_t{2} << 20, 'a') + "\n";
  const std::string passwdFile = root.base() + "/passwd", groupFile = root.base() + "/group";
  const std::optional<std::string> answer = withAccountDatabases(
      root.base(), "root:x:0:0::/root:/bin/sh\n" + unreadable, "root:x:0:\ndave:x:2004:\n", [&] {
        std::string judged;
        const auto judge = [&](const std::string& path) { judged += changeableOnlyBy(path, {}) ? "kept " : "counts "; };
        judge(daves);  // the listing of the accounts fails
        const std::string accounts = "root:x:0:0::/root:/bin/sh\nerin:x:2005:2005::/:/bin/sh\n";
        test::writeFile(passwdFile, accounts + "carol:x:2003:2004::/:/bin/sh\n");
        judge(daves);  // carol's primary group is dave's
        test::writeFile(passwdFile, accounts);
        judge(daves);  // and stays so until the next process
        test::writeFile(groupFile, unreadable + "root:x:0:\nstaff:x:50:\n");
        judge(staffs);  // the group's look-up fails
        test::writeFile(groupFile, "root:x:0:\nstaff:x:50:\n");
        judge(staffs);
        test::writeFile(groupFile, "root:x:0:\nstaff:x:50:erin\n");
        judge(staffs);  // erin is staff's member from the next process on
        test::writeFile(groupFile, "root:x:0:\nrootlisted:x:60:root\n");
        test::writeFile(passwdFile, unreadable + accounts);
        judge(rootListed);  // its member's look-up fails
        test::writeFile(passwdFile, accounts);
        judge(rootListed);
        test::writeFile(passwdFile, "root:x:2000:0::/root:/bin/sh\n");
        judge(rootListed);  // "root" is another account from the next process on
        return judged;
      });
  if (!answer) GTEST_SKIP() << "no mount namespace of its own for the account databases";
  EXPECT_EQ(*answer, "counts counts counts counts kept kept counts kept kept ");
}

// Ends this process at its next geteuid call (a seccomp filter); false
// where the kernel cannot filter.
bool endAtTheNextEffectiveAccountQuestion() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_geteuid, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The judgements ask for the process's effective account at every entry
// they judge: it is asked once per process, and again in a forked process
// (which may change its own).
TEST_F(FolderTrust, TheEffectiveAccountIsAskedOncePerProcess) {
  const std::string folder = make("judged", 0, 0, 0755);
  const test::ScopedEnvironment sandboxRoot("CORVALYNTH_ROOT", folder);
  ASSERT_TRUE(runsAsInstallationOwner());
  const pid_t child = ::fork();
  if (child == 0) {
    const bool asked = runsAsInstallationOwner();  // asked again here
    if (!endAtTheNextEffectiveAccountQuestion()) ::_exit(2);
    bool judged = asked;
    for (int entry = 0; entry < 1000; ++entry) {
      judged = judged && runsAsInstallationOwner() && installationOwner() == 0 && changeableOnlyBy(folder, {});
    }
    ::_exit(judged ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "no seccomp filters here";
  EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << "the effective account was asked again";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// In a sandbox root its owner stands for root, but only in that account's
// own processes: root's process trusts none of its entries there (nor does a
// privileged copy that a launcher started with the account's environment).
TEST_F(FolderTrust, ASandboxsOwnerStandsForRootInItsOwnProcessesOnly) {
  const std::string sandbox = make("sandbox", kOther, kOther, 0755);
  const test::ScopedEnvironment sandboxRoot("CORVALYNTH_ROOT", sandbox);
  const FileDescriptor entry(::open(sandbox.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  ASSERT_TRUE(entry);
  EXPECT_FALSE(isChangeableOnlyBy(entry.get(), {})) << "root's process trusted the sandbox owner's folder";
  const pid_t child = ::fork();
  if (child == 0) {
    const bool asOwner = ::setresgid(kOther, kOther, kOther) == 0 && ::setresuid(kOther, kOther, kOther) == 0;
    ::_exit(asOwner && isChangeableOnlyBy(entry.get(), {}) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the owner's process did not judge its folder root's";
}

// A walk of root's goes only through what root alone can change: root's
// links are followed (a ".." of their target included, and a second name of
// one in a folder only root may write: root named it there), another
// account's link or folder, a second name of root's link in a folder
// another account may write (its doing, where the kernel lets it link what
// it may not write), a folder everyone may write and one another account
// made before the walk came by end it with the entry that stopped it;
// missing folders are made, exactly as asked.
TEST_F(FolderTrust, AWalkOfRootsGoesOnlyThroughWhatRootAloneCanChange) {
  test::writeFile(root.path("real/inside/kept"), "kept");
  ASSERT_EQ(::mkdir(root.path("sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(root.path("real").c_str(), root.path("rootsLink").c_str()), 0);
  ASSERT_EQ(::symlink("../real", root.path("sub/up").c_str()), 0);
  ASSERT_EQ(::symlink(root.path("real").c_str(), root.path("othersLink").c_str()), 0);
  ASSERT_EQ(::lchown(root.path("othersLink").c_str(), kOther, kOther), 0);
  ASSERT_EQ(::symlink(root.path("real").c_str(), root.path("linkedTwice").c_str()), 0);
  ASSERT_EQ(::link(root.path("linkedTwice").c_str(), root.path("secondName").c_str()), 0);
  make("shared", 0, 0, 01777);
  ASSERT_EQ(::link(root.path("linkedTwice").c_str(), root.path("shared/secondName").c_str()), 0);
  make("theirs", kOther, kOther, 0755);
  make("open", 0, 0, 0777);
  make("madeFirst", 0, 0, 0755);
  make("madeFirst/byThem", kOther, kOther, 0755);

  for (const char* reached : {"rootsLink/inside", "sub/up/inside", "secondName/inside"}) {
    boost::system::error_code error;
    const FileDescriptor folder(openFolderPath(root.path(reached), LinksOnTheWay::rootsOnly, error));
    ASSERT_TRUE(folder) << reached << ": " << error.message();
    struct stat info {}, inside {};
    ASSERT_EQ(::fstat(folder.get(), &info), 0);
    ASSERT_EQ(::stat(root.path("real/inside").c_str(), &inside), 0);
    EXPECT_EQ(info.st_ino, inside.st_ino) << reached;
  }

  struct Refusal {
    std::string path;
    std::string refusedAt;
  };
  const Refusal refusals[] = {
      {root.path("othersLink/inside"), root.path("othersLink")},
      {root.path("shared/secondName/inside"), root.path("shared/secondName")},
      {root.path("theirs/new"), root.path("theirs")},
      {root.path("open/new"), root.path("open")},
      {root.path("madeFirst/byThem/new"), root.path("madeFirst/byThem")},
  };
  for (const Refusal& r : refusals) {
    boost::system::error_code error;
    std::string refusedAt;
    const FileDescriptor folder(makeFolderPath(r.path, LinksOnTheWay::rootsOnly, {0755, true}, error, &refusedAt));
    EXPECT_FALSE(folder) << r.path;
    EXPECT_TRUE(isNotRootsAlone(error)) << r.path << ": " << error.message();
    EXPECT_EQ(refusedAt, r.refusedAt);
    EXPECT_EQ(entryNotRootsAloneOnTheWay(r.path), r.refusedAt);
  }
  EXPECT_EQ(::access(root.path("theirs/new").c_str(), F_OK), -1);

  EXPECT_EQ(entryNotRootsAloneOnTheWay(root.path("missing/new")), std::nullopt);
  boost::system::error_code error;
  const FileDescriptor made(makeFolderPath(root.path("missing/new"), LinksOnTheWay::rootsOnly, {0755, true}, error));
  ASSERT_TRUE(made) << error.message();
  struct stat info {};
  ASSERT_EQ(::stat(root.path("missing/new").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(info.st_uid, 0u);
}

// A second name (a hard link) counts against an entry only where another
// account could have given it: in a folder that account may add names to
// (its own, one it may write, a sticky one too), or for a file that account
// may write. In a folder only root (or the accounts) may write, root's link
// or file keeps its second name: root made it there. A folder has one name.
// A folder another account or group may write through its ACL alone is
// one it may add names to; where the folder or the entry cannot be judged
// (gone meanwhile), the second name counts.
TEST_F(FolderTrust, ASecondNameCountsOnlyWhereAnotherAccountCouldHaveMadeIt) {
  make("closed", 0, 0, 0755);
  make("sticky", 0, 0, 01777);
  make("theirs", kOther, kOther, 0755);
  make("groupOpen", 0, kNobodysGroup, 0775);  // "nogroup" has "nobody" as a member
  make("names", 0, 0, 0700);
  // root:root, its owning group's ACL entry r-x: another account or group
  // writes it through a named entry alone.
  make("aclAccount", 0, 0, 0775);
  make("aclGroup", 0, 0, 0775);
  const bool acls = setAcl(root.path("aclAccount"), {{kUser, 7, kOther}}, 7) &&
                    setAcl(root.path("aclGroup"), {{kGroup, 7, kNobodysGroup}}, 7);
  int second = 0;
  // The entry at `path`, given a second name elsewhere unless `oneName`.
  const auto named = [&](const std::string& path, bool oneName = false) {
    if (!oneName) {
      EXPECT_EQ(::link(path.c_str(), root.path("names/" + std::to_string(++second)).c_str()), 0) << path;
    }
    return path;
  };
  const auto link = [&](const std::string& name, bool oneName = false) {
    EXPECT_EQ(::symlink("/etc", root.path(name).c_str()), 0) << name;
    return named(root.path(name), oneName);
  };
  const auto file = [&](const std::string& name, gid_t group, mode_t mode) {
    return named(make(name, 0, group, mode, true));
  };
  struct Case {
    std::string path;
    std::vector<uid_t> accounts;
    bool counts;
  };
  std::vector<Case> cases = {
      {link("closed/link"), {}, false},
      {link("sticky/link"), {}, true},
      {link("sticky/oneName", true), {}, false},
      {link("theirs/link"), {}, true},
      {root.path("theirs/link"), {kOther}, false},
      {link("groupOpen/link"), {}, true},
      {file("closed/readOnly", 0, 0644), {}, false},
      {file("closed/everyoneWrites", 0, 0666), {}, true},
      {file("closed/groupWrites", kNobodysGroup, 0664), {}, true},
      {make("closed/folder", 0, 0, 0755), {}, false},
  };
  if (acls) {
    cases.insert(cases.end(), {{link("aclAccount/link"), {}, true},
                               {root.path("aclAccount/link"), {kOther}, false},
                               {link("aclGroup/link"), {}, true},
                               {link("aclGroup/oneName", true), {}, false}});
  }
  for (const Case& c : cases) {
    struct stat info {};
    ASSERT_EQ(::lstat(c.path.c_str(), &info), 0) << c.path;
    const std::string folderPath = c.path.substr(0, c.path.rfind('/'));
    const std::string name = c.path.substr(c.path.rfind('/') + 1);
    const FileDescriptor folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const FileDescriptor entry(::open(c.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    ASSERT_TRUE(folder && entry) << c.path;
    EXPECT_EQ(hasOthersSecondName(folder.get(), name, info, c.accounts), c.counts) << c.path;
    EXPECT_EQ(hasOthersSecondName(c.path, info, c.accounts), c.counts) << c.path;
    EXPECT_EQ(othersAccessIn(folder.get(), name, entry.get(), info, c.accounts).way == OthersAccess::Way::secondName,
              c.counts && isChangeableOnlyBy(entry.get(), info, c.accounts))
        << c.path;
  }

  // Cannot be judged: the entry's name, or its folder, gone since its
  // status was read.
  struct stat linkedTwice {};
  ASSERT_EQ(::lstat(root.path("closed/readOnly").c_str(), &linkedTwice), 0);
  const FileDescriptor closed(::open(root.path("closed").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(closed);
  EXPECT_TRUE(hasOthersSecondName(closed.get(), "gone", linkedTwice, {}));
  EXPECT_TRUE(hasOthersSecondName(root.path("closed/gone"), linkedTwice, {}));
  EXPECT_TRUE(hasOthersSecondName(root.path("gone/link"), linkedTwice, {}));

  // A folder its group may write counts as root's alone where the group has
  // no other member (root:staff 2775 "/usr/local" of older Debian machines).
  make("staff", 0, 50, 02775);
  make("audio", 0, 29, 0775);
  const std::vector<std::string> linked{link("staff/link"), link("audio/link")};
  const auto judged = [&] {
    std::string counted;
    for (const std::string& path : linked) {
      struct stat info {};
      counted += ::lstat(path.c_str(), &info) == 0 && hasOthersSecondName(path, info, {}) ? "counts " : "kept ";
    }
    return counted;
  };
  const std::optional<std::string> answer =
      withAccountDatabases(root.base(), "root:x:0:0::/root:/bin/sh\ndave:x:2004:2004::/:/bin/sh\n",
                           "root:x:0:\nstaff:x:50:\naudio:x:29:dave\n", judged);
  if (!answer) GTEST_SKIP() << "no mount namespace of its own for the account databases";
  EXPECT_EQ(*answer, "kept counts ");
}

}  // namespace
}  // namespace corvalynth
