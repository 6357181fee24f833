// The built program's windows on a private X server: the installer window
// and the self-update's progress window, looked at and closed from outside
// the way a window manager would.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>

#include "tests/app/ProgramRunner.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Polling.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/XWindows.h"

namespace corvalynth {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kTitle[] = "Corvalynth Installer";
constexpr char kPackage[] = "files/Corvalynth Installer.zip";

// Asks the condition every 20 ms until it holds or a minute has passed.
bool waitUntil(const std::function<bool()>& condition) {
  return test::pollUntil(condition);
}

// The program started in a sandbox on its own X server, its output going to
// the test's.
class ShownProgram {
 public:
  explicit ShownProgram(test::InstallerSandbox& sandbox) : sandbox_(sandbox) {}

  void start(const std::string& bundle, const std::vector<std::string>& arguments) {
    std::vector<std::string> command{test::bundleExecutable(bundle)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    started = Clock::now();
    program_ = std::make_unique<test::ChildProcess>(command, false);
  }

  bool running() { return program_ && !program_->waitFor(std::chrono::milliseconds(0)); }

  // Waits for exactly one viewable window of the title and size; GDK's
  // unmapped leader window of the same name is not counted.
  std::optional<test::XConnection::TopLevel> waitForWindow(int width, int height) {
    std::optional<test::XConnection::TopLevel> found;
    waitUntil([&] {
      const auto windows = x.viewableWindows(kTitle);
      if (windows.size() == 1 && windows[0].width == width && windows[0].height == height) found = windows[0];
      return found || !running();
    });
    return found;
  }

  // Closes the window as a window manager's close button does; the exit
  // status once the program has ended.
  std::optional<int> closeAndWait(unsigned long window) {
    x.requestClose(window);
    return program_->waitFor();
  }

  std::string log() const { return sandbox_.log(); }

  test::XConnection x;
  Clock::time_point started;

 private:
  test::InstallerSandbox& sandbox_;
  std::unique_ptr<test::ChildProcess> program_;
};

class ProgramWindow : public testing::Test {
 protected:
  test::ScopedEnvironment noWayland{"WAYLAND_DISPLAY", nullptr};
  test::ScopedEnvironment x11{"GDK_BACKEND", "x11"};
  test::VirtualDisplay display;
  test::InstallerSandbox sandbox;
};

TEST_F(ProgramWindow, OneWindowOfTheInstallerThatEndsTheProgramWhenClosed) {
  ShownProgram program(sandbox);
  program.start(test::builtBundlePath(), {"--skipUpdate"});
  const auto window = program.waitForWindow(1425, 675);
  ASSERT_TRUE(window) << program.log();
  std::size_t viewable = 0;
  for (const auto& top : program.x.topLevels()) viewable += top.viewable;
  EXPECT_EQ(viewable, 1u) << "no other window shows";

  EXPECT_EQ(program.closeAndWait(window->id), 0) << program.log();
}

// Whether a colour is within a small distance of another in each channel.
bool near(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 24) return false;
  }
  return true;
}

// The first and last x of the bar's green in a row; {-1, -1} when none.
std::pair<int, int> greenSpan(const std::vector<std::uint32_t>& row) {
  std::pair<int, int> span{-1, -1};
  for (int x = 0; x < static_cast<int>(row.size()); ++x) {
    if (!near(row[static_cast<std::size_t>(x)], 0xFF4CBF4A)) continue;
    if (span.first < 0) span.first = x;
    span.second = x;
  }
  return span;
}

TEST_F(ProgramWindow, ASlowSelfUpdateShowsItsProgressWindowUntilTheDecision) {
  // Run from the copy in the data folder: the package of the same version is
  // ignored and the run goes on to the installer window.
  const std::string copy = sandbox.dataFolder() + "Corvalynth Installer.app";
  test::copyBundle(test::builtBundlePath(), copy);
  sandbox.server().script(kPackage, R"({"stall_before_headers": true, "times": 1})");
  ShownProgram program(sandbox);
  program.start(copy, {});

  const auto window = program.waitForWindow(400, 65);
  ASSERT_TRUE(window) << program.log();
  EXPECT_GE(Clock::now() - program.started, std::chrono::milliseconds(1000));
  EXPECT_TRUE(program.x.undecorated(window->id));

  // The bar moves along the track's middle row.
  const int trackRow = 65 - 10 - 10;
  const auto first = greenSpan(program.x.row(window->id, trackRow));
  std::pair<int, int> later;
  EXPECT_TRUE(waitUntil([&] {
    later = greenSpan(program.x.row(window->id, trackRow));
    return later.first >= 0 && later != first;
  })) << first.first << " " << first.second;
  // Dark text above the bar.
  int textPixels = 0;
  for (int y = 10; y < 35; ++y) {
    for (std::uint32_t pixel : program.x.row(window->id, y)) textPixels += (pixel & 0xFF) < 0x90;
  }
  EXPECT_GT(textPixels, 50);
  test::saveWindowSample(window->id, "updater-window");

  // The check ends: the decision closes the progress window and the run goes
  // on to the installer window.
  EXPECT_TRUE(waitUntil([&] { return sandbox.server().releaseStalls() > 0; }));
  // The only window of the title now: the progress window is gone.
  const auto installer = program.waitForWindow(1425, 675);
  ASSERT_TRUE(installer) << program.log();
  EXPECT_NE(program.log().find(":INFO] Ignoring web version since it seems older\n"), std::string::npos);
  EXPECT_EQ(program.closeAndWait(installer->id), 0) << program.log();
}

}  // namespace
}  // namespace corvalynth
