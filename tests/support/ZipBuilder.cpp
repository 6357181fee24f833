/*
 * Collects archive entries in order and writes them with libzip, setting each entry's Unix
 * external attributes and its compression method. Two cases bypass the library: an archive with no
 * entries is written by hand as a bare end record, and a repeated name is added under a
 * placeholder of the same length that is patched into the written bytes afterwards. damageEntry
 * and declareSize edit an archive's bytes directly, finding each entry by searching for its name.
 */
#include "tests/support/ZipBuilder.h"

#include <zip.h>

#include <boost/filesystem/operations.hpp>
#include <set>
#include <stdexcept>

#include "tests/support/TempRoot.h"
#include "zip/ZipArchive.h"

namespace corvalynth::test {

ZipBuilder& ZipBuilder::file(const std::string& name, const std::string& data, std::uint32_t mode) {
  // The Unix mode goes in the top 16 bits together with the regular-file type 0x8000; for example,
  // 0644 gives 0x81A40000. A mode of 0 stores attributes of 0.
  return entry(name, data, mode == 0 ? 0 : (0x8000u | mode) << 16);
}

ZipBuilder& ZipBuilder::folder(const std::string& name) {
  // Directory type 0x4000 with mode 0755 gives 0x41ED0000, and the MS-DOS directory bit 0x10 is
  // added to make 0x41ED0010.
  return entry(name, "", (0x4000u | 0755u) << 16 | 0x10u);
}

ZipBuilder& ZipBuilder::link(const std::string& name, const std::string& target) {
  // Symlink type 0xA000 with mode 0777 gives 0xA1FF0000; the link's target is stored as the
  // entry's data.
  return entry(name, target, (0xA000u | 0777u) << 16);
}

ZipBuilder& ZipBuilder::entry(const std::string& name, const std::string& data, std::uint32_t externalAttributes,
                              bool compress) {
  entries_.push_back({name, data, externalAttributes, compress});
  return *this;
}

void ZipBuilder::write(const std::string& path) const {
  boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
  if (entries_.empty()) {
    // libzip writes no file for an archive without entries: its end record alone.
    writeFile(path, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    return;
  }
  int error = 0;
  ZipArchive archive(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!archive) throw std::runtime_error("cannot create " + path);
  // The writer refuses a name twice; a repeated name is stored under a
  // placeholder of the same length and patched in afterwards.
  std::set<std::string> used;
  std::vector<std::pair<std::string, std::string>> patches;
  for (const Entry& e : entries_) {
    std::string name = e.name;
    if (!used.insert(name).second) {
      // The first byte becomes 1 for the first repeat, 2 for the next, and so on. For example, a
      // second "a.txt" is added as "\x01.txt", whose length and therefore offsets stay the same.
      name[0] = static_cast<char>(1 + patches.size());
      patches.emplace_back(name, e.name);
    }
    // The source only borrows the entry's bytes (freep 0); entries_ outlives zip_close, which is
    // when libzip reads them.
    zip_source_t* source = zip_source_buffer(archive.get(), e.data.data(), e.data.size(), 0);
    zip_int64_t index = zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_RAW);
    if (index < 0) {
      // Freed only when the add failed; once added, the archive owns the source.
      zip_source_free(source);
      throw std::runtime_error("cannot add " + e.name);
    }
    // Marking the system as Unix makes readers take the top 16 bits as a mode.
    zip_file_set_external_attributes(archive.get(), static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, e.attributes);
    zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), e.compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  // A failed close leaves the archive open, for the holder to discard.
  if (zip_close(archive.get()) != 0) throw std::runtime_error("cannot write " + path);
  // A successful zip_close has already freed the archive, so the holder lets go of it without
  // discarding it again.
  archive.release();
  if (patches.empty()) return;
  std::string bytes = readFile(path);
  for (const auto& [placeholder, name] : patches) {
    // Every occurrence is patched, because both the local header and the central directory hold
    // the name.
    for (std::size_t at = bytes.find(placeholder); at != std::string::npos; at = bytes.find(placeholder, at + 1)) {
      bytes.replace(at, name.size(), name);
    }
  }
  writeFile(path, bytes);
}

void damageEntry(std::string& zipBytes, const std::string& name) {
  const std::size_t at = zipBytes.find(name);
  // At least 12 bytes must follow the name for the flipped range to fit.
  if (at == std::string::npos || at + name.size() + 12 > zipBytes.size()) {
    throw std::invalid_argument("damageEntry: no entry data after '" + name + "'");
  }
  const std::size_t data = at + name.size();
  // The four bytes right after the name are left alone and the next eight are XORed with 0x5A; for
  // a name ending at offset 100, bytes 104 to 111 change.
  for (std::size_t i = data + 4; i < data + 12; ++i) zipBytes[i] = static_cast<char>(zipBytes[i] ^ 0x5A);
}

void declareSize(std::string& zipBytes, const std::string& name, std::uint32_t size) {
  // The uncompressed size lies 8 bytes before the name in a local header
  // and 22 bytes before it in a central directory entry.
  const std::size_t local = zipBytes.find(name);
  // The second occurrence of the name is taken as its central directory entry.
  const std::size_t central = local == std::string::npos ? local : zipBytes.find(name, local + 1);
  // 30 and 46 are the fixed sizes of a local header and of a central directory header, so a name
  // found earlier than that cannot belong to a header.
  if (central == std::string::npos || local < 30 || central < 46) {
    throw std::invalid_argument("declareSize: no local header and directory entry for '" + name + "'");
  }
  for (const std::size_t at : {local - 8, central - 22}) {
    // The size is written little-endian; for example, 0x01020304 is written as 04 03 02 01.
    for (std::size_t i = 0; i < 4; ++i) zipBytes[at + i] = static_cast<char>(size >> (8 * i) & 0xFF);
  }
}

}  // namespace corvalynth::test
