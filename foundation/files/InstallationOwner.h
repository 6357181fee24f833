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

// Why this process may not work in its sandbox root, which is a seam for an
// account's own runs: another ordinary account owns it, and this one would
// be a stranger there ("The sandbox root '…' (CORVALYNTH_ROOT) belongs to the
// account '…': run the installer as that account, or give this account a
// sandbox root of its own."). A root process is a stranger wherever root
// alone cannot change the sandbox root and every folder on its way, judged
// as root's walks judge them (entryNotRootsAloneOnTheWay, FolderWalk.h):
// the same refusal, naming the owner of the folder refused, or where that is
// root's, "… is not root's alone: another account may change '<folder>' on
// its way. Give this account a sandbox root of its own.". Empty on the real
// folders and for the sandbox's owner.
std::string foreignSandboxProblem();

// Why a process of root's that serves the account `served` (the privileged
// copy an elevation launcher started for it) may not start: a sandbox root
// set in its environment, which is that account's ("Refusing to serve the
// account '…' with the sandbox root '…' (CORVALYNTH_ROOT) of its environment:
// …"). A launcher that keeps the caller's environment passes it on; such a
// process honours none. Empty without a sandbox root.
std::string servedAccountsSandboxProblem(uid_t served);

}  // namespace corvalynth
