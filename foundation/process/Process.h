#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

namespace corvalynth {

// How Process::launch starts a program (a bit set).
enum ProcessLaunchFlags : int {
  // A new, separate instance of an application bundle, detached from the caller.
  ProcessLaunchNewInstance = 0,
  // The bundle's executable with administrator rights, through the elevation
  // launcher, which asks the user for an administrator's approval.
  ProcessLaunchElevated = 1,
};

// A program started by the installer. Status: 0 not started (the start failed
// or was refused), 1 running, 2 ended.
class Process {
 public:
  virtual ~Process() = default;

  // Starts `path` (an application bundle or a plain executable) with the
  // arguments. A failed or refused start is no exception: the process then
  // reports status 0 and an error text.
  static boost::shared_ptr<Process> launch(std::string path, const std::vector<std::wstring>& arguments, int flags);
  // Starts the very file open as `program`, whatever the path it was opened
  // by holds by then, so that what starts is what the caller checked (the
  // elevation launcher is given a path to it that only the started program
  // reaches). The file must be this account's or root's, and no other
  // account may write to it. `name` is where it lies, for the log and the
  // program's own first argument.
  static boost::shared_ptr<Process> launchOpened(int program, const std::string& name,
                                                 const std::vector<std::wstring>& arguments, int flags);
  // Starts the file open as `program` by its path, so that the elevation
  // launcher's prompt names that path: `path` is its bundle (or the executable
  // itself), refused as launch() refuses it, and its executable must be that
  // very file (the same device and inode) at the check. What the path holds
  // when the launcher starts it is not checked again: only for a path that
  // nobody but this account and root can change (launch()'s check).
  static boost::shared_ptr<Process> launchByPath(int program, const std::string& path,
                                                 const std::vector<std::wstring>& arguments, int flags);

  virtual int status() const = 0;
  virtual std::wstring errorText() const = 0;
  // Why a start with administrator rights never happened when the elevation
  // launcher is the reason (it is not installed, or the user dismissed or
  // refused its prompt), as the end of a sentence for the user: "the password
  // prompt was dismissed". Empty otherwise.
  virtual std::wstring elevationRefusal() const = 0;
};

// The executable of a bundle: "Contents/MacOS/" + its "CFBundleExecutable"
// (or else "CFBundleName") under the bundle; the path itself when the bundle
// names neither (a plain executable). Empty when the named executable is not
// one plain file name.
std::string resolveBundleExecutable(const std::string& bundlePath);

// The program that starts another with administrator rights: the absolute path
// in CORVALYNTH_ELEVATION_LAUNCHER when set, else "/usr/bin/pkexec".
std::string elevationLauncherPath();

}  // namespace corvalynth
