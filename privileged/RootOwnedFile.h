#pragma once

#include <string>

namespace corvalynth {

class CommandClient;

// Writes a file that every account reads and only root changes (0644): the
// configuration, the markers of installed support files. A root process
// writes it itself; another writes a draft in its own cache folder, which the
// privileged copy (asking for administrator rights when needed) copies beside
// the file and renames over it, so that the file is always root's and never
// half written. What another account put at the file's name (or the draft's
// beside it) goes aside unentered and stops neither. Throws
// std::runtime_error with the reason on failure.
void writeRootOwnedFile(CommandClient& client, const std::string& path, const std::string& content);

}  // namespace corvalynth
