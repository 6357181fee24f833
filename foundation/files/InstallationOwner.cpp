#include "foundation/files/InstallationOwner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "foundation/files/Paths.h"

namespace corvalynth {

uid_t installationOwner() {
  const char* root = std::getenv("CORVALYNTH_ROOT");
  // A root process trusts no other account, in a sandbox either: a privileged
  // copy that an elevation launcher started with the account's environment
  // must not follow that account's links or folders as root's.
  if (!root || !*root || ::geteuid() == 0) return 0;
  // Looked up once for each sandbox root: the walks ask for every folder.
  static std::mutex lock;
  static std::string lookedUpRoot;
  static uid_t owner = 0;
  std::lock_guard guard(lock);
  if (lookedUpRoot != root) {
    struct stat info {};
    if (::stat(root, &info) != 0) return ::geteuid();  // asked again once it is made
    owner = info.st_uid;
    lookedUpRoot = root;
  }
  return owner;
}

bool isInstallationOwner(uid_t account) {
  return account == 0 || account == installationOwner();
}

bool runsAsInstallationOwner() {
  return isInstallationOwner(::geteuid());
}

std::string foreignSandboxProblem() {
  if (!runsInSandbox() || runsAsInstallationOwner()) return {};
  const std::string root = std::getenv("CORVALYNTH_ROOT");
  std::string owner = accountName(installationOwner());
  if (owner.empty()) owner = "#" + std::to_string(installationOwner());
  return "The sandbox root '" + root + "' (CORVALYNTH_ROOT) belongs to the account '" + owner +
         "': run the installer as that account, or give this account a sandbox root of its own.";
}

}  // namespace corvalynth
