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
// the idle limit, or the channel breaks. When the installer closes its end
// of the requests, what it sent before is still run and the replies still
// go out before the client ends. Never throws.
//
// For an ordinary account it takes the machine's lock (DataFolderLock.h)
// before a command while it does not hold it, waiting for another run as the
// installer does (a command that waited too long fails with that message; a
// wait ends with the installer), and keeps it until "release" arrives or it
// ends: the account's work in the shared folders takes turns with root's and
// other accounts' runs.
void runCommandClient(const std::wstring& baseName, int parentPid,
                      std::chrono::steady_clock::duration idleLimit = kCommandClientIdleLimit);
void sendReply(CommandPipePair& pipes, std::uint32_t number, bool success, const std::wstring& message);

// The arguments after the pipe name that name a folder of the starting
// process's run: a plug-in folder the commands may change, or a folder of
// the starting account they may read from (CommandScope.h).
inline constexpr char kFolderArgument[] = "--folder";
inline constexpr char kSourceFolderArgument[] = "--sourceFolder";

// The program's entry for this role: when the command line holds
// "--commandClient <parent pid> <pipe name>", limits the file commands to
// the installer's folders (with those named by "--folder <path>" and
// "--sourceFolder <path>" after it), runs the client and returns the exit
// code (1 for bad arguments, which are not logged; else 0). The client
// serves only the process that started it (the elevation launcher runs it in
// its own place) and, when the launcher names the account that asked for it
// (PKEXEC_UID), only a process of that account: anything else is logged and
// ends with 1. A copy whose environment names a sandbox root it may not work
// in ends with 1 too, saying why on standard error only: any sandbox root
// when it serves another account than the one it runs as, else one that is
// not its own (foreignSandboxProblem, InstallationOwner.h). Without
// "--commandClient" it returns nothing and the program goes on as the
// installer.
std::optional<int> runCommandClientRole(int argc, const char* const* argv);

}  // namespace corvalynth
