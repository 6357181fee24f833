#pragma once

#include <zip.h>

#include <memory>
#include <string>

namespace corvalynth {

struct ZipArchiveDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipEntryClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// An archive opened for reading; dropping it discards it (nothing is written).
using ZipArchive = std::unique_ptr<zip_t, ZipArchiveDiscard>;
// One entry's data stream.
using ZipEntryFile = std::unique_ptr<zip_file_t, ZipEntryClose>;

// Opens the archive in an open file, which stays the caller's and must stay
// open while the archive is used. The file is read with positional reads in
// large blocks, so several archives may read one descriptor at once, each
// from its own thread. Empty when the file is no zip archive.
ZipArchive openZipArchive(int fd);

// Whether unpacking the archive's entries under `prefix` (bytes, as
// takeRemainder in ZipEntries.h takes them; empty for all) would write
// anything: a file or a link.
bool archiveHoldsUnder(zip_t* archive, const std::string& prefix);

// Whether the archive file at `zipPath` opens as a zip archive and holds
// nothing to unpack: no entry but folders, or none at all. False when it
// cannot be opened or is no zip archive.
bool holdsNothingToUnpack(const std::string& zipPath);

// Reads one entry's whole data when it is at most `maxSize` bytes; false when
// it is larger or cannot be read.
bool readZipEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t maxSize, std::string& data);

}  // namespace corvalynth
