#pragma once

#include <boost/shared_ptr.hpp>
#include <functional>

#include "gfx/Point.h"

namespace corvalynth::gfx {
class Canvas;
class Image;
}  // namespace corvalynth::gfx

namespace corvalynth::ui {

// The image a cached component paints through: its content drawn at device
// resolution with the sub-pixel part of its position, kept until the content,
// the scale or that fraction changes. Main thread only.
class PaintCache {
 public:
  bool isOn() const { return on; }
  void setOn(bool value) {
    if (!on) dirty = true;
    on = value;
  }
  void markDirty() { dirty = true; }
  bool hasImage() const { return image != nullptr; }
  // Whether the image is in its UI's list of image holders.
  bool isListed() const { return listed; }
  void setListed() { listed = true; }
  // Frees the image; the next paint draws it anew.
  void release();
  // Paints through the image, drawing it first when it is stale: `paintContent`
  // draws the content of `size` with the paint margin `margin` around it.
  // Answers whether a new image was drawn.
  bool paint(gfx::Canvas& canvas, float pixelScale, gfx::Size size, int margin,
             const std::function<void(gfx::Canvas&)>& paintContent);

 private:
  bool on = false;
  bool dirty = true;
  float scale = 0;
  gfx::Point fraction{-1, -1};
  boost::shared_ptr<gfx::Image> image;
  bool listed = false;
};

}  // namespace corvalynth::ui
