#include "bench/ZipMembers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace corvalynth::bench {

namespace {

constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kZip64EndRecord = 0x06064b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::size_t kEndRecordBytes = 22;
constexpr std::size_t kCentralHeaderBytes = 46;
constexpr std::size_t kLocalHeaderBytes = 30;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint32_t kUnixSystem = 3;

std::uint64_t little(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

std::string readAt(int descriptor, std::uint64_t offset, std::size_t length, const std::string& path) {
  std::string bytes(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(descriptor, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
    if (got <= 0) throw std::runtime_error("cannot read " + path);
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

const unsigned char* at(const std::string& bytes, std::size_t offset) {
  return reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
}

class Archive {
 public:
  explicit Archive(const std::string& path) : path_(path), descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (descriptor_ < 0) throw std::runtime_error("cannot open " + path);
  }
  ~Archive() { ::close(descriptor_); }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  std::string read(std::uint64_t offset, std::size_t length) const { return readAt(descriptor_, offset, length, path_); }
  std::uint64_t size() const {
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0) throw std::runtime_error("cannot stat " + path_);
    return static_cast<std::uint64_t>(status.st_size);
  }
  [[noreturn]] void fail(const std::string& what) const { throw std::runtime_error(path_ + ": " + what); }

 private:
  std::string path_;
  int descriptor_;
};

struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

Directory findDirectory(const Archive& archive) {
  const std::uint64_t fileSize = archive.size();
  const std::size_t tailBytes = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, 0xFFFF + kEndRecordBytes));
  const std::uint64_t tailStart = fileSize - tailBytes;
  const std::string tail = archive.read(tailStart, tailBytes);
  for (std::size_t end = tailBytes; end >= kEndRecordBytes; --end) {
    const std::size_t record = end - kEndRecordBytes;
    if (little(at(tail, record), 4) != kEndRecord) continue;
    Directory directory{little(at(tail, record + 16), 4), little(at(tail, record + 12), 4)};
    if (directory.offset != 0xFFFFFFFF && directory.size != 0xFFFFFFFF) return directory;
    // Zip64: the locator just before the record names the Zip64 end record.
    if (record < 20 || little(at(tail, record - 20), 4) != kZip64Locator) archive.fail("no Zip64 locator");
    const std::string end64 = archive.read(little(at(tail, record - 20 + 8), 8), 56);
    if (little(at(end64, 0), 4) != kZip64EndRecord) archive.fail("no Zip64 end record");
    return {little(at(end64, 48), 8), little(at(end64, 40), 8)};
  }
  archive.fail("no end of central directory");
}

}  // namespace

std::vector<ZipMember> readZipMembers(const std::string& path) {
  const Archive archive(path);
  const Directory directory = findDirectory(archive);
  const std::string entries = archive.read(directory.offset, static_cast<std::size_t>(directory.size));
  std::vector<ZipMember> members;
  for (std::size_t offset = 0; offset + kCentralHeaderBytes <= entries.size();) {
    const unsigned char* header = at(entries, offset);
    if (little(header, 4) != kCentralHeader) archive.fail("bad central directory entry");
    const std::size_t nameBytes = little(header + 28, 2), extraBytes = little(header + 30, 2),
                      commentBytes = little(header + 32, 2);
    if (offset + kCentralHeaderBytes + nameBytes + extraBytes + commentBytes > entries.size()) {
      archive.fail("truncated central directory");
    }
    ZipMember member;
    member.name = entries.substr(offset + kCentralHeaderBytes, nameBytes);
    member.method = static_cast<std::uint16_t>(little(header + 10, 2));
    member.crc = static_cast<std::uint32_t>(little(header + 16, 4));
    member.compressedSize = little(header + 20, 4);
    member.size = little(header + 24, 4);
    member.localHeaderOffset = little(header + 42, 4);
    if (little(header + 4, 2) >> 8 == kUnixSystem) member.mode = static_cast<std::uint32_t>(little(header + 38, 4) >> 16);
    // A Zip64 extra field holds, in this order, the fields marked 0xFFFFFFFF.
    const unsigned char* extra = header + kCentralHeaderBytes + nameBytes;
    for (std::size_t field = 0; field + 4 <= extraBytes;) {
      const std::size_t fieldBytes = little(extra + field + 2, 2);
      if (little(extra + field, 2) == kZip64Extra) {
        const unsigned char* value = extra + field + 4;
        for (std::uint64_t* target : {&member.size, &member.compressedSize, &member.localHeaderOffset}) {
          if (*target == 0xFFFFFFFF && value + 8 <= extra + field + 4 + fieldBytes) {
            *target = little(value, 8);
            value += 8;
          }
        }
      }
      field += 4 + fieldBytes;
    }
    members.push_back(std::move(member));
    offset += kCentralHeaderBytes + nameBytes + extraBytes + commentBytes;
  }
  return members;
}

std::uint64_t memberDataOffset(int descriptor, const ZipMember& member) {
  const std::string header = readAt(descriptor, member.localHeaderOffset, kLocalHeaderBytes, member.name);
  if (little(at(header, 0), 4) != kLocalHeader) throw std::runtime_error(member.name + ": bad local header");
  return member.localHeaderOffset + kLocalHeaderBytes + little(at(header, 26), 2) + little(at(header, 28), 2);
}

}  // namespace corvalynth::bench
