#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "privileged/CommandPipePair.h"

namespace corvalynth {

// The client's idle limit: it ends after this long without a message.
inline constexpr std::chrono::seconds kCommandClientIdleLimit{900};

// The command-client role: joins the channel `baseName` made by the installer
// process `parentPid` and runs every request through executeCommand, replying
// to each, until "term" arrives, the installer is gone, nothing arrived for
// the idle limit, or the channel breaks. Never throws.
void runCommandClient(const std::wstring& baseName, int parentPid,
                      std::chrono::steady_clock::duration idleLimit = kCommandClientIdleLimit);

// Handles one request; false when it asks the client to end.
bool handleCommandMessage(const std::wstring& message, CommandPipePair& pipes);
void sendReply(CommandPipePair& pipes, std::uint32_t number, bool success, const std::wstring& message);

// The program's entry for this role: when the command line holds
// "--commandClient <parent pid> <pipe name>", runs the client and returns the
// exit code (1 for bad arguments, which are not logged; else 0). Without
// "--commandClient" it returns nothing and the program goes on as the installer.
std::optional<int> runCommandClientRole(int argc, const char* const* argv);

}  // namespace corvalynth
