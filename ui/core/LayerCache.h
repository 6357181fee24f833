#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>

#include "gfx/Matrix.h"
#include "gfx/Rect.h"

namespace corvalynth::gfx {
class Canvas;
class ColorFilter;
class Image;
class Paint;
}  // namespace corvalynth::gfx

namespace corvalynth::ui {

// The image a component with a layer paint draws its layer through: the
// content of the layer (the component and its subtree) drawn at device
// resolution into pixels of its own and passed through the paint's colour
// filter and alpha, kept until the content changes or the device transform's
// scale or pixel fraction, the layer's bounds, the filter's matrix or the
// alpha do. The paint's blend mode applies each time the image is drawn, as
// it does when a layer is composited. Main thread only.
class LayerCache {
 public:
  enum class Result {
    kFromImage,  // drawn through the kept image
    kDrawnAnew,  // a new image was drawn, then drawn through
    kNotDrawn,   // no image could be made: the caller draws the layer itself
  };

  void markDirty() { dirty = true; }
  bool hasImage() const { return image != nullptr; }
  // Frees the image; the next paint draws it anew.
  void release();
  // Whether the image is in its UI's list of image holders.
  bool isListed() const { return listed; }
  void setListed() { listed = true; }
  // The frame (UI::render's count) the image was drawn in, and whether the
  // images cached below the component, which it holds, have been freed
  // since (they are drawn again when the layer is).
  std::uint64_t drawnInFrame() const { return frame; }
  bool areImagesBelowFreed() const { return imagesBelowFreed; }
  void setImagesBelowFreed() { imagesBelowFreed = true; }

  // Paints the layer of `bounds` (coordinates of the canvas's current
  // matrix) with `layerPaint`, drawing a new image first when the kept one
  // is stale: `drawContent` then draws the content on a canvas whose matrix
  // is the current one moved by whole device pixels.
  // `frameNumber` counts the canvas's frames.
  Result paint(gfx::Canvas& canvas, const gfx::Rect& bounds, const gfx::Paint& layerPaint, std::uint64_t frameNumber,
               const std::function<void(gfx::Canvas&)>& drawContent);

 private:
  bool dirty = true;
  bool listed = false;
  std::uint64_t frame = 0;
  bool imagesBelowFreed = false;
  // What the image was drawn with: the device transform less its whole
  // pixels of translation, the bounds, the kind of clip, the alpha and the
  // filter.
  gfx::Matrix transform;
  gfx::Rect bounds;
  bool inAntiAliasedClip = false;
  unsigned alpha = 0;
  boost::shared_ptr<const gfx::ColorFilter> filter;
  boost::shared_ptr<gfx::Image> image;
};

}  // namespace corvalynth::ui
