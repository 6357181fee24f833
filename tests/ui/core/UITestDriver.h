#pragma once

#include <boost/shared_ptr.hpp>

#include "gfx/Region.h"
#include "gfx/Surface.h"
#include "ui/core/UI.h"

namespace corvalynth::ui::test {

// Runs a UI headless: update passes collect the region the UI asks to have
// repainted, and paint() renders that region into a raster surface of the
// UI's surface size.
class UITestDriver {
 public:
  // A UI whose root is width x height units, at the given backing scale.
  UITestDriver(float width, float height, float backingScale = 1);

  UI& ui() { return *ui_; }
  const boost::shared_ptr<UI>& sharedUI() const { return ui_; }
  UIComponent& root() { return *ui_->getRoot(); }

  // One update pass; the region it published is added to pending().
  void update();
  // An update pass, then the pending region painted.
  void updateAndPaint();
  // Paints the pending region (device pixels) and clears it.
  void paint();

  const gfx::Region& pending() const { return pending_; }
  const gfx::Region& lastPainted() const { return lastPainted_; }
  // The unpremultiplied colour of a device pixel.
  gfx::Color pixel(int x, int y) { return surface_->getColor(x, y); }
  gfx::Surface& surface() { return *surface_; }

 private:
  boost::shared_ptr<UI> ui_;
  boost::shared_ptr<gfx::Surface> surface_;
  gfx::Region pending_;
  gfx::Region lastPainted_;
  EventOwner owner_;
};

}  // namespace corvalynth::ui::test
