/*
 * Tests Process::launch, launchOpened and launchByPath with the ProcessLaunchElevated and
 * ProcessLaunchNewInstance flags. The fixture builds a temporary bundle whose Contents/MacOS/tool
 * is a link to the helper program. It installs a shell launcher, named by
 * CORVALYNTH_ELEVATION_LAUNCHER, that appends a line to launcherRuns and then does what its body
 * says, and it creates a FIFO gate. In "record" mode the helper writes its arguments NUL-separated
 * to argumentsFile and then reads the gate, so it keeps running (status 1) until the test closes
 * the write end, after which status becomes 2. A launch that fails leaves status 0 and sets
 * errorText, and for an elevated start sometimes elevationRefusal.
 */
#include "foundation/process/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/pointer_cast.hpp>
#include <cerrno>
#include <csignal>
#include <functional>

#include "foundation/files/FileDescriptor.h"
#include "foundation/logging/Logging.h"
#include "foundation/process/PosixProcess.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/support/MainLoop.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

// Path of the helper program, given by the build. Each bundle's tool links to it, and passing it
// directly to resolveBundleExecutable shows that a non-bundle path comes back unchanged.
const std::string kProcessHelper = FOUNDATION_TEST_HELPER;

// Wraps the given entries in a minimal property-list dict, which is enough for the bundle's
// Info.plist.
std::string infoPlist(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
         "</dict>\n</plist>\n";
}

std::string stringEntry(const std::string& key, const std::string& value) {
  return "\t<key>" + key + "</key>\n\t<string>" + value + "</string>\n";
}

// An ASSERT inside this void helper only returns from the helper; the calling test goes on.
void writeScript(const std::string& path, const std::string& body) {
  test::writeFile(path, "#!/bin/sh\n" + body + "\n");
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// Only parts closed by a NUL are kept, so "a\0b\0" gives {"a", "b"} while "a\0b" gives {"a"}: the
// trailing bytes are dropped.
std::vector<std::string> splitAtNul(const std::string& bytes) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : bytes) {
    if (c == '\0') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  return parts;
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default launcher just execs its arguments, so an elevated start here runs the program
    // with the test's own rights.
    useLauncher("exec \"$@\"");
    makeBundle(bundle, "tool");
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  }

  // The stand-in launcher: notes each run, then does what `body` says.
  void useLauncher(const std::string& body) {
    // launcherRuns exists only once the launcher has actually run, which lets tests prove it never
    // started.
    writeScript(launcher, "echo run >> '" + launcherRuns + "'\n" + body);
    setenv("CORVALYNTH_ELEVATION_LAUNCHER", launcher.c_str(), 1);
  }

  void makeBundle(const std::string& path, const std::string& executable) {
    test::writeFile(path + "/Contents/Info.plist", infoPlist(stringEntry("CFBundleExecutable", executable)));
    test::writeFile(path + "/Contents/MacOS/.keep", "");
    // The link is always named "tool", whatever executable the plist names, so a bundle naming
    // another executable has no file under that name; its result is unchecked, and it fails
    // silently when the link already exists.
    symlink(kProcessHelper.c_str(), (path + "/Contents/MacOS/tool").c_str());
  }

  // Opens the write end of the gate once the program reads it, that is once
  // it has written its arguments.
  int openGate() {
    int fd = -1;
    test::pumpMainLoopUntil([&] {
      // Opening a FIFO for writing with O_NONBLOCK fails until some process has it open for
      // reading, so this poll succeeds only after the program reaches the gate; fd stays -1 if the
      // pump stops first.
      fd = open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return fd >= 0;
    });
    return fd;
  }

  std::vector<std::wstring> recordArguments(std::vector<std::wstring> extra = {}) {
    // The helper's mode word, then the file it records into and the FIFO it waits on, followed by
    // any extra arguments.
    std::vector<std::wstring> arguments{L"record", utf8ToWide(argumentsFile), utf8ToWide(gate)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }

  test::ScopedEnvironment launcherSetting{"CORVALYNTH_ELEVATION_LAUNCHER", nullptr};
  test::TempRoot root;
  // The space in the bundle name checks that a path with spaces reaches the launcher as a single
  // argument.
  const std::string bundle = root.path("Apps/Some Tool.app");
  const std::string launcher = root.path("bin/launcher");
  const std::string launcherRuns = root.path("launcher-runs");
  const std::string argumentsFile = root.path("arguments");
  const std::string gate = root.path("gate");
};

TEST_F(ProcessTest, ElevatedStartRunsTheBundleExecutableUntilItEnds) {
  // Holds shell command substitution and both quote kinds; if any step passed it through a shell,
  // the file "pwned" would appear, which is checked below.
  const std::wstring tricky = L"$(touch pwned); 'q' \"r\"";
  auto process = Process::launch(bundle, recordArguments({L"two words", tricky}), ProcessLaunchElevated);
  // Status 1 means running: the program is blocked until the gate is closed.
  EXPECT_EQ(process->status(), 1);
  const int gateFd = openGate();
  ASSERT_GE(gateFd, 0);
  // Still running after the gate opens, because the program waits for end-of-file on it.
  EXPECT_EQ(process->status(), 1);

  // The launcher got the executable by absolute path and every argument as it was.
  const std::vector<std::string> expected{bundle + "/Contents/MacOS/tool", "record", argumentsFile, gate, "two words",
                                          wideToUtf8(tricky)};
  // The first recorded entry is the program's own argv[0], the absolute executable path, followed
  // by the arguments exactly as given.
  EXPECT_EQ(splitAtNul(test::readFile(argumentsFile)), expected);
  EXPECT_FALSE(boost::filesystem::exists(root.path("pwned")));
  EXPECT_NE(readLogFile().find(L":INFO] Launching process (1): " + utf8ToWide(bundle) + L" [record, " +
                               utf8ToWide(argumentsFile) + L", " + utf8ToWide(gate) + L", two words, " + tricky +
                               L"]\n"),
            std::wstring::npos);

  close(gateFd);
  // Closing the only write end gives the reader end-of-file, so the program exits and status turns
  // to 2; a clean end leaves errorText empty.
  EXPECT_TRUE(test::pumpMainLoopUntil([&] { return process->status() == 2; }));
  EXPECT_EQ(process->errorText(), L"");
}

TEST_F(ProcessTest, RefusingLauncherLeavesTheProgramUnstarted) {
  // Each launcher exit code maps to its own error text and a shorter refusal phrase: 126 to a
  // dismissed prompt, 127 to rights not granted.
  const struct {
    int exitCode;
    std::wstring text;
    std::wstring refusal;
  } cases[] = {
      {126, L"Authorization failed: The request for administrator rights was dismissed.",
       L"the password prompt was dismissed"},
      {127, L"Authorization failed: Administrator rights were not granted.", L"administrator rights were not granted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exitCode);
    useLauncher("exit " + std::to_string(c.exitCode));
    auto process = Process::launch(bundle, recordArguments(), ProcessLaunchElevated);
    // The refusal is only known once the launcher has exited, so the test pumps until the status
    // leaves 1 instead of reading it right away.
    EXPECT_TRUE(test::pumpMainLoopUntil([&] { return process->status() != 1; }));
    EXPECT_EQ(process->status(), 0);
    EXPECT_EQ(process->errorText(), c.text);
    EXPECT_EQ(process->elevationRefusal(), c.refusal);
    EXPECT_NE(readLogFile().find(L":WARN] " + c.text + L"\n"), std::wstring::npos);
  }
  // No case ever got as far as the program, because the arguments file was never written.
  EXPECT_FALSE(boost::filesystem::exists(argumentsFile));

  // No launcher at all: the same for the user, with the launcher named.
  setenv("CORVALYNTH_ELEVATION_LAUNCHER", root.path("bin/none").c_str(), 1);
  auto process = Process::launch(bundle, recordArguments(), ProcessLaunchElevated);
  // A missing launcher fails at once, without pumping, and the refusal names the launcher's path.
  EXPECT_EQ(process->status(), 0);
  EXPECT_EQ(process->errorText(), L"Launch failed: No such file or directory");
  EXPECT_EQ(process->elevationRefusal(), L"the elevation launcher " + utf8ToWide(root.path("bin/none")) +
                                             L" is not installed");
}

TEST_F(ProcessTest, ElevatedStartRunsNothingButTheBundleOwnExecutable) {
  // A name with a slash or "..", or a bare "..", is rejected before the launcher runs; "missing"
  // passes the name check but fails because there is no such file.
  const struct {
    std::string executable;
    std::wstring text;
  } cases[] = {
      {"../../../bin/launcher", L"Launch failed: The bundle does not name a valid executable: '"},
      {"MacOS/tool", L"Launch failed: The bundle does not name a valid executable: '"},
      {"..", L"Launch failed: The bundle does not name a valid executable: '"},
      {"missing", L"Launch failed: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    const std::string other = root.path("Apps/Other.app");
    // The same Other.app is rewritten each round, with only its Info.plist changing.
    makeBundle(other, c.executable);
    auto process = Process::launch(other, {}, ProcessLaunchElevated);
    EXPECT_EQ(process->status(), 0);
    EXPECT_TRUE(startsWith(process->errorText(), c.text)) << wideToUtf8(process->errorText());
    // The launcher exists in these cases, so no refusal is reported.
    EXPECT_EQ(process->elevationRefusal(), L"") << "the launcher is there; the bundle is at fault";
  }
  // A relative launcher path is rejected before anything runs.
  setenv("CORVALYNTH_ELEVATION_LAUNCHER", "bin/launcher", 1);
  auto process = Process::launch(bundle, {}, ProcessLaunchElevated);
  EXPECT_EQ(process->status(), 0);
  EXPECT_EQ(process->errorText(), L"Launch failed: The elevation launcher is not an absolute path: 'bin/launcher'");
  // Holds across every case above: the launcher never ran.
  EXPECT_FALSE(boost::filesystem::exists(launcherRuns));
}

TEST_F(ProcessTest, CodeAnotherAccountCouldChangeIsNeverStarted) {
  // A folder of the bundle that everybody may write to: anyone could swap the program.
  chmod((bundle + "/Contents/MacOS").c_str(), 0777);
  // Both flags check the bundle's folders for other accounts' write access before starting
  // anything.
  for (int flags : {ProcessLaunchElevated, ProcessLaunchNewInstance}) {
    auto process = Process::launch(bundle, recordArguments(), flags);
    EXPECT_EQ(process->status(), 0);
    EXPECT_NE(process->errorText().find(L"'" + utf8ToWide(bundle) + L"/Contents/MacOS' could be changed by another account"),
              std::wstring::npos)
        << wideToUtf8(process->errorText());
  }
  chmod((bundle + "/Contents/MacOS").c_str(), 0755);

  // The folder that holds the bundle lets anyone rename it away and put
  // another in its place while the launcher asks for the password; a sticky
  // one, as /tmp, does not.
  const std::string apps = root.path("Apps");
  // 0777 without the sticky bit on the parent folder is enough to reject the bundle.
  chmod(apps.c_str(), 0777);
  for (int flags : {ProcessLaunchElevated, ProcessLaunchNewInstance}) {
    auto process = Process::launch(bundle, recordArguments(), flags);
    EXPECT_EQ(process->status(), 0);
    EXPECT_NE(process->errorText().find(L"'" + utf8ToWide(apps) + L"' could be changed by another account"),
              std::wstring::npos)
        << wideToUtf8(process->errorText());
  }
  // The same through a link to the bundle's folder: the folders the link leads to count.
  const std::string linked = root.path("Linked");
  ASSERT_EQ(symlink(apps.c_str(), linked.c_str()), 0);
  // The error names the link's target folder Apps, not Linked, so permissions are checked on the
  // resolved path.
  auto throughLink = Process::launch(linked + "/Some Tool.app", recordArguments(), ProcessLaunchElevated);
  EXPECT_EQ(throughLink->status(), 0);
  EXPECT_NE(throughLink->errorText().find(L"'" + utf8ToWide(apps) + L"' could be changed by another account"),
            std::wstring::npos)
      << wideToUtf8(throughLink->errorText());
  EXPECT_FALSE(boost::filesystem::exists(launcherRuns));
  EXPECT_FALSE(boost::filesystem::exists(argumentsFile));
  // With the sticky bit set (01777), the same folder is accepted and the launch goes through.
  chmod(apps.c_str(), 01777);
  {
    auto process = Process::launch(linked + "/Some Tool.app", recordArguments(), ProcessLaunchElevated);
    const int gateFd = openGate();
    ASSERT_GE(gateFd, 0);
    close(gateFd);
    EXPECT_TRUE(test::pumpMainLoopUntil([&] { return process->status() == 2; }));
    // Started by the resolved path, so a link changed meanwhile leads nowhere else.
    EXPECT_EQ(splitAtNul(test::readFile(argumentsFile)).front(), bundle + "/Contents/MacOS/tool");
  }
  // Cleared so that the root-only check below can assert that neither file appears.
  boost::filesystem::remove(launcherRuns);
  boost::filesystem::remove(argumentsFile);
  chmod(apps.c_str(), 0755);

  // A bundle that belongs to another account, e.g. swapped into a shared folder.
  SKIP_UNLESS_ROOT("to give a file to another account");
  // lchown changes the owner of the bundle folder itself to another account's id, while its mode
  // stays the same.
  ASSERT_EQ(lchown(bundle.c_str(), 65534, 65534), 0);
  auto process = Process::launch(bundle, recordArguments(), ProcessLaunchElevated);
  EXPECT_EQ(process->status(), 0);
  EXPECT_EQ(process->errorText(), L"Launch failed: '" + utf8ToWide(bundle) + L"' could be changed by another account");
  EXPECT_FALSE(boost::filesystem::exists(launcherRuns));
  EXPECT_FALSE(boost::filesystem::exists(argumentsFile));
}

TEST_F(ProcessTest, ResolvesTheExecutableOfABundle) {
  const std::string named = root.path("Named.app");
  test::writeFile(named + "/Contents/Info.plist", infoPlist(stringEntry("CFBundleName", "Named")));
  const std::string both = root.path("Both.app");
  test::writeFile(both + "/Contents/Info.plist",
                  infoPlist(stringEntry("CFBundleName", "Named") + stringEntry("CFBundleExecutable", "run")));
  // CFBundleExecutable is preferred, CFBundleName is the fallback, and a path that is no bundle
  // comes back unchanged.
  EXPECT_EQ(resolveBundleExecutable(bundle), bundle + "/Contents/MacOS/tool");
  EXPECT_EQ(resolveBundleExecutable(named), named + "/Contents/MacOS/Named");
  EXPECT_EQ(resolveBundleExecutable(both), both + "/Contents/MacOS/run");
  EXPECT_EQ(resolveBundleExecutable(kProcessHelper), kProcessHelper);
  // A name with a slash, "..", "." or an absolute path all resolve to the empty string.
  for (const char* bad : {"a/b", "..", ".", "/bin/sh"}) {
    const std::string path = root.path(std::string("Bad.app"));
    test::writeFile(path + "/Contents/Info.plist", infoPlist(stringEntry("CFBundleExecutable", bad)));
    EXPECT_EQ(resolveBundleExecutable(path), "") << bad;
  }
}

TEST_F(ProcessTest, NewInstanceRunsInItsOwnSessionAndIsReaped) {
  auto process = Process::launch(bundle, recordArguments(), ProcessLaunchNewInstance);
  EXPECT_EQ(process->status(), 1);
  // The cast gives access to the pid; this assumes the new-instance launch makes a PosixProcess.
  const int pid = boost::dynamic_pointer_cast<PosixProcess>(process)->pid();
  const int gateFd = openGate();
  ASSERT_GE(gateFd, 0);
  // getsid equal to the pid means the child leads its own session.
  EXPECT_EQ(getsid(pid), pid);
  EXPECT_EQ(splitAtNul(test::readFile(argumentsFile)).front(), bundle + "/Contents/MacOS/tool");
  EXPECT_NE(readLogFile().find(L"Launching process (0): " + utf8ToWide(bundle) + L" [record, "), std::wstring::npos);
  // A new instance does not go through the elevation launcher.
  EXPECT_FALSE(boost::filesystem::exists(launcherRuns));

  close(gateFd);
  EXPECT_TRUE(test::pumpMainLoopUntil([&] { return process->status() == 2; }));
  // Waited for: no zombie is left behind.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// The program opened is the one that starts, directly and through the
// launcher, even after another file took its name; one that others may
// write to does not start.
TEST_F(ProcessTest, AnOpenedProgramStartsAsOpenedWhateverItsPathHoldsNow) {
  const std::string program = root.path("bin/program");
  const std::string output = root.path("output");
  for (const int flags : {ProcessLaunchNewInstance, ProcessLaunchElevated}) {
    SCOPED_TRACE(flags);
    writeScript(program, "echo opened > '" + output + "'");
    // The descriptor is opened before the file is unlinked and replaced, so it keeps referring to
    // the first script.
    const FileDescriptor opened(open(program.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(unlink(program.c_str()), 0);
    writeScript(program, "echo replaced > '" + output + "'");
    auto process = Process::launchOpened(opened.get(), program, {}, flags);
    EXPECT_TRUE(test::pumpMainLoopUntil([&] { return process->status() == 2; })) << wideToUtf8(process->errorText());
    // The output comes from the opened file, not from the one now at the path.
    EXPECT_EQ(test::readFile(output), "opened\n");

    // The replacement is made writable by everyone, then opened, and that descriptor is refused at
    // once with status 0.
    ASSERT_EQ(chmod(program.c_str(), 0777), 0);
    const FileDescriptor writable(open(program.c_str(), O_RDONLY | O_CLOEXEC));
    process = Process::launchOpened(writable.get(), program, {}, flags);
    EXPECT_EQ(process->status(), 0);
    EXPECT_NE(process->errorText().find(L"'" + utf8ToWide(program) + L"' could be changed by another account"),
              std::wstring::npos);
  }
}

// Started by its path, an opened program is given to the launcher by the
// real path of its bundle's executable, which the administrator's prompt
// names; it is not started when the path holds another file by then, nor
// when another account could change the bundle's folders.
TEST_F(ProcessTest, AnOpenedProgramStartedByItsPathIsGivenToTheLauncherByThatPath) {
  const std::string executable = bundle + "/Contents/MacOS/tool";
  {
    const FileDescriptor opened(open(executable.c_str(), O_RDONLY | O_CLOEXEC));
    // launchByPath gets the bundle path, and the launcher receives the resolved executable path,
    // checked below.
    auto process = Process::launchByPath(opened.get(), bundle, recordArguments(), ProcessLaunchElevated);
    const int gateFd = openGate();
    ASSERT_GE(gateFd, 0);
    close(gateFd);
    EXPECT_TRUE(test::pumpMainLoopUntil([&] { return process->status() == 2; })) << wideToUtf8(process->errorText());
    EXPECT_EQ(splitAtNul(test::readFile(argumentsFile)).front(), executable);
  }
  boost::filesystem::remove(launcherRuns);

  // A single descriptor of the original tool serves both cases, which run in order and keep their
  // changes.
  const FileDescriptor opened(open(executable.c_str(), O_RDONLY | O_CLOEXEC));
  const std::string apps = root.path("Apps");
  const struct {
    const char* name;
    std::function<void()> change;
    std::wstring text;
  } cases[] = {
      {"another file at the path",
       [&] {
         ASSERT_EQ(unlink(executable.c_str()), 0);
         writeScript(executable, "exit 0");
       },
       L"Launch failed: '" + utf8ToWide(executable) + L"' holds another program than the one opened"},
      {"a folder others may change", [&] { ASSERT_EQ(chmod(apps.c_str(), 0777), 0); },
       L"Launch failed: '" + utf8ToWide(apps) + L"' could be changed by another account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the second case the executable is still the replaced one, yet the folder error is
    // reported, so the folder check comes before the identity check.
    c.change();
    auto process = Process::launchByPath(opened.get(), bundle, recordArguments(), ProcessLaunchElevated);
    EXPECT_EQ(process->status(), 0);
    EXPECT_EQ(process->errorText(), c.text);
  }
  chmod(apps.c_str(), 0755);
  // No refused launch reached the launcher.
  EXPECT_FALSE(boost::filesystem::exists(launcherRuns));
}

TEST_F(ProcessTest, NewInstanceThatCannotStart) {
  const std::string plainFile = root.path("notes.txt");
  test::writeFile(plainFile, "not a program");
  const struct {
    std::string path;
    std::wstring text;
  } cases[] = {
      {plainFile, L"Permission denied"},
      {root.path("missing.app"), L"No such file or directory"},
      {"", L"Unable to launch application ''."},
  };
  for (const auto& c : cases) {
    auto process = Process::launch(c.path, {}, ProcessLaunchNewInstance);
    EXPECT_EQ(process->status(), 0) << c.path;
    EXPECT_EQ(process->errorText(), c.text) << c.path;
  }
}

}  // namespace
}  // namespace corvalynth
