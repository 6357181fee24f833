/*
 * Works out each press's click count by comparing it with the remembered previous press.
 */
#include "desktop/window/ClickCounter.h"

#include <cmath>

namespace corvalynth::platform {

std::int32_t ClickCounter::press(std::int32_t button, std::int64_t timeMs, gfx::Point point) {
  // A count_ of 0, as after reset, forces a restart at 1; the time and distance limits both
  // include their edge values.
  const bool continues = count_ > 0 && button == button_ && timeMs - lastTimeMs_ <= timeMs_ &&
                         std::fabs(point.x - lastPoint_.x) <= static_cast<float>(distance_) &&
                         std::fabs(point.y - lastPoint_.y) <= static_cast<float>(distance_);
  count_ = continues ? count_ + 1 : 1;
  button_ = button;
  lastTimeMs_ = timeMs;
  lastPoint_ = point;
  return count_;
}

}  // namespace corvalynth::platform
