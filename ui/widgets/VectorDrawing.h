#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/Point.h"
#include "ui/core/UIComponent.h"
#include "ui/widgets/VectorDrawingData.h"

namespace corvalynth::ui {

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

  // The readers of VectorDrawingData.h.
  static VectorDrawingData parse(std::string_view data) { return parseVectorIcon(data); }
  static VectorDrawingData parseBinary(std::string_view data) { return parseBinaryIcon(data); }
  static VectorDrawingData parseXml(std::string_view document) { return parseSvgIcon(document); }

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
