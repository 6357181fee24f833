/*
 * These tests cover reading zip members whole into budgeted memory, as against leaving them to
 * libzip. readMemberPlacements reads where each member lies from the central directory,
 * canReadWhole decides per member, and readWholeMember hands the data to a callback or reports
 * damage. WholeMemberMemory leases buffers from one shared budget; BudgetTaken holds all of it,
 * and each case expects the same results with and without that hold. Archives are built by
 * ZipBuilder, or byte by byte here for Zip64-only fields and a zlib stream of known shape.
 */
#include "zip/WholeMembers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <string>

#include "foundation/files/FileDescriptor.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipBuilder.h"
#include "zip/ZipArchive.h"

namespace corvalynth {
namespace {

// Zip fields are little-endian, so put32 and put64 build on put16, low half first.
void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8 & 0xFF);
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}
void put64(std::string& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}

// One stored member whose sizes and offset are given only in Zip64 fields,
// behind a Zip64 end record, as archivers write them past 4 GB.
std::string zip64Archive(const std::string& name, const std::string& data) {
  const std::uint32_t crc = libdeflate_crc32(0, data.data(), data.size());
  std::string zip;
  put32(zip, 0x04034b50);
  put16(zip, 45), put16(zip, 0), put16(zip, 0), put16(zip, 0), put16(zip, 0);
  // Both 32-bit sizes are 0xFFFFFFFF, so a reader must take them from the Zip64 extra field after
  // the name.
  put32(zip, crc), put32(zip, 0xFFFFFFFF), put32(zip, 0xFFFFFFFF);
  // The extra field is 20 bytes: a 4-byte header (id 1, length 16) plus the two 64-bit sizes.
  put16(zip, static_cast<std::uint32_t>(name.size())), put16(zip, 20);
  zip += name;
  put16(zip, 1), put16(zip, 16), put64(zip, data.size()), put64(zip, data.size());
  zip += data;
  const std::uint64_t directoryAt = zip.size();
  put32(zip, 0x02014b50);
  put16(zip, 0x031E), put16(zip, 45), put16(zip, 0), put16(zip, 0), put16(zip, 0), put16(zip, 0);
  put32(zip, crc), put32(zip, 0xFFFFFFFF), put32(zip, 0xFFFFFFFF);
  // The central extra field is 28 bytes: its header plus both sizes and the local header's offset.
  put16(zip, static_cast<std::uint32_t>(name.size())), put16(zip, 28), put16(zip, 0), put16(zip, 0), put16(zip, 0);
  // Unix mode 0100644 goes in the high half of the external attributes. The offset field is
  // 0xFFFFFFFF, so the offset of 0 also comes from Zip64.
  put32(zip, 0100644u << 16), put32(zip, 0xFFFFFFFF);
  zip += name;
  put16(zip, 1), put16(zip, 24), put64(zip, data.size()), put64(zip, data.size()), put64(zip, 0);
  const std::uint64_t directorySize = zip.size() - directoryAt;
  const std::uint64_t end64At = zip.size();
  // The Zip64 end record's size of 44 counts the bytes after that field. It gives one entry on
  // this disk and one in total, then the directory's size and offset.
  put32(zip, 0x06064b50), put64(zip, 44), put16(zip, 45), put16(zip, 45), put32(zip, 0), put32(zip, 0);
  put64(zip, 1), put64(zip, 1), put64(zip, directorySize), put64(zip, directoryAt);
  // The locator points back at the Zip64 end record; its last field gives a total of 1 disk.
  put32(zip, 0x07064b50), put32(zip, 0), put64(zip, end64At), put32(zip, 1);
  // The classic end record holds 0xFFFF counts and a 0xFFFFFFFF size and offset, which send a
  // reader to the Zip64 record.
  put32(zip, 0x06054b50), put16(zip, 0), put16(zip, 0), put16(zip, 0xFFFF), put16(zip, 0xFFFF);
  put32(zip, 0xFFFFFFFF), put32(zip, 0xFFFFFFFF), put16(zip, 0);
  return zip;
}

// One member deflated by zlib itself (raw, best compression), so that its
// stream's blocks are known.
std::string deflatedArchive(const std::string& name, const std::string& data) {
  z_stream stream{};
  // Negative window bits make zlib write a raw deflate stream with no zlib header or trailer, the
  // form zip method 8 stores.
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The buffer is sized by deflateBound so that one Z_FINISH call can finish the stream.
  std::string compressed(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
  stream.avail_out = static_cast<uInt>(compressed.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // Trims the buffer to the bytes deflate actually wrote.
  compressed.resize(compressed.size() - stream.avail_out);
  deflateEnd(&stream);
  const std::uint32_t crc = libdeflate_crc32(0, data.data(), data.size());
  const auto sizes = [&](std::string& zip) {
    put32(zip, crc), put32(zip, static_cast<std::uint32_t>(compressed.size()));
    put32(zip, static_cast<std::uint32_t>(data.size()));
    put16(zip, static_cast<std::uint32_t>(name.size())), put16(zip, 0);
  };
  std::string zip;
  // Local header: version 20, no flags, method 8, and time and date zero.
  put32(zip, 0x04034b50), put16(zip, 20), put16(zip, 0), put16(zip, 8), put16(zip, 0), put16(zip, 0);
  sizes(zip);
  zip += name + compressed;
  const std::uint32_t directoryAt = static_cast<std::uint32_t>(zip.size());
  put32(zip, 0x02014b50), put16(zip, 0x031E), put16(zip, 20), put16(zip, 0), put16(zip, 8), put16(zip, 0);
  put16(zip, 0);
  sizes(zip);
  // Comment length, start disk and internal attributes are zero, then the mode, then local header
  // offset 0.
  put16(zip, 0), put16(zip, 0), put16(zip, 0), put32(zip, 0100644u << 16), put32(zip, 0);
  zip += name;
  const std::uint32_t directorySize = static_cast<std::uint32_t>(zip.size()) - directoryAt;
  put32(zip, 0x06054b50), put16(zip, 0), put16(zip, 0), put16(zip, 1), put16(zip, 1);
  put32(zip, directorySize), put32(zip, directoryAt), put16(zip, 0);
  return zip;
}

// Returns the member's bytes, "(streamed)" when canReadWhole refuses it, or "(damaged)" when
// readWholeMember fails. This lets one string comparison cover all three outcomes; the callback
// appends every piece it receives.
std::string wholeData(int fd, zip_t* archive, zip_uint64_t index, std::vector<MemberPlacement>& placements) {
  if (!canReadWhole(archive, fd, index, placements)) return "(streamed)";
  std::string data;
  const bool read = readWholeMember(fd, placements[index], [&](const char* piece, std::size_t size) {
    data.append(piece, size);
    return true;
  });
  return read ? data : "(damaged)";
}

// The whole budget, held while it lives: every member read meanwhile streams.
class BudgetTaken {
 public:
  // Takes a lease of the whole budget on construction; its bool is whether the lease was granted.
  BudgetTaken() : lease_(WholeMemberMemory::shared().take(kWholeMemberBudget)) {}
  explicit operator bool() const { return static_cast<bool>(lease_); }

 private:
  WholeMemberMemory::Lease lease_;
};

TEST(WholeMembers, ReadAsLibzipReadsOrLeftToIt) {
  test::TempRoot root;
  const std::string path = root.path("a.zip");
  const std::string samples(300000, 's');
  // One byte over kWholeMemberLimit, so this member is expected as "(streamed)" even with memory
  // free.
  const std::string big((kWholeMemberLimit + 1), 'b');
  // (128 << 10) + 5 = 131077 bytes of 'o'.
  const std::string owed((std::size_t{128} << 10) + 5, 'o');
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> expected;  // per member
  } cases[] = {
      {"deflated, stored, empty and over the limit", "",
       {samples, "stored as is", "", "(streamed)"}},
      {"Zip64 fields only", zip64Archive("Bank/one", "zip64 data"), {"zip64 data"}},
      // Its last input is taken while output of it is still owed.
      {"a run of one byte just past the streaming block",
       deflatedArchive("Bank/silence", owed),
       {owed}},
  };
  // The "Bank/stored" member is written through entry() with explicit attributes, and "stored as
  // is" must come back unchanged.
  test::ZipBuilder()
      .file("Bank/samples", samples)
      .entry("Bank/stored", "stored as is", 0100644u << 16, false)
      .file("Bank/empty", "")
      .file("Bank/big", big)
      .write(path);
  // The archive file is rewritten for every case, so the built bytes are saved into the table
  // first.
  cases[0].bytes = test::readFile(path);

  for (const bool budgetTaken : {false, true}) {
    std::optional<BudgetTaken> budget;
    if (budgetTaken) {
      // The optional holds the lease only for this round and releases it when the round's scope
      // ends.
      ASSERT_TRUE(budget.emplace());
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (budgetTaken ? ", streamed for want of memory" : ""));
      test::writeFile(path, c.bytes);
      const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      const ZipArchive archive = openZipArchive(fd.get());
      ASSERT_TRUE(archive);
      std::vector<MemberPlacement> placements = readMemberPlacements(fd.get());
      // The placement count must equal the member count before the placements are indexed.
      ASSERT_EQ(placements.size(), c.expected.size());
      for (std::size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_EQ(wholeData(fd.get(), archive.get(), i, placements), c.expected[i]) << i;
      }
    }
  }
}

TEST(WholeMembers, DamageIsFoundAndABrokenDirectoryLeavesItToLibzip) {
  test::TempRoot root;
  const std::string path = root.path("a.zip");
  test::ZipBuilder().file("first", std::string(5000, 'x')).file("second", std::string(5000, 'y')).write(path);
  const std::string whole = test::readFile(path);

  // Flipped bytes in the data of "second": its CRC or its stream fails.
  std::string damaged = whole;
  // Points just past the first "second" (6 letters). The eight bytes from 4 to 11 after it are
  // flipped with 0x5A.
  const std::size_t data = damaged.find("second") + 6;
  for (std::size_t i = data + 4; i < data + 12; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
  test::writeFile(path, damaged);
  for (const bool budgetTaken : {false, true}) {
    SCOPED_TRACE(budgetTaken ? "streamed" : "whole");
    std::optional<BudgetTaken> budget;
    if (budgetTaken) {
      ASSERT_TRUE(budget.emplace());
    }
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const ZipArchive archive = openZipArchive(fd.get());
    std::vector<MemberPlacement> placements = readMemberPlacements(fd.get());
    ASSERT_EQ(placements.size(), 2u);
    // The first member is untouched and reads in full in both rounds.
    EXPECT_EQ(wholeData(fd.get(), archive.get(), 0, placements), std::string(5000, 'x'));
    EXPECT_EQ(wholeData(fd.get(), archive.get(), 1, placements), "(damaged)");
  }

  // No end record, or a directory that runs past the file: nothing is read here.
  for (const std::string& broken : {whole.substr(0, whole.size() - 10), whole.substr(whole.size() / 2)}) {
    // The first cut drops the last 10 bytes; the second keeps only the back half of the file.
    test::writeFile(path, broken);
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // An empty placement list leaves the whole archive to libzip.
    EXPECT_TRUE(readMemberPlacements(fd.get()).empty());
  }
}

// The buffers' memory stays within the budget however the members come:
// kept pages of idle buffers make room, and what still finds none is refused.
TEST(WholeMembers, MemoryStaysWithinTheBudget) {
  WholeMemberMemory& memory = WholeMemberMemory::shared();
  // Idle buffers keep their pages until released, so held() is zero only after this call.
  memory.releaseUnused();
  ASSERT_EQ(memory.held(), 0u);
  // Each of two leases takes a third; a further lease of two thirds cannot fit beside them.
  const std::size_t third = kWholeMemberBudget / 3;
  {
    WholeMemberMemory::Lease first = memory.take(third);
    WholeMemberMemory::Lease second = memory.take(third);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.data(), second.data());
    first.data()[third - 1] = 1;  // the room is there to write
    EXPECT_FALSE(memory.take(2 * third)) << "more than is left while both are in use";
    EXPECT_LE(memory.held(), kWholeMemberBudget);
  }
  // Both buffers are idle and keep their pages: a member of the whole budget
  // grows one of them into the pages the other one gives up.
  WholeMemberMemory::Lease large = memory.take(kWholeMemberBudget);
  ASSERT_TRUE(large);
  // Held memory is exactly the budget, so the idle buffers' pages were reused, not added to.
  EXPECT_EQ(memory.held(), kWholeMemberBudget);
  // A lease larger than the budget is refused even when nothing else is leased.
  EXPECT_FALSE(memory.take(kWholeMemberBudget + 1)) << "never more than the budget";
  // Assigning an empty lease makes the buffer idle; releaseUnused then drops its pages, bringing
  // held back to zero.
  large = WholeMemberMemory::Lease();
  memory.releaseUnused();
  EXPECT_EQ(memory.held(), 0u);
}

}  // namespace
}  // namespace corvalynth
