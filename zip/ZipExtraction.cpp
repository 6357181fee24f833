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
#include <unordered_map>
#include <vector>

#include "foundation/files/DurableWrites.h"
#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FolderWalk.h"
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

// More folders than a bundle's entries go to one after the other; beyond it
// the descriptors of those already made are closed and opened again when
// needed.
constexpr std::size_t kMaxOpenFolders = 64;

// The folders of one extraction, each made or opened once from the
// descriptor of the folder holding it (never through a link), and kept open
// while the entries below it are unpacked. The target and its missing
// parents are made on the first entry, when some entry is unpacked at all,
// unless the target was given open.
class FolderMaker {
 public:
  FolderMaker(std::string target, mode_t folderMode, LinksOnTheWay linksToTarget, int openTarget)
      : target_(std::move(target)), folderMode_(folderMode), linksToTarget_(linksToTarget) {
    if (openTarget >= 0) {
      targetFolder_.reset(::fcntl(openTarget, F_DUPFD_CLOEXEC, 0));
      if (!targetFolder_) throwFileSystemError("unzip", target_, errno);
    }
  }

  // The folder that holds the entry at `remainder` (below the target), made
  // on the way with the folder mode; -1 when a symbolic link stands on the
  // way below the target.
  int parentOf(const std::string& remainder) {
    if (!targetFolder_) {
      boost::system::error_code error;
      std::string refusedAt;  // the entry a walk of root's would not go through, its second path
      targetFolder_.reset(makeFolderPath(target_, linksToTarget_, {folderMode_, true}, error, &refusedAt));
      if (!targetFolder_) throw boost::filesystem::filesystem_error("create_directories", target_, refusedAt, error);
    }
    if (open_.size() >= kMaxOpenFolders) open_.clear();
    const std::size_t slash = remainder.rfind('/');
    return slash == std::string::npos ? targetFolder_.get() : folder(remainder.substr(0, slash));
  }

  const std::string& target() const { return target_; }

 private:
  int folder(const std::string& relative) {
    if (relative.empty()) return targetFolder_.get();
    if (const auto found = open_.find(relative); found != open_.end()) return found->second.get();
    const std::size_t slash = relative.rfind('/');
    const int parent = slash == std::string::npos ? targetFolder_.get() : folder(relative.substr(0, slash));
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    if (parent < 0 || name.empty() || name == ".") return parent;
    boost::system::error_code error;
    FileDescriptor made(makeFolderAt(parent, name, {folderMode_, true}, error));
    if (!made) {
      if (error == boost::system::errc::too_many_symbolic_link_levels) return -1;
      throw boost::filesystem::filesystem_error("create_directories", joinPath(target_, relative), error);
    }
    return open_.emplace(relative, std::move(made)).first->second.get();
  }

  std::string target_;
  mode_t folderMode_;
  LinksOnTheWay linksToTarget_;
  FileDescriptor targetFolder_;
  std::unordered_map<std::string, FileDescriptor> open_;
};

// Streams one entry's data to `sink`; false when the data cannot be read
// (damaged, wrong checksum, unsupported method, more data than the entry
// declares) or the sink refuses it. No more than the declared size reaches
// the sink.
template <typename Sink>
bool readEntry(zip_t* archive, zip_uint64_t index, Sink&& sink) {
  zip_stat_t info;
  zip_stat_init(&info);
  if (zip_stat_index(archive, index, 0, &info) != 0 || (info.valid & ZIP_STAT_SIZE) == 0) return false;
  const ZipEntryFile file(zip_fopen_index(archive, index, 0));
  if (!file) return false;
  std::vector<char> buffer(std::size_t{1} << 16);
  zip_uint64_t left = info.size;
  while (true) {
    zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) return left == 0;
    // libzip delivers what the data inflates to, whatever the entry declares.
    if (static_cast<zip_uint64_t>(n) > left) return false;
    left -= static_cast<zip_uint64_t>(n);
    if (!sink(buffer.data(), static_cast<std::size_t>(n))) return false;
  }
}

// Where an entry goes: its name in the open folder that holds it, and its
// path as errors show it.
struct OutputPlace {
  int folder;
  std::string name;
  std::string shown;
};

void extractLink(zip_t* archive, zip_uint64_t index, const std::string& name, const std::string& remainder,
                 const OutputPlace& output, const std::string& target) {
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
  if (::symlinkat(linkTarget.c_str(), output.folder, output.name.c_str()) != 0) {
    throwFileSystemError("create_symlink", output.shown, errno);
  }
}

// A regular file entry whose output file is made (and, while its data is
// still to be written, open).
struct FileEntry {
  zip_uint64_t index;
  std::string name;
  std::string output;
  std::uint32_t attributes;
  zip_uint64_t size;
  FileDescriptor file;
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
FileDescriptor createOutputFile(const FileEntry& entry, const OutputPlace& place, const std::string& target,
                                BeforeReplace&& beforeReplace) {
  const char* name = place.name.c_str();
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  FileDescriptor fd(::openat(place.folder, name, kCreate, 0600));
  if (!fd && errno == EEXIST) {
    struct stat info {};
    if (::fstatat(place.folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(info.st_mode)) {
        errno = ELOOP;
      } else if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
      } else {
        beforeReplace();
        if (::unlinkat(place.folder, name, 0) == 0) fd.reset(::openat(place.folder, name, kCreate, 0600));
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

void removeMetaFile(const OutputPlace& output) {
  const std::string meta = output.name + ".meta";
  if (::unlinkat(output.folder, meta.c_str(), 0) != 0 && errno != ENOENT) {
    throwFileSystemError("remove", output.shown + ".meta", errno);
  }
}

// Below this much pending data in all, a file's data is inflated on the
// calling thread: a worker pays for opening the archive once more.
constexpr zip_uint64_t kPooledInflateBytes = zip_uint64_t{1} << 20;
// Pending files keep their output open; this many are inflated together
// at most.
constexpr std::size_t kMaxPendingFiles = 128;

// Unpacks the entries in archive order. With a descriptor to read the
// archive from again (`archiveFd` not -1), the data of regular files is left
// pending and inflated by the process's inflate pool whenever the order
// matters again: before a file is replaced, after a failure and at the end.
class Extraction {
 public:
  // With `openTarget` (not -1) the entries go into that open folder, shown
  // as `targetFolder`, and nothing on the way to it is walked.
  Extraction(zip_t* archive, int archiveFd, const std::string& archiveShown, const std::wstring& prefix,
             const std::string& targetFolder, bool removeMetaFiles, UnpackedAccess access,
             LinksOnTheWay linksToTarget, int openTarget = -1)
      : archive_(archive),
        archiveShown_(archiveShown),
        archiveFd_(removeMetaFiles ? -1 : archiveFd),
        prefix_(wideToUtf8(prefix)),
        target_(wideToUtf8(utf8ToWide(targetFolder))),
        folders_(target_, unpackedFolderMode(access), linksToTarget, openTarget),
        linksToTarget_(linksToTarget),
        walksToTarget_(openTarget < 0),
        removeMetaFiles_(removeMetaFiles),
        access_(access) {}

  // How many entries it unpacked.
  std::size_t run() {
    // Root's walk to the target refuses every link but root's itself.
    boost::system::error_code linkError;
    if (walksToTarget_ && linksToTarget_ != LinksOnTheWay::rootsOnly && !checkLinksOnPath(target_, linkError)) {
      throw boost::filesystem::filesystem_error("unzip", target_, linkError);
    }
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    refuseTooDeepEntries(count);
    try {
      for (zip_int64_t i = 0; i < count; ++i) extractEntry(static_cast<zip_uint64_t>(i));
    } catch (...) {
      inflatePending();  // an earlier entry's failure is the one reported
      throw;
    }
    inflatePending();
    return unpacked_;
  }

 private:
  // What the removal could not take away again (kMaxFolderTreeDepth) is
  // never made: a package with a member that deep, under any prefix, is
  // refused before anything of it is written.
  void refuseTooDeepEntries(zip_int64_t count) const {
    for (zip_int64_t i = 0; i < count; ++i) {
      const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      zip_uint8_t system = 0;
      zip_uint32_t attributes = 0;
      if (!name || zip_file_get_external_attributes(archive_, static_cast<zip_uint64_t>(i), 0, &system,
                                                    &attributes) != 0) {
        continue;  // the extraction itself reports the entry
      }
      if (unpackedFolderDepth(name, attributes) > kMaxFolderTreeDepth) {
        throw std::runtime_error(narrow(L"The package '" + utf8ToWide(archiveShown_) +
                                        L"' is damaged: a member lies more than " +
                                        std::to_wstring(kMaxFolderTreeDepth) + L" folder levels deep"));
      }
    }
  }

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
    const int folder = folders_.parentOf(remainder);
    if (folder < 0) throw entryError(name, target_);
    const std::size_t slash = remainder.rfind('/');
    const OutputPlace output{folder, slash == std::string::npos ? remainder : remainder.substr(slash + 1),
                             joinPath(target_, remainder)};
    ++unpacked_;

    if (isLinkEntry(attributes)) {
      extractLink(archive_, index, name, remainder, output, target_);
    } else {
      FileEntry entry{index, name, output.shown, attributes, archiveFd_ < 0 ? 0 : entrySize(index), {}};
      entry.file = createOutputFile(entry, output, target_, [this] { inflatePending(); });
      if (archiveFd_ < 0) {
        writeFileData(archive_, entry, std::move(entry.file), target_, access_);
      } else {
        pending_.push_back(std::move(entry));
        if (pending_.size() >= kMaxPendingFiles) inflatePending();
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
        FileDescriptor fd = std::move(entries[i].file);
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
  std::string archiveShown_;
  int archiveFd_;
  std::string prefix_;
  std::string target_;
  FolderMaker folders_;
  LinksOnTheWay linksToTarget_;
  bool walksToTarget_;
  bool removeMetaFiles_;
  UnpackedAccess access_;
  std::size_t unpacked_ = 0;
  std::vector<FileEntry> pending_;
  std::vector<MemberPlacement> placements_;
  bool placementsRead_ = false;
};

}  // namespace

void extractZip(zip_t* archive, const std::wstring& prefix, const std::string& targetFolder, bool removeMetaFiles,
                UnpackedAccess access) {
  Extraction(archive, -1, targetFolder, prefix, targetFolder, removeMetaFiles, access, LinksOnTheWay::follow).run();
}

std::size_t unzipOpenFile(int fd, const std::string& zipPath, const std::wstring& prefix,
                          const std::string& targetFolder, bool removeMetaFiles, UnpackedAccess access,
                          LinksOnTheWay linksToTarget) {
  const ZipArchive archive = openZipArchive(fd);
  if (!archive) throw std::runtime_error(narrow(L"Unable to read zip file: '" + utf8ToWide(zipPath) + L"'"));
  return Extraction(archive.get(), fd, zipPath, prefix, targetFolder, removeMetaFiles, access, linksToTarget).run();
}

std::size_t unzipOpenFileInto(int fd, const std::string& zipPath, const std::wstring& prefix, int targetFolder,
                              const std::string& targetShown, UnpackedAccess access) {
  const ZipArchive archive = openZipArchive(fd);
  if (!archive) throw std::runtime_error(narrow(L"Unable to read zip file: '" + utf8ToWide(zipPath) + L"'"));
  return Extraction(archive.get(), fd, zipPath, prefix, targetShown, false, access, LinksOnTheWay::refuse,
                    targetFolder)
      .run();
}

void unzipFile(const std::string& zipPath, const std::wstring& prefix, const std::string& targetFolder,
               bool removeMetaFiles, UnpackedAccess access) {
  boost::system::error_code error;
  const FileDescriptor fd(openRegularFile(zipPath, O_RDONLY, error, 0, true));
  if (!fd) throw std::runtime_error(narrow(L"Unable to read zip file: '" + utf8ToWide(zipPath) + L"'"));
  unzipOpenFile(fd.get(), zipPath, prefix, targetFolder, removeMetaFiles, access);
}

}  // namespace corvalynth
