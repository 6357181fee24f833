#include "zip/InstalledCopyCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/Permissions.h"
#include "foundation/files/SafeFiles.h"
#include "sdk/src/common/util/TextUtils.h"
#include "zip/ZipArchive.h"
#include "zip/ZipEntries.h"

namespace corvalynth {

namespace {

constexpr zip_uint64_t kMaxCheckedLinkTargetSize = 4096;

struct ExpectedItem {
  bool link = false;
  zip_uint64_t size = 0;
  mode_t mode = 0;
  std::uint32_t crc = 0;
  std::string linkTarget;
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
  explicit Expectation(bool relaxedModes) : relaxedModes_(relaxedModes) {}

  // False when the archive holds something the extraction would refuse or
  // that this check does not take on (the same path twice).
  bool read(zip_t* archive, const std::string& prefix) {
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
      ExpectedItem item;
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
      for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
        folders_.insert(relative.substr(0, slash));
      }
    }
    for (const auto& [path, item] : items_) {
      if (folders_.count(path) != 0) return false;  // a file where a folder has to be
    }
    return true;
  }

  // Walks the installed folder: every item must be expected and equal.
  bool matches(int folder, const std::string& relativeFolder) {
    std::vector<std::string> names;
    boost::system::error_code error;
    if (!listFolderAt(folder, names, error)) return false;
    for (const std::string& name : names) {
      const std::string relative = relativeFolder.empty() ? name : relativeFolder + "/" + name;
      struct stat info {};
      if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !isTrustedAccount(info.st_uid)) {
        return false;
      }
      if (S_ISDIR(info.st_mode)) {
        if (folders_.count(relative) == 0 || !folderModeMatches(info)) return false;
        const FileDescriptor below(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!below || !matches(below.get(), relative)) return false;
        continue;
      }
      const auto expected = items_.find(relative);
      if (expected == items_.end()) return false;
      const ExpectedItem& item = expected->second;
      if (S_ISLNK(info.st_mode)) {
        if (!item.link || !linkMatches(folder, name, item.linkTarget)) return false;
      } else if (!S_ISREG(info.st_mode) || item.link || static_cast<zip_uint64_t>(info.st_size) != item.size ||
                 !modeMatches(info, item) || !contentMatches(folder, name, item)) {
        return false;
      }
      ++matched_;
    }
    return true;
  }

  bool allMatched() const { return matched_ == items_.size(); }

  // A folder of code that others may write to could hold anything by now; the
  // data folder's relaxed folders are open to all by design.
  bool folderModeMatches(const struct stat& info) const {
    return relaxedModes_ || (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  }

 private:
  bool modeMatches(const struct stat& info, const ExpectedItem& item) const {
    const mode_t mode = info.st_mode & 07777;
    if (mode == item.mode) return true;
    struct stat unpacked = info;
    unpacked.st_mode = (info.st_mode & ~mode_t{07777}) | item.mode;
    mode_t relaxed = 0;
    return relaxedModes_ && relaxedMode(unpacked, relaxed) && mode == relaxed;
  }

  static bool linkMatches(int folder, const std::string& name, const std::string& target) {
    std::string text(kMaxCheckedLinkTargetSize + 1, '\0');
    const ssize_t length = ::readlinkat(folder, name.c_str(), text.data(), text.size());
    return length >= 0 && text.compare(0, static_cast<std::size_t>(length), target) == 0 &&
           static_cast<std::size_t>(length) == target.size();
  }

  static bool contentMatches(int folder, const std::string& name, const ExpectedItem& item) {
    const FileDescriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;
    uLong crc = ::crc32(0L, Z_NULL, 0);
    std::vector<unsigned char> buffer(std::size_t{1} << 16);
    zip_uint64_t total = 0;
    while (true) {
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      crc = ::crc32(crc, buffer.data(), static_cast<uInt>(n));
      total += static_cast<zip_uint64_t>(n);
    }
    return total == item.size && crc == item.crc;
  }

  std::unordered_map<std::string, ExpectedItem> items_;
  std::unordered_set<std::string> folders_;
  std::size_t matched_ = 0;
  bool relaxedModes_;
};

}  // namespace

bool installedCopyMatches(zip_t* archive, const std::wstring& prefix, const std::string& targetFolder,
                          bool relaxedModes) {
  Expectation expectation(relaxedModes);
  if (!expectation.read(archive, wideToUtf8(prefix))) return false;
  const FileDescriptor target(::open(targetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!target || ::fstat(target.get(), &info) != 0 || !isTrustedAccount(info.st_uid) ||
      !expectation.folderModeMatches(info)) {
    return false;
  }
  return expectation.matches(target.get(), "") && expectation.allMatched();
}

bool installedCopyMatches(const std::string& zipPath, const std::wstring& prefix, const std::string& targetFolder,
                          bool relaxedModes) {
  boost::system::error_code error;
  const FileDescriptor fd(openRegularFile(zipPath, O_RDONLY, error, 0, true));
  if (!fd) return false;
  const ZipArchive archive = openZipArchive(fd.get());
  return archive && installedCopyMatches(archive.get(), prefix, targetFolder, relaxedModes);
}

}  // namespace corvalynth
