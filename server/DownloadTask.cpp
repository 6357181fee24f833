#include "server/DownloadTask.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#include "foundation/files/DataFolderLock.h"
#include "foundation/files/DurableWrites.h"
#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/SystemError.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

bool isInDataFolder(const std::string& path) {
  return path.rfind(paths().dataFolder, 0) == 0;
}

std::atomic<std::int64_t> startTime{static_cast<std::int64_t>(std::time(nullptr))};

[[noreturn]] void throwFileSystemError(const char* what, const std::string& path) {
  throw boost::filesystem::filesystem_error(what, path, lastSystemError());
}

// Download folders whose paths were checked for links another account
// planted, by identity: a later download into the same folder (the same
// device and inode, however its path resolves now) needs no new check.
using FolderIdentity = std::pair<dev_t, ino_t>;
std::mutex checkedFoldersMutex;
std::map<std::string, FolderIdentity> checkedFolders;  // under checkedFoldersMutex

std::optional<FolderIdentity> folderIdentity(const std::string& folder) {
  struct stat info {};
  if (folder.empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return FolderIdentity{info.st_dev, info.st_ino};
}

bool isCheckedFolder(const std::string& folder) {
  const std::optional<FolderIdentity> identity = folderIdentity(folder);
  const std::lock_guard lock(checkedFoldersMutex);
  const auto known = checkedFolders.find(folder);
  return identity && known != checkedFolders.end() && known->second == *identity;
}

void rememberCheckedFolder(const std::string& folder) {
  const std::optional<FolderIdentity> identity = folderIdentity(folder);
  const std::lock_guard lock(checkedFoldersMutex);
  if (identity) checkedFolders[folder] = *identity;
}

}  // namespace

std::int64_t processStartTime() {
  return startTime.load();
}

void detail::setProcessStartTime(std::int64_t seconds) {
  startTime = seconds;
}

DownloadTask::DownloadTask(std::wstring url, std::string targetPath, HeaderMap headers, const TransferLimits& limits)
    : url_(std::move(url)),
      targetPath_(std::move(targetPath)),
      metaPath_(targetPath_ + ".meta"),
      partPath_(targetPath_ + ".part"),
      headers_(std::move(headers)),
      file_(boost::make_shared<FileOutputStream>()) {
  setLimits(limits);
  reuseConnections();
}

std::optional<Error> DownloadTask::openOutput() {
  file_->close();
  file_->open(partPath_);
  if (!file_->isOpen()) return Error(L"Unable to open file for writing: " + utf8ToWide(partPath_));
  setOutput(file_);
  return std::nullopt;
}

bool DownloadTask::restartOutput() {
  return !openOutput();
}

std::optional<Error> DownloadTask::openOutputForBody() {
  if (file_->isOpen()) return std::nullopt;
  std::optional<Error> error = openOutput();
  if (error) logWarning(L"DownloadTask - " + error->toText());
  return error;
}

Error DownloadTask::outputError() const {
  const int code = file_->errorNumber() ? file_->errorNumber() : EIO;
  std::wstring message = L"Unable to write file: " + utf8ToWide(partPath_);
  if (isDiskFull(code)) message += L"\n" + diskFullText(code);
  return Error(message, {{L"Error", systemErrorText(code)}});
}

std::optional<detail::CacheMeta> DownloadTask::readMeta() const {
  boost::system::error_code error;
  struct stat info {};
  const FileDescriptor meta(openRegularFile(metaPath_, O_RDONLY, error, info));
  if (!meta) return std::nullopt;
  std::istringstream in(readUpTo(meta.get(), static_cast<std::size_t>(info.st_size)));
  detail::CacheMeta values = detail::readMetaLines(in);
  values.current = static_cast<std::int64_t>(info.st_mtim.tv_sec) > processStartTime();
  return values;
}

detail::CacheMeta detail::readMetaLines(std::istream& in) {
  // Each line ends with a line feed, so that an empty value (no ETag) keeps
  // its line and the length stays the third; a carriage return ends the
  // value, as in a file written with CR LF.
  std::wstring lines[3];
  for (std::wstring& line : lines) {
    std::string bytes;
    if (!std::getline(in, bytes)) break;
    line = utf8ToWide(std::string_view(bytes).substr(0, bytes.find('\r')));
  }
  CacheMeta meta{lines[0], lines[1], std::nullopt};
  const std::string length = wideToUtf8(lines[2]);
  std::uint64_t value = 0;
  const char* end = length.data() + length.size();
  const auto [stop, result] = std::from_chars(length.data(), end, value);
  if (!length.empty() && result == std::errc() && stop == end) meta.length = value;
  return meta;
}

std::optional<std::uint64_t> DownloadTask::trustedTargetLength(bool& exists) const {
  boost::system::error_code error;
  struct stat info {};
  const FileDescriptor target(openRegularFile(targetPath_, O_RDONLY, error, info));
  exists = target || error.value() != ENOENT;
  if (!target || !isTrustedFile(target.get(), info)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

bool DownloadTask::addConditionalHeader(std::uint64_t length, HeaderMap& headers) const {
  logInfo(L"File already exists");
  const std::optional<detail::CacheMeta> meta = readMeta();
  // A copy cut short or emptied would otherwise be confirmed by every 304
  // from now on; one without a recorded length cannot be checked.
  if (meta && !meta->length) {
    logInfo(L"Fetching again, no length is recorded for the cached copy: " + utf8ToWide(targetPath_));
    return true;
  }
  if (meta && meta->length != length) {
    logWarning(L"Fetching again, the cached copy is not of the length recorded for it: " + utf8ToWide(targetPath_));
    return true;
  }
  if (meta && meta->current) return false;
  const std::wstring lastModified = meta ? meta->lastModified : std::wstring();
  const std::wstring eTag = meta ? meta->eTag : std::wstring();
  if (!eTag.empty()) {
    headers[L"If-None-Match"] = eTag;
  } else if (!lastModified.empty()) {
    headers[L"If-Modified-Since"] = lastModified;
  }
  logInfo(L"lastModified: " + lastModified + L" eTag: " + eTag);
  return true;
}

void DownloadTask::writeMeta(const std::string& metaPath, const std::wstring& lastModified, const std::wstring& eTag,
                             std::uint64_t length) {
  std::ostringstream text;
  writeLine(text, lastModified);
  writeLine(text, eTag);
  text << length << '\n';

  try {
    // Not flushed to the disk: a meta file lost in a crash only makes the
    // next download unconditional.
    // A 304 of another account's run may renew the side file of a download
    // into the data folder; the account's own cache is its alone.
    writeFileAtomically(metaPath, text.str(), isInDataFolder(metaPath) ? kSharedFileMode : kOwnerFileMode, false);
  } catch (const boost::filesystem::filesystem_error&) {
    // An old meta file would describe the copy that was just replaced.
    ::unlink(metaPath.c_str());
    logWarning(L"Unable to open file for writing: " + utf8ToWide(metaPath));
  }
}

TaskState DownloadTask::run() {
  logInfo(L"Starting download '" + maskSessionId(url_) + L"' -> '" + utf8ToWide(targetPath_) + L"'");

  const std::size_t separator = targetPath_.rfind('/');
  const std::string folder = separator == std::string::npos ? std::string() : targetPath_.substr(0, separator);
  if (!isCheckedFolder(folder)) {
    boost::system::error_code linkError;
    if (!checkLinksOnPath(folder, linkError)) {
      Error error(L"Unable to create target directory.",
                  {{L"Path", utf8ToWide(folder)}, {L"Error", utf8ToWide(linkError.message())}});
      logWarning(error.toText());
      setError(std::move(error));
      return TaskState::failed;
    }
    if (!folder.empty() && !boost::filesystem::exists(folder)) {
      boost::system::error_code ignored;
      // A folder of the data folder is shared by every account; the account's
      // own cache is not.
      if (boost::filesystem::create_directories(folder, ignored) && isInDataFolder(folder)) relaxPermissions(folder);
      if (!boost::filesystem::is_directory(folder)) {
        return fail(Error(L"Unable to create target directory.", {{L"Path", utf8ToWide(folder)}}));
      }
    }
    rememberCheckedFolder(folder);
  }

  // Runs that change the data folder take turns: no other process touches
  // the side files or the target while this download runs.
  std::optional<DataFolderLock> lock;
  if (isInDataFolder(targetPath_) || targetPath_.rfind(paths().userCacheFolder, 0) == 0) {
    try {
      lock.emplace();
    } catch (const std::system_error& e) {
      return fail(Error(L"Unable to lock the data folder.", {{L"Error", utf8ToWide(e.what())}}));
    }
  }

  HeaderMap headers = headers_;
  bool exists = false;
  const std::optional<std::uint64_t> storedLength = trustedTargetLength(exists);
  if (exists && !storedLength) {
    // Another account may have replaced the copy and kept its ".meta": only
    // a whole new copy from the server can be trusted.
    logWarning(L"Fetching again, the cached copy may have been changed by another account: " +
               utf8ToWide(targetPath_));
  } else if (exists) {
    if (!addConditionalHeader(*storedLength, headers)) return TaskState::done;
  }

  // A conditional request is mostly answered 304, without a body: its
  // ".part" file is made only once a body comes (openOutputForBody).
  const bool conditional = headers.count(L"If-None-Match") != 0 || headers.count(L"If-Modified-Since") != 0;
  if (std::optional<Error> error = conditional ? std::nullopt : openOutput()) {
    logWarning(L"DownloadTask - " + error->toText());
    setError(std::move(*error));
    return TaskState::failed;
  }
  TaskState result = TaskState::failed;
  try {
    result = perform(url_, headers);
  } catch (...) {
    if (file_->isOpen()) {
      file_->close();
      ::unlink(partPath_.c_str());
    }
    throw;
  }
  const bool partMade = file_->isOpen();
  const bool complete = file_->close();
  // The part of a failed transfer is of no use (the next download starts it
  // afresh), and one that could not be written whole may fill a disk.
  if (partMade && (!complete || result != TaskState::done)) ::unlink(partPath_.c_str());
  if (result != TaskState::done) return result;
  if (!complete) return fail(outputError());

  if (responseCode() == 304) {
    if (partMade) ::unlink(partPath_.c_str());
    if (::utimensat(AT_FDCWD, metaPath_.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0) {
      throwFileSystemError("Unable to set the time of", metaPath_);
    }
    return TaskState::done;
  }
  return storeNewCopy();
}

TaskState DownloadTask::fail(Error error) {
  logWarning(error.toText());
  setError(std::move(error));
  return TaskState::failed;
}

TaskState DownloadTask::storeNewCopy() {
  struct stat stored {};
  if (::lstat(partPath_.c_str(), &stored) != 0) throwFileSystemError("Unable to read the length of", partPath_);

  // The side file vouches for the copy to later runs: the old one must not
  // vouch for the new copy, and the new one is written once the copy is on
  // the disk.
  if (::unlink(metaPath_.c_str()) != 0 && errno != ENOENT) {
    return fail(Error(L"Unable to remove: " + utf8ToWide(metaPath_)));
  }
  // One rename over the old copy: a reader meets the old file or the new one,
  // never none. Only a target that cannot be replaced so (a folder) is moved
  // aside first.
  if (::rename(partPath_.c_str(), targetPath_.c_str()) != 0) {
    if (!isMissing(targetPath_)) {
      bool movedAside = false;
      for (int number = 0; number <= 8 && !movedAside; number += 2) {
        const std::string aside = targetPath_ + ".old" + std::to_string(number);
        movedAside = ::rename(targetPath_.c_str(), aside.c_str()) == 0;
      }
      if (!movedAside) return fail(Error(L"Unable to rename: " + utf8ToWide(targetPath_)));
    }
    if (::rename(partPath_.c_str(), targetPath_.c_str()) != 0) {
      return fail(Error(L"Unable to create: " + utf8ToWide(targetPath_)));
    }
  }

  const std::optional<std::wstring> lastModified = responseHeader(L"Last-Modified");
  const std::optional<std::wstring> eTag = responseHeader(L"ETag");
  if (lastModified && eTag) {
    durable::afterFlush(targetPath_, [metaPath = metaPath_, lastModified = *lastModified, eTag = *eTag,
                                      length = static_cast<std::uint64_t>(stored.st_size)] {
      writeMeta(metaPath, lastModified, eTag, length);
    });
  } else {
    logWarning(L"Could not fetch meta data for " + utf8ToWide(targetPath_));
  }
  logInfo(L"Download done");
  return TaskState::done;
}

}  // namespace corvalynth
