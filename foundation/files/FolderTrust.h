#pragma once

#include <sys/stat.h>
#include <sys/types.h>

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
//   mode only where it is root's group or the private group of one of them
//   (named after it, its primary group), and lists no other member; nobody named in
//   its POSIX ACL ("system.posix_acl_access"), as limited by the ACL's mask;
// - a folder that anyone else may write counts only when it is sticky and
//   root's: the owner of a sticky folder may rename every entry in it.
// A link is judged by its owner alone (nobody writes a link), and by its
// names (hasOneName): a second name of a link is another account's doing.
// An ACL that cannot be read counts as one that lets others write.
bool isChangeableOnlyBy(int fd, const struct stat& info, const std::vector<uid_t>& accounts);
// The same, with the status read from `fd`; false when it cannot be.
bool isChangeableOnlyBy(int fd, const std::vector<uid_t>& accounts);

}  // namespace corvalynth
