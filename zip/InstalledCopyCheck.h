#pragma once

#include <zip.h>

#include <string>

namespace corvalynth {

// Whether `targetFolder` holds exactly what unpacking the archive's entries
// under `prefix` there (unzipFile as code, or as shared data with `relaxedModes`) would give: for
// every file entry a regular file of the same size, mode and CRC-32, for
// every link entry a symbolic link to the same text, folders only as their
// parents and (but with `relaxedModes`) writable by nobody but their owner,
// nothing else, and every item of this account or the administrator. Reads, never changes anything; false on any doubt (an entry
// the extraction would refuse, an item that cannot be read, a missing
// target), so that the caller unpacks afresh. With `relaxedModes` (a target
// in the data folder, whose data files the program relaxes at start) a file
// whose mode the relaxing changed counts as unchanged too.
bool installedCopyMatches(zip_t* archive, const std::wstring& prefix, const std::string& targetFolder,
                          bool relaxedModes = false);
// The same for an archive file.
bool installedCopyMatches(const std::string& zipPath, const std::wstring& prefix, const std::string& targetFolder,
                          bool relaxedModes = false);

}  // namespace corvalynth
