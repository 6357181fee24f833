/*
 * Reads the distribution's identity from an os-release file and the kernel release from uname, and
 * answers small process questions through POSIX calls and /proc. readOsRelease returns the parsed
 * pairs, which go either to detail::osVersionFromRelease for numbers or to detail::osVersionText
 * for report text. The detail functions take their input as arguments and touch no file.
 */
#include "foundation/process/OsHelpers.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/files/FileSystem.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

std::map<std::string, std::string> readOsRelease() {
  // The file's two standard places, the first that exists wins.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    boost::system::error_code error;
    const std::string text = readWholeFile(path, error);
    // When neither file can be read, the empty map gives version 0.0.0 and the text "Linux" plus
    // the kernel.
    if (!error) return detail::parseOsRelease(text);
  }
  return {};
}

std::string kernelRelease() {
  utsname names{};
  // A failing uname gives an empty string, and osVersionText then leaves out the kernel part.
  return uname(&names) == 0 ? names.release : "";
}

bool isKeyCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// One value in shell-like quoting: '…' is literal; in "…" and unquoted text a
// backslash takes the next character as it is.
std::string unquote(const std::string& raw) {
  std::string value;
  char quote = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0; else value += c;
    } else if (c == '\\' && i + 1 < raw.size()) {
      value += raw[++i];
    } else if (quote == '"') {
      if (c == '"') quote = 0; else value += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#' || c == ' ' || c == '\t') {
      // For example, NAME=Debian # note gives "Debian". An unclosed quote keeps the rest of the
      // line.
      break;  // the end of an unquoted value
    } else {
      value += c;
    }
  }
  return value;
}

}  // namespace

OsVersion osVersion() {
  return detail::osVersionFromRelease(readOsRelease());
}

std::wstring osVersionString() {
  return detail::osVersionText(readOsRelease(), kernelRelease());
}

int getProcessId() {
  return static_cast<int>(getpid());
}

std::optional<uid_t> effectiveUserOf(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    unsigned long real = 0;
    unsigned long effective = 0;
    // The line is "Uid:" then the real, effective, saved and filesystem ids; the second number is
    // the effective one.
    if (fields >> real >> effective) return static_cast<uid_t>(effective);
  }
  return std::nullopt;
}

bool isProcessAlive(int pid) {
  // EPERM means the process exists but belongs to another account, so only ESRCH counts as gone.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

bool hasElevatedPrivileges() {
  return ::geteuid() == 0;
}

void setActivationPolicy(bool) {}

void pinLocalTimeZone() {
  if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
}

namespace detail {

std::map<std::string, std::string> parseOsRelease(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t start = line.find_first_not_of(" \t");
    // Blank lines and lines that start with '#' after leading blanks are skipped.
    if (start == std::string::npos || line[start] == '#') continue;
    std::size_t equals = line.find('=', start);
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(start, equals - start);
    bool validKey = !key.empty();
    for (char c : key) validKey = validKey && isKeyCharacter(c);
    // A key with any other character, such as "export X", is dropped. A repeated key keeps its
    // last value.
    if (validKey) values[key] = unquote(line.substr(equals + 1));
  }
  return values;
}

OsVersion osVersionFromRelease(const std::map<std::string, std::string>& release) {
  OsVersion version;
  auto found = release.find("VERSION_ID");
  if (found == release.end()) return version;
  int* parts[] = {&version.major, &version.minor, &version.patch};
  std::size_t index = 0;
  bool inNumber = false;
  for (char c : found->second) {
    if (c >= '0' && c <= '9') {
      if (index == 3) break;
      int& part = *parts[index];
      // Past 100000 the part stops growing, so a long run of digits cannot overflow int.
      if (part < 100000) part = part * 10 + (c - '0');
      inNumber = true;
    } else if (c == '.' && inNumber) {
      ++index;
      inNumber = false;
    } else {
      break;  // "rolling", "12~beta", … : keep the numbers read so far
    }
  }
  return version;
}

std::wstring osVersionText(const std::map<std::string, std::string>& release, const std::string& kernel) {
  auto value = [&](const char* key) {
    auto found = release.find(key);
    return found == release.end() ? std::string() : found->second;
  };
  std::string text = value("PRETTY_NAME");
  if (text.empty()) {
    text = value("NAME").empty() ? "Linux" : value("NAME");
    if (!value("VERSION").empty()) text += " " + value("VERSION");
  }
  if (!kernel.empty()) text += ", kernel " + kernel;
  return utf8ToWide(text);
}

}  // namespace detail

}  // namespace corvalynth
