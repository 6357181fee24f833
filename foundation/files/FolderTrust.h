#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace corvalynth {

// Whether the entry whose status is `info` (not followed), found at `name`
// in the open folder `folder`, has a second name (a hard link) that an
// account other than `accounts` (root is always one of them) could have
// given it. A folder has one name. The kernel lets an account make a second
// name of a file it may read and write (root's 0666 factory presets, say),
// and of any file or symbolic link where fs.protected_hardlinks is 0, but
// only in a folder that account may write. So a second name counts only
// where another account may add names to the folder holding the entry (it
// owns it, or may write it by its mode or ACL, a sticky folder too): the
// entry at this name may then be its doing; or where the entry is a file
// another account may write, which a name of its own elsewhere lets it
// write. In a folder only the accounts may write, a link or file of theirs
// with a second name was named there by them (root's links that an ostree
// checkout or a `cp -al` copy hard-links). Where the folder or the entry
// cannot be judged, the second name counts.
bool hasOthersSecondName(int folder, const std::string& name, const struct stat& info,
                         const std::vector<uid_t>& accounts);
// The same for the entry at the absolute path `path`, whose folder is opened
// by its path.
bool hasOthersSecondName(const std::string& path, const struct stat& info, const std::vector<uid_t>& accounts);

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
// A link is judged by its owner alone (nobody writes a link); its names are
// judged where the folder holding it is known (othersAccessIn).
// An ACL that cannot be read counts as one that lets others write.
//
// A group's members are the accounts the group database lists in it and
// those whose primary group it is, as the password database lists them
// whole (getpwent), each read once per process. Where it cannot list every
// account (a directory service that does not enumerate), the accounts it
// does not list are not seen as primary members. A group that cannot be
// looked up counts as another account's, and so does a listed member that
// cannot.
bool isChangeableOnlyBy(int fd, const struct stat& info, const std::vector<uid_t>& accounts);
// The same, with the status read from `fd`; false when it cannot be.
bool isChangeableOnlyBy(int fd, const std::vector<uid_t>& accounts);

// Why an entry fails isChangeableOnlyBy: the same judgement, with its reason.
struct OthersAccess {
  enum class Way {
    none,        // only the accounts can change it
    owner,       // another account owns it (`owner`)
    secondName,  // a second name another account could have given it (othersAccessIn)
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
// The same for the entry `name` of the open folder `folder` (open at `fd`,
// whose status is `info`), also judged by its names: Way::secondName where
// another account could have given it a second name (hasOthersSecondName).
OthersAccess othersAccessIn(int folder, const std::string& name, int fd, const struct stat& info,
                            const std::vector<uid_t>& accounts);

// For a refusal of the entry at `path` for its group (Way::group): "its group
// '<group>' has the member '<member>' and may change it. Remove the group's
// write permission (chmod g-w '<path>') or the member." (where the members
// cannot be told: "its group '<group>' may change it, and its members cannot
// be looked up. Remove the group's write permission (chmod g-w '<path>').").
std::string groupMayChange(const std::string& path, const OthersAccess& access);

namespace detail {
// Forgets the account databases as this process read them (the judgements
// above read each entry once per process). Tests only: a test that changes
// the databases under its process.
void forgetAccountDatabases();
}  // namespace detail

}  // namespace corvalynth
