#pragma once

#include <cstddef>
#include <string>

#include "foundation/files/FolderWalk.h"
#include "zip/ZipArchive.h"
#include "zip/ZipEntries.h"

namespace corvalynth {

// Unpacks the entries of an archive whose names start with `prefix` (all of
// them for an empty prefix) below `targetFolder`, the prefix taken off their
// names. The prefix must end at a folder boundary: "Echo.vst" takes
// "Echo.vst/…" but not "Echo.vst3/…". Folder entries are not reproduced;
// files get the mode stored in the archive (set-id and sticky bits dropped,
// and the write permission of group and others but for shared data; see
// `UnpackedAccess` for entries without one and for the folders made on the
// way, the target and its missing parents included). Modes are set
// explicitly: the umask changes none of them. A file already at an entry's
// place is replaced, not written through; link entries become symbolic
// links. An entry with a ".." element, one that would be written through or
// over a link, or a link that points outside the target is refused. A
// package with any member deeper than the removal goes (more than
// kMaxFolderTreeDepth folder levels, the target counted; see
// unpackedFolderDepth) is damaged: it is refused before anything is written.
// Failures throw: std::runtime_error with the system's texts, std::system_error
// or boost::filesystem::filesystem_error with the operating system's code.
// Nothing is rolled back. The files' write-back to the disk has begun when it
// returns; a caller flushes them (durable::) before a rename makes them current.
// The archive file must be a regular file (a FIFO is refused without
// blocking).
void unzipFile(const std::string& zipPath, const std::wstring& prefix, const std::string& targetFolder,
               bool removeMetaFiles, UnpackedAccess access = UnpackedAccess::code);
// The same from an archive file the caller has opened (and checked); the
// descriptor stays the caller's. `zipPath` only names it in errors. With
// `linksToTarget` refuse, no link on the way to the target is followed
// (the target is where a caller judged it to be); with rootsOnly, an entry
// on the way that root alone cannot change ends it with a filesystem_error
// whose second path is that entry. Below the target every
// folder is made or opened once, from the descriptor of its parent.
// Without `removeMetaFiles` the data of regular files is inflated by the
// process's inflate pool, each worker with its own archive over the one
// descriptor (some hundred kilobytes or a single file on the calling thread); names, folders
// and links are still handled in archive order, and a failure reports the
// first failing entry in archive order (later files may exist by then).
// Returns how many entries it unpacked (0: none lies under the prefix).
std::size_t unzipOpenFile(int fd, const std::string& zipPath, const std::wstring& prefix,
                          const std::string& targetFolder, bool removeMetaFiles,
                          UnpackedAccess access = UnpackedAccess::code,
                          LinksOnTheWay linksToTarget = LinksOnTheWay::follow);
// The same into the open folder `targetFolder`, which the caller made and
// judged (a descriptor of its own; its mode stays as it is): nothing on the
// way to it is walked or made, and errors show it as `targetShown`. Returns
// how many entries it unpacked (0: none lies under the prefix).
std::size_t unzipOpenFileInto(int fd, const std::string& zipPath, const std::wstring& prefix, int targetFolder,
                              const std::string& targetShown, UnpackedAccess access = UnpackedAccess::code);
// Unpacks on the calling thread only.
void extractZip(zip_t* archive, const std::wstring& prefix, const std::string& targetFolder, bool removeMetaFiles,
                UnpackedAccess access = UnpackedAccess::code);

}  // namespace corvalynth
