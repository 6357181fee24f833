#include "foundation/files/FileDescriptor.h"

#include <cerrno>
#include <unistd.h>

namespace corvalynth {

void detail::closeDescriptor(int fd) { ::close(fd); }

int FileDescriptor::close() {
  if (!*this) return 0;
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
