#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/CaseTimeLimit.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TempRoot.h"

namespace corvalynth::test {

// The application bundle of the build and the executable inside a bundle.
std::string builtBundlePath();
std::string bundleExecutable(const std::string& bundle);
// Copies a bundle (links as links, modes kept); throws on failure.
void copyBundle(const std::string& source, const std::string& target);

struct ProgramResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

// Runs the installer program to its end within the time bound (failing the
// test and ending the program when it takes longer), with the current
// environment.
ProgramResult runInstallerProgram(const std::string& executable, const std::vector<std::string>& arguments,
                                  std::chrono::milliseconds timeout = eventWaitLimit());

// Runs the built program as runInstallerProgram does, but without the
// capabilities that let root ignore file permissions (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH, CAP_FOWNER), for the program and all it starts: a
// folder then refuses it as it refuses an ordinary account, and only the
// elevation launcher could get it further.
ProgramResult runWithoutFileOverride(const std::vector<std::string>& arguments);
// Why runWithoutFileOverride cannot work here; empty when it can.
std::string fileOverrideUnavailable();

// A sandbox root whose data folder's "server.txt" points at a running stand-in
// serving the demo catalogue (or another one).
class InstallerSandbox {
 public:
  InstallerSandbox();
  explicit InstallerSandbox(const std::string& catalogueJson);

  const TempRoot& root() const { return root_; }
  StandInServer& server() { return *server_; }
  const std::string& www() const { return www_; }
  std::string dataFolder() const;
  // Runs the built program (or the program of another bundle).
  ProgramResult run(const std::vector<std::string>& arguments) const;
  ProgramResult runBundle(const std::string& bundle, const std::vector<std::string>& arguments) const;
  // The shared log file as UTF-8.
  std::string log() const;
  // Reads the log until it holds `text`, within the time bound.
  bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = eventWaitLimit()) const;

 private:
  void pointAtServer() const;

  TempRoot root_;
  std::string www_;
  std::unique_ptr<StandInServer> server_;
};

// How often `text` occurs in `log`.
std::size_t countOf(const std::string& log, const std::string& text);

// Saves the pixels of the X window `windowId` as "<name>.png" in the build
// folder's "samples" folder, for a person to look at; only where the test
// command names the build folder (CORVALYNTH_BUILD_DIR).
void saveWindowSample(unsigned long windowId, const std::string& name);

}  // namespace corvalynth::test
