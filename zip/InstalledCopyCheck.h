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
// whose mode the relaxing changed counts as unchanged too, whatever names it
// has (a data file is judged by its content, mode and owner), and so does a
// data file of root's that an earlier version's relaxing left 0777 while the
// narrowing reaches it (isWidenedDataFile, Permissions.h: one name, no
// set-id bit).
bool installedCopyMatches(zip_t* archive, const std::wstring& prefix, const std::string& targetFolder,
                          bool relaxedModes = false);
// The same for an archive file.
bool installedCopyMatches(const std::string& zipPath, const std::wstring& prefix, const std::string& targetFolder,
                          bool relaxedModes = false);

// The same check with this account's record of the copy (InstalledRecord):
// a file or link whose status is the one recorded with what the package
// holds there now is not read, and neither is a folder whose status is the
// recorded one listed, when the record was made with these very items (a
// package file whose status is the recorded one is not opened either);
// every other file is read. Owners, modes, sizes, links and extra items
// are checked as above. When the copy matches and the walk saw anything
// the record does not hold (a first check, a file whose status changed but
// whose content did not), the record is replaced. With `leftOutFolder`, a
// top-level name of what the prefix takes, the copy holds none of what the
// package holds there (nothing at that name at all).
bool installedCopyMatchesRecord(const std::string& zipPath, const std::wstring& prefix,
                                const std::string& targetFolder, bool relaxedModes = false,
                                const std::string& leftOutFolder = {});

// Records a copy that was just unpacked from the archive, for the check
// above, without reading its files: only a copy that passes the check but
// for the files' CRC-32 is recorded. False when it was not recorded.
bool recordInstalledCopy(const std::string& zipPath, const std::wstring& prefix, const std::string& targetFolder,
                         bool relaxedModes = false);

// Whether unpacking the archive file's entries under `prefix` would write
// anything (a file or a link); false when it cannot be read.
bool packageHolds(const std::string& zipPath, const std::wstring& prefix);

}  // namespace corvalynth
