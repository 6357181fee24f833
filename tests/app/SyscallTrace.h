#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace corvalynth::test {

// strace, and the calls that show an install's files, renames and flushes.
inline constexpr const char* kStrace = "/usr/bin/strace";
inline constexpr const char* kFlushCalls = "trace=openat,close,rename,renameat,renameat2,syncfs,fdatasync,fsync";

// The value of ASAN_OPTIONS for a program that strace traces: the run's own,
// with the leak checker of a sanitizer build off (it cannot work under a
// tracer).
std::string sanitizerOptionsUnderTracer();

// The lines strace wrote for a process and its children (-f, one file,
// in the order the calls happened).
struct SyscallTrace {
  std::vector<std::string> lines;

  static SyscallTrace read(const std::string& path);

  // The first line at or after `from` that contains every text; npos when none.
  std::size_t find(const std::vector<std::string>& texts, std::size_t from = 0) const;
  std::size_t findLast(const std::vector<std::string>& texts) const;
  // Whether a call of `name` ended with 0 between the two lines.
  bool succeededBetween(const std::string& name, std::size_t after, std::size_t before) const;
  bool any(const std::string& text) const { return find({text}) != std::string::npos; }
};

// What an install of `bundle` (for example "EchoLane.vst3") from `package`
// (its file name in the download cache) writes is flushed before the
// renames that make it current: every unpacked file is closed, then a sync
// of the file system ends, then the staging folder is renamed into place,
// then a later sync writes the renamed entry; the package's side file comes
// after a sync that follows the package's rename.
void expectFlushedBeforeRenames(const SyscallTrace& trace, const std::string& bundle, const std::string& package);

}  // namespace corvalynth::test
