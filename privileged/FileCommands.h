#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/files/FileSystem.h"

namespace corvalynth {

// A file command: the command word ("create", "copy", "merge", "move",
// "unzip", "delete", "relax"), then its arguments.
using Command = std::vector<std::wstring>;

enum class CommandResult : std::int32_t {
  success = 0,           // the message is left untouched
  failure = 1,           // the message holds the reason
  permissionDenied = 2,  // the message holds the reason; the privileged client may succeed
};

// Runs one command in this process and never throws. Every path must be
// absolute (relative ones are completed against the current folder only for
// "create", "copy", "merge" and "move"), and no command touches a path that
// has "." or ".." elements or lies fewer than three steps below the root.
CommandResult executeCommand(const Command& command, std::wstring& message);

// A UTF-8 path as wide text.
std::wstring pathToWide(const std::string& path);

// "[" + the words joined by ", " + "]".
std::wstring formatWordList(const std::vector<std::wstring>& words);

}  // namespace corvalynth
