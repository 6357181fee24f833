/*
 * Supplies the configured plug-in folders to the privileged copy, caching them per version of the
 * file. folders() opens the file under the lock, compares its stat identity with the cached
 * Version and calls read only when it differs. read checks the owner, the group and other write
 * bits and the size before parsing through Configuration::fromText. Refusals and parse errors go
 * through ignore, which logs a reason only when it differs from the last one.
 */
#include "repository/ConfiguredFoldersReader.h"

#include <fcntl.h>

#include <cerrno>
#include <exception>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/InstallationOwner.h"
#include "foundation/files/Paths.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/SystemError.h"
#include "repository/Configuration.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

std::vector<std::string> foldersOf(const Configuration& configuration) {
  std::vector<std::string> folders;
  // Every format's folder, selectable or not, on or off, in the defaults' order.
  for (const PluginFormat& format : configuration.formats) folders.push_back(format.folder);
  return folders;
}

bool operator==(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool ConfiguredFoldersReader::Version::operator==(const Version& other) const {
  return device == other.device && inode == other.inode && size == other.size && modified == other.modified &&
         changed == other.changed;
}

ConfiguredFoldersReader::ConfiguredFoldersReader(std::string path) : path_(std::move(path)) {}

std::vector<std::string> ConfiguredFoldersReader::folders() {
  std::lock_guard guard(lock_);
  boost::system::error_code error;
  struct stat info {};
  const FileDescriptor file(openRegularFile(path_, O_RDONLY, error, info));
  if (!file) {
    // The cache is dropped, so a file that reappears is read again even if its stat matches the
    // old one.
    version_.reset();
    folders_.clear();
    if (error.value() == ENOENT) {
      // Clearing the reason lets a later refusal be logged again.
      lastReason_.clear();
      return foldersOf(Configuration());
    }
    ignore(L"it cannot be opened: " + systemErrorText(error));
    return {};
  }
  const Version version{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
  if (version_ != version) {
    // The version is stored before reading, so a refused or broken file is not read again, and its
    // empty result is returned, until the file changes.
    version_ = version;
    folders_ = read(file.get(), info);
  }
  return folders_;
}

std::vector<std::string> ConfiguredFoldersReader::foldersOfText(const std::string& text) {
  return foldersOf(Configuration::fromText(text, configurationFilePath()));
}

std::vector<std::string> ConfiguredFoldersReader::read(int fd, const struct stat& info) {
  // Whatever the file names, the privileged copy acts there with
  // administrator rights: only root may have written it.
  if (!isInstallationOwner(info.st_uid) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ignore(L"it is not root's, or others may change it");
    return {};
  }
  if (static_cast<std::size_t>(info.st_size) > folders::kMaxConfigurationFileSize) {
    ignore(L"it is larger than " + std::to_wstring(folders::kMaxConfigurationFileSize) + L" bytes");
    return {};
  }
  try {
    std::vector<std::string> folders =
        foldersOf(Configuration::fromText(readUpTo(fd, static_cast<std::size_t>(info.st_size)), path_));
    lastReason_.clear();
    return folders;
  } catch (const std::exception& e) {
    ignore(utf8ToWide(e.what()));
    return {};
  }
}

void ConfiguredFoldersReader::ignore(const std::wstring& why) {
  // Repeated calls with the same reason log it once; a successful read or a missing file clears
  // it.
  if (why == lastReason_) return;
  lastReason_ = why;
  logWarning(L"The privileged copy ignores the configuration file '" + utf8ToWide(path_) + L"': " + why + L".");
}

}  // namespace corvalynth
