#pragma once

#include <cstdint>

#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

// A component painted, with its children, at an opacity that moves linearly
// in time towards a target. Below full opacity it paints through a layer
// whose paint carries the alpha; at full opacity the layer paint goes.
// A new container starts transparent and fades in over `duration`.
//
// A fade that ends at opacity 0 leaves the container in place but out of
// hit testing (it and its children take no pointer events) until the next
// fade towards a visible opacity.
class FadeContainer : public UIComponent {
 public:
  FadeContainer();
  ~FadeContainer() override;

  // Fades from the current opacity to `target` over delay + duration;
  // immediate completes the fade at once.
  void fadeTo(float target, bool immediate);
  // Fades out and takes the container out of its parent at the end.
  void fadeOutAndRemove();
  // Jumps to the end of the running fade.
  void finishFade();

  void animationFrame() override;

  float getOpacity() const;
  float getTargetOpacity() const { return targetOpacity; }

  float duration = 0.05f;  // seconds
  float delay = 0;         // seconds

 protected:
  // The hit-testing flags as the owner wants them; while faded out they are
  // kept aside and applied when the container fades in again.
  void setOwnMouseEnabled(bool on);
  void setOwnChildrenMouseEnabled(bool on);

 private:
  // The fade's progress, 0 to 1.
  float progress() const;
  void setFadedOut(bool out);

  float fromOpacity = 0;
  float targetOpacity = 1;
  float totalTime = 0.05f;
  std::int64_t startTime;
  bool removeWhenDone = false;
  bool fadedOut = false;
  bool keptMouseEnabled = true;
  bool keptChildrenMouseEnabled = true;
};

}  // namespace corvalynth::ui
