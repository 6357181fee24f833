#include "server/DownloadTask.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "foundation/FileSystem.h"
#include "foundation/Logging.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

std::atomic<std::int64_t> startTime{static_cast<std::int64_t>(std::time(nullptr))};

[[noreturn]] void throwFileSystemError(const char* what, const std::string& path) {
  throw boost::filesystem::filesystem_error(what, path, boost::system::error_code(errno, boost::system::system_category()));
}

}  // namespace

std::int64_t processStartTime() {
  return startTime.load();
}

void detail::setProcessStartTime(std::int64_t seconds) {
  startTime = seconds;
}

DownloadTask::DownloadTask(std::wstring url, std::string targetPath, HeaderMap headers)
    : url_(std::move(url)),
      targetPath_(std::move(targetPath)),
      metaPath_(targetPath_ + ".meta"),
      partPath_(targetPath_ + ".part"),
      headers_(std::move(headers)),
      file_(boost::make_shared<FileOutputStream>()) {}

std::optional<Error> DownloadTask::openOutput() {
  file_->close();
  if (file_->open(partPath_)) relaxPermissions(partPath_);
  if (!file_->isOpen()) return Error(L"Unable to open file for writing: " + utf8ToWide(partPath_));
  setOutput(file_);
  return std::nullopt;
}

bool DownloadTask::restartOutput() {
  return !openOutput();
}

Error DownloadTask::outputError() const {
  return Error(L"Unable to write file: " + utf8ToWide(partPath_),
               {{L"Error", utf8ToWide(std::strerror(file_->errorNumber() ? file_->errorNumber() : EIO))}});
}

bool DownloadTask::readMeta(std::wstring& lastModified, std::wstring& eTag) const {
  lastModified.clear();
  eTag.clear();
  std::ifstream in(metaPath_, std::ios::binary);
  if (!in) return true;
  struct stat info {};
  if (::stat(metaPath_.c_str(), &info) != 0) throwFileSystemError("Unable to read the time of", metaPath_);
  if (static_cast<std::int64_t>(info.st_mtim.tv_sec) > processStartTime()) return false;
  detail::readMetaLines(in, lastModified, eTag);
  return true;
}

void detail::readMetaLines(std::istream& in, std::wstring& lastModified, std::wstring& eTag) {
  lastModified = readLine(in);
  eTag = readLine(in);
}

void DownloadTask::writeMeta(const std::wstring& lastModified, const std::wstring& eTag) const {
  std::ostringstream text;
  writeLine(text, lastModified);
  writeLine(text, eTag);

  try {
    writeFileAtomically(metaPath_, text.str());
  } catch (const boost::filesystem::filesystem_error&) {
    // An old meta file would describe the copy that was just replaced.
    ::unlink(metaPath_.c_str());
    logWarning(L"Unable to open file for writing: " + utf8ToWide(metaPath_));
  }
}

TaskState DownloadTask::run() {
  logInfo(L"Starting download '" + maskSessionId(url_) + L"' -> '" + utf8ToWide(targetPath_) + L"'");

  const std::size_t separator = targetPath_.rfind('/');
  const std::string folder = separator == std::string::npos ? std::string() : targetPath_.substr(0, separator);
  if (!folder.empty() && !boost::filesystem::exists(folder)) {
    boost::system::error_code ignored;
    if (boost::filesystem::create_directories(folder, ignored)) relaxPermissions(folder);
    if (!boost::filesystem::is_directory(folder)) {
      Error error(L"Unable to create target directory.", {{L"Path", utf8ToWide(folder)}});
      logWarning(error.toText());
      setError(std::move(error));
      return TaskState::failed;
    }
  }

  HeaderMap headers = headers_;
  if (boost::filesystem::symlink_status(targetPath_).type() != boost::filesystem::file_not_found) {
    logInfo(L"File already exists");
    std::wstring lastModified;
    std::wstring eTag;
    if (!readMeta(lastModified, eTag)) return TaskState::done;
    if (!eTag.empty()) {
      headers[L"If-None-Match"] = eTag;
    } else if (!lastModified.empty()) {
      headers[L"If-Modified-Since"] = lastModified;
    }
    logInfo(L"lastModified: " + lastModified + L" eTag: " + eTag);
  }

  if (std::optional<Error> error = openOutput()) {
    logWarning(L"DownloadTask - " + error->toText());
    setError(std::move(*error));
    return TaskState::failed;
  }
  const TaskState result = perform(url_, headers);
  const bool complete = file_->close();
  if (result != TaskState::done) return result;
  if (!complete) {
    Error error = outputError();
    logWarning(error.toText());
    setError(std::move(error));
    return TaskState::failed;
  }

  if (responseCode() == 304) {
    if (::utimensat(AT_FDCWD, metaPath_.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0) {
      throwFileSystemError("Unable to set the time of", metaPath_);
    }
    return TaskState::done;
  }
  return storeNewCopy();
}

TaskState DownloadTask::storeNewCopy() {
  boost::system::error_code removal;
  boost::filesystem::remove(targetPath_, removal);
  if (removal) {
    bool movedAside = false;
    for (int number = 0; number <= 8 && !movedAside; number += 2) {
      const std::string aside = targetPath_ + ".old" + std::to_string(number);
      movedAside = ::rename(targetPath_.c_str(), aside.c_str()) == 0;
    }
    if (!movedAside) {
      Error error(L"Unable to rename: " + utf8ToWide(targetPath_));
      logWarning(error.toText());
      setError(std::move(error));
      return TaskState::failed;
    }
  }
  if (::rename(partPath_.c_str(), targetPath_.c_str()) != 0) {
    Error error(L"Unable to create: " + utf8ToWide(targetPath_));
    logWarning(error.toText());
    setError(std::move(error));
    return TaskState::failed;
  }

  const std::optional<std::wstring> lastModified = responseHeader(L"Last-Modified");
  const std::optional<std::wstring> eTag = responseHeader(L"ETag");
  if (lastModified && eTag) {
    writeMeta(*lastModified, *eTag);
  } else {
    // The old values belong to the copy just replaced.
    ::unlink(metaPath_.c_str());
    logWarning(L"Could not fetch meta data for " + utf8ToWide(targetPath_));
  }
  logInfo(L"Download done");
  return TaskState::done;
}

}  // namespace corvalynth
