#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace corvalynth::test {

class InstallerSandbox;

// One entry of the program's label map (see ui/widgets/LabelMap.h): a label
// or a link piece with its rectangle in screen pixels.
struct MappedText {
  std::string kind;  // "label" or "link"
  int x = 0, y = 0, width = 0, height = 0;
  std::string text;

  int centerX() const { return x + width / 2; }
  int centerY() const { return y + height / 2; }
};

// The installer program showing its window on the X server of DISPLAY, run
// in the sandbox with its label map switched on, and driven with real
// pointer events (XTEST, through xdotool). Every wait is for a condition,
// bounded by the case's limit (eventWaitLimit); a wait that runs out fails
// the test with the map and the end of the log.
class ProgramWindow {
 public:
  ProgramWindow(const InstallerSandbox& sandbox, const std::vector<std::string>& arguments);
  // Another command line that starts the program (as another account, for
  // example) with its label map switched on into `mapPath`; `readLog` gives
  // the log for the diagnostics.
  ProgramWindow(const std::vector<std::string>& command, std::string mapPath, std::function<std::string()> readLog);
  ~ProgramWindow();

  // The map as the program wrote it last.
  std::vector<MappedText> map() const;
  // The entries of that kind and text that pass the filter.
  std::vector<MappedText> find(const std::string& kind, const std::string& text,
                               const std::function<bool(const MappedText&)>& filter = {}) const;
  // The first such entry once it is on screen; nothing when the limit passes.
  std::optional<MappedText> waitFor(const std::string& kind, const std::string& text,
                                    const std::function<bool(const MappedText&)>& filter = {});
  // Waits until no such entry is on screen.
  bool waitUntilGone(const std::string& kind, const std::string& text);
  bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = eventWaitLimit());

  // A left click at the middle of the entry.
  void click(const MappedText& entry);
  // Clicks an entry that stays on screen until the click takes effect, again
  // while `tookEffect` has not come true within a few seconds, twice as long
  // each time (a fresh X server may drop the first event; a slow program
  // must not get a second click before the first took effect).
  bool clickUntil(const MappedText& entry, const std::function<bool()>& tookEffect);

  // Asks the window to close as a window manager's close button does, and
  // returns the program's exit status (or -1 when it did not end in time).
  int close();

  // Saves the window's pixels as "<name>.png" in the build folder's
  // "samples" folder, for a person to look at; only where the test command
  // names the build folder (CORVALYNTH_BUILD_DIR).
  void screenshot(const std::string& name) const;

  // What a failed wait reports.
  std::string diagnostics() const;
  // The program's process id (benchmarks read its figures from /proc).
  int pid() const;

 private:
  // Whether the program has ended (its status is kept for close).
  bool hasEnded();

  std::string mapPath_;
  std::function<std::string()> readLog_;
  std::unique_ptr<ChildProcess> program_;
};

}  // namespace corvalynth::test
