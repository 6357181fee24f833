#include "foundation/files/FolderTrust.h"

#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace corvalynth {

namespace {

// The kernel's form of a POSIX ACL in its extended attribute: a version,
// then entries of a tag, permission bits and an account or group id.
constexpr char kAccessAclName[] = "system.posix_acl_access";
constexpr std::uint32_t kAclVersion = 2;
struct AclEntry {
  std::uint16_t tag;
  std::uint16_t permissions;
  std::uint32_t id;
};
constexpr std::uint16_t kAclNamedUser = 0x02;
constexpr std::uint16_t kAclOwningGroup = 0x04;
constexpr std::uint16_t kAclNamedGroup = 0x08;
constexpr std::uint16_t kAclMask = 0x10;
constexpr std::uint16_t kAclOthers = 0x20;
constexpr std::uint16_t kAclWrite = 0x02;

bool isOneOf(uid_t account, const std::vector<uid_t>& accounts) {
  return account == 0 || std::find(accounts.begin(), accounts.end(), account) != accounts.end();
}

// Calls `lookUp(buffer, size)` (a *_r look-up of the account databases) with
// a buffer large enough; its result.
template <typename LookUp>
int withLookUpBuffer(LookUp lookUp) {
  std::string buffer(1024, '\0');
  int result;
  while ((result = lookUp(buffer.data(), buffer.size())) == ERANGE && buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  return result;
}

// Whether only `accounts` (root among them) may write through `group`:
// it is root's group, or the private group of one of the accounts (named
// after it, its primary group), and the group database lists no other
// member. Who else has such a group as the primary one cannot be told from
// every account directory (not all of them list their accounts), so any
// other group counts as one that others may write through. A member that
// cannot be looked up counts as a stranger.
bool hasOnlyMembersAmong(gid_t group, const std::vector<uid_t>& accounts) {
  bool listedOnlyThem = false;
  std::string groupName;
  withLookUpBuffer([&](char* buffer, std::size_t size) {
    struct group entry {};
    struct group* found = nullptr;
    const int result = ::getgrgid_r(group, &entry, buffer, size, &found);
    if (result != 0 || !found) return result;
    groupName = found->gr_name;
    listedOnlyThem = true;
    for (char** name = found->gr_mem; name && *name && listedOnlyThem; ++name) {
      withLookUpBuffer([&](char* accountBuffer, std::size_t accountSize) {
        struct passwd account {};
        struct passwd* known = nullptr;
        const int lookedUp = ::getpwnam_r(*name, &account, accountBuffer, accountSize, &known);
        if (lookedUp != ERANGE) listedOnlyThem = lookedUp == 0 && known && isOneOf(known->pw_uid, accounts);
        return lookedUp;
      });
    }
    return 0;
  });
  if (!listedOnlyThem) return false;
  if (group == 0) return true;
  return std::any_of(accounts.begin(), accounts.end(), [&](uid_t uid) {
    bool privateGroup = false;
    withLookUpBuffer([&](char* buffer, std::size_t size) {
      struct passwd account {};
      struct passwd* known = nullptr;
      const int result = ::getpwuid_r(uid, &account, buffer, size, &known);
      privateGroup = result == 0 && known && known->pw_gid == group && groupName == known->pw_name;
      return result;
    });
    return privateGroup;
  });
}

// How the entry's ACL lets others write it.
enum class AclWriters { none, others, unreadable };

// What the access ACL of the entry open at `fd` allows besides its owner
// and `accounts`; nothing (`none`) when it has none beyond the mode.
// `hasAcl` tells whether the entry carries one (its group bits are then
// the mask's).
AclWriters aclWriters(int fd, const struct stat& info, const std::vector<uid_t>& accounts, bool& hasAcl) {
  hasAcl = false;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::string bytes(256, '\0');
  ssize_t size;
  while ((size = ::getxattr(path.c_str(), kAccessAclName, bytes.data(), bytes.size())) < 0 && errno == ERANGE) {
    const ssize_t needed = ::getxattr(path.c_str(), kAccessAclName, nullptr, 0);
    if (needed < 0) break;
    bytes.resize(static_cast<std::size_t>(needed) + 64);
  }
  if (size < 0) return errno == ENODATA || errno == ENOTSUP ? AclWriters::none : AclWriters::unreadable;
  hasAcl = true;
  std::uint32_t version = 0;
  const std::size_t length = static_cast<std::size_t>(size);
  if (length < sizeof version || (length - sizeof version) % sizeof(AclEntry) != 0) return AclWriters::unreadable;
  const std::size_t count = (length - sizeof version) / sizeof(AclEntry);
  std::memcpy(&version, bytes.data(), sizeof version);
  if (version != kAclVersion) return AclWriters::unreadable;
  std::vector<AclEntry> entries(count);
  std::memcpy(entries.data(), bytes.data() + sizeof version, count * sizeof(AclEntry));
  std::uint16_t mask = 0x7;
  for (const AclEntry& entry : entries) {
    if (entry.tag == kAclMask) mask = entry.permissions;
  }
  for (const AclEntry& entry : entries) {
    const bool writes = (entry.permissions & kAclWrite) != 0;
    const bool masked = (entry.permissions & mask & kAclWrite) != 0;
    if ((entry.tag == kAclNamedUser && masked && !isOneOf(entry.id, accounts)) ||
        (entry.tag == kAclNamedGroup && masked && !hasOnlyMembersAmong(entry.id, accounts)) ||
        (entry.tag == kAclOwningGroup && masked && !hasOnlyMembersAmong(info.st_gid, accounts)) ||
        (entry.tag == kAclOthers && writes)) {
      return AclWriters::others;
    }
  }
  return AclWriters::none;
}

// Whether anyone but `accounts` may write the entry, by its mode or its ACL.
bool othersMayWrite(int fd, const struct stat& info, const std::vector<uid_t>& accounts) {
  if ((info.st_mode & S_IWOTH) != 0) return true;
  // The group bits of the mode are the ACL's mask where it has one: without
  // the group's write bit no group and no named account may write, and the
  // ACL need not be read.
  if ((info.st_mode & S_IWGRP) == 0) return false;
  bool hasAcl = false;
  if (aclWriters(fd, info, accounts, hasAcl) != AclWriters::none) return true;
  // With an ACL the group bits of the mode are its mask, judged above.
  return !hasAcl && (info.st_mode & S_IWGRP) != 0 && !hasOnlyMembersAmong(info.st_gid, accounts);
}

}  // namespace

bool hasOneName(const struct stat& info) {
  return S_ISDIR(info.st_mode) || info.st_nlink == 1;
}

bool isChangeableOnlyBy(int fd, const struct stat& info, const std::vector<uid_t>& accounts) {
  if (!isOneOf(info.st_uid, accounts)) return false;
  if (S_ISLNK(info.st_mode)) return hasOneName(info);
  if (!othersMayWrite(fd, info, accounts)) return true;
  return S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0 && info.st_uid == 0;
}

bool isChangeableOnlyBy(int fd, const std::vector<uid_t>& accounts) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && isChangeableOnlyBy(fd, info, accounts);
}

}  // namespace corvalynth
