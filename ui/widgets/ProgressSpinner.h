#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

// The busy indicator: eleven dots on a ring tumbling in three dimensions,
// repainted on every frame while it is in a window. Its picture depends on
// the monotonic clock alone, so all spinners turn in step. Never a mouse
// target; 50 x 50 unless resized; dots in the text colour (white by default).
class ProgressSpinner : public UIComponent {
 public:
  // Microseconds of a monotonic clock; tests put a fixed clock in.
  using Clock = std::function<std::int64_t()>;
  static Clock clock;
  static std::int64_t steadyClockMicros();

  ProgressSpinner();

  void draw(gfx::Canvas& canvas) override;
  void animationFrame() override;
  void propertiesChanged(ChangeSet& changed) override;

  // The dot centres and radius at a clock time, for a spinner of a size.
  struct Dot {
    gfx::Point centre;
    float radius;
  };
  static std::vector<Dot> dotsAt(std::int64_t micros, gfx::Size size);
};

}  // namespace corvalynth::ui
