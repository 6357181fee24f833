#include "ui/widgets/VectorDrawing.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <unordered_map>

#include "foundation/files/Resource.h"
#include "foundation/logging/Logging.h"
#include "gfx/Canvas.h"

namespace corvalynth::ui {

namespace {

// The pictures of the data read so far, by the data: a list shows the same
// few icons on every item. Main thread only, like the components.
VectorDrawingData parseOnce(std::string_view data) {
  static std::unordered_map<std::string, VectorDrawingData> read;
  if (const auto found = read.find(std::string(data)); found != read.end()) return found->second;
  VectorDrawingData picture = VectorDrawing::parse(data);  // a malformed document throws: nothing is kept
  constexpr std::size_t kMostKept = 64;  // icons are few; other data does not pile up
  if (read.size() >= kMostKept) read.clear();
  read.emplace(std::string(data), picture);
  return picture;
}

}  // namespace

VectorDrawing::VectorDrawing() {
  setFixedSize(0, 0);
  setCached(true);
}

VectorDrawing::VectorDrawing(std::string_view data) : VectorDrawing() {
  setDrawing(parseOnce(data));
}

VectorDrawing::~VectorDrawing() = default;

void VectorDrawing::loadResource(const std::wstring& name) {
  try {
    setData(Resource::load(name).data());
  } catch (const std::exception& e) {
    logWarning(L"The icon " + name + L" cannot be read: " + widenBytes(e.what()));
    setDrawing({});
  }
}

void VectorDrawing::setData(std::string_view data) {
  setDrawing(parseOnce(data));
}

void VectorDrawing::setDrawing(VectorDrawingData&& data) {
  shapes = std::move(data.shapes);
  pictureSize = {data.width, data.height};
  setFixedSize(data.width, data.height);
  markChanged(&shapes);
}

void VectorDrawing::draw(gfx::Canvas& canvas) {
  canvas.save();
  canvas.scale(scale, scale);
  for (auto shape = shapes.rbegin(); shape != shapes.rend(); ++shape) {
    if (shape->fill) {
      gfx::Paint paint = *shape->fill;
      if (useOverrideColor) paint.setColor(overrideColor);
      paint.setAntiAlias(antiAlias);
      paint.setStyle(gfx::Paint::kFill_Style);
      canvas.drawPath(shape->path, paint);
    }
    if (shape->stroke) {
      gfx::Paint paint = *shape->stroke;
      if (useOverrideColor) paint.setColor(overrideColor);
      if (useOverrideStrokeWidth) paint.setStrokeWidth(overrideStrokeWidth);
      paint.setAntiAlias(antiAlias);
      paint.setStyle(gfx::Paint::kStroke_Style);
      canvas.drawPath(shape->path, paint);
    }
  }
  canvas.restore();
}

void VectorDrawing::propertiesChanged(ChangeSet& changed) {
  UIComponent::propertiesChanged(changed);
  if (changed.contains(&scale) || changed.contains(&shapes)) {
    setFixedSize(pictureSize.width * scale, pictureSize.height * scale);
    setOverflowMargin(strokeMargin());
    repaint();
  }
  if (changed.contains(&antiAlias)) repaint();
}

int VectorDrawing::strokeMargin() const {
  // Stroke widths come from the data; a huge one must not overflow the int.
  constexpr float limit = 1 << 20;
  float margin = 0;
  for (const VectorShape& shape : shapes) {
    const float needed = shape.stroke ? std::ceil(shape.stroke->getStrokeWidth() + 2) : 2.0f;
    margin = std::max(margin, std::min(needed, limit));
  }
  return static_cast<int>(margin);
}

}  // namespace corvalynth::ui
