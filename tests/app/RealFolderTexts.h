#pragma once

#include <string>

namespace corvalynth::test {

// What the program says, as the real-folder tests look for it.

// The privileged copy refuses a path outside the installation folders.
inline std::string outsideChange(const std::string& path) {
  return "Cannot change '" + path + "': it lies outside the installation folders. Please check installation folders.";
}

// The privileged copy refuses a path where what stands there, or the folder
// it would be made in, is not the account's own.
inline std::string belongsToAnother(const std::string& path) {
  return "Cannot change '" + path + "': it belongs to another account.";
}

// The privileged copy refuses a configuration, put at `target`, that names
// `folder`: none of the plug-in folders every account shares.
inline std::string configurationRefusal(const std::string& target, const std::string& folder) {
  return "Cannot change '" + target + "': the configuration would name the plug-in folder '" + folder +
         "', which is none of the plug-in folders every account shares. Please check installation folders.";
}

// A window start of another account is told that the installer is open in
// `account`.
inline std::string openInAccount(const std::string& account) {
  return "Corvalynth Installer is open in the account \"" + account +
         "\" on this computer. Please close it there first, then start it again.";
}

}  // namespace corvalynth::test
