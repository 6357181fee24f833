#pragma once

#include <cstdint>

#include "gfx/Point.h"

namespace corvalynth::platform {

// Counts clicks the way the desktop's settings say: a press of the same
// button within the double-click time and distance of the previous press
// counts one more; any other press starts again at 1.
class ClickCounter {
 public:
  void setLimits(std::int32_t timeMs, std::int32_t distance) {
    timeMs_ = timeMs;
    distance_ = distance;
  }

  // The click count of a press at `point` (points) at `timeMs`.
  std::int32_t press(std::int32_t button, std::int64_t timeMs, gfx::Point point);
  void reset() { count_ = 0; }

 private:
  std::int32_t timeMs_ = 400;
  std::int32_t distance_ = 5;
  std::int32_t count_ = 0;
  std::int32_t button_ = -1;
  std::int64_t lastTimeMs_ = 0;
  gfx::Point lastPoint_;
};

}  // namespace corvalynth::platform
