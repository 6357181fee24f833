#include "foundation/files/BundleInfo.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "sdk/src/common/util/ScopedHandle.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

// Far above any real Info.plist; larger files are not read at all.
constexpr off_t kMaxPlistSize = 16 * 1024 * 1024;

std::wstring stringValue(plist_t dictionary, const char* key) {
  plist_t node = plist_dict_get_item(dictionary, key);
  if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
  std::uint64_t length = 0;
  const char* value = plist_get_string_ptr(node, &length);
  return value ? utf8ToWide(std::string_view(value, static_cast<std::size_t>(length))) : std::wstring();
}

BundleInfo parseBytes(const std::string& bytes) {
  BundleInfo info;
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(kMaxPlistSize)) return info;
  plist_t parsed = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &parsed);
  const ScopedHandle<plist_t, plist_free> root(parsed);
  if (!root) return info;
  if (plist_get_node_type(root.get()) == PLIST_DICT) {
    info.name = stringValue(root.get(), "CFBundleName");
    info.productId = stringValue(root.get(), "ProductId");
    info.version = parseVersion(stringValue(root.get(), "CFBundleShortVersionString"));
    info.executable = stringValue(root.get(), "CFBundleExecutable");
  }
  return info;
}

// The whole file when it is a regular file of a sensible size, else empty.
// Opened without blocking so that a FIFO in its place cannot hang the caller.
std::string readSmallFile(const std::string& path) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return {};
  std::string bytes;
  struct stat info {};
  if (fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxPlistSize) {
    bytes = readUpTo(fd.get(), static_cast<std::size_t>(info.st_size));
  }
  return bytes;
}

}  // namespace

BundleInfo readBundleInfo(const std::string& bundlePath) {
  return parseBytes(readSmallFile(joinPath(joinPath(bundlePath, "Contents"), "Info.plist")));
}

BundleInfo parseBundleInfo(const std::wstring& text) {
  return parseBytes(wideToUtf8(text));
}

}  // namespace corvalynth
