#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

namespace corvalynth {

// The operating system's version: the numbers of the distribution's
// VERSION_ID in "/etc/os-release" ("12" is 12.0.0, "22.04" is 22.4.0); all 0
// when it names none.
struct OsVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

OsVersion osVersion();

// The human-readable system text for reports: the distribution's PRETTY_NAME
// and the kernel release, e.g. "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-13-amd64".
std::wstring osVersionString();

int getProcessId();

// False only when no process has this id; a process of another account counts
// as alive.
bool isProcessAlive(int pid);

// The effective user of a process, from "/proc/<pid>/status"; nothing when
// the process cannot be looked at.
std::optional<uid_t> effectiveUserOf(int pid);

// Whether the process runs as root.
bool hasElevatedPrivileges();

// The desktop has no separate accessory mode; kept for the callers' sake.
void setActivationPolicy(bool regular);

// Without TZ in the environment the C library looks at the system's time
// zone file again on every local-time conversion (libzip makes one per
// archive entry); naming that file in TZ gives the same zone, read once.
// Call before any thread starts: it changes the environment.
void pinLocalTimeZone();

namespace detail {
// The KEY=VALUE pairs of an os-release file, quotes and escapes removed.
std::map<std::string, std::string> parseOsRelease(const std::string& text);
OsVersion osVersionFromRelease(const std::map<std::string, std::string>& release);
std::wstring osVersionText(const std::map<std::string, std::string>& release, const std::string& kernelRelease);
}  // namespace detail

}  // namespace corvalynth
