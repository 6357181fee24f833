#pragma once

#include <zip.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvalynth {

// Where a member's data lies in a zip file, as its central directory says.
struct MemberPlacement {
  std::string name;  // as stored
  std::uint64_t headerOffset = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint16_t madeBy = 0;  // the archiver's system in the upper byte (3: Unix)
  std::uint32_t externalAttributes = 0;
  std::uint64_t dataOffset = 0;  // set by `findMemberData`
};

// The placements of every member of the zip file open at `fd`, in central
// directory order (libzip's indexes), Zip64 included; empty when the
// directory is not as expected, and the caller then streams through libzip.
std::vector<MemberPlacement> readMemberPlacements(int fd);

// Finds where the member's data starts, after its local header, and sets
// the placement's data offset; false when the local header is not this
// member's.
bool findMemberData(int fd, MemberPlacement& member);

// Members up to this size are inflated in one call from a buffer holding
// all their data, which takes about half the time of streaming them through
// zlib; larger ones are streamed, so that no worker holds more than this.
constexpr std::uint64_t kWholeMemberLimit = std::uint64_t{16} << 20;

// Whether the member at `index` of the zip file open at `fd` can be read
// whole: its placement agrees with what libzip read of the same entry and
// with its local header, it is stored or deflated, unencrypted, and within
// the limit. Sets the placement's data offset.
bool canReadWhole(zip_t* archive, int fd, zip_uint64_t index, std::vector<MemberPlacement>& placements);

// Reads and inflates a member that `canReadWhole` took, from the zip file
// open at `fd`; the data is left in a buffer of the calling thread that
// stays valid until its next call. False when the data is damaged, short or
// fails its CRC.
bool readWholeMember(int fd, const MemberPlacement& member, const unsigned char*& data);

// Frees the calling thread's buffers (an idle worker calls it).
void releaseWholeMemberBuffers();

}  // namespace corvalynth
