#pragma once

#include <cstddef>

namespace corvalynth {

// A file descriptor that closes itself.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release();
  // Closes the descriptor held (if any) and holds `fd` instead.
  void reset(int fd = -1);
  // Closes the descriptor now; the errno of a failed close, else 0.
  int close();

 private:
  int fd_;
};

// Writes all `count` bytes, going on after interruptions and short writes.
// Returns 0, or the errno of the write that failed (EIO for a write that
// wrote nothing).
int writeAll(int fd, const void* data, std::size_t count);

}  // namespace corvalynth
