#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace corvalynth {

// Whether the entry whose status is `info` stands at one name only: it is a
// folder, or has one link. The kernel lets an account make a second name
// (a hard link) of a file it may read and write, of root's among them, and
// of any file or symbolic link where fs.protected_hardlinks is 0: such a
// name is that account's doing, whoever owns what it names. So an entry at
// one of the program's names counts as root's (or a trusted account's)
// only when it has one name; one with more goes aside like another
// account's entry, and a link with more is never followed.
bool hasOneName(const struct stat& info);

// Whether nobody but the given accounts (root is always one of them) can
// change the entry open at `fd` (a file, folder or link; an O_PATH
// descriptor will do), whose status is `info`:
// - its owner is one of them;
// - nobody else may write it: not the others by the mode; the group by the
//   mode only where no account but them belongs to it (GroupMembers below);
//   nobody named in its POSIX ACL ("system.posix_acl_access"), as limited
//   by the ACL's mask (a group named there as the mode's group);
// - a folder that anyone else may write counts only when it is sticky and
//   root's: the owner of a sticky folder may rename every entry in it.
// A link is judged by its owner alone (nobody writes a link), and by its
// names (hasOneName): a second name of a link is another account's doing.
// An ACL that cannot be read counts as one that lets others write.
//
// A group's members are the accounts the group database lists in it and
// those whose primary group it is, as the password database lists them
// whole (getpwent). Where it cannot list every account (a directory service
// that does not enumerate), the accounts it does not list are not seen as
// primary members. A group that cannot be looked up counts as another
// account's, and so does a listed member that cannot.
bool isChangeableOnlyBy(int fd, const struct stat& info, const std::vector<uid_t>& accounts);
// The same, with the status read from `fd`; false when it cannot be.
bool isChangeableOnlyBy(int fd, const std::vector<uid_t>& accounts);

// Why an entry fails isChangeableOnlyBy: the same judgement, with its reason.
struct OthersAccess {
  enum class Way {
    none,        // only the accounts can change it
    owner,       // another account owns it (`owner`)
    secondName,  // a link of theirs with a second name: another account's doing
    group,       // the mode's group has another member (`group`, `member`)
    everyone,    // others may write it by the mode
    acl,         // its ACL lets another account or group write it, or cannot be read
    unreadable,  // its status cannot be read
  };
  Way way = Way::none;
  uid_t owner = 0;
  std::string group;   // the group's name; its number where it cannot be looked up
  std::string member;  // a member that is none of the accounts; empty where they cannot be told
};
OthersAccess othersAccess(int fd, const struct stat& info, const std::vector<uid_t>& accounts);
OthersAccess othersAccess(int fd, const std::vector<uid_t>& accounts);

// For a refusal of the entry at `path` for its group (Way::group): "its group
// '<group>' has the member '<member>' and may change it. Remove the group's
// write permission (chmod g-w '<path>') or the member." (where the members
// cannot be told: "its group '<group>' may change it, and its members cannot
// be looked up. Remove the group's write permission (chmod g-w '<path>').").
std::string groupMayChange(const std::string& path, const OthersAccess& access);

}  // namespace corvalynth
