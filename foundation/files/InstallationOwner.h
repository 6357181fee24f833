#pragma once

#include <sys/types.h>

#include <string>

namespace corvalynth {

// The account that stands for root in the installation's folders: root on
// the real folders; in a sandbox root (CORVALYNTH_ROOT) the account that owns
// the sandbox's folder (the running account's while that folder is still to
// be made). What root owns in the real layout, that account owns in its
// sandbox: nothing there needs administrator rights. Only for that
// account's own processes: in root's processes root is the owner everywhere.
uid_t installationOwner();

// Whether `account` is root or the account that stands for it.
bool isInstallationOwner(uid_t account);

// Whether this process acts as the installation's owner: a root process, or
// the sandbox owner's own. Any other account works through the privileged
// copy where the owner's entries are concerned.
bool runsAsInstallationOwner();

// Why this run may not work in its sandbox root: another ordinary account
// owns it, and this one would be a stranger there. Empty on the real folders,
// for the sandbox's owner and for root.
std::string foreignSandboxProblem();

}  // namespace corvalynth
