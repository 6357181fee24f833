#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/files/FileSystem.h"

namespace corvalynth {

// A file command: the command word ("create", "copy", "merge", "move",
// "unzip", "delete", "relax"), then its arguments, in UTF-8. Only the command
// channel carries it as wide text.
using Command = std::vector<std::string>;

// Why a command did not do its job.
struct CommandFailure {
  std::wstring message;
  bool permissionDenied = false;  // the privileged client may succeed
};

// Runs one command in this process and never throws; empty when it worked.
// Every path must be absolute (relative ones are completed against the
// current folder only for "create", "copy", "merge" and "move"), and no
// command touches a path that has "." or ".." elements or lies fewer than
// three steps below the root, or removes, moves, replaces or opens up a
// protected folder (as written or where links lead). In a process limited
// to the installer's folders (the command client, CommandScope.h) a target,
// and the source of a copy, merge or move, must lie inside them where the
// path leads; anything else is refused ("Cannot change '…'" / "Cannot read
// '…'", not as a lack of permission). Such a process then acts where the
// paths were judged to lead, through open folders, following no link on
// the way again but root's. Root (its own runs, and such a process outside
// the account's own places) reaches the folder a command acts in only
// through what root alone can change (judgeTarget, CommandScope.h), judged
// by the walk that opens it. An unzip whose target is missing, or where
// another account's entry only stands in the program's way
// (othersEntryOnlyStandsInTheWay, CommandScope.h), unpacks into a new folder
// that takes the target's name once whole (unzipIntoNewFolder,
// UnpackedFolder.h); a copy onto such a name is made whole aside too. An
// unzip into a plug-in's factory presets always unpacks into a new folder,
// which then takes the installed one's place in one step (the installed one
// is removed): a package that cannot be read, or whose members do not
// inflate whole, leaves them as they are. An
// unzip from a package that holds nothing under its prefix is refused as
// damaged ("The package '…' is damaged: it holds no '<prefix>'."), and a
// move takes only an entry of root's or of a trusted account that has one
// name (isTrustedEntry, SafeFiles.h), but to a name nothing is started from:
// whatever else stands at a name is never put in place.
// Running as root for another account (AccountIdentity.h),
// it opens what it reads (sources, packages) with that account's rights and
// judges it where it was found: what the account may not read is refused
// with "Cannot read '<path>': <reason>", not as a lack of permission. A
// source that is no regular file or folder is refused without waiting for
// it, and what is copied to the configuration or the draft staged beside it
// has a size bound (kMaxConfigurationFileSize).
std::optional<CommandFailure> executeCommand(const Command& command);

// A UTF-8 path as wide text.
std::wstring pathToWide(const std::string& path);

// "[" + the words joined by ", " + "]".
std::wstring formatWordList(const std::vector<std::wstring>& words);
std::wstring formatWordList(const Command& command);

}  // namespace corvalynth
