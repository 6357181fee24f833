#include "foundation/files/FileDescriptor.h"

#include <unistd.h>

#include <cerrno>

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
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

bool listFolderAt(int folder, std::vector<std::string>& names, boost::system::error_code& error) {
  FileDescriptor listing(::dup(folder));
  if (!listing) {
    error = lastSystemError();
    return false;
  }
  const FolderListing dir(::fdopendir(listing.get()));
  if (!dir) {
    error = lastSystemError();
    return false;
  }
  listing.release();  // closed with the listing
  ::rewinddir(dir.get());
  errno = 0;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  if (errno != 0) {
    error = lastSystemError();
    return false;
  }
  return true;
}

}  // namespace corvalynth
