#pragma once

#include <string>

namespace corvalynth {

// The folder of this account's own locks and instance channel: its per-user
// data folder ("<user data home>/corvalynth/", ending in "/"), where its
// session lies. Not $XDG_RUNTIME_DIR: a start from the desktop has one, a
// start from cron, su or ssh often has none, and every process of the account
// has to meet at the same lock and channel. In the sandbox it lies below the
// sandbox's home.
std::string accountFolder();

// Makes the account's folder when it is missing (0700) and makes sure that
// only this account may change it: an existing folder of its own loses the
// write bits of group and others. Empty on success, else why the folder
// cannot serve (another account's, not a folder, the system's reason).
std::string prepareAccountFolder();

}  // namespace corvalynth
