#include "foundation/files/AccountIdentity.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/SafeFiles.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

constexpr uid_t kNoAccount = static_cast<uid_t>(-1);
constexpr uid_t kUnknownAccount = 12345;  // not in the password database
constexpr uid_t kNobody = 65534;

uid_t fileSystemUser() {
  return static_cast<uid_t>(::syscall(SYS_setfsuid, kNoAccount));
}

gid_t fileSystemGroup() {
  return static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1)));
}

std::vector<gid_t> groups() {
  std::vector<gid_t> result(static_cast<std::size_t>(::syscall(SYS_getgroups, 0, nullptr)));
  ::syscall(SYS_getgroups, result.size(), result.data());
  return result;
}

bool opens(const std::string& path) {
  boost::system::error_code error;
  return FileDescriptor(openAsAccount(AT_FDCWD, path, kReadFlags, error)).get() >= 0;
}

class AccountIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ROOT("to act with another account's rights");
    ASSERT_EQ(::chmod(root.base().c_str(), 0711), 0);
    test::writeFile(open, "open");
    test::writeFile(secret, "secret");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  }
  void TearDown() override { setStartingAccount(kNoAccount); }

  test::TempRoot root;
  std::string open = root.path("open.txt");
  std::string secret = root.path("secret.txt");
};

// Root serving another account reads what that account may read, and only
// that, on the thread that asked and while the identity lives.
TEST_F(AccountIdentityTest, TheCallingThreadReadsWithTheServedAccountsRights) {
  const std::vector<gid_t> rootGroups = groups();
  EXPECT_FALSE(readsForAnotherAccount());
  EXPECT_TRUE(opens(secret)) << "root serving itself reads as root";
  setStartingAccount(0);
  EXPECT_FALSE(readsForAnotherAccount());

  setStartingAccount(kUnknownAccount);
  EXPECT_TRUE(readsForAnotherAccount());
  EXPECT_TRUE(opens(open));
  boost::system::error_code error;
  EXPECT_FALSE(FileDescriptor(openAsAccount(AT_FDCWD, secret, kReadFlags, error)));
  EXPECT_EQ(error, boost::system::errc::permission_denied);
  {
    // A thread that runs already (a thread started meanwhile would take the
    // identity of the one starting it).
    std::promise<void> switched;
    std::thread other([&, ready = switched.get_future()] {
      ready.wait();
      EXPECT_EQ(fileSystemUser(), 0u) << "another thread keeps root's identity";
      EXPECT_EQ(groups(), rootGroups);
      EXPECT_TRUE(FileDescriptor(::open(secret.c_str(), O_RDONLY | O_CLOEXEC)));
    });
    const AccountIdentity account;
    EXPECT_EQ(fileSystemUser(), kUnknownAccount);
    EXPECT_EQ(fileSystemGroup(), kNobody) << "an account the database does not know gets the overflow group";
    EXPECT_TRUE(groups().empty());
    switched.set_value();
    other.join();
  }
  EXPECT_EQ(fileSystemUser(), 0u);
  EXPECT_EQ(fileSystemGroup(), 0u);
  EXPECT_EQ(groups(), rootGroups);
  EXPECT_TRUE(FileDescriptor(::open(secret.c_str(), O_RDONLY | O_CLOEXEC))) << "root's rights are back";

  // An account of the database reads with its own group and groups.
  setStartingAccount(kNobody);
  const passwd* entry = ::getpwuid(kNobody);
  ASSERT_TRUE(entry);
  const AccountIdentity nobody;
  EXPECT_EQ(fileSystemUser(), kNobody);
  EXPECT_EQ(fileSystemGroup(), entry->pw_gid);
  const std::vector<gid_t> nobodysGroups = groups();
  EXPECT_NE(std::find(nobodysGroups.begin(), nobodysGroups.end(), entry->pw_gid), nobodysGroups.end());
}

// The copy acts as the account in the account's own places and reads as it
// inside that (each entry a copy opens): an identity taken inside another
// leaves the account's in force until the outer one ends.
TEST_F(AccountIdentityTest, AnIdentityTakenInsideAnotherKeepsTheAccountsUntilTheOuterEnds) {
  setStartingAccount(kUnknownAccount);
  {
    const AccountIdentity outer;
    {
      const AccountIdentity inner;
      EXPECT_EQ(fileSystemUser(), kUnknownAccount);
    }
    EXPECT_EQ(fileSystemUser(), kUnknownAccount) << "the inner identity gave root's back too early";
    EXPECT_EQ(fileSystemGroup(), kNobody);
    EXPECT_FALSE(FileDescriptor(::open(secret.c_str(), O_RDONLY | O_CLOEXEC)));
  }
  EXPECT_EQ(fileSystemUser(), 0u);
  const AccountIdentity notWanted(false);
  EXPECT_EQ(fileSystemUser(), 0u);
}

}  // namespace
}  // namespace corvalynth
