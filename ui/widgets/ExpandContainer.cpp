#include "ui/widgets/ExpandContainer.h"

#include <algorithm>
#include <cmath>

#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth::ui {

namespace {

float scaled(float fraction, float extent) {
  return std::floor(fraction * extent + 0.5f);
}

}  // namespace

// The start lies just beyond one default duration in the past: the first
// frame finds the opening over and shows the container fully open.
ExpandContainer::ExpandContainer() : startTime(currentTimeMs() - 201) {
  setClipChildren(true);
  requestAnimationFrame();
  watch(&mode).then(self(), [this] { applyExpansion(); });
}

ExpandContainer::~ExpandContainer() = default;

std::int64_t ExpandContainer::durationMs() const {
  return static_cast<std::int64_t>(duration * 1000);
}

void ExpandContainer::setExpanded(bool expand, bool immediate) {
  if (expand != expanded) {
    std::swap(fromFraction, toFraction);
    // The reversed animation starts as far in as the interrupted one had
    // still to run (nothing when it had finished).
    const std::int64_t now = currentTimeMs();
    const std::int64_t d = durationMs();
    const std::int64_t elapsed = std::min(now - startTime, d);
    startTime = now - d + elapsed;
    requestAnimationFrame();
    expanded = expand;
    (expand ? expandStarted : collapseStarted).emit(*this);
  }
  if (immediate) {
    startTime = currentTimeMs() - static_cast<std::int64_t>(duration * 1000 + 1);
    animationFrame();
  }
}

void ExpandContainer::animationFrame() {
  const float t = duration > 0
                      ? std::min(static_cast<float>(currentTimeMs() - startTime) * 0.001f / duration, 1.0f)
                      : 1.0f;
  const float eased = std::clamp(1 - std::pow(1 - t, 4.0f), 0.0f, 1.0f);
  fraction = fromFraction + (toFraction - fromFraction) * eased;
  applyExpansion();
}

void ExpandContainer::layoutChildren() {
  UIComponent::layoutChildren();
  applyExpansion();
}

void ExpandContainer::applyExpansion() {
  const float f = fraction;
  const gfx::Size need = getMinSize();
  setVisibility(f == 0 ? Hidden : Visible);
  const bool clip = f != 1;
  if (clip != clipChildren) {
    setClipChildren(clip);
    repaint();
  }
  switch (mode) {
    case ExpandWidth:
      if (fixedSize.height == savedFixedHeight) clearFixedHeight();
      setFixedWidth(scaled(f, need.width));
      savedFixedWidth = fixedSize.width;
      savedFixedHeight = -2;
      break;
    case ExpandBoth:
      setFixedSize(scaled(f, need.width), scaled(f, need.height));
      savedFixedWidth = fixedSize.width;
      savedFixedHeight = fixedSize.height;
      break;
    default:
      // Releases only a width this container fixed, not one its owner set since.
      if (fixedSize.width == savedFixedWidth) clearFixedWidth();
      setFixedHeight(scaled(f, need.height));
      savedFixedWidth = -2;
      savedFixedHeight = fixedSize.height;
      break;
  }
  if (duration > 0 && static_cast<float>(currentTimeMs() - startTime) * 0.001f < duration) {
    requestAnimationFrame();
    return;
  }
  (expanded ? expandFinished : collapseFinished).emit(*this);
}

}  // namespace corvalynth::ui
