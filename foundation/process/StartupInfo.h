#pragma once

#include <string>
#include <vector>

namespace corvalynth {

// What one run of the installer was started with.
struct StartupInfo {
  // This process holds the single-instance lock.
  bool firstInstance = false;
  // The command-line arguments followed by the disk image's words.
  std::vector<std::wstring> arguments;
};

// The name of the single-instance lock: "." followed by it is the lock file,
// in the account's own folder and in the data folder (SingleInstanceLock.h).
inline constexpr wchar_t kSingleInstanceLockName[] = L"5c2e9a41-7d3b-4f86-a0e2-19b7c4d6f358";

// The name of the channel over which a second instance hands its arguments
// to the first instance of its account.
inline constexpr wchar_t kInstanceChannelName[] = L"b7e1d04c-92a6-4f3e-8c15-6d0a3f9e2b71";

// The channel's named pipe: "." followed by its name, in the account's own
// folder (AccountFolder.h), so that each account has its own channel and no
// other account can take its name. Makes the folder ready (a failure shows
// when the pipe cannot be made or opened there).
std::string instanceChannelPath();

// Whether an argument equals `option` exactly.
bool hasArgument(const std::vector<std::wstring>& arguments, const std::wstring& option);

// The argument after the first `option`; empty when the option is absent or last.
std::wstring argumentValue(const std::vector<std::wstring>& arguments, const std::wstring& option);

}  // namespace corvalynth
