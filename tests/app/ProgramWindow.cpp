/*
 * Runs the installer as a child process that writes its label map to a file, and drives it from
 * outside. map parses that file into entries, find filters them, and the wait methods poll find or
 * another condition until it holds or the limit passes. Every wait also checks whether the program
 * has ended, and fails the test with diagnostics when it has. Clicks go through xdotool at an
 * entry's centre, and clickUntil repeats a click with growing waits. close sends a close request
 * to the installer's windows and collects the exit status.
 */
#include "tests/app/ProgramWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/app/ProgramRunner.h"
#include "tests/support/Polling.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/XWindows.h"
#include "ui/widgets/LabelMap.h"

namespace corvalynth::test {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(25);
// The wait after clickUntil's first click; each later wait doubles (5 s, 10 s, 20 s, …) and is cut
// to the time left before the deadline.
constexpr auto kFirstClickRetry = std::chrono::seconds(5);

// An empty line yields no field, and a trailing separator adds no empty last field, because
// getline stops at the end of input; "a\t\tb" gives "a", "", "b".
std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
  return fields;
}

// Sends WM_DELETE_WINDOW to the installer's top-level windows, as a window
// manager's close button does.
bool requestClose() {
  XConnection x;
  const std::vector<XConnection::TopLevel> windows = x.viewableWindows("Corvalynth Installer");
  for (const XConnection::TopLevel& window : windows) x.requestClose(window.id);
  // True when at least one window got the request; close treats false as having no window to
  // close.
  return !windows.empty();
}

}  // namespace

ProgramWindow::ProgramWindow(const InstallerSandbox& sandbox, const std::vector<std::string>& arguments)
    : mapPath_(sandbox.root().base() + "/labels.txt"), readLog_([&sandbox] { return sandbox.log(); }) {
  std::remove(mapPath_.c_str());  // the map of an earlier program of the sandbox
  // Both variables are set before the child is created, so the child inherits them.
  ScopedEnvironment map(ui::kLabelMapVariable, mapPath_);
  ScopedEnvironment backend("GDK_BACKEND", "x11");
  std::vector<std::string> command{bundleExecutable(builtBundlePath())};
  command.insert(command.end(), arguments.begin(), arguments.end());
  program_ = std::make_unique<ChildProcess>(command, false);
}

ProgramWindow::ProgramWindow(const std::vector<std::string>& command, std::string mapPath,
                             std::function<std::string()> readLog)
    : mapPath_(std::move(mapPath)), readLog_(std::move(readLog)) {
  // As in the other constructor, a stale map is removed so that waits see only this program's
  // entries.
  std::remove(mapPath_.c_str());
  program_ = std::make_unique<ChildProcess>(command, false);
}

ProgramWindow::~ProgramWindow() = default;

int ProgramWindow::pid() const {
  return program_->pid();
}

// Each line holds kind, x, y, width and height, then an optional text, all tab-separated. Lines
// with fewer than five fields are skipped, and a missing text becomes "". std::stoi throws on a
// non-numeric field.
std::vector<MappedText> ProgramWindow::map() const {
  std::vector<MappedText> entries;
  for (const std::string& line : split(readFile(mapPath_), '\n')) {
    const std::vector<std::string> fields = split(line, '\t');
    if (fields.size() < 5) continue;
    entries.push_back({fields[0], std::stoi(fields[1]), std::stoi(fields[2]), std::stoi(fields[3]),
                       std::stoi(fields[4]), fields.size() > 5 ? fields[5] : ""});
  }
  return entries;
}

std::vector<MappedText> ProgramWindow::find(const std::string& kind, const std::string& text,
                                            const std::function<bool(const MappedText&)>& filter) const {
  std::vector<MappedText> found;
  for (const MappedText& entry : map()) {
    // An empty filter accepts every entry of that kind and text.
    if (entry.kind == kind && entry.text == text && (!filter || filter(entry))) found.push_back(entry);
  }
  return found;
}

bool ProgramWindow::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  bool ended = false;
  // The condition is asked first, so hasEnded runs only while it fails; ended records whether the
  // program's end stopped the poll.
  const bool held = pollUntil([&] { return condition() || (ended = hasEnded()); }, limit, kPollInterval);
  if (ended) ADD_FAILURE() << "the program ended early\n" << diagnostics();
  // The poll reports success when the program ended, so ended has to turn that result into a
  // failure.
  return held && !ended;
}

std::optional<MappedText> ProgramWindow::waitFor(const std::string& kind, const std::string& text,
                                                 const std::function<bool(const MappedText&)>& filter) {
  std::optional<MappedText> found;
  waitUntil([&] {
    const std::vector<MappedText> entries = find(kind, text, filter);
    // Keeps the first match in the map's order.
    if (!entries.empty()) found = entries.front();
    return found.has_value();
  });
  if (!found) ADD_FAILURE() << "no " << kind << " \"" << text << "\" on screen\n" << diagnostics();
  return found;
}

bool ProgramWindow::waitUntilGone(const std::string& kind, const std::string& text) {
  const bool gone = waitUntil([&] { return find(kind, text).empty(); });
  if (!gone) ADD_FAILURE() << kind << " \"" << text << "\" stays on screen\n" << diagnostics();
  return gone;
}

void ProgramWindow::click(const MappedText& entry) {
  // --sync makes xdotool wait until the pointer has arrived before it clicks button 1.
  const int status = runProgram({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(entry.centerX()),
                                 std::to_string(entry.centerY()), "click", "1"});
  EXPECT_EQ(status, 0) << "xdotool could not click " << entry.text;
}

bool ProgramWindow::clickUntil(const MappedText& entry, const std::function<bool()>& tookEffect) {
  const auto deadline = std::chrono::steady_clock::now() + eventWaitLimit();
  // With a 30 s limit, clicks fall at 0 s, 5 s and 15 s, and the last wait is cut to the 15 s
  // left.
  for (std::chrono::milliseconds retry = kFirstClickRetry; std::chrono::steady_clock::now() < deadline; retry *= 2) {
    click(entry);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (waitUntil(tookEffect, std::min(retry, left))) return true;
    // waitUntil has already reported the early end, so no second failure is added here.
    if (hasEnded()) return false;
  }
  ADD_FAILURE() << "clicking \"" << entry.text << "\" had no effect\n" << diagnostics();
  return false;
}

int ProgramWindow::close() {
  if (!requestClose()) {
    ADD_FAILURE() << "no window of the program to close\n" << diagnostics();
    return program_->terminate();
  }
  // waitFor with no argument waits for the exit. If it gives no status, the program is terminated
  // and -1 is returned.
  if (const std::optional<int> status = program_->waitFor()) return *status;
  program_->terminate();
  return -1;
}

void ProgramWindow::screenshot(const std::string& name) const {
  const std::vector<XConnection::TopLevel> windows = XConnection().viewableWindows("Corvalynth Installer");
  // Only the first viewable window is saved; nothing happens when there is none.
  if (!windows.empty()) saveWindowSample(windows.front().id, name);
}

bool ProgramWindow::hasEnded() {
  // A zero timeout only checks for an exit without waiting.
  return program_->waitFor(std::chrono::milliseconds(0)).has_value();
}

std::string ProgramWindow::diagnostics() const {
  const std::string log = readLog_();
  // Keeps at most the last 4000 bytes; a 10000-byte log is shown from offset 6000.
  const std::size_t tail = log.size() > 4000 ? log.size() - 4000 : 0;
  return "label map:\n" + readFile(mapPath_) + "\nend of the log:\n" + log.substr(tail);
}

}  // namespace corvalynth::test
