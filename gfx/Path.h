#pragma once

#include <cstdint>
#include <vector>

#include "gfx/Matrix.h"
#include "gfx/Point.h"
#include "gfx/RRect.h"
#include "gfx/Rect.h"

namespace corvalynth::gfx {

enum class PathFillType { kWinding, kEvenOdd };
enum class PathDirection { kCW, kCCW };

// A geometric outline made of contours of lines and quadratic and cubic
// Bézier curves, with the rule that decides its inside when filled.
class Path {
 public:
  enum class Verb : std::uint8_t { kMove, kLine, kQuad, kCubic, kClose };

  Path() = default;

  PathFillType getFillType() const { return fillType_; }
  Path& setFillType(PathFillType type) {
    fillType_ = type;
    return *this;
  }

  Path& moveTo(float x, float y);
  Path& moveTo(Point p) { return moveTo(p.x, p.y); }
  Path& lineTo(float x, float y);
  Path& lineTo(Point p) { return lineTo(p.x, p.y); }
  Path& quadTo(float x1, float y1, float x2, float y2);
  Path& cubicTo(float x1, float y1, float x2, float y2, float x3, float y3);
  Path& close();

  // The same, relative to the last point (the contour's start after a close,
  // the origin for an empty path).
  Path& rMoveTo(float dx, float dy);
  Path& rLineTo(float dx, float dy);
  Path& rQuadTo(float dx1, float dy1, float dx2, float dy2);
  Path& rCubicTo(float dx1, float dy1, float dx2, float dy2, float dx3, float dy3);

  // Closed contours, starting at the top-left corner (rectangles) or at the
  // top-left corner's end of the top edge (rounded rectangles).
  Path& addRect(const Rect& rect, PathDirection direction = PathDirection::kCW);
  Path& addRRect(const RRect& rrect, PathDirection direction = PathDirection::kCW);
  // An ellipse of four cubic arcs, starting at the right-most point.
  Path& addOval(const Rect& oval, PathDirection direction = PathDirection::kCW);
  Path& addCircle(float cx, float cy, float radius, PathDirection direction = PathDirection::kCW);
  // Lines through the points, closed when asked.
  Path& addPoly(const std::vector<Point>& points, bool close);
  Path& addPath(const Path& other);

  void transform(const Matrix& matrix);
  Path makeTransform(const Matrix& matrix) const;
  void offset(float dx, float dy) { transform(Matrix::Translate(dx, dy)); }
  void reset();

  bool isEmpty() const { return verbs_.empty(); }
  int countPoints() const { return static_cast<int>(points_.size()); }
  int countVerbs() const { return static_cast<int>(verbs_.size()); }
  // The last point added; false for an empty path.
  bool getLastPt(Point* last) const;
  // The bounds of every point, control points included.
  Rect getBounds() const;

  const std::vector<Verb>& verbs() const { return verbs_; }
  const std::vector<Point>& points() const { return points_; }

  bool operator==(const Path&) const = default;

 private:
  // Starts a contour at the last contour's start when a segment follows a close.
  void injectMoveToIfNeeded();
  Point relativeOrigin() const;

  std::vector<Verb> verbs_;
  std::vector<Point> points_;
  PathFillType fillType_ = PathFillType::kWinding;
  // Index of the start point of the current contour; -1 when none.
  int contourStart_ = -1;
  bool contourClosed_ = false;
};

}  // namespace corvalynth::gfx
