#include "foundation/files/FolderTrust.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FolderWalk.h"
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

// Sets the access ACL of `path`: its owner rwx, the owning group and others
// r-x, then `named` (sorted by tag and id) and the mask. False where the
// file system keeps no ACLs.
bool setAcl(const std::string& path, const std::vector<AclEntry>& named, std::uint16_t mask) {
  std::vector<AclEntry> entries{{kOwner, 7, kNoId}};
  for (const AclEntry& entry : named) {
    if (entry.tag == kUser) entries.push_back(entry);
  }
  entries.push_back({kOwningGroup, 5, kNoId});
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

class FolderTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand entries to other accounts";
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
  if (!setAcl(named, {{kUser, 7, kOther}}, 7)) GTEST_SKIP() << "no ACLs on this file system";
  ASSERT_TRUE(setAcl(masked, {{kUser, 7, kOther}}, 5));
  ASSERT_TRUE(setAcl(group, {{kGroup, 7, kNobodysGroup}}, 7));
  ASSERT_TRUE(setAcl(owningGroup, {{kUser, 5, kOther}}, 7));
  ASSERT_EQ(::chmod(owningGroup.c_str(), 0775), 0);  // the mask: the owning group's own entry stays r-x
  const Case acls[] = {
      {named, {}, false},
      {named, {kOther}, true},
      {masked, {}, true},
      {group, {}, false},
      {owningGroup, {}, true},
  };
  for (const Case& c : acls) EXPECT_EQ(changeableOnlyBy(c.path, c.accounts), c.expected) << c.path;
}

// A walk of root's goes only through what root alone can change: root's
// links are followed (a ".." of their target included), another account's
// link or folder, a second name of root's link (another account's where the
// kernel lets it link what it may not write), a folder everyone may write
// and one another account made before the walk came by end it with the
// entry that stopped it; missing
// folders are made, exactly as asked.
TEST_F(FolderTrust, AWalkOfRootsGoesOnlyThroughWhatRootAloneCanChange) {
  test::writeFile(root.path("real/inside/kept"), "kept");
  ASSERT_EQ(::mkdir(root.path("sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(root.path("real").c_str(), root.path("rootsLink").c_str()), 0);
  ASSERT_EQ(::symlink("../real", root.path("sub/up").c_str()), 0);
  ASSERT_EQ(::symlink(root.path("real").c_str(), root.path("othersLink").c_str()), 0);
  ASSERT_EQ(::lchown(root.path("othersLink").c_str(), kOther, kOther), 0);
  ASSERT_EQ(::symlink(root.path("real").c_str(), root.path("linkedTwice").c_str()), 0);
  ASSERT_EQ(::link(root.path("linkedTwice").c_str(), root.path("secondName").c_str()), 0);
  make("theirs", kOther, kOther, 0755);
  make("open", 0, 0, 0777);
  make("madeFirst", 0, 0, 0755);
  make("madeFirst/byThem", kOther, kOther, 0755);

  for (const char* reached : {"rootsLink/inside", "sub/up/inside"}) {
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
      {root.path("secondName/inside"), root.path("secondName")},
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

}  // namespace
}  // namespace corvalynth
