#include "server/FileFuture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "foundation/files/SafeFiles.h"
#include "foundation/logging/SystemError.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

constexpr std::size_t kChunkSize = 10240;

// A cached file opened for reading. Only a regular file that no other
// account may have changed is used (EPERM otherwise): the cache lies in the
// data folder, which every account may write to.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path) : fd_(openRegularFile(path, O_RDONLY, openError_, info_)) {}

  // 0 on success, else the error number.
  int open(std::uint64_t& size) const {
    if (!fd_) return openError_.value();
    if (!isTrustedFile(fd_.get(), info_)) return EPERM;
    size = static_cast<std::uint64_t>(info_.st_size);
    return 0;
  }

  // The byte count read (0 at the end), or -1 with errno set.
  ssize_t read(char* buffer, std::size_t length) const {
    ssize_t n;
    do {
      n = ::read(fd_.get(), buffer, length);
    } while (n < 0 && errno == EINTR);
    return n;
  }

 private:
  boost::system::error_code openError_;
  struct stat info_ {};
  FileDescriptor fd_;
};

}  // namespace

Error fileReadError(const std::string& path, int errorNumber) {
  return Error(L"Error reading file '" + utf8ToWide(path) + L"': [" + std::to_wstring(errorNumber) + L"] " +
               systemErrorText(errorNumber));
}

FileFuture::FileFuture(std::string localPath) : localPath_(std::move(localPath)) {}

bool FileFuture::failIfRefused() {
  if (!refusal_) return false;
  setError(*refusal_);
  return true;
}

TaskState FileFuture::checkFile(std::atomic<float>* progress) {
  const std::string path = localPath();
  const ReadOnlyFile file(path);
  std::uint64_t size = 0;
  if (const int error = file.open(size)) {
    setError(fileReadError(path, error));
    return TaskState::failed;
  }
  size_ = size;
  if (!progress) return TaskState::done;

  char buffer[kChunkSize];
  std::uint64_t read = 0;
  while (const ssize_t n = file.read(buffer, sizeof buffer)) {
    if (n < 0) {
      setError(fileReadError(path, errno));
      return TaskState::failed;
    }
    read += static_cast<std::uint64_t>(n);
    *progress = size > 0 ? static_cast<float>(read) / static_cast<float>(size) : 1.0f;
  }
  if (size == 0) *progress = 1.0f;  // nothing to read is all of it
  return TaskState::done;
}

const std::string& FileFuture::data() const {
  std::lock_guard lock(dataMutex_);
  if (dataRead_ || state() != TaskState::done) return data_;

  const std::string path = localPath();
  const ReadOnlyFile file(path);
  std::uint64_t size = 0;
  if (const int error = file.open(size)) {
    throw std::runtime_error(wideToUtf8(fileReadError(path, error).value(L"Message")));
  }
  std::string bytes;
  bytes.reserve(size);
  char buffer[64 * 1024];
  while (const ssize_t n = file.read(buffer, sizeof buffer)) {
    if (n < 0) throw std::runtime_error(wideToUtf8(fileReadError(path, errno).value(L"Message")));
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  data_ = std::move(bytes);
  dataRead_ = true;
  return data_;
}

}  // namespace corvalynth
