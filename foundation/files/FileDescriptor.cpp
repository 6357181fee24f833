#include "foundation/files/FileDescriptor.h"

#include <cerrno>
#include <unistd.h>

namespace corvalynth {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int FileDescriptor::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void FileDescriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int FileDescriptor::close() {
  if (fd_ < 0) return 0;
  const int result = ::close(release());
  return result == 0 ? 0 : errno;
}

int writeAll(int fd, const void* data, std::size_t count) {
  const char* next = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t n = ::write(fd, next, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    next += n;
    count -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace corvalynth
