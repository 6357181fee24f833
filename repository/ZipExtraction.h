#pragma once

#include <string>

struct zip;

namespace corvalynth {

// Unpacks the entries of an archive whose names start with `prefix` (all of
// them for an empty prefix) below `targetFolder`, the prefix taken off their
// names. The prefix must end at a folder boundary: "Echo.vst" takes
// "Echo.vst/…" but not "Echo.vst3/…". Folder entries are not reproduced;
// files get the mode stored in the archive (0666 when none; set-id and sticky
// bits dropped), a file already at an entry's place is replaced, not written
// through; link entries become symbolic links. An entry with a ".."
// element, or one that would be written through or over a link, is refused.
// Failures throw: std::runtime_error with the system's texts, std::system_error
// or boost::filesystem::filesystem_error with the operating system's code.
// Nothing is rolled back.
// With `ownerWritesOnly` the files get no write permission for group and
// others. The archive file must be a regular file (a FIFO is refused without
// blocking).
void unzipFile(const std::string& zipPath, const std::wstring& prefix, const std::string& targetFolder,
               bool removeMetaFiles, bool ownerWritesOnly = false);
// The same from an archive file the caller has opened (and checked); the
// descriptor stays the caller's. `zipPath` only names it in errors.
void unzipOpenFile(int fd, const std::string& zipPath, const std::wstring& prefix, const std::string& targetFolder,
                   bool removeMetaFiles, bool ownerWritesOnly = false);
void extractZip(zip* archive, const std::wstring& prefix, const std::string& targetFolder, bool removeMetaFiles,
                bool ownerWritesOnly = false);
// Opens the archive file behind an open descriptor, which stays the
// caller's; nullptr when it is no zip archive.
zip* openZipArchive(int fd);

}  // namespace corvalynth
