#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/Paint.h"
#include "gfx/Path.h"
#include "gfx/Point.h"
#include "ui/core/UIComponent.h"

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

// A small vector picture (icons of buttons, list items and dialogs) read from
// ".vec" data: the SVG subset when the data begins with "<", the binary icon
// format otherwise. A leaf component that sizes itself to its picture; owners
// may tint it in one colour, scale it and replace every stroke width.
class VectorDrawing : public UIComponent {
 public:
  VectorDrawing();
  // Reads the data at once; a malformed SVG document throws std::out_of_range.
  explicit VectorDrawing(std::string_view data);
  ~VectorDrawing() override;

  // The picture of a bundle resource. An unreadable or malformed resource
  // gives an empty picture (logged when malformed).
  void loadResource(const std::wstring& name);
  // Replaces the picture with the data's. A malformed SVG document throws
  // std::out_of_range and leaves the picture as it was.
  void setData(std::string_view data);
  void setDrawing(VectorDrawingData&& data);

  // Empty data: nothing; "<" first: the SVG subset; else the binary form.
  static VectorDrawingData parse(std::string_view data);
  // The binary icon format. Reading never passes the end of the data: a
  // header shorter than 17 bytes gives an empty picture, a command cut short
  // ends reading with the shapes read so far.
  static VectorDrawingData parseBinary(std::string_view data);
  // The SVG subset; throws std::out_of_range for an svg element without a
  // usable viewBox and for a group transform it cannot read.
  static VectorDrawingData parseXml(std::string_view document);

  void draw(gfx::Canvas& canvas) override;
  void propertiesChanged(ChangeSet& changed) override;

  // Properties: write, markChanged(&member), repaint().
  std::uint32_t overrideColor = 0xFFFFFFFF;
  bool useOverrideColor = false;
  float overrideStrokeWidth = 1.0f;
  bool useOverrideStrokeWidth = false;
  float scale = 1.0f;
  bool antiAlias = true;
  std::vector<VectorShape> shapes;
  // The picture's intrinsic width and height (unscaled).
  gfx::Size pictureSize;

 private:
  // The overflow margin the strokes of the shapes need.
  int strokeMargin() const;
};

}  // namespace corvalynth::ui
