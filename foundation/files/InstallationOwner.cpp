#include "foundation/files/InstallationOwner.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "foundation/files/Paths.h"

namespace corvalynth {

namespace {

constexpr uid_t kUnknownAccount = static_cast<uid_t>(-1);
std::atomic<uid_t> knownEffectiveAccount{kUnknownAccount};

// The effective account of this process. The program never changes it (it
// acts as another account through setfsuid alone), and the walks ask for it
// at every folder they judge: it is asked once. A process forked from this
// one asks again, since it may change its own.
uid_t effectiveAccount() {
  static const bool forgottenInChildren =
      ::pthread_atfork(nullptr, nullptr, [] { knownEffectiveAccount = kUnknownAccount; }) == 0;
  if (!forgottenInChildren) return ::geteuid();
  uid_t account = knownEffectiveAccount.load();
  if (account == kUnknownAccount) knownEffectiveAccount = account = ::geteuid();
  return account;
}

}  // namespace

uid_t installationOwner() {
  const char* root = std::getenv("CORVALYNTH_ROOT");
  // A root process trusts no other account, in a sandbox either: a privileged
  // copy that an elevation launcher started with the account's environment
  // must not follow that account's links or folders as root's.
  if (!root || !*root || effectiveAccount() == 0) return 0;
  // Looked up once for each sandbox root: the walks ask for every folder.
  static std::mutex lock;
  static std::string lookedUpRoot;
  static uid_t owner = 0;
  std::lock_guard guard(lock);
  if (lookedUpRoot != root) {
    struct stat info {};
    if (::stat(root, &info) != 0) return effectiveAccount();  // asked again once it is made
    owner = info.st_uid;
    lookedUpRoot = root;
  }
  return owner;
}

bool isInstallationOwner(uid_t account) {
  return account == 0 || account == installationOwner();
}

bool runsAsInstallationOwner() {
  return isInstallationOwner(effectiveAccount());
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
