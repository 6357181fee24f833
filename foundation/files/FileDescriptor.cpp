/*
 * Wraps the raw POSIX calls behind FileDescriptor's closing and three helpers: a whole-buffer
 * write, a bounded read and a folder listing through getdents64. Each retries calls cut short by
 * EINTR, and each reports failure as an errno or error code instead of throwing.
 */
#include "foundation/files/FileDescriptor.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "foundation/logging/SystemError.h"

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
    // A write that takes none of the bytes would otherwise loop forever, so it ends the loop as
    // EIO.
    if (n == 0) return EIO;
    next += n;
    count -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::string readUpTo(int fd, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a failed read both stop here, so a caller sees only a shorter string and
    // cannot tell them apart.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

bool listFolderAt(int folder, std::vector<std::string>& names, boost::system::error_code& error) {
  // The kernel's listing straight from the descriptor: a DIR stream would
  // cost a duplicate descriptor and five more calls per folder.
  if (::lseek(folder, 0, SEEK_SET) != 0) {
    error = lastSystemError();
    return false;
  }
  alignas(dirent64) char buffer[32 * 1024];
  while (true) {
    const ssize_t length = ::getdents64(folder, buffer, sizeof buffer);
    if (length < 0 && errno == EINTR) continue;
    if (length < 0) {
      error = lastSystemError();
      return false;
    }
    if (length == 0) return true;
    for (ssize_t offset = 0; offset < length;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
      // Records have variable length: d_reclen steps to the next one within the bytes the call
      // filled.
      offset += entry->d_reclen;
    }
  }
}

}  // namespace corvalynth
