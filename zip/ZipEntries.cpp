/*
 * Tests entry names and external attributes to decide which entries unpack, where they go, how
 * deep they lie and which mode they get. The name checks split on '/' by hand, and most of them
 * skip empty and "." elements.
 */
#include "zip/ZipEntries.h"

#include <string_view>

namespace corvalynth {

namespace {
// The top four bits of the attributes are the Unix file type of the mode stored in the upper 16
// bits.
constexpr std::uint32_t kTypeMask = 0xF0000000u;
constexpr std::uint32_t kSymbolicLinkType = 0xA0000000u;
// The low byte holds DOS attributes, whose 0x10 bit marks a folder.
constexpr std::uint32_t kDosFolderBit = 0x10u;
}  // namespace

bool isFolderEntry(const std::string& name, std::uint32_t attributes) {
  return (!name.empty() && name.back() == '/') || (attributes & kDosFolderBit) != 0;
}

bool isLinkEntry(std::uint32_t attributes) {
  return (attributes & kTypeMask) == kSymbolicLinkType;
}

bool takeRemainder(const std::string& name, const std::string& prefix, std::string& remainder) {
  if (prefix.empty()) {
    remainder = name;
    return true;
  }
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  // Prefix "a" takes "a" and "a/b" but not "ab". The remainder keeps the slash, so "a/b" gives
  // "/b", while prefix "a/" gives "b".
  if (name.size() > prefix.size() && prefix.back() != '/' && name[prefix.size()] != '/') return false;
  remainder = name.substr(prefix.size());
  return true;
}

bool hasParentElement(const std::string& remainder) {
  std::size_t start = 0;
  // The <= bound also visits the empty element after a trailing slash. A ".." counts only as a
  // whole element: "x/../y" is true, but "x/..y" is false.
  while (start <= remainder.size()) {
    std::size_t end = remainder.find('/', start);
    if (end == std::string::npos) end = remainder.size();
    if (remainder.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

bool linkStaysInside(const std::string& remainder, const std::string& linkTarget) {
  if (linkTarget.empty() || linkTarget.front() == '/') return false;
  // The depth of the link's folder below the unpacked folder.
  long depth = -1;
  std::size_t start = 0;
  while (start <= remainder.size()) {
    std::size_t end = remainder.find('/', start);
    if (end == std::string::npos) end = remainder.size();
    const std::string_view element(remainder.data() + start, end - start);
    if (!element.empty() && element != ".") ++depth;
    start = end + 1;
  }
  bool climbing = true;
  start = 0;
  while (start <= linkTarget.size()) {
    std::size_t end = linkTarget.find('/', start);
    if (end == std::string::npos) end = linkTarget.size();
    const std::string_view element(linkTarget.data() + start, end - start);
    if (element == "..") {
      // Once a name has appeared, any later ".." is refused, as in "x/..".
      if (!climbing || --depth < 0) return false;
    } else if (!element.empty() && element != ".") {
      climbing = false;
    }
    start = end + 1;
  }
  return true;
}

int unpackedFolderDepth(const std::string& name, std::uint32_t attributes) {
  int depth = 1;
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string_view element(name.data() + start, end - start);
    // The last element is a folder only in a folder entry.
    const bool last = name.find_first_not_of('/', end) == std::string::npos;
    if (!element.empty() && element != "." && (!last || isFolderEntry(name, attributes))) ++depth;
    start = end + 1;
  }
  return depth;
}

mode_t unpackedFolderMode(UnpackedAccess access) {
  return access == UnpackedAccess::sharedData ? 01777 : 0755;
}

mode_t extractedFileMode(std::uint32_t attributes, UnpackedAccess access) {
  // Takes the permission bits of the stored mode without the set-id and sticky bits. For a stored
  // 0104775, code gets 0755, and shared data gets 0664 from 0664 but 0755 from 0775.
  const mode_t stored = static_cast<mode_t>((attributes >> 16) & 0777);
  if (stored == 0) return access == UnpackedAccess::sharedData ? 0666 : 0644;
  const bool sharedDataFile = access == UnpackedAccess::sharedData && (stored & 0111) == 0;
  return sharedDataFile ? stored : stored & ~mode_t{022};
}

}  // namespace corvalynth
