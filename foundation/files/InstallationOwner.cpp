#include "foundation/files/InstallationOwner.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/files/FolderWalk.h"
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

std::string sandboxRootSetting() {
  const char* root = std::getenv("CORVALYNTH_ROOT");
  return root ? root : "";
}

// An account's login name, or "#<number>" where it has none.
std::string nameOf(uid_t account) {
  const std::string name = accountName(account);
  return name.empty() ? "#" + std::to_string(account) : name;
}

// The stranger's refusal: the sandbox root belongs to `owner`.
std::string belongsToAccount(const std::string& root, uid_t owner) {
  return "The sandbox root '" + root + "' (CORVALYNTH_ROOT) belongs to the account '" + nameOf(owner) +
         "': run the installer as that account, or give this account a sandbox root of its own.";
}

// Root's processes honour a sandbox root only where root alone can change it
// and every folder on its way, as root's walks judge them (a relative one
// from the current folder; a missing folder root would make).
std::string rootsSandboxProblem(const std::string& root) {
  boost::filesystem::path absolute(root);
  boost::system::error_code error;
  if (absolute.is_relative()) absolute = boost::filesystem::current_path(error) / absolute;
  const std::optional<std::string> entry = entryNotRootsAloneOnTheWay(absolute.string());
  if (!entry) return {};
  struct stat info {};
  if (::lstat(entry->c_str(), &info) == 0 && info.st_uid != 0) return belongsToAccount(root, info.st_uid);
  return "The sandbox root '" + root + "' (CORVALYNTH_ROOT) is not root's alone: another account may change '" +
         *entry + "' on its way. Give this account a sandbox root of its own.";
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
  if (!runsInSandbox()) return {};
  const std::string root = sandboxRootSetting();
  if (effectiveAccount() == 0) return rootsSandboxProblem(root);
  if (runsAsInstallationOwner()) return {};
  return belongsToAccount(root, installationOwner());
}

std::string servedAccountsSandboxProblem(uid_t served) {
  if (!runsInSandbox()) return {};
  return "Refusing to serve the account '" + nameOf(served) + "' with the sandbox root '" + sandboxRootSetting() +
         "' (CORVALYNTH_ROOT) of its environment: a sandbox root is for an account's own runs, which need no "
         "administrator rights there.";
}

}  // namespace corvalynth
