/*
 * Runs the built installer as a child process and collects its merged output and exit code within
 * a time bound. InstallerSandbox builds fixtures into a "www" folder under its temporary root,
 * starts a StandInServer on that folder, and writes the server's address into the data folder
 * before any run. fileOverrideUnavailable checks that dropping root's file capabilities really has
 * an effect here before tests rely on runWithoutFileOverride.
 */
#include "tests/app/ProgramRunner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/Polling.h"

namespace corvalynth::test {

std::string builtBundlePath() {
  const char* build = std::getenv("CORVALYNTH_BUILD_DIR");
  // Without CORVALYNTH_BUILD_DIR the bundle is looked for relative to the current folder.
  return std::string(build ? build : ".") + "/Corvalynth Installer.app";
}

std::string bundleExecutable(const std::string& bundle) {
  return bundle + "/Contents/MacOS/Corvalynth Installer";
}

void copyBundle(const std::string& source, const std::string& target) {
  boost::filesystem::create_directories(boost::filesystem::path(target).parent_path());
  boost::system::error_code error;
  copyPath(source, target, error, false);
  if (error) throw std::runtime_error("could not copy " + source + ": " + error.message());
}

ProgramResult runInstallerProgram(const std::string& executable, const std::vector<std::string>& arguments,
                                  std::chrono::milliseconds timeout) {
  // Both output streams in one pipe, through a shell that runs nothing else.
  std::vector<std::string> command{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", executable};
  // The shell's $0 takes the executable and "$@" these arguments, so names with blanks pass
  // unsplit.
  command.insert(command.end(), arguments.begin(), arguments.end());
  ChildProcess child(command, true);
  ProgramResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Past the deadline the program is ended; terminate's result becomes the exit code, kept with
    // the output read so far.
    if (left.count() <= 0) {
      ADD_FAILURE() << "the program did not end within "
                    << std::chrono::duration_cast<std::chrono::seconds>(timeout).count() << " s:\n"
                    << result.output;
      result.exitCode = child.terminate();
      return result;
    }
    const std::optional<std::string> line = child.readLine(left);
    if (!line) {
      // A missing line before the deadline means the pipe closed; a missing line at the deadline
      // loops back to the check above, which reports the timeout.
      if (std::chrono::steady_clock::now() < deadline) break;  // the output ended
      continue;
    }
    result.output += *line + "\n";
  }
  result.exitCode = child.wait();
  return result;
}

namespace {

const std::string kSetpriv = "/usr/bin/setpriv";
// Once removed from the bounding set, these capabilities cannot come back across exec, so neither
// the program nor anything it starts has them.
const std::string kWithoutFileOverride = "--bounding-set=-dac_override,-dac_read_search,-fowner";

}  // namespace

ProgramResult runWithoutFileOverride(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{kWithoutFileOverride, bundleExecutable(builtBundlePath())};
  command.insert(command.end(), arguments.begin(), arguments.end());
  // setpriv itself is the executable given to the shell wrapper, and setpriv then runs the bundle.
  return runInstallerProgram(kSetpriv, command);
}

std::string fileOverrideUnavailable() {
  if (!runsAsRoot()) return needsRoot("to take root's file capabilities away and see permissions refused");
  namespace fs = boost::filesystem;
  const std::string locked = (fs::temp_directory_path() / fs::unique_path("corvalynth-probe-%%%%%%%%")).string();
  // Mode 0555 lets no one write inside, so only a process that ignores permissions can make a
  // folder in it.
  if (::mkdir(locked.c_str(), 0555) != 0) return "no probe folder: " + std::string(std::strerror(errno));
  // Checks first that setpriv with these options can start a program at all, so a refused mkdir is
  // not mistaken for a failed setpriv.
  const bool started = runProgram({kSetpriv, kWithoutFileOverride, "/bin/true"}) == 0;
  const std::vector<std::string> mkdir{kSetpriv, kWithoutFileOverride, "/bin/sh", "-c",
                                       "exec mkdir \"$0\" 2>/dev/null", locked + "/x"};
  const bool made = started && runProgram(mkdir) == 0;
  fs::remove_all(locked);
  if (!started) return "setpriv cannot take capabilities away here";
  if (made) return "permissions are not enforced here even without CAP_DAC_OVERRIDE";
  return {};
}

// www_ is set from root_, which is declared before it and so is built first.
InstallerSandbox::InstallerSandbox() : www_(root_.base() + "/www") {
  buildDemoFixtures(www_);
  // The server starts only once its fixtures exist, and pointAtServer needs server_ to be set.
  server_ = std::make_unique<StandInServer>(www_);
  pointAtServer();
}

InstallerSandbox::InstallerSandbox(const std::string& catalogueJson) : www_(root_.base() + "/www") {
  buildFixtures(www_, catalogueJson);
  server_ = std::make_unique<StandInServer>(www_);
  pointAtServer();
}

void InstallerSandbox::pointAtServer() const {
  writeFile(dataFolder() + "server.txt", server_->baseUrl() + "\n");
  detail::reloadPaths();  // for code of this process that asks the server
}

std::string InstallerSandbox::dataFolder() const {
  return paths().dataFolder;
}

ProgramResult InstallerSandbox::run(const std::vector<std::string>& arguments) const {
  return runInstallerProgram(bundleExecutable(builtBundlePath()), arguments);
}

ProgramResult InstallerSandbox::runBundle(const std::string& bundle, const std::vector<std::string>& arguments) const {
  return runInstallerProgram(bundleExecutable(bundle), arguments);
}

std::string InstallerSandbox::log() const {
  return readFile(logFilePath());
}

bool InstallerSandbox::waitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
  return pollUntil([&] { return log().find(text) != std::string::npos; }, timeout);
}

std::size_t countOf(const std::string& log, const std::string& text) {
  std::size_t count = 0;
  // Counts matches that do not overlap: "aa" in "aaaa" is found at 0 and 2, giving 2.
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

void saveWindowSample(unsigned long windowId, const std::string& name) {
  const char* build = std::getenv("CORVALYNTH_BUILD_DIR");
  if (!build) return;
  const std::string folder = std::string(build) + "/samples";
  boost::filesystem::create_directories(folder);
  // The result of import is ignored, so a failed capture fails no test.
  runProgram({"/usr/bin/import", "-window", std::to_string(windowId), folder + "/" + name + ".png"});
}

}  // namespace corvalynth::test
