#include "repository/ZipExtraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/FileDescriptor.h"
#include "foundation/Paths.h"
#include "foundation/SafeFiles.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

constexpr std::uint32_t kTypeMask = 0xF0000000u;
constexpr std::uint32_t kSymbolicLinkType = 0xA0000000u;
constexpr std::uint32_t kDosFolderBit = 0x10u;
constexpr std::size_t kMaxLinkTargetSize = 4096;

// Messages are built as wide text and carried as UTF-8.
std::string narrow(const std::wstring& text) {
  return wideToUtf8(text);
}

std::runtime_error entryError(const std::string& name, const std::string& target) {
  return std::runtime_error(narrow(L"Unknown error unzipping '" + utf8ToWide(name) + L"' from '" + utf8ToWide(target) + L"'"));
}

[[noreturn]] void throwFileSystemError(const std::string& what, const std::string& path, int code) {
  throw boost::filesystem::filesystem_error(what, path, boost::system::error_code(code, boost::system::system_category()));
}

bool hasParentElement(const std::string& remainder) {
  std::size_t start = 0;
  while (start <= remainder.size()) {
    std::size_t end = remainder.find('/', start);
    if (end == std::string::npos) end = remainder.size();
    if (remainder.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// The remainder of `name` after `prefix`, when the prefix takes it: the name
// is the prefix itself or continues with "/".
bool takeRemainder(const std::string& name, const std::string& prefix, std::string& remainder) {
  if (prefix.empty()) {
    remainder = name;
    return true;
  }
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.size() > prefix.size() && prefix.back() != '/' && name[prefix.size()] != '/') return false;
  remainder = name.substr(prefix.size());
  return true;
}

// Creates the folders between the target and the output file, refusing to go
// through a symbolic link below the target.
bool prepareParents(const std::string& target, const std::string& remainder, mode_t folderMode) {
  boost::filesystem::create_directories(target);
  std::string path = target;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = remainder.find('/', start);
    if (slash == std::string::npos) break;
    std::string element = remainder.substr(start, slash - start);
    start = slash + 1;
    if (element.empty() || element == ".") continue;
    path = joinPath(path, element);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
      if (S_ISLNK(info.st_mode)) return false;
      if (!S_ISDIR(info.st_mode)) throwFileSystemError("create_directories", path, ENOTDIR);
      continue;
    }
    if (errno != ENOENT) throwFileSystemError("create_directories", path, errno);
    if (::mkdir(path.c_str(), folderMode) != 0 && errno != EEXIST) throwFileSystemError("create_directories", path, errno);
  }
  return true;
}

// Streams one entry's data to `sink`; false when the data cannot be read
// (damaged, wrong checksum, unsupported method) or the sink refuses it.
template <typename Sink>
bool readEntry(zip_t* archive, zip_uint64_t index, Sink&& sink) {
  const ZipEntryFile file(zip_fopen_index(archive, index, 0));
  if (!file) return false;
  std::vector<char> buffer(std::size_t{1} << 16);
  while (true) {
    zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) return true;
    if (!sink(buffer.data(), static_cast<std::size_t>(n))) return false;
  }
}

void extractLink(zip_t* archive, zip_uint64_t index, const std::string& name, const std::string& output,
                 const std::string& target) {
  std::string linkTarget;
  bool ok = readEntry(archive, index, [&](const char* data, std::size_t size) {
    linkTarget.append(data, size);
    return linkTarget.size() <= kMaxLinkTargetSize;
  });
  if (!ok || linkTarget.empty() || linkTarget.find('\0') != std::string::npos) throw entryError(name, target);
  if (::symlink(linkTarget.c_str(), output.c_str()) != 0) throwFileSystemError("create_symlink", output, errno);
}

// A regular file entry whose output file exists and whose data is still to be written.
struct FileEntry {
  zip_uint64_t index;
  std::string name;
  std::string output;
  std::uint32_t attributes;
};

[[noreturn]] void throwOpenError(int code, const FileEntry& entry, const std::string& target) {
  if (code == ELOOP) throw entryError(entry.name, target);  // a link stands where the file goes
  throw std::system_error(code, std::generic_category(), entry.output);
}

// Creates the entry's output file. A file already there is replaced by a new
// one of this account, never written through: it may be another account's,
// or a FIFO. `beforeReplace` runs before an existing file is removed.
template <typename BeforeReplace>
FileDescriptor createOutputFile(const FileEntry& entry, const std::string& target, BeforeReplace&& beforeReplace) {
  const char* output = entry.output.c_str();
  FileDescriptor fd(::open(output, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd && errno == EEXIST) {
    struct stat info {};
    if (::lstat(output, &info) == 0) {
      if (S_ISLNK(info.st_mode)) {
        errno = ELOOP;
      } else if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
      } else {
        beforeReplace();
        if (::unlink(output) == 0) fd.reset(::open(output, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      }
    }
  }
  if (!fd) throwOpenError(errno, entry, target);
  return fd;
}

// The mode of an unpacked file with the given stored mode (0 for none).
mode_t unpackedFileMode(mode_t stored, UnpackedAccess access) {
  if (stored == 0) return access == UnpackedAccess::sharedData ? 0666 : 0644;
  return access == UnpackedAccess::ownerWritesOnly ? stored & ~mode_t{022} : stored;
}

// Writes the entry's data into `fd` and closes it, and sets the stored mode.
void writeFileData(zip_t* archive, const FileEntry& entry, FileDescriptor fd, const std::string& target,
                   UnpackedAccess access) {
  int writeError = 0;
  bool ok = readEntry(archive, entry.index, [&](const char* data, std::size_t size) {
    writeError = writeAll(fd.get(), data, size);
    return writeError == 0;
  });
  if (ok) {
    const mode_t stored = static_cast<mode_t>((entry.attributes >> 16) & 0777);
    (void)::fchmod(fd.get(), unpackedFileMode(stored, access));
  }
  if (const int closeError = fd.close(); closeError != 0 && ok && writeError == 0) writeError = closeError;
  if (writeError != 0) throw std::system_error(writeError, std::generic_category(), entry.output);
  if (!ok) throw entryError(entry.name, target);
}

void removeMetaFile(const std::string& output) {
  const std::string meta = output + ".meta";
  if (::unlink(meta.c_str()) != 0 && errno != ENOENT) throwFileSystemError("remove", meta, errno);
}

// Unpacks the entries in archive order. With a descriptor to read the
// archive from again (`archiveFd` not -1), the data of regular files is left
// pending and inflated on several threads whenever the order matters again:
// before a file is replaced, after a failure and at the end.
class Extraction {
 public:
  Extraction(zip_t* archive, int archiveFd, const std::wstring& prefix, const std::string& targetFolder,
             bool removeMetaFiles, UnpackedAccess access)
      : archive_(archive),
        archiveFd_(removeMetaFiles ? -1 : archiveFd),
        prefix_(wideToUtf8(prefix)),
        target_(wideToUtf8(utf8ToWide(targetFolder))),
        removeMetaFiles_(removeMetaFiles),
        access_(access) {}

  void run() {
    boost::system::error_code linkError;
    if (!checkLinksOnPath(target_, linkError)) throw boost::filesystem::filesystem_error("unzip", target_, linkError);
    try {
      const zip_int64_t count = zip_get_num_entries(archive_, 0);
      for (zip_int64_t i = 0; i < count; ++i) extractEntry(static_cast<zip_uint64_t>(i));
    } catch (...) {
      inflatePending();  // an earlier entry's failure is the one reported
      throw;
    }
    inflatePending();
  }

 private:
  void extractEntry(zip_uint64_t index) {
    const char* rawName = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (!rawName || zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) != 0) {
      throw std::runtime_error(narrow(L"Unknown error unzipping '" + utf8ToWide(target_) + L"'"));
    }
    const std::string name = rawName;
    if ((!name.empty() && name.back() == '/') || (attributes & kDosFolderBit) != 0) return;

    std::string remainder;
    if (!takeRemainder(name, prefix_, remainder)) return;
    if (hasParentElement(remainder)) throw entryError(name, target_);
    const std::string output = joinPath(target_, remainder);
    const mode_t folderMode = access_ == UnpackedAccess::sharedData ? 0777 : 0755;
    if (!prepareParents(target_, remainder, folderMode)) throw entryError(name, target_);

    if ((attributes & kTypeMask) == kSymbolicLinkType) {
      extractLink(archive_, index, name, output, target_);
    } else {
      FileEntry entry{index, name, output, attributes};
      FileDescriptor fd = createOutputFile(entry, target_, [this] { inflatePending(); });
      if (archiveFd_ < 0) {
        writeFileData(archive_, entry, std::move(fd), target_, access_);
      } else {
        fd.reset();
        pending_.push_back(std::move(entry));
      }
    }
    if (removeMetaFiles_) removeMetaFile(output);
  }

  // Inflates the pending files on up to one thread per core, this one with
  // the archive it already has, each further one with an archive of its own.
  void inflatePending() {
    if (pending_.empty()) return;
    std::vector<FileEntry> entries;
    entries.swap(pending_);
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::size_t failedAt = entries.size();
    std::exception_ptr failure;
    auto work = [&](zip_t* archive) {
      while (true) {
        const std::size_t i = next++;
        if (i >= entries.size()) return;
        {
          const std::lock_guard<std::mutex> lock(mutex);
          if (i > failedAt) return;  // taken in archive order: only earlier failures still matter
        }
        try {
          FileDescriptor fd(::open(entries[i].output.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
          if (!fd) throwOpenError(errno, entries[i], target_);
          writeFileData(archive, entries[i], std::move(fd), target_, access_);
        } catch (...) {
          const std::lock_guard<std::mutex> lock(mutex);
          if (i < failedAt) {
            failedAt = i;
            failure = std::current_exception();
          }
        }
      }
    };
    const std::size_t workers =
        std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), entries.size());
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w) {
      try {
        threads.emplace_back([&] {
          // Without an archive of its own the thread leaves the work to the others.
          if (const ZipArchive own = openZipArchive(archiveFd_)) work(own.get());
        });
      } catch (const std::system_error&) {
        break;  // no more threads: fewer do the work
      }
    }
    work(archive_);
    for (std::thread& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
  }

  zip_t* archive_;
  int archiveFd_;
  std::string prefix_;
  std::string target_;
  bool removeMetaFiles_;
  UnpackedAccess access_;
  std::vector<FileEntry> pending_;
};

}  // namespace

void extractZip(zip_t* archive, const std::wstring& prefix, const std::string& targetFolder, bool removeMetaFiles,
                UnpackedAccess access) {
  Extraction(archive, -1, prefix, targetFolder, removeMetaFiles, access).run();
}

void unzipOpenFile(int fd, const std::string& zipPath, const std::wstring& prefix, const std::string& targetFolder,
                   bool removeMetaFiles, UnpackedAccess access) {
  const ZipArchive archive = openZipArchive(fd);
  if (!archive) throw std::runtime_error(narrow(L"Unable to read zip file: '" + utf8ToWide(zipPath) + L"'"));
  Extraction(archive.get(), fd, prefix, targetFolder, removeMetaFiles, access).run();
}

void unzipFile(const std::string& zipPath, const std::wstring& prefix, const std::string& targetFolder,
               bool removeMetaFiles, UnpackedAccess access) {
  boost::system::error_code error;
  const FileDescriptor fd(openRegularFile(zipPath, O_RDONLY, error, 0, true));
  if (!fd) throw std::runtime_error(narrow(L"Unable to read zip file: '" + utf8ToWide(zipPath) + L"'"));
  unzipOpenFile(fd.get(), zipPath, prefix, targetFolder, removeMetaFiles, access);
}

}  // namespace corvalynth
