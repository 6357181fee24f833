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
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/UpdaterProgress.h"
#include "foundation/files/BundleInfo.h"
#include "foundation/files/DurableWrites.h"
#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FileSystem.h"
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
#include "repository/OfflinePayload.h"
#include "screens/installer/InstallerEnvironment.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/DownloadTask.h"
#include "ui/core/StyleKeys.h"
#include "ui/core/TextStylePresets.h"
#include "ui/core/UI.h"
#include "zip/ZipExtraction.h"

namespace corvalynth {

namespace {

namespace fs = boost::filesystem;

constexpr char kPackageUrlPath[] = "files/Corvalynth%20Installer.zip";
constexpr char kStagingPrefix[] = ".installer-staging-";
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

// Removes staging folders that an interrupted update left in the data folder
// (another account's go aside unentered, see removeTree).
void removeStaleStaging(const std::string& dataFolder) {
  const FileDescriptor folder(::open(dataFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::string> names;
  boost::system::error_code error;
  if (!folder || !listFolderAt(folder.get(), names, error)) return;
  for (const std::string& name : names) {
    if (name.rfind(kStagingPrefix, 0) != 0) continue;
    removeTree(folder.get(), name, error);
    if (error) {
      logWarning(L"Could not remove an old staging folder " + utf8ToWide(name) + L": " + systemErrorText(error));
    }
  }
}

constexpr char kOldCopySuffix[] = ".XXXXXX";

// Frees the name of the former installer's copy: what is there is removed,
// and another account's folder goes aside unentered (see removeTree). False,
// with the reason in the log, when the name cannot be freed: another
// account's folder in the sticky data folder, for an ordinary account.
bool clearOldInstaller(const std::string& oldPath) {
  if (!pathExists(oldPath)) return true;
  boost::system::error_code error;
  removeTree(oldPath, error);
  if (error) {
    logWarning(L"Could not remove the old installer " + utf8ToWide(oldPath) + L": " + systemErrorText(error));
    return false;
  }
  return true;
}

// Removes the former installer's copy and the copies that earlier updates
// moved aside under a name of their own ("installer.old.<random>").
void removeOldInstallers(const std::string& oldPath) {
  const fs::path old(oldPath);
  const std::string folderPath = old.parent_path().string();
  const std::string prefix = old.filename().string() + ".";
  const FileDescriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::string> names;
  boost::system::error_code error;
  if (!folder || !listFolderAt(folder.get(), names, error)) return;
  for (const std::string& name : names) {
    if (name != old.filename().string() && name.rfind(prefix, 0) != 0) continue;
    if (name != old.filename().string()) logInfo(L"Found old installer " + utf8ToWide(name) + L", removing...");
    removeTree(folder.get(), name, error);
    if (error) logWarning(L"Could not remove the old installer " + utf8ToWide(name) + L": " + systemErrorText(error));
  }
}

// Where the working copy goes aside: `oldPath` when its name is free or can
// be freed; else a new empty folder of this account's beside it
// ("installer.old.<random>", which the rename replaces), so that another
// account's folder at the name never blocks the update. Empty when neither
// can be had.
std::string oldCopyAside(const std::string& oldPath) {
  if (clearOldInstaller(oldPath)) return oldPath;
  std::string aside = oldPath + kOldCopySuffix;
  if (!::mkdtemp(aside.data())) {
    logWarning(L"Could not make a place for the old installer: " + lastSystemMessage());
    return {};
  }
  logWarning(L"Another account's folder holds the name " + utf8ToWide(oldPath) +
             L"; the old installer goes aside as " + utf8ToWide(aside) + L" instead");
  return aside;
}

// Moves the bundle at `from` to the old installer's place (see
// oldCopyAside); false, with the reason in the log, when it cannot.
bool moveToOldPlace(const std::string& from, const std::string& oldPath) {
  const std::string aside = oldCopyAside(oldPath);
  if (aside.empty()) return false;
  if (::rename(from.c_str(), aside.c_str()) == 0) return true;
  logWarning(lastSystemMessage());
  if (aside != oldPath) ::rmdir(aside.c_str());
  return false;
}

// Tells the test hook that a rename of the swap is done.
void renamed() {
  if (detail::afterRename) detail::afterRename();
}

// The new bundle takes the place of the working copy at `target` in one
// step; the staging name then holds the old copy, which goes to the old
// installer's place or is removed with the staging folder.
bool exchangeCopy(const std::string& bundle, const std::string& target, const std::string& oldPath) {
  if (detail::exchangeEntries(bundle.c_str(), target.c_str()) == 0) {
    renamed();
    if (!moveToOldPlace(bundle, oldPath)) logWarning(L"The old installer is removed instead of kept");
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    logWarning(lastSystemMessage());
    return false;
  }
  // The file system cannot exchange two names: between the two renames no
  // copy stands at `target`, and a run killed there leaves the old one for
  // the next start to put back (restoreInstallerCopy).
  const std::string aside = oldCopyAside(oldPath);
  const bool movedAside = !aside.empty() && ::rename(target.c_str(), aside.c_str()) == 0;
  if (!movedAside) logWarning(lastSystemMessage());
  if (!movedAside && aside != oldPath && !aside.empty()) ::rmdir(aside.c_str());
  if (movedAside) renamed();
  if (::rename(bundle.c_str(), target.c_str()) != 0) {
    logWarning(lastSystemMessage());
    if (movedAside && ::rename(aside.c_str(), target.c_str()) != 0) {
      logWarning(L"Could not put the old installer back: " + lastSystemMessage());
    }
    return false;
  }
  renamed();
  return true;
}

// No copy stands at `target` (the existing one, if any, has the older
// spelling): the new bundle takes the free name, and only then does the
// existing copy go aside; failing that, it stays where it is.
bool addCopy(const std::string& bundle, const std::string& target, const std::string& existingCopy,
             const std::string& oldPath) {
  if (::rename(bundle.c_str(), target.c_str()) != 0) {
    logWarning(lastSystemMessage());
    return false;
  }
  renamed();
  if (moveToOldPlace(existingCopy, oldPath)) renamed();
  return true;
}

// The old copies that an update may have left: `oldPath`, then those moved
// aside under a name of their own ("<oldPath>.<random>"), by name.
std::vector<std::string> keptOldInstallers(const std::string& oldPath) {
  const fs::path old(oldPath);
  std::vector<std::string> kept{oldPath};
  const FileDescriptor folder(::open(old.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::string> names;
  boost::system::error_code error;
  if (!folder || !listFolderAt(folder.get(), names, error)) return kept;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name.rfind(old.filename().string() + ".", 0) == 0) kept.push_back((old.parent_path() / name).string());
  }
  return kept;
}

// Why a kept old copy may not become the installer's copy again, or empty
// when it may: it must be a folder (not a link) of this account or root that
// no other account may write to, with a version and a runnable executable.
std::wstring keptCopyProblem(const std::string& bundle) {
  struct stat info {};
  if (::lstat(bundle.c_str(), &info) != 0) return lastSystemMessage();
  if (!S_ISDIR(info.st_mode)) return L"it is no folder";
  if (!isTrustedAccount(info.st_uid) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return L"it could be changed by another account";
  }
  return stagedBundleProblem(bundle, readBundleInfo(bundle).version);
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

bool installBundle(const std::string& target, const std::string& existingCopy, const std::string& oldPath,
                   PackedVersion expectedVersion, const std::function<void(const std::string& folder)>& fill) {
  const fs::path targetPath(target);
  std::string staging = (targetPath.parent_path() / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (!mkdtemp(staging.data())) {
    logWarning(lastSystemMessage());
    return false;
  }
  const std::string bundle = (fs::path(staging) / targetPath.filename()).string();
  auto discard = [&] {
    boost::system::error_code error;
    removeTree(staging, error);
    if (error) logWarning(L"Could not remove the staging folder: " + systemErrorText(error));
  };

  try {
    if (::mkdir(bundle.c_str(), 0755) != 0) {
      throw boost::system::system_error(lastSystemError());
    }
    fill(bundle);
  } catch (const boost::system::system_error& e) {
    logWarning(systemErrorText(e.code()));
    discard();
    return false;
  } catch (const std::exception& e) {
    logWarning(utf8ToWide(e.what()));
    discard();
    return false;
  }
  if (const std::wstring problem = stagedBundleProblem(bundle, expectedVersion); !problem.empty()) {
    logWarning(L"The new installer was not used: " + problem);
    discard();
    return false;
  }

  // The new copy is on the disk before the swap makes it current, and the
  // swap is on the disk before the program starts the new copy.
  if (const int failure = durable::flushFileSystemOf(bundle)) {
    logWarning(L"The new installer was not used: it could not be written to the disk: " +
               systemErrorText(systemError(failure)));
    discard();
    return false;
  }
  logInfo(L"Moving old version aside...");
  const bool swapped = existingCopy == target ? exchangeCopy(bundle, target, oldPath)
                                              : addCopy(bundle, target, existingCopy, oldPath);
  discard();
  if (swapped) {
    if (const int failure = durable::flushFolder(targetPath.parent_path().string())) {
      logWarning(L"Could not write the installer's folder to the disk: " + systemErrorText(systemError(failure)));
    }
  }
  return swapped;
}

bool restoreInstallerCopy(const std::string& copy, const std::string& legacyCopy, const std::string& oldPath) {
  if (pathExists(copy) || pathExists(legacyCopy)) return false;
  for (const std::string& kept : keptOldInstallers(oldPath)) {
    if (!keptCopyProblem(kept).empty()) continue;
    logInfo(L"Found no installer copy; putting back the old installer " + utf8ToWide(kept));
    if (::rename(kept.c_str(), copy.c_str()) == 0) return true;
    logWarning(L"Could not put the old installer back: " + lastSystemMessage());
    return false;
  }
  return false;
}

}  // namespace detail

bool runUpdater(bool quiet, const boost::shared_ptr<ErrorHandler>& errorHandler,
                const boost::shared_ptr<StartupInfo>& startupInfo,
                const boost::shared_ptr<SingleInstanceLock>& instanceLock) {
  auto queue = boost::make_shared<TaskQueue>(false, 1000);
  queue->start();
  bool continueStartup = false;
  {
    Updater updater(quiet, errorHandler, queue, startupInfo, instanceLock);
    runApplication();
    queue->abort();
    continueStartup = updater.continueStartup();
  }
  return continueStartup;
}

Updater::Updater(bool quiet, boost::shared_ptr<ErrorHandler> errorHandler, boost::shared_ptr<TaskQueue> taskQueue,
                 boost::shared_ptr<StartupInfo> startupInfo, boost::shared_ptr<SingleInstanceLock> instanceLock)
    : quiet_(quiet),
      errorHandler_(std::move(errorHandler)),
      taskQueue_(std::move(taskQueue)),
      startupInfo_(std::move(startupInfo)),
      instanceLock_(std::move(instanceLock)),
      oldInstallerPath_(joinPath(paths().dataFolder, "installer.old")),
      packageFile_(joinPath(paths().dataFolder, "installer.update")) {
  // A run killed while it swapped a new copy in may have left the old one
  // aside and none in its place: it comes back before it would be removed.
  detail::restoreInstallerCopy(installerAppPath(paths()), legacyInstallerAppPath(paths()), oldInstallerPath_);
  if (pathExists(oldInstallerPath_)) logInfo(L"Found old installer, removing...");
  removeOldInstallers(oldInstallerPath_);
  removeStaleStaging(paths().dataFolder);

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
  const bool launched = isSameFile(p.bundlePath, copyPath);
  logInfo(launched ? L"Launched from corvaLynth folder" : L"Not launched from corvaLynth folder");
  logInfo(hasElevatedPrivileges() ? L"Has elevated privileges" : L"Does not have elevated privileges");

  const std::string existingCopy = pathExists(copyPath) ? copyPath : legacyInstallerAppPath(p);
  const PackedVersion thisVersion = readBundleInfo(p.bundlePath).version;
  const PackedVersion existingVersion = readBundleInfo(existingCopy).version;
  logVersion(L"This version:     ", thisVersion);
  logVersion(L"Existing version: ", existingVersion);

  bool relaunchCopy = !launched;
  bool unpacked = false;
  if (downloadTask_ && downloadTask_->state() == TaskState::done) {
    unpacked = updateFromPackage(thisVersion, existingVersion, existingCopy);
    relaunchCopy = relaunchCopy || unpacked;
  }
  if (!launched && !unpacked && thisVersion >= existingVersion) copyThisBundle(existingCopy);

  if (!relaunchCopy) {
    continueStartup_ = true;
  } else if (quiet_) {
    continueStartup_ = false;
  } else {
    relaunch();
  }
}

bool Updater::updateFromPackage(PackedVersion thisVersion, PackedVersion existingVersion,
                                const std::string& existingCopy) {
  // The package becomes the installer's copy, later started with
  // administrator rights: it is unpacked from the very file that was checked,
  // and only when no other account may have written it.
  boost::system::error_code openError;
  const FileDescriptor package(openRegularFile(packageFile_, O_RDONLY, openError));
  if (package && !isTrustedFile(package.get())) {
    logWarning(L"Ignoring the installer package: it may have been changed by another account.");
    return false;
  }
  const ZipArchive archive = openZipArchive(package.get());
  const PackedVersion webVersion = archive ? packageVersion(archive.get()) : 0;
  logVersion(L"Web version:      ", webVersion);
  if (!(webVersion > existingVersion && webVersion >= thisVersion)) {
    logInfo(L"Ignoring web version since it seems older");
    return false;
  }
  logInfo(L"Updating installer from web version");
  logInfo(L"Copying new version...");
  return detail::installBundle(installerAppPath(paths()), existingCopy, oldInstallerPath_, webVersion,
                               [&](const std::string& folder) {
                                 unzipOpenFile(package.get(), packageFile_, L"", folder, false);
                               });
}

void Updater::copyThisBundle(const std::string& existingCopy) {
  logInfo(L"Updating installer from this version");
  logInfo(L"Copying new version...");
  const std::string bundle = paths().bundlePath;
  const PackedVersion thisVersion = readBundleInfo(bundle).version;
  detail::installBundle(installerAppPath(paths()), existingCopy, oldInstallerPath_, thisVersion,
                        [&](const std::string& folder) {
                          boost::system::error_code error;
                          corvalynth::copyPath(bundle, folder, error, false);
                          if (error) throw boost::system::system_error(error);
                        });
}

void Updater::relaunch() {
  logInfo(L"Relaunching new version...");
  instanceLock_->unlock();
  std::vector<std::wstring> arguments = startupInfo_->arguments;
  arguments.push_back(L"--skipUpdate");
  if (hasOfflinePayload_) arguments.push_back(L"--offlineMode");
  const boost::shared_ptr<Process> process = Process::launch(installerAppPath(paths()), arguments, 0);
  continueStartup_ = process->status() == 0;
  if (continueStartup_) {
    // Going on here: this process is the first instance again, unless
    // another one took the lock meanwhile.
    if (instanceLock_->lock()) instanceLock_->releaseWaiters();
    startupInfo_->firstInstance = instanceLock_->isLocked();
  }
}

}  // namespace corvalynth
