#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvalynth::bench {

// A member of a zip archive as its central directory describes it.
struct ZipMember {
  std::string name;
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t localHeaderOffset = 0;
  std::uint32_t mode = 0;  // st_mode bits of a Unix archiver, else 0

  bool isFolder() const { return !name.empty() && name.back() == '/'; }
  bool isLink() const { return (mode & 0170000) == 0120000; }
};

// The members of the archive at `path` (Zip64 fields included); throws on an
// archive it cannot read.
std::vector<ZipMember> readZipMembers(const std::string& path);

// Where a member's data starts in the archive open as `descriptor`: after
// its local header, which is read with a positional read.
std::uint64_t memberDataOffset(int descriptor, const ZipMember& member);

}  // namespace corvalynth::bench
