#include "privileged/CommandClientProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "foundation/logging/Logging.h"
#include "foundation/process/OsHelpers.h"
#include "privileged/NamedPipe.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/privileged/PipeTestSupport.h"
#include "tests/support/CaseTimeLimit.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MainLoop.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/Polling.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipBuilder.h"

namespace corvalynth {
namespace {

using namespace std::chrono_literals;

const std::string kBase = "11_22_33_44";
const std::wstring kSendingWhatIsLeft = L"The installer closed its requests; sending the replies left.";

// The installer's part, played by the test with raw FIFO ends against the
// program's real command-client role.
class CommandClientRole : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(root.path("tmp").c_str(), 0755);
    for (const char* suffix : {"_1", "_2"}) ASSERT_EQ(::mkfifo(fifo(suffix).c_str(), 0600), 0);
  }
  void TearDown() override {
    for (int fd : {requests, replies}) {
      if (fd >= 0) ::close(fd);
    }
    if (client > 0 && !test::waitProcessFor(client, 0ms)) {
      ::kill(client, SIGKILL);
      test::waitProcess(client);
    }
  }

  std::string fifo(const char* suffix) const { return NamedPipe::fifoPath(utf8ToWide(kBase + suffix)); }

  // The client is told the work folder, as the installer tells it a plug-in
  // folder named on its command line.
  void startClient(int parentPid, const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments{
        test::applicationExecutable(), "--commandClient", std::to_string(parentPid), kBase, "--folder", work()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    client = test::startProcess(arguments);
  }
  std::string work(const std::string& relative = "") const {
    return relative.empty() ? root.path("work") : root.path("work/" + relative);
  }
  void connect() {
    requests = test::openRawEnd(fifo("_1"), O_WRONLY);
    replies = test::openRawEnd(fifo("_2"), O_RDONLY);
    ASSERT_GE(requests, 0);
    ASSERT_GE(replies, 0);
  }
  void expectEndsWith(const std::wstring& line) {
    EXPECT_EQ(test::waitProcessFor(client, test::eventWaitLimit()), 0);
    client = -1;
    EXPECT_NE(readLogFile().find(line + L"\n"), std::wstring::npos) << wideToUtf8(readLogFile());
  }

  test::TempRoot root;
  int client = -1;
  int requests = -1;
  int replies = -1;
};

TEST_F(CommandClientRole, SpeaksTheWireFormat) {
  startClient(::getpid());
  connect();
  const std::string folder = work("w\xC3\xB6rk/\xC3\xBC");
  const std::string request = test::frame(std::string("7\0create\0", 9) + folder);
  // One frame in four writes: the length in two pieces, the body in two.
  for (auto [at, length] : std::initializer_list<std::pair<std::size_t, std::size_t>>{
           {0, 2}, {2, 2}, {4, 5}, {9, std::string::npos}}) {
    ASSERT_TRUE(test::writeAll(requests, request.substr(at, length)));
  }
  EXPECT_EQ(test::readExactly(replies, 14), std::string("\x0a\0\0\0" "7\0success\0", 14));
  struct stat info {};
  EXPECT_EQ(::stat(folder.c_str(), &info), 0);

  // An empty frame and a message of one field get no reply; the next does.
  ASSERT_TRUE(test::writeAll(requests, test::frame("") + test::frame("lonely") +
                                           test::frame(std::string("8\0Frobnicate", 12))));
  const std::string unknown = std::string("8\0error\0", 8) + "Unknown command received: [Frobnicate]";
  EXPECT_EQ(test::readExactly(replies, unknown.size() + 4), test::frame(unknown));

  ASSERT_TRUE(test::writeAll(requests, test::frame(std::string("9\0term\0more", 11))));
  expectEndsWith(L":INFO] Termination requested. Closing.");
  EXPECT_EQ(test::readExactly(replies, 1), "") << "nothing after the last reply";
  const std::wstring log = readLogFile();
  EXPECT_NE(log.find(L":INFO] Starting command client. pipe:11_22_33_44 parent pid:" + std::to_wstring(::getpid())),
            std::wstring::npos);
  EXPECT_NE(log.find(L":WARN] Received broken message: []\n"), std::wstring::npos);
  EXPECT_NE(log.find(L":WARN] Received broken message: [lonely]\n"), std::wstring::npos);
  EXPECT_NE(log.find(L":INFO] Received message: [7, create, " + utf8ToWide(folder) + L"]\n"), std::wstring::npos);
  EXPECT_NE(log.find(L":INFO] [7, success, ]\n"), std::wstring::npos);
  EXPECT_NE(log.find(L":WARN] [8, error, Unknown command received: [Frobnicate]]\n"), std::wstring::npos);
}

TEST_F(CommandClientRole, RefusesAPackageAnotherAccountMayHaveChanged) {
  SKIP_UNLESS_ROOT("to give a file to another account");
  const std::string package = root.path("theirs.zip");
  test::ZipBuilder().file("a.txt", "zipped").write(package);
  ASSERT_EQ(::chown(package.c_str(), 12345, 12345), 0);
  startClient(::getpid());
  connect();
  const std::string target = work("plugins/out");
  ASSERT_TRUE(test::writeAll(requests, test::frame(std::string("5\0unzip\0", 8) + package + std::string("\0\0", 2) +
                                                   target)));
  const std::string refusal = std::string("5\0error\0", 8) + "Refusing to unpack '" + package +
                              "': the package is not a regular file of this account or the administrator, or "
                              "others may change it.";
  EXPECT_EQ(test::readExactly(replies, refusal.size() + 4), test::frame(refusal));
  struct stat info {};
  EXPECT_NE(::lstat(target.c_str(), &info), 0);
}

// Whatever reaches its channel, the privileged copy acts only in the
// installer's folders: the data folder, the default plug-in folders, those
// of the configuration file and those named at its start. Probes for the
// sandbox's "/usr/local/bin", "/etc/ssh" and "/root/.ssh" are refused with
// their message and leave everything whole.
TEST_F(CommandClientRole, RefusesEverythingOutsideTheInstallersFolders) {
  const std::string bin = root.path("usr/local/bin");
  const std::string hostKey = root.path("etc/ssh/ssh_host_key");
  const std::string rootKeys = root.path("root/.ssh/authorized_keys");
  test::writeFile(bin + "/tool", "tool");
  test::writeFile(hostKey, "host key");
  test::writeFile(rootKeys, "root's keys");
  test::writeFile(work("kept/a.txt"), "a");
  // The configuration file, root's, names a folder of its own.
  const std::string chosen = root.path("chosen/Corvalynth");
  test::writeFile(root.path("opt/corvalynth/corvaLynth.conf"), "{\"vst_enabled\": \"true\", \"vst_path\": \"" + chosen + "\"}");
  ASSERT_EQ(::chmod(root.path("opt/corvalynth/corvaLynth.conf").c_str(), 0644), 0);
  startClient(::getpid(), {"--folder", root.path("usr/local"), "--sourceFolder", root.path("etc")});
  connect();

  const auto outside = [](const char* verb, const std::string& path) {
    return std::string(verb) + " '" + path + "': it lies outside the installation folders. Please check installation folders.";
  };
  // The fields of a message, joined by NUL characters.
  const auto fields = [](std::initializer_list<std::string> words) {
    std::string joined;
    for (const std::string& word : words) joined += (joined.empty() ? "" : std::string(1, '\0')) + word;
    return joined;
  };
  const struct {
    std::string request;
    std::string reply;
  } probes[] = {
      {fields({"delete", bin}), fields({"error", outside("Cannot change", bin)})},
      {fields({"delete", bin + "/tool"}), fields({"error", outside("Cannot change", bin + "/tool")})},
      {fields({"relax", bin}), fields({"error", outside("Cannot change", bin)})},
      {fields({"delete", hostKey}), fields({"error", outside("Cannot change", hostKey)})},
      {fields({"delete", rootKeys}), fields({"error", outside("Cannot change", rootKeys)})},
      {fields({"create", root.path("usr/local/x")}), fields({"error", outside("Cannot change", root.path("usr/local/x"))})},
      {fields({"copy", hostKey, work("stolen")}), fields({"error", outside("Cannot read", hostKey)})},
      {fields({"move", rootKeys, work("moved")}), fields({"error", outside("Cannot change", rootKeys)})},
      {fields({"copy", work("kept"), bin + "/kept"}), fields({"error", outside("Cannot change", bin + "/kept")})},
      {fields({"delete", work("kept")}), fields({"success", ""})},
      {fields({"create", root.path("usr/local/lib/vst3/Corvalynth/Echo.vst3")}), fields({"success", ""})},
      {fields({"create", chosen + "/Echo.vst"}), fields({"success", ""})},
  };
  std::uint32_t number = 10;
  for (const auto& probe : probes) {
    const std::string numbered = std::to_string(number++) + '\0';
    ASSERT_TRUE(test::writeAll(requests, test::frame(numbered + probe.request)));
    const std::string expected = test::frame(numbered + probe.reply);
    SCOPED_TRACE(probe.request);
    EXPECT_EQ(test::readExactly(replies, expected.size()), expected);
  }
  ASSERT_TRUE(test::writeAll(requests, test::frame(std::string("99\0term", 7))));
  expectEndsWith(L":INFO] Termination requested. Closing.");

  EXPECT_EQ(test::readFile(bin + "/tool"), "tool");
  EXPECT_EQ(test::readFile(hostKey), "host key");
  EXPECT_EQ(test::readFile(rootKeys), "root's keys");
  for (const std::string& absent : {work("stolen"), work("moved"), work("kept"), bin + "/kept", root.path("usr/local/x")}) {
    struct stat info {};
    EXPECT_NE(::lstat(absent.c_str(), &info), 0) << absent;
  }
  struct stat info {};
  EXPECT_EQ(::stat((chosen + "/Echo.vst").c_str(), &info), 0);
  EXPECT_NE(readLogFile().find(L":WARN] Ignoring the installation folder '" + utf8ToWide(root.path("usr/local")) + L"'"),
            std::wstring::npos)
      << wideToUtf8(readLogFile());
  EXPECT_NE(readLogFile().find(L":WARN] Ignoring the folder to read from '" + utf8ToWide(root.path("etc")) + L"'"),
            std::wstring::npos);
}

TEST_F(CommandClientRole, EndsWhenTheInstallerIsGone) {
  // The installer: a shell that starts the client as its child, then waits.
  // It lives as long as the case may.
  const std::string lifetime = std::to_string(test::eventWaitLimitSeconds());
  const int installer = test::startProcess(
      {"/bin/sh", "-c", "\"$0\" --commandClient $$ " + kBase + " & exec sleep " + lifetime, test::applicationExecutable()});
  connect();
  ::kill(installer, SIGKILL);
  test::waitProcess(installer);
  EXPECT_TRUE(test::pollUntil(
      [] { return readLogFile().find(L":INFO] Parent process is dead. Closing.\n") != std::wstring::npos; },
      test::eventWaitLimit()))
      << wideToUtf8(readLogFile());
}

// The client serves only the installer that started it (the elevation
// launcher runs it in its own place), and only the account that the launcher
// says asked for it: a copy naming another process as its parent, or one
// that another account asked for, opens no channel.
TEST_F(CommandClientRole, ServesOnlyTheInstallerThatStartedIt) {
  const std::string app = test::applicationExecutable();
  const int stranger = test::startProcess({"/bin/sleep", std::to_string(test::eventWaitLimitSeconds())});
  const std::string asking = std::to_string(::getuid() + 1);
  // The exit status, or nothing when it serves instead: it starts the
  // client's work, which a refusal never reaches.
  const auto statusOf = [](const std::vector<std::string>& commandLine) {
    const std::wstring serving = L":INFO] Starting command client.";
    const std::size_t servedBefore = test::countOf(readLogFile(), serving);
    const int copy = test::startProcess(commandLine);
    std::optional<int> status;
    EXPECT_TRUE(test::pumpMainLoopUntil(
        [&] {
          status = test::waitProcessFor(copy, 0ms);
          return status || test::countOf(readLogFile(), serving) > servedBefore;
        },
        test::eventWaitLimit()));
    if (!status) {
      ::kill(copy, SIGKILL);
      test::waitProcess(copy);
    }
    return status;
  };
  EXPECT_EQ(statusOf({app, "--commandClient", std::to_string(stranger), kBase}), std::optional<int>(1));
  EXPECT_EQ(statusOf({"/usr/bin/env", "PKEXEC_UID=" + asking, app, "--commandClient", std::to_string(::getpid()),
                      kBase}),
            std::optional<int>(1));
  ::kill(stranger, SIGKILL);
  test::waitProcess(stranger);
  const std::wstring log = readLogFile();
  const std::wstring refusal = L":WARN] Refusing to serve the channel " + utf8ToWide(kBase) + L": ";
  EXPECT_NE(log.find(refusal + L"process " + std::to_wstring(stranger) + L" did not start it.\n"), std::wstring::npos)
      << wideToUtf8(log);
  EXPECT_NE(log.find(refusal + L"the account that asked for it (" + utf8ToWide(asking) + L") does not run process " +
                     std::to_wstring(::getpid()) + L".\n"),
            std::wstring::npos)
      << wideToUtf8(log);
  EXPECT_EQ(log.find(L"Opening pipe"), std::wstring::npos);
}

// A request sent just before the installer closes its end is still answered,
// however soon the close follows the client's start, and however late the
// reply can go out: here the reply pipe's reader comes only once the client
// has seen the requests end, with the reply queued.
TEST_F(CommandClientRole, EndsWhenTheChannelCloses) {
  startClient(::getpid());
  requests = test::openRawEnd(fifo("_1"), O_WRONLY);
  ASSERT_GE(requests, 0);
  const std::string folder = work("made");
  ASSERT_TRUE(test::writeAll(requests, test::frame(std::string("3\0create\0", 9) + folder)));
  ::close(requests);
  requests = -1;
  std::optional<int> ended;
  ASSERT_TRUE(test::pumpMainLoopUntil(
      [&] {
        if (readLogFile().find(L":INFO] " + kSendingWhatIsLeft + L"\n") != std::wstring::npos) return true;
        ended = test::waitProcessFor(client, 0ms);
        return ended.has_value();
      },
      test::eventWaitLimit()));
  ASSERT_FALSE(ended) << "the client ended with its reply unsent\n" << wideToUtf8(readLogFile());

  replies = test::openRawEnd(fifo("_2"), O_RDONLY);
  ASSERT_GE(replies, 0);
  EXPECT_EQ(test::readExactly(replies, 14), std::string("\x0a\0\0\0" "3\0success\0", 14));
  expectEndsWith(L":INFO] Pipe is dead. Closing.");
  struct stat info {};
  EXPECT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(readLogFile().find(L"Failed to open message queue"), std::wstring::npos);
}

TEST_F(CommandClientRole, EndsOnANumberThatIsNoNumber) {
  startClient(::getpid());
  connect();
  ASSERT_TRUE(test::writeAll(requests, test::frame(std::string("x\0delete\0/a/b/c", 15))));
  expectEndsWith(L":WARN] Unknown error: Invalid sequence number: 'x'");
}

TEST_F(CommandClientRole, RefusesFifosThatAreNotPrivateToTheInstaller) {
  const std::wstring refusal =
      L":WARN] Could not open named pipe. Error: 'Not a private named pipe of the expected owner'";
  ASSERT_EQ(::chmod(fifo("_1").c_str(), 0622), 0);
  startClient(::getpid());
  expectEndsWith(refusal);

  SKIP_UNLESS_ROOT("to give a file to another account");
  ASSERT_EQ(::chmod(fifo("_1").c_str(), 0600), 0);
  ASSERT_EQ(::chown(fifo("_2").c_str(), 65534, 65534), 0);
  startClient(::getpid());
  EXPECT_EQ(test::waitProcessFor(client, test::eventWaitLimit()), 0);
  client = -1;
  EXPECT_EQ(test::countOf(readLogFile(), refusal), 2u);
}

TEST_F(CommandClientRole, BadArgumentsEndWithCode1AndNoLog) {
  const std::string app = test::applicationExecutable();
  const std::vector<std::vector<std::string>> commandLines = {
      {"--commandClient"},
      {"--commandClient", "123"},
      {"--commandClient", "0", kBase},
      {"--commandClient", "-5", kBase},
      {"--commandClient", "abc", kBase},
      {"--commandClient", "12x", kBase},
      {"--commandClient", "99999999999", kBase},
      {"--commandClient", "123", ""},
      {"--commandClient", "123", "../../etc/x"},
      {"--quiet", "install", "--commandClient", "123", "1_2 3"},
      {"--commandClient", "123", kBase, "--folder"},
      {"--commandClient", "123", kBase, "--folder", "/a/b/c", "--sourceFolder"},
  };
  for (std::vector<std::string> arguments : commandLines) {
    arguments.insert(arguments.begin(), app);
    EXPECT_EQ(test::runProcess(arguments), 1) << arguments.back();
  }
  EXPECT_EQ(readLogFile(), L"");
}

// A client that gets no request ends by itself once its idle limit (short
// here) has passed; it runs on this thread and returns then. (Whether a
// request comes before such a short limit runs out would depend on the
// machine's load.)
TEST(CommandClientLoop, EndsAfterTheIdleLimit) {
  test::TempRoot root;
  CommandPipePair installer;
  installer.connect(L"");
  const auto start = std::chrono::steady_clock::now();
  runCommandClient(installer.baseName(), getProcessId(), 300ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  const std::wstring log = readLogFile();
  EXPECT_NE(log.find(L":INFO] Shutting down due to inactivity.\n"), std::wstring::npos) << wideToUtf8(log);
}

}  // namespace
}  // namespace corvalynth
