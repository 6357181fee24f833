#pragma once

#include <string>

#include "zip/ZipEntries.h"

namespace corvalynth {

// Unpacks the entries of the open package `zip` under `prefix`
// (unzipOpenFileInto, ZipExtraction.h) into a new folder of this process's
// and puts it at the entry `name` of the open folder `parent` once it is
// whole, so that no other account sees, enters or takes any part of it
// meanwhile: the folder is made beside `name` at a name nobody can predict
// (newTemporaryName, FileSystem.h), 0700 while it is filled, and held
// meanwhile (markInUse) at a held name (newHeldName: no other process's
// tidying takes it while it is held, and every tidying removes it once it
// is not); then it gets the mode of unpacked folders (unpackedFolderMode)
// and takes the name in one step, in place of what another account put
// there, which goes aside unentered (renameSettingAsideForeignEntry,
// RemoveTree.h). With `replaceInstalled`, a folder of root's or of a
// trusted account (isTrustedEntry, SafeFiles.h) at `name` is swapped with
// the new one in one step and then removed, so that the name holds the one
// or the other, whole, throughout: every file and folder of the new one is
// written to the disk (fsync, not a sync of the whole file system) before
// the swap, and the swap before the former one goes. With `rootsAlone`
// the new folder must be one that root alone can change (an inherited ACL
// may open it): else a filesystem_error with notRootsAlone() (FolderWalk.h)
// whose second path names it. When no entry lies under the prefix, and on
// any failure (a package that cannot be read, a member that does not
// inflate whole), the new folder is removed and what stands at `name` stays
// as it is. `targetShown` names the target in errors and in the log.
// Failures throw as unzipOpenFile does. Whether a folder was put at `name`.
bool unzipIntoNewFolder(int zip, const std::string& zipPath, const std::wstring& prefix, int parent,
                        const std::string& name, const std::string& targetShown, UnpackedAccess access,
                        bool rootsAlone, bool replaceInstalled = false);

}  // namespace corvalynth
