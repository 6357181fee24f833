#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvalynth {

// 0 writes nothing, 1 warnings, 2 (or more) warnings and information lines.
extern std::atomic<std::int32_t> logLevel;

// Each line goes to the system log and to the shared log file of the data
// folder. Safe from any thread; never throws for a logging failure. The file
// is written, and opened to every account (0666), only when it is a regular
// file with one name, of root's or of this process's account. Anything else
// at its name (a link, a FIFO, a folder, another account's file, a second
// name of a file, the log's own too) is never written to: root's process
// (a root run, the privileged copy) sets it aside unentered, in a data
// folder of root's, and puts a new log there (0666, one name); another
// account's process leaves it alone. A process that ends without having
// written a line to the file says so once, at its end, on standard error,
// with the reason it met (a data folder not there yet is none).
void logInfo(const std::wstring& text);
void logWarning(const std::wstring& text);
// One INFO line: the narrow prefix, each byte one character, then the text.
void logInfoText(const char* prefix, const std::wstring& text);

// The whole log file, or empty when it cannot be read.
std::wstring readLogFile();
std::string logFilePath();

// A narrow text as it stands, each byte one character (how the classic locale
// widens a system message), for log lines; no UTF-8 decoding.
std::wstring widenBytes(std::string_view text);

namespace detail {
// The header of a line: "[%F %T:<label>~<thread id>:INFO] ".
std::string logLineHeader(bool warning);
}  // namespace detail

}  // namespace corvalynth
