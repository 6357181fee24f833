#include "foundation/files/FolderTrust.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/InstallationOwner.h"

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

// `accounts` and, in a sandbox, its owner, who stands for root there.
std::vector<uid_t> withSandboxOwner(const std::vector<uid_t>& accounts) {
  std::vector<uid_t> judged(accounts);
  if (const uid_t owner = installationOwner(); owner != 0 && !isOneOf(owner, accounts)) judged.push_back(owner);
  return judged;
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

// Who belongs to a group besides the accounts asked about.
struct GroupMembers {
  bool onlyThem = false;  // no other account belongs to it
  std::string name;       // its name, or its number when it cannot be looked up
  std::string other;      // else a member that is none of the accounts; empty: they cannot be told
};

// The account databases as this process read them, each entry at its first
// need: a group's entry by its number, an account's number by its name, and
// the password database listed whole (getpwent) once, as each group's
// primary members. The judgements look at the same few groups for every
// folder on every way walked, and a directory service may list hundreds of
// thousands of accounts; a run is short, and the privileged copy serves one
// install: what changes in the databases meanwhile counts from the next
// process on. A look-up or listing that fails is not kept (the next
// judgement asks again). The listing's position is the process's own, hence
// the lock (nothing else in the program lists the accounts).
class AccountDatabases {
 public:
  struct Group {
    std::string name;
    std::vector<std::string> listed;  // the members the group database lists
  };
  struct Account {
    uid_t uid;
    std::string name;
  };

  static AccountDatabases& instance() {
    static AccountDatabases databases;
    return databases;
  }

  // The group `group`; nothing when there is none or the look-up fails.
  std::optional<Group> group(gid_t group) {
    const std::lock_guard guard(lock_);
    if (const auto known = groups_.find(group); known != groups_.end()) return known->second;
    std::optional<Group> found;
    const int result = withLookUpBuffer([&](char* buffer, std::size_t size) {
      struct group entry {};
      struct group* entryFound = nullptr;
      const int code = ::getgrgid_r(group, &entry, buffer, size, &entryFound);
      if (code != 0 || !entryFound) return code;
      found = Group{entryFound->gr_name, {}};
      for (char** name = entryFound->gr_mem; name && *name; ++name) found->listed.emplace_back(*name);
      return 0;
    });
    if (result != 0) return std::nullopt;
    return groups_[group] = found;
  }

  // The number of the account `name`; nothing when there is none or the
  // look-up fails.
  std::optional<uid_t> accountNamed(const std::string& name) {
    const std::lock_guard guard(lock_);
    if (const auto known = accounts_.find(name); known != accounts_.end()) return known->second;
    std::optional<uid_t> uid;
    const int result = withLookUpBuffer([&](char* buffer, std::size_t size) {
      struct passwd entry {};
      struct passwd* found = nullptr;
      const int code = ::getpwnam_r(name.c_str(), &entry, buffer, size, &found);
      if (code == 0 && found) uid = found->pw_uid;
      return code;
    });
    if (result == 0) accounts_[name] = uid;
    return uid;
  }

  // The accounts whose primary group is `group`, as the password database
  // lists them; nothing when the listing fails.
  std::optional<std::vector<Account>> primaryMembers(gid_t group) {
    const std::lock_guard guard(lock_);
    if (!primary_ && !listAccounts()) return std::nullopt;
    const auto members = primary_->find(group);
    return members == primary_->end() ? std::vector<Account>() : members->second;
  }

  // Tests only: forget what was read (the databases changed under the process).
  void forget() {
    const std::lock_guard guard(lock_);
    groups_.clear();
    accounts_.clear();
    primary_.reset();
  }

 private:
  bool listAccounts() {
    std::map<gid_t, std::vector<Account>> primary;
    std::string buffer(16384, '\0');
    bool whole = false;
    ::setpwent();
    while (true) {
      struct passwd entry {};
      struct passwd* found = nullptr;
      const int result = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
      if (result == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);  // the same entry comes again
        continue;
      }
      if (result == ENOENT || (result == 0 && !found)) {
        whole = true;  // the end of the listing
        break;
      }
      if (result != 0) break;
      primary[found->pw_gid].push_back({found->pw_uid, found->pw_name});
    }
    ::endpwent();
    if (whole) primary_ = std::move(primary);
    return whole;
  }

  std::mutex lock_;
  std::map<gid_t, std::optional<Group>> groups_;
  std::map<std::string, std::optional<uid_t>> accounts_;
  std::optional<std::map<gid_t, std::vector<Account>>> primary_;
};

// An account other than `accounts` whose primary group is `group`, as the
// password database lists its accounts: its name (empty where the listing
// fails); nothing when there is none.
std::optional<std::string> otherPrimaryMember(gid_t group, const std::vector<uid_t>& accounts) {
  const auto members = AccountDatabases::instance().primaryMembers(group);
  if (!members) return "";
  for (const AccountDatabases::Account& member : *members) {
    if (!isOneOf(member.uid, accounts)) return member.name;
  }
  return std::nullopt;
}

// The members of `group` besides `accounts` (root among them): those the
// group database lists (one that cannot be looked up counts as another),
// then those whose primary group it is.
GroupMembers groupMembers(gid_t group, const std::vector<uid_t>& accounts) {
  GroupMembers members;
  members.name = std::to_string(group);
  const std::optional<AccountDatabases::Group> entry = AccountDatabases::instance().group(group);
  if (!entry) return members;
  members.name = entry->name;
  for (const std::string& name : entry->listed) {
    const std::optional<uid_t> account = AccountDatabases::instance().accountNamed(name);
    if (!account || !isOneOf(*account, accounts)) {
      members.other = name;
      return members;
    }
  }
  const std::optional<std::string> primary = otherPrimaryMember(group, accounts);
  members.onlyThem = !primary;
  members.other = primary.value_or("");
  return members;
}

// What the access ACL of an entry lets others than its owner and the
// accounts do.
enum class AclWriters {
  none,         // nothing beyond them (or the entry has no ACL)
  owningGroup,  // its owning group's entry writes, and the group has another member
  others,       // another account or group named there writes, or others do
  unreadable,
};

// The access ACL of the entry open at `fd` judged (AclWriters); `hasAcl`
// tells whether the entry carries one (its group bits are then the mask's).
// `owningGroup` is filled when the owning group's entry is judged.
AclWriters aclWriters(int fd, const struct stat& info, const std::vector<uid_t>& accounts, bool& hasAcl,
                      std::optional<GroupMembers>& owningGroup) {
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
  AclWriters writers = AclWriters::none;
  for (const AclEntry& entry : entries) {
    const bool writes = (entry.permissions & kAclWrite) != 0;
    const bool masked = (entry.permissions & mask & kAclWrite) != 0;
    if ((entry.tag == kAclNamedUser && masked && !isOneOf(entry.id, accounts)) ||
        (entry.tag == kAclNamedGroup && masked && !groupMembers(entry.id, accounts).onlyThem) ||
        (entry.tag == kAclOthers && writes)) {
      return AclWriters::others;
    }
    if (entry.tag == kAclOwningGroup && masked) {
      owningGroup = groupMembers(info.st_gid, accounts);
      if (!owningGroup->onlyThem) writers = AclWriters::owningGroup;
    }
  }
  return writers;
}

// How anyone but `accounts` may write the entry, by its mode or its ACL
// (Way::none, everyone, group or acl).
OthersAccess writers(int fd, const struct stat& info, const std::vector<uid_t>& accounts) {
  OthersAccess access;
  if ((info.st_mode & S_IWOTH) != 0) {
    access.way = OthersAccess::Way::everyone;
    return access;
  }
  // The group bits of the mode are the ACL's mask where it has one: without
  // the group's write bit no group and no named account may write, and
  // neither the ACL nor the account databases need be read.
  if ((info.st_mode & S_IWGRP) == 0) return access;
  bool hasAcl = false;
  std::optional<GroupMembers> group;
  const AclWriters acl = aclWriters(fd, info, accounts, hasAcl, group);
  if (acl == AclWriters::others || acl == AclWriters::unreadable) {
    access.way = OthersAccess::Way::acl;
    return access;
  }
  // With an ACL the group bits of the mode are its mask, judged above.
  if (!hasAcl) group = groupMembers(info.st_gid, accounts);
  if (group && !group->onlyThem) {
    access.way = OthersAccess::Way::group;
    access.group = group->name;
    access.member = group->other;
  }
  return access;
}

}  // namespace

OthersAccess othersAccess(int fd, const struct stat& info, const std::vector<uid_t>& accounts) {
  // In a sandbox its owner stands for root.
  if (const uid_t owner = installationOwner(); owner != 0 && !isOneOf(owner, accounts)) {
    return othersAccess(fd, info, withSandboxOwner(accounts));
  }
  OthersAccess access;
  if (!isOneOf(info.st_uid, accounts)) {
    access.way = OthersAccess::Way::owner;
    access.owner = info.st_uid;
    return access;
  }
  if (S_ISLNK(info.st_mode)) return access;
  access = writers(fd, info, accounts);
  if (access.way != OthersAccess::Way::none && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0 &&
      isInstallationOwner(info.st_uid)) {
    return {};  // root's sticky folder
  }
  return access;
}

bool hasOthersSecondName(int folder, const std::string& name, const struct stat& info,
                         const std::vector<uid_t>& accounts) {
  if (S_ISDIR(info.st_mode) || info.st_nlink <= 1) return false;
  const std::vector<uid_t> judged = withSandboxOwner(accounts);
  // Another account may have put the name here: the folder takes its names.
  // A sticky folder too: it keeps others from renaming, not from linking.
  struct stat folderInfo {};
  if (::fstat(folder, &folderInfo) != 0 || !isOneOf(folderInfo.st_uid, judged) ||
      writers(folder, folderInfo, judged).way != OthersAccess::Way::none) {
    return true;
  }
  // Nobody writes a link; a file another account may write, it writes
  // through a name of its own elsewhere as well.
  if (S_ISLNK(info.st_mode)) return false;
  const FileDescriptor entry(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  return !entry || ::fstat(entry.get(), &opened) != 0 || opened.st_dev != info.st_dev ||
         opened.st_ino != info.st_ino || !isOneOf(opened.st_uid, judged) ||
         writers(entry.get(), opened, judged).way != OthersAccess::Way::none;
}

bool hasOthersSecondName(const std::string& path, const struct stat& info, const std::vector<uid_t>& accounts) {
  if (S_ISDIR(info.st_mode) || info.st_nlink <= 1) return false;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return true;
  const FileDescriptor folder(
      ::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return !folder || hasOthersSecondName(folder.get(), path.substr(slash + 1), info, accounts);
}

OthersAccess othersAccessIn(int folder, const std::string& name, int fd, const struct stat& info,
                            const std::vector<uid_t>& accounts) {
  OthersAccess access = othersAccess(fd, info, accounts);
  if (access.way == OthersAccess::Way::none && hasOthersSecondName(folder, name, info, accounts)) {
    access.way = OthersAccess::Way::secondName;
  }
  return access;
}

OthersAccess othersAccess(int fd, const std::vector<uid_t>& accounts) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    OthersAccess access;
    access.way = OthersAccess::Way::unreadable;
    return access;
  }
  return othersAccess(fd, info, accounts);
}

bool isChangeableOnlyBy(int fd, const struct stat& info, const std::vector<uid_t>& accounts) {
  return othersAccess(fd, info, accounts).way == OthersAccess::Way::none;
}

bool isChangeableOnlyBy(int fd, const std::vector<uid_t>& accounts) {
  return othersAccess(fd, accounts).way == OthersAccess::Way::none;
}

std::string groupMayChange(const std::string& path, const OthersAccess& access) {
  const std::string mend = "Remove the group's write permission (chmod g-w '" + path + "')";
  if (access.member.empty()) {
    return "its group '" + access.group + "' may change it, and its members cannot be looked up. " + mend + ".";
  }
  return "its group '" + access.group + "' has the member '" + access.member + "' and may change it. " + mend +
         " or the member.";
}

namespace detail {

void forgetAccountDatabases() {
  AccountDatabases::instance().forget();
}

}  // namespace detail

}  // namespace corvalynth
