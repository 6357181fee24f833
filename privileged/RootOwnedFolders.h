#pragma once

#include <boost/system/error_code.hpp>
#include <string>

namespace corvalynth {

// What in the data folder holds code that every account runs, and so has one
// owner, root: the folders "banks" and "dependencies" with everything in
// them, and the core's bundle (a ".core" bundle directly in the data folder)
// with its staging names (".Driftcell.core.installing", ".replaced",
// ".removing"). The data folder itself is open to every account, so a file
// command on such a path is never run by an ordinary account's own process:
// the privileged copy runs it.
bool isRootOwnedPath(const std::string& path);

// A plug-in's factory presets in the data folder ("presets/<id>/Factory
// Presets") or a path in them, whichever way the path names the data folder
// (as written, or where it leads, as the privileged copy acts on it):
// root's, though every account may write in "presets", so a file command on
// such a path is run by root (the privileged copy for an ordinary account),
// which claims the folders first.
bool isFactoryPresetsPath(const std::string& path);

// Run by root before a command that writes below "banks", "dependencies" or
// "presets" of the data folder, so that nothing goes into a folder another
// account controls. "banks" and "dependencies" are made 0755 when missing,
// and one that is not root's (or that others may write, or that is no
// folder) is renamed aside, unentered, and made anew. "presets" is root's
// too, but shared by every account (1777, sticky): a folder there that
// earlier versions let an account make, open to every account, or one of
// the account this process serves, becomes root's where it stands, with
// what it holds; anything else there (another account's file, FIFO, link
// or private folder) goes aside unentered, and the folder is made anew.
// Before a command on a plug-in's factory presets (isFactoryPresetsPath)
// the plug-in's folder in "presets" is claimed the same way (so that the
// account's own presets folders beside the factory presets stay as they
// are), and what an account other than root or the one this process serves
// put at the name of the factory presets (anything isTrustedEntry,
// SafeFiles.h, refuses: a second name of root's file or link too, the
// plug-in's folder being open to every account) goes aside
// unentered, whatever it is (a delete would remove a file); what it puts there again meanwhile
// only stands in the command's way (othersEntryOnlyStandsInTheWay,
// CommandScope.h).
// Does nothing for other paths or when this process is not root.
void claimRootOwnedFolderOf(const std::string& path, boost::system::error_code& error);

// Whether the path is the data folder's "presets" (sharedPresetsFolder in
// Paths.h) or a plug-in's folder in it, as claimRootOwnedFolderOf leaves
// them: a folder of root's, 1777.
bool isSharedFolderInPlace(const std::string& path);
// Whether both folders that hold a plug-in's factory presets (their path),
// "presets" and the plug-in's folder in it, are so: nothing needs claiming
// before the factory presets are kept as they are.
bool areFactoryPresetsFoldersInPlace(const std::string& factoryPresets);

}  // namespace corvalynth
