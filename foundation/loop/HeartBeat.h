#pragma once

#include <cstdint>
#include <functional>

#include "foundation/loop/Timer.h"
#include "sdk/src/common/util/EventSlot.h"
#include "sdk/src/common/util/TextUtils.h"
#include "sdk/src/common/util/WatchedEventSlot.h"

namespace corvalynth {

// A process-wide pulse of the main thread: a 500 ms repeating timer whose
// ticks emit `beat` at most once per 300 ms.
class HeartBeat {
 public:
  using Clock = std::function<std::int64_t()>;

  // `clock` gives the wall-clock time in milliseconds.
  explicit HeartBeat(Clock clock = &currentTimeMs);
  HeartBeat(const HeartBeat&) = delete;
  HeartBeat& operator=(const HeartBeat&) = delete;

  // The timer runs while someone listens: a tick that finds no handler
  // stops it, and connecting one starts it again.
  WatchedEventSlot<> beat;
  Timer timer;

  std::int64_t lastBeatMs() const { return lastBeatMs_; }

 private:
  void tick();

  EventTokenProvider tokens_;
  Clock clock_;
  std::int64_t lastBeatMs_;
};

// Creates the process-wide heartbeat on the calling (main) thread, replacing
// one that exists.
void createHeartBeat(HeartBeat::Clock clock = &currentTimeMs);
void destroyHeartBeat();
// The process-wide heartbeat, or null.
HeartBeat* heartBeat();

}  // namespace corvalynth
