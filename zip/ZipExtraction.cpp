#include "zip/ZipExtraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "foundation/files/DurableWrites.h"
#include "foundation/files/FileDescriptor.h"
#include "foundation/files/Paths.h"
#include "foundation/files/SafeFiles.h"
#include "sdk/src/common/util/TextUtils.h"
#include "zip/InflatePool.h"
#include "zip/WholeMembers.h"
#include "zip/ZipEntries.h"

namespace corvalynth {

namespace {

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

// Makes one missing folder with exactly `mode`, whatever the umask; a folder
// that appeared meanwhile is left as it is.
void makeFolder(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (errno != EEXIST) throwFileSystemError("create_directories", path, errno);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      throwFileSystemError("create_directories", path, EEXIST);
    }
    return;
  }
  const FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder || ::fchmod(folder.get(), mode) != 0) throwFileSystemError("create_directories", path, errno);
}

// Makes the missing folders of `path`, the highest first.
void makeFolders(const std::string& path, mode_t mode) {
  std::vector<std::string> missing;
  for (boost::filesystem::path folder(withoutClosingSlashes(path)); !folder.empty(); folder = folder.parent_path()) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0) break;
    if (errno != ENOENT) throwFileSystemError("create_directories", folder.string(), errno);
    missing.push_back(folder.string());
    if (!folder.has_parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) makeFolder(*it, mode);
}

// The folders of one extraction that are known to be real folders (looked at
// or made by it), so that each is looked at once, not once per entry below it.
class FolderMaker {
 public:
  FolderMaker(std::string target, mode_t folderMode) : target_(std::move(target)), folderMode_(folderMode) {}

  // Creates the folders between the target and the output file, refusing to
  // go through a symbolic link below the target. Folders it makes, the
  // target and its missing parents too, get the folder mode.
  bool prepareParents(const std::string& remainder) {
    if (!targetMade_) {
      makeFolders(target_, folderMode_);
      targetMade_ = true;
    }
    std::string path = target_;
    std::size_t start = 0;
    while (true) {
      std::size_t slash = remainder.find('/', start);
      if (slash == std::string::npos) break;
      std::string element = remainder.substr(start, slash - start);
      start = slash + 1;
      if (element.empty() || element == ".") continue;
      path = joinPath(path, element);
      if (folders_.count(path) != 0) continue;
      struct stat info {};
      if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) return false;
        if (!S_ISDIR(info.st_mode)) throwFileSystemError("create_directories", path, ENOTDIR);
      } else if (errno != ENOENT) {
        throwFileSystemError("create_directories", path, errno);
      } else {
        makeFolder(path, folderMode_);
      }
      folders_.insert(path);
    }
    return true;
  }

 private:
  std::string target_;
  mode_t folderMode_;
  bool targetMade_ = false;
  std::unordered_set<std::string> folders_;
};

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

void extractLink(zip_t* archive, zip_uint64_t index, const std::string& name, const std::string& remainder,
                 const std::string& output, const std::string& target) {
  std::string linkTarget;
  bool ok = readEntry(archive, index, [&](const char* data, std::size_t size) {
    linkTarget.append(data, size);
    return linkTarget.size() <= kMaxLinkTargetSize;
  });
  if (!ok || linkTarget.empty() || linkTarget.find('\0') != std::string::npos) throw entryError(name, target);
  if (!linkStaysInside(remainder, linkTarget)) {
    throw std::runtime_error(narrow(L"Unsafe link unzipping '" + utf8ToWide(name) + L"' from '" + utf8ToWide(target) +
                                    L"': it points outside the bundle, to '" + utf8ToWide(linkTarget) + L"'"));
  }
  if (::symlink(linkTarget.c_str(), output.c_str()) != 0) throwFileSystemError("create_symlink", output, errno);
}

// A regular file entry whose output file exists and whose data is still to be written.
struct FileEntry {
  zip_uint64_t index;
  std::string name;
  std::string output;
  std::uint32_t attributes;
  zip_uint64_t size;
};

[[noreturn]] void throwOpenError(int code, const FileEntry& entry, const std::string& target) {
  if (code == ELOOP) throw entryError(entry.name, target);  // a link stands where the file goes
  throw std::system_error(code, std::generic_category(), entry.output);
}

// Creates the entry's output file, for its owner only until its mode is
// set. A file already there is replaced by a new
// one of this account, never written through: it may be another account's,
// or a FIFO. `beforeReplace` runs before an existing file is removed.
template <typename BeforeReplace>
FileDescriptor createOutputFile(const FileEntry& entry, const std::string& target, BeforeReplace&& beforeReplace) {
  const char* output = entry.output.c_str();
  FileDescriptor fd(::open(output, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd && errno == EEXIST) {
    struct stat info {};
    if (::lstat(output, &info) == 0) {
      if (S_ISLNK(info.st_mode)) {
        errno = ELOOP;
      } else if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
      } else {
        beforeReplace();
        if (::unlink(output) == 0) fd.reset(::open(output, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      }
    }
  }
  if (!fd) throwOpenError(errno, entry, target);
  return fd;
}

// How much of a file is written before its write-back starts.
constexpr off_t kWriteBackChunk = off_t{8} << 20;

// Writes the entry's data into `fd` and closes it, and sets the stored mode.
// `read` feeds the data to the sink it is given, false when the data cannot
// be read.
template <typename Read>
void writeFileData(const FileEntry& entry, FileDescriptor fd, const std::string& target, UnpackedAccess access,
                   Read&& read) {
  int writeError = 0;
  off_t written = 0;
  off_t writtenBack = 0;
  bool ok = read([&](const char* data, std::size_t size) {
    writeError = writeAll(fd.get(), data, size);
    written += static_cast<off_t>(size);
    // The disk writes while the rest inflates, so that the flush before the
    // bundle is put in place finds little left to do.
    if (written - writtenBack >= kWriteBackChunk) {
      durable::startWriteBack(fd.get(), writtenBack, written - writtenBack);
      writtenBack = written;
    }
    return writeError == 0;
  });
  if (ok && writeError == 0) durable::startWriteBack(fd.get(), writtenBack, written - writtenBack);
  if (ok) (void)::fchmod(fd.get(), extractedFileMode(entry.attributes, access));
  if (const int closeError = fd.close(); closeError != 0 && ok && writeError == 0) writeError = closeError;
  if (writeError != 0) throw std::system_error(writeError, std::generic_category(), entry.output);
  if (!ok) throw entryError(entry.name, target);
}

void writeFileData(zip_t* archive, const FileEntry& entry, FileDescriptor fd, const std::string& target,
                   UnpackedAccess access) {
  writeFileData(entry, std::move(fd), target, access,
                [&](auto&& sink) { return readEntry(archive, entry.index, sink); });
}

// The same for a member read whole from the archive at `archiveFd`.
void writeWholeMember(int archiveFd, const MemberPlacement& member, const FileEntry& entry, FileDescriptor fd,
                      const std::string& target, UnpackedAccess access) {
  writeFileData(entry, std::move(fd), target, access,
                [&](auto&& sink) { return readWholeMember(archiveFd, member, sink); });
}

void removeMetaFile(const std::string& output) {
  const std::string meta = output + ".meta";
  if (::unlink(meta.c_str()) != 0 && errno != ENOENT) throwFileSystemError("remove", meta, errno);
}

// Below this much pending data in all, a file's data is inflated on the
// calling thread: a worker pays for opening the archive once more.
constexpr zip_uint64_t kPooledInflateBytes = zip_uint64_t{1} << 20;

// Unpacks the entries in archive order. With a descriptor to read the
// archive from again (`archiveFd` not -1), the data of regular files is left
// pending and inflated by the process's inflate pool whenever the order
// matters again: before a file is replaced, after a failure and at the end.
class Extraction {
 public:
  Extraction(zip_t* archive, int archiveFd, const std::wstring& prefix, const std::string& targetFolder,
             bool removeMetaFiles, UnpackedAccess access)
      : archive_(archive),
        archiveFd_(removeMetaFiles ? -1 : archiveFd),
        prefix_(wideToUtf8(prefix)),
        target_(wideToUtf8(utf8ToWide(targetFolder))),
        // Shared data's folders are sticky: no account renames or removes
        // another's entries in them.
        folders_(target_, access == UnpackedAccess::sharedData ? 01777 : 0755),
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
  zip_uint64_t entrySize(zip_uint64_t index) const {
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(archive_, index, 0, &info) != 0 || (info.valid & ZIP_STAT_SIZE) == 0) return 0;
    return info.size;
  }

  void extractEntry(zip_uint64_t index) {
    const char* rawName = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (!rawName || zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) != 0) {
      throw std::runtime_error(narrow(L"Unknown error unzipping '" + utf8ToWide(target_) + L"'"));
    }
    const std::string name = rawName;
    if (isFolderEntry(name, attributes)) return;

    std::string remainder;
    if (!takeRemainder(name, prefix_, remainder)) return;
    if (hasParentElement(remainder)) throw entryError(name, target_);
    const std::string output = joinPath(target_, remainder);
    if (!folders_.prepareParents(remainder)) throw entryError(name, target_);

    if (isLinkEntry(attributes)) {
      extractLink(archive_, index, name, remainder, output, target_);
    } else {
      FileEntry entry{index, name, output, attributes, archiveFd_ < 0 ? 0 : entrySize(index)};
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

  // Inflates the pending files: a little data on this thread, more on the
  // inflate pool, the largest files first, each worker with an archive of
  // its own over the one descriptor.
  void inflatePending() {
    if (pending_.empty()) return;
    std::vector<FileEntry> entries;
    entries.swap(pending_);
    zip_uint64_t pendingBytes = 0;
    for (const FileEntry& entry : entries) pendingBytes += entry.size;
    InflatePool& pool = InflatePool::shared();
    std::mutex mutex;
    std::size_t failedAt = entries.size();
    std::exception_ptr failure;
    // Members the workers read whole, decided here: libzip's archive is
    // asked from this thread only.
    std::vector<const MemberPlacement*> whole(entries.size(), nullptr);
    auto inflate = [&](zip_t* archive, std::size_t i) {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        if (i > failedAt) return;  // only earlier failures still matter
      }
      try {
        FileDescriptor fd(::open(entries[i].output.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) throwOpenError(errno, entries[i], target_);
        if (whole[i]) {
          writeWholeMember(archiveFd_, *whole[i], entries[i], std::move(fd), target_, access_);
          return;
        }
        if (!archive) throw entryError(entries[i].name, target_);
        writeFileData(archive, entries[i], std::move(fd), target_, access_);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (i < failedAt) {
          failedAt = i;
          failure = std::current_exception();
        }
      }
    };
    if (entries.size() == 1 || pendingBytes < kPooledInflateBytes || pool.workerCount() < 2) {
      for (std::size_t i = 0; i < entries.size(); ++i) inflate(archive_, i);
    } else {
      if (!placementsRead_) {
        placements_ = readMemberPlacements(archiveFd_);
        placementsRead_ = true;
      }
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (canReadWhole(archive_, archiveFd_, entries[i].index, placements_)) whole[i] = &placements_[entries[i].index];
      }
      std::vector<std::size_t> order(entries.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return entries[a].size > entries[b].size; });
      // Each slot is opened and used by its own worker only.
      std::vector<ZipArchive> archives(pool.workerCount());
      std::vector<char> opened(pool.workerCount(), 0);
      JobGroup group;
      for (const std::size_t i : order) {
        group.add();
        pool.post([&, i](std::size_t worker) {
          try {
            if (!whole[i] && !opened[worker]) {
              archives[worker] = openZipArchive(archiveFd_);
              opened[worker] = 1;
            }
          } catch (...) {
            // no archive: inflate reports the entry as unreadable
          }
          inflate(archives[worker].get(), i);
          group.done();
        }, entries[i].size);
      }
      group.wait();
    }
    if (failure) std::rethrow_exception(failure);
  }

  zip_t* archive_;
  int archiveFd_;
  std::string prefix_;
  std::string target_;
  FolderMaker folders_;
  bool removeMetaFiles_;
  UnpackedAccess access_;
  std::vector<FileEntry> pending_;
  std::vector<MemberPlacement> placements_;
  bool placementsRead_ = false;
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
