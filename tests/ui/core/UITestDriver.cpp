/*
 * UITestDriver wraps a UI for tests: it sets the backing scale and root size, then collects every
 * region published by repaintNeeded into pending_. The constructor runs one update before creating
 * a raster surface of the UI's surface size. paint renders only the pending region, keeps a copy
 * as lastPainted_ and clears it, so updateAndPaint updates first so that the regions it publishes
 * are painted in the same call.
 */
#include "tests/ui/core/UITestDriver.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "gfx/Canvas.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui::test {

UITestDriver::UITestDriver(float width, float height, float backingScale)
    : ui_(new UI), owner_(boost::make_shared<int>(0)) {
  ui_->setBackingScale(backingScale);
  ui_->getRoot()->setFixedSize(width, height);
  // Regions from several updates are unioned, so a paint after more than one update covers all of
  // them.
  ui_->repaintNeeded.connect(owner_, [this](const gfx::Region& region) {
    pending_.op(region, gfx::Region::Op::kUnion);
  });
  // The update comes before the surface is made so that getSurfaceSize reflects the scale and root
  // size just set.
  ui_->update();
  surface_ = gfx::Surface::MakeRaster(ui_->getSurfaceSize());
  if (!surface_) throw std::runtime_error("no test surface");
}

void UITestDriver::update() {
  ui_->update();
}

void UITestDriver::updateAndPaint() {
  update();
  paint();
}

// Rendering into the surface's canvas covers only the union collected since the last paint, and
// emptying it afterwards keeps the next paint from redrawing the same area.
void UITestDriver::paint() {
  lastPainted_ = pending_;
  ui_->render(surface_->getCanvas(), pending_);
  pending_.setEmpty();
}

}  // namespace corvalynth::ui::test
