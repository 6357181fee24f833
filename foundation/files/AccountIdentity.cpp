#include "foundation/files/AccountIdentity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "foundation/files/SafeFiles.h"
#include "foundation/logging/SystemError.h"

namespace corvalynth {

namespace {

// The group of an account that the password database does not know.
constexpr gid_t kOverflowGroup = 65534;

struct Identity {
  uid_t user;
  gid_t group;
  std::vector<gid_t> groups;
};

Identity lookUp(uid_t account) {
  Identity identity{account, kOverflowGroup, {}};
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(account, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return identity;
  identity.group = found->pw_gid;
  int count = 32;
  identity.groups.resize(static_cast<std::size_t>(count));
  if (::getgrouplist(found->pw_name, found->pw_gid, identity.groups.data(), &count) < 0) {
    identity.groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, identity.groups.data(), &count) < 0) count = 0;
  }
  identity.groups.resize(static_cast<std::size_t>(count));
  return identity;
}

// The served account's identity, looked up once for each account served.
Identity identityOf(uid_t account) {
  static std::mutex lock;
  static std::optional<Identity> known;
  const std::lock_guard guard(lock);
  if (!known || known->user != account) known = lookUp(account);
  return *known;
}

// The calling thread's own, changed for it alone (the raw system calls).
long setThreadGroups(const std::vector<gid_t>& groups) {
  return ::syscall(SYS_setgroups, groups.size(), groups.data());
}

std::vector<gid_t> threadGroups() {
  const long count = ::syscall(SYS_getgroups, 0, nullptr);
  std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
  if (count > 0 && ::syscall(SYS_getgroups, groups.size(), groups.data()) != count) {
    throw std::system_error(errno, std::generic_category(), "getgroups");
  }
  return groups;
}

// Sets the thread's file-system ids; true when they read back as asked.
bool setFileSystemIds(uid_t user, gid_t group) {
  ::syscall(SYS_setfsgid, group);
  ::syscall(SYS_setfsuid, user);
  // Given an id no account has, the calls change nothing and answer the ids in force.
  return static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1))) == group &&
         static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1))) == user;
}

// Whether the calling thread has the served account's identity.
thread_local bool threadHasAccountsIdentity = false;

}  // namespace

bool readsForAnotherAccount() {
  const std::optional<uid_t> account = startingAccountIfSet();
  return account && *account != 0 && ::geteuid() == 0;
}

AccountIdentity::AccountIdentity(bool wanted) {
  if (!wanted || threadHasAccountsIdentity || !readsForAnotherAccount()) return;
  const Identity identity = identityOf(*startingAccountIfSet());
  rootGroups_ = threadGroups();
  switched_ = true;
  threadHasAccountsIdentity = true;
  if (setThreadGroups(identity.groups) != 0 || !setFileSystemIds(identity.user, identity.group)) {
    const int code = errno != 0 ? errno : EPERM;
    restore();
    throw std::system_error(code, std::generic_category(), "taking the account's file-system identity");
  }
}

AccountIdentity::~AccountIdentity() {
  restore();
}

void AccountIdentity::restore() {
  if (!switched_) return;
  switched_ = false;
  threadHasAccountsIdentity = false;
  const int saved = errno;
  if (!setFileSystemIds(::geteuid(), ::getegid()) || setThreadGroups(rootGroups_) != 0) {
    // A thread that kept the account's identity would make root's files as the account's.
    std::fputs("Could not take back root's file-system identity.\n", stderr);
    std::abort();
  }
  errno = saved;
}

int openAsAccount(int folder, const std::string& name, int flags, boost::system::error_code& error) {
  error.clear();
  try {
    const AccountIdentity account;
    const int fd = ::openat(folder, name.c_str(), flags);
    if (fd < 0) error = lastSystemError();
    return fd;
  } catch (const std::system_error& e) {
    error = systemError(e.code().value());
    return -1;
  }
}

}  // namespace corvalynth
