/*
 * Reads a zip file's central directory directly, Zip64 included, to find where each member's data
 * lies, then reads stored or deflated members whole: the data goes into a shared mapped buffer and
 * is inflated by libdeflate in one call. When the budget has no room, a member is instead streamed
 * through zlib a block at a time. A caller runs readMemberPlacements once, then canReadWhole for
 * each index (which sets the data offset through findMemberData), then readWholeMember.
 * WholeMemberMemory hands out leases on buffers aligned to huge pages under one mutex and keeps
 * pages of idle buffers for reuse within kWholeMemberBudget. Each thread keeps its own
 * decompressor and streaming blocks, which releaseWholeMemberBuffers frees.
 */
#include "zip/WholeMembers.h"

#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace corvalynth {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kEncryptedFlag = 0x0001;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
// Past this a central directory is not read here (libzip still reads it).
constexpr std::uint64_t kMaxDirectorySize = std::uint64_t{64} << 20;

// Little-endian reads built from single bytes, so they work at any alignment: bytes {0x34, 0x12}
// give 0x1234.
std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t get32(const unsigned char* p) { return get16(p) | static_cast<std::uint32_t>(get16(p + 2)) << 16; }
std::uint64_t get64(const unsigned char* p) { return get32(p) | static_cast<std::uint64_t>(get32(p + 4)) << 32; }

// pread may return fewer bytes than asked, so it loops; EINTR is retried, and end of file (0)
// before `length` bytes is a failure.
bool readAt(int fd, void* out, std::size_t length, std::uint64_t at) {
  auto* bytes = static_cast<unsigned char*>(out);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, bytes + done, length - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

struct DirectoryPlace {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// Finds the end record (its comment reaching exactly to the end of the
// file) and, when it says so, the Zip64 end record.
bool findDirectory(int fd, std::uint64_t fileSize, DirectoryPlace& place) {
  if (fileSize < kEndSize) return false;
  // The end record is 22 bytes and may be followed by a comment of up to 0xFFFF bytes, so only
  // this tail can hold it; a smaller file is read whole.
  const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEndSize + 0xFFFF));
  const std::uint64_t tailStart = fileSize - tailSize;
  std::vector<unsigned char> tail(tailSize);
  if (!readAt(fd, tail.data(), tailSize, tailStart)) return false;
  // Scans backwards from the last place 22 bytes fit down to 0, so the candidate nearest the end
  // is tried first; with tailSize 22 only offset 0 is tried.
  for (std::size_t at = tailSize - kEndSize + 1; at-- > 0;) {
    const unsigned char* end = tail.data() + at;
    // The comment length at offset 20 must reach exactly to the end of the file, so signature
    // bytes elsewhere in the tail are skipped.
    if (get32(end) != kEndSignature || at + kEndSize + get16(end + 20) != tailSize) continue;
    place = {get16(end + 10), get32(end + 12), get32(end + 16)};
    // A count, size or offset of all ones means the real value is in the Zip64 end record.
    if (place.entries != 0xFFFF && place.size != 0xFFFFFFFF && place.offset != 0xFFFFFFFF) return true;
    const std::uint64_t endAt = tailStart + at;
    unsigned char locator[20];
    // The 20-byte Zip64 locator sits just before the end record; bytes 8 to 15 of it give where
    // the Zip64 end record starts.
    if (endAt < sizeof locator || !readAt(fd, locator, sizeof locator, endAt - sizeof locator) ||
        get32(locator) != kZip64LocatorSignature) {
      return false;
    }
    unsigned char end64[56];
    if (!readAt(fd, end64, sizeof end64, get64(locator + 8)) || get32(end64) != kZip64EndSignature) return false;
    // Entry count, directory size and directory offset, at offsets 32, 40 and 48 of the Zip64 end
    // record.
    place = {get64(end64 + 32), get64(end64 + 40), get64(end64 + 48)};
    return true;
  }
  return false;
}

// Takes the Zip64 values of the fields that hold all ones in the entry.
bool applyZip64Extra(const unsigned char* extra, std::size_t length, MemberPlacement& member) {
  // A Zip64 extra holds only the fields that are all ones in the entry, in this order; when only
  // the compressed size is all ones, the extra's first 8 bytes go to it.
  std::uint64_t* fields[] = {member.size == 0xFFFFFFFF ? &member.size : nullptr,
                             member.compressedSize == 0xFFFFFFFF ? &member.compressedSize : nullptr,
                             member.headerOffset == 0xFFFFFFFF ? &member.headerOffset : nullptr};
  for (std::size_t at = 0; at + 4 <= length;) {
    const std::uint16_t id = get16(extra + at);
    const std::size_t fieldLength = get16(extra + at + 2);
    // A field running past the extra area fails the whole directory.
    if (at + 4 + fieldLength > length) return false;
    if (id == kZip64ExtraId) {
      std::size_t read = 0;
      for (std::uint64_t* field : fields) {
        if (!field) continue;
        if (read + 8 > fieldLength) return false;
        *field = get64(extra + at + 4 + read);
        read += 8;
      }
      return true;
    }
    at += 4 + fieldLength;
  }
  // With no Zip64 extra, the entry is accepted only when none of its fields needed one.
  return std::none_of(std::begin(fields), std::end(fields), [](const std::uint64_t* field) { return field; });
}

// 2 MiB; kMappedSize is then 2 × 16 MiB + 2 MiB = 34 MiB, and the extra page lets `data` be
// rounded up to a 2 MiB boundary while 32 MiB remain after it.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Room for the data of a member at the limit and its inflated bytes, on a huge page boundary.
constexpr std::size_t kMappedSize = 2 * kWholeMemberLimit + kHugePage;
// A streamed member's blocks of read and of inflated data.
constexpr std::size_t kStreamBlock = std::size_t{128} << 10;

// roundUp(3 MiB, 2 MiB) is 4 MiB; 0 stays 0.
std::size_t roundUp(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

// A thread's decompressor and blocks for streaming, made on first use.
struct ThreadState {
  libdeflate_decompressor* decompressor = nullptr;
  std::unique_ptr<unsigned char[]> blocks;

  ~ThreadState() { release(); }
  void release() {
    if (decompressor) libdeflate_free_decompressor(decompressor);
    decompressor = nullptr;
    blocks.reset();
  }
  bool readyForWhole() {
    if (!decompressor) decompressor = libdeflate_alloc_decompressor();
    return decompressor != nullptr;
  }
  unsigned char* streamBlocks() {
    if (!blocks) blocks.reset(new unsigned char[2 * kStreamBlock]);
    return blocks.get();
  }
};

thread_local ThreadState threadState;

// Inflates the member through zlib a block at a time, each block handed to `sink` as it comes.
bool streamMember(int fd, const MemberPlacement& member, const std::function<bool(const char*, std::size_t)>& sink) {
  unsigned char* input = threadState.streamBlocks();
  unsigned char* output = input + kStreamBlock;
  std::uint64_t offset = member.dataOffset;
  std::uint64_t left = member.compressedSize;
  // Gives 0 on a failed read; callers call it only while `left` > 0, so 0 always means failure.
  const auto readBlock = [&]() -> std::size_t {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(left, kStreamBlock));
    if (!readAt(fd, input, length, offset)) return 0;
    offset += length;
    left -= length;
    return length;
  };
  std::uint32_t crc = 0;
  // A stored member's bytes reach `sink` before the CRC is known, so a bad CRC is reported only
  // after all of them were handed on.
  if (member.method == kStored) {
    while (left > 0) {
      const std::size_t length = readBlock();
      if (length == 0) return false;
      crc = libdeflate_crc32(crc, input, length);
      if (!sink(reinterpret_cast<const char*>(input), length)) return false;
    }
    return crc == member.crc;
  }
  z_stream stream{};
  // Negative window bits select raw deflate without a zlib header, as zip members hold it.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  std::uint64_t inflated = 0;
  int status = Z_OK;
  bool taken = true;
  // Once every input byte is in, inflate is still called until the stream
  // ends: it may owe output of bytes it took (a truncated stream ends in
  // Z_BUF_ERROR).
  while (taken && status == Z_OK) {
    // New input is read only after zlib has taken every byte of the last block.
    if (stream.avail_in == 0 && left > 0) {
      const std::size_t length = readBlock();
      // Leaves `status` at Z_OK, so the final check fails.
      if (length == 0) break;
      stream.next_in = input;
      stream.avail_in = static_cast<uInt>(length);
    }
    stream.next_out = output;
    stream.avail_out = static_cast<uInt>(kStreamBlock);
    status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t length = kStreamBlock - stream.avail_out;
    inflated += length;
    // Stops before hashing or handing on output past the expected size.
    if ((status != Z_OK && status != Z_STREAM_END) || inflated > member.size) break;
    crc = libdeflate_crc32(crc, output, length);
    // Empty rounds leave `taken` as it was; `sink` returning false ends the loop and the call
    // fails.
    if (length > 0) taken = sink(reinterpret_cast<const char*>(output), length);
  }
  inflateEnd(&stream);
  // A stream that ends early with fewer bytes than `member.size` still fails here.
  return taken && status == Z_STREAM_END && inflated == member.size && crc == member.crc;
}

}  // namespace

std::vector<MemberPlacement> readMemberPlacements(int fd) {
  struct stat info {};
  DirectoryPlace place;
  if (::fstat(fd, &info) != 0 || !findDirectory(fd, static_cast<std::uint64_t>(info.st_size), place)) return {};
  const auto fileSize = static_cast<std::uint64_t>(info.st_size);
  // Each entry takes at least 46 bytes, so a 460-byte directory allows at most 10 entries; this
  // rejects impossible counts before `reserve` allocates for them.
  if (place.size > kMaxDirectorySize || place.offset > fileSize || place.size > fileSize - place.offset ||
      place.entries > place.size / kCentralSize) {
    return {};
  }
  std::vector<unsigned char> directory(static_cast<std::size_t>(place.size));
  if (!readAt(fd, directory.data(), directory.size(), place.offset)) return {};
  std::vector<MemberPlacement> members;
  members.reserve(static_cast<std::size_t>(place.entries));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < place.entries; ++i) {
    // Any entry running past the directory, or any bad signature, discards every placement.
    if (at + kCentralSize > directory.size()) return {};
    const unsigned char* entry = directory.data() + at;
    if (get32(entry) != kCentralSignature) return {};
    const std::size_t nameLength = get16(entry + 28);
    const std::size_t extraLength = get16(entry + 30);
    const std::size_t commentLength = get16(entry + 32);
    const std::size_t entrySize = kCentralSize + nameLength + extraLength + commentLength;
    if (at + entrySize > directory.size()) return {};
    MemberPlacement member;
    member.madeBy = get16(entry + 4);
    member.flags = get16(entry + 8);
    member.method = get16(entry + 10);
    member.crc = get32(entry + 16);
    member.compressedSize = get32(entry + 20);
    member.size = get32(entry + 24);
    member.externalAttributes = get32(entry + 38);
    member.headerOffset = get32(entry + 42);
    member.name.assign(reinterpret_cast<const char*>(entry + kCentralSize), nameLength);
    // The extra field follows the name in the central entry.
    if (!applyZip64Extra(entry + kCentralSize + nameLength, extraLength, member)) return {};
    members.push_back(std::move(member));
    at += entrySize;
  }
  return members;
}

bool findMemberData(int fd, MemberPlacement& member) {
  std::vector<unsigned char> local(kLocalSize + member.name.size());
  if (!readAt(fd, local.data(), local.size(), member.headerOffset) || get32(local.data()) != kLocalSignature ||
      get16(local.data() + 26) != member.name.size() ||
      std::memcmp(local.data() + kLocalSize, member.name.data(), member.name.size()) != 0) {
    return false;
  }
  // The local extra length at offset 28 can differ from the central one, so it is taken from the
  // local header: header at 1000, name 8 bytes, extra 4 gives data at 1042.
  member.dataOffset = member.headerOffset + kLocalSize + member.name.size() + get16(local.data() + 28);
  return true;
}

bool canReadWhole(zip_t* archive, int fd, zip_uint64_t index, std::vector<MemberPlacement>& placements) {
  if (index >= placements.size()) return false;
  MemberPlacement& member = placements[index];
  zip_stat_t info;
  zip_stat_init(&info);
  const zip_uint64_t needed =
      ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  const char* rawName = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  // The raw name from libzip must equal the stored one, so placements line up with libzip's
  // indexes.
  if (!rawName || member.name != rawName || zip_stat_index(archive, index, 0, &info) != 0 ||
      (info.valid & needed) != needed) {
    return false;
  }
  // The central directory and libzip must agree on sizes, CRC and method; a stored member's two
  // sizes must be equal.
  if (info.size != member.size || info.comp_size != member.compressedSize || info.crc != member.crc ||
      info.comp_method != member.method || info.encryption_method != ZIP_EM_NONE ||
      (member.flags & kEncryptedFlag) != 0 || (member.method != kStored && member.method != kDeflated) ||
      member.size > kWholeMemberLimit || member.compressedSize > kWholeMemberLimit ||
      (member.method == kStored && member.compressedSize != member.size)) {
    return false;
  }
  // Data cut short is found when it is read.
  return findMemberData(fd, member);
}

struct WholeMemberMemory::Buffer {
  void* mapping = nullptr;
  // held is a multiple of kHugePage and grows when a larger member takes the buffer; it shrinks
  // only to 0 on unmap.
  unsigned char* data = nullptr;  // on a huge page boundary
  std::size_t held = 0;           // the bytes of it counted in the budget
  bool inUse = false;

  bool map() {
    if (mapping) return true;
    // The full size is mapped once, but only the pages counted in `held` belong to the budget.
    void* mapped = ::mmap(nullptr, kMappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return false;
    mapping = mapped;
    data = reinterpret_cast<unsigned char*>(roundUp(reinterpret_cast<std::uintptr_t>(mapped), kHugePage));
    (void)::madvise(data, kMappedSize - kHugePage, MADV_HUGEPAGE);
    return true;
  }
  void unmap() {
    if (mapping) ::munmap(mapping, kMappedSize);
    mapping = nullptr;
    data = nullptr;
    held = 0;
  }
};

WholeMemberMemory& WholeMemberMemory::shared() {
  // Never destroyed: an idle worker may still give its buffers back while the process ends.
  static WholeMemberMemory* const memory = new WholeMemberMemory;
  return *memory;
}

WholeMemberMemory::Lease WholeMemberMemory::take(std::size_t bytes) {
  // At least one huge page, even for 0 bytes: 5 MiB rounds to 6 MiB.
  const std::size_t needed = roundUp(std::max<std::size_t>(bytes, 1), kHugePage);
  if (needed > kWholeMemberBudget || needed > kMappedSize - kHugePage) return {};
  const std::lock_guard lock(mutex_);
  // A buffer not in use: the smallest that holds enough already, else the one that holds most.
  const auto better = [needed](const Buffer& a, const Buffer& b) {
    const bool aFits = a.held >= needed, bFits = b.held >= needed;
    if (aFits != bFits) return aFits;
    return aFits ? a.held < b.held : a.held > b.held;
  };
  Buffer* chosen = nullptr;
  // Pages of the other idle buffers, the only ones that can be dropped to make room.
  std::size_t keptElsewhere = 0;
  for (const std::unique_ptr<Buffer>& buffer : buffers_) {
    if (buffer->inUse) continue;
    keptElsewhere += buffer->held;
    if (!chosen || better(*buffer, *chosen)) chosen = buffer.get();
  }
  const std::size_t kept = chosen ? chosen->held : 0;
  keptElsewhere -= kept;
  const std::size_t growth = needed - std::min(needed, kept);
  // Even dropping every other idle buffer would not make room: the empty lease sends the caller to
  // streaming.
  if (held_ + growth > kWholeMemberBudget + keptElsewhere) return {};
  // Pages kept by other buffers make room, the largest first.
  while (held_ + growth > kWholeMemberBudget) {
    Buffer* largest = nullptr;
    for (const std::unique_ptr<Buffer>& buffer : buffers_) {
      if (buffer->inUse || buffer.get() == chosen) continue;
      if (!largest || buffer->held > largest->held) largest = buffer.get();
    }
    held_ -= largest->held;
    largest->unmap();
  }
  if (!chosen) chosen = buffers_.emplace_back(std::make_unique<Buffer>()).get();
  // On a failed map no counts were changed; a newly added buffer stays in the list holding 0.
  if (!chosen->map()) return {};
  held_ += growth;
  chosen->held += growth;
  chosen->inUse = true;
  return Lease(this, chosen);
}

// Pages stay mapped and counted, ready for the next member.
void WholeMemberMemory::giveBack(Buffer* buffer) {
  const std::lock_guard lock(mutex_);
  buffer->inUse = false;
}

void WholeMemberMemory::releaseUnused() {
  const std::lock_guard lock(mutex_);
  for (const std::unique_ptr<Buffer>& buffer : buffers_) {
    if (buffer->inUse) continue;
    held_ -= buffer->held;
    buffer->unmap();
  }
}

std::size_t WholeMemberMemory::held() const {
  const std::lock_guard lock(mutex_);
  return held_;
}

// The source is emptied so only one lease gives the buffer back.
WholeMemberMemory::Lease::Lease(Lease&& other) noexcept
    : memory_(std::exchange(other.memory_, nullptr)), buffer_(std::exchange(other.buffer_, nullptr)) {}

WholeMemberMemory::Lease& WholeMemberMemory::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // The buffer this lease held is given back before it takes the other's.
    if (buffer_) memory_->giveBack(buffer_);
    memory_ = std::exchange(other.memory_, nullptr);
    buffer_ = std::exchange(other.buffer_, nullptr);
  }
  return *this;
}

WholeMemberMemory::Lease::~Lease() {
  if (buffer_) memory_->giveBack(buffer_);
}

unsigned char* WholeMemberMemory::Lease::data() const { return buffer_ ? buffer_->data : nullptr; }

bool readWholeMember(int fd, const MemberPlacement& member,
                     const std::function<bool(const char*, std::size_t)>& sink) {
  if (member.size > kWholeMemberLimit || member.compressedSize > kWholeMemberLimit) return false;
  const auto compressedSize = static_cast<std::size_t>(member.compressedSize);
  const auto size = static_cast<std::size_t>(member.size);
  // A deflated member's inflated bytes follow its data; a stored one's data is all it needs.
  const std::size_t inflatedAt = member.method == kStored ? 0 : roundUp(compressedSize, 64);
  const WholeMemberMemory::Lease room = WholeMemberMemory::shared().take(inflatedAt + size);
  // Without room or a decompressor the member is streamed, so `sink` receives pieces instead of
  // one block.
  if (!room || !threadState.readyForWhole()) return streamMember(fd, member, sink);
  // A failed read fails at once; it is not retried by streaming.
  if (!readAt(fd, room.data(), compressedSize, member.dataOffset)) return false;
  const unsigned char* data = room.data();
  if (member.method != kStored) {
    // Without a place for the actual length, anything but exactly `size`
    // bytes is a failure.
    if (libdeflate_deflate_decompress(threadState.decompressor, data, compressedSize, room.data() + inflatedAt, size,
                                      nullptr) != LIBDEFLATE_SUCCESS) {
      return false;
    }
    data = room.data() + inflatedAt;
  }
  // The CRC is checked before `sink` sees anything, so in this path damaged data never reaches it.
  if (libdeflate_crc32(0, data, size) != member.crc) return false;
  // An empty member never calls `sink`.
  return size == 0 || sink(reinterpret_cast<const char*>(data), size);
}

// Called on the thread whose decompressor should go; buffers leased by other threads are left
// alone.
void releaseWholeMemberBuffers() {
  threadState.release();
  WholeMemberMemory::shared().releaseUnused();
}

}  // namespace corvalynth
