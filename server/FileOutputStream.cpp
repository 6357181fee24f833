#include "server/FileOutputStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <streambuf>

#include "foundation/files/DurableWrites.h"
#include "foundation/files/FileDescriptor.h"

namespace corvalynth {

class FileOutputStream::Buffer : public std::streambuf {
 public:
  Buffer() = default;
  ~Buffer() override { close(); }

  bool open(const std::string& path) {
    close();
    error_ = 0;
    // A file left at the path (by another account too) is not written into:
    // its owner could read or change what this stream writes.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      error_ = errno;
      return false;
    }
    fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd_ || ::fchmod(fd_.get(), 0644) != 0) {
      error_ = errno;
      fd_.reset();
      return false;
    }
    // Only an open file has a buffer (left uninitialised: pages nobody
    // writes cost nothing), so downloads that wait or have ended hold none.
    storage_ = std::make_unique_for_overwrite<char[]>(kSize);
    setp(storage_.get(), storage_.get() + kSize);
    written_ = 0;
    writtenBack_ = 0;
    return true;
  }

  bool close() {
    if (!fd_) return error_ == 0;
    flushBuffer();
    if (const int failure = fd_.close(); failure != 0 && error_ == 0) error_ = failure;
    setp(nullptr, nullptr);
    storage_.reset();
    return error_ == 0;
  }

  bool isOpen() const { return static_cast<bool>(fd_); }
  int errorNumber() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (!flushBuffer()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* data, std::streamsize count) override {
    // Large blocks bypass the buffer once it is empty.
    if (count >= epptr() - pptr()) {
      if (!flushBuffer() || !writeAll(data, static_cast<std::size_t>(count))) return 0;
      return count;
    }
    std::copy(data, data + count, pptr());
    pbump(static_cast<int>(count));
    return count;
  }

  int sync() override { return flushBuffer() ? 0 : -1; }

 private:
  static constexpr std::size_t kSize = 256 * 1024;

  bool flushBuffer() {
    if (!fd_) return false;
    const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
    const bool written = writeAll(pbase(), pending);
    setp(storage_.get(), storage_.get() + kSize);
    return written;
  }

  bool writeAll(const char* data, std::size_t count) {
    if (error_ != 0) return false;
    error_ = corvalynth::writeAll(fd_.get(), data, count);
    written_ += static_cast<off_t>(count);
    // The disk writes while the download goes on, so that a flush after it
    // finds little left to do.
    if (written_ - writtenBack_ >= kWriteBackChunk) {
      durable::startWriteBack(fd_.get(), writtenBack_, written_ - writtenBack_);
      writtenBack_ = written_;
    }
    return error_ == 0;
  }

  static constexpr off_t kWriteBackChunk = off_t{8} << 20;
  off_t written_ = 0;
  off_t writtenBack_ = 0;

  std::unique_ptr<char[]> storage_;
  FileDescriptor fd_;
  int error_ = 0;
};

FileOutputStream::FileOutputStream() : std::ostream(nullptr), buffer_(std::make_unique<Buffer>()) {
  rdbuf(buffer_.get());
}

FileOutputStream::~FileOutputStream() {
  buffer_->close();
}

bool FileOutputStream::open(const std::string& path) {
  clear();
  if (!buffer_->open(path)) {
    setstate(std::ios::failbit);
    return false;
  }
  return true;
}

bool FileOutputStream::close() {
  if (!buffer_->isOpen()) return true;
  const bool closed = buffer_->close();
  if (!closed) setstate(std::ios::badbit);
  return closed;
}

bool FileOutputStream::isOpen() const {
  return buffer_->isOpen();
}

int FileOutputStream::errorNumber() const {
  return buffer_->errorNumber();
}

}  // namespace corvalynth
