/*
 * Opens zip archives for reading through a libzip function source over a descriptor the caller
 * keeps, and answers questions about their entries. DescriptorSource serves libzip's read, seek
 * and stat commands with pread and a one-block read-ahead buffer, so it never moves the
 * descriptor's shared file offset. openZipArchive wraps that source in an archive and hands it
 * ownership of the state. archiveHoldsUnder and holdsNothingToUnpack scan the central directory
 * with the tests of ZipEntries, and readZipEntry loads one entry whole under a size cap.
 */
#include "zip/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/SafeFiles.h"
#include "zip/ZipEntries.h"

namespace corvalynth {

namespace {

// Every inflate worker that streams a member holds a block of its own: they
// stay small beside the memory of the members read whole.
constexpr std::size_t kBlockSize = std::size_t{256} << 10;

// A read-only, seekable libzip source over positional reads of a descriptor
// it does not own, with a one-block read-ahead buffer.
class DescriptorSource {
 public:
  DescriptorSource(int fd, zip_uint64_t size) : fd_(fd), size_(size) { zip_error_init(&error_); }
  ~DescriptorSource() { zip_error_fini(&error_); }

  static zip_int64_t callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    return static_cast<DescriptorSource*>(self)->handle(data, length, command);
  }

 private:
  // The source reports the raw archive bytes as one stored, unencrypted stream of size_ bytes;
  // OPEN rewinds to the start, and FREE is where the state ends its life.
  zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN:
        offset_ = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return read(static_cast<char*>(data), length);
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = size_;
        stat->comp_size = size_;
        stat->comp_method = ZIP_CM_STORE;
        stat->encryption_method = ZIP_EM_NONE;
        stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_FREE:
        delete this;
        return 0;
      case ZIP_SOURCE_SEEK: {
        // The helper resolves libzip's seek arguments against the current offset and size_, and
        // sets error_ and returns a negative value when the target is out of range.
        const zip_int64_t to = zip_source_seek_compute_offset(offset_, size_, data, length, &error_);
        if (to < 0) return -1;
        offset_ = static_cast<zip_uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(offset_);
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_SEEKABLE;
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  zip_int64_t read(char* out, zip_uint64_t length) {
    // Clamps the request to what is left, so a read near the end comes back short: with size 100,
    // offset 90 and a request of 50, only 10 bytes are read. The inner min keeps the subtraction
    // from wrapping when the offset lies past the end.
    length = std::min(length, size_ - std::min(offset_, size_));
    zip_uint64_t done = 0;
    while (done < length) {
      const zip_uint64_t at = offset_ + done;
      if (at >= bufferStart_ && at < bufferStart_ + bufferLength_) {
        const zip_uint64_t n = std::min<zip_uint64_t>(length - done, bufferStart_ + bufferLength_ - at);
        std::memcpy(out + done, buffer_.get() + (at - bufferStart_), n);
        done += n;
        continue;
      }
      // The buffer never exceeds the archive: a 10 KiB archive gets a 10 KiB block instead of 256
      // KiB.
      const std::size_t blockSize = static_cast<std::size_t>(std::min<zip_uint64_t>(kBlockSize, size_));
      if (length - done >= blockSize) {  // large reads bypass the buffer
        const ssize_t n = preadFull(out + done, length - done, at);
        if (n < 0) return -1;
        // A zero-byte read means the file ends here, so the short count read so far is returned.
        if (n == 0) break;
        done += static_cast<zip_uint64_t>(n);
        continue;
      }
      // Left uninitialised: clearing a block on every refill cost more than
      // reading it for small archives.
      if (!buffer_) buffer_.reset(new char[blockSize]);
      // Cleared before the refill, so a failed read cannot leave the old range marked as cached
      // over bytes it partly overwrote.
      bufferLength_ = 0;
      const ssize_t n = preadFull(buffer_.get(), blockSize, at);
      if (n < 0) return -1;
      bufferLength_ = static_cast<std::size_t>(n);
      bufferStart_ = at;
      if (n == 0) break;
    }
    offset_ += done;
    return static_cast<zip_int64_t>(done);
  }

  // Retries interrupted calls and stops early only at end of file. It records an error in error_,
  // which libzip fetches through ZIP_SOURCE_ERROR.
  ssize_t preadFull(char* out, zip_uint64_t length, zip_uint64_t at) {
    zip_uint64_t done = 0;
    while (done < length) {
      const ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        zip_error_set(&error_, ZIP_ER_READ, errno);
        return -1;
      }
      if (n == 0) break;
      done += static_cast<zip_uint64_t>(n);
    }
    return static_cast<ssize_t>(done);
  }

  int fd_;
  zip_uint64_t size_;
  zip_uint64_t offset_ = 0;
  std::unique_ptr<char[]> buffer_;  // one block, or the whole archive when smaller
  std::size_t bufferLength_ = 0;
  // bufferStart_ and bufferLength_ give the file range held in buffer_; a length of 0 means
  // nothing is cached.
  zip_uint64_t bufferStart_ = 0;
  zip_error_t error_;
};

}  // namespace

ZipArchive openZipArchive(int fd) {
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  // The size is taken once here, so later growth of the file is not seen by this archive.
  auto* state = new DescriptorSource(fd, static_cast<zip_uint64_t>(info.st_size));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(&DescriptorSource::callback, state, &error);
  if (!source) {
    // Creation failed, so the state still belongs here and not to a source.
    delete state;
    zip_error_fini(&error);
    return nullptr;
  }
  // From here on the source owns the state. Opening converts the entries'
  // DOS times with mktime, which reads the time zone: one opening at a time.
  static std::mutex openingMutex;
  std::unique_lock<std::mutex> opening(openingMutex);
  ZipArchive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  opening.unlock();
  // After a failed open the source is still ours; freeing it sends ZIP_SOURCE_FREE, which deletes
  // the state.
  if (!archive) zip_source_free(source);
  zip_error_fini(&error);
  return archive;
}

// Stops at the first entry that is no folder and that the prefix takes. Entries with no name or
// unreadable attributes are skipped, and a failed count of -1 runs no iteration and gives false.
bool archiveHoldsUnder(zip_t* archive, const std::string& prefix) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // Raw bytes, so the name is matched against the prefix exactly as stored.
    const char* name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    std::string remainder;
    if (name && zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
        !isFolderEntry(name, attributes) && takeRemainder(name, prefix, remainder)) {
      return true;
    }
  }
  return false;
}

bool holdsNothingToUnpack(const std::string& zipPath) {
  boost::system::error_code error;
  const FileDescriptor fd(openRegularFile(zipPath, O_RDONLY, error, 0, true));
  const ZipArchive archive = openZipArchive(fd.get());
  // An empty prefix takes every name, so any file or link entry makes the answer false.
  return archive && !archiveHoldsUnder(archive.get(), "");
}

bool readZipEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t maxSize, std::string& data) {
  zip_stat_t info;
  zip_stat_init(&info);
  // The size from the central directory is checked before anything is allocated, so maxSize bounds
  // the memory used.
  if (zip_stat_index(archive, index, 0, &info) != 0 || !(info.valid & ZIP_STAT_SIZE) || info.size > maxSize) {
    return false;
  }
  const ZipEntryFile file(zip_fopen_index(archive, index, 0));
  if (!file) return false;
  data.assign(static_cast<std::size_t>(info.size), '\0');
  // One zip_fread must deliver every byte. A short count or an error gives false and leaves data
  // sized but only partly filled.
  return zip_fread(file.get(), data.data(), info.size) == static_cast<zip_int64_t>(info.size);
}

}  // namespace corvalynth
