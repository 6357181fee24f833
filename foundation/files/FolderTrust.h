#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <vector>

namespace corvalynth {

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
// A link is judged by its owner alone (nobody writes a link). An ACL that
// cannot be read counts as one that lets others write.
bool isChangeableOnlyBy(int fd, const struct stat& info, const std::vector<uid_t>& accounts);
// The same, with the status read from `fd`; false when it cannot be.
bool isChangeableOnlyBy(int fd, const std::vector<uid_t>& accounts);

}  // namespace corvalynth
