// Command lines forwarded by a second instance over the instance channel.
#include "foundation/process/StartupInfo.h"
#include "foundation/tasks/Task.h"
#include "platform/UIWindow.h"
#include "privileged/NamedPipe.h"
#include "screens/installer/ForwardedArguments.h"
#include "screens/installer/InstallerController.h"
#include "server/ServerApi.h"
#include "server/Session.h"

namespace corvalynth::ui {

namespace {
constexpr std::int32_t kPollSpacingMs = 200;
}  // namespace

void InstallerController::onInstanceChannelActivity() {
  // A closed channel is re-created by the next timed poll, so a channel that
  // keeps failing is tried again at most every 200 ms (and its failure logged
  // once).
  if (context.instancePipe->state() == NamedPipeState::closed) {
    pollTimer.start(kPollSpacingMs, false);
    return;
  }
  pollMessages();
  pollAgainIfNeeded();
}

void InstallerController::onPollTimer() {
  pollMessages();
  pollAgainIfNeeded();
}

void InstallerController::pollAgainIfNeeded() {
  if (context.instancePipe->state() == NamedPipeState::closed || context.instancePipe->hasMessage()) {
    pollTimer.start(kPollSpacingMs, false);
  }
}

void InstallerController::pollMessages() {
  // The read end outlives each second instance's write end, so one started
  // right after another finds it open; it is only made again after a failure.
  if (context.instancePipe->state() == NamedPipeState::closed) context.instancePipe->listenAt(instanceChannelPath());

  std::string message;
  if (context.instancePipe->read(message)) {
    for (std::wstring& argument : decodeForwardedArguments(message)) messages.push_back(std::move(argument));
  }
  if (messages.empty()) return;

  std::deque<std::wstring> batch;
  batch.swap(messages);
  if (mode == modes::idle) {
    for (const std::wstring& argument : batch) {
      if (std::optional<std::wstring> installId = installIdOf(argument)) {
        auto claim = context.serverApi->claimInstall(context.session->id(), *installId);
        claim->finished.connect(token(), [this](Task& task) {
          if (task.state() != TaskState::done) return;
          context.session->update(static_cast<ClaimInstallFuture&>(task).session);
          checkInstallation();
        });
      } else if (argument == L"--update") {
        showUpdateScreen();
      }
    }
  }
  if (window) window->activate();
}

}  // namespace corvalynth::ui
