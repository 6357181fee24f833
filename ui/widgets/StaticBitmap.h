#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "gfx/Image.h"
#include "gfx/Rect.h"
#include "gfx/SamplingOptions.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

// One raster image inside a component: at its natural size, stretched,
// fitted with its aspect ratio kept, or as a nine-patch. The owner supplies
// the image; the widget lays it out and draws it.
class StaticBitmap : public UIComponent {
 public:
  enum ScaleMode : std::int32_t { Natural = 0, Stretch = 1, Fit = 2, NinePatch = 3 };

  void draw(gfx::Canvas& canvas) override;
  void layoutChildren() override;
  void propertiesChanged(ChangeSet& changed) override;

  // Properties: write, markChanged(&member), repaint().
  boost::shared_ptr<gfx::Image> image;
  // Any value but the four modes draws like Natural without taking the image's size.
  std::int32_t scaleMode = Natural;
  // The stretchable centre of a nine-patch, in image pixels.
  gfx::IRect centre;
  gfx::SamplingOptions sampling{gfx::FilterMode::kLinear};
};

}  // namespace corvalynth::ui
