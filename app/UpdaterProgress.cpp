/*
 * Fills the self-update window with a label above a clipped grey track that holds a fixed-width
 * green bar. Each animation frame places the bar by the time since construction and asks for the
 * next frame, so the bar moves for as long as frames come.
 */
#include "app/UpdaterProgress.h"

#include <boost/make_shared.hpp>

#include "sdk/src/common/util/TextUtils.h"
#include "ui/widgets/Label.h"

namespace corvalynth {

namespace {

constexpr float kBarWidth = 150;
constexpr std::int64_t kCrossingMs = 2000;

}  // namespace

UpdaterProgress::UpdaterProgress() : label(boost::make_shared<ui::Label>()), startTimeMs(currentTimeMs()) {
  label->setVerticalSizing(ui::SizingFill);
  label->setText(L"Unpacking data...");
  addChild(label);
  createBar();
  requestAnimationFrame();
}

void UpdaterProgress::createBar() {
  track = boost::make_shared<ui::UIComponent>();
  track->setHorizontalSizing(ui::SizingFill);
  track->anchorBottom(0);
  track->setFixedHeight(20);
  track->setBackgroundColor(0xFFE0E0E0);
  // Clipping hides whatever part of the bar lies outside the track as it slides in and out.
  track->setClipChildren(true);
  track->setCornerRadius(2);

  bar = boost::make_shared<ui::UIComponent>();
  bar->setVerticalSizing(ui::SizingFill);
  bar->setFixedWidth(kBarWidth);
  bar->setCornerRadius(2);
  bar->setBackgroundColor(0xFF4CBF4A);

  track->addChild(bar);
  addChild(track);
}

void UpdaterProgress::setText(const std::wstring& text) {
  label->setText(text);
}

float UpdaterProgress::barPosition(std::int64_t elapsedMs, float trackWidth, float barWidth) {
  std::int64_t phase = elapsedMs % kCrossingMs;
  if (phase < 0) phase += kCrossingMs;  // a clock set back
  const float fraction = static_cast<float>(phase) / static_cast<float>(kCrossingMs);
  // The bar runs from fully left of the track (-barWidth) to fully past it (trackWidth); with a
  // track of 300 and a bar of 150, phase 1000 gives 0.5 × 450 − 150 = 75.
  return fraction * (trackWidth + barWidth) - barWidth;
}

void UpdaterProgress::animationFrame() {
  UIComponent::animationFrame();
  bar->anchorLeft(barPosition(currentTimeMs() - startTimeMs, track->getSize().width, bar->getSize().width));
  requestAnimationFrame();
}

}  // namespace corvalynth
