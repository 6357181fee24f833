#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "tests/support/CaseTimeLimit.h"
#include "tests/support/ScopedGlobal.h"

namespace corvalynth::test {

// A frame as it travels on a FIFO: a 4-byte little-endian length, then the bytes.
std::string frame(const std::string& body);

// Writes bytes with one call; false when not all of them went out.
bool writeAll(int fd, const std::string& bytes);

// Opens a raw end of a FIFO the way another process would (non-blocking),
// once the path exists and, for a writer, once a reader is there. -1 when
// that does not happen within the case's limit.
int openRawEnd(const std::string& path, int flags);

// Reads up to `count` bytes from a raw read end, waiting for them at most
// the case's limit; fewer at end of file.
std::string readExactly(int fd, std::size_t count);

// Whether every other thread of this process sleeps (blocked in a call):
// the threads a case started have reached their waits.
bool otherThreadsSleep();

// Waits at most `timeout` for a started program to end: its exit code, or
// nothing when it still runs; -1 for one that is no longer this process's
// child (reaped before), which nobody may signal any more.
std::optional<int> waitProcessFor(int pid, std::chrono::milliseconds timeout = eventWaitLimit());

// The installer executable of the build, whose command-client role the tests run.
std::string applicationExecutable();

// How often `text` occurs in `log`.
std::size_t countOf(const std::wstring& log, const std::wstring& text);

// The process id in the header of the first log line whose text starts with
// `text`; -1 when there is none.
int loggedProcessId(const std::wstring& log, const std::wstring& text);

// The rest of the first log line whose text starts with `text`; empty when
// there is none.
std::wstring loggedText(const std::wstring& log, const std::wstring& text);

}  // namespace corvalynth::test
