#include "app/Updater.h"

#include <elf.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>
#include <cctype>
#include <stdexcept>
#include <vector>

#include "app/BundleComparison.h"
#include "app/UpdaterProgress.h"
#include "foundation/files/BundleInfo.h"
#include "foundation/files/DurableWrites.h"
#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/InstallationOwner.h"
#include "foundation/files/Paths.h"
#include "foundation/files/RemoveTree.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/ErrorHandler.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/SystemError.h"
#include "foundation/loop/ApplicationLoop.h"
#include "foundation/process/OsHelpers.h"
#include "foundation/process/Process.h"
#include "foundation/process/SingleInstanceLock.h"
#include "foundation/process/StartupInfo.h"
#include "foundation/tasks/TaskQueue.h"
#include "platform/UIWindow.h"
#include "privileged/CommandTask.h"
#include "repository/OfflinePayload.h"
#include "screens/installer/InstallerEnvironment.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/DownloadTask.h"
#include "ui/core/StyleKeys.h"
#include "ui/core/TextStylePresets.h"
#include "ui/core/UI.h"
#include "zip/InstalledCopyCheck.h"
#include "zip/InstalledRecord.h"
#include "zip/ZipExtraction.h"

namespace corvalynth {

namespace {

namespace fs = boost::filesystem;

constexpr char kPackageUrlPath[] = "files/Corvalynth%20Installer.zip";
// Where a new copy is put together beside the copy; earlier builds added a
// random ending.
constexpr char kStagingName[] = ".installer-staging";
// What earlier builds downloaded the package to in the data folder (with
// its ".meta" and ".part").
constexpr char kEarlierPackageName[] = "installer.update";
// This account's copy of the running bundle, in its cache folder, for the
// privileged copy to read.
constexpr char kDraftCopyName[] = "installer-copy";
// Far above any real Info.plist; a larger entry is not read.
constexpr zip_uint64_t kMaxInfoPlistSize = 1024 * 1024;

void logVersion(const wchar_t* prefix, PackedVersion version) {
  logInfo(prefix + std::to_wstring(static_cast<std::int32_t>(version)));
}

// The system's text for the error of the last failed call (errno).
std::wstring lastSystemMessage() {
  return systemErrorText(errno);
}

// The version of an open archive's first "Info.plist" entry.
PackedVersion packageVersion(zip_t* archive) {
  const zip_int64_t index = zip_name_locate(archive, "Info.plist", ZIP_FL_NODIR | ZIP_FL_NOCASE);
  std::string bytes;
  if (index < 0 || !readZipEntry(archive, static_cast<zip_uint64_t>(index), kMaxInfoPlistSize, bytes)) return 0;
  return parseBundleInfo(utf8ToWide(bytes)).version;
}

// The first bytes of an ELF header: its identification, type and machine.
constexpr std::size_t kElfHeadBytes = 20;

std::string fileHead(int fd) {
  return fd >= 0 ? readUpTo(fd, kElfHeadBytes) : std::string();
}

// Why the executable at `path` cannot run on this machine, or empty when it
// can: a program must be an ELF file of this program's class, byte order and
// machine; a script ("#!") names its own interpreter.
std::wstring executableFormatProblem(const std::string& path) {
  boost::system::error_code error;
  const FileDescriptor file(openRegularFile(path, O_RDONLY, error));
  const std::string head = fileHead(file.get());
  if (head.rfind("#!", 0) == 0) return {};
  static const std::string own = fileHead(FileDescriptor(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC)).get());
  if (head.size() < kElfHeadBytes || head.compare(0, SELFMAG, ELFMAG) != 0) {
    return L"its executable is neither a program nor a script";
  }
  const auto machineOf = [](const std::string& bytes) { return bytes.substr(offsetof(Elf64_Ehdr, e_machine), 2); };
  if (own.size() < kElfHeadBytes || head[EI_CLASS] != own[EI_CLASS] || head[EI_DATA] != own[EI_DATA] ||
      machineOf(head) != machineOf(own)) {
    return L"its executable is built for another kind of machine";
  }
  return {};
}

// Why a staged bundle may not be used, or empty when it may.
std::wstring stagedBundleProblem(const std::string& bundle, PackedVersion expectedVersion) {
  const PackedVersion version = readBundleInfo(bundle).version;
  if (version == 0) return L"its Info.plist names no version";
  if (version != expectedVersion) {
    return L"its Info.plist says " + formatVersion(version) + L" instead of " + formatVersion(expectedVersion);
  }
  const std::string executable = resolveBundleExecutable(bundle);
  struct stat info {};
  if (executable.empty() || executable == bundle || ::lstat(executable.c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) {
    return L"it holds no runnable executable";
  }
  return executableFormatProblem(executable);
}

// The names that earlier runs left in the data folder: the former copy
// ("installer.old", and "installer.old.<random>" that earlier builds moved
// aside), staging folders, and the package files that earlier builds
// downloaded there.
bool isLeftOver(const std::string& name, const std::string& oldName) {
  return name == oldName || name.rfind(oldName + ".", 0) == 0 || name.rfind(kStagingName, 0) == 0 ||
         name.rfind(kEarlierPackageName, 0) == 0;
}

// Removes what earlier runs left in the data folder, where this process may:
// root anything (another account's folder goes aside unentered, see
// removeTree), an ordinary account only its own. Root's stay for the next
// update, so that a start with nothing to change asks for no password.
void removeLeftOvers(const std::string& oldPath) {
  const fs::path old(oldPath);
  const FileDescriptor folder(::open(old.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::string> names;
  boost::system::error_code listError;
  if (!folder || !listFolderAt(folder.get(), names, listError)) return;
  for (const std::string& name : names) {
    struct stat info {};
    boost::system::error_code error;
    if (!isLeftOver(name, old.filename().string()) ||
        ::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        (!runsAsInstallationOwner() && info.st_uid != ::geteuid())) {
      continue;
    }
    if (name == old.filename().string()) logInfo(L"Found old installer, removing...");
    removeTree(folder.get(), name, error);
    if (error) logWarning(L"Could not remove " + utf8ToWide(name) + L": " + systemErrorText(error));
  }
}

// Runs a file command on the installer's copy, its staging folder or the
// old copy, which are root's: an ordinary account's run hands it to the
// privileged copy. The failure's text, or empty when it worked.
std::wstring runAsAdministrator(const boost::shared_ptr<CommandTask>& command) {
  command->requireAdministrator();
  command->runUntilDone();
  return command->state() == TaskState::done ? std::wstring() : command->error().toText();
}

// Logs a command's failure; true when it worked.
bool succeeded(const std::wstring& failure) {
  if (!failure.empty()) logWarning(failure);
  return failure.empty();
}

void throwOnFailure(const std::wstring& failure) {
  if (!failure.empty()) throw std::runtime_error(wideToUtf8(failure));
}

bool movePath(CommandClient& client, const std::string& from, const std::string& to) {
  return succeeded(runAsAdministrator(CommandTask::movePath(client, from, to)));
}

bool deletePath(CommandClient& client, const std::string& path) {
  return succeeded(runAsAdministrator(CommandTask::deletePath(client, path)));
}

// Tells the test hook that a rename of the swap is done.
void renamed() {
  if (detail::afterRename) detail::afterRename();
}

// Moves the bundle at `from` to the old installer's place, after what was
// there (another account's folder goes aside unentered); false, with the
// reason in the log, when it cannot.
bool moveToOldPlace(CommandClient& client, const std::string& from, const std::string& oldPath) {
  return deletePath(client, oldPath) && movePath(client, from, oldPath);
}

// Exchanges two names in one step where this process may do so itself
// (root); the privileged copy has no such command, so an ordinary account's
// run gets ENOSYS. 0, or -1 with errno.
int exchangeNames(const std::string& first, const std::string& second) {
  if (!runsAsInstallationOwner()) {
    errno = ENOSYS;
    return -1;
  }
  return detail::exchangeEntries(first.c_str(), second.c_str());
}

// The new bundle takes the place of the working copy at `target` in one
// step; the staging name then holds the old copy, which goes to the old
// installer's place or is removed with the staging folder.
bool exchangeCopy(CommandClient& client, const std::string& staging, const std::string& target,
                  const std::string& oldPath) {
  if (exchangeNames(staging, target) == 0) {
    renamed();
    if (!moveToOldPlace(client, staging, oldPath)) logWarning(L"The old installer is removed instead of kept");
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    logWarning(lastSystemMessage());
    return false;
  }
  // Without an exchange, between the two moves no copy stands at `target`,
  // and a run killed there leaves the old one for the next start to put back
  // (restoreInstallerCopy).
  if (!moveToOldPlace(client, target, oldPath)) return false;
  renamed();
  if (movePath(client, staging, target)) {
    renamed();
    return true;
  }
  if (!movePath(client, oldPath, target)) logWarning(L"Could not put the old installer back");
  return false;
}

// No copy stands at `target` (the existing one, if any, has the older
// spelling): the new bundle takes the free name, and only then does the
// existing copy go aside; failing that, it stays where it is.
bool addCopy(CommandClient& client, const std::string& staging, const std::string& target,
             const std::string& existingCopy, const std::string& oldPath) {
  if (!movePath(client, staging, target)) return false;
  renamed();
  struct stat info {};
  if (::lstat(existingCopy.c_str(), &info) != 0) {
    logWarning(lastSystemMessage());  // there is none yet
  } else if (moveToOldPlace(client, existingCopy, oldPath)) {
    renamed();
  }
  return true;
}

// Why the bundle at `path` may not be the copy that every account starts, or
// empty when it may: it must be a folder (not a link) of root's that no other
// account may write to.
std::wstring copyOwnerProblem(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return lastSystemMessage();
  if (!S_ISDIR(info.st_mode)) return L"it is no folder";
  if (!isInstallationOwner(info.st_uid) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return L"it is not the administrator's, or others may change it";
  }
  return {};
}

// Why a kept old copy may not become the installer's copy again, or empty
// when it may: it must be root's (copyOwnerProblem), with a version and a
// runnable executable.
std::wstring keptCopyProblem(const std::string& bundle) {
  if (std::wstring problem = copyOwnerProblem(bundle); !problem.empty()) return problem;
  return stagedBundleProblem(bundle, readBundleInfo(bundle).version);
}

// Takes the write permission of group and others from `path` (not a link).
void closeToOthers(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) throw boost::system::system_error(lastSystemError());
  if (S_ISLNK(info.st_mode) || (info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return;
  if (::chmod(path.c_str(), info.st_mode & 07777 & ~(S_IWGRP | S_IWOTH)) != 0) {
    throw boost::system::system_error(lastSystemError());
  }
}

// A copy of the bundle at `source` in this account's own folder `draft`,
// which the privileged copy may read, with nothing in it that group or
// others may change. Throws on failure.
void makeDraftCopy(const std::string& source, const std::string& draft) {
  boost::system::error_code error;
  removeTree(draft, error);
  if (!error) fs::create_directories(fs::path(draft).parent_path(), error);
  if (!error) corvalynth::copyPath(source, draft, error, false);
  if (error) throw boost::system::system_error(error);
  closeToOthers(draft);
  for (fs::recursive_directory_iterator it(draft), end; it != end; ++it) closeToOthers(it->path().string());
}

int exchangeWithRenameat2(const char* first, const char* second) {
  return ::renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE);
}

}  // namespace

PackedVersion installerPackageVersion(const std::string& zipPath) {
  boost::system::error_code error;
  const FileDescriptor package(openRegularFile(zipPath, O_RDONLY, error, 0, true));
  const ZipArchive archive = openZipArchive(package.get());
  return archive ? packageVersion(archive.get()) : 0;
}

bool isTrustedPackageUrl(const std::wstring& url) {
  std::string text = wideToUtf8(url);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  if (text.rfind("https://", 0) == 0) return true;
  if (text.rfind("http://", 0) != 0) return false;
  std::string authority = text.substr(7, text.find_first_of("/?#", 7) - 7);
  if (authority.find('@') != std::string::npos) return false;
  std::string host = authority;
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

namespace detail {

int (*exchangeEntries)(const char* first, const char* second) = exchangeWithRenameat2;
std::function<void()> afterRename;

bool installBundle(CommandClient& client, const std::string& target, const std::string& existingCopy,
                   const std::string& oldPath, PackedVersion expectedVersion,
                   const std::function<void(const std::string& staging)>& fill) {
  const std::string staging = (fs::path(target).parent_path() / kStagingName).string();
  auto discard = [&] {
    if (!isMissing(staging)) deletePath(client, staging);
  };
  // Whatever an interrupted update left there goes first.
  if (!deletePath(client, staging)) return false;
  try {
    fill(staging);
  } catch (const boost::system::system_error& e) {
    logWarning(systemErrorText(e.code()));
    discard();
    return false;
  } catch (const std::exception& e) {
    logWarning(utf8ToWide(e.what()));
    discard();
    return false;
  }
  if (const std::wstring problem = stagedBundleProblem(staging, expectedVersion); !problem.empty()) {
    logWarning(L"The new installer was not used: " + problem);
    discard();
    return false;
  }

  // The new copy is on the disk before the swap makes it current, and the
  // swap is on the disk before the program starts the new copy.
  if (const int failure = durable::flushFileSystemOf(staging)) {
    logWarning(L"The new installer was not used: it could not be written to the disk: " +
               systemErrorText(systemError(failure)));
    discard();
    return false;
  }
  logInfo(L"Moving old version aside...");
  const bool swapped = existingCopy == target ? exchangeCopy(client, staging, target, oldPath)
                                              : addCopy(client, staging, target, existingCopy, oldPath);
  discard();
  if (swapped) {
    if (const int failure = durable::flushFolder(fs::path(target).parent_path().string())) {
      logWarning(L"Could not write the installer's folder to the disk: " + systemErrorText(systemError(failure)));
    }
  }
  return swapped;
}

bool restoreInstallerCopy(CommandClient& client, const std::string& copy, const std::string& legacyCopy,
                          const std::string& oldPath) {
  if (pathExists(copy) || pathExists(legacyCopy) || !keptCopyProblem(oldPath).empty()) return false;
  logInfo(L"Found no installer copy; putting back the old installer " + utf8ToWide(oldPath));
  if (movePath(client, oldPath, copy)) return true;
  logWarning(L"Could not put the old installer back");
  return false;
}

}  // namespace detail

bool runUpdater(bool quiet, const boost::shared_ptr<ErrorHandler>& errorHandler,
                const boost::shared_ptr<StartupInfo>& startupInfo,
                const boost::shared_ptr<SingleInstanceLock>& instanceLock,
                const boost::shared_ptr<CommandClient>& commandClient) {
  auto queue = boost::make_shared<TaskQueue>(false, 1000);
  queue->start();
  bool continueStartup = false;
  {
    Updater updater(quiet, errorHandler, queue, startupInfo, instanceLock, commandClient);
    runApplication();
    queue->abort();
    continueStartup = updater.continueStartup();
  }
  return continueStartup;
}

Updater::Updater(bool quiet, boost::shared_ptr<ErrorHandler> errorHandler, boost::shared_ptr<TaskQueue> taskQueue,
                 boost::shared_ptr<StartupInfo> startupInfo, boost::shared_ptr<SingleInstanceLock> instanceLock,
                 boost::shared_ptr<CommandClient> commandClient)
    : quiet_(quiet),
      errorHandler_(std::move(errorHandler)),
      taskQueue_(std::move(taskQueue)),
      startupInfo_(std::move(startupInfo)),
      instanceLock_(std::move(instanceLock)),
      commandClient_(std::move(commandClient)),
      oldInstallerPath_(joinPath(paths().dataFolder, "installer.old")),
      packageFile_(joinPath(paths().userCacheFolder, "installer.update")) {
  // A run killed while it swapped a new copy in may have left the old one
  // aside and none in its place: it comes back before it would be removed.
  detail::restoreInstallerCopy(*commandClient_, installerAppPath(paths()), legacyInstallerAppPath(paths()),
                               oldInstallerPath_);
  removeLeftOvers(oldInstallerPath_);

  hasOfflinePayload_ = hasOfflinePayload();
  auto payloadTask = boost::make_shared<PayloadDeployTask>();
  payloadTask->finished.then(boost::shared_from_raw(this), this, &Updater::onPayloadDeployed);
  taskQueue_->enqueue(payloadTask);

  const std::wstring packageUrl = paths().serverUrl + utf8ToWide(kPackageUrlPath);
  if (hasOfflinePayload_) {
    logInfo(L"Has offline payload, skipping installer update...");
    payloadTask->finished.then(boost::shared_from_raw(this), this, &Updater::onCheckFinished);
  } else if (!isTrustedPackageUrl(packageUrl)) {
    logWarning(L"Skipping installer update: the installer is only taken over https, not from " + packageUrl);
    payloadTask->finished.then(boost::shared_from_raw(this), this, &Updater::onCheckFinished);
  } else {
    downloadTask_ = boost::make_shared<DownloadTask>(packageUrl, packageFile_);
    downloadTask_->finished.then(boost::shared_from_raw(this), this, &Updater::onCheckFinished);
    taskQueue_->enqueue(downloadTask_);
  }

  // A quiet run shows no window, so it never loads the fonts for one.
  if (!quiet_) {
    progress_ = boost::make_shared<UpdaterProgress>();
    progress_->anchorAll(10);
    windowTimer_.fired.then(boost::shared_from_raw(this), [this] { createWindow(); });
    windowTimer_.start(kWindowDelayMs, false);
  }
}

Updater::~Updater() {
  windowTimer_.fired.disconnect(boost::shared_from_raw(this));
  windowTimer_.stop();
  closeWindow();
}

void Updater::onPayloadDeployed(Task& task) {
  if (task.state() == TaskState::failed) {
    logWarning(L"Could not deploy the offline payload:\n" + task.error().toText());
  }
  if (progress_ && !hasOfflinePayload_) progress_->setText(L"Checking for updates...");
}

void Updater::createWindow() {
  const auto& makeWindow = ui::installerEnvironment().createWindow;
  if (!makeWindow || window_) return;
  auto newUi = boost::make_shared<ui::UI>();
  ui::UIComponent& root = *newUi->getRoot();
  root.setFixedSize(400, 65);
  root.setBackgroundColor(0xFFFFFFFF);
  root.setCornerRadius(2);
  root.setStyles(ui::styleText15);
  root.setStyle<ui::styles::TextColor>(0xFF444444);
  root.setBorderColor(0xFFCCCCCC);
  root.addChild(progress_);
  ui_ = newUi;

  boost::shared_ptr<platform::UIWindow> newWindow = makeWindow();
  newWindow->create(platform::UIWindow::Borderless, platform::UIWindow::NoFlags, nullptr, ui_);
  if (!newWindow->isCreated()) {
    // No display: the check goes on without its window.
    logWarning(L"The update progress window could not be opened");
    return;
  }
  newWindow->setTitle(L"Corvalynth Installer");
  newWindow->setIcon(L"winicons/win32.ico");
  newWindow->center();
  newWindow->closeRequested.then(boost::shared_from_raw(this), [this] { onCloseRequested(); });
  newWindow->closed.then(boost::shared_from_raw(this), [] { stopApplication(); });
  newWindow->activate();
  window_ = newWindow;
}

void Updater::onCloseRequested() {
  if (window_) window_->close();
}

void Updater::closeWindow() {
  if (!window_) return;
  const boost::shared_ptr<platform::UIWindow> window = std::move(window_);
  window->closeRequested.disconnect(boost::shared_from_raw(this));
  window->closed.disconnect(boost::shared_from_raw(this));
  window->close();
}

void Updater::onCheckFinished() {
  if (decided_) return;
  decided_ = true;
  windowTimer_.stop();
  try {
    decide();
  } catch (const std::exception& e) {
    // The working copy stays; start-up goes on with it.
    logException(e);
    continueStartup_ = true;
  } catch (...) {
    logUnknownException();
    continueStartup_ = true;
  }
  closeWindow();
  stopApplication();
}

void Updater::decide() {
  const Paths& p = paths();
  const std::string copyPath = installerAppPath(p);
  CopyProgram program = openCopyProgram(copyPath);
  const bool launched = isSameFile(p.bundlePath, copyPath);
  logInfo(launched ? L"Launched from corvaLynth folder" : L"Not launched from corvaLynth folder");
  logInfo(hasElevatedPrivileges() ? L"Has elevated privileges" : L"Does not have elevated privileges");

  const std::string existingCopy = pathExists(copyPath) ? copyPath : legacyInstallerAppPath(p);
  // A copy that is not root's counts as none: root's takes its place, even
  // when it is the running bundle.
  const std::wstring ownerProblem = copyOwnerProblem(existingCopy);
  if (!ownerProblem.empty() && !isMissing(existingCopy)) {
    logWarning(L"Replacing the installer's copy " + utf8ToWide(existingCopy) + L": " + ownerProblem);
  }
  const bool runsTheCopy = launched && ownerProblem.empty();
  const PackedVersion thisVersion = readBundleInfo(p.bundlePath).version;
  const PackedVersion webVersion = fetchedPackageVersion();
  // Another account's privileged copy may have put any bundle of root's
  // there: a copy this run cannot vouch for is outdated when a package can
  // replace it, and is never started.
  const bool vouched = runsTheCopy || (existingCopy == copyPath && mayStart(copyPath, webVersion));
  const bool outdated = !vouched && webVersion != 0;
  const PackedVersion existingVersion = ownerProblem.empty() && !outdated ? readBundleInfo(existingCopy).version : 0;
  logVersion(L"This version:     ", thisVersion);
  logVersion(L"Existing version: ", existingVersion);

  bool replaced = webVersion != 0 && updateFromPackage(webVersion, thisVersion, existingVersion, existingCopy);
  // An ordinary account would need the password to put a copy of the same
  // version in place: root's is current then, unless this run cannot vouch
  // for it.
  const bool replacesCopy =
      thisVersion > existingVersion || (thisVersion == existingVersion && runsAsInstallationOwner() && !vouched);
  if (!runsTheCopy && !replaced && replacesCopy) replaced = copyThisBundle(existingCopy);

  if (replaced) program = openCopyProgram(copyPath);  // before its check below
  if (runsTheCopy && !replaced) {
    continueStartup_ = true;
  } else if (!(replaced ? mayStart(copyPath, webVersion) : vouched)) {
    goOnWithoutTheCopy(copyPath);
  } else if (quiet_) {
    continueStartup_ = false;
  } else if (!startsAsChecked(program, copyPath)) {
    goOnWithoutTheCopy(copyPath);
  } else {
    relaunch(program);
  }
}

Updater::CopyProgram Updater::openCopyProgram(const std::string& copy) {
  CopyProgram program{resolveBundleExecutable(copy), FileDescriptor()};
  if (!program.path.empty()) {
    program.file.reset(::open(program.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  }
  return program;
}

bool Updater::startsAsChecked(const CopyProgram& program, const std::string& copy) const {
  struct stat opened {}, there {};
  if (!program.file || ::fstat(program.file.get(), &opened) != 0 || ::lstat(program.path.c_str(), &there) != 0 ||
      opened.st_dev != there.st_dev || opened.st_ino != there.st_ino || program.path.rfind(copy + "/", 0) != 0) {
    return false;
  }
  // A file whose status is the recorded one still holds what the check found.
  const InstalledRecord record = InstalledRecord::load(copy);
  const auto recorded = record.entries().find(program.path.substr(copy.size() + 1));
  if (recorded != record.entries().end() && recorded->second.status == ItemStatus::of(opened)) return true;
  const FileDescriptor running(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  return running && holdsTheSameBytes(program.file.get(), running.get());
}

void Updater::goOnWithoutTheCopy(const std::string& copy) {
  const bool missing = isMissing(copy);
  std::wstring why =
      missing ? L"there is none" : L"it is neither what this account's installer package holds nor this program";
  const std::wstring refusal = triedToReplaceCopy_ ? commandClient_->rightsRefusal() : std::wstring();
  if (!refusal.empty()) {
    why += missing ? L", and this program could not put one there" : L", and this program could not replace it";
    why += L": administrator rights are needed, and " + refusal;
  }
  logWarning(L"Going on without starting the installer's copy " + utf8ToWide(copy) + L": " + why + L".");
  continueStartup_ = true;
}

PackedVersion Updater::fetchedPackageVersion() const {
  if (!downloadTask_ || downloadTask_->state() != TaskState::done) return 0;
  // The package becomes the installer's copy, which every account starts:
  // it is used only when no other account may have written it (it lies in
  // this account's cache folder).
  boost::system::error_code openError;
  const FileDescriptor package(openRegularFile(packageFile_, O_RDONLY, openError));
  if (package && !isTrustedFile(package.get())) {
    logWarning(L"Ignoring the installer package: it may have been changed by another account.");
    return 0;
  }
  const ZipArchive archive = openZipArchive(package.get());
  const PackedVersion webVersion = archive ? packageVersion(archive.get()) : 0;
  logVersion(L"Web version:      ", webVersion);
  return webVersion;
}

bool Updater::mayStart(const std::string& copy, PackedVersion webVersion) const {
  if (!copyOwnerProblem(copy).empty()) return false;
  return (webVersion != 0 && installedCopyMatchesRecord(packageFile_, L"", copy)) ||
         holdsTheSameBundle(copy, paths().bundlePath);
}

bool Updater::updateFromPackage(PackedVersion webVersion, PackedVersion thisVersion, PackedVersion existingVersion,
                                const std::string& existingCopy) {
  if (!(webVersion > existingVersion && webVersion >= thisVersion)) {
    logInfo(L"Ignoring web version since it seems older");
    return false;
  }
  logInfo(L"Updating installer from web version");
  logInfo(L"Copying new version...");
  triedToReplaceCopy_ = true;
  return detail::installBundle(*commandClient_, installerAppPath(paths()), existingCopy, oldInstallerPath_, webVersion,
                               [&](const std::string& staging) {
                                 throwOnFailure(runAsAdministrator(
                                     CommandTask::unzipArchive(*commandClient_, packageFile_, L"", staging)));
                               });
}

bool Updater::copyThisBundle(const std::string& existingCopy) {
  logInfo(L"Updating installer from this version");
  logInfo(L"Copying new version...");
  triedToReplaceCopy_ = true;
  const std::string bundle = paths().bundlePath;
  const std::string draft = joinPath(paths().userCacheFolder, kDraftCopyName);
  const bool copied = detail::installBundle(*commandClient_, installerAppPath(paths()), existingCopy, oldInstallerPath_,
                                            readBundleInfo(bundle).version, [&](const std::string& staging) {
                                              makeDraftCopy(bundle, draft);
                                              throwOnFailure(runAsAdministrator(
                                                  CommandTask::copyFiles(*commandClient_, draft, staging)));
                                            });
  boost::system::error_code error;
  removeTree(draft, error);
  if (error) logWarning(L"Could not remove " + utf8ToWide(draft) + L": " + systemErrorText(error));
  return copied;
}

void Updater::relaunch(const CopyProgram& program) {
  logInfo(L"Relaunching new version...");
  instanceLock_->unlock();
  std::vector<std::wstring> arguments = startupInfo_->arguments;
  arguments.push_back(L"--skipUpdate");
  if (hasOfflinePayload_) arguments.push_back(L"--offlineMode");
  const boost::shared_ptr<Process> process = Process::launchOpened(program.file.get(), program.path, arguments, 0);
  continueStartup_ = process->status() == 0;
  if (continueStartup_) {
    // Going on here: this process is the first instance again, unless
    // another one took the lock meanwhile.
    if (instanceLock_->lock()) instanceLock_->releaseWaiters();
    startupInfo_->firstInstance = instanceLock_->isLocked();
  }
}

}  // namespace corvalynth
