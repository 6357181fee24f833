#pragma once

#include <dirent.h>

#include <boost/system/error_code.hpp>
#include <cstddef>
#include <string>
#include <vector>

#include "sdk/src/common/util/ScopedHandle.h"

namespace corvalynth {

namespace detail {
void closeDescriptor(int fd);
}

// A file descriptor that closes itself.
class FileDescriptor : public ScopedHandle<int, detail::closeDescriptor, -1> {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : ScopedHandle(fd) {}

  // Closes the descriptor now; the errno of a failed close, else 0.
  int close();
};

// An open folder listing (opendir, fdopendir) that closes itself.
using FolderListing = ScopedHandle<DIR*, ::closedir>;

// Writes all `count` bytes, going on after interruptions and short writes.
// Returns 0, or the errno of the write that failed (EIO for a write that
// wrote nothing).
int writeAll(int fd, const void* data, std::size_t count);

// Reads from an open descriptor until `size` bytes or the end, whichever
// comes first (retrying interrupted reads); returns what was read.
std::string readUpTo(int fd, std::size_t size);

// Lists the entry names of an open folder, without "." and "..", from its
// start (the descriptor's position moves).
bool listFolderAt(int folder, std::vector<std::string>& names, boost::system::error_code& error);

}  // namespace corvalynth
