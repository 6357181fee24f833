/*
 * Keeps one text record per target folder under the user cache folder, named by a hash of the
 * folder's path. save() writes serialize()'s lines. These are a header, the escaped target path,
 * one "p" package line, then "d" folder lines and "f" or "l" entry lines, each closed by seven
 * status fields. load() accepts only a private regular file of this account, and parse() turns any
 * malformed line, duplicate path or other target into an empty record. vouchesFor and holdsFolder
 * compare current statuses with the recorded ones, and add and addFolder fill a record during a
 * walk.
 */
#include "zip/InstalledRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "foundation/files/SafeFiles.h"
#include "zip/ZipEntries.h"

namespace corvalynth {

namespace {

// A file whose first line differs from this parses as an empty record.
constexpr std::string_view kHeader = "corvalynth installed copy 2";
constexpr char kRecordFolder[] = "installed";
// Far above what a bundle's record takes; a larger file is no record.
constexpr std::size_t kMaxRecordBytes = std::size_t{16} << 20;

// Names and link texts as one field each: no space, line feed or other
// control character, "%" and those as "%XX".
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A space becomes "%20" and "%" becomes "%25", while bytes from 0x80 up are kept as they are.
    if (byte <= 0x20 || byte == '%' || byte == 0x7f) {
      char code[4];
      // Three characters and the terminating zero fill the 4-byte buffer exactly.
      std::snprintf(code, sizeof code, "%%%02X", byte);
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

bool unescaped(std::string_view field, std::string& text, bool allowEmpty = false) {
  text.clear();
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      text += field[i];
      continue;
    }
    unsigned byte = 0;
    if (field.size() - i < 3) return false;
    // The end check rejects a single hex digit such as "%2g", where parsing stops after "2".
    const auto [end, error] = std::from_chars(field.data() + i + 1, field.data() + i + 3, byte, 16);
    if (error != std::errc() || end != field.data() + i + 3) return false;
    text += static_cast<char>(byte);
    i += 2;
  }
  // Only the prefix and the left-out folder may be empty; an empty path or link target fails.
  return allowEmpty || !text.empty();
}

// A path below the copy, as the check makes them: elements that are neither
// empty nor "." nor "..".
bool isInsidePath(std::string_view path) {
  std::size_t start = 0;
  // The "<=" makes a trailing slash produce a last, empty element, so "a/" and "a//b" fail, as
  // does an empty path.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") return false;
    start = end + 1;
  }
  return true;
}

std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // Two spaces in a row or a trailing space give an empty field, which numberOf or unescaped later
  // rejects unless an empty value is allowed.
  while (start <= line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

template <typename Number>
bool numberOf(std::string_view field, Number& value) {
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // A partial parse such as "12x" fails because the end must reach the field's end.
  return error == std::errc() && end == field.data() + field.size() && !field.empty();
}

// The status fields that close every line, from `first` on.
bool statusOf(const std::vector<std::string_view>& fields, std::size_t first, ItemStatus& status) {
  // Exactly seven fields must follow, so a line with extra trailing fields is rejected.
  return fields.size() == first + 7 && numberOf(fields[first], status.device) &&
         numberOf(fields[first + 1], status.inode) && numberOf(fields[first + 2], status.size) &&
         numberOf(fields[first + 3], status.mode) && numberOf(fields[first + 4], status.owner) &&
         numberOf(fields[first + 5], status.changeSeconds) && numberOf(fields[first + 6], status.changeNanoseconds);
}

std::string statusFields(const ItemStatus& status) {
  return std::to_string(status.device) + ' ' + std::to_string(status.inode) + ' ' + std::to_string(status.size) + ' ' +
         std::to_string(status.mode) + ' ' + std::to_string(status.owner) + ' ' +
         std::to_string(status.changeSeconds) + ' ' + std::to_string(status.changeNanoseconds);
}

// A short stable name for a path (FNV-1a, 64 bits); the record itself
// names its copy in full.
std::string nameFor(const std::string& targetFolder) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : targetFolder) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char name[17];
  // Sixteen hex digits and the terminating zero fill the 17-byte buffer.
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  return name;
}

}  // namespace

// st_ctim changes with every write, chmod, chown or change of link count. A status that still
// matches therefore means the item was not touched through its inode.
ItemStatus ItemStatus::of(const struct stat& info) {
  ItemStatus status;
  status.device = info.st_dev;
  status.inode = info.st_ino;
  status.size = info.st_size;
  status.mode = info.st_mode;
  status.owner = info.st_uid;
  status.changeSeconds = info.st_ctim.tv_sec;
  status.changeNanoseconds = info.st_ctim.tv_nsec;
  return status;
}

std::string InstalledRecord::folder() {
  return joinPath(paths().userCacheFolder, kRecordFolder);
}

std::string InstalledRecord::pathFor(const std::string& targetFolder) {
  return joinPath(folder(), nameFor(targetFolder));
}

InstalledRecord InstalledRecord::load(const std::string& targetFolder) {
  const std::string path = pathFor(targetFolder);
  // Opened without blocking (a FIFO planted there) and without following a
  // link; only this account's own regular file, which nobody else may have
  // written.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 || static_cast<std::uint64_t>(info.st_size) > kMaxRecordBytes) {
    return {};
  }
  return parse(readUpTo(fd.get(), static_cast<std::size_t>(info.st_size)), targetFolder);
}

bool InstalledRecord::save(const std::string& targetFolder) const {
  const std::string text = serialize(targetFolder);
  boost::system::error_code error;
  // A lost record only costs the next check its reads: no wait for the disk.
  writeFileReplacing(pathFor(targetFolder), text, kPrivateFileMode, error, false);
  // Any outcome but a missing folder is final; a missing folder is created and the write is tried
  // once more.
  if (error != boost::system::errc::no_such_file_or_directory) return !error;
  // The first record of this account.
  boost::filesystem::create_directories(paths().userCacheFolder, error);
  // The error from create_directories is not checked here; the mkdir result decides, and an
  // existing folder is taken as it is.
  if (::mkdir(folder().c_str(), 0700) != 0 && errno != EEXIST) return false;
  writeFileReplacing(pathFor(targetFolder), text, kPrivateFileMode, error, false);
  return !error;
}

std::string InstalledRecord::serialize(const std::string& targetFolder) const {
  // The target is written in full, so a record named by a colliding hash still fails parse's
  // second-line check.
  std::string text = std::string(kHeader) + '\n' + escaped(targetFolder) + '\n';
  text += "p " + escaped(package_.prefix) + ' ' + escaped(package_.leftOutFolder) + ' ' +
          (package_.relaxedModes ? '1' : '0') + ' ' + statusFields(package_.status) + '\n';
  for (const auto& [relative, status] : folders_) {
    // The copy's own folder has an empty path, which escaped would leave empty, so it is written
    // as "."; isInsidePath rejects "." for every other path.
    text += "d " + (relative.empty() ? std::string(".") : escaped(relative)) + ' ' + statusFields(status) + '\n';
  }
  for (const auto& [relative, entry] : entries_) {
    const PackagedItem& item = entry.packaged;
    if (item.link) {
      text += "l " + escaped(relative) + ' ' + escaped(item.linkTarget);
    } else {
      text += "f " + escaped(relative) + ' ' + std::to_string(item.size) + ' ' + std::to_string(item.crc) + ' ' +
              std::to_string(item.mode);
    }
    text += ' ' + statusFields(entry.status) + '\n';
  }
  return text;
}

InstalledRecord InstalledRecord::parse(const std::string& text, const std::string& targetFolder) {
  InstalledRecord record;
  std::string_view rest = text;
  const auto nextLine = [&rest](std::string_view& line) {
    const std::size_t end = rest.find('\n');
    // A last line without a line feed rejects the whole text, so a cut-off file counts as no
    // record.
    if (end == std::string_view::npos) return false;  // a record ends every line
    line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return true;
  };
  std::string_view line;
  if (!nextLine(line) || line != kHeader || !nextLine(line) || line != escaped(targetFolder)) return {};
  bool hasPackage = false;
  while (!rest.empty()) {
    if (!nextLine(line)) return {};
    const std::vector<std::string_view> fields = fieldsOf(line);
    std::string relative;
    if (fields.size() < 2) return {};
    if (fields[0] == "p") {
      Package& package = record.package_;
      // A "p" line needs exactly eleven fields, because statusOf asks for seven after the fourth;
      // a second "p" line rejects the record.
      if (hasPackage || fields.size() < 4 || !unescaped(fields[1], package.prefix, true) ||
          !unescaped(fields[2], package.leftOutFolder, true) || (fields[3] != "0" && fields[3] != "1") ||
          !statusOf(fields, 4, package.status)) {
        return {};
      }
      package.relaxedModes = fields[3] == "1";
      hasPackage = true;
      continue;
    }
    if (fields[0] == "d") {
      ItemStatus status;
      if (fields[1] != "." && (!unescaped(fields[1], relative) || !isInsidePath(relative))) return {};
      // A folder listed twice rejects the record.
      if (!statusOf(fields, 2, status) || !record.folders_.emplace(relative, status).second) return {};
      continue;
    }
    Entry entry;
    if (!unescaped(fields[1], relative) || !isInsidePath(relative)) return {};
    if (fields[0] == "l") {
      entry.packaged.link = true;
      // A recorded link must still pass linkStaysInside for its own path, just as a packaged link
      // must.
      if (fields.size() < 3 || !unescaped(fields[2], entry.packaged.linkTarget) ||
          !linkStaysInside(relative, entry.packaged.linkTarget) || !statusOf(fields, 3, entry.status)) {
        return {};
      }
    } else if (fields[0] == "f") {
      // An "f" line needs exactly twelve fields: kind, path, size, CRC, mode and seven status
      // fields.
      if (fields.size() < 5 || !numberOf(fields[2], entry.packaged.size) || !numberOf(fields[3], entry.packaged.crc) ||
          !numberOf(fields[4], entry.packaged.mode) || !statusOf(fields, 5, entry.status)) {
        return {};
      }
    } else {
      return {};
    }
    // A path recorded twice, even once as a file and once as a link, rejects the record.
    if (!record.entries_.emplace(std::move(relative), std::move(entry)).second) return {};
  }
  // A record with entries but no package line is still taken as none.
  if (!hasPackage) return {};
  return record;
}

bool InstalledRecord::vouchesFor(const std::string& relative, const PackagedItem& packaged,
                                 const ItemStatus& status) const {
  const auto found = entries_.find(relative);
  // Both halves must match. A file rewritten with the same bytes has a new change time, so it is
  // read again.
  return found != entries_.end() && found->second.packaged == packaged && found->second.status == status;
}

bool InstalledRecord::holdsFolder(const std::string& relative, const ItemStatus& status) const {
  const auto found = folders_.find(relative);
  return found != folders_.end() && found->second == status;
}

void InstalledRecord::add(const std::string& relative, const PackagedItem& packaged, const ItemStatus& status) {
  // A later call for the same path replaces the earlier entry.
  entries_[relative] = Entry{packaged, status};
}

void InstalledRecord::addFolder(const std::string& relative, const ItemStatus& status) {
  folders_[relative] = status;
}

}  // namespace corvalynth
