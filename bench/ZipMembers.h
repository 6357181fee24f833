#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zip/WholeMembers.h"

namespace corvalynth::bench {

// A member of a zip archive as its central directory describes it.
struct ZipMember : MemberPlacement {
  // st_mode bits of a Unix archiver, else 0.
  std::uint32_t mode() const { return madeBy >> 8 == kUnixSystem ? externalAttributes >> 16 : 0; }
  bool isFolder() const { return !name.empty() && name.back() == '/'; }
  bool isLink() const { return (mode() & 0170000) == 0120000; }

  static constexpr std::uint16_t kUnixSystem = 3;
};

// The members of the archive at `path` (Zip64 fields included); throws on an
// archive it cannot read.
std::vector<ZipMember> readZipMembers(const std::string& path);

// Where a member's data starts in the archive open as `descriptor`: after
// its local header, which is read with a positional read.
std::uint64_t memberDataOffset(int descriptor, const ZipMember& member);

}  // namespace corvalynth::bench
