#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_raw.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/files/FileDescriptor.h"
#include "foundation/loop/Timer.h"
#include "sdk/src/common/util/Version.h"

namespace corvalynth {

namespace platform {
class UIWindow;
}
namespace ui {
class UI;
}

class CommandClient;
class DownloadTask;
class ErrorHandler;
class SingleInstanceLock;
class Task;
class TaskQueue;
class UpdaterProgress;
struct StartupInfo;

// Makes the installer run from its own copy in the data folder and keeps
// that copy current from the server's installer package (or deploys the
// offline payload instead). Runs the application loop until its decision;
// true when start-up goes on in this process, false when the run must end
// (the copy was started, or would have been in a quiet run).
//
// The copy is root's, as everything in the data folder that every account
// runs: an ordinary account's run makes and replaces it through the
// privileged copy (`commandClient`), which asks for the password. A copy
// that is not root's is replaced as if there were none. The package is
// downloaded into the account's own cache folder. Since any account's
// privileged copy can put a bundle of root's there, a run starts the copy
// only when it holds what that package holds, or what the running bundle
// holds; a copy it cannot vouch for is replaced from the package, or, with
// none, left unstarted while start-up goes on in this process.
bool runUpdater(bool quiet, const boost::shared_ptr<ErrorHandler>& errorHandler,
                const boost::shared_ptr<StartupInfo>& startupInfo,
                const boost::shared_ptr<SingleInstanceLock>& instanceLock,
                const boost::shared_ptr<CommandClient>& commandClient);

// The self-update of one run: queues the payload deployment and the package
// download on `taskQueue`, and decides once they are through. An interactive
// run shows a small progress window when the check takes longer than a
// second (made by the installer environment's window maker); the decision
// closes it. Main thread.
class Updater : public boost::enable_shared_from_raw {
 public:
  Updater(bool quiet, boost::shared_ptr<ErrorHandler> errorHandler, boost::shared_ptr<TaskQueue> taskQueue,
          boost::shared_ptr<StartupInfo> startupInfo, boost::shared_ptr<SingleInstanceLock> instanceLock,
          boost::shared_ptr<CommandClient> commandClient);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // The decision, once the check is through; ends the application loop.
  void onCheckFinished();
  bool continueStartup() const { return continueStartup_; }

  // How long a check may take before the progress window shows.
  static constexpr std::int32_t kWindowDelayMs = 1000;

 private:
  void onPayloadDeployed(Task& task);
  void createWindow();
  void onCloseRequested();
  void closeWindow();
  void decide();
  // The version of the package this run fetched into the account's cache
  // (or found unchanged there); 0 when there is none to use.
  PackedVersion fetchedPackageVersion() const;
  // Whether this run may start the copy at `copy`: a folder of root's that
  // holds what this account's package holds (with `webVersion`, not 0), or
  // what the running bundle holds.
  bool mayStart(const std::string& copy, PackedVersion webVersion) const;
  // Installs a newer package as the copy; true when it was swapped in.
  bool updateFromPackage(PackedVersion webVersion, PackedVersion thisVersion, PackedVersion existingVersion,
                         const std::string& existingCopy);
  // Installs the running bundle as the copy; true when it was swapped in.
  bool copyThisBundle(const std::string& existingCopy);
  // The copy's executable, opened before the copy is checked: a start runs
  // this very file, never what the path holds after the check.
  struct CopyProgram {
    std::string path;
    FileDescriptor file;
  };
  static CopyProgram openCopyProgram(const std::string& copy);
  // Whether `program` still stands at its path in `copy` and is what the
  // check of the copy vouched for: the file this account's record of the copy
  // holds, or the running program's bytes.
  bool startsAsChecked(const CopyProgram& program, const std::string& copy) const;
  // Logs why start-up goes on without starting the copy: what stands there,
  // and when this run could not put a copy there for lack of administrator
  // rights, that too.
  void goOnWithoutTheCopy(const std::string& copy);
  void relaunch(const CopyProgram& program);

  bool quiet_;
  boost::shared_ptr<ErrorHandler> errorHandler_;
  boost::shared_ptr<TaskQueue> taskQueue_;
  boost::shared_ptr<StartupInfo> startupInfo_;
  boost::shared_ptr<SingleInstanceLock> instanceLock_;
  boost::shared_ptr<CommandClient> commandClient_;
  boost::shared_ptr<ui::UI> ui_;
  boost::shared_ptr<platform::UIWindow> window_;
  boost::shared_ptr<UpdaterProgress> progress_;
  boost::shared_ptr<DownloadTask> downloadTask_;
  bool hasOfflinePayload_ = false;
  bool continueStartup_ = false;
  bool decided_ = false;
  bool triedToReplaceCopy_ = false;
  Timer windowTimer_;
  std::string oldInstallerPath_;
  std::string packageFile_;
};

// "CFBundleShortVersionString" of the first entry named "Info.plist" (any
// folder, any letter case) of an installer package; 0 when the archive cannot
// be read or holds no readable property list.
PackedVersion installerPackageVersion(const std::string& zipPath);

// Whether the installer package may be fetched from this URL: https, or plain
// http from this machine's loopback address (a test server).
bool isTrustedPackageUrl(const std::wstring& url);

namespace detail {
// Puts a new installer copy in place, with the file commands of root
// (`client`: an ordinary account's go to the privileged copy): `fill`
// writes the bundle into the staging folder ".installer-staging" beside
// `target` (throwing on failure), which must then carry `expectedVersion` in
// its Info.plist and a runnable executable. Only then does it take
// `target`'s place: when `existingCopy` is `target`, a root process
// exchanges the two in one step (a copy stands at `target` at every instant)
// and the old one goes to `oldPath`; else the new bundle is renamed to the
// free `target` and `existingCopy` then moved to `oldPath`. What is at
// `oldPath` is removed first (another account's folder goes aside
// unentered). On any failure the working copy stays as it was, nothing
// half-made is left, and false is returned (the cause logged as a warning).
//
// An ordinary account's run, or a file system that cannot exchange two
// names, moves the old copy aside before the new one is moved in; a run
// killed in between leaves no copy, which the next start puts back
// (restoreInstallerCopy).
bool installBundle(CommandClient& client, const std::string& target, const std::string& existingCopy,
                   const std::string& oldPath, PackedVersion expectedVersion,
                   const std::function<void(const std::string& staging)>& fill);

// When neither `copy` nor `legacyCopy` exists, moves the old copy that an
// interrupted update left at `oldPath` back to `copy` (through `client`, as
// installBundle): only a folder of root's that no other account may change,
// with a version and a runnable executable. True when one was put back.
bool restoreInstallerCopy(CommandClient& client, const std::string& copy, const std::string& legacyCopy,
                          const std::string& oldPath);

// Exchanges two existing entries atomically (renameat2 with
// RENAME_EXCHANGE): 0, or -1 with errno, EINVAL or ENOSYS where the file
// system or the kernel cannot. Tests put a stand-in here.
extern int (*exchangeEntries)(const char* first, const char* second);
// Called by installBundle after each of its renames and moves; tests stop
// the process there. Empty by default.
extern std::function<void()> afterRename;
}  // namespace detail

}  // namespace corvalynth
