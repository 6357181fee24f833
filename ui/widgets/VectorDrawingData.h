#pragma once

// The picture of ".vec" icon data and its readers. Kept apart from the
// component so that the readers need nothing but the drawing layer.

#include <optional>
#include <string_view>
#include <vector>

#include "gfx/Paint.h"
#include "gfx/Path.h"

namespace corvalynth::ui {

// One shape of a vector picture: an outline in picture coordinates (y
// downwards) with an optional fill and an optional stroke.
struct VectorShape {
  gfx::Path path;
  std::optional<gfx::Paint> fill;
  std::optional<gfx::Paint> stroke;
};

// What reading ".vec" data gives: the shapes in data order and the
// picture's intrinsic size.
struct VectorDrawingData {
  std::vector<VectorShape> shapes;
  float width = 0;
  float height = 0;
};

// Empty data: nothing; "<" first: the SVG subset; else the binary form.
VectorDrawingData parseVectorIcon(std::string_view data);
// The binary icon format. Reading never passes the end of the data: a
// header shorter than 17 bytes gives an empty picture, a command cut short
// ends reading with the shapes read so far.
VectorDrawingData parseBinaryIcon(std::string_view data);
// The SVG subset; throws std::out_of_range for an svg element without a
// usable viewBox and for a group transform it cannot read.
VectorDrawingData parseSvgIcon(std::string_view document);

}  // namespace corvalynth::ui
