#pragma once

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
// zlib, while the memory budget below allows; larger ones are streamed.
constexpr std::uint64_t kWholeMemberLimit = std::uint64_t{16} << 20;

// The memory that the members read whole hold at once in the whole process,
// whichever threads read them: with it, an install of large packages stays
// within some 64 MB.
constexpr std::size_t kWholeMemberBudget = std::size_t{28} << 20;

// The memory of members read whole, shared by every thread: buffers mapped
// on first use and kept for the next member, since faulting in fresh pages
// for every member costs more than inflating them (huge pages, where the
// system gives them, take a few faults where small ones take thousands).
// What the buffers hold, in use or kept, stays within kWholeMemberBudget:
// kept pages of buffers not in use are dropped first when a member needs
// room, and a member that still finds none is streamed.
class WholeMemberMemory {
 public:
  static WholeMemberMemory& shared();

  struct Buffer;

  // Room for one member, given back when dropped.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();
    explicit operator bool() const { return buffer_ != nullptr; }
    unsigned char* data() const;

   private:
    friend class WholeMemberMemory;
    Lease(WholeMemberMemory* memory, Buffer* buffer) : memory_(memory), buffer_(buffer) {}
    WholeMemberMemory* memory_ = nullptr;
    Buffer* buffer_ = nullptr;
  };

  // Room for `bytes` (at most twice kWholeMemberLimit), or an empty lease
  // when the budget has none now.
  Lease take(std::size_t bytes);
  // Unmaps the buffers not in use.
  void releaseUnused();
  // The bytes the buffers hold, in use or kept.
  std::size_t held() const;

 private:
  WholeMemberMemory() = default;
  void giveBack(Buffer* buffer);

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Buffer>> buffers_;
  std::size_t held_ = 0;
};

// Whether the member at `index` of the zip file open at `fd` can be read
// whole: its placement agrees with what libzip read of the same entry and
// with its local header, it is stored or deflated, unencrypted, and within
// the limit. Sets the placement's data offset.
bool canReadWhole(zip_t* archive, int fd, zip_uint64_t index, std::vector<MemberPlacement>& placements);

// Reads a member that `canReadWhole` took from the zip file open at `fd`,
// inflates it and hands its data to `sink` (which returns false to stop),
// in one piece when the member's memory fits the budget, else in pieces as
// it streams. False when the data is damaged, short or fails its CRC (a
// streamed member's pieces have then reached `sink`) or `sink` stopped.
bool readWholeMember(int fd, const MemberPlacement& member,
                     const std::function<bool(const char* data, std::size_t size)>& sink);

// Frees the calling thread's decompressor and the buffers not in use (an
// idle worker calls it).
void releaseWholeMemberBuffers();

}  // namespace corvalynth
