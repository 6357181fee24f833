/*
 * Keeps one heartbeat per process behind createHeartBeat, destroyHeartBeat and heartBeat. Its
 * repeating timer calls tick, which stops the timer when no handler listens and otherwise emits
 * beat once enough time has passed.
 */
#include "foundation/loop/HeartBeat.h"

#include <memory>
#include <utility>

namespace corvalynth {

namespace {

constexpr std::int32_t kTickMs = 500;
constexpr std::int64_t kMinimumSpacingMs = 300;

std::unique_ptr<HeartBeat>& instance() {
  static std::unique_ptr<HeartBeat> heart;
  return heart;
}

}  // namespace

// lastBeatMs_ starts at construction time, so the first beat comes on the first tick, at 500 ms.
HeartBeat::HeartBeat(Clock clock) : clock_(std::move(clock)), lastBeatMs_(clock_()) {
  timer.start(kTickMs, true);
  timer.fired.then(tokens_.getToken(), this, &HeartBeat::tick);
  beat.onConnect = [this] {
    if (!timer.isScheduled()) timer.start(kTickMs, true);
  };
}

void HeartBeat::tick() {
  if (beat.liveHandlerCount() == 0) {
    timer.stop();  // nothing to wake up for until someone listens
    return;
  }
  if (clock_() > lastBeatMs_ + kMinimumSpacingMs) {
    lastBeatMs_ = clock_();
    beat.emit();
  }
}

void createHeartBeat(HeartBeat::Clock clock) {
  instance() = std::make_unique<HeartBeat>(std::move(clock));
}

void destroyHeartBeat() {
  instance().reset();
}

HeartBeat* heartBeat() {
  return instance().get();
}

}  // namespace corvalynth
