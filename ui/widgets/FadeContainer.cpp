/*
 * Each frame maps the time since startTime onto the opacity between fromOpacity and targetOpacity
 * and turns it into the layer's paint, asking for further frames until totalTime has passed. At
 * the end a fade to 0 sets the container and its children's hit testing aside, and
 * fadeOutAndRemove detaches the container.
 */
#include "ui/widgets/FadeContainer.h"

#include <algorithm>

#include "sdk/src/common/util/TextUtils.h"
#include "ui/core/UI.h"

namespace corvalynth::ui {

FadeContainer::FadeContainer() : startTime(currentTimeMs()) {
  // The first frame paints the container transparent (fromOpacity 0) and starts fading it in
  // towards targetOpacity 1 over the default totalTime.
  animationFrame();
}

FadeContainer::~FadeContainer() = default;

float FadeContainer::progress() const {
  const float ratio = duration > 0 ? delay / duration : -1.0f;
  const float elapsed =
      totalTime > 0 ? std::min(1.0f, static_cast<float>(currentTimeMs() - startTime) * 0.001f / totalTime) : 1.0f;
  // The delay holds t at 0: with duration 0.2 and delay 0.1, ratio is 0.5 and totalTime 0.3, so t
  // stays 0 until elapsed reaches 1/3 and then climbs to 1.
  const float t = ratio >= 0 ? std::max(0.0f, elapsed * (1 + ratio) - ratio) : elapsed;
  return std::clamp(t, 0.0f, 1.0f);
}

float FadeContainer::getOpacity() const {
  return fromOpacity + (targetOpacity - fromOpacity) * progress();
}

void FadeContainer::fadeTo(float target, bool immediate) {
  if (target != targetOpacity) {
    // Starting from the current opacity lets a new fade carry on from where an interrupted one
    // stood, with no jump.
    fromOpacity = getOpacity();
    targetOpacity = target;
    totalTime = duration + delay;
    startTime = currentTimeMs();
    requestAnimationFrame();
  }
  if (immediate) finishFade();
}

void FadeContainer::fadeOutAndRemove() {
  removeWhenDone = true;
  fadeTo(0, false);
}

void FadeContainer::finishFade() {
  // Moving the start more than totalTime into the past makes progress 1, so the frame applies the
  // end state and requests no further frame.
  startTime = currentTimeMs() - static_cast<std::int64_t>(totalTime * 1000 + 1);
  animationFrame();
}

void FadeContainer::animationFrame() {
  const float opacity = getOpacity();
  if (opacity >= 1) {
    clearLayerPaint();
  } else {
    // The alpha moves in steps of 1/255 and reaches 1 only by dropping the layer.
    const auto a = static_cast<int>(opacity * 255);
    gfx::Paint paint;
    paint.setAlphaf(static_cast<float>(a) * (1.0f / 255));
    setLayerPaint(paint);
  }
  if (totalTime > 0 && static_cast<float>(currentTimeMs() - startTime) * 0.001f < totalTime) {
    // A running fade, even one towards 0, restores the kept hit-testing flags.
    setFadedOut(false);
    requestAnimationFrame();
    return;
  }
  setFadedOut(opacity <= 0);
  if (removeWhenDone) removeFromParent();
}

void FadeContainer::setFadedOut(bool out) {
  if (out == fadedOut) return;
  fadedOut = out;
  if (out) {
    keptMouseEnabled = isMouseEnabled();
    keptChildrenMouseEnabled = isChildrenMouseEnabled();
    setMouseEnabled(false);
    setChildrenMouseEnabled(false);
  } else {
    setMouseEnabled(keptMouseEnabled);
    setChildrenMouseEnabled(keptChildrenMouseEnabled);
  }
  // Hit testing just changed, so hover is worked out again.
  if (auto current = getUI()) current->markHoverDirty();
}

void FadeContainer::setOwnMouseEnabled(bool on) {
  if (fadedOut) {
    keptMouseEnabled = on;
  } else {
    setMouseEnabled(on);
  }
}

void FadeContainer::setOwnChildrenMouseEnabled(bool on) {
  if (fadedOut) {
    keptChildrenMouseEnabled = on;
  } else {
    setChildrenMouseEnabled(on);
  }
}

}  // namespace corvalynth::ui
