#pragma once

// The pieces of the SVG-subset icon reader (parseSvgIcon).

#include <optional>
#include <string_view>
#include <vector>

#include "gfx/Paint.h"
#include "gfx/Path.h"
#include "ui/widgets/VectorDrawingData.h"

namespace corvalynth::ui {

// Views into the document: the value without its quotes, not unescaped.
struct XmlAttribute {
  std::string_view name;
  std::string_view value;
};

// An open element: its text from "<" to ">", tag name and attributes.
struct XmlElement {
  std::string_view text;
  std::string_view tag;
  std::vector<XmlAttribute> attributes;

  // The first attribute of that name; empty when there is none.
  std::string_view attribute(std::string_view name) const;
  bool hasAttribute(std::string_view name) const;
};

// "#rgb", "#rrggbb" (lower-case hex digits), "rgb(r, g, b)" and "white" give
// a paint of that opaque colour; anything else none.
std::optional<gfx::Paint> parseSvgColor(std::string_view value);
// Passes the transform, fill and stroke of every open group on to the shape,
// innermost first. Throws std::out_of_range for a transform it cannot read.
void applyGroupAttributes(const std::vector<XmlElement>& openElements, VectorShape& shape);
// "x y x y ...": a move, then lines; reading stops at anything that is no number.
gfx::Path parsePointList(std::string_view value);
// The outline of path data ("M", "L", "H", "V", "C", "S", "Q", "T", "Z",
// absolute and relative); any other character empties the path.
gfx::Path parsePathData(std::string_view data);
// Skips blanks and commas, reads "-digits.digits" (converted like atofView),
// then skips blanks and commas again; 0 without moving when there is no number.
float readNumber(std::string_view text, int& index);
// The standard atof of a text that is not terminated, as the "C" locale
// reads numbers whatever the process's locale: the leading number, anything
// after it ignored.
float atofView(std::string_view text);

}  // namespace corvalynth::ui
