#include "app/RunInstaller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "BuildInfo.h"
#include "app/UnattendedInstaller.h"
#include "app/Updater.h"
#include "desktop/gtk/GtkDesktopServices.h"
#include "desktop/gtk/GtkStartup.h"
#include "desktop/gtk/UIWindowGtk.h"
#include "desktop/window/MenuItem.h"
#include "foundation/files/DataFolderLock.h"
#include "foundation/files/DataFolderTidy.h"
#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/InstallationLockFile.h"
#include "foundation/files/InstallationOwner.h"
#include "foundation/files/Paths.h"
#include "foundation/files/Permissions.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/ErrorHandler.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/SystemError.h"
#include "foundation/loop/ApplicationLoop.h"
#include "foundation/process/OsHelpers.h"
#include "foundation/process/SingleInstanceLock.h"
#include "foundation/process/StartupInfo.h"
#include "foundation/tasks/TaskExecutor.h"
#include "privileged/CommandClient.h"
#include "privileged/CommandTask.h"
#include "privileged/NamedPipe.h"
#include "privileged/RootOwnedFolders.h"
#include "privileged/SharedPresetsMending.h"
#include "repository/OfflinePayload.h"
#include "screens/installer/InstallerEnvironment.h"
#include "screens/installer/InteractiveInstaller.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/AffiliateManager.h"
#include "server/OfflineDataLoader.h"
#include "server/OnlineDataLoader.h"
#include "server/ServerApi.h"
#include "services/Services.h"
#include "ui/core/ColorTable.h"
#include "ui/widgets/PopupHost.h"
#include "zip/InstalledRecord.h"

namespace corvalynth {

namespace {

const std::wstring kApology =
    std::wstring(L"Corvalynth Installer cannot continue, we are very sorry for the inconvenience.\n") +
    L"Please contact " + kSupportAddress + L" with the following information:\n\n";

// Calls shutdownServices once on leaving, when initServices succeeded.
class ServicesScope {
 public:
  void start() {
    initServices();
    started_ = true;
  }
  ~ServicesScope() {
    if (started_) shutdownServices();
  }

 private:
  bool started_ = false;
};

// The long-lived objects of one run. Members go in reverse order of
// declaration: the executor first, then the rest, the services, and last the
// single-instance lock and the error handler.
struct RunObjects {
  boost::shared_ptr<ErrorHandler> errorHandler;
  boost::shared_ptr<SingleInstanceLock> singleInstanceLock;
  ServicesScope services;
  // Before the services end, the start's tidying of the data folder has.
  struct TidyEnd {
    ~TidyEnd() { awaitDataFolderTidy(); }
  } tidyEnd;
  // An unattended run holds the data folder's lock to its end. It goes after
  // the command client, whose copy is then told to end, not to release.
  std::optional<DataFolderLock> dataFolderLock;
  boost::shared_ptr<NamedPipe> instanceChannel;
  boost::shared_ptr<CommandClient> commandClient;
  boost::shared_ptr<ServerApi> serverApi;
  boost::shared_ptr<DataLoader> dataLoader;
  boost::shared_ptr<StartupInfo> startupInfo;
  boost::shared_ptr<AffiliateManager> affiliateManager;
  boost::shared_ptr<TaskExecutor> executor;
};

void createDataFolder(CommandClient& client, const std::string& dataFolder) {
  auto task = CommandTask::createFolder(client, dataFolder);
  task->runUntilDone();
  if (!task->error().empty()) {
    throw std::runtime_error(wideToUtf8(L"Could not create Corvalynth folder\n" + task->error().toText()));
  }
}

// Brings the files of an older data folder over (older versions' per-user
// folder, earlier builds' machine-wide one), once: after a successful merge a
// marker stops later starts from bringing back files that were deleted from
// the data folder since. A folder in use under the old name (the account's
// own, on a home that ignores case) is none: its files, the session among
// them, stay the account's.
void mergeOldDataFolder(CommandClient& client, const std::string& oldFolder, const std::string& dataFolder) {
  const std::string marker = joinPath(oldFolder, ".migrated");
  if (!pathExists(oldFolder) || pathExists(marker) || isFolderInUse(oldFolder)) return;
  auto task = CommandTask::mergeFolders(client, oldFolder, dataFolder);
  task->runUntilDone();
  if (!task->error().empty()) {
    logWarning(L"Could not migrate old data folder\n" + task->error().toText());
    return;
  }
  boost::system::error_code error;
  writeFileReplacing(marker, "", kOwnerFileMode, error);
  if (error) logWarning(L"Could not mark old data folder as migrated: " + utf8ToWide(error.message()));
}

// The data folder's entries that every account shares and may change: the
// factory presets (in root's shared folder), and the log, which opens itself
// to every account when it is opened (Logging.h), as its own file only.
// Everything else there has one owner: root's code (the core, banks, support
// files), root's configuration, the installer's copy, the files that decide
// what code runs.
constexpr const char* kSharedDataEntries[] = {folders::kSharedPresets};

void relaxEntryOf(int folder, const std::string& folderPath, const std::string& name) {
  boost::system::error_code error;
  relaxPermissionsRecursive(folder, folderPath, name, error);
  if (error) {
    logWarning(L"Could not set permissions on '" + utf8ToWide(joinPath(folderPath, name)) + L"': " +
               utf8ToWide(error.message()));
  }
}

// Relaxes the entry `name` of the open folder `folder` when this process may
// change it (root's process, or the entry is this account's); another
// account's is left as it is. In root's shared folders ("presets", a
// plug-in's folder in it: `inSharedFolder`) each account relaxes its own
// entries and passes the others' by, as expected there (root's factory
// presets, another account's own presets); elsewhere another account's is
// logged. Links are never followed.
void relaxOwnEntry(int folder, const std::string& folderPath, const std::string& name, bool inSharedFolder) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode)) return;
  if (runsAsInstallationOwner() || info.st_uid == ::geteuid()) return relaxEntryOf(folder, folderPath, name);
  const std::string entry = joinPath(folderPath, name);
  if (!isSharedFolderInPlace(entry)) {
    if (!inSharedFolder) {
      logInfo(L"Leaving the permissions of '" + utf8ToWide(entry) + L"' as they are: it belongs to another account.");
    }
    return;
  }
  const FileDescriptor shared(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::vector<std::string> names;
  boost::system::error_code error;
  if (!shared || !listFolderAt(shared.get(), names, error)) return;
  for (const std::string& inner : names) relaxOwnEntry(shared.get(), entry, inner, true);
}

// Opens the shared entries of the data folder to every account, in this
// process: what this account may not change (another account's entry) is
// left as it is and logged, never handed to the privileged copy, so that a
// start asks for no password.
void relaxDataFolder(const std::string& dataFolder) {
  const FileDescriptor folder(::open(dataFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return;
  for (const char* name : kSharedDataEntries) {
    relaxOwnEntry(folder.get(), withoutClosingSlashes(dataFolder), name, false);
  }
}

// The windowed installer's windows are the desktop's (GTK, started with the
// first window); the program menu's "Quit" ends the event loop.
void useDesktopWindows() {
  const auto makeWindow = [] { return boost::make_shared<platform::UIWindowGtk>(); };
  ui::installerEnvironment().createWindow = makeWindow;
  ui::PopupHost::setWindowMaker(makeWindow);
  platform::installApplicationMenu(utf8ToWide(kProductName));
}

std::wstring quotedArguments(const std::vector<std::wstring>& arguments) {
  std::vector<std::wstring> quoted;
  for (const std::wstring& argument : arguments) quoted.push_back(L"\"" + argument + L"\"");
  return L"[" + join(quoted, L", ") + L"]";
}

// Where another account's installer is open ("the account "<name>""), when
// the machine's lock, tried again, is held by another account.
std::optional<std::wstring> anotherAccountsOpenInstaller(SingleInstanceLock& lock) {
  using Outcome = MachineInstanceLock::Outcome;
  switch (lock.lockMachine()) {
    case Outcome::taken:
    case Outcome::heldByThisAccount:
      return std::nullopt;
    case Outcome::unavailable:
      logWarning(utf8ToWide(lock.machine().failure()) + L": another account's open installer goes unnoticed.");
      return std::nullopt;
    case Outcome::heldByAnotherAccount:
      break;
  }
  const std::optional<uid_t> holder = lock.machine().holderAccount();
  const std::string name = holder ? accountName(*holder) : std::string();
  return name.empty() ? L"another account" : L"the account \"" + utf8ToWide(name) + L"\"";
}

// The account's first window start goes on only while no other account's
// installer is open; otherwise it tells the user where that one is (in a
// dialog, or on standard error when no window can be shown) and says true.
// An unattended run goes on whatever another account has open: the data
// folder's lock serialises their work.
bool anotherAccountsInstallerStopsThisStart(SingleInstanceLock& lock, bool quiet) {
  const std::optional<std::wstring> where = anotherAccountsOpenInstaller(lock);
  if (!where) return false;
  const std::wstring product = utf8ToWide(kProductName);
  if (quiet) {
    logInfo(product + L" is open in " + *where + L" as well: this unattended run goes on.");
    return false;
  }
  const std::wstring text =
      product + L" is open in " + *where + L" on this computer. Please close it there first, then start it again.";
  logWarning(text);
  platform::desktopServices().showMessageBox(product + L" is open in another account", text);
  return true;
}

// Takes the lock an unattended run holds to its end, waiting for another
// run. False when another run held it for too long: said in the log and on
// standard error.
bool holdUnattendedLock(std::optional<DataFolderLock>& lock) {
  try {
    lock.emplace();
  } catch (const std::system_error& e) {
    if (e.code().value() != ETIMEDOUT) throw;
    // Another run (root's, or an approved account's) holds the lock for too long.
    logWarning(utf8ToWide(e.what()));
    std::fprintf(stderr, "%s\n", e.what());
    return false;
  }
  return true;
}

// In a sandbox only (tests), "CORVALYNTH_LOCK_WAIT_MS" sets how long a run
// waits for another holder of this account's single-instance lock to let its
// waiters go.
void applyLockWaitSetting() {
  if (!runsInSandbox()) return;
  if (const std::optional<std::chrono::milliseconds> setting = DataFolderLock::waitSetting()) {
    ProcessMutex::waitLimit = *setting;
  }
}

int runSteps(const std::vector<std::wstring>& arguments, bool quiet) {
  if (const std::string problem = foreignSandboxProblem(); !problem.empty()) {
    // Standard error in a quiet run.
    platform::desktopServices().showMessageBox(L"This sandbox belongs to another account", utf8ToWide(problem));
    return 1;
  }
  applyLockWaitSetting();
  RunObjects run;
  run.errorHandler = boost::make_shared<ErrorHandler>();
  run.singleInstanceLock = boost::make_shared<SingleInstanceLock>();
  if (run.singleInstanceLock->lock()) run.singleInstanceLock->releaseWaiters();
  const ProcessMutex& accountLock = run.singleInstanceLock->account();
  // A lock file nobody can open (a folder at its name) is not another
  // instance: no run could ever be the first one, so say why.
  if (!accountLock.openFailure().empty()) throw std::runtime_error(accountLock.openFailure());
  if (accountLock.waitTimedOut()) {
    // Another process of this account holds the lock and never lets its waiters go.
    const char* reason = "Another installer holds the single-instance lock and did not let go of it in time";
    logWarning(utf8ToWide(reason));
    std::fprintf(stderr, "%s\n", reason);
    return 1;
  }

  const bool offline = hasOfflinePayload() || hasArgument(arguments, L"--offlineMode");
  run.services.start();
  run.instanceChannel = boost::make_shared<NamedPipe>();
  run.commandClient = boost::make_shared<CommandClient>();
  // The plug-in folders an unattended run is given are not in the
  // configuration file: the privileged copy is told them.
  if (quiet) {
    for (const wchar_t* option : kFolderOptions) {
      run.commandClient->addFolder(wideToUtf8(argumentValue(arguments, option)));
    }
  }

  // An ordinary account's privileged copy keeps the machine's lock, once it
  // has taken it for a command, until this process's work is done.
  DataFolderLock::setReleaseAction([client = boost::weak_ptr<CommandClient>(run.commandClient)] {
    if (const auto running = client.lock()) running->releaseMachineLock();
  });
  // An ordinary account's lock lies in its own folder: its unattended run
  // takes it before its copy may make the data folder, and so keeps the
  // copy's hold on the machine's lock from its first command on. Root's lies
  // in the data folder and is taken below.
  if (quiet && !takesMachineLockItself(::geteuid()) && !holdUnattendedLock(run.dataFolderLock)) return 1;

  const std::string dataFolder = paths().dataFolder;
  createDataFolder(*run.commandClient, dataFolder);
  // The machine's lock is tried again now that the data folder, which holds
  // its file, is there.
  if (run.singleInstanceLock->isLocked() && anotherAccountsInstallerStopsThisStart(*run.singleInstanceLock, quiet)) {
    return 1;
  }
  if (quiet && !run.dataFolderLock && !holdUnattendedLock(run.dataFolderLock)) return 1;
  // A link another account planted at a folder's name would stop every run.
  // The presets' folder is looked into with the relaxing, further down.
  removeForeignLinks(dataFolder, {folders::kSharedPresets});
  for (const char* folder : {"", "dependencies"}) removeStaleTemporaryFiles(joinPath(dataFolder, folder));
  removeStaleTemporaryFiles(downloadCacheFolder());
  removeStaleTemporaryFiles(paths().userCacheFolder);
  removeStaleTemporaryFiles(InstalledRecord::folder());
  mergeOldDataFolder(*run.commandClient, oldDataFolderPath(), dataFolder);
  mergeOldDataFolder(*run.commandClient, previousDataFolderPath(), dataFolder);
  // The shared entries are tidied beside the rest of the start; the plug-in
  // tasks and their work ahead wait for it.
  startDataFolderTidy([dataFolder] {
    // A root run makes "presets" root's shared folder here; an ordinary
    // account's install has the privileged copy do so when it needs it.
    const std::string presets = sharedPresetsFolder(paths());
    boost::system::error_code error;
    claimRootOwnedFolderOf(presets, error);
    if (error) logWarning(L"Could not make '" + utf8ToWide(presets) + L"' root's: " + systemErrorText(error));
    removeForeignLinks(presets);
    relaxDataFolder(dataFolder);
    mendSharedPresets();
  });

  run.serverApi = boost::make_shared<ServerApi>();
  if (offline) {
    run.dataLoader = createOfflineDataLoader();
  } else {
    run.dataLoader = createOnlineDataLoader();
  }
  run.startupInfo = boost::make_shared<StartupInfo>();
  run.startupInfo->arguments = arguments;
  run.startupInfo->firstInstance = run.singleInstanceLock->isLocked();
  run.affiliateManager = boost::make_shared<AffiliateManager>();

  logInfo(run.startupInfo->firstInstance ? L"First instance" : L"Another instance is already running");
  logInfoText("Command line: ", quotedArguments(run.startupInfo->arguments));
  const bool skipUpdate = hasArgument(arguments, L"--skipUpdate");
  run.affiliateManager->detect(arguments);

  // The windows of an interactive run, from the self-update's progress
  // window on, are the desktop's.
  if (!quiet) {
    setActivationPolicy(true);
    useDesktopWindows();
  }
  if (!skipUpdate && run.startupInfo->firstInstance &&
      !runUpdater(quiet, run.errorHandler, run.startupInfo, run.singleInstanceLock, run.commandClient)) {
    return 2;
  }

  if (quiet) {
    run.executor = boost::make_shared<ImmediateTaskExecutor>();
    UnattendedInstaller installer(run.errorHandler, run.executor, run.serverApi, run.affiliateManager,
                                  run.startupInfo, run.commandClient, run.dataLoader);
    return installer.run();
  }

  auto background = boost::make_shared<BackgroundTaskExecutor>(run.errorHandler);
  background->queue()->setAbortOnFailure(true);
  run.executor = background;
  runInteractiveInstaller({.errorHandler = run.errorHandler,
                           .serverApi = run.serverApi,
                           .executor = run.executor,
                           .startupInfo = run.startupInfo,
                           .affiliateManager = run.affiliateManager,
                           .instancePipe = run.instanceChannel,
                           .commandClient = run.commandClient,
                           .dataLoader = run.dataLoader});
  return 0;
}

}  // namespace

int runInstaller(const std::vector<std::wstring>& arguments) {
  // The colour table keeps its built-in colours: "colors.conf" is never read.
  ui::setColorsFileEnabled(false);
  // In a quiet run no window is ever shown: the fatal-error message then goes
  // to standard error instead of waiting for a button nobody can press.
  const bool quiet = hasArgument(arguments, L"--quiet");
  platform::prepareGtkEnvironment();
  platform::installDesktopServices(std::make_shared<platform::GtkDesktopServices>(quiet));
  try {
    return runSteps(arguments, quiet);
  } catch (const std::exception& e) {
    logWarning(L"Fatal error: std::exception: '" + utf8ToWide(e.what()) + L"'");
    platform::desktopServices().showMessageBox(L"Fatal error", kApology + utf8ToWide(e.what()));
  } catch (...) {
    logWarning(L"Fatal Unknown Error.");
    platform::desktopServices().showMessageBox(L"Fatal error", kApology + L"Unknown error.");
  }
  return -1;
}

}  // namespace corvalynth
