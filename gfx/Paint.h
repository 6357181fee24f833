#pragma once

#include <boost/shared_ptr.hpp>

#include "gfx/BlendMode.h"
#include "gfx/Color.h"
#include "gfx/ColorFilter.h"
#include "gfx/Shader.h"

namespace corvalynth::gfx {

// How a shape, text or image is drawn: colour (or shader), anti-aliasing,
// fill or stroke with its width, caps and joins, blend mode and colour filter.
// A default paint fills opaque black, without anti-aliasing, source-over.
class Paint {
 public:
  enum Style { kFill_Style, kStroke_Style, kStrokeAndFill_Style };
  enum Cap { kButt_Cap, kRound_Cap, kSquare_Cap };
  enum Join { kMiter_Join, kRound_Join, kBevel_Join };

  Paint() = default;
  explicit Paint(Color color) : color_(color) {}

  Color getColor() const { return color_; }
  void setColor(Color color) { color_ = color; }
  unsigned getAlpha() const { return ColorGetA(color_); }
  float getAlphaf() const { return getAlpha() / 255.0f; }
  void setAlpha(unsigned alpha) { color_ = ColorSetA(color_, alpha > 255 ? 255 : alpha); }
  // Clamped to 0..1.
  void setAlphaf(float alpha);
  void setARGB(unsigned a, unsigned r, unsigned g, unsigned b) { color_ = ColorSetARGB(a, r, g, b); }

  bool isAntiAlias() const { return antiAlias_; }
  void setAntiAlias(bool on) { antiAlias_ = on; }

  Style getStyle() const { return style_; }
  void setStyle(Style style) { style_ = style; }
  // 0 is a hairline: one device pixel wide whatever the transform.
  float getStrokeWidth() const { return strokeWidth_; }
  // A negative width is ignored.
  void setStrokeWidth(float width) {
    if (width >= 0) strokeWidth_ = width;
  }
  float getStrokeMiter() const { return strokeMiter_; }
  void setStrokeMiter(float miter) {
    if (miter >= 0) strokeMiter_ = miter;
  }
  Cap getStrokeCap() const { return cap_; }
  void setStrokeCap(Cap cap) { cap_ = cap; }
  Join getStrokeJoin() const { return join_; }
  void setStrokeJoin(Join join) { join_ = join; }

  BlendMode getBlendMode() const { return blendMode_; }
  void setBlendMode(BlendMode mode) { blendMode_ = mode; }

  const boost::shared_ptr<const Shader>& getShader() const { return shader_; }
  void setShader(boost::shared_ptr<const Shader> shader) { shader_ = std::move(shader); }
  const boost::shared_ptr<const ColorFilter>& getColorFilter() const { return colorFilter_; }
  void setColorFilter(boost::shared_ptr<const ColorFilter> filter) { colorFilter_ = std::move(filter); }

  bool operator==(const Paint&) const = default;

 private:
  Color color_ = kColorBlack;
  bool antiAlias_ = false;
  Style style_ = kFill_Style;
  float strokeWidth_ = 0;
  float strokeMiter_ = 4;
  Cap cap_ = kButt_Cap;
  Join join_ = kMiter_Join;
  BlendMode blendMode_ = BlendMode::kSrcOver;
  boost::shared_ptr<const Shader> shader_;
  boost::shared_ptr<const ColorFilter> colorFilter_;
};

}  // namespace corvalynth::gfx
