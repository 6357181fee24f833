#pragma once

namespace corvalynth::gfx {

// How a drawn colour (the source) combines with the pixels under it (the
// destination): the Porter-Duff operators and the separable and
// non-separable blend modes.
enum class BlendMode {
  kClear,
  kSrc,
  kDst,
  kSrcOver,
  kDstOver,
  kSrcIn,
  kDstIn,
  kSrcOut,
  kDstOut,
  kSrcATop,
  kDstATop,
  kXor,
  kPlus,
  kScreen,
  kOverlay,
  kDarken,
  kLighten,
  kColorDodge,
  kColorBurn,
  kHardLight,
  kSoftLight,
  kDifference,
  kExclusion,
  kMultiply,
  kHue,
  kSaturation,
  kColor,
  kLuminosity,
};

}  // namespace corvalynth::gfx
