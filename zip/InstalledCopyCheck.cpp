#include "zip/InstalledCopyCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/Permissions.h"
#include "foundation/files/SafeFiles.h"
#include "sdk/src/common/util/TextUtils.h"
#include "zip/InstalledRecord.h"
#include "zip/ZipArchive.h"
#include "zip/ZipEntries.h"

namespace corvalynth {

namespace {

constexpr zip_uint64_t kMaxCheckedLinkTargetSize = 4096;

// How a walk takes the content of a file whose status the record does not
// vouch for.
enum class ContentCheck {
  read,     // its CRC-32 must be the packaged one
  trusted,  // just unpacked from the package: only its size, mode and owner count
};

// The path below the target that the extraction writes a remainder to: its
// elements without empty and "." ones, joined by "/".
std::string relativeOutput(const std::string& remainder) {
  std::string relative;
  std::size_t start = 0;
  while (start <= remainder.size()) {
    std::size_t end = remainder.find('/', start);
    if (end == std::string::npos) end = remainder.size();
    const std::string_view element(remainder.data() + start, end - start);
    if (!element.empty() && element != ".") {
      if (!relative.empty()) relative += '/';
      relative += element;
    }
    start = end + 1;
  }
  return relative;
}

class Expectation {
 public:
  // Files and links whose status `previous` vouches for are not read.
  Expectation(bool relaxedModes, ContentCheck contents, const InstalledRecord* previous = nullptr)
      : relaxedModes_(relaxedModes), contents_(contents), previous_(previous) {}

  // False when the archive holds something the extraction would refuse or
  // that this check does not take on (the same path twice). What lies below
  // the top-level name `leftOutFolder` (when not empty) is not expected.
  bool read(zip_t* archive, const std::string& prefix, const std::string& leftOutFolder = {}) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      const auto index = static_cast<zip_uint64_t>(i);
      const char* name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
      zip_uint8_t system = 0;
      zip_uint32_t attributes = 0;
      if (!name || zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
      std::string remainder;
      if (isFolderEntry(name, attributes) || !takeRemainder(name, prefix, remainder)) continue;
      if (hasParentElement(remainder)) return false;
      const std::string relative = relativeOutput(remainder);
      if (relative.empty()) return false;
      if (!leftOutFolder.empty() && relative.substr(0, relative.find('/')) == leftOutFolder) continue;
      PackagedItem item;
      if (isLinkEntry(attributes)) {
        item.link = true;
        if (!readZipEntry(archive, index, kMaxCheckedLinkTargetSize, item.linkTarget) ||
            !linkStaysInside(remainder, item.linkTarget)) {
          return false;
        }
      } else {
        zip_stat_t info;
        zip_stat_init(&info);
        if (zip_stat_index(archive, index, 0, &info) != 0 || (info.valid & ZIP_STAT_SIZE) == 0 ||
            (info.valid & ZIP_STAT_CRC) == 0) {
          return false;
        }
        item.size = info.size;
        item.crc = info.crc;
        item.mode = extractedFileMode(attributes, relaxedModes_ ? UnpackedAccess::sharedData : UnpackedAccess::code);
      }
      if (!items_.emplace(relative, std::move(item)).second) return false;
    }
    return addFolders();
  }

  // The items a record holds for the package file it was made with.
  bool takeFrom(const InstalledRecord& record) {
    for (const auto& [relative, entry] : record.entries()) items_.emplace(relative, entry.packaged);
    return addFolders();
  }

  // When the record was made with these very items, a folder whose status
  // it holds still holds the names expected in it, and is not listed.
  void trustFoldersOf(const InstalledRecord& record) {
    const auto recorded = [&record](const auto& item) {
      const auto found = record.entries().find(item.first);
      return found != record.entries().end() && found->second.packaged == item.second;
    };
    recordedFoldersApply_ =
        record.entries().size() == items_.size() && std::all_of(items_.begin(), items_.end(), recorded);
  }

  // Walks the copy at `targetFolder`: every item must be expected and equal,
  // and every expected item there. The status of each folder, file and link
  // that matched goes into seen().
  bool walk(const std::string& targetFolder) {
    const FileDescriptor target(::open(targetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return target && matches(target.get(), "") && matched_ == items_.size();
  }

  const InstalledRecord& seen() const { return seen_; }

 private:
  // One folder, open as `folder`, whose own status is checked here.
  bool matches(int folder, const std::string& relativeFolder) {
    struct stat folderInfo {};
    if (::fstat(folder, &folderInfo) != 0 || !isTrustedAccount(folderInfo.st_uid) || !folderModeMatches(folderInfo)) {
      return false;
    }
    const ItemStatus folderStatus = ItemStatus::of(folderInfo);
    std::vector<std::string> names;
    if (recordedFoldersApply_ && previous_->holdsFolder(relativeFolder, folderStatus)) {
      names = expectedNamesIn(relativeFolder);  // no entry was made, removed or renamed there since
    } else {
      boost::system::error_code error;
      if (!listFolderAt(folder, names, error)) return false;
    }
    seen_.addFolder(relativeFolder, folderStatus);
    for (const std::string& name : names) {
      const std::string relative = relativeFolder.empty() ? name : relativeFolder + "/" + name;
      if (folders_.count(relative) != 0) {
        // Opened, not looked at first, so that what is checked is what is
        // walked; anything but a folder there (a link too) fails to open.
        const FileDescriptor below(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!below || !matches(below.get(), relative)) return false;
        continue;
      }
      struct stat info {};
      if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !isTrustedAccount(info.st_uid) ||
          S_ISDIR(info.st_mode)) {
        return false;
      }
      const auto expected = items_.find(relative);
      if (expected == items_.end()) return false;
      const PackagedItem& item = expected->second;
      const ItemStatus status = ItemStatus::of(info);
      const bool vouched = previous_ && previous_->vouchesFor(relative, item, status);
      if (S_ISLNK(info.st_mode)) {
        if (!item.link || (!vouched && !linkMatches(folder, name, item.linkTarget))) return false;
      } else if (!S_ISREG(info.st_mode) || item.link || static_cast<zip_uint64_t>(info.st_size) != item.size ||
                 !modeMatches(info, item) ||
                 (!vouched && contents_ == ContentCheck::read && !contentMatches(folder, name, item, status))) {
        return false;
      }
      seen_.add(relative, item, status);
      ++matched_;
    }
    return true;
  }

  // Every folder that holds an expected item, for the items' paths.
  bool addFolders() {
    for (const auto& [relative, item] : items_) {
      for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
        folders_.insert(relative.substr(0, slash));
      }
    }
    for (const auto& [path, item] : items_) {
      if (folders_.count(path) != 0) return false;  // a file where a folder has to be
    }
    return true;
  }

  // The names of the items and folders expected in a folder.
  const std::vector<std::string>& expectedNamesIn(const std::string& relativeFolder) {
    if (childNames_.empty()) {
      const auto add = [this](const std::string& path) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) {
          childNames_[""].push_back(path);
        } else {
          childNames_[path.substr(0, slash)].push_back(path.substr(slash + 1));
        }
      };
      for (const auto& [path, item] : items_) add(path);
      for (const std::string& path : folders_) add(path);
    }
    return childNames_[relativeFolder];
  }

  // A folder of code that others may write to could hold anything by now; the
  // data folder's relaxed folders are open to all by design.
  bool folderModeMatches(const struct stat& info) const {
    return relaxedModes_ || (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  }

  // A data file of the data folder also matches with the mode the relaxing
  // gives it, whatever its names: another account's hard link of a 0666
  // preset changes nothing of what it holds, and nothing is ever written
  // through it (a replacement is a new file renamed to its name). A data
  // file of root's matches with the mode earlier versions' relaxing gave it
  // (the package's mode with all of 0777 added) only while the narrowing
  // that follows reaches it (isWidenedDataFile: no set-id bit, one name): a
  // code file, a set-id bit or a second name left 0777 is replaced instead.
  bool modeMatches(const struct stat& info, const PackagedItem& item) const {
    const mode_t mode = info.st_mode & 07777;
    if (mode == item.mode) return true;
    if (!relaxedModes_) return false;
    const bool packagedAsData = (item.mode & 0111) == 0;
    if (packagedAsData && isWidenedDataFile(info) && mode == (item.mode | 0777)) return true;
    struct stat unpacked = info;
    unpacked.st_mode = (info.st_mode & ~mode_t{07777}) | item.mode;
    unpacked.st_nlink = 1;  // as unpacked: what the relaxing gives the file itself
    mode_t relaxed = 0;
    return relaxedMode(unpacked, relaxed) && mode == relaxed;
  }

  static bool linkMatches(int folder, const std::string& name, const std::string& target) {
    std::string text(kMaxCheckedLinkTargetSize + 1, '\0');
    const ssize_t length = ::readlinkat(folder, name.c_str(), text.data(), text.size());
    return length >= 0 && text.compare(0, static_cast<std::size_t>(length), target) == 0 &&
           static_cast<std::size_t>(length) == target.size();
  }

  // The file's CRC-32, read through a descriptor whose status must still be
  // the walk's once read: what was read is what that status stands for.
  static bool contentMatches(int folder, const std::string& name, const PackagedItem& item,
                             const ItemStatus& status) {
    const FileDescriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;
    std::uint32_t crc = 0;
    std::vector<unsigned char> buffer(std::size_t{1} << 16);
    zip_uint64_t total = 0;
    while (true) {
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      crc = libdeflate_crc32(crc, buffer.data(), static_cast<std::size_t>(n));
      total += static_cast<zip_uint64_t>(n);
    }
    struct stat after {};
    return total == item.size && crc == item.crc && ::fstat(fd.get(), &after) == 0 && ItemStatus::of(after) == status;
  }

  std::unordered_map<std::string, PackagedItem> items_;
  std::unordered_set<std::string> folders_;
  std::size_t matched_ = 0;
  const bool relaxedModes_;
  const ContentCheck contents_;
  const InstalledRecord* const previous_;
  // Whether previous_ was made with these items (trustFoldersOf).
  bool recordedFoldersApply_ = false;
  std::unordered_map<std::string, std::vector<std::string>> childNames_;
  InstalledRecord seen_;
};

// The package file opened for reading, and its status then.
ZipArchive openArchive(const std::string& zipPath, FileDescriptor& fd, ItemStatus& status) {
  boost::system::error_code error;
  fd.reset(openRegularFile(zipPath, O_RDONLY, error, 0, true));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0) return ZipArchive();
  status = ItemStatus::of(info);
  return openZipArchive(fd.get());
}

}  // namespace

bool installedCopyMatches(zip_t* archive, const std::wstring& prefix, const std::string& targetFolder,
                          bool relaxedModes) {
  Expectation expectation(relaxedModes, ContentCheck::read);
  return expectation.read(archive, wideToUtf8(prefix)) && expectation.walk(targetFolder);
}

bool installedCopyMatches(const std::string& zipPath, const std::wstring& prefix, const std::string& targetFolder,
                          bool relaxedModes) {
  FileDescriptor fd;
  ItemStatus status;
  const ZipArchive archive = openArchive(zipPath, fd, status);
  return archive && installedCopyMatches(archive.get(), prefix, targetFolder, relaxedModes);
}

bool installedCopyMatchesRecord(const std::string& zipPath, const std::wstring& prefix,
                                const std::string& targetFolder, bool relaxedModes,
                                const std::string& leftOutFolder) {
  const InstalledRecord previous = InstalledRecord::load(targetFolder);
  InstalledRecord::Package package{wideToUtf8(prefix), leftOutFolder, relaxedModes, {}};
  struct stat info {};
  if (::stat(zipPath.c_str(), &info) != 0) return false;
  package.status = ItemStatus::of(info);
  Expectation expectation(relaxedModes, ContentCheck::read, &previous);
  if (!previous.empty() && previous.package() == package) {
    // The package file is the one the record was made with: so are its items.
    if (!expectation.takeFrom(previous)) return false;
  } else {
    FileDescriptor fd;
    const ZipArchive archive = openArchive(zipPath, fd, package.status);
    if (!archive || !expectation.read(archive.get(), package.prefix, leftOutFolder)) return false;
  }
  expectation.trustFoldersOf(previous);
  if (!expectation.walk(targetFolder)) return false;
  // What was read now (a first check, changed modes) needs no reading next time.
  InstalledRecord seen = expectation.seen();
  seen.setPackage(std::move(package));
  if (seen != previous) seen.save(targetFolder);
  return true;
}

bool recordInstalledCopy(const std::string& zipPath, const std::wstring& prefix, const std::string& targetFolder,
                         bool relaxedModes) {
  InstalledRecord::Package package{wideToUtf8(prefix), {}, relaxedModes, {}};
  FileDescriptor fd;
  const ZipArchive archive = openArchive(zipPath, fd, package.status);
  Expectation expectation(relaxedModes, ContentCheck::trusted);
  if (!archive || !expectation.read(archive.get(), package.prefix) || !expectation.walk(targetFolder)) return false;
  InstalledRecord seen = expectation.seen();
  seen.setPackage(std::move(package));
  return seen.save(targetFolder);
}

bool packageHolds(const std::string& zipPath, const std::wstring& prefix) {
  FileDescriptor fd;
  ItemStatus status;
  const ZipArchive archive = openArchive(zipPath, fd, status);
  return archive && archiveHoldsUnder(archive.get(), wideToUtf8(prefix));
}

}  // namespace corvalynth
