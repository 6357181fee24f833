/*
 * Builds paths as two parallel arrays: one verb per step, plus the points each verb uses (move and
 * line one, quad two, cubic three, close none). contourStart_ and contourClosed_ track the current
 * contour. With them, a segment after a close reopens at the contour's start, and relative calls
 * find their origin. The shape helpers append closed contours. A rounded rectangle is built in a
 * temporary path, reversed when counter-clockwise, and then appended with addPath.
 */
#include "gfx/Path.h"

#include <algorithm>

namespace corvalynth::gfx {

namespace {
// Control-point distance of a cubic quarter ellipse, as a fraction of the radius.
constexpr float kCircleKappa = 0.5522847498f;
}  // namespace

Path& Path::moveTo(float x, float y) {
  // Consecutive moves collapse into the last one.
  if (!verbs_.empty() && verbs_.back() == Verb::kMove) {
    points_.back() = {x, y};
  } else {
    verbs_.push_back(Verb::kMove);
    points_.push_back({x, y});
  }
  // Either way, the last point is the move's point, so contourStart_ indexes the move that starts
  // the current contour.
  contourStart_ = static_cast<int>(points_.size()) - 1;
  contourClosed_ = false;
  return *this;
}

void Path::injectMoveToIfNeeded() {
  // With no contour yet, a segment starts from the origin. After a close, a new contour begins
  // where the closed one began: moveTo(1,1), lineTo(5,1), close(), lineTo(5,5) adds a move to
  // (1,1) before the line.
  if (contourStart_ < 0) {
    moveTo(0, 0);
  } else if (contourClosed_) {
    const Point start = points_[static_cast<std::size_t>(contourStart_)];
    moveTo(start.x, start.y);
  }
}

Path& Path::lineTo(float x, float y) {
  injectMoveToIfNeeded();
  verbs_.push_back(Verb::kLine);
  points_.push_back({x, y});
  return *this;
}

Path& Path::quadTo(float x1, float y1, float x2, float y2) {
  injectMoveToIfNeeded();
  verbs_.push_back(Verb::kQuad);
  points_.push_back({x1, y1});
  points_.push_back({x2, y2});
  return *this;
}

Path& Path::cubicTo(float x1, float y1, float x2, float y2, float x3, float y3) {
  injectMoveToIfNeeded();
  verbs_.push_back(Verb::kCubic);
  points_.push_back({x1, y1});
  points_.push_back({x2, y2});
  points_.push_back({x3, y3});
  return *this;
}

Path& Path::close() {
  // A close needs an open contour; a second close in a row adds nothing. A close right after a
  // move is still recorded.
  if (contourStart_ >= 0 && !contourClosed_ && !verbs_.empty() && verbs_.back() != Verb::kClose) {
    verbs_.push_back(Verb::kClose);
    contourClosed_ = true;
  }
  return *this;
}

Point Path::relativeOrigin() const {
  // After moveTo(2,3) and close(), rLineTo(1,1) measures from (2,3), so the line ends at (3,4).
  if (contourStart_ < 0) return {0, 0};
  if (contourClosed_) return points_[static_cast<std::size_t>(contourStart_)];
  return points_.back();
}

Path& Path::rMoveTo(float dx, float dy) {
  const Point o = relativeOrigin();
  return moveTo(o.x + dx, o.y + dy);
}

Path& Path::rLineTo(float dx, float dy) {
  const Point o = relativeOrigin();
  return lineTo(o.x + dx, o.y + dy);
}

Path& Path::rQuadTo(float dx1, float dy1, float dx2, float dy2) {
  const Point o = relativeOrigin();
  return quadTo(o.x + dx1, o.y + dy1, o.x + dx2, o.y + dy2);
}

Path& Path::rCubicTo(float dx1, float dy1, float dx2, float dy2, float dx3, float dy3) {
  const Point o = relativeOrigin();
  return cubicTo(o.x + dx1, o.y + dy1, o.x + dx2, o.y + dy2, o.x + dx3, o.y + dy3);
}

Path& Path::addRect(const Rect& rect, PathDirection direction) {
  // The move begins a new contour at the top-left corner; a bare move just before it is replaced
  // rather than kept.
  moveTo(rect.left, rect.top);
  if (direction == PathDirection::kCW) {
    lineTo(rect.right, rect.top);
    lineTo(rect.right, rect.bottom);
    lineTo(rect.left, rect.bottom);
  } else {
    lineTo(rect.left, rect.bottom);
    lineTo(rect.right, rect.bottom);
    lineTo(rect.right, rect.top);
  }
  return close();
}

Path& Path::addRRect(const RRect& rrect, PathDirection direction) {
  // With all radii zero, the plain rectangle is added, so the contour starts at the top-left
  // corner rather than after a radius.
  if (rrect.isRect()) return addRect(rrect.rect(), direction);
  const Rect& r = rrect.rect();
  const Vector ul = rrect.radii(RRect::kUpperLeft), ur = rrect.radii(RRect::kUpperRight);
  const Vector lr = rrect.radii(RRect::kLowerRight), ll = rrect.radii(RRect::kLowerLeft);
  // With k = 1 − kappa, each control point lies kappa × radius from its arc end along the edge; a
  // radius of 10 puts it 5.52 from the arc end and 4.48 short of the corner.
  const float k = 1 - kCircleKappa;
  // Clockwise outline; the counter-clockwise one is its mirror through the path's reversal below.
  Path outline;
  outline.moveTo(r.left + ul.x, r.top);
  outline.lineTo(r.right - ur.x, r.top);
  outline.cubicTo(r.right - ur.x * k, r.top, r.right, r.top + ur.y * k, r.right, r.top + ur.y);
  outline.lineTo(r.right, r.bottom - lr.y);
  outline.cubicTo(r.right, r.bottom - lr.y * k, r.right - lr.x * k, r.bottom, r.right - lr.x, r.bottom);
  outline.lineTo(r.left + ll.x, r.bottom);
  outline.cubicTo(r.left + ll.x * k, r.bottom, r.left, r.bottom - ll.y * k, r.left, r.bottom - ll.y);
  outline.lineTo(r.left, r.top + ul.y);
  outline.cubicTo(r.left, r.top + ul.y * k, r.left + ul.x * k, r.top, r.left + ul.x, r.top);
  if (direction == PathDirection::kCCW) {
    // Walk the same segments backwards from the start point.
    Path reversed;
    const auto& p = outline.points_;
    reversed.moveTo(p.back());
    // v walks the verbs from the last one down to 1, skipping the initial move, and i indexes each
    // segment's end point. A line steps back one point; a cubic emits its control points in
    // reverse order and steps back three. Only lines and cubics occur in this outline, and its
    // last point equals its first, so the reversed path starts at the same point.
    for (std::size_t v = outline.verbs_.size() - 1, i = p.size() - 1; v > 0; --v) {
      if (outline.verbs_[v] == Verb::kLine) {
        reversed.lineTo(p[i - 1]);
        i -= 1;
      } else {
        reversed.cubicTo(p[i - 1].x, p[i - 1].y, p[i - 2].x, p[i - 2].y, p[i - 3].x, p[i - 3].y);
        i -= 3;
      }
    }
    outline = reversed;
  }
  // The outline is closed before it is appended, so addPath carries over its closed state as the
  // current contour's.
  outline.close();
  return addPath(outline);
}

Path& Path::addOval(const Rect& oval, PathDirection direction) {
  // Each quarter is one cubic whose control points lie kappa × radius from its ends. Clockwise
  // goes right, bottom, left, top on a y-down canvas.
  const float cx = oval.centerX(), cy = oval.centerY();
  const float rx = oval.width() / 2, ry = oval.height() / 2;
  const float kx = rx * kCircleKappa, ky = ry * kCircleKappa;
  moveTo(oval.right, cy);
  if (direction == PathDirection::kCW) {
    cubicTo(oval.right, cy + ky, cx + kx, oval.bottom, cx, oval.bottom);
    cubicTo(cx - kx, oval.bottom, oval.left, cy + ky, oval.left, cy);
    cubicTo(oval.left, cy - ky, cx - kx, oval.top, cx, oval.top);
    cubicTo(cx + kx, oval.top, oval.right, cy - ky, oval.right, cy);
  } else {
    cubicTo(oval.right, cy - ky, cx + kx, oval.top, cx, oval.top);
    cubicTo(cx - kx, oval.top, oval.left, cy - ky, oval.left, cy);
    cubicTo(oval.left, cy + ky, cx - kx, oval.bottom, cx, oval.bottom);
    cubicTo(cx + kx, oval.bottom, oval.right, cy + ky, oval.right, cy);
  }
  return close();
}

Path& Path::addCircle(float cx, float cy, float radius, PathDirection direction) {
  // A zero, negative or NaN radius adds nothing.
  if (radius > 0) addOval(Rect::MakeLTRB(cx - radius, cy - radius, cx + radius, cy + radius), direction);
  return *this;
}

Path& Path::addPoly(const std::vector<Point>& points, bool closeIt) {
  if (points.empty()) return *this;
  moveTo(points.front());
  for (std::size_t i = 1; i < points.size(); ++i) lineTo(points[i]);
  // close() on an open contour adds a close verb; a single point becomes a contour of just a move.
  if (closeIt) close();
  return *this;
}

Path& Path::addPath(const Path& other) {
  // offset shifts the other path's contour-start index into this path's point array. If other has
  // no contour, this path's contour state is kept; the fill type always stays this path's.
  const int offset = static_cast<int>(points_.size());
  verbs_.insert(verbs_.end(), other.verbs_.begin(), other.verbs_.end());
  points_.insert(points_.end(), other.points_.begin(), other.points_.end());
  if (other.contourStart_ >= 0) {
    contourStart_ = offset + other.contourStart_;
    contourClosed_ = other.contourClosed_;
  }
  return *this;
}

void Path::transform(const Matrix& matrix) {
  // Only points change, so verbs and contour indices stay valid.
  for (Point& p : points_) p = matrix.mapPoint(p);
}

Path Path::makeTransform(const Matrix& matrix) const {
  Path copy(*this);
  copy.transform(matrix);
  return copy;
}

void Path::reset() {
  *this = Path();
}

bool Path::getLastPt(Point* last) const {
  if (points_.empty()) return false;
  if (last != nullptr) *last = points_.back();
  return true;
}

Rect Path::getBounds() const {
  // Control points are included, so the bounds can be larger than the drawn curve.
  return Rect::MakeBounds(points_.data(), points_.size());
}

}  // namespace corvalynth::gfx
