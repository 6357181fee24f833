// A program of an ordinary account that starts the privileged copy through
// the elevation launcher and talks to it over its command channel directly,
// as any other process of that account could once the copy was approved:
// the real-folder tests use it as the attacker.
//
//   corvalynth_channel_probe <bundle> [--hold] [--folder <f> | --sourceFolder <f>]... -- <command>...
//
// Each command is one argument, its words separated by tabs ("copy\t/a\t/b").
// For each it prints one line, "success" or "error", a tab and the copy's
// message; then it asks the copy to end. Exit code 0 when every command got a
// reply, 1 when the channel failed (a line "channel<tab><why>" says why).
// It waits for each reply as long as the copy runs: the test that runs it
// bounds that wait by the case's limit.
// With "--hold" it prints "held" instead and keeps the copy running, asking
// nothing more, until a signal ends the probe (and so the copy).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/process/Process.h"
#include "privileged/CommandClientProcess.h"
#include "privileged/CommandPipePair.h"
#include "privileged/CommandProtocol.h"
#include "sdk/src/common/util/TextUtils.h"

namespace {

using namespace corvalynth;

// How long a copy that ended without ever opening the channel (one that
// refused to serve) may still turn out to have opened it: only the end of a
// channel that never was waits for it.
constexpr auto kUnopenedChannelGrace = std::chrono::seconds(1);

std::vector<std::wstring> wordsOf(const std::string& command) {
  std::vector<std::wstring> words;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = command.find('\t', start);
    words.push_back(utf8ToWide(command.substr(start, tab - start)));
    if (tab == std::string::npos) return words;
    start = tab + 1;
  }
}

int channelFailure(const std::string& why) {
  std::printf("channel\t%s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <bundle> [--folder f | --sourceFolder f]... -- <command>...\n", argv[0]);
    return 2;
  }
  CommandPipePair pipes;
  pipes.connect(L"");
  if (pipes.isClosed()) return channelFailure("no channel: " + wideToUtf8(pipes.errorText()));

  std::vector<std::wstring> arguments{L"--commandClient", std::to_wstring(::getpid()), pipes.baseName(), L"--logInfo"};
  bool hold = false;
  int i = 2;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--hold") == 0) {
      hold = true;
    } else {
      arguments.push_back(utf8ToWide(argv[i]));
    }
  }
  const auto copy = Process::launch(argv[1], arguments, ProcessLaunchElevated);
  if (copy->status() == 0) return channelFailure("not started: " + wideToUtf8(copy->errorText()));

  std::uint32_t number = 0;
  std::optional<std::chrono::steady_clock::time_point> endSeen;
  for (++i; i < argc; ++i) {
    number = nextSequenceNumber(number);
    std::vector<std::wstring> fields{std::to_wstring(number)};
    for (std::wstring& word : wordsOf(argv[i])) fields.push_back(std::move(word));
    pipes.write(joinFields(fields));
    while (true) {
      // Looked at before reading: a reply that came before the end is read.
      // Once the copy ended, its replies are read up to the end of their pipe.
      const bool ended = copy->status() == 2;
      const bool closed = ended ? pipes.readPipe().state() == NamedPipeState::closed : pipes.isClosed();
      std::wstring message;
      if (pipes.read(message)) {
        const std::vector<std::wstring> reply = splitFields(message);
        if (reply.size() == 3 && reply[0] == std::to_wstring(number)) {
          std::printf("%s\t%s\n", wideToUtf8(reply[1]).c_str(), wideToUtf8(reply[2]).c_str());
          std::fflush(stdout);
          break;
        }
        continue;
      }
      if (closed) return channelFailure("closed: " + wideToUtf8(pipes.errorText()));
      // A copy that ended after opening the channel closed its end: what it
      // wrote comes through before the channel reads as closed, however
      // slowly. One that refused to serve never opened it.
      const auto now = std::chrono::steady_clock::now();
      if (ended && !endSeen) endSeen = now;
      if (endSeen && pipes.readPipe().state() == NamedPipeState::opening && now - *endSeen > kUnopenedChannelGrace) {
        return channelFailure("the copy ended");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (hold) {
    std::printf("held\n");
    std::fflush(stdout);
    while (true) ::pause();
  }
  pipes.write(joinFields({std::to_wstring(nextSequenceNumber(number)), L"term"}));
  pipes.flush(std::chrono::seconds(2));
  return 0;
}
