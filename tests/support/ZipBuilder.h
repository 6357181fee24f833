#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvalynth::test {

// Writes real zip archives for tests, entry by entry, in the given order.
class ZipBuilder {
 public:
  // A regular file with Unix mode bits (0 stores no mode at all).
  ZipBuilder& file(const std::string& name, const std::string& data, std::uint32_t mode = 0644);
  ZipBuilder& folder(const std::string& name);  // name ends in "/"
  ZipBuilder& link(const std::string& name, const std::string& target);
  // Any entry with raw external attributes.
  ZipBuilder& entry(const std::string& name, const std::string& data, std::uint32_t externalAttributes,
                    bool compress = true);

  // Writes the archive (one without entries too); throws on failure.
  void write(const std::string& path) const;

 private:
  struct Entry {
    std::string name;
    std::string data;
    std::uint32_t attributes;
    bool compress;
  };
  std::vector<Entry> entries_;
};

// Flips bytes in the compressed data of the entry `name` of an archive's
// bytes (the first occurrence of the name is its local header's).
void damageEntry(std::string& zipBytes, const std::string& name);

// Rewrites the size that the entry `name` of an archive's bytes declares
// for its data once inflated, in its local header and its central directory
// entry (the name's first two occurrences); its data stays as it was.
void declareSize(std::string& zipBytes, const std::string& name, std::uint32_t size);

}  // namespace corvalynth::test
