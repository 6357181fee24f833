/*
 * Compares a copied bundle with its original by walking both trees through open descriptors, never
 * following links. holdsTheSameBundle opens both roots and checks that the copy's root is closed
 * to other accounts. sameFolders then compares the sorted names at each level and hands each name
 * to sameEntries. sameEntries checks kind, owner and mode, recurses into folders, and compares
 * link text or file bytes. Any failed call or mismatch ends the walk with false.
 */
#include "app/BundleComparison.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/SafeFiles.h"

namespace corvalynth {

namespace {

// Far deeper than any bundle; a deeper copy is not the same.
constexpr int kMaxDepth = 32;
constexpr std::size_t kChunkSize = 64 * 1024;

bool isClosedToOthers(const struct stat& info) {
  return isTrustedAccount(info.st_uid) && (info.st_mode & (S_IWGRP | S_IWOTH | S_ISUID | S_ISGID)) == 0;
}

// Reads from each descriptor's current offset. For example, a size of 100000 reads 65536 bytes,
// then 34464. A short read of the copy fails the comparison.
bool sameBytes(int copy, int original, off_t size) {
  for (off_t left = size; left > 0;) {
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(left, kChunkSize));
    const std::string ours = readUpTo(copy, want);
    if (ours.size() != want || readUpTo(original, want) != ours) return false;
    left -= static_cast<off_t>(want);
  }
  return true;
}

std::string linkText(int folder, const std::string& name) {
  std::array<char, 4096> text{};
  const ssize_t length = ::readlinkat(folder, name.c_str(), text.data(), text.size());
  // A failed read gives a single NUL, and so does text that fills the whole buffer and may be cut
  // short. No real link text holds a NUL.
  return length < 0 || static_cast<std::size_t>(length) == text.size() ? std::string(1, '\0')
                                                                        : std::string(text.data(), length);
}

bool sameFolders(int copy, int original, int depth);

bool sameEntries(int copyFolder, int originalFolder, const std::string& name, int depth) {
  struct stat original {}, copy {};
  // The copy's owner is checked here because a link is never opened and so never reaches
  // isClosedToOthers.
  if (::fstatat(originalFolder, name.c_str(), &original, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstatat(copyFolder, name.c_str(), &copy, AT_SYMLINK_NOFOLLOW) != 0 ||
      (copy.st_mode & S_IFMT) != (original.st_mode & S_IFMT) || !isTrustedAccount(copy.st_uid)) {
    return false;
  }
  if (S_ISLNK(original.st_mode)) {
    const std::string text = linkText(originalFolder, name);
    // Only the original's text is tested for failure; a failed read of the copy yields the NUL
    // string, which cannot equal real text.
    return text.front() != '\0' && linkText(copyFolder, name) == text;
  }
  if (!S_ISDIR(original.st_mode) && !S_ISREG(original.st_mode)) return false;
  // O_NOFOLLOW refuses a link found at the name at open time. O_NONBLOCK keeps the open from
  // waiting, for example on a FIFO.
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (S_ISDIR(original.st_mode) ? O_DIRECTORY : 0);
  const FileDescriptor ours(::openat(copyFolder, name.c_str(), flags));
  const FileDescriptor theirs(::openat(originalFolder, name.c_str(), flags));
  struct stat opened {};
  // What was opened is what was looked at, as the copy holds it now.
  if (!ours || !theirs || ::fstat(ours.get(), &opened) != 0 || opened.st_ino != copy.st_ino ||
      opened.st_dev != copy.st_dev || !isClosedToOthers(opened)) {
    return false;
  }
  if (S_ISDIR(opened.st_mode)) return sameFolders(ours.get(), theirs.get(), depth + 1);
  return opened.st_size == original.st_size && (opened.st_mode & S_IXUSR) == (original.st_mode & S_IXUSR) &&
         sameBytes(ours.get(), theirs.get(), opened.st_size);
}

bool sameFolders(int copy, int original, int depth) {
  std::vector<std::string> copyNames, originalNames;
  boost::system::error_code error;
  // A tree deeper than kMaxDepth levels counts as different rather than being walked further.
  if (depth > kMaxDepth || !listFolderAt(copy, copyNames, error) || !listFolderAt(original, originalNames, error)) {
    return false;
  }
  // Listing order is not fixed, so both lists are sorted first; an extra or missing name gives
  // false.
  std::sort(copyNames.begin(), copyNames.end());
  std::sort(originalNames.begin(), originalNames.end());
  if (copyNames != originalNames) return false;
  return std::all_of(originalNames.begin(), originalNames.end(),
                     [&](const std::string& name) { return sameEntries(copy, original, name, depth); });
}

}  // namespace

bool holdsTheSameBundle(const std::string& copy, const std::string& original) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const FileDescriptor copyFolder(::open(copy.c_str(), flags));
  const FileDescriptor originalFolder(::open(original.c_str(), flags));
  struct stat info {};
  // The root is checked here because sameEntries checks only the entries inside it.
  return copyFolder && originalFolder && ::fstat(copyFolder.get(), &info) == 0 && isClosedToOthers(info) &&
         sameFolders(copyFolder.get(), originalFolder.get(), 0);
}

bool holdsTheSameBytes(int copy, int original) {
  struct stat ours {}, theirs {};
  // Only regular files of equal size are compared, and the size comes from the copy's fstat.
  return ::fstat(copy, &ours) == 0 && ::fstat(original, &theirs) == 0 && S_ISREG(ours.st_mode) &&
         S_ISREG(theirs.st_mode) && ours.st_size == theirs.st_size && sameBytes(copy, original, ours.st_size);
}

}  // namespace corvalynth
