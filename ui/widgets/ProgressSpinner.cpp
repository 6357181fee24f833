/*
 * Computes and draws a spinner as eleven dots on a unit circle that turns about three axes at
 * once. The angles come from the clock time, each modulo its own period, so the picture is a pure
 * function of time and size. dotsAt builds the rotation, projects each dot with a simple
 * perspective and scales it to the component. draw paints the dots and asks for another frame, and
 * animationFrame repaints, which keeps the loop running while the spinner is drawn.
 */
#include "ui/widgets/ProgressSpinner.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "gfx/Canvas.h"

namespace corvalynth::ui {

namespace {

using Matrix3 = std::array<std::array<float, 3>, 3>;

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
  Matrix3 m{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      // Plain row-by-column product: m = a times b.
      for (int k = 0; k < 3; ++k) m[r][c] += a[r][k] * b[k][c];
    }
  }
  return m;
}

// One full turn per period: 2 pi (t mod period) / period, the remainder taken in integers.
float turn(std::int64_t micros, std::int64_t period, float factor) {
  std::int64_t r = micros % period;
  // C++ % keeps the sign of micros, so negative times are moved into 0 to period minus 1 and the
  // angle never goes below zero.
  if (r < 0) r += period;
  return static_cast<float>(r) * factor;
}

}  // namespace

std::int64_t ProgressSpinner::steadyClockMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ProgressSpinner::Clock ProgressSpinner::clock = &ProgressSpinner::steadyClockMicros;

ProgressSpinner::ProgressSpinner() {
  setMouseEnabled(false);
  setFixedSize(50, 50);
}

void ProgressSpinner::propertiesChanged(ChangeSet& changed) {
  UIComponent::propertiesChanged(changed);
  // A property change asks for a frame, which restarts the draw and frame loop after the spinner
  // was out of view.
  requestAnimationFrame();
}

// The next frame is asked for by drawing, so a spinner that is collapsed,
// hidden or scrolled away stops waking the window until it is drawn again.
void ProgressSpinner::animationFrame() {
  UIComponent::animationFrame();
  repaint();
}

std::vector<ProgressSpinner::Dot> ProgressSpinner::dotsAt(std::int64_t micros, gfx::Size size) {
  // The three periods differ (4, 5.554 and 4.666 seconds), so the tumble does not repeat each
  // turn. Example: at micros 1000000, ax is 1000000 × 1.5707964e-6, about 1.571, a quarter turn.
  const float ax = turn(micros, 4000000, 1.5707964e-6f);
  const float ay = turn(micros, 5554000, 1.1312902e-6f);
  const float az = turn(micros, 4666000, 1.3465892e-6f);
  const float cx = std::cos(ax), sx = std::sin(ax);
  const float cy = std::cos(ay), sy = std::sin(ay);
  const float cz = std::cos(az), sz = std::sin(az);
  const Matrix3 rx{{{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}}};
  const Matrix3 ry{{{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}}};
  const Matrix3 rz{{{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}}};
  // Turned about x first, then z, then y.
  const Matrix3 m = multiply(ry, multiply(rz, rx));

  // The unit circle at eleven steps.
  static const std::array<std::array<float, 2>, 11> ring = [] {
    // Computed once on first use and shared by every call.
    std::array<std::array<float, 2>, 11> points{};
    for (int k = 0; k < 11; ++k) {
      const double a = 2 * 3.14159265358979323846 * k / 11;
      points[static_cast<std::size_t>(k)] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
    return points;
  }();

  // s0 follows the smaller side, so a non-square spinner keeps round dots and ring.
  const float s0 = 1.1f * std::min(size.width, size.height);
  std::vector<Dot> dots;
  dots.reserve(ring.size());
  for (const auto& p : ring) {
    // The ring points have z 0, so only the first two matrix columns are needed.
    const float x = m[0][0] * p[0] + m[0][1] * p[1];
    const float y = m[1][0] * p[0] + m[1][1] * p[1];
    const float z = m[2][0] * p[0] + m[2][1] * p[1];
    // Perspective: z lies in -1 to 1, so scale runs from s0 / 4 to s0 / 2. Nearer dots are drawn
    // farther out and larger. For 50 × 50, s0 is 55 and the radius ranges from about 3.4 to 6.9.
    const float scale = s0 / (z + 3);
    dots.push_back({{size.width / 2 + scale * x, size.height / 2 + scale * y}, 0.25f * scale});
  }
  return dots;
}

void ProgressSpinner::draw(gfx::Canvas& canvas) {
  gfx::Paint paint(getStyles().valueOf<styles::TextColor>());
  paint.setAntiAlias(true);
  paint.setStyle(gfx::Paint::kFill_Style);
  for (const Dot& dot : dotsAt(clock(), size)) canvas.drawCircle(dot.centre, dot.radius, paint);
  // The next frame is requested after each draw, so frames keep coming only while draws happen.
  requestAnimationFrame();
}

}  // namespace corvalynth::ui
