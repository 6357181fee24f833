#include "privileged/CommandTask.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files/DataFolderLock.h"
#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "privileged/CommandClient.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/privileged/PipeTestSupport.h"
#include "tests/privileged/WithoutFileOverride.h"
#include "tests/support/CaseTimeLimit.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipBuilder.h"

namespace corvalynth {
namespace {

const std::wstring kLaunched = L":INFO] Launching process (1): ";
const std::wstring kCouldNotExecute = L"Could not execute command. Please try again.";

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string stateText(const Task& task) {
  return std::to_string(static_cast<int>(task.state())) + " " + wideToUtf8(task.error().toText());
}

void runToEnd(Task& task) {
  task.runUntilDone();
  EXPECT_EQ(task.state(), TaskState::done) << stateText(task);
}

bool processIsGone(int pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The installer's side (this test program) against its real command client:
// a copy of this program started through a stand-in for the elevation
// launcher. File commands run where this process is refused by `locked`.
class PrivilegedCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    writeScript("launcher", "exec \"$@\"");
    writeScript("refusing", "exit 126");
    launcher = std::make_unique<test::ScopedEnvironment>("CORVALYNTH_ELEVATION_LAUNCHER", root.path("bin/launcher"));
    test::writeFile(path("locked/keep"), "keep");
    test::writeFile(path("source/file.txt"), "source");
    test::writeFile(path("theirs"), "another user's file");
    // Only root can hand it over; the tests that need that skip otherwise.
    [[maybe_unused]] const int handedOver = ::chown(path("theirs").c_str(), 65534, 65534);
    test::ZipBuilder().file("Echo.vst3/info.txt", "zipped").write(path("package.zip"));
    ASSERT_EQ(::chmod(path("locked").c_str(), 0555), 0);
  }

  void writeScript(const std::string& name, const std::string& body) {
    test::writeFile(root.path("bin/" + name), "#!/bin/sh\n" + body + "\n");
    ::chmod(root.path("bin/" + name).c_str(), 0755);
  }
  std::string path(const std::string& relative) const { return root.path("work/" + relative); }
  // The client acts only in the installer's folders: the work folder is
  // one of them, like a plug-in folder named on the command line.
  void manage(CommandClient& client) const { client.addFolder(root.path("work")); }
  // Runs a first refused command, which starts the client; its process id.
  int startClient(CommandClient& client) {
    runToEnd(*CommandTask::createFolder(client, path("locked/first")));
    return test::loggedProcessId(readLogFile(), L"Starting command client.");
  }
  std::vector<std::string> fifosLeft() const {
    std::vector<std::string> names;
    if (DIR* folder = ::opendir(root.path("tmp").c_str())) {
      while (dirent* entry = ::readdir(folder)) {
        if (std::string(entry->d_name).rfind("com.corvalynth.", 0) == 0) names.push_back(entry->d_name);
      }
      ::closedir(folder);
    }
    return names;
  }

  test::TempRoot root;
  std::unique_ptr<test::ScopedEnvironment> launcher;
};

#define RUN_REFUSED(...)                                                                   \
  if (const std::string reason = test::runWithoutFileOverride(__VA_ARGS__); !reason.empty()) \
  GTEST_SKIP() << reason

TEST_F(PrivilegedCommands, AllowedCommandsNeverStartTheClient) {
  CommandClient client;
  manage(client);
  runToEnd(*CommandTask::createFolder(client, path("mine")));
  runToEnd(*CommandTask::deletePath(client, path("missing")));
  EXPECT_TRUE(exists(path("mine")));
  EXPECT_EQ(test::countOf(readLogFile(), kLaunched), 0u);
}

TEST_F(PrivilegedCommands, RefusedCommandsGoThroughOneClientThatEndsWithTheInstaller) {
  RUN_REFUSED([&] {
    {
      CommandClient client;
      manage(client);
      const std::vector<boost::shared_ptr<CommandTask>> tasks = {
          CommandTask::createFolder(client, path("locked/made")),
          CommandTask::unzipArchive(client, path("package.zip"), L"Echo.vst3", path("locked/Echo.vst3")),
          CommandTask::copyFiles(client, path("source"), path("locked/copied")),
          CommandTask::relaxPermissions(client, path("theirs")),
          CommandTask::deletePath(client, path("locked/keep")),
      };
      for (const auto& task : tasks) runToEnd(*task);
    }
  });
  EXPECT_TRUE(exists(path("locked/made")));
  EXPECT_EQ(test::readFile(path("locked/Echo.vst3/info.txt")), "zipped");
  EXPECT_EQ(test::readFile(path("locked/copied/file.txt")), "source");
  EXPECT_FALSE(exists(path("locked/keep")));
  struct stat info {};
  ASSERT_EQ(::stat(path("theirs").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666u);

  std::wstring log = readLogFile();
  EXPECT_EQ(test::countOf(log, kLaunched), 1u);
  std::size_t at = 0;
  for (const wchar_t* request : {L"[1, create, ", L"[2, unzip, ", L"[3, copy, ", L"[4, relax, ", L"[5, delete, "}) {
    at = log.find(L":INFO] Received message: " + std::wstring(request), at);
    EXPECT_NE(at, std::wstring::npos) << wideToUtf8(request);
  }
  const int clientPid = test::loggedProcessId(log, L"Starting command client.");
  ASSERT_GT(clientPid, 0);
  // The installer's going away told the client to end: by "term", or, where
  // the installer's one moment to send it was not enough on a busy machine,
  // by the channel's close. It did not wait to find its parent gone or to
  // time out.
  EXPECT_TRUE(test::pumpMainLoopUntil([&] { return processIsGone(clientPid); }, test::eventWaitLimit()));
  log = readLogFile();
  EXPECT_TRUE(log.find(L":INFO] Termination requested. Closing.\n") != std::wstring::npos ||
              log.find(L":INFO] Pipe is dead. Closing.\n") != std::wstring::npos)
      << wideToUtf8(log);
  EXPECT_EQ(log.find(L"Parent process is dead. Closing."), std::wstring::npos);
  EXPECT_EQ(log.find(L"Shutting down due to inactivity."), std::wstring::npos);
  EXPECT_EQ(fifosLeft(), std::vector<std::string>{});
}

// The client acts only in the installer's folders: it is told at its start
// the folders of this run that the configuration does not name (a relative
// one completed here), the user's presets folder, and the user's own
// folders it may read from; a command elsewhere fails with its message, also
// when this process was refused.
TEST_F(PrivilegedCommands, TheClientIsToldItsFoldersAndRefusesEverythingElse) {
  const std::string current = boost::filesystem::current_path().string();
  RUN_REFUSED([&] {
    CommandClient client;
    client.addFolder(path("locked/plugins"));
    client.addFolder("relative/plugins");
    client.addFolder("");
    const auto outside = CommandTask::createFolder(client, path("locked/elsewhere"));
    outside->runUntilDone();
    EXPECT_EQ(outside->state(), TaskState::failed);
    EXPECT_EQ(outside->error().value(L"Message"),
              L"Cannot change '" + utf8ToWide(path("locked/elsewhere")) +
                  L"': it lies outside the installation folders. Please check installation folders.");
    runToEnd(*CommandTask::createFolder(client, path("locked/plugins/Echo.vst3")));
  });
  EXPECT_FALSE(exists(path("locked/elsewhere")));
  EXPECT_TRUE(exists(path("locked/plugins/Echo.vst3")));
  // The arguments, each followed by ", ".
  std::wstring launched = test::loggedText(readLogFile(), L"Launching process (1): ");
  ASSERT_FALSE(launched.empty());
  launched.back() = L',';
  for (const std::string& named :
       {"--folder, " + withoutClosingSlashes(paths().userPresetsFolder), "--folder, " + path("locked/plugins"),
        "--folder, " + current + "/relative/plugins", "--sourceFolder, " + withoutClosingSlashes(paths().userCacheFolder),
        "--sourceFolder, " + withoutClosingSlashes(oldDataFolderPath())}) {
    EXPECT_NE(launched.find(utf8ToWide(named) + L","), std::wstring::npos) << named << "\n" << wideToUtf8(launched);
  }
  EXPECT_EQ(test::countOf(launched, L"--folder, "), 3u) << wideToUtf8(launched);
}

TEST_F(PrivilegedCommands, InProcessFailuresAreFinalAndAskForNothing) {
  RUN_REFUSED([&] {
    CommandClient client;
    manage(client);
    const auto task = CommandTask::unzipArchive(client, path("missing.zip"), L"", path("locked/x"));
    task->runUntilDone();
    EXPECT_EQ(task->state(), TaskState::failed);
    EXPECT_EQ(task->error().value(L"Message"), L"Source zip does not exist: '\"" + utf8ToWide(path("missing.zip")) +
                                                   L"\"'. Please check installation folders.");
  });
  EXPECT_EQ(test::countOf(readLogFile(), kLaunched), 0u);
}

TEST_F(PrivilegedCommands, NoChannelMeansNoLaunch) {
  test::writeFile(root.path("tmp"), "a file where the FIFOs' folder belongs");
  RUN_REFUSED([&] {
    CommandClient client;
    manage(client);
    const auto task = CommandTask::createFolder(client, path("locked/a"));
    task->runUntilDone();
    EXPECT_EQ(task->state(), TaskState::failed);
    const std::wstring pipe = L"Could not create named pipe. Error: 'Not a directory'";
    EXPECT_EQ(task->error().value(L"Message"),
              L"Failed to send command message. '" + pipe + L"' / '" + pipe + L"'");
  });
  EXPECT_EQ(test::countOf(readLogFile(), kLaunched), 0u);
}

TEST_F(PrivilegedCommands, ARefusedLaunchFailsEveryRequestUntilReset) {
  RUN_REFUSED([&] {
    test::ScopedEnvironment refusing("CORVALYNTH_ELEVATION_LAUNCHER", root.path("bin/refusing"));
    CommandClient client;
    manage(client);
    for (const char* name : {"locked/a", "locked/b"}) {
      const auto task = CommandTask::createFolder(client, path(name));
      task->runUntilDone();
      EXPECT_EQ(task->state(), TaskState::failed);
      EXPECT_EQ(task->error().value(L"Message"), L"Administrator rights are needed to write to " +
                                                     utf8ToWide(path(name)) + L": the password prompt was dismissed.");
    }
    EXPECT_EQ(test::countOf(readLogFile(), kLaunched), 1u);

    client.resetIfNotRunning();
    ::setenv("CORVALYNTH_ELEVATION_LAUNCHER", root.path("bin/launcher").c_str(), 1);
    runToEnd(*CommandTask::createFolder(client, path("locked/c")));
    EXPECT_EQ(test::countOf(readLogFile(), kLaunched), 2u);
  });
  EXPECT_TRUE(exists(path("locked/c")));
  EXPECT_FALSE(exists(path("locked/a")));
}

// A launcher that gives no rights is the reason the user reads, with the
// folder that needed them: the one a create makes, the one an unpacking goes
// into (not its staging name). Nothing is made.
TEST_F(PrivilegedCommands, ALauncherThatGivesNoRightsIsNamedWithTheFolder) {
  writeScript("unauthorized", "exit 127");
  const struct {
    std::string launcher;
    std::wstring reason;
  } cases[] = {
      {"bin/refusing", L"the password prompt was dismissed"},
      {"bin/unauthorized", L"administrator rights were not granted"},
      {"bin/none", L"the elevation launcher " + utf8ToWide(root.path("bin/none")) + L" is not installed"},
  };
  RUN_REFUSED([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.launcher);
      ::setenv("CORVALYNTH_ELEVATION_LAUNCHER", root.path(c.launcher).c_str(), 1);
      CommandClient client;
      manage(client);
      const std::pair<boost::shared_ptr<CommandTask>, std::string> tasks[] = {
          {CommandTask::createFolder(client, path("locked/made/")), path("locked/made")},
          {CommandTask::unzipArchive(client, path("package.zip"), L"Echo.vst3", path("locked/.Echo.vst3.installing")),
           path("locked")},
      };
      for (const auto& [task, folder] : tasks) {
        task->runUntilDone();
        EXPECT_EQ(task->state(), TaskState::failed);
        EXPECT_EQ(task->error().value(L"Message"),
                  L"Administrator rights are needed to write to " + utf8ToWide(folder) + L": " + c.reason + L".");
      }
    }
  });
  EXPECT_FALSE(exists(path("locked/made")));
  EXPECT_FALSE(exists(path("locked/.Echo.vst3.installing")));
}

TEST_F(PrivilegedCommands, AClientThatDiesFailsItsRequestAndIsReplaced) {
  RUN_REFUSED([&] {
    CommandClient client;
    manage(client);
    const int clientPid = startClient(client);
    ASSERT_GT(clientPid, 0);

    ::kill(clientPid, SIGSTOP);
    const auto waiting = CommandTask::createFolder(client, path("locked/lost"));
    waiting->execute();
    EXPECT_EQ(waiting->state(), TaskState::running);
    ::kill(clientPid, SIGKILL);
    EXPECT_TRUE(test::pumpMainLoopUntil([&] {
      waiting->execute();
      return waiting->state() != TaskState::running;
    }));
    EXPECT_EQ(waiting->state(), TaskState::failed);
    EXPECT_EQ(waiting->error().value(L"Message"), kCouldNotExecute);

    runToEnd(*CommandTask::createFolder(client, path("locked/again")));
    EXPECT_EQ(test::countOf(readLogFile(), kLaunched), 2u);
  });
  EXPECT_TRUE(exists(path("locked/again")));
}

// A client that ends by itself (after its idle time) closes its channel:
// that alone is reason enough to start a new client for the next request.
// (The launcher runs the client in its own place, the one process that the
// client serves, so no launcher's process outlives it.)
TEST_F(PrivilegedCommands, AClosedChannelStartsANewClient) {
  RUN_REFUSED([&] {
    CommandClient client;
    manage(client);
    const int clientPid = startClient(client);
    ASSERT_GT(clientPid, 0);
    const std::wstring base = test::loggedText(readLogFile(), L"Creating pipe: ");
    ::kill(clientPid, SIGTERM);
    // Once the reply pipe has seen the end, its FIFO is gone.
    ASSERT_TRUE(test::pumpMainLoopUntil([&] { return !exists(NamedPipe::fifoPath(base + L"_2")); }));

    runToEnd(*CommandTask::createFolder(client, path("locked/second")));
    EXPECT_EQ(test::countOf(readLogFile(), kLaunched), 2u);
  });
  EXPECT_TRUE(exists(path("locked/second")));
}

TEST_F(PrivilegedCommands, TheReplyToAnAbandonedRequestIsDropped) {
  RUN_REFUSED([&] {
    CommandClient client;
    manage(client);
    const int clientPid = startClient(client);
    ASSERT_GT(clientPid, 0);

    ::kill(clientPid, SIGSTOP);  // the request waits in the channel
    auto abandoned = CommandTask::createFolder(client, path("locked/abandoned"));
    abandoned->execute();
    EXPECT_EQ(abandoned->state(), TaskState::running);
    abandoned->cancel();
    abandoned.reset();
    ::kill(clientPid, SIGCONT);

    runToEnd(*CommandTask::createFolder(client, path("locked/next")));
  });
  EXPECT_TRUE(exists(path("locked/next")));
  EXPECT_NE(readLogFile().find(L":WARN] Dropping the reply to an abandoned request: [2, success, ]\n"),
            std::wstring::npos);
}

// The copy keeps the machine's lock for this account's work until it is told
// that the work is done ("release"): when this process's last holder lets go
// of its own lock, and after a command that ran while nothing held it. A copy
// that does not run is told nothing, and none is started for it; the replies
// to the releases are awaited by nobody and upset no other request.
TEST_F(PrivilegedCommands, TheCopyIsToldWhenThisProcesssWorkIsDone) {
  boost::filesystem::create_directories(paths().dataFolder);
  const std::wstring kReleased = L", release]\n";
  RUN_REFUSED([&] {
    CommandClient client;
    manage(client);
    struct ReleaseAction {
      explicit ReleaseAction(CommandClient& client) {
        DataFolderLock::setReleaseAction([&client] { client.releaseMachineLock(); });
      }
      ~ReleaseAction() { DataFolderLock::setReleaseAction({}); }
    } releaseAction(client);

    { DataFolderLock lock; }
    EXPECT_EQ(test::countOf(readLogFile(), kLaunched), 0u);
    {
      DataFolderLock lock;
      startClient(client);
      runToEnd(*CommandTask::createFolder(client, path("locked/second")));
      EXPECT_EQ(test::countOf(readLogFile(), kReleased), 0u);
    }
    EXPECT_TRUE(test::pumpMainLoopUntil([&] { return test::countOf(readLogFile(), kReleased) == 1; }));
    runToEnd(*CommandTask::createFolder(client, path("locked/third")));
    EXPECT_TRUE(test::pumpMainLoopUntil([&] { return test::countOf(readLogFile(), kReleased) == 2; }));
    runToEnd(*CommandTask::createFolder(client, path("locked/fourth")));
  });
  EXPECT_TRUE(exists(path("locked/fourth")));
  EXPECT_EQ(test::countOf(readLogFile(), kLaunched), 1u);
  EXPECT_EQ(readLogFile().find(L"Dropping the reply"), std::wstring::npos);
}

TEST_F(PrivilegedCommands, TasksOnTwoThreadsGetTheirOwnReplies) {
  RUN_REFUSED([&] {
    CommandClient client;
    manage(client);
    auto work = [&](const std::string& prefix) {
      for (int i = 0; i < 4; ++i) {
        runToEnd(*CommandTask::createFolder(client, path("locked/" + prefix + std::to_string(i))));
      }
    };
    std::thread first(work, "a");
    std::thread second(work, "b");
    first.join();
    second.join();
  });
  for (const char* name : {"locked/a3", "locked/b3"}) EXPECT_TRUE(exists(path(name)));
  EXPECT_EQ(test::countOf(readLogFile(), kLaunched), 1u);
}

TEST_F(PrivilegedCommands, RelativePathsAreMadeAbsoluteForBothProcesses) {
  const auto task = [&] {
    CommandClient client;
    manage(client);
    return CommandTask::createFolder(client, "relative/folder")->command();
  }();
  char* current = ::getcwd(nullptr, 0);
  EXPECT_EQ(task, (Command{"create", std::string(current) + "/relative/folder"}));
  std::free(current);
}

// A stand-in client that answers every request with a scripted reply, to
// show how the installer's side takes replies that are wrong.
class ScriptedReplies : public PrivilegedCommands {
 protected:
  void SetUp() override {
    PrivilegedCommands::SetUp();
    test::writeFile(root.path("bin/scripted"), R"(#!/usr/bin/env python3
import os, struct, sys
base = sys.argv[sys.argv.index('--commandClient') + 2]
fifo = os.environ['CORVALYNTH_ROOT'] + '/tmp/com.corvalynth.' + base
requests = open(fifo + '_1', 'rb', buffering=0)
replies = open(fifo + '_2', 'wb', buffering=0)
def read(count):
    data = b''
    while len(data) < count:
        piece = requests.read(count - len(data))
        if not piece:
            sys.exit(0)
        data += piece
    return data
while True:
    number = read(struct.unpack('<I', read(4))[0]).split(b'\0')[0]
    reply = os.environb[b'SCRIPTED_REPLY'].replace(b'{n+1}', str(int(number) + 1).encode())
    reply = reply.replace(b'{n}', number).replace(b'|', b'\0')
    replies.write(struct.pack('<I', len(reply)) + reply)
)");
    ::chmod(root.path("bin/scripted").c_str(), 0755);
    ::setenv("CORVALYNTH_ELEVATION_LAUNCHER", root.path("bin/scripted").c_str(), 1);
  }

  // Sends one request and waits for it to finish.
  std::pair<bool, std::wstring> exchange(const std::string& reply) {
    test::ScopedEnvironment script("SCRIPTED_REPLY", reply);
    CommandClient client;
    manage(client);
    const std::uint32_t number = client.send({"delete", "/a/b/c"});
    EXPECT_EQ(number, 1u);
    std::optional<CommandClient::Reply> answer;
    EXPECT_TRUE(test::pumpMainLoopUntil([&] { return (answer = client.receive(number)).has_value(); }));
    if (!answer) return {true, L"no reply"};
    return {answer->success, answer->message};
  }
};

TEST_F(ScriptedReplies, WrongRepliesFailTheRequest) {
  const std::vector<std::pair<std::string, std::wstring>> cases = {
      {"{n}|success|", L""},
      {"{n}|error|It broke", L"It broke"},
      {"{n}|success", L"Received broken response: [1, success]"},
      {"{n}|success||", L"Received broken response: [1, success, , ]"},
      {"{n+1}|success|", L"Command queue out of sync: [2, success, ]"},
  };
  for (const auto& [reply, message] : cases) {
    const auto [success, received] = exchange(reply);
    EXPECT_EQ(success, message.empty()) << reply;
    EXPECT_EQ(received, message) << reply;
  }
}

TEST_F(ScriptedReplies, AReplyNumberThatIsNoNumberFailsTheTask) {
  test::ScopedEnvironment script("SCRIPTED_REPLY", "seven|success|");
  RUN_REFUSED([&] {
    CommandClient client;
    manage(client);
    const auto task = CommandTask::createFolder(client, path("locked/x"));
    task->runUntilDone();
    EXPECT_EQ(task->state(), TaskState::failed);
    EXPECT_EQ(task->error().value(L"Error"), L"Invalid sequence number: 'seven'");
  });
}

}  // namespace
}  // namespace corvalynth
